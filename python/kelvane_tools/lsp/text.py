"""Texts as the editor sees them: line breaks, columns in code units, edits.

The model keeps byte offsets into a file's UTF-8 text. Editors speak in 0-based
lines and columns counted in code units of an encoding agreed at start-up
(UTF-16 unless the client offers another), and their lines end at "\\n",
"\\r\\n" or a lone "\\r". `LineTable` converts between the two for one text;
`Document` is an open file's text, changed by the editor's edits.
"""

from __future__ import annotations

import bisect
import itertools
import re
from collections.abc import Iterable
from dataclasses import dataclass

# Position encodings, by the names the protocol gives them.
UTF8 = "utf-8"
UTF16 = "utf-16"
UTF32 = "utf-32"


_SURROGATE = re.compile("[\ud800-\udfff]")


def clean(text: str) -> str:
    """`text` with lone surrogates (which JSON can carry but UTF-8 cannot)
    replaced by U+FFFD: one code unit for one, in UTF-16 as in UTF-32, and
    three UTF-8 bytes either way, so no position moves."""
    if text.isascii():
        return text
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return _SURROGATE.sub("\ufffd", text)
    return text


def units(text: str, encoding: str) -> int:
    """The length of `text` in code units of `encoding`."""
    if text.isascii() or encoding == UTF32:
        return len(text)
    if encoding == UTF16:
        return len(text) + sum(1 for char in text if ord(char) > 0xFFFF)
    return len(text.encode("utf-8", "surrogateescape"))


def _char_start(data: bytes, floor: int, offset: int) -> int:
    """`offset` moved back to the first byte of the UTF-8 character it is in."""
    while floor < offset < len(data) and data[offset] & 0xC0 == 0x80:
        offset -= 1
    return offset


class LineTable:
    """Line starts of one UTF-8 text, with the protocol's line breaks."""

    __slots__ = ("data", "starts")

    def __init__(self, data: bytes) -> None:
        self.data = data
        # bytes.splitlines breaks at exactly "\n", "\r\n" and "\r"; the running
        # sum of the line lengths gives every line start in C loops, which
        # matters for texts of several megabytes.
        starts = [0]
        starts.extend(itertools.accumulate(map(len, data.splitlines(True))))
        if data and not data.endswith((b"\n", b"\r")):
            starts.pop()  # the end of a last line without a break starts nothing
        self.starts = starts

    @property
    def line_count(self) -> int:
        return len(self.starts)

    def _line_bounds(self, line: int) -> tuple[int, int]:
        """Start of `line` and the end of its text before the line break."""
        begin = self.starts[line]
        if line + 1 < len(self.starts):
            end = self.starts[line + 1] - 1
            if self.data[end : end + 1] == b"\n" and self.data[end - 1 : end] == b"\r" and end > begin:
                end -= 1
        else:
            end = len(self.data)
        return begin, end

    def position(self, offset: int, encoding: str = UTF16) -> tuple[int, int]:
        """0-based line and column of a byte offset (clamped to the text). An
        offset inside a character or a line break counts as its start."""
        data = self.data
        offset = 0 if offset < 0 else min(offset, len(data))
        line = bisect.bisect_right(self.starts, offset) - 1
        begin, end = self._line_bounds(line)
        offset = min(offset, end)
        offset = _char_start(data, begin, offset)
        prefix = data[begin:offset]
        if encoding == UTF8 or prefix.isascii():
            return line, len(prefix)
        return line, units(prefix.decode("utf-8", "surrogateescape"), encoding)

    def offset(self, line: int, column: int, encoding: str = UTF16) -> int:
        """The byte offset of a 0-based line and column. A line past the end
        means the end of the text; a column past the end of its line, the end
        of the line; a column inside a character, that character's start."""
        if line < 0:
            return 0
        if line >= len(self.starts):
            return len(self.data)
        begin, end = self._line_bounds(line)
        column = max(column, 0)
        raw = self.data[begin:end]
        if encoding == UTF8 or raw.isascii():
            return _char_start(self.data, begin, begin + min(column, len(raw)))
        at = begin
        count = 0
        # Bytes that are not UTF-8 stand for one unit each (and survive the
        # round trip through surrogateescape), so no text makes this fail.
        for char in raw.decode("utf-8", "surrogateescape"):
            step = units(char, encoding)
            if count + step > column:
                break
            count += step
            at += len(char.encode("utf-8", "surrogateescape"))
        return at


@dataclass(frozen=True, slots=True)
class Edit:
    """One change sent by the editor: a range in (line, column) pairs, or
    None for the whole text, and the new text."""

    range: tuple[tuple[int, int], tuple[int, int]] | None
    text: str


class Document:
    """An open file: its current text, version and line table."""

    __slots__ = ("uri", "path", "version", "_text", "_data", "_table")

    def __init__(self, uri: str, path: str, text: str, version: int | None) -> None:
        self.uri = uri
        self.path = path
        self.version = version
        self._text: str | None = clean(text)
        self._data: bytes | None = None
        self._table: LineTable | None = None

    @property
    def text(self) -> str:
        if self._text is None:
            assert self._data is not None
            self._text = self._data.decode("utf-8")
        return self._text

    @property
    def data(self) -> bytes:
        if self._data is None:
            assert self._text is not None
            self._data = self._text.encode("utf-8")
        return self._data

    @property
    def lines(self) -> LineTable:
        if self._table is None:
            self._table = LineTable(self.data)
        return self._table

    def apply(self, edits: Iterable[Edit], encoding: str = UTF16) -> None:
        """Applies the edits in order, each to the text the previous one left."""
        for edit in edits:
            if edit.range is None:
                self._text, self._data = clean(edit.text), None
            else:
                (l0, c0), (l1, c1) = edit.range
                table = self.lines
                start = table.offset(l0, c0, encoding)
                end = max(start, table.offset(l1, c1, encoding))
                data = self.data
                self._data = data[:start] + clean(edit.text).encode("utf-8") + data[end:]
                self._text = None
            self._table = None


class OffsetMap:
    """Maps byte offsets between two versions of a text that differ in one
    stretch: the common start and the common end stay where they are, the
    changed stretch shrinks to its start. Used to answer from the last version
    of a file that loaded while the editor shows a newer one."""

    __slots__ = ("_prefix", "_old_tail", "_new_tail", "identical")

    def __init__(self, old: bytes, new: bytes) -> None:
        self.identical = old == new
        prefix = _common_prefix(old, new) if not self.identical else len(old)
        limit = min(len(old), len(new)) - prefix
        suffix = _common_suffix(old, new, limit)
        self._prefix = prefix
        self._old_tail = len(old) - suffix
        self._new_tail = len(new) - suffix

    def to_old(self, offset: int) -> int:
        return self._map(offset, self._new_tail, self._old_tail)

    def to_new(self, offset: int) -> int:
        return self._map(offset, self._old_tail, self._new_tail)

    def _map(self, offset: int, tail_from: int, tail_to: int) -> int:
        if offset <= self._prefix:
            return offset
        if offset >= tail_from:
            return offset - tail_from + tail_to
        return self._prefix


# Texts are compared a chunk at a time (each comparison one memcmp of a
# copy), then by bisection inside the first chunk that differs.
_CHUNK = 1 << 16


def _common_prefix(old: bytes, new: bytes) -> int:
    limit = min(len(old), len(new))
    at = 0
    while at < limit:
        end = min(at + _CHUNK, limit)
        if old[at:end] != new[at:end]:
            low, high = at, end - 1  # the answer lies in [at, end)
            while low < high:
                middle = (low + high + 1) // 2
                if old[at:middle] == new[at:middle]:
                    low = middle
                else:
                    high = middle - 1
            return low
        at = end
    return limit


def _common_suffix(old: bytes, new: bytes, limit: int) -> int:
    """The length of the common end of the texts, at most `limit`."""
    at = 0
    while at < limit:
        end = min(at + _CHUNK, limit)
        if old[len(old) - end : len(old) - at] != new[len(new) - end : len(new) - at]:
            low, high = at, end - 1
            while low < high:
                middle = (low + high + 1) // 2
                if old[len(old) - middle : len(old) - at] == new[len(new) - middle : len(new) - at]:
                    low = middle
                else:
                    high = middle - 1
            return low
        at = end
    return limit

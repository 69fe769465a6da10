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
from array import array
from collections.abc import Iterable, Iterator, Sequence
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


# Line starts are kept in blocks of at most this many, each an array of
# offsets from a base of its own: an edit rewrites the blocks it touches and
# moves the bases of the blocks after it, not every line start.
_BLOCK = 4096
# Texts are searched for line breaks a piece of about this size at a time.
_PIECE = 1 << 20


def _typecode(size: int) -> str:
    return "I" if size < 1 << 32 else "q"


def _break_ends(data: bytes, lo: int, hi: int) -> Iterator[array[int]]:
    """The ends of the line breaks in data[lo:hi] (offsets from `lo`), a
    piece at a time. A break that ends at `hi` counts; the caller makes sure
    that no "\r\n" straddles `hi` (or that `hi` is the end of the text)."""
    code = _typecode(hi - lo)
    at = lo
    while at < hi:
        stop = hi if hi - at <= _PIECE else data.find(b"\n", at + _PIECE, hi) + 1
        if stop <= at:
            stop = hi
        # bytes.splitlines breaks at exactly "\n", "\r\n" and "\r"; the running
        # sum of the line lengths gives the ends in C loops.
        lines = data[at:stop].splitlines(True)
        if lines and not lines[-1].endswith((b"\n", b"\r")):
            lines.pop()  # the end of a text without a break ends no line
        yield array(code, itertools.accumulate(map(len, lines), initial=at - lo))[1:]
        at = stop


class LineTable:
    """Line starts of one UTF-8 text, with the protocol's line breaks."""

    __slots__ = ("data", "_bases", "_blocks", "_firsts", "_heads", "_count")

    def __init__(self, data: bytes) -> None:
        self._build(data)

    def _build(self, data: bytes) -> None:
        self.data = data
        self._bases: list[int] = []
        self._blocks: list[array[int]] = []
        self._firsts: list[int] = []  # the number of the first line of each block
        self._heads: list[int] = []  # the first line start of each block
        self._count = 0
        self._fill([0], 0)
        for ends in _break_ends(data, 0, len(data)):
            self._fill(ends, 0)

    def _fill(self, starts: Sequence[int], base: int) -> None:
        """Appends line starts (offsets from `base`) as blocks."""
        code = _typecode(len(self.data))
        for at in range(0, len(starts), _BLOCK):
            part = starts[at : at + _BLOCK]
            block = part if isinstance(part, array) and part.typecode == code else array(code, part)
            if not block:
                continue
            self._bases.append(base)
            self._blocks.append(block)
            self._firsts.append(self._count)
            self._heads.append(base + block[0])
            self._count += len(block)

    @property
    def starts(self) -> list[int]:
        """Every line start (a new list: for tests and small texts)."""
        return [base + start for base, block in zip(self._bases, self._blocks) for start in block]

    @property
    def line_count(self) -> int:
        return self._count

    def _start(self, line: int) -> int:
        block = bisect.bisect_right(self._firsts, line) - 1
        return self._bases[block] + self._blocks[block][line - self._firsts[block]]

    def _line_of(self, offset: int) -> int:
        """The line that holds `offset` (0 <= offset)."""
        block = bisect.bisect_right(self._heads, offset) - 1
        return self._firsts[block] + bisect.bisect_right(self._blocks[block], offset - self._bases[block]) - 1

    def splice(self, start: int, end: int, inserted: int, data: bytes) -> None:
        """Follows an edit: `data` is the new text, in which the old bytes
        [start, end) became `inserted` bytes. Costs what the edit touches
        (its own line breaks and the blocks they are in) plus one step per
        block after it; a large edit builds the table again."""
        old = self.data
        delta = inserted - (end - start)
        # The stretch whose line breaks are found again: the edit, with a
        # "\r" before it and a "\n" after it (either may pair with the edit).
        low = start - 1 if start > 0 and old[start - 1 : start] == b"\r" else start
        high = end + 1 if old[end : end + 1] == b"\n" else end
        if high - low + inserted > 16 * _BLOCK or _typecode(len(data)) != _typecode(len(old)):
            self._build(data)
            return
        self.data = data
        added = [low + at for ends in _break_ends(data, low, high + delta) for at in ends]
        # Line starts in (low, high] are replaced by `added`; those after
        # move by `delta`. Line 0 starts at 0 <= low, so first >= 1.
        first = self._line_of(low) + 1
        last = self._line_of(high) + 1
        b0 = bisect.bisect_right(self._firsts, first - 1) - 1
        b1 = bisect.bisect_right(self._firsts, last - 1) - 1
        line = self._firsts[b0]
        merged = [base + at for base, block in zip(self._bases[b0 : b1 + 1], self._blocks[b0 : b1 + 1]) for at in block]
        cut0, cut1 = first - line, last - line
        merged[cut0:] = added + [at + delta for at in merged[cut1:]]
        # The touched blocks again, each based on its first start.
        code = _typecode(len(data))
        bases, blocks, firsts = [], [], []
        for at in range(0, len(merged), _BLOCK):
            part = merged[at : at + _BLOCK]
            bases.append(part[0])
            blocks.append(array(code, [start_ - part[0] for start_ in part]))
            firsts.append(line)
            line += len(part)
        self._bases[b0 : b1 + 1] = bases
        self._blocks[b0 : b1 + 1] = blocks
        self._firsts[b0 : b1 + 1] = firsts
        self._heads[b0 : b1 + 1] = bases
        after = b0 + len(blocks)
        moved = len(added) - (last - first)
        if delta:
            self._bases[after:] = [base + delta for base in self._bases[after:]]
            self._heads[after:] = [head + delta for head in self._heads[after:]]
        if moved:
            self._firsts[after:] = [number + moved for number in self._firsts[after:]]
        self._count += moved

    def _line_bounds(self, line: int) -> tuple[int, int]:
        """Start of `line` and the end of its text before the line break."""
        begin = self._start(line)
        if line + 1 < self._count:
            end = self._start(line + 1) - 1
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
        line = self._line_of(offset)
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
        if line >= self._count:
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
        """Applies the edits in order, each to the text the previous one left.
        The line table follows each edit (`LineTable.splice`) instead of
        being built again."""
        for edit in edits:
            if edit.range is None:
                self._text, self._data = clean(edit.text), None
                self._table = None
            else:
                (l0, c0), (l1, c1) = edit.range
                table = self.lines
                start = table.offset(l0, c0, encoding)
                end = max(start, table.offset(l1, c1, encoding))
                data = self.data
                inserted = clean(edit.text).encode("utf-8")
                self._data = data[:start] + inserted + data[end:]
                self._text = None
                table.splice(start, end, len(inserted), self._data)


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

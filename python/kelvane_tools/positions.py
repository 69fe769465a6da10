"""Source positions: byte offsets inside, lines and columns at the edge.

Every position the tools keep is a byte offset into a file's UTF-8 text. A
`LineIndex`, built once per text, turns an offset into a `Position` (1-based
line, 1-based byte column) and into the 0-based line and UTF-16 column that
editors speak, and back.
"""

from __future__ import annotations

import bisect
from itertools import accumulate
from dataclasses import dataclass


@dataclass(frozen=True, slots=True)
class Position:
    """A place in a text: 1-based `line`, 1-based `column` counted in bytes,
    and the 0-based byte `offset` from the start of the text."""

    line: int
    column: int
    offset: int


@dataclass(frozen=True, slots=True)
class Span:
    """A stretch of a text: `start` inclusive, `end` exclusive."""

    start: Position
    end: Position


class LineIndex:
    """Line starts of one UTF-8 text, for converting positions."""

    __slots__ = ("_data", "_starts")

    def __init__(self, text: str | bytes) -> None:
        data = text.encode("utf-8", "surrogatepass") if isinstance(text, str) else text
        self._data = data
        # Lines end at "\n", "\r\n" or a lone "\r", as editors and the
        # Language Server Protocol count them (bytes.splitlines breaks at
        # exactly these). Each line start is the previous one plus that line's
        # length with its break; summed in C (splitlines, map, accumulate),
        # several times faster than a loop of find() on files of many lines.
        starts = [0, *accumulate(map(len, data.splitlines(keepends=True)))]
        if data and not data.endswith((b"\n", b"\r")):
            starts.pop()  # the last line has no break: no line after it
        self._starts = starts

    @property
    def data(self) -> bytes:
        """The text as UTF-8 bytes."""
        return self._data

    @property
    def line_count(self) -> int:
        return len(self._starts)

    def _clamp(self, offset: int) -> int:
        return 0 if offset < 0 else min(offset, len(self._data))

    def position(self, offset: int) -> Position:
        """The line and byte column of a byte offset (clamped to the text)."""
        offset = self._clamp(offset)
        line = bisect.bisect_right(self._starts, offset) - 1
        return Position(line + 1, offset - self._starts[line] + 1, offset)

    def span(self, start: int, end: int) -> Span:
        return Span(self.position(start), self.position(max(start, end)))

    def _content_end(self, line: int) -> int:
        """The byte offset where 0-based `line` ends, before its line break."""
        if line + 1 >= len(self._starts):
            return len(self._data)
        end = self._starts[line + 1]
        if self._data[end - 1 : end] == b"\n":
            end -= 1
        if end > self._starts[line] and self._data[end - 1 : end] == b"\r":
            end -= 1
        return end

    def line_text(self, line: int) -> bytes:
        """The bytes of 1-based `line` without its line break."""
        return self._data[self._starts[line - 1] : self._content_end(line - 1)]

    def utf16(self, offset: int) -> tuple[int, int]:
        """The 0-based line and 0-based UTF-16 column of a byte offset, as the
        Language Server Protocol counts them. An offset inside a multi-byte
        character counts as the character's start."""
        offset = self._clamp(offset)
        line = bisect.bisect_right(self._starts, offset) - 1
        prefix = self._data[self._starts[line] : offset].decode("utf-8", "ignore")
        return line, utf16_length(prefix)

    def offset_of_utf16(self, line: int, character: int) -> int:
        """The byte offset of a 0-based line and UTF-16 column; positions past
        the end of a line or of the text are clamped to it."""
        if line < 0:
            return 0
        if line >= len(self._starts):
            return len(self._data)
        begin = self._starts[line]
        end = self._content_end(line)
        units = 0
        at = begin
        text = self._data[begin:end].decode("utf-8", "replace")
        for char in text:
            if units >= character:
                break
            units += 2 if ord(char) > 0xFFFF else 1
            at += len(char.encode("utf-8", "surrogatepass"))
        return min(at, end)


def utf16_length(text: str) -> int:
    """The number of UTF-16 code units of `text`."""
    return len(text) + sum(1 for char in text if ord(char) > 0xFFFF)

"""Editor positions and edits: line breaks, code units, clamping, offset maps."""

from __future__ import annotations

import pytest

from kelvane_tools.lsp.text import UTF8, UTF16, UTF32, Document, Edit, LineTable, OffsetMap

# "é" is 2 UTF-8 bytes and 1 UTF-16 unit; "😀" is 4 bytes and 2 units;
# "中" is 3 bytes and 1 unit.
TEXT = "a\r\nbé😀c\rdd\n中x\n"
DATA = TEXT.encode("utf-8")


def test_line_starts_follow_the_protocols_line_breaks() -> None:
    # "\r\n", a lone "\r" and "\n" each end a line; a final break starts an
    # empty last line. Other characters that str.splitlines breaks at
    # (form feed, U+2028, NEL) do not.
    assert LineTable(DATA).starts == [0, 3, 12, 15, 20]
    assert LineTable("x\x0cy\u2028z\x85".encode()).starts == [0]
    assert LineTable(b"").starts == [0]
    assert LineTable(b"no break").line_count == 1


@pytest.mark.parametrize(
    ("offset", "utf8", "utf16", "utf32"),
    [
        (0, (0, 0), (0, 0), (0, 0)),
        (1, (0, 1), (0, 1), (0, 1)),  # before "\r\n"
        (2, (0, 1), (0, 1), (0, 1)),  # inside the line break: its start
        (3, (1, 0), (1, 0), (1, 0)),
        (4, (1, 1), (1, 1), (1, 1)),  # before "é"
        (5, (1, 1), (1, 1), (1, 1)),  # inside "é"
        (6, (1, 3), (1, 2), (1, 2)),  # before "😀"
        (10, (1, 7), (1, 4), (1, 3)),  # before "c"
        (11, (1, 8), (1, 5), (1, 4)),  # before "\r"
        (15, (3, 0), (3, 0), (3, 0)),
        (18, (3, 3), (3, 1), (3, 1)),  # after "中"
        (20, (4, 0), (4, 0), (4, 0)),  # end of text
        (99, (4, 0), (4, 0), (4, 0)),  # past the end: clamped
        (-5, (0, 0), (0, 0), (0, 0)),
    ],
)
def test_offset_to_position_in_each_encoding(
    offset: int, utf8: tuple[int, int], utf16: tuple[int, int], utf32: tuple[int, int]
) -> None:
    table = LineTable(DATA)
    assert table.position(offset, UTF8) == utf8
    assert table.position(offset, UTF16) == utf16
    assert table.position(offset, UTF32) == utf32


@pytest.mark.parametrize(
    ("line", "column", "encoding", "offset"),
    [
        (1, 2, UTF16, 6),  # after "é"
        (1, 4, UTF16, 10),  # after "😀"
        (1, 3, UTF16, 6),  # between the surrogates: the character's start
        (1, 3, UTF32, 10),
        (1, 7, UTF8, 10),
        (1, 5, UTF8, 6),  # inside "😀": its start
        (1, 99, UTF16, 11),  # past the line's end: the end, before "\r"
        (0, 99, UTF16, 1),  # before "\r\n", not between "\r" and "\n"
        (3, 1, UTF16, 18),
        (9, 0, UTF16, 20),  # past the last line: end of text
        (-1, 0, UTF16, 0),
    ],
)
def test_position_to_offset(line: int, column: int, encoding: str, offset: int) -> None:
    assert LineTable(DATA).offset(line, column, encoding) == offset


def test_round_trip_of_every_character_start() -> None:
    table = LineTable(DATA)
    for index in range(len(TEXT) + 1):
        offset = len(TEXT[:index].encode())
        if TEXT[index - 1 : index + 1] == "\r\n":
            continue  # between "\r" and "\n" is no position of its own
        for encoding in (UTF8, UTF16, UTF32):
            line, column = table.position(offset, encoding)
            assert table.offset(line, column, encoding) == offset, (index, encoding)


@pytest.mark.parametrize(
    ("edits", "expected"),
    [
        ([Edit(((1, 2), (1, 4)), "")], "a\r\nbéc\rdd\n中x\n"),  # removes "😀" (2 units)
        ([Edit(((0, 1), (1, 0)), "")], "abé😀c\rdd\n中x\n"),  # joins the first two lines
        ([Edit(((4, 0), (4, 0)), "end")], TEXT + "end"),
        ([Edit(((9, 9), (9, 9)), "!")], TEXT + "!"),  # past the end: appended
        ([Edit(((3, 1), (3, 0)), "?")], "a\r\nbé😀c\rdd\n中?x\n"),  # reversed range: empty at its start
        ([Edit(None, "new"), Edit(((0, 3), (0, 3)), " text")], "new text"),
        # Each edit applies to the text the previous one left.
        ([Edit(((0, 0), (0, 1)), "xyz"), Edit(((0, 2), (0, 3)), "")], "xy\r\nbé😀c\rdd\n中x\n"),
        # A lone surrogate (JSON can carry one) becomes U+FFFD: same width.
        ([Edit(((0, 1), (0, 1)), "\ud800")], "a\ufffd\r\nbé😀c\rdd\n中x\n"),
    ],
)
def test_document_edits(edits: list[Edit], expected: str) -> None:
    document = Document("file:///x.fidl", "/x.fidl", TEXT, 1)
    document.apply(edits, UTF16)
    assert document.text == expected
    assert document.data == expected.encode()
    assert document.lines.starts == LineTable(expected.encode()).starts


@pytest.mark.parametrize(
    ("old", "new", "to_old", "to_new"),
    [
        (b"abcdef", b"abcdef", {3: 3}, {3: 3}),
        (b"abcdef", b"abXYcdef", {1: 1, 2: 2, 3: 2, 4: 2, 6: 4, 8: 6}, {2: 2, 4: 6}),
        (b"abcdef", b"abef", {2: 2, 3: 5}, {2: 2, 3: 2, 4: 2, 5: 3}),
        (b"abc", b"", {0: 0}, {0: 0, 3: 0}),
        # Texts longer than the comparison's chunks, changed past the first one.
        (b"a" * 70_000 + b"X" + b"b" * 70_000, b"a" * 70_000 + b"YY" + b"b" * 70_000,
         {70_000: 70_000, 70_002: 70_001, 140_002: 140_001}, {70_001: 70_002, 69_999: 69_999}),  # fmt: skip
        # Ambiguous: the common start wins, the insertion goes at the end.
        (b"aaaa", b"aaaaaa", {4: 4, 6: 4}, {3: 3, 4: 4}),
    ],
)
def test_offset_map(old: bytes, new: bytes, to_old: dict[int, int], to_new: dict[int, int]) -> None:
    offset_map = OffsetMap(old, new)
    assert offset_map.identical == (old == new)
    assert {k: offset_map.to_old(k) for k in to_old} == to_old
    assert {k: offset_map.to_new(k) for k in to_new} == to_new


def _starts_of(data: bytes) -> list[int]:
    """Line starts found independently of LineTable: after every "\\r\\n",
    lone "\\r" and "\\n"."""
    starts = [0]
    at = 0
    while at < len(data):
        if data[at : at + 2] == b"\r\n":
            at += 2
        elif data[at : at + 1] in (b"\r", b"\n"):
            at += 1
        else:
            at += 1
            continue
        starts.append(at)
    return starts


@pytest.mark.parametrize("seed", range(4))
def test_line_table_follows_edits(monkeypatch: pytest.MonkeyPatch, seed: int) -> None:
    # Tiny blocks and pieces, so that edits cross blocks and texts are read
    # in many pieces; edits that join or split "\r\n" pairs at their ends.
    import random

    from kelvane_tools.lsp import text

    monkeypatch.setattr(text, "_BLOCK", 4)
    monkeypatch.setattr(text, "_PIECE", 8)
    rng = random.Random(seed)
    alphabet = [b"\n", b"\r", b"\r\n", b"a", b"bc", "é".encode()]
    for _ in range(200):
        data = b"".join(rng.choice(alphabet) for _ in range(rng.randint(0, 40)))
        table = LineTable(data)
        assert table.starts == _starts_of(data)
        for _ in range(8):
            start = rng.randint(0, len(data))
            end = rng.randint(start, len(data))
            inserted = b"".join(rng.choice(alphabet) for _ in range(rng.randint(0, 6)))
            data = data[:start] + inserted + data[end:]
            table.splice(start, end, len(inserted), data)
            expected = _starts_of(data)
            assert table.starts == expected, data
            assert table.line_count == len(expected)
            for offset in range(len(data) + 1):
                line = max(i for i, s in enumerate(expected) if s <= offset)
                assert table.position(offset, UTF8)[0] == line


def test_many_lines_in_little_memory() -> None:
    # A line start costs 4 bytes, not a Python integer in a list (36).
    import tracemalloc

    data = b"\n" * 2_000_000
    tracemalloc.start()
    table = LineTable(data)
    size, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    assert table.line_count == 2_000_001
    assert size < 12_000_000 and peak < 40_000_000, (size, peak)
    document = Document("file:///x.fidl", "/x.fidl", data.decode(), 1)
    document.apply([Edit(((1_000_000, 0), (1_000_000, 0)), "x\ny")], UTF16)
    assert document.lines.offset(1_000_001, 1, UTF16) == 1_000_003
    assert document.lines.line_count == 2_000_002

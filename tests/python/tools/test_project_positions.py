"""Source positions of declarations and type references, against expectations
worked out by hand on a text whose lines hold multi-byte characters in front
of declarations, so that byte columns, character columns and UTF-16 columns
all differ (🚗 is 4 bytes, 1 character and 2 UTF-16 units; é and ü are 2
bytes, °, ✓ are 2 and 3 bytes, each 1 unit)."""

from __future__ import annotations

import pytest

from kelvane_tools.project import Declaration, Kind, Project

TEXT = """package org.example.cabin // Kabine 🚗
import model "types.fidl"

<** @description: Température in °C **>
typeCollection Units {
    /* 🚗é */ typedef Celsius is Double
}

interface Cabin {
    version { major 1 minor 0 }
    /* 🚗é */ attribute Units.Celsius[] temperature
    method set {
        in { /* ü */ Units.Celsius target }
        out { Boolean ok }
    }
    enumeration Fan { OFF /* ✓ */ ON = 2 }
    struct S { UInt8 a }
}
"""
PATH = "/virtual/cabin.fidl"


@pytest.fixture(scope="module")
def project() -> Project:
    return Project(texts={PATH: TEXT})


def by_name(project: Project, kind: str, name: str | None) -> Declaration:
    source = project.file(PATH)
    assert source is not None
    (found,) = [d for d in source.all_declarations() if d.kind == kind and d.name == name]
    return found


# kind, name: (start line, start byte column), (end line, end byte column),
# name start (line, byte column) or None, name start as (line0, UTF-16 column0).
# A declaration's span runs from its first token (its annotation block, when it
# has one) to its last: the blanks and comments after it on its line are not
# part of it (the package ends before its comment, "target" before the blank
# in front of "}").
DECLARATIONS = {
    (Kind.PACKAGE, "org.example.cabin"): ((1, 1), (1, 26), (1, 9), (0, 8)),
    (Kind.TYPE_COLLECTION, "Units"): ((4, 1), (7, 2), (5, 16), (4, 15)),
    (Kind.ANNOTATION, "description"): ((4, 5), (4, 39), (4, 6), (3, 5)),
    (Kind.TYPEDEF, "Celsius"): ((6, 18), (6, 43), (6, 26), (5, 22)),
    (Kind.VERSION, None): ((10, 5), (10, 32), None, None),
    (Kind.ATTRIBUTE, "temperature"): ((11, 18), (11, 55), (11, 44), (10, 40)),
    (Kind.METHOD, "set"): ((12, 5), (15, 6), (12, 12), (11, 11)),
    (Kind.IN, None): ((13, 9), (13, 45), None, None),
    (Kind.PARAMETER, "target"): ((13, 23), (13, 43), (13, 37), (12, 35)),
    (Kind.ENUMERATOR, "ON"): ((16, 37), (16, 43), (16, 37), (15, 34)),
    (Kind.FIELD, "a"): ((17, 16), (17, 23), (17, 22), (16, 21)),
}


@pytest.mark.parametrize("key", DECLARATIONS, ids=[f"{k}:{n}" for k, n in DECLARATIONS])
def test_declaration_positions(project: Project, key: tuple[str, str | None]) -> None:
    start, end, name, utf16 = DECLARATIONS[key]
    decl = by_name(project, *key)
    span = decl.location.span
    assert (span.start.line, span.start.column) == start
    assert (span.end.line, span.end.column) == end
    if name is None:
        assert decl.name_location is None
    else:
        assert decl.name_location is not None
        first = decl.name_location.span.start
        assert (first.line, first.column) == name
        assert decl.name_location.utf16()[0] == utf16
        assert decl.name_location.text == decl.name


# text: start (line, byte column), end (line, byte column), start and end in UTF-16.
REFERENCES = {
    "Double": ((6, 37), (6, 43), (5, 33), (5, 39)),
    "Units.Celsius": ((11, 28), (11, 41), (10, 24), (10, 37)),
    "Boolean": ((14, 15), (14, 22), (13, 14), (13, 21)),
}


@pytest.mark.parametrize("text", REFERENCES)
def test_reference_positions(project: Project, text: str) -> None:
    start, end, utf16_start, utf16_end = REFERENCES[text]
    source = project.file(PATH)
    assert source is not None
    ref = next(r for r in source.references if r.text == text)
    span = ref.location.span
    assert (span.start.line, span.start.column) == start
    assert (span.end.line, span.end.column) == end
    assert ref.location.utf16() == (utf16_start, utf16_end)


def test_texts_of_an_annotation_and_an_import(project: Project) -> None:
    units = by_name(project, Kind.TYPE_COLLECTION, "Units")
    assert units.description == "Température in °C"
    (note,) = units.annotations
    assert note.raw == " Température in °C "
    source = project.file(PATH)
    assert source is not None
    (imported,) = source.imports
    assert imported.path == "types.fidl" and imported.model and imported.namespace is None
    span = imported.path_location.span
    assert (span.start.line, span.start.column, span.end.column) == (2, 15, 25)


def test_array_suffix_is_outside_the_reference(project: Project) -> None:
    attribute = by_name(project, Kind.ATTRIBUTE, "temperature")
    assert attribute.type is not None
    assert attribute.type.is_array and attribute.type.text == "Units.Celsius"
    assert attribute.record.type_name == "Units.Celsius[]"


@pytest.mark.parametrize(
    ("line", "column", "expected"),
    [
        (11, 30, "Units.Celsius"),  # inside the reference
        (11, 41, "Units.Celsius"),  # right after it (a cursor at its end)
        (11, 42, None),  # on the []
        (13, 9, None),  # the in block, no reference
    ],
)
def test_reference_at(project: Project, line: int, column: int, expected: str | None) -> None:
    source = project.file(PATH)
    assert source is not None
    offset = _offset(source.lines.data, line, column)
    ref = project.reference_at(PATH, offset)
    assert (ref.text if ref is not None else None) == expected


def _offset(data: bytes, line: int, column: int) -> int:
    starts = [0] + [i + 1 for i, byte in enumerate(data) if byte == 0x0A]
    return starts[line - 1] + column - 1


@pytest.mark.parametrize(
    ("line", "column", "by_name", "expected"),
    [
        (13, 30, False, (Kind.PARAMETER, "target")),
        (13, 10, False, (Kind.IN, None)),
        (12, 14, True, (Kind.METHOD, "set")),
        (12, 20, True, None),  # past the name: no name there
        (8, 1, False, None),  # between the containers
    ],
)
def test_declaration_at(
    project: Project, line: int, column: int, by_name: bool, expected: tuple[str, str | None] | None
) -> None:
    source = project.file(PATH)
    assert source is not None
    decl = project.declaration_at(PATH, _offset(source.lines.data, line, column), by_name=by_name)
    assert ((decl.kind, decl.name) if decl is not None else None) == expected


# Line breaks as editors count them: "\n", "\r\n" and a lone "\r"; a text
# ending in a break has an empty last line.
@pytest.mark.parametrize(
    ("text", "offset", "line_column", "utf16", "lines"),
    [
        (b"ab\ncd", 4, (2, 2), (1, 1), [b"ab", b"cd"]),
        (b"ab\r\ncd", 5, (2, 2), (1, 1), [b"ab", b"cd"]),
        (b"ab\rcd", 4, (2, 2), (1, 1), [b"ab", b"cd"]),
        (b"a\r\rb", 3, (3, 1), (2, 0), [b"a", b"", b"b"]),
        (b"x\xc3\xa4\ry", 5, (2, 2), (1, 1), [b"x\xc3\xa4", b"y"]),
        (b"ab\r\n", 4, (2, 1), (1, 0), [b"ab", b""]),
        (b"", 0, (1, 1), (0, 0), [b""]),
    ],
)
def test_line_breaks(
    text: bytes, offset: int, line_column: tuple[int, int], utf16: tuple[int, int],
    lines: list[bytes],
) -> None:
    from kelvane_tools.positions import LineIndex

    index = LineIndex(text)
    position = index.position(offset)
    assert (position.line, position.column) == line_column
    assert index.utf16(offset) == utf16
    assert index.offset_of_utf16(*utf16) == offset
    assert [index.line_text(n) for n in range(1, index.line_count + 1)] == lines
    # A column past the end of a line stops before its break.
    assert index.offset_of_utf16(0, 99) == len(lines[0])

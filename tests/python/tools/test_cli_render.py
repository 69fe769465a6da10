"""The renderings of a diagnostic: text (with the source excerpt), JSON and
GitHub annotations, on diagnostics built by hand."""

from __future__ import annotations

import json

import pytest

from kelvane_tools import cli
from kelvane_tools.diagnostics import Diagnostic, Related, Severity
from kelvane_tools.positions import LineIndex, Position

SOURCE = "package a.b\ninterface I {\n    struct S { UInt8 a }\n    struct S { UInt8 b }\n}\n  }\n"
LINES = LineIndex(SOURCE)


def at(offset: int, end: int | None = None) -> tuple[Position, Position]:
    return LINES.position(offset), LINES.position(offset if end is None else end)


def diagnostic(
    code: str,
    start: int,
    end: int,
    message: str,
    expected: tuple[str, ...] = (),
    found: str | None = None,
    hint: str | None = None,
    related: tuple[Related, ...] = (),
) -> Diagnostic:
    first, last = at(start, end)
    return Diagnostic(
        "dir/a.fidl", first, last, Severity.ERROR, code, message, expected, found, hint, related
    )


STRAY = SOURCE.index("  }\n", len(SOURCE) - 6) + 2
SECOND_S = SOURCE.index("struct S { UInt8 b")
FIRST_S = SOURCE.index("struct S")

TEXT_CASES = [
    (
        "syntax-error",
        diagnostic(
            "E100",
            STRAY,
            STRAY + 1,
            "expected a declaration, found `}`",
            expected=("`<**`", "`interface`", "`typeCollection`"),
            found="}",
            hint="remove the extra `}`",
        ),
        "dir/a.fidl:6:3: error[E100]: expected a declaration, found `}`\n"
        "    6 |   }\n"
        "      |   ^\n"
        "      = expected one of `<**`, `interface` or `typeCollection`\n"
        "      = help: remove the extra `}`\n",
    ),
    (
        # The message names the whole expected set already: no line repeats it.
        "end-of-file",
        diagnostic("E100", len(SOURCE), len(SOURCE), "expected `}`, found end of file", expected=("`}`",)),
        "dir/a.fidl:7:1: error[E100]: expected `}`, found end of file\n"
        "    7 | \n"
        "      | ^\n",
    ),
    (
        "duplicate-with-note",
        diagnostic(
            "E105",
            SECOND_S,
            SECOND_S + 20,
            "duplicate structure 'S'",
            related=(Related(None, *at(FIRST_S, FIRST_S + 8), "first declared here"),),
        ),
        "dir/a.fidl:4:5: error[E105]: duplicate structure 'S'\n"
        "    4 |     struct S { UInt8 b }\n"
        "      |     ^~~~~~~~~~~~~~~~~~~~\n"
        "dir/a.fidl:3:5: note: first declared here\n"
        "    3 |     struct S { UInt8 a }\n"
        "      |     ^~~~~~~~\n",
    ),
    (
        # A span over several lines is marked to the end of its first line.
        "multi-line-span",
        diagnostic("E101", SOURCE.index("interface"), SOURCE.index("}\n  }"), "duplicate interface"),
        "dir/a.fidl:2:1: error[E101]: duplicate interface\n"
        "    2 | interface I {\n"
        "      | ^~~~~~~~~~~~~\n",
    ),
    (
        # Problems of the whole file have no position and no excerpt.
        "unreadable",
        diagnostic("E001", 0, 0, "cannot read the file: No such file or directory"),
        "dir/a.fidl: error[E001]: cannot read the file: No such file or directory\n",
    ),
]


@pytest.mark.parametrize(
    ("item", "expected"), [c[1:] for c in TEXT_CASES], ids=[c[0] for c in TEXT_CASES]
)
def test_text_form(item: Diagnostic, expected: str) -> None:
    assert cli.format_text(item, lambda path: LINES) == expected


def test_text_form_without_source_keeps_the_position() -> None:
    item = diagnostic("E120", STRAY, STRAY + 1, "`-1` is not an unsigned integer")
    assert cli.format_text(item, lambda path: None) == (
        "dir/a.fidl:6:3: error[E120]: `-1` is not an unsigned integer\n"
    )


# (id, line, start byte, end byte, shown line, marker line)
EXCERPT_CASES = [
    ("plain", b"ab cd", 3, 5, "ab cd", "   ^~"),
    ("empty-span", b"ab", 1, 1, "ab", " ^"),
    ("at-line-end", b"ab", 2, 2, "ab", "  ^"),
    # Tabs are shown as four spaces, so the marker stays under its character.
    ("tab", b"\tx y", 3, 4, "    x y", "      ^"),
    # Control characters are escaped and the marker moves along.
    ("escape", b"a\x1b[31mb", 6, 7, "a\\x1b[31mb", "         ^"),
    ("c1-and-bidi", "\u009b\u202ex".encode(), 5, 6, "\\x9b\\u202ex", "          ^"),
    # Columns count bytes; the marker counts what the terminal shows: a wide
    # character takes two columns, a combining mark none.
    ("wide", "\u4e2d\u6587 x".encode(), 7, 8, "\u4e2d\u6587 x", "     ^"),
    ("combining", "e\u0301 x".encode(), 4, 5, "e\u0301 x", "  ^"),
]


@pytest.mark.parametrize(
    ("line", "start", "end", "shown", "marker"),
    [c[1:] for c in EXCERPT_CASES],
    ids=[c[0] for c in EXCERPT_CASES],
)
def test_excerpt(line: bytes, start: int, end: int, shown: str, marker: str) -> None:
    assert cli.source_excerpt(line, start, end) == (shown, marker)


@pytest.mark.parametrize("size", [200, 20_000_000], ids=["long", "20MB"])
def test_excerpt_of_a_long_line_is_cut_around_the_span(size: int) -> None:
    line = b"x" * size + b" }" + b"y" * size
    shown, marker = cli.source_excerpt(line, size + 1, size + 2, width=40)
    assert shown.startswith("...x") and shown.endswith("y...")
    assert len(shown) <= 46
    caret = marker.index("^")
    assert shown[caret] == "}" and marker.strip() == "^"


def test_json_form() -> None:
    item = diagnostic(
        "E105",
        SECOND_S,
        SECOND_S + 20,
        "duplicate structure 'S'",
        related=(Related(None, *at(FIRST_S, FIRST_S + 8), "first declared here"),),
    )
    assert cli.diagnostic_json(item) == {
        "path": "dir/a.fidl",
        "severity": "error",
        "code": "E105",
        "message": "duplicate structure 'S'",
        "start": {"line": 4, "column": 5, "offset": SECOND_S},
        "end": {"line": 4, "column": 25, "offset": SECOND_S + 20},
        "expected": [],
        "found": None,
        "hint": None,
        "related": [
            {
                "path": None,
                "start": {"line": 3, "column": 5, "offset": FIRST_S},
                "end": {"line": 3, "column": 13, "offset": FIRST_S + 8},
                "message": "first declared here",
            }
        ],
    }


GITHUB_CASES = [
    (
        "syntax-error",
        diagnostic("E100", STRAY, STRAY + 1, "expected a declaration, found `}`",
                   expected=("`interface`", "`typeCollection`"), found="}", hint="remove it"),
        "::error file=dir/a.fidl,line=6,col=3,endLine=6,endColumn=3,title=kelvane E100::"
        "expected a declaration, found `}`%0Aexpected one of `interface` or `typeCollection`"
        "%0Ahelp: remove it\n",
    ),
    (
        "note",
        diagnostic("E105", SECOND_S, SECOND_S + 8, "duplicate 'S'",
                   related=(Related(None, *at(FIRST_S, FIRST_S + 8), "first declared here"),)),
        "::error file=dir/a.fidl,line=4,col=5,endLine=4,endColumn=12,title=kelvane E105::"
        "duplicate 'S'%0Anote: first declared here (dir/a.fidl:3:5)\n",
    ),
    (
        "whole-file",
        diagnostic("E002", 0, 0, "the file is not valid UTF-8"),
        "::error file=dir/a.fidl,title=kelvane E002::the file is not valid UTF-8\n",
    ),
    (
        # Properties escape % , : and line breaks; the message % and line breaks.
        "escaping",
        Diagnostic("a,b:c%d\n.fidl", *at(0, 1), Severity.WARNING, "W202", "50% of\r\nit"),
        "::warning file=a%2Cb%3Ac%25d\\n.fidl,line=1,col=1,endLine=1,endColumn=1,"
        "title=kelvane W202::50%25 of\\r%0Ait\n",
    ),
]


@pytest.mark.parametrize(
    ("item", "expected"), [c[1:] for c in GITHUB_CASES], ids=[c[0] for c in GITHUB_CASES]
)
def test_github_form(item: Diagnostic, expected: str) -> None:
    assert cli.format_github(item) == expected


# (id, path as os.fsdecode gives it, shown form)
PATH_CASES = [
    ("plain", "dir/a.fidl", "dir/a.fidl"),
    ("terminal-escapes", "\x1b]0;owned\x07\x1b[31mRED.fidl", "\\x1b]0;owned\\x07\\x1b[31mRED.fidl"),
    ("forged-line", "a.fidl\n1 file checked: 1 loaded", "a.fidl\\n1 file checked: 1 loaded"),
    ("c1-control", "a\u009b31m.fidl", "a\\x9b31m.fidl"),
    ("not-utf8", "caf\udce9.fidl", "caf\\xe9.fidl"),
    ("non-ascii", "d\u00e9j\u00e0.fidl", "d\u00e9j\u00e0.fidl"),
]


@pytest.mark.parametrize(
    ("path", "shown"), [c[1:] for c in PATH_CASES], ids=[c[0] for c in PATH_CASES]
)
def test_paths_are_shown_escaped(path: str, shown: str) -> None:
    assert cli.display_path(path) == shown
    item = Diagnostic(path, *at(0), Severity.ERROR, "E001", "m")
    assert cli.format_text(item, lambda _: None) == f"{shown}: error[E001]: m\n"
    # JSON escapes what it must itself; the text never holds a raw control.
    text = cli.json_safe(json.dumps(cli.diagnostic_json(item), ensure_ascii=False))
    assert not any(ord(c) < 0x20 or 0x7F <= ord(c) < 0xA0 for c in text)
    assert json.loads(text)["path"] == cli.unicode_path(path)


def test_json_safe_keeps_the_meaning() -> None:
    value = {"k": "a\u0085b\u202e\udce9\x7f\u00e9"}
    text = cli.json_safe(json.dumps(value, ensure_ascii=False))
    assert text == '{"k": "a\\u0085b\\u202e\\udce9\\u007f\u00e9"}'
    assert json.loads(text) == value

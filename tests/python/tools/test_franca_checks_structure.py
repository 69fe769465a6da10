"""The structural checks of the whole language (E301-E313, W301-W303) as the
tools report them: through check_text (a text read as a project of its own),
through Project.diagnostics across files (related places in the other file),
and through `kelvane check` with --select/--ignore by code block. The
module's dialect reports none of them."""

from __future__ import annotations

import json
import pathlib

import pytest

from kelvane_tools import Project, _native, check_text
from kelvane_tools.cli import main
from kelvane_tools.diagnostics import Severity

# (text, [(code, line of the finding, line of its first related place or None)])
CASES = {
    "type declared twice": (
        "package a\ntypeCollection T {\n struct S { UInt8 x }\n typedef S is UInt8\n}\n",
        [("E301", 4, 3)],
    ),
    "interface and type collection of one name": (
        "package a\ninterface I { }\n\ntypeCollection I { }\n",
        [("E301", 4, 2)],
    ),
    "second anonymous type collection": (
        "package a\ntypeCollection { }\ntypeCollection {\n}\n",
        [("E303", 3, 2)],
    ),
    "empty enumeration": ("package a\ntypeCollection T {\n enumeration E { }\n}\n", [("E304", 3, None)]),
    "enumerator of the base": (
        "package a\ntypeCollection T {\n enumeration B { A }\n enumeration E extends B {\n A }\n}\n",
        [("E305", 5, 3)],
    ),
    "union without fields": ("package a\ntypeCollection T {\n union U { }\n}\n", [("E306", 3, None)]),
    "union field twice": (
        "package a\ntypeCollection T {\n union U { UInt8 x\n String x }\n}\n",
        [("E307", 4, 3)],
    ),
    "union fields of one type through typedefs": (
        "package a\ntypeCollection T {\n typedef L is UInt8[]\n union U { UInt8[] a\n L b }\n}\n",
        [("E308", 5, 4)],
    ),
    "argument in and out": (
        "package a\ninterface I {\n method m { in { UInt8 x }\n out { UInt8 x } }\n}\n",
        [("E309", 4, 3)],
    ),
    "overloads with one selector": (
        "package a\ninterface I {\n method m:s { in { UInt8 x } }\n method m:s { }\n}\n",
        [("E310", 4, 3)],
    ),
    "overloads without selectors": (
        "package a\ninterface I {\n broadcast b { out { UInt8 x } }\n broadcast b { }\n}\n",
        [("W301", 3, 4), ("W301", 4, 3)],
    ),
    "selector of nothing": (
        "package a\ninterface I {\n method m:only { }\n}\n",
        [("W302", 3, None)],
    ),
    "enumerations extending in a circle": (
        "package a\ntypeCollection T {\n enumeration E extends F { A }\n enumeration F extends E { B }\n}\n",
        [("E311", 3, 4), ("E311", 4, 3)],
    ),
    "struct holding itself by value": (
        "package a\ntypeCollection T {\n struct S { UInt8 x\n S again }\n}\n",
        [("E312", 3, None)],
    ),
    "map of itself": (
        "package a\ntypeCollection T {\n map M { String to M }\n}\n",
        [("E312", 3, None)],
    ),
    "interface type in another interface": (
        "package a\ninterface I { struct S { UInt8 x } }\ninterface J {\n method m { in { I.S s } }\n}\n",
        [("E313", 4, 2)],
    ),
    "interface constant in a type collection": (
        "package a\ninterface I { const Boolean ON = true }\ntypeCollection T {\n const Boolean B = !I.ON\n}\n",
        [("E313", 4, 2)],
    ),
    "public in a type collection": (
        "package a\ntypeCollection T {\n public enumeration E { A }\n}\n",
        [("W303", 3, None)],
    ),
}


def line_of(text: str, offset: int) -> int:
    return text.encode()[:offset].count(b"\n") + 1


@pytest.mark.parametrize("text, expected", list(CASES.values()), ids=list(CASES))
def test_check_text_reports_each_problem(text: str, expected: list[tuple[str, int, int | None]]) -> None:
    found = [d for d in check_text(text) if d.code[1] == "3"]
    got = [(d.code, d.start.line, d.related[0].start.line if d.related else None) for d in found]
    assert sorted(got) == sorted(expected)
    for d in found:
        assert d.severity is (Severity.WARNING if d.code.startswith("W") else Severity.ERROR)
        assert d.message


VALID = """package a
typeCollection T {
  struct Tree { Tree[] children }
  struct Root polymorphic { }
  struct Leaf extends Root { }
  union U { UInt8 a  UInt8[] b  String c }
  enumeration E { A B }
  enumeration F extends E { C }
}
interface I {
  public struct Shared { UInt8 x }
  method get:one { in { UInt8 id } out { T.Tree tree } }
  method get:two { in { String name } out { T.Tree tree } }
}
interface J extends I { attribute Shared s }
typeCollection V { struct W { I.Shared s } }
"""


def test_valid_text_stays_clean() -> None:
    assert check_text(VALID) == []


def test_spans_point_at_the_offending_name() -> None:
    text = "package a\ninterface I {\n method m:sel { }\n}\n"
    (d,) = check_text(text)
    assert text.encode()[d.start.offset : d.end.offset] == b"sel"
    text = "package a\ntypeCollection T {\n public struct S { UInt8 x }\n}\n"
    (d,) = check_text(text)
    assert text.encode()[d.start.offset : d.end.offset] == b"public"


TWO_STRUCTS = "package a\ntypeCollection T {\n struct S { UInt8 x }\n struct S { UInt8 y }\n}\n"


@pytest.mark.parametrize(
    "text, options, codes",
    [
        # The module reads the text and reports the first duplicate: kept,
        # not repeated as E301.
        (TWO_STRUCTS, {}, ["E105"]),
        # A text only the whole language reads: the checks report it.
        (TWO_STRUCTS.replace("}\n}", "}\n union U { UInt8 z }\n}"), {}, ["E301"]),
        (TWO_STRUCTS, {"dialect": "module"}, ["E105"]),
        (TWO_STRUCTS.replace("}\n}", "}\n struct S { UInt8 z }\n}"), {}, ["E105", "E301"]),
        (TWO_STRUCTS.replace("}\n}", "}\n union U { UInt8 z }\n}"), {"checks": False}, []),
    ],
    ids=["module-duplicate-once", "whole-language", "module-dialect", "third-one", "no-checks"],
)
def test_one_problem_one_code(text: str, options: dict[str, object], codes: list[str]) -> None:
    assert [d.code for d in check_text(text, **options)] == codes  # type: ignore[arg-type]


@pytest.fixture
def two_files(tmp_path: pathlib.Path) -> pathlib.Path:
    (tmp_path / "a.fidl").write_text(
        'package a\nimport model "b.fidl"\ntypeCollection T {\n struct S { b.U.R r }\n}\n'
    )
    (tmp_path / "b.fidl").write_text(
        'package b\nimport model "a.fidl"\ntypeCollection U {\n struct R { a.T.S s }\n'
        " public struct P { UInt8 x }\n}\n"
    )
    return tmp_path


def test_project_related_places_name_the_other_file(two_files: pathlib.Path) -> None:
    project = Project(two_files)
    found = sorted(
        (d for d in project.diagnostics() if d.code == "E312"), key=lambda d: d.path or ""
    )
    assert [(pathlib.Path(d.path or "").name, d.start.line) for d in found] == [("a.fidl", 4), ("b.fidl", 4)]
    first = found[0]
    assert "a.T.S -> b.U.R -> a.T.S" in first.message
    (related,) = first.related
    assert pathlib.Path(related.path or "").name == "b.fidl" and related.start.line == 4
    # The module's dialect knows nothing of them.
    assert [d for d in Project(two_files, dialect="module").diagnostics() if d.code[1] == "3"] == []


def test_checks_of_some_files_find_what_the_whole_run_finds_there(two_files: pathlib.Path) -> None:
    # The language server checks only the files an edit can affect; a loop
    # through two files must be found from either of them alone.
    (two_files / "c.fidl").write_text("package c\ntypeCollection V {\n struct Q { Q q }\n enumeration E { }\n}\n")
    project = Project(two_files)
    every = _native.franca_checks(project.index)
    assert {row.file for row in every} == {0, 1, 2}
    for files in ([0], [1], [2], [0, 2], []):
        assert _native.franca_checks(project.index, files) == [row for row in every if row.file in files]


@pytest.mark.parametrize(
    "options, codes",
    [
        ([], ["E312", "W303", "E312"]),
        (["--select", "E3"], ["E312", "E312"]),
        (["--select", "E301,W3"], ["W303"]),
        (["--ignore", "E31"], ["W303"]),
        (["--dialect", "module"], []),
    ],
    ids=["all", "block", "code and block", "ignore block", "module dialect"],
)
def test_cli_selects_by_code_and_block(
    two_files: pathlib.Path, capsys: pytest.CaptureFixture[str], options: list[str], codes: list[str]
) -> None:
    main(["check", "--output-format", "json", *options, str(two_files)])
    got = [d["code"] for d in json.loads(capsys.readouterr().out) if d["code"][1] == "3"]
    assert sorted(got) == sorted(codes)

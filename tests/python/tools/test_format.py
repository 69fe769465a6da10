"""The formatter from Python: `kelvane_tools.format_text`, the changes the
language server sends (`layout_changes`) and `kelvane format`. The layout
rules themselves are tested in tests/cpp/format_test.cpp; here: what the
Python layer adds (types, line ends, selections, files, exit statuses), and
that no real file reads differently to the module once formatted."""

from __future__ import annotations

import io
import os
import pathlib
import re
import shutil
import stat
import sys

import kelvane
import pytest

from kelvane_tools import FormatError, cli, format_text
from kelvane_tools.formatting import layout_changes

ROOT = pathlib.Path(__file__).resolve().parents[3]
EXAMPLES = ROOT / "examples"
CORPUS = pathlib.Path(os.environ.get("KELVANE_REAL_CORPUS", ROOT.parent / "shared" / "corpus" / "real"))

MESSY = "package p interface I{attribute UInt8 a // the a\nmethod m{in{UInt8 x}}}"
TIDY = "package p\n\ninterface I {\n\tattribute UInt8 a // the a\n\tmethod m {\n\t\tin {\n\t\t\tUInt8 x\n\t\t}\n\t}\n}\n"
BROKEN = "package p\ninterface I {\n  attribute UInt8\n"


# --- format_text ---------------------------------------------------------------


@pytest.mark.parametrize(
    ("given", "expected"),
    [
        (MESSY, TIDY),
        (MESSY.encode(), TIDY.encode()),
        # A text written with CRLF keeps it; the comment's own \r is not doubled.
        ("package p\r\ninterface I { attribute UInt8 a /* x\r\n y */ }\r\n",
         "package p\r\n\r\ninterface I {\r\n\tattribute UInt8 a /* x\r\n y */\r\n}\r\n"),
        ("package p\n// café ☕\ninterface I { }", "package p\n\n// café ☕\ninterface I {\n}\n"),
        # A continuation line of an annotation is re-indented after its own \r\n.
        ("package p\r\n<** @d: a\r\n   b **>\r\ninterface I { }\r\n",
         "package p\r\n\r\n<**\r\n\t@d: a\r\n\t\tb\r\n**>\r\ninterface I {\r\n}\r\n"),
    ],
    ids=["str", "bytes", "crlf-kept", "non-ascii-comment", "crlf-annotation"],
)  # fmt: skip
def test_format_text_gives_the_type_it_is_given(given: str | bytes, expected: str | bytes) -> None:
    assert format_text(given) == expected
    assert format_text(expected) == expected


@pytest.mark.parametrize(
    ("indent", "first_member"), [(0, "\tattribute"), (2, "  attribute"), (16, " " * 16 + "attribute")]
)
def test_indent(indent: int, first_member: str) -> None:
    assert format_text(MESSY, indent).splitlines()[3] == first_member + " UInt8 a // the a"


@pytest.mark.parametrize(
    ("text", "line", "column", "message"),
    [
        (BROKEN, 4, 1, "expected a name, found the end of the file"),
        # The error's place is a byte offset: a str counts its non-ASCII
        # characters in UTF-8 to find the line.
        ("package p\n// café ☕\n" + BROKEN[10:], 5, 1, "expected a name, found the end of the file"),
        (b"package p\ninterface \xff { }", 2, 11, "the text is not UTF-8"),
        ("package p\n// \ud800\ninterface I { }", 1, 1, "the text holds a lone surrogate"),
    ],
    ids=["syntax-error", "syntax-error-after-non-ascii", "not-utf8", "lone-surrogate"],
)
def test_refused_texts_say_where(text: str | bytes, line: int, column: int, message: str) -> None:
    with pytest.raises(FormatError) as raised:
        format_text(text)
    assert (raised.value.line, raised.value.column, raised.value.message) == (line, column, message)
    assert isinstance(raised.value, ValueError)


@pytest.mark.parametrize(("indent", "error"), [(-1, ValueError), (17, ValueError), ("2", TypeError), (True, TypeError)])
def test_bad_indent(indent: object, error: type[Exception]) -> None:
    with pytest.raises(error):
        format_text(MESSY, indent)  # type: ignore[arg-type]


# --- the changes the language server sends --------------------------------------


def apply(data: bytes, changes: list) -> bytes:
    out, at = [], 0
    for change in changes:
        assert change.start >= at, "changes overlap or are out of order"
        out += [data[at : change.start], change.text.encode()]
        at = change.end
    return b"".join(out) + data[at:]


SPREAD = (
    "package p\ninterface A {\n  attribute UInt8 a\n}\n"
    "interface B {\n  attribute   UInt8   b\n}\n"
    "interface C {\n  attribute UInt8 c\n}\n"
)


def test_layout_changes_rebuild_the_formatted_text() -> None:
    data = SPREAD.encode()
    assert apply(data, layout_changes(data)) == format_text(data)
    assert layout_changes(format_text(data)) == []


@pytest.mark.parametrize(
    ("selected", "changed", "kept"),
    [
        ("attribute   UInt8   b", ["\tattribute UInt8 b"], ["  attribute UInt8 a", "  attribute UInt8 c"]),
        ("attribute UInt8 c", ["\tattribute UInt8 c"], ["  attribute UInt8 a", "attribute   UInt8   b"]),
    ],
    ids=["middle-member", "last-member"],
)
def test_a_selection_changes_only_its_lines(selected: str, changed: list[str], kept: list[str]) -> None:
    data = SPREAD.encode()
    start = SPREAD.index(selected)
    result = apply(data, layout_changes(data, 0, (start, start + len(selected)))).decode()
    for line in changed:
        assert line + "\n" in result
    for line in kept:
        assert line in result
    # What is left unformatted still formats to the same text.
    assert format_text(result) == format_text(SPREAD)


# --- kelvane format ---------------------------------------------------------------


def run(capsys: pytest.CaptureFixture[str], *argv: str) -> tuple[int, str, str]:
    status = cli.main(["format", *argv])
    captured = capsys.readouterr()
    return status, captured.out, captured.err


@pytest.fixture
def tree(tmp_path: pathlib.Path) -> pathlib.Path:
    (tmp_path / "sub").mkdir()
    (tmp_path / "tidy.fidl").write_text(TIDY)
    (tmp_path / "sub" / "messy.fidl").write_text(MESSY)
    (tmp_path / "notes.txt").write_text(MESSY)  # not a .fidl file: not found in a directory
    return tmp_path


def test_format_rewrites_what_changes(tree: pathlib.Path, capsys: pytest.CaptureFixture[str]) -> None:
    messy = tree / "sub" / "messy.fidl"
    messy.chmod(0o640)
    before = (tree / "tidy.fidl").stat().st_mtime_ns
    status, out, err = run(capsys, str(tree))
    assert (status, out, err) == (0, "", "1 file reformatted, 1 file left unchanged\n")
    assert messy.read_text() == TIDY
    assert stat.S_IMODE(messy.stat().st_mode) == 0o640
    assert (tree / "tidy.fidl").stat().st_mtime_ns == before  # unchanged files are not written
    assert (tree / "notes.txt").read_text() == MESSY
    assert sorted(p.name for p in tree.rglob("*")) == ["messy.fidl", "notes.txt", "sub", "tidy.fidl"]


def test_format_through_a_link_rewrites_the_target(tree: pathlib.Path, capsys: pytest.CaptureFixture[str]) -> None:
    link = tree / "link.fidl"
    link.symlink_to(tree / "sub" / "messy.fidl")
    assert run(capsys, str(link))[0] == 0
    assert link.is_symlink()
    assert (tree / "sub" / "messy.fidl").read_text() == TIDY


@pytest.mark.parametrize(
    ("options", "status", "out"),
    [
        (["--check"], 1, "{root}/sub/messy.fidl\n"),
        (["--diff"], 0, "--- {root}/sub/messy.fidl\t(original)\n+++ {root}/sub/messy.fidl\t(formatted)\n"),
        (["--check", "--diff"], 1, "--- {root}/sub/messy.fidl\t(original)\n"),
    ],
    ids=["check", "diff", "check-and-diff"],
)
def test_check_and_diff_write_nothing(
    tree: pathlib.Path, capsys: pytest.CaptureFixture[str], options: list[str], status: int, out: str
) -> None:
    found_status, found_out, _ = run(capsys, *options, str(tree))
    assert found_status == status
    assert found_out.startswith(out.format(root=tree))
    assert (tree / "sub" / "messy.fidl").read_text() == MESSY
    if "--diff" in options:
        assert "+\tattribute UInt8 a // the a\n" in found_out


def test_check_passes_on_tidy_files(tree: pathlib.Path, capsys: pytest.CaptureFixture[str]) -> None:
    assert run(capsys, "--check", str(tree / "tidy.fidl")) == (0, "", "1 file already formatted\n")


def test_a_refused_file_is_left_alone_and_fails_the_run(tree: pathlib.Path, capsys: pytest.CaptureFixture[str]) -> None:
    broken = tree / "broken.fidl"
    broken.write_text(BROKEN)
    status, _, err = run(capsys, str(tree))
    assert status == 1
    assert f"{broken}:4:1: error: expected a name, found the end of the file (not formatted)\n" in err
    assert err.endswith("1 file reformatted, 1 file left unchanged, 1 file not formatted\n")
    assert broken.read_text() == BROKEN
    assert (tree / "sub" / "messy.fidl").read_text() == TIDY  # the others are still formatted


@pytest.mark.parametrize(
    ("argv", "stdin", "status", "out"),
    [
        (["-"], MESSY, 0, TIDY),
        (["--indent", "1", "-"], "package p interface I { attribute UInt8 a }", 0,
         "package p\n\ninterface I {\n attribute UInt8 a\n}\n"),
        (["--check", "-"], MESSY, 1, "<stdin>\n"),
        (["--check", "-"], TIDY, 0, ""),
        (["-"], BROKEN, 1, ""),
    ],
    ids=["format", "indent", "check-changes", "check-tidy", "refused"],
)  # fmt: skip
def test_standard_input(
    monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str],
    argv: list[str], stdin: str, status: int, out: str,
) -> None:  # fmt: skip
    monkeypatch.setattr(sys, "stdin", io.TextIOWrapper(io.BytesIO(stdin.encode())))
    found_status, found_out, _ = run(capsys, *argv)
    assert (found_status, found_out) == (status, out)


@pytest.mark.parametrize(
    "argv", [["--indent", "17", "x.fidl"], ["--indent", "two", "x.fidl"], ["-", "x.fidl"]], ids=str
)
def test_usage_errors(capsys: pytest.CaptureFixture[str], argv: list[str]) -> None:
    with pytest.raises(SystemExit) as raised:
        status = cli.main(["format", *argv])
        raise SystemExit(status)
    assert raised.value.code == 2


def test_the_examples_are_formatted(capsys: pytest.CaptureFixture[str]) -> None:
    # The example project is laid out in the default style (tabs).
    assert run(capsys, "--check", str(EXAMPLES)) == (0, "", "7 files already formatted\n")


# --- every real file reads the same to the module ------------------------------------


# An annotation's contents in a printed record: a quoted string with escapes.
_CONTENTS = re.compile(r'contents: "((?:[^"\\]|\\.)*)"')
_ESCAPED_UNIT = re.compile(r"\\u\{[0-9a-f]+\}|\\.|.", re.DOTALL)
_SPACE = {" ", "\\t", "\\r", "\\n"}


def _layout_free_contents(match: re.Match[str]) -> str:
    """The escaped contents without the whitespace at both ends and the
    blanks that start each line: what the layout of a block may change."""
    units = _ESCAPED_UNIT.findall(match.group(1))
    while units and units[0] in _SPACE:
        units.pop(0)
    while units and units[-1] in _SPACE:
        units.pop()
    kept: list[str] = []
    line_start = False
    for unit in units:
        if line_start and unit in (" ", "\\t"):
            continue
        line_start = unit == "\\n"
        kept.append(unit)
    return 'contents: "' + "".join(kept) + '"'


def record(path: pathlib.Path) -> str:
    """The module's record of a file, printed, with annotation contents as
    far as the layout keeps them."""
    return _CONTENTS.sub(_layout_free_contents, str(kelvane.FidlFile(str(path))))


@pytest.mark.parametrize(
    ("printed", "expected"),
    [
        (r'contents: " a\n \t  b  \n\n"', r'contents: "a\nb"'),
        (r'contents: "a  b\t\n\n  c"', r'contents: "a  b\t\n\nc"'),
        (r'contents: "\\n  x \"q\" "', r'contents: "\\n  x \"q\""'),
    ],
    ids=["ends-and-line-starts", "inner-blanks-kept", "escaped-backslash-and-quote"],
)  # fmt: skip
def test_record_normalises_only_layout_whitespace(printed: str, expected: str) -> None:
    assert _CONTENTS.sub(_layout_free_contents, printed) == expected


def fidl_files() -> list[pathlib.Path]:
    files = sorted(EXAMPLES.rglob("*.fidl"))
    if CORPUS.is_dir():
        files += sorted(CORPUS.rglob("*.fidl"))
    return files


def test_the_module_reads_every_formatted_file_as_before(tmp_path: pathlib.Path) -> None:
    """A file that the module loads gives the same record, printed, once
    formatted (the record's file path aside: the copy has its own; the
    annotation contents but for the whitespace at their ends and line
    starts)."""
    loaded = 0
    for path in fidl_files():
        data = path.read_bytes()
        try:
            formatted = format_text(data)
        except FormatError:
            continue
        original, copy = tmp_path / "a" / path.name, tmp_path / "b" / path.name
        for target, text in ((original, data), (copy, formatted)):
            target.parent.mkdir(exist_ok=True)
            target.write_bytes(text)
        try:
            before = record(original)
        except ValueError:
            continue
        after = record(copy)
        assert after.replace(str(copy), str(original)) == before, path
        loaded += 1
    assert loaded >= 7


def test_formatting_the_examples_keeps_the_project(tmp_path: pathlib.Path) -> None:
    copy = tmp_path / "project"
    shutil.copytree(EXAMPLES / "project", copy)
    for path in copy.rglob("*.fidl"):
        path.write_bytes(format_text(path.read_bytes()))
    before = [str(f) for f in kelvane.load_fidl_project(str(EXAMPLES / "project"))]
    after = [str(f).replace(str(copy), str(EXAMPLES / "project")) for f in kelvane.load_fidl_project(str(copy))]
    assert sorted(after) == sorted(before)

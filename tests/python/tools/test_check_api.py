"""kelvane_tools.check_text and check_file: diagnostics as data, positions
from the engine's byte offsets, nothing printed."""

from __future__ import annotations

import os
import pathlib

import pytest

import kelvane_tools
from kelvane_tools import Position, Severity, _native

GOOD = "package a.b\ninterface I {\n}\n"

# (id, text, code, (line, column) of the start, (line, column) of the first related place)
TEXT_CASES = [
    ("syntax", "package a.b\ninterface I {\n    metod m {}\n}\n", "E100", (3, 5), None),
    # Lines and columns count bytes of UTF-8: the comment's two-byte character too.
    ("syntax-after-non-ascii", "package a.b\n/* \u00fc\u00fc */ ?\n", "E100", (2, 12), None),
    (
        "duplicate-structure",
        "package a.b\ninterface I {\n    struct S { UInt8 a }\n    struct S { UInt8 b }\n}\n",
        "E105",
        (4, 12),
        (3, 12),
    ),
    (
        "duplicate-enumerator",
        "package a.b\ntypeCollection T {\n    enumeration E { A, B, A }\n}\n",
        "E108",
        (3, 27),
        (3, 21),
    ),
    ("bad-enumerator-value", "package a.b\ntypeCollection T {\n    enumeration E { A = -1 }\n}\n", "E120", (3, 25), None),
    ("nameless-type-collection", "package a.b\ntypeCollection {\n}\n", "E121", (2, 1), None),
    ("empty-annotation", "package a.b\n<** @description:**>\ninterface I {\n}\n", "E122", (2, 5), None),
]


@pytest.mark.parametrize(
    ("text", "code", "start", "related"),
    [case[1:] for case in TEXT_CASES],
    ids=[case[0] for case in TEXT_CASES],
)
def test_check_text(
    capfd: pytest.CaptureFixture[str],
    text: str,
    code: str,
    start: tuple[int, int],
    related: tuple[int, int] | None,
) -> None:
    (first, *_) = kelvane_tools.check_text(text, "x.fidl", dialect="module")
    assert (first.path, first.code, first.severity) == ("x.fidl", code, Severity.ERROR)
    assert (first.start.line, first.start.column) == start
    data = text.encode()
    # Offsets, lines and columns agree with each other and with the text.
    for position in (first.start, first.end):
        assert data[: position.offset].count(b"\n") + 1 == position.line
        assert position.offset - (data.rfind(b"\n", 0, position.offset) + 1) + 1 == position.column
    assert first.start.offset <= first.end.offset <= len(data)
    if related is None:
        assert first.related == ()
    else:
        assert (first.related[0].start.line, first.related[0].start.column) == related
    assert first.message
    # Nothing printed, nothing on descriptor 1.
    assert capfd.readouterr() == ("", "")


def test_a_syntax_error_says_what_was_expected() -> None:
    (first,) = kelvane_tools.check_text("package a.b\ninterface I {\n    metod m {}\n}\n")
    assert first.expected
    assert first.found is not None and first.found.startswith("m")


def test_a_text_that_loads_has_no_diagnostics() -> None:
    assert kelvane_tools.check_text(GOOD) == []


def test_check_file_reads_the_file(tmp_path: pathlib.Path) -> None:
    path = tmp_path / "a.fidl"
    path.write_text("package a.b\n}\n")
    for spelling in (str(path), path, os.fsencode(path)):
        (first,) = kelvane_tools.check_file(spelling)
        assert (first.path, first.code, first.start) == (str(path), "E100", Position(2, 1, 12))
    assert kelvane_tools.check_file(tmp_path / "a.fidl") == kelvane_tools.check_text(
        path.read_text(), str(path)
    )


def make_unloadable(kind: str, directory: pathlib.Path) -> pathlib.Path:
    path = directory / f"{kind}.fidl"
    if kind == "directory":
        path.mkdir()
    elif kind == "fifo":
        os.mkfifo(path)  # no writer: opening it for reading would block
    elif kind == "not-utf8":
        path.write_bytes(b"package a\n// \xff\n")
    return path


@pytest.mark.parametrize(
    ("kind", "code"),
    [("missing", "E001"), ("directory", "E001"), ("fifo", "E001"), ("not-utf8", "E002")],
)
def test_check_file_of_a_file_that_cannot_be_loaded(
    tmp_path: pathlib.Path, kind: str, code: str
) -> None:
    path = make_unloadable(kind, tmp_path)
    (only,) = kelvane_tools.check_file(path)
    assert (only.code, only.start, only.end) == (code, Position(1, 1, 0), Position(1, 1, 0))
    assert only.path == str(path) and only.message
    assert kelvane_tools.read_and_check(path).text is None


def test_a_name_that_is_not_utf8_names_the_file_by_its_bytes(tmp_path: pathlib.Path) -> None:
    raw = os.fsencode(tmp_path) + b"/caf\xe9.fidl"
    with open(raw, "wb") as f:
        f.write(GOOD.encode())
    assert kelvane_tools.check_file(raw) == []
    assert kelvane_tools.check_file(os.fsdecode(raw)) == []  # surrogate escapes


def test_a_nul_in_the_name_is_e001() -> None:
    (only,) = kelvane_tools.check_file("a\0b.fidl")
    assert only.code == "E001"


def test_running_out_of_memory_is_the_files_diagnostic(
    tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    def exhausted(path: str | bytes) -> object:
        raise MemoryError

    monkeypatch.setattr(_native, "diagnose_file", exhausted)
    monkeypatch.setattr(_native, "diagnose_franca_file", exhausted)
    (only,) = kelvane_tools.check_file(tmp_path / "a.fidl")
    assert (only.code, only.message) == ("E001", "not enough memory to check this file")


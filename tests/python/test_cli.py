"""The `kelvane` command: exit statuses, diagnostics, directory walk and output."""

from __future__ import annotations

import io
import json
import os
import pathlib
import subprocess
import sys
import types
from importlib import metadata

import kelvane
from kelvane_tools import cli as kelvane_cli
from kelvane_tools import export as kelvane_export
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "project"


def run(*args: str, cwd: pathlib.Path | None = None) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [sys.executable, "-m", "kelvane_tools.cli", *args],
        capture_output=True,
        text=True,
        cwd=cwd,
        check=False,
    )


def write(path: pathlib.Path, text: str | bytes) -> pathlib.Path:
    path.parent.mkdir(parents=True, exist_ok=True)
    if isinstance(text, str):
        text = text.encode("utf-8")
    path.write_bytes(text)
    return path


GOOD = "package org.example\ninterface Ok {\n}\n"


# --- check: diagnostics ------------------------------------------------------

# (id, file text, code, line, column) of the first diagnostic of a broken file.
DIAGNOSTIC_CASES = [
    ("stray-bracket", "package a.b\ninterface I {\n}\n  }\n", "E100", 4, 3),
    ("typo", "package a.b\ninterface I {\n    metod m {}\n}\n", "E100", 3, 5),
    # Columns count bytes: the two-byte character before the fault counts twice.
    ("column-in-bytes", "package a.b\n/* \u00fc */ ?\n", "E100", 2, 10),
    (
        "duplicate-structure",
        "package a.b\ninterface I {\n    struct S { UInt8 a }\n    struct S { UInt8 b }\n}\n",
        "E105",
        4,
        12,
    ),
    ("duplicate-field", "package a.b\ninterface I {\n    struct S { UInt8 a UInt8 a }\n}\n", "E109", 3, 30),
    ("nameless-type-collection", "package a.b\ntypeCollection {\n}\n", "E121", 2, 1),
    ("not-utf8", b"package a.b\n// \xff\n", "E002", 1, 1),
]
CASE_IDS = [case[0] for case in DIAGNOSTIC_CASES]
CASES = [case[1:] for case in DIAGNOSTIC_CASES]


@pytest.mark.parametrize(("text", "code", "line", "column"), CASES, ids=CASE_IDS)
def test_check_text_form(tmp_path: pathlib.Path, text: str | bytes, code: str, line: int, column: int) -> None:
    write(tmp_path / "bad.fidl", text)
    result = run("check", "--dialect", "module", "bad.fidl", cwd=tmp_path)
    assert result.returncode == 1, result.stderr
    lines = result.stdout.splitlines()
    where = "bad.fidl" if code in ("E001", "E002") else f"bad.fidl:{line}:{column}"
    assert lines[0].startswith(f"{where}: error[{code}]: ")
    if code not in ("E001", "E002"):
        # The source line, then a caret under the column (tabs and escapes aside).
        source = (text if isinstance(text, str) else text.decode()).split("\n")[line - 1]
        assert lines[1] == f"{line:>5} | {source}".rstrip()
        assert lines[2].index("^") == len(f"{line:>5} | ") + len(source.encode()[: column - 1].decode())
    assert lines[-1] == "1 file checked: 0 loaded, 1 failed"
    # The parser's raw report on descriptor 1 never reaches the output.
    assert "Failed with" not in result.stdout + result.stderr
    assert result.stderr == ""


@pytest.mark.parametrize(("text", "code", "line", "column"), CASES, ids=CASE_IDS)
def test_check_json_form(tmp_path: pathlib.Path, text: str | bytes, code: str, line: int, column: int) -> None:
    write(tmp_path / "bad.fidl", text)
    result = run("check", "--dialect", "module", "--output-format", "json", "bad.fidl", cwd=tmp_path)
    assert result.returncode == 1, result.stderr
    first = json.loads(result.stdout)[0]
    assert (first["path"], first["severity"], first["code"]) == ("bad.fidl", "error", code)
    assert (first["start"]["line"], first["start"]["column"]) == (line, column)
    assert set(first) == {
        "path", "severity", "code", "message", "start", "end", "expected", "found", "hint", "related"
    }


@pytest.mark.parametrize(("text", "code", "line", "column"), CASES, ids=CASE_IDS)
def test_check_github_form(tmp_path: pathlib.Path, text: str | bytes, code: str, line: int, column: int) -> None:
    write(tmp_path / "bad.fidl", text)
    result = run("check", "--dialect", "module", "--output-format", "github", "bad.fidl", cwd=tmp_path)
    assert result.returncode == 1, result.stderr
    first, *_, summary = result.stdout.splitlines()
    where = "" if code in ("E001", "E002") else f",line={line},col={column},"
    assert first.startswith(f"::error file=bad.fidl{where}")
    assert f"title=kelvane {code}::" in first
    assert summary == "1 file checked: 0 loaded, 1 failed"


def test_check_duplicate_names_the_first_declaration(tmp_path: pathlib.Path) -> None:
    write(tmp_path / "bad.fidl", DIAGNOSTIC_CASES[3][1])
    result = run("check", "bad.fidl", cwd=tmp_path)
    assert "bad.fidl:3:12: note: first declared here" in result.stdout
    (item,) = json.loads(run("check", "--output-format", "json", "bad.fidl", cwd=tmp_path).stdout)
    (related,) = item["related"]
    assert (related["start"]["line"], related["start"]["column"]) == (3, 12)


def test_check_missing_file(tmp_path: pathlib.Path) -> None:
    result = run("check", "absent.fidl", cwd=tmp_path)
    assert result.returncode == 1
    assert result.stdout.startswith("absent.fidl: error[E001]: ")


def test_check_goes_on_after_a_failure(tmp_path: pathlib.Path) -> None:
    write(tmp_path / "p" / "a.fidl", "package a\ninterface\n")
    write(tmp_path / "p" / "b.fidl", "package b\n}\n")
    write(tmp_path / "p" / "c.fidl", GOOD)
    result = run("check", "p", cwd=tmp_path)
    assert result.returncode == 1
    lines = result.stdout.splitlines()
    headers = sorted(line.split(": error")[0] for line in lines if ": error[" in line)
    assert headers == ["p/a.fidl:3:1", "p/b.fidl:2:1"]
    assert lines[-1] == "3 files checked: 1 loaded, 2 failed"


@pytest.mark.parametrize("command", ["check", "show", "json"])
def test_a_directory_without_fidl_files_is_an_error(tmp_path: pathlib.Path, command: str) -> None:
    write(tmp_path / "empty" / "notes.txt", "")
    write(tmp_path / "a.fidl", GOOD)
    result = run(command, "a.fidl", "empty", cwd=tmp_path)
    assert result.returncode == 2
    assert result.stderr == (
        "kelvane: error: empty: no .fidl file in this directory or below it "
        "(a directory is searched for names ending in .fidl)\n"
    )


def test_check_with_a_closed_stdout_fails(tmp_path: pathlib.Path) -> None:
    write(tmp_path / "good.fidl", GOOD)
    result = subprocess.run(
        ["sh", "-c", 'exec "$0" -m kelvane_tools.cli check good.fidl >&-', sys.executable],
        capture_output=True,
        text=True,
        cwd=tmp_path,
        check=False,
    )
    assert result.returncode == 1
    assert result.stderr == "kelvane: error: cannot write the output: standard output is closed\n"


# --- exit statuses -----------------------------------------------------------


@pytest.mark.parametrize(
    "args",
    [
        (),
        ("check",),
        ("frobnicate", "x.fidl"),
        ("json", "--indent", "-1", "x.fidl"),
        ("json", "--indent", "two", "x.fidl"),
        ("json", "--indent", "33", "x.fidl"),
        ("check", "--output-format", "xml", "x.fidl"),
        ("show", "--bogus", "x.fidl"),
    ],
    ids=[
        "no-command",
        "no-path",
        "unknown-command",
        "negative-indent",
        "word-indent",
        "huge-indent",
        "unknown-format",
        "bad-option",
    ],
)
def test_usage_errors_exit_2(args: tuple[str, ...]) -> None:
    result = run(*args)
    assert result.returncode == 2
    assert result.stdout == ""
    assert "usage: kelvane" in result.stderr


@pytest.mark.parametrize(
    "args",
    [("check", "--dialct", "franca", "x.fidl"), ("show", "--bogus", "x.fidl"), ("graph", "-q", "x.fidl")],
    ids=["check", "show", "graph"],
)
def test_a_mistyped_option_shows_its_commands_usage(args: tuple[str, ...]) -> None:
    result = run(*args)
    assert result.returncode == 2 and result.stdout == ""
    assert result.stderr.startswith(f"usage: kelvane {args[0]} ")
    assert f"kelvane {args[0]}: error: unrecognized arguments: {args[1]}" in result.stderr


def test_graph_of_a_path_that_does_not_exist_is_a_usage_error(tmp_path: pathlib.Path) -> None:
    result = run("graph", "missing.fidl", cwd=tmp_path)
    assert (result.returncode, result.stdout) == (2, "")
    assert "missing.fidl: no such file or directory" in result.stderr


@pytest.mark.parametrize("command", [(), ("check",), ("show",), ("json",)])
def test_help(command: tuple[str, ...]) -> None:
    result = run(*command, "--help")
    assert result.returncode == 0
    assert result.stdout.startswith("usage: kelvane")


def test_version() -> None:
    result = run("--version")
    assert (result.returncode, result.stdout) == (0, f"kelvane {metadata.version('kelvane')}\n")


def test_example_project_checks_clean() -> None:
    # Every file loads; the project checks find one unused import (a warning,
    # which does not fail the run) and no error.
    result = run("check", str(EXAMPLE))
    assert result.returncode == 0, result.stdout
    lines = result.stdout.splitlines()
    assert lines[-1] == "7 files checked: 7 loaded, 0 failed"
    assert not [line for line in lines if ": error[" in line]
    assert sum(": warning[W202]" in line for line in lines) == 1


def test_installed_console_script() -> None:
    (script,) = [
        ep for ep in metadata.entry_points(group="console_scripts") if ep.name == "kelvane"
    ]
    assert script.value == "kelvane_tools.cli:main"
    executable = pathlib.Path(sys.executable).parent / "kelvane"
    result = subprocess.run(
        [str(executable), "check", str(EXAMPLE)], capture_output=True, text=True, check=False
    )
    assert result.returncode == 0, result.stdout + result.stderr


# --- directory walk ----------------------------------------------------------


def test_walk_keeps_listing_order_and_extension_rule(
    tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.chdir(tmp_path)
    names = [f"f{i:02d}.fidl" for i in range(40)] + [".hidden.fidl", "x.tar.fidl"]
    rejected = ["b.FIDL", "c.fidl2", ".fidl", "notes.txt"]
    for name in names + rejected:
        write(tmp_path / "p" / name, GOOD)
    # No sorting: the operating system's listing order decides.
    expected = [f"p/{name}" for name in os.listdir("p") if name in names]
    assert kelvane_cli.find_fidl_files("p") == expected
    assert kelvane_cli.find_fidl_files("p/") == expected
    assert kelvane_cli.find_fidl_files(str(tmp_path / "p")) == [
        str(tmp_path / path) for path in expected
    ]


def test_walk_matches_project_discovery(
    tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.chdir(tmp_path)
    write(tmp_path / "p" / "a.fidl", GOOD)
    write(tmp_path / "p" / "d.fidl" / "inner.fidl", GOOD)  # a directory named like a file
    write(tmp_path / "p" / "sub" / "deeper" / "b.fidl", GOOD)
    write(tmp_path / "p" / "sub" / "c.fidl", GOOD)
    write(tmp_path / "elsewhere" / "e.fidl", GOOD)
    (tmp_path / "p" / "linked").symlink_to(tmp_path / "elsewhere")
    project = [f.file_path for f in kelvane.load_fidl_project("p")]
    assert len(project) == 5
    assert kelvane_cli.find_fidl_files("p") == project
    result = run("json", "--dialect", "module", "--indent", "0", "p", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert [f["file_path"] for f in json.loads(result.stdout)] == project


def test_walk_cycle_guard(tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.chdir(tmp_path)
    write(tmp_path / "p" / "a.fidl", GOOD)
    write(tmp_path / "p" / "sub" / "b.fidl", GOOD)
    (tmp_path / "p" / "sub" / "up").symlink_to("..")  # back to p: on the descent path
    (tmp_path / "p" / "sub" / "self").symlink_to(".")  # sub itself
    (tmp_path / "p" / "again").symlink_to("sub")  # the same directory by another path
    found = kelvane_cli.find_fidl_files("p")
    # The tools enter a directory once, by the path the listing reaches first;
    # the module searches one that is not on the descent path again.
    first = next(name for name in os.listdir("p") if name in ("sub", "again"))
    assert sorted(found) == ["p/a.fidl", f"p/{first}/b.fidl"]
    module = sorted(str(f.file_path) for f in kelvane.load_fidl_project("p"))
    assert module == ["p/a.fidl", "p/again/b.fidl", "p/sub/b.fidl"]


def test_walk_lists_dangling_links_and_reports_them(tmp_path: pathlib.Path) -> None:
    write(tmp_path / "p" / "a.fidl", GOOD)
    (tmp_path / "p" / "e.fidl").symlink_to(tmp_path / "nowhere.fidl")
    result = run("check", "p", cwd=tmp_path)
    assert result.returncode == 1
    assert result.stdout.startswith("p/e.fidl: error[E001]: ")
    assert result.stdout.splitlines()[-1] == "2 files checked: 1 loaded, 1 failed"


@pytest.mark.skipif(os.geteuid() == 0, reason="permissions do not bind root")
def test_unlistable_directory_is_reported_and_the_rest_checked(tmp_path: pathlib.Path) -> None:
    write(tmp_path / "p" / "a.fidl", GOOD)
    locked = tmp_path / "p" / "locked"
    write(locked / "b.fidl", GOOD)
    locked.chmod(0)
    try:
        result = run("check", "p", cwd=tmp_path)
    finally:
        locked.chmod(0o755)
    assert result.returncode == 1
    assert (
        "p/locked: error[E001]: cannot list this directory: Permission denied (os error 13)"
        in result.stdout.splitlines()
    )
    assert result.stdout.splitlines()[-1] == "1 file checked: 1 loaded, 0 failed, 1 directory not listed"


# --- show and json -----------------------------------------------------------


def example_paths() -> list[str]:
    return kelvane_cli.find_fidl_files(str(EXAMPLE))


def test_show_prints_the_text_form() -> None:
    result = run("show", str(EXAMPLE))
    assert result.returncode == 0, result.stderr
    expected = "".join(str(kelvane.FidlFile(path)) + "\n" for path in example_paths())
    assert result.stdout == expected


def test_show_reports_failures_on_stderr(
    tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.chdir(tmp_path)
    write(tmp_path / "good.fidl", GOOD)
    write(tmp_path / "bad.fidl", "package a.b\n}\n")
    result = run("show", "good.fidl", "bad.fidl")
    assert result.returncode == 1
    assert result.stdout == str(kelvane.FidlFile("good.fidl")) + "\n"
    assert result.stderr.startswith("bad.fidl:2:1: error[E100]: ")


def test_show_prints_the_text_it_checked(
    tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch, capfd: pytest.CaptureFixture[str]
) -> None:
    # The file breaks between its check and its load: what is shown is the
    # checked text, and the module never writes a failure line to stdout.
    monkeypatch.chdir(tmp_path)
    write(tmp_path / "f.fidl", GOOD)
    checked = kelvane_cli.check_one("f.fidl", "module")
    write(tmp_path / "f.fidl", "package a.b\n}\n")
    monkeypatch.setattr(kelvane_export, "check_one", lambda path, dialect="franca": checked)
    assert kelvane_cli.main(["show", "f.fidl"]) == 0
    out = capfd.readouterr().out
    write(tmp_path / "f.fidl", GOOD)
    assert out == str(kelvane.FidlFile("f.fidl")) + "\n"


def record_attributes(record: object) -> list[str]:
    """The read-only attributes of a record's class, in declaration order."""
    return [
        name
        for name, value in vars(type(record)).items()
        if isinstance(value, (types.GetSetDescriptorType, types.MemberDescriptorType, property))
    ]


def assert_same(exported: object, value: object, where: str) -> None:
    if isinstance(value, list):
        assert isinstance(exported, list) and len(exported) == len(value), where
        for index, (left, right) in enumerate(zip(exported, value)):
            assert_same(left, right, f"{where}[{index}]")
    elif isinstance(value, pathlib.PurePath):
        assert exported == str(value), where
    elif value is None or isinstance(value, (str, int, bool)):
        assert exported == value and type(exported) is type(value), where
    else:
        assert isinstance(exported, dict), where
        assert list(exported) == record_attributes(value), where
        for name in exported:
            assert_same(exported[name], getattr(value, name), f"{where}.{name}")


def test_json_round_trip_of_the_example_project() -> None:
    result = run("json", "--dialect", "module", str(EXAMPLE))
    assert result.returncode == 0, result.stderr
    document = json.loads(result.stdout)
    paths = example_paths()
    assert [f["file_path"] for f in document] == paths
    for exported, path in zip(document, paths):
        assert_same(exported, kelvane.FidlFile(path), path)

    # A few values from the example, to tie the export to the source text.
    by_name = {pathlib.Path(f["file_path"]).name: f for f in document}
    climate = by_name["climate_control.fidl"]
    assert climate["package"] == {"path": ["org", "kelvane", "vehicle", "climate"]}
    assert climate["import_models"] == [{"file_path": "climate_types.fidl"}]
    assert climate["namespaces"][0] == {
        "from_": "../common/vehicle_types.fidl",
        "imports": ["org", "kelvane", "vehicle", "common"],
        "wildcard": True,
    }
    (interface,) = climate["interfaces"]
    assert (interface["name"], interface["version"]) == ("ClimateControl", {"major": 3, "minor": 2})
    set_temperature = interface["methods"][0]
    assert [p["name"] for p in set_temperature["input_parameters"]] == ["zone", "target"]
    (zone_enum, power) = by_name["vehicle_types.fidl"]["type_collections"][0]["enumerations"]
    assert zone_enum["values"][-1]["name"] == "ALL_ZONES"
    assert zone_enum["values"][-1]["value"] == 255
    assert power["values"][0]["value"] is None
    payload = by_name["vehicle_types.fidl"]["type_collections"][0]["typedefs"][3]
    assert (payload["name"], payload["type_name"], payload["is_array"]) == (
        "Payload",
        "UInt8",
        True,
    )


@pytest.mark.parametrize("indent", [None, 1, 2, 4])
def test_json_writer_writes_what_json_dumps_writes(indent: int | None) -> None:
    writer = kelvane_cli.JsonWriter(indent)
    for path in example_paths():
        record = kelvane.FidlFile(path)
        expected = json.dumps(kelvane_cli.to_json(record), indent=indent, ensure_ascii=False)
        assert writer.record_text(record) == expected
    assert writer.record_text(kelvane.FidlFile.new_from_string(GOOD), file_path="x") == json.dumps(
        kelvane_cli.to_json(kelvane.FidlFile.new_from_string(GOOD)) | {"file_path": "x"},
        indent=indent,
        ensure_ascii=False,
    )


@pytest.mark.parametrize(
    ("indent", "check"),
    [
        ((), lambda out: out.startswith('[\n  {\n    "file_path": ')),
        (("--indent", "4"), lambda out: out.startswith('[\n    {\n        "file_path": ')),
        (("--indent", "0"), lambda out: out.count("\n") == 1),
    ],
    ids=["default", "four", "one-line"],
)
def test_json_indent(tmp_path: pathlib.Path, indent: tuple[str, ...], check: object) -> None:
    write(tmp_path / "a.fidl", GOOD)
    result = run("json", "--dialect", "module", *indent, "a.fidl", cwd=tmp_path)
    assert result.returncode == 0
    assert callable(check) and check(result.stdout), result.stdout
    assert json.loads(result.stdout)[0]["interfaces"][0]["version"] is None


def test_json_leaves_out_failing_files(tmp_path: pathlib.Path) -> None:
    write(tmp_path / "a.fidl", GOOD)
    write(tmp_path / "b.fidl", "package a.b\n}\n")
    result = run("json", "--dialect", "module", "a.fidl", "b.fidl", cwd=tmp_path)
    assert result.returncode == 1
    assert [f["file_path"] for f in json.loads(result.stdout)] == ["a.fidl"]
    assert result.stderr.startswith("b.fidl:2:1: error[E100]: ")


# --- progress indicator ------------------------------------------------------


class Terminal(io.StringIO):
    def isatty(self) -> bool:
        return True


@pytest.mark.parametrize(
    ("stream", "total", "shown"),
    [
        (Terminal(), kelvane_cli.PROGRESS_THRESHOLD + 1, True),
        (Terminal(), kelvane_cli.PROGRESS_THRESHOLD, False),
        (io.StringIO(), 5000, False),
    ],
    ids=["terminal-many", "terminal-few", "not-a-terminal"],
)
def test_progress_only_on_a_terminal_for_many_files(
    stream: io.StringIO, total: int, shown: bool
) -> None:
    progress = kelvane_cli.Progress(total, stream)
    for done in range(1, total + 1):
        progress.update(done)
    progress.finish()
    text = stream.getvalue()
    assert (f"loaded {total}/{total} files" in text) is shown
    assert (text == "") is not shown


def test_progress_is_erased_before_a_diagnostic(
    tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str]
) -> None:
    monkeypatch.chdir(tmp_path)
    terminal = Terminal()
    monkeypatch.setattr(sys, "stderr", terminal)
    monkeypatch.setattr(kelvane_cli, "PROGRESS_THRESHOLD", 1)
    write(tmp_path / "p" / "a.fidl", GOOD)
    write(tmp_path / "p" / "b.fidl", GOOD)
    write(tmp_path / "p" / "c.fidl", "package a.b\n}\n")
    assert kelvane_cli.main(["show", "p"]) == 1
    assert capsys.readouterr().out.count("FidlFile {") == 2
    text = terminal.getvalue()
    assert "files\r\x1b[Kp/c.fidl:2:1: " in text or text.startswith("p/c.fidl:2:1: ")
    assert text.endswith("\r\x1b[K")

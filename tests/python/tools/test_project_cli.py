"""The project checks in `kelvane check` (options, exit status) and
`kelvane graph`."""

from __future__ import annotations

import os
import pathlib
import shutil
from collections.abc import Callable
from typing import Any

import pytest

from kelvane_tools import _native, cli

EXAMPLE = pathlib.Path(__file__).resolve().parents[3] / "examples" / "project"

FILES = {
    "types.fidl": "package p\ntypeCollection T { typedef Id is UInt8 }\n",
    "unused.fidl": 'package p\nimport model "types.fidl"\ninterface U { attribute UInt8 x }\n',
    "typo.fidl": 'package p\nimport model "types.fidl"\ninterface I { attribute T.Ib id }\n',
}


def write(tmp_path: pathlib.Path, files: dict[str, str]) -> pathlib.Path:
    for name, text in files.items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return tmp_path


def check(capsys: pytest.CaptureFixture[str], *argv: str) -> tuple[int, list[str]]:
    status = cli.main(["check", *argv])
    out = capsys.readouterr().out
    return status, [line for line in out.splitlines() if "]: " in line]


@pytest.mark.parametrize(
    ("options", "status", "codes"),
    [
        ((), 1, ["error[E201]", "warning[W202]", "warning[W202]"]),
        (("--select", "W"), 0, ["warning[W202]", "warning[W202]"]),
        (("--select", "W", "--warnings-as-errors"), 1, ["error[W202]", "error[W202]"]),
        (("--ignore", "E201,W202"), 0, []),
        (("--select", "E2", "--ignore", "E201"), 0, []),
    ],
)
def test_check_options_and_exit_status(
    tmp_path: pathlib.Path, capsys: pytest.CaptureFixture[str], options: tuple[str, ...],
    status: int, codes: list[str],
) -> None:  # fmt: skip
    root = write(tmp_path, FILES)
    found_status, lines = check(capsys, *options, str(root))
    assert found_status == status
    assert sorted(line.split(": ", 2)[1] for line in lines) == sorted(codes)
    if "error[E201]" in codes:
        (typo,) = [line for line in lines if "E201" in line]
        assert typo.startswith(f"{root}/typo.fidl:3:25: error[E201]: unknown type 'T.Ib'")


def test_check_shows_the_hint(tmp_path: pathlib.Path, capsys: pytest.CaptureFixture[str]) -> None:
    root = write(tmp_path, FILES)
    cli.main(["check", "--select", "E201", str(root / "typo.fidl")])
    assert "did you mean 'T.Id'?" in capsys.readouterr().out


def test_check_import_roots(tmp_path: pathlib.Path, capsys: pytest.CaptureFixture[str]) -> None:
    root = write(
        tmp_path,
        {
            "src/a.fidl": 'package p\nimport model "lib/t.fidl"\ninterface I { attribute T.Id id }\n',
            "roots/lib/t.fidl": FILES["types.fidl"],
        },
    )
    status, lines = check(capsys, str(root / "src"))
    assert status == 1 and [line.split(": ", 2)[1] for line in lines] == ["error[E203]", "error[E201]"]
    assert check(capsys, "-I", str(root / "roots"), str(root / "src")) == (0, [])


def test_example_project_checks_clean_but_one_warning(capsys: pytest.CaptureFixture[str]) -> None:
    status, lines = check(capsys, "--dialect", "module", str(EXAMPLE))
    assert status == 0
    assert [line.split(": ", 2)[1] for line in lines] == ["warning[W202]"]
    # In the whole language, its `typedef X is T[]` lines and an attribute
    # named `state` (a keyword there) are warned about too.
    status, lines = check(capsys, str(EXAMPLE))
    assert status == 0
    assert {line.split(": ", 2)[1] for line in lines} == {
        "warning[W202]", "warning[W102]", "warning[W101]"
    }


def test_graph_dot(tmp_path: pathlib.Path, capsys: pytest.CaptureFixture[str]) -> None:
    root = write(tmp_path, FILES)
    assert cli.main(["graph", str(root)]) == 0
    dot = capsys.readouterr().out
    assert dot.startswith("digraph kelvane {") and dot.rstrip().endswith("}")
    assert 'label="p"' in dot  # the package cluster
    assert "T.Ib (unresolved)" in dot and "#d62728" in dot
    assert str(tmp_path) not in dot  # no absolute path in the drawing


WHOLE_LANGUAGE = {
    "types.fidl": (
        "package p\ntypeCollection T {\n  struct S { UInt8 a }\n  union U { S s UInt8 b }\n"
        "  map M { UInt8 to S }\n  array A of S\n}\n"
    ),
    "api.fidl": (
        "package p\nimport model \"types.fidl\"\ninterface Base { }\ninterface Other { }\n"
        "interface I extends Base manages Other {\n  broadcast b { out { T.U u } }\n"
        "  method m { in { T.M m } error { FAILED } }\n  const T.A none = []\n"
        "  contract { vars { T.S s } PSM { initial a state a { on call m -> a } } }\n}\n"
    ),
}


@pytest.mark.parametrize(
    ("label", "target"),
    [("extends", '"c0"'), ("manages", '"c1"'), ("broadcast", '"c3":t2'), ("method", '"c3":t3'),
     ("constant", '"c3":t4'), ("contract", '"c3":t1')],
    ids=["extends", "manages", "broadcast", "method", "constant", "state-variable"],
)
def test_graph_of_the_whole_language(
    tmp_path: pathlib.Path, capsys: pytest.CaptureFixture[str], label: str, target: str
) -> None:
    # Interfaces point at the interfaces they extend and manage (the whole
    # node) and at the types their broadcasts, methods, constants and state
    # variables use; a contract's triggers and states draw nothing.
    root = write(tmp_path, WHOLE_LANGUAGE)
    assert cli.main(["graph", str(root / "api.fidl"), str(root / "types.fidl")]) == 0
    dot = capsys.readouterr().out
    edges = [line for line in dot.splitlines() if f'[label="{label}"]' in line]
    assert len(edges) == 1, dot
    assert edges[0].strip() == f'"c2" -> {target} [label="{label}"];', dot


def test_graph_of_the_example_links_every_file(capsys: pytest.CaptureFixture[str]) -> None:
    assert cli.main(["graph", str(EXAMPLE)]) == 0
    dot = capsys.readouterr().out
    assert dot.count("subgraph cluster_p") == 5 + 7  # five packages, seven files
    assert "unresolved" not in dot
    assert '[label="attribute, method"]' in dot


@pytest.mark.skipif(shutil.which("dot") is None, reason="needs Graphviz's dot")
def test_graph_svg(tmp_path: pathlib.Path) -> None:
    output = tmp_path / "out.svg"
    assert cli.main(["graph", str(EXAMPLE), "-o", str(output)]) == 0
    assert "<svg" in output.read_text()


def test_graph_png_without_dot(
    tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str]
) -> None:
    monkeypatch.setenv("PATH", str(tmp_path))
    assert cli.main(["graph", str(EXAMPLE), "-o", str(tmp_path / "g.png")]) == 1
    assert "apt-get install graphviz" in capsys.readouterr().err
    assert not (tmp_path / "g.png").exists()
    assert cli.main(["graph", str(EXAMPLE), "-o", str(tmp_path / "g.dot")]) == 0
    assert (tmp_path / "g.dot").read_text().startswith("digraph")


# The native functions that read files by path, and the number of paths each
# call reads.
_READERS = {
    "load_files": lambda args: list(args[0]),
    "load_file": lambda args: [args[0]],
    "diagnose_file": lambda args: [args[0]],
    "diagnose_franca_file": lambda args: [args[0]],
}
# The native functions that parse a text handed to them.
_PARSERS = ("diagnose", "diagnose_franca", "load_text")


@pytest.mark.parametrize(
    "argv",
    [
        ("check",),
        ("check", "--dialect", "module"),
        ("show",),
        ("json",),
        ("json", "--dialect", "module"),
    ],
    ids=" ".join,
)
def test_each_file_is_read_once(
    tmp_path: pathlib.Path, capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch,
    argv: tuple[str, ...],
) -> None:  # fmt: skip
    files = dict(FILES)
    files["broken.fidl"] = "package p\ninterface B { method { } attribute UInt8 ok }\n"
    files["franca.fidl"] = "package p\ninterface F { broadcast b { out { T.Id id } } }\n"
    root = write(tmp_path, files)
    (root / "latin1.fidl").write_bytes(b"package p\n// \xe9\n")  # cannot be read as UTF-8
    reads: list[str] = []
    parsed: list[str] = []

    def counting(name: str, real: Callable[..., Any]) -> Callable[..., Any]:
        def call(*args: Any) -> Any:
            if name in _READERS:
                reads.extend(os.path.basename(os.fsdecode(p)) for p in _READERS[name](args))
            else:
                parsed.append(name)
            return real(*args)

        return call

    for name in (*_READERS, *_PARSERS):
        monkeypatch.setattr(_native, name, counting(name, getattr(_native, name)))
    cli.main([*argv, str(root)])
    capsys.readouterr()
    assert sorted(reads) == sorted([*files, "latin1.fidl"])
    if argv == ("check",):
        # Each file's own diagnostics come from its load: no text is parsed
        # again. (In the module's language a file the module rejects is
        # diagnosed from its text, which was read once.)
        assert parsed == []

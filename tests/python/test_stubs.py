"""The kelvane-stubs package: shipped in the wheel, accepted by mypy, true to the module."""

from __future__ import annotations

import ast
import pathlib
import re
import subprocess
import sys
import textwrap
from importlib import metadata

import kelvane
import pytest

pytest.importorskip("mypy", reason="the stub checks need mypy (installed by scripts/run-tests)")

HERE = pathlib.Path(__file__).resolve().parent


def mypy(*args: str, cwd: pathlib.Path) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [
            sys.executable,
            "-m",
            "mypy",
            "--no-error-summary",
            "--cache-dir",
            str(cwd / ".mypy"),
            *args,
        ],
        capture_output=True,
        text=True,
        cwd=cwd,
        check=False,
    )


def installed_stub() -> pathlib.Path:
    (stub,) = [f for f in metadata.files("kelvane") or [] if f.name == "__init__.pyi"]
    return pathlib.Path(str(stub.locate()))


def test_wheel_ships_stubs_and_cli() -> None:
    files = {str(f) for f in metadata.files("kelvane") or []}
    assert {"kelvane-stubs/__init__.pyi", "kelvane-stubs/py.typed", "kelvane_tools/cli.py"} <= files


def test_stub_all_matches_the_module() -> None:
    tree = ast.parse(installed_stub().read_text())
    (stub_all,) = [
        ast.literal_eval(node.value)
        for node in tree.body
        if isinstance(node, ast.Assign)
        and [t.id for t in node.targets if isinstance(t, ast.Name)] == ["__all__"]
    ]
    assert stub_all == kelvane.__all__
    assert len(stub_all) == 17


def test_stubtest_against_the_built_module(tmp_path: pathlib.Path) -> None:
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "kelvane"],
        capture_output=True,
        text=True,
        cwd=tmp_path,
        check=False,
    )
    assert result.returncode == 0, result.stdout + result.stderr


# typed_usage.py also narrows records with isinstance() and class patterns.
@pytest.mark.parametrize("source", [HERE / "typed_usage.py",
                                    HERE.parent.parent / "examples" / "walk_project.py"],
                         ids=lambda path: path.name)
def test_typed_code_passes_strict_mypy(source: pathlib.Path, tmp_path: pathlib.Path) -> None:
    result = mypy("--strict", "--warn-unreachable", str(source), cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


# Each line marked "# E: code" must be rejected by mypy with that error code.
# Every call of a class without a constructor is an error.
MISUSES = """\
import pathlib
import kelvane
f = kelvane.FidlFile("x.fidl")
kelvane.FidlFile(pathlib.Path("x.fidl"))  # E: arg-type
kelvane.FidlFile.new_from_string(b"package a")  # E: arg-type
kelvane.load_fidl_project(b"dir")  # E: arg-type
path: str = f.file_path  # E: assignment
f.file_path = "y"  # E: misc
class Sub(kelvane.FidlInterface): ...  # E: misc
name: str = f.package.path[0]  # E: union-attr
major = f.interfaces[0].version.major  # E: union-attr
value: int = f.type_collections[0].enumerations[0].values[0].value  # E: assignment
f.import_models[0].file_path.startswith("a")  # E: attr-defined
f.namespaces[0].from_.upper()  # E: attr-defined
flag: str = f.interfaces[0].methods[0].input_parameters[0].is_array  # E: assignment
kelvane.FidlPackage()  # E: call-arg
kelvane.FidlInterface(f)  # E: arg-type
kelvane.FidlVersion(major=1)  # E: call-arg
"""


def test_stubs_reject_misuse(tmp_path: pathlib.Path) -> None:
    source = tmp_path / "misuse.py"
    source.write_text(MISUSES)
    expected = {
        (number, match.group(1))
        for number, line in enumerate(MISUSES.splitlines(), start=1)
        if (match := re.search(r"# E: ([\w-]+)", line))
    }
    result = mypy("--strict", "--warn-unreachable", "--show-error-codes", "misuse.py", cwd=tmp_path)
    found = {
        (int(match.group(1)), match.group(2))
        for match in re.finditer(r"^misuse\.py:(\d+): error: .*\[([\w-]+)\]$", result.stdout, re.MULTILINE)
    }
    assert found == expected, textwrap.indent(result.stdout, "  ")

"""load_fidl_project(dir): discovery order, path texts, per-file failures and
file names that are not UTF-8."""

from __future__ import annotations

import os
import pathlib
import subprocess
import sys

import pytest

import kelvane
from api_support import write_tree

load = kelvane.load_fidl_project


def listing_order(top: str) -> list:
    """The .fidl paths below `top` depth-first in the system's listing order,
    the order the project loader must keep (os.listdir does not sort)."""
    found = []
    for name in os.listdir(top):
        path = top + name if top.endswith("/") else top + "/" + name
        if os.path.isdir(path):
            found += listing_order(path)
        elif name.endswith(".fidl"):
            found.append(path)
    return found


def package_of(f) -> str:
    return ".".join(f.package.path)


def test_files_in_discovery_order_with_relative_paths(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    write_tree(tmp_path / "proj", {
        "a.fidl": "package a\n",
        "sub/b.fidl": "package b\n",
        "sub/deeper/c.fidl": "package c\n",
        "sub/notes.txt": "not a fidl file",
        "d.fidl/e.fidl": "package e\n",
        "upper.FIDL": "garbage",
    })
    expected = listing_order("proj")
    assert sorted(expected) == ["proj/a.fidl", "proj/d.fidl/e.fidl", "proj/sub/b.fidl",
                                "proj/sub/deeper/c.fidl"]
    for argument in ["proj", "proj/", pathlib.Path("proj")]:
        files = load(argument)
        assert type(files) is list
        assert [f.file_path for f in files] == expected
        assert [package_of(f) for f in files] == [p.split("/")[-1][0] for p in expected]


@pytest.mark.parametrize("make_argument", [
    lambda tmp: str(tmp),
    lambda tmp: str(tmp / "missing"),
    lambda tmp: str(tmp / "plain.fidl"),
    lambda tmp: str(tmp) + "\0x",
], ids=["empty_directory", "missing", "regular_file", "nul"])
def test_nothing_to_load_gives_an_empty_list(tmp_path, make_argument):
    argument = make_argument(tmp_path / "root")
    (tmp_path / "root").mkdir()
    (tmp_path / "plain.fidl").write_text("package a\n")
    assert load(argument) == []


def test_first_failing_file_in_discovery_order_fails_the_call(tmp_path, capfd):
    duplicate = "package a\ninterface I {}\ninterface I {}\n"
    write_tree(tmp_path, {"good.fidl": "package g\n", "dup.fidl": duplicate,
                          "broken.fidl": "package\n", "later.fidl": "package l\n"})
    first_bad = next(p for p in listing_order(str(tmp_path))
                     if os.path.basename(p) in ("dup.fidl", "broken.fidl"))
    with pytest.raises(ValueError) as caught:
        load(tmp_path)
    if first_bad.endswith("dup.fidl"):
        assert str(caught.value).startswith("The Interface: 'TODO' already exists!\n")
        assert capfd.readouterr().out == ""
    else:
        assert str(caught.value) == f'Could not parse file: "{first_bad}"'
        assert capfd.readouterr().out == "Failed with : (false, 0)\n"


def test_files_are_independent(tmp_path):
    write_tree(tmp_path, {
        "one.fidl": "package p\nimport model \"missing.fidl\"\ninterface Same {}\n",
        "two.fidl": "package p\ninterface Same {}\n",
    })
    files = load(tmp_path)
    assert sorted(f.interfaces[0].name for f in files) == ["Same", "Same"]


@pytest.mark.parametrize("name, shown", [
    (b"caf\xe9.fidl", "caf\ufffd.fidl"),
    (b"\xf0\x9f.fidl", "\ufffd.fidl"),  # one replacement per maximal subpart
    (b"\xc0\xaf.fidl", "\ufffd\ufffd.fidl"),
])
def test_names_that_are_not_utf8_are_read_through_their_bytes(tmp_path, name, shown):
    write_tree(tmp_path, {name: "package a\n"})
    files = load(tmp_path)
    assert [f.file_path for f in files] == [f"{tmp_path}/{shown}"]
    assert package_of(files[0]) == "a"


def test_parse_failure_of_a_name_that_is_not_utf8_shows_its_bytes(tmp_path):
    write_tree(tmp_path, {b"bad\xe9.fidl": "package\n"})
    with pytest.raises(ValueError) as caught:
        load(tmp_path)
    assert str(caught.value) == f'Could not parse file: "{tmp_path}/bad\\xE9.fidl"'


def test_directory_named_by_escaped_bytes(tmp_path):
    write_tree(tmp_path, {b"d\xff/a.fidl": "package a\n"})
    directory = os.fsdecode(os.path.join(os.fsencode(tmp_path), b"d\xff"))
    files = load(directory)
    assert [f.file_path for f in files] == [f"{tmp_path}/d\ufffd/a.fidl"]


def test_unlistable_directory_fails_with_the_listing_form(tmp_path):
    if os.geteuid() == 0:
        pytest.skip("root lists every directory")
    write_tree(tmp_path, {"a.fidl": "package a\n", "locked/b.fidl": "package b\n"})
    (tmp_path / "locked").chmod(0)
    try:
        with pytest.raises(ValueError) as caught:
            load(tmp_path)
    finally:
        (tmp_path / "locked").chmod(0o700)
    assert str(caught.value) == "Permission denied (os error 13)"


def test_example_project_loads():
    root = pathlib.Path(__file__).resolve().parents[2] / "examples" / "project"
    if not root.is_dir():
        pytest.skip("no example project")
    files = load(root)
    assert files and all(f.package is not None for f in files)
    assert sorted(f.file_path for f in files) == sorted(
        str(p) for p in root.rglob("*.fidl"))


def test_example_script_walks_the_example_project():
    script = pathlib.Path(__file__).resolve().parents[2] / "examples" / "walk_project.py"
    if not (script.parent / "project").is_dir():
        pytest.skip("no example project")
    out = subprocess.run([sys.executable, str(script)], capture_output=True, text=True,
                         timeout=60, check=True).stdout
    interfaces = [line for line in out.splitlines() if not line.startswith(" ")]
    methods = [line for line in out.splitlines() if line.startswith("    ")]
    assert interfaces and methods
    assert all(" -> (" in line for line in methods)

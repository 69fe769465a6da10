"""`kelvane_tools.Project` against links that multiply paths, several
threads, directories it cannot list, a path given as one string, and
objects of files that were replaced. A case that could hang or grow without
bound runs in a child process with a wall-clock timeout and an
address-space limit."""

from __future__ import annotations

import os
import pathlib
import shutil
import subprocess
import sys
import threading
from collections.abc import Callable

import pytest

from kelvane_tools.project import Declaration, Project, SourceFile, TypeReference
from robust_support import run_child

# Address space of a child: the interpreter with both extensions fits in this.
MEMORY_MB = 600

TYPES = "package t\ntypeCollection T {\n    typedef Id is UInt32\n}\n"


def write(path: pathlib.Path, text: str) -> pathlib.Path:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")
    return path


# --- links: one file, whatever path reaches it ------------------------------------


def self_links(root: pathlib.Path) -> tuple[str, list[str]]:
    """a.fidl imports itself through x/ and y/, both links to its directory:
    every level of x/y/x/... names a path the import could follow."""
    write(root / "a.fidl", 'package a\nimport model "x/a.fidl"\nimport model "y/a.fidl"\n'
          "interface I {\n}\n")  # fmt: skip
    (root / "x").symlink_to(".")
    (root / "y").symlink_to(".")
    return "a.fidl", ["a.fidl"]


def ladder(root: pathlib.Path) -> tuple[str, list[str]]:
    """Forty directories, each with two links to the next (no cycle): 2^40
    paths to the one file at the bottom."""
    for level in range(41):
        (root / f"d{level}").mkdir()
    for level in range(40):
        for name in ("a", "b"):
            (root / f"d{level}" / name).symlink_to(f"../d{level + 1}")
    write(root / "d40" / "f.fidl", TYPES)
    return "d0", ["f.fidl"]


def import_through_link(root: pathlib.Path) -> tuple[str, list[str]]:
    """main.fidl imports the types through a link to their directory; the
    walk meets them by both paths."""
    write(root / "types" / "t.fidl", TYPES)
    (root / "via").symlink_to("types")
    write(root / "main.fidl", 'package m\nimport t.* from "via/t.fidl"\n'
          "interface I {\n    attribute T.Id id\n}\n")  # fmt: skip
    return ".", ["main.fidl", "t.fidl"]


LAYOUTS = [
    pytest.param(self_links, id="import-itself-through-self-links"),
    pytest.param(ladder, id="forty-levels-two-links-each"),
    pytest.param(import_through_link, id="import-through-a-directory-link"),
]

CHILD_PROJECT = """
from kelvane_tools.project import Project
os.chdir(work)
project = Project([sys.argv[2]])
files = project.files
imports = [(i.path, i.target.path if i.target else None) for f in files for i in f.imports]
codes = sorted({d.code for d in project.diagnostics()})
done(files=[os.path.basename(f.path) for f in files], imports=imports, codes=codes)
"""


@pytest.mark.parametrize("layout", LAYOUTS)
def test_links_do_not_multiply_files_in_a_project(
    tmp_path: pathlib.Path, layout: Callable[[pathlib.Path], tuple[str, list[str]]]
) -> None:
    given, names = layout(tmp_path)
    outcome = run_child(CHILD_PROJECT, tmp_path, timeout=60, memory_mb=MEMORY_MB, extra_args=[given])
    assert sorted(outcome.facts["files"]) == sorted(names)
    # Every import names a file of the project, under its first path.
    for _written, target in outcome.facts["imports"]:
        assert target is not None and os.path.basename(target) in names
    assert not [code for code in outcome.facts["codes"] if code.startswith("E")]


@pytest.mark.parametrize("layout", LAYOUTS)
def test_links_do_not_multiply_files_in_kelvane_check(
    tmp_path: pathlib.Path, layout: Callable[[pathlib.Path], tuple[str, list[str]]]
) -> None:
    given, names = layout(tmp_path)
    done = subprocess.run(
        [sys.executable, "-m", "kelvane_tools.cli", "check", given], cwd=tmp_path,
        capture_output=True, timeout=60, preexec_fn=limit_memory, check=False,
    )  # fmt: skip
    summary = done.stdout.decode("utf-8", "replace").splitlines()[-1]
    count = len(names)
    assert summary == f"{count} file{'s' if count > 1 else ''} checked: {count} loaded, 0 failed"
    assert done.returncode == 0, done.stdout + done.stderr


def limit_memory() -> None:
    import resource

    if not os.environ.get("KELVANE_NO_MEMORY_LIMIT"):
        limit = MEMORY_MB * 1024 * 1024
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


def test_another_path_finds_the_file_loaded_under_its_first(tmp_path: pathlib.Path) -> None:
    import_through_link(tmp_path)
    project = Project([tmp_path / "main.fidl"])
    (main, types) = project.files
    assert types.path == str(tmp_path / "via" / "t.fidl")  # the path the import took
    assert project.file(tmp_path / "types" / "t.fidl") is types
    # An update by the other path replaces the same file.
    updated = project.update(tmp_path / "types" / "t.fidl", TYPES.replace("Id", "Key"))
    assert project.files == [main, updated]
    assert "E201" in {d.code for d in project.diagnostics()}  # T.Id is gone
    project.remove(tmp_path / "types" / "t.fidl")
    assert project.files == [main]


# --- threads -------------------------------------------------------------------


def test_threads_leave_the_project_as_a_fresh_one_sees_the_files(tmp_path: pathlib.Path) -> None:
    # Longer texts keep the native loader (which runs without the interpreter
    # lock) busy, and a short switch interval lets threads interleave often.
    padding = "".join(f"// line {i}\n" for i in range(2000))
    paths = [write(tmp_path / "t.fidl", TYPES + padding)]
    for i in range(6):
        paths.append(write(tmp_path / f"m{i}.fidl", f'package m{i}\nimport t.* from "t.fidl"\n'
                           f"interface I{i} {{\n    attribute T.Id id\n}}\n" + padding))  # fmt: skip
    project = Project([tmp_path])
    errors: list[BaseException] = []

    def work(seed: int) -> None:
        for round_ in range(400):
            path = paths[(seed * 7 + round_) % len(paths)]
            step = (seed + round_) % 4
            try:
                if step == 0:
                    project.update(path, path.read_text() + f"\n// {round_}\n")
                elif step == 1:
                    project.remove(path)
                elif step == 2:
                    project.update(path)
                else:
                    project.diagnostics()
                    for source in project.files:
                        project.file(source.path)
            except ValueError:
                pass  # an object of a file another thread replaced, refused
            except BaseException as error:  # noqa: BLE001 - reported below
                errors.append(error)
                return

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    try:
        threads = [threading.Thread(target=work, args=(seed,)) for seed in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=120)
    finally:
        sys.setswitchinterval(interval)
    assert not any(thread.is_alive() for thread in threads)
    assert errors == []
    for path in paths:
        project.update(path)
    keys = [source.key for source in project.files]
    assert len(keys) == len(set(keys)) == len(paths)
    assert [source._number for source in project.files] == list(range(len(paths)))

    def facts(of: Project) -> list[tuple[str, str, int]]:
        return sorted((d.path or "", d.code, d.start.offset) for d in of.diagnostics())

    assert facts(project) == facts(Project([tmp_path]))


# --- directories that cannot be listed ------------------------------------------------


def unprivileged() -> list[str]:
    """A command prefix under which permissions bind (root without the
    capabilities that pass over them)."""
    if os.geteuid() != 0:
        return []
    if shutil.which("setpriv") is None:
        pytest.skip("root, and no setpriv to drop the capabilities that pass over permissions")
    return ["setpriv", "--bounding-set=-dac_override,-dac_read_search"]


UNLISTED_PROJECT = """
import json, sys
from kelvane_tools.project import Project
project = Project(["p"])
print(json.dumps([project.unreadable, [f.path for f in project.files],
                  [(d.path, d.code, d.message) for d in project.diagnostics()]]))
"""


@pytest.fixture
def locked_directory(tmp_path: pathlib.Path):  # type: ignore[no-untyped-def]
    write(tmp_path / "p" / "a.fidl", "package a\ninterface A {\n}\n")
    write(tmp_path / "p" / "locked" / "b.fidl", "package b\ninterface B {\n}\n")
    (tmp_path / "p" / "locked").chmod(0)
    yield tmp_path
    (tmp_path / "p" / "locked").chmod(0o755)


MESSAGE = "cannot list this directory: Permission denied (os error 13)"


def test_a_project_reports_a_directory_it_cannot_list(locked_directory: pathlib.Path) -> None:
    import json

    done = subprocess.run(
        [*unprivileged(), sys.executable, "-c", UNLISTED_PROJECT], cwd=locked_directory,
        capture_output=True, text=True, timeout=60, check=False,
    )  # fmt: skip
    assert done.returncode == 0, done.stderr
    unreadable, files, diagnostics = json.loads(done.stdout)
    assert unreadable == ["p/locked"]
    assert files == ["p/a.fidl"]
    assert diagnostics == [["p/locked", "E001", MESSAGE]]


def test_kelvane_check_counts_files_and_unlisted_directories_apart(
    locked_directory: pathlib.Path,
) -> None:
    done = subprocess.run(
        [*unprivileged(), sys.executable, "-m", "kelvane_tools.cli", "check", "p"],
        cwd=locked_directory, capture_output=True, text=True, timeout=60, check=False,
    )  # fmt: skip
    assert done.returncode == 1, done.stdout + done.stderr
    lines = done.stdout.splitlines()
    assert f"p/locked: error[E001]: {MESSAGE}" in lines
    assert lines[-1] == "1 file checked: 1 loaded, 0 failed, 1 directory not listed"


# --- arguments ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "given",
    [pytest.param(lambda: "proj", id="str"), pytest.param(lambda: pathlib.Path("proj"), id="Path")],
)
def test_one_path_is_one_path(
    tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch, given: Callable[[], object]
) -> None:
    monkeypatch.chdir(tmp_path)
    write(tmp_path / "proj" / "a.fidl", "package a\ninterface A {\n}\n")
    write(tmp_path / "shared" / "t.fidl", TYPES)
    project = Project(given(), import_roots="shared")  # type: ignore[arg-type]
    assert [f.path for f in project.files] == ["proj/a.fidl"]
    assert project.import_roots == [str(tmp_path / "shared")]


def test_bytes_are_refused() -> None:
    with pytest.raises(TypeError, match="not bytes"):
        Project(b"proj")  # type: ignore[arg-type]


# --- objects of a file that was replaced or removed ---------------------------------------


def _replace(project: Project, path: pathlib.Path) -> None:
    project.update(path, TYPES.replace("Id", "Key"))


def _remove(project: Project, path: pathlib.Path) -> None:
    project.remove(path)


QUERIES: list[tuple[str, Callable[[Project, SourceFile, Declaration, TypeReference], object]]] = [
    ("resolutions", lambda project, source, _decl, _ref: project.resolutions(source)),
    ("visible_types-of-declaration", lambda project, _source, decl, _ref: project.visible_types(decl)),
    ("visible_types-of-reference", lambda project, _source, _decl, ref: project.visible_types(ref)),
    ("suggestions", lambda project, source, _decl, _ref: project.suggestions(source, -1, ["Idd"])),
    ("resolve", lambda project, _source, _decl, ref: project.resolve(ref)),
]


@pytest.mark.parametrize("change", [_replace, _remove], ids=["replaced", "removed"])
@pytest.mark.parametrize("query", [q for _name, q in QUERIES], ids=[name for name, _q in QUERIES])
def test_objects_of_an_old_file_are_refused(
    tmp_path: pathlib.Path,
    change: Callable[[Project, pathlib.Path], None],
    query: Callable[[Project, SourceFile, Declaration, TypeReference], object],
) -> None:
    path = write(tmp_path / "t.fidl", TYPES)
    project = Project([path])
    (source,) = project.files
    (ref,) = source.references
    decl = ref.owner
    query(project, source, decl, ref)  # answers while the file is current
    change(project, path)
    with pytest.raises(ValueError, match="not part of this project"):
        query(project, source, decl, ref)

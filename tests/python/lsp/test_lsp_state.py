"""What the server keeps: names of untitled buffers, the folders it walks,
the models of files nobody has open, how often an edit reads its text, and
that no old model outlives its replacement."""

from __future__ import annotations

import gc
import os
import pathlib
import weakref

from typing import Any

import pytest

from kelvane_tools import _native, features
from kelvane_tools.lsp import state
from kelvane_tools.lsp.state import Workspace, untitled_key, walk_roots
from kelvane_tools.lsp.text import Document, Edit
from kelvane_tools.project import Project

GOOD = "package org.state\ntypeCollection Types {\n    typedef Id is UInt32\n}\n"


@pytest.mark.parametrize(
    "uris",
    [
        ("untitled:doc one", "untitled:doc_one", "untitled:doc%20one", "untitled:doc/one", "untitled:doc:one"),
        ("untitled:Untitled-1", "untitled:Untitled-2", "untitled:untitled-1"),
        ("untitled:é", "untitled:e", "untitled:%C3%A9"),
    ],
    ids=["separators", "numbers-and-case", "non-ascii"],
)
def test_untitled_names_are_distinct(uris: tuple[str, ...]) -> None:
    keys = [untitled_key(uri) for uri in uris]
    assert len(set(keys)) == len(keys), keys
    assert all(os.path.dirname(key) == os.path.join(os.sep, "untitled:") for key in keys)


def test_walk_skips_pseudo_filesystems(tmp_path: pathlib.Path) -> None:
    for name in ("proc", "sys", "src"):
        (tmp_path / name).mkdir()
    (tmp_path / "top.fidl").write_text(GOOD)
    (tmp_path / "notes.txt").write_text("x")
    skip = [str(tmp_path / "proc"), str(tmp_path / "sys")]
    assert sorted(walk_roots([str(tmp_path)], skip)) == [str(tmp_path / "src"), str(tmp_path / "top.fidl")]
    assert walk_roots([str(tmp_path / "src")], skip) == [str(tmp_path / "src")]
    assert walk_roots([str(tmp_path / "proc")], skip) == []
    roots = walk_roots(["/"])
    assert not {"/proc", "/sys", "/dev"} & set(roots)
    assert all(os.path.isdir(root) or root.endswith(".fidl") for root in roots)


def test_files_nobody_has_keep_no_model(tmp_path: pathlib.Path) -> None:
    workspace = Workspace([str(tmp_path / "ws")])
    workspace.load({})
    # Asked about files that exist nowhere: nothing is kept.
    for index in range(50):
        assert workspace.view(str(tmp_path / "gone" / f"f{index}.fidl")) is None
    assert workspace.solo == {}
    # Files on disk outside the workspace: the last few models are kept.
    outside = tmp_path / "outside"
    outside.mkdir()
    for index in range(state.CLOSED_SOLO_KEPT * 2):
        path = outside / f"f{index}.fidl"
        path.write_text(GOOD)
        view = workspace.view(str(path))
        assert view is not None and view.file.model is not None
    assert len(workspace.solo) == state.CLOSED_SOLO_KEPT
    # An open file keeps its model however many others are asked about.
    key = str(tmp_path / "open.fidl")
    workspace.documents[key] = Document(pathlib.Path(key).as_uri(), key, GOOD, 1)
    assert workspace.view(key) is not None
    for index in range(state.CLOSED_SOLO_KEPT * 2):
        workspace.view(str(outside / f"f{index}.fidl"))
    assert key in workspace.solo


# A workspace of two files: `user.fidl` names a type of `types.fidl`.
USER = "package org.state\nimport org.state.* from \"types.fidl\"\ninterface User {\n    attribute Types.Id id\n}\n"


def _two_files(folder: pathlib.Path, dialect: str = "franca") -> Workspace:
    """A loaded workspace of `types.fidl` and `user.fidl`, which uses it."""
    folder.mkdir()
    (folder / "types.fidl").write_text(GOOD)
    (folder / "user.fidl").write_text(USER)
    workspace = Workspace([str(folder)], dialect=dialect)
    workspace.load({})
    return workspace


def _counting(monkeypatch: pytest.MonkeyPatch, names: tuple[str, ...]) -> dict[str, int]:
    calls = dict.fromkeys(names, 0)
    for name in names:
        original = getattr(_native, name)

        def counted(*args: object, _name: str = name, _original: object = original) -> object:
            calls[_name] += 1
            return _original(*args)  # type: ignore[operator]

        monkeypatch.setattr(_native, name, counted)
    return calls


# Edits of the open `user.fidl`: how often its text is read by the diagnostic
# engine and loaded into the model while the edit is checked and its
# diagnostics asked for.
EDITS = [
    ("renamed", "franca", USER.replace("User", "Person"), 1, 1),
    ("warned", "franca", USER.replace("attribute", "typedef L is UInt32[]\n    attribute"), 1, 1),
    ("unresolved", "franca", USER.replace("Types.Id", "Types.Gone"), 1, 1),
    # Errors: the model keeps the version that loaded, the text is not loaded.
    ("duplicate", "franca", USER.replace("Types.Id id", "Types.Id id\n    attribute Types.Id id"), 1, 0),
    ("broken", "franca", USER.replace("interface User {", "interface User {{"), 1, 0),
    ("module dialect", "module", USER.replace("User", "Person"), 1, 1),
]


@pytest.mark.parametrize(("dialect", "text", "reads", "loads"), [e[1:] for e in EDITS], ids=[e[0] for e in EDITS])
def test_an_edit_reads_its_text_once(
    tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch, dialect: str, text: str, reads: int, loads: int
) -> None:
    folder = tmp_path / "ws"
    workspace = _two_files(folder, dialect)
    key = str(folder / "user.fidl")
    document = Document(pathlib.Path(key).as_uri(), key, USER, 1)
    workspace.documents[key] = document
    workspace.check(key)
    workspace.diagnostics(key)

    document.apply([Edit(None, text)])
    diagnose = "diagnose_franca" if dialect == "franca" else "diagnose"
    calls = _counting(monkeypatch, (diagnose, "load_text"))
    workspace.check(key)
    found = workspace.diagnostics(key)
    workspace.diagnostics(key)  # asked again: nothing is read again
    assert calls == {diagnose: reads, "load_text": loads}
    monkeypatch.undo()
    # The same diagnostics as a model built afresh from the text.
    if loads:
        fresh = Project([str(folder)], texts={key: text}, dialect=dialect)
        assert found == fresh.diagnostics(key)


def test_no_old_model_stays_alive(tmp_path: pathlib.Path) -> None:
    workspace = _two_files(tmp_path / "ws")
    user, types_key = str(tmp_path / "ws" / "user.fidl"), str(tmp_path / "ws" / "types.fidl")
    workspace.documents[user] = Document(pathlib.Path(user).as_uri(), user, USER, 1)
    workspace.check(user)

    def ask(space: Workspace) -> None:
        # The requests of an editor: they build position lookups of both files.
        for key in (user, types_key):
            view = space.view(key)
            assert view is not None
            for offset in range(0, len(view.file.data), 7):
                features.hover(view.project, view.file, offset)
                features.definition(view.project, view.file, offset)

    ask(workspace)
    old_file = weakref.ref(workspace.project_of(user).file(user))  # type: ignore[arg-type]
    # An edit: the new version replaces the old one, which nothing keeps.
    workspace.documents[user].apply([Edit(None, USER.replace("User", "Person"))])
    workspace.check(user)
    workspace.diagnostics(user)
    gc.collect()
    assert old_file() is None
    # A reload: the new workspace answers, the old one and its model go.
    old_project = weakref.ref(workspace.project_of(user))
    texts = {key: document.text for key, document in workspace.documents.items()}
    fresh = Workspace(workspace.folders)
    fresh.load(texts)
    fresh.documents = workspace.documents
    del workspace
    ask(fresh)
    gc.collect()
    assert old_project() is None


RENAMED = USER.replace("User", "Person")
RETYPED = GOOD.replace("UInt32", "UInt64")


def _open(documents: dict[str, Document], key: str, text: str) -> None:
    documents[key] = Document(pathlib.Path(key).as_uri(), key, text, 1)


# What happens to a file while a new workspace loads from a snapshot of the
# open texts, and the text its model must have once the new workspace has
# taken over the documents as they are then. A file changed on disk is one
# the server checked during the load (its watcher said so).
DURING_LOAD = [
    # (id, open at the snapshot, what happens, file, checked during the load, the model's text)
    ("edited", {"user.fidl": USER}, lambda docs, ws: docs[str(ws / "user.fidl")].apply([Edit(None, RENAMED)]),
     "user.fidl", False, RENAMED),
    ("closed", {"user.fidl": RENAMED}, lambda docs, ws: docs.pop(str(ws / "user.fidl")), "user.fidl", False, USER),
    ("opened", {}, lambda docs, ws: _open(docs, str(ws / "types.fidl"), RETYPED), "types.fidl", False, RETYPED),
    ("changed on disk", {}, lambda docs, ws: (ws / "types.fidl").write_text(RETYPED), "types.fidl", True, RETYPED),
]  # fmt: skip


@pytest.mark.parametrize(
    ("snapshot", "change", "name", "checked", "expected"), [c[1:] for c in DURING_LOAD], ids=[c[0] for c in DURING_LOAD]
)
def test_a_new_workspace_takes_over_what_changed_during_its_load(
    tmp_path: pathlib.Path, snapshot: dict[str, str], change: Any, name: str, checked: bool, expected: str
) -> None:
    folder = tmp_path / "ws"
    _two_files(folder)
    documents: dict[str, Document] = {}
    for file, text in snapshot.items():
        _open(documents, str(folder / file), text)
    texts = {key: document.text for key, document in documents.items()}
    fresh = Workspace([str(folder)])
    fresh.load(texts)
    change(documents, folder)
    key = str(folder / name)
    assert key in fresh.take_over(documents, texts, [key] if checked else [])
    view = fresh.view(key)
    assert view is not None and view.file.data.decode() == expected

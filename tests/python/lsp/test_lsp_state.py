"""What the server keeps: names of untitled buffers, the folders it walks,
and the models of files nobody has open."""

from __future__ import annotations

import os
import pathlib

import pytest

from kelvane_tools.lsp import state
from kelvane_tools.lsp.state import Workspace, untitled_key, walk_roots
from kelvane_tools.lsp.text import Document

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

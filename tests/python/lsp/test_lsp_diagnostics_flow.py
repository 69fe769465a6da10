"""Diagnostics over time: a reload of the workspace while they go out keeps
every file's diagnostics as they are (no file's disappear and come back),
and diagnostics pulled by the client come from the same state as the pushed
ones, with result ids that say when nothing changed."""

from __future__ import annotations

import asyncio
import pathlib

import pytest
from lsprotocol import types

from lsp_support import (
    TIMEOUT,
    Client,
    close_document,
    diagnostics_of,
    initialize_params,
    open_document,
    replace,
    uri,
    wait_for,
)

# Every file has an unknown type (E201), so that a publication without
# diagnostics is one that took them back. The open file names a type of
# another file of its package that it does not import: the workspace's model
# finds it (W201), a model of the file alone does not (a second E201).
MEMBER = "package org.flow\ninterface I{n} {{\n    method m {{\n        in {{ Missing{n} x }}\n    }}\n}}\n"
OPEN = (
    "package org.flow\n// comment 0\ninterface Open {\n    method m {\n"
    "        in { Types.Id x\n             Absent y }\n    }\n}\n"
)
TYPES = "package org.flow\ntypeCollection Types {\n    typedef Id is UInt32\n}\n"
MEMBERS = 400


def _reload_workspace(root: pathlib.Path) -> pathlib.Path:
    folder = root / "flow"
    folder.mkdir()
    for n in range(MEMBERS):
        (folder / f"m{n:03}.fidl").write_text(MEMBER.format(n=n), "utf-8")
    (folder / "open.fidl").write_text(OPEN, "utf-8")
    (folder / "types.fidl").write_text("package org.flow\ntypeCollection Types {\n    typedef Id is UInt32\n}\n")
    for name in ("roots-a", "roots-b", "roots-c"):
        (root / name).mkdir()
    return folder


def _codes(diagnostics: list[types.Diagnostic] | None) -> list[tuple[object, str]]:
    return [(d.code, d.message) for d in diagnostics or []]


def _configure(client: Client, roots: str) -> None:
    client.workspace_did_change_configuration(
        types.DidChangeConfigurationParams(settings={"kelvane": {"importRoots": [f"../{roots}"]}})
    )


@pytest.mark.asyncio
async def test_reload_while_diagnostics_go_out_keeps_them(client: Client, tmp_path: pathlib.Path) -> None:
    folder = _reload_workspace(tmp_path)
    await client.initialize_session(initialize_params(folder))
    members = [uri(folder / f"m{n:03}.fidl") for n in range(MEMBERS)]

    def count(key: str) -> int:
        return sum(1 for params in client.history if params.uri == key)

    await wait_for(client, lambda: all(count(key) >= 1 for key in members), "the first diagnostics of every file")
    # Opened once the workspace is loaded (before, it is checked alone).
    document = open_document(client, folder / "open.fidl", OPEN)
    files = [*members, document]
    await diagnostics_of(client, document, 1)
    # A reload; while its diagnostics go out, another, and an edit of the
    # open file (a comment: its diagnostics stay).
    _configure(client, "roots-a")
    await wait_for(client, lambda: any(count(key) >= 2 for key in files[:-1]), "the second round")
    _configure(client, "roots-b")
    replace(client, document, 2, None, OPEN.replace("comment 0", "comment 1"))
    await asyncio.sleep(0.1)
    _configure(client, "roots-c")
    replace(client, document, 3, None, OPEN.replace("comment 0", "comment 2"))
    await diagnostics_of(client, document, 3)

    # The last reload's progress ends once all its diagnostics are out.
    async def settled() -> None:
        while True:
            reports = list(client.progress_reports.values())
            if len(reports) >= 4 and all(r and isinstance(r[-1], types.WorkDoneProgressEnd) for r in reports):
                return
            await asyncio.sleep(0.05)

    await asyncio.wait_for(settled(), TIMEOUT)
    for key in files:
        rounds = [_codes(params.diagnostics) for params in client.history if params.uri == key]
        assert rounds and rounds[0], key
        assert all(found == rounds[0] for found in rounds), (key, rounds)
    assert [code for code, _ in _codes(client.published[document].diagnostics)] == ["W201", "E201"]


def _pull(client: Client, document: str, previous: str | None = None) -> types.DocumentDiagnosticReport:
    return client.text_document_diagnostic_async(
        types.DocumentDiagnosticParams(
            text_document=types.TextDocumentIdentifier(uri=document), previous_result_id=previous
        )
    )


# Edits of the open file and the report a pull after each gives: "full" with
# these codes, or "unchanged" (the previous pull's result id still holds).
PULL_STEPS = [
    ("as opened", None, "full", ["W201", "E201"]),
    ("nothing changed", None, "unchanged", None),
    ("a comment", ("comment 0", "comment 1"), "unchanged", None),
    ("the unknown type fixed", ("Absent y", "UInt8 y"), "full", ["W201"]),
    ("broken", ("interface Open {", "interface Open {{"), "full", ["E100", "E100"]),
    ("mended again", ("interface Open {{", "interface Open {"), "full", ["W201"]),
]


@pytest.mark.asyncio
async def test_pulled_diagnostics_follow_the_edits(client: Client, tmp_path: pathlib.Path) -> None:
    folder = tmp_path / "pull"
    folder.mkdir()
    (folder / "types.fidl").write_text(TYPES, "utf-8")
    result = await client.initialize_session(initialize_params(folder))
    provider = result.capabilities.diagnostic_provider
    assert isinstance(provider, types.DiagnosticOptions) and provider.inter_file_dependencies
    assert not provider.workspace_diagnostics
    document = open_document(client, folder / "open.fidl", OPEN)
    text, previous = OPEN, None
    for version, (what, edit, kind, codes) in enumerate(PULL_STEPS, start=1):
        if edit is not None:
            text = text.replace(*edit)
            replace(client, document, version, None, text)
        report = await _pull(client, document, previous)
        assert report.kind == kind, what
        if isinstance(report, types.RelatedFullDocumentDiagnosticReport):
            assert [d.code for d in report.items] == codes, what
            # The same diagnostics as those pushed for the same text.
            pushed = await diagnostics_of(client, document, version)
            assert _codes(report.items) == _codes(list(pushed)), what
        else:
            assert report.result_id == previous, what
        assert report.result_id
        previous = report.result_id


@pytest.mark.asyncio
@pytest.mark.parametrize(("editor", "offered"), [("vscode", True), ("neovim", False)])
async def test_clients_that_cannot_be_told_to_pull_again_get_pushes(
    client: Client, tmp_path: pathlib.Path, editor: str, offered: bool
) -> None:
    # Neovim pulls when offered, but cannot be told to pull again: it is not
    # offered pulls (it would show each diagnostic twice, pulled and pushed).
    (tmp_path / "types.fidl").write_text(TYPES, "utf-8")
    result = await client.initialize_session(initialize_params(tmp_path, editor))
    assert (result.capabilities.diagnostic_provider is not None) == offered
    document = open_document(client, tmp_path / "open.fidl", OPEN)
    assert [d.code for d in await diagnostics_of(client, document, 1)] == ["W201", "E201"]


async def _refreshed(client: Client, count: int) -> None:
    async def loop() -> None:
        while client.refreshes < count:
            await asyncio.sleep(0.02)

    await asyncio.wait_for(loop(), TIMEOUT)


@pytest.mark.asyncio
async def test_a_client_that_pulls_gets_no_pushes_for_open_documents(client: Client, tmp_path: pathlib.Path) -> None:
    (tmp_path / "types.fidl").write_text(TYPES, "utf-8")
    (tmp_path / "open.fidl").write_text(OPEN, "utf-8")
    params = initialize_params(tmp_path)
    capabilities = params.capabilities
    assert capabilities.text_document is not None and capabilities.workspace is not None
    capabilities.text_document.diagnostic = types.DiagnosticClientCapabilities()
    capabilities.workspace.diagnostics = types.DiagnosticWorkspaceClientCapabilities(refresh_support=True)
    await client.initialize_session(params)
    # Pushed while closed.
    document = uri(tmp_path / "open.fidl")
    assert [d.code for d in await diagnostics_of(client, document)] == ["W201", "E201"]

    # Opened: what was pushed is taken back, the client pulls.
    open_document(client, tmp_path / "open.fidl", OPEN)
    assert await diagnostics_of(client, document, 1) == []
    report = await _pull(client, document)
    assert [d.code for d in report.items] == ["W201", "E201"]

    # Its own edit: the client pulls after it anyway, it is not asked to.
    replace(client, document, 2, None, OPEN.replace("Absent y", "UInt8 y"))
    await asyncio.sleep(0.3)
    assert client.refreshes == 0
    report = await _pull(client, document, report.result_id)
    assert [d.code for d in report.items] == ["W201"]
    replace(client, document, 3, None, OPEN)
    report = await _pull(client, document, report.result_id)

    # Another file changes what the open one finds: the client is asked to
    # pull again, and its pull has the new diagnostics.
    types_document = open_document(client, tmp_path / "types.fidl", TYPES)
    replace(client, types_document, 2, None, TYPES.replace("Id", "Ident"))
    await _refreshed(client, 1)
    report = await _pull(client, document, report.result_id)
    assert report.kind == "full" and [d.code for d in report.items] == ["E201", "E201"]
    assert not client.published[document].diagnostics

    # Closed: its diagnostics are pushed again (those of the file on disk).
    close_document(client, document)
    await wait_for(client, lambda: bool(client.published[document].diagnostics), "diagnostics of the closed file")
    assert [d.code for d in client.published[document].diagnostics] == ["E201", "E201"]

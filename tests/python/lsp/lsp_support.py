"""Helpers of the language server tests: the server command, a copy of
the example project as the workspace, a pytest-lsp client that drives the
real server over standard input and output, and position helpers that count
code units independently of the server's own code."""

from __future__ import annotations

import asyncio
import pathlib
import re
import shutil
import sys
from collections.abc import Callable, Sequence

import pytest
import pytest_lsp
from lsprotocol import types
from pygls.protocol import default_converter
from pytest_lsp import ClientServerConfig, LanguageClient, client_capabilities
from pytest_lsp.client import DEFAULT_CLIENT_FEATURES, register_lsp_features

ROOT = pathlib.Path(__file__).resolve().parents[3]
EXAMPLE = ROOT / "examples" / "project"
SERVER = [sys.executable, "-m", "kelvane_tools.cli", "lsp"]
# Short, so that the tests do not wait; the debounce itself is tested with
# many edits inside one pause.
DEBOUNCE_MS = 30
TIMEOUT = 20.0

# The editors whose capabilities the tests claim: VS Code speaks UTF-16
# columns, Neovim 0.11 offers UTF-8 first.
CLIENTS = {"vscode": ("visual-studio-code", "utf-16"), "neovim": ("neovim@v0.11.0", "utf-8")}


@pytest.fixture
def workspace(tmp_path: pathlib.Path) -> pathlib.Path:
    """A writable copy of the example project."""
    target = tmp_path / "project"
    shutil.copytree(EXAMPLE, target)
    return target


def uri(path: pathlib.Path) -> str:
    return path.resolve().as_uri()


def units(text: str, encoding: str) -> int:
    if encoding == "utf-8":
        return len(text.encode("utf-8"))
    if encoding == "utf-16":
        return len(text.encode("utf-16-le")) // 2
    return len(text)


def position_at(text: str, at: int, encoding: str = "utf-16") -> types.Position:
    """The position of the character offset `at` in `text`, in code units of `encoding`."""
    before = text[:at]
    line = before.count("\n")
    return types.Position(line, units(before[before.rfind("\n") + 1 :], encoding))


def position(text: str, needle: str, encoding: str = "utf-16", nth: int = 0, delta: int = 0) -> types.Position:
    """The position of the `nth` occurrence of `needle` in `text` (plus
    `delta` characters), in code units of `encoding`."""
    at = -1
    for _ in range(nth + 1):
        at = text.index(needle, at + 1)
    return position_at(text, at + delta, encoding)


def find_lines(text: str, needle: str, nth: int = 0) -> tuple[int, int]:
    """The character range of the `nth` occurrence of `needle` in `text`,
    whatever the indentation of either: the blanks that start each line of
    `needle` are left out, and on each line after its first, the text's
    blanks there are passed over. The range starts at the needle's first
    character that is not a blank."""
    lines = [line.lstrip(" \t") for line in needle.split("\n")]
    pattern = re.compile("\n[ \t]*".join(re.escape(line) for line in lines))
    found = list(pattern.finditer(text))
    if len(found) <= nth:
        raise ValueError(f"{needle!r} is not in the text {nth + 1} times")
    return found[nth].span()


def line_position(text: str, needle: str, encoding: str = "utf-16", nth: int = 0, delta: int = 0) -> types.Position:
    """As `position`, for a needle found by `find_lines` (the indentation of
    its lines does not matter); `delta` counts from its first character that
    is not a blank."""
    return position_at(text, find_lines(text, needle, nth)[0] + delta, encoding)


def span(text: str, needle: str, encoding: str = "utf-16", nth: int = 0) -> types.Range:
    start = position(text, needle, encoding, nth)
    end = position(text, needle, encoding, nth, len(needle))
    return types.Range(start, end)


def initialize_params(
    folder: pathlib.Path | None, client: str = "vscode", options: dict[str, object] | None = None
) -> types.InitializeParams:
    capabilities = client_capabilities(CLIENTS[client][0])
    folders = [types.WorkspaceFolder(uri=uri(folder), name=folder.name)] if folder is not None else None
    return types.InitializeParams(
        capabilities=capabilities,
        root_uri=uri(folder) if folder is not None else None,
        workspace_folders=folders,
        initialization_options={"debounceMs": DEBOUNCE_MS, **(options or {})},
    )


class Client(LanguageClient):
    """pytest-lsp's client, keeping every diagnostics publication: `published`
    holds the last one per document (with its version), `history` all."""

    def __init__(self) -> None:
        super().__init__(converter_factory=default_converter)
        self.published: dict[str, types.PublishDiagnosticsParams] = {}
        self.history: list[types.PublishDiagnosticsParams] = []
        self.registrations: list[types.Registration] = []
        self.refreshes = 0


def _publish(client: Client, params: types.PublishDiagnosticsParams) -> None:
    client.diagnostics[params.uri] = params.diagnostics
    client.published[params.uri] = params
    client.history.append(params)


def _register(client: Client, params: types.RegistrationParams) -> None:
    client.registrations.extend(params.registrations)


def _refresh(client: Client, params: None) -> None:
    client.refreshes += 1


def make_client() -> Client:
    client = Client()
    features = {
        **DEFAULT_CLIENT_FEATURES,
        types.TEXT_DOCUMENT_PUBLISH_DIAGNOSTICS: _publish,
        types.CLIENT_REGISTER_CAPABILITY: _register,
        types.WORKSPACE_DIAGNOSTIC_REFRESH: _refresh,
    }
    register_lsp_features(client, features)
    return client


@pytest_lsp.fixture(config=ClientServerConfig(server_command=SERVER, client_factory=make_client))
async def client(lsp_client: Client) -> None:
    """A started server, not yet initialised (each test chooses its workspace)."""
    yield
    await lsp_client.shutdown_session()
    # A test that failed before initialising never told the server to exit;
    # the end of its input does.
    server = lsp_client._server
    if server is not None and server.returncode is None and server.stdin is not None:
        server.stdin.close()


async def wait_for(client: Client, check: Callable[[], bool], what: str = "condition") -> None:
    """Waits until `check()` holds, re-testing after every notification."""

    async def loop() -> None:
        while not check():
            await client.wait_for_notification(types.TEXT_DOCUMENT_PUBLISH_DIAGNOSTICS)

    try:
        await asyncio.wait_for(loop(), TIMEOUT)
    except TimeoutError:
        pytest.fail(f"timed out waiting for {what}")


async def diagnostics_of(client: Client, document: str, version: int | None = None) -> Sequence[types.Diagnostic]:
    """The diagnostics published for `document` (for `version`, if given)."""

    def ready() -> bool:
        params = client.published.get(document)
        return params is not None and (version is None or params.version == version)

    await wait_for(client, ready, f"diagnostics of {document} version {version}")
    return list(client.published[document].diagnostics)


def open_document(client: Client, path: pathlib.Path, text: str | None = None, version: int = 1) -> str:
    document = uri(path)
    client.text_document_did_open(
        types.DidOpenTextDocumentParams(
            text_document=types.TextDocumentItem(
                uri=document, language_id="fidl", version=version, text=path.read_text("utf-8") if text is None else text
            )
        )
    )
    return document


def replace(client: Client, document: str, version: int, edit_range: types.Range | None, text: str) -> None:
    change: types.TextDocumentContentChangeEvent
    if edit_range is None:
        change = types.TextDocumentContentChangeWholeDocument(text=text)
    else:
        change = types.TextDocumentContentChangePartial(range=edit_range, text=text)
    client.text_document_did_change(
        types.DidChangeTextDocumentParams(
            text_document=types.VersionedTextDocumentIdentifier(uri=document, version=version),
            content_changes=[change],
        )
    )


def close_document(client: Client, document: str) -> None:
    client.text_document_did_close(types.DidCloseTextDocumentParams(types.TextDocumentIdentifier(uri=document)))

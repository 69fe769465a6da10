"""The handlers of the protocol's messages: each turns its parameters into a
call of the server or of a feature (kelvane_tools.features) and the result
into protocol types. Failures stay inside: a request that meets an error
answers with what it has (or nothing) and the error is logged, so the server
keeps running.
"""

from __future__ import annotations

import asyncio
import functools
import logging
from collections.abc import Awaitable, Callable
from typing import Any, TypeVar

from lsprotocol import types
from pygls.uris import to_fs_path

from kelvane_tools import features
from kelvane_tools.lsp.protocol import settings_of
from kelvane_tools.lsp.server import KelvaneServer
from kelvane_tools.lsp.state import key_of
from kelvane_tools.lsp.text import UTF16, Document, Edit

log = logging.getLogger("kelvane.lsp")

_SYMBOL_KINDS = {
    "package": types.SymbolKind.Package,
    "import": types.SymbolKind.Module,
    "interface": types.SymbolKind.Interface,
    "typeCollection": types.SymbolKind.Namespace,
    "method": types.SymbolKind.Method,
    "attribute": types.SymbolKind.Property,
    "struct": types.SymbolKind.Struct,
    "field": types.SymbolKind.Field,
    "parameter": types.SymbolKind.Variable,
    "enumeration": types.SymbolKind.Enum,
    "enumerator": types.SymbolKind.EnumMember,
    "typedef": types.SymbolKind.TypeParameter,
    "broadcast": types.SymbolKind.Event,
    "union": types.SymbolKind.Struct,
    "map": types.SymbolKind.TypeParameter,
    "array": types.SymbolKind.TypeParameter,
    "constant": types.SymbolKind.Constant,
    "error": types.SymbolKind.Enum,
}
_COMPLETION_KINDS = {
    "keyword": types.CompletionItemKind.Keyword,
    "basic": types.CompletionItemKind.TypeParameter,
    "type": types.CompletionItemKind.Class,
    "enumerator": types.CompletionItemKind.EnumMember,
}


R = TypeVar("R")


def _answer(default: Any) -> Callable[[Callable[..., Awaitable[R]]], Callable[..., Awaitable[R]]]:
    """Wraps a request handler: waits for the model, and answers `default`
    when the handler fails (logging the error)."""

    def wrap(handler: Callable[..., Awaitable[R]]) -> Callable[..., Awaitable[R]]:
        @functools.wraps(handler)
        async def run(server: KelvaneServer, params: Any) -> Any:
            await server.wait_ready()
            try:
                return await handler(server, params)
            except Exception:
                log.exception("%s failed", handler.__name__)
                return default

        return run

    return wrap


def build_server() -> KelvaneServer:
    server = KelvaneServer()

    @server.feature(types.INITIALIZE)
    def initialize(ls: KelvaneServer, params: types.InitializeParams) -> None:
        folders = [to_fs_path(f.uri) for f in params.workspace_folders or []]
        if not folders:
            root = params.root_uri and to_fs_path(params.root_uri) or params.root_path
            folders = [root] if root else []
        encoding = str(ls.workspace.position_encoding or UTF16)
        ls.encoding = encoding if encoding in ("utf-8", "utf-16", "utf-32") else UTF16
        ls.configure([f for f in folders if f], settings_of(params.initialization_options))
        ls.reload()  # starts now, while the client finishes its start-up

    @server.feature(types.INITIALIZED)
    async def initialized(ls: KelvaneServer, params: types.InitializedParams) -> None:
        capabilities = ls.client_capabilities.workspace
        if capabilities is not None and capabilities.did_change_watched_files is not None:
            if capabilities.did_change_watched_files.dynamic_registration:
                watch = types.DidChangeWatchedFilesRegistrationOptions(
                    watchers=[types.FileSystemWatcher(glob_pattern="**/*.fidl")]
                )
                registration = types.Registration(
                    id="kelvane-watch", method=types.WORKSPACE_DID_CHANGE_WATCHED_FILES, register_options=watch
                )
                ls.client_register_capability(types.RegistrationParams(registrations=[registration]))
        if capabilities is not None and capabilities.configuration:
            # Settings that the client serves on request (Neovim's `settings`);
            # the model is built again only when they name import roots.
            try:
                answer = await asyncio.wait_for(
                    ls.workspace_configuration_async(
                        types.ConfigurationParams(items=[types.ConfigurationItem(section="kelvane")])
                    ),
                    timeout=5,
                )
            except Exception:
                return
            settings = settings_of({"kelvane": answer[0]}) if answer else {}
            if ls.configure(ls.state.folders, settings):
                ls.reload()

    @server.feature(types.SHUTDOWN)
    def shutdown(ls: KelvaneServer, params: None) -> None:
        ls.stop()

    @server.feature(types.WORKSPACE_DID_CHANGE_CONFIGURATION)
    def did_change_configuration(ls: KelvaneServer, params: types.DidChangeConfigurationParams) -> None:
        if ls.configure(ls.state.folders, settings_of(params.settings)):
            ls.reload()

    @server.feature(types.WORKSPACE_DID_CHANGE_WORKSPACE_FOLDERS)
    def did_change_folders(ls: KelvaneServer, params: types.DidChangeWorkspaceFoldersParams) -> None:
        removed = {key_of(to_fs_path(f.uri) or "") for f in params.event.removed}
        folders = [f for f in ls.state.folders if f not in removed]
        folders += [key_of(path) for f in params.event.added if (path := to_fs_path(f.uri))]
        if ls.configure(folders, {}):
            ls.reload()

    @server.feature(types.TEXT_DOCUMENT_DID_OPEN)
    def did_open(ls: KelvaneServer, params: types.DidOpenTextDocumentParams) -> None:
        item = params.text_document
        key = ls.key(item.uri)
        ls.state.documents[key] = Document(item.uri, key, item.text, item.version)
        ls.schedule(key, 0)

    @server.feature(types.TEXT_DOCUMENT_DID_CHANGE)
    def did_change(ls: KelvaneServer, params: types.DidChangeTextDocumentParams) -> None:
        key = ls.key(params.text_document.uri)
        document = ls.state.documents.get(key)
        if document is None:
            return  # a change of a document that was never opened
        edits = []
        for change in params.content_changes:
            if isinstance(change, types.TextDocumentContentChangePartial):
                r = change.range
                edits.append(Edit(((r.start.line, r.start.character), (r.end.line, r.end.character)), change.text))
            else:
                edits.append(Edit(None, change.text))
        document.apply(edits, ls.encoding)
        document.version = params.text_document.version
        ls.schedule(key, ls.debounce)

    @server.feature(types.TEXT_DOCUMENT_DID_SAVE, types.SaveOptions(include_text=True))
    def did_save(ls: KelvaneServer, params: types.DidSaveTextDocumentParams) -> None:
        key = ls.key(params.text_document.uri)
        document = ls.state.documents.get(key)
        if document is not None and params.text is not None and params.text != document.text:
            document.apply([Edit(None, params.text)])
        ls.schedule(key, 0)

    @server.feature(types.TEXT_DOCUMENT_DID_CLOSE)
    def did_close(ls: KelvaneServer, params: types.DidCloseTextDocumentParams) -> None:
        # At once, in the order of the messages: a file closed and opened
        # again keeps the text it was opened with. A load running meanwhile
        # checks the file again when it ends.
        key = ls.key(params.text_document.uri)
        timer = ls._timers.pop(key, None)
        if timer is not None:
            timer.cancel()
        try:
            affected = ls.state.close(key)
        except Exception:
            log.exception("closing %s failed", key)
            affected = {key}
        ls._publish({key})
        ls.publish_later(affected - {key})

    @server.feature(types.WORKSPACE_DID_CHANGE_WATCHED_FILES)
    def did_change_watched_files(ls: KelvaneServer, params: types.DidChangeWatchedFilesParams) -> None:
        for event in params.changes:
            key = ls.key(event.uri)
            if key not in ls.state.documents and key.endswith(".fidl"):
                ls.schedule(key, ls.debounce)

    @server.feature(types.TEXT_DOCUMENT_DOCUMENT_SYMBOL)
    @_answer([])
    async def document_symbol(ls: KelvaneServer, params: types.DocumentSymbolParams) -> list[types.DocumentSymbol]:
        key, _ = ls.current(params.text_document.uri)
        view = ls.state.view(key)
        if view is None:
            return []

        def convert(symbol: features.Symbol) -> types.DocumentSymbol:
            whole = ls.range_of(symbol.range)
            selection = ls.range_of(symbol.selection)
            if not _contains(whole, selection):
                selection = types.Range(whole.start, whole.start)
            return types.DocumentSymbol(
                name=symbol.name or "?",
                kind=_SYMBOL_KINDS.get(symbol.declaration.kind, types.SymbolKind.Object),
                range=whole,
                selection_range=selection,
                detail=symbol.detail,
                children=[convert(child) for child in symbol.children],
            )

        return [convert(symbol) for symbol in features.document_symbols(view.file)]

    @server.feature(types.WORKSPACE_SYMBOL)
    @_answer([])
    async def workspace_symbol(ls: KelvaneServer, params: types.WorkspaceSymbolParams) -> list[types.WorkspaceSymbol]:
        for key in list(ls._timers):
            ls.flush(key)
        found: list[types.WorkspaceSymbol] = []
        seen: set[tuple[str, int]] = set()
        for project in ls.state.projects():
            for match in features.workspace_symbols(project, params.query):
                identity = (match.place.file.key, match.place.start)
                if identity not in seen:  # a file in two models (imported from outside)
                    seen.add(identity)
                    found.append(
                        types.WorkspaceSymbol(
                            name=match.name,
                            kind=_SYMBOL_KINDS.get(match.kind, types.SymbolKind.Object),
                            location=ls.location(match.place),
                            container_name=match.container,
                        )
                    )
        return found

    @server.feature(types.TEXT_DOCUMENT_DEFINITION)
    @_answer(None)
    async def definition(ls: KelvaneServer, params: types.DefinitionParams) -> list[types.Location] | None:
        found = ls.view_at(params.text_document.uri, params.position)
        if found is None:
            return None
        view, offset = found
        return [ls.location(place) for place in features.definition(view.project, view.file, offset)] or None

    @server.feature(types.TEXT_DOCUMENT_REFERENCES)
    @_answer(None)
    async def references(ls: KelvaneServer, params: types.ReferenceParams) -> list[types.Location] | None:
        found = ls.view_at(params.text_document.uri, params.position)
        if found is None:
            return None
        view, offset = found
        places = features.references(view.project, view.file, offset, params.context.include_declaration)
        return [ls.location(place) for place in places] or None

    @server.feature(types.TEXT_DOCUMENT_HOVER)
    @_answer(None)
    async def hover(ls: KelvaneServer, params: types.HoverParams) -> types.Hover | None:
        found = ls.view_at(params.text_document.uri, params.position)
        if found is None:
            return None
        view, offset = found
        text = features.hover(view.project, view.file, offset)
        if text is None:
            return None
        return types.Hover(
            contents=types.MarkupContent(kind=types.MarkupKind.Markdown, value=text.markdown),
            range=ls.range_of(text.place),
        )

    @server.feature(types.TEXT_DOCUMENT_COMPLETION, types.CompletionOptions(trigger_characters=["."]))
    @_answer(None)
    async def completion(ls: KelvaneServer, params: types.CompletionParams) -> types.CompletionList | None:
        key, document = ls.current(params.text_document.uri)
        if document is None:
            return None
        data = document.data
        offset = ls.offset(document, params.position)
        text = data[:offset].decode("utf-8")
        context = features.completion_context(text, len(text))
        view = ls.state.view(key)
        project, file, model_offset = (view.project, view.file, view.to_model(offset)) if view else (None, None, None)
        items = features.completions(project, file, model_offset, context)
        start = offset - len(context.prefix.encode("utf-8"))
        replace = ls.range_in(document.lines, start, offset)
        return types.CompletionList(
            is_incomplete=False,
            items=[
                types.CompletionItem(
                    label=item.label,
                    kind=_COMPLETION_KINDS[item.kind],
                    detail=item.detail,
                    text_edit=types.TextEdit(range=replace, new_text=item.label),
                )
                for item in items
            ],
        )

    return server


def _contains(outer: types.Range, inner: types.Range) -> bool:
    def key(p: types.Position) -> tuple[int, int]:
        return p.line, p.character

    return key(outer.start) <= key(inner.start) and key(inner.end) <= key(outer.end)

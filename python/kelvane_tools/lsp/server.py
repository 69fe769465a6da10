"""The language server: protocol messages in, calls of the features out.

A translation layer. Editor positions become byte offsets through the line
table of the text the editor shows, the features (kelvane_tools.features) run
on the project model held by `Workspace`, and their results go back as
protocol types. Diagnostics are published after a pause in typing
(`DEBOUNCE_SECONDS`), at once on open and save; a request on a file with a
pending change checks it first, so every answer matches the editor's text.

Failures stay inside: a request that meets an error answers with what it has
(or nothing) and the error is logged, so the server keeps running.
"""

from __future__ import annotations

import asyncio
import functools
import logging
import os
import time
from collections.abc import Awaitable, Callable, Iterable
from typing import Any, TypeVar

from lsprotocol import types
from pygls.exceptions import JsonRpcException, JsonRpcInvalidParams, JsonRpcInvalidRequest
from pygls.lsp.server import LanguageServer
from pygls.protocol import LanguageServerProtocol, lsp_method
from pygls.uris import from_fs_path, to_fs_path

from kelvane_tools import features
from kelvane_tools.diagnostics import Diagnostic, Severity
from kelvane_tools.lsp.state import Workspace, key_of, untitled_key
from kelvane_tools.lsp.text import UTF16, Document, Edit, LineTable, OffsetMap

log = logging.getLogger("kelvane.lsp")

DEBOUNCE_SECONDS = 0.2
# The longest stretch spent publishing a backlog before the next message.
BACKLOG_SLICE_SECONDS = 0.02
VERSION = "0.1.0"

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
}
_COMPLETION_KINDS = {
    "keyword": types.CompletionItemKind.Keyword,
    "basic": types.CompletionItemKind.TypeParameter,
    "type": types.CompletionItemKind.Class,
}


class _InvalidRequest:
    """A request whose parameters do not have the shape of its method."""

    def __init__(self, msg_id: int | str, error: JsonRpcException) -> None:
        self.id = msg_id
        self.error = error


class Protocol(LanguageServerProtocol):
    """pygls's protocol with two changes: open documents live in the server's
    own store (`Workspace.documents`: protocol line breaks, clamped columns,
    one splice per edit), and a request with malformed parameters gets the
    "invalid params" error the protocol asks for instead of no answer."""

    def structure_message(self, data: dict[str, Any]) -> Any:
        try:
            return super().structure_message(data)
        except JsonRpcException as error:
            msg_id = data.get("id")
            if "method" in data and isinstance(msg_id, (int, str)) and not isinstance(msg_id, bool):
                return _InvalidRequest(msg_id, error)
            raise

    def handle_message(self, message: Any) -> None:
        if isinstance(message, _InvalidRequest):
            error = message.error
            if not isinstance(error, (JsonRpcInvalidParams, JsonRpcInvalidRequest)):
                error = JsonRpcInvalidParams()
            self._send_response(message.id, None, error.to_response_error())
            return
        super().handle_message(message)

    def _user(self, method: str, params: Any) -> Any:
        if (handler := self.fm.features.get(method)) is not None:
            yield handler, (params,), None

    @lsp_method(types.TEXT_DOCUMENT_DID_OPEN)
    def lsp_text_document__did_open(self, params: types.DidOpenTextDocumentParams) -> Any:
        yield from self._user(types.TEXT_DOCUMENT_DID_OPEN, params)

    @lsp_method(types.TEXT_DOCUMENT_DID_CHANGE)
    def lsp_text_document__did_change(self, params: types.DidChangeTextDocumentParams) -> Any:
        yield from self._user(types.TEXT_DOCUMENT_DID_CHANGE, params)

    @lsp_method(types.TEXT_DOCUMENT_DID_CLOSE)
    def lsp_text_document__did_close(self, params: types.DidCloseTextDocumentParams) -> Any:
        yield from self._user(types.TEXT_DOCUMENT_DID_CLOSE, params)


def settings_of(value: Any) -> dict[str, Any]:
    """The server's settings from initialization options or a configuration
    change: either the settings themselves or a "kelvane" section of them."""
    if isinstance(value, dict) and isinstance(value.get("kelvane"), dict):
        value = value["kelvane"]
    return value if isinstance(value, dict) else {}


def _strings(value: Any) -> list[str]:
    if isinstance(value, str):
        return [value]
    if isinstance(value, list):
        return [item for item in value if isinstance(item, str)]
    return []


class _Progress:
    """A progress indicator in the editor (work done progress), for clients
    that offer one: begun once the client has created it, ended once."""

    def __init__(self, server: KelvaneServer, token: str, message: str) -> None:
        self.server = server
        self.token = token
        self.message: str | None = message
        self.begun = False
        self.ended = False
        server.work_done_progress.create(token, callback=self._created)

    def _created(self, *_: Any) -> None:
        progress = self.server.work_done_progress
        progress.begin(self.token, types.WorkDoneProgressBegin(title="kelvane", message=self.message, percentage=0))
        self.begun = True
        if self.ended:  # all done before the client answered
            progress.end(self.token, types.WorkDoneProgressEnd(message=self.message))

    def report(self, message: str, percentage: int) -> None:
        self.message = message
        if self.begun and not self.ended:
            report = types.WorkDoneProgressReport(message=message, percentage=percentage)
            self.server.work_done_progress.report(self.token, report)

    def end(self, message: str | None = None) -> None:
        if self.begun and not self.ended:
            self.server.work_done_progress.end(self.token, types.WorkDoneProgressEnd(message=message))
        self.message = message
        self.ended = True


class KelvaneServer(LanguageServer):
    def __init__(self) -> None:
        super().__init__(
            "kelvane", VERSION, text_document_sync_kind=types.TextDocumentSyncKind.Incremental, protocol_cls=Protocol
        )
        self.state = Workspace([])
        self.encoding = UTF16
        self.debounce = DEBOUNCE_SECONDS
        self.import_roots: list[str] = []
        self._loading: asyncio.Future[None] | None = None
        self._timers: dict[str, asyncio.TimerHandle] = {}
        self._published: dict[str, int] = {}
        # Files whose diagnostics are still to go out (an ordered set).
        self._backlog: dict[str, None] = {}
        self._draining = False
        self._stopping = False
        # The editor's progress indicator while the workspace loads and its
        # diagnostics go out, with the number of files to check.
        self._progress: _Progress | None = None
        self._progress_total = 0
        self._loads = 0

    # --- errors ------------------------------------------------------------

    def report_server_error(self, error: Exception, source: Any) -> None:
        # Malformed messages and failed handlers are logged (standard error),
        # not shown to the user in a window each time.
        log.error("%s: %s", getattr(source, "__name__", source), error)

    # --- the model ---------------------------------------------------------

    def configure(self, folders: list[str], settings: dict[str, Any]) -> bool:
        """Takes the folders and settings; True when the model must be built
        again (by `reload`)."""
        if isinstance(settings.get("debounceMs"), (int, float)):
            self.debounce = max(0.0, settings["debounceMs"] / 1000)
        if "importRoots" in settings:
            base = folders[0] if folders else os.getcwd()
            roots = _strings(settings.get("importRoots"))
            self.import_roots = [key_of(os.path.join(base, os.path.expanduser(root))) for root in roots]
        state = Workspace(folders, self.import_roots)
        if state.folders == self.state.folders and state.import_roots == self.state.import_roots:
            return False
        state.documents.update(self.state.documents)
        self.state = state
        return True

    def reload(self) -> None:
        """Builds the workspace model again (in a worker thread); requests
        wait for it, and checks planned meanwhile run when it is ready."""
        loop = asyncio.get_running_loop()
        state = self.state
        texts = {key: document.text for key, document in state.documents.items()}
        future = loop.run_in_executor(None, state.load, texts)
        self._loading = future
        if self._progress is not None:
            self._progress.end()
        self._progress = None
        window = self.client_capabilities.window
        if window is not None and window.work_done_progress:
            self._loads += 1
            self._progress = _Progress(self, f"kelvane-load-{self._loads}", "loading the workspace")

        def loaded(done: asyncio.Future[None]) -> None:
            if done.cancelled() or self._loading is not done or self.state is not state:
                return
            if (error := done.exception()) is not None:
                log.error("loading the workspace failed: %r", error)
                if self._progress is not None:
                    self._progress.end("loading the workspace failed")
                return
            for key in list(self._timers):
                self.flush(key)
            keys = set(state.published_keys()) | set(self._published)
            self._progress_total = len(keys)
            if self._progress is not None:
                self._progress.report(f"checking {len(keys)} files", 0)
            self.publish_later(keys)
            if not self._draining:
                self._drain()  # nothing to check: ends the progress

        future.add_done_callback(loaded)

    @property
    def ready(self) -> bool:
        return self._loading is None or self._loading.done()

    async def wait_ready(self) -> None:
        # A reload during the wait replaces the future: wait for the new one.
        while self._loading is not None and not self._loading.done():
            await asyncio.wait([self._loading])

    def schedule(self, key: str, delay: float) -> None:
        """Checks a file after `delay` seconds, replacing an earlier plan."""
        if self._stopping:
            return
        timer = self._timers.pop(key, None)
        if timer is not None:
            timer.cancel()
        self._timers[key] = asyncio.get_running_loop().call_later(delay, self.flush, key)

    def flush(self, key: str) -> None:
        """Runs a pending check of a file now (nothing when none is pending)."""
        timer = self._timers.pop(key, None)
        if timer is None:
            return
        timer.cancel()
        if not self.ready:
            self._timers[key] = asyncio.get_running_loop().call_later(0.05, self.flush, key)
            return
        state = self.state
        try:
            before = state.check(key)
        except Exception:
            log.exception("checking %s failed", key)
            before = None
        # The file's own diagnostics first; those of the files that depend on
        # it as a backlog.
        self._publish({key})
        if before is None:
            return  # the model did not change: nothing else did

        try:
            others = before | state.dependents(key)
        except Exception:
            log.exception("dependents of %s failed", key)
            others = before
        self.publish_later(others - {key})

    def publish_later(self, keys: Iterable[str]) -> None:
        """Publishes the diagnostics of many files a few at a time, between
        the messages of the client: a workspace of thousands of files keeps
        answering while its diagnostics go out."""
        self._backlog.update(dict.fromkeys(sorted(keys)))
        if self._backlog and not self._draining:
            self._draining = True
            asyncio.get_running_loop().call_soon(self._drain)

    def _drain(self) -> None:
        deadline = time.monotonic() + BACKLOG_SLICE_SECONDS
        while self._backlog and time.monotonic() < deadline and not self._stopping:
            key = next(iter(self._backlog))
            self._publish([key])
        self._draining = bool(self._backlog) and not self._stopping
        progress = self._progress
        if progress is not None and self.ready:
            total = max(self._progress_total, 1)
            left = min(len(self._backlog), total)
            if left and self._draining:
                progress.report(f"checking {total} files", 100 * (total - left) // total)
            else:
                progress.end(f"{total} files checked")
                self._progress = None
        if self._draining:
            asyncio.get_running_loop().call_soon(self._drain)

    def stop(self) -> None:
        """The client asked to shut down: no more checks or publications."""
        self._stopping = True
        self._backlog.clear()
        for timer in self._timers.values():
            timer.cancel()
        self._timers.clear()
        if self._progress is not None:
            self._progress.end()
            self._progress = None

    def _publish(self, keys: Iterable[str]) -> None:
        if self._stopping:
            return
        state = self.state
        for key in sorted(keys):
            self._backlog.pop(key, None)
            try:
                found = state.diagnostics(key) if state.shown(key) else []
                converted = [self.diagnostic(key, diagnostic) for diagnostic in found]
            except Exception:
                log.exception("diagnostics of %s failed", key)
                continue
            document = state.documents.get(key)
            if not converted and not self._published.get(key) and document is None:
                continue  # nothing to say, and nothing shown to take back
            self._published[key] = len(converted)
            uri = document.uri if document is not None else from_fs_path(key) or key
            version = document.version if document is not None else None
            self.text_document_publish_diagnostics(
                types.PublishDiagnosticsParams(uri=uri, diagnostics=converted, version=version)
            )

    # --- positions ---------------------------------------------------------

    def key(self, uri: str) -> str:
        path = to_fs_path(uri) if uri.startswith("file:") else None
        return key_of(path) if path else untitled_key(uri)

    def uri(self, key: str) -> str:
        document = self.state.documents.get(key)
        return document.uri if document is not None else from_fs_path(key) or key

    def offset(self, document: Document, position: types.Position) -> int:
        return document.lines.offset(position.line, position.character, self.encoding)

    def range_in(self, lines: LineTable, start: int, end: int, offset_map: OffsetMap | None = None) -> types.Range:
        if offset_map is not None:
            start, end = offset_map.to_new(start), offset_map.to_new(end)
        line0, char0 = lines.position(start, self.encoding)
        line1, char1 = lines.position(max(start, end), self.encoding)
        return types.Range(types.Position(line0, char0), types.Position(line1, char1))

    def range_of(self, place: features.Place) -> types.Range:
        lines, offset_map = self.state.editor_lines(place.file)
        return self.range_in(lines, place.start, place.end, offset_map)

    def location(self, place: features.Place) -> types.Location:
        return types.Location(uri=self.uri(place.file.key), range=self.range_of(place))

    def diagnostic(self, key: str, found: Diagnostic) -> types.Diagnostic:
        def range_for(path: str | None, start: int, end: int) -> types.Range:
            where = key_of(path) if path else key
            document = self.state.documents.get(where)
            if where in self.state.broken and document is not None:
                return self.range_in(document.lines, start, end)  # checked from the open text
            # Related places are in the model of the diagnosed file.
            model = self.state.project_of(key).file(where)
            if model is None:
                return types.Range(types.Position(0, 0), types.Position(0, 0))
            return self.range_of(features.Place(model, start, end))

        message = found.message
        if found.expected and "expected" not in message:
            message += "\nexpected: " + ", ".join(found.expected)
        if found.hint and found.hint not in message:
            message += f"\nhint: {found.hint}"
        related = [
            types.DiagnosticRelatedInformation(
                location=types.Location(
                    uri=self.uri(key_of(r.path)) if r.path else self.uri(key),
                    range=range_for(r.path, r.start.offset, r.end.offset),
                ),
                message=r.message,
            )
            for r in found.related
        ]
        return types.Diagnostic(
            range=range_for(None, found.start.offset, found.end.offset),
            message=message,
            severity=types.DiagnosticSeverity.Error
            if found.severity is Severity.ERROR
            else types.DiagnosticSeverity.Warning,
            code=found.code,
            source="kelvane",
            related_information=related or None,
        )

    # --- requests ----------------------------------------------------------

    def current(self, uri: str) -> tuple[str, Document | None]:
        """The key of a document, after any pending check of it has run."""
        key = self.key(uri)
        self.flush(key)
        return key, self.state.documents.get(key)

    def view_at(self, uri: str, position: types.Position) -> tuple[Any, int] | None:
        """The model view of a document and the model offset of a position."""
        key, document = self.current(uri)
        view = self.state.view(key)
        if view is None:
            return None
        if document is not None:
            offset = self.offset(document, position)
        else:
            lines = self.state.lines_of(key, view.file.data)
            offset = lines.offset(position.line, position.character, self.encoding)
        return view, view.to_model(offset)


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
    async def did_close(ls: KelvaneServer, params: types.DidCloseTextDocumentParams) -> None:
        key = ls.key(params.text_document.uri)
        timer = ls._timers.pop(key, None)
        if timer is not None:
            timer.cancel()
        await ls.wait_ready()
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

"""The language server: the model's life, the checks and the diagnostics.

`KelvaneServer` holds the open documents and the `Workspace` that answers
(the project models of one configuration). It checks a file after a pause in
typing (`DEBOUNCE_SECONDS`; at once on open and save) and publishes
diagnostics: a changed file's own at once, those of the files that depend on
it, and of a whole workspace after a load, a few at a time between the
client's messages. A client may also pull a document's diagnostics (`pull`):
they come from the same model, with a result id that is a digest of them.
It converts between the protocol's positions and the model's byte offsets
through the line table of the text the editor shows. The handlers of the
protocol's messages are in handlers.py.

A new configuration (folders, import roots, dialect) is loaded into a new
`Workspace` in a background thread, from a snapshot of the open texts (one
load at a time: a load asked for while one runs waits for it, and only the
latest of those runs). The workspace in place answers requests and gives
the diagnostics until then; on the event loop the new one takes over the
documents, checks those that changed during the load, and replaces it at
once, so no request or publication sees a model half built, or none. Only
the very first load is waited for: requests wait at most
`READY_WAIT_SECONDS`, then are answered from what is there (an open file
from a model of its own).
"""

from __future__ import annotations

import asyncio
import ctypes
import gc
import hashlib
import logging
import os
import threading
import time
from collections.abc import Iterable
from typing import Any, BinaryIO

from lsprotocol import types
from pygls.io_ import StdoutWriter
from pygls.lsp.server import LanguageServer
from pygls.uris import from_fs_path, to_fs_path

from kelvane_tools import features
from kelvane_tools.check import DIALECTS
from kelvane_tools.diagnostics import Diagnostic, Severity
from kelvane_tools.lsp.protocol import (
    DEFAULT_MAX_MESSAGE_BYTES,
    Progress,
    Protocol,
    handle_body,
    read_messages,
    strings,
)
from kelvane_tools.lsp.state import View, Workspace, key_of, untitled_key
from kelvane_tools.lsp.text import UTF16, Document, LineTable, OffsetMap
from kelvane_tools.options import package_version

log = logging.getLogger("kelvane.lsp")

DEBOUNCE_SECONDS = 0.2
# The longest stretch spent publishing a backlog before the next message.
BACKLOG_SLICE_SECONDS = 0.02
# The shortest time between two returns of free memory to the system.
TRIM_INTERVAL_SECONDS = 1.0
# The longest a request waits for the workspace to load before it is
# answered from what is loaded.
READY_WAIT_SECONDS = 5.0


def _find_malloc_trim() -> Any:
    """The C library's malloc_trim, where there is one (glibc)."""
    try:
        trim = ctypes.CDLL(None).malloc_trim
    except (OSError, AttributeError):
        return None
    trim.argtypes = [ctypes.c_size_t]
    trim.restype = ctypes.c_int
    return trim


_malloc_trim = _find_malloc_trim()


def result_id(items: list[types.Diagnostic]) -> str:
    """The result id of a document's diagnostics: a digest of them."""
    return hashlib.blake2b(repr(items).encode("utf-8"), digest_size=12).hexdigest()


class KelvaneServer(LanguageServer):
    def __init__(self) -> None:
        super().__init__(
            "kelvane", package_version(), text_document_sync_kind=types.TextDocumentSyncKind.Incremental, protocol_cls=Protocol
        )
        # The open documents, kept across models: every workspace shares them.
        self.documents: dict[str, Document] = {}
        # The model that answers requests and gives the diagnostics. A new
        # one is built aside and takes its place when complete (`_swap`).
        self.state = Workspace([], documents=self.documents)
        # True once a loaded model is in place.
        self._installed = False
        # The folders, import roots and dialect the next load is for.
        self._wanted: tuple[list[str], list[str], str] = ([], [], "franca")
        self.encoding = UTF16
        self.debounce = DEBOUNCE_SECONDS
        self.import_roots: list[str] = []
        self.dialect = "franca"
        # The load running (done when it has ended), and whether another is
        # wanted when it ends (the configuration changed meanwhile).
        self._loading: asyncio.Future[None] | None = None
        self._load_wanted = False
        # Files checked while a load runs (it may have read them before):
        # checked again in the new workspace.
        self._checked_while_loading: set[str] = set()
        self._timers: dict[str, asyncio.TimerHandle] = {}
        self._published: dict[str, int] = {}
        # True when the client pulls the diagnostics of its open documents
        # (`pulls_diagnostics`): they are then not published. The result id
        # of each one's last pull, and the ones checked since (`_refresh`).
        self.pulls = False
        self._pulled: dict[str, str] = {}
        self._changed: set[str] = set()
        # Documents the client edited since it last pulled them: it pulls
        # them again on its own, they need no refresh.
        self._edited: set[str] = set()
        self._refresh_pending = False
        # The semantic tokens last sent for each document, with their result
        # id: a delta request is answered against them.
        self._tokens: dict[str, tuple[str, list[int]]] = {}
        self._token_results = 0
        # Files whose diagnostics are still to go out (an ordered set).
        self._backlog: dict[str, None] = {}
        self._draining = False
        self._stopping = False
        # The editor's progress indicator while the workspace loads and its
        # diagnostics go out, with the number of files to check.
        self._progress: Progress | None = None
        self._progress_total = 0
        self._loads = 0
        self._trim_pending = False
        self._collect_pending = False
        self._last_trim = 0.0
        # Set to end the reading of the client's messages (by `shutdown`).
        self._stop_reading = threading.Event()

    # --- the connection ------------------------------------------------------

    def start_io(
        self,
        stdin: BinaryIO | None = None,
        stdout: BinaryIO | None = None,
        max_message_bytes: int = DEFAULT_MAX_MESSAGE_BYTES,
    ) -> None:
        """Serves the client on a pair of streams: pygls's loop, with the
        reader of protocol.py (size limit, bad headers skipped)."""
        import sys

        self._stop_reading.clear()
        self.protocol.set_writer(StdoutWriter(stdout or sys.stdout.buffer))
        try:
            asyncio.run(
                read_messages(
                    self._stop_reading,
                    stdin or sys.stdin.buffer,
                    self.thread_pool,
                    handle_body(self.protocol, self),
                    max_message_bytes,
                )
            )
        except BrokenPipeError:
            log.error("the connection to the client is lost: shutting down")
        except (KeyboardInterrupt, SystemExit):
            pass
        finally:
            self.shutdown()

    def shutdown(self) -> None:
        """Ends the reading of messages and pygls's thread pool."""
        self._stop_reading.set()
        super().shutdown()

    @property
    def shut_down(self) -> bool:
        """True once the client asked to shut down (the exit status is 0 then)."""
        return self._stopping

    # --- errors ------------------------------------------------------------

    def report_server_error(self, error: Exception, source: Any) -> None:
        # Malformed messages and failed handlers are logged (standard error),
        # not shown to the user in a window each time.
        log.error("%s: %s", getattr(source, "__name__", source), error)

    # --- the model ---------------------------------------------------------

    @property
    def folders(self) -> list[str]:
        """The workspace folders as last configured (the model that answers
        may still be the one of the folders before, while the new one loads)."""
        return list(self._wanted[0])

    def configure(self, folders: list[str], settings: dict[str, Any]) -> bool:
        """Takes the folders and settings; True when the model must be built
        again (by `reload`)."""
        if isinstance(settings.get("debounceMs"), (int, float)):
            self.debounce = max(0.0, settings["debounceMs"] / 1000)
        dialect = settings.get("dialect")
        if isinstance(dialect, str) and dialect in DIALECTS:
            self.dialect = dialect
        elif dialect is not None:
            log.warning("ignoring the setting dialect=%r: it is 'franca' or 'module'", dialect)
        if "importRoots" in settings:
            base = folders[0] if folders else os.getcwd()
            roots = strings(settings.get("importRoots"))
            self.import_roots = [key_of(os.path.join(base, os.path.expanduser(root))) for root in roots]
        wanted = ([key_of(folder) for folder in folders], list(self.import_roots), self.dialect)
        if wanted == self._wanted:
            return False
        self._wanted = wanted
        return True

    def reload(self) -> None:
        """Builds the workspace model again, in a background thread, for the
        configuration last given. The model in place keeps answering (and
        its diagnostics stay) until the new one is complete; then the new one
        takes its place at once, between two messages. While one load runs,
        another waits for its end; a newer configuration replaces the one
        waiting (only the latest is loaded)."""
        self._load_wanted = True
        if self._loading is None or self._loading.done():
            self._start_load()

    def _start_load(self) -> None:
        self._load_wanted = False
        loop = asyncio.get_running_loop()
        folders, import_roots, dialect = self._wanted
        # The snapshot the new model is built from: the open texts as they
        # are now. Edits made during the load go to the model in place, and
        # to the new one when it takes over (`Workspace.take_over`).
        texts = {key: document.text for key, document in self.documents.items()}
        future: asyncio.Future[None] = loop.create_future()
        self._loading = future
        if self._progress is not None:
            self._progress.end()
        self._progress = None
        window = self.client_capabilities.window
        if window is not None and window.work_done_progress:
            self._loads += 1
            self._progress = Progress(self, f"kelvane-load-{self._loads}", "loading the workspace")

        def settle(fresh: Workspace | None, error: BaseException | None) -> None:
            future.set_result(None)
            if self._stopping:
                return
            if self._load_wanted:
                self._start_load()  # replaced meanwhile: its result is of no use
                return
            if fresh is None:
                log.error("loading the workspace failed: %r", error)
                if self._progress is not None:
                    self._progress.end("loading the workspace failed")
                    self._progress = None
                return
            self._swap(fresh, texts)

        def work() -> None:
            # A thread of its own, not of an executor: the process does not
            # wait at its exit for a load that is still walking directories.
            # Only this thread sees the new workspace until `settle` hands it
            # to the event loop.
            try:
                fresh = Workspace(folders, import_roots, dialect)
                fresh.load(texts)
            except BaseException as error:
                loop.call_soon_threadsafe(settle, None, error)
            else:
                loop.call_soon_threadsafe(settle, fresh, None)

        threading.Thread(target=work, name="kelvane-lsp-load", daemon=True).start()

    def _swap(self, fresh: Workspace, texts: dict[str, str]) -> None:
        """Puts a loaded workspace in place of the one answering: it takes
        the open documents, brings the files that changed during the load up
        to date, and then answers every request; all diagnostics go out
        again from it, each file's once."""
        checked, self._checked_while_loading = self._checked_while_loading, set()
        for key in fresh.take_over(self.documents, texts, checked):
            timer = self._timers.pop(key, None)
            if timer is not None:
                timer.cancel()
        self.state = fresh
        self._installed = True
        keys = set(fresh.published_keys()) | set(self._published)
        self._progress_total = len(keys)
        if self._progress is not None:
            self._progress.report(f"checking {len(keys)} files", 0)
        self.publish_later(keys)
        if not self._draining:
            self._drain()  # nothing to check: ends the progress
        self.release_memory_soon(collect=True)

    @property
    def loading(self) -> bool:
        """True while a model is being built."""
        return self._loading is not None and not self._loading.done()

    @property
    def ready(self) -> bool:
        """False while the first model loads (afterwards a model answers
        while the next one loads)."""
        return self._installed or not self.loading

    async def wait_ready(self, timeout: float = READY_WAIT_SECONDS) -> None:
        """Waits for the first load of the workspace, at most `timeout`
        seconds. A reload during the wait replaces the future: the wait goes
        on with it."""
        loop = asyncio.get_running_loop()
        deadline = loop.time() + timeout
        while not self.ready and self._loading is not None:
            left = deadline - loop.time()
            if left <= 0:
                return
            await asyncio.wait([self._loading], timeout=left)

    def schedule(self, key: str, delay: float) -> None:
        """Checks a file after `delay` seconds, replacing an earlier plan."""
        if self._stopping:
            return
        timer = self._timers.pop(key, None)
        if timer is not None:
            timer.cancel()
        self._timers[key] = asyncio.get_running_loop().call_later(delay, self.flush, key)

    def close(self, key: str) -> None:
        """The editor closed a file: its model goes back to the disk, and its
        diagnostics and those of the files that depend on it go out again."""
        timer = self._timers.pop(key, None)
        if timer is not None:
            timer.cancel()
        self._pulled.pop(key, None)
        self._edited.discard(key)
        self._tokens.pop(key, None)
        try:
            affected = self.state.close(key)
        except Exception:
            log.exception("closing %s failed", key)
            affected = {key}
        self.publish({key})
        self.publish_later(affected - {key})

    def flush_all(self) -> None:
        """Runs every pending check now."""
        for key in list(self._timers):
            self.flush(key)

    def flush(self, key: str) -> None:
        """Runs a pending check of a file now (nothing when none is pending)."""
        timer = self._timers.pop(key, None)
        if timer is None:
            return
        timer.cancel()
        state = self.state
        if self.loading:
            self._checked_while_loading.add(key)
        try:
            before = state.check(key)
        except Exception:
            log.exception("checking %s failed", key)
            before = None
        # The file's own diagnostics first; those of the files that depend on
        # it as a backlog.
        self.publish({key})
        self.release_memory_soon()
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
            self.publish([key])
        self._draining = bool(self._backlog) and not self._stopping
        progress = self._progress
        if progress is not None and not self.loading:
            total = max(self._progress_total, 1)
            left = min(len(self._backlog), total)
            if left and self._draining:
                progress.report(f"checking {total} files", 100 * (total - left) // total)
            else:
                progress.end(f"{total} files checked")
                self._progress = None
        if self._draining:
            asyncio.get_running_loop().call_soon(self._drain)

    def release_memory_soon(self, collect: bool = False) -> None:
        """Gives memory that was freed back to the system, soon and at most
        once a second, after a check (its diagnostics went out) or a load of
        the workspace. A check of a large file frees most of what it
        allocated (the previous model, the rows read for its checks), and the
        allocator otherwise keeps that memory. With `collect`, unreachable
        objects are collected first: a replaced workspace's model is freed
        only so (its project and its files refer to each other)."""
        self._collect_pending |= collect
        if self._trim_pending or self._stopping or (_malloc_trim is None and not self._collect_pending):
            return
        self._trim_pending = True
        delay = max(0.0, self._last_trim + TRIM_INTERVAL_SECONDS - time.monotonic())
        asyncio.get_running_loop().call_later(delay, self._trim)

    def _trim(self) -> None:
        self._trim_pending = False
        self._last_trim = time.monotonic()
        if self._collect_pending:
            self._collect_pending = False
            gc.collect()
        if _malloc_trim is not None:
            _malloc_trim(0)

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

    def publish(self, keys: Iterable[str]) -> None:
        """Publishes the diagnostics of the files `keys` now."""
        if self._stopping:
            return
        state = self.state
        for key in sorted(keys):
            self._backlog.pop(key, None)
            document = state.documents.get(key)
            if document is not None and self.pulls:
                # The client pulls this document's diagnostics: what was
                # pushed before it was opened is taken back, and the client
                # is asked to pull again if they changed (`_refresh`).
                if self._published.pop(key, 0):
                    self.text_document_publish_diagnostics(
                        types.PublishDiagnosticsParams(uri=document.uri, diagnostics=[], version=document.version)
                    )
                self._changed.add(key)
                if not self._refresh_pending:
                    self._refresh_pending = True
                    asyncio.get_running_loop().call_soon(self._refresh)
                continue
            try:
                converted = self.report(key)
            except Exception:
                log.exception("diagnostics of %s failed", key)
                continue
            if not converted and not self._published.get(key) and document is None:
                continue  # nothing to say, and nothing shown to take back
            self._published[key] = len(converted)
            uri = document.uri if document is not None else from_fs_path(key) or key
            version = document.version if document is not None else None
            self.text_document_publish_diagnostics(
                types.PublishDiagnosticsParams(uri=uri, diagnostics=converted, version=version)
            )

    def keep_tokens(self, uri: str, data: list[int]) -> str:
        """Keeps the semantic tokens sent for an open document; their result
        id."""
        self._token_results += 1
        token_id = str(self._token_results)
        key = self.key(uri)
        if key in self.documents:
            self._tokens[key] = (token_id, data)
        return token_id

    def kept_tokens(self, uri: str, token_id: str) -> list[int] | None:
        """The semantic tokens sent for a document as `token_id`, if they
        are the last ones sent."""
        kept = self._tokens.get(self.key(uri))
        return kept[1] if kept is not None and kept[0] == token_id else None

    def edited(self, key: str) -> None:
        """The client changed a document (it will pull its diagnostics)."""
        if self.pulls:
            self._edited.add(key)

    def _refresh(self) -> None:
        """Asks the client to pull again when an open document's diagnostics
        differ from those it pulled last. Not for one it has yet to pull, has
        pulled since they were checked, or has edited (it pulls that one on
        its own)."""
        self._refresh_pending = False
        changed, self._changed = self._changed, set()
        if self._stopping:
            return
        for key in sorted(changed):
            pulled = self._pulled.get(key)
            if pulled is None or key not in self.documents or key in self._edited:
                continue
            try:
                now = result_id(self.report(key))
            except Exception:
                log.exception("diagnostics of %s failed", key)
                continue
            if now != pulled:
                self.workspace_diagnostic_refresh(None)
                return

    def report(self, key: str) -> list[types.Diagnostic]:
        """The diagnostics of a file in the protocol's form, from the model
        in place: what `publish` sends and what a pull answers."""
        state = self.state
        found = state.diagnostics(key) if state.shown(key) else []
        places: dict[str | None, Any] = {}
        return [self.diagnostic(key, diagnostic, places) for diagnostic in found]

    def pull(self, uri: str, previous: str | None) -> types.DocumentDiagnosticReport:
        """The answer to a pull of a document's diagnostics (after its pending
        check): the diagnostics with a result id that is a digest of them,
        or "unchanged" when the client's `previous` id is still that id."""
        key, _ = self.current(uri)
        try:
            items = self.report(key)
        except Exception:
            log.exception("diagnostics of %s failed", key)
            if previous is not None:
                return types.RelatedUnchangedDocumentDiagnosticReport(result_id=previous)
            items = []
        digest = result_id(items)
        self._edited.discard(key)
        self._changed.discard(key)  # the client now has them
        if key in self.documents:
            self._pulled[key] = digest
        if digest == previous:
            return types.RelatedUnchangedDocumentDiagnosticReport(result_id=digest)
        return types.RelatedFullDocumentDiagnosticReport(items=items, result_id=digest)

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

    def _lines_for(self, key: str, path: str | None) -> tuple[LineTable, OffsetMap | None] | None:
        """The line table (and map from the model's text) that places of the
        file `path` (None: `key`) in a diagnostic of `key` are converted by."""
        where = key_of(path) if path else key
        document = self.state.documents.get(where)
        if where in self.state.broken and document is not None:
            return document.lines, None  # checked from the open text
        # Related places are in the model of the diagnosed file.
        model = self.state.project_of(key).file(where)
        if model is None:
            return None
        return self.state.editor_lines(model)

    def diagnostic(
        self, key: str, found: Diagnostic, places: dict[str | None, Any] | None = None
    ) -> types.Diagnostic:
        """The protocol's form of a diagnostic of `key`. `places` keeps the
        line tables found for each path across the diagnostics of one file."""
        if places is None:
            places = {}

        def range_for(path: str | None, start: int, end: int) -> types.Range:
            if path in places:
                lines = places[path]
            else:
                lines = places[path] = self._lines_for(key, path)
            if lines is None:
                return types.Range(types.Position(0, 0), types.Position(0, 0))
            return self.range_in(lines[0], start, end, lines[1])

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
        return key, self.documents.get(key)

    def view_at(self, uri: str, position: types.Position) -> tuple[View, int] | None:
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

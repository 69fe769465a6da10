"""The protocol as the server speaks it, on top of pygls: where this server
differs from pygls's defaults, the settings it reads, its progress indicator,
and the reader of the client's messages.

The reader refuses a message whose `Content-Length` is over a limit (256 MiB
by default; the environment variable `KELVANE_LSP_MAX_MESSAGE_BYTES` or the
option `kelvane lsp --max-message-bytes` set another), and a header it cannot
read (a negative or non-numeric length, none at all, a line longer than
`MAX_HEADER_LINE`). Either way it logs an error and reads on to the next
`Content-Length` header line; the server keeps running.
"""

from __future__ import annotations

import asyncio
import inspect
import json
import logging
import os
import re
import threading
from collections.abc import Callable, Generator
from concurrent.futures import ThreadPoolExecutor
from typing import TYPE_CHECKING, Any, BinaryIO

from lsprotocol import types
from pygls.exceptions import (
    FeatureNotificationError,
    JsonRpcException,
    JsonRpcInvalidParams,
    JsonRpcInvalidRequest,
    JsonRpcServerNotInitialized,
)
from pygls.protocol import JsonRPCProtocol, LanguageServerProtocol, lsp_method

if TYPE_CHECKING:
    from pygls.lsp.server import LanguageServer

log = logging.getLogger("kelvane.lsp")

DEFAULT_MAX_MESSAGE_BYTES = 256 * 1024 * 1024
MAX_MESSAGE_ENV = "KELVANE_LSP_MAX_MESSAGE_BYTES"
# A header line is short; a longer one is garbage, read and dropped in pieces.
MAX_HEADER_LINE = 4096

_CONTENT_LENGTH = re.compile(rb"content-length[ \t]*:[ \t]*([^\r\n]*?)[ \t]*\r?\n", re.IGNORECASE)
_LENGTH_AT_END = re.compile(rb"content-length[ \t]*:[ \t]*[0-9]+[ \t]*\r?\n\Z", re.IGNORECASE)


def max_message_bytes(value: str | int | None = None) -> int:
    """The size limit of a message: `value` (the command's option) when
    given, else the environment's setting, else the default."""
    if value is None:
        value = os.environ.get(MAX_MESSAGE_ENV)
    if value is None or value == "":
        return DEFAULT_MAX_MESSAGE_BYTES
    try:
        limit = int(value)
    except ValueError:
        log.error("%s=%r is not a number of bytes: the limit stays %d", MAX_MESSAGE_ENV, value, DEFAULT_MAX_MESSAGE_BYTES)
        return DEFAULT_MAX_MESSAGE_BYTES
    return limit if limit > 0 else DEFAULT_MAX_MESSAGE_BYTES


class _InvalidRequest:
    """A request whose parameters do not have the shape of its method."""

    def __init__(self, msg_id: int | str, method: Any, error: JsonRpcException) -> None:
        self.id = msg_id
        self.method = method if isinstance(method, str) else ""
        self.error = error


class Protocol(LanguageServerProtocol):
    """pygls's protocol with these changes: open documents live in the
    server's own store (`Workspace.documents`: protocol line breaks, clamped
    columns, one splice per edit); a request with malformed parameters gets
    the "invalid params" error the protocol asks for instead of no answer; a
    request before `initialize` gets "server not initialized" and one after
    `shutdown` "invalid request" (pygls answers neither); the notifications
    that pygls handles in steps (opening, editing, closing a document and the
    like) run in one call, so pygls keeps no entry for them in its table of
    running requests (it would keep one for each, forever); pulled
    diagnostics are not offered to a client that cannot be asked to pull
    again (`offers_pull`); and the cancellation of a request that is not
    running is logged at debug level, not as a warning. Only pygls's public
    API is used."""

    def __init__(self, server: Any, converter: Any) -> None:
        super().__init__(server, converter)
        self.language_server = server
        self.initialize_seen = False
        self.shut_down = False
        # Coroutines of notification handlers, kept alive until they end.
        self.running: set[asyncio.Future[Any]] = set()
        _quiet_cancellations()

    def structure_message(self, data: dict[str, Any]) -> Any:
        try:
            return super().structure_message(data)
        except JsonRpcException as error:
            msg_id = data.get("id")
            if "method" in data and isinstance(msg_id, (int, str)) and not isinstance(msg_id, bool):
                return _InvalidRequest(msg_id, data["method"], error)
            raise

    def handle_message(self, message: Any) -> None:
        method = getattr(message, "method", None)
        msg_id = getattr(message, "id", None)
        is_request = method is not None and msg_id is not None
        if getattr(message, "jsonrpc", None) == self.VERSION or isinstance(message, _InvalidRequest):
            if method == types.INITIALIZE:
                self.initialize_seen |= not isinstance(message, _InvalidRequest)
            elif method != types.EXIT and (not self.initialize_seen or self.shut_down):
                if is_request:
                    error: JsonRpcException = (
                        JsonRpcInvalidRequest("the server is shut down")
                        if self.shut_down
                        else JsonRpcServerNotInitialized()
                    )
                    self.reply_error(msg_id, error)
                return  # a notification outside the session: dropped
        if isinstance(message, _InvalidRequest):
            error = message.error
            if not isinstance(error, (JsonRpcInvalidParams, JsonRpcInvalidRequest)):
                error = JsonRpcInvalidParams()
            self.reply_error(message.id, error)
            return
        super().handle_message(message)
        if method == types.SHUTDOWN and is_request and message.jsonrpc == self.VERSION:
            self.shut_down = True

    def reply_error(self, msg_id: int | str, error: JsonRpcException) -> None:
        """Answers request `msg_id` with `error`, framed as every message
        the server writes."""
        if self.writer is None:
            return
        answer: dict[str, Any] = {"code": error.code, "message": error.message}
        if error.data is not None:
            answer["data"] = error.data
        body = json.dumps({"jsonrpc": self.VERSION, "id": msg_id, "error": answer}).encode()
        self.writer.write(b"Content-Length: %d\r\n\r\n%s" % (len(body), body))

    def _notify_user(self, method: str, params: Any) -> None:
        """Runs the server's handler of a notification; a coroutine handler
        runs as a task of its own."""
        handler = self.fm.features.get(method)
        if handler is None:
            return
        result = handler(params)
        if inspect.isawaitable(result):
            task = asyncio.ensure_future(result)
            self.running.add(task)
            task.add_done_callback(self._notified)

    def _notified(self, task: asyncio.Future[Any]) -> None:
        self.running.discard(task)
        if not task.cancelled() and (error := task.exception()) is not None:
            log.error("a notification's handler failed: %r", error)
            if isinstance(error, Exception):
                self.language_server.report_server_error(error, FeatureNotificationError)

    @lsp_method(types.INITIALIZE)
    def lsp_initialize(self, params: types.InitializeParams) -> Generator[Any, Any, types.InitializeResult]:
        result: types.InitializeResult = yield from super().lsp_initialize(params)
        if not offers_pull(params.capabilities):
            result.capabilities.diagnostic_provider = None
        return result

    @lsp_method(types.INITIALIZED)
    def lsp_initialized(self, params: types.InitializedParams) -> None:
        self._notify_user(types.INITIALIZED, params)

    @lsp_method(types.TEXT_DOCUMENT_DID_OPEN)
    def lsp_text_document__did_open(self, params: types.DidOpenTextDocumentParams) -> None:
        self._notify_user(types.TEXT_DOCUMENT_DID_OPEN, params)

    @lsp_method(types.TEXT_DOCUMENT_DID_CHANGE)
    def lsp_text_document__did_change(self, params: types.DidChangeTextDocumentParams) -> None:
        self._notify_user(types.TEXT_DOCUMENT_DID_CHANGE, params)

    @lsp_method(types.TEXT_DOCUMENT_DID_CLOSE)
    def lsp_text_document__did_close(self, params: types.DidCloseTextDocumentParams) -> None:
        self._notify_user(types.TEXT_DOCUMENT_DID_CLOSE, params)

    @lsp_method(types.SET_TRACE)
    def lsp_set_trace(self, params: types.SetTraceParams) -> None:
        self.trace = params.value
        self._notify_user(types.SET_TRACE, params)

    @lsp_method(types.WORKSPACE_DID_CHANGE_WORKSPACE_FOLDERS)
    def lsp_workspace__did_change_workspace_folders(self, params: types.DidChangeWorkspaceFoldersParams) -> None:
        for folder in params.event.added or []:
            self.workspace.add_folder(folder)
        for folder in params.event.removed or []:
            self.workspace.remove_folder(folder.uri)
        self._notify_user(types.WORKSPACE_DID_CHANGE_WORKSPACE_FOLDERS, params)

    @lsp_method(types.WINDOW_WORK_DONE_PROGRESS_CANCEL)
    def lsp_work_done_progress_cancel(self, params: types.WorkDoneProgressCancelParams) -> None:
        if (future := self.progress.tokens.get(params.token)) is not None:
            future.cancel()
        self._notify_user(types.WINDOW_WORK_DONE_PROGRESS_CANCEL, params)


class _CancellationFilter(logging.Filter):
    """pygls warns of each cancellation of a request it does not know. That
    is the usual case (the answer crossed the cancellation), so the line
    goes to this server's log at debug level instead."""

    def filter(self, record: logging.LogRecord) -> bool:
        if record.levelno == logging.WARNING and str(record.msg).startswith("Cancel notification for unknown"):
            log.debug("cancellation of request %s, which is not running", record.args[0] if record.args else "?")
            return False
        return True


def _quiet_cancellations() -> None:
    pygls_log = logging.getLogger(JsonRPCProtocol.__module__)
    if not any(isinstance(f, _CancellationFilter) for f in pygls_log.filters):
        pygls_log.addFilter(_CancellationFilter())


def pulls_diagnostics(capabilities: types.ClientCapabilities) -> bool:
    """True when a client asks for the diagnostics of its open documents
    (`textDocument/diagnostic`) and can be told to ask again
    (`workspace/diagnostic/refresh`). Those documents' diagnostics are then
    not pushed as well: editors show pushed and pulled diagnostics side by
    side, so each would show twice."""
    text = capabilities.text_document
    workspace = capabilities.workspace
    return (
        text is not None
        and text.diagnostic is not None
        and workspace is not None
        and workspace.diagnostics is not None
        and bool(workspace.diagnostics.refresh_support)
    )


def offers_pull(capabilities: types.ClientCapabilities) -> bool:
    """Whether the server offers pulled diagnostics to a client. Not to one
    that would pull but cannot be told to ask again: what it pulled would go
    stale when another file changes, and it gets every diagnostic pushed."""
    text = capabilities.text_document
    return text is None or text.diagnostic is None or pulls_diagnostics(capabilities)


def settings_of(value: Any) -> dict[str, Any]:
    """The server's settings from initialization options or a configuration
    change: either the settings themselves or a "kelvane" section of them."""
    if isinstance(value, dict) and isinstance(value.get("kelvane"), dict):
        value = value["kelvane"]
    return value if isinstance(value, dict) else {}


def strings(value: Any) -> list[str]:
    if isinstance(value, str):
        return [value]
    if isinstance(value, list):
        return [item for item in value if isinstance(item, str)]
    return []


class Progress:
    """A progress indicator in the editor (work done progress), for clients
    that offer one: begun once the client has created it, ended once."""

    def __init__(self, server: LanguageServer, token: str, message: str) -> None:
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


class _Reader:
    """Reads the client's messages from a binary stream in a worker thread,
    a header line or a body at a time, never more than the limit at once."""

    def __init__(self, stream: BinaryIO, executor: ThreadPoolExecutor | None) -> None:
        self.stream = stream
        self.executor = executor

    async def line(self) -> bytes:
        loop = asyncio.get_running_loop()
        return await loop.run_in_executor(self.executor, self.stream.readline, MAX_HEADER_LINE)

    async def body(self, length: int) -> bytes:
        loop = asyncio.get_running_loop()
        return await loop.run_in_executor(self.executor, self.stream.read, length)


def content_length(header: bytes) -> int | None | str:
    """The length a `Content-Length` header line gives; None for another
    header line; a description of the fault for a length that is no length."""
    match = _CONTENT_LENGTH.fullmatch(header)
    if match is None:
        return None
    value = match.group(1)
    if not value.isdigit() or len(value) > 19:
        return f"the length {value[:40]!r} is no number of bytes"
    return int(value)


async def read_messages(
    stop: threading.Event,
    stream: BinaryIO,
    executor: ThreadPoolExecutor | None,
    handle: Callable[[bytes], None],
    limit: int,
) -> None:
    """Reads messages until the end of the stream (or `stop`), handing each
    body to `handle`. A message over `limit` bytes and a header that is not
    understood are logged and skipped: the reader drops what follows up to
    the next `Content-Length` line (also one at the end of a line, after the
    rest of a body), so a lying length costs one message, not the session."""
    reader = _Reader(stream, executor)
    length: int | None = None
    refused = False
    tail = b""  # the end of the last line dropped, where a header may begin
    while not stop.is_set():
        header = await reader.line()
        if not header:
            return
        if refused:
            match = _LENGTH_AT_END.search(tail + header) if header.endswith(b"\n") else None
            if match is None:
                tail = header[-64:]
                continue
            header, refused, tail = match.group(0), False, b""
        if not header.endswith(b"\n"):
            log.error("refused a header line of more than %d bytes", MAX_HEADER_LINE)
            refused, length, tail = True, None, header[-64:]
            continue
        found = content_length(header)
        if isinstance(found, str):
            log.error("refused a message: %s", found)
            refused, length = True, None
            continue
        if isinstance(found, int):
            length = found
            continue
        if header.strip():
            continue  # another header (Content-Type)
        if length is None:
            log.error("refused a message without Content-Length")
            refused = True
            continue
        if length > limit:
            log.error(
                "refused a message of %d bytes (the limit is %d: %s or --max-message-bytes)",
                length,
                limit,
                MAX_MESSAGE_ENV,
            )
            refused, length = True, None
            continue
        body = await reader.body(length)
        length = None
        if not body:
            return
        handle(body)


def handle_body(protocol: Protocol, server: LanguageServer) -> Callable[[bytes], None]:
    """What the reader does with a message's body: decode it and hand it to
    the protocol; a failure is logged, the server reads on."""

    def handle(body: bytes) -> None:
        try:
            message = json.loads(body, object_hook=protocol.structure_message)
            protocol.handle_message(message)
        except (SystemExit, KeyboardInterrupt):
            raise
        except BaseException as error:  # MemoryError and RecursionError included
            log.error("unable to handle a message: %r", error)
            if isinstance(error, Exception):
                server.report_server_error(error, JsonRpcException)

    return handle

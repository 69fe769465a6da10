"""The protocol as the server speaks it, on top of pygls: where this server
differs from pygls's defaults, the settings it reads, and its progress
indicator.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

from lsprotocol import types
from pygls.exceptions import JsonRpcException, JsonRpcInvalidParams, JsonRpcInvalidRequest
from pygls.protocol import LanguageServerProtocol, lsp_method

if TYPE_CHECKING:
    from pygls.lsp.server import LanguageServer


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

"""The server object and the handlers of the protocol's messages, registered
on it with its decorators (the one place where the server's features are
declared). Each handler turns its parameters into a call of the server or of
a feature (kelvane_tools.features, editing, refactor) and the result into
protocol types. Failures stay inside: a request that meets an error answers
with what it has (or nothing) and the error is logged, so the server keeps
running; a rename that cannot be done answers the protocol's RequestFailed
error with the reason, which the editor shows.
"""

from __future__ import annotations

import asyncio
import functools
import logging
import re
from collections.abc import Awaitable, Callable, Iterable
from typing import Any, TypeVar

from lsprotocol import types
from pygls.exceptions import JsonRpcException
from pygls.uris import to_fs_path

from kelvane_tools import editing, features, refactor
from kelvane_tools.lsp import formatting as lsp_formatting
from kelvane_tools.lsp.protocol import pulls_diagnostics, settings_of
from kelvane_tools.lsp.server import KelvaneServer
from kelvane_tools.lsp.state import View, key_of
from kelvane_tools.lsp.text import UTF16, Document, Edit, LineTable, units
from kelvane_tools.project import Project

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


# The server that `kelvane lsp` runs; the handlers below are its features.
server = KelvaneServer()


@server.feature(types.INITIALIZE)
def initialize(ls: KelvaneServer, params: types.InitializeParams) -> None:
    folders = [to_fs_path(f.uri) for f in params.workspace_folders or []]
    if not folders:
        root = params.root_uri and to_fs_path(params.root_uri) or params.root_path
        folders = [root] if root else []
    encoding = str(ls.workspace.position_encoding or UTF16)
    ls.encoding = encoding if encoding in ("utf-8", "utf-16", "utf-32") else UTF16
    ls.pulls = pulls_diagnostics(params.capabilities)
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
        if ls.configure(ls.folders, settings):
            ls.reload()


@server.feature(types.SHUTDOWN)
def shutdown(ls: KelvaneServer, params: None) -> None:
    ls.stop()


@server.feature(types.WORKSPACE_DID_CHANGE_CONFIGURATION)
def did_change_configuration(ls: KelvaneServer, params: types.DidChangeConfigurationParams) -> None:
    if ls.configure(ls.folders, settings_of(params.settings)):
        ls.reload()


@server.feature(types.WORKSPACE_DID_CHANGE_WORKSPACE_FOLDERS)
def did_change_folders(ls: KelvaneServer, params: types.DidChangeWorkspaceFoldersParams) -> None:
    removed = {key_of(to_fs_path(f.uri) or "") for f in params.event.removed}
    folders = [f for f in ls.folders if f not in removed]
    folders += [key_of(path) for f in params.event.added if (path := to_fs_path(f.uri))]
    if ls.configure(folders, {}):
        ls.reload()


@server.feature(types.TEXT_DOCUMENT_DID_OPEN)
def did_open(ls: KelvaneServer, params: types.DidOpenTextDocumentParams) -> None:
    item = params.text_document
    key = ls.key(item.uri)
    ls.documents[key] = Document(item.uri, key, item.text, item.version)
    ls.schedule(key, 0)


@server.feature(types.TEXT_DOCUMENT_DID_CHANGE)
def did_change(ls: KelvaneServer, params: types.DidChangeTextDocumentParams) -> None:
    key = ls.key(params.text_document.uri)
    document = ls.documents.get(key)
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
    ls.edited(key)
    ls.schedule(key, ls.debounce)


@server.feature(types.TEXT_DOCUMENT_DID_SAVE, types.SaveOptions(include_text=True))
def did_save(ls: KelvaneServer, params: types.DidSaveTextDocumentParams) -> None:
    key = ls.key(params.text_document.uri)
    document = ls.documents.get(key)
    if document is not None and params.text is not None and params.text != document.text:
        document.apply([Edit(None, params.text)])
    ls.schedule(key, 0)


@server.feature(types.TEXT_DOCUMENT_DID_CLOSE)
def did_close(ls: KelvaneServer, params: types.DidCloseTextDocumentParams) -> None:
    # At once, in the order of the messages: a file closed and opened
    # again keeps the text it was opened with. A load running meanwhile
    # checks the file again when it ends.
    ls.close(ls.key(params.text_document.uri))


@server.feature(types.WORKSPACE_DID_CHANGE_WATCHED_FILES)
def did_change_watched_files(ls: KelvaneServer, params: types.DidChangeWatchedFilesParams) -> None:
    for event in params.changes:
        key = ls.key(event.uri)
        if key not in ls.documents and key.endswith(".fidl"):
            ls.schedule(key, ls.debounce)


# Pull diagnostics, beside the published ones, for open documents. The
# workspace's other files are published: answering `workspace/diagnostic`
# would mean a client that asks again at each answer has every file checked
# again and again.
@server.feature(
    types.TEXT_DOCUMENT_DIAGNOSTIC,
    types.DiagnosticOptions(identifier="kelvane", inter_file_dependencies=True, workspace_diagnostics=False),
)
@_answer(types.RelatedFullDocumentDiagnosticReport(items=[]))
async def document_diagnostic(
    ls: KelvaneServer, params: types.DocumentDiagnosticParams
) -> types.DocumentDiagnosticReport:
    return ls.pull(params.text_document.uri, params.previous_result_id)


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
    ls.flush_all()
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


# --- editing: tokens, folds, selections, highlights, links, hints, rename, fixes ---

_LEGEND = types.SemanticTokensLegend(
    token_types=list(editing.TOKEN_TYPES), token_modifiers=list(editing.TOKEN_MODIFIERS)
)
# The protocol's code of a request that could not be carried out (a rename
# that is refused), with the reason as its message.
REQUEST_FAILED = -32803


def _text_of(ls: KelvaneServer, uri: str) -> tuple[str, bytes, LineTable] | None:
    """The text the editor shows for a document (the file's when it is not
    open) with its line table."""
    key, document = ls.current(uri)
    if document is not None:
        return key, document.data, document.lines
    view = ls.state.view(key)
    if view is None:
        return None
    data = view.file.data
    return key, data, ls.state.lines_of(key, data)


def _semantic_tokens(ls: KelvaneServer, uri: str, window: types.Range | None) -> types.SemanticTokens:
    found = _text_of(ls, uri)
    if found is None:
        return types.SemanticTokens(data=[])
    key, data, lines = found
    view = ls.state.view(key)
    resolved: dict[int, int] = {}
    if view is not None and key not in ls.state.broken:
        resolved = editing.resolved_kinds(view.project, view.file, view.map.to_new if view.map else None)
    tree = editing.syntax_of(data)
    start, end = 0, len(data)
    if window is not None:
        start = lines.offset(window.start.line, window.start.character, ls.encoding)
        end = lines.offset(window.end.line, window.end.character, ls.encoding)
    return types.SemanticTokens(
        data=editing.encode_tokens(editing.highlights(tree, resolved), data, ls.encoding, start, end)
    )


@server.feature(types.TEXT_DOCUMENT_SEMANTIC_TOKENS_FULL, _LEGEND)
@_answer(types.SemanticTokens(data=[]))
async def semantic_tokens_full(ls: KelvaneServer, params: types.SemanticTokensParams) -> types.SemanticTokens:
    tokens = _semantic_tokens(ls, params.text_document.uri, None)
    tokens.result_id = ls.keep_tokens(params.text_document.uri, tokens.data)
    return tokens


@server.feature(types.TEXT_DOCUMENT_SEMANTIC_TOKENS_FULL_DELTA, _LEGEND)
@_answer(types.SemanticTokens(data=[]))
async def semantic_tokens_delta(
    ls: KelvaneServer, params: types.SemanticTokensDeltaParams
) -> types.SemanticTokens | types.SemanticTokensDelta:
    # The tokens as one edit of those the client has (when it has the last
    # ones sent): the part between their common beginning and end.
    uri = params.text_document.uri
    before = ls.kept_tokens(uri, params.previous_result_id)
    tokens = _semantic_tokens(ls, uri, None)
    result_id = ls.keep_tokens(uri, tokens.data)
    if before is None:
        tokens.result_id = result_id
        return tokens
    after = tokens.data
    start, limit = 0, min(len(before), len(after))
    while start < limit and before[start] == after[start]:
        start += 1
    end = 0
    while end < limit - start and before[-1 - end] == after[-1 - end]:
        end += 1
    edits = []
    if start + end < max(len(before), len(after)):
        edits.append(
            types.SemanticTokensEdit(
                start=start, delete_count=len(before) - start - end, data=after[start : len(after) - end]
            )
        )
    return types.SemanticTokensDelta(edits=edits, result_id=result_id)


@server.feature(types.TEXT_DOCUMENT_SEMANTIC_TOKENS_RANGE, _LEGEND)
@_answer(types.SemanticTokens(data=[]))
async def semantic_tokens_range(ls: KelvaneServer, params: types.SemanticTokensRangeParams) -> types.SemanticTokens:
    return _semantic_tokens(ls, params.text_document.uri, params.range)


_FOLD_KINDS = {
    "comment": types.FoldingRangeKind.Comment,
    "imports": types.FoldingRangeKind.Imports,
    "region": types.FoldingRangeKind.Region,
}


@server.feature(types.TEXT_DOCUMENT_FOLDING_RANGE)
@_answer([])
async def folding_range(ls: KelvaneServer, params: types.FoldingRangeParams) -> list[types.FoldingRange]:
    found = _text_of(ls, params.text_document.uri)
    if found is None:
        return []
    _, data, lines = found
    out = []
    seen = set()
    for fold in editing.folding_ranges(editing.syntax_of(data)):
        first = lines.position(fold.start, ls.encoding)[0]
        last = lines.position(fold.end, ls.encoding)[0]
        if fold.kind == "region" and data[fold.end - 1 : fold.end] == b"}" and last > first:
            # The closing brace stays in sight: the fold ends on the line before it
            # when the brace starts its line.
            line_start = lines.offset(last, 0, ls.encoding)
            if not data[line_start : fold.end - 1].strip():
                last -= 1
        if last > first and (first, last) not in seen:
            seen.add((first, last))
            out.append(types.FoldingRange(start_line=first, end_line=last, kind=_FOLD_KINDS[fold.kind]))
    return out


@server.feature(types.TEXT_DOCUMENT_SELECTION_RANGE)
@_answer([])
async def selection_range(ls: KelvaneServer, params: types.SelectionRangeParams) -> list[types.SelectionRange]:
    found = _text_of(ls, params.text_document.uri)
    if found is None:
        return []
    _, data, lines = found
    tree = editing.syntax_of(data)
    out = []
    for position in params.positions:
        offset = lines.offset(position.line, position.character, ls.encoding)
        chain: types.SelectionRange | None = None
        for start, end in reversed(editing.selection_ranges(tree, offset)):
            chain = types.SelectionRange(range=ls.range_in(lines, start, end), parent=chain)
        assert chain is not None
        out.append(chain)
    return out


@server.feature(types.TEXT_DOCUMENT_DOCUMENT_HIGHLIGHT)
@_answer(None)
async def document_highlight(
    ls: KelvaneServer, params: types.DocumentHighlightParams
) -> list[types.DocumentHighlight] | None:
    found = ls.view_at(params.text_document.uri, params.position)
    if found is None:
        return None
    view, offset = found
    return [
        types.DocumentHighlight(
            range=ls.range_of(occurrence.place),
            kind=types.DocumentHighlightKind.Text if occurrence.declaration else types.DocumentHighlightKind.Read,
        )
        for occurrence in editing.document_highlights(view.project, view.file, offset)
    ] or None


@server.feature(types.TEXT_DOCUMENT_DOCUMENT_LINK, types.DocumentLinkOptions(resolve_provider=False))
@_answer([])
async def document_link(ls: KelvaneServer, params: types.DocumentLinkParams) -> list[types.DocumentLink]:
    key, _ = ls.current(params.text_document.uri)
    view = ls.state.view(key)
    if view is None:
        return []
    return [
        types.DocumentLink(range=ls.range_of(link.place), target=ls.uri(link.target.key), tooltip=link.target.path)
        for link in editing.document_links(view.file)
    ]


@server.feature(types.TEXT_DOCUMENT_INLAY_HINT, types.InlayHintOptions(resolve_provider=False))
@_answer([])
async def inlay_hint(ls: KelvaneServer, params: types.InlayHintParams) -> list[types.InlayHint]:
    key, document = ls.current(params.text_document.uri)
    view = ls.state.view(key)
    if view is None:
        return []
    lines, offset_map = ls.state.editor_lines(view.file)
    start = view.to_model(lines.offset(params.range.start.line, params.range.start.character, ls.encoding))
    end = view.to_model(lines.offset(params.range.end.line, params.range.end.character, ls.encoding))
    out = []
    for hint in editing.inlay_hints(view.file, start, end):
        at = ls.range_in(lines, hint.at, hint.at, offset_map).start
        out.append(types.InlayHint(position=at, label=hint.label, padding_left=True))
    return out


@server.feature(types.TEXT_DOCUMENT_PREPARE_RENAME)
async def prepare_rename(ls: KelvaneServer, params: types.PrepareRenameParams) -> types.PrepareRenamePlaceholder:
    await ls.wait_ready()
    view, offset = _rename_view(ls, params.text_document.uri, params.position)
    try:
        target = refactor.rename_target(view.project, view.file, offset)
    except refactor.RenameRefused as refused:
        raise JsonRpcException(str(refused), REQUEST_FAILED) from None
    place = target.place
    placeholder = view.file.data[place.start : place.end].decode("utf-8", "replace")
    return types.PrepareRenamePlaceholder(range=ls.range_of(place), placeholder=placeholder)


@server.feature(types.TEXT_DOCUMENT_RENAME, types.RenameOptions(prepare_provider=True))
async def rename(ls: KelvaneServer, params: types.RenameParams) -> types.WorkspaceEdit:
    await ls.wait_ready()
    view, offset = _rename_view(ls, params.text_document.uri, params.position)
    try:
        edits = refactor.rename(view.project, view.file, offset, params.new_name)
    except refactor.RenameRefused as refused:
        raise JsonRpcException(str(refused), REQUEST_FAILED) from None
    _refuse_broken(ls, {edit.file.key for edit in edits})
    changes: dict[str, list[types.TextEdit]] = {}
    by_file: dict[str, list[refactor.Edit]] = {}
    for edit in edits:
        by_file.setdefault(edit.file.key, []).append(edit)
    for key, group in by_file.items():
        if key in ls.state.documents:
            ranges = [ls.range_of(features.Place(e.file, e.start, e.end)) for e in group]
        else:
            # A closed file of the thousands a rename may edit: positions are
            # counted in its text, not through a line table built for it.
            ranges = _ranges_in_text(group[0].file.data, [(e.start, e.end) for e in group], ls.encoding)
        changes[ls.uri(key)] = [types.TextEdit(range=r, new_text=e.text) for r, e in zip(ranges, group)]
    return types.WorkspaceEdit(changes=changes)


_BREAKS = re.compile(rb"\r\n|\r|\n")


def _ranges_in_text(data: bytes, spans: list[tuple[int, int]], encoding: str) -> list[types.Range]:
    """The protocol's ranges of byte spans of a text (none starting or ending
    inside a line break or a character), lines ending at "\n", "\r\n" or
    "\r": one pass over the text for all of them."""
    plain = b"\r" not in data
    positions: dict[int, types.Position] = {}
    line, line_start, at = 0, 0, 0
    for offset in sorted({offset for span in spans for offset in span}):
        if plain:
            found = data.count(b"\n", at, offset)
            if found:
                line += found
                line_start = data.rfind(b"\n", at, offset) + 1
        else:
            for match in _BREAKS.finditer(data, at, offset):
                line += 1
                line_start = match.end()
        at = offset
        positions[offset] = types.Position(line, units(data[line_start:offset].decode("utf-8", "replace"), encoding))
    return [types.Range(positions[start], positions[end]) for start, end in spans]


def _rename_view(ls: KelvaneServer, uri: str, position: types.Position) -> tuple[View, int]:
    """The view a rename works on; refused while the document does not load
    (its names are those of the last version that did)."""
    ls.flush_all()
    found = ls.view_at(uri, position)
    if found is None:
        raise JsonRpcException("the file is not known", REQUEST_FAILED)
    _refuse_broken(ls, [found[0].file.key])
    return found


def _refuse_broken(ls: KelvaneServer, keys: Iterable[str]) -> None:
    """Refuses a rename that edits an open document whose text does not
    load: the model has its last version that did, whose names may be gone."""
    for key in keys:
        if key in ls.state.broken and key in ls.state.documents:
            raise JsonRpcException(f"{key} has errors: fix them before renaming", REQUEST_FAILED)


@server.feature(
    types.TEXT_DOCUMENT_CODE_ACTION, types.CodeActionOptions(code_action_kinds=[types.CodeActionKind.QuickFix])
)
@_answer(None)
async def code_action(ls: KelvaneServer, params: types.CodeActionParams) -> list[types.CodeAction] | None:
    found = _text_of(ls, params.text_document.uri)
    if found is None:
        return None
    key, data, lines = found
    first = lines.offset(params.range.start.line, params.range.start.character, ls.encoding)
    last = lines.offset(params.range.end.line, params.range.end.character, ls.encoding)
    # The diagnostics are those of the text shown: of the open text when it
    # does not load, else of the model, which a check just brought up to date.
    diagnostics = ls.state.diagnostics(key)
    fixes = refactor.quick_fixes(data, diagnostics, first, last)
    view = ls.state.view(key)
    if view is not None and key not in ls.state.broken and view.map is None:
        fixes += refactor.selector_fixes(view.file, first, last, diagnostics)
    else:
        # The model holds another version of the text (two overloads without
        # selectors are a name declared twice, which stops the file from
        # loading): the declarations are read from the text shown.
        shown = Project(texts={key: data.decode("utf-8", "replace")}, dialect=ls.state.dialect).file(key)
        if shown is not None and shown.loaded:
            fixes += refactor.selector_fixes(shown, first, last, diagnostics)
    uri = params.text_document.uri
    sent = {(_key_of(d.range), str(d.code)): d for d in params.context.diagnostics}
    out = []
    for fix in fixes:
        attached = None
        if fix.diagnostic is not None:
            attached = ls.diagnostic(key, fix.diagnostic)
            attached = sent.get((_key_of(attached.range), fix.diagnostic.code), attached)
        edits = [types.TextEdit(range=ls.range_in(lines, e.start, e.end), new_text=e.text) for e in fix.edits]
        out.append(
            types.CodeAction(
                title=fix.title,
                kind=types.CodeActionKind.QuickFix,
                diagnostics=[attached] if attached is not None else None,
                is_preferred=fix.preferred or None,
                edit=types.WorkspaceEdit(changes={uri: edits}),
            )
        )
    return out or None


def _key_of(r: types.Range) -> tuple[int, int, int, int]:
    return r.start.line, r.start.character, r.end.line, r.end.character


def _contains(outer: types.Range, inner: types.Range) -> bool:
    def key(p: types.Position) -> tuple[int, int]:
        return p.line, p.character

    return key(outer.start) <= key(inner.start) and key(inner.end) <= key(outer.end)


@server.feature(types.TEXT_DOCUMENT_FORMATTING)
def formatting(ls: KelvaneServer, params: types.DocumentFormattingParams) -> list[types.TextEdit] | None:
    return lsp_formatting.document_edits(ls, params.text_document.uri, params.options, None)


@server.feature(types.TEXT_DOCUMENT_RANGE_FORMATTING)
def range_formatting(ls: KelvaneServer, params: types.DocumentRangeFormattingParams) -> list[types.TextEdit] | None:
    return lsp_formatting.document_edits(ls, params.text_document.uri, params.options, params.range)

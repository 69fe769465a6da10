"""Document and range formatting for the language server: the open text laid
out by `kelvane_tools.formatting.layout_changes`, its changes turned into the
protocol's edits. A text with syntax errors gets no edits (the diagnostics
already say what is wrong); formatting needs no project model, so it does
not wait for one.
"""

from __future__ import annotations

import logging

from lsprotocol import types

from kelvane_tools.formatting import MAX_INDENT, FormatError, layout_changes
from kelvane_tools.lsp.server import KelvaneServer

log = logging.getLogger("kelvane.lsp")


def indent_of(options: types.FormattingOptions) -> int:
    """The formatter's indent for the editor's options: tabs unless the
    editor inserts spaces, then its tab size (1 to MAX_INDENT)."""
    if not options.insert_spaces:
        return 0
    return min(max(int(options.tab_size), 1), MAX_INDENT)


def document_edits(
    server: KelvaneServer, uri: str, options: types.FormattingOptions, selection: types.Range | None
) -> list[types.TextEdit] | None:
    """The edits that format the open document `uri` (within `selection`,
    when given); None when it is not open or does not format."""
    _, document = server.current(uri)
    if document is None:
        return None
    lines = document.lines
    span = None
    if selection is not None:
        start = server.offset(document, selection.start)
        end = server.offset(document, selection.end)
        span = (start, max(start, end))
    try:
        changes = layout_changes(document.data, indent_of(options), span)
    except FormatError as error:
        log.info("not formatting %s: %s", uri, error)
        return None
    except Exception:  # the server keeps running; the request gets no edits
        log.exception("formatting %s failed", uri)
        return None
    return [types.TextEdit(range=server.range_in(lines, c.start, c.end), new_text=c.text) for c in changes]

"""The checks of the whole language in the language server: published with
the other diagnostics of a file, their related places (in another file too)
as relatedInformation, and gone once an edit fixes the problem."""

from __future__ import annotations

import pathlib

import pytest
from lsprotocol import types

from lsp_support import Client, diagnostics_of, initialize_params, open_document, replace, span, uri

A = 'package a\nimport model "b.fidl"\ntypeCollection T {\n    struct S { b.U.R r }\n}\n'
B = 'package b\nimport model "a.fidl"\ntypeCollection U {\n    struct R { a.T.S s }\n}\n'


@pytest.mark.asyncio
async def test_loop_across_files_names_the_other_file(client: Client, tmp_path: pathlib.Path) -> None:
    (tmp_path / "a.fidl").write_text(A)
    (tmp_path / "b.fidl").write_text(B)
    await client.initialize_session(initialize_params(tmp_path))
    document = open_document(client, tmp_path / "a.fidl")
    (found,) = await diagnostics_of(client, document, 1)
    assert (found.code, found.range) == ("E312", span(A, "S"))
    assert found.severity == types.DiagnosticSeverity.Error
    assert "a.T.S -> b.U.R -> a.T.S" in found.message
    (related,) = found.related_information or ()
    assert related.location.uri == uri(tmp_path / "b.fidl")
    assert related.location.range == span(B, "R")

    # A struct may hold an array of itself: the loop is broken.
    replace(client, document, 2, None, A.replace("b.U.R r", "b.U.R[] r"))
    assert await diagnostics_of(client, document, 2) == []

"""Names in values in the language server: the checks of values published
(and gone once an edit fixes the value), and definition, references and
hover on a name in a value, across files."""

from __future__ import annotations

import pathlib

import pytest
from lsprotocol import types

from lsp_support import Client, diagnostics_of, initialize_params, open_document, position, replace, span, uri

BASE = "package org.base\ntypeCollection Limits {\n    const UInt8 MAX = 200\n}\n"
USER = (
    'package org.app\nimport org.base.* from "base.fidl"\ntypeCollection Settings {\n'
    "    const UInt8 DOUBLE = Limits.MAX * 2\n    const Int32 TOP = Missing\n}\n"
)


@pytest.mark.asyncio
async def test_names_in_values(client: Client, tmp_path: pathlib.Path) -> None:
    (tmp_path / "base.fidl").write_text(BASE)
    (tmp_path / "user.fidl").write_text(USER)
    await client.initialize_session(initialize_params(tmp_path))
    document = open_document(client, tmp_path / "user.fidl")
    found = await diagnostics_of(client, document, 1)
    assert sorted((d.code, d.range) for d in found) == [
        ("E331", span(USER, "Limits.MAX * 2")), ("E334", span(USER, "Missing"))
    ]

    where = types.TextDocumentPositionParams(
        text_document=types.TextDocumentIdentifier(uri=document), position=position(USER, "MAX * 2")
    )
    definition = await client.text_document_definition_async(
        types.DefinitionParams(text_document=where.text_document, position=where.position)
    )
    assert definition == [types.Location(uri=uri(tmp_path / "base.fidl"), range=span(BASE, "MAX"))]
    hover = await client.text_document_hover_async(types.HoverParams(text_document=where.text_document, position=where.position))
    assert hover is not None and isinstance(hover.contents, types.MarkupContent)
    assert "const UInt8 MAX = 200" in hover.contents.value
    references = await client.text_document_references_async(
        types.ReferenceParams(
            text_document=where.text_document, position=where.position,
            context=types.ReferenceContext(include_declaration=False),
        )
    )
    assert list(references or []) == [types.Location(uri=document, range=span(USER, "Limits.MAX"))]

    # Fixed values: nothing left to say.
    replace(client, document, 2, None, USER.replace("* 2", "/ 2").replace("Missing", "Limits.MAX"))
    assert await diagnostics_of(client, document, 2) == []

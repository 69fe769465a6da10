"""Document and range formatting in the language server, driven as an
editor drives it: the edits it answers, applied by the client's rules
(positions in the session's encoding, every range against the text before
any edit), give the formatted text."""

from __future__ import annotations

import pathlib

import pytest
from lsprotocol import types

from lsp_support import CLIENTS, Client, initialize_params, open_document, position, units

# A non-ASCII comment before the changes, so that columns in UTF-16 and
# UTF-8 differ on the lines edited.
MESSY = (
    "package p\n"
    "// 🌡 température\n"
    "interface A {\n"
    "  attribute UInt8 a // 🌡 a\n"
    "}\n"
    "interface B {\n"
    "  attribute   UInt8   b // 🌡\n"
    "\t// already in place\n"
    "  method m{in{UInt8 x}}\n"
    "}\n"
)
TABS = (
    "package p\n\n"
    "// 🌡 température\n"
    "interface A {\n"
    "\tattribute UInt8 a // 🌡 a\n"
    "}\n\n"
    "interface B {\n"
    "\tattribute UInt8 b // 🌡\n"
    "\t// already in place\n"
    "\tmethod m {\n\t\tin {\n\t\t\tUInt8 x\n\t\t}\n\t}\n"
    "}\n"
)


def offset(text: str, where: types.Position, encoding: str) -> int:
    lines = text.split("\n")
    start = sum(len(line) + 1 for line in lines[: where.line])
    line = lines[where.line] if where.line < len(lines) else ""
    column = 0
    while column < len(line) and units(line[:column], encoding) < where.character:
        column += 1
    return start + column


def apply(text: str, edits: list[types.TextEdit], encoding: str) -> str:
    spans = sorted(
        ((offset(text, e.range.start, encoding), offset(text, e.range.end, encoding), e.new_text) for e in edits),
        reverse=True,
    )
    for start, end, new in spans:
        text = text[:start] + new + text[end:]
    return text


async def start_with(client: Client, tmp_path: pathlib.Path, editor: str, text: str) -> str:
    result = await client.initialize_session(initialize_params(tmp_path, editor))
    assert result.capabilities.document_formatting_provider
    assert result.capabilities.document_range_formatting_provider
    return open_document(client, tmp_path / "f.fidl", text)


def identifier(document: str) -> types.TextDocumentIdentifier:
    return types.TextDocumentIdentifier(uri=document)


@pytest.mark.asyncio
@pytest.mark.parametrize("editor", CLIENTS)
@pytest.mark.parametrize(
    ("options", "expected"),
    [
        (types.FormattingOptions(tab_size=4, insert_spaces=False), TABS),
        (types.FormattingOptions(tab_size=2, insert_spaces=True), TABS.replace("\t", "  ")),
    ],
    ids=["tabs", "two-spaces"],
)
async def test_document_formatting(
    client: Client, tmp_path: pathlib.Path, editor: str, options: types.FormattingOptions, expected: str
) -> None:
    document = await start_with(client, tmp_path, editor, MESSY)
    edits = await client.text_document_formatting_async(
        types.DocumentFormattingParams(text_document=identifier(document), options=options)
    )
    assert edits
    assert apply(MESSY, edits, CLIENTS[editor][1]) == expected


@pytest.mark.asyncio
@pytest.mark.parametrize("editor", CLIENTS)
async def test_range_formatting_changes_only_the_runs_of_lines_it_meets(
    client: Client, tmp_path: pathlib.Path, editor: str
) -> None:
    encoding = CLIENTS[editor][1]
    document = await start_with(client, tmp_path, editor, MESSY)
    selected = types.Range(
        position(MESSY, "attribute   UInt8", encoding), position(MESSY, "b // 🌡", encoding, delta=7)
    )
    edits = await client.text_document_range_formatting_async(
        types.DocumentRangeFormattingParams(
            text_document=identifier(document),
            range=selected,
            options=types.FormattingOptions(tab_size=4, insert_spaces=False),
        )
    )
    assert edits
    result = apply(MESSY, edits, encoding)
    assert "\tattribute UInt8 b // 🌡\n" in result
    assert "  attribute UInt8 a // 🌡 a\n" in result  # outside the selection
    assert "  method m{in{UInt8 x}}\n" in result


@pytest.mark.asyncio
async def test_a_document_with_syntax_errors_gets_no_edits(client: Client, tmp_path: pathlib.Path) -> None:
    document = await start_with(client, tmp_path, "vscode", "package p\ninterface I {\n  attribute UInt8\n")
    options = types.FormattingOptions(tab_size=4, insert_spaces=True)
    assert not await client.text_document_formatting_async(
        types.DocumentFormattingParams(text_document=identifier(document), options=options)
    )
    # The server still answers afterwards.
    tidy = open_document(client, tmp_path / "g.fidl", "package p\n\ninterface I {\n}\n")
    assert not await client.text_document_formatting_async(
        types.DocumentFormattingParams(text_document=identifier(tidy), options=options)
    )

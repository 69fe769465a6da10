"""Broken files: what the server publishes for each kind of mistake (codes and
ranges in the client's encoding), how it answers while a file does not parse,
and files that lie outside the workspace."""

from __future__ import annotations

import pathlib
from dataclasses import dataclass

import pytest
from lsprotocol import types

from lsp_support import (
    CLIENTS,
    Client,
    diagnostics_of,
    find_lines,
    initialize_params,
    open_document,
    position,
    position_at,
    replace,
    span,
    uri,
)


@dataclass
class Case:
    name: str
    text: str
    # (code, the text the range covers, which occurrence of it)
    expected: list[tuple[str, str, int]]
    related: str | None = None  # the text a related location covers


# Each case has a package of its own: they share one workspace.
CASES = [
    Case(
        "syntax error after non-ASCII text on the same line",
        "package p1\n<** @description: Temperatur in °C — 温度 😀 **>\ninterface Climate {\n"
        "    attribute UInt8 level /* Größe 😀 */ extra\n}\n",
        [("E100", "extra", 0)],
    ),
    Case(
        "duplicate method",
        "package p2\ninterface I {\n    method ping { }\n    method ping { }\n}\n",
        [("E104", "ping", 1)],
        related="ping",
    ),
    Case(
        "duplicate parameter",
        "package p3\ninterface I {\n method m { in { UInt8 alpha UInt8 alpha } } }",
        [("E110", "alpha", 1)],
        related="alpha",
    ),
    Case(
        "negative enumerator value",
        "package p4\ntypeCollection T {\n    enumeration E { A = -1 }\n}\n",
        [("E120", "-1", 0)],
    ),
    Case(
        "unknown type",
        "package p5\ninterface I {\n    attribute Missing.Type x\n}\n",
        [("E201", "Missing.Type", 0)],
    ),
    Case(
        "imported file missing",
        'package p6\nimport model "nowhere/none.fidl"\ninterface I {\n}\n',
        [("E203", "nowhere/none.fidl", 0)],
    ),
    Case(
        "keywords read as type names",
        "package p7\ninterface I {\n    method m { in { array results of Result } }\n}\n",
        [("E206", "array", 0), ("E206", "of", 0)],
    ),
    Case(
        "lines ended by carriage returns alone",
        "package p8\rinterface I {\r    attribute Missing x\r}\r",
        [("E201", "Missing", 0)],
    ),
    Case("empty file", "", [("E100", "", 0)]),
]


def expected_range(text: str, needle: str, nth: int, encoding: str) -> types.Range:
    """Like span(), but lines also end at a lone carriage return, as the
    protocol says."""
    if not needle:
        return types.Range(types.Position(0, 0), types.Position(0, 0))
    flat = text.replace("\r", "\n")
    return span(flat, needle, encoding, nth)


@pytest.mark.asyncio
@pytest.mark.parametrize("editor", list(CLIENTS))
async def test_each_kind_of_mistake(client: Client, tmp_path: pathlib.Path, editor: str) -> None:
    encoding = CLIENTS[editor][1]
    folder = tmp_path / "ws"
    folder.mkdir()
    # The module's own diagnostics (its codes and hints).
    await client.initialize_session(initialize_params(folder, editor, {"dialect": "module"}))
    documents = {}
    for number, case in enumerate(CASES):
        path = folder / f"case{number}.fidl"
        documents[case.name] = open_document(client, path, case.text)
    for case in CASES:
        found = await diagnostics_of(client, documents[case.name], 1)
        got = sorted((d.code, d.range.start.line, d.range.start.character) for d in found)
        want = [(code, expected_range(case.text, needle, nth, encoding)) for code, needle, nth in case.expected]
        assert got == sorted((code, r.start.line, r.start.character) for code, r in want), case.name
        for diagnostic, (code, r) in zip(sorted(found, key=lambda d: d.range.start.character), want):
            assert diagnostic.source == "kelvane" and diagnostic.message, case.name
            if code.startswith("E1") and code != "E100" or code.startswith("E2"):
                assert diagnostic.range == r, case.name
        if case.related is not None:
            (diagnostic,) = found
            (related,) = diagnostic.related_information or ()
            assert related.location.uri == documents[case.name], case.name
            assert related.location.range == expected_range(case.text, case.related, 0, encoding), case.name


@pytest.mark.asyncio
async def test_parse_errors_say_what_was_expected(client: Client, tmp_path: pathlib.Path) -> None:
    await client.initialize_session(initialize_params(tmp_path, options={"dialect": "module"}))
    text = "package p\ninterface I {\n    broadcast b { }\n}\n"
    document = open_document(client, tmp_path / "b.fidl", text)
    (problem,) = await diagnostics_of(client, document, 1)
    assert problem.code == "E100" and problem.severity == types.DiagnosticSeverity.Error
    assert problem.range == span(text, "broadcast")
    assert "found `broadcast`" in problem.message
    assert "\nhint: broadcasts are not part of the accepted language" in problem.message


@pytest.mark.asyncio
async def test_a_file_that_stops_parsing_in_the_middle_of_an_edit(client: Client, workspace: pathlib.Path) -> None:
    await client.initialize_session(initialize_params(workspace))
    path = workspace / "climate" / "climate_control.fidl"
    text = path.read_text("utf-8")
    document = open_document(client, path)
    identifier = types.TextDocumentIdentifier(uri=document)
    assert await diagnostics_of(client, document, 1) == []
    symbols = await client.text_document_document_symbol_async(types.DocumentSymbolParams(text_document=identifier))
    assert symbols is not None

    # Delete the brace that closes setTemperature: from here on nothing parses.
    brace = find_lines(text, "}\n\nmethod setFanLevel")[0]
    closing = position_at(text, brace)
    after = types.Position(closing.line, closing.character + 1)
    replace(client, document, 2, types.Range(closing, after), "")
    broken = text[:brace] + text[brace + 1 :]
    (problem,) = await diagnostics_of(client, document, 2)
    assert problem.code == "E100"

    # The answers come from the last version that loaded, placed in the new text.
    again = await client.text_document_document_symbol_async(types.DocumentSymbolParams(text_document=identifier))
    assert again is not None
    assert [s.name for s in again] == [s.name for s in symbols]  # type: ignore[union-attr]
    members = {s.name: s for s in again[4].children or []}  # type: ignore[union-attr]
    assert members["setFanLevel"].selection_range == span(broken, "setFanLevel")
    hover = await client.text_document_hover_async(
        types.HoverParams(text_document=identifier, position=position(broken, "ClimateTypes.FanLevel level", delta=14))
    )
    assert hover is not None and "enumeration FanLevel {" in hover.contents.value  # type: ignore[union-attr]
    definition = await client.text_document_definition_async(
        types.DefinitionParams(text_document=identifier, position=position(broken, "Results.ResultCode", nth=1, delta=9))
    )
    assert definition is not None
    assert [d.uri for d in definition] == [uri(workspace / "common" / "results.fidl")]  # type: ignore[union-attr]
    # Completion reads the text as it is.
    method = find_lines(broken, "method setFanLevel {")[0]
    typing = broken[:method] + "attribute Veh\n" + broken[method:]
    replace(client, document, 3, None, typing)
    completion = await client.text_document_completion_async(
        types.CompletionParams(text_document=identifier, position=position(typing, "attribute Veh", delta=13))
    )
    assert completion is not None
    labels = {item.label for item in completion.items}  # type: ignore[union-attr]
    assert {"VehicleTypes.Zone", "VehicleTypes.Celsius", "UInt8"} <= labels

    # Typing the brace back makes the file load again: no diagnostics.
    replace(client, document, 4, None, text)
    assert await diagnostics_of(client, document, 4) == []


@pytest.mark.asyncio
async def test_files_outside_the_workspace_work_on_their_own(
    client: Client, workspace: pathlib.Path, tmp_path: pathlib.Path
) -> None:
    await client.initialize_session(initialize_params(workspace))
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "base.fidl").write_text("package org.outside\ntypeCollection Base {\n    typedef Id is UInt32\n}\n")
    # The same fully qualified name as a workspace file, which would be E205
    # inside the workspace; and a model import of its neighbour.
    text = (
        'package org.kelvane.vehicle.common\nimport model "base.fidl"\n'
        "typeCollection Results {\n    typedef Handle is org.outside.Base.Id\n}\n"
    )
    path = outside / "results.fidl"
    path.write_text(text)
    document = open_document(client, path)
    assert await diagnostics_of(client, document, 1) == []
    definition = await client.text_document_definition_async(
        types.DefinitionParams(
            text_document=types.TextDocumentIdentifier(uri=document), position=position(text, "Base.Id", delta=6)
        )
    )
    base = (outside / "base.fidl").read_text()
    assert definition == [types.Location(uri=uri(outside / "base.fidl"), range=span(base, "Id"))]
    # A request for a file that is neither open nor in a model finds nothing.
    hover = await client.text_document_hover_async(
        types.HoverParams(
            text_document=types.TextDocumentIdentifier(uri=uri(tmp_path / "nowhere.fidl")),
            position=types.Position(0, 0),
        )
    )
    assert hover is None
    # Nothing of it reaches the workspace: no "declared in two files" anywhere.
    assert all(d.code != "E205" for ds in client.diagnostics.values() for d in ds)


@pytest.mark.asyncio
async def test_whole_language_files_report_every_error(client: Client, tmp_path: pathlib.Path) -> None:
    # The default dialect: a broadcast is no error, each broken member is one,
    # and the outline of the file is there.
    await client.initialize_session(initialize_params(tmp_path))
    clean = "package p\ninterface I {\n    broadcast b { out { UInt8 x } }\n    method m { }\n}\n"
    document = open_document(client, tmp_path / "clean.fidl", clean)
    assert await diagnostics_of(client, document, 1) == []
    symbols = await client.text_document_document_symbol_async(
        types.DocumentSymbolParams(text_document=types.TextDocumentIdentifier(uri=document))
    )
    (interface,) = [s for s in symbols or [] if isinstance(s, types.DocumentSymbol) and s.name == "I"]
    assert [child.name for child in interface.children or []] == ["b", "m"]
    # Two broken members between whole ones: the declarations around them
    # are read, so the outline, definitions and hover work in the file.
    broken = (
        "package p\ninterface I {\n    struct S { UInt8 x }\n    method { }\n    attribute UInt8\n"
        "    method ok { in { S s } }\n}\n"
    )
    other = open_document(client, tmp_path / "broken.fidl", broken)
    found = await diagnostics_of(client, other, 1)
    assert [(d.code, d.range.start.line) for d in found] == [("E100", 3), ("E100", 5)]
    identifier = types.TextDocumentIdentifier(uri=other)
    symbols = await client.text_document_document_symbol_async(types.DocumentSymbolParams(text_document=identifier))
    (interface,) = [s for s in symbols or [] if isinstance(s, types.DocumentSymbol) and s.name == "I"]
    assert {"S", "ok"} <= {child.name for child in interface.children or []}
    use = position(broken, "S s", delta=0)
    definition = await client.text_document_definition_async(
        types.DefinitionParams(text_document=identifier, position=use)
    )
    assert definition == [types.Location(uri=other, range=span(broken, "S"))]
    hover = await client.text_document_hover_async(types.HoverParams(text_document=identifier, position=use))
    assert hover is not None and "struct S {" in hover.contents.value  # type: ignore[union-attr]

"""The language server end to end on the example project, driven over standard
input and output as an editor drives it."""

from __future__ import annotations

import asyncio
import pathlib
from importlib import metadata

import pytest
from lsprotocol import types

from lsp_support import (
    CLIENTS,
    Client,
    diagnostics_of,
    find_lines,
    initialize_params,
    line_position,
    open_document,
    position,
    replace,
    span,
    uri,
    wait_for,
)

CONTROL = "climate/climate_control.fidl"
TYPES = "climate/climate_types.fidl"
VEHICLE = "common/vehicle_types.fidl"


async def start(client: Client, workspace: pathlib.Path, editor: str = "vscode") -> types.InitializeResult:
    # The example project is exact in the module's dialect (in the whole
    # language its `typedef X is T[]` lines are warned about).
    return await client.initialize_session(initialize_params(workspace, editor, {"dialect": "module"}))


def text_of(workspace: pathlib.Path, name: str) -> str:
    return (workspace / name).read_text("utf-8")


@pytest.mark.asyncio
@pytest.mark.parametrize("editor", list(CLIENTS))
async def test_initialize_announces_the_features(client: Client, workspace: pathlib.Path, editor: str) -> None:
    result = await start(client, workspace, editor)
    capabilities = result.capabilities
    assert capabilities.position_encoding == CLIENTS[editor][1]
    sync = capabilities.text_document_sync
    assert isinstance(sync, types.TextDocumentSyncOptions)
    assert sync.change == types.TextDocumentSyncKind.Incremental and sync.open_close
    assert isinstance(sync.save, types.SaveOptions) and sync.save.include_text
    assert capabilities.hover_provider and capabilities.definition_provider and capabilities.references_provider
    assert capabilities.document_symbol_provider and capabilities.workspace_symbol_provider
    assert capabilities.completion_provider is not None
    assert list(capabilities.completion_provider.trigger_characters or ()) == ["."]
    assert result.server_info is not None and result.server_info.name == "kelvane"
    assert result.server_info.version == metadata.version("kelvane")
    # The editor shows the load and the first check of the workspace as progress.
    async def ended() -> list[object]:
        while True:
            for reports in client.progress_reports.values():
                if reports and isinstance(reports[-1], types.WorkDoneProgressEnd):
                    return reports
            await asyncio.sleep(0.05)

    reports = await asyncio.wait_for(ended(), 20)
    assert isinstance(reports[0], types.WorkDoneProgressBegin) and reports[0].title == "kelvane"
    assert reports[-1].message == "7 files checked"  # type: ignore[attr-defined]


@pytest.mark.asyncio
async def test_outline_of_a_file(client: Client, workspace: pathlib.Path) -> None:
    await start(client, workspace)
    document = open_document(client, workspace / CONTROL)
    assert await diagnostics_of(client, document, 1) == []
    symbols = await client.text_document_document_symbol_async(
        types.DocumentSymbolParams(text_document=types.TextDocumentIdentifier(uri=document))
    )
    assert symbols is not None

    def outline(items: list[types.DocumentSymbol], depth: int = 0) -> list[str]:
        lines = []
        for item in items:
            lines.append(f"{'  ' * depth}{item.kind.name} {item.name} {item.detail or ''}".rstrip())
            lines += outline(item.children or [], depth + 1)
        return lines

    lines = outline(symbols)  # type: ignore[arg-type]
    assert lines[:9] == [
        "Package org.kelvane.vehicle.climate",
        'Module import "../common/vehicle_types.fidl"',
        'Module import "../common/results.fidl"',
        'Module import "climate_types.fidl"',
        "Interface ClimateControl",
        "  Property zones ClimateTypes.ZoneSettings",
        "  Property airConditioning Boolean",
        "  Property outsideTemperature VehicleTypes.Celsius",
        "  Method setTemperature",
    ]
    assert "    Variable target in VehicleTypes.Celsius" in lines
    assert "    Variable result out Results.ResultCode" in lines
    assert "    EnumMember MIRRORS" in lines
    text = text_of(workspace, CONTROL)
    method = next(s for s in symbols[4].children if s.name == "setTemperature")  # type: ignore[union-attr]
    assert method.selection_range == span(text, "setTemperature")
    # The whole declaration, from its annotation block to the closing brace.
    assert method.range.start == line_position(text, "<**\n@description: Sets the target")
    assert method.range.end == line_position(text, "}\n\nmethod setFanLevel", delta=1)


@pytest.mark.asyncio
@pytest.mark.parametrize("editor", list(CLIENTS))
async def test_definition_from_references_and_imports(client: Client, workspace: pathlib.Path, editor: str) -> None:
    await start(client, workspace, editor)
    encoding = CLIENTS[editor][1]
    text = text_of(workspace, CONTROL)
    document = open_document(client, workspace / CONTROL)
    cases = [
        # (where, the file and the name the definition is at)
        (position(text, "VehicleTypes.Celsius outside", encoding, delta=14), VEHICLE, "Celsius is"),
        (position(text, "ClimateTypes.ZoneSettings zones", encoding, delta=25), TYPES, "ZoneSettings is"),
        (position(text, "DefrostTarget target", encoding), CONTROL, "DefrostTarget {"),
    ]
    for where, target, name in cases:
        found = await client.text_document_definition_async(
            types.DefinitionParams(text_document=types.TextDocumentIdentifier(uri=document), position=where)
        )
        target_text = text_of(workspace, target)
        word = name.split()[0]
        begin = position(target_text, name, encoding)
        end = types.Position(begin.line, begin.character + len(word))
        assert found == [types.Location(uri=uri(workspace / target), range=types.Range(begin, end))], name
    # An import's file name leads to the start of that file.
    found = await client.text_document_definition_async(
        types.DefinitionParams(
            text_document=types.TextDocumentIdentifier(uri=document),
            position=position(text, 'climate_types.fidl"', encoding, delta=3),
        )
    )
    zero = types.Position(0, 0)
    assert found == [types.Location(uri=uri(workspace / TYPES), range=types.Range(zero, zero))]
    # Basic types and blank space lead nowhere.
    # The start of the `version` line is its indentation.
    blank = types.Position(line_position(text, "version {").line, 0)
    for where in (position(text, "Boolean airConditioning", encoding), blank):
        found = await client.text_document_definition_async(
            types.DefinitionParams(text_document=types.TextDocumentIdentifier(uri=document), position=where)
        )
        assert found is None


@pytest.mark.asyncio
async def test_references_across_files(client: Client, workspace: pathlib.Path) -> None:
    await start(client, workspace)
    text = text_of(workspace, TYPES)
    document = open_document(client, workspace / TYPES)
    for include in (False, True):
        found = await client.text_document_references_async(
            types.ReferenceParams(
                text_document=types.TextDocumentIdentifier(uri=document),
                position=position(text, "ZoneSettings is"),
                context=types.ReferenceContext(include_declaration=include),
            )
        )
        assert found is not None
        control = text_of(workspace, CONTROL)
        expected = [
            types.Location(uri=uri(workspace / CONTROL), range=span(control, "ClimateTypes.ZoneSettings", nth=n))
            for n in range(3)
        ]
        if include:
            expected.insert(0, types.Location(uri=document, range=span(text, "ZoneSettings")))
        assert sorted(found, key=repr) == sorted(expected, key=repr)


@pytest.mark.asyncio
async def test_hover_shows_kind_name_signature_and_description(client: Client, workspace: pathlib.Path) -> None:
    await start(client, workspace)
    text = text_of(workspace, CONTROL)
    document = open_document(client, workspace / CONTROL)

    async def hover_at(where: types.Position) -> str:
        found = await client.text_document_hover_async(
            types.HoverParams(text_document=types.TextDocumentIdentifier(uri=document), position=where)
        )
        assert found is not None and isinstance(found.contents, types.MarkupContent)
        assert found.contents.kind == types.MarkupKind.Markdown
        return found.contents.value

    method = await hover_at(position(text, "setTemperature", delta=3))
    assert method.startswith("method `org.kelvane.vehicle.climate.ClimateControl.setTemperature`")
    assert "    in {\n        VehicleTypes.Zone zone\n        VehicleTypes.Celsius target\n    }" in method
    assert "    out {\n        Results.ResultCode result\n    }" in method
    assert method.endswith("Sets the target temperature of one zone.")
    # On a reference: the declaration it names, in another file.
    struct = await hover_at(position(text, "ClimateTypes.ZoneSettings settings", delta=15))
    assert struct.startswith("typedef `org.kelvane.vehicle.climate.ClimateTypes.ZoneSettings`")
    assert "typedef ZoneSettings is ZoneSetting[]" in struct
    enumeration = await hover_at(position(text, "ClimateTypes.FanLevel level", delta=14))
    assert "enumeration FanLevel {\n    FAN_OFF = 0\n    FAN_LOW = 1\n" in enumeration
    assert "    FAN_AUTO = 10\n}" in enumeration
    interface = await hover_at(position(text, "ClimateControl {"))
    assert "interface ClimateControl {\n    version { major 3 minor 2 }\n    attribute zones\n" in interface
    assert "Controls heating, ventilation and air conditioning per zone." in interface
    assert "*@author* Cabin Comfort Team" in interface
    basic = await hover_at(position(text, "UInt16 durationSeconds", delta=2))
    assert basic == "basic type `UInt16`: unsigned 16-bit integer"
    parameter = await hover_at(line_position(text, "target\n}", delta=1))
    assert "VehicleTypes.Celsius target  // in parameter of setTemperature" in parameter
    assert "Target in °C, clamped to 16.0 .. 28.0" in parameter
    types_text = text_of(workspace, TYPES)
    document = open_document(client, workspace / TYPES)
    struct = await hover_at(position(types_text, "ZoneSetting {"))
    assert "struct ZoneSetting {\n    VehicleTypes.Zone zone\n    VehicleTypes.Celsius target\n" in struct


@pytest.mark.asyncio
async def test_completion_of_types_and_keywords(client: Client, workspace: pathlib.Path) -> None:
    await start(client, workspace)
    text = text_of(workspace, CONTROL)
    # A new attribute being typed: "attribute Clim" in the interface.
    after = find_lines(text, "attribute Boolean airConditioning\n")[1]
    typed = text[:after] + "attribute Clim\n" + text[after:]
    # And below the places asked for by position in `text`: a qualified name.
    after = find_lines(typed, "MIRRORS\n}\n")[1]
    typed = typed[:after] + "attribute ClimateTypes.\n" + typed[after:]
    document = open_document(client, workspace / CONTROL, typed)

    async def complete(where: types.Position) -> dict[str, types.CompletionItem]:
        found = await client.text_document_completion_async(
            types.CompletionParams(text_document=types.TextDocumentIdentifier(uri=document), position=where)
        )
        assert isinstance(found, types.CompletionList)
        return {item.label: item for item in found.items}

    items = await complete(position(typed, "attribute Clim", delta=14))
    assert {"UInt8", "String", "ClimateTypes.FanLevel", "ClimateTypes.ZoneSetting", "VehicleTypes.Zone"} <= set(items)
    assert "DefrostTarget" in items  # the interface's own type
    assert "method" not in items
    item = items["ClimateTypes.FanLevel"]
    assert item.kind == types.CompletionItemKind.Class
    assert isinstance(item.text_edit, types.TextEdit)
    # The edit replaces the typed prefix.
    prefix = types.Range(position(typed, "attribute Clim", delta=10), position(typed, "attribute Clim", delta=14))
    assert item.text_edit.range == prefix
    # After `Name.`: only what the container holds.
    members = await complete(position(typed, "attribute ClimateTypes.", delta=23))
    assert "ClimateTypes.FanLevel" in members
    assert all(label.startswith("ClimateTypes.") for label in members), sorted(members)
    keywords = await complete(types.Position(line_position(typed, "// Applies").line, 0))
    # The module's subset (the session's dialect), and no second version.
    assert set(keywords) == {"attribute", "method", "struct", "enumeration", "typedef"}
    assert keywords["method"].kind == types.CompletionItemKind.Keyword
    # Inside an empty method body.
    blocks = await complete(position(typed, "method resetToDefaults { }", delta=len("method resetToDefaults { ")))
    assert blocks == {} or set(blocks) <= {"in", "out"}


@pytest.mark.asyncio
async def test_workspace_symbols(client: Client, workspace: pathlib.Path) -> None:
    await start(client, workspace)
    found = await client.workspace_symbol_async(types.WorkspaceSymbolParams(query="zonesett"))
    assert found is not None
    names = [(s.name, s.kind, s.container_name) for s in found]  # type: ignore[union-attr]
    assert names == [
        ("ZoneSetting", types.SymbolKind.Struct, "org.kelvane.vehicle.climate.ClimateTypes"),
        ("ZoneSettings", types.SymbolKind.TypeParameter, "org.kelvane.vehicle.climate.ClimateTypes"),
    ]
    text = text_of(workspace, TYPES)
    assert found[0].location == types.Location(uri=uri(workspace / TYPES), range=span(text, "ZoneSetting"))


@pytest.mark.asyncio
async def test_files_that_depend_on_a_change_are_checked_again(client: Client, workspace: pathlib.Path) -> None:
    await start(client, workspace)
    control = open_document(client, workspace / CONTROL)
    types_text = text_of(workspace, TYPES)
    types_document = open_document(client, workspace / TYPES)
    assert await diagnostics_of(client, control, 1) == []
    assert await diagnostics_of(client, types_document, 1) == []
    # Renaming FanLevel breaks the file that uses it, which is not the one edited.
    replace(client, types_document, 2, span(types_text, "FanLevel"), "FanLevels")
    await wait_for(client, lambda: bool(client.diagnostics.get(control)), "an error in the dependent file")
    (problem,) = client.diagnostics[control]
    control_text = text_of(workspace, CONTROL)
    assert problem.code == "E201" and problem.severity == types.DiagnosticSeverity.Error
    assert problem.range == span(control_text, "ClimateTypes.FanLevel")
    assert "did you mean 'ClimateTypes.FanLevels'?" in problem.message
    replace(client, types_document, 3, span(types_text.replace("FanLevel", "FanLevels", 1), "FanLevels"), "FanLevel")
    await wait_for(client, lambda: list(client.diagnostics.get(control, [1])) == [], "the error to go away")


@pytest.mark.asyncio
async def test_save_and_close(client: Client, workspace: pathlib.Path) -> None:
    await start(client, workspace)
    path = workspace / TYPES
    text = path.read_text("utf-8")
    document = open_document(client, path)
    assert await diagnostics_of(client, document, 1) == []
    broken = text.replace("FanLevel fan", "FanLevel fan\n        Nothing.Here wrong")
    replace(client, document, 2, None, broken)
    path.write_text(broken, "utf-8")
    client.text_document_did_save(
        types.DidSaveTextDocumentParams(text_document=types.TextDocumentIdentifier(uri=document), text=broken)
    )
    (problem,) = await diagnostics_of(client, document, 2)
    assert problem.code == "E201" and problem.range == span(broken, "Nothing.Here")
    # Closed, the file is read from disk again: the saved error stays, as for
    # every workspace file; once the disk is fixed and the editor says so, it goes.
    client.text_document_did_close(types.DidCloseTextDocumentParams(types.TextDocumentIdentifier(uri=document)))
    await wait_for(client, lambda: client.published[document].version is None, "the disk version's diagnostics")
    assert [d.code for d in client.diagnostics[document]] == ["E201"]
    path.write_text(text, "utf-8")
    client.workspace_did_change_watched_files(
        types.DidChangeWatchedFilesParams(changes=[types.FileEvent(uri=document, type=types.FileChangeType.Changed)])
    )
    await wait_for(client, lambda: list(client.diagnostics[document]) == [], "the fixed file's empty diagnostics")


@pytest.mark.asyncio
async def test_import_roots_from_the_options_and_the_settings(client: Client, tmp_path: pathlib.Path) -> None:
    folder, shared = tmp_path / "ws", tmp_path / "shared"
    folder.mkdir()
    shared.mkdir()
    (shared / "lib.fidl").write_text("package org.shared\ntypeCollection Lib {\n    typedef Id is UInt32\n}\n")
    text = 'package org.app\nimport model "lib.fidl"\ntypeCollection App {\n    typedef Key is org.shared.Lib.Id\n}\n'
    (folder / "app.fidl").write_text(text)
    # Relative roots are taken from the workspace folder.
    await client.initialize_session(initialize_params(folder, options={"importRoots": ["../shared"]}))
    document = open_document(client, folder / "app.fidl")
    assert await diagnostics_of(client, document, 1) == []
    found = await client.text_document_definition_async(
        types.DefinitionParams(
            text_document=types.TextDocumentIdentifier(uri=document), position=position(text, "Lib.Id", delta=4)
        )
    )
    lib = (shared / "lib.fidl").read_text()
    assert found == [types.Location(uri=uri(shared / "lib.fidl"), range=span(lib, "Id"))]
    # A change of the setting reloads the model: without the root the import is missing.
    client.workspace_did_change_configuration(
        types.DidChangeConfigurationParams(settings={"kelvane": {"importRoots": []}})
    )
    await wait_for(client, lambda: "E203" in [d.code for d in client.diagnostics[document]], "the missing import")


CONTRACT = """package org.app
interface Player {
    method play:fast { in { Boolean loud } }
    method play:slow { }
    contract {
        vars { UInt8 count }
        PSM {
            initial idle
            state idle {
                on call play:fast [loud] -> playing { count = 1 }
                on call play:slow -> nowhere
            }
            state playing { on respond play:fast -> idle }
        }
    }
}
"""


@pytest.mark.asyncio
@pytest.mark.parametrize("editor", list(CLIENTS))
async def test_contracts_navigate_and_report(client: Client, tmp_path: pathlib.Path, editor: str) -> None:
    """In the whole language, a contract's triggers lead to their methods and
    its states to their declarations; its faults are published."""
    (tmp_path / "player.fidl").write_text(CONTRACT)
    await client.initialize_session(initialize_params(tmp_path, editor))
    encoding = CLIENTS[editor][1]
    document = open_document(client, tmp_path / "player.fidl")
    problems = await diagnostics_of(client, document, 1)
    assert [(d.code, d.range) for d in problems] == [("E353", span(CONTRACT, "nowhere", encoding))]
    cases = [
        # (where, the text at the definition: where its name starts and its length)
        (position(CONTRACT, "play:fast [", encoding, delta=6), "play:fast {", 0, 4),
        (position(CONTRACT, "play:slow ->", encoding), "play:slow {", 0, 4),
        (position(CONTRACT, "-> playing", encoding, delta=3), "state playing", 6, 7),
        (position(CONTRACT, "initial idle", encoding, delta=8), "state idle", 6, 4),
    ]
    for where, text, delta, length in cases:
        found = await client.text_document_definition_async(
            types.DefinitionParams(text_document=types.TextDocumentIdentifier(uri=document), position=where)
        )
        begin = position(CONTRACT, text, encoding, delta=delta)
        end = types.Position(begin.line, begin.character + length)
        assert found == [types.Location(uri=document, range=types.Range(begin, end))], text
    found = await client.text_document_hover_async(
        types.HoverParams(text_document=types.TextDocumentIdentifier(uri=document),
                          position=position(CONTRACT, "-> nowhere", encoding, delta=4))
    )  # fmt: skip
    assert found is not None and isinstance(found.contents, types.MarkupContent)
    assert found.contents.value == "unresolved state `nowhere`"

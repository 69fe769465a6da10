"""The editing requests of the language server end to end: semantic tokens,
folding and selection ranges, document highlights and links, inlay hints,
rename and quick fixes, on the example project (in the module's dialect)
and on a workspace of whole-language files."""

from __future__ import annotations

import pathlib
import re
import shutil

import pytest
from lsprotocol import types
from pygls.exceptions import JsonRpcException

from lsp_support import EXAMPLE, Client, diagnostics_of, initialize_params, open_document, position, replace, uri

BASE = """package org.base
typeCollection Common {
    struct Point { Int32 x }
    enumeration Level { LOW = 1, MID = LOW + 1, HIGH = Level.MID * 2 }
    typedef Id is UInt32
}
interface Root { }
"""

APP = """package org.app  // °C first
import org.base.* from "base.fidl"
<** @description: Player of °C media
    on two lines **>
interface Player extends Root {
    attribute Common.Id plain
    method play { in { Common.Point p } out { Boolean ok } }
    broadcast changed { out { Common.Point[] points } }
    enumeration More { A = 0x10, B = A * -2 }
    const UInt8 ANSWER = 40 + 2
}
"""

WORKSPACES = ["example", "whole"]
# The file of each workspace the requests are made in, and the one it imports.
MAIN = {"example": "climate/climate_control.fidl", "whole": "app.fidl"}
IMPORTED = {"example": "common/vehicle_types.fidl", "whole": "base.fidl"}


def make(tmp_path: pathlib.Path, kind: str) -> pathlib.Path:
    root = tmp_path / kind
    if kind == "example":
        shutil.copytree(EXAMPLE, root)
    else:
        root.mkdir()
        (root / "base.fidl").write_text(BASE, encoding="utf-8")
        (root / "app.fidl").write_text(APP, encoding="utf-8")
    return root


async def start(client: Client, root: pathlib.Path, kind: str) -> types.InitializeResult:
    # The example project is exact in the module's dialect.
    options = {"dialect": "module"} if kind == "example" else {}
    return await client.initialize_session(initialize_params(root, "vscode", options))


async def opened(client: Client, root: pathlib.Path, name: str, text: str | None = None) -> tuple[str, str]:
    """Opens a file (with `text`, else its own) and waits for its diagnostics."""
    path = root / name
    text = path.read_text("utf-8") if text is None else text
    document = open_document(client, path, text)
    await diagnostics_of(client, document, 1)
    return document, text


def doc(document: str) -> types.TextDocumentIdentifier:
    return types.TextDocumentIdentifier(uri=document)


def index_of(text: str, p: types.Position) -> int:
    """The character index of a position in UTF-16 columns."""
    lines = text.split("\n")
    line = lines[p.line].encode("utf-16-le")[: p.character * 2].decode("utf-16-le")
    return sum(len(lines[i]) + 1 for i in range(p.line)) + len(line)


def range_text(text: str, r: types.Range) -> str:
    return text[index_of(text, r.start) : index_of(text, r.end)]


def apply(text: str, edits: list[types.TextEdit]) -> str:
    for edit in sorted(edits, key=lambda e: -index_of(text, e.range.start)):
        text = text[: index_of(text, edit.range.start)] + edit.new_text + text[index_of(text, edit.range.end) :]
    return text


@pytest.mark.asyncio
async def test_editing_features_are_announced(client: Client, tmp_path: pathlib.Path) -> None:
    result = await start(client, make(tmp_path, "whole"), "whole")
    capabilities = result.capabilities
    tokens = capabilities.semantic_tokens_provider
    assert tokens is not None and tokens.range
    assert isinstance(tokens.full, types.SemanticTokensFullDelta) and tokens.full.delta
    assert "interface" in tokens.legend.token_types and "declaration" in tokens.legend.token_modifiers
    assert capabilities.folding_range_provider and capabilities.selection_range_provider
    assert capabilities.document_highlight_provider and capabilities.inlay_hint_provider
    assert capabilities.document_link_provider is not None
    assert isinstance(capabilities.rename_provider, types.RenameOptions)
    assert capabilities.rename_provider.prepare_provider
    actions = capabilities.code_action_provider
    assert isinstance(actions, types.CodeActionOptions)
    assert list(actions.code_action_kinds or ()) == [types.CodeActionKind.QuickFix]


SEMANTIC = {
    # (token text, occurrence): (type, modifiers)
    "example": [
        (("interface", 0), ("keyword", set())),
        (("ClimateControl", 0), ("interface", {"declaration"})),
        (("VehicleTypes", 1), ("namespace", set())),
        (("Celsius", 0), ("type", set())),
        (("Zone", 0), ("enum", set())),
        (("zone", 0), ("parameter", {"declaration"})),
        (("Boolean", 0), ("type", {"defaultLibrary"})),
        (("setTemperature", 0), ("method", {"declaration"})),
        (("FRONT_WINDOW", 0), ("enumMember", {"declaration", "readonly"})),
        (("<**", 0), ("decorator", set())),
    ],
    "whole": [
        (("org", 0), ("namespace", set())),
        (("Player", 0), ("interface", {"declaration"})),
        (("Root", 0), ("interface", set())),
        (("Point", 0), ("struct", set())),
        (("changed", 0), ("event", {"declaration"})),
        (("A", 1), ("enumMember", {"readonly"})),
        (("ANSWER", 0), ("variable", {"declaration", "readonly"})),
        (("// °C first", 0), ("comment", set())),
        (("    on two lines ", 0), ("comment", {"documentation"})),  # a line of a longer token
    ],
}


def decode(data: list[int], text: str, legend: types.SemanticTokensLegend,
           first_line: int = 0) -> list[tuple[str, str, set[str], int]]:  # fmt: skip
    """(text, type, modifiers, line) of each token, its line delta counted
    from `first_line`."""
    lines = text.split("\n")
    out = []
    line = first_line
    column = 0
    for at in range(0, len(data), 5):
        delta_line, delta_column, length, kind, modifiers = data[at : at + 5]
        line += delta_line
        column = column + delta_column if delta_line == 0 else delta_column
        units = lines[line].encode("utf-16-le")
        piece = units[column * 2 : (column + length) * 2].decode("utf-16-le")
        names = {n for bit, n in enumerate(legend.token_modifiers) if modifiers >> bit & 1}
        out.append((piece, legend.token_types[kind], names, line))
    return out


@pytest.mark.asyncio
@pytest.mark.parametrize("kind", WORKSPACES)
async def test_semantic_tokens(client: Client, tmp_path: pathlib.Path, kind: str) -> None:
    root = make(tmp_path, kind)
    result = await start(client, root, kind)
    legend = result.capabilities.semantic_tokens_provider.legend  # type: ignore[union-attr]
    document, text = await opened(client, root, MAIN[kind])
    full = await client.text_document_semantic_tokens_full_async(
        types.SemanticTokensParams(text_document=doc(document))
    )
    assert full is not None
    tokens = decode(full.data, text, legend)
    for (token, nth), (token_type, modifiers) in SEMANTIC[kind]:
        found = [(t, m) for piece, t, m, _ in tokens if piece == token]
        assert len(found) > nth and found[nth] == (token_type, modifiers), (token, found)
    # A range gives the tokens of the full answer that lie inside it.
    window = types.Range(types.Position(5, 0), types.Position(7, 0))
    part = await client.text_document_semantic_tokens_range_async(
        types.SemanticTokensRangeParams(text_document=doc(document), range=window)
    )
    assert part is not None
    assert decode(part.data, text, legend) == [t for t in tokens if 5 <= t[3] < 7]

    # After an edit, a delta against the last answer gives the new tokens;
    # against an older answer, all of them.
    edited = text.replace("\n", "\n// a comment\n", 3)
    replace(client, document, 2, None, edited)
    delta = await client.text_document_semantic_tokens_full_delta_async(
        types.SemanticTokensDeltaParams(text_document=doc(document), previous_result_id=full.result_id or "")
    )
    assert isinstance(delta, types.SemanticTokensDelta) and len(delta.edits) == 1
    data = list(full.data)
    for edit in delta.edits:
        data[edit.start : edit.start + edit.delete_count] = edit.data or []
    again = await client.text_document_semantic_tokens_full_async(types.SemanticTokensParams(text_document=doc(document)))
    assert again is not None and data == list(again.data)
    assert decode(data, edited, legend)[-1][0] == tokens[-1][0]
    stale = await client.text_document_semantic_tokens_full_delta_async(
        types.SemanticTokensDeltaParams(text_document=doc(document), previous_result_id=full.result_id or "")
    )
    assert isinstance(stale, types.SemanticTokens) and list(stale.data) == list(again.data)


FOLDS = {
    # (the start of a fold's first two lines without indentation, kind) of folds that must be offered
    "example": [("interface ClimateControl {", "region"), ("method setTemperature {", "region"),
                ("in {", "region"), ("/*", "comment"), ("import org", "imports"),
                ("<**\n@description: Controls heating", "comment")],
    "whole": [("interface Player extends Root {", "region"), ("<** @description: Player", "comment")],
}  # fmt: skip


@pytest.mark.asyncio
@pytest.mark.parametrize("kind", WORKSPACES)
async def test_folding_ranges(client: Client, tmp_path: pathlib.Path, kind: str) -> None:
    root = make(tmp_path, kind)
    await start(client, root, kind)
    document, text = await opened(client, root, MAIN[kind])
    folds = await client.text_document_folding_range_async(types.FoldingRangeParams(text_document=doc(document)))
    assert folds
    lines = text.split("\n")
    # Each fold's first two lines without their indentation.
    offered = {("\n".join(line.lstrip(" \t") for line in lines[f.start_line : f.start_line + 2]), f.kind)
               for f in folds}
    for first, fold_kind in FOLDS[kind]:
        assert any(head.startswith(first) and k == fold_kind for head, k in offered), (first, offered)
    for fold in folds:
        assert fold.start_line < fold.end_line
        if fold.kind == types.FoldingRangeKind.Region:
            # The closing brace stays in sight, on the line after the fold.
            assert lines[fold.end_line + 1].strip().startswith("}")


SELECT = {"example": ("VehicleTypes.Zone zone", "Zone"), "whole": ("Common.Point p", "Point")}


@pytest.mark.asyncio
@pytest.mark.parametrize("kind", WORKSPACES)
async def test_selection_ranges_grow_outwards(client: Client, tmp_path: pathlib.Path, kind: str) -> None:
    root = make(tmp_path, kind)
    await start(client, root, kind)
    document, text = await opened(client, root, MAIN[kind])
    line, name = SELECT[kind]
    at = position(text, line, delta=line.index(name) + 1)
    found = await client.text_document_selection_range_async(
        types.SelectionRangeParams(text_document=doc(document), positions=[at])
    )
    assert found and len(found) == 1
    chain = []
    item: types.SelectionRange | None = found[0]
    while item is not None:
        chain.append(range_text(text, item.range))
        item = item.parent
    assert chain[0] == name and chain[1] == line.split()[0] and chain[2] == line
    assert chain[-1] == text
    assert all(inner in outer for inner, outer in zip(chain, chain[1:]))


HIGHLIGHT = {"example": ("DefrostTarget", 2), "whole": ("More", 2)}


@pytest.mark.asyncio
@pytest.mark.parametrize("kind", ["example", "whole"])
async def test_document_highlight(client: Client, tmp_path: pathlib.Path, kind: str) -> None:
    root = make(tmp_path, kind)
    await start(client, root, kind)
    if kind == "whole":
        (root / "app.fidl").write_text(APP.replace("const UInt8 ANSWER", "attribute More mode\n    const UInt8 ANSWER"))
    name, count = HIGHLIGHT[kind]
    document, text = await opened(client, root, MAIN[kind])
    found = await client.text_document_document_highlight_async(
        types.DocumentHighlightParams(text_document=doc(document), position=position(text, name, nth=count - 1))
    )
    assert found is not None
    assert all(range_text(text, h.range) == name for h in found)
    kinds = sorted(h.kind for h in found if h.kind is not None)
    assert kinds == [types.DocumentHighlightKind.Text] + [types.DocumentHighlightKind.Read] * (count - 1)


@pytest.mark.asyncio
@pytest.mark.parametrize("kind", WORKSPACES)
async def test_document_links_name_the_imported_files(client: Client, tmp_path: pathlib.Path, kind: str) -> None:
    root = make(tmp_path, kind)
    await start(client, root, kind)
    document, text = await opened(client, root, MAIN[kind])
    links = await client.text_document_document_link_async(types.DocumentLinkParams(text_document=doc(document)))
    assert links
    targets = {range_text(text, link.range): link.target for link in links}
    imported = root / IMPORTED[kind]
    written = next(t for t in targets if t.strip('"').endswith(imported.name))
    assert targets[written] == uri(imported)


HINTS = {
    "example": (IMPORTED["example"], {"ALL_ZONES = 0xFF": "255"}),
    "whole": (MAIN["whole"], {"A = 0x10": "16", "B = A * -2": "-32", "ANSWER = 40 + 2": "42"}),
}


@pytest.mark.asyncio
@pytest.mark.parametrize("kind", WORKSPACES)
async def test_inlay_hints_show_values(client: Client, tmp_path: pathlib.Path, kind: str) -> None:
    root = make(tmp_path, kind)
    await start(client, root, kind)
    name, expected = HINTS[kind]
    document, text = await opened(client, root, name)
    whole = types.Range(types.Position(0, 0), types.Position(len(text.split("\n")), 0))
    hints = await client.text_document_inlay_hint_async(types.InlayHintParams(text_document=doc(document), range=whole))
    assert hints is not None
    shown = {}
    lines = text.split("\n")
    for hint in hints:
        before = lines[hint.position.line][: hint.position.character]
        shown[next(e for e in expected if before.endswith(e))] = hint.label
    assert shown == expected


RENAMES = {
    # (file, text at the cursor, new name, {file: uses renamed})
    "example": (IMPORTED["example"], "VehicleTypes {", "CarTypes",
                {"common/vehicle_types.fidl": 1, "climate/climate_control.fidl": 4, "climate/climate_types.fidl": 2,
                 "body/seat_adjustment.fidl": 1, "diagnostics/vehicle_diagnostics.fidl": 6}),
    "whole": (MAIN["whole"], "Common.Point p", "Spot",
              {"base.fidl": 1, "app.fidl": 2}),
}  # fmt: skip


@pytest.mark.asyncio
@pytest.mark.parametrize("kind", WORKSPACES)
async def test_rename_across_the_workspace(client: Client, tmp_path: pathlib.Path, kind: str) -> None:
    root = make(tmp_path, kind)
    await start(client, root, kind)
    name, needle, new_name, expected = RENAMES[kind]
    document, text = await opened(client, root, name)
    at = position(text, needle, delta=needle.index(".") + 1 if "." in needle else 1)
    prepared = await client.text_document_prepare_rename_async(
        types.PrepareRenameParams(text_document=doc(document), position=at)
    )
    assert isinstance(prepared, types.PrepareRenamePlaceholder)
    old = prepared.placeholder
    assert range_text(text, prepared.range) == old
    edit = await client.text_document_rename_async(
        types.RenameParams(text_document=doc(document), position=at, new_name=new_name)
    )
    assert edit is not None and edit.changes is not None
    counts = {}
    for target, edits in edit.changes.items():
        relative = pathlib.Path(target.removeprefix("file://")).relative_to(root.resolve()).as_posix()
        file_text = (root / relative).read_text("utf-8")
        assert all(range_text(file_text, e.range) == old and e.new_text == new_name for e in edits)
        counts[relative] = len(edits)
    assert counts == expected


@pytest.mark.asyncio
@pytest.mark.parametrize(
    ("needle", "new_name", "message"),
    [("Point p", "struct", "keyword"), ("Point p", "2x", "not a valid name"), ("Point p", "Level", "already"),
     ("Boolean", "Flag", "basic type"), ("org.app", "x", "package")],
    ids=["keyword", "invalid", "collision", "basic", "package"],
)  # fmt: skip
async def test_rename_refusals_are_errors(client: Client, tmp_path: pathlib.Path, needle: str, new_name: str,
                                          message: str) -> None:  # fmt: skip
    root = make(tmp_path, "whole")
    await start(client, root, "whole")
    document, text = await opened(client, root, "app.fidl")
    at = position(text, needle, delta=len(needle.split()[0]) - 1)
    with pytest.raises(JsonRpcException) as refused:
        await client.text_document_rename_async(
            types.RenameParams(text_document=doc(document), position=at, new_name=new_name)
        )
    assert message in refused.value.message


FIXES = {
    # (file, replacement of its text, diagnostic code, text after the fix)
    "example": (MAIN["example"], ("VehicleTypes.Celsius outside", "VehicleTypes.Celsus outside"), "E201",
                "VehicleTypes.Celsius outside"),
    "whole": (MAIN["whole"], ("Common.Id plain", "Common.Id map"), "W101", "Common.Id ^map"),
}  # fmt: skip


@pytest.mark.asyncio
@pytest.mark.parametrize("kind", WORKSPACES)
async def test_quick_fixes(client: Client, tmp_path: pathlib.Path, kind: str) -> None:
    root = make(tmp_path, kind)
    await start(client, root, kind)
    name, (old, new), code, expected = FIXES[kind]
    text = (root / name).read_text("utf-8").replace(old, new)
    document = open_document(client, root / name, text)
    diagnostics = [d for d in await diagnostics_of(client, document, 1) if d.code == code]
    assert diagnostics, code
    actions = await client.text_document_code_action_async(
        types.CodeActionParams(
            text_document=doc(document), range=diagnostics[0].range,
            context=types.CodeActionContext(diagnostics=diagnostics),
        )
    )  # fmt: skip
    assert actions
    action = actions[0]
    assert isinstance(action, types.CodeAction) and action.kind == types.CodeActionKind.QuickFix
    assert list(action.diagnostics or ()) == [diagnostics[0]] and action.is_preferred
    assert action.edit is not None and action.edit.changes is not None
    fixed = apply(text, action.edit.changes[document])
    assert expected in fixed and new not in fixed


async def actions_for(client: Client, document: str, lines: int) -> dict[str, types.CodeAction]:
    """The code actions of a whole document, by title."""
    diagnostics = await diagnostics_of(client, document, 1)
    everything = types.Range(types.Position(0, 0), types.Position(lines, 0))
    actions = await client.text_document_code_action_async(
        types.CodeActionParams(text_document=doc(document), range=everything,
                               context=types.CodeActionContext(diagnostics=list(diagnostics)))
    )  # fmt: skip
    assert actions
    return {a.title: a for a in actions if isinstance(a, types.CodeAction)}


@pytest.mark.asyncio
async def test_missing_import_and_overload_fixes(client: Client, tmp_path: pathlib.Path) -> None:
    root = make(tmp_path, "whole")
    await start(client, root, "whole")
    text = "package org.base\ninterface Other {\n    attribute Common.Point p\n}\n"
    document = open_document(client, root / "other.fidl", text)
    added = (await actions_for(client, document, 4))['Add `import model "base.fidl"`']
    assert added.edit is not None and added.edit.changes is not None
    assert [(e.range.start, e.new_text) for e in added.edit.changes[document]] == [
        (types.Position(1, 0), 'import model "base.fidl"\n')
    ]
    text = "package a\ninterface I {\n    method get { }\n    method get { in { UInt8 id } }\n}\n"
    document = open_document(client, root / "over.fidl", text)
    titles = await actions_for(client, document, 5)
    selectors = {re.findall(r"`(:\w+)`", t)[0]: a for t, a in titles.items() if "selector" in t}
    assert sorted(selectors) == [":id", ":v1"]
    # Two overloads without selectors are one name declared twice (E104).
    assert {d.code for a in selectors.values() for d in a.diagnostics or ()} == {"E104"}
    edits = [e for a in selectors.values() if a.edit and a.edit.changes for e in a.edit.changes[document]]
    assert apply(text, edits) == text.replace("get {", "get:v1 {", 1).replace("get { in", "get:id { in")


@pytest.mark.parametrize("encoding", ["utf-16", "utf-8", "utf-32"])
@pytest.mark.parametrize(
    "text",
    ["a\nb\r\nc\rd\n\ne", "°C 𝄞 x\r\ny °\rz", "\r\r\n\n"],
    ids=["mixed-breaks", "non-ascii", "breaks-only"],
)
def test_rename_positions_of_closed_files_match_the_line_table(text: str, encoding: str) -> None:
    # A rename counts positions in closed files without their line table:
    # the two agree at every offset that is not inside a character or "\r\n".
    from kelvane_tools.lsp.handlers import _ranges_in_text
    from kelvane_tools.lsp.text import LineTable

    data = text.encode()
    table = LineTable(data)
    offsets = [o for o in range(len(data) + 1)
               if not (o < len(data) and data[o] & 0xC0 == 0x80 or data[o - 1 : o + 1] == b"\r\n")]  # fmt: skip
    spans = list(zip(offsets, offsets[1:])) + [(o, o) for o in offsets]
    for (start, end), found in zip(spans, _ranges_in_text(data, spans, encoding)):
        assert (found.start.line, found.start.character) == table.position(start, encoding), start
        assert (found.end.line, found.end.character) == table.position(end, encoding), end

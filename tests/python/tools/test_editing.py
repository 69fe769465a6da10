"""The editor features read from the syntax tree and the project model:
the native token and node arrays, semantic tokens, folding and selection
ranges, inlay hints of values, rename across a project and quick fixes."""

from __future__ import annotations

import pathlib
import re
import shutil

import pytest

from kelvane_tools import _native, check_text, editing, refactor
from kelvane_tools.project import Project

ROOT = pathlib.Path(__file__).resolve().parents[3]
EXAMPLE = ROOT / "examples" / "project"

BASE = """package org.base
typeCollection Common {
    struct Point { Int32 x }
    enumeration Level { LOW = 1, MID = LOW + 1, HIGH = Level.MID * 2 }
    const UInt8 MAX = 10
    const UInt8 TWICE = Common.MAX * 2
    typedef Id is UInt32
}
interface Root { }
"""

# A whole-language file: non-ASCII text before tokens on their lines, a
# comment over two lines, an escaped keyword as a name.
APP = """package org.app  // °C 𝄞 before nothing
import org.base.* from "base.fidl"
<** @description: Player of °C media **>
interface Player extends Root {
    attribute Common.Id plain
    attribute org.base.Common.Point there
    method play { in { Common.Point p } out { Boolean ok } }
    broadcast changed { out { Int32[] values } }
    /* °C a block
       comment */ enumeration More { A = 0x10, B = A * -2, C }
    const UInt8 ANSWER = 40 + 2
    struct Pos { Int32 ^map }
    const String TEXT = "°C"
    const Boolean NOT = !true
    const Double HALF = 1.5d / 3
    const UInt8 PLAIN = 7
}
"""

OTHER = """package org.other
import org.base.Common.* from "base.fidl"
interface Other {
    attribute Point p
}
"""


@pytest.fixture
def project(tmp_path: pathlib.Path) -> Project:
    for name, text in {"base.fidl": BASE, "app.fidl": APP, "other.fidl": OTHER}.items():
        (tmp_path / name).write_text(text, encoding="utf-8")
    return Project([str(tmp_path)])


def _file(project: Project, name: str):  # type: ignore[no-untyped-def]
    found = [f for f in project.files if f.path.endswith("/" + name)]
    assert found, name
    return found[0]


# --- the native arrays ---------------------------------------------------------


@pytest.mark.parametrize(
    "text",
    [APP, BASE, "", "package", "interface { } } <** @x", "/* open", "package a\n" + "(" * 5000],
    ids=["whole-language", "base", "empty", "one-keyword", "broken", "open-comment", "deep"],
)
def test_syntax_arrays_cover_the_text(text: str) -> None:
    data = text.encode()
    tree = editing.Syntax(data)
    # Tokens are in order, do not overlap, and only blanks lie between them.
    at = 0
    for start, end in zip(tree.token_starts, tree.token_ends):
        assert at <= start <= end
        assert not data[at:start].strip(), data[at:start]
        at = end
    assert not data[at:].strip()
    # Each node lies inside its parent; the root is the whole text's.
    assert tree.node_parents[0] == 0xFFFFFFFF and _native.NODE_KINDS[tree.node_kinds[0]] == "File"
    for node in range(1, len(tree.node_kinds)):
        parent = tree.node_parents[node]
        assert parent < node
        assert tree.node_starts[parent] <= tree.node_starts[node] <= tree.node_ends[node] <= tree.node_ends[parent]


def test_syntax_keeps_comments_and_names_kinds() -> None:
    data = b"package a // note\n/* block */ interface I { }"
    tree = editing.Syntax(data)
    kinds = [_native.TOKEN_KINDS[k] for k in tree.token_kinds]
    assert kinds == ["KwPackage", "Ident", "LineComment", "BlockComment", "KwInterface", "Ident", "LBrace", "RBrace"]
    assert "interface" in _native.KEYWORDS and "Int32" in _native.KEYWORDS and "Foo" not in _native.KEYWORDS


# --- semantic tokens -----------------------------------------------------------


def _decode(encoded: list[int], text: str, encoding: str) -> list[tuple[str, str, frozenset[str]]]:
    """The tokens of the protocol's relative encoding as (text, type,
    modifiers), reading columns in code units of `encoding`."""
    lines = re.split(r"\r\n|\r|\n", text)

    def index(line: str, units: int) -> int:
        count = 0
        for i, char in enumerate(line):
            if count >= units:
                return i
            count += len(char.encode("utf-16-le")) // 2 if encoding == "utf-16" else (
                len(char.encode()) if encoding == "utf-8" else 1)  # fmt: skip
        return len(line)

    out = []
    line = column = 0
    for at in range(0, len(encoded), 5):
        delta_line, delta_column, length, kind, modifiers = encoded[at : at + 5]
        line += delta_line
        column = column + delta_column if delta_line == 0 else delta_column
        start = index(lines[line], column)
        end = index(lines[line], column + length)
        names = frozenset(n for bit, n in enumerate(editing.TOKEN_MODIFIERS) if modifiers >> bit & 1)
        out.append((lines[line][start:end], editing.TOKEN_TYPES[kind], names))
    return out


def _tokens(project: Project, name: str, encoding: str = "utf-16") -> list[tuple[str, str, frozenset[str]]]:
    file = _file(project, name)
    found = editing.highlights(editing.syntax_of(file.data), editing.resolved_kinds(project, file))
    return _decode(editing.encode_tokens(found, file.data, encoding), file.text, encoding)


DECL = frozenset({"declaration"})
SEMANTIC = [
    # (token text, occurrence, type, modifiers)
    ("package", 0, "keyword", frozenset()),
    ("org", 0, "namespace", frozenset()),
    ("app", 0, "namespace", DECL),
    ("// °C 𝄞 before nothing", 0, "comment", frozenset()),
    ('"base.fidl"', 0, "string", frozenset()),
    ("<**", 0, "decorator", frozenset()),
    ("@description", 0, "decorator", frozenset()),
    ("Player", 0, "interface", DECL),
    ("Root", 0, "interface", frozenset()),  # resolved to an interface
    ("Common", 0, "namespace", frozenset()),
    ("Id", 0, "type", frozenset()),  # a typedef
    ("plain", 0, "property", DECL),
    ("play", 0, "method", DECL),
    ("Point", 0, "struct", frozenset()),
    ("p", 0, "parameter", DECL),
    ("Boolean", 0, "type", frozenset({"defaultLibrary"})),
    ("changed", 0, "event", DECL),
    ("/* °C a block", 0, "comment", frozenset()),  # cut at the line break
    ("       comment */", 0, "comment", frozenset()),
    ("More", 0, "enum", DECL),
    ("A", 0, "enumMember", frozenset({"declaration", "readonly"})),
    ("A", 1, "enumMember", frozenset({"readonly"})),  # in B's value
    ("0x10", 0, "number", frozenset()),
    ("*", 0, "operator", frozenset()),
    ("ANSWER", 0, "variable", frozenset({"declaration", "readonly"})),
    ("^map", 0, "property", DECL),  # an escaped keyword is a name
    ('"°C"', 0, "string", frozenset()),
    ("true", 0, "keyword", frozenset()),
]


@pytest.mark.parametrize(("text", "nth", "kind", "modifiers"), SEMANTIC,
                         ids=[f"{c[0][:16]}#{c[1]}" for c in SEMANTIC])  # fmt: skip
def test_semantic_tokens_tell_names_by_what_they_are(project: Project, text: str, nth: int, kind: str,
                                                     modifiers: frozenset[str]) -> None:  # fmt: skip
    found = [(k, m) for t, k, m in _tokens(project, "app.fidl") if t == text]
    assert len(found) > nth, f"{text!r} not among the tokens"
    assert found[nth] == (kind, modifiers)


@pytest.mark.parametrize("encoding", ["utf-16", "utf-8", "utf-32"])
def test_semantic_token_columns_count_code_units(project: Project, encoding: str) -> None:
    # Every token decodes to the text of one of the tree's tokens (or of a
    # line of one), whatever the encoding: columns past "°C" and "𝄞" hold.
    file = _file(project, "app.fidl")
    tree = editing.syntax_of(file.data)
    pieces = set()
    for start, end in zip(tree.token_starts, tree.token_ends):
        pieces.update(re.split(r"\r\n|\r|\n", file.data[start:end].decode()))
    decoded = _tokens(project, "app.fidl", encoding)
    assert decoded and all(text in pieces for text, _, _ in decoded)
    assert ("changed", "event", DECL) in decoded


def test_semantic_tokens_of_a_range_are_those_inside_it(project: Project) -> None:
    file = _file(project, "app.fidl")
    found = editing.highlights(editing.syntax_of(file.data), editing.resolved_kinds(project, file))
    start = file.data.index(b"    method play")
    end = file.data.index(b"\n", start)
    encoded = editing.encode_tokens(found, file.data, "utf-16", start, end)
    # The first token's line is absolute: the line of `method`.
    assert encoded[0] == file.data.count(b"\n", 0, start)
    texts = [t for t, _, _ in _decode([0, *encoded[1:]], file.text.splitlines()[encoded[0]], "utf-16")]
    assert texts[:3] == ["method", "play", "in"] and texts[-1] == "ok"


# --- folding, selection, inlay hints -------------------------------------------

FOLDED = """package a
import x.* from "x.fidl"
import y.* from "y.fidl"
// first
// second
interface I {
    <** @description: one
        two **>
    method m {
        in { UInt8 a }
    }
    /* a
       b */
}
"""


def test_folding_ranges(tmp_path: pathlib.Path) -> None:
    data = FOLDED.encode()
    found = {(fold.kind, data.count(b"\n", 0, fold.start), data.count(b"\n", 0, fold.end))
             for fold in editing.folding_ranges(editing.Syntax(data))}  # fmt: skip
    multi_line = {fold for fold in found if fold[1] != fold[2]}
    assert multi_line == {
        ("imports", 1, 2),
        ("comment", 3, 4),  # the run of line comments
        ("region", 5, 13),  # the interface
        ("comment", 6, 7),  # the annotation block
        ("region", 8, 10),  # the method, from its keyword past the annotations
        ("comment", 11, 12),  # the block comment
    }


@pytest.mark.parametrize(
    "text",
    [APP, FOLDED, "", "package a\ninterface I { method m { in { } } }",
     "interface { attribute  method m { in { UInt8 } } const = }"],
    ids=["whole-language", "folded", "empty", "nested-empty", "missing-parts"],
)  # fmt: skip
def test_nodes_at_is_the_chain_out_of_the_last_node_holding_the_offset(text: str) -> None:
    # The innermost node is the last one in preorder whose span holds the
    # offset (at a boundary the node that starts there), found by bisection.
    tree = editing.Syntax(text.encode())
    count = len(tree.node_kinds)

    for offset in range(len(text.encode()) + 1):
        holding = {n for n in range(count)
                   if tree.node_starts[n] <= offset <= tree.node_ends[n] and tree.node_starts[n] < tree.node_ends[n]}
        chain = tree.nodes_at(offset)
        assert chain[-1] == 0
        assert all(tree.node_parents[inner] == outer for inner, outer in zip(chain, chain[1:]))
        if holding:
            assert set(chain) <= holding
            assert chain[0] == max(holding), offset


def test_selection_ranges_grow_from_the_name_out() -> None:
    data = APP.encode()
    at = data.index(b"Point p") + 2
    spans = [data[s:e].decode() for s, e in editing.selection_ranges(editing.Syntax(data), at)]
    assert spans[:4] == ["Point", "Common.Point", "Common.Point p", "in { Common.Point p }"]
    assert spans[-1] == APP
    # Each holds the one before it.
    assert all(inner in outer for inner, outer in zip(spans, spans[1:]))


@pytest.mark.parametrize(
    ("declaration", "label"),
    [("A = 0x10", "16"), ("B = A * -2", "-32"), ("ANSWER = 40 + 2", "42"), ("NOT = !true", "false"),
     ("HALF = 1.5d / 3", "0.5"), ("PLAIN = 7", None), ('TEXT = "°C"', None), ("C }", None)],
    ids=["hex", "named", "sum", "not", "real", "decimal-literal", "string-literal", "no-value"],
)  # fmt: skip
def test_inlay_hints_show_values_the_text_does_not(project: Project, declaration: str, label: str | None) -> None:
    file = _file(project, "app.fidl")
    line = declaration.split(" = ")[0]
    hints = {h.declaration.name: h for h in editing.inlay_hints(file)}
    if label is None:
        assert line.split()[0] not in hints
        return
    hint = hints[line]
    assert hint.label == label
    # Shown right after the value expression.
    assert file.data[: hint.at].decode().endswith(declaration)


# --- rename ----------------------------------------------------------------------


def _apply(project: Project, edits: list[refactor.Edit]) -> dict[str, str]:
    """The texts of every file with the edits made."""
    texts = {f.key: f.data for f in project.files}
    for edit in sorted(edits, key=lambda e: -e.start):
        data = texts[edit.file.key]
        texts[edit.file.key] = data[: edit.start] + edit.text.encode() + data[edit.end :]
    return {key: data.decode() for key, data in texts.items()}


RENAMES = [
    # (file, text at the cursor, occurrence, new name, texts the edited files then hold)
    ("base.fidl", "Common {", 0, "Shared",
     ["typeCollection Shared {", "attribute Shared.Id", "import org.base.Shared.* from", "org.base.Shared.Point",
      "TWICE = Shared.MAX"]),  # container: its members' qualified uses and imports of it
    ("base.fidl", "Point {", 0, "Spot",
     ["struct Spot {", "in { Common.Spot p }", "attribute Spot p", "attribute org.base.Common.Spot there"]),
    ("app.fidl", "Point p", 0, "Spot", ["struct Spot {", "in { Common.Spot p }", "attribute Spot p"]),
    ("app.fidl", "Common.Point", 0, "Shared", ["typeCollection Shared {", "in { Shared.Point p }"]),
    ("base.fidl", "LOW", 0, "LOWEST", ["LOWEST = 1, MID = LOWEST + 1"]),
    ("base.fidl", "MID", 0, "MIDDLE", ["MIDDLE = LOW + 1", "Level.MIDDLE * 2"]),
    ("base.fidl", "Level", 0, "Grade", ["enumeration Grade {", "HIGH = Grade.MID * 2"]),
    ("base.fidl", "MAX", 0, "LIMIT", ["UInt8 LIMIT = 10", "TWICE = Common.LIMIT * 2"]),
    ("app.fidl", "Root", 0, "Base", ["interface Base { }", "Player extends Base {"]),
    ("app.fidl", "plain", 0, "^map", ["attribute Common.Id ^map"]),
    ("app.fidl", "play", 0, "start", ["method start {"]),
]


@pytest.mark.parametrize(("name", "needle", "nth", "new_name", "expected"), RENAMES,
                         ids=[f"{c[0]}:{c[1]}->{c[3]}" for c in RENAMES])  # fmt: skip
def test_rename_changes_every_use_and_keeps_resolutions(
    project: Project, name: str, needle: str, nth: int, new_name: str, expected: list[str]
) -> None:
    file = _file(project, name)
    at = -1
    for _ in range(nth + 1):
        at = file.data.index(needle.encode(), at + 1)
    before = [(pathlib.Path(r.file.path).name, r.location.start, res.status)
              for f in project.files for r, res in project.resolutions(f)]  # fmt: skip
    texts = _apply(project, refactor.rename(project, file, at + 1, new_name))
    joined = "\n".join(texts.values())
    for text in expected:
        assert text in joined
    # The renamed project resolves exactly as before, with no new problems.
    renamed = Project(texts=texts)
    after = [res.status for f in renamed.files for _, res in renamed.resolutions(f)]
    assert after == [status for _, _, status in before]
    assert not [d for d in renamed.diagnostics() if d.severity.value == "error"]


@pytest.mark.parametrize(
    ("name", "needle", "new_name", "message"),
    [
        ("base.fidl", "Point {", "struct", "is a keyword"),
        ("base.fidl", "Point {", "9lives", "not a valid name"),
        ("base.fidl", "Point {", "Point.X", "not a valid name"),
        ("base.fidl", "Point {", "Level", "enumeration named 'Level' is declared in Common"),
        ("base.fidl", "LOW", "MID", "enumerator named 'MID'"),
        ("app.fidl", "p }", "ok", "parameter named 'ok'"),  # in and out parameters share a scope
        ("base.fidl", "Root", "Common", "named 'Common'"),
        ("app.fidl", "Int32[]", "Foo", "basic type"),
        ("app.fidl", "org.app", "x", "package"),
        ("app.fidl", "org.base.*", "x", "import"),
        ("app.fidl", "attribute", "x", "no name here"),
        ("app.fidl", '"base.fidl"', "x", "import"),
    ],
    ids=["keyword", "digit", "dotted", "sibling-type", "sibling-enumerator", "parameter", "container", "basic",
         "package", "import-namespace", "keyword-position", "import-path"],
)  # fmt: skip
def test_rename_refuses_with_a_reason(project: Project, name: str, needle: str, new_name: str, message: str) -> None:
    file = _file(project, name)
    with pytest.raises(refactor.RenameRefused, match=re.escape(message)):
        refactor.rename(project, file, file.data.index(needle.encode()) + 1, new_name)


def test_rename_on_the_example_project(tmp_path: pathlib.Path) -> None:
    root = tmp_path / "project"
    shutil.copytree(EXAMPLE, root)
    project = Project([str(root)])
    file = project.file(str(root / "common" / "vehicle_types.fidl"))
    assert file is not None
    edits = refactor.rename(project, file, file.data.index(b"VehicleTypes {"), "CarTypes")
    # Every file that names a type of the collection, qualified by it.
    assert {pathlib.Path(e.file.path).name for e in edits} == {
        "vehicle_types.fidl", "climate_control.fidl", "climate_types.fidl", "seat_adjustment.fidl",
        "vehicle_diagnostics.fidl",
    }  # fmt: skip
    texts = _apply(project, edits)
    assert "VehicleTypes" not in "".join(texts.values()).replace("vehicle_types", "")
    assert not [d for d in Project(texts=texts).diagnostics() if d.severity.value == "error"]


# --- quick fixes -----------------------------------------------------------------


def _fixed(text: str, fixes: list[refactor.Fix]) -> str:
    data = text.encode()
    for edit in sorted((e for fix in fixes for e in fix.edits), key=lambda e: -e.start):
        data = data[: edit.start] + edit.text.encode() + data[edit.end :]
    return data.decode()


QUICK = [
    # (code, the file with the problem, its text after the fix)
    ("E201", "package org.other\nimport org.base.* from \"base.fidl\"\ninterface O { attribute Common.Pont p }\n",
     "package org.other\nimport org.base.* from \"base.fidl\"\ninterface O { attribute Common.Point p }\n"),
    ("W201", "package org.base\ninterface O { attribute Common.Point p }\n",
     "package org.base\nimport model \"base.fidl\"\ninterface O { attribute Common.Point p }\n"),
    ("W201", "package org.base\nimport model \"other.fidl\"\ninterface O { attribute Common.Point p }\n",
     "package org.base\nimport model \"other.fidl\"\nimport model \"base.fidl\"\n"
     "interface O { attribute Common.Point p }\n"),
    ("W101", "package a\ninterface O { attribute UInt8 map }\n", "package a\ninterface O { attribute UInt8 ^map }\n"),
]


@pytest.mark.parametrize(("code", "text", "expected"), QUICK, ids=["did-you-mean", "import", "import-after", "escape"])
def test_quick_fixes(tmp_path: pathlib.Path, code: str, text: str, expected: str) -> None:
    (tmp_path / "base.fidl").write_text(BASE)
    path = tmp_path / "o.fidl"
    path.write_text(text)
    if code == "W101":
        diagnostics = check_text(text, str(path))
    else:
        diagnostics = Project([str(tmp_path)]).diagnostics(str(path))
    assert code in {d.code for d in diagnostics}
    fixes = refactor.quick_fixes(text.encode(), diagnostics, 0, len(text.encode()))
    assert [fix.diagnostic.code for fix in fixes if fix.diagnostic] == [code]
    assert _fixed(text, fixes) == expected


OVERLOADED = """package a
interface I {
    method get { in { UInt8 id } out { UInt8 v } }
    method get { in { String name } }
    method get:byKey { in { UInt8 key } }
    method get { }
    method other { }
}
"""


def test_overloads_get_selectors(tmp_path: pathlib.Path) -> None:
    path = str(tmp_path / "o.fidl")
    project = Project(texts={path: OVERLOADED})
    file = project.file(path)
    assert file is not None
    fixes = refactor.selector_fixes(file, 0, len(file.data))
    fixed = _fixed(OVERLOADED, fixes)
    assert re.findall(r"method (\S+)", fixed) == ["get:id", "get:name", "get:byKey", "get:v1", "other"]
    # The fixed file has no overload left without a selector.
    again = Project(texts={path: fixed}).file(path)
    assert again is not None and refactor.overloads(again) == []

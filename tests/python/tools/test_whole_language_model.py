"""The typed model of the whole language on `Declaration`: flags, selectors,
bases, managed interfaces, map/array element types, errors and the values of
enumerators and constants, for files the module loads and files only the
whole language reads; references of every role resolve across files."""

from __future__ import annotations

import pathlib
from typing import Any

import pytest

from kelvane_tools import _native
from kelvane_tools.project import Declaration, Kind, Project, Role, TypeReference
from kelvane_tools.values import evaluate

BASE = """package org.base
interface Root { }
interface Helper { }
typeCollection Common {
    struct Point { Int32 x }
    union Either { Int32 i }
    enumeration Errors { NONE, BAD }
    typedef Id is UInt32
}
"""

WHOLE = """package org.app
import org.base.* from "base.fidl"
interface Player extends Root manages Helper, org.base.Helper {
    version { major 2 minor 1 }
    attribute Int32[] list readonly noRead
    attribute Int32 quiet noSubscriptions
    attribute Common.Id plain
    method play:fast fireAndForget { in { Common.Point p } }
    method play:slow { error Common.Errors }
    method stop { error extends Common.Errors { STUCK = 10 } }
    method nothing { }
    broadcast changed:one selective { out { Int32[] values } }
    broadcast plain { }
    public struct Pos extends Common.Point { Int32 z }
    struct Shape polymorphic { }
    union Value extends Common.Either { String s }
    public enumeration More extends Common.Errors { A = 0x10, B = A * -2, C, D = 0b101 / 2, E = -7 / 2 }
    public map Table { Common.Id to Common.Point[] }
    array Ids of Common.Id
    public typedef Alias is Int32
    const UInt8 ANSWER = 40 + 2
    const Int32[] LIST = [1, 2, ANSWER]
    const Common.Point ORIGIN = { x: 0, y: -1 }
    const Table NAMES = [1 => "one", 2 => 'two']
    const Boolean FLAG = !(1 < 2) || true && false
    const Double HALF = 1.5d / 3
    const String TEXT = "a\\"b"
    const UInt8 UNKNOWN = Missing + 1
}
"""

MODULE = """package org.plain
typeCollection Types {
    enumeration Level { LOW = 1, MID, HIGH = 0x20 }
    struct Pair { UInt8 a String[] b }
}
interface Plain {
    attribute UInt8 level
    method get { in { UInt8 x } }
}
"""


@pytest.fixture(scope="module")
def project(tmp_path_factory: pytest.TempPathFactory) -> Project:
    root: pathlib.Path = tmp_path_factory.mktemp("model")
    for name, text in {"base.fidl": BASE, "whole.fidl": WHOLE, "module.fidl": MODULE}.items():
        (root / name).write_text(text)
    return Project([str(root)])


def _decl(project: Project, qualified_name: str) -> Declaration:
    for decl in project.declarations():
        if decl.qualified_name == qualified_name:
            return decl
    raise AssertionError(f"no declaration {qualified_name}")


def _shown(value: Any) -> Any:
    """References as (text, role, is_array), declarations as (kind, name)."""
    if isinstance(value, TypeReference):
        return (value.text, value.role, value.is_array)
    if isinstance(value, Declaration):
        return (value.kind, value.name)
    if isinstance(value, list) and value and isinstance(value[0], TypeReference):
        return [_shown(item) for item in value]
    return value


P = "org.app.Player"

CASES = [
    # interfaces
    (P, "base", ("Root", Role.BASE, False)),
    (P, "manages", [("Helper", Role.MANAGES, False), ("org.base.Helper", Role.MANAGES, False)]),
    (P, "version", (Kind.VERSION, None)),
    (P, "type", None),
    ("org.base.Root", "base", None),
    ("org.base.Root", "manages", []),
    ("org.base.Root", "version", None),
    # attributes
    (f"{P}.list", "type", ("Int32", Role.TYPE, True)),
    (f"{P}.list", "is_array", True),
    (f"{P}.list", "readonly", True),
    (f"{P}.list", "no_read", True),
    (f"{P}.list", "no_subscriptions", False),
    (f"{P}.quiet", "readonly", False),
    (f"{P}.quiet", "no_subscriptions", True),
    (f"{P}.plain", "is_array", False),
    # methods and broadcasts
    (f"{P}.play", "selector", "fast"),
    (f"{P}.play", "fire_and_forget", True),
    (f"{P}.play", "error", None),
    (f"{P}.play.p", "type", ("Common.Point", Role.TYPE, False)),
    (f"{P}.nothing", "selector", None),
    (f"{P}.nothing", "fire_and_forget", False),
    (f"{P}.changed", "selector", "one"),
    (f"{P}.changed", "selective", True),
    (f"{P}.changed.values", "is_array", True),
    (f"{P}.plain", "selective", False),
    # types
    (f"{P}.Pos", "base", ("Common.Point", Role.BASE, False)),
    (f"{P}.Pos", "public", True),
    (f"{P}.Pos", "polymorphic", False),
    (f"{P}.Pos", "type", None),
    (f"{P}.Shape", "polymorphic", True),
    (f"{P}.Shape", "public", False),
    (f"{P}.Shape", "base", None),
    (f"{P}.Value", "base", ("Common.Either", Role.BASE, False)),
    (f"{P}.More", "base", ("Common.Errors", Role.BASE, False)),
    (f"{P}.More", "public", True),
    (f"{P}.Table", "key_type", ("Common.Id", Role.KEY, False)),
    (f"{P}.Table", "value_type", ("Common.Point", Role.VALUE, True)),
    (f"{P}.Table", "public", True),
    (f"{P}.Ids", "element_type", ("Common.Id", Role.ELEMENT, False)),
    (f"{P}.Ids", "public", False),
    (f"{P}.Alias", "type", ("Int32", Role.TYPE, False)),
    (f"{P}.Alias", "public", True),
    # enumerators: implicit values are None
    (f"{P}.More.A", "value", 16),
    (f"{P}.More.A", "expression", "0x10"),
    (f"{P}.More.B", "value", -32),
    (f"{P}.More.C", "value", None),
    (f"{P}.More.C", "expression", None),
    (f"{P}.More.D", "value", 2),
    (f"{P}.More.E", "value", -3),
    # constants
    (f"{P}.ANSWER", "value", 42),
    (f"{P}.ANSWER", "expression", "40 + 2"),
    (f"{P}.ANSWER", "type", ("UInt8", Role.TYPE, False)),
    (f"{P}.LIST", "value", [1, 2, 42]),
    (f"{P}.LIST", "is_array", True),
    (f"{P}.ORIGIN", "value", {"x": 0, "y": -1}),
    (f"{P}.NAMES", "value", {1: "one", 2: "two"}),
    (f"{P}.FLAG", "value", False),
    (f"{P}.HALF", "value", 0.5),
    (f"{P}.TEXT", "value", 'a"b'),
    (f"{P}.UNKNOWN", "value", None),
    (f"{P}.UNKNOWN", "expression", "Missing + 1"),
    # a file the module loads: types and enumerator values, no flags
    ("org.plain.Types.Level.LOW", "value", 1),
    ("org.plain.Types.Level.MID", "value", None),
    ("org.plain.Types.Level.HIGH", "value", 32),
    ("org.plain.Types.Level.HIGH", "expression", "0x20"),
    ("org.plain.Types.Pair.b", "is_array", True),
    ("org.plain.Types.Pair", "base", None),
    ("org.plain.Types.Pair", "public", False),
    ("org.plain.Plain", "base", None),
    ("org.plain.Plain.level", "readonly", False),
    ("org.plain.Plain.level", "type", ("UInt8", Role.TYPE, False)),
    ("org.plain.Plain.get", "selector", None),
    ("org.plain.Plain.get", "error", None),
    # properties of other kinds are empty
    ("org.plain.Types.Level", "value", None),
    ("org.plain.Types.Level.LOW", "selector", None),
]


@pytest.mark.parametrize(
    "name, prop, expected", [pytest.param(*case, id=f"{case[0].rsplit('.', 1)[-1]}-{case[1]}") for case in CASES]
)
def test_properties(project: Project, name: str, prop: str, expected: Any) -> None:
    assert _shown(getattr(_decl(project, name), prop)) == expected


def test_method_errors(project: Project) -> None:
    """`error X` gives the reference; an inline error its declaration, with
    the base it extends and its enumerators."""
    slow = [d for d in _decl(project, P).children if d.kind == Kind.METHOD and d.selector == "slow"]
    assert _shown(slow[0].error) == ("Common.Errors", Role.ERROR, False)
    inline = _decl(project, f"{P}.stop").error
    assert isinstance(inline, Declaration) and inline.kind == Kind.ERROR
    assert _shown(inline.base) == ("Common.Errors", Role.BASE, False)
    assert [(e.name, e.value) for e in inline.children] == [("STUCK", 10)]


@pytest.mark.parametrize(
    "owner, prop, target",
    [
        pytest.param(P, "base", "org.base.Root", id="interface-base"),
        pytest.param(f"{P}.Pos", "base", "org.base.Common.Point", id="struct-base"),
        pytest.param(f"{P}.Value", "base", "org.base.Common.Either", id="union-base"),
        pytest.param(f"{P}.More", "base", "org.base.Common.Errors", id="enumeration-base"),
        pytest.param(f"{P}.Table", "key_type", "org.base.Common.Id", id="map-key"),
        pytest.param(f"{P}.Table", "value_type", "org.base.Common.Point", id="map-value"),
        pytest.param(f"{P}.Ids", "element_type", "org.base.Common.Id", id="array-element"),
        pytest.param(f"{P}.stop", "error", "org.base.Common.Errors", id="inline-error-base"),
    ],
)
def test_references_of_every_role_resolve_across_files(
    project: Project, owner: str, prop: str, target: str
) -> None:
    ref = getattr(_decl(project, owner), prop)
    if isinstance(ref, Declaration):
        ref = ref.base
    assert isinstance(ref, TypeReference)
    found = project.resolve(ref)
    assert found is not None and found.qualified_name == target
    assert ref in project.references_to(found)


def test_managed_interfaces_and_method_error_resolve(project: Project) -> None:
    manages = _decl(project, P).manages
    assert [project.resolve(ref).qualified_name for ref in manages] == ["org.base.Helper"] * 2  # type: ignore[union-attr]
    slow = [d for d in _decl(project, P).children if d.kind == Kind.METHOD and d.selector == "slow"][0]
    assert isinstance(slow.error, TypeReference)
    assert project.resolve(slow.error) is _decl(project, "org.base.Common.Errors")


def test_type_is_never_a_base(project: Project) -> None:
    """`type` keeps giving what it gave: the first reference that is not a
    base or a managed interface, built one by one or with the whole file."""
    fresh = Project([project.file(_decl(project, P).file.path).path])  # type: ignore[union-attr]
    source = fresh.files[0]
    interface = source.declaration(source.model.children(-1)[2])  # type: ignore[union-attr]
    assert interface.kind == Kind.INTERFACE and interface.type is None
    assert _decl(project, P).type is None


def test_native_rows_keep_their_length_and_name_new_fields(project: Project) -> None:
    model = _decl(project, P).file.model
    assert model is not None
    row = model.declaration(_decl(project, f"{P}.list")._index)
    assert len(row) == 12 and row.name == "list" and row[7] == "list"
    assert [_native.DECLARATION_FLAGS[bit] for bit in range(7) if row.flags >> bit & 1] == ["readonly", "no_read"]
    ref = model.references()[0]
    assert len(ref) == 6 and _native.REFERENCE_ROLES[ref.role] == "base" and ref.text == "Root"


@pytest.mark.parametrize(
    "text, expected",
    [
        pytest.param("1 + 2 * 3", 7, id="precedence"),
        pytest.param("(1 + 2) * 3", 9, id="parentheses"),
        pytest.param("-7 / 2", -3, id="division-truncates"),
        pytest.param("7 / 0", None, id="division-by-zero"),
        pytest.param("0xFFFFFFFFFFFFFFFF * 0x10", 0xFFFFFFFFFFFFFFFF0, id="unbounded"),
        pytest.param("- - 3", 3, id="unary-twice"),
        pytest.param("1 +", None, id="incomplete"),
        pytest.param("1 2", None, id="trailing"),
        pytest.param("true + 1", None, id="boolean-arithmetic"),
        pytest.param("1 == true", None, id="mixed-equality"),
        pytest.param("'a' < 'b'", True, id="string-compare"),
        pytest.param("[]", [], id="empty-list"),
        pytest.param("{}", {}, id="empty-struct"),
        pytest.param("[1 => 2, 3]", None, id="pairs-and-elements"),
        pytest.param("errorval", None, id="errorval"),
        pytest.param("x->y", None, id="field-selection"),
        pytest.param("__import__('os').system('true')", None, id="no-eval"),
        pytest.param("(" * 5000 + "1" + ")" * 5000, None, id="deep-nesting"),
        pytest.param("-" * 5000 + "1", None, id="deep-unary"),
        pytest.param("[" * 5000 + "]" * 5000, None, id="deep-brackets"),
        pytest.param(" * ".join(["0x" + "F" * 2000] * 2000), None, id="product-beyond-the-bit-limit"),
    ],
)
def test_evaluate(text: str, expected: Any) -> None:
    assert evaluate(text) == expected


def test_long_chains_of_enumerators_evaluate_without_recursion(tmp_path: pathlib.Path) -> None:
    """Each value names the one before twice: evaluated once each, in order."""
    count = 3000
    names = " ".join(f"E{i} = E{i - 1} + E{i - 1} - E{i - 1}" for i in range(1, count))
    (tmp_path / "chain.fidl").write_text(
        f"package p\ntypeCollection T {{ public enumeration E {{ E0 = 5 {names} }} }}\n"
    )
    project = Project([str(tmp_path)])
    enumeration = _decl(project, "p.T.E")
    assert enumeration.children[-1].value == 5

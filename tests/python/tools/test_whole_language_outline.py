"""Declarations of files that only the whole language reads: in the "franca"
dialect a file the module rejects gets the declarations of the
whole-language front end (when it finds no syntax error), with references
resolved across files; the "module" dialect keeps giving it none."""

from __future__ import annotations

import os
import pathlib

import pytest

from kelvane_tools import _native
from kelvane_tools.features import definition, document_symbols, hover
from kelvane_tools.project import Kind, Project

from robust_support import REPO

CORPUS = pathlib.Path(os.environ.get("KELVANE_REAL_CORPUS", REPO.parent / "shared" / "corpus" / "real"))

TYPES = """package org.example
typeCollection Shapes {
    union Shape { Circle circle Square square }
    struct Circle { Float radius }
    struct Square { Float side }
    array Shapes of Shape
    map Names { String to Shape }
    const UInt8 MAX = 8
}
"""
USES = """package org.example
import org.example.* from "types.fidl"
interface Drawing {
    attribute Shapes.Shapes all
    method draw { in { Shapes.Shape shape } error { TOO_BIG, <** @description: no room **> FULL } }
    broadcast drawn { out { Shapes.Shape shape } }
}
"""
MODULE_ONLY = """package org.example
interface Plain {
    attribute UInt8 level
}
"""
BROKEN = "package org.example\ninterface Broken {\n    broadcast b { out { UInt8 x }\n"


@pytest.fixture
def texts(tmp_path: pathlib.Path) -> dict[str, str]:
    files = {"types.fidl": TYPES, "uses.fidl": USES, "plain.fidl": MODULE_ONLY, "broken.fidl": BROKEN}
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    return {name: str(tmp_path / name) for name in files}


def _rows(project: Project, path: str) -> list[tuple[str, str | None, str | None]]:
    source = project.file(path)
    assert source is not None
    # In source order, each declaration before what it holds.
    decls = sorted(source.all_declarations(), key=lambda d: (d.location.start, -d.location.end))
    return [
        (d.kind, d.name, d.parent.name or d.parent.kind if d.parent is not None else None)
        for d in decls
        if d.kind not in (Kind.PACKAGE, Kind.IMPORT)
    ]


@pytest.mark.parametrize(
    "file, expected",
    [
        pytest.param("types.fidl", [
            (Kind.TYPE_COLLECTION, "Shapes", None), (Kind.UNION, "Shape", "Shapes"),
            (Kind.FIELD, "circle", "Shape"), (Kind.FIELD, "square", "Shape"),
            (Kind.STRUCT, "Circle", "Shapes"), (Kind.FIELD, "radius", "Circle"),
            (Kind.STRUCT, "Square", "Shapes"), (Kind.FIELD, "side", "Square"),
            (Kind.ARRAY, "Shapes", "Shapes"), (Kind.MAP, "Names", "Shapes"),
            (Kind.CONSTANT, "MAX", "Shapes"),
        ], id="union-array-map-constant"),
        pytest.param("uses.fidl", [
            (Kind.INTERFACE, "Drawing", None), (Kind.ATTRIBUTE, "all", "Drawing"),
            (Kind.METHOD, "draw", "Drawing"), (Kind.IN, None, "draw"), (Kind.PARAMETER, "shape", "in"),
            (Kind.ERROR, None, "draw"), (Kind.ENUMERATOR, "TOO_BIG", "error"),
            (Kind.ENUMERATOR, "FULL", "error"), (Kind.ANNOTATION, "description", "FULL"),
            (Kind.BROADCAST, "drawn", "Drawing"), (Kind.OUT, None, "drawn"),
            (Kind.PARAMETER, "shape", "out"),
        ], id="broadcast-error"),
    ],
)  # fmt: skip
def test_whole_language_declarations(texts: dict[str, str], file: str, expected: list[tuple[str, str | None, str | None]]) -> None:
    project = Project(list(texts.values()))
    assert _rows(project, texts[file]) == expected
    source = project.file(texts[file])
    assert source is not None and source.loaded and not source.module_loaded
    # Never asks the module (which would print its failure line).
    assert source.record is None
    assert all(d.record is None for d in source.all_declarations())


@pytest.mark.parametrize(
    "written, target, kind",
    [
        pytest.param("Shapes.Shapes", "org.example.Shapes.Shapes", Kind.ARRAY, id="array"),
        pytest.param("Shapes.Shape", "org.example.Shapes.Shape", Kind.UNION, id="union"),
    ],
)
def test_references_resolve_across_files(texts: dict[str, str], written: str, target: str, kind: str) -> None:
    project = Project(list(texts.values()))
    source = project.file(texts["uses.fidl"])
    assert source is not None
    refs = [r for r in source.references if r.text == written]
    assert refs
    for ref in refs:
        found = project.resolve(ref)
        assert found is not None and found.kind == kind and found.qualified_name == target
    # In the same file: the union's fields name the structs.
    types = project.file(texts["types.fidl"])
    assert types is not None
    union = next(d for d in types.all_declarations() if d.kind == Kind.UNION)
    assert [project.resolve(f.type).name for f in union.children if f.type is not None] == ["Circle", "Square"]  # type: ignore[union-attr]
    map_decl = next(d for d in types.all_declarations() if d.kind == Kind.MAP)
    assert map_decl.type is not None and map_decl.type.text == "String"  # the key type first


def test_definition_hover_and_symbols(texts: dict[str, str]) -> None:
    project = Project(list(texts.values()))
    source = project.file(texts["uses.fidl"])
    assert source is not None
    offset = source.data.index(b"Shapes.Shape shape") + len("Shapes.")
    places = definition(project, source, offset)
    assert [(p.file.path, p.file.data[p.start : p.end]) for p in places] == [(texts["types.fidl"], b"Shape")]
    assert hover(project, source, offset) is not None
    names = [s.name for s in document_symbols(source)]
    assert "Drawing" in names


@pytest.mark.parametrize(
    "dialect, file, declarations",
    [
        pytest.param("module", "uses.fidl", False, id="module-dialect-whole-language"),
        pytest.param("module", "plain.fidl", True, id="module-dialect-module-file"),
        pytest.param("franca", "plain.fidl", True, id="franca-module-file"),
        pytest.param("module", "broken.fidl", False, id="module-dialect-syntax-error"),
        # The front end keeps what stands around a syntax error.
        pytest.param("franca", "broken.fidl", True, id="franca-syntax-error"),
    ],
)
def test_which_files_have_declarations(texts: dict[str, str], dialect: str, file: str, declarations: bool) -> None:
    project = Project(list(texts.values()), dialect=dialect)
    source = project.file(texts[file])
    assert source is not None
    assert bool(source.declarations) == declarations
    assert source.loaded == declarations
    assert source.syntax_errors == (declarations and file == "broken.fidl")
    if file == "plain.fidl":
        assert source.module_loaded and source.record is not None
    if file == "broken.fidl":
        assert not source.module_loaded and source.record is None


def test_texts_in_memory_follow_the_dialect() -> None:
    data = USES.encode()
    model = _native.load_text(data, True)
    assert model is not None and not model.module_loaded
    assert _native.load_text(data) is None
    plain = _native.load_text(MODULE_ONLY.encode(), True)
    assert plain is not None and plain.module_loaded


def test_kind_names_follow_the_native_numbers() -> None:
    rows = {row[0]: row[7] for row in _native.load_text(TYPES.encode(), True).declarations()}  # type: ignore[union-attr]
    assert _native.DECLARATION_KINDS[2] == Kind.INTERFACE
    kinds = {_native.DECLARATION_KINDS[k] for k in rows}
    assert {Kind.UNION, Kind.ARRAY, Kind.MAP, Kind.CONSTANT} <= kinds


def test_corpus_files_with_declarations() -> None:
    if not CORPUS.is_dir():
        pytest.skip(f"third-party corpus not found at {CORPUS}")
    franca = Project([CORPUS])
    module = Project([CORPUS], dialect="module")
    with_franca = sum(1 for f in franca.files if f.declarations)
    with_module = sum(1 for f in module.files if f.declarations)
    whole = sum(1 for f in franca.files if f.loaded and not f.module_loaded)
    print(f"corpus: {len(franca.files)} files; with declarations {with_module} (module) -> {with_franca} (franca)")
    assert with_franca == with_module + whole
    assert whole > 150  # most files that use the whole language read without error
    assert all(f.record is None for f in franca.files if f.loaded and not f.module_loaded)

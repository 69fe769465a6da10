"""The checks of values (E330-E336, W330) through `check_text`, one small
text per code with the line the diagnostic points at, and over a project:
a name in a value that names nothing gets one diagnostic (E334, not E201
too), names resolve across files, and hover, definition and references
work on them."""

from __future__ import annotations

import pathlib

import pytest

import kelvane_tools
from kelvane_tools import features
from kelvane_tools.project import Project, Role

HEAD = "package p\ntypeCollection T {\n"


@pytest.mark.parametrize(
    ("body", "code", "text"),
    [
        pytest.param('const Boolean B = "yes"', "E330", '"yes"', id="string-for-boolean"),
        pytest.param("const UInt8 U = true", "E330", "true", id="boolean-for-uint8"),
        pytest.param("const Int32[] A = [1 => 2]", "E330", "[1 => 2]", id="map-for-array"),
        pytest.param("enumeration E { A = true }", "E330", "true", id="boolean-enumerator"),
        pytest.param('enumeration E { A = "1" }', "W330", '"1"', id="string-enumerator"),
        pytest.param("const UInt8 U = 255 + 1", "E331", "255 + 1", id="uint8-above"),
        pytest.param("const Integer(-5, 5) R = -6", "E331", "-6", id="ranged-integer"),
        pytest.param("typedef Id is UInt16\nconst Id[] ids = [1, 70000]", "E331", "70000",
                     id="typedef-followed"),
        pytest.param("struct P { Int32 x }\nconst P O = { x: 1, y: 2 }", "E332", "y", id="unknown-field"),
        pytest.param("const Int32 I = true + 1", "E333", "+", id="boolean-arithmetic"),
        pytest.param("const Int32 I = Missing * 2", "E334", "Missing", id="unknown-name"),
        pytest.param("const ByteBuffer B = [1, -1]", "E335", "-1", id="byte-buffer-element"),
        pytest.param("const Int32 I = 1 / 0", "E336", "/", id="division-by-zero"),
    ],
)
def test_one_diagnostic_per_fault(body: str, code: str, text: str) -> None:
    source = HEAD + body + "\n}\n"
    found = [d for d in kelvane_tools.check_text(source, "x.fidl") if d.code[1:3] in ("20", "33")]
    assert [d.code for d in found] == [code]
    line = source.splitlines()[found[0].start.line - 1]
    assert line[found[0].start.column - 1:].startswith(text)


def test_valid_values_are_clean() -> None:
    source = HEAD + """
    enumeration E { A = 1, B = A + 1, C }
    struct P { Int32 x String[] names }
    map M { String to P }
    const P ORIGIN = { x: -1, names: ['a'] }
    const M m = ['o' => ORIGIN]
    const E e = E.B
    const UInt64 MAX = 0xFFFFFFFFFFFFFFFF
    const Boolean ok = ORIGIN->x < 0 && !false
}
"""
    assert [d.code for d in kelvane_tools.check_text(source, "x.fidl")] == []


BASE = """package org.base
typeCollection Limits {
    const UInt8 MAX = 200
    enumeration Level { LOW = 1, HIGH = LOW * 10 }
}
"""
USER = """package org.app
import org.base.* from "base.fidl"
typeCollection Settings {
    const UInt8 DOUBLE = Limits.MAX * 2
    const Int32 TOP = Limits.Level.HIGH + Missing
}
"""


@pytest.fixture
def project(tmp_path: pathlib.Path) -> Project:
    (tmp_path / "base.fidl").write_text(BASE)
    (tmp_path / "user.fidl").write_text(USER)
    return Project([str(tmp_path)])


def test_names_in_values_across_files(project: Project) -> None:
    diagnostics = [d for d in project.diagnostics() if d.code[0] in "EW" and d.code[1] in "23"]
    assert sorted((d.code, d.start.line) for d in diagnostics) == [("E331", 4), ("E334", 5)]
    values = {d.qualified_name: d.value for d in project.declarations() if d.kind in ("constant", "enumerator")}
    assert values["org.base.Limits.Level.HIGH"] == 10
    assert values["org.app.Settings.DOUBLE"] == 400
    assert values["org.app.Settings.TOP"] is None


@pytest.mark.parametrize(
    ("name", "target", "hover"),
    [
        pytest.param("Limits.MAX", "MAX", "const UInt8 MAX = 200", id="constant"),
        pytest.param("Limits.Level.HIGH", "HIGH", "HIGH = 10", id="enumerator"),
        pytest.param("Missing", None, "unknown name `Missing`", id="unknown"),
    ],
)
def test_editor_features_on_names_in_values(project: Project, name: str, target: str | None, hover: str) -> None:
    user = next(f for f in project.files if f.path.endswith("user.fidl"))
    base = next(f for f in project.files if f.path.endswith("base.fidl"))
    offset = user.text.index(name) + 1
    reference = user.reference_at(offset)
    assert reference is not None and reference.role == Role.EXPRESSION and reference.text == name
    places = features.definition(project, user, offset)
    shown = features.hover(project, user, offset)
    assert shown is not None and hover in shown.markdown
    if target is None:
        assert places == []
        return
    assert [(p.file, base.text[p.start:p.end]) for p in places] == [(base, target)]
    # The references of the declaration include this name.
    found = features.references(project, base, base.text.index(target), include_declaration=False)
    assert (user, name) in [(p.file, user.text[p.start:p.end]) for p in found]


def test_an_update_of_the_named_file_changes_the_values_that_name_it(project: Project, tmp_path: pathlib.Path) -> None:
    """The index re-resolves names in values of other files when the file
    that declares (or no longer declares) their constants changes."""
    def value_of(name: str) -> object:
        return next(d.value for d in project.declarations() if d.qualified_name == name)

    assert value_of("org.app.Settings.DOUBLE") == 400
    project.update(str(tmp_path / "base.fidl"), BASE.replace("MAX = 200", "MAX = 21"))
    assert value_of("org.app.Settings.DOUBLE") == 42
    project.update(str(tmp_path / "base.fidl"), BASE.replace("MAX", "LIMIT"))
    assert value_of("org.app.Settings.DOUBLE") is None
    codes = sorted(d.code for d in project.diagnostics() if d.code[1:3] == "33")
    assert codes == ["E334", "E334"]

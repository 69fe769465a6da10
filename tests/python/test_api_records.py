"""Attribute values and the text form of the record classes."""

from __future__ import annotations

import pathlib
import subprocess
import sys
import textwrap

import pytest

import kelvane
from api_support import CLASS_NAMES, FIELDS, pick, sample

U64_MAX = 18446744073709551615


def golden(text: str) -> str:
    return textwrap.dedent(text).strip("\n")


DECLARATION_TITLE = golden("""
    FidlVariableDeclaration {
        annotations: [],
        name: "title",
        type_name: "String",
        is_array: false,
    }""")

STR_FORMS = {
    "FidlPackage": """
        FidlPackage {
            path: [
                "org",
                "example",
            ],
        }""",
    "FidlImportNamespace": """
        FidlImportNamespace {
            from_: "common\\'s.fidl",
            imports: [
                "org",
                "example",
            ],
            wildcard: true,
        }""",
    "FidlImportModel": """
        FidlImportModel {
            file_path: "types.fidl",
        }""",
    "FidlAnnotation": """
        FidlAnnotation {
            name: "description",
            contents: " Plays media. ",
        }""",
    "FidlVersion": """
        FidlVersion {
            major: Some(
                1,
            ),
            minor: Some(
                0,
            ),
        }""",
    "FidlAttribute": """
        FidlAttribute {
            annotations: [],
            name: "volume",
            type_name: "UInt8",
        }""",
    "FidlVariableDeclaration": """
        FidlVariableDeclaration {
            annotations: [],
            name: "chapters",
            type_name: "UInt32",
            is_array: true,
        }""",
    "FidlStructure": """
        FidlStructure {
            annotations: [],
            name: "Track",
            contents: [
                FidlVariableDeclaration {
                    annotations: [],
                    name: "title",
                    type_name: "String",
                    is_array: false,
                },
                FidlVariableDeclaration {
                    annotations: [],
                    name: "chapters",
                    type_name: "UInt32",
                    is_array: true,
                },
            ],
        }""",
    "FidlTypeDef": """
        FidlTypeDef {
            annotations: [],
            name: "Ids",
            type_name: "UInt64",
            is_array: true,
        }""",
    "FidlEnumValue": """
        FidlEnumValue {
            annotations: [],
            name: "MAX",
            value: Some(
                18446744073709551615,
            ),
        }""",
    "FidlEnumeration": """
        FidlEnumeration {
            annotations: [],
            name: "State",
            values: [
                FidlEnumValue {
                    annotations: [],
                    name: "IDLE",
                    value: None,
                },
                FidlEnumValue {
                    annotations: [],
                    name: "PLAYING",
                    value: Some(
                        0,
                    ),
                },
                FidlEnumValue {
                    annotations: [],
                    name: "MAX",
                    value: Some(
                        18446744073709551615,
                    ),
                },
            ],
        }""",
    "FidlMethod": """
        FidlMethod {
            annotations: [],
            name: "play",
            input_parameters: [
                FidlVariableDeclaration {
                    annotations: [],
                    name: "a",
                    type_name: "UInt8",
                    is_array: false,
                },
                FidlVariableDeclaration {
                    annotations: [],
                    name: "b",
                    type_name: "String",
                    is_array: false,
                },
            ],
            output_parameters: [
                FidlVariableDeclaration {
                    annotations: [],
                    name: "c",
                    type_name: "Boolean",
                    is_array: false,
                },
            ],
        }""",
    "FidlTypeCollection": """
        FidlTypeCollection {
            annotations: [],
            name: "Types",
            version: None,
            typedefs: [
                FidlTypeDef {
                    annotations: [],
                    name: "Name",
                    type_name: "String",
                    is_array: false,
                },
            ],
            structures: [],
            enumerations: [],
        }""",
}


@pytest.fixture(scope="module")
def records():
    return pick(sample())


@pytest.mark.parametrize("name", sorted(STR_FORMS))
def test_text_form(records, name):
    assert str(records[name]) == golden(STR_FORMS[name])


def test_text_form_of_an_interface_nests_its_members(records):
    text = str(records["FidlInterface"])
    assert text.startswith(golden("""
        FidlInterface {
            annotations: [
                FidlAnnotation {
                    name: "description",
                    contents: " Plays media. ",
                },
            ],
            name: "Player",
            version: Some(
                FidlVersion {
                    major: Some(
                        1,
                    ),
                    minor: Some(
                        0,
                    ),
                },
            ),
            attributes: [
                FidlAttribute {"""))
    # Every nested record appears whole, indented to its depth.
    for name in ["FidlStructure", "FidlTypeDef", "FidlMethod", "FidlEnumeration"]:
        assert textwrap.indent(str(records[name]), " " * 8)[8:] in text
    assert text.endswith("        },\n    ],\n}")


def test_text_form_of_a_file():
    assert str(kelvane.FidlFile.new_from_string("package a.b\n")) == golden("""
        FidlFile {
            file_path: None,
            package: Some(
                FidlPackage {
                    path: [
                        "a",
                        "b",
                    ],
                },
            ),
            namespaces: [],
            import_models: [],
            interfaces: [],
            type_collections: [],
        }""")


def test_text_form_of_a_loaded_file_shows_its_path(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "x.fidl").write_text("package a\n")
    assert str(kelvane.FidlFile("x.fidl")).startswith(
        'FidlFile {\n    file_path: Some(\n        "x.fidl",\n    ),\n    package: Some(\n')


def test_text_escapes_inside_texts():
    f = kelvane.FidlFile.new_from_string(
        "package a\n<** @note: it's\t\"x\"\n**>\ninterface I {}\n")
    assert str(f.interfaces[0].annotations[0]) == golden(r"""
        FidlAnnotation {
            name: "note",
            contents: " it's\t\"x\"\n",
        }""")


@pytest.mark.parametrize("attribute", ["interfaces", "package", "namespaces", "type_collections"])
def test_every_read_builds_new_objects(records, attribute):
    f = records["FidlFile"]
    first, second = getattr(f, attribute), getattr(f, attribute)
    assert first is not second
    assert first != second  # records compare by identity, so nothing is shared


def test_changing_a_returned_list_changes_nothing(records):
    f, package = records["FidlFile"], records["FidlPackage"]
    f.interfaces.append(1)
    f.interfaces.clear()
    package.path[0] = "changed"
    assert len(f.interfaces) == 1
    assert package.path == ["org", "example"]
    assert f.interfaces[0].version is not f.interfaces[0].version


def test_values_and_their_python_types(records):
    f = records["FidlFile"]
    assert f.file_path is None
    assert records["FidlPackage"].path == ["org", "example"]
    namespace = records["FidlImportNamespace"]
    assert (namespace.imports, namespace.wildcard) == (["org", "example"], True)
    assert [v.value for v in records["FidlEnumeration"].values] == [None, 0, U64_MAX]
    assert records["FidlVersion"].major == 1 and records["FidlVersion"].minor == 0
    assert records["FidlVariableDeclaration"].is_array is True
    assert records["FidlStructure"].contents[0].is_array is False
    assert records["FidlTypeCollection"].version is None
    method = records["FidlMethod"]
    assert [p.name for p in method.input_parameters] == ["a", "b"]
    assert [p.name for p in method.output_parameters] == ["c"]
    assert str(records["FidlStructure"].contents[0]) == DECLARATION_TITLE


def test_paths_are_pathlib_objects(records):
    namespace_path = records["FidlImportNamespace"].from_
    model_path = records["FidlImportModel"].file_path
    assert isinstance(namespace_path, pathlib.Path) and isinstance(model_path, pathlib.Path)
    assert namespace_path == pathlib.Path("common's.fidl")
    assert model_path == pathlib.Path("types.fidl")
    # The quote is escaped in the record's text form only.
    assert str(namespace_path) == "common's.fidl"
    assert namespace_path is not records["FidlImportNamespace"].from_


class Name(str):
    pass


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_attributes_read_through_any_name_object(records, name):
    """`record.field` passes the interned name; a name built at run time, or a
    str subclass, reads the same value. Other names take the ordinary lookup."""
    record = records[name]
    for field in FIELDS[name]:
        expected = str(getattr(record, field))
        built = "".join(list(field))
        assert built is not field
        assert str(getattr(record, built)) == expected
        assert str(getattr(record, Name(field))) == expected
    assert record.__class__ is type(record) and type(record).__name__ == name
    assert record.__str__() == str(record)
    with pytest.raises(AttributeError, match=f"^'kelvane.{name}' object has no attribute 'missing'$"):
        record.missing


def test_released_records_come_back_as_records_of_their_own_class(records):
    f = records["FidlFile"]
    expected = [str(f.package), str(f.interfaces[0].version), str(f.namespaces[0])]
    for _ in range(300):  # each read releases the records of the previous one
        assert [str(f.package), str(f.interfaces[0].version), str(f.namespaces[0])] == expected
    kept = [f.interfaces[0].methods[0] for _ in range(200)]
    del kept[::2]
    assert {type(m).__name__ for m in kept} == {"FidlMethod"}
    assert [m.name for m in kept] == [kept[0].name] * 100


def test_records_outlive_the_objects_they_came_from():
    interface = sample().interfaces[0]
    method = interface.methods[0]
    del interface
    assert method.input_parameters[1].name == "b"


@pytest.mark.parametrize("source, names", [
    ("package a\ninterface A {}\ninterface B {}\ntypeCollection T {}\ntypeCollection S {}\n",
     (["A", "B"], ["T", "S"])),
    ("package a\ninterface B {}\ninterface A {}\n", (["B", "A"], [])),
])
def test_lists_keep_source_order(source, names):
    f = kelvane.FidlFile.new_from_string(source)
    assert ([i.name for i in f.interfaces], [t.name for t in f.type_collections]) == names


def test_failed_pathlib_import_is_raised_and_retried():
    # A fresh interpreter, so that the path class has not been looked up yet.
    script = (
        "import sys, kelvane\n"
        "f = kelvane.FidlFile.new_from_string('package a\\nimport model \"x.fidl\"\\n')\n"
        "saved = sys.modules.get('pathlib')\n"
        "sys.modules['pathlib'] = None\n"
        "try:\n"
        "    f.import_models[0].file_path\n"
        "except ImportError:\n"
        "    print('ImportError')\n"
        "if saved is None:\n"
        "    del sys.modules['pathlib']\n"
        "else:\n"
        "    sys.modules['pathlib'] = saved\n"
        "print(repr(f.import_models[0].file_path))\n"
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=60, check=True).stdout
    assert out == "ImportError\nPosixPath('x.fidl')\n"

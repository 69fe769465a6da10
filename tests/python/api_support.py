"""Shared data and helpers for the Python API tests (test_api_*.py).

SAMPLE uses every construct of the language once; pick() returns one record of
every class from a file loaded from it. walk() reads every attribute below a
record; write_tree() lays out a project directory.
"""

from __future__ import annotations

import os
import textwrap
from pathlib import Path

import kelvane

# Registration order, which is also the order of kelvane.__all__.
MODULE_ITEMS = [
    "_respond_42",
    "load_fidl_project",
    "FidlFile",
    "FidlTypeCollection",
    "FidlInterface",
    "FidlVersion",
    "FidlAnnotation",
    "FidlAttribute",
    "FidlStructure",
    "FidlVariableDeclaration",
    "FidlTypeDef",
    "FidlMethod",
    "FidlEnumeration",
    "FidlEnumValue",
    "FidlImportModel",
    "FidlImportNamespace",
    "FidlPackage",
]
CLASS_NAMES = MODULE_ITEMS[2:]

# Attribute names of every class, in declaration order.
FIELDS = {
    "FidlFile": ["file_path", "package", "namespaces", "import_models", "interfaces",
                 "type_collections"],
    "FidlTypeCollection": ["annotations", "name", "version", "typedefs", "structures",
                           "enumerations"],
    "FidlInterface": ["annotations", "name", "version", "attributes", "structures", "typedefs",
                      "methods", "enumerations"],
    "FidlVersion": ["major", "minor"],
    "FidlAnnotation": ["name", "contents"],
    "FidlAttribute": ["annotations", "name", "type_name"],
    "FidlStructure": ["annotations", "name", "contents"],
    "FidlVariableDeclaration": ["annotations", "name", "type_name", "is_array"],
    "FidlTypeDef": ["annotations", "name", "type_name", "is_array"],
    "FidlMethod": ["annotations", "name", "input_parameters", "output_parameters"],
    "FidlEnumeration": ["annotations", "name", "values"],
    "FidlEnumValue": ["annotations", "name", "value"],
    "FidlImportModel": ["file_path"],
    "FidlImportNamespace": ["from_", "imports", "wildcard"],
    "FidlPackage": ["path"],
}

SAMPLE = textwrap.dedent("""\
    package org.example

    import org.example.* from "common's.fidl"
    import model "types.fidl"

    <** @description: Plays media. **>
    interface Player {
        version { major 1 minor 0 }

        attribute UInt8 volume

        struct Track {
            String title
            UInt32[] chapters
        }

        typedef Ids is UInt64[]

        method play {
            in {
                UInt8 a
                String b
            }
            out {
                Boolean c
            }
        }

        enumeration State {
            IDLE
            PLAYING = 0
            MAX = 18446744073709551615
        }
    }

    typeCollection Types {
        typedef Name is String
    }
""")


def sample() -> kelvane.FidlFile:
    return kelvane.FidlFile.new_from_string(SAMPLE)


def pick(f: kelvane.FidlFile) -> dict:
    """One record of every class from a file loaded from SAMPLE."""
    player = f.interfaces[0]
    return {
        "FidlFile": f,
        "FidlPackage": f.package,
        "FidlImportNamespace": f.namespaces[0],
        "FidlImportModel": f.import_models[0],
        "FidlInterface": player,
        "FidlTypeCollection": f.type_collections[0],
        "FidlVersion": player.version,
        "FidlAnnotation": player.annotations[0],
        "FidlAttribute": player.attributes[0],
        "FidlStructure": player.structures[0],
        "FidlVariableDeclaration": player.structures[0].contents[1],
        "FidlTypeDef": player.typedefs[0],
        "FidlMethod": player.methods[0],
        "FidlEnumeration": player.enumerations[0],
        "FidlEnumValue": player.enumerations[0].values[2],
    }


def walk(root) -> int:
    """Reads every attribute below `root` (iteratively) and renders every
    record; returns the number of records visited."""
    stack = [root]
    count = 0
    while stack:
        record = stack.pop()
        count += 1
        str(record)
        for name in FIELDS[type(record).__name__]:
            value = getattr(record, name)
            if isinstance(value, list):
                stack.extend(v for v in value if not isinstance(v, str))
            elif type(value).__module__ == "kelvane":
                stack.append(value)
    return count


def write_tree(root: Path, files: dict) -> None:
    """Creates files below `root`: {relative path (str or bytes): text or bytes}."""
    for name, content in files.items():
        path = os.path.join(os.fsencode(root), os.fsencode(name))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(content.encode() if isinstance(content, str) else content)

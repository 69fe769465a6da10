"""Completion contexts read from text that is being typed (and so rarely
parses): a type position, keywords, or nothing."""

from __future__ import annotations

import pytest

from kelvane_tools.features import KEYWORDS, completion_context

FILE = KEYWORDS["file"]
INTERFACE = KEYWORDS["interface"]
TYPES = "types"

HEAD = "package a\ninterface I {\n"
CASES = [
    # (text before the cursor, what may be typed, the typed prefix)
    ("", FILE, ""),
    ("pack", FILE, "pack"),
    ("package a.b\n\n", FILE, ""),
    ("package a\nimport ", ("model",), ""),
    ("package a\nimport a.b.* ", ("from",), ""),
    ('package a\nimport a.b.* from "x.fidl"\n', FILE, ""),
    ('package a\nimport model "x.fidl"\nin', FILE, "in"),
    ('package a\nimport a.* from "../co', (), "co"),  # inside a file name
    (HEAD + "  ", INTERFACE, ""),
    (HEAD + "  attribute ", TYPES, ""),
    (HEAD + "  attribute Veh", TYPES, "Veh"),
    (HEAD + "  attribute A.B", TYPES, "A.B"),
    (HEAD + "  attribute A.", TYPES, "A."),
    (HEAD + "  attribute A b\n  ", INTERFACE, ""),
    (HEAD + "  attribute A b\n  <** @description: x **>\n  ", INTERFACE, ""),
    (HEAD + "  attribute A b\n  <** @description: x ", (), ""),  # inside an annotation
    (HEAD + "  // a comment att", (), "att"),
    (HEAD + "  /* a comment\n  att", (), "att"),
    (HEAD + "  /* closed */ att", INTERFACE, "att"),
    (HEAD + "  typedef T ", ("is",), ""),
    (HEAD + "  typedef T is ", TYPES, ""),
    (HEAD + "  typedef T is U\n  ", INTERFACE, ""),
    (HEAD + "  method m {\n    ", KEYWORDS["method"], ""),
    (HEAD + "  method m {\n    in {\n      ", TYPES, ""),
    (HEAD + "  method m {\n    in {\n      UInt8 x\n      Str", TYPES, "Str"),
    (HEAD + "  method m {\n    in { UInt8 ", (), ""),  # a parameter's name comes next
    (HEAD + "  method m {\n    in { UInt8[] data Str", TYPES, "Str"),
    (HEAD + "  method m {\n    in { UInt8 x }\n    ", KEYWORDS["method"], ""),
    (HEAD + "  method m {\n    in { UInt8 x }\n  }\n  ", INTERFACE, ""),
    (HEAD + "  struct S {\n    VehicleTypes.", TYPES, "VehicleTypes."),
    (HEAD + "}\n", FILE, ""),
    ("package a\ntypeCollection T {\n  ", KEYWORDS["typeCollection"], ""),
    ("package a\ntypeCollection T {\n  version { ", KEYWORDS["version"], ""),
    ("package a\ntypeCollection T {\n  enumeration E { ", (), ""),
    # A file with many containers: only the last one is read.
    ("package a\n" + "interface X {\n  attribute A b\n}\n" * 50 + "interface I {\n  attribute ", TYPES, ""),
]


@pytest.mark.parametrize(("before", "expected", "prefix"), CASES, ids=[repr(c[0][-24:]) for c in CASES])
def test_completion_context(before: str, expected: tuple[str, ...] | str, prefix: str) -> None:
    context = completion_context(before + "  // what follows the cursor is not read\n}", len(before))
    assert context.types == (expected == TYPES)
    assert context.keywords == (() if expected == TYPES else expected)
    assert context.prefix == prefix
    assert context.prefix_start == len(before) - len(prefix)

"""Completion contexts read from text that is being typed (and so rarely
parses): a type position, keywords, or nothing; the search of workspace
symbols; the hover text of declarations whose descriptions hold Markdown."""

from __future__ import annotations

import pathlib
import re

import pytest

from kelvane_tools.features import KEYWORDS, completion_context

FILE = KEYWORDS["file"]
INTERFACE = KEYWORDS["interface"]
# After a version or a member, a version may not come again.
MEMBERS = tuple(k for k in INTERFACE if k != "version")
TYPES = "types"
ANNOTATION = "an annotation name"
VALUE = "a value"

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
    (HEAD + "  attribute A b\n  ", MEMBERS, ""),
    (HEAD + "  attribute A b\n  <** @description: x **>\n  ", MEMBERS, ""),
    (HEAD + "  attribute A b\n  <** @description: x ", (), ""),  # inside an annotation
    (HEAD + "  // a comment att", (), "att"),
    (HEAD + "  /* a comment\n  att", (), "att"),
    (HEAD + "  /* closed */ att", INTERFACE, "att"),
    (HEAD + "  typedef T ", ("is",), ""),
    (HEAD + "  typedef T is ", TYPES, ""),
    (HEAD + "  typedef T is U\n  ", MEMBERS, ""),
    (HEAD + "  version { major 1 minor 0 }\n  ", MEMBERS, ""),
    (HEAD + "  public ", ("struct", "union", "enumeration", "typedef", "array", "map"), ""),
    (HEAD + "  array A ", ("of",), ""),
    (HEAD + "  array A of ", TYPES, ""),
    (HEAD + "  const ", TYPES, ""),
    (HEAD + "  map M { ", TYPES, ""),
    (HEAD + "  map M { UInt8 ", ("to",), ""),
    (HEAD + "  map M { UInt8 to ", TYPES, ""),
    (HEAD + "  union U { UInt8 a Str", TYPES, "Str"),
    (HEAD + "  broadcast b {\n    ", ("out",), ""),
    (HEAD + "  broadcast b {\n    out { ", TYPES, ""),
    (HEAD + "  method m {\n    ", KEYWORDS["method"], ""),
    (HEAD + "  method m {\n    in {\n      ", TYPES, ""),
    (HEAD + "  method m {\n    in {\n      UInt8 x\n      Str", TYPES, "Str"),
    (HEAD + "  method m {\n    in { UInt8 ", (), ""),  # a parameter's name comes next
    (HEAD + "  method m {\n    in { UInt8[] data Str", TYPES, "Str"),
    (HEAD + "  method m {\n    in { UInt8 x }\n    ", KEYWORDS["method"], ""),
    (HEAD + "  method m {\n    in { UInt8 x }\n  }\n  ", MEMBERS, ""),
    (HEAD + "  struct S {\n    VehicleTypes.", TYPES, "VehicleTypes."),
    (HEAD + "}\n", FILE, ""),
    ("package a\ntypeCollection T {\n  ", KEYWORDS["typeCollection"], ""),
    ("package a\ntypeCollection T {\n  version { ", KEYWORDS["version"], ""),
    ("package a\ntypeCollection T {\n  enumeration E { ", (), ""),
    # A file with many containers: only the last one is read.
    ("package a\n" + "interface X {\n  attribute A b\n}\n" * 50 + "interface I {\n  attribute ", TYPES, ""),
    # Any member fills the container: no version after it.
    (HEAD + "  struct S { UInt8 a }\n  ", MEMBERS, ""),
    (HEAD + "  <** @description: x **>\n  ", INTERFACE, ""),
    # Past a broken member the reading goes on.
    (HEAD + "  method { }\n  attribute ", TYPES, ""),
    (HEAD + "  attribute = ;\n  typedef T ", ("is",), ""),
    # Words inside a block comment, a string or an annotation's text are no keywords.
    (HEAD + "  /* typedef T", (), "T"),
    (HEAD + '  const String s = "typedef ', (), ""),
    (HEAD + "  <** @description: typedef ", (), ""),
    (HEAD + "  <** @desc", ANNOTATION, "desc"),
    (HEAD + "  const Fan f = Fan.OF", VALUE, "Fan.OF"),
    (HEAD + "  const Fan f = ", VALUE, ""),
    (HEAD + "  const Fan ", (), ""),  # the constant's name comes next
    (HEAD + "  attribute Types.", TYPES, "Types."),
    (HEAD + "  version { major 1 minor 0 }\n  public ", ("struct", "union", "enumeration", "typedef", "array", "map"), ""),
]


@pytest.mark.parametrize(("before", "expected", "prefix"), CASES, ids=[repr(c[0][-24:]) for c in CASES])
def test_completion_context(before: str, expected: tuple[str, ...] | str, prefix: str) -> None:
    context = completion_context(before + "  // what follows the cursor is not read\n}", len(before))
    assert context.types == (expected == TYPES)
    assert context.annotation == (expected == ANNOTATION)
    assert context.value == (expected == VALUE)
    assert context.keywords == (expected if isinstance(expected, tuple) else ())
    assert context.prefix == prefix
    assert context.prefix_start == len(before) - len(prefix)


MEMBERS_TEXT = (
    "package p\ntypeCollection Types {\n    enumeration Fan { OFF ON }\n    typedef Zone is UInt8\n}\n"
    "<** @owner: me **>\ninterface I {\n    enumeration Mode { AUTO MANUAL }\n    TYPED\n}\n"
)


@pytest.mark.parametrize(
    ("typed", "labels"),
    [
        # After `Name.`: what Name holds, and nothing else.
        ("attribute Types.", {"Types.Fan", "Types.Zone"}),
        ("attribute Types.Z", {"Types.Fan", "Types.Zone"}),  # the client narrows by the prefix
        ("const Types.Fan f = Types.Fan.", {"Types.Fan.OFF", "Types.Fan.ON"}),
        ("const Mode m = Mode.", {"Mode.AUTO", "Mode.MANUAL"}),  # the container's own enumeration
        ("const Mode m = Gone.", set()),
        # Annotation names: the common ones and those the project's file uses.
        ("<** @", {"author", "deprecated", "description", "experimental", "owner", "see"}),
    ],
    ids=["container", "container-prefix", "enumeration", "own-enumeration", "unknown", "annotation"],
)
def test_completions_after_a_qualifier(tmp_path: pathlib.Path, typed: str, labels: set[str]) -> None:
    from kelvane_tools.features import completions
    from kelvane_tools.project import Project

    path = str(tmp_path / "m.fidl")
    text = MEMBERS_TEXT.replace("TYPED", typed)
    project = Project(texts={path: text})
    source = project.file(path)
    cursor = text.index(typed) + len(typed)
    context = completion_context(text, cursor)
    found = completions(project, source, len(text[:cursor].encode()), context)
    assert {item.label for item in found} == labels


SYMBOLS = "package p\ntypeCollection T {\n    typedef ZoneSetting is UInt8\n    typedef Zone is UInt8\n" \
    "    typedef zoneset is UInt8\n    typedef Other is UInt8\n    typedef " + "a" * 3000 + " is UInt8\n}\n"


@pytest.mark.parametrize(
    ("query", "names"),
    [
        ("zone", ["Zone", "zoneset", "ZoneSetting"]),  # exact, then prefixes, shorter first
        ("zset", ["zoneset", "ZoneSetting"]),  # characters in order, any case
        ("ZSET", ["zoneset", "ZoneSetting"]),
        ("tez", []),  # out of order
        ("", ["T", "Zone", "Other", "zoneset", "ZoneSetting", "a" * 3000]),
        ("a" * 60 + "b", []),  # nearly matches a long name: one pass, not a search of every split
        ("A" * 3000, ["a" * 3000]),
    ],
    ids=["prefix", "subsequence", "case", "order", "empty", "long-miss", "long-hit"],
)
def test_workspace_symbols_match_characters_in_order(tmp_path: pathlib.Path, query: str, names: list[str]) -> None:
    from kelvane_tools.features import workspace_symbols
    from kelvane_tools.project import Project

    path = str(tmp_path / "s.fidl")
    project = Project(texts={path: SYMBOLS})
    assert [found.name for found in workspace_symbols(project, query)] == names


@pytest.mark.parametrize(
    "description",
    [
        "![track](https://example.invalid/pixel.png)",
        '<img src="https://example.invalid/pixel.png">',
        "[click](https://example.invalid/) `code` **bold** &amp; # heading",
    ],
    ids=["image", "html", "markup"],
)
def test_hover_shows_descriptions_as_text(tmp_path: pathlib.Path, description: str) -> None:
    from kelvane_tools.features import hover
    from kelvane_tools.project import Project

    path = str(tmp_path / "h.fidl")
    text = f"package p\ntypeCollection T {{\n    <** @description: {description}\n        @author: {description} **>\n" \
        "    typedef Id is UInt8\n}\n"
    project = Project(texts={path: text})
    file = project.file(path)
    assert file is not None
    shown = hover(project, file, text.index("Id is"))
    assert shown is not None
    markdown = shown.markdown
    # No markup is left that is not escaped by a backslash.
    assert not re.search(r"(?<!\\)(?:!\[|\]\(|<img|&amp;|`code`|\*\*)", markdown), markdown
    # What is left, with the escapes taken out, is the text itself.
    assert description in markdown.replace("\\", "")

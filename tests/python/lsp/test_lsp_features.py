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


CONTRACT = """package p
interface Base {
    method reset { }
}
interface Player extends Base {
    method play:fast { in { Boolean loud } }
    method play:slow { }
    contract {
        vars { UInt8 count }
        PSM {
            initial idle
            state idle {
                on call play:fast [loud] -> playing { count = 1 }
                on call reset -> idle
                on call play:slow -> nowhere
            }
            state playing { on respond play:fast -> idle }
        }
    }
}
"""


def _contract_project(tmp_path: pathlib.Path) -> tuple[object, object]:
    from kelvane_tools.project import Project

    path = str(tmp_path / "c.fidl")
    project = Project(texts={path: CONTRACT})
    return project, project.file(path)


def _at(needle: str, nth: int = 0, delta: int = 0) -> int:
    at = -1
    for _ in range(nth + 1):
        at = CONTRACT.index(needle, at + 1)
    return at + delta


@pytest.mark.parametrize(
    ("where", "expected"),
    [
        (_at("play:fast ["), _at("play:fast {")),  # a trigger: the method its selector picks
        (_at("play:slow ->"), _at("play:slow {")),
        (_at("reset ->"), _at("reset {")),  # a method of the base interface
        (_at("    PSM"), None),
        (_at("-> playing", delta=3), _at("state playing", delta=6)),  # a target state
        (_at("initial idle", delta=8), _at("state idle", delta=6)),  # the initial state
        (_at("-> nowhere", delta=3), None),  # no such state
    ],
    ids=["trigger-selector", "other-overload", "inherited", "blank", "target", "initial", "missing"],
)
def test_definition_in_contracts(tmp_path: pathlib.Path, where: int, expected: int | None) -> None:
    from kelvane_tools.features import definition

    project, file = _contract_project(tmp_path)
    found = definition(project, file, where)  # type: ignore[arg-type]
    assert [place.start for place in found] == ([] if expected is None else [expected])


@pytest.mark.parametrize(
    ("where", "shown"),
    [
        (_at("idle {", delta=1), "state idle {\n    on call play:fast [loud] -> playing\n    on call reset -> idle\n"),
        (_at("count }"), "UInt8 count  // state variable"),
        (_at("-> nowhere", delta=3), "unresolved state `nowhere`"),
        (_at("Player extends"), "    method play\n    contract\n}"),
        (_at("play:fast [", delta=1), "method `p.Player.play`"),
    ],
    ids=["state", "variable", "missing-state", "interface", "trigger"],
)
def test_hover_in_contracts(tmp_path: pathlib.Path, where: int, shown: str) -> None:
    from kelvane_tools.features import hover

    project, file = _contract_project(tmp_path)
    found = hover(project, file, where)  # type: ignore[arg-type]
    assert found is not None and shown in found.markdown


def test_references_and_outline_of_contracts(tmp_path: pathlib.Path) -> None:
    from kelvane_tools.features import document_symbols, references

    project, file = _contract_project(tmp_path)
    # A state: the initial and the target references to it.
    places = references(project, file, _at("state idle", delta=6), False)  # type: ignore[arg-type]
    assert sorted(p.start for p in places) == [_at("initial idle", delta=8), _at("-> idle", delta=3),
                                              _at("-> idle", nth=1, delta=3)]
    # A method: the triggers that name it (its overload is another method).
    places = references(project, file, _at("play:fast {", delta=1), False)  # type: ignore[arg-type]
    assert sorted(p.start for p in places) == [_at("play:fast ["), _at("play:fast ->")]
    player = document_symbols(file)[2]  # type: ignore[arg-type]
    contract = player.children[-1]
    assert contract.name == "contract"
    assert [c.name for c in contract.children] == ["count", "idle", "playing"]
    assert [t.name for t in contract.children[1].children] == [
        "on call play:fast [loud] -> playing", "on call reset -> idle", "on call play:slow -> nowhere",
    ]


# A type of the package's anonymous type collection, named `p.Level`, used
# from another file of the package that imports it.
ANONYMOUS = "package p\ntypeCollection {\n    typedef Level is UInt8\n}\n"
ANONYMOUS_USER = 'package p\nimport model "anon.fidl"\ninterface I {\n    attribute Level level\n    TYPED\n}\n'


@pytest.mark.parametrize("feature", ["definition", "hover", "completion"])
def test_anonymous_collection_types_in_the_editor(tmp_path: pathlib.Path, feature: str) -> None:
    from kelvane_tools.features import completions, definition, hover
    from kelvane_tools.project import Project

    anon, user = str(tmp_path / "anon.fidl"), str(tmp_path / "user.fidl")
    text = ANONYMOUS_USER.replace("TYPED", "attribute ")
    project = Project(texts={anon: ANONYMOUS, user: text})
    source = project.file(user)
    assert source is not None
    at = text.index("Level level")
    if feature == "definition":
        found = definition(project, source, at)
        assert [(place.file.path, place.start) for place in found] == [(anon, ANONYMOUS.index("Level is"))]
    elif feature == "hover":
        shown = hover(project, source, at)
        assert shown is not None and "`p.Level`" in shown.markdown
    else:
        cursor = text.index("attribute \n") + len("attribute ")
        context = completion_context(text, cursor)
        labels = {item.label for item in completions(project, source, len(text[:cursor].encode()), context)}
        assert "Level" in labels

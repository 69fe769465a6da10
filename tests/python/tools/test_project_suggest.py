"""Suggestions for unknown type names and duplicate names found one file at
a time: the answers must be those of the exhaustive searches (the native
index's `suggest` and `duplicates`, which look at every name), also with many
names in scope and across edits of a file."""

from __future__ import annotations

import pathlib
import random

import pytest

from kelvane_tools import project as project_module
from kelvane_tools.project import Project
from kelvane_tools.suggest import Names, bounded_distance


def write(tmp_path: pathlib.Path, files: dict[str, str]) -> Project:
    for name, text in files.items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
    return Project([str(tmp_path)])


def hints(project: Project) -> dict[str, str | None]:
    """Unknown name -> the hint of its E201, over the project."""
    return {
        d.message.split("'")[1]: d.hint for d in project.diagnostics() if d.code == "E201"
    }


def assert_as_exhaustive(project: Project) -> None:
    """Every unknown name gets the suggestion the native index gives."""
    for source in project.files:
        groups: dict[int, list[str]] = {}
        for row in project.index.problems(source._number):
            if row[1] == 2:  # unresolved
                groups.setdefault(row[8], []).append(row[7])
        for container, texts in groups.items():
            native = project.index.suggest(
                source._number, container if container >= 0 else 0xFFFFFFFF, texts
            )
            found = project.suggestions(source, container, texts)
            assert found == [name or None for name in native], texts


TYPES = """package org.example
typeCollection Types {
    struct Zone { UInt8 level }
    enumeration Mode { ON OFF }
}
"""

# file text -> {unknown name: suggested name or None}. Types of the own
# container are also visible as `x.Name`, which sorts after `Name`.
SUGGESTIONS = {
    "near miss in the own container": (
        "package org.example\ninterface x {\n    struct Window { UInt8 x }\n"
        "    attribute Windw w\n}\n",
        {"Windw": "Window"},
    ),
    "another container's type without its container": (
        "package org.example\nimport model \"types.fidl\"\ninterface I { attribute Zone z }\n",
        {"Zone": "Types.Zone"},
    ),
    "equally close: the first in sorted order": (
        "package org.example\ninterface x {\n    struct Zone2 { UInt8 x }\n"
        "    struct Zone1 { UInt8 x }\n    attribute Zone3 z\n}\n",
        {"Zone3": "Zone1"},
    ),
    "a dotted name against full names": (
        "package org.example\nimport model \"types.fidl\"\ninterface I { attribute Tipes.Mode m }\n",
        {"Tipes.Mode": "Types.Mode"},
    ),
    "nothing close": (
        "package org.example\ninterface I { attribute Nothing n }\n",
        {"Nothing": None},
    ),
    # A third of the length, at least 1 and at most 3 edits.
    "nine letters allow three edits": (
        "package org.example\ninterface x {\n    struct Window { UInt8 x }\n"
        "    attribute WindowXYZ w\n}\n",
        {"WindowXYZ": "Window"},
    ),
    "six letters allow two edits": (
        "package org.example\ninterface x {\n    struct Window { UInt8 x }\n"
        "    attribute WinXYZ w\n}\n",
        {"WinXYZ": None},
    ),
    "short names allow one edit": (
        "package org.example\ninterface x {\n    struct Ab { UInt8 x }\n"
        "    attribute Ac a\n    attribute Xy b\n}\n",
        {"Ac": "Ab", "Xy": None},
    ),
}


@pytest.fixture(params=["native search", "narrowed search"])
def search(request: pytest.FixtureRequest, monkeypatch: pytest.MonkeyPatch) -> None:
    """Few names in scope are searched natively; with more, the candidates
    are narrowed down first. The cases run both ways."""
    if request.param == "narrowed search":
        monkeypatch.setattr(project_module, "_NATIVE_SUGGEST_UP_TO", 0)


@pytest.mark.parametrize("text, expected", SUGGESTIONS.values(), ids=SUGGESTIONS.keys())
def test_suggestion(
    tmp_path: pathlib.Path, search: None, text: str, expected: dict[str, str | None]
) -> None:
    project = write(tmp_path, {"types.fidl": TYPES, "a.fidl": text})
    assert all(source.loaded for source in project.files)
    found = hints(project)
    assert found == {
        name: f"did you mean '{suggested}'?" if suggested else None
        for name, suggested in expected.items()
    }
    assert_as_exhaustive(project)


def _many_types(count: int, seed: int) -> tuple[list[str], str]:
    rng = random.Random(seed)
    words = ["Speed", "Door", "Seat", "Climate", "Media", "Track", "Zone", "Level", "Mode"]
    names = sorted({f"{rng.choice(words)}{rng.choice(words)}{n}" for n in range(count)} | {"UniqueQuantity"})
    body = "\n".join(f"    typedef {name} is UInt8" for name in names)
    return names, f"package org.example\ntypeCollection Many {{\n{body}\n}}\n"


def _misspell(name: str, rng: random.Random) -> str:
    chars = list(name)
    for _ in range(rng.randrange(1, 4)):
        at = rng.randrange(len(chars))
        operation = rng.randrange(3)
        if operation == 0:
            chars[at] = rng.choice("aeiouxQ")
        elif operation == 1 and len(chars) > 2:
            del chars[at]
        else:
            chars.insert(at, rng.choice("aeiouxQ"))
    return "".join(chars)


def test_many_names_give_the_same_suggestions(tmp_path: pathlib.Path) -> None:
    # Thousands of names in scope: candidates are narrowed down before the
    # edit distance, and must still include the closest.
    names, types = _many_types(3000, seed=1)
    rng = random.Random(2)
    wanted = [_misspell(rng.choice(names), rng) for _ in range(150)]
    wanted += ["SpeedDoor", "Many.SeatZone", "Nothing", "UniqeQuantity"]
    body = "\n".join(f"    attribute {text} a{n}" for n, text in enumerate(wanted))
    project = write(tmp_path, {
        "many.fidl": types,
        "a.fidl": f'package org.example\nimport model "many.fidl"\ninterface I {{\n{body}\n}}\n',
    })  # fmt: skip
    assert all(source.loaded for source in project.files)
    assert_as_exhaustive(project)
    assert hints(project)["UniqeQuantity"] == "did you mean 'Many.UniqueQuantity'?"


def test_suggestions_follow_edits(tmp_path: pathlib.Path, search: None) -> None:
    # The names a file sees change with its text; answers worked out for the
    # old text must not outlive the names they came from.
    path = tmp_path / "a.fidl"
    versions = [
        ("typedef Zone1 is UInt8", "T.Zone1"),
        ("typedef Zone is UInt8", "T.Zone"),  # as close, first in order
        ("typedef Zone1 is UInt8 typedef Zonee is UInt8", "T.Zonee"),  # the same last part
        ("typedef Other is UInt8", None),
        ("typedef Zones is UInt8", "T.Zones"),
    ]
    project = write(tmp_path, {"a.fidl": "package p\ninterface I { attribute Zonee z }\n"})
    for declaration, expected in versions:
        text = f"package p\ntypeCollection T {{ {declaration} }}\ninterface I {{ attribute Zonee z }}\n"
        project.update(path, text)
        assert_as_exhaustive(project)
        assert hints(project).get("Zonee") == (f"did you mean '{expected}'?" if expected else None)


def _word(rng: random.Random, alphabet: str, longest: int) -> str:
    return "".join(rng.choice(alphabet) for _ in range(rng.randrange(1, longest))).strip(".") or "a"


@pytest.mark.parametrize("pool", [20, 300], ids=["few names", "many names"])
def test_names_updated_in_place_answer_as_new_ones(pool: int) -> None:
    rng = random.Random(pool)
    for _ in range(40):
        words = sorted({_word(rng, "abAB.x", 9) for _ in range(pool)})
        old = sorted(rng.sample(words, len(words) // 2))
        new = sorted((set(old) - set(rng.sample(old, min(3, len(old))))) | set(rng.sample(words, 12)))
        texts = [_word(rng, "abAB.x", 9) for _ in range(40)]
        names = Names(old)
        for text in texts[:30]:
            names.closest(text)  # answers to keep or revise
        names.update(old, new)
        fresh = Names(new)
        assert [names.closest(t) for t in texts] == [fresh.closest(t) for t in texts]


def _levenshtein(a: bytes, b: bytes) -> int:
    previous = list(range(len(b) + 1))
    for i, char in enumerate(a, 1):
        row = [i]
        for j, other in enumerate(b, 1):
            row.append(min(previous[j] + 1, row[j - 1] + 1, previous[j - 1] + (char != other)))
        previous = row
    return previous[-1]


def test_bounded_distance_is_the_edit_distance_up_to_the_bound() -> None:
    rng = random.Random(3)
    for _ in range(20000):
        a = bytes(rng.choice(b"abc") for _ in range(rng.randrange(0, 9)))
        b = bytes(rng.choice(b"abc") for _ in range(rng.randrange(0, 9)))
        limit = rng.randrange(0, 5)
        assert bounded_distance(a, b, limit) == min(_levenshtein(a, b), limit + 1), (a, b, limit)


# files -> how many E205 the project has
DUPLICATES = {
    "a type in two files": ({
        "one.fidl": "package p\ntypeCollection T { typedef Id is UInt8 }\n",
        "two.fidl": "package p\ntypeCollection T { typedef Id is UInt8 }\n",
    }, 2),
    "three files, as a type collection and as an interface": ({
        "a.fidl": "package p\ntypeCollection T { typedef Id is UInt8 }\n",
        "b.fidl": "package p\ntypeCollection T { typedef Id is UInt8 typedef Other is UInt8 }\n",
        "c.fidl": "package p\ninterface T { struct Id { UInt8 x } }\n",
    }, 4),
    # p.a.T of package p.a is not the type T of container a in package p.
    "a container and a type of one dotted name": ({
        "a.fidl": "package p\ntypeCollection a { typedef T is UInt8 }\n",
        "b.fidl": "package p.a\ntypeCollection T { }\n",
        "c.fidl": "package p.a\ntypeCollection T { }\n",
    }, 1),
    "other packages": ({
        "a.fidl": "package p\ntypeCollection T { typedef Id is UInt8 }\n",
        "b.fidl": "package q\ntypeCollection T { typedef Id is UInt8 }\n",
    }, 0),
}  # fmt: skip


@pytest.mark.parametrize("files, count", DUPLICATES.values(), ids=DUPLICATES.keys())
def test_duplicates_of_one_file_are_those_of_the_project(
    tmp_path: pathlib.Path, files: dict[str, str], count: int
) -> None:
    project = write(tmp_path, files)
    assert all(source.loaded for source in project.files)
    everything = [d for d in project.diagnostics() if d.code == "E205"]
    one_at_a_time = [
        d for source in project.files for d in project.diagnostics(source.path) if d.code == "E205"
    ]
    assert len(everything) == count
    assert sorted(one_at_a_time, key=repr) == sorted(everything, key=repr)

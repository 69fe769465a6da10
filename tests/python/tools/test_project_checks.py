"""Project checks on a table of small projects: one case per rule, imports
across directories, import roots, cycles and ambiguity. Each case writes its
files below tmp_path and compares every diagnostic as
"path:line:column code" plus the message or hint text that matters."""

from __future__ import annotations

import pathlib
from dataclasses import dataclass, field

import pytest

from kelvane_tools.project import Project

TYPES = """package org.example.common
typeCollection CommonTypes {
    typedef Speed is UInt16
    struct Window { UInt8 level }
    enumeration Door { OPEN CLOSED }
}
"""

# A package's anonymous type collection: its declarations are `p.Name`.
ANONYMOUS = """package p
typeCollection {
    typedef Level is UInt8
    const UInt8 LIMIT = 10
    enumeration Mode { LOW HIGH }
    struct Both { Level level }
}
typeCollection Named {
    struct Both { UInt8 x }
    struct Uses { Level level Both own p.Both anonymous Named.Both named }
    const UInt8 top = LIMIT
}
"""


@dataclass
class Case:
    files: dict[str, str]
    # "path:line:column CODE" of every diagnostic, in order.
    expected: list[str]
    given: list[str] = field(default_factory=lambda: ["."])
    import_roots: list[str] = field(default_factory=list)
    # Substrings of the message, hint or related notes, per diagnostic index.
    texts: dict[int, str] = field(default_factory=dict)


CASES = {
    "every rule resolves": Case(
        {
            "common/types.fidl": TYPES,
            "app/body.fidl": """package org.example.body
import org.example.common.* from "../common/types.fidl"
import model "local.fidl"
interface Body {
    attribute CommonTypes.Speed speed
    attribute org.example.common.CommonTypes.Door door
    attribute Local.Mirror mirror
    struct Seat { Local.Mirror left }
    method move { in { Seat seat UInt8[] steps } out { CommonTypes.Window[] windows } }
}
""",
            "app/local.fidl": """package org.example.body
typeCollection Local {
    struct Mirror { UInt8 angle }
}
""",
        },
        [],
    ),
    "E201 unknown type, with the closest visible name": Case(
        {
            "common/types.fidl": TYPES,
            "app.fidl": """package org.example.app
import org.example.common.* from "common/types.fidl"
interface App {
    attribute CommonTypes.Windw window
    attribute Nothing nothing
}
""",
        },
        # The misspelt name leaves the import unused as well.
        ["app.fidl:2:1 W202", "app.fidl:4:15 E201", "app.fidl:5:15 E201"],
        texts={1: "did you mean 'CommonTypes.Window'?", 2: "unknown type 'Nothing'"},
    ),
    "E202 a structure and an enumeration of one name": Case(
        {
            "a.fidl": """package p
interface I {
    struct Mode { UInt8 x }
    enumeration Mode { A B }
    attribute Mode mode
}
"""
        },
        # The two share one name in one interface (E301), so the reference is ambiguous.
        ["a.fidl:4:17 E301", "a.fidl:5:15 E202"],
        texts={0: "is declared twice in interface 'p.I'", 1: "2 declarations match"},
    ),
    "E202 one relative name from two imported namespaces": Case(
        {
            "x.fidl": "package org.x\ntypeCollection T { typedef Id is UInt8 }\n",
            "y.fidl": "package org.y\ntypeCollection T { typedef Id is String }\n",
            "a.fidl": """package p
import org.x.* from "x.fidl"
import org.y.* from "y.fidl"
interface I { attribute T.Id id }
""",
        },
        ["a.fidl:4:25 E202"],
    ),
    "E203 imported file does not exist": Case(
        {"a.fidl": 'package p\nimport model "no/such/file.fidl"\ninterface I { }\n'},
        ["a.fidl:2:15 E203"],
        texts={0: '"no/such/file.fidl" does not exist'},
    ),
    "E204 namespace not declared by the imported file": Case(
        {
            "common/types.fidl": TYPES,
            "a.fidl": """package p
import org.example.other.* from "common/types.fidl"
interface I { attribute CommonTypes.Speed speed }
""",
        },
        # The reference still resolves by nothing else: unknown too.
        ["a.fidl:2:8 E204", "a.fidl:3:25 E201"],
        texts={0: "that file's package is 'org.example.common'"},
    ),
    "E204 accepts a type collection as the namespace": Case(
        {
            "common/types.fidl": TYPES,
            "a.fidl": """package p
import org.example.common.CommonTypes.* from "common/types.fidl"
interface I { attribute Speed speed }
""",
        },
        [],
    ),
    "E205 one qualified name in two files": Case(
        {
            "one.fidl": "package p\ntypeCollection T { typedef Id is UInt8 }\n",
            "two.fidl": "package p\ntypeCollection T { typedef Id is UInt8 }\n",
        },
        ["two.fidl:2:16 E205", "two.fidl:2:28 E205"],
        given=["one.fidl", "two.fidl"],
        texts={0: "'p.T' is also declared in", 1: "'p.T.Id' is also declared in"},
    ),
    "E206 array of read as two parameters": Case(
        {
            "a.fidl": """package p
interface I {
    struct Result { UInt8 code }
    method list { out { array results of Result } }
}
"""
        },
        ["a.fidl:4:25 E206", "a.fidl:4:39 E206"],
        texts={0: "'array' is a Franca keyword", 1: "typedef X is T[]"},
    ),
    "W201 Container.Name of another file of the package, not imported": Case(
        {
            "types.fidl": "package p\ntypeCollection T { typedef Id is UInt8 }\n",
            "a.fidl": "package p\ninterface I { attribute T.Id id }\n",
        },
        ["a.fidl:2:25 W201"],
        given=["a.fidl", "types.fidl"],
        texts={0: 'import model "types.fidl"'},
    ),
    "W201 fully qualified name of a file that is not imported": Case(
        {
            "types.fidl": "package q\ntypeCollection T { typedef Id is UInt8 }\n",
            "a.fidl": "package p\ninterface I { attribute q.T.Id id }\n",
        },
        ["a.fidl:2:25 W201"],
        given=["a.fidl", "types.fidl"],
    ),
    "W202 an import nothing uses": Case(
        {
            "common/types.fidl": TYPES,
            "a.fidl": 'package p\nimport model "common/types.fidl"\ninterface I { attribute UInt8 x }\n',
        },
        ["a.fidl:2:1 W202"],
    ),
    "imports across directories": Case(
        {
            "deep/er/a.fidl": """package p.a
import model "../../shared/b.fidl"
interface I { attribute q.B.Id id }
""",
            "shared/b.fidl": "package q\ntypeCollection B { typedef Id is UInt8 }\n",
        },
        [],
    ),
    "import roots after the importing file's directory": Case(
        {
            "src/a.fidl": """package p
import q.* from "lib/b.fidl"
interface I { attribute B.Id id }
""",
            "roots/one/lib/b.fidl": "package q\ntypeCollection B { typedef Id is UInt8 }\n",
            "roots/two/lib/b.fidl": "package q\ntypeCollection B { typedef Id is String }\n",
        },
        [],
        given=["src"],
        import_roots=["roots/one", "roots/two"],
    ),
    "classpath: imports are found in the import roots only": Case(
        {
            "src/a.fidl": """package p
import q.* from "classpath:/lib/b.fidl"
import model "classpath:lib/c.fidl"
interface I { attribute B.Id id attribute C.Id other }
""",
            "src/lib/c.fidl": "package p\ntypeCollection C { typedef Id is UInt8 }\n",
            "roots/lib/b.fidl": "package q\ntypeCollection B { typedef Id is UInt8 }\n",
        },
        ["src/a.fidl:3:15 E203", "src/a.fidl:4:43 E201"],
        given=["src/a.fidl"],
        import_roots=["roots"],
        texts={0: "a `classpath:` import is searched in the import roots: "},
    ),
    "classpath: imports without import roots": Case(
        {
            "a.fidl": 'package p\nimport model "classpath:/b.fidl"\ninterface I { }\n',
            "b.fidl": "package p\ntypeCollection B { }\n",
        },
        ["a.fidl:2:15 E203"],
        given=["a.fidl"],
        texts={0: "none is given (`-I DIR`"},
    ),
    "an import cycle": Case(
        {
            "a.fidl": """package p
import model "b.fidl"
typeCollection A { typedef Id is UInt8 struct S { B.Name name } }
""",
            "b.fidl": """package p
import model "a.fidl"
typeCollection B { typedef Name is String struct S { A.Id id } }
""",
        },
        [],
    ),
    "anonymous type collection: its names seen from the package and by import": Case(
        {
            "anon.fidl": ANONYMOUS,
            "same.fidl": """package p
import model "anon.fidl"
interface I { attribute Level level attribute p.Level full const Mode low = Mode.LOW }
""",
            "other.fidl": """package q
import p.* from "anon.fidl"
interface J { attribute Level level attribute p.Level full }
""",
        },
        [],
    ),
    "W201 anonymous type collection of another file of the package, not imported": Case(
        {
            "anon.fidl": ANONYMOUS,
            "a.fidl": "package p\ninterface I { attribute Level level }\n",
        },
        ["a.fidl:2:25 W201"],
        given=["a.fidl", "anon.fidl"],
        texts={0: 'import model "anon.fidl"'},
    ),
    "E201 anonymous type collection of another package by its simple name": Case(
        {
            "anon.fidl": ANONYMOUS,
            "a.fidl": 'package q\nimport model "anon.fidl"\ninterface I { attribute Level level }\n',
        },
        ["a.fidl:2:1 W202", "a.fidl:3:25 E201"],
    ),
    "E205 one type in the anonymous type collections of two files": Case(
        {
            "one.fidl": "package p\ntypeCollection { typedef Id is UInt8 }\n",
            "two.fidl": "package p\ntypeCollection { typedef Id is String }\n",
        },
        ["two.fidl:2:26 E205"],
        given=["one.fidl", "two.fidl"],
        texts={0: "'p.Id' is also declared in"},
    ),
    "a broken file: its own error; what it declares around the error resolves": Case(
        {
            "broken.fidl": "package p\ntypeCollection B { typedef Id is }\n",
            "a.fidl": 'package p\nimport model "broken.fidl"\n'
            "interface I { attribute B.Id id attribute B.Gone gone }\n",
        },
        ["a.fidl:3:43 E201", "broken.fidl:"],
        given=["a.fidl", "broken.fidl"],
    ),
}


def run(case: Case, tmp_path: pathlib.Path) -> list[str]:
    for name, text in case.files.items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
    project = Project(
        [str(tmp_path / given) for given in case.given],
        import_roots=[str(tmp_path / root) for root in case.import_roots],
    )
    return project, project.diagnostics()


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_project_checks(case: Case, tmp_path: pathlib.Path) -> None:
    project, found = run(case, tmp_path)
    shown = [
        f"{pathlib.Path(d.path or '').relative_to(tmp_path).as_posix()}:{d.start.line}:"
        f"{d.start.column} {d.code}"
        for d in found
    ]
    assert len(shown) == len(case.expected), shown
    for line, expected in zip(shown, case.expected):
        # A file's own syntax error is only checked for its place.
        assert line.startswith(expected), shown
    for number, text in case.texts.items():
        d = found[number]
        notes = [d.message, d.hint or "", *(r.message for r in d.related)]
        assert any(text in note for note in notes), notes


def test_import_roots_take_the_first_root_and_load_the_file_once(tmp_path: pathlib.Path) -> None:
    project, _ = run(CASES["import roots after the importing file's directory"], tmp_path)
    (ref,) = project.file(tmp_path / "src/a.fidl").references
    target = project.resolve(ref)
    assert target is not None and target.file.path == str(tmp_path / "roots/one/lib/b.fidl")
    imported = [f for f in project.files if f.imported_only]
    assert [f.key for f in imported] == [str(tmp_path / "roots/one/lib/b.fidl")]


def test_select_and_ignore_by_code_and_prefix(tmp_path: pathlib.Path) -> None:
    case = Case(
        {
            "a.fidl": """package p
import model "gone.fidl"
interface I { attribute Nothing x }
"""
        },
        [],
    )
    project, found = run(case, tmp_path)
    assert [d.code for d in found] == ["E203", "E201"]
    codes = lambda **kw: [d.code for d in project.diagnostics(**kw)]  # noqa: E731
    assert codes(select=["E201"]) == ["E201"]
    assert codes(ignore=["E20"]) == []
    assert codes(select=["E2"], ignore=["E203"]) == ["E201"]
    assert codes(select=["W"]) == []


# Where each reference of the anonymous collection's neighbours leads: inside
# `Named` its own `Both` wins, since a simple name is looked up in the
# reference's own container first; elsewhere `Both` is the anonymous one, as
# the named one must be written `Named.Both`.
ANONYMOUS_USES = """package p
import model "anon.fidl"
interface I { attribute Both both attribute Named.Both named attribute p.Both full }
"""


@pytest.mark.parametrize(
    ("path", "text", "nth", "target"),
    [
        ("anon.fidl", "Level", 0, "p.Level"),  # the anonymous collection itself
        ("anon.fidl", "Level", 1, "p.Level"),  # another container of the file
        ("anon.fidl", "Both", 0, "p.Named.Both"),
        ("anon.fidl", "p.Both", 0, "p.Both"),
        ("anon.fidl", "Named.Both", 0, "p.Named.Both"),
        ("uses.fidl", "Both", 0, "p.Both"),
        ("uses.fidl", "Named.Both", 0, "p.Named.Both"),
        ("uses.fidl", "p.Both", 0, "p.Both"),
    ],
    ids=["own-collection", "other-container", "named-own-wins", "qualified", "named-qualified",
         "other-file", "other-file-named", "other-file-qualified"],
)
def test_anonymous_collection_references(
    tmp_path: pathlib.Path, path: str, text: str, nth: int, target: str
) -> None:
    (tmp_path / "anon.fidl").write_text(ANONYMOUS, encoding="utf-8")
    (tmp_path / "uses.fidl").write_text(ANONYMOUS_USES, encoding="utf-8")
    project = Project([str(tmp_path)])
    source = project.file(tmp_path / path)
    assert source is not None
    refs = [ref for ref in source.references if ref.text == text]
    found = project.resolve(refs[nth])
    assert found is not None and found.qualified_name == target


def test_anonymous_collection_declarations_are_named_by_package(tmp_path: pathlib.Path) -> None:
    (tmp_path / "anon.fidl").write_text(ANONYMOUS, encoding="utf-8")
    project = Project([str(tmp_path)])
    level = project.find("p.Level")
    assert level is not None and level.name == "Level" and level.qualified_name == "p.Level"
    assert level.parent is not None and level.parent.qualified_name is None
    assert [d.qualified_name for d in project.find_all("p.Both")] == ["p.Both"]
    mode = project.find("p.Mode.HIGH")
    assert mode is not None and mode.qualified_name == "p.Mode.HIGH"

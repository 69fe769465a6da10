"""The whole-language dialect of the checks (the default): every syntax error
of a text is reported, with warnings for the forms only the module's reader
accepts; the module's own limits are no errors there; and every file the
module loads is clean."""

from __future__ import annotations

import os
import pathlib

import pytest

import kelvane_tools
from kelvane_tools import cli
from robust_support import REPO, report

CORPUS = pathlib.Path(
    os.environ.get("KELVANE_REAL_CORPUS", REPO.parent / "shared" / "corpus" / "real")
)

WHOLE_LANGUAGE = """package org.example
import org.example.types.* from "types.fidl"
<** @description: the whole language **>
interface Player extends Base manages Track {
    version { major 1 minor 0 }
    attribute UInt8[] volume readonly noSubscriptions
    method play:byId fireAndForget { in { UInt32 id } }
    method stop { out { Boolean ok } error extends Errors { BUSY = 1 } }
    broadcast changed selective { out { String title } }
    const Integer(0, 100) maxVolume = 10 * 10
    public union Value { UInt8 u String s }
    map Names { UInt32 to String }
    array Ids of UInt32
    enumeration Mode { OFF = "0x00", ON = OFF + 1 }
    contract {
        vars { UInt8 n = 0; }
        PSM { initial idle state idle { on call play [n < 2] -> idle { n = n + 1 } on call stop -> idle } }
    }
}
typeCollection { struct S polymorphic { ^version v } }
"""


@pytest.mark.parametrize(
    ("text", "codes"),
    [
        # Its findings: the selector of `play`, which overloads nothing, and a
        # string as an enumerator's value (the older form).
        (WHOLE_LANGUAGE, ["W302", "W330"]),
        # Two broken members: both reported, the rest read.
        ("package p\ninterface I {\n method { }\n attribute UInt8\n method ok { }\n}\n", ["E100", "E100"]),
        # The module's limits that Franca does not share.
        ("package p\ntypeCollection { }\n", []),
        ("package p\ntypeCollection T { enumeration E { A = -1 } }\n", []),
        # Duplicates are errors in both.
        ("package p\ninterface I { method m { } method m { } }\n", ["E104"]),
        # Forms only the module reads.
        ("package p\ntypeCollection T { typedef A is UInt8[] }\n", ["W102"]),
        ("package p\ntypeCollection T { struct in { UInt8 x } }\n", ["W101"]),
        ("package p\ninterfaceI { }\n", ["W104"]),
    ],
    ids=["whole-language", "two-errors", "anonymous-collection", "negative-enumerator", "duplicate",
         "array-typedef", "keyword-name", "glued-keyword"],
)
def test_codes_in_the_whole_language(text: str, codes: list[str]) -> None:
    assert [d.code for d in kelvane_tools.check_text(text, "x.fidl")] == codes


def test_errors_say_what_was_expected_and_found() -> None:
    (first,) = kelvane_tools.check_text("package p\ninterface I { method m { in { UInt8 } } }\n")
    assert (first.code, first.message, first.expected, first.found) == (
        "E100", "expected a name, found `}`", ("a name",), "}",
    )  # fmt: skip
    assert (first.start.line, first.start.column) == (2, 37)


def test_unknown_dialect_is_refused(tmp_path: pathlib.Path, capsys: pytest.CaptureFixture[str]) -> None:
    with pytest.raises(ValueError, match="dialect"):
        kelvane_tools.check_text("package p\n", dialect="java")
    with pytest.raises(ValueError, match="dialect"):
        kelvane_tools.Project(dialect="java")
    (tmp_path / "a.fidl").write_text("package p\n")
    with pytest.raises(SystemExit):
        cli.main(["check", "--dialect", "java", str(tmp_path)])
    assert "--dialect" in capsys.readouterr().err


def test_project_diagnostics_follow_its_dialect() -> None:
    text = "package p\ntypeCollection { }\n"
    assert [d.code for d in kelvane_tools.Project(texts={"/v/a.fidl": text}).diagnostics()] == []
    module = kelvane_tools.Project(texts={"/v/a.fidl": text}, dialect="module")
    assert [d.code for d in module.diagnostics()] == ["E121"]


@pytest.mark.skipif(not CORPUS.is_dir(), reason="no third-party corpus next to the checkout")
def test_corpus_files_the_module_loads_are_clean(request: pytest.FixtureRequest) -> None:
    import kelvane

    clean = loaded = 0
    paths = sorted(CORPUS.rglob("*.fidl"))
    for path in paths:
        found = kelvane_tools.check_file(path)
        errors = [d for d in found if d.code.startswith("E")]
        clean += not errors
        text = path.read_text(encoding="utf-8", errors="replace")
        if not kelvane_tools.check_text(text, dialect="module"):
            loaded += 1
            kelvane.FidlFile.new_from_string(text)
            assert errors == [], path
    report(request, f"third-party corpus in the whole language: {clean} of {len(paths)} files "
                    f"without errors ({loaded} load in the module)")

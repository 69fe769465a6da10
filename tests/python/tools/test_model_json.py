"""`kelvane json` in the whole language: the project model of each file, with
the properties of each kind, resolved references and evaluated values, in the
shape docs/model.schema.json describes (held against the third-party corpus)."""

from __future__ import annotations

import json
import os
import pathlib
from typing import Any

import pytest

from kelvane_tools import cli
from robust_support import REPO

CORPUS = pathlib.Path(
    os.environ.get("KELVANE_REAL_CORPUS", REPO.parent / "shared" / "corpus" / "real")
)
SCHEMA = REPO / "docs" / "model.schema.json"

TYPES = """package org.example
typeCollection Types {
    version { major 1 minor 2 }
    map Names { UInt32 to String }
    array Ids of UInt32
    enumeration Mode { OFF = 0x10, ON = OFF + 1, AUTO }
    const Boolean enabled = true
    const UInt8[] bytes = [1, 2, 3]
    public struct Base polymorphic { UInt8 id }
}
"""
PLAYER = """package org.example
import org.example.* from "types.fidl"
<** @description: plays **>
interface Player extends Other {
    attribute Types.Ids ids readonly noSubscriptions
    method play:byId fireAndForget { in { UInt32 id } }
    method stop { error Types.Mode }
    broadcast changed selective { out { Types.Mode mode } }
}
interface Other { }
"""


def export(tmp_path: pathlib.Path, capsys: pytest.CaptureFixture[str], *paths: str) -> list[Any]:
    assert cli.main(["json", *paths]) in (0, 1)
    document: list[Any] = json.loads(capsys.readouterr().out)
    return document


def by_name(declarations: list[dict[str, Any]]) -> dict[str, dict[str, Any]]:
    found: dict[str, dict[str, Any]] = {}
    stack = list(declarations)
    while stack:
        decl = stack.pop()
        if decl["qualified_name"]:
            found[decl["qualified_name"]] = decl
        stack.extend(decl["children"])
    return found


def test_properties_of_each_kind(tmp_path: pathlib.Path, capsys: pytest.CaptureFixture[str]) -> None:
    (tmp_path / "types.fidl").write_text(TYPES)
    (tmp_path / "player.fidl").write_text(PLAYER)
    files = export(tmp_path, capsys, str(tmp_path / "player.fidl"), str(tmp_path / "types.fidl"))
    assert [f["path"] for f in files] == [str(tmp_path / "player.fidl"), str(tmp_path / "types.fidl")]
    decls = by_name(files[0]["declarations"]) | by_name(files[1]["declarations"])
    player = decls["org.example.Player"]
    cases: list[tuple[Any, Any]] = [
        (player["annotations"], [{"name": "description", "text": "plays"}]),
        ((player["base"]["target"], player["base"]["role"]), ("org.example.Other", "base")),
        (player["version"], None),
        (decls["org.example.Types"]["version"], {"major": 1, "minor": 2}),
        ({k: decls["org.example.Player.ids"][k] for k in ("readonly", "no_read", "no_subscriptions")},
         {"readonly": True, "no_read": False, "no_subscriptions": True}),
        (decls["org.example.Player.ids"]["type"]["target"], "org.example.Types.Ids"),
        ((decls["org.example.Player.play"]["selector"], decls["org.example.Player.play"]["fire_and_forget"]),
         ("byId", True)),
        ((decls["org.example.Player.stop"]["error"]["target"], decls["org.example.Player.stop"]["error"]["role"]),
         ("org.example.Types.Mode", "error")),
        ((decls["org.example.Player.changed"]["selective"], decls["org.example.Player.changed"]["selector"]),
         (True, None)),
        ((decls["org.example.Types.Names"]["key_type"]["resolution"],
          decls["org.example.Types.Names"]["value_type"]["text"]), ("basic", "String")),
        (decls["org.example.Types.Ids"]["element_type"]["text"], "UInt32"),
        ([decls[f"org.example.Types.Mode.{n}"]["value"] for n in ("OFF", "ON", "AUTO")], [16, 17, None]),
        (decls["org.example.Types.Mode.ON"]["expression"], "OFF + 1"),
        ((decls["org.example.Types.enabled"]["value"], decls["org.example.Types.bytes"]["value"]),
         (True, [1, 2, 3])),
        ((decls["org.example.Types.Base"]["polymorphic"], decls["org.example.Types.Base"]["public"]),
         (True, True)),
    ]  # fmt: skip
    for got, expected in cases:
        assert got == expected


def test_the_module_dialect_writes_the_records(tmp_path: pathlib.Path, capsys: pytest.CaptureFixture[str]) -> None:
    (tmp_path / "types.fidl").write_text("package p\ntypeCollection T { typedef A is UInt8 }\n")
    assert cli.main(["json", "--dialect", "module", str(tmp_path / "types.fidl")]) == 0
    (record,) = json.loads(capsys.readouterr().out)
    assert record["type_collections"][0]["typedefs"][0]["type_name"] == "UInt8"


@pytest.mark.skipif(not CORPUS.is_dir(), reason="no third-party corpus next to the checkout")
def test_the_corpus_export_follows_the_schema(capsys: pytest.CaptureFixture[str]) -> None:
    jsonschema = pytest.importorskip("jsonschema", reason="needs jsonschema (installed by scripts/run-tests)")
    schema = json.loads(SCHEMA.read_text(encoding="utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    assert cli.main(["json", "--indent", "0", str(CORPUS)]) == 1  # a few corpus files are not Franca
    captured = capsys.readouterr()
    document = json.loads(captured.out)
    assert len(document) > 380
    jsonschema.validate(document, schema)

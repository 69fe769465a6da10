"""Contracts in the project model: an interface's contract, its state
variables, states and transitions as declarations with typed properties;
triggers resolve among the members of the interface and the interfaces it
extends (across files, a selector picking one overload), states inside
their contract; the json export writes them."""

from __future__ import annotations

import json
import pathlib
from typing import Any

import pytest

from kelvane_tools.cli import main
from kelvane_tools.project import Declaration, Kind, Project, Role, Trigger, TypeReference

BASE = """package org.base
interface Root {
    method reset { }
    broadcast tick { out { UInt8 n } }
}
"""

PLAYER = """package org.app
import org.base.* from "base.fidl"
interface Player extends Root {
    attribute UInt8 volume
    method play:fast { in { Boolean loud } }
    method play:slow { }
    contract {
        vars { UInt8 count = 0; Boolean[] seen }
        PSM {
            initial idle
            state idle {
                on call play:fast [loud && count < 3] -> playing { count = count + 1 }
                on call reset -> idle
                on signal tick -> idle
                on set volume -> missing
            }
            state playing {
                on respond play:slow -> idle
            }
        }
    }
}
"""


@pytest.fixture()
def root(tmp_path: pathlib.Path) -> pathlib.Path:
    (tmp_path / "base.fidl").write_text(BASE)
    (tmp_path / "player.fidl").write_text(PLAYER)
    return tmp_path


@pytest.fixture()
def project(root: pathlib.Path) -> Project:
    return Project([str(root)])


def _contract(project: Project) -> Declaration:
    player = project.find("org.app.Player")
    assert player is not None and player.contract is not None
    return player.contract


def _transitions(project: Project) -> list[Declaration]:
    return [t for state in _contract(project).states for t in state.transitions]


def _shown(value: Any) -> Any:
    if isinstance(value, TypeReference):
        return (value.text, value.role)
    if isinstance(value, list):
        return [_shown(item) for item in value]
    if isinstance(value, Declaration):
        return (value.kind, value.name)
    return value


def test_contract_declarations(project: Project) -> None:
    contract = _contract(project)
    assert contract.kind == Kind.CONTRACT and contract.name is None and contract.qualified_name is None
    assert _shown(contract.initial) == ("idle", Role.INITIAL)
    assert [(v.name, _shown(v.type), v.is_array, v.expression) for v in contract.variables] == [
        ("count", ("UInt8", Role.TYPE), False, "0"),
        ("seen", ("Boolean", Role.TYPE), True, None),
    ]
    assert [s.qualified_name for s in contract.states] == ["org.app.Player.idle", "org.app.Player.playing"]


@pytest.mark.parametrize(
    "index, trigger, triggered, selector, guard, target",
    [
        pytest.param(0, Trigger.CALL, "play:fast", "fast", "loud && count < 3", "playing", id="call-selector-guard"),
        pytest.param(1, Trigger.CALL, "reset", None, None, "idle", id="call-inherited"),
        pytest.param(2, Trigger.SIGNAL, "tick", None, None, "idle", id="signal"),
        pytest.param(3, Trigger.SET, "volume", None, None, "missing", id="set"),
        pytest.param(4, Trigger.RESPOND, "play:slow", "slow", None, "idle", id="respond"),
    ],
)
def test_transition_properties(
    project: Project, index: int, trigger: str, triggered: str, selector: str | None, guard: str | None,
    target: str,
) -> None:  # fmt: skip
    transition = _transitions(project)[index]
    assert transition.kind == Kind.TRANSITION
    assert transition.trigger == trigger
    assert _shown(transition.triggered) == (triggered, Role.TRIGGER)
    assert transition.selector == selector
    assert transition.guard == guard
    assert _shown(transition.target_state) == (target, Role.TARGET)
    # The trigger is no type of the transition.
    assert transition.type is None


@pytest.mark.parametrize(
    "index, prop, expected",
    [
        pytest.param(0, "triggered", ("org.app.Player.play", "fast"), id="selector-picks-overload"),
        pytest.param(1, "triggered", ("org.base.Root.reset", None), id="method-of-base-in-other-file"),
        pytest.param(2, "triggered", ("org.base.Root.tick", None), id="broadcast-of-base"),
        pytest.param(3, "triggered", ("org.app.Player.volume", None), id="attribute"),
        pytest.param(4, "triggered", ("org.app.Player.play", "slow"), id="other-overload"),
        pytest.param(0, "target_state", ("org.app.Player.playing", None), id="target-state"),
        pytest.param(3, "target_state", None, id="missing-state"),
    ],
)
def test_contract_references_resolve(project: Project, index: int, prop: str, expected: Any) -> None:
    ref = getattr(_transitions(project)[index], prop)
    found = project.resolve(ref)
    assert (None if found is None else (found.qualified_name, found.selector)) == expected
    if found is not None:
        assert ref in project.references_to(found)
    else:
        assert project.resolution(ref).status == "unresolved"


def test_initial_state_resolves(project: Project) -> None:
    contract = _contract(project)
    assert project.resolve(contract.initial) is contract.states[0]  # type: ignore[arg-type]


def test_trigger_follows_a_change_of_the_base_file(project: Project, root: pathlib.Path) -> None:
    """A trigger naming a method of a base in another file resolves again
    when that file changes (the index updates only what a change can touch)."""
    reset = _transitions(project)[1].triggered
    assert reset is not None and project.resolve(reset) is not None
    project.update(str(root / "base.fidl"), BASE.replace("method reset", "method restart"))
    reset = _transitions(project)[1].triggered
    assert reset is not None and project.resolution(reset).status == "unresolved"
    project.update(str(root / "base.fidl"), BASE)
    reset = _transitions(project)[1].triggered
    assert reset is not None and project.resolve(reset).qualified_name == "org.base.Root.reset"  # type: ignore[union-attr]


def test_contract_references_are_no_unknown_types(project: Project) -> None:
    """An unresolved state is the contract checks' to report, never an
    unknown type."""
    codes = {d.code for d in project.diagnostics()}
    assert "E201" not in codes
    assert "E353" in codes


def test_json_export(root: pathlib.Path, capsys: pytest.CaptureFixture[str]) -> None:
    assert main(["json", str(root / "player.fidl"), str(root / "base.fidl")]) == 0
    files = json.loads(capsys.readouterr().out)
    player = next(f for f in files if f["path"].endswith("player.fidl"))
    interface = next(d for d in player["declarations"] if d["kind"] == "interface")
    contract = next(c for c in interface["children"] if c["kind"] == "contract")
    assert contract["initial"]["target"] == "org.app.Player.idle"
    variable, state = contract["children"][0], contract["children"][2]
    assert (variable["kind"], variable["type"]["text"], variable["expression"]) == ("variable", "UInt8", "0")
    first = state["children"][0]
    assert {k: first[k] for k in ("kind", "trigger", "selector", "guard")} == {
        "kind": "transition", "trigger": "call", "selector": "fast", "guard": "loud && count < 3",
    }  # fmt: skip
    assert (first["triggered"]["role"], first["triggered"]["target"]) == ("trigger", "org.app.Player.play")
    assert first["target_state"]["target"] == "org.app.Player.playing"
    jsonschema = pytest.importorskip("jsonschema", reason="needs jsonschema (installed by scripts/run-tests)")
    schema = pathlib.Path(__file__).resolve().parents[3] / "docs" / "model.schema.json"
    jsonschema.validate(files, json.loads(schema.read_text(encoding="utf-8")))

"""The contract checks (E350-E369, W350-W369) as `check_text` reports them
in the "franca" dialect: one small text per code with its line, severity and
related places; valid contracts stay clean; the module's dialect has none."""

from __future__ import annotations

import pathlib

import pytest

from kelvane_tools import Severity, check_text
from robust_support import run_child

# Line 8 holds the transition `$`; the contract mentions method m already.
CONTRACT = """package p
typeCollection T { enumeration E { X } }
interface I {
    method m { in { Boolean ok UInt8 n } }
    contract {
        vars { UInt8 count; Boolean ready }
        PSM { initial A state A { on respond m -> A
            $
        } }
    }
}
"""


def with_transition(transition: str) -> str:
    return CONTRACT.replace("$", transition)


CASES = [
    ("guard-enumerator", with_transition("on call m [T.E.X] -> A"), "E350", 8),
    ("guard-errorval", with_transition("on error m [errorval] -> A"), "E350", 8),
    ("guard-integer-variable", with_transition("on call m [count] -> A"), "E350", 8),
    ("assign-argument", with_transition("on call m -> A { ok = false }"), "E351", 8),
    ("missing-method", with_transition("on call gone -> A"), "E352", 8),
    ("missing-state", with_transition("on call m -> B"), "E353", 8),
    (
        "overloads-without-selector",
        "package p interface I { method o:x { } method o:y { }\n"
        "contract { PSM { initial A state A { on call o:x -> A on call o:y -> A\non call o -> A } } } }",
        "E354", 3,
    ),
    ("state-twice", "package p interface I { method m { }\ncontract { PSM { initial A state A { on call m -> A }\n"
                    "state A { } } } }", "E355", 3),
    ("method-never-mentioned", "package p interface I { method m { }\nmethod unused { }\n"
                               "contract { PSM { initial A state A { on call m -> A } } } }", "W350", 2),
    ("overlapping-guards", with_transition("on respond m -> A"), "W351", 8),
    ("contract-first", "package p interface I {\ncontract { PSM { initial A state A { on call m -> A } } }\n"
                       "method m { } }", "W352", 2),
]  # fmt: skip


@pytest.mark.parametrize("text, code, line", [pytest.param(*case[1:], id=case[0]) for case in CASES])
def test_each_code(text: str, code: str, line: int) -> None:
    found = [d for d in check_text(text, "c.fidl") if d.code.startswith(("E35", "W35"))]
    assert [(d.code, d.start.line) for d in found] == [(code, line)], [str(d) for d in found]
    assert found[0].severity is (Severity.ERROR if code.startswith("E") else Severity.WARNING)
    assert found[0].path == "c.fidl"


@pytest.mark.parametrize(
    "text",
    [
        pytest.param(with_transition("on call m [ok && !ready] -> A on call m [count > 1] -> A { ready = true }"),
                     id="boolean-guards"),
        pytest.param(with_transition("on error m [errorval == errordef.X] -> A on call m [T.E.X == T.E.X] -> A"),
                     id="comparisons"),
    ],
)  # fmt: skip
def test_valid_contracts_stay_clean(text: str) -> None:
    assert check_text(text) == []


def test_related_places() -> None:
    """W351 points at the other transition; E354 at every overload."""
    [overlap] = check_text(with_transition("on respond m -> A"))
    assert [(r.start.line, r.message) for r in overlap.related] == [(7, "the other transition on it")]
    text = next(case[1] for case in CASES if case[0] == "overloads-without-selector")
    [ambiguous] = check_text(text)
    assert [r.start.line for r in ambiguous.related] == [1, 1]
    assert "write the selector" in ambiguous.message


def test_the_module_dialect_has_no_contract_checks() -> None:
    found = check_text(with_transition("on call m [count] -> A"), dialect="module")
    assert found and all(not d.code.startswith(("E35", "W35")) for d in found)


# --- large contracts: time grows with the contract's size, not its square ---------

# Each builds a contract of about `n` states, transitions or methods.
LARGE = {
    "many-states": """lines = ["package p", "interface I {", "  method m { in { Boolean ok } }",
         "  contract { vars { Boolean ready }", "  PSM { initial s0"]
lines += [f"    state s{i} {{ on call m [ready] -> s{(i + 1) % n} }}" for i in range(n)]
lines.append("  } } }")""",
    "one-state-many-transitions": """lines = ["package p", "interface I {", "  method m { }", "  contract { vars { UInt8 k }",
         "  PSM { initial s0 state s0 {"]
lines += [f"    on call m [k == {i}] -> s0 {{ k = {i} }} on call m -> s0" for i in range(n)]
lines.append("  } } } }")""",
    "many-methods-and-missing-triggers": """lines = ["package p", "interface I {"] + [f"  method m{i} {{ }}" for i in range(n)]
lines.append("  contract { PSM { initial s0 state s0 {")
lines += [f"    on call m{i} -> s0 on call x{i} -> t{i}" for i in range(n)]
lines.append("  } } } }")""",
    "one-state-name-many-times": """lines = ["package p", "interface I { method m { }", "  contract { PSM { initial s"]
lines += ["    state s { on call m -> s }" for i in range(n)]
lines.append("  } } }")""",
}

CHILD_LARGE = """
import collections, time
from kelvane_tools import _native
n = int(sys.argv[2])
{build}
text = ("\\n".join(lines) + "\\n").encode()
model = _native.load_text(text, True)
start = time.perf_counter()
index = _native.build_index([model], [[]])
rows = _native.franca_checks(index)
done(seconds=time.perf_counter() - start, codes=collections.Counter(row.code for row in rows))
"""


@pytest.mark.parametrize("build", LARGE.values(), ids=LARGE.keys())
def test_large_contracts_are_checked_in_time(tmp_path: pathlib.Path, build: str) -> None:
    # 40,000 of each took from 35 s to minutes when each transition, state or
    # trigger was held against every other declaration; now well under a second.
    outcome = run_child(CHILD_LARGE.replace("{build}", build), tmp_path, timeout=30, memory_mb=800,
                        extra_args=["40000"])
    assert outcome.facts["seconds"] < 10, outcome.facts
    assert sum(outcome.facts["codes"].values()) <= 2 * 40000 + 1

"""The formatter against hostile texts: each case runs in a child interpreter
with a wall-clock timeout and an address-space limit (robust_support.run_child),
so a crash, a hang or runaway memory fails it."""

from __future__ import annotations

from pathlib import Path

import pytest
from robust_support import run_child

CHILD = """
from kelvane_tools import FormatError, format_text
text = open(work + "/input.fidl", "rb").read()
try:
    out = format_text(text, int(sys.argv[2]))
    done(outcome="formatted", size=len(out))
except FormatError as e:
    done(outcome="refused", message=e.message)
"""

CONTRACT = "package p interface I {{ method m {{ }} contract {{ PSM {{ initial s state s {{ on call m -> s {} }} }} }} }}"

CASES = {
    # Statements 150 blocks deep, each on a line of its own once laid out: with
    # 16 spaces per level the result would be over 500 times the text's size.
    "statements-deep-in-blocks": (CONTRACT.format("{" * 150 + "a = 1 " * 300_000 + "}" * 150), "16", "refused"),
    # Nesting past the parser's bound is a syntax error, never a deep recursion.
    "parentheses-100000-deep": ("package p typeCollection T { const UInt8 c = " + "(" * 100_000 + "1"
                                + ")" * 100_000 + " }", "0", "refused"),
    "blocks-100000-deep": (CONTRACT.format("{" * 100_000 + "}" * 100_000), "0", "refused"),
    # Many members on one line: laid out one per line in linear time.
    "a-million-members-on-one-line": ("package p typeCollection T { " + "typedef t is UInt8 " * 1_000_000 + "}",
                                      "4", "formatted"),
    # Openings without their closing: each search for the closing goes to the
    # end of the text, so the lexer reuses the answer of the last search
    # instead of searching the text again for every opening.
    "block-comments-never-closed": ("package p\n" + "/* a\n" * 200_000, "0", "refused"),
    "annotation-blocks-never-closed": ("package p\n" + "<** @a: b\n" * 200_000, "0", "refused"),
    # Annotation texts without an `@` after them: the search for the end of
    # a text stops at the end of its block.
    "annotation-blocks-without-names": ("package p\n" + "<** x **>\n" * 1_500_000, "0", "refused"),
    # Signs among half a million operands of one expression: the node that
    # decides the blank after each `-` is found without a walk over the
    # operands before it.
    "signs-among-half-a-million-operands": ("package p typeCollection T { const Int32 c = 1"
                                            + " - -1" * 500_000 + " }", "0", "formatted"),
}  # fmt: skip


@pytest.mark.parametrize(("text", "indent", "outcome"), CASES.values(), ids=CASES.keys())
def test_hostile_texts(tmp_path: Path, text: str, indent: str, outcome: str) -> None:
    (tmp_path / "input.fidl").write_text(text)
    result = run_child(CHILD, tmp_path, timeout=60, memory_mb=1024, extra_args=[indent])
    assert result.facts["outcome"] == outcome, result.facts
    if outcome == "formatted":
        assert result.facts["size"] < 2 * len(text)

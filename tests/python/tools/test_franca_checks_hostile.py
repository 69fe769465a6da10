"""The checks of the whole language against texts built to make them slow:
long inheritance chains, huge unions, loops and overload groups. Each case
runs the native checks (`_native.franca_checks`) over one text in a child
process with a wall-clock timeout and an address-space limit, and must be
done in a few seconds of CPU time (the machine may be shared): every check
is linear, or bounded per declaration, in the size of the text."""

from __future__ import annotations

import pytest

from robust_support import report, run_child

MEMORY_MB = 1500
SECONDS = 3.0  # CPU time of the checks; quadratic walks take minutes

# Python expressions building the text in the child; `n` is the size.
CASES = {
    # Every struct's base chain is walked (up to a bound) for inherited fields.
    "extends chain": (
        40_000,
        "'package a\\ntypeCollection T {\\n' + ''.join("
        "f' struct S{i} extends S{i + 1} {{ UInt8 f{i} }}\\n' for i in range(n)) + '}\\n'",
        {"E3": 0},
    ),
    # Every field's type against those of the earlier fields: all differ.
    "union of many types": (
        100_000,
        "'package a\\ntypeCollection T {\\n' + ''.join("
        "f' struct S{i} {{ UInt8 x }}\\n' for i in range(n)) + ' union U {\\n' + ''.join("
        "f'  S{i} f{i}\\n' for i in range(n)) + ' }\\n}\\n'",
        {"E3": 0},
    ),
    # One finding per field after the first, each naming only the first.
    "union of one type": (
        100_000,
        "'package a\\ntypeCollection T {\\n union U {\\n' + ''.join("
        "f'  UInt8 f{i}\\n' for i in range(n)) + ' }\\n}\\n'",
        {"E308": 100_000 - 1},
    ),
    # One overload group: each member names a few others, not all.
    "overloads without selectors": (
        100_000,
        "'package a\\ninterface I {\\n' + ''.join("
        "f' broadcast b {{ out {{ UInt8 a{i} }} }}\\n' for i in range(n)) + '}\\n'",
        {"W301": 100_000},
    ),
    # One loop of typedefs through the whole text.
    "loop of typedefs": (
        100_000,
        "'package a\\ntypeCollection T {\\n' + ''.join("
        "f' typedef T{i} is T{(i + 1) % n}\\n' for i in range(n)) + '}\\n'",
        {"E312": 100_000},
    ),
}

CHILD = """
import time
from collections import Counter
from kelvane_tools import _native
n = int(sys.argv[2])
text = eval(sys.argv[3])
model = _native.load_text(text.encode(), True)
index = _native.build_index([model], [[-1] * len(model.imports())])
start = time.process_time()
found = _native.franca_checks(index)
seconds = time.process_time() - start
codes = Counter(row.code for row in found)
longest = max((len(row.message) + len(row.related) for row in found), default=0)
done(seconds=seconds, codes=dict(codes), longest=longest)
"""


@pytest.mark.parametrize("size, builder, expected", list(CASES.values()), ids=list(CASES))
def test_checks_stay_fast(request, tmp_path, size: int, builder: str, expected: dict[str, int]) -> None:
    outcome = run_child(CHILD, tmp_path, timeout=120, memory_mb=MEMORY_MB,
                        extra_args=[str(size), builder])  # fmt: skip
    facts = outcome.facts
    report(request, f"{request.node.callspec.id}: {size} declarations checked in "
                    f"{facts['seconds']:.2f} s of CPU, {sum(facts['codes'].values())} findings")  # fmt: skip
    for code, count in expected.items():
        assert sum(n for c, n in facts["codes"].items() if c.startswith(code)) == count
    # Messages and related places stay short however long the loop or group.
    assert facts["longest"] < 2000
    assert facts["seconds"] < SECONDS

"""The outline of one very large file costs time in proportion to its size.

A type collection of many structures once took time growing with the square
of their number: every declaration's children and type were found by
scanning the whole outline. Each case runs in a child interpreter with a
timeout far above the time the work takes (a few seconds at most on a busy
machine) and far below what the scans cost, so a return of the quadratic
path fails the case by timing out instead of slowing the whole suite."""

from __future__ import annotations

from pathlib import Path

import pytest
from robust_support import run_child

# Writes `many.fidl`: one type collection of N structures of one field each
# (N = 80,000 is 2.2 MB, N = 120,000 is 3.4 MB).
WRITE = """
n = int(sys.argv[2])
path = os.path.join(work, "many.fidl")
with open(path, "w") as f:
    f.write("package p\\ntypeCollection T {\\n")
    f.writelines(f"  struct S{i} {{ UInt8 x }}\\n" for i in range(n))
    f.write("}\\n")
"""

# name -> (structures, code, timeout in seconds)
CASES: dict[str, tuple[int, str, int]] = {
    # Every children(i) and reference_of(i) of the model: a second of linear
    # work; scanning the outline on each call takes minutes.
    "model-lookups": (
        200_000,
        """
from kelvane_tools import _native
model = _native.load_file(path)
count = len(model.declarations())
children = sum(len(model.children(i)) for i in range(-1, count))
typed = sum(model.reference_of(i) >= 0 for i in range(count))
done(children=children, typed=typed, structs=n)
""",
        40,
    ),
    # The editor's outline and a walk of the project model over the file:
    # seconds; with the scans, minutes.
    "document-symbols": (
        120_000,
        """
from kelvane_tools import Project, features
symbols = features.document_symbols(Project([path]).file(path))
outlined = len(symbols[-1].children)
del symbols
walked = sum(d.type is not None for d in Project([path]).find("p.T").walk())
done(children=outlined, typed=walked, structs=n)
""",
        60,
    ),
}


@pytest.mark.parametrize("structs, code, timeout", CASES.values(), ids=CASES.keys())
def test_outline_of_a_large_file_is_linear(structs: int, code: str, timeout: int, tmp_path: Path) -> None:
    result = run_child(
        WRITE + code, tmp_path, timeout=timeout, memory_mb=2000, extra_args=[str(structs)]
    )
    facts = result.facts
    assert facts["typed"] == structs
    assert facts["children"] >= structs

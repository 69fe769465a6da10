"""Values that hostile models make expensive: constants that double each
other, long chains and loops of names, nesting through constants, products
and quotients of long literals. Each project is evaluated, checked and
exported as JSON in a child process with a wall-clock timeout and an
address-space limit: the evaluator must end each within bounds, with None
for what it refuses."""

from __future__ import annotations

import pathlib

import pytest

from robust_support import run_child

MEMORY_MB = 600
COUNT = 20000


def doubling() -> str:
    """Each constant holds the one before twice: 2^60 parts once expanded."""
    lines = ["const Int32[] C0 = [1, 1]"]
    lines += [f"const Int32[] C{i} = [C{i - 1}, C{i - 1}]" for i in range(1, 60)]
    return "\n".join(lines)


def chain() -> str:
    return "const Int32 C0 = 0\n" + "\n".join(f"const Int32 C{i} = C{i - 1} + 1" for i in range(1, COUNT))


def loop() -> str:
    return "\n".join(f"const Int32 C{i} = C{(i + 1) % COUNT} + 1" for i in range(COUNT))


def nesting() -> str:
    """Each constant a list holding the one before: nesting 5000 deep."""
    return "const Int32[] C0 = [1]\n" + "\n".join(f"const Int32[] C{i} = [C{i - 1}]" for i in range(1, 5000))


def product() -> str:
    factor = "0x" + "F" * 4000
    return "const UInt8 P = " + " * ".join([factor] * 3000)


def quotients() -> str:
    dividend = "0x1" + "0" * 4000
    return "\n".join(f"const Int64 Q{i} = {dividend} / 0x{i + 2:x}FFFFFFFFF" for i in range(2000))


CHILD = """
import time
from kelvane_tools.project import Project
from kelvane_tools.export import ModelWriter, model_text
start = time.monotonic()
project = Project([work])
values = {d.name: d.value for d in project.declarations() if d.kind == "constant"}
codes = sorted({d.code for d in project.diagnostics()})
exported = sum(len(model_text(ModelWriter(project).file(f, f.path), None)) for f in project.files)
last = values[sys.argv[2]]
shown = "compound" if isinstance(last, (list, dict)) else last
if isinstance(last, int) and last.bit_length() > 64:
    shown = "long integer"
done(codes=codes, last=shown, exported=exported,
     seconds=round(time.monotonic() - start, 2))
"""


@pytest.mark.parametrize(
    ("make", "last", "expected"),
    [
        pytest.param(doubling, "C59", None, id="constants-that-double-each-other"),
        pytest.param(chain, f"C{COUNT - 1}", COUNT - 1, id="chain-of-20000-constants"),
        pytest.param(loop, "C0", None, id="loop-of-20000-constants"),
        pytest.param(nesting, "C4999", None, id="nesting-5000-deep-through-constants"),
        pytest.param(product, "P", None, id="product-of-3000-long-literals"),
        pytest.param(quotients, "Q1999", "long integer", id="2000-quotients-of-16000-bit-numbers"),
    ],
)
def test_hostile_values_end_within_bounds(tmp_path: pathlib.Path, make, last: str, expected: object) -> None:
    (tmp_path / "values.fidl").write_text(f"package p\ntypeCollection T {{\n{make()}\n}}\n")
    outcome = run_child(CHILD, tmp_path, timeout=60, memory_mb=MEMORY_MB, extra_args=[last])
    assert outcome.facts["last"] == expected
    print(outcome.facts["seconds"], outcome.facts["peak_rss_mb"])

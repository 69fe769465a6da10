"""`kelvane check` over the third-party corpus: every file the module rejects
gets a diagnostic, and a parse failure is reported at its farthest failure
(never before the place where the module's parse stopped), on the line that the
text form prints. Runs in a child interpreter with limits."""

from __future__ import annotations

import os
import pathlib

import pytest

from robust_support import REPO, report, run_child

CORPUS = pathlib.Path(
    os.environ.get("KELVANE_REAL_CORPUS", REPO.parent / "shared" / "corpus" / "real")
)

CHECK_ALL = """
import re, tempfile
import kelvane_tools
from kelvane_tools import cli

FAILURE_LINE = re.compile(rb"Failed with : \\((?:true|false), (\\d+)\\)")

def module_stop(path):
    # Where the module's own parse stopped: its report on descriptor 1.
    sys.stdout.flush()
    with tempfile.TemporaryFile() as capture:
        saved = os.dup(1)
        os.dup2(capture.fileno(), 1)
        try:
            kelvane.FidlFile(path)
            outcome = "loads"
        except ValueError as error:
            outcome = str(error).split("\\n", 1)[0]
        finally:
            os.dup2(saved, 1)
            os.close(saved)
        capture.seek(0)
        found = FAILURE_LINE.findall(capture.read())
    return outcome, int(found[-1]) if found else None

facts = dict(loads=0, parse_failures=0, other_failures=0, hints=0, problems=[])
for path in sys.argv[2:]:
    outcome, stop = module_stop(path)
    checked = kelvane_tools.read_and_check(path, dialect="module")
    if outcome == "loads":
        facts["loads"] += 1
        if checked.diagnostics:
            facts["problems"].append([path, "loads but has diagnostics"])
        continue
    if not checked.diagnostics:
        facts["problems"].append([path, "rejected without a diagnostic"])
        continue
    first = checked.diagnostics[0]
    if not outcome.startswith("Could not parse"):
        facts["other_failures"] += 1
        continue
    facts["parse_failures"] += 1
    facts["hints"] += first.hint is not None
    if first.code != "E100" or stop is None or first.start.offset < stop:
        facts["problems"].append([path, first.code, first.start.offset, stop])
    header = cli.format_text(first, lambda _: checked.lines).split("\\n", 1)[0]
    if not header.startswith(f"{cli.display_path(path)}:{first.start.line}:{first.start.column}: "):
        facts["problems"].append([path, header])
done(**facts)
"""


def test_corpus_failures_point_at_the_farthest_failure(
    tmp_path: pathlib.Path, request: pytest.FixtureRequest
) -> None:
    if not CORPUS.is_dir():
        pytest.skip(f"third-party corpus not found at {CORPUS}")
    paths = sorted(str(p) for p in CORPUS.rglob("*.fidl") if p.is_file())
    outcome = run_child(CHECK_ALL, tmp_path, timeout=300, memory_mb=1024, extra_args=paths)
    facts = outcome.facts
    report(
        request,
        f"third-party corpus: {facts['parse_failures']} parse failures, {facts['hints']} of them "
        f"with a hint; {facts['other_failures']} other failures; {facts['loads']} files load",
    )
    assert facts["problems"] == []
    assert facts["loads"] + facts["parse_failures"] + facts["other_failures"] == len(paths)

"""Third-party .fidl files: every one either loads (and then reads and renders
completely) or is rejected with ValueError. None may crash, hang or leak.
The files run in one child interpreter that names each file before loading
it, so a crash points at the file that caused it.

The corpus runs twice: as the module loads (the fast reader first, the engine
when it declines) and with the engine alone (KELVANE_NO_FAST_READER=1); both
must give the same objects, the same error messages and the same failure
lines, file by file."""

from __future__ import annotations

import os
from pathlib import Path

import pytest

from robust_support import REPO, report, run_child

CORPUS = Path(os.environ.get("KELVANE_REAL_CORPUS", REPO.parent / "shared" / "corpus" / "real"))

LOAD_ALL = """
from robust_support import walk
paths = sys.argv[2:]
loaded, rejected, other, records = 0, 0, [], 0
outcomes = []

def load_all():
    global loaded, rejected, records
    outcomes.clear()
    for path in paths:
        os.write(2, ("loading " + path + "\\n").encode())
        try:
            f = kelvane.FidlFile(path)
        except ValueError as e:
            rejected += 1
            outcomes.append("rejected: " + str(e))
            continue
        except BaseException as e:
            other.append([path, repr(e)[:300]])
            continue
        loaded += 1
        records += walk(f)
        outcomes.append(str(f))
        # The same text given as a string must yield the same tree.
        with open(path, encoding="utf-8", newline="") as src:
            g = kelvane.FidlFile.new_from_string(src.read())
        if [str(i) for i in f.interfaces + f.type_collections] != \\
                [str(i) for i in g.interfaces + g.type_collections]:
            other.append([path, "FidlFile and new_from_string differ"])

def resident_kb():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024

load_all()
facts = dict(loaded=loaded, rejected=rejected, other=other, records=records,
             outcomes=outcomes)
before_blocks, before_rss = sys.getallocatedblocks(), resident_kb()
for _ in range(3):
    loaded = rejected = records = 0
    load_all()
facts.update(block_growth=sys.getallocatedblocks() - before_blocks,
             rss_growth_kb=resident_kb() - before_rss)
done(**facts)
"""


READERS = {"fast reader first": {}, "engine alone": {"KELVANE_NO_FAST_READER": "1"}}


def test_real_corpus_loads_or_is_rejected(tmp_path, request):
    if not CORPUS.is_dir():
        pytest.skip(f"third-party corpus not found at {CORPUS}")
    paths = sorted(str(p) for p in CORPUS.rglob("*.fidl") if p.is_file())
    assert paths, f"no .fidl files below {CORPUS}"

    seen = {}
    for reader, env in READERS.items():
        outcome = run_child(LOAD_ALL, tmp_path, timeout=300, memory_mb=1024, extra_args=paths,
                            extra_env=env)
        facts = outcome.facts
        seen[reader] = (facts["outcomes"], outcome.stdout_lines)
        summary = (f"third-party corpus ({reader}): {facts['loaded']} of {len(paths)} files "
                   f"load, {facts['rejected']} rejected with ValueError ({facts['records']} "
                   f"records read); after 3 more passes: {facts['block_growth']} more allocated "
                   f"blocks, {facts['rss_growth_kb']} KiB more resident")
        report(request, summary)

        assert facts["other"] == []
        assert facts["loaded"] + facts["rejected"] == len(paths)
        # Every pass allocates and frees the same; what stays is noise, not a
        # per-file leak (which would grow by hundreds of blocks per pass).
        assert facts["block_growth"] < 200
        assert facts["rss_growth_kb"] < 2048

    (fast, fast_lines), (engine, engine_lines) = seen.values()
    differ = [path for path, a, b in zip(paths, fast, engine, strict=True) if a != b]
    assert not differ, f"the two readers give different results for {differ[:5]}"
    assert fast_lines == engine_lines

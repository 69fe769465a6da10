"""Reference leak check: loading a realistic project, reading every attribute
and rendering every record many thousands of times, plus every error path,
must leave the interpreter's object count, its allocated blocks and the
process's resident memory flat after a warm-up."""

from __future__ import annotations

from robust_support import report, run_child, write_project

ROUNDS = 1500
WARM_UP = 150

LEAK_LOOP = """
import gc, time
from robust_support import fidl_text, walk
proj = os.path.join(work, "proj")
texts = [fidl_text(i) for i in range(3)]
missing = os.path.join(work, "missing.fidl")
failing = [
    (ValueError, lambda: kelvane.FidlFile.new_from_string("package a\\ninterface I { }\\n" * 2)),
    (ValueError, lambda: kelvane.FidlFile.new_from_string("package a\\ntypeCollection { }\\n")),
    (ValueError, lambda: kelvane.FidlFile.new_from_string("package a\\n}")),
    (ValueError, lambda: kelvane.FidlFile(missing)),
    (ValueError, lambda: kelvane.load_fidl_project(os.path.join(work, "bad"))),
    (TypeError, lambda: kelvane.FidlFile(5)),
    (TypeError, lambda: kelvane.load_fidl_project(b"proj")),
    (TypeError, lambda: kelvane.FidlFile.new_from_string()),
    (TypeError, lambda: kelvane.FidlPackage()),
    (UnicodeEncodeError, lambda: kelvane.FidlFile.new_from_string("\\ud800")),
]

def one_round():
    records = 0
    for f in kelvane.load_fidl_project(proj):
        records += walk(f)
    for text in texts:
        records += walk(kelvane.FidlFile.new_from_string(text))
    for expected, call in failing:
        try:
            call()
        except expected as e:
            str(e)
            str(e.__cause__)
        else:
            raise AssertionError("no exception")
    return records

def resident_kb():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024

def snapshot():
    gc.collect()
    return len(gc.get_objects()), sys.getallocatedblocks(), resident_kb()

# The parse-failure lines go to fd 1; keep them out of the report.
saved = os.dup(1)
null = os.open(os.devnull, os.O_WRONLY)
os.dup2(null, 1)
rounds, warm_up = int(sys.argv[2]), int(sys.argv[3])
for _ in range(warm_up):
    records = one_round()
objects, blocks, rss = snapshot()
start = time.monotonic()
for _ in range(rounds):
    one_round()
seconds = time.monotonic() - start
objects2, blocks2, rss2 = snapshot()
os.dup2(saved, 1)
done(records_per_round=records, seconds=round(seconds, 1), object_growth=objects2 - objects,
     block_growth=blocks2 - blocks, rss_growth_kb=rss2 - rss)
"""


def make_project(work):
    write_project(work / "proj")
    bad = work / "bad"
    bad.mkdir()
    (bad / "a.fidl").write_text("package a\ninterface I { }\ninterface I { }\n")


def test_repeated_loads_leave_memory_flat(tmp_path, request):
    make_project(tmp_path)
    outcome = run_child(LEAK_LOOP, tmp_path, timeout=300, memory_mb=1024,
                        extra_args=[str(ROUNDS), str(WARM_UP)])
    facts = outcome.facts
    summary = (f"leak check: {ROUNDS} rounds of {facts['records_per_round']} records read and "
               f"rendered plus 10 failing calls in {facts['seconds']} s; growth: "
               f"{facts['object_growth']} objects, {facts['block_growth']} blocks, "
               f"{facts['rss_growth_kb']} KiB resident")
    report(request, summary)
    # One object, block or small allocation kept per round would show as at
    # least ROUNDS here; the tolerances allow for interpreter-internal caches.
    assert facts["object_growth"] <= 20
    assert facts["block_growth"] <= 100
    assert facts["rss_growth_kb"] <= 512

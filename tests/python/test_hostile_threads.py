"""Hostile thread set-ups around a parse, each in a fresh interpreter with a
timeout (robust_support.run_child), so that a hang or a crash fails the case:

- file descriptor 1 is a pipe that a Python thread of the same process
  drains, while failing loads write their failure lines into it faster than
  it is drained;
- the parse runs on a thread with a small stack, on input that nests deep.
"""

from __future__ import annotations

import pytest

from robust_support import fidl_text, run_child

# Failing loads from several threads into a pipe on fd 1 that a daemon thread
# drains; many more lines than the pipe holds. The module must let the
# draining thread run while it waits for the pipe.
DRAINED_PIPE = """
LOADS = 6000
bad = os.path.join(work, "bad.fidl")
with open(bad, "w") as f:
    f.write("package a\\n}")
os.makedirs(os.path.join(work, "project"))
with open(os.path.join(work, "project", "p.fidl"), "w") as f:
    f.write("package a\\ninterface I {}\\n;")
calls = [
    lambda: kelvane.FidlFile.new_from_string("package a\\n}"),
    lambda: kelvane.FidlFile.new_from_string(""),
    lambda: kelvane.FidlFile(bad),
    lambda: kelvane.load_fidl_project(os.path.join(work, "project")),
]

# A one-page pipe fills after about 160 lines, and with a long switch
# interval a thread keeps the interpreter lock until it blocks: a load that
# waits for the pipe with the lock held never lets the drainer run again.
import fcntl
read_end, write_end = os.pipe()
fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
sys.setswitchinterval(1.0)
saved = os.dup(1)
os.dup2(write_end, 1)
os.close(write_end)
received = bytearray()

def drain():
    while chunk := os.read(read_end, 65536):
        received.extend(chunk)

drainer = threading.Thread(target=drain, daemon=True)
drainer.start()
raised = [0] * len(calls)

def fail(index):
    for _ in range(LOADS):
        if attempt(calls[index])[0] == "ValueError":
            raised[index] += 1

workers = [threading.Thread(target=fail, args=(i,)) for i in range(len(calls))]
for w in workers:
    w.start()
for w in workers:
    w.join()
os.dup2(saved, 1)  # the last write end closes: the drainer sees the end
drainer.join(30)
lines = received.decode().splitlines()
done(raised=raised, lines={line: lines.count(line) for line in set(lines)},
     drained=not drainer.is_alive())
"""


def test_failure_lines_into_a_pipe_drained_by_a_python_thread(tmp_path):
    outcome = run_child(DRAINED_PIPE, tmp_path, timeout=60, memory_mb=600)
    assert outcome.facts["raised"] == [6000] * 4
    assert outcome.facts["lines"] == {
        "Failed with : (true, 10)": 12000,  # the string and the file
        "Failed with : (false, 0)": 6000,
        "Failed with : (true, 25)": 6000,
    }
    assert outcome.facts["drained"]


# A parse on a thread with a small stack: deep input is abandoned like input
# past the nesting limit, and an ordinary file still loads.
SMALL_STACK = """
stack_bytes, markers = int(sys.argv[2]), int(sys.argv[3])
ordinary = sys.argv[4]
deep = "package a\\ninterface I { enumeration E { A = 1" + "e1" * markers + " } }\\n"
outcome = {}

def run():
    outcome["deep"] = attempt(lambda: kelvane.FidlFile.new_from_string(deep))[0]
    outcome["ordinary"] = attempt(lambda: len(kelvane.FidlFile.new_from_string(ordinary).interfaces))

threading.stack_size(stack_bytes)
worker = threading.Thread(target=run)
worker.start()
worker.join()
done(**outcome)
"""


@pytest.mark.parametrize("stack_bytes, markers", [(32 * 1024, 300), (48 * 1024, 495)],
                         ids=["32KiB-300-markers", "48KiB-495-markers"])
def test_small_thread_stack_abandons_deep_input(stack_bytes, markers, tmp_path):
    outcome = run_child(SMALL_STACK, tmp_path, timeout=60, memory_mb=600,
                        extra_args=[str(stack_bytes), str(markers), fidl_text(0)])
    facts = {k: v for k, v in outcome.facts.items() if k != "peak_rss_mb"}
    assert facts == {"deep": "ValueError", "ordinary": ["ok", 1]}
    assert outcome.stdout_lines == ["Failed with : (false, 0)"]

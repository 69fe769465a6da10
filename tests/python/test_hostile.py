"""Hostile inputs: huge, deep, malformed or blocking files, texts and
directory trees. Each case runs in a fresh interpreter with a wall-clock
timeout and an address-space limit, so a crash, a hang or runaway memory fails
the case (instead of taking pytest down) and every case must end in the
correct result or the expected ValueError."""

from __future__ import annotations

import os
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

import pytest

from robust_support import FIELDS, run_child, write_project

MB = 1_000_000
# Address-space budget of a child: the interpreter itself plus this many bytes
# per input byte (the module's peak is meant to stay below 10 per byte).
BASE_MB = 400
PER_BYTE = 12

NOT_UTF8 = ('Could not read file: Error { kind: InvalidData, '
            'message: "stream did not contain valid UTF-8" }')
NOT_REGULAR = 'Could not read file: Error { kind: InvalidInput, message: "not a regular file" }'
NUL_IN_NAME = ('Could not read file: Error { kind: InvalidInput, '
               'message: "file name contained an unexpected NUL byte" }')


@dataclass
class Case:
    id: str
    code: str                      # child code; ends with done(**facts)
    expect: dict                   # facts the child must report
    input_bytes: int = 0           # size of the generated input, for the memory budget
    timeout: float = 30
    lines: list[str] = field(default_factory=list)  # expected fd-1 lines, in order
    setup: Callable[[Path], None] | None = None
    open_files: int | None = None
    memory_mb: int | None = None   # instead of the budget from input_bytes


def run_case(case: Case, work: Path):
    if case.setup:
        case.setup(work)
    memory_mb = case.memory_mb or BASE_MB + PER_BYTE * case.input_bytes // MB
    outcome = run_child(case.code, work, timeout=case.timeout, memory_mb=memory_mb,
                        open_files=case.open_files)
    facts = {k: v for k, v in outcome.facts.items() if k != "peak_rss_mb"}
    assert facts == case.expect, f"peak RSS {outcome.facts['peak_rss_mb']} MB"
    assert outcome.stdout_lines == case.lines


# --- huge and deep texts --------------------------------------------------------

EXPONENT_CHAIN = """
text = "package a\\ntypeCollection T {\\n    enumeration E { A = 1" + "e1" * 1_000_000 + " }\\n}\\n"
expected = 'Could not parse source string: "' + text.replace("\\n", "\\\\n") + '"'
facts = {}
def load(where):
    kind, value = attempt(lambda: kelvane.FidlFile.new_from_string(text))
    facts[where] = [kind, value == expected]
load("main thread")
worker = threading.Thread(target=load, args=("worker thread",))
worker.start()
worker.join()
done(**facts)
"""

BLANKS_AFTER_PACKAGE = """
path = os.path.join(work, "blanks.fidl")
with open(path, "w") as f:
    f.write("package a.b\\n")
    for _ in range(50):
        f.write(" " * 1_000_000)
kind, value = attempt(lambda: kelvane.FidlFile(path))
done(kind=kind, package=value.package.path if kind == "ok" else value[:300])
"""

LINE_COMMENTS = """
text = "package a\\n" + "// comment\\n" * 1_000_000 + "interface I { }\\n"
kind, value = attempt(lambda: kelvane.FidlFile.new_from_string(text))
del text
done(kind=kind, interfaces=[i.name for i in value.interfaces] if kind == "ok" else value[:300])
"""

LONG_IDENTIFIER = """
path = os.path.join(work, "long.fidl")
with open(path, "w") as f:
    f.write("package ")
    for _ in range(20):
        f.write("a" * 1_000_000)
    f.write("\\ninterface I { }\\n")
kind, value = attempt(lambda: kelvane.FidlFile(path))
if kind == "ok":
    pieces = value.package.path
    done(kind=kind, pieces=len(pieces), length=len(pieces[0]), letters=sorted(set(pieces[0])),
         rendered=len(str(value.package)))
else:
    done(kind=kind, message=value[:300])
"""

NAME_MISSING = """
lines = ["package a\\n", "typeCollection {\\n"]
lines += ["    typedef T%d is UInt8\\n" % i for i in range(350_000)]
lines.append("}\\n")
text = "".join(lines)
del lines
path = os.path.join(work, "unnamed.fidl")
with open(path, "w") as f:
    f.write(text)
kind, value = attempt(lambda: kelvane.FidlFile(path))
done(kind=kind, size=len(text), exact=value == "The Type collection requires a name\\n" + text)
"""

NAME_MISSING_SIZE = len("package a\ntypeCollection {\n}\n") + sum(
    len("    typedef T%d is UInt8\n" % i) for i in range(350_000))

MANY_ENUMERATORS = """
text = "package a\\ntypeCollection T {\\n    enumeration E {\\n"
text += "".join("        V%d\\n" % i for i in range(300_000)) + "    }\\n}\\n"
kind, value = attempt(lambda: kelvane.FidlFile.new_from_string(text))
values = value.type_collections[0].enumerations[0].values if kind == "ok" else []
done(kind=kind, count=len(values), last=values[-1].name if values else value[:300])
"""

# A sparse 1 GiB file, and a 33 MB text whose four million fields need more
# than the 300 MB the child may use: both fail with MemoryError, and the next
# call works as usual.
OUT_OF_MEMORY = """
sparse = os.path.join(work, "sparse.fidl")
with open(sparse, "wb") as f:
    f.truncate(1 << 30)
dense = os.path.join(work, "dense.fidl")
with open(dense, "w") as f:
    f.write("package a\\ntypeCollection T {\\n")
    for i in range(1_000_000):
        f.write("    struct S%d { A a B b C c D d }\\n" % i)
    f.write("}\\n")
facts = {}
for name, call in [("sparse", lambda: kelvane.FidlFile(sparse)),
                   ("dense", lambda: kelvane.FidlFile(dense)),
                   ("afterwards", lambda: kelvane.FidlFile.new_from_string("package a"))]:
    try:
        facts[name] = call().package.path
    except MemoryError:
        facts[name] = "MemoryError"
done(**facts)
"""

HUGE_CASES = [
    Case("exponent-chain-of-a-million-markers", EXPONENT_CHAIN,
         {"main thread": ["ValueError", True], "worker thread": ["ValueError", True]},
         input_bytes=2 * MB, lines=["Failed with : (false, 0)"] * 2),
    Case("50MB-of-blanks-after-the-package", BLANKS_AFTER_PACKAGE,
         {"kind": "ok", "package": ["a", "b"]}, input_bytes=50 * MB),
    Case("a-million-line-comments", LINE_COMMENTS,
         {"kind": "ok", "interfaces": ["I"]}, input_bytes=11 * MB),
    Case("20MB-identifier", LONG_IDENTIFIER,
         {"kind": "ok", "pieces": 1, "length": 20 * MB, "letters": ["a"],
          "rendered": 20 * MB + len('FidlPackage {\n    path: [\n        "",\n    ],\n}')},
         input_bytes=20 * MB),
    Case("name-missing-message-carries-10MB", NAME_MISSING,
         {"kind": "ValueError", "size": NAME_MISSING_SIZE, "exact": True}, input_bytes=11 * MB),
    Case("300k-enumerators-in-one-enumeration", MANY_ENUMERATORS,
         {"kind": "ok", "count": 300_000, "last": "V299999"}, input_bytes=4 * MB),
    Case("memory-exhaustion-is-MemoryError", OUT_OF_MEMORY,
         {"sparse": "MemoryError", "dense": "MemoryError", "afterwards": ["a"]}, memory_mb=300),
]


@pytest.mark.parametrize("case", HUGE_CASES, ids=lambda c: c.id)
def test_huge_and_deep_texts(case, tmp_path):
    run_case(case, tmp_path)


# --- NUL bytes and malformed UTF-8 ---------------------------------------------

LOAD_BYTES = """
path = os.path.join(work, "input.fidl")
with open(path, "wb") as f:
    f.write(bytes.fromhex(sys.argv[2]))
kind, value = attempt(lambda: kelvane.FidlFile(path))
if kind == "ok":
    annotations = [a for i in value.interfaces for m in i.methods for a in m.annotations]
    done(kind=kind, contents=[a.contents for a in annotations],
         rendered=[str(a).splitlines()[2].strip() for a in annotations])
else:
    done(kind=kind, message=value.replace(path, "<path>"))
"""

PARSE_FAILED = 'Could not parse file: "<path>"'

# (id, file bytes, expected facts, fd-1 lines)
BYTE_CASES = [
    ("nul-after-the-package", b"package a\n\x00",
     {"kind": "ValueError", "message": PARSE_FAILED}, ["Failed with : (true, 10)"]),
    ("nul-kept-in-annotation", b"package a\ninterface I {\n <** @d: x\x00y **>\n method m { }\n}\n",
     {"kind": "ok", "contents": [" x\x00y "], "rendered": ['contents: " x\\0y ",']}, []),
    ("nul-in-block-comment", b"package a\n/* \x00 */\n",
     {"kind": "ok", "contents": [], "rendered": []}, []),
    *[(name, data, {"kind": "ValueError", "message": NOT_UTF8}, []) for name, data in [
        ("stray-continuation-byte", b"package a\n// \x80\n"),
        ("byte-ff", b"package a\n// \xff\n"),
        ("truncated-at-end", b"package a\n// \xe2\x82"),
        ("overlong-slash", b"package a\n// \xc0\xaf\n"),
        ("encoded-surrogate", b"package a\n// \xed\xa0\x80\n"),
        ("above-U+10FFFF", b"// \xf4\x90\x80\x80\npackage a"),
        ("invalid-in-identifier", b"package a\xffb"),
    ]],
    ("byte-order-mark-is-not-skipped", b"\xef\xbb\xbfpackage a\n",
     {"kind": "ValueError", "message": PARSE_FAILED}, ["Failed with : (false, 0)"]),
]


@pytest.mark.parametrize("data, expect, lines", [c[1:] for c in BYTE_CASES],
                         ids=[c[0] for c in BYTE_CASES])
def test_nul_and_invalid_utf8_in_files(data, expect, lines, tmp_path):
    outcome = run_child(LOAD_BYTES, tmp_path, timeout=30, memory_mb=BASE_MB,
                        extra_args=[data.hex()])
    outcome.facts.pop("peak_rss_mb")
    assert outcome.facts == expect
    assert outcome.stdout_lines == lines


def test_nul_in_source_string(tmp_path):
    code = """
kind, value = attempt(lambda: kelvane.FidlFile.new_from_string("package a\\0"))
done(kind=kind, message=value)
"""
    run_case(Case("nul", code, {"kind": "ValueError",
                                "message": 'Could not parse source string: "package a\\0"'},
                  lines=["Failed with : (true, 9)"]), tmp_path)


# --- paths and directory trees -------------------------------------------------

def deep_chain(root: Path, depth: int, files: dict[int, str]):
    """Creates root/d/d/... `depth` levels deep through directory descriptors
    (the full path soon exceeds PATH_MAX) with the named files at given levels."""
    root.mkdir()
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for level in range(1, depth + 1):
            os.mkdir("d", dir_fd=fd)
            next_fd = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = next_fd
            if level in files:
                leaf = os.open(files[level], os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
                os.write(leaf, b"package deep\n")
                os.close(leaf)
    finally:
        os.close(fd)


def remove_deep_chain(root: Path):
    """Removes what deep_chain made without ever naming a path beyond PATH_MAX."""
    fds = [os.open(root, os.O_RDONLY | os.O_DIRECTORY)]
    try:
        while "d" in os.listdir(fds[-1]):
            fds.append(os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fds[-1]))
        while fds:
            fd = fds.pop()
            for name in os.listdir(fd):
                if name != "d":
                    os.unlink(name, dir_fd=fd)
            if fds:
                os.rmdir("d", dir_fd=fds[-1])
            os.close(fd)
    finally:
        for fd in fds:
            os.close(fd)
    root.rmdir()


def test_deeply_nested_directories(tmp_path):
    """2,100 levels: deeper than the path length limit, and more levels than the
    1,024 descriptors the child may hold open. Files within reach are found."""
    root = tmp_path / "deep"
    deep_chain(root, 2100, {5: "a.fidl", 1500: "b.fidl"})
    code = """
root = os.path.join(work, "deep")
kind, value = attempt(lambda: kelvane.load_fidl_project(root))
done(kind=kind, files=sorted(os.path.relpath(f.file_path, root).count("/") for f in value)
     if kind == "ok" else value)
"""
    try:
        run_case(Case("deep", code, {"kind": "ok", "files": [5, 1500]}, open_files=1024,
                      timeout=120), tmp_path)
    finally:
        remove_deep_chain(root)


def make_symlink_cycles(work: Path):
    proj = work / "proj"
    for d in ("sub", "x", "y"):
        (proj / d).mkdir(parents=True)
    for name in ("a.fidl", "sub/b.fidl", "x/x.fidl", "y/y.fidl"):
        (proj / name).write_text("package p\n")
    (proj / "self").symlink_to(".")
    (proj / "sub" / "up").symlink_to("..")
    (proj / "sub" / "loop.fidl").symlink_to("..")  # a link named like a file, to an ancestor
    (proj / "sub" / "ring1").symlink_to("ring2")  # a link that never resolves
    (proj / "sub" / "ring2").symlink_to("ring1")
    (proj / "x" / "to_y").symlink_to("../y")  # x and y lead into each other
    (proj / "y" / "to_x").symlink_to("../x")


def test_directory_symlink_cycles(tmp_path):
    code = """
root = os.path.join(work, "proj")
kind, value = attempt(lambda: kelvane.load_fidl_project(root))
done(kind=kind, files=sorted(os.path.relpath(f.file_path, root) for f in value)
     if kind == "ok" else value)
"""
    expect = {"kind": "ok", "files": ["a.fidl", "sub/b.fidl", "x/to_y/y.fidl", "x/x.fidl",
                                      "y/to_x/x.fidl", "y/y.fidl"]}
    run_case(Case("cycles", code, expect, setup=make_symlink_cycles, timeout=30), tmp_path)


def make_nul_targets(work: Path):
    write_project(work / "proj", files=2)
    (work / "trap").write_text("package trap\n")


NUL_PATHS = """
proj = os.path.join(work, "proj")
trap = os.path.join(work, "trap")
facts = {}
for name, call in [
    ("file", lambda: kelvane.FidlFile(trap + "\\0.fidl")),
    ("file-at-start", lambda: kelvane.FidlFile("\\0" + trap)),
    ("project", lambda: kelvane.load_fidl_project(proj + "\\0/area0")),
    ("project-trailing", lambda: kelvane.load_fidl_project(proj + "\\0")),
]:
    kind, value = attempt(call)
    facts[name] = [kind, value if kind != "ok" else len(value)]
done(**facts)
"""


def test_path_with_nul(tmp_path):
    """A NUL must never cut a path short: trap and proj exist and hold files."""
    expect = {"file": ["ValueError", NUL_IN_NAME], "file-at-start": ["ValueError", NUL_IN_NAME],
              "project": ["ok", 0], "project-trailing": ["ok", 0]}
    run_case(Case("nul-path", NUL_PATHS, expect, setup=make_nul_targets), tmp_path)


def make_blocking_entries(work: Path):
    fifo = work / "fifo"
    fifo.mkdir()
    (fifo / "a.fidl").write_text("package a\n")
    os.mkfifo(fifo / "x.fidl")
    zero = work / "zero"
    zero.mkdir()
    (zero / "a.fidl").write_text("package a\n")
    (zero / "x.fidl").symlink_to("/dev/zero")


BLOCKING = """
facts = {}
for name, call in [
    ("fifo project", lambda: kelvane.load_fidl_project(os.path.join(work, "fifo"))),
    ("fifo file", lambda: kelvane.FidlFile(os.path.join(work, "fifo", "x.fidl"))),
    ("/dev/zero project", lambda: kelvane.load_fidl_project(os.path.join(work, "zero"))),
    ("/dev/zero link", lambda: kelvane.FidlFile(os.path.join(work, "zero", "x.fidl"))),
    ("/dev/zero", lambda: kelvane.FidlFile("/dev/zero")),
    ("/dev/null", lambda: kelvane.FidlFile("/dev/null")),
]:
    facts[name] = list(attempt(call))
done(**facts)
"""


def test_fifo_and_device_files_are_refused(tmp_path):
    """Neither blocks on a FIFO without a writer nor reads a device without end."""
    expect = {name: ["ValueError", NOT_REGULAR] for name in
              ("fifo project", "fifo file", "/dev/zero project", "/dev/zero link", "/dev/zero",
               "/dev/null")}
    run_case(Case("blocking", BLOCKING, expect, setup=make_blocking_entries, timeout=30), tmp_path)


THREADS = """
proj = os.path.join(work, "proj")
reference = [str(f) for f in kelvane.load_fidl_project(proj)]
problems = []
def worker():
    try:
        for _ in range(10):
            if [str(f) for f in kelvane.load_fidl_project(proj)] != reference:
                problems.append("different result")
            kind, _ = attempt(lambda: kelvane.FidlFile.new_from_string("package a}"))
            if kind != "ValueError":
                problems.append(kind)
    except BaseException as e:
        problems.append(repr(e))
threads = [threading.Thread(target=worker) for _ in range(16)]
for t in threads:
    t.start()
for t in threads:
    t.join()
done(files=len(reference), problems=problems)
"""


def test_many_threads_load_the_same_project(tmp_path):
    # Room for sixteen threads' stacks and their malloc arenas (64 MB of
    # address space each): the limit is on address space, not on use, and
    # how many arenas exist depends on how the threads' allocations overlap.
    run_case(Case("threads", THREADS, {"files": 6, "problems": []},
                  setup=lambda work: write_project(work / "proj"),
                  lines=["Failed with : (true, 9)"] * 160, memory_mb=2000), tmp_path)


# --- random damage through the Python API ----------------------------------------

MUTATIONS = """
import random
from pathlib import Path
from robust_support import REPO, fidl_text, walk
seeds = [fidl_text(i) for i in range(3)]
seeds += [p.read_text(encoding="utf-8") for p in sorted((REPO / "fuzz" / "seeds").glob("*.fidl"))]
tokens = ["{", "}", "[]", ".*", '"', "//", "/*", "*/", "<**", "**>", "@a:", "=", ",", "0x",
          "e", "\\n", "\\0", "\\r", "package a", "interface I {", "method m {", "in {",
          "typeCollection", "struct S {", "enumeration E {", "typedef T is", "attribute A a",
          "version { major 1 minor 2 }", "\\u00e9", "\\u0301", "\\U0001F600", "\\u202e"]
rnd = random.Random(20240601)
loaded = rejected = 0
problems = []
path = os.path.join(work, "m.fidl")
for i in range(4000):
    text = rnd.choice(seeds)
    for _ in range(rnd.randint(1, 3)):
        at = rnd.randrange(len(text) + 1)
        op = rnd.randrange(4)
        if op == 0:
            text = text[:at] + text[at + rnd.randint(1, 40):]
        elif op == 1:
            text = text[:at] + rnd.choice(tokens) + text[at:]
        elif op == 2:
            end = min(len(text), at + rnd.randint(1, 200))
            text = text[:at] + text[at:end] * rnd.randint(2, 5) + text[end:]
        else:
            text = text[:at] + chr(rnd.randrange(1, 0x20000)) + text[at:]
    text = "".join(c for c in text if not 0xD800 <= ord(c) <= 0xDFFF)
    try:
        if i % 4 == 0:
            data = text.encode("utf-8")
            if i % 8 == 0 and data:
                cut = rnd.randrange(len(data))
                data = data[:cut] + bytes([rnd.randrange(256)]) + data[cut + 1:]
            with open(path, "wb") as f:
                f.write(data)
            f = kelvane.FidlFile(path)
        else:
            f = kelvane.FidlFile.new_from_string(text)
        walk(f)
        loaded += 1
    except ValueError as e:
        rejected += 1
        if not isinstance(e.args[0], str) or len(e.args) != 1:
            problems.append(repr(e)[:200])
    except BaseException as e:
        problems.append([text[:300], repr(e)[:300]])
done(problems=problems, some_loaded=loaded > 0, some_rejected=rejected > 0)
"""


def test_randomly_damaged_texts_load_or_raise_value_error(tmp_path):
    """Seeds damaged by deletions, inserted tokens and characters, repeated
    stretches and (for files) replaced bytes: each loads and reads completely
    or raises ValueError with one str argument; nothing else."""
    outcome = run_child(MUTATIONS, tmp_path, timeout=120, memory_mb=BASE_MB)
    outcome.facts.pop("peak_rss_mb")
    assert outcome.facts == {"problems": [], "some_loaded": True, "some_rejected": True}


# --- instances made around the constructors -------------------------------------

# With __new__ replaced from Python, object.__new__ makes an instance that the
# module never filled: every read and str() of it raises TypeError.
WITHOUT_RECORD = """
from robust_support import FIELDS
outcomes, messages = {}, set()
for name, fields in FIELDS.items():
    cls = getattr(kelvane, name)
    cls.__new__ = lambda cls: object.__new__(cls)
    instance = cls()
    repr(instance)
    outcomes[name] = {}
    for what, read in [("str", str), *[(f, lambda o, f=f: getattr(o, f)) for f in fields]]:
        try:
            read(instance)
            outcomes[name][what] = "no error"
        except TypeError as e:
            outcomes[name][what] = "TypeError"
            messages.add(str(e).replace(name, "<class>"))
    del instance
loaded = kelvane.FidlFile.new_from_string("package a\\ninterface I { }")
done(outcomes=outcomes, messages=sorted(messages), loaded=loaded.interfaces[0].name)
"""


def test_instances_without_a_record_raise_type_error(tmp_path):
    expect = {
        "outcomes": {name: dict.fromkeys(("str", *fields), "TypeError")
                     for name, fields in FIELDS.items()},
        "messages": ["<class> object holds no record: it was not created by kelvane"],
        "loaded": "I",
    }
    run_case(Case("without-record", WITHOUT_RECORD, expect), tmp_path)


# --- the interpreter's exit --------------------------------------------------------

# Eight daemon threads inside module calls that run Python code (building a
# pathlib.Path, calling __fspath__) or take the lock back after releasing it
# (the tools' diagnostics) when the interpreter exits: the interpreter ends
# them with a forced unwind, which has to pass through both extensions.
DAEMONS_AT_EXIT = """
import pathlib, time
from kelvane_tools import _native
project = pathlib.Path(work, "proj")
f = kelvane.FidlFile.new_from_string('package a\\nimport model "x.fidl"\\n')
call = {
    "path-attribute": lambda: f.import_models[0].file_path,
    "project-from-a-Path": lambda: kelvane.load_fidl_project(project),
    "tools-file-from-a-Path": lambda: _native.load_file(project / "a.fidl"),
    "tools-diagnostics": lambda: _native.diagnose("package a\\n}"),
}[sys.argv[2]]
started = threading.Barrier(9)
def forever():
    started.wait()
    while True:
        call()
for _ in range(8):
    threading.Thread(target=forever, daemon=True).start()
started.wait()
time.sleep(0.3)
done(exiting=True)
"""


@pytest.mark.parametrize(
    "call", ["path-attribute", "project-from-a-Path", "tools-file-from-a-Path", "tools-diagnostics"])
def test_daemon_threads_inside_calls_at_exit(call, tmp_path):
    # A small file, so that a thread spends most of each call in Python code.
    (tmp_path / "proj").mkdir()
    (tmp_path / "proj" / "a.fidl").write_text("package a\n")
    for _ in range(5):  # the exit races the threads: one run can miss the fault
        # Room for the threads' stacks and their malloc arenas (64 MB of
        # address space each).
        outcome = run_child(DAEMONS_AT_EXIT, tmp_path, timeout=30, memory_mb=2000,
                            extra_args=[call])
        assert outcome.facts["exiting"]


# --- memory running out in a thread's first exception -------------------------------

# The address space is limited to what the child uses plus a headroom, then a
# text of about 0.9 MB is loaded. Somewhere in a sweep of headrooms the first
# exception that a thread throws is the std::bad_alloc itself: the C++
# runtime's per-thread exception storage must not have to be allocated then.
# The child sweeps the headrooms given in its arguments, each on a new thread
# (a thread's first exception is what needs the storage).
OUT_OF_MEMORY_SWEEP = """
import ctypes
from robust_support import fidl_text
# One malloc arena for all threads (M_ARENA_MAX = 1): a new thread's own arena
# would reserve 64 MB of address space before the limit is measured.
ctypes.CDLL(None).mallopt(-8, 1)
parts = [fidl_text(0)]
while sum(map(len, parts)) < 900_000:
    more = fidl_text(len(parts))
    parts.append(more[more.index("<**"):])  # without the package and imports
text = "".join(parts)
soft, hard = resource.getrlimit(resource.RLIMIT_AS)

def load(headroom_mb, outcomes):
    with open("/proc/self/statm") as statm:
        used = int(statm.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    resource.setrlimit(resource.RLIMIT_AS, (used + int(headroom_mb * 2**20), hard))
    try:
        loaded = kelvane.FidlFile.new_from_string(text)
        outcomes.append("ok" if len(loaded.interfaces) == len(parts) else "wrong")
    except MemoryError:
        outcomes.append("MemoryError")
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))

outcomes = []
for headroom in sys.argv[2:]:
    worker = threading.Thread(target=load, args=(float(headroom), outcomes))
    worker.start()
    worker.join()
done(outcomes=outcomes)
"""


@pytest.mark.skipif(bool(os.environ.get("KELVANE_NO_MEMORY_LIMIT")),
                    reason="a sanitized build cannot run under an address-space limit")
def test_memory_exhaustion_on_a_new_thread_raises_memory_error(tmp_path):
    headrooms = [n / 4 for n in range(4, 64)]  # 1 to 16 MB
    outcome = run_child(OUT_OF_MEMORY_SWEEP, tmp_path, timeout=60, memory_mb=BASE_MB,
                        extra_args=[str(h) for h in headrooms])
    # Every load ends in success or MemoryError, and the sweep spans the edge.
    assert set(outcome.facts["outcomes"]) == {"ok", "MemoryError"}

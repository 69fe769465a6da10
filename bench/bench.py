"""kelvane benchmark: throughput, memory and scaling against Python's json.loads.

Generates its inputs deterministically (gen_inputs.py), then reports, each as
the median of several runs in this one process:

  * MB/s of the core's parse() alone, of parse() plus collection and of the
    fast reader (the kelvane_bench program, if given), of
    FidlFile.new_from_string, of FidlFile(path) and of load_fidl_project;
  * MB/s of json.loads on a JSON text of the same byte count, and the ratio;
  * the peak resident memory added while one large file loads, in bytes per
    input byte, measured in a fresh subprocess;
  * a load followed by a full attribute walk, relative to json.loads, and the
    walk alone relative to the same walk over plain Python objects;
  * the growth of the load time from the middle size to the largest;
  * the time of loading a large file that fails, with the error near its
    start, in its middle and near its end.

Every load figure is measured twice in the same run: as the module loads
(the fast reader first, the engine on a decline) and with the engine alone,
as the build before the fast reader did. The second set comes from a child
process started with KELVANE_NO_FAST_READER=1, which the core reads once.
With --baseline-python, that child (and the memory probe of that column)
runs under another interpreter instead, one with an earlier build of the
module installed, so that the column is that build's own figures.

The targets are checked on the largest file and printed as PASS/FAIL. A full
run exits with 1 when a target fails; --quick (tiny inputs, a few seconds)
only checks that everything runs and exits with 0 whatever the timings.

Usage:
  python bench/bench.py [--quick] [--cpp-bench PATH] [--json FILE] [--workdir DIR]
                        [--baseline-python PYTHON]
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from types import SimpleNamespace

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_inputs  # noqa: E402

MB = 1_000_000


@dataclass
class Plan:
    sizes: list[tuple[str, int, int]]  # label, bytes, runs
    project_files: int
    project_file_size: int
    project_runs: int


FULL = Plan(
    sizes=[("100 KB", 100_000, 21), ("1 MB", 1_000_000, 9), ("10 MB", 10_000_000, 5)],
    project_files=2000, project_file_size=10_000, project_runs=3)
QUICK = Plan(
    sizes=[("5 KB", 5_000, 3), ("20 KB", 20_000, 3), ("200 KB", 200_000, 3)],
    project_files=20, project_file_size=2_000, project_runs=2)


# --- timing -----------------------------------------------------------------

# perf_counter (wall time) by default; --clock cpu switches to process CPU time,
# which a machine busy with other work disturbs less.
CLOCK = time.perf_counter


def median_time(func, runs: int) -> float:
    """Median time of `func()` over `runs` calls; results are dropped untimed."""
    times = []
    gc.collect()
    gc.disable()
    try:
        for _ in range(runs):
            start = CLOCK()
            result = func()
            times.append(CLOCK() - start)
            del result
    finally:
        gc.enable()
    return statistics.median(times)


def median_release_time(make, runs: int) -> float:
    """Median time of dropping the last reference to a fresh `make()` result."""
    times = []
    gc.collect()
    gc.disable()
    try:
        for _ in range(runs):
            holder = [make()]
            start = CLOCK()
            holder.clear()
            times.append(CLOCK() - start)
    finally:
        gc.enable()
    return statistics.median(times)


def mbps(size: int, seconds: float) -> float:
    return size / MB / seconds if seconds > 0 else float("inf")


# --- the attribute walk -------------------------------------------------------

def _annotations(items) -> int:
    for a in items:
        a.name
        a.contents
    return len(items)


def _version(v) -> int:
    if v is None:
        return 0
    v.major
    v.minor
    return 1


def _variables(items) -> int:
    n = 0
    for p in items:
        n += 1 + _annotations(p.annotations)
        p.name
        p.type_name
        p.is_array
    return n


def _members(owner) -> int:
    """Structures, typedefs and enumerations: shared by interfaces and type collections."""
    n = 0
    for s in owner.structures:
        n += 1 + _annotations(s.annotations)
        s.name
        n += _variables(s.contents)
    for t in owner.typedefs:
        n += 1 + _annotations(t.annotations)
        t.name
        t.type_name
        t.is_array
    for e in owner.enumerations:
        n += 1 + _annotations(e.annotations)
        e.name
        for v in e.values:
            n += 1 + _annotations(v.annotations)
            v.name
            v.value
    return n


def walk(f) -> int:
    """Reads every attribute of every record once, top down, as a code generator
    would; returns the number of records reached."""
    n = 1
    f.file_path
    package = f.package
    if package is not None:
        package.path
        n += 1
    for ns in f.namespaces:
        ns.from_
        ns.imports
        ns.wildcard
        n += 1
    for im in f.import_models:
        im.file_path
        n += 1
    for itf in f.interfaces:
        n += 1 + _annotations(itf.annotations) + _version(itf.version)
        itf.name
        for a in itf.attributes:
            n += 1 + _annotations(a.annotations)
            a.name
            a.type_name
        for m in itf.methods:
            n += 1 + _annotations(m.annotations)
            m.name
            n += _variables(m.input_parameters) + _variables(m.output_parameters)
        n += _members(itf)
    for tc in f.type_collections:
        n += 1 + _annotations(tc.annotations) + _version(tc.version)
        tc.name
        n += _members(tc)
    return n


def plain_copy(obj):
    """A copy of a loaded tree made of plain Python objects (SimpleNamespace,
    list, str, int), so that walking it measures the interpreter's own cost of
    the traversal: the floor under any reader's walk."""
    if isinstance(obj, list):
        return [plain_copy(item) for item in obj]
    if type(obj).__module__ != "kelvane":
        return obj
    names = [n for n in dir(type(obj)) if not n.startswith("__") and n != "new_from_string"]
    return SimpleNamespace(**{n: plain_copy(getattr(obj, n)) for n in names})


def load_and_walk(load, argument):
    """Loads and walks; returns the loaded file so that its release stays untimed,
    as that of json.loads's result does."""
    loaded = load(argument)
    walk(loaded)
    return loaded


# --- memory probe (runs in a fresh subprocess) --------------------------------

def _status_bytes(name: str) -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(name + ":"):
                return int(line.split()[1]) * 1024
    return -1


def _reset_peak() -> bool:
    """Lowers VmHWM to the current resident size (Linux); False when not allowed."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def memory_probe(path: str, mode: str) -> dict:
    import resource

    import kelvane

    size = os.path.getsize(path)
    text = None
    if mode == "string":
        with open(path, encoding="utf-8") as f:
            text = f.read()
    gc.collect()
    reset = _reset_peak()
    base = _status_bytes("VmRSS") if reset else _status_bytes("VmHWM")
    maxrss_before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    record = kelvane.FidlFile(path) if mode == "path" else kelvane.FidlFile.new_from_string(text)
    peak = _status_bytes("VmHWM")
    maxrss_after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    held = _status_bytes("VmRSS") - base
    del record
    return {
        "mode": mode, "bytes": size, "peak_reset": reset,
        "peak_added": peak - base, "maxrss_added": maxrss_after - maxrss_before,
        "held_after_load": held,
    }


def run_probe(path: str, mode: str, engine_only: bool = False) -> dict:
    env = dict(os.environ)
    if engine_only:
        env[ENGINE_ONLY] = "1"
    else:
        env.pop(ENGINE_ONLY, None)
    python = BASELINE_PYTHON if engine_only else sys.executable
    out = subprocess.run(
        [python, os.path.abspath(__file__), "--memory-probe", path, "--probe-mode", mode],
        check=True, capture_output=True, text=True, env=env)
    return json.loads(out.stdout.strip().splitlines()[-1])


# --- loads that fail ------------------------------------------------------------

# Where the error sits in a failing input, as a fraction of its length.
FAILURE_POSITIONS = (("near the start", 0.1), ("in the middle", 0.5), ("near the end", 1.0))


def failing_text(text: str, fraction: float) -> str:
    """`text` with a member the grammar rejects (a broadcast) before the first
    method at or after `fraction` of its length (the last method for 1.0)."""
    marker = "\n    method "
    at = text.rfind(marker) if fraction >= 1.0 else text.find(marker, int(len(text) * fraction))
    if at < 0:
        raise RuntimeError("no method to put the error in front of")
    return text[:at + 1] + "    broadcast changed { }\n" + text[at + 1:]


def failing_load_time(text: str, runs: int) -> float:
    """Median time of new_from_string on a text that fails; the failure line
    it writes to file descriptor 1 goes to /dev/null meanwhile."""
    import kelvane

    def attempt():
        try:
            kelvane.FidlFile.new_from_string(text)
        except ValueError:
            return None
        raise RuntimeError("the failing input loaded")

    sys.stdout.flush()
    saved = os.dup(1)
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    try:
        return median_time(attempt, runs)
    finally:
        os.dup2(saved, 1)
        os.close(saved)
        os.close(null)


# --- the engine alone (the previous build), in a child process ------------------

ENGINE_ONLY = "KELVANE_NO_FAST_READER"
# The interpreter of the "engine alone" column (--baseline-python).
BASELINE_PYTHON = sys.executable


def load_figures(plan: Plan, workdir: str) -> dict:
    """The load times that both readers are compared on, measured in this
    process, from the inputs the parent wrote into `workdir`."""
    import kelvane

    figures: dict = {"sizes": {}, "failing": {}}
    for label, size, runs in plan.sizes:
        path = os.path.join(workdir, f"input_{size}.fidl")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        figures["sizes"][label] = {
            "string_s": median_time(lambda: kelvane.FidlFile.new_from_string(text), runs),
            "path_s": median_time(lambda: kelvane.FidlFile(path), runs),
        }
    big_runs = plan.sizes[-1][2]
    for name, fraction in FAILURE_POSITIONS:
        with open(os.path.join(workdir, f"failing_{fraction}.fidl"), encoding="utf-8") as f:
            figures["failing"][name] = failing_load_time(f.read(), big_runs)
    proj = os.path.join(workdir, "project")
    figures["project_s"] = median_time(lambda: kelvane.load_fidl_project(proj), plan.project_runs)
    return figures


def engine_figures(quick: bool, workdir: str) -> dict:
    """load_figures() of a child process whose loads use the engine alone."""
    env = dict(os.environ, **{ENGINE_ONLY: "1"})
    clock = "cpu" if CLOCK is time.process_time else "wall"
    out = subprocess.run(
        [BASELINE_PYTHON, os.path.abspath(__file__), "--engine-run", workdir, "--clock", clock,
         *(["--quick"] if quick else [])],
        check=True, capture_output=True, text=True, env=env)
    return json.loads(out.stdout.strip().splitlines()[-1])


# --- the run ------------------------------------------------------------------

@dataclass
class Report:
    rows: list[tuple[str, str]] = field(default_factory=list)
    targets: list[tuple[str, str, str, str, bool]] = field(default_factory=list)
    data: dict = field(default_factory=dict)

    def row(self, name: str, value: str) -> None:
        self.rows.append((name, value))
        print(f"  {name:<58} {value}", flush=True)

    def target(self, name: str, measured: str, before: str, goal: str, ok: bool) -> None:
        """A target with this build's figure and the engine alone's (the
        previous build) from the same run."""
        self.targets.append((name, measured, before, goal, ok))


def run_cpp(cpp: str, path: str, runs: int) -> dict:
    clock = ["--cpu"] if CLOCK is time.process_time else []
    out = subprocess.run([cpp, "--runs", str(runs), *clock, path], check=True,
                         capture_output=True, text=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def run_cpp_memory(cpp: str, path: str) -> dict:
    out = subprocess.run([cpp, "--memory", path], check=True, capture_output=True, text=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def write_inputs(plan: Plan, workdir: str) -> int:
    """Writes every input into `workdir`; returns the project's byte count."""
    for _, size, _ in plan.sizes:
        with open(os.path.join(workdir, f"input_{size}.fidl"), "w", encoding="utf-8") as f:
            f.write(gen_inputs.fidl_text(size, seed=size))
    big_text = gen_inputs.fidl_text(plan.sizes[-1][1], seed=plan.sizes[-1][1])
    for _, fraction in FAILURE_POSITIONS:
        with open(os.path.join(workdir, f"failing_{fraction}.fidl"), "w", encoding="utf-8") as f:
            f.write(failing_text(big_text, fraction))
    return gen_inputs.write_project(os.path.join(workdir, "project"), plan.project_files,
                                    plan.project_file_size)


def benchmark(plan: Plan, workdir: str, cpp: str | None, quick: bool) -> Report:
    import kelvane

    rep = Report()
    results: dict = {}
    rep.data["sizes"] = results
    total = write_inputs(plan, workdir)
    print("== the engine alone (the previous build), in a child process"
          + ("" if BASELINE_PYTHON == sys.executable else f" of {BASELINE_PYTHON}"), flush=True)
    engine = engine_figures(quick, workdir)
    rep.data["engine_only"] = engine
    current = load_figures(plan, workdir)
    rep.data["current"] = current

    for label, size, runs in plan.sizes:
        print(f"== {label} ({size} bytes, median of {runs} runs)", flush=True)
        path = os.path.join(workdir, f"input_{size}.fidl")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        jtext = gen_inputs.json_text(size, seed=size + 1)
        assert len(text.encode()) == size and len(jtext.encode()) == size
        r: dict = {"bytes": size, "runs": runs}
        results[label] = r

        if cpp:
            core = run_cpp(cpp, path, runs)
            r["cpp_parse_s"] = statistics.median(core["parse_s"])
            r["cpp_collect_s"] = statistics.median(core["collect_s"])
            r["cpp_release_s"] = statistics.median(core["release_s"])
            r["cpp_fast_s"] = statistics.median(core["fast_s"])
            r["cpp_fast_release_s"] = statistics.median(core["fast_release_s"])
            r["tree_nodes"] = core["tree_nodes"]
            r["collect_allocations"] = core["collect_allocations"]
            rep.row(f"parse() alone, C++ [{label}]", f"{mbps(size, r['cpp_parse_s']):9.1f} MB/s")
            rep.row(f"collect_fidl_file, C++, {core['collect_allocations']} allocations [{label}]",
                    f"{mbps(size, r['cpp_collect_s']):9.1f} MB/s")
            r["cpp_view_s"] = statistics.median(core["view_s"])
            rep.row(f"  floor: one pass over the tree reading every name, C++ [{label}]",
                    f"{r['cpp_view_s'] * 1000:9.2f} ms  (collect: {r['cpp_collect_s'] * 1000:.2f} ms)")
            rep.row(f"release of model and tree, C++ [{label}]",
                    f"{r['cpp_release_s'] * 1000:9.2f} ms")
            engine_s = r["cpp_parse_s"] + r["cpp_collect_s"]
            rep.row(f"fast reader, C++, {core['fast_allocations']} allocations [{label}]",
                    f"{mbps(size, r['cpp_fast_s']):9.1f} MB/s  ({engine_s / r['cpp_fast_s']:.2f}x "
                    f"parse + collect; {core['fast_decline']} declined)")
            rep.row(f"release of the fast reader's model, C++ [{label}]",
                    f"{r['cpp_fast_release_s'] * 1000:9.2f} ms")
            r["cpp_syntax_s"] = statistics.median(core["syntax_s"])
            rep.row(f"whole-language front end (tokens and tree, release included), C++, "
                    f"{core['syntax_allocations']} allocations [{label}]",
                    f"{mbps(size, r['cpp_syntax_s']):9.1f} MB/s  "
                    f"({r['cpp_fast_s'] / r['cpp_syntax_s']:.2f}x the fast reader's throughput"
                    f"{', with errors' if core['syntax_errors'] else ''})")
            r["cpp_format_s"] = statistics.median(core["format_s"])
            r["cpp_load_s"] = statistics.median(core["load_s"])
            rep.row(f"formatter (front end, layout, new text), C++ [{label}]",
                    f"{mbps(size, r['cpp_format_s']):9.1f} MB/s  "
                    f"({r['cpp_format_s'] / r['cpp_load_s']:.2f}x the time of load_text"
                    f"{', refused' if core['format_refused'] else ''})")

        r["json_s"] = median_time(lambda: json.loads(jtext), runs)
        r["string_s"] = current["sizes"][label]["string_s"]
        r["path_s"] = current["sizes"][label]["path_s"]
        r["engine_string_s"] = engine["sizes"][label]["string_s"]
        r["engine_path_s"] = engine["sizes"][label]["path_s"]
        r["walk_s"] = median_time(lambda: load_and_walk(kelvane.FidlFile.new_from_string, text), runs)
        r["json_release_s"] = median_release_time(lambda: json.loads(jtext), runs)
        r["release_s"] = median_release_time(
            lambda: kelvane.FidlFile.new_from_string(text), runs)
        loaded = kelvane.FidlFile.new_from_string(text)
        r["records"] = walk(loaded)
        r["walk_only_s"] = median_time(lambda: walk(loaded), runs)
        plain = plain_copy(loaded)
        del loaded
        r["plain_walk_s"] = median_time(lambda: walk(plain), runs)
        del plain
        rep.row(f"json.loads, same byte count [{label}]", f"{mbps(size, r['json_s']):9.1f} MB/s")
        for name, key in (("FidlFile.new_from_string", "string_s"), ("FidlFile(path)", "path_s")):
            rep.row(f"{name} [{label}]",
                    f"{mbps(size, r[key]):9.1f} MB/s  ({r['json_s'] / r[key]:.2f}x json.loads)")
            rep.row(f"  engine alone [{label}]",
                    f"{mbps(size, r['engine_' + key]):9.1f} MB/s  "
                    f"({r['json_s'] / r['engine_' + key]:.2f}x json.loads)")
        rep.row(f"new_from_string + full walk, {r['records']} records [{label}]",
                f"{r['walk_s'] * 1000:9.2f} ms  ({r['walk_s'] / r['json_s']:.2f}x json.loads time)")
        rep.row(f"  of which the walk of a loaded file [{label}]",
                f"{r['walk_only_s'] * 1000:9.2f} ms  ({r['walk_only_s'] / r['json_s']:.2f}x)")
        rep.row(f"  same walk over plain Python objects [{label}]",
                f"{r['plain_walk_s'] * 1000:9.2f} ms  ({r['plain_walk_s'] / r['json_s']:.2f}x)")
        rep.row(f"releasing a result (untimed above): json.loads [{label}]",
                f"{r['json_release_s'] * 1000:9.2f} ms")
        rep.row(f"releasing a result (untimed above): FidlFile [{label}]",
                f"{r['release_s'] * 1000:9.2f} ms")

    print(f"== project: {plan.project_files} files in nested directories", flush=True)
    proj = os.path.join(workdir, "project")
    loaded = len(kelvane.load_fidl_project(proj))
    if loaded != plan.project_files:
        raise RuntimeError(f"load_fidl_project found {loaded} of {plan.project_files} files")
    project_s, engine_project_s = current["project_s"], engine["project_s"]
    rep.data["project"] = {"files": loaded, "bytes": total, "seconds": project_s,
                           "engine_seconds": engine_project_s}
    rep.row(f"load_fidl_project, {loaded} files, {total / MB:.2f} MB",
            f"{mbps(total, project_s):9.1f} MB/s")
    rep.row("  engine alone", f"{mbps(total, engine_project_s):9.1f} MB/s")
    print("== project model: kelvane_tools.Project on the same project", flush=True)
    import project_bench  # noqa: E402 (the tools package is optional for the rest)
    project_bench.measure(rep, proj, total, plan.project_runs)

    big_label, big_size, _ = plan.sizes[-1]
    mid_label = plan.sizes[-2][0]
    big_path = os.path.join(workdir, f"input_{big_size}.fidl")
    print(f"== a {big_label} file that fails", flush=True)
    for name, _ in FAILURE_POSITIONS:
        now, before = current["failing"][name], engine["failing"][name]
        rep.row(f"new_from_string, error {name} [{big_label}]",
                f"{now * 1000:9.2f} ms  (engine alone {before * 1000:.2f} ms: "
                f"{now / before:.2f}x)")

    print(f"== memory: one {big_label} file in a fresh process", flush=True)
    memory = {mode: run_probe(big_path, mode) for mode in ("path", "string")}
    engine_memory = {mode: run_probe(big_path, mode, engine_only=True)
                     for mode in ("path", "string")}
    rep.data["memory"] = memory
    rep.data["engine_memory"] = engine_memory
    for mode, m in memory.items():
        call = "FidlFile(path)" if mode == "path" else "new_from_string"
        rep.row(f"peak RSS added by {call} [{big_label}]",
                f"{m['peak_added'] / big_size:9.2f} B/input B  (held after: "
                f"{m['held_after_load'] / big_size:.2f} B/B)")
        rep.row("  engine alone",
                f"{engine_memory[mode]['peak_added'] / big_size:9.2f} B/input B  (held after: "
                f"{engine_memory[mode]['held_after_load'] / big_size:.2f} B/B)")
    if cpp:
        core_mem = run_cpp_memory(cpp, big_path)
        rep.data["cpp_memory"] = core_mem
        rep.row(f"peak RSS added by parse(), C++ [{big_label}]",
                f"{core_mem['parse_peak_added'] / big_size:9.2f} B/input B")
        rep.row(f"peak RSS added by parse() + collect, C++ [{big_label}]",
                f"{core_mem['collect_peak_added'] / big_size:9.2f} B/input B")
        rep.row(f"peak RSS added by the fast reader, C++ [{big_label}]",
                f"{core_mem['fast_peak_added'] / big_size:9.2f} B/input B")

    big, mid = results[big_label], results[mid_label]
    growth = big["string_s"] / mid["string_s"]
    engine_growth = big["engine_string_s"] / mid["engine_string_s"]
    rep.data["growth"] = growth
    rep.data["engine_growth"] = engine_growth
    rep.row(f"time growth {mid_label} -> {big_label} (new_from_string)",
            f"{growth:9.2f}x  (engine alone {engine_growth:.2f}x)")
    if cpp:
        rep.row(f"time growth {mid_label} -> {big_label} (parse(), C++)",
                f"{big['cpp_parse_s'] / mid['cpp_parse_s']:9.2f}x")
        rep.row(f"time growth {mid_label} -> {big_label} (fast reader, C++)",
                f"{big['cpp_fast_s'] / mid['cpp_fast_s']:9.2f}x")

    # The targets of the fast reader's issue, each with the engine's figure
    # from the same run.
    ratio = big["json_s"] / big["string_s"]
    engine_ratio = big["json_s"] / big["engine_string_s"]
    rep.target(f"new_from_string throughput / json.loads [{big_label}]", f"{ratio:.2f}x",
               f"{engine_ratio:.2f}x", ">= 3x", ratio >= 3.0)
    worst = max(m["peak_added"] for m in memory.values()) / big_size
    engine_worst = max(m["peak_added"] for m in engine_memory.values()) / big_size
    rep.target(f"peak added memory per input byte, fresh process [{big_label}]",
               f"{worst:.2f} B/B", f"{engine_worst:.2f} B/B", "<= 2.5 B/B", worst <= 2.5)
    walk_ratio = big["walk_only_s"] / big["plain_walk_s"]
    rep.target(f"full walk / same walk over plain Python objects [{big_label}]",
               f"{walk_ratio:.2f}x", "-", "<= 1.2x", walk_ratio <= 1.2)
    scale = big_size / plan.sizes[-2][1]
    limit = 1.05 * scale
    rep.target(f"time {big_label} / time {mid_label} (new_from_string)", f"{growth:.2f}x",
               f"{engine_growth:.2f}x", f"<= {limit:g}x", growth <= limit)
    speedup = engine_project_s / project_s
    rep.target(f"load_fidl_project, {loaded} files: MB/s / engine alone's MB/s",
               f"{mbps(total, project_s):.0f} MB/s", f"{mbps(total, engine_project_s):.0f} MB/s",
               ">= 2x", speedup >= 2.0)
    for name, _ in FAILURE_POSITIONS:
        slow = current["failing"][name] / engine["failing"][name]
        rep.target(f"a file that fails, error {name}: time / engine alone's [{big_label}]",
                   f"{slow:.2f}x", "1x", "<= 1.3x", slow <= 1.3)
    return rep


def print_targets(rep: Report, judged: bool) -> None:
    print("\n== targets")
    width = max(len(t[0]) for t in rep.targets)
    print(f"  {'target':<{width}}  {'measured':>10}  {'engine':>10}  {'goal':>10}  result")
    for name, measured, before, goal, ok in rep.targets:
        verdict = "PASS" if ok else "FAIL"
        print(f"  {name:<{width}}  {measured:>10}  {before:>10}  {goal:>10}  "
              f"{verdict if judged else verdict.lower() + ' (not judged)'}")


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="tiny inputs; checks that the benchmark runs, never fails on timing")
    parser.add_argument("--cpp-bench", metavar="PATH",
                        help="the kelvane_bench program (cmake -DKELVANE_BUILD_BENCH=ON)")
    parser.add_argument("--clock", choices=("wall", "cpu"), default="wall",
                        help="time.perf_counter (default) or time.process_time")
    parser.add_argument("--json", metavar="FILE", help="also write the figures as JSON")
    parser.add_argument("--workdir", metavar="DIR", help="where to write inputs (kept)")
    parser.add_argument("--baseline-python", metavar="PYTHON",
                        help="the interpreter of the 'engine alone' column: one with an earlier "
                             "build installed (default: this one, with the fast reader off)")
    parser.add_argument("--memory-probe", metavar="FILE", help=argparse.SUPPRESS)
    parser.add_argument("--engine-run", metavar="DIR", help=argparse.SUPPRESS)
    parser.add_argument("--probe-mode", choices=("path", "string"), help=argparse.SUPPRESS)
    args = parser.parse_args(argv)

    if args.memory_probe:
        print(json.dumps(memory_probe(args.memory_probe, args.probe_mode)))
        return 0

    global CLOCK, BASELINE_PYTHON
    CLOCK = time.process_time if args.clock == "cpu" else time.perf_counter
    BASELINE_PYTHON = args.baseline_python or sys.executable
    plan = QUICK if args.quick else FULL
    if args.engine_run:
        print(json.dumps(load_figures(plan, args.engine_run)))
        return 0
    load = os.getloadavg()[0]
    print(f"clock: {args.clock}; load average {load:.1f} on {os.cpu_count()} CPUs"
          + ("  (busy machine: timings are disturbed)" if load > (os.cpu_count() or 1) else ""))
    workdir = args.workdir or tempfile.mkdtemp(prefix="kelvane-bench-")
    os.makedirs(workdir, exist_ok=True)
    try:
        rep = benchmark(plan, workdir, args.cpp_bench, args.quick)
    finally:
        if not args.workdir:
            shutil.rmtree(workdir, ignore_errors=True)
    print_targets(rep, judged=not args.quick)
    if args.json:
        rep.data["clock"] = args.clock
        rep.data["load_average"] = load
        rep.data["targets"] = [
            {"target": n, "measured": m, "engine_alone": b, "goal": g, "pass": ok}
            for n, m, b, g, ok in rep.targets]
        with open(args.json, "w") as f:
            json.dump(rep.data, f, indent=2)
    if args.quick:
        print("\n(quick mode: tiny inputs, timings are not checked)")
        return 0
    return 0 if all(t[4] for t in rep.targets) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

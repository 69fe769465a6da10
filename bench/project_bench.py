"""The project model on the benchmark project: loading (threaded) and resolving.

Called by bench.py after its load_fidl_project figure, on the same generated
project (2,000 files of 10 KB). Always timed with the wall clock: threads only
pay off in wall time. Reports

  * `kelvane_tools.Project(dir)`: discovery, loading on two threads (the native
    loader releases the interpreter lock), following imports, resolving;
  * the loading part alone (everything but building the index) and the
    resolving part alone (`_native.build_index`: the name table and every
    reference), each as the median of several runs;
  * `kelvane.load_fidl_project(dir)` timed the same way, for comparison;

  * the checks of the whole language (`_native.franca_checks`) over the
    resolved project, and the whole check (load, resolve, every check) as a
    ratio to the load, both measured in one run with the CPU clock (the
    process's time on every thread);

and three targets: resolving adds at most half of the load time, the
threaded load is faster than `load_fidl_project`, and checking the project
takes at most twice its load.
"""

from __future__ import annotations

import gc
import statistics
import time
from collections.abc import Callable
from typing import Any

import kelvane
from kelvane_tools import _native
from kelvane_tools.project import Project

THREADS = 2


def _wall(func: Callable[[], Any], runs: int) -> float:
    """The median wall time of `func`, with the collector paused while it
    runs. A project's files and declarations point back at it (reference
    cycles), so each result is collected before the next run, untimed, as
    the module's lists are released by their counts: otherwise every run
    would allocate fresh memory while the earlier results wait for a
    collection that never comes."""
    times = []
    gc.collect()
    gc.disable()
    try:
        for _ in range(runs):
            start = time.perf_counter()
            result = func()
            times.append(time.perf_counter() - start)
            del result
            gc.collect()
    finally:
        gc.enable()
    return statistics.median(times)


def _cpu(func: Callable[[], Any], runs: int) -> float:
    """The median CPU time (every thread of the process) of `func`, as _wall."""
    times = []
    gc.collect()
    gc.disable()
    try:
        for _ in range(runs):
            start = time.process_time()
            result = func()
            times.append(time.process_time() - start)
            del result
            gc.collect()
    finally:
        gc.enable()
    return statistics.median(times)


def measure(rep: Any, root: str, total: int, runs: int) -> None:
    """Adds the rows and targets of the project model to bench.py's report."""
    runs = max(runs, 3)
    Project([root], threads=THREADS)  # warm-up: imports, file system caches

    whole = _wall(lambda: Project([root], threads=THREADS), runs)
    project = Project([root], threads=THREADS)
    models = [source.model for source in project.files]
    links = [list(project._links[i]) for i in range(len(project.files))]
    resolve = _wall(lambda: _native.build_index(models, links, THREADS), max(runs, 5))
    resolve_one = _wall(lambda: _native.build_index(models, links, 1), max(runs, 5))
    load = max(whole - resolve, 1e-9)
    single = _wall(lambda: Project([root], threads=1), runs) - resolve_one
    module = _wall(lambda: kelvane.load_fidl_project(root), runs)

    refs = sum(len(model.references()) for model in models if model is not None)
    rep.data["project_model"] = {
        "files": len(models), "bytes": total, "references": refs, "threads": THREADS,
        "project_s": whole, "load_s": load, "load_one_thread_s": single, "resolve_s": resolve,
        "resolve_one_thread_s": resolve_one,
        "load_fidl_project_wall_s": module,
    }  # fmt: skip
    mb = total / 1_000_000
    rep.row(f"Project(dir), {THREADS} threads, {len(models)} files, {mb:.2f} MB (wall)",
            f"{whole * 1000:9.1f} ms")
    rep.row(f"  of which loading (discovery, parse, collect, imports), {THREADS} threads",
            f"{load * 1000:9.1f} ms  ({mb / load:.0f} MB/s)")
    rep.row("  of which loading on one thread", f"{single * 1000:9.1f} ms")
    rep.row(f"  of which resolving {refs} references (name table + lookups), {THREADS} threads",
            f"{resolve * 1000:9.1f} ms  ({resolve / load:.2f}x the load)")
    rep.row("  of which resolving on one thread", f"{resolve_one * 1000:9.1f} ms")
    rep.row("load_fidl_project, same project (wall)", f"{module * 1000:9.1f} ms")
    rep.target("resolving vs loading the benchmark project", f"{resolve / load:.2f}x",
               "-", "<= 0.5x", resolve <= 0.5 * load)
    rep.target(f"Project load ({THREADS} threads) vs load_fidl_project", f"{load / module:.2f}x",
               "-", "< 1x", load < module)

    # The checks of the whole language, on the CPU clock: loading (with
    # resolving) and checking measured in this one run.
    index = project.index
    findings = len(_native.franca_checks(index))
    load_cpu = _cpu(lambda: Project([root], threads=THREADS), runs)
    resolve_cpu = _cpu(lambda: _native.build_index(models, links, THREADS), max(runs, 5))
    checks_cpu = _cpu(lambda: _native.franca_checks(index), max(runs, 5))
    parse_cpu = max(load_cpu - resolve_cpu, 1e-9)
    ratio = (load_cpu + checks_cpu) / parse_cpu
    rep.data["project_checks"] = {
        "findings": findings, "load_cpu_s": parse_cpu, "resolve_cpu_s": resolve_cpu,
        "checks_cpu_s": checks_cpu, "checked_vs_load": ratio,
    }  # fmt: skip
    rep.row(f"checks of the whole language, {findings} findings (CPU)",
            f"{checks_cpu * 1000:9.1f} ms  ({checks_cpu / parse_cpu:.2f}x the load)")
    rep.row("load + resolve + checks vs load (CPU)", f"{ratio:9.2f}x")
    rep.target("checking the benchmark project vs loading it (CPU)", f"{ratio:.2f}x", "-",
               "<= 2x", ratio <= 2.0)

"""Helpers shared by the hostile-input, corpus and leak tests.

- FIELDS and walk(): read every attribute of a loaded file, all the way down,
  and render every record with str().
- write_project(): a deterministic, realistic project of a few .fidl files that
  uses every construct of the language.
- run_child(): runs a Python snippet in a fresh interpreter with a wall-clock
  timeout and an address-space limit, and returns the facts it reports.

The module is importable both from pytest and from the child interpreters the
tests start (they get this directory on sys.path).
"""

from __future__ import annotations

import json
import os
import resource
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent

# Attribute names of every class, in declaration order.
FIELDS = {
    "FidlFile": ("file_path", "package", "namespaces", "import_models", "interfaces",
                 "type_collections"),
    "FidlPackage": ("path",),
    "FidlImportNamespace": ("from_", "imports", "wildcard"),
    "FidlImportModel": ("file_path",),
    "FidlInterface": ("annotations", "name", "version", "attributes", "structures", "typedefs",
                      "methods", "enumerations"),
    "FidlTypeCollection": ("annotations", "name", "version", "typedefs", "structures",
                           "enumerations"),
    "FidlVersion": ("major", "minor"),
    "FidlMethod": ("annotations", "name", "input_parameters", "output_parameters"),
    "FidlAttribute": ("annotations", "name", "type_name"),
    "FidlStructure": ("annotations", "name", "contents"),
    "FidlEnumeration": ("annotations", "name", "values"),
    "FidlEnumValue": ("annotations", "name", "value"),
    "FidlTypeDef": ("annotations", "name", "type_name", "is_array"),
    "FidlVariableDeclaration": ("annotations", "name", "type_name", "is_array"),
    "FidlAnnotation": ("name", "contents"),
}


def walk(root) -> int:
    """Reads every attribute below `root` and renders every record; returns the
    number of records visited. Iterative, so no input can exhaust the stack."""
    stack = [root]
    visited = 0
    while stack:
        record = stack.pop()
        visited += 1
        str(record)
        for name in FIELDS[type(record).__name__]:
            value = getattr(record, name)
            if isinstance(value, list):
                stack.extend(v for v in value if type(v).__name__ in FIELDS)
            elif type(value).__name__ in FIELDS:
                stack.append(value)
            else:
                str(value)
    return visited


def fidl_text(index: int) -> str:
    """One realistic file: comments, imports, annotations, an interface with
    every member kind, a type collection. `index` varies the names."""
    n = index
    return f"""/*
 * Service {n}: generated for the robustness tests.
 */
package org.example.svc{n}

import org.example.common.* from "../common/types.fidl"
import model "types_{n}.fidl"

<** @description: Service number {n}, with a "quoted" word and caf\u00e9.
    @author: Reliability **>
interface Service{n} {{
    version {{ major {n} minor 2 }}

    attribute UInt32 counter // how many
    <** @description: the current mode **>
    attribute Types{n}.Mode mode

    <** @description: starts a job **>
    method start {{
        in {{
            <** @description: job id **>
            UInt64 id
            String[] arguments
        }}
        out {{
            Boolean accepted
            Types{n}.Status status
        }}
    }}
    method stop {{ in {{ UInt64 id }} }}
    method ping {{ }}

    typedef Ids is UInt64[]
    struct Job {{ UInt64 id String name Types{n}.Mode mode }}
    enumeration Level {{
        LOW = 0,
        MEDIUM = 0x10,
        HIGH = 0b11
        MAX = 18446744073709551615
        UNSET
    }}
}}

typeCollection Types{n} {{
    version {{ major 1 minor {n} }}
    typedef Name is String
    <** @description: a pair **>
    struct Pair {{ Int32 first Int32 second }}
    enumeration Mode {{ OFF, ON, AUTO }}
    enumeration Status {{ OK = 0 FAILED = 1 }}
}}
"""


def write_project(root: Path, files: int = 6) -> list[Path]:
    """Writes `files` files into a small directory tree below `root`."""
    paths = []
    for i in range(files):
        sub = root / f"area{i % 3}"
        sub.mkdir(parents=True, exist_ok=True)
        path = sub / f"service_{i}.fidl"
        path.write_text(fidl_text(i), encoding="utf-8")
        paths.append(path)
    return paths


def report(request, line: str):
    """Shows a measured figure in the test session's output, even when output
    is captured."""
    reporter = request.config.pluginmanager.get_plugin("terminalreporter")
    if reporter is None:
        print(line)
    else:
        reporter.write_line("\n" + line)


# Code every child interpreter runs first. The child reports its facts as one
# JSON line starting with RESULT; anything the module writes to fd 1 (the
# parse-failure line) comes before it.
CHILD_PRELUDE = """
import json, os, resource, sys, threading
import kelvane

def attempt(fn):
    try:
        return "ok", fn()
    except ValueError as e:
        return "ValueError", str(e)

def done(**facts):
    facts["peak_rss_mb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024
    sys.stdout.flush()
    os.write(1, ("\\nRESULT " + json.dumps(facts) + "\\n").encode())

work = sys.argv[1]
"""


@dataclass
class ChildOutcome:
    facts: dict
    stdout_lines: list[str]  # what came before the RESULT line
    stderr: str


def run_child(code: str, work: Path, *, timeout: float, memory_mb: int,
              open_files: int | None = None, extra_args: list[str] = (),
              extra_env: dict[str, str] | None = None) -> ChildOutcome:
    """Runs CHILD_PRELUDE + code in a new interpreter whose address space is
    limited to `memory_mb`, with `extra_env` added to its environment; a child
    that overruns `timeout` is killed and the test fails with
    subprocess.TimeoutExpired."""

    def limit():
        # AddressSanitizer reserves terabytes of address space up front: a
        # sanitized build of the module is run with KELVANE_NO_MEMORY_LIMIT=1.
        if not os.environ.get("KELVANE_NO_MEMORY_LIMIT"):
            limit_bytes = memory_mb * 1024 * 1024
            resource.setrlimit(resource.RLIMIT_AS, (limit_bytes, limit_bytes))
        if open_files is not None:
            resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files))

    path = os.pathsep.join([str(HERE), os.environ.get("PYTHONPATH", "")])
    env = dict(os.environ, PYTHONPATH=path, **(extra_env or {}))
    proc = subprocess.run([sys.executable, "-c", CHILD_PRELUDE + code, str(work), *extra_args],
                          capture_output=True, timeout=timeout, preexec_fn=limit, env=env)
    stdout = proc.stdout.decode("utf-8", "replace")
    stderr = proc.stderr.decode("utf-8", "replace")
    head, sep, tail = stdout.rpartition("\nRESULT ")
    assert proc.returncode == 0 and sep, (
        f"child failed with status {proc.returncode}\n--- stderr (tail)\n{stderr[-3000:]}\n"
        f"--- stdout (tail)\n{stdout[-1000:]}")
    return ChildOutcome(json.loads(tail), [line for line in head.splitlines() if line], stderr)

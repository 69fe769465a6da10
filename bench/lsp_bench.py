"""Language server benchmark: what an editor waits for, measured over stdio.

Starts `kelvane lsp` as an editor does (standard input and output, the
protocol's framing) on the benchmark's inputs (gen_inputs.py) and reports:

  * the 2,000-file project (10 KB files, with a 100 KB file among them): the
    time until the workspace model answers, the time from a change of the
    100 KB file to its published diagnostics (an edit that keeps the file
    loading, and one that breaks it), and the time to answer a definition
    and a hover on its type references;
  * the same for the 10 MB file, alone in a workspace;
  * semantic tokens of the 100 KB file (target: under 20 ms), and a rename
    of a type that each of the 2,000 files names (the same project with one
    more file, units.fidl; target: under 200 ms for the workspace edit);
  * the memory the server holds (resident set, above a server on an empty
    workspace) per byte of workspace text.

Diagnostics are debounced by the server while someone types (0.2 s); the
benchmark sets the pause to 0 so that the figures are the work itself.
Each time is the median of several runs, on the wall clock as the editor
sees it; beside it, the server's processor time per change or request
(user + system, from /proc), which a busy machine disturbs less. The
processor time of a change includes the work after its publication (the
files that depend on it). Targets: a change in a 100 KB
file published in under 50 ms; definition and hover under 10 ms; at most 20
bytes held per byte of workspace text.

Usage:
  python bench/lsp_bench.py [--quick] [--json FILE] [--workdir DIR] [--skip-large] [--whole-language]
"""

from __future__ import annotations

import argparse
import json
import os
import queue
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from typing import Any

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_inputs  # noqa: E402

SERVER = [sys.executable, "-m", "kelvane_tools.cli", "lsp"]
TIMEOUT = 600.0


class Server:
    """A server process and the client end of its stdio channel."""

    def __init__(self, root: str) -> None:
        self.process = subprocess.Popen(SERVER, stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=root)
        self.inbox: queue.Queue[tuple[float, dict[str, Any]]] = queue.Queue()
        self.pending: list[tuple[float, dict[str, Any]]] = []
        self.next_id = 0
        threading.Thread(target=self._read, daemon=True).start()
        uri = "file://" + root
        self.request("initialize", {
            "processId": os.getpid(), "rootUri": uri, "capabilities": {"window": {"workDoneProgress": True}},
            "workspaceFolders": [{"uri": uri, "name": "bench"}],
            "initializationOptions": {"debounceMs": 0},
        })  # fmt: skip
        self.notify("initialized", {})

    def _read(self) -> None:
        stream = self.process.stdout
        assert stream is not None
        while True:
            length = 0
            while (line := stream.readline()) not in (b"\r\n", b""):
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":")[1])
            if not line:
                return
            body = stream.read(length)
            self.inbox.put((time.perf_counter(), json.loads(body)))

    def send(self, message: dict[str, Any]) -> float:
        body = json.dumps({"jsonrpc": "2.0", **message}).encode()
        assert self.process.stdin is not None
        sent = time.perf_counter()
        self.process.stdin.write(b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
        self.process.stdin.flush()
        return sent

    def notify(self, method: str, params: Any) -> float:
        return self.send({"method": method, "params": params})

    def request(self, method: str, params: Any) -> tuple[float, Any]:
        """Sends a request; returns the seconds until its answer and the result."""
        self.next_id += 1
        sent = self.send({"id": self.next_id, "method": method, "params": params})
        at, message = self.wait(lambda m: m.get("id") == self.next_id and "method" not in m)
        return at - sent, message.get("result")

    def wait(self, check: Any) -> tuple[float, dict[str, Any]]:
        for item in self.pending:
            if check(item[1]):
                self.pending.remove(item)
                return item
        while True:
            item = self.inbox.get(timeout=TIMEOUT)
            message = item[1]
            if "method" in message and "id" in message:  # a request of the server
                self.send({"id": message["id"], "result": None})
            elif check(message):
                return item
            else:
                self.pending.append(item)

    def published(self, uri: str, version: int) -> float:
        at, _ = self.wait(
            lambda m: m.get("method") == "textDocument/publishDiagnostics"
            and m["params"]["uri"] == uri
            and m["params"].get("version") == version
        )
        return at

    def cpu(self) -> float:
        """Seconds of processor time the server has used (user and system),
        which other work on a busy machine disturbs less than the clock."""
        with open(f"/proc/{self.process.pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def memory(self) -> tuple[int, int]:
        """Resident and peak resident bytes of the server process."""
        values = {}
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                name, _, rest = line.partition(":")
                if name in ("VmRSS", "VmHWM"):
                    values[name] = int(rest.split()[0]) * 1024
        return values["VmRSS"], values["VmHWM"]

    def close(self) -> None:
        self.request("shutdown", None)
        self.notify("exit", None)
        self.process.wait(timeout=TIMEOUT)


def _position(data: bytes, offset: int) -> dict[str, int]:
    """Line and UTF-16 column of a byte offset (the inputs are ASCII)."""
    line = data.count(b"\n", 0, offset)
    return {"line": line, "character": offset - (data.rfind(b"\n", 0, offset) + 1)}


def _references(path: str, count: int) -> list[int]:
    """Byte offsets inside `count` type references to declared types."""
    from kelvane_tools.project import Project

    project = Project([path])
    source = project.file(path)
    assert source is not None and source.loaded
    found = [r.location.start + 1 for r in source.references if project.resolve(r) is not None]
    return random.Random(5).sample(found, min(count, len(found)))


def _field_edit(data: bytes) -> tuple[int, bytes]:
    """A place in the middle of the text where one letter of a declared name
    can change without breaking anything: the last letter before the digits
    of a generated name (the counter keeps names unique)."""
    middle = len(data) // 2
    at = data.index(b"    struct ", middle)
    name_end = data.index(b" {", at)
    digits = name_end
    while data[digits - 1 : digits].isdigit():
        digits -= 1
    return digits - 1, data[digits - 1 : digits]


def idle(server: Server) -> None:
    """Waits until the server has finished what it was doing (a request is
    answered only after the work queued before it), so that each figure is
    the time of one change, not of the leftovers of the one before."""
    server.request("textDocument/hover", {"textDocument": {"uri": "file:///none.fidl"},
                                          "position": {"line": 0, "character": 0}})  # fmt: skip


def measure_file(server: Server, path: str, runs: int, requests: int) -> dict[str, Any]:
    """Open, edit (keeping it valid, then breaking it) and query one file."""
    with open(path, "rb") as f:
        data = f.read()
    uri = "file://" + path
    out: dict[str, Any] = {"bytes": len(data)}
    sent = server.notify("textDocument/didOpen", {
        "textDocument": {"uri": uri, "languageId": "fidl", "version": 1, "text": data.decode()}})  # fmt: skip
    out["open_s"] = server.published(uri, 1) - sent
    at, letter = _field_edit(data)
    where = _position(data, at)
    span = {"start": where, "end": {"line": where["line"], "character": where["character"] + 1}}
    valid: list[float] = []
    broken: list[float] = []
    cpu = {"valid": 0.0, "broken": 0.0}
    version = 1
    for run in range(runs):
        for kind, replacement, times in (("valid", b"Q" if run % 2 == 0 else letter, valid), ("broken", b"%", broken)):
            idle(server)
            version += 1
            used = server.cpu()
            sent = server.notify("textDocument/didChange", {
                "textDocument": {"uri": uri, "version": version},
                "contentChanges": [{"range": span, "text": replacement.decode()}]})  # fmt: skip
            times.append(server.published(uri, version) - sent)
            idle(server)  # the work that follows the publication counts too
            cpu[kind] += server.cpu() - used
    # Leave the text as it was, so that requests see the loaded version.
    version += 1
    server.notify("textDocument/didChange", {
        "textDocument": {"uri": uri, "version": version},
        "contentChanges": [{"range": span, "text": letter.decode()}]})  # fmt: skip
    server.published(uri, version)
    out["change_valid_s"] = statistics.median(valid)
    out["change_broken_s"] = statistics.median(broken)
    out["change_valid_cpu_s"] = cpu["valid"] / runs
    out["change_broken_cpu_s"] = cpu["broken"] / runs
    places = [{"textDocument": {"uri": uri}, "position": _position(data, offset)}
              for offset in _references(path, requests)]  # fmt: skip
    # Semantic tokens of the whole file, as an editor asks after each change.
    times = []
    used = server.cpu()
    for _ in range(runs):
        seconds, result = server.request("textDocument/semanticTokens/full", {"textDocument": {"uri": uri}})
        assert result and result["data"], "semantic tokens were expected"
        times.append(seconds)
    out["semantic_tokens_cpu_s"] = (server.cpu() - used) / runs
    out["semantic_tokens_first_s"] = times[0]
    out["semantic_tokens_s"] = statistics.median(times)
    out["semantic_tokens"] = len(result["data"]) // 5
    for method, name in (("textDocument/definition", "definition"), ("textDocument/hover", "hover")):
        times = []
        used = server.cpu()
        for _ in range(max(1, requests // len(places))):
            for params in places:
                seconds, result = server.request(method, params)
                assert result, f"a {name} was expected"
                times.append(seconds)
        out[f"{name}_cpu_s"] = (server.cpu() - used) / len(times)
        out[f"{name}_first_s"] = times[0]
        out[f"{name}_s"] = statistics.median(times)
    return out


UNITS = "package org.example.units\ntypeCollection Units {\n    typedef Meters is UInt32\n}\n"


def write_rename_project(root: str, files: int, file_size: int) -> str:
    """The benchmark's project with one more file, units.fidl, whose type
    every other file imports and names once: a rename of that type edits
    every file. Returns the path of units.fidl."""
    gen_inputs.write_project(root, files, file_size)
    units = os.path.join(root, "units.fidl")
    with open(units, "w") as f:
        f.write(UNITS)
    for directory, _dirs, names in os.walk(root):
        for name in names:
            if not name.startswith("service"):
                continue
            path = os.path.join(directory, name)
            with open(path) as f:
                text = f.read()
            at = text.index("\n", text.index("package ")) + 1
            relative = os.path.relpath(units, directory).replace(os.sep, "/")
            text = (text[:at] + f'import org.example.units.* from "{relative}"\n' + text[at:]
                    + "typeCollection Uses {\n    typedef Distance is Units.Meters\n}\n")  # fmt: skip
            with open(path, "w") as f:
                f.write(text)
    return units


def measure_rename(server: Server, units: str, runs: int) -> dict[str, Any]:
    """A rename of the type that every file names: the time until the
    workspace edit (one edit in each file) is in."""
    with open(units, "rb") as f:
        data = f.read()
    uri = "file://" + units
    where = _position(data, data.index(b"Meters") + 1)
    times = []
    used = server.cpu()
    edits = 0
    for run in range(runs):
        seconds, result = server.request("textDocument/rename", {
            "textDocument": {"uri": uri}, "position": where, "newName": f"Metres{run}"})  # fmt: skip
        assert result and result["changes"], "a workspace edit was expected"
        edits = sum(len(changes) for changes in result["changes"].values())
        times.append(seconds)
    return {"rename_first_s": times[0], "rename_s": statistics.median(times),
            "rename_cpu_s": (server.cpu() - used) / runs, "rename_edits": edits}  # fmt: skip


def whole_language_text(size: int, package: str) -> str:
    """A text of about `size` bytes in the whole language (unions, maps,
    arrays, constants, broadcasts, method errors, attribute flags) whose
    references name its own types, as a real interface file's do."""
    parts = [f"package {package}\n"]
    total = len(parts[0])
    i = 0
    while total < size:
        part = (
            f"typeCollection Types{i} {{\n"
            f"    version {{ major 1 minor 0 }}\n"
            f"    struct Sample{i} {{ UInt32 id String label }}\n"
            f"    union Choice{i} {{ Sample{i} sample UInt8 code }}\n"
            f"    map Names{i} {{ UInt32 to Sample{i} }}\n"
            f"    array Samples{i} of Sample{i}\n"
            f"    const UInt16 limit{i} = {i % 60000}\n"
            f"}}\n"
            f"interface Service{i} {{\n"
            f"    attribute Types{i}.Samples{i} all{i} readonly\n"
            f"    method fetch{i} {{\n"
            f"        in {{ Types{i}.Sample{i} key }}\n"
            f"        out {{ Types{i}.Choice{i} value }}\n"
            f"        error {{ FAILED BUSY }}\n"
            f"    }}\n"
            f"    broadcast changed{i} {{ out {{ Types{i}.Names{i} names }} }}\n"
            f"}}\n"
        )
        parts.append(part)
        total += len(part)
        i += 1
    return "".join(parts)


def text_bytes(root: str) -> int:
    total = 0
    for directory, _dirs, files in os.walk(root):
        total += sum(os.path.getsize(os.path.join(directory, f)) for f in files if f.endswith(".fidl"))
    return total


def start(root: str) -> tuple[Server, float, float]:
    """A server on `root`, the seconds until its workspace model answers and
    until the diagnostics of every file are out (its progress ends)."""
    began = time.perf_counter()
    server = Server(root)
    # Requests wait for the model: the first answer marks its end.
    server.request("textDocument/hover", {"textDocument": {"uri": "file:///none.fidl"},
                                          "position": {"line": 0, "character": 0}})  # fmt: skip
    loaded = time.perf_counter() - began
    at, _ = server.wait(lambda m: m.get("method") == "$/progress" and m["params"]["value"].get("kind") == "end")
    return server, loaded, at - began


class _Skip(Exception):
    pass


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="tiny inputs: checks that everything runs")
    parser.add_argument("--json", metavar="FILE", help="also write the figures as JSON")
    parser.add_argument("--workdir", metavar="DIR", help="where to write inputs (kept)")
    parser.add_argument("--skip-large", action="store_true", help="leave out the 10 MB file")
    parser.add_argument("--whole-language", action="store_true",
                        help="the 100 KB file (and the large one) in the whole language: broadcasts, "
                             "unions, maps, arrays, constants")  # fmt: skip
    args = parser.parse_args(argv)
    files, file_size, medium, large = (2000, 10_000, 100_000, 10_000_000)
    runs, requests = 15, 50
    if args.quick:
        files, file_size, medium, large, runs, requests = 20, 2_000, 20_000, 200_000, 3, 5
    workdir = args.workdir or tempfile.mkdtemp(prefix="kelvane-lsp-bench-")
    results: dict[str, Any] = {}
    try:
        empty = os.path.join(workdir, "empty")
        os.makedirs(empty, exist_ok=True)
        server, _, _ = start(empty)
        baseline = server.memory()[0]
        server.close()
        results["baseline_rss"] = baseline

        project = os.path.join(workdir, "project")
        if not os.path.isdir(project):
            gen_inputs.write_project(project, files, file_size)
            medium_path = os.path.join(project, "domain0", "area0", "medium.fidl")
            with open(medium_path, "w") as f:
                if args.whole_language:
                    f.write(whole_language_text(medium, "org.example.medium"))
                else:
                    f.write(gen_inputs.fidl_text(medium, seed=11, package="org.example.medium"))
        medium_path = os.path.join(project, "domain0", "area0", "medium.fidl")
        total = text_bytes(project)
        print(f"== project: {files} files of {file_size} bytes and one of {medium} bytes, {total} bytes", flush=True)
        server, loaded, checked = start(project)
        rss_loaded = server.memory()[0]
        figures = measure_file(server, medium_path, runs, requests)
        rss, peak = server.memory()
        server.close()
        figures.update(load_s=loaded, checked_s=checked, workspace_bytes=total, rss=rss, rss_loaded=rss_loaded,
                       peak_rss=peak)  # fmt: skip
        results["project"] = figures

        renamed = os.path.join(workdir, "rename")
        units = os.path.join(renamed, "units.fidl")
        if not os.path.isdir(renamed):
            write_rename_project(renamed, files, file_size)
        print(f"== rename of a type named by each of {files} files", flush=True)
        server, _, _ = start(renamed)
        results["rename"] = measure_rename(server, units, runs)
        server.close()

        if args.skip_large:
            raise _Skip
        alone = os.path.join(workdir, "large")
        os.makedirs(alone, exist_ok=True)
        large_path = os.path.join(alone, "large.fidl")
        if not os.path.exists(large_path):
            with open(large_path, "w") as f:
                if args.whole_language:
                    f.write(whole_language_text(large, "org.example.large"))
                else:
                    f.write(gen_inputs.fidl_text(large, seed=large))
        print(f"== one file of {large} bytes", flush=True)
        server, loaded, checked = start(alone)
        rss_loaded = server.memory()[0]
        figures = measure_file(server, large_path, max(3, runs // 3), requests)
        rss, peak = server.memory()
        server.close()
        figures.update(load_s=loaded, checked_s=checked, workspace_bytes=large, rss=rss, rss_loaded=rss_loaded,
                       peak_rss=peak)  # fmt: skip
        results["large"] = figures
    except _Skip:
        pass
    finally:
        if not args.workdir:
            shutil.rmtree(workdir, ignore_errors=True)

    def ms(seconds: float) -> str:
        return f"{seconds * 1000:9.1f} ms"

    checks = []
    for label, key in (("project", "project"), ("10 MB file", "large")):
        if key not in results:
            continue
        r = results[key]
        held = (r["rss"] - baseline) / r["workspace_bytes"]
        r["held_bytes_per_byte"] = held
        print(f"-- {label}")
        print(f"   workspace model ready                       {ms(r['load_s'])}")
        print(f"   diagnostics of every file out               {ms(r['checked_s'])}")
        print(f"   open the {r['bytes']}-byte file, diagnostics       {ms(r['open_s'])}")
        print(f"   change -> diagnostics, file still loads      {ms(r['change_valid_s'])}"
              f"   (server CPU {ms(r['change_valid_cpu_s'])})")
        print(f"   change -> diagnostics, file broken           {ms(r['change_broken_s'])}"
              f"   (server CPU {ms(r['change_broken_cpu_s'])})")
        print(f"   definition (first / median)        {ms(r['definition_first_s'])} /{ms(r['definition_s'])}"
              f"   (server CPU {ms(r['definition_cpu_s'])})")
        print(f"   hover (first / median)             {ms(r['hover_first_s'])} /{ms(r['hover_s'])}"
              f"   (server CPU {ms(r['hover_cpu_s'])})")
        print(f"   semantic tokens, {r['semantic_tokens']} (first / median) "
              f"{ms(r['semantic_tokens_first_s'])} /{ms(r['semantic_tokens_s'])}"
              f"   (server CPU {ms(r['semantic_tokens_cpu_s'])})")
        print(f"   resident {r['rss'] / 1e6:.1f} MB (empty workspace {baseline / 1e6:.1f} MB; after the "
              f"first check {r['rss_loaded'] / 1e6:.1f} MB), peak {r['peak_rss'] / 1e6:.1f} MB: "
              f"{held:.1f} bytes held per byte of text")
        checks.append((f"{label}: definition < 10 ms", r["definition_s"] < 0.010))
        checks.append((f"{label}: hover < 10 ms", r["hover_s"] < 0.010))
        checks.append((f"{label}: <= 20 bytes held per byte", held <= 20))
    checks.insert(0, ("100 KB file: change published < 50 ms", results["project"]["change_valid_s"] < 0.050))
    checks.insert(1, ("100 KB file: semantic tokens < 20 ms", results["project"]["semantic_tokens_s"] < 0.020))
    if "rename" in results:
        r = results["rename"]
        print(f"-- rename across {files} files: {r['rename_edits']} edits")
        print(f"   rename (first / median)            {ms(r['rename_first_s'])} /{ms(r['rename_s'])}"
              f"   (server CPU {ms(r['rename_cpu_s'])})")
        checks.insert(2, (f"rename across {files} files < 200 ms", r["rename_s"] < 0.200))
    # Tiny inputs only show that everything runs: a few kilobytes of text
    # cannot be held at the large inputs' bytes per byte.
    failed = "fail (not judged)" if args.quick else "FAIL"
    for name, ok in checks:
        print(f"   {'PASS' if ok else failed}  {name}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

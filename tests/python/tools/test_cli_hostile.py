"""The `kelvane` command against hostile names and files and unkind
surroundings. Every run is a child process with a wall-clock timeout and an
address-space limit, so a hang, a crash or runaway memory fails the case."""

from __future__ import annotations

import contextlib
import json
import os
import pathlib
import resource
import signal
import subprocess
import sys
import time
from collections.abc import Callable, Iterator
from dataclasses import dataclass
from typing import IO

import kelvane
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[3]
EXAMPLE = ROOT / "examples" / "project"
GOOD = "package org.example\ninterface Ok {\n}\n"
BROKEN = "package a.b\ninterface I {\n}\n  }\n"

# Address space of a child: the interpreter with both extensions fits in this.
MEMORY_MB = 400


@dataclass
class Run:
    returncode: int
    stdout: bytes
    stderr: bytes
    peak_rss_mb: float

    @property
    def text(self) -> str:
        return self.stdout.decode("utf-8", "replace")

    @property
    def errors(self) -> str:
        return self.stderr.decode("utf-8", "replace")



def exported_path(exported: dict[str, object]) -> object:
    """The path a file of `kelvane json` is exported under: `path` in the
    project model (the default), `file_path` in the module's records."""
    return exported["path"] if "path" in exported else exported["file_path"]

def _limits(memory_mb: int) -> Callable[[], None]:
    def apply() -> None:
        # AddressSanitizer reserves terabytes of address space up front: a
        # sanitized build is run with KELVANE_NO_MEMORY_LIMIT=1.
        if not os.environ.get("KELVANE_NO_MEMORY_LIMIT"):
            limit = memory_mb * 1024 * 1024
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    return apply


def kelvane_command(*args: str | bytes) -> list[str | bytes]:
    return [sys.executable, "-m", "kelvane_tools.cli", *args]


def run_kelvane(
    *args: str | bytes,
    cwd: pathlib.Path,
    stdout: str = "file",
    timeout: float = 60,
    memory_mb: int = MEMORY_MB,
) -> Run:
    """Runs `kelvane ARGS` with its output in files (or, for `stdout`
    "devfull", "closed" and "broken-pipe", nowhere it can be written) and
    returns what it wrote, its exit status and its peak resident memory."""
    out_path, err_path = cwd / ".stdout", cwd / ".stderr"
    with open(out_path, "wb") as out_file, open(err_path, "wb") as err_file:
        sink: int | IO[bytes] = out_file
        to_close: int | IO[bytes] | None = None
        if stdout == "devfull":
            sink = to_close = open("/dev/full", "wb")  # noqa: SIM115 - closed below
        elif stdout == "broken-pipe":
            pipe_reader, pipe_writer = os.pipe()
            os.close(pipe_reader)
            sink = to_close = pipe_writer
        command = kelvane_command(*args)
        if stdout == "closed":
            command = ["sh", "-c", 'exec "$@" >&-', "sh", *command]
        process = subprocess.Popen(
            command, cwd=cwd, stdout=sink, stderr=err_file, preexec_fn=_limits(memory_mb)
        )
        if isinstance(to_close, int):
            os.close(to_close)
        elif to_close is not None:
            to_close.close()
        status, usage = _wait(process.pid, timeout)
        # Reaped here (for its resource usage), not by Popen.
        process.returncode = os.waitstatus_to_exitcode(status)
    return Run(
        process.returncode,
        out_path.read_bytes(),
        err_path.read_bytes(),
        usage.ru_maxrss / 1024,
    )


def _wait(pid: int, timeout: float) -> tuple[int, resource.struct_rusage]:
    deadline = time.monotonic() + timeout
    while True:
        done, status, usage = os.wait4(pid, os.WNOHANG)
        if done:
            return status, usage
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.wait4(pid, 0)
            pytest.fail(f"kelvane did not finish within {timeout} s")
        time.sleep(0.02)


def write(path: pathlib.Path, text: str | bytes) -> pathlib.Path:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(text.encode("utf-8") if isinstance(text, str) else text)
    return path


def raw_controls(data: bytes) -> list[str]:
    """Control characters other than line breaks in UTF-8 output: C0, DEL, C1."""
    text = data.decode("utf-8", "replace")
    return sorted({hex(ord(c)) for c in text if (ord(c) < 0x20 and c != "\n") or 0x7F <= ord(c) < 0xA0})


COMMANDS = [
    ("check",),
    ("check", "--output-format", "json"),
    ("check", "--output-format", "github"),
    ("show",),
    ("json",),
]
COMMAND_IDS = ["check", "check-json", "check-github", "show", "json"]


# --- control characters in names and source text -----------------------------


@pytest.mark.parametrize("command", COMMANDS, ids=COMMAND_IDS)
def test_control_characters_are_never_printed_raw(
    tmp_path: pathlib.Path, command: tuple[str, ...]
) -> None:
    project = tmp_path / "p"
    # A name that sets the terminal's title and colours, one whose line break
    # would forge a summary line, one with a C1 control sequence introducer.
    write(project / "\x1b]0;owned\x07\x1b[31m RED.fidl", BROKEN)
    write(project / "x\n9 files checked: 9 loaded, 0 failed\n.fidl", BROKEN)
    write(project / "ok\u009b31m.fidl", GOOD)
    # Control characters in the source line that a diagnostic shows.
    write(project / "text.fidl", "package a\n/* \x1b[2J\x1b]0;x\x07 */ }\n")
    run = run_kelvane(*command, "p", cwd=tmp_path)
    assert run.returncode == 1, run.errors
    assert raw_controls(run.stdout) == []
    assert raw_controls(run.stderr) == []
    assert "Traceback" not in run.errors
    if command == ("check",):
        lines = run.text.splitlines()
        assert [line for line in lines if line.startswith(("4 files", "9 files"))] == [
            "4 files checked: 1 loaded, 3 failed"
        ]
        assert lines[-1] == "4 files checked: 1 loaded, 3 failed"
        assert "p/\\x1b]0;owned\\x07\\x1b[31m RED.fidl:4:3: error[E100]" in run.text
        assert "p/x\\n9 files checked: 9 loaded, 0 failed\\n.fidl:4:3: error[E100]" in run.text
        assert "/* \\x1b[2J\\x1b]0;x\\x07 */ }" in run.text
    if command[-1] == "json":
        json.loads(run.stdout)  # still one valid document


# --- file names that are not UTF-8 ---------------------------------------------


@pytest.mark.parametrize("command", COMMANDS, ids=COMMAND_IDS)
def test_a_name_that_is_not_utf8_is_loaded_by_its_bytes(
    tmp_path: pathlib.Path, command: tuple[str, ...]
) -> None:
    project = tmp_path / "p"
    project.mkdir()
    write(pathlib.Path(os.fsdecode(bytes(project) + b"/caf\xe9.fidl")), GOOD)
    write(pathlib.Path(os.fsdecode(bytes(project) + b"/na\xefve.fidl")), BROKEN)
    run = run_kelvane(*command, "p", b"p/caf\xe9.fidl", cwd=tmp_path)
    assert run.returncode == 1, run.errors
    assert "not valid UTF-8" not in run.text + run.errors
    if command == ("check",):
        assert run.text.splitlines()[-1] == "3 files checked: 2 loaded, 1 failed"
        assert "p/na\\xefve.fidl:4:3: error[E100]" in run.text
    elif command[-1] == "json" and command[0] == "check":
        (item,) = json.loads(run.stdout)
        assert (item["path"], item["code"]) == ("p/na\\xefve.fidl", "E100")
    elif command[-1] == "github":
        assert run.text.startswith("::error file=p/na\\xefve.fidl,line=4,col=3,")
    else:
        assert "p/na\\xefve.fidl:4:3: error[E100]" in run.errors
    if command == ("json",):
        # The records carry the name as kelvane.load_fidl_project gives it.
        alone = tmp_path / "q"
        alone.mkdir()
        os.rename(os.fsencode(project) + b"/caf\xe9.fidl", os.fsencode(alone) + b"/caf\xe9.fidl")
        assert [f.file_path for f in kelvane.load_fidl_project(str(alone))] == [
            f"{alone}/caf\ufffd.fidl"
        ]
        exported = [exported_path(f) for f in json.loads(run.stdout)]
        assert exported == ["p/caf\ufffd.fidl", "p/caf\ufffd.fidl"]


# --- a huge file next to a good one -------------------------------------------


@pytest.mark.parametrize("size", [100 * 10**9, 2**30], ids=["100GB", "1GiB"])
@pytest.mark.parametrize("command", COMMANDS, ids=COMMAND_IDS)
def test_a_huge_file_is_that_files_diagnostic(
    tmp_path: pathlib.Path, command: tuple[str, ...], size: int
) -> None:
    write(tmp_path / "p" / "a.fidl", GOOD)
    huge = tmp_path / "p" / "b.fidl"
    with open(huge, "wb") as f:
        f.truncate(size)  # sparse: takes no disk space
    run = run_kelvane(*command, "p", cwd=tmp_path, timeout=120)
    assert run.returncode == 1, run.errors
    assert "Traceback" not in run.errors
    report = run.errors if command[0] in ("show", "json") else run.text
    assert "p/b.fidl" in report and "E001" in report
    if command == ("check",):
        assert run.text.splitlines()[-1] == "2 files checked: 1 loaded, 1 failed"
    if command == ("json",):
        assert [exported_path(f) for f in json.loads(run.stdout)] == ["p/a.fidl"]


# --- files that are not regular ------------------------------------------------


@pytest.mark.parametrize("command", COMMANDS, ids=COMMAND_IDS)
def test_a_fifo_is_never_opened_for_reading(tmp_path: pathlib.Path, command: tuple[str, ...]) -> None:
    write(tmp_path / "p" / "a.fidl", GOOD)
    os.mkfifo(tmp_path / "p" / "x.fidl")  # no writer: a blocking open would hang
    run = run_kelvane(*command, "p", cwd=tmp_path, timeout=30)
    assert run.returncode == 1, run.errors
    report = run.errors if command[0] in ("show", "json") else run.text
    assert "p/x.fidl" in report and "E001" in report


FLIPPER = """
import os, sys
link, spare, targets = sys.argv[1], sys.argv[2], sys.argv[3:]
while True:
    for target in targets:
        os.symlink(target, spare)
        os.replace(spare, link)
"""


@contextlib.contextmanager
def flipping_link(link: pathlib.Path, targets: list[pathlib.Path]) -> Iterator[None]:
    """Keeps swapping what `link` points at between `targets` (in another
    process) until the block ends."""
    spare = link.with_name(".spare")
    flipper = subprocess.Popen(
        [sys.executable, "-c", FLIPPER, str(link), str(spare), *map(str, targets)]
    )
    try:
        time.sleep(0.5)  # until it runs
        yield
    finally:
        flipper.kill()
        flipper.wait()


@pytest.mark.parametrize("command", [("check",), ("show",)], ids=["check", "show"])
def test_a_file_swapped_for_a_fifo_never_blocks(
    tmp_path: pathlib.Path, command: tuple[str, ...]
) -> None:
    # A failing file's diagnostic is worked out from what was read once: a
    # second open (to find a position, say) would sometimes meet the FIFO.
    broken = write(tmp_path / "broken.fidl", BROKEN)
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    link = tmp_path / "x.fidl"
    link.symlink_to(broken)
    # `show` reads a file named 2,000 times 2,000 times; `check` reads it
    # once per run (one project of the files found), so its runs together
    # meet both.
    met: set[str] = set()
    with flipping_link(link, [broken, fifo]):
        for _ in range(1 if command == ("show",) else 40):
            run = run_kelvane(*command, *["x.fidl"] * 2000, cwd=tmp_path, timeout=60)
            assert run.returncode == 1, run.errors
            assert "Traceback" not in run.errors
            report = run.errors if command == ("show",) else run.text
            met |= {code for code in ("E001", "E100") if code in report}
            if len(met) == 2:
                break
    assert met == {"E001", "E100"}  # both met


# --- kelvane json: memory bounded by the largest file --------------------------


def big_text(index: int, interfaces: int) -> str:
    """A file of about 250 bytes per interface."""
    body = "".join(
        f"interface I{index}x{k} {{\n    version {{ major 1 minor 0 }}\n"
        f"    attribute UInt32 counter\n"
        f"    method m {{ in {{ UInt32 a String b }} out {{ Boolean ok }} }}\n"
        f"    struct S {{ UInt8 a UInt16 b }}\n"
        f"    enumeration E {{ A = 1, B, C }}\n}}\n"
        for k in range(interfaces)
    )
    return f"package p{index}\n" + body


@pytest.mark.parametrize(("dialect", "bound_mb"), [("module", 20), ("franca", 36)], ids=["module", "franca"])
def test_json_memory_does_not_grow_with_the_project(tmp_path: pathlib.Path, dialect: str, bound_mb: int) -> None:
    peaks = {}
    for files in (4, 16):
        project = tmp_path / f"p{files}"
        for index in range(files):
            write(project / f"f{index}.fidl", big_text(index, 400))
        run = run_kelvane("json", "--dialect", dialect, project.name, cwd=tmp_path, timeout=120)
        assert run.returncode == 0, run.errors
        assert len(json.loads(run.stdout)) == files
        peaks[files] = run.peak_rss_mb
    # Holding every file's records (or model objects) would add some 40
    # bytes (over 100) per input byte: about 60 MB (120 MB) for the twelve
    # more files of 100 KB. The whole-language export keeps the project's
    # native model (each file's text and outline, for resolving names across
    # files) and one file's objects at a time.
    assert peaks[16] - peaks[4] < bound_mb, peaks


# --- usage ------------------------------------------------------------------------


@pytest.mark.parametrize("indent", ["33", "1" + "0" * 12, "9" * 5000], ids=["33", "1e12", "5000-digits"])
def test_a_huge_indent_is_a_usage_error(tmp_path: pathlib.Path, indent: str) -> None:
    write(tmp_path / "a.fidl", GOOD)
    run = run_kelvane("json", "--indent", indent, "a.fidl", cwd=tmp_path)
    assert run.returncode == 2
    assert run.stdout == b""
    assert run.errors.startswith("usage: kelvane json") and "Traceback" not in run.errors


def test_ctrl_c_exits_130_quietly(tmp_path: pathlib.Path) -> None:
    # Files named as arguments are each shown, however often named (a
    # directory's files are taken once).
    files = [str(path) for path in sorted(EXAMPLE.rglob("*.fidl"))]
    process = subprocess.Popen(
        kelvane_command("show", *files * 40),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        preexec_fn=_limits(MEMORY_MB),
    )
    assert process.stdout is not None
    # Read a little, then stop: the command blocks writing into the full pipe.
    assert process.stdout.read(4096)
    time.sleep(0.5)
    process.send_signal(signal.SIGINT)
    _, stderr = process.communicate(timeout=30)
    assert (process.returncode, stderr) == (130, b"")


@pytest.mark.parametrize("sink", ["devfull", "closed", "broken-pipe"])
@pytest.mark.parametrize(
    "command", [("check",), ("show",), ("json",)], ids=["check", "show", "json"]
)
def test_output_that_cannot_be_written_fails(
    tmp_path: pathlib.Path, command: tuple[str, ...], sink: str
) -> None:
    run = run_kelvane(*command, *[str(EXAMPLE)] * 3, cwd=tmp_path, stdout=sink)
    assert run.returncode == 1
    assert "Traceback" not in run.errors
    if sink == "broken-pipe":
        assert run.errors == ""  # a reader that went away needs no message
    else:
        assert run.errors.startswith("kelvane: error: cannot write the output: ")


# --- files are looked at before they are opened --------------------------------


WAITING_WRITER = """
import os, sys
os.open(sys.argv[1], os.O_WRONLY)  # returns only once someone opens the FIFO to read
"""

PROJECT_LOAD = """
import sys
from kelvane_tools.project import Project
Project([sys.argv[1]])
"""


@pytest.mark.parametrize(
    "command",
    [("check",), ("show",), ("json",), ("graph",), ("project",)],
    ids=["check", "show", "json", "graph", "Project"],
)
def test_a_fifo_is_never_opened(tmp_path: pathlib.Path, command: tuple[str, ...]) -> None:
    # A writer blocked in open() goes on as soon as anything opens the FIFO
    # to read, even without blocking: a device's driver would have run.
    fifo = tmp_path / "x.fidl"
    os.mkfifo(fifo)
    writer = subprocess.Popen([sys.executable, "-c", WAITING_WRITER, str(fifo)])
    try:
        time.sleep(0.3)
        if command == ("project",):
            subprocess.run([sys.executable, "-c", PROJECT_LOAD, "x.fidl"], cwd=tmp_path,
                           timeout=30, check=True)  # fmt: skip
        else:
            run_kelvane(*command, "x.fidl", cwd=tmp_path, timeout=30)
        time.sleep(0.3)
        assert writer.poll() is None, "the FIFO was opened"
    finally:
        writer.kill()
        writer.wait()


# --- kelvane graph -----------------------------------------------------------------


TYPES_AND_USE = (
    "package a\ninterface I {\n    attribute T.X x\n}\n"
    "typeCollection T {\n    typedef X is UInt8\n}\n"
)


def fake_dot(tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch, script: str) -> None:
    """Puts a `dot` that runs `script` (sh) first on PATH."""
    program = write(tmp_path / "bin" / "dot", "#!/bin/sh\n" + script + "\n")
    program.chmod(0o755)
    monkeypatch.setenv("PATH", f"{program.parent}{os.pathsep}{os.environ.get('PATH', '')}")


def test_graph_escapes_names_it_writes(tmp_path: pathlib.Path) -> None:
    write(tmp_path / "p" / "\x1b]0;owned\x07\x1b[31m\u202e.fidl", TYPES_AND_USE)
    write(pathlib.Path(os.fsdecode(bytes(tmp_path) + b"/p/caf\xe9.fidl")), TYPES_AND_USE)
    run = run_kelvane("graph", "p", cwd=tmp_path)
    assert run.returncode == 0, run.errors
    assert raw_controls(run.stdout) == [] and "\u202e" not in run.text
    assert 'label="\\\\x1b]0;owned\\\\x07\\\\x1b[31m\\\\u202e.fidl"' in run.text
    assert 'label="caf\\\\xe9.fidl"' in run.text
    # The same drawing into a file named with bytes that are not UTF-8.
    run = run_kelvane("graph", "p", "-o", b"out\xff.dot", cwd=tmp_path)
    assert (run.returncode, run.errors) == (0, "")
    written = pathlib.Path(os.fsdecode(bytes(tmp_path) + b"/out\xff.dot")).read_bytes()
    assert b'label="caf\\\\xe9.fidl"' in written


GRAPH_DOT_CASES = [
    pytest.param(
        "sleep 600", "dot did not finish within 1 s (see --dot-timeout)", id="never-returns"
    ),
    pytest.param("cat >/dev/null; exit 0", "dot wrote nothing to out.svg", id="writes-nothing"),
    pytest.param(
        r"cat >/dev/null; printf 'bad\033[2J\033]0;t\007' >&2; exit 3",
        "dot failed (exit status 3): bad\\x1b[2J\\x1b]0;t\\x07", id="says-escapes",
    ),
]


@pytest.mark.parametrize(("script", "message"), GRAPH_DOT_CASES)
def test_graph_fails_when_dot_does(
    tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch, script: str, message: str
) -> None:
    write(tmp_path / "p" / "a.fidl", TYPES_AND_USE)
    fake_dot(tmp_path, monkeypatch, script)
    started = time.monotonic()
    run = run_kelvane("graph", "p", "-o", "out.svg", "--dot-timeout", "1", cwd=tmp_path, timeout=30)
    assert time.monotonic() - started < 20
    assert run.returncode == 1
    assert run.errors == f"kelvane graph: {message}\n"
    assert raw_controls(run.stderr) == []
    assert not (tmp_path / "out.svg").exists()


@pytest.mark.parametrize("command", [("check",), ("graph",)], ids=["check", "graph"])
def test_graph_and_check_agree_on_directories(tmp_path: pathlib.Path, command: tuple[str, ...]) -> None:
    (tmp_path / "empty").mkdir()
    run = run_kelvane(*command, "empty", cwd=tmp_path)
    assert run.returncode == 2
    assert "empty: no .fidl file in this directory or below it" in run.errors

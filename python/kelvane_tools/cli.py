"""The `kelvane` command: check, print and export Franca IDL files.

    kelvane check [--output-format text|json|github] PATH...
                                   diagnostics of every failing file, a summary
    kelvane show PATH...           the text form of every loaded file
    kelvane json [--indent N] PATH...
                                   every loaded file as one JSON document
    kelvane format [--check] [--diff] [--indent N] PATH... | -
                                   lay files out in the house style
                                   (kelvane_tools.formatting)
    kelvane --version

A PATH naming a directory is searched for `.fidl` files below it (see
`find_fidl_files`); any other PATH is loaded as a file whatever its name.
Every file is checked on its own, so one broken file never hides the results
of the others. Diagnostics come from `kelvane_tools.check` (the core's
diagnostic engine); the tool never reads positions out of message texts and
never touches file descriptor 1 below `sys.stdout`.

Exit status: 0 when every file loads; 1 when any file (or directory listing)
fails, or when the output could not be written; 2 for usage errors and when a
directory PATH holds no `.fidl` file; 130 when interrupted (Ctrl-C).

JSON shape of `kelvane json` (stable): the document is a list with one object
per loaded file, in the order the files were found. Every object has exactly
the attributes of its class as keys, in attribute order (`FidlFile`:
file_path, package, namespaces, import_models, interfaces, type_collections;
nested records likewise, e.g. `FidlImportNamespace`: from_, imports,
wildcard). Texts are strings, numbers are integers, booleans are booleans,
paths are strings, absent optional values are null and lists are arrays
(possibly empty).
"""

from __future__ import annotations

import argparse
import dataclasses
import io
import os
import sys
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field
from typing import TextIO

from kelvane_tools import checks, formatting, graph
from kelvane_tools.check import DIALECTS, CheckedFile, check_one
from kelvane_tools.diagnostics import Diagnostic, Severity
from kelvane_tools.discovery import (
    EXIT_FAILED,
    EXIT_INTERRUPTED,
    EXIT_OK,
    EXIT_USAGE,
    Discovery,
    discover,
    exit_status,
    find_fidl_files,
    has_fidl_extension,
    report_empty,
)
from kelvane_tools.export import JsonWriter, ModelWriter, load_record, model_text, show_text, to_json
from kelvane_tools.options import package_version, whole_number
from kelvane_tools.positions import Position
from kelvane_tools.project import Project
from kelvane_tools.render import (
    has_error,
    OUTPUT_FORMATS,
    Output,
    OutputError,
    diagnostic_json,
    display_path,
    escape_controls,
    format_github,
    format_text,
    json_safe,
    print_error,
    record_path,
    render_check,
    report_to_stderr,
    source_excerpt,
    summary_line,
    unicode_path,
)

# The names other modules and the tests use through this module.
__all__ = [
    "EXIT_FAILED", "EXIT_INTERRUPTED", "EXIT_OK", "EXIT_USAGE", "CheckRun", "Discovery",
    "JsonWriter", "Progress", "check_one", "check_paths", "diagnostic_json", "discover",
    "display_path", "escape_controls", "exit_status", "find_fidl_files", "format_github",
    "format_text", "has_fidl_extension", "json_safe", "load_record", "main", "record_path",
    "render_check", "report_empty", "report_to_stderr", "show_text", "source_excerpt",
    "summary_line", "to_json", "unicode_path",
]  # fmt: skip


# The progress indicator appears only for runs loading more files than this.
PROGRESS_THRESHOLD = 300

# The largest `--indent` of `kelvane json`.
MAX_INDENT = 32


# --- Checking files ----------------------------------------------------------




class Progress:
    """A one-line "loaded N/M files" indicator on standard error.

    Shown only when standard error is a terminal and the run loads more than
    PROGRESS_THRESHOLD files; otherwise every method does nothing.
    """

    def __init__(self, total: int, stream: TextIO | None = None) -> None:
        self.stream = sys.stderr if stream is None else stream
        self.total = total
        try:
            tty = self.stream.isatty()
        except (AttributeError, ValueError):
            tty = False
        self.enabled = tty and total > PROGRESS_THRESHOLD
        self.step = max(1, total // 100)
        self.shown = False

    def update(self, done: int) -> None:
        if self.enabled and (done % self.step == 0 or done == self.total):
            self._write(f"\rkelvane: loaded {done}/{self.total} files")
            self.shown = True

    def clear(self) -> None:
        """Erases the indicator, so that other output starts on a clean line."""
        if self.shown:
            self._write("\r\x1b[K")
            self.shown = False

    def finish(self) -> None:
        self.clear()

    def _write(self, text: str) -> None:
        try:
            self.stream.write(text)
            self.stream.flush()
        except (OSError, ValueError):
            self.enabled = False


@dataclass
class CheckRun:
    """What `kelvane check` reports: the checked files with their diagnostics.

    A file keeps its text only when it has diagnostics (the text renderer shows
    source lines from it); a pass that adds diagnostics to a file without text
    sets `CheckedFile.text` too.
    """

    files: list[CheckedFile]  # every file checked, in the order found
    unlisted: list[CheckedFile] = field(default_factory=list)  # directories not listed

    def entries(self) -> list[CheckedFile]:
        """Everything to report: the unlisted directories, then the files."""
        return self.unlisted + self.files

    def failed(self) -> int:
        """The number of files with an error, plus the unlisted directories."""
        return len(self.unlisted) + sum(1 for f in self.files if has_error(f))




def check_paths(
    discovery: Discovery, dialect: str = "franca", import_roots: Sequence[str] = ()
) -> tuple[CheckRun, Project | None]:
    """Checks every file found, each on its own, through one project of them
    all: each file is read once, and its own diagnostics come from that load
    (the project checks then run on the same project, see
    checks.apply_project_checks)."""
    files = []
    project = None
    progress = Progress(len(discovery.paths))
    try:
        if discovery.paths:
            project = Project(discovery.paths, import_roots=import_roots, dialect=dialect)
        for done, path in enumerate(discovery.paths, start=1):
            checked = _checked(project, path, dialect)
            if not checked.diagnostics:
                checked = CheckedFile(checked.path, None, [])  # nothing to show from it
            files.append(checked)
            progress.update(done)
    finally:
        progress.finish()
    return CheckRun(files, list(discovery.unlisted)), project


def _checked(project: Project | None, path: str, dialect: str) -> CheckedFile:
    """The own diagnostics of the file found at `path`, as the project loaded
    it. Never raises for a problem of the file (see check_one)."""
    source = project.file(path) if project is not None else None
    if source is None:
        return check_one(path, dialect)
    try:
        found = source.diagnostics()
    except Exception as error:  # noqa: BLE001 - one file's failure must not end the run
        message = f"cannot check this file: {type(error).__name__}: {error}"
        start = Position(1, 1, 0)
        return CheckedFile(path, None, [Diagnostic(path, start, start, Severity.ERROR, "E001", message)])
    if source.path != path:
        # The same file found under a second name is reported under that name.
        found = [_renamed(d, source.path, path) for d in found]
    return CheckedFile(path, source.text if found and source.readable else None, found)


def _renamed(diagnostic: Diagnostic, old: str, new: str) -> Diagnostic:
    related = tuple(dataclasses.replace(r, path=new) if r.path == old else r for r in diagnostic.related)
    return dataclasses.replace(diagnostic, path=new, related=related)


# --- Commands ----------------------------------------------------------------


def command_check(args: argparse.Namespace, out: Output) -> int:
    discovery = discover(args.paths)
    run, project = check_paths(discovery, args.dialect, args.import_roots)
    checks.apply_project_checks(run, args, project)
    render_check(run, args.output_format, out)
    out.flush()
    report_empty(discovery)
    return exit_status(discovery, run.failed())


def _streaming_progress(total: int) -> Progress:
    # Output that streams to the same terminal shows progress by itself.
    progress = Progress(total)
    try:
        if sys.stdout is not None and sys.stdout.isatty():
            progress.enabled = False
    except ValueError:
        pass
    return progress


def command_show(args: argparse.Namespace, out: Output) -> int:
    discovery = discover(args.paths)
    for problem in discovery.unlisted:
        report_to_stderr(problem)
    failures = len(discovery.unlisted)
    progress = _streaming_progress(len(discovery.paths))
    try:
        for done, path in enumerate(discovery.paths, start=1):
            loaded = load_record(path)
            if isinstance(loaded, CheckedFile):
                failures += 1
                report_to_stderr(loaded, progress)
            else:
                out.write(show_text(loaded, path) + "\n")
            progress.update(done)
    finally:
        progress.finish()
    out.flush()
    report_empty(discovery)
    return exit_status(discovery, failures)


def command_json(args: argparse.Namespace, out: Output) -> int:
    """Writes the document file by file: only one file's records (or model
    objects) are held at a time."""
    discovery = discover(args.paths)
    for problem in discovery.unlisted:
        report_to_stderr(problem)
    indent: int | None = args.indent if args.indent > 0 else None
    writer = JsonWriter(indent)
    export: Callable[[str], str | CheckedFile]
    if args.dialect == "franca":
        export = model_exporter(discovery, indent)
    else:

        def export(path: str) -> str | CheckedFile:
            loaded = load_record(path)
            if isinstance(loaded, CheckedFile):
                return loaded
            return writer.record_text(loaded, 1, record_path(path))

    failures = len(discovery.unlisted) + write_document(discovery, writer, export, out)
    out.flush()
    report_empty(discovery)
    return exit_status(discovery, failures)


def write_document(
    discovery: Discovery, writer: JsonWriter, export: Callable[[str], str | CheckedFile], out: Output
) -> int:
    """Writes one JSON list, an item per file found (as found: a file named
    as a PATH and below a directory PATH comes twice, as `check` checks it
    twice); `export` gives a file's text one level in, or its check when it
    fails (reported on standard error). Returns the number of failures."""
    # The same text as json.dumps(list_of_files, indent=indent) writes.
    first, last, between = writer.layout(0)
    failures = written = 0
    progress = _streaming_progress(len(discovery.paths))
    out.write("[")
    try:
        for done, path in enumerate(discovery.paths, start=1):
            exported = export(path)
            if isinstance(exported, CheckedFile):
                failures += 1
                report_to_stderr(exported, progress)
            else:
                out.write((between if written else first) + json_safe(exported))
                written += 1
            progress.update(done)
    finally:
        progress.finish()
    out.write((last if written else "") + "]\n")
    return failures


def model_exporter(discovery: Discovery, indent: int | None) -> Callable[[str], str | CheckedFile]:
    """`kelvane json` in the whole language: the project model of one file
    found (its objects let go after), or its check when it does not read."""
    project = Project(discovery.paths, dialect="franca")
    model = ModelWriter(project)

    def export(path: str) -> str | CheckedFile:
        source = project.file(path)
        if source is None:
            return CheckedFile(path, None, check_one(path).diagnostics)
        if not source.loaded or source.syntax_errors:
            return CheckedFile(path, source.text if source.readable else None, source.diagnostics())
        return model_text(model.file(source, record_path(path)), indent)

    return export


def command_lsp(args: argparse.Namespace, out: Output) -> int:
    from kelvane_tools.lsp import serve  # pygls is imported only for this command

    return serve(args.log_level, args.log_file, args.max_message_bytes)


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="kelvane",
        description="Check, print and export Franca IDL (.fidl) files.",
        epilog=(
            "Exit status: 0 when every file loads, 1 when any fails or the output cannot be "
            "written, 2 for usage errors and directories without .fidl files, 130 when "
            "interrupted."
        ),
    )
    parser.add_argument("--version", action="version", version=f"kelvane {package_version()}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    path_help = "a .fidl file, or a directory searched for .fidl files"

    check = commands.add_parser(
        "check",
        help="check every file and report what is wrong",
        description=(
            "Check every file and print its diagnostics: PATH:LINE:COLUMN: error[CODE]: "
            "MESSAGE (columns count bytes), the source line with a caret under the place, "
            "what was expected there and a hint; then a summary line."
        ),
    )
    check.add_argument(
        "--output-format",
        choices=OUTPUT_FORMATS,
        default="text",
        help=(
            "text for people (default), json (a list with one object per diagnostic) or "
            "github (workflow annotations)"
        ),
    )
    checks.add_check_options(check)
    check.add_argument("paths", nargs="+", metavar="PATH", help=path_help)
    check.set_defaults(run=command_check)
    graph.add_parser(commands)
    formatting.add_parser(commands)

    show = commands.add_parser(
        "show",
        help="print the text form of every file",
        description="Print the text form of every file that loads; failures go to standard error.",
    )
    show.add_argument("paths", nargs="+", metavar="PATH", help=path_help)
    show.set_defaults(run=command_show)

    export = commands.add_parser(
        "json",
        help="print every file as one JSON document",
        description=(
            "Print one JSON document: a list with one object per file that loads: its "
            "project model (the whole language, by default) or, with --dialect module, "
            "every attribute of its record (paths as strings, absent values as null). "
            "Failures go to standard error."
        ),
    )
    export.add_argument(
        "--indent",
        type=whole_number(MAX_INDENT),
        default=2,
        metavar="N",
        help=(
            f"spaces per indentation level, 0 to {MAX_INDENT}; 0 prints the document on one "
            "line (default: 2)"
        ),
    )
    export.add_argument(
        "--dialect",
        choices=DIALECTS,
        default="franca",
        help=(
            "franca (default): the project model of the whole language, described by "
            "docs/model.schema.json; module: the records of the module kelvane"
        ),
    )
    export.add_argument("paths", nargs="+", metavar="PATH", help=path_help)
    export.set_defaults(run=command_json)

    lsp = commands.add_parser(
        "lsp",
        help="run the language server on standard input and output",
        description="Run the Franca IDL language server (needs: pip install 'kelvane[lsp]').",
    )
    lsp.add_argument(
        "--log-level",
        choices=("error", "warning", "info", "debug"),
        default="warning",
        help="what the server logs (default: warning)",
    )
    lsp.add_argument(
        "--log-file",
        metavar="PATH",
        default=None,
        help="write the log to PATH instead of standard error",
    )
    lsp.add_argument(
        "--max-message-bytes",
        metavar="N",
        type=int,
        default=None,
        help="refuse messages larger than N bytes (default: $KELVANE_LSP_MAX_MESSAGE_BYTES, else 268435456)",
    )
    lsp.set_defaults(run=command_lsp)
    # Each command knows its own parser, so that an option it does not take
    # is reported with its usage, not the top-level one.
    for command_parser in commands.choices.values():
        command_parser.set_defaults(command_parser=command_parser)
    return parser


def _silence_stdout() -> None:
    """Points descriptor 1 at /dev/null, so that flushing what is still
    buffered at exit cannot fail (and print) again."""
    if sys.stdout is None:
        return
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
    except (OSError, ValueError):
        pass


def main(argv: Sequence[str] | None = None) -> int:
    for stream in (sys.stdout, sys.stderr):
        # Text the terminal's encoding cannot hold is written escaped.
        if isinstance(stream, io.TextIOWrapper):
            stream.reconfigure(errors="backslashreplace")
    try:
        parser = build_parser()
        args, unknown = parser.parse_known_args(argv)
        if unknown:
            getattr(args, "command_parser", parser).error(f"unrecognized arguments: {' '.join(unknown)}")
        status: int = args.run(args, Output(sys.stdout))
    except OutputError as error:
        _silence_stdout()
        if not error.broken_pipe:  # a reader that went away needs no message
            print_error(f"kelvane: error: cannot write the output: {error}\n")
        return EXIT_FAILED
    except KeyboardInterrupt:
        _silence_stdout()
        return EXIT_INTERRUPTED
    return status


if __name__ == "__main__":
    sys.exit(main())

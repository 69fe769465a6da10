"""The `kelvane` command: check, print and export Franca IDL files.

Uses only the public API of the `kelvane` extension module and the standard
library. Every file is loaded on its own with `kelvane.FidlFile(path)`, so one
broken file never hides the results of the others.

    kelvane check PATH...          one diagnostic per failing file, a summary line
    kelvane show PATH...           the text form of every loaded file
    kelvane json [--indent N] PATH...
                                   every loaded file as one JSON document

A PATH naming a directory is searched for `.fidl` files below it (see
`find_fidl_files`); any other PATH is loaded as a file whatever its name.

Exit status: 0 when every file loads, 1 when any file (or directory listing)
fails, 2 for usage errors.

JSON shape (stable): the document is a list with one object per loaded file, in
the order the files were found. Every object has exactly the attributes of its
class as keys, in attribute order (`FidlFile`: file_path, package, namespaces,
import_models, interfaces, type_collections; nested records likewise, e.g.
`FidlImportNamespace`: from_, imports, wildcard). Texts are strings, numbers are
integers, booleans are booleans, paths are strings, absent optional values are
null and lists are arrays (possibly empty).
"""

from __future__ import annotations

import argparse
import contextlib
import json
import os
import pathlib
import re
import stat
import sys
import tempfile
import types
from collections.abc import Callable, Iterator, Sequence
from dataclasses import dataclass
from typing import IO, Any, TextIO

import kelvane

# Exit statuses.
EXIT_OK = 0
EXIT_FAILED = 1
EXIT_USAGE = 2

# The progress indicator appears only for runs loading more files than this.
PROGRESS_THRESHOLD = 300

# The line the parser writes to file descriptor 1 when a text does not parse:
# whether the root rule matched, and the byte offset where parsing stopped.
_PARSE_FAILURE_LINE = re.compile(rb"Failed with : \((true|false), (\d+)\)")

# First line of a duplicate-declaration message that carries two records; the
# later declaration's record follows a label line such as "Second Struct".
_DUPLICATE_HEADER = re.compile(r"The [A-Za-z ]+: 'TODO' already exists[.!]")
_START_POSITION = re.compile(r"\s*start_position: (\d+),")

# Attribute names of every record class, in attribute order: each class of the
# module defines one read-only descriptor per field, in field order. The JSON
# export follows this table.
RECORD_FIELDS: dict[str, tuple[str, ...]] = {
    cls.__name__: tuple(
        name for name, value in vars(cls).items() if isinstance(value, types.GetSetDescriptorType)
    )
    for cls in (getattr(kelvane, name) for name in kelvane.__all__)
    if isinstance(cls, type)
}


# --- Finding files -----------------------------------------------------------


def has_fidl_extension(path: str) -> bool:
    """True when the last component of `path` ends in ".fidl" after a non-empty stem.

    The comparison is case-sensitive: "a.fidl" and ".x.fidl" match, ".fidl",
    "b.FIDL" and "c.fidl2" do not.
    """
    name = path.rsplit("/", 1)[-1]
    if name in ("", ".", ".."):
        return False
    dot = name.rfind(".")
    return dot > 0 and name[dot + 1 :] == "fidl"


def join_entry(directory: str, name: str) -> str:
    """`directory` + "/" + `name`, without doubling a trailing slash."""
    if not directory or directory.endswith("/"):
        return directory + name
    return directory + "/" + name


def _directory_key(path: str) -> tuple[int, int] | None:
    """(st_dev, st_ino) of `path` when it is a directory (links followed), else None."""
    try:
        st = os.stat(path)
    except (OSError, ValueError):
        return None
    if not stat.S_ISDIR(st.st_mode):
        return None
    return (st.st_dev, st.st_ino)


def find_fidl_files(top: str, on_error: Callable[[str, OSError], None] | None = None) -> list[str]:
    """Lists the `.fidl` files below the directory `top`, depth first.

    Entries are taken in the order the operating system lists them (no
    sorting); a subdirectory's files stand where the subdirectory stands in its
    parent's listing. Symbolic links are followed. A directory whose
    (st_dev, st_ino) is already on the current descent path (`top` included) is
    not entered again and contributes nothing, which ends symbolic-link cycles.
    Entries whose status cannot be read, such as dangling links, are kept as
    files and filtered by name like any other.

    A missing `top`, or one that is not a directory, yields an empty list. A
    directory that cannot be listed is passed to `on_error` with its error (or
    raises it when `on_error` is None) and contributes nothing; the walk goes on
    with its siblings.

    The walk keeps its own stack, so deep trees do not hit the interpreter's
    recursion limit.
    """
    top_key = _directory_key(top)
    if top_key is None:
        return []
    found: list[str] = []
    # One frame per directory on the descent path: its path, its (dev, ino)
    # key and an iterator over the entry names not yet visited.
    on_path: set[tuple[int, int]] = set()
    stack: list[tuple[str, tuple[int, int], Iterator[str]]] = []

    def enter(directory: str, key: tuple[int, int]) -> None:
        try:
            names = os.listdir(directory)
        except OSError as error:
            if on_error is None:
                raise
            on_error(directory, error)
            return
        on_path.add(key)
        stack.append((directory, key, iter(names)))

    enter(top, top_key)
    while stack:
        directory, key, names = stack[-1]
        name = next(names, None)
        if name is None:
            stack.pop()
            on_path.discard(key)
            continue
        path = join_entry(directory, name)
        child_key = _directory_key(path)
        if child_key is None:
            if has_fidl_extension(path):
                found.append(path)
        elif child_key not in on_path:
            enter(path, child_key)
    return found


def collect_paths(arguments: Sequence[str], on_error: Callable[[str, OSError], None]) -> list[str]:
    """Expands the command-line PATHs: directories are searched, anything else is a file."""
    paths: list[str] = []
    for argument in arguments:
        if _directory_key(argument) is not None:
            paths.extend(find_fidl_files(argument, on_error))
        else:
            paths.append(argument)
    return paths


# --- Loading one file and locating its error ---------------------------------


@dataclass
class Diagnostic:
    """One failure: the path, where in the file (if known) and what went wrong."""

    path: str
    message: str
    line: int | None = None
    column: int | None = None

    def __str__(self) -> str:
        where = display_path(self.path)
        if self.line is not None and self.column is not None:
            where = f"{where}:{self.line}:{self.column}"
        return f"{where}: {self.message}"


def display_path(path: str) -> str:
    """`path` as printable text; undecodable bytes of a file name are shown escaped."""
    return path.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")


def line_and_column(data: bytes, offset: int) -> tuple[int, int]:
    """1-based line and column of the byte `offset` in `data`; columns count bytes."""
    offset = max(0, min(offset, len(data)))
    line = 1 + data.count(b"\n", 0, offset)
    column = offset - (data.rfind(b"\n", 0, offset) + 1) + 1
    return line, column


@contextlib.contextmanager
def capture_fd1() -> Iterator[IO[bytes] | None]:
    """Points file descriptor 1 at a temporary file for the duration of the block.

    The module writes its parse-failure report straight to descriptor 1, below
    `sys.stdout`; catching it there keeps the raw line off the terminal and lets
    the caller read the offset it carries. Descriptor 1 is restored in all cases,
    including when it was closed to begin with. Yields None, leaving descriptor 1
    alone, when no temporary file or spare descriptor can be had.
    """
    _flush_stdout()
    try:
        capture = tempfile.TemporaryFile()
    except OSError:
        yield None
        return
    with capture:
        try:
            saved: int | None = os.dup(1)
        except OSError:
            saved = None  # descriptor 1 is closed (or no descriptor is left)
        # With descriptor 1 closed, the temporary file may itself have landed
        # on descriptor 1; it is then already where the module writes.
        redirected = capture.fileno() != 1
        if saved is None and redirected and _is_open(1):
            yield None  # descriptor 1 is open but could not be saved
            return
        try:
            if redirected:
                os.dup2(capture.fileno(), 1)
            yield capture
        finally:
            if saved is not None:
                os.dup2(saved, 1)
                os.close(saved)
            elif redirected:
                os.close(1)


def _flush_stdout() -> None:
    # sys.stdout is None when the interpreter started with descriptor 1 closed.
    if sys.stdout is not None:
        sys.stdout.flush()


def _is_open(fd: int) -> bool:
    try:
        os.fstat(fd)
    except OSError:
        return False
    return True


def _read_bytes(path: str) -> bytes | None:
    try:
        with open(path, "rb") as f:
            return f.read()
    except (OSError, ValueError):
        return None


def _parse_failure_offset(report: bytes) -> int | None:
    matches = _PARSE_FAILURE_LINE.findall(report)
    if not matches:
        return None
    return int(matches[-1][1])


def _duplicate_offset(message: str) -> int | None:
    """Start offset of the later declaration named in a duplicate-declaration message."""
    lines = message.split("\n")
    if not _DUPLICATE_HEADER.fullmatch(lines[0]):
        return None
    # Rendered records never put a line starting with "Second " at column 0:
    # their own lines are a record name, an indented field or a closing brace.
    for index, line in enumerate(lines[1:], start=1):
        if line.startswith("Second "):
            for rest in lines[index + 1 :]:
                match = _START_POSITION.fullmatch(rest)
                if match:
                    return int(match.group(1))
            return None
    return None


def diagnose(path: str, message: str, report: bytes) -> Diagnostic:
    """Builds the diagnostic for a failed load from the error text and the fd 1 report."""
    first_line = message.split("\n", 1)[0]
    offset = _parse_failure_offset(report)
    if offset is None:
        offset = _duplicate_offset(message)
    if offset is not None:
        data = _read_bytes(path)
        if data is not None:
            line, column = line_and_column(data, offset)
            return Diagnostic(path, first_line, line, column)
    return Diagnostic(path, first_line)


def load_file(path: str) -> kelvane.FidlFile | Diagnostic:
    """Loads one file, returning its record or the diagnostic of its failure."""
    report = b""
    with capture_fd1() as capture:
        try:
            return kelvane.FidlFile(path)
        except UnicodeEncodeError:
            # A file name holding bytes that are not UTF-8 cannot be passed on.
            return Diagnostic(path, "file name is not valid UTF-8; it cannot be loaded")
        except ValueError as error:
            message = str(error)
        finally:
            if capture is not None:
                capture.seek(0)
                report = capture.read()
    return diagnose(path, message, report)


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
            self.stream.write(f"\rkelvane: loaded {done}/{self.total} files")
            self.stream.flush()
            self.shown = True

    def clear(self) -> None:
        """Erases the indicator, so that other output starts on a clean line."""
        if self.shown:
            self.stream.write("\r\x1b[K")
            self.stream.flush()
            self.shown = False

    def finish(self) -> None:
        self.clear()


def load_all(
    arguments: Sequence[str], report_failure: Callable[[Diagnostic], None]
) -> tuple[list[kelvane.FidlFile], int, int]:
    """Loads every file named by or found below `arguments`.

    Returns the loaded records in order, the number of files tried and the
    number of failures (failed files and unlistable directories).
    """
    failures = 0

    def listing_failed(directory: str, error: OSError) -> None:
        nonlocal failures
        failures += 1
        text = error.strerror or str(error)
        report_failure(Diagnostic(directory, f"{text} (os error {error.errno})"))

    paths = collect_paths(arguments, listing_failed)
    progress = Progress(len(paths))
    loaded: list[kelvane.FidlFile] = []
    try:
        for done, path in enumerate(paths, start=1):
            result = load_file(path)
            if isinstance(result, Diagnostic):
                failures += 1
                progress.clear()
                report_failure(result)
            else:
                loaded.append(result)
            progress.update(done)
    finally:
        progress.finish()
    return loaded, len(paths), failures


# --- JSON export -------------------------------------------------------------


def to_json(value: Any) -> Any:
    """Converts a record, list or plain value of the model to JSON-ready data."""
    if value is None or isinstance(value, (str, bool, int)):
        return value
    if isinstance(value, pathlib.PurePath):
        return str(value)
    if isinstance(value, list):
        return [to_json(item) for item in value]
    fields = RECORD_FIELDS.get(type(value).__name__)
    if fields is None:
        raise TypeError(f"cannot export a value of type {type(value).__name__}")
    return {name: to_json(getattr(value, name)) for name in fields}


# --- Commands ----------------------------------------------------------------


def _print_error(diagnostic: Diagnostic) -> None:
    _flush_stdout()
    if sys.stderr is not None:  # None when descriptor 2 was closed at start-up
        print(diagnostic, file=sys.stderr)


def command_check(args: argparse.Namespace) -> int:
    def report(diagnostic: Diagnostic) -> None:
        print(diagnostic)

    loaded, tried, failures = load_all(args.paths, report)
    noun = "file" if tried == 1 else "files"
    print(f"{tried} {noun} checked: {len(loaded)} loaded, {failures} failed")
    return EXIT_FAILED if failures else EXIT_OK


def command_show(args: argparse.Namespace) -> int:
    loaded, _, failures = load_all(args.paths, _print_error)
    for fidl_file in loaded:
        print(str(fidl_file))
    return EXIT_FAILED if failures else EXIT_OK


def command_json(args: argparse.Namespace) -> int:
    loaded, _, failures = load_all(args.paths, _print_error)
    indent = args.indent if args.indent > 0 else None
    document = [to_json(fidl_file) for fidl_file in loaded]
    print(json.dumps(document, indent=indent, ensure_ascii=False))
    return EXIT_FAILED if failures else EXIT_OK


def _non_negative(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if value < 0:
        raise argparse.ArgumentTypeError(f"must not be negative: {value}")
    return value


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="kelvane",
        description="Check, print and export Franca IDL (.fidl) files.",
        epilog="Exit status: 0 when every file loads, 1 when any fails, 2 for usage errors.",
    )
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    path_help = "a .fidl file, or a directory searched for .fidl files"

    check = commands.add_parser(
        "check",
        help="load every file and report the ones that fail",
        description=(
            "Load every file and print one diagnostic per failing file as "
            "PATH:LINE:COLUMN: MESSAGE (columns count bytes), or PATH: MESSAGE when "
            "the error has no position, then a summary line."
        ),
    )
    check.add_argument("paths", nargs="+", metavar="PATH", help=path_help)
    check.set_defaults(run=command_check)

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
            "Print one JSON document: a list with one object per file that loads, "
            "each with every attribute of its record (paths as strings, absent "
            "values as null). Failures go to standard error."
        ),
    )
    export.add_argument(
        "--indent",
        type=_non_negative,
        default=2,
        metavar="N",
        help="spaces per indentation level; 0 prints the document on one line (default: 2)",
    )
    export.add_argument("paths", nargs="+", metavar="PATH", help=path_help)
    export.set_defaults(run=command_json)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    args = build_parser().parse_args(argv)
    try:
        status: int = args.run(args)
        _flush_stdout()
    except BrokenPipeError:
        # The reader went away (for example `kelvane show . | head`); send what
        # is still buffered nowhere instead of failing again at exit.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
        return EXIT_FAILED
    return status


if __name__ == "__main__":
    sys.exit(main())

"""The `kelvane` command: check, print and export Franca IDL files.

    kelvane check [--output-format text|json|github] PATH...
                                   diagnostics of every failing file, a summary
    kelvane show PATH...           the text form of every loaded file
    kelvane json [--indent N] PATH...
                                   every loaded file as one JSON document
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
import errno
import io
import json
import os
import pathlib
import re
import stat
import sys
import types
import unicodedata
from collections.abc import Callable, Iterator, Sequence
from dataclasses import dataclass, field
from importlib import metadata
from typing import Any, TextIO

import kelvane

from kelvane_tools import checks, graph
from kelvane_tools.check import FILE_CODES, CheckedFile, read_and_check, unlisted_directory
from kelvane_tools.diagnostics import Diagnostic, Severity
from kelvane_tools.positions import LineIndex, Position

# Exit statuses.
EXIT_OK = 0
EXIT_FAILED = 1
EXIT_USAGE = 2
EXIT_INTERRUPTED = 130

# The progress indicator appears only for runs loading more files than this.
PROGRESS_THRESHOLD = 300

# The largest `--indent` of `kelvane json`.
MAX_INDENT = 32

# Columns of source text a diagnostic shows around the place it points at.
SNIPPET_WIDTH = 100

OUTPUT_FORMATS = ("text", "json", "github")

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


def _identity(path: str) -> tuple[int, int, bool] | None:
    """(st_dev, st_ino, is a directory) of `path` (links followed), or None
    when its status cannot be read."""
    try:
        st = os.stat(path)
    except (OSError, ValueError):
        return None
    return (st.st_dev, st.st_ino, stat.S_ISDIR(st.st_mode))


def find_fidl_files(top: str, on_error: Callable[[str, OSError], None] | None = None) -> list[str]:
    """Lists the `.fidl` files below the directory `top`, depth first.

    Entries are taken in the order the operating system lists them (no
    sorting); a subdirectory's files stand where the subdirectory stands in its
    parent's listing. Symbolic links are followed, but each directory (by
    st_dev, st_ino) is entered only once and each file listed only once, under
    the first path that reaches it: links back to an ancestor end there, and
    links to a shared directory cannot multiply the walk. Entries whose status
    cannot be read, such as dangling links, are kept as files and filtered by
    name like any other.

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
    # Every directory entered (or tried) and every file listed, by (dev, ino).
    entered: set[tuple[int, int]] = set()
    listed: set[tuple[int, int]] = set()
    # One frame per directory on the descent path: its path and an iterator
    # over the entry names not yet visited.
    stack: list[tuple[str, Iterator[str]]] = []

    def enter(directory: str, key: tuple[int, int]) -> None:
        entered.add(key)
        try:
            names = os.listdir(directory)
        except OSError as error:
            if on_error is None:
                raise
            on_error(directory, error)
            return
        stack.append((directory, iter(names)))

    enter(top, top_key)
    while stack:
        directory, names = stack[-1]
        name = next(names, None)
        if name is None:
            stack.pop()
            continue
        path = join_entry(directory, name)
        identity = _identity(path)
        if identity is not None and identity[2]:
            if identity[:2] not in entered:
                enter(path, identity[:2])
            continue
        if not has_fidl_extension(path):
            continue
        if identity is not None:
            if identity[:2] in listed:
                continue
            listed.add(identity[:2])
        found.append(path)
    return found


@dataclass
class Discovery:
    """The files named by or found below the command-line PATHs."""

    paths: list[str] = field(default_factory=list)
    # Directories that could not be listed, each with one E001 diagnostic.
    unlisted: list[CheckedFile] = field(default_factory=list)
    # Directory PATHs below which no `.fidl` file was found.
    empty: list[str] = field(default_factory=list)


def discover(arguments: Sequence[str]) -> Discovery:
    """Expands the command-line PATHs: directories are searched, anything else is a file."""
    found = Discovery()

    def listing_failed(directory: str, error: OSError) -> None:
        found.unlisted.append(CheckedFile(directory, None, [unlisted_directory(directory, error)]))

    # A file that a walk reaches is one file whatever the path: one found
    # before (named as an argument or by an earlier walk) is not taken again.
    # Files named as arguments are all taken, as given.
    seen: set[tuple[int, int]] = set()
    directories = [_directory_key(argument) is not None for argument in arguments]
    for argument, is_directory in zip(arguments, directories):
        if not is_directory:
            if any(directories) and (identity := _identity(argument)) is not None:
                seen.add(identity[:2])
            found.paths.append(argument)
            continue
        failures = len(found.unlisted)
        paths = find_fidl_files(argument, listing_failed)
        if not paths and len(found.unlisted) == failures:
            found.empty.append(argument)
        if len(arguments) > 1:
            # One walk lists each file once; several may meet again.
            kept = []
            for path in paths:
                identity = _identity(path)
                if identity is not None:
                    if identity[:2] in seen:
                        continue
                    seen.add(identity[:2])
                kept.append(path)
            paths = kept
        found.paths.extend(paths)
    return found


_FILE_START = Position(1, 1, 0)


# --- Printing text from outside ----------------------------------------------

# Characters that must not reach a terminal raw: C0 and C1 controls, DEL, and
# the Unicode bidirectional controls (which reorder what follows them).
_UNSAFE = re.compile("[\x00-\x1f\x7f-\x9f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]")
_NAMED_ESCAPES = {"\t": "\\t", "\n": "\\n", "\r": "\\r"}


def _escape_char(char: str) -> str:
    named = _NAMED_ESCAPES.get(char)
    if named is not None:
        return named
    code = ord(char)
    return f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}"


def escape_controls(text: str) -> str:
    """`text` with every control character written as an escape (`\\x1b`, `\\n`, ...)."""
    return _UNSAFE.sub(lambda match: _escape_char(match.group()), text)


def unicode_path(path: str) -> str:
    """`path` as valid Unicode: bytes of a file name that are not UTF-8 (the
    surrogate escapes of `os.fsdecode`) are written as `\\xe9`."""
    try:
        raw = path.encode("utf-8", "surrogateescape")
    except UnicodeEncodeError:
        raw = path.encode("utf-8", "backslashreplace")
    return raw.decode("utf-8", "backslashreplace")


def display_path(path: str | None) -> str:
    """`path` as printable text: undecodable bytes and control characters escaped."""
    if path is None:
        return "<text>"
    return escape_controls(unicode_path(path))


def record_path(path: str) -> str:
    """The `file_path` that a record loaded from `path` carries: the path itself,
    or, for a name that is not UTF-8, its bytes decoded with U+FFFD for what does
    not decode (as `kelvane.load_fidl_project` names such files)."""
    try:
        path.encode("utf-8")
    except UnicodeEncodeError:
        return unicode_path_lossy(path)
    return path


def unicode_path_lossy(path: str) -> str:
    try:
        raw = path.encode("utf-8", "surrogateescape")
    except UnicodeEncodeError:
        raw = path.encode("utf-8", "replace")
    return raw.decode("utf-8", "replace")


# JSON writes C0 controls as \u escapes itself; these it would leave raw.
_JSON_UNSAFE = re.compile("[\x7f-\x9f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069\ud800-\udfff]")


def json_safe(text: str) -> str:
    """JSON text with DEL, C1 and bidirectional controls and lone surrogates
    written as \\u escapes. Such characters can only stand inside strings, where
    the escape means the same character."""
    return _JSON_UNSAFE.sub(lambda match: f"\\u{ord(match.group()):04x}", text)


# --- Checking files ----------------------------------------------------------


def check_one(path: str, dialect: str = "franca") -> CheckedFile:
    """Checks one file. Never raises for a problem of the file: whatever goes
    wrong (unreadable, too large for memory, ...) is that file's diagnostic."""
    try:
        return read_and_check(path, dialect=dialect)
    except Exception as error:  # noqa: BLE001 - one file's failure must not end the run
        message = f"cannot check this file: {type(error).__name__}: {error}"
        diagnostic = Diagnostic(path, _FILE_START, _FILE_START, Severity.ERROR, "E001", message)
        return CheckedFile(path, None, [diagnostic])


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
        return len(self.unlisted) + sum(1 for f in self.files if _has_error(f))


def _has_error(checked: CheckedFile) -> bool:
    return any(d.severity is Severity.ERROR for d in checked.diagnostics)


def check_paths(discovery: Discovery, dialect: str = "franca") -> CheckRun:
    """Checks every file found, one at a time, each on its own."""
    files = []
    progress = Progress(len(discovery.paths))
    try:
        for done, path in enumerate(discovery.paths, start=1):
            checked = check_one(path, dialect)
            if not checked.diagnostics:
                checked = CheckedFile(checked.path, None, [])  # nothing to show from it
            files.append(checked)
            progress.update(done)
    finally:
        progress.finish()
    return CheckRun(files, list(discovery.unlisted))


# --- Rendering diagnostics ---------------------------------------------------


def _cell(char: str) -> tuple[str, int]:
    """How one character of a source line is shown, and its width in columns."""
    if char == "\t":
        return "    ", 4
    if _UNSAFE.match(char):
        escaped = _escape_char(char)
        return escaped, len(escaped)
    if unicodedata.combining(char):
        return char, 0
    if unicodedata.east_asian_width(char) in ("W", "F"):
        return char, 2
    return char, 1


def _cells(text: str) -> list[tuple[str, int]]:
    return [_cell(char) for char in text]


def _width(cells: list[tuple[str, int]]) -> int:
    return sum(width for _, width in cells)


def _take(cells: list[tuple[str, int]], budget: int, from_end: bool = False) -> list[tuple[str, int]]:
    """The cells at the start (or end) of `cells` that fit into `budget` columns."""
    taken: list[tuple[str, int]] = []
    used = 0
    for cell in reversed(cells) if from_end else cells:
        if used + cell[1] > budget:
            break
        taken.append(cell)
        used += cell[1]
    return taken[::-1] if from_end else taken


def source_excerpt(line: bytes, start: int, end: int, width: int = SNIPPET_WIDTH) -> tuple[str, str]:
    """The shown form of a source line and the marker line under it.

    `start` and `end` are byte offsets into `line` (end exclusive); the marker
    is a caret under `start` and tildes under the rest of the span. Control
    characters are shown escaped, tabs as four spaces. A line wider than
    `width` columns is cut around the span, the cuts shown as "...".
    """
    start = max(0, min(start, len(line)))
    end = max(start, min(end, len(line)))
    # Bytes enough for `width` columns on each side, so a line of megabytes
    # costs no more than a short one; partial characters at the cuts drop out.
    reach = 4 * width
    left = _cells(line[max(0, start - reach) : start].decode("utf-8", "ignore"))
    mark = _cells(line[start : min(end, start + reach)].decode("utf-8", "ignore"))
    right = _cells(line[end : end + reach].decode("utf-8", "ignore")) if end - start < reach else []
    cut_left = start > reach
    cut_right = end + reach < len(line) or end - start >= reach

    if _width(left) + _width(mark) + _width(right) > width:
        mark_shown = _take(mark, width // 2)
        cut_right = cut_right or len(mark_shown) < len(mark) or bool(right)
        mark = mark_shown
        left_shown = _take(left, max(width // 4, width - _width(mark) - 10), from_end=True)
        cut_left = cut_left or len(left_shown) < len(left)
        left = left_shown
        right = _take(right, max(0, width - _width(left) - _width(mark)))
    head = "..." if cut_left else ""
    tail = "..." if cut_right else ""
    shown = head + "".join(c for c, _ in left + mark + right) + tail
    marker = " " * (len(head) + _width(left)) + "^" + "~" * max(0, _width(mark) - 1)
    return shown.rstrip(), marker


def _excerpt_lines(lines: LineIndex, start: Position, end: Position, gutter: int) -> list[str]:
    """The numbered source line of `start` and the marker line under it."""
    line = lines.line_text(start.line)
    stop = end.column - 1 if end.line == start.line else len(line)
    shown, marker = source_excerpt(line, start.column - 1, stop)
    number = str(start.line).rjust(gutter)
    return [f"{number} | {shown}", f"{' ' * gutter} | {marker}"]


def _join_or(items: Sequence[str]) -> str:
    if len(items) <= 1:
        return "".join(items)
    return ", ".join(items[:-1]) + " or " + items[-1]


def expected_line(diagnostic: Diagnostic) -> str | None:
    """"expected one of A, B or C": everything the grammar could have read at
    a syntax error. None when there is no expected set, or when the message
    (which for a syntax error says "expected ..., found ...", shortened where
    the set is long) already names every item of it."""
    items = [escape_controls(item) for item in diagnostic.expected]
    if not items or all(item in diagnostic.message for item in items):
        return None
    return ("expected one of " if len(items) > 1 else "expected ") + _join_or(items)


def _located(path: str | None, start: Position, whole_file: bool) -> str:
    where = display_path(path)
    return where if whole_file else f"{where}:{start.line}:{start.column}"


LinesOf = Callable[[str | None], LineIndex | None]


def format_text(diagnostic: Diagnostic, lines_of: LinesOf) -> str:
    """A diagnostic as compilers print it, ending in a line break:

        path:line:col: error[CODE]: message
            4 |   }
              |   ^
              = expected one of ...
              = help: ...
        path:line:col: note: first declared here
        ...
    """
    whole_file = diagnostic.code in FILE_CODES
    severity = diagnostic.severity.value
    out = [
        f"{_located(diagnostic.path, diagnostic.start, whole_file)}: "
        f"{severity}[{diagnostic.code}]: {escape_controls(diagnostic.message)}"
    ]
    lines = None if whole_file else lines_of(diagnostic.path)
    gutter = max(
        [5, len(str(diagnostic.start.line))] + [len(str(r.start.line)) for r in diagnostic.related]
    )
    if lines is not None:
        out += _excerpt_lines(lines, diagnostic.start, diagnostic.end, gutter)
    detail = expected_line(diagnostic)
    if detail is not None:
        out.append(f"{' ' * gutter} = {detail}")
    if diagnostic.hint:
        out.append(f"{' ' * gutter} = help: {escape_controls(diagnostic.hint)}")
    for related in diagnostic.related:
        path = diagnostic.path if related.path is None else related.path
        out.append(f"{_located(path, related.start, False)}: note: {escape_controls(related.message)}")
        related_lines = lines_of(path)
        if related_lines is not None:
            out += _excerpt_lines(related_lines, related.start, related.end, gutter)
    return "\n".join(out) + "\n"


def _position_json(position: Position) -> dict[str, int]:
    return {"line": position.line, "column": position.column, "offset": position.offset}


def diagnostic_json(diagnostic: Diagnostic) -> dict[str, Any]:
    """A diagnostic as a JSON object (paths as valid Unicode, see `unicode_path`)."""
    return {
        "path": None if diagnostic.path is None else unicode_path(diagnostic.path),
        "severity": diagnostic.severity.value,
        "code": diagnostic.code,
        "message": diagnostic.message,
        "start": _position_json(diagnostic.start),
        "end": _position_json(diagnostic.end),
        "expected": list(diagnostic.expected),
        "found": diagnostic.found,
        "hint": diagnostic.hint,
        "related": [
            {
                "path": unicode_path(related.path) if related.path is not None else None,
                "start": _position_json(related.start),
                "end": _position_json(related.end),
                "message": related.message,
            }
            for related in diagnostic.related
        ],
    }


def _github_property(value: str) -> str:
    return (
        escape_controls(value)
        .replace("%", "%25")
        .replace(":", "%3A")
        .replace(",", "%2C")
    )


def _github_message(value: str) -> str:
    # Line breaks separate the lines of the message; other controls are escaped.
    lines = [escape_controls(line) for line in value.split("\n")]
    return "%0A".join(line.replace("%", "%25") for line in lines)


def format_github(diagnostic: Diagnostic) -> str:
    """A diagnostic as a GitHub Actions workflow command (one line):

        ::error file=a.fidl,line=4,col=3,endLine=4,endColumn=3,title=kelvane E100::message
    """
    command = "warning" if diagnostic.severity is Severity.WARNING else "error"
    properties = [f"file={_github_property(unicode_path(diagnostic.path or ''))}"]
    if diagnostic.code not in FILE_CODES:
        start, end = diagnostic.start, diagnostic.end
        # GitHub's end column is the last column of the span, inclusive.
        end_column = max(start.column, end.column - 1) if end.line == start.line else end.column
        properties += [
            f"line={start.line}",
            f"col={start.column}",
            f"endLine={end.line}",
            f"endColumn={end_column}",
        ]
    properties.append(f"title={_github_property('kelvane ' + diagnostic.code)}")
    body = [diagnostic.message]
    detail = expected_line(diagnostic)
    if detail is not None:
        body.append(detail)
    if diagnostic.hint:
        body.append(f"help: {diagnostic.hint}")
    for related in diagnostic.related:
        where = _located(related.path or diagnostic.path, related.start, False)
        body.append(f"note: {related.message} ({where})")
    return f"::{command} {','.join(properties)}::{_github_message(chr(10).join(body))}\n"


def summary_line(run: CheckRun) -> str:
    """`N files checked: L loaded, F failed` (L + F = N), then the directories
    that could not be listed, if any."""
    checked = len(run.files)
    loaded = sum(1 for f in run.files if not _has_error(f))
    noun = "file" if checked == 1 else "files"
    line = f"{checked} {noun} checked: {loaded} loaded, {checked - loaded} failed"
    if run.unlisted:
        count = len(run.unlisted)
        line += f", {count} {'directory' if count == 1 else 'directories'} not listed"
    return line + "\n"


def render_check(run: CheckRun, output_format: str, out: Output) -> None:
    """Writes every diagnostic of the run in one of OUTPUT_FORMATS."""
    sources = {f.path: f.lines for f in run.entries() if f.text is not None}

    def lines_of(path: str | None) -> LineIndex | None:
        return None if path is None else sources.get(path)

    if output_format == "json":
        out.write("[")
        first = True
        for checked in run.entries():
            for diagnostic in checked.diagnostics:
                item = json.dumps(diagnostic_json(diagnostic), ensure_ascii=False)
                out.write(("\n" if first else ",\n") + json_safe(item))
                first = False
        out.write("]\n" if first else "\n]\n")
        return
    for checked in run.entries():
        for diagnostic in checked.diagnostics:
            if output_format == "github":
                out.write(format_github(diagnostic))
            else:
                out.write(format_text(diagnostic, lines_of))
    out.write(summary_line(run))


# --- Output ------------------------------------------------------------------


class OutputError(Exception):
    """Standard output could not be written (closed, a broken pipe, a full disk)."""

    def __init__(self, reason: str, broken_pipe: bool = False) -> None:
        super().__init__(reason)
        self.broken_pipe = broken_pipe


class Output:
    """Standard output of a command; a failed write raises OutputError, which
    ends the command (nothing more could be shown)."""

    def __init__(self, stream: TextIO | None) -> None:
        self.stream = stream

    def write(self, text: str) -> None:
        if self.stream is None:  # descriptor 1 was closed at start-up
            raise OutputError("standard output is closed")
        try:
            self.stream.write(text)
        except OSError as error:
            raise _output_error(error) from error

    def flush(self) -> None:
        if self.stream is None:
            return
        try:
            self.stream.flush()
        except OSError as error:
            raise _output_error(error) from error


def _output_error(error: OSError) -> OutputError:
    broken = isinstance(error, BrokenPipeError) or error.errno == errno.EPIPE
    return OutputError(error.strerror or str(error), broken_pipe=broken)


def _print_error(text: str) -> None:
    """Writes to standard error, if there is one; a failure to do so is ignored."""
    if sys.stderr is None:  # descriptor 2 was closed at start-up
        return
    try:
        sys.stderr.write(text)
        sys.stderr.flush()
    except (OSError, ValueError):
        pass


def _report_to_stderr(checked: CheckedFile, progress: Progress | None = None) -> None:
    if progress is not None:
        progress.clear()
    lines = checked.lines
    for diagnostic in checked.diagnostics:
        _print_error(format_text(diagnostic, lambda _path: lines))


def _report_empty(discovery: Discovery) -> None:
    for path in discovery.empty:
        _print_error(
            f"kelvane: error: {display_path(path)}: no .fidl file in this directory or below it "
            "(a directory is searched for names ending in .fidl)\n"
        )


def _status(discovery: Discovery, failures: int) -> int:
    if discovery.empty:
        return EXIT_USAGE
    return EXIT_FAILED if failures else EXIT_OK


# --- Loading records ---------------------------------------------------------


def load_record(path: str) -> kelvane.FidlFile | CheckedFile:
    """The record of one file, or its check with the diagnostics of its failure.

    The file is checked first and the record is loaded from the very text
    that was checked, never read again by path: the module is only ever asked
    to load a text that loads (a failing parse would write its report to
    descriptor 1), even when the file changes in between. The record's
    `file_path` is None, for the caller to fill in. The records are the
    module's, so the file is checked in the module's dialect.
    """
    checked = check_one(path, "module")
    if checked.diagnostics or checked.text is None:
        return checked
    try:
        return kelvane.FidlFile.new_from_string(checked.text)
    except Exception as error:  # noqa: BLE001 - out of memory
        message = str(error).split("\n", 1)[0] or type(error).__name__
        diagnostic = Diagnostic(path, _FILE_START, _FILE_START, Severity.ERROR, "E001", message)
        return CheckedFile(path, None, [diagnostic])


def _render_text_value(text: str) -> str:
    """A text quoted and escaped as the records' text form writes it."""
    out = ['"']
    for char in text:
        if char in '\\"':
            out.append("\\" + char)
        elif char in _RENDER_ESCAPES:
            out.append(_RENDER_ESCAPES[char])
        elif not char.isprintable() or (ord(char) >= 0x300 and unicodedata.combining(char)):
            out.append(f"\\u{{{ord(char):x}}}")
        else:
            out.append(char)
    out.append('"')
    return "".join(out)


_RENDER_ESCAPES = {"\0": "\\0", "\t": "\\t", "\r": "\\r", "\n": "\\n"}
_NO_FILE_PATH = "FidlFile {\n    file_path: None,\n"


def show_text(record: kelvane.FidlFile, path: str) -> str:
    """str() of a record; one loaded from its text gets `path` as its file_path."""
    text = str(record)
    if record.file_path is None and text.startswith(_NO_FILE_PATH):
        quoted = _render_text_value(record_path(path))
        text = (
            "FidlFile {\n    file_path: Some(\n        " + quoted + ",\n    ),\n"
            + text[len(_NO_FILE_PATH) :]
        )
    return text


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


_encode_string = json.encoder.encode_basestring


class JsonWriter:
    """Writes records as JSON text in one pass over them.

    The text is exactly what `json.dumps(to_json(value), indent=indent,
    ensure_ascii=False)` writes, without building the intermediate data first
    (the standard library's indenting encoder is written in Python and would
    take most of the run's time).
    """

    def __init__(self, indent: int | None) -> None:
        self.indent = indent
        self._layouts: list[tuple[str, str, str]] = []
        self._keys: dict[type, tuple[tuple[str, str], ...]] = {}

    def record_text(self, record: Any, level: int = 0, file_path: str | None = None) -> str:
        """The JSON text of `record` nested `level` deep; `file_path`, when
        given, stands for the record's own `file_path` attribute."""
        parts: list[str] = []
        self._record(record, level, parts, file_path)
        return "".join(parts)

    def layout(self, level: int) -> tuple[str, str, str]:
        """(before the first item, before the closing bracket, between items)."""
        while len(self._layouts) <= level:
            depth = len(self._layouts)
            if self.indent is None:
                self._layouts.append(("", "", ", "))
            else:
                inner = "\n" + " " * (self.indent * (depth + 1))
                self._layouts.append((inner, "\n" + " " * (self.indent * depth), "," + inner))
        return self._layouts[level]

    def _record(self, value: Any, level: int, parts: list[str], file_path: str | None) -> None:
        keys = self._keys.get(type(value))
        if keys is None:
            fields = RECORD_FIELDS.get(type(value).__name__)
            if fields is None:
                raise TypeError(f"cannot export a value of type {type(value).__name__}")
            keys = tuple((name, _encode_string(name) + ": ") for name in fields)
            self._keys[type(value)] = keys
        if not keys:
            parts.append("{}")
            return
        first, last, between = self.layout(level)
        parts.append("{")
        for index, (name, key) in enumerate(keys):
            parts.append(between if index else first)
            parts.append(key)
            if file_path is not None and name == "file_path":
                parts.append(_encode_string(file_path))
            else:
                self._value(getattr(value, name), level + 1, parts)
        parts.append(last + "}")

    def _value(self, value: Any, level: int, parts: list[str]) -> None:
        # Exact type tests first: they are the common cases and the cheapest.
        kind = type(value)
        if kind is str:
            parts.append(_encode_string(value))
        elif kind is list:
            if not value:
                parts.append("[]")
                return
            first, last, between = self.layout(level)
            parts.append("[")
            for index, item in enumerate(value):
                parts.append(between if index else first)
                self._value(item, level + 1, parts)
            parts.append(last + "]")
        elif value is None:
            parts.append("null")
        elif kind is bool:
            parts.append("true" if value else "false")
        elif kind is int:
            parts.append(int.__repr__(value))
        elif isinstance(value, pathlib.PurePath):
            parts.append(_encode_string(str(value)))
        else:
            self._record(value, level, parts, None)


# --- Commands ----------------------------------------------------------------


def command_check(args: argparse.Namespace, out: Output) -> int:
    discovery = discover(args.paths)
    run = check_paths(discovery, args.dialect)
    checks.apply_project_checks(run, args)
    render_check(run, args.output_format, out)
    out.flush()
    _report_empty(discovery)
    return _status(discovery, run.failed())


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
        _report_to_stderr(problem)
    failures = len(discovery.unlisted)
    progress = _streaming_progress(len(discovery.paths))
    try:
        for done, path in enumerate(discovery.paths, start=1):
            loaded = load_record(path)
            if isinstance(loaded, CheckedFile):
                failures += 1
                _report_to_stderr(loaded, progress)
            else:
                out.write(show_text(loaded, path) + "\n")
            progress.update(done)
    finally:
        progress.finish()
    out.flush()
    _report_empty(discovery)
    return _status(discovery, failures)


def command_json(args: argparse.Namespace, out: Output) -> int:
    """Writes the document file by file: only one file's records are held at a time."""
    discovery = discover(args.paths)
    for problem in discovery.unlisted:
        _report_to_stderr(problem)
    failures = len(discovery.unlisted)
    indent: int | None = args.indent if args.indent > 0 else None
    writer = JsonWriter(indent)
    # The same text as json.dumps(list_of_files, indent=indent) writes.
    first, last, between = writer.layout(0)
    written = 0
    progress = _streaming_progress(len(discovery.paths))
    out.write("[")
    try:
        for done, path in enumerate(discovery.paths, start=1):
            loaded = load_record(path)
            if isinstance(loaded, CheckedFile):
                failures += 1
                _report_to_stderr(loaded, progress)
            else:
                text = writer.record_text(loaded, 1, record_path(path))
                out.write((between if written else first) + json_safe(text))
                written += 1
            progress.update(done)
    finally:
        progress.finish()
    out.write((last if written else "") + "]\n")
    out.flush()
    _report_empty(discovery)
    return _status(discovery, failures)


def command_lsp(args: argparse.Namespace, out: Output) -> int:
    from kelvane_tools.lsp import serve  # pygls is imported only for this command

    return serve(args.log_level, args.log_file, args.max_message_bytes)


def _indent(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if not 0 <= value <= MAX_INDENT:
        raise argparse.ArgumentTypeError(f"must be from 0 to {MAX_INDENT}: {value}")
    return value


def _version() -> str:
    try:
        return metadata.version("kelvane")
    except metadata.PackageNotFoundError:
        return "unknown"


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
    parser.add_argument("--version", action="version", version=f"kelvane {_version()}")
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
        type=_indent,
        default=2,
        metavar="N",
        help=(
            f"spaces per indentation level, 0 to {MAX_INDENT}; 0 prints the document on one "
            "line (default: 2)"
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
            _print_error(f"kelvane: error: cannot write the output: {error}\n")
        return EXIT_FAILED
    except KeyboardInterrupt:
        _silence_stdout()
        return EXIT_INTERRUPTED
    return status


if __name__ == "__main__":
    sys.exit(main())

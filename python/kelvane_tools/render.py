"""How the tools show what they found: text from outside (file names, source
lines) with control characters escaped, diagnostics as text, JSON and GitHub
annotations, the summary of a check, and the output stream that turns write
failures into one error.

Used by the `kelvane` commands and `kelvane graph`; nothing here reads files
or decides what is wrong.
"""

from __future__ import annotations

import errno
import json
import re
import sys
import unicodedata
from collections.abc import Callable, Sequence
from typing import TYPE_CHECKING, Any, Protocol, TextIO

from kelvane_tools.check import FILE_CODES, CheckedFile
from kelvane_tools.diagnostics import Diagnostic, Severity
from kelvane_tools.positions import LineIndex, Position

if TYPE_CHECKING:
    from kelvane_tools.cli import CheckRun

# Columns of source text a diagnostic shows around the place it points at.
SNIPPET_WIDTH = 100

OUTPUT_FORMATS = ("text", "json", "github")


def has_error(checked: CheckedFile) -> bool:
    """Whether a checked file has an error (not only warnings)."""
    return any(d.severity is Severity.ERROR for d in checked.diagnostics)


class Clearable(Protocol):
    """What shows progress on standard error and is cleared before a report."""

    def clear(self) -> None: ...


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
    loaded = sum(1 for f in run.files if not has_error(f))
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


def print_error(text: str) -> None:
    """Writes to standard error, if there is one; a failure to do so is ignored."""
    if sys.stderr is None:  # descriptor 2 was closed at start-up
        return
    try:
        sys.stderr.write(text)
        sys.stderr.flush()
    except (OSError, ValueError):
        pass


def report_to_stderr(checked: CheckedFile, progress: Clearable | None = None) -> None:
    if progress is not None:
        progress.clear()
    lines = checked.lines
    for diagnostic in checked.diagnostics:
        print_error(format_text(diagnostic, lambda _path: lines))

"""Laying Franca IDL texts out in the house style: `format_text`, and the
`kelvane format` command.

    kelvane format [--check] [--diff] [--indent N] PATH...
    kelvane format [--indent N] -          standard input to standard output

PATHs are found as `kelvane check` finds them (`discovery.discover`). Without
options every file whose layout changes is rewritten in place (through a
temporary file beside it, so a failure leaves the old text whole); `--check`
writes nothing and lists the files that would change, `--diff` writes nothing
and prints the changes as unified diffs.

Exit status: 0 when nothing failed (and, with --check, nothing would
change); 1 when a file was refused (a syntax error, not UTF-8, unreadable or
unwritable), or with --check when a file would change; 2 for usage errors
and directories without .fidl files.

The layout itself is the core's (src/format/, through `_native.format_text`):
one declaration or member per line, blocks indented one level, single blanks
between tokens, comments kept where they stand, annotation blocks as `<**`,
one `@name: text` per line and `**>` (an annotation's text only loses the
whitespace at its ends and has its continuation lines re-indented). Only
what lies between tokens changes, so the formatted text reads to the same
model; a text with syntax errors is refused with its first
error (`FormatError`), never half formatted.
"""

from __future__ import annotations

import argparse
import difflib
import os
import re
import stat
import sys
import tempfile
from dataclasses import dataclass
from typing import Protocol, overload

from kelvane_tools import _native
from kelvane_tools.discovery import EXIT_FAILED, EXIT_OK, EXIT_USAGE, discover, exit_status, report_empty
from kelvane_tools.options import whole_number
from kelvane_tools.render import display_path, print_error, report_to_stderr

_LONE_LF = re.compile(rb"(?<!\r)\n")
_LONE_LF_TEXT = re.compile(r"(?<!\r)\n")

# `indent`: spaces per level, from 1 to MAX_INDENT; 0 indents with tabs.
MAX_INDENT = 16


class FormatError(ValueError):
    """A text that was not formatted: its first syntax error (byte offsets
    into the UTF-8 text, end exclusive; line and column count from 1, columns
    in bytes)."""

    def __init__(self, message: str, start: int, end: int, line: int, column: int) -> None:
        super().__init__(f"{line}:{column}: {message}")
        self.message = message
        self.start = start
        self.end = end
        self.line = line
        self.column = column


def _check_indent(indent: int) -> int:
    if isinstance(indent, bool) or not isinstance(indent, int):
        raise TypeError(f"indent must be an int, not {type(indent).__name__}")
    if not 0 <= indent <= MAX_INDENT:
        raise ValueError(f"indent must be from 0 (tabs) to {MAX_INDENT} spaces, not {indent}")
    return indent


def _refusal(data: bytes, start: int, end: int, message: str) -> FormatError:
    """The error for a refusal at byte offset `start` of `data`, with its
    line and column (1-based, the column in bytes)."""
    line = data.count(b"\n", 0, start) + 1
    column = start - (data.rfind(b"\n", 0, start) + 1) + 1
    return FormatError(message, start, end, line, column)


def format_bytes(data: bytes, indent: int = 0) -> bytes:
    """The UTF-8 text `data` laid out; FormatError when it is refused (not
    UTF-8, or a syntax error)."""
    _check_indent(indent)
    try:
        data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise _refusal(data, error.start, error.start + 1, "the text is not UTF-8") from None
    formatted, start, end, message = _native.format_text(data, indent)
    if formatted is None:
        raise _refusal(data, start, end, message)
    first_break = data.find(b"\n")
    if first_break > 0 and data[first_break - 1] == 0x0D:
        # The core ends lines with "\n"; a text written with "\r\n" keeps
        # them (line breaks kept inside comments and annotations have theirs).
        formatted = _LONE_LF.sub(b"\r\n", formatted)
    return formatted


@overload
def format_text(text: str, indent: int = 0) -> str: ...
@overload
def format_text(text: bytes, indent: int = 0) -> bytes: ...
def format_text(text: str | bytes, indent: int = 0) -> str | bytes:
    """`text` laid out in the house style, indented with tabs (`indent` 0)
    or `indent` spaces per level. Returns the type it is given; raises
    FormatError for a text with syntax errors."""
    if isinstance(text, bytes):
        return format_bytes(text, indent)
    if not isinstance(text, str):
        raise TypeError(f"text must be str or bytes, not {type(text).__name__}")
    try:
        _check_indent(indent)
    except (TypeError, ValueError):
        _encode(text)  # a lone surrogate is reported first
        raise
    # The native side reads the str's own UTF-8 form and answers with a str:
    # no copy of the text into bytes and back.
    try:
        formatted, start, end, message = _native.format_text(text, indent)
    except UnicodeEncodeError:
        _encode(text)
        raise
    if formatted is None:
        raise _refusal(_encode(text), start, end, message)
    first_break = text.find("\n")
    if first_break > 0 and text[first_break - 1] == "\r":
        # As in format_bytes: a text written with "\r\n" keeps them.
        formatted = _LONE_LF_TEXT.sub("\r\n", formatted)
    return formatted


def _encode(text: str) -> bytes:
    """`text` in UTF-8; FormatError (at the first) when it holds a lone
    surrogate."""
    try:
        return text.encode("utf-8")
    except UnicodeEncodeError as error:
        raise FormatError("the text holds a lone surrogate", error.start, error.end, 1, 1) from None


@dataclass(frozen=True, slots=True)
class TextChange:
    """Replace the bytes [start, end) of the original text by `text`."""

    start: int
    end: int
    text: str


def _split_lines(data: bytes) -> list[bytes]:
    lines = data.split(b"\n")
    last = lines.pop()
    out = [line + b"\n" for line in lines]
    if last:
        out.append(last)
    return out


def layout_changes(
    data: bytes, indent: int = 0, selection: tuple[int, int] | None = None
) -> list[TextChange]:
    """The changes that lay the UTF-8 text `data` out, in text order and
    without overlaps, one per run of changed lines; with `selection` (byte
    offsets start, end), only the runs whose original lines meet it. Taking
    any of the runs keeps the text's meaning, since each holds the same
    tokens before and after. FormatError when the text is refused."""
    formatted = format_bytes(data, indent)
    if formatted == data:
        return []
    before = _split_lines(data)
    after = _split_lines(formatted)
    starts = [0]
    for line in before:
        starts.append(starts[-1] + len(line))
    matcher = difflib.SequenceMatcher(None, before, after, autojunk=False)
    changes = []
    for tag, i1, i2, j1, j2 in matcher.get_opcodes():
        if tag == "equal":
            continue
        start, end = starts[i1], starts[i2]
        if selection is not None:
            first, last = selection
            # A run meets the selection when its lines overlap it; an
            # insertion, when it stands inside it.
            if not (start <= last and first <= end if i2 > i1 else first <= start <= last):
                continue
        changes.append(TextChange(start, end, b"".join(after[j1:j2]).decode("utf-8")))
    return changes


def unified_diff(path: str, before: bytes, after: bytes) -> str:
    """The change from `before` to `after` as a unified diff of `path`."""
    lines = difflib.unified_diff(
        before.decode("utf-8").splitlines(keepends=True),
        after.decode("utf-8").splitlines(keepends=True),
        fromfile=f"{path}\t(original)",
        tofile=f"{path}\t(formatted)",
    )
    out = []
    for line in lines:
        out.append(line if line.endswith("\n") else line + "\n\\ No newline at end of file\n")
    return "".join(out)


def replace_file(path: str, data: bytes) -> None:
    """Writes `data` to the file at `path` at once: a temporary file beside
    the file's target (links followed) takes its mode and then its place, so
    a failure leaves the old text whole."""
    target = os.path.realpath(path)
    mode = stat.S_IMODE(os.stat(target).st_mode)
    directory = os.path.dirname(target) or "."
    fd, temporary = tempfile.mkstemp(prefix=".kelvane-format-", suffix=".tmp", dir=directory)
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(data)
            out.flush()
            os.fsync(out.fileno())
        os.chmod(temporary, mode)
        os.replace(temporary, target)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


# --- The command -------------------------------------------------------------


class _Writer(Protocol):
    def write(self, text: str, /) -> None: ...
    def flush(self) -> None: ...


def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    """Adds the `format` command to the command line's subcommands."""
    command = commands.add_parser(
        "format",
        help="lay files out in the house style",
        description=(
            "Lay .fidl files out in the house style: one declaration or member per line, "
            "blocks indented one level, single blanks between tokens; comments and annotation "
            "contents stay as written. Files are rewritten in place unless --check or --diff "
            "is given; a file with syntax errors is left alone and reported. PATH - reads "
            "standard input and writes the formatted text to standard output."
        ),
    )
    command.add_argument(
        "--check", action="store_true",
        help="write nothing; list the files that would change and exit with 1 if any would",
    )  # fmt: skip
    command.add_argument(
        "--diff", action="store_true", help="write nothing; print what would change as unified diffs"
    )
    command.add_argument(
        "--indent", type=whole_number(MAX_INDENT), default=0, metavar="N",
        help=f"indent by N spaces per level, 1 to {MAX_INDENT}; 0 indents with tabs (default)",
    )  # fmt: skip
    command.add_argument(
        "paths", nargs="+", metavar="PATH", help="a .fidl file, a directory searched for .fidl files, or -"
    )
    command.set_defaults(run=command_format)


def _refused(path: str, error: FormatError) -> None:
    print_error(f"{display_path(path)}:{error.line}:{error.column}: error: {error.message} (not formatted)\n")


def command_format(args: argparse.Namespace, out: _Writer) -> int:
    """Runs `kelvane format` (see the module's description)."""
    if "-" in args.paths:
        if len(args.paths) > 1:
            print_error("kelvane format: error: - (standard input) cannot be given with other PATHs\n")
            return EXIT_USAGE
        return _format_stdin(args, out)
    discovery = discover(args.paths)
    for problem in discovery.unlisted:
        report_to_stderr(problem)
    failures = len(discovery.unlisted)
    changed = unchanged = 0
    for path in discovery.paths:
        try:
            with open(path, "rb") as source:
                before = source.read()
        except OSError as error:
            print_error(f"{display_path(path)}: error: cannot read the file: {error.strerror or error}\n")
            failures += 1
            continue
        try:
            after = format_bytes(before, args.indent)
        except FormatError as error:
            _refused(path, error)
            failures += 1
            continue
        if after == before:
            unchanged += 1
            continue
        changed += 1
        if args.diff:
            out.write(unified_diff(display_path(path), before, after))
        if args.check and not args.diff:
            out.write(f"{display_path(path)}\n")
        if not args.check and not args.diff:
            try:
                replace_file(path, after)
            except OSError as error:
                print_error(f"{display_path(path)}: error: cannot write the file: {error.strerror or error}\n")
                failures += 1
                changed -= 1
    out.flush()
    report_empty(discovery)
    if discovery.paths:
        print_error(_summary(changed, unchanged, failures - len(discovery.unlisted), args.check or args.diff))
    status = exit_status(discovery, failures)
    if status == EXIT_OK and args.check and changed:
        status = EXIT_FAILED
    return status


def _files(count: int) -> str:
    return f"{count} file" if count == 1 else f"{count} files"


def _summary(changed: int, unchanged: int, failed: int, would: bool) -> str:
    """The closing line of a run: "2 files reformatted, 5 files left
    unchanged, 1 file not formatted" ("would be reformatted" and "already
    formatted" with --check or --diff); parts that are zero are left out."""
    parts = []
    if changed:
        parts.append(_files(changed) + (" would be reformatted" if would else " reformatted"))
    if unchanged:
        parts.append(_files(unchanged) + (" already formatted" if would else " left unchanged"))
    if failed:
        parts.append(_files(failed) + " not formatted")
    return ", ".join(parts) + "\n" if parts else ""


def _format_stdin(args: argparse.Namespace, out: _Writer) -> int:
    """`kelvane format -`: standard input to standard output (--check and
    --diff as for a file named `-`)."""
    stdin = sys.stdin.buffer if sys.stdin is not None else None
    before = stdin.read() if stdin is not None else b""
    try:
        after = format_bytes(before, args.indent)
    except FormatError as error:
        _refused("<stdin>", error)
        return EXIT_FAILED
    if args.diff:
        out.write(unified_diff("<stdin>", before, after))
    if args.check:
        if after != before and not args.diff:
            out.write("<stdin>\n")
        out.flush()
        return EXIT_FAILED if after != before else EXIT_OK
    if not args.diff:
        out.write(after.decode("utf-8"))
    out.flush()
    return EXIT_OK

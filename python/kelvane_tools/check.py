"""Diagnostics of one text or one file: `check_text`, `check_file`.

The native extension runs the core's load pipeline and, for a text that fails,
its diagnostic engine; it answers with byte offsets. This module turns them
into `Diagnostic` records with lines and columns through one `LineIndex` per
text. Nothing here prints or writes to a file descriptor.
"""

from __future__ import annotations

import os
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field

from kelvane_tools import _native
from kelvane_tools.diagnostics import Diagnostic, Related, Severity
from kelvane_tools.positions import LineIndex, Position

# The languages a text is checked against: the whole Franca IDL language
# (the default), or exactly the subset that the module `kelvane` reads, with
# its codes and hints.
DIALECTS = ("franca", "module")


def check_dialect(dialect: str) -> str:
    """`dialect` when it names one of DIALECTS; ValueError otherwise."""
    if dialect not in DIALECTS:
        raise ValueError(f"dialect must be one of {', '.join(map(repr, DIALECTS))}, not {dialect!r}")
    return dialect


# Codes of problems with the file as a whole: it cannot be read, or its bytes
# are not UTF-8. Their spans are empty and sit at the start of the file.
FILE_CODES = frozenset({"E001", "E002"})

_START = Position(1, 1, 0)

StrPath = str | bytes | os.PathLike[str] | os.PathLike[bytes]


@dataclass(slots=True)
class CheckedFile:
    """One file after checking: its path, its text and its diagnostics.

    `text` is None when the file could not be read or is not UTF-8 (then the
    diagnostics say why). `lines` is the text's line index, built on first use.
    """

    path: str
    text: str | None
    diagnostics: list[Diagnostic]
    _lines: LineIndex | None = field(default=None, repr=False, compare=False)

    @property
    def lines(self) -> LineIndex | None:
        if self._lines is None and self.text is not None:
            self._lines = LineIndex(self.text)
        return self._lines


def check_text(
    text: str, path: str | None = None, *, dialect: str = "franca", checks: bool = True
) -> list[Diagnostic]:
    """The diagnostics of a source text; empty when it is clean.

    `path` is only recorded in the diagnostics (it is not read). Positions
    are byte offsets into the UTF-8 form of `text`, with 1-based lines and
    1-based byte columns. In the "franca" dialect every syntax error is
    reported (reading goes on after each), with warnings (W101 to W104) for
    forms that only the module's reader accepts, then (unless not `checks`)
    what the checks of the whole language find in the text read as a project
    of its own (E3xx, W3xx; imported files are not read); in the "module"
    dialect the first reason the module rejects the text, as the module sees
    it.
    """
    diagnose = _native.diagnose_franca if check_dialect(dialect) == "franca" else _native.diagnose
    found = diagnose(text)
    lines = LineIndex(text) if found or (checks and dialect == "franca") else None
    result = converted(found, lines, path) if found else []
    if checks and dialect == "franca" and lines is not None:
        result.extend(_own_checks(lines, path))
        result = without_repeats(result)
        result.sort(key=lambda d: (d.start.offset, d.code))
    return result


def check_file(path: StrPath, *, dialect: str = "franca") -> list[Diagnostic]:
    """The diagnostics of the file at `path` in `dialect` (see check_text);
    empty when it is clean.

    The file is read the way `kelvane.FidlFile` reads it: only a regular file
    is opened for reading (a FIFO or device gives E001 and never blocks), and
    a name that is not valid UTF-8 (bytes, or a `str` holding the surrogate
    escapes that `os.fsdecode` makes of such bytes) names the file by its
    bytes. A file that cannot be read gives one E001 diagnostic, one that is
    not UTF-8 one E002; neither raises. Each diagnostic's `path` is
    `os.fsdecode(path)`.
    """
    checked = read_and_check(path, dialect=dialect)
    if dialect == "franca" and checked.text is not None and checked.lines is not None:
        own = _own_checks(checked.lines, checked.path)
        if own:
            checked.diagnostics = sorted(
                without_repeats(checked.diagnostics + own), key=lambda d: (d.start.offset, d.code)
            )
    return checked.diagnostics


# The module's duplicate checks that the whole language shares (E101 to
# E110): the first duplicate of a text that the module reads is reported
# with one of them, and the checks of the whole language find it too.
_MODULE_DUPLICATES = frozenset(f"E{n}" for n in range(101, 111))


def without_repeats(diagnostics: list[Diagnostic]) -> list[Diagnostic]:
    """`diagnostics` without the findings of the checks of the whole language
    (E3xx, W3xx) that are about a declaration the module's duplicate checks
    (E101 to E110) already reported: one problem, one diagnostic, with the
    code that was there first."""
    taken = {(d.path, d.start.offset) for d in diagnostics if d.code in _MODULE_DUPLICATES}
    if not taken:
        return diagnostics
    return [
        d for d in diagnostics
        if d.code[1:2] != "3"
        or ((d.path, d.start.offset) not in taken
            and not any((r.path, r.start.offset) in taken for r in d.related))
    ]  # fmt: skip


def _own_checks(lines: LineIndex, path: str | None) -> list[Diagnostic]:
    """The checks of the whole language over one text alone (a project of one
    file whose imports are not found); none when the text does not read."""
    model = _native.load_text(lines.data, True)
    if model is None:
        return []
    index = _native.build_index([model], [[-1] * len(model.imports())])
    return findings_to_diagnostics(
        _native.franca_checks(index), lambda _file: (path, lines)
    )


def findings_to_diagnostics(
    rows: Sequence[_native.FindingRow],
    place: Callable[[int], tuple[str | None, LineIndex | None]],
) -> list[Diagnostic]:
    """Diagnostics of the native findings; `place(file)` gives a file
    number's path and line index."""
    result = []
    for file, start, end, severity, code, message, related in rows:
        path, lines = place(file)

        def position(offset: int, lines: LineIndex | None = lines) -> Position:
            return _START if lines is None else lines.position(offset)

        notes = []
        for other, a, b, note in related:
            other_path, other_lines = (path, lines) if other == file else place(other)
            at = _START if other_lines is None else other_lines.position(a)
            to = _START if other_lines is None else other_lines.position(max(a, b))
            notes.append(Related(other_path, at, to, note))
        result.append(
            Diagnostic(
                path=path,
                start=position(start),
                end=position(max(start, end)),
                severity=Severity.ERROR if severity == "error" else Severity.WARNING,
                code=code,
                message=message,
                related=tuple(notes),
            )
        )
    return result


def read_and_check(path: StrPath, *, dialect: str = "franca") -> CheckedFile:
    """Like `check_file`, and keeps the file's text for showing source lines."""
    diagnose = (
        _native.diagnose_franca_file if check_dialect(dialect) == "franca" else _native.diagnose_file
    )
    name = os.fsdecode(path)
    if "\0" in name:
        return _file_problem(name, "E001", "the file name contains a NUL byte")
    try:
        text, found = diagnose(_native_path(name))
        if not found:
            return CheckedFile(name, text, [])
        checked = CheckedFile(name, text, [])
        checked.diagnostics = converted(found, checked.lines, name)
        return checked
    except MemoryError:
        # A file too large for the memory at hand is a problem of that file.
        return _file_problem(name, "E001", "not enough memory to check this file")


def _native_path(name: str) -> str | bytes:
    """`name` as the native reader takes it: the original bytes when the name
    holds undecodable bytes (surrogate escapes), else the text itself."""
    try:
        name.encode("utf-8")
    except UnicodeEncodeError:
        return os.fsencode(name)
    return name


def unlisted_directory(directory: str, error: OSError) -> Diagnostic:
    """The E001 diagnostic of a directory that could not be listed."""
    reason = error.strerror or str(error)
    message = f"cannot list this directory: {reason} (os error {error.errno})"
    return Diagnostic(directory, _START, _START, Severity.ERROR, "E001", message)


def _file_problem(path: str, code: str, message: str) -> CheckedFile:
    return CheckedFile(path, None, [Diagnostic(path, _START, _START, Severity.ERROR, code, message)])


def _severity(code: str) -> Severity:
    return Severity.WARNING if code.startswith("W") else Severity.ERROR


def converted(
    found: Sequence[_native.NativeDiagnostic], lines: LineIndex | None, path: str | None
) -> list[Diagnostic]:
    """The native diagnostics `found` (byte offsets into the text that
    `lines` indexes) as `Diagnostic` records of `path`."""
    def position(offset: int) -> Position:
        return _START if lines is None else lines.position(offset)

    result = []
    for code, start, end, message, expected, token, hint, related in found:
        result.append(
            Diagnostic(
                path=path,
                start=position(start),
                end=position(max(start, end)),
                severity=_severity(code),
                code=code,
                message=message,
                expected=tuple(expected),
                found=token,
                hint=hint,
                related=tuple(
                    Related(path, position(a), position(max(a, b)), note)
                    for a, b, note in related
                ),
            )
        )
    return result

def check_one(path: str, dialect: str = "franca") -> CheckedFile:
    """Checks one file. Never raises for a problem of the file: whatever goes
    wrong (unreadable, too large for memory, ...) is that file's diagnostic."""
    try:
        return read_and_check(path, dialect=dialect)
    except Exception as error:  # noqa: BLE001 - one file's failure must not end the run
        message = f"cannot check this file: {type(error).__name__}: {error}"
        diagnostic = Diagnostic(path, _START, _START, Severity.ERROR, "E001", message)
        return CheckedFile(path, None, [diagnostic])

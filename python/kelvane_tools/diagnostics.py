"""Diagnostics: the data of a problem in a file, apart from how it is shown.

A `Diagnostic` says where (a span with lines, columns and byte offsets), how
bad (`Severity`), which kind (a stable `code`), and what: the message, for
parse errors the expected set and the token found, and a hint in plain words
where there is one. The command's text, JSON and GitHub forms and the language
server's diagnostics are renderings of the same list.
"""

from __future__ import annotations

import enum
from dataclasses import dataclass, field

from kelvane_tools.positions import Position


class Severity(enum.Enum):
    ERROR = "error"
    WARNING = "warning"


@dataclass(frozen=True, slots=True)
class Related:
    """Another place that a diagnostic refers to, such as the first of two
    declarations that share a name."""

    path: str | None
    start: Position
    end: Position
    message: str


@dataclass(frozen=True, slots=True)
class Diagnostic:
    path: str | None
    start: Position
    end: Position
    severity: Severity
    code: str
    message: str
    expected: tuple[str, ...] = ()
    found: str | None = None
    hint: str | None = None
    related: tuple[Related, ...] = field(default=())

"""Tools on top of the `kelvane` reader: diagnostics, source positions, a
project model with resolved names, project checks, a diagram, the `kelvane`
command and a language server.

Everything here is built on the same C++ core as the `kelvane` module (through
the native extension `kelvane_tools._native`); nothing parses or resolves
Franca IDL a second time.
"""

from __future__ import annotations

from kelvane_tools.check import CheckedFile, check_file, check_text, read_and_check
from kelvane_tools.diagnostics import Diagnostic, Related, Severity
from kelvane_tools.formatting import FormatError, format_text
from kelvane_tools.positions import LineIndex, Position, Span
from kelvane_tools.project import Project

__all__: list[str] = [
    "CheckedFile",
    "Diagnostic",
    "FormatError",
    "LineIndex",
    "Position",
    "Project",
    "Related",
    "Severity",
    "Span",
    "check_file",
    "check_text",
    "format_text",
    "read_and_check",
]

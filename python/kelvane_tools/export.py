"""The records of the module `kelvane` as `kelvane show` prints them and
`kelvane json` writes them. A file is checked first and its record loaded from
the very text that was checked, never read again by path.
"""

from __future__ import annotations

import json
import pathlib
import types
import unicodedata
from typing import Any

import kelvane

from kelvane_tools.check import CheckedFile, check_one
from kelvane_tools.diagnostics import Diagnostic, Severity
from kelvane_tools.positions import Position
from kelvane_tools.render import record_path

_FILE_START = Position(1, 1, 0)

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

"""The records of the module `kelvane` as `kelvane show` prints them and
`kelvane json` writes them. A file is checked first and its record loaded from
the very text that was checked, never read again by path.
"""

from __future__ import annotations

import json
import math
import pathlib
import re
import types
import unicodedata
from typing import Any

import kelvane

from kelvane_tools.check import CheckedFile, check_one
from kelvane_tools.diagnostics import Diagnostic, Severity
from kelvane_tools.positions import Position
from kelvane_tools.project import Declaration, Location, Project, SourceFile, TypeReference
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


# --- The whole-language model -------------------------------------------------
#
# `kelvane json` in the whole language writes the project model: per file its
# path, package and declarations, each with the properties its kind has
# (named as the Python properties of `Declaration`), evaluated values, type
# references with what they resolve to, and positions. The shape is described
# by docs/model.schema.json.

# The properties each kind of declaration is written with, beyond those of
# every declaration (kind, name, qualified_name, location, annotations,
# children).
MODEL_PROPERTIES: dict[str, tuple[str, ...]] = {
    "import": ("model", "namespace", "path"),
    "interface": ("version", "base", "manages"),
    "typeCollection": ("version",),
    "attribute": ("type", "is_array", "readonly", "no_read", "no_subscriptions"),
    "method": ("selector", "fire_and_forget", "error"),
    "broadcast": ("selector", "selective"),
    "parameter": ("type", "is_array"),
    "field": ("type", "is_array"),
    "struct": ("base", "polymorphic", "public"),
    "union": ("base", "public"),
    "enumeration": ("base", "public"),
    "error": ("base",),
    "enumerator": ("value", "expression"),
    "map": ("key_type", "value_type", "public"),
    "array": ("element_type", "public"),
    "typedef": ("type", "is_array", "public"),
    "constant": ("type", "is_array", "value", "expression"),
    "contract": ("initial",),
    "variable": ("type", "is_array", "expression"),
    "transition": ("trigger", "triggered", "selector", "guard", "target_state"),
}

_VERSION_NUMBERS = re.compile(r"\bmajor\s+(\d+)\s+minor\s+(\d+)")


def _position_json(position: Position) -> dict[str, int]:
    return {"line": position.line, "column": position.column, "offset": position.offset}


def _location_json(location: Location) -> dict[str, Any]:
    span = location.span
    return {"start": _position_json(span.start), "end": _position_json(span.end)}


# Integers of up to this many bits have fewer decimal digits than the
# interpreter's default limit of int-to-str conversion (4300 digits).
_DECIMAL_BITS = 14000


def _value_json(value: Any) -> Any:
    """An evaluated value as JSON can hold it: a map whose keys are not all
    strings becomes a list of [key, value] pairs, a float that is not finite
    null, an integer too long for the interpreter to write in decimal (more
    than _DECIMAL_BITS bits) the string of its hexadecimal form."""
    if isinstance(value, float) and not math.isfinite(value):
        return None
    if isinstance(value, int) and not isinstance(value, bool) and value.bit_length() > _DECIMAL_BITS:
        return hex(value)
    if isinstance(value, list):
        return [_value_json(item) for item in value]
    if isinstance(value, dict):
        if all(isinstance(key, str) for key in value):
            return {key: _value_json(item) for key, item in value.items()}
        return [[_value_json(key), _value_json(item)] for key, item in value.items()]
    return value


class ModelWriter:
    """The JSON objects of a project's files, one file at a time."""

    def __init__(self, project: Project) -> None:
        self.project = project

    def _reference(self, ref: TypeReference) -> dict[str, Any]:
        resolution = self.project.resolution(ref)
        target = resolution.target
        return {
            "text": ref.text,
            "is_array": ref.is_array,
            "role": ref.role,
            "resolution": resolution.status,
            "target": target.qualified_name if target is not None else None,
            "location": _location_json(ref.location),
        }

    def _property(self, decl: Declaration, name: str) -> Any:
        if name == "version":
            version = decl.version
            if version is None:
                return None
            numbers = _VERSION_NUMBERS.search(version.location.text)
            return {"major": int(numbers[1]), "minor": int(numbers[2])} if numbers else None
        if name in ("model", "namespace", "path"):
            return getattr(decl, name)
        value = getattr(decl, name)
        if name == "error" and isinstance(value, Declaration):
            return None  # an inline error is a child of kind "error"
        if name == "manages":
            return [self._reference(ref) for ref in value]
        if isinstance(value, TypeReference):
            return self._reference(value)
        if name == "value":
            return _value_json(value)
        return value

    def declaration(self, decl: Declaration) -> dict[str, Any]:
        out: dict[str, Any] = {
            "kind": decl.kind,
            "name": decl.name,
            "qualified_name": decl.qualified_name,
            "location": _location_json(decl.location),
            "annotations": [{"name": a.name, "text": a.text} for a in decl.annotations],
        }
        for name in MODEL_PROPERTIES.get(decl.kind, ()):
            out[name] = self._property(decl, name)
        out["children"] = [self.declaration(child) for child in decl.children]
        return out

    def file(self, source: SourceFile, path: str) -> dict[str, Any]:
        """The object of one file; its declaration objects are let go after."""
        try:
            return {
                "path": path,
                "package": source.package_name,
                "declarations": [self.declaration(decl) for decl in source.declarations],
            }
        finally:
            source.forget_objects()


def model_text(obj: dict[str, Any], indent: int | None) -> str:
    """One file's object as it stands in the document (one level in)."""
    text = json.dumps(obj, indent=indent, ensure_ascii=False)
    if indent:
        text = text.replace("\n", "\n" + " " * indent)
    return text

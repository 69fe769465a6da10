"""Deterministic benchmark inputs: Franca IDL texts, a project tree and JSON texts.

Everything here is generated from a seed, so two runs with the same arguments
produce byte-identical inputs. The IDL uses every construct the reader accepts
(line and block comments, annotation blocks, type collections, versions,
methods with in/out parameters, attributes, structures, enumerations with hex
and decimal values, typedefs, array types, model and namespace imports), and
every name is unique within the list it belongs to, so each text loads cleanly.
"""

from __future__ import annotations

import json
import os
import random

BASIC_TYPES = (
    "UInt8", "UInt16", "UInt32", "UInt64", "Int8", "Int16", "Int32", "Int64",
    "Boolean", "Float", "Double", "String", "ByteBuffer",
)
WORDS = (
    "vehicle", "speed", "door", "window", "seat", "climate", "media", "track",
    "volume", "status", "config", "session", "route", "battery", "charge", "light",
    "sensor", "camera", "profile", "user", "signal", "mode", "level", "timer",
    "update", "package", "device", "channel", "stream", "buffer", "limit", "zone",
)
SENTENCES = (
    "Returns the current value reported by the control unit.",
    "Only valid while the session is active; otherwise the call is rejected.",
    "The value is given in SI units unless stated otherwise.",
    "Subscribers are notified whenever the value changes.",
    "Deprecated since version 2, kept for compatibility with older clients.",
    "The request is queued and answered in arrival order.",
)


class _Names:
    """Hands out identifiers that never repeat within one generator."""

    def __init__(self, rng: random.Random) -> None:
        self._rng = rng
        self._count = 0

    def camel(self, upper: bool) -> str:
        self._count += 1
        first, second = self._rng.choice(WORDS), self._rng.choice(WORDS)
        head = first.capitalize() if upper else first
        return f"{head}{second.capitalize()}{self._count}"

    def constant(self) -> str:
        self._count += 1
        return f"{self._rng.choice(WORDS).upper()}_{self._rng.choice(WORDS).upper()}_{self._count}"


class FidlGenerator:
    """Writes realistic interface and type-collection blocks from one seed."""

    def __init__(self, seed: int) -> None:
        self.rng = random.Random(seed)
        self.names = _Names(self.rng)
        self.type_names: list[str] = []

    def _type(self) -> str:
        rng = self.rng
        if self.type_names and rng.random() < 0.3:
            name = rng.choice(self.type_names)
        else:
            name = rng.choice(BASIC_TYPES)
        return name + ("[]" if rng.random() < 0.15 else "")

    def _annotation_block(self, indent: str) -> str:
        rng = self.rng
        parts = [f"{indent}<** @description: {rng.choice(SENTENCES)}"]
        if rng.random() < 0.3:
            parts.append(f"{indent}    @details: {rng.choice(SENTENCES)}")
        return "\n".join(parts) + " **>\n"

    def _maybe_comment(self, indent: str) -> str:
        roll = self.rng.random()
        if roll < 0.15:
            return f"{indent}// {self.rng.choice(SENTENCES)}\n"
        if roll < 0.2:
            return f"{indent}/* {self.rng.choice(SENTENCES)}\n{indent}   {self.rng.choice(SENTENCES)} */\n"
        return ""

    def _fields(self, indent: str, count: int) -> list[str]:
        lines = []
        for _ in range(count):
            lines.append(self._maybe_comment(indent))
            lines.append(f"{indent}{self._type()} {self.names.camel(False)}\n")
        return lines

    def _version(self, indent: str) -> str:
        rng = self.rng
        return f"{indent}version {{ major {rng.randint(0, 9)} minor {rng.randint(0, 99)} }}\n"

    def _struct(self, indent: str) -> str:
        name = self.names.camel(True)
        out = [self._annotation_block(indent) if self.rng.random() < 0.5 else ""]
        out.append(f"{indent}struct {name} {{\n")
        out += self._fields(indent + "    ", self.rng.randint(2, 6))
        out.append(f"{indent}}}\n")
        self.type_names.append(name)
        return "".join(out)

    def _enumeration(self, indent: str) -> str:
        rng = self.rng
        name = self.names.camel(True)
        out = [self._annotation_block(indent) if rng.random() < 0.4 else ""]
        out.append(f"{indent}enumeration {name} {{\n")
        for i in range(rng.randint(3, 8)):
            value = ""
            roll = rng.random()
            if roll < 0.4:
                value = f" = 0x{rng.randint(0, 0xFFFF):04X}"
            elif roll < 0.8:
                value = f" = {i * 10 + rng.randint(0, 9)}"
            comma = "," if rng.random() < 0.5 else ""
            out.append(f"{indent}    {self.names.constant()}{value}{comma}\n")
        out.append(f"{indent}}}\n")
        self.type_names.append(name)
        return "".join(out)

    def _typedef(self, indent: str) -> str:
        name = self.names.camel(True)
        line = f"{indent}typedef {name} is {self._type()}\n"
        self.type_names.append(name)
        return line

    def _attribute(self, indent: str) -> str:
        note = self._annotation_block(indent) if self.rng.random() < 0.3 else ""
        return f"{note}{indent}attribute {self._type()} {self.names.camel(False)}\n"

    def _method(self, indent: str) -> str:
        rng = self.rng
        inner = indent + "    "
        out = [self._annotation_block(indent) if rng.random() < 0.6 else ""]
        out.append(f"{indent}method {self.names.camel(False)} {{\n")
        if rng.random() < 0.9:
            out.append(f"{inner}in {{\n")
            out += self._fields(inner + "    ", rng.randint(1, 5))
            out.append(f"{inner}}}\n")
        if rng.random() < 0.7:
            out.append(f"{inner}out {{\n")
            out += self._fields(inner + "    ", rng.randint(1, 3))
            out.append(f"{inner}}}\n")
        out.append(f"{indent}}}\n")
        return "".join(out)

    def interface(self) -> str:
        rng = self.rng
        out = [self._maybe_comment(""), self._annotation_block("")]
        out.append(f"interface {self.names.camel(True)} {{\n")
        out.append(self._version("    "))
        makers = (self._method,) * 5 + (self._attribute,) * 3 + (
            self._struct, self._enumeration, self._typedef)
        for _ in range(rng.randint(6, 14)):
            out.append("\n" + self._maybe_comment("    ") + rng.choice(makers)("    "))
        out.append("}\n\n")
        return "".join(out)

    def type_collection(self) -> str:
        rng = self.rng
        out = [self._maybe_comment("")]
        out.append(f"typeCollection {self.names.camel(True)} {{\n")
        out.append(self._version("    "))
        makers = (self._struct, self._enumeration, self._typedef)
        for _ in range(rng.randint(3, 8)):
            out.append("\n" + self._maybe_comment("    ") + rng.choice(makers)("    "))
        out.append("}\n\n")
        return "".join(out)

    def header(self, package: str) -> str:
        return (
            "/* Generated benchmark input.\n"
            "   Describes the services of one imaginary vehicle domain. */\n"
            f"package {package}\n\n"
            f"import {package}.common.* from \"common/types.fidl\"\n"
            "import model \"common/base.fidl\"\n"
            "import org.example.shared.* from \"../shared/shared.fidl\" // shared types\n\n"
        )


def fidl_text(size: int, seed: int = 1, package: str = "org.example.bench") -> str:
    """An IDL text of exactly `size` bytes (ASCII), padded with a closing block comment."""
    gen = FidlGenerator(seed)
    parts = [gen.header(package)]
    length = len(parts[0])
    filler_min = 8  # "/*" + "*/" + "\n" and at least some text
    misses = 0
    # Blocks vary in size; once one does not fit, smaller ones are still tried
    # for a while so that the filler comment stays a small part of the text.
    while misses < 40:
        block = gen.type_collection() if gen.rng.random() < 0.25 else gen.interface()
        if length + len(block) + filler_min > size:
            misses += 1
            continue
        parts.append(block)
        length += len(block)
    pad = size - length
    if pad >= filler_min:
        parts.append(_filler_comment(pad))
    elif pad > 0:
        parts.append("\n" * pad)
    return "".join(parts)


def _filler_comment(pad: int) -> str:
    body_len = pad - 5  # "/*", "*/" and the final line feed
    words = " ".join(SENTENCES)
    body = list((words * (body_len // len(words) + 1))[:body_len])
    for i in range(79, body_len, 80):
        body[i] = "\n"
    body = "".join(body)
    return "/*" + body.replace("*/", "* ") + "*/\n"


def write_project(root: str, files: int, file_size: int, seed: int = 7) -> int:
    """Writes `files` IDL files of about `file_size` bytes into nested directories.

    Layout: root/domainA/areaB/serviceC.fidl (ten domains, ten areas each), so the
    walk meets directories three levels deep. Returns the total number of bytes.
    """
    total = 0
    for i in range(files):
        directory = os.path.join(root, f"domain{i % 10}", f"area{(i // 10) % 10}")
        os.makedirs(directory, exist_ok=True)
        text = fidl_text(file_size, seed=seed * 100003 + i, package=f"org.example.d{i % 10}.f{i}")
        data = text.encode("utf-8")
        with open(os.path.join(directory, f"service{i}.fidl"), "wb") as f:
            f.write(data)
        total += len(data)
    return total


def json_text(size: int, seed: int = 3) -> str:
    """A JSON text of exactly `size` bytes holding interface-like records.

    Records are interfaces with a version and methods whose parameters are
    objects with type, name and array fields, written with json.dumps(indent=4).
    The list is grown until its text reaches `size` and padded with blanks.
    """
    rng = random.Random(seed)
    names = _Names(rng)

    def param() -> dict:
        return {"type": rng.choice(BASIC_TYPES), "name": names.camel(False),
                "array": rng.random() < 0.15}

    def interface() -> dict:
        return {
            "name": names.camel(True),
            "version": {"major": rng.randint(0, 9), "minor": rng.randint(0, 99)},
            "methods": [
                {"name": names.camel(False),
                 "in": [param() for _ in range(rng.randint(1, 5))],
                 "out": [param() for _ in range(rng.randint(0, 3))]}
                for _ in range(rng.randint(3, 10))
            ],
        }

    # Same text as json.dumps(list_of_records, indent=4), built record by record
    # so that the length is known without re-encoding the whole list.
    pieces: list[str] = []
    length = len("[\n") + len("\n]")
    while True:
        piece = "    " + json.dumps(interface(), indent=4).replace("\n", "\n    ")
        extra = len(piece) + (len(",\n") if pieces else 0)
        if length + extra > size:
            break
        pieces.append(piece)
        length += extra
    text = "[\n" + ",\n".join(pieces) + "\n]" if pieces else "[]"
    return text + " " * max(0, size - len(text))

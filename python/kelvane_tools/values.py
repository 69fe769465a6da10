"""The values of constants and enumerators: a small evaluator of the
expression text of one declaration (`Declaration.expression`), as the syntax
tree delimits it. Never `eval`: the text is read by its own tokenizer and a
recursive-descent reader with a depth limit.

    evaluate("0x10 + 2 * -3")        -> 10
    evaluate("{ a: 1, b: [true, false] }") -> {"a": 1, "b": [True, False]}
    evaluate("[1 => 'one']")         -> {1: "one"}

Integers are unbounded (up to 65,536 bits); `/` on integers truncates toward
zero. A name is
looked up with the `lookup` callback (a constant or an earlier enumerator);
anything that cannot be evaluated (an unknown name, a division by zero, a
type that does not fit an operator, `errorval`, a syntax the reader does not
know) makes the whole value None.
"""

from __future__ import annotations

import re
from collections.abc import Callable
from typing import Final, Union

Value = Union[int, float, bool, str, list["Value"], dict[object, "Value"]]
Lookup = Callable[[str], "Value | None"]

__all__ = ["Value", "evaluate"]

_MAX_DEPTH: Final = 64
# Integers are unbounded, but one of more bits than this (far beyond any
# type's range) ends the evaluation: a long product of long literals would
# otherwise take time that grows with the square of the text.
_MAX_BITS: Final = 1 << 16

_TOKEN: Final = re.compile(
    r"""
    (?P<blank>\s+|//[^\n]*|/\*.*?\*/)
  | (?P<float>(?:\d+\.\d+(?:[eE]-?\d+)?|\d+[eE]-?\d+)[fFdD]?)
  | (?P<hex>0[xX][0-9a-fA-F]+)
  | (?P<bin>0[bB][01]+)
  | (?P<int>\d+)
  | (?P<string>"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*')
  | (?P<name>\^?[A-Za-z_][A-Za-z0-9_]*(?:\s*\.\s*\^?[A-Za-z_][A-Za-z0-9_]*)*)
  | (?P<op>=>|->|&&|\|\||==|!=|<=|>=|[-+*/!<>(){}\[\],:])
    """,
    re.VERBOSE | re.DOTALL,
)
_ESCAPES: Final = {"n": "\n", "t": "\t", "r": "\r", "b": "\b", "f": "\f", "0": "\0"}


class _Unknown(Exception):
    """The text has no value this reader can give."""


def _tokens(text: str) -> list[tuple[str, str]]:
    out: list[tuple[str, str]] = []
    pos = 0
    while pos < len(text):
        match = _TOKEN.match(text, pos)
        if match is None:
            raise _Unknown
        pos = match.end()
        kind = match.lastgroup
        assert kind is not None
        if kind != "blank":
            out.append((kind, match.group()))
    return out


def _unescape(quoted: str) -> str:
    body = quoted[1:-1]
    return re.sub(r"\\(.)", lambda m: _ESCAPES.get(m.group(1), m.group(1)), body, flags=re.DOTALL)


def _is_number(value: object) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool)


class _Reader:
    def __init__(self, text: str, lookup: Lookup | None) -> None:
        self.tokens = _tokens(text)
        self.pos = 0
        self.lookup = lookup
        self.depth = 0

    def peek(self) -> str | None:
        return self.tokens[self.pos][1] if self.pos < len(self.tokens) else None

    def take(self) -> tuple[str, str]:
        if self.pos >= len(self.tokens):
            raise _Unknown
        token = self.tokens[self.pos]
        self.pos += 1
        return token

    def expect(self, text: str) -> None:
        if self.take()[1] != text:
            raise _Unknown

    def enter(self) -> None:
        self.depth += 1
        if self.depth > _MAX_DEPTH:
            raise _Unknown

    def initializer(self) -> Value:
        self.enter()
        try:
            if self.peek() == "{":
                return self.compound()
            if self.peek() == "[":
                return self.bracket()
            return self.binary(0)
        finally:
            self.depth -= 1

    def compound(self) -> Value:
        self.expect("{")
        fields: dict[object, Value] = {}
        while self.peek() != "}":
            kind, name = self.take()
            if kind != "name":
                raise _Unknown
            self.expect(":")
            fields[name.lstrip("^")] = self.initializer()
            if self.peek() == ",":
                self.take()
        self.expect("}")
        return fields

    def bracket(self) -> Value:
        self.expect("[")
        items: list[Value] = []
        pairs: dict[object, Value] = {}
        while self.peek() != "]":
            item = self.initializer()
            if self.peek() == "=>":
                self.take()
                if items or isinstance(item, (list, dict)):
                    raise _Unknown  # elements and pairs mixed, or a key that is no key
                pairs[item] = self.initializer()
            elif pairs:
                raise _Unknown
            else:
                items.append(item)
            if self.peek() == ",":
                self.take()
        self.expect("]")
        return pairs if pairs else items

    # Operators by precedence, lowest first.
    _LEVELS: Final = (("||",), ("&&",), ("==", "!="), ("<", "<=", ">=", ">"), ("+", "-"), ("*", "/"))

    def binary(self, level: int) -> Value:
        if level == len(self._LEVELS):
            return self.unary()
        left = self.binary(level + 1)
        while self.peek() in self._LEVELS[level]:
            op = self.take()[1]
            left = _apply(op, left, self.binary(level + 1))
        return left

    def unary(self) -> Value:
        if self.peek() in ("-", "+", "!"):
            op = self.take()[1]
            self.enter()
            try:
                operand = self.unary()
            finally:
                self.depth -= 1
            if op == "!":
                if not isinstance(operand, bool):
                    raise _Unknown
                return not operand
            if not _is_number(operand):
                raise _Unknown
            return -operand if op == "-" else operand  # type: ignore[operator]
        return self.primary()

    def primary(self) -> Value:
        kind, text = self.take()
        if kind == "int":
            return int(text, 10)
        if kind == "hex":
            return int(text[2:], 16)
        if kind == "bin":
            return int(text[2:], 2)
        if kind == "float":
            return float(text.rstrip("fFdD"))
        if kind == "string":
            return _unescape(text)
        if kind == "name":
            if text == "true":
                return True
            if text == "false":
                return False
            if self.peek() == "->" or self.lookup is None:
                raise _Unknown
            name = re.sub(r"\s+", "", text).replace("^", "")
            value = self.lookup(name)
            if value is None:
                raise _Unknown
            return value
        if text == "(":
            self.enter()
            try:
                value = self.binary(0)
            finally:
                self.depth -= 1
            self.expect(")")
            return value
        raise _Unknown


def _apply(op: str, left: Value, right: Value) -> Value:
    value = _operate(op, left, right)
    if isinstance(value, int) and value.bit_length() > _MAX_BITS:
        raise _Unknown
    return value


def _operate(op: str, left: Value, right: Value) -> Value:
    if op in ("||", "&&"):
        if not isinstance(left, bool) or not isinstance(right, bool):
            raise _Unknown
        return (left or right) if op == "||" else (left and right)
    if op in ("==", "!="):
        if isinstance(left, bool) != isinstance(right, bool):
            raise _Unknown  # 1 == true compares nothing
        return (left == right) if op == "==" else (left != right)
    if not _is_number(left) or not _is_number(right):
        if op in ("<", "<=", ">=", ">") and isinstance(left, str) and isinstance(right, str):
            pass
        else:
            raise _Unknown
    a, b = left, right
    if op == "+":
        return a + b  # type: ignore[operator]
    if op == "-":
        return a - b  # type: ignore[operator]
    if op == "*":
        return a * b  # type: ignore[operator]
    if op == "/":
        if b == 0:
            raise _Unknown
        if isinstance(a, int) and isinstance(b, int):
            quotient = abs(a) // abs(b)
            return quotient if (a < 0) == (b < 0) else -quotient
        return a / b  # type: ignore[operator]
    if op == "<":
        return a < b  # type: ignore[operator]
    if op == "<=":
        return a <= b  # type: ignore[operator]
    if op == ">=":
        return a >= b  # type: ignore[operator]
    return a > b  # type: ignore[operator]


def evaluate(text: str | None, lookup: Lookup | None = None) -> Value | None:
    """The value of an initializer or expression `text`, or None when it has
    none this reader can give. `lookup(name)` gives the value of a name as
    written (`A`, `Enum.A`, `pkg.Types.C`), or None."""
    if text is None:
        return None
    try:
        reader = _Reader(text, lookup)
        value = reader.initializer()
        if reader.pos != len(reader.tokens):
            return None
        return value
    except (_Unknown, ValueError, OverflowError, RecursionError):
        return None

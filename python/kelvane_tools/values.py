"""The values of constants and enumerators, as the C++ core evaluates them
(`Declaration.value` asks the project's index; `evaluate` reads a text alone).

    evaluate("0x10 + 2 * -3")        -> 10
    evaluate("{ a: 1, b: [true, false] }") -> {"a": 1, "b": [True, False]}
    evaluate("[1 => 'one']")         -> {1: "one"}

Integers are unbounded (up to 65,536 bits); `/` on integers truncates toward
zero. A value is None when it cannot be evaluated: an unknown name (`evaluate`
knows none), a division by zero, a type that does not fit an operator,
`errorval`, or text with syntax errors.
"""

from __future__ import annotations

from typing import Union

from kelvane_tools import _native

Value = Union[int, float, bool, str, list["Value"], dict[object, "Value"]]

__all__ = ["Value", "evaluate"]


def evaluate(text: str | None) -> Value | None:
    """The value of an initializer or expression `text` read alone, or None
    when it has none."""
    if text is None:
        return None
    return _native.evaluate(text)  # type: ignore[no-any-return]

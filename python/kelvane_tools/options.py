"""What the `kelvane` command and its language server share: the types of
options, and the version they report."""

from __future__ import annotations

import argparse
from collections.abc import Callable
from importlib import metadata


def whole_number(limit: int) -> Callable[[str], int]:
    """An option's type: a whole number from 0 to `limit`; anything else is
    refused with a message that says why."""

    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
        if not 0 <= value <= limit:
            raise argparse.ArgumentTypeError(f"must be from 0 to {limit}: {value}")
        return value

    return parse


def package_version() -> str:
    """The installed package's version (`kelvane --version`, the language
    server's serverInfo)."""
    try:
        return metadata.version("kelvane")
    except metadata.PackageNotFoundError:  # run from a source tree
        return "0+unknown"

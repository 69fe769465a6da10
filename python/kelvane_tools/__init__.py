"""Tools on top of the `kelvane` reader: diagnostics, source positions, a
project model with resolved names, project checks, a diagram, the `kelvane`
command and a language server.

Everything here is built on the same C++ core as the `kelvane` module (through
the native extension `kelvane_tools._native`); nothing parses or resolves
Franca IDL a second time.
"""

from __future__ import annotations

__all__: list[str] = []

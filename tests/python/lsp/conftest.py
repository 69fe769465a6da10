"""Fixtures of the language server tests (defined in lsp_support)."""

from __future__ import annotations

from lsp_support import client, workspace

__all__ = ["client", "workspace"]

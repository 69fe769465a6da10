"""`kelvane lsp`: a language server for Franca IDL over standard input and output.

Needs the optional dependencies pygls and lsprotocol (`pip install
'kelvane[lsp]'`); they are imported only when the server starts, so the rest
of kelvane_tools works without them.
"""

from __future__ import annotations

import logging
import os
import sys

MISSING = (
    "kelvane lsp: the language server needs the packages pygls (2.x) and lsprotocol: "
    "pip install 'kelvane[lsp]'"
)


def serve(log_level: str = "warning") -> int:
    """Runs the server until the client says exit or closes the connection.
    Returns the exit status: 0 after shutdown and exit, 1 otherwise (and when
    pygls is missing)."""
    try:
        import lsprotocol  # noqa: F401
        import pygls  # noqa: F401
    except ImportError as error:
        print(f"{MISSING} ({error})", file=sys.stderr)
        return 1
    from kelvane_tools.lsp.handlers import build_server

    logging.basicConfig(
        stream=sys.stderr,
        level=getattr(logging, log_level.upper(), logging.WARNING),
        format="kelvane lsp: %(levelname)s %(name)s: %(message)s",
    )
    # The protocol owns standard output. Keep a private copy of it for the
    # messages and point descriptor 1 (and sys.stdout) at standard error, so
    # that nothing else written there can corrupt the stream.
    channel = os.fdopen(os.dup(1), "wb")
    os.dup2(2, 1)
    sys.stdout = sys.stderr
    server = build_server()
    server.start_io(sys.stdin.buffer, channel)
    return 0 if server.protocol._shutdown else 1

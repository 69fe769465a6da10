"""`kelvane lsp`: a language server for Franca IDL over standard input and output.

Needs the optional dependencies pygls and lsprotocol (`pip install
'kelvane[lsp]'`); they are imported only when the server starts, so the rest
of kelvane_tools works without them.

Settings of the process:

- `--log-level` (default warning) and `--log-file PATH` (default: standard
  error). Logging never holds the server up: records go through a bounded
  queue to a thread that writes them, and when the queue is full (a client
  that does not read the server's standard error, a full disk) records are
  dropped, counted, and the count logged once writing works again.
- `--max-message-bytes N`, or the environment variable
  `KELVANE_LSP_MAX_MESSAGE_BYTES` (the option wins): the largest message the
  server reads, 256 MiB by default. A larger one is refused (logged) and
  skipped; so is a header that gives no usable length.
"""

from __future__ import annotations

import logging
import os
import queue
import sys
import threading

MISSING = (
    "kelvane lsp: the language server needs the packages pygls (2.x) and lsprotocol: "
    "pip install 'kelvane[lsp]'"
)


# Log records waiting for the writer thread; more are dropped.
LOG_QUEUE_SIZE = 1000
_STOP = object()


class _DroppingHandler(logging.Handler):
    """Hands records to a writer thread through a bounded queue, without
    ever waiting: a record that finds the queue full is dropped and counted."""

    def __init__(self, target: logging.Handler) -> None:
        super().__init__()
        self.target = target
        self.queue: queue.Queue[object] = queue.Queue(LOG_QUEUE_SIZE)
        self.dropped = 0
        self.thread = threading.Thread(target=self._drain, name="kelvane-lsp-log", daemon=True)
        self.thread.start()

    def emit(self, record: logging.LogRecord) -> None:
        try:
            # Formatted here, where the arguments are still what they were.
            record.msg, record.args, record.exc_info, record.exc_text = self.format(record), None, None, None
            self.queue.put_nowait(record)
        except queue.Full:
            self.dropped += 1
        except Exception:
            self.dropped += 1

    def _drain(self) -> None:
        while (record := self.queue.get()) is not _STOP:
            assert isinstance(record, logging.LogRecord)
            if self.dropped:
                dropped, self.dropped = self.dropped, 0
                note = logging.makeLogRecord(
                    {"name": "kelvane.lsp", "levelno": logging.WARNING, "levelname": "WARNING",
                     "msg": f"{dropped} log records dropped: the log was not written fast enough"}
                )
                self.target.handle(note)
            self.target.handle(record)

    def close(self) -> None:
        """Lets the writer finish what is queued, for at most a second (it
        may be stuck on a pipe nobody reads)."""
        try:
            self.queue.put(_STOP, timeout=1)
        except queue.Full:
            pass
        self.thread.join(timeout=1)
        super().close()


def _start_logging(level: str, log_file: str | None) -> _DroppingHandler:
    target: logging.Handler
    if log_file:
        target = logging.FileHandler(log_file, encoding="utf-8")
    else:
        target = logging.StreamHandler(sys.stderr)
    target.setFormatter(logging.Formatter("kelvane lsp: %(message)s"))
    handler = _DroppingHandler(target)
    handler.setFormatter(logging.Formatter("%(levelname)s %(name)s: %(message)s"))
    root = logging.getLogger()
    for old in root.handlers[:]:
        root.removeHandler(old)
    root.addHandler(handler)
    root.setLevel(getattr(logging, level.upper(), logging.WARNING))
    return handler


def serve(log_level: str = "warning", log_file: str | None = None, max_message_bytes: int | None = None) -> int:
    """Runs the server until the client says exit or closes the connection.
    Returns the exit status: 0 after shutdown and exit, 1 otherwise (and when
    pygls is missing or the log file cannot be opened)."""
    try:
        import lsprotocol  # noqa: F401
        import pygls  # noqa: F401
    except ImportError as error:
        print(f"{MISSING} ({error})", file=sys.stderr)
        return 1
    from kelvane_tools.lsp.handlers import server
    from kelvane_tools.lsp.protocol import max_message_bytes as limit_of

    try:
        handler = _start_logging(log_level, log_file)
    except OSError as error:
        print(f"kelvane lsp: cannot open the log file: {error}", file=sys.stderr)
        return 1
    # The protocol owns standard output. Keep a private copy of it for the
    # messages and point descriptor 1 (and sys.stdout) at standard error, so
    # that nothing else written there can corrupt the stream.
    channel = os.fdopen(os.dup(1), "wb")
    os.dup2(2, 1)
    sys.stdout = sys.stderr
    try:
        server.start_io(sys.stdin.buffer, channel, max_message_bytes=limit_of(max_message_bytes))
        return 0 if server.shut_down else 1
    finally:
        handler.close()

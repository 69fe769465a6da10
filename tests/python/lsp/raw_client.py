"""A bare JSON-RPC client over the server's standard input and output, for
the tests that must send what no well-behaved client sends: broken JSON,
wrong parameters, unknown methods, a flood of edits."""

from __future__ import annotations

import json
import os
import queue
import subprocess
import threading
from collections.abc import Sequence
from typing import Any

from lsp_support import SERVER

TIMEOUT = 20.0


class RawClient:
    """`args` are added to the server's command line (`command`, by default
    the server's) and `env` to its environment; with `read_stderr` False
    nobody reads the server's standard error (a client that lets the pipe
    fill up)."""

    def __init__(
        self,
        cwd: str | None = None,
        args: Sequence[str] = (),
        env: dict[str, str] | None = None,
        read_stderr: bool = True,
        command: Sequence[str] = SERVER,
    ) -> None:
        self.process = subprocess.Popen(
            [*command, *args],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            cwd=cwd,
            env={**os.environ, "PYTHONUNBUFFERED": "1", **(env or {})},
        )
        self.messages: queue.Queue[dict[str, Any]] = queue.Queue()
        self.notifications: list[dict[str, Any]] = []
        self.stderr = b""
        self._next_id = 0
        threading.Thread(target=self._read, daemon=True).start()
        if read_stderr:
            threading.Thread(target=self._read_stderr, daemon=True).start()

    def rss_mb(self) -> float:
        """The server's resident memory now, in MiB (from /proc)."""
        with open(f"/proc/{self.process.pid}/status", encoding="ascii") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
        raise AssertionError("no VmRSS in /proc")

    def _read(self) -> None:
        stream = self.process.stdout
        assert stream is not None
        while True:
            length = None
            while True:
                line = stream.readline()
                if not line:
                    return
                if line in (b"\r\n", b"\n"):
                    break
                name, _, value = line.decode("ascii").partition(":")
                if name.lower() == "content-length":
                    length = int(value)
            assert length is not None, "a message without Content-Length"
            self.messages.put(json.loads(stream.read(length)))

    def _read_stderr(self) -> None:
        assert self.process.stderr is not None
        for line in self.process.stderr:
            self.stderr += line

    def send_bytes(self, body: bytes) -> None:
        self.send_raw(b"Content-Length: %d\r\n\r\n" % len(body) + body)

    def send_raw(self, data: bytes) -> None:
        """Writes bytes to the server as they are, headers included."""
        stdin = self.process.stdin
        assert stdin is not None
        stdin.write(data)
        stdin.flush()

    def send(self, message: dict[str, Any]) -> None:
        self.send_bytes(json.dumps({"jsonrpc": "2.0", **message}).encode("utf-8"))

    def notify(self, method: str, params: Any = None) -> None:
        self.send({"method": method, "params": params})

    def request(self, method: str, params: Any = None) -> dict[str, Any]:
        """Sends a request and returns its response (the whole message)."""
        self._next_id += 1
        msg_id = self._next_id
        self.send({"id": msg_id, "method": method, "params": params})
        return self.response(msg_id)

    def response(self, msg_id: int | str) -> dict[str, Any]:
        while True:
            message = self.messages.get(timeout=TIMEOUT)
            if message.get("id") == msg_id and "method" not in message:
                return message
            self._other(message)

    def _other(self, message: dict[str, Any]) -> None:
        if "method" in message and "id" in message:  # a request from the server
            self.send({"id": message["id"], "result": None})
        elif "method" in message:
            self.notifications.append(message)

    def wait_notification(self, method: str, check: Any = None) -> dict[str, Any]:
        """The first notification (seen before or arriving) of `method` that
        satisfies `check`; it is consumed."""
        while True:
            for message in self.notifications:
                if message["method"] == method and (check is None or check(message["params"])):
                    self.notifications.remove(message)
                    return message
            self._other(self.messages.get(timeout=TIMEOUT))

    def initialize(
        self, root: str | None, options: dict[str, Any] | None = None, capabilities: dict[str, Any] | None = None
    ) -> dict[str, Any]:
        uri = f"file://{root}" if root else None
        result = self.request(
            "initialize",
            {
                "processId": os.getpid(),
                "rootUri": uri,
                "capabilities": capabilities or {},
                "workspaceFolders": [{"uri": uri, "name": "root"}] if uri else None,
                "initializationOptions": {"debounceMs": 30, **(options or {})},
            },
        )
        self.notify("initialized", {})
        return result

    def close(self) -> int:
        """Shuts the server down as the protocol says; returns its exit status."""
        if self.process.poll() is None:
            try:
                self.request("shutdown")
                self.notify("exit")
            except (OSError, queue.Empty):
                self.process.kill()
        try:
            return self.process.wait(timeout=TIMEOUT)
        finally:
            for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
                if stream is not None and not stream.closed:
                    try:
                        stream.close()
                    except OSError:
                        pass  # the server is gone: nothing left to flush

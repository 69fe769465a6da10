"""What a client can make the server spend: memory that grows with the number
of messages, a search that takes forever, a header that asks for a terabyte,
a standard error nobody reads, a workspace that never finishes loading.
Each case runs the real server in a child process (raw_client) and measures
its memory from /proc, never its speed."""

from __future__ import annotations

import itertools
import pathlib
import sys
import threading
import time
from typing import Any

import pytest

import raw_client
from raw_client import RawClient

GOOD = "package org.limits\ntypeCollection Types {\n    typedef Id is UInt32\n}\n"


def open_text(client: RawClient, uri: str, text: str, version: int = 1) -> None:
    client.notify(
        "textDocument/didOpen", {"textDocument": {"uri": uri, "languageId": "fidl", "version": version, "text": text}}
    )


def hover(client: RawClient, uri: str, line: int = 2, character: int = 20) -> dict[str, Any]:
    return client.request(
        "textDocument/hover", {"textDocument": {"uri": uri}, "position": {"line": line, "character": character}}
    )


def hover_text(client: RawClient, uri: str, line: int = 2, character: int = 20) -> str:
    answer = hover(client, uri, line, character)
    assert answer.get("result"), answer
    return str(answer["result"]["contents"]["value"])


def kill(client: RawClient) -> None:
    """Ends a server that may be stuck (no shutdown asked)."""
    client.process.kill()
    client.process.wait(timeout=20)
    client.close()


@pytest.fixture
def server(tmp_path: pathlib.Path) -> Any:
    client = RawClient(cwd=str(tmp_path))
    client.initialize(str(tmp_path))
    yield client
    client.close()


# --- memory that must not grow with the number of messages ----------------------------


def _edits(client: RawClient, uri: str, rounds: int) -> None:
    for round_ in range(rounds):
        open_text(client, uri, GOOD, 1)
        for version in range(2, 5):
            client.notify(
                "textDocument/didChange",
                {"textDocument": {"uri": uri, "version": version}, "contentChanges": [{"text": GOOD}]},
            )
        client.notify("textDocument/didClose", {"textDocument": {"uri": uri}})
    hover(client, uri)  # every notification before it has been handled


def _unknown_files(client: RawClient, tmp_path: pathlib.Path, rounds: int) -> None:
    for round_ in range(rounds):
        client.request(
            "textDocument/hover",
            {"textDocument": {"uri": f"file:///nonexistent-kelvane-dir/f{round_}.fidl"},
             "position": {"line": 0, "character": 0}},
        )


# Each reload asks for import roots not asked for before.
_ROOTS = itertools.count()


def _reloads(client: RawClient, tmp_path: pathlib.Path, rounds: int) -> None:
    """Configuration changes, each a reload of a workspace of 100 files of
    about 7 KB (each with an unknown type, so that all are published again
    after a reload), with hovers on its files in between."""
    files = [tmp_path / f"m{n:03}.fidl" for n in range(100)]
    if not files[-1].exists():
        structs = "".join(f"    struct S{i} {{ UInt32 a\n        UInt32 b }}\n" for i in range(150))
        for n, path in enumerate(files):
            path.write_text(f"package org.m{n}\ntypeCollection T {{\n{structs}    typedef X is Missing\n}}\n")
    for _ in range(rounds):
        client.notify("workspace/didChangeConfiguration", {"settings": {"importRoots": [f"roots-{next(_ROOTS)}"]}})
        # The last file's diagnostics are the last to go out after the new model took over.
        client.wait_notification("textDocument/publishDiagnostics", lambda p: p["uri"] == files[-1].as_uri())
        for path in files[:3]:
            hover(client, path.as_uri(), 2, 14)
    time.sleep(1.5)  # the replaced model is freed within a second of the swap


@pytest.mark.parametrize(
    ("rounds", "work"),
    [
        # 20,000 document notifications (open, three changes, close).
        (4_000, lambda client, tmp_path: _edits(client, (tmp_path / "a.fidl").as_uri(), 4_000)),
        # 10,000 requests about files that exist nowhere (outside the workspace).
        (10_000, lambda client, tmp_path: _unknown_files(client, tmp_path, 10_000)),
        # 5 reloads of a workspace of 100 files (0.7 MB of text).
        (5, lambda client, tmp_path: _reloads(client, tmp_path, 5)),
    ],
    ids=["document-notifications", "requests-on-unknown-files", "reloads"],
)
def test_memory_does_not_grow_with_messages(server: RawClient, tmp_path: pathlib.Path, rounds: int, work: Any) -> None:
    work(server, tmp_path)  # warms up: caches, allocator pools
    before = server.rss_mb()
    work(server, tmp_path)
    grown = server.rss_mb() - before
    assert grown < 6, f"{grown:.1f} MiB more after {rounds} more rounds"


# --- a search whose cost must not explode ---------------------------------------------


def test_workspace_symbol_with_a_long_name(tmp_path: pathlib.Path) -> None:
    name = "a" * 2_000
    (tmp_path / "long.fidl").write_text(f"package p\ntypeCollection T {{\n    typedef {name} is UInt32\n}}\n")
    client = RawClient(cwd=str(tmp_path))
    try:
        client.initialize(str(tmp_path))
        # A query that nearly matches: its last character is nowhere. A
        # backtracking search tries every way of placing the others.
        assert client.request("workspace/symbol", {"query": "a" * 40 + "b"})["result"] == []
        (found,) = client.request("workspace/symbol", {"query": "A" * 40})["result"]
        assert found["name"] == name
    finally:
        client.close()


# --- broken framing -----------------------------------------------------------------


@pytest.mark.parametrize(
    "header",
    [
        b"Content-Length: 1000000000000\r\n\r\n",
        b"Content-Length: -5\r\n\r\n",
        b"Content-Length: many\r\n\r\n",
        b"Content-Length: 99999999999999999999999999999999999999\r\n\r\n",
        b"Content-Type: application/json\r\n\r\n{}\r\n",  # no length at all
        b"X" * 200_000 + b"\r\n\r\n",  # a header line without end
    ],
    ids=["terabyte", "negative", "not-a-number", "huge-number", "missing", "endless-line"],
)
def test_bad_headers_do_not_end_the_server(server: RawClient, tmp_path: pathlib.Path, header: bytes) -> None:
    uri = (tmp_path / "a.fidl").as_uri()
    open_text(server, uri, GOOD)
    server.send_raw(header)
    assert "basic type `UInt32`" in hover_text(server, uri)
    assert server.process.poll() is None


def test_message_over_the_size_limit_is_refused(tmp_path: pathlib.Path) -> None:
    client = RawClient(cwd=str(tmp_path), env={"KELVANE_LSP_MAX_MESSAGE_BYTES": "100000"})
    try:
        client.initialize(str(tmp_path))
        uri = (tmp_path / "a.fidl").as_uri()
        open_text(client, uri, GOOD + "// " + "x" * 200_000 + "\n", 1)  # too large: refused
        open_text(client, (tmp_path / "b.fidl").as_uri(), GOOD)  # fits
        assert hover(client, uri)["result"] is None  # never opened
        assert "basic type" in hover_text(client, (tmp_path / "b.fidl").as_uri())
        assert b"refused" in client.stderr or client.process.poll() is None
    finally:
        client.close()


def test_size_limit_option(tmp_path: pathlib.Path) -> None:
    client = RawClient(cwd=str(tmp_path), args=["--max-message-bytes", "100000"])
    try:
        client.initialize(str(tmp_path))
        uri = (tmp_path / "a.fidl").as_uri()
        open_text(client, uri, GOOD + "// " + "x" * 200_000 + "\n", 1)
        assert hover(client, uri)["result"] is None
    finally:
        client.close()


# --- logging that must never block --------------------------------------------------


def test_unread_standard_error_does_not_stall_the_server(tmp_path: pathlib.Path) -> None:
    client = RawClient(cwd=str(tmp_path), args=["--log-level", "debug"], read_stderr=False)
    try:
        client.initialize(str(tmp_path))
        uri = (tmp_path / "a.fidl").as_uri()
        open_text(client, uri, GOOD)
        # Each cancellation of a request that is not running is worth a line
        # of log at debug level: far more than a pipe holds.
        chunk = b"".join(
            b"Content-Length: %d\r\n\r\n%s" % (len(body), body)
            for body in (
                b'{"jsonrpc": "2.0", "method": "$/cancelRequest", "params": {"id": %d}}' % i for i in range(20_000)
            )
        )
        request = {"id": "last", "method": "textDocument/hover",
                   "params": {"textDocument": {"uri": uri}, "position": {"line": 2, "character": 20}}}

        def send() -> None:
            # A server that is stuck stops reading: the writes would wait forever.
            client.send_raw(chunk)
            client.send(request)

        threading.Thread(target=send, daemon=True).start()
        answer = client.response("last")
        assert "basic type" in answer["result"]["contents"]["value"]
    finally:
        kill(client)


def test_log_file(tmp_path: pathlib.Path) -> None:
    log = tmp_path / "server.log"
    client = RawClient(cwd=str(tmp_path), args=["--log-level", "debug", "--log-file", str(log)])
    try:
        client.initialize(str(tmp_path))
        client.notify("$/cancelRequest", {"id": 4242})
        client.request("workspace/symbol", {"query": "x"})
    finally:
        assert client.close() == 0
    assert "4242" in log.read_text()
    assert b"4242" not in client.stderr


# --- the life of the server ---------------------------------------------------------


def test_requests_outside_the_session_get_errors(tmp_path: pathlib.Path) -> None:
    client = RawClient(cwd=str(tmp_path))
    try:
        uri = (tmp_path / "a.fidl").as_uri()
        early = hover(client, uri)
        assert early["error"]["code"] == -32002  # not initialized
        client.initialize(str(tmp_path))
        open_text(client, uri, GOOD)
        assert "basic type" in hover_text(client, uri)
        assert client.request("shutdown")["result"] is None
        late = hover(client, uri)
        assert late["error"]["code"] == -32600
        client.notify("exit")
        assert client.process.wait(timeout=20) == 0
    finally:
        client.close()


# --- a workspace that takes long to load --------------------------------------------


# The server, with each load of the workspace held until a gate file exists;
# each load writes a line to the gate's ".loads" file when it starts.
GATED_SERVER = [
    sys.executable,
    "-c",
    """
import os, sys, time
from kelvane_tools.lsp import state
gate = sys.argv.pop(1)
build = state.Workspace.build
def gated(self, texts):
    with open(gate + ".loads", "a") as loads:
        loads.write("load\\n")
    while not os.path.exists(gate):
        time.sleep(0.02)
    return build(self, texts)
state.Workspace.build = gated
from kelvane_tools.cli import main
sys.exit(main(["lsp"]))
""",
]


class Gated:
    """A server whose workspace loads wait for `release()`."""

    def __init__(self, root: pathlib.Path) -> None:
        self.root = root
        self.gate = root.parent / "gate"
        self.client = RawClient(cwd=str(root), command=[*GATED_SERVER, str(self.gate)])

    def release(self) -> None:
        self.gate.touch()

    def loads(self) -> int:
        path = self.root.parent / "gate.loads"
        return len(path.read_text().splitlines()) if path.exists() else 0


@pytest.fixture
def gated(tmp_path: pathlib.Path) -> Any:
    root = tmp_path / "ws"
    root.mkdir()
    (root / "types.fidl").write_text(GOOD)
    server = Gated(root)
    yield server
    kill(server.client)


def symbols(client: RawClient, query: str, until: Any) -> list[dict[str, Any]]:
    """workspace/symbol, asked again until `until(answer)` holds (a load
    ends), for at most as long as one answer may take."""
    deadline = time.monotonic() + raw_client.TIMEOUT
    while True:
        found: list[dict[str, Any]] = client.request("workspace/symbol", {"query": query})["result"]
        if until(found) or time.monotonic() > deadline:
            return found
        time.sleep(0.1)


def test_requests_answer_while_the_workspace_loads(gated: Gated) -> None:
    client = gated.client
    client.initialize(str(gated.root))
    uri = (gated.root / "open.fidl").as_uri()
    open_text(client, uri, GOOD.replace("org.limits", "org.open"))
    assert "basic type" in hover_text(client, uri)  # from the file's own model
    (own,) = client.request("workspace/symbol", {"query": "Id"})["result"]
    assert own["location"]["uri"] == uri
    gated.release()
    both = symbols(client, "Id", lambda found: len(found) == 2)
    assert sorted(pathlib.Path(f["location"]["uri"]).name for f in both) == ["open.fidl", "types.fidl"]


def test_configuration_changes_during_a_load_load_once_more(gated: Gated) -> None:
    client = gated.client
    client.initialize(str(gated.root))
    for index in range(20):
        client.notify("workspace/didChangeConfiguration", {"settings": {"kelvane": {"importRoots": [f"r{index}"]}}})
    client.request("kelvane/unknown")  # answered once the notifications before it are handled
    gated.release()
    assert [f["name"] for f in symbols(client, "Id", bool)] == ["Id"]
    time.sleep(0.5)  # a load still to come would start now
    client.request("workspace/symbol", {"query": "Id"})
    # The first load, and one for the last configuration.
    assert gated.loads() == 2


def test_close_and_reopen_while_loading(gated: Gated) -> None:
    client = gated.client
    client.initialize(str(gated.root))
    uri = (gated.root / "mine.fidl").as_uri()
    open_text(client, uri, "package org.first\n")
    client.notify("textDocument/didClose", {"textDocument": {"uri": uri}})
    mine = "package org.mine\ntypeCollection Mine {\n    typedef Own is UInt32\n}\n"
    open_text(client, uri, mine, 2)
    client.request("kelvane/unknown")  # answered once the notifications before it are handled
    gated.release()
    symbols(client, "Id", bool)  # the load is in
    # The re-opened text is still the document's.
    assert "basic type" in hover_text(client, uri)
    assert [f["name"] for f in client.request("workspace/symbol", {"query": "Own"})["result"]] == ["Own"]


def test_root_folder_as_workspace(tmp_path: pathlib.Path) -> None:
    client = RawClient(cwd=str(tmp_path))
    try:
        client.initialize("/")
        uri = (tmp_path / "a.fidl").as_uri()
        open_text(client, uri, GOOD)
        assert "basic type" in hover_text(client, uri)
    finally:
        kill(client)


# --- a document of many lines -------------------------------------------------------


def test_many_empty_lines_cost_little_per_edit(server: RawClient, tmp_path: pathlib.Path) -> None:
    uri = (tmp_path / "a.fidl").as_uri()
    lines = 20_000_000
    before = server.rss_mb()
    open_text(server, uri, GOOD + "\n" * lines)
    for version in range(2, 12):
        server.notify(
            "textDocument/didChange",
            {
                "textDocument": {"uri": uri, "version": version},
                "contentChanges": [{"range": {"start": {"line": lines // 2, "character": 0},
                                              "end": {"line": lines // 2, "character": 0}}, "text": "// x\n"}],
            },
        )
    assert "basic type" in hover_text(server, uri)
    grown = server.rss_mb() - before
    # The text itself is 20 MB (and a copy as a str); a line start in a list
    # of Python integers costs 36 bytes, 720 MB here.
    assert grown < 300, f"{grown:.0f} MiB"

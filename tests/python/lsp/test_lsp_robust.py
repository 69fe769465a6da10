"""What no well-behaved editor sends: broken messages, wrong parameters,
unknown methods, huge documents and floods of edits. The server answers or
ignores each as the protocol says, and keeps running."""

from __future__ import annotations

import os
import pathlib
import resource
import subprocess
import sys
import time
from typing import Any

import pytest

from raw_client import RawClient

GOOD = "package org.robust\ntypeCollection Types {\n    typedef Id is UInt32\n}\n"


@pytest.fixture
def server(tmp_path: pathlib.Path) -> Any:
    client = RawClient(cwd=str(tmp_path))
    # Texts of the module's subset, checked exactly (typedefs of arrays are
    # warned about in the whole language).
    client.initialize(str(tmp_path), {"dialect": "module"})
    yield client
    client.close()


def open_text(client: RawClient, path: pathlib.Path, text: str, version: int = 1) -> str:
    uri = path.as_uri()
    client.notify(
        "textDocument/didOpen", {"textDocument": {"uri": uri, "languageId": "fidl", "version": version, "text": text}}
    )
    return uri


def published(client: RawClient, uri: str, version: int | None = None) -> list[dict[str, Any]]:
    message = client.wait_notification(
        "textDocument/publishDiagnostics",
        lambda p: p["uri"] == uri and (version is None or p.get("version") == version),
    )
    return message["params"]["diagnostics"]


def hover(client: RawClient, uri: str, line: int, character: int) -> dict[str, Any]:
    return client.request(
        "textDocument/hover", {"textDocument": {"uri": uri}, "position": {"line": line, "character": character}}
    )


def still_answers(client: RawClient, uri: str) -> None:
    answer = hover(client, uri, 2, 20)  # "UInt32"
    assert "basic type `UInt32`" in answer["result"]["contents"]["value"]


def test_malformed_messages_are_answered_or_ignored(server: RawClient, tmp_path: pathlib.Path) -> None:
    uri = open_text(server, tmp_path / "a.fidl", GOOD)
    assert published(server, uri, 1) == []
    # Not JSON, JSON that is not a message, a message of another protocol
    # version: no answer is possible, nothing breaks.
    for body in (b"{not json", b"[1, 2]", b"42", b'{"jsonrpc": "1.0", "id": 99, "method": "shutdown"}'):
        server.send_bytes(body)
    still_answers(server, uri)
    # A request whose parameters do not fit its method: "invalid params".
    cases: list[Any] = [
        {"textDocument": {"uri": uri}},  # no position
        {"textDocument": {"uri": uri}, "position": {"line": -1, "character": 0}},
        {"textDocument": {"uri": uri}, "position": {"line": "one", "character": 0}},
        None,
    ]
    for params in cases:
        answer = server.request("textDocument/hover", params)
        assert answer["error"]["code"] == -32602, params
    # Unknown methods: an error for a request, silence for a notification.
    assert server.request("kelvane/unknown", {})["error"]["code"] == -32601
    server.notify("kelvane/unknown", {"x": 1})
    server.notify("$/cancelRequest", {"id": 12345})
    server.notify("textDocument/didChange", {"textDocument": {"uri": "file:///never/opened.fidl", "version": 2},
                                             "contentChanges": [{"text": "x"}]})
    still_answers(server, uri)


@pytest.mark.parametrize(
    ("method", "extra", "empty"),
    [
        ("textDocument/hover", {}, None),
        ("textDocument/definition", {}, None),
        ("textDocument/references", {"context": {"includeDeclaration": True}}, None),
        ("textDocument/completion", {}, None),
        ("textDocument/documentSymbol", None, []),
    ],
)
def test_requests_on_documents_nobody_has(
    server: RawClient, tmp_path: pathlib.Path, method: str, extra: dict[str, Any] | None, empty: Any
) -> None:
    uri = open_text(server, tmp_path / "a.fidl", GOOD)
    for target in (str(tmp_path / "missing.fidl"), "/no/such/dir/x.fidl"):
        params: dict[str, Any] = {"textDocument": {"uri": pathlib.Path(target).as_uri()}}
        if extra is not None:
            params |= {"position": {"line": 0, "character": 0}, **extra}
        assert server.request(method, params) == {"jsonrpc": "2.0", "id": server._next_id, "result": empty}
    # Positions past the end of a line or of the text are clamped, not errors.
    for line, character in ((2, 10_000), (10_000, 0), (10_000, 10_000)):
        assert "error" not in hover(server, uri, line, character)
    # An untitled buffer (no file behind it) works like a file of its own.
    untitled = "untitled:Untitled-1"
    server.notify("textDocument/didOpen",
                  {"textDocument": {"uri": untitled, "languageId": "fidl", "version": 1, "text": GOOD}})
    assert published(server, untitled, 1) == []
    assert "basic type" in hover(server, untitled, 2, 20)["result"]["contents"]["value"]


def big_text(blocks: int) -> str:
    parts = ["package org.big\n"]
    for i in range(blocks):
        parts.append(
            f"typeCollection T{i} {{\n    <** @description: Block {i}, größer als nötig **>\n"
            f"    struct S{i} {{ UInt8 a{i} String b{i} }}\n    enumeration E{i} {{ A{i} = {i} }}\n"
            f"    typedef D{i} is S{i}[]\n}}\n"
        )
    return "".join(parts)


def test_huge_document(server: RawClient, tmp_path: pathlib.Path) -> None:
    text = big_text(20_000)  # about 3.5 MB
    assert len(text.encode()) > 3_000_000
    uri = open_text(server, tmp_path / "big.fidl", text)
    assert published(server, uri, 1) == []
    # Break it in the middle: one error there, found from the edited text.
    line = text[: text.index("struct S10000 ")].count("\n")
    server.notify(
        "textDocument/didChange",
        {
            "textDocument": {"uri": uri, "version": 2},
            "contentChanges": [{"range": {"start": {"line": line, "character": 4},
                                          "end": {"line": line, "character": 10}}, "text": "strict"}],
        },
    )
    (problem,) = published(server, uri, 2)
    assert problem["code"] == "E100" and problem["range"]["start"]["line"] == line
    # Answers still come, from the last version that loaded.
    typedef = "    typedef D10000 is S10000[]"
    answer = hover(server, uri, line + 2, typedef.index("S10000"))
    assert "struct S10000 {" in answer["result"]["contents"]["value"]


def test_rapid_edits_are_checked_once_at_the_end(server: RawClient, tmp_path: pathlib.Path) -> None:
    uri = open_text(server, tmp_path / "a.fidl", GOOD)
    assert published(server, uri, 1) == []
    # Type a new typedef a character at a time, without waiting; the text
    # does not parse until the very end.
    typed = "    typedef Other is Id\n"
    version = 1
    for index, char in enumerate(typed):
        version += 1
        server.notify(
            "textDocument/didChange",
            {
                "textDocument": {"uri": uri, "version": version},
                "contentChanges": [{"range": {"start": {"line": 3, "character": index},
                                              "end": {"line": 3, "character": index}}, "text": char}],
            },
        )
    # Then finish with a broken reference, which only the final text has.
    version += 1
    server.notify(
        "textDocument/didChange",
        {
            "textDocument": {"uri": uri, "version": version},
            "contentChanges": [{"range": {"start": {"line": 3, "character": 25},
                                          "end": {"line": 3, "character": 25}}, "text": "x"}],
        },
    )
    (problem,) = published(server, uri, version)
    assert problem["code"] == "E201" and "Idx" in problem["message"]
    time.sleep(0.3)  # anything still pending would be published by now
    server.request("workspace/symbol", {"query": "Other"})  # collects what arrived
    publications = [n for n in server.notifications if n["method"] == "textDocument/publishDiagnostics"]
    assert len(publications) < len(typed) // 2  # debounced, not one check per edit


def test_exit_status(tmp_path: pathlib.Path) -> None:
    # After shutdown, exit ends the server with 0; without it, with 1; the
    # end of its input ends it too.
    polite = RawClient(cwd=str(tmp_path))
    polite.initialize(str(tmp_path))
    assert polite.close() == 0
    rude = RawClient(cwd=str(tmp_path))
    rude.initialize(str(tmp_path))
    rude.notify("exit")
    assert rude.process.wait(timeout=20) == 1
    assert rude.close() == 1
    gone = RawClient(cwd=str(tmp_path))
    gone.initialize(str(tmp_path))
    assert gone.process.stdin is not None
    gone.process.stdin.close()
    assert gone.process.wait(timeout=20) == 1
    assert gone.close() == 1


def test_without_pygls_the_command_says_what_to_install() -> None:
    code = (
        "import sys; sys.modules['pygls'] = None\n"
        "from kelvane_tools.cli import main\n"
        "sys.exit(main(['lsp']))\n"
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60, check=False)
    assert done.returncode == 1
    assert "pip install 'kelvane[lsp]'" in done.stderr
    assert done.stdout == ""


def test_links_that_multiply_paths_do_not_stall_the_server(tmp_path: pathlib.Path) -> None:
    # The file imports itself through x/ and y/, both links to its own
    # directory: x/y/x/.../a.fidl is the same file at every level.
    text = GOOD.replace("\n", '\nimport model "x/a.fidl"\nimport model "y/a.fidl"\n', 1)
    (tmp_path / "a.fidl").write_text(text, encoding="utf-8")
    (tmp_path / "x").symlink_to(".")
    (tmp_path / "y").symlink_to(".")
    client = RawClient(cwd=str(tmp_path))
    if not os.environ.get("KELVANE_NO_MEMORY_LIMIT"):
        # A server that loads x/y/x/... without end fails here, not the machine.
        limit = 600 * 1024 * 1024
        resource.prlimit(client.process.pid, resource.RLIMIT_AS, (limit, limit))
    try:
        client.initialize(str(tmp_path))
        uri = open_text(client, tmp_path / "a.fidl", text)
        assert {d["code"] for d in published(client, uri, 1)} == {"W202"}  # imports not needed
        answer = hover(client, uri, 4, 20)  # "UInt32"
        assert "basic type `UInt32`" in answer["result"]["contents"]["value"]
    finally:
        try:
            client.close()
        finally:
            if client.process.poll() is None:
                client.process.kill()
                client.process.wait()

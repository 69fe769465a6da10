"""The whole-language front end against a peer reader of Franca IDL.

Generates a whole-language text of the given size from the constructs that
both readers take (type collections with versions, maps, `array X of T`,
constants, interfaces that extend another, attributes with flags, methods
with in/out arguments and an `error` enumeration, broadcasts) and times, on
the CPU clock, the front end alone (`kelvane_bench --syntax`, median of
several runs) and the pure-Python reader `pyfranca` from PyPI parsing the
same text once. The peer is installed into a virtual environment of its own
(`--peer-venv`, created on first use) and only timed, from a child process.

Usage:
  python bench/peer_bench.py --cpp-bench build/bench/bench/kelvane_bench [--size BYTES]
                             [--peer-venv DIR] [--runs N]
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

PEER_TIMER = r"""
import sys, time
from pyfranca import franca_parser
text = open(sys.argv[1], encoding="utf-8").read()
start = time.process_time()
franca_parser.Parser().parse(text)
print(time.process_time() - start)
"""


def block(i: int) -> str:
    return (
        f"typeCollection Types{i} {{\n"
        f"    version {{ major 1 minor {i % 10} }}\n"
        f"    map Names{i} {{ UInt32 to String }}\n"
        f"    array Bytes{i} of UInt8\n"
        f"    const UInt16 limit{i} = {i % 60000}\n"
        f"    enumeration Mode{i} {{ OFF ON = 1 AUTO = 2 }}\n"
        f"    struct Sample{i} {{ UInt32 id String label Boolean valid }}\n"
        f"}}\n"
        f"interface Service{i} extends Base{i} {{\n"
        f"    version {{ major 2 minor {i % 10} }}\n"
        f"    attribute UInt8 level{i} readonly noSubscriptions\n"
        f"    method fetch{i} {{\n"
        f"        in {{ UInt32 key String filter }}\n"
        f"        out {{ String value UInt8 count }}\n"
        f"        error {{ NOT_FOUND DENIED }}\n"
        f"    }}\n"
        f"    broadcast changed{i} {{ out {{ UInt32 key String value }} }}\n"
        f"}}\n"
    )


def whole_language_text(size: int) -> str:
    parts = ["package org.example.peer\n"]
    total = len(parts[0])
    i = 0
    while total < size:
        part = block(i)
        parts.append(part)
        total += len(part)
        i += 1
    return "".join(parts)


def peer_python(venv: str) -> str:
    python = os.path.join(venv, "bin", "python")
    if not os.path.exists(python):
        subprocess.run([sys.executable, "-m", "venv", venv], check=True)
    check = subprocess.run([python, "-c", "import pyfranca"], capture_output=True)
    if check.returncode != 0:
        subprocess.run([python, "-m", "pip", "install", "-q", "pyfranca"], check=True)
    return python


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cpp-bench", required=True, help="the kelvane_bench program")
    parser.add_argument("--size", type=int, default=10_000_000, help="bytes of text (default 10 MB)")
    parser.add_argument("--runs", type=int, default=5, help="runs of the front end (median)")
    parser.add_argument("--peer-venv", default=".venv-peer", help="where the peer is installed")
    args = parser.parse_args()
    text = whole_language_text(args.size)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "whole.fidl")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        size = len(text.encode())
        out = subprocess.run([args.cpp_bench, "--syntax", "--cpu", "--runs", str(args.runs), path],
                             check=True, capture_output=True, text=True)
        ours = json.loads(out.stdout.strip().splitlines()[-1])
        if ours["syntax_errors"]:
            print(f"the front end reports {ours['syntax_errors']} errors in the generated text")
            return 1
        ours_s = statistics.median(ours["syntax_s"])
        python = peer_python(args.peer_venv)
        peer = subprocess.run([python, "-c", PEER_TIMER, path], check=True, capture_output=True,
                              text=True)
        peer_s = float(peer.stdout.strip().splitlines()[-1])
    print(f"whole-language text: {size} bytes")
    print(f"front end (C++): {ours_s * 1000:10.2f} ms  {size / 1e6 / ours_s:8.1f} MB/s")
    print(f"pyfranca:        {peer_s * 1000:10.2f} ms  {size / 1e6 / peer_s:8.3f} MB/s")
    ratio = peer_s / ours_s
    print(f"front end / pyfranca: {ratio:.0f}x faster (target: at least 300x) "
          f"{'PASS' if ratio >= 300 else 'FAIL'}")
    return 0 if ratio >= 300 else 1


if __name__ == "__main__":
    sys.exit(main())

"""Concurrent use from several threads, and a coarse check that repeated loads
and attribute reads do not grow resident memory."""

from __future__ import annotations

import gc
import os
import threading

import pytest

import kelvane
from api_support import SAMPLE, sample, walk, write_tree


def snapshot(files) -> list:
    return [(f.file_path, str(f), walk(f)) for f in files]


def test_threads_loading_and_reading_at_once(tmp_path):
    write_tree(tmp_path, {"a.fidl": SAMPLE, "sub/b.fidl": SAMPLE.replace("Player", "Recorder")})
    expected_project = snapshot(kelvane.load_fidl_project(tmp_path))
    expected_string = snapshot([sample()])
    shared = sample()  # one tree read from every thread at once
    expected_shared = snapshot([shared])
    failures = []
    start = threading.Barrier(8)

    def work():
        try:
            start.wait()
            for _ in range(40):
                assert snapshot(kelvane.load_fidl_project(tmp_path)) == expected_project
                assert snapshot([sample()]) == expected_string
                assert snapshot([shared]) == expected_shared
                with pytest.raises(ValueError):
                    kelvane.FidlFile(str(tmp_path / "missing.fidl"))
        except BaseException as e:  # reported by the main thread
            failures.append(e)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def resident_bytes() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc")
def test_repeated_loads_and_reads_keep_memory_flat(tmp_path):
    (tmp_path / "a.fidl").write_text(SAMPLE)
    path = str(tmp_path / "a.fidl")

    def rounds(n):
        for _ in range(n):
            f = kelvane.FidlFile(path)
            walk(f)
            kept = f.interfaces[0].methods[0]  # outlives its file object
            del f
            walk(kept)
            walk(sample())
            try:
                kelvane.FidlFile.new_from_string(SAMPLE + "}")
            except ValueError:
                pass

    rounds(500)  # warm-up: allocator pools, class objects, pathlib
    gc.collect()
    before = resident_bytes()
    rounds(5000)
    gc.collect()
    growth = resident_bytes() - before
    assert growth < 4 * 1024 * 1024, f"resident memory grew by {growth} bytes"

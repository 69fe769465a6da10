"""kelvane_tools._native.diagnose and diagnose_file at the level of the raw
tuples that kelvane_tools builds its Diagnostic records from, and the inputs
that only the binding sees: arguments of the wrong type, a str that UTF-8
cannot encode, a file too large for 32-bit offsets. (Where a diagnostic
points is checked by tests/cpp/diagnose_test.cpp; reading files and the
corpus through check_file by test_check_api.py and test_cli_corpus.py.)"""

from __future__ import annotations

from pathlib import Path

import pytest

from kelvane_tools import _native

BROADCAST = "package p\n// é\ninterface I {\n  broadcast b { }\n}\n"


def test_the_tuple_of_a_syntax_error(capfd: pytest.CaptureFixture[str]) -> None:
    [d] = _native.diagnose(BROADCAST)
    code, start, end, message, expected, found, hint, related = d
    data = BROADCAST.encode()
    # Byte offsets: the "é" before the mistake counts two.
    assert (code, start, end, found) == ("E100", 32, 41, "broadcast")
    assert data[start:end] == b"broadcast"
    assert message == "expected `}` or a member declaration, found `broadcast`"
    assert isinstance(expected, tuple) and "`}`" in expected and "`method`" in expected
    assert hint is not None and hint.startswith("broadcasts are not part of the accepted language")
    assert related == ()
    assert _native.diagnose("package p\n") == []
    assert capfd.readouterr() == ("", "")


def test_the_tuple_of_a_duplicate() -> None:
    text = "package p\ninterface I {\n  method m { in { UInt8 a String a } }\n}\n"
    [(code, start, end, message, expected, found, hint, related)] = _native.diagnose(text)
    data = text.encode()
    assert (code, data[start:end], expected, found) == ("E110", b"a", (), None)
    assert message == "duplicate parameter name `a`"
    assert hint is not None and "unique among the `in` parameters" in hint
    [(first_start, first_end, note)] = related
    assert (first_end - first_start, note) == (1, "first declared here")
    assert first_start < start


@pytest.mark.parametrize("argument", [b"package p", 3, None], ids=["bytes", "int", "none"])
def test_diagnose_takes_only_str(argument: object) -> None:
    with pytest.raises(TypeError):
        _native.diagnose(argument)  # type: ignore[arg-type]


def test_a_lone_surrogate_is_not_utf8() -> None:
    # The module refuses such a str too (UnicodeEncodeError).
    [d] = _native.diagnose("package p\n\udcff")
    assert d[:3] == ("E002", 0, 0)


def test_a_file_of_four_gib_is_not_read(tmp_path: Path) -> None:
    huge = tmp_path / "huge.fidl"
    with open(huge, "wb") as f:
        f.truncate(4 * 1024**3 + 1)  # sparse: reading it would take 4 GiB
    text, [d] = _native.diagnose_file(str(huge))
    assert text is None
    assert d[:3] == ("E001", 0, 0)
    assert "4 GiB" in d[3]

"""The entry points FidlFile(file_path) and FidlFile.new_from_string(file_string)
and the argument handling shared with load_fidl_project(dir): results,
ValueError messages, the parse-failure line on file descriptor 1, TypeError
messages and their causes."""

from __future__ import annotations

import os
import pathlib

import pytest

import kelvane

FidlFile = kelvane.FidlFile

NOT_FOUND = 'Could not read file: Os { code: 2, kind: NotFound, message: "No such file or directory" }'
IS_DIRECTORY = 'Could not read file: Os { code: 21, kind: IsADirectory, message: "Is a directory" }'
NUL_IN_PATH = ('Could not read file: Error { kind: InvalidInput, '
               'message: "file name contained an unexpected NUL byte" }')
NOT_REGULAR = 'Could not read file: Error { kind: InvalidInput, message: "not a regular file" }'
INVALID_DATA = ('Could not read file: Error { kind: InvalidData, '
                'message: "stream did not contain valid UTF-8" }')

DUPLICATE_FIELD = "package a\ninterface I {\n struct S {\n UInt8 x\n UInt8 x\n }\n}\n"
NAMELESS_COLLECTION = "package a\ntypeCollection {\n}\n"
DUPLICATE_ENUM_VALUE = "package a\ninterface I {\n enumeration E {\n A = 1\n A\n }\n}\n"


# --- results -------------------------------------------------------------------------------

def test_file_path_is_the_text_given(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "a.fidl").write_text("package a.b\ninterface I {}\n")
    for given in ["sub/a.fidl", "./sub/../sub/a.fidl", str(tmp_path / "sub" / "a.fidl")]:
        f = FidlFile(given)
        assert f.file_path == given
        assert type(f.file_path) is str
        assert [i.name for i in f.interfaces] == ["I"]
    assert FidlFile(file_path="sub/a.fidl").file_path == "sub/a.fidl"


def test_file_text_is_used_as_read(tmp_path):
    # A byte-order mark is not removed, so it is not a valid start of a file.
    path = tmp_path / "bom.fidl"
    path.write_bytes(b"\xef\xbb\xbfpackage a\n")
    with pytest.raises(ValueError, match="^Could not parse file: "):
        FidlFile(str(path))
    path.write_bytes(b"package a\r\ninterface I {}\r\n")
    assert FidlFile(str(path)).interfaces[0].name == "I"


def test_string_source_has_no_path():
    f = FidlFile.new_from_string("package a\n")
    assert f.file_path is None
    assert f.new_from_string(file_string="package b\n").package.path == ["b"]


class Text(str):
    pass


@pytest.mark.parametrize("call", [
    lambda path, text: FidlFile(Text(path)),
    lambda path, text: FidlFile.new_from_string(Text(text)),
    lambda path, text: kelvane.load_fidl_project(Text(os.path.dirname(path)))[0],
])
def test_str_subclasses_are_accepted(tmp_path, call):
    path = tmp_path / "a.fidl"
    path.write_text("package p\n")
    assert call(str(path), "package p\n").package.path == ["p"]


# --- failures ------------------------------------------------------------------------------

def make_fifo(tmp_path):
    path = tmp_path / "pipe.fidl"
    os.mkfifo(path)  # no writer: opening must not wait for one
    return str(path)


def make_file(content: bytes):
    def make(tmp_path):
        path = tmp_path / "x.fidl"
        path.write_bytes(content)
        return str(path)
    return make


@pytest.mark.parametrize("make_path, message", [
    (lambda tmp: str(tmp / "missing.fidl"), NOT_FOUND),
    (lambda tmp: str(tmp), IS_DIRECTORY),
    (lambda tmp: "a\0b.fidl", NUL_IN_PATH),
    (make_fifo, NOT_REGULAR),
    (lambda tmp: "/dev/null", NOT_REGULAR),
    (make_file(b"package a\n// \xff\n"), INVALID_DATA),
    (make_file(b"package a\n\xed\xa0\x80"), INVALID_DATA),
    (make_file(DUPLICATE_FIELD.encode()), "The Field: 'x' already exists!"),
    (make_file(NAMELESS_COLLECTION.encode()),
     "The Type collection requires a name\n" + NAMELESS_COLLECTION),
], ids=["missing", "directory", "nul", "fifo", "device", "invalid_utf8", "surrogate",
        "duplicate_field", "nameless_type_collection"])
def test_file_failures(tmp_path, capfd, make_path, message):
    with pytest.raises(ValueError) as caught:
        FidlFile(make_path(tmp_path))
    assert caught.value.args == (message,)
    assert capfd.readouterr().out == ""


def test_unreadable_file(tmp_path):
    if os.geteuid() == 0:
        pytest.skip("root reads every file")
    path = tmp_path / "locked.fidl"
    path.write_text("package a\n")
    path.chmod(0)
    with pytest.raises(ValueError) as caught:
        FidlFile(str(path))
    assert str(caught.value) == ('Could not read file: Os { code: 13, kind: PermissionDenied, '
                                 'message: "Permission denied" }')


@pytest.mark.parametrize("name, rendered", [
    ("x.fidl", '"x.fidl"'),
    ("it's \"odd\".fidl", '"it\\\'s \\"odd\\".fidl"'),
])
def test_file_parse_failure(tmp_path, monkeypatch, capfd, name, rendered):
    monkeypatch.chdir(tmp_path)
    (tmp_path / name).write_text("package a\ngarbage\n")
    with pytest.raises(ValueError) as caught:
        FidlFile(name)
    assert str(caught.value) == "Could not parse file: " + rendered
    assert capfd.readouterr().out == "Failed with : (true, 10)\n"


@pytest.mark.parametrize("source, message, line", [
    ("", 'Could not parse source string: ""', "Failed with : (false, 0)\n"),
    ('package a\n"x', 'Could not parse source string: "package a\\n\\"x"',
     "Failed with : (true, 10)\n"),
    (DUPLICATE_FIELD, "The Field: 'x' already exists!", ""),
    (DUPLICATE_ENUM_VALUE, "The Enum Value: 'TODO' already exists.\nFirst Enum Value\n"
     "EnumValue {\n    start_position: 42,\n    end_position: 47,\n    annotations: [],\n"
     "    name: \"A\",\n    value: Some(\n        1,\n    ),\n}\nSecond Enum Value\n"
     "EnumValue {\n    start_position: 49,\n    end_position: 50,\n    annotations: [],\n"
     "    name: \"A\",\n    value: None,\n}", ""),
], ids=["empty", "prefix", "duplicate_field", "duplicate_enum_value"])
def test_string_failures(capfd, source, message, line):
    with pytest.raises(ValueError) as caught:
        FidlFile.new_from_string(source)
    assert caught.value.args == (message,)
    assert capfd.readouterr().out == line


# --- argument handling ---------------------------------------------------------------------

CALLABLES = {
    "file": (FidlFile, "FidlFile.__new__()", "file_path"),
    "string": (FidlFile.new_from_string, "FidlFile.new_from_string()", "file_string"),
    "project": (kelvane.load_fidl_project, "load_fidl_project()", "dir"),
}


class Outer:
    class Inner:
        pass


@pytest.mark.parametrize("which", CALLABLES)
@pytest.mark.parametrize("args, kwargs, message", [
    ((), {}, "{full} missing 1 required positional argument: '{param}'"),
    (("a", "b"), {}, "{full} takes 1 positional arguments but 2 were given"),
    (("a", "b", "c"), {}, "{full} takes 1 positional arguments but 3 were given"),
    ((), {"other": "a"}, "{full} got an unexpected keyword argument 'other'"),
    (("a",), {"other": "a"}, "{full} got an unexpected keyword argument 'other'"),
    (("a",), {"{param}": "a"}, "{full} got multiple values for argument '{param}'"),
])
def test_argument_count_and_keywords(which, args, kwargs, message):
    function, full, param = CALLABLES[which]
    kwargs = {k.format(param=param): v for k, v in kwargs.items()}
    with pytest.raises(TypeError) as caught:
        function(*args, **kwargs)
    assert str(caught.value) == message.format(full=full, param=param)
    assert caught.value.__cause__ is None


def conversion(type_name):
    return f"'{type_name}' object cannot be converted to 'PyString'"


NOT_PATH_LIKE = "expected str, bytes or os.PathLike object, not int"


@pytest.mark.parametrize("which, value, cause", [
    ("file", 5, conversion("int")),
    ("string", 5, conversion("int")),
    ("project", 5, NOT_PATH_LIKE),
    ("file", b"a.fidl", conversion("bytes")),
    ("string", b"package a", conversion("bytes")),
    ("project", b".", conversion("bytes")),
    ("file", pathlib.Path("a.fidl"), conversion("PosixPath")),
    ("string", pathlib.Path("a.fidl"), conversion("PosixPath")),
    ("file", Outer.Inner(), conversion("Outer.Inner")),
    ("string", None, conversion("NoneType")),
])
def test_conversion_errors_are_wrapped_with_their_cause(which, value, cause):
    function, _, param = CALLABLES[which]
    with pytest.raises(TypeError) as caught:
        function(value)
    assert str(caught.value) == f"argument '{param}': {cause}"
    original = caught.value.__cause__
    assert type(original) is TypeError and str(original) == cause
    assert caught.value.__context__ is original
    assert caught.value.__suppress_context__


def test_wrapped_error_keeps_its_own_context_inside_an_except_block():
    try:
        raise KeyError("outer")
    except KeyError:
        with pytest.raises(TypeError) as caught:
            FidlFile(5)
    assert caught.value.__context__ is caught.value.__cause__


@pytest.mark.parametrize("which", ["file", "string"])
def test_lone_surrogate_passes_the_encoding_error_through(which):
    function, _, _ = CALLABLES[which]
    with pytest.raises(UnicodeEncodeError) as caught:
        function("a\udc80b")
    assert caught.value.__cause__ is None


class FsPath:
    def __init__(self, value):
        self.value = value

    def __fspath__(self):
        if isinstance(self.value, Exception):
            raise self.value
        return self.value


def test_directory_argument_protocol(tmp_path):
    (tmp_path / "a.fidl").write_text("package a\n")
    for argument in [str(tmp_path), tmp_path, FsPath(str(tmp_path))]:
        assert [f.file_path for f in kelvane.load_fidl_project(argument)] == [
            str(tmp_path / "a.fidl")]
    assert kelvane.load_fidl_project(dir=tmp_path)[0].package.path == ["a"]

    with pytest.raises(TypeError) as caught:
        kelvane.load_fidl_project(FsPath(b"."))
    assert str(caught.value) == "argument 'dir': " + conversion("bytes")

    failure = OSError("from __fspath__")
    with pytest.raises(OSError) as caught:
        kelvane.load_fidl_project(FsPath(failure))
    assert caught.value is failure

    # Not encodable with the file-system encoding: its own error, unchanged.
    with pytest.raises(UnicodeEncodeError):
        kelvane.load_fidl_project("a\ud800")

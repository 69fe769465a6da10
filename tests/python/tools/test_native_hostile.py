"""kelvane_tools._native against hostile arguments: objects whose __fspath__
or __index__ changes or empties the lists the call is reading, and indices
that index nothing.

Every hostile callback runs in a child interpreter (robust_support.run_child)
with the debug allocator, which fills freed memory, so that a use of an
item the callback dropped ends the child, and fails only its own case. An
index out of range raises IndexError whatever its size: it never wraps
modulo 2**32 to another file or declaration."""

from __future__ import annotations

from pathlib import Path
from typing import Any

import pytest
from robust_support import run_child

from kelvane_tools import _native

# What every child runs after the shared prelude: a small project of a file
# that loads (with a type reference) and one that does not, and outcome(),
# which names the exception a call raised.
SETUP = """
from kelvane_tools import _native
import gc

GOOD = b"package p\\ntypeCollection T {\\n  struct S { UInt8 x }\\n  typedef D is S\\n}\\n"
path = os.path.join(work, "good.fidl")
with open(path, "wb") as f:
    f.write(GOOD)
model = _native.load_text(GOOD)
index = _native.build_index([model, None], [[], []])

def outcome(fn):
    try:
        fn()
    except Exception as e:
        return type(e).__name__
    return "ok"
"""

# name -> (code that sets `call`, the outcome it must have)
HOSTILE: dict[str, tuple[str, str]] = {
    # A path whose __fspath__ empties the list of paths being read.
    "load_files-fspath-empties-list": (
        """
paths = []
class P:
    def __fspath__(self):
        paths.clear(); gc.collect()
        return path
paths.extend([P(), P(), P()])
call = lambda: _native.load_files(paths, 1)
""",
        "ok",
    ),
    # ... and then returns no path: the error names the type of the path
    # object, which the list held alone.
    "load_files-fspath-drops-itself": (
        """
paths = []
class P:
    def __fspath__(self):
        paths.clear(); gc.collect()
        return 42
paths.extend([P(), P()])
call = lambda: _native.load_files(paths, 1)
""",
        "TypeError",
    ),
    "load_file-fspath-raises": (
        """
class P:
    def __fspath__(self):
        raise OSError("no")
call = lambda: _native.load_file(P())
""",
        "OSError",
    ),
    # An import target whose __index__ empties the list of models.
    "build_index-index-empties-models": (
        """
models = [model, model, None]
class I:
    def __index__(self):
        models.clear(); gc.collect()
        return 0
call = lambda: _native.build_index(models, [[I()], [I()], []])
""",
        "ok",
    ),
    # ... empties the list of links that holds the list being read.
    "build_index-index-empties-links": (
        """
links = []
class I:
    def __index__(self):
        links.clear(); gc.collect()
        return 0
links.extend([[I(), I(), I()], [], []])
call = lambda: _native.build_index([model, model, None], links)
""",
        "ok",
    ),
    # ... replaces the model that was read before it.
    "build_index-index-replaces-model": (
        """
models = [_native.load_text(GOOD), None]
class I:
    def __index__(self):
        models[0] = None; gc.collect()
        return 1
call = lambda: _native.build_index(models, [[I()], []]).resolutions(0)
""",
        "ok",
    ),
    "build_index-index-raises": (
        """
class I:
    def __index__(self):
        raise KeyError("no")
call = lambda: _native.build_index([model], [[I()]])
""",
        "KeyError",
    ),
    "update_index-index-empties-links": (
        """
links = []
class I:
    def __index__(self):
        links.clear(); gc.collect()
        return 0
links.extend([I(), I(), I()])
call = lambda: _native.update_index(index, 0, model, links)
""",
        "ok",
    ),
    # The file index's __index__ empties the texts read after it.
    "suggest-index-empties-texts": (
        """
texts = []
class I:
    def __index__(self):
        texts.clear(); gc.collect()
        return 0
texts.extend(["Sx" + str(i) for i in range(50)])
call = lambda: index.suggest(I(), -1, texts)
""",
        "ok",
    ),
    "suggest-text-not-str": (
        """
call = lambda: index.suggest(0, -1, ["S", 42])
""",
        "TypeError",
    ),
    "visible_types-index-raises": (
        """
class I:
    def __index__(self):
        raise KeyError("no")
call = lambda: index.visible_types(0, I())
""",
        "KeyError",
    ),
    # The syntax arrays of texts that nest a million deep, hold random
    # bytes, or come in a buffer that is not bytes.
    "syntax-deep-nesting": (
        """
text = b"package a\\ninterface I { const UInt8 X = " + b"(" * 1_000_000 + b"{[" * 200_000 + b"}"
call = lambda: _native.syntax(text)
""",
        "ok",
    ),
    "syntax-random-bytes": (
        """
import random
text = random.Random(3).randbytes(1 << 20)
call = lambda: _native.syntax(text)
""",
        "ok",
    ),
    "syntax-bytearray": (
        """
call = lambda: _native.syntax(bytearray(GOOD))
""",
        "ok",
    ),
    "syntax-str": (
        """
call = lambda: _native.syntax("package a")
""",
        "TypeError",
    ),
    # An __index__ answering an index out of range.
    "children-index-huge": (
        """
class I:
    def __index__(self):
        return 2**64 + 1
call = lambda: model.children(I())
""",
        "IndexError",
    ),
}


@pytest.mark.parametrize("code, expected", HOSTILE.values(), ids=HOSTILE.keys())
def test_hostile_callbacks_raise_or_answer(code: str, expected: str, tmp_path: Path) -> None:
    child = SETUP + code + "\ndone(outcome=outcome(call))\n"
    result = run_child(child, tmp_path, timeout=60, memory_mb=600,
                       extra_env={"PYTHONMALLOC": "debug"})  # fmt: skip
    assert result.facts["outcome"] == expected


# --- indices out of range ---------------------------------------------------

GOOD = b"package p\ntypeCollection T {\n  struct S { UInt8 x }\n  typedef D is S\n}\n"


@pytest.fixture(scope="module")
def model() -> _native.Model:
    loaded = _native.load_text(GOOD)
    assert loaded is not None
    return loaded


@pytest.fixture(scope="module")
def index(model: _native.Model) -> _native.Index:
    # File 1 did not load: it has no declarations or references.
    return _native.build_index([model, None], [[], []])


def _counts(model: _native.Model) -> tuple[int, int]:
    return len(model.declarations()), len(model.references())


# 2**32 and 2**32 + 1 wrap to 0 and 1 in an unchecked 32-bit read.
WRAPS = (2**32, 2**32 + 1, 2**64, -2)

# (method, arguments) with D = declaration count, R = reference count of file 0.
MODEL_CASES = [
    *[("declaration", (i,)) for i in ("D", -1, *WRAPS)],
    *[("reference", (i,)) for i in ("R", -1, *WRAPS)],
    *[("reference_of", (i,)) for i in ("D", -1, *WRAPS)],
    *[("children", (i,)) for i in ("D", *WRAPS)],
]
INDEX_CASES = [
    *[(method, (f,)) for method in ("resolutions", "problems", "dependents") for f in (2, -1, *WRAPS)],
    *[("unused_imports", (f,)) for f in (2, *WRAPS)],
    *[(method, (f, 0)) for method in ("resolution", "candidates") for f in (2, -1, *WRAPS)],
    *[(method, (0, r)) for method in ("resolution", "candidates") for r in ("R", -1, *WRAPS)],
    ("resolution", (1, 0)),  # the file that did not load has no references
    *[(method, (f, 0)) for method in ("references_to", "qualified_name") for f in (2, -1, *WRAPS)],
    *[(method, (0, d)) for method in ("references_to", "qualified_name") for d in ("D", -1, *WRAPS)],
    ("qualified_name", (1, 0)),
    *[(method, (f, -1)) for method in ("visible_types", "suggest") for f in (2, -1, *WRAPS)],
    # -1 (and 0xFFFFFFFF) is "no container"; other indices must name a declaration.
    *[(method, (0, c)) for method in ("visible_types", "suggest") for c in ("D", *WRAPS)],
    ("visible_types", (1, 0)),
    ("update_index", (2,)),
    ("update_index", (2**32,)),
    ("update_index", (-1,)),
]


def _resolve(arguments: tuple[Any, ...], model: _native.Model) -> list[Any]:
    decls, refs = _counts(model)
    return [decls if a == "D" else refs if a == "R" else a for a in arguments]


@pytest.mark.parametrize("method, arguments", MODEL_CASES, ids=[f"{m}{a}" for m, a in MODEL_CASES])
def test_model_index_out_of_range(model: _native.Model, method: str, arguments: tuple[Any, ...]) -> None:
    with pytest.raises(IndexError):
        getattr(model, method)(*_resolve(arguments, model))


@pytest.mark.parametrize("method, arguments", INDEX_CASES, ids=[f"{m}{a}" for m, a in INDEX_CASES])
def test_index_index_out_of_range(
    model: _native.Model, index: _native.Index, method: str, arguments: tuple[Any, ...]
) -> None:
    values = _resolve(arguments, model)
    with pytest.raises(IndexError):
        if method == "update_index":
            _native.update_index(index, values[0], model, [])
        elif method == "suggest":
            index.suggest(*values, ["S"])
        else:
            getattr(index, method)(*values)


def test_in_range_and_none_indices_answer(model: _native.Model, index: _native.Index) -> None:
    decls, refs = _counts(model)
    collection = next(i for i, row in enumerate(model.declarations()) if row[7] == "T")
    assert model.declaration(decls - 1) == model.declarations()[-1]
    assert model.children(-1) == [0, collection]
    rows = model.declarations()
    assert model.children(collection) == [i for i, row in enumerate(rows) if row[1] == collection]
    assert [model.reference_of(i) for i in range(decls)].count(-1) == decls - refs
    assert index.qualified_name(0, collection) == "p.T"
    assert index.resolutions(1) == [] and index.problems(1) == []
    assert index.unused_imports(-1) == [] and index.unused_imports(1) == []
    # No container: -1, or the 0xFFFFFFFF that the project model passes.
    outside = index.visible_types(0, -1)
    assert outside == index.visible_types(0, 0xFFFFFFFF) and "T.S" in outside
    assert "S" in index.visible_types(0, collection) and "S" not in outside
    assert index.suggest(0, collection, ["Sx"]) == ["S"]
    assert index.suggest(0, 0xFFFFFFFF, ["T.Sx"]) == ["T.S"]
    assert _native.update_index(index, True, None, [-5, 2**70]).resolutions(1) == []


@pytest.mark.parametrize("argument", [1.0, "0", None, b"\x00"], ids=["float", "str", "None", "bytes"])
def test_an_index_that_is_no_int_is_a_type_error(
    model: _native.Model, index: _native.Index, argument: object
) -> None:
    for call in (model.declaration, model.children, model.reference_at, index.dependents):
        with pytest.raises(TypeError):
            call(argument)  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        index.resolution(0, argument)  # type: ignore[arg-type]


def test_reference_at_takes_any_offset(model: _native.Model) -> None:
    start = GOOD.index(b"UInt8")
    assert model.reference(model.reference_at(start))[4] == "UInt8"
    for offset in (-1, -(2**70), len(GOOD) + 1, 2**32 + start, 2**70):
        assert model.reference_at(offset) == -1

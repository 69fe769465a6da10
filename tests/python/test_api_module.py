"""The module object and its classes: registration, signatures, what the
classes allow and refuse."""

from __future__ import annotations

import gc
import re
import subprocess
import sys
import types
import weakref

import pytest

import kelvane
from api_support import CLASS_NAMES, FIELDS, MODULE_ITEMS, pick, sample


def test_all_lists_the_items_in_registration_order():
    assert kelvane.__all__ == MODULE_ITEMS
    assert all(hasattr(kelvane, name) for name in MODULE_ITEMS)


def test_second_import_returns_the_same_module():
    import importlib

    assert importlib.import_module("kelvane") is kelvane


def test_reinitialisation_in_one_process_raises_import_error():
    script = (
        "import sys, kelvane\n"
        "first = kelvane\n"
        "del sys.modules['kelvane']\n"
        "for attempt in range(2):\n"
        "    try:\n"
        "        import kelvane\n"
        "        print('imported')\n"
        "    except ImportError:\n"
        "        print('ImportError')\n"
        "print(first._respond_42())\n"
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=60, check=True).stdout
    assert out == "ImportError\nImportError\n42\n"


def test_module_documentation_has_three_lines():
    assert len(kelvane.__doc__.splitlines()) == 3


def test_respond_42():
    assert kelvane._respond_42() == 42
    assert type(kelvane._respond_42()) is int
    with pytest.raises(TypeError):
        kelvane._respond_42(1)


@pytest.mark.parametrize("name, signature", [
    ("_respond_42", "()"),
    ("load_fidl_project", "(dir)"),
])
def test_functions_are_bound_to_the_module(name, signature):
    function = getattr(kelvane, name)
    assert isinstance(function, types.BuiltinFunctionType)
    assert function.__name__ == name
    assert function.__module__ == "kelvane"
    assert function.__self__ is kelvane
    assert function.__text_signature__ == signature
    assert function.__doc__ is None


def test_file_class_signatures():
    assert kelvane.FidlFile.__text_signature__ == "(file_path)"
    assert kelvane.FidlFile.__doc__ is None
    assert kelvane.FidlFile.new_from_string.__text_signature__ == "(file_string)"


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_class_identity(name):
    cls = getattr(kelvane, name)
    assert isinstance(cls, type)
    assert (cls.__module__, cls.__name__, cls.__qualname__) == ("kelvane", name, name)
    assert cls.__bases__ == (object,)


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_classes_cannot_be_subclassed(name):
    with pytest.raises(TypeError, match="is not an acceptable base type"):
        type("Sub", (getattr(kelvane, name),), {})


@pytest.mark.parametrize("name", [n for n in CLASS_NAMES if n != "FidlFile"])
@pytest.mark.parametrize("args, kwargs", [((), {}), ((1,), {}), ((), {"name": "x"})])
def test_only_file_has_a_constructor(name, args, kwargs):
    with pytest.raises(TypeError) as caught:
        getattr(kelvane, name)(*args, **kwargs)
    assert str(caught.value) == f"No constructor defined for {name}"


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_attributes_are_read_only_descriptors_in_field_order(name):
    cls = getattr(kelvane, name)
    descriptors = {k: v for k, v in vars(cls).items()
                   if isinstance(v, types.GetSetDescriptorType)}
    assert list(descriptors) == FIELDS[name]
    assert all(d.__doc__ is None for d in descriptors.values())


@pytest.fixture(scope="module")
def records():
    return pick(sample())


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_instances_refuse_assignment_deletion_and_new_attributes(records, name):
    record = records[name]
    assert type(record).__name__ == name
    field = FIELDS[name][0]
    with pytest.raises(AttributeError):
        setattr(record, field, None)
    with pytest.raises(AttributeError):
        delattr(record, field)
    with pytest.raises(AttributeError):
        record.extra = 1
    assert not hasattr(record, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(record)
    assert not gc.is_tracked(record)


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_repr_equality_and_hash_are_the_identity_defaults(records, name):
    record = records[name]
    assert re.fullmatch(rf"<kelvane\.{name} object at 0x[0-9a-fA-F]+>", repr(record))
    assert record == record
    assert record != pick(sample())[name]
    assert hash(record) == object.__hash__(record)

// Conversion of evaluated values to Python objects (see values.h), and the
// module function evaluate(text).
#define PY_SSIZE_T_CLEAN
#include "tools_binding/values.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "python/boundary.h"
#include "python/py_ref.h"
#include "tools_binding/functions.h"

namespace kelvane::tools {
namespace {

using eval::Value;
using py::PyRef;

// Converts one evaluator value tree into new Python objects by mutual recursion. convert handles
// null values and the cache of compound values, and make builds the object for one value's kind,
// calling convert back for every element, key and field. One Converter is created per
// value_to_python call, so its cache and its references last for exactly one conversion. A
// compound reached twice through the same pointer yields the same Python object both times.
// evaluate hands its argument text to eval::evaluate_text inside py::guarded and converts the
// result, and value_functions exposes evaluate through a null-terminated method table.
class Converter {
 public:
  // Compounds nest as deep as the parser allows (a few hundred levels), so
  // the recursion here is bounded by the syntax tree's.
  PyObject* convert(const eval::ValuePtr& value) {
    // Py_RETURN_NONE returns a new reference to None, so a null value converts to None rather than
    // to a failure.
    if (value == nullptr) Py_RETURN_NONE;
    if (value->is_compound()) {
      // A shared part is converted once; the objects made are kept alive here.
      if (auto it = made_.find(value.get()); it != made_.end()) return Py_NewRef(it->second);
    }
    // make returns a new reference, or null when a Python call fails. Stealing it means every
    // early return below drops it.
    PyRef out = PyRef::steal(make(*value));
    if (!out) return nullptr;
    if (value->is_compound()) {
      // made_ stores a borrowed pointer. The extra reference pushed into keep_ is what keeps that
      // pointer valid after the caller releases its own reference.
      made_.emplace(value.get(), out.get());
      keep_.push_back(PyRef::steal(Py_NewRef(out.get())));
    }
    // release passes the new reference to the caller without decrementing it.
    return out.release();
  }

 private:
  PyObject* make(const Value& v) {
    switch (v.kind) {
      case Value::Kind::Integer: {
        // An integer that fits in 64 bits is built directly. A larger magnitude is written as hex
        // digits, with "-" in front when negative, and Python parses that text in base 16.
        if (const std::optional<std::int64_t> small = v.integer.to_int64())
          return PyLong_FromLongLong(*small);
        const std::string hex = (v.integer.negative() ? "-" : "") + v.integer.to_hex();
        return PyLong_FromString(hex.c_str(), nullptr, 16);
      }
      case Value::Kind::Real: return PyFloat_FromDouble(v.real);
      case Value::Kind::Boolean: return PyBool_FromLong(v.boolean);
      case Value::Kind::String:
        // "replace" turns invalid UTF-8 bytes into U+FFFD instead of failing the conversion.
        return PyUnicode_DecodeUTF8(v.text.data(), static_cast<Py_ssize_t>(v.text.size()), "replace");
      case Value::Kind::List: {
        PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(v.items.size())));
        if (!list) return nullptr;
        for (std::size_t i = 0; i < v.items.size(); ++i) {
          PyObject* item = convert(v.items[i]);
          if (item == nullptr) return nullptr;
          // PyList_SetItem steals item, so no decref follows. If an early return happens, the
          // PyRef frees the partly filled list.
          PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
        }
        return list.release();
      }
      case Value::Kind::Map: {
        PyRef dict = PyRef::steal(PyDict_New());
        if (!dict) return nullptr;
        // PyDict_SetItem does not steal, so k and value are released by their PyRefs after each
        // pair. A repeated key keeps the value of its last pair.
        for (const auto& [key, item] : v.pairs) {
          PyRef k = PyRef::steal(convert(key));
          PyRef value = PyRef::steal(convert(item));
          if (!k || !value || PyDict_SetItem(dict.get(), k.get(), value.get()) != 0) return nullptr;
        }
        return dict.release();
      }
      case Value::Kind::Struct: {
        PyRef dict = PyRef::steal(PyDict_New());
        if (!dict) return nullptr;
        for (const auto& [name, item] : v.fields) {
          // Field names become str keys, decoded the same way as strings, in the order of
          // v.fields.
          PyRef k = PyRef::steal(PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "replace"));
          PyRef value = PyRef::steal(convert(item));
          if (!k || !value || PyDict_SetItem(dict.get(), k.get(), value.get()) != 0) return nullptr;
        }
        return dict.release();
      }
    }
    // This is reached only for a kind the switch does not name, and it gives None.
    Py_RETURN_NONE;
  }

  // Maps the address of each compound converted so far to the borrowed object made from it.
  std::unordered_map<const Value*, PyObject*> made_;
  // Holds one owned reference for each entry of made_.
  std::vector<PyRef> keep_;
};

// evaluate(text: str) -> value | None
PyObject* evaluate(PyObject*, PyObject* args) {
  return py::guarded<PyObject*>(nullptr, "kelvane_tools._native", [&]() -> PyObject* {
    const char* text = nullptr;
    Py_ssize_t size = 0;
    // "s#" yields the UTF-8 buffer and its byte length. The text after ':' names evaluate in
    // argument errors.
    if (!PyArg_ParseTuple(args, "s#:evaluate", &text, &size)) return nullptr;
    const eval::ValuePtr value =
        eval::evaluate_text(std::string_view(text, static_cast<std::size_t>(size)));
    // A null result from evaluate_text becomes None through convert.
    return value_to_python(value);
  });
}

}  // namespace

// A fresh Converter per call means sharing is kept within one value, never across calls.
PyObject* value_to_python(const eval::ValuePtr& value) { return Converter().convert(value); }

const PyMethodDef* value_functions() {
  // The table is static, so the returned pointer stays valid. The all-null entry ends it.
  static PyMethodDef table[] = {
      {"evaluate", evaluate, METH_VARARGS,
       "evaluate(text) -> value | None: an initializer read alone, without names."},
      {nullptr, nullptr, 0, nullptr}};
  return table;
}

}  // namespace kelvane::tools

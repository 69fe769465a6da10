// Diagnostics of one text or file for kelvane_tools: _native.diagnose(text)
// and _native.diagnose_file(path) (the module's language), and their
// whole-language forms diagnose_franca and diagnose_franca_file; thin conversions around the core's
// diagnostic engine (diagnose/diagnose.h). The interpreter lock is released
// while a file is read and a text parsed and diagnosed; nothing is printed.
//
// A diagnostic travels as the tuple
//   (code, start, end, message, expected, found, hint, related)
// with byte offsets into the UTF-8 text; `expected` is a tuple of str,
// `found` and `hint` are str or None, and `related` is a tuple of
// (start, end, message) tuples.
#include <Python.h>

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnose/diagnose.h"
#include "python/boundary.h"
#include "python/py_ref.h"
#include "tools_binding/functions.h"

namespace kelvane::tools {

namespace {

using diagnose::Diagnostic;
using py::PyRef;

// Runs `body` without the interpreter lock. Returns false, with MemoryError
// (or RuntimeError) set, when it threw.
template <class F>
bool without_lock(F&& body) {
  std::exception_ptr thrown;
  PyThreadState* state = PyEval_SaveThread();
  try {
    body();
  } catch (...) {
    thrown = std::current_exception();
  }
  PyEval_RestoreThread(state);
  if (!thrown) return true;
  try {
    std::rethrow_exception(thrown);
  } catch (...) {
    py::set_error_from_current_exception("kelvane_tools._native");
  }
  return false;
}

// A function the interpreter calls: no C++ exception may leave it.
template <class F>
PyObject* guarded(F&& body) {
  return py::guarded<PyObject*>(nullptr, "kelvane_tools._native", std::forward<F>(body));
}

PyObject* to_str(std::string_view text) {
  // "replace": a system error text in an unexpected encoding must not fail the call.
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

PyObject* to_optional_str(const std::optional<std::string>& text) {
  if (!text) return PyRef::new_ref(Py_None).release();
  return to_str(*text);
}

PyObject* related_tuple(const diagnose::Related& related) {
  PyRef message = PyRef::steal(to_str(related.message));
  if (!message) return nullptr;
  return Py_BuildValue("(kkO)", static_cast<unsigned long>(related.start),
                       static_cast<unsigned long>(related.end), message.get());
}

PyObject* diagnostic_tuple(const Diagnostic& d) {
  const std::string_view code = diagnose::code_text(d.code);
  PyRef code_str = PyRef::steal(to_str(code));
  PyRef message = PyRef::steal(to_str(d.message));
  PyRef expected = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(d.expected.size())));
  PyRef found = PyRef::steal(to_optional_str(d.found));
  PyRef hint = PyRef::steal(to_optional_str(d.hint));
  PyRef related = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(d.related.size())));
  if (!code_str || !message || !expected || !found || !hint || !related) return nullptr;
  for (std::size_t i = 0; i < d.expected.size(); ++i) {
    PyObject* item = to_str(d.expected[i]);
    if (!item) return nullptr;
    PyTuple_SetItem(expected.get(), static_cast<Py_ssize_t>(i), item);  // steals
  }
  for (std::size_t i = 0; i < d.related.size(); ++i) {
    PyObject* item = related_tuple(d.related[i]);
    if (!item) return nullptr;
    PyTuple_SetItem(related.get(), static_cast<Py_ssize_t>(i), item);  // steals
  }
  return Py_BuildValue("(OkkOOOOO)", code_str.get(), static_cast<unsigned long>(d.start),
                       static_cast<unsigned long>(d.end), message.get(), expected.get(),
                       found.get(), hint.get(), related.get());
}

// A str that UTF-8 cannot encode (it holds a lone surrogate) has no bytes to
// point into; the module refuses it too.
std::vector<Diagnostic> not_encodable() {
  Diagnostic d;
  d.code = diagnose::Code::kNotUtf8;
  d.message = "the text cannot be encoded as UTF-8: it holds a lone surrogate";
  return {std::move(d)};
}

PyObject* diagnose_text_in(PyObject* argument, diagnose::Dialect dialect) {
  return guarded([&]() -> PyObject* {
    if (!PyUnicode_Check(argument)) {
      PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(argument)));
      if (name)
        PyErr_Format(PyExc_TypeError, "diagnose() argument must be str, not %U", name.get());
      return nullptr;
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(argument, &size);
    if (data == nullptr) {
      if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return nullptr;
      PyErr_Clear();
      return diagnostic_list(not_encodable());
    }
    // The str (held by the caller for the whole call) owns the bytes.
    const std::string_view text(data, static_cast<std::size_t>(size));
    std::vector<Diagnostic> diagnostics;
    if (!without_lock([&] { diagnostics = diagnose::diagnose_text(text, dialect); })) {
      return nullptr;
    }
    return diagnostic_list(diagnostics);
  });
}

PyObject* diagnose_text(PyObject*, PyObject* argument) {
  return diagnose_text_in(argument, diagnose::Dialect::kModule);
}
PyObject* diagnose_franca(PyObject*, PyObject* argument) {
  return diagnose_text_in(argument, diagnose::Dialect::kFranca);
}

PyObject* diagnose_file_in(PyObject* argument, diagnose::Dialect dialect) {
  return guarded([&]() -> PyObject* {
    // str (encoded with the file-system encoding, so names that are not
    // UTF-8 round-trip), bytes, or an os.PathLike of either. A NUL byte in
    // the name is left to the reader, which refuses it (E001).
    PyRef name = PyRef::steal(PyOS_FSPath(argument));
    if (!name) return nullptr;
    PyRef encoded = PyUnicode_Check(name.get())
                        ? PyRef::steal(PyUnicode_EncodeFSDefault(name.get()))
                        : std::move(name);
    if (!encoded) return nullptr;
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(encoded.get(), &data, &size) < 0) return nullptr;
    const std::string_view path(data, static_cast<std::size_t>(size));

    diagnose::FileDiagnosis diagnosis;
    if (!without_lock([&] { diagnosis = diagnose::diagnose_file(path, dialect); })) return nullptr;

    PyRef text = PyRef::steal(to_optional_str(diagnosis.text));
    if (!text) return nullptr;
    PyRef list = PyRef::steal(diagnostic_list(diagnosis.diagnostics));
    if (!list) return nullptr;
    return PyTuple_Pack(2, text.get(), list.get());
  });
}

PyObject* diagnose_file(PyObject*, PyObject* argument) {
  return diagnose_file_in(argument, diagnose::Dialect::kModule);
}
PyObject* diagnose_franca_file(PyObject*, PyObject* argument) {
  return diagnose_file_in(argument, diagnose::Dialect::kFranca);
}

}  // namespace

PyObject* diagnostic_list(const std::vector<Diagnostic>& diagnostics) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(diagnostics.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < diagnostics.size(); ++i) {
    PyObject* item = diagnostic_tuple(diagnostics[i]);
    if (!item) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals
  }
  return list.release();
}

const PyMethodDef* diagnostic_functions() {
  static PyMethodDef table[] = {
      {"diagnose", &diagnose_text, METH_O,
       "diagnose(text, /)\n--\n\n"
       "The diagnostics of a .fidl text: [] when it loads, else one tuple\n"
       "(code, start, end, message, expected, found, hint, related) with byte\n"
       "offsets into the UTF-8 text."},
      {"diagnose_file", &diagnose_file, METH_O,
       "diagnose_file(path, /)\n--\n\n"
       "Reads the file at path (str, bytes or os.PathLike) and returns\n"
       "(text, diagnostics); text is None when the file cannot be read or is\n"
       "not UTF-8."},
      {"diagnose_franca", &diagnose_franca, METH_O,
       "diagnose_franca(text, /)\n--\n\n"
       "Like diagnose, in the whole Franca language: every syntax error and\n"
       "warning of the whole-language front end (sorted by offset), then the\n"
       "duplicate names that the module reports; [] for a clean text."},
      {"diagnose_franca_file", &diagnose_franca_file, METH_O,
       "diagnose_franca_file(path, /)\n--\n\n"
       "Like diagnose_file, in the whole Franca language."},
      {nullptr, nullptr, 0, nullptr}};
  return table;
}

}  // namespace kelvane::tools

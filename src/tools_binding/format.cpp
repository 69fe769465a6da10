// The formatter for kelvane_tools: _native.format_text(text, indent), a thin
// conversion around the core's formatter (format/format.h). The interpreter
// lock is released while the text is parsed and laid out.
#include <Python.h>

#include <string>
#include <string_view>

#include "format/format.h"
#include "python/boundary.h"
#include "python/py_ref.h"
#include "tools_binding/functions.h"

namespace kelvane::tools {

namespace {

using py::PyRef;

PyObject* format_text(PyObject*, PyObject* args) {
  return py::guarded<PyObject*>(nullptr, "kelvane_tools._native", [&]() -> PyObject* {
    PyObject* bytes = nullptr;
    long indent = 0;
    if (!PyArg_ParseTuple(args, "O!l:format_text", &PyBytes_Type, &bytes, &indent)) return nullptr;
    if (indent < 0 || indent > static_cast<long>(format::kMaxIndent)) {
      PyErr_Format(PyExc_ValueError, "indent must be 0 (a tab) to %d spaces, not %ld",
                   static_cast<int>(format::kMaxIndent), indent);
      return nullptr;
    }
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(bytes, &data, &size) < 0) return nullptr;
    if (static_cast<unsigned long long>(size) >= 0xFFFFFFFFull) {
      PyErr_SetString(PyExc_ValueError, "format_text() text must be shorter than 4 GiB");
      return nullptr;
    }
    // The bytes object (held by the caller for the whole call) owns the text.
    const std::string_view text(data, static_cast<std::size_t>(size));
    format::Options options;
    options.indent = static_cast<std::uint32_t>(indent);
    std::string formatted;
    format::FormatError error;
    bool ok = false;
    {
      PyThreadState* state = PyEval_SaveThread();
      struct Restore {
        PyThreadState* state;
        ~Restore() { PyEval_RestoreThread(state); }
      } restore{state};
      auto result = format::format_text(text, options);
      ok = result.ok();
      if (ok) {
        formatted = std::move(result).value();
      } else {
        error = std::move(result).error();
      }
    }
    if (ok) {
      PyRef out = PyRef::steal(
          PyBytes_FromStringAndSize(formatted.data(), static_cast<Py_ssize_t>(formatted.size())));
      if (!out) return nullptr;
      return Py_BuildValue("(Okks)", out.get(), 0ul, 0ul, "");
    }
    PyRef message = PyRef::steal(PyUnicode_DecodeUTF8(
        error.message.data(), static_cast<Py_ssize_t>(error.message.size()), "replace"));
    if (!message) return nullptr;
    return Py_BuildValue("(OkkO)", Py_None, static_cast<unsigned long>(error.start),
                         static_cast<unsigned long>(error.end), message.get());
  });
}

}  // namespace

const PyMethodDef* format_functions() {
  static PyMethodDef table[] = {
      {"format_text", &format_text, METH_VARARGS,
       "format_text(text, indent, /)\n--\n\n"
       "Lays out the .fidl text (bytes) in the house style, indenting by\n"
       "indent spaces per level (0: a tab). Returns (formatted, start, end,\n"
       "message): formatted is the laid-out bytes, or None when the text is\n"
       "refused; then start and end are the byte range of the first syntax\n"
       "error and message says what is wrong."},
      {nullptr, nullptr, 0, nullptr}};
  return table;
}

}  // namespace kelvane::tools

// The formatter for kelvane_tools: _native.format_text(text, indent), a thin
// conversion around the core's formatter (format/format.h). The interpreter
// lock is released while the text is parsed and laid out. A str is read
// through its own UTF-8 form and answered with a str, so that a text is not
// copied into bytes and back on the way (for an ASCII str that form is the
// str's own buffer).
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
    PyObject* source = nullptr;
    long indent = 0;
    if (!PyArg_ParseTuple(args, "Ol:format_text", &source, &indent)) return nullptr;
    const bool is_str = PyUnicode_Check(source);
    if (!is_str && !PyBytes_Check(source)) {
      PyErr_SetString(PyExc_TypeError, "format_text() text must be str or bytes");
      return nullptr;
    }
    if (indent < 0 || indent > static_cast<long>(format::kMaxIndent)) {
      PyErr_Format(PyExc_ValueError, "indent must be 0 (a tab) to %d spaces, not %ld",
                   static_cast<int>(format::kMaxIndent), indent);
      return nullptr;
    }
    const char* data = nullptr;
    Py_ssize_t size = 0;
    if (is_str) {
      // UnicodeEncodeError for a lone surrogate.
      data = PyUnicode_AsUTF8AndSize(source, &size);
      if (data == nullptr) return nullptr;
    } else {
      char* bytes_data = nullptr;
      if (PyBytes_AsStringAndSize(source, &bytes_data, &size) < 0) return nullptr;
      data = bytes_data;
    }
    if (static_cast<unsigned long long>(size) >= 0xFFFFFFFFull) {
      PyErr_SetString(PyExc_ValueError, "format_text() text must be shorter than 4 GiB");
      return nullptr;
    }
    // The str or bytes object (held by the caller for the whole call) owns
    // the text.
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
      // The laid-out text of a str is UTF-8 as the str's was: it changes
      // only blanks and line breaks, which are ASCII.
      PyRef out = PyRef::steal(
          is_str ? PyUnicode_DecodeUTF8(formatted.data(), static_cast<Py_ssize_t>(formatted.size()), "strict")
                 : PyBytes_FromStringAndSize(formatted.data(), static_cast<Py_ssize_t>(formatted.size())));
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
       "Lays out the .fidl text (UTF-8 bytes, or a str) in the house style,\n"
       "indenting by indent spaces per level (0: a tab). Returns (formatted,\n"
       "start, end, message): formatted is the laid-out text, of the type\n"
       "given, or None when the text is refused; then start and end are the\n"
       "byte range (in UTF-8) of the first syntax error and message says what\n"
       "is wrong. A str with a lone surrogate raises UnicodeEncodeError."},
      {nullptr, nullptr, 0, nullptr}};
  return table;
}

}  // namespace kelvane::tools

// _native.completion_context(before: bytes) -> (place, prefix_start, filled):
// what may be typed at the end of `before` (the text up to the cursor), read
// from its syntax tree (syntax/completion.h). `place` is one of
// COMPLETION_PLACES, `prefix_start` the byte offset where the word being
// typed starts, `filled` whether the container around holds a version or a
// member already.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <new>
#include <string_view>

#include "python/boundary.h"
#include "syntax/completion.h"
#include "tools_binding/functions.h"

namespace kelvane::tools {
namespace {

PyObject* completion_context(PyObject*, PyObject* args) {
  return py::guarded<PyObject*>(nullptr, "kelvane_tools._native", [&]() -> PyObject* {
    const char* data = nullptr;
    Py_ssize_t size = 0;
    if (!PyArg_ParseTuple(args, "y#:completion_context", &data, &size)) return nullptr;
    if (static_cast<std::size_t>(size) >= 0xFFFFFFFFu) {
      PyErr_SetString(PyExc_ValueError, "texts of 4 GiB or more are not supported");
      return nullptr;
    }
    syntax::CompletionContext context;
    bool out_of_memory = false;
    Py_BEGIN_ALLOW_THREADS
    try {
      context = syntax::completion_context(std::string_view(data, static_cast<std::size_t>(size)));
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
    Py_END_ALLOW_THREADS
    if (out_of_memory) return PyErr_NoMemory();
    const std::string_view name = syntax::kCompletionPlaceNames[static_cast<int>(context.place)];
    return Py_BuildValue("(s#kO)", name.data(), static_cast<Py_ssize_t>(name.size()),
                         static_cast<unsigned long>(context.prefix_start),
                         context.filled ? Py_True : Py_False);
  });
}

}  // namespace

const PyMethodDef* completion_functions() {
  static PyMethodDef table[] = {
      {"completion_context", completion_context, METH_VARARGS,
       "completion_context(before: bytes) -> (place, prefix_start, filled): what may be typed at "
       "the end of the text before the cursor, read from its syntax tree."},
      {nullptr, nullptr, 0, nullptr}};
  return table;
}

}  // namespace kelvane::tools

// kelvane_tools._native: the native part of the tools package. It exposes the
// core's diagnostics and source positions to the Python code of
// kelvane_tools; the `kelvane` module itself is built separately and is not
// affected by anything here.
//
// Each feature lives in its own source file and contributes a table of
// functions (see tools_binding/functions.h); this file only assembles them.
#include <Python.h>

#include <vector>

#include "tools_binding/functions.h"

namespace kelvane::tools {
namespace {

std::vector<PyMethodDef> g_methods;

PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT, "kelvane_tools._native", nullptr, 0, nullptr, nullptr, nullptr, nullptr,
    nullptr};

}  // namespace
}  // namespace kelvane::tools

PyMODINIT_FUNC PyInit__native() {
  using namespace kelvane::tools;
  if (g_methods.empty()) {
    for (const auto* table : {diagnostic_functions(), model_functions(), syntax_functions(), value_functions(),
                              format_functions(), completion_functions()}) {
      for (const PyMethodDef* m = table; m->ml_name; ++m) g_methods.push_back(*m);
    }
    g_methods.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
    g_module.m_methods = g_methods.data();
  }
  PyObject* module = PyModule_Create(&g_module);
  if (module == nullptr) return nullptr;
  if (add_model_constants(module) != 0 || add_syntax_constants(module) != 0) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}

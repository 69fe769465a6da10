// The function tables of kelvane_tools._native, one per feature file. Each
// returns a static array ending in an entry whose ml_name is null.
#pragma once

#include <Python.h>

#include <vector>

#include "diagnose/diagnostic.h"

namespace kelvane::tools {

// diagnostics.cpp: check_text, check_file.
const PyMethodDef* diagnostic_functions();
// diagnostics.cpp: a new list of diagnostic tuples (see there), or null
// with an exception set.
PyObject* diagnostic_list(const std::vector<diagnose::Diagnostic>& diagnostics);
// model.cpp: the positioned declarations of a loaded file.
const PyMethodDef* model_functions();
// values.cpp: evaluate.
const PyMethodDef* value_functions();
// format.cpp: format_text.
const PyMethodDef* format_functions();
// completion.cpp: what may be typed at a cursor.
const PyMethodDef* completion_functions();
// model.cpp: adds the module's constants (DECLARATION_KINDS); -1 with an
// exception set on failure.
int add_model_constants(PyObject* module);
// syntax.cpp: the tokens and nodes of a text's syntax tree.
const PyMethodDef* syntax_functions();
// syntax.cpp: adds TOKEN_KINDS, NODE_KINDS and KEYWORDS; -1 with an
// exception set on failure.
int add_syntax_constants(PyObject* module);

}  // namespace kelvane::tools

// Values of the core's evaluator (eval/value.h) as Python objects; used by
// the Index type of model.cpp and by the module function evaluate().
#pragma once

#include <Python.h>

#include "eval/value.h"

namespace kelvane::tools {

// A new reference: int, float, bool, str, list (`[a, b]`), dict (`[k => v]`
// and `{ field: v }`), or None for a null value. A part shared by several
// compounds becomes one Python object shared the same way. Null with an
// exception set on failure.
PyObject* value_to_python(const eval::ValuePtr& value);

}  // namespace kelvane::tools

// Diagnostics of one text or file for kelvane_tools.
#include "tools_binding/functions.h"

namespace kelvane::tools {

const PyMethodDef* diagnostic_functions() {
  static PyMethodDef table[] = {{nullptr, nullptr, 0, nullptr}};
  return table;
}

}  // namespace kelvane::tools

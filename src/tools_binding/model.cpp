// The positioned declarations of a loaded file, for kelvane_tools.
#include "tools_binding/functions.h"

namespace kelvane::tools {

const PyMethodDef* model_functions() {
  static PyMethodDef table[] = {{nullptr, nullptr, 0, nullptr}};
  return table;
}

}  // namespace kelvane::tools

// Placeholder; replaced by the module definition.
#include <Python.h>

// The step from a collected model file to the record behind a Python FidlFile.
// The Python objects read the model records themselves (class_records.h), so
// the step moves the model in whole instead of copying it record by record.
#include <utility>

#include "python/class_records.h"

namespace kelvane {

classes::FileRecord convert_fidl_file(FidlFile model) {
  // The source buffer stays: the records' texts are views into it.
  return classes::FileRecord{std::nullopt, std::move(model)};
}

}  // namespace kelvane

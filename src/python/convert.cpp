// The step from a collected model file to the record behind a Python FidlFile.
// The Python objects read the model records themselves (class_records.h), so
// the step moves the model in whole instead of copying it record by record.
#include <utility>

#include "python/class_records.h"

namespace kelvane {

classes::FileRecord convert_fidl_file(FidlFile model) {
  // Python never sees the source text; give its memory back now rather than
  // keep it alive as long as any object of the file.
  model.source.clear();
  model.source.shrink_to_fit();
  return classes::FileRecord{std::nullopt, std::move(model)};
}

}  // namespace kelvane

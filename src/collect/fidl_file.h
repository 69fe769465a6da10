// The file collector: the entry point of the collection stage.
#pragma once

#include <string>

#include "collect/fidl_error.h"
#include "collect/records.h"
#include "parser/publisher.h"

namespace kelvane {

// Walks the compacted tree that parse() built from `source` into a FidlFile,
// which takes over `source`. Returns the first error met; nothing partial.
Result<FidlFile> collect_fidl_file(SourceText source, const Publisher& tree);
// The same for a text given as a string, which the FidlFile takes over.
Result<FidlFile> collect_fidl_file(std::string source, const Publisher& tree);

}  // namespace kelvane

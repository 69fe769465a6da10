// Project discovery: the .fidl files below a directory.
#pragma once

#include <string>
#include <vector>

#include "collect/fidl_error.h"

namespace kelvane {

// Lists the paths (operating-system bytes) of the .fidl files below `dir`,
// depth-first in the system's listing order, following symbolic links.
// A missing path or a non-directory yields an empty list; a directory that
// cannot be listed yields its system error. A directory already on the
// current descent path (a link back to an ancestor) is skipped and adds nothing,
// so cycles of links end. A path holding a NUL byte names nothing: empty list.
Result<std::vector<std::string>, IoError> find_fidl_files(const std::string& dir);

}  // namespace kelvane

// Reading one .fidl file whole into memory, for the file and project loaders
// of the Python module (and for tests and fuzzers that need no interpreter).
#pragma once

#include <string>
#include <string_view>

#include "collect/fidl_error.h"

namespace kelvane {

// Reads the regular file named by `path` (operating-system bytes) to its end
// and checks that its bytes are UTF-8. The text is returned exactly as read:
// no byte-order mark is removed and line endings are kept.
//
// Fails with FileReadFailed carrying:
// - the InvalidInput error for a NUL byte in `path` (nothing is opened);
// - the system error of opening, inspecting or reading the file; a directory
//   gives EISDIR, as a read of it would;
// - the InvalidInput error "not a regular file" for anything else that is not
//   a regular file (FIFO, device, socket), which is never read, so that a FIFO
//   without a writer cannot block the call and a device cannot fill memory;
// - the InvalidData error when the bytes are not UTF-8.
Result<std::string> read_file(std::string_view path);

// read_file for the tools, which never open anything but a regular file:
// the status of `path` is asked for first, and a path that is not a regular
// file is refused unopened (opening a device runs its driver, even without
// blocking). The type is checked again on the open descriptor, for a file
// swapped in between. Fails as read_file does, with the same errors.
Result<std::string> read_regular_file(std::string_view path);

}  // namespace kelvane

// Project discovery: the .fidl files below a directory.
#pragma once

#include <sys/types.h>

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

// Which directories and files a walk takes again when another path reaches them.
enum class Revisit {
  // A directory is entered again unless it is on the current descent path;
  // files are listed under every path that reaches them (the module's walk).
  kOffDescentPath,
  // Each directory (device, inode) is entered once per walk, and each file
  // (device, inode) listed once, under the first path that reaches it, so
  // that links cannot multiply what a walk visits (the tools' walk).
  kNever,
};

// The (device, inode) of a listed file; `known` is false for an entry whose
// status could not be read (a dangling link, say).
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = false;
};

// find_fidl_files with a choice of revisits; the one-argument form is
// Revisit::kOffDescentPath. Entries whose status cannot be read are listed
// in both modes (nothing identifies them). When `identities` is given, it
// receives the identity of each listed path, in the same order.
Result<std::vector<std::string>, IoError> find_fidl_files(
    const std::string& dir, Revisit revisit, std::vector<FileIdentity>* identities = nullptr);

}  // namespace kelvane

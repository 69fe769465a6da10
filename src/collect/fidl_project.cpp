// Project discovery: lists the .fidl files below a directory, depth-first in
// the system's listing order, following symbolic links.
//
// The walk is iterative. Each directory's entries are read completely and the
// directory is closed before any of them is entered, so at most one directory
// handle is open at a time however deep the tree is, and the native stack does
// not grow with depth. A directory whose (device, inode) is already on the
// current descent path is a link back to an ancestor: it is skipped silently
// and adds nothing, which ends symbolic-link cycles.
#include "collect/fidl_project.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

namespace kelvane {

namespace {

// One directory on the current descent path.
struct Frame {
  dev_t dev;
  ino_t ino;
  std::size_t path_length;         // length of this directory's path in the shared buffer
  std::vector<std::string> names;  // its entries, "." and ".." left out, in listing order
  std::size_t next = 0;            // the next entry to visit
};

// True when the last component of `path` has a last "." that is not its first
// byte and is followed by exactly "fidl" (case-sensitive).
bool has_fidl_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "fidl";
}

// Reads the entries of the directory at `path`, except "." and "..".
Result<std::vector<std::string>, IoError> list_directory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return IoError::from_errno(errno);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      const int error = errno;
      ::closedir(dir);
      if (error != 0) return IoError::from_errno(error);
      return names;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    names.emplace_back(name);
  }
}

bool on_descent_path(const std::vector<Frame>& stack, const struct stat& st) {
  for (const Frame& frame : stack) {
    if (frame.dev == st.st_dev && frame.ino == st.st_ino) return true;
  }
  return false;
}

}  // namespace

Result<std::vector<std::string>, IoError> find_fidl_files(const std::string& dir) {
  return find_fidl_files(dir, Revisit::kOffDescentPath);
}

Result<std::vector<std::string>, IoError> find_fidl_files(const std::string& dir, Revisit revisit,
                                                          std::vector<FileIdentity>* identities) {
  std::vector<std::string> found;
  if (identities != nullptr) identities->clear();
  // With Revisit::kNever: every directory entered and every file listed so far.
  std::set<std::pair<dev_t, ino_t>> entered;
  std::set<std::pair<dev_t, ino_t>> listed;
  const bool once = revisit == Revisit::kNever;
  // A path holding a NUL byte cannot name anything: c_str() would silently
  // look up the shorter path before it. It is a failed status query.
  if (dir.find('\0') != std::string::npos) return found;
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return found;

  std::string path = dir;
  std::vector<Frame> stack;
  auto enter = [&](const struct stat& dir_st) -> Result<void, IoError> {
    Result<std::vector<std::string>, IoError> names = list_directory(path);
    if (!names) return std::move(names).error();
    if (once) entered.emplace(dir_st.st_dev, dir_st.st_ino);
    stack.push_back(Frame{dir_st.st_dev, dir_st.st_ino, path.size(), std::move(names).value()});
    return {};
  };
  if (auto done = enter(st); !done) return std::move(done).error();

  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.names.size()) {
      stack.pop_back();
      continue;
    }
    // The entry's path: the directory's, a "/" unless that is empty or already
    // ends in one, then the entry name.
    path.resize(frame.path_length);
    if (!path.empty() && path.back() != '/') path += '/';
    path += frame.names[frame.next];
    ++frame.next;

    const bool known = ::stat(path.c_str(), &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
      if (on_descent_path(stack, st)) continue;
      if (once && entered.count({st.st_dev, st.st_ino}) != 0) continue;
      if (auto done = enter(st); !done) return std::move(done).error();
      continue;
    }
    // Files, dangling links, other kinds and failed queries are listed as they are.
    if (!has_fidl_extension(path)) continue;
    if (once && known && !listed.emplace(st.st_dev, st.st_ino).second) continue;
    found.push_back(path);
    if (identities != nullptr) {
      identities->push_back(known ? FileIdentity{st.st_dev, st.st_ino, true} : FileIdentity{});
    }
  }
  return found;
}

}  // namespace kelvane

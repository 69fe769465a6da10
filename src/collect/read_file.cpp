#include "collect/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/utf8.h"

namespace kelvane {

namespace {

FidlError read_failed(IoError io) {
  return errors::FileReadFailed{std::move(io)};
}

// Closes the descriptor on every way out of read_file.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<std::string> read_file(std::string_view path) {
  // open() would stop at the NUL and read a different file.
  if (path.find('\0') != std::string_view::npos) return read_failed(IoError::nul_in_path());
  const std::string c_path(path);

  // O_NONBLOCK: opening a FIFO that has no writer must not wait for one. It
  // has no effect on reading a regular file.
  FileDescriptor fd(::open(c_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return read_failed(IoError::from_errno(errno));

  struct stat status;
  if (::fstat(fd.get(), &status) != 0) return read_failed(IoError::from_errno(errno));
  if (S_ISDIR(status.st_mode)) return read_failed(IoError::from_errno(EISDIR));
  if (!S_ISREG(status.st_mode)) return read_failed(IoError::not_regular_file());

  // The size is only a hint: the file may grow or shrink while we read. One
  // spare byte lets the final read that sees end of file land without growing.
  std::string text;
  text.resize(status.st_size > 0 ? static_cast<std::size_t>(status.st_size) + 1 : 4096);
  std::size_t filled = 0;
  for (;;) {
    if (filled == text.size()) text.resize(text.size() * 2);
    const ssize_t n = ::read(fd.get(), text.data() + filled, text.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_failed(IoError::from_errno(errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  text.resize(filled);

  if (!is_valid_utf8(text)) return read_failed(IoError::invalid_data());
  return text;
}

Result<std::string> read_regular_file(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return read_failed(IoError::nul_in_path());
  const std::string c_path(path);
  struct stat status;
  if (::stat(c_path.c_str(), &status) != 0) return read_failed(IoError::from_errno(errno));
  if (S_ISDIR(status.st_mode)) return read_failed(IoError::from_errno(EISDIR));
  if (!S_ISREG(status.st_mode)) return read_failed(IoError::not_regular_file());
  return read_file(path);
}

}  // namespace kelvane

#include "load/failure_line.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>

namespace kelvane {

namespace {

// One writer at a time. A plain pthread mutex rather than std::mutex so that
// a child process can reset it: a fork in one thread while another thread
// writes would otherwise leave it locked for good in the child.
pthread_mutex_t g_stdout_mutex = PTHREAD_MUTEX_INITIALIZER;

void reset_in_child() {
  g_stdout_mutex = PTHREAD_MUTEX_INITIALIZER;
}

void lock_stdout() {
  static const bool registered = (::pthread_atfork(nullptr, nullptr, &reset_in_child), true);
  static_cast<void>(registered);
  ::pthread_mutex_lock(&g_stdout_mutex);
}

// Writes all of buf[0, size) to fd 1, resuming after signals and partial
// writes; gives up silently on any other error.
void write_all_to_stdout(const char* buf, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(1, buf, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (n == 0) return;
    buf += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

FailureLine failure_line(const ParseFailure& failure) {
  FailureLine line;
  auto put = [&](std::string_view s) {
    for (const char c : s) line.text[line.size++] = c;
  };
  put("Failed with : (");
  put(failure.matched ? "true" : "false");
  put(", ");
  char digits[10];
  int count = 0;
  std::uint32_t end = failure.end;
  do {
    digits[count++] = static_cast<char>('0' + end % 10);
    end /= 10;
  } while (end != 0);
  while (count > 0) line.text[line.size++] = digits[--count];
  put(")\n");
  return line;
}

void write_failure_line(const ParseFailure& failure) {
  const FailureLine line = failure_line(failure);
  const int saved_errno = errno;
  lock_stdout();
  write_all_to_stdout(line.text, line.size);
  ::pthread_mutex_unlock(&g_stdout_mutex);
  errno = saved_errno;
}

}  // namespace kelvane

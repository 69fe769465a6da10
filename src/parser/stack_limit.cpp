#include "parser/stack_limit.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <new>

namespace kelvane {

namespace {

struct StackRange {
  std::uintptr_t low;   // lowest usable address
  std::uintptr_t high;  // one past the highest
};

// The stack of the process's initial thread. The C library finds it by
// reading /proc/self/maps, which costs as much as parsing a few kilobytes, so
// it is looked up once and kept. No other thread ever runs on that range, and
// it stays mapped for the life of the process, so a frame inside it is always
// on this stack. Published once, never freed (a forked child may publish its
// own).
std::atomic<const StackRange*> g_initial_stack{nullptr};

bool bounds_of_this_thread(StackRange& range) {
  pthread_attr_t attr;
  if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return false;
  void* low = nullptr;
  std::size_t size = 0;
  const bool found = ::pthread_attr_getstack(&attr, &low, &size) == 0 && low != nullptr;
  ::pthread_attr_destroy(&attr);
  if (!found) return false;
  range.low = reinterpret_cast<std::uintptr_t>(low);
  range.high = range.low + size;
  return true;
}

bool is_initial_thread() {
  return ::syscall(SYS_gettid) == ::getpid();
}

}  // namespace

std::uintptr_t stack_limit(std::size_t margin) {
  const std::uintptr_t here = stack_position();
  StackRange range{};
  const StackRange* initial = g_initial_stack.load(std::memory_order_acquire);
  if (initial != nullptr && initial->low <= here && here < initial->high) {
    range = *initial;
  } else {
    if (!bounds_of_this_thread(range) || here < range.low || here >= range.high) return 0;
    if (initial == nullptr && is_initial_thread()) {
      // Without memory for the note the lookup is simply repeated next time.
      if (auto* kept = new (std::nothrow) StackRange(range)) {
        const StackRange* expected = nullptr;
        if (!g_initial_stack.compare_exchange_strong(expected, kept, std::memory_order_acq_rel))
          delete kept;
      }
    }
  }
  // A stack too small for the margin leaves no room at all: every check fails.
  return range.high - range.low > margin ? range.low + margin : range.high;
}

}  // namespace kelvane

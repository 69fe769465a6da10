/*
 * Reports a failed internal check on standard error, naming the condition and its place, and ends
 * the process at once.
 */
#include "common/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace kelvane {

void fatal_error(const char* condition, const char* file, int line) {
  // The message carries the stringized condition with the file and line that KELVANE_CHECK passes
  // in.
  std::fprintf(stderr, "kelvane: fatal internal error: %s (%s:%d)\n", condition, file, line);
  // std::abort does not flush stdio streams, so the flush makes sure the message is written before
  // the process ends.
  std::fflush(stderr);
  std::abort();
}

}  // namespace kelvane

// Fatal internal errors: broken invariants that well-formed use cannot reach.
// They print the failed condition to standard error and abort the process.
// Anything that input from Python can reach must never come here.
#pragma once

namespace kelvane {

[[noreturn]] void fatal_error(const char* condition, const char* file, int line);

}  // namespace kelvane

// Ends the process with a message naming `cond` when it does not hold.
#define KELVANE_CHECK(cond) \
  ((cond) ? static_cast<void>(0) : ::kelvane::fatal_error(#cond, __FILE__, __LINE__))

// The failure line: what the module writes to file descriptor 1 before it
// raises for a text that does not parse, "Failed with : (<matched>, <end>)\n"
// with the values of the ParseFailure. The core never writes it; the module's
// entry points do (with the interpreter lock released), and the tests.
#pragma once

#include <cstddef>
#include <string_view>

#include "parser/parse.h"

namespace kelvane {

// The line for one failure, in a buffer of its own (no allocation).
struct FailureLine {
  char text[40];  // "Failed with : (false, 4294967295)\n" is 35 bytes
  std::size_t size = 0;
  std::string_view view() const { return std::string_view(text, size); }
};
FailureLine failure_line(const ParseFailure& failure);

// Writes the line of `failure` to file descriptor 1 with write(2), one writer
// at a time in the process, so that lines of concurrent calls never mix.
// Interrupted and partial writes are resumed; any other failure (a closed
// descriptor, a broken pipe) is ignored, since the caller reports the failure
// anyway. Blocks while the descriptor cannot take the line (a full pipe), so
// callers that hold a lock others need to drain it must release it first.
// errno is preserved.
void write_failure_line(const ParseFailure& failure);

}  // namespace kelvane

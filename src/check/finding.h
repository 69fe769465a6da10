// What a check of the whole Franca language reports: one finding per
// problem, with the span of the offending name or token, its code and
// message, and the other places involved (the first of two declarations
// that share a name, the members of a cycle...). Spans are byte offsets into
// the text of the file they name (a file index of the ProjectIndex), end
// exclusive. The tools turn findings into their Diagnostics.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::check {

enum class Severity : std::uint8_t {
  Error,    // the reference tooling rejects the model
  Warning,  // accepted, but probably not meant
};

// Another place a finding refers to.
struct Related {
  std::uint32_t file;
  std::uint32_t start, end;
  std::string message;
};

struct Finding {
  std::uint32_t file;
  std::uint32_t start, end;
  Severity severity;
  std::string_view code;  // a literal: "E301", ...
  std::string message;
  std::vector<Related> related;
};

using Findings = std::vector<Finding>;

}  // namespace kelvane::check

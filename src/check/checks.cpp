// run_checks: every family of checks in turn, one line each.
#include "check/checks.h"

#include <algorithm>

namespace kelvane::check {

void run_checks(const project::ProjectIndex& index, Findings& out, const FileSet* only) {
  const std::size_t first = out.size();
  check_structure(index, out, only);
  check_values(index, out, only);
  check_contracts(index, out, only);
  if (only == nullptr) return;
  // What a family finds across files (a cycle's members) may lie in others.
  const auto kept = std::remove_if(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
                                   [&](const Finding& f) { return !wanted(only, f.file); });
  out.erase(kept, out.end());
}

}  // namespace kelvane::check

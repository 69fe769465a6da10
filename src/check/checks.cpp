// run_checks: every family of checks in turn, one line each.
#include "check/checks.h"

namespace kelvane::check {

void run_checks(const project::ProjectIndex& index, Findings& out) {
  check_structure(index, out);
  check_values(index, out);
  check_contracts(index, out);
}

}  // namespace kelvane::check

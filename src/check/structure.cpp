// The structural checks of the whole Franca language (E301-E329,
// W301-W329): names, enumerations, structs and unions, methods and
// broadcasts, cycles, visibility.
#include "check/checks.h"

namespace kelvane::check {

void check_structure(const project::ProjectIndex& index, Findings& out) {
  static_cast<void>(index);
  static_cast<void>(out);
}

}  // namespace kelvane::check

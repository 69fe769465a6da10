// The diagnostic of a text that does not parse (E100): placed at the
// farthest failure, with the expected set, the token found there, a message
// that sums the expected set up as a reader thinks of it ("a member
// declaration" rather than seven keywords) and, for the mistakes people make
// most, a hint. Used by diagnose.cpp; the tests call it directly.
#pragma once

#include <string_view>

#include "diagnose/diagnostic.h"
#include "diagnose/farthest_failure.h"

namespace kelvane::diagnose {

// `failure` must come from find_farthest_failure(text) for a text that does
// not parse.
Diagnostic syntax_error(std::string_view text, const FarthestFailure& failure);

}  // namespace kelvane::diagnose

// The farthest failure of a parse: the furthest byte offset at which a
// literal or byte class of the grammar failed to match, and what was tried
// there. It is the usual error position of a PEG parser: every alternative
// that got further than the others has failed at or before it, so it is the
// first place where the text cannot be read as the grammar wants.
//
// Found by running the grammar once more with the diagnostic engine: the same
// rule table and combinators as parse(), without the first-byte shortcuts and
// with a hook in the literal and byte-class elements. Cold path: run only
// after parse() has rejected a text. Used by the diagnostics (diagnose.cpp),
// the fuzz target and the tests.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "parser/parse.h"
#include "parser/rules.h"

namespace kelvane::diagnose {

// The innermost rules running when an element failed, innermost first.
inline constexpr int kContextDepth = 4;

// A running rule: which, and where it was invoked.
struct Frame {
  Rules rule = Rules::Grammar;
  std::uint32_t start = 0;
};

// One literal or byte class that failed at the farthest offset.
struct Expectation {
  std::string_view text;  // the literal's bytes, or the class as written ("0-9A-Fa-f")
  bool is_class = false;
  // Only blanks or comments could have matched here: a literal of blank bytes
  // or any element of a comment rule.
  bool blank = false;
  // context[0] is the rule that ran the element, context[1] the rule that
  // invoked that one, and so on; `depth` of them are set.
  Frame context[kContextDepth];
  int depth = 0;

  // The rule at `level` (0 = innermost), or nothing past the root.
  bool has(int level) const { return level < depth; }
  Rules rule(int level = 0) const { return context[level].rule; }
};

struct FarthestFailure {
  // The furthest offset at which a literal or class failed; 0 when none did.
  std::uint32_t offset = 0;
  // The distinct (element, innermost rule) pairs that failed at `offset`, in
  // the order they were first tried.
  std::vector<Expectation> expected;
  // The outcome of the root rule, the same as parse() reports.
  bool matched = false;
  std::uint32_t end = 0;
  // Given up because rules nested deeper than the limit; `offset` is where.
  bool abandoned = false;
};

// Runs the grammar over `text` (UTF-8, shorter than 4 GiB) with the nesting
// limit of parse() and returns where and how it failed. For a text that
// parses, `matched` is true, `end` is its length and `offset` and `expected`
// still describe the last tests that failed (the parse's look-ahead).
FarthestFailure find_farthest_failure(std::string_view text, const ParseLimits& limits = {});

}  // namespace kelvane::diagnose

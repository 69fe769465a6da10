/*
 * Runs the root rule over one whole text and returns the finished tree or a ParseFailure; the
 * one-argument form applies the default limits.
 */
#include "parser/parse.h"

#include <cstdint>
#include <limits>

#include "parser/grammar.h"
#include "parser/source.h"
#include "parser/var_name.h"

namespace kelvane {

Result<Publisher, ParseFailure> parse(std::string_view text) {
  return parse(text, ParseLimits{});
}

Result<Publisher, ParseFailure> parse(std::string_view text, const ParseLimits& limits) {
  // Positions are 32-bit: a text whose length does not fit is refused whole.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return ParseFailure{false, 0};
  const Source source(text);
  Publisher tree;
  Context cx(source, tree, limits);
  const Match m = cx.call_rule<grammar::Grammar>(0, 0);
  // Checked before the outcome of the match, so an abandoned parse always reports false and 0,
  // whatever `m` holds.
  if (cx.abandoned()) return ParseFailure{false, 0};
  if (!m.matched || m.end != source.length) return ParseFailure{m.matched, m.end};
  cx.finish();
  return tree;
}

}  // namespace kelvane

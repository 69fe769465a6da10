// The parse entry: runs the grammar over one whole text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "parser/publisher.h"

namespace kelvane {

// The deepest nesting of running rules a parse allows; one level deeper and
// the parse is abandoned. Real files nest about 20 deep; an exponent chain
// such as 1e1e1e... costs two levels per marker, so about 495 markers fit.
// Measured stack use per level: about 100 bytes in an optimised build and
// about 650 bytes unoptimised under AddressSanitizer, i.e. at most about
// 650 KiB at the limit, well inside a worker thread's stack (8 MiB here).
inline constexpr std::uint32_t kMaxRuleDepth = 1000;

// Bounds of one parse; a parse that would pass one is abandoned as a whole.
// Tests lower them; everyone else uses the defaults.
struct ParseLimits {
  // Nesting of rule functions running at once.
  std::uint32_t max_depth = kMaxRuleDepth;
  // Nodes the tree may hold: the next node index must stay below this, and
  // never reach kNoIndex.
  std::uint32_t max_nodes = kNoIndex;
};

// Parses `text` (UTF-8) with the root rule Grammar, without copying it. The
// returned tree holds only offsets into `text`.
//
// Returns the compacted tree when the whole text matches. Otherwise writes
// the line "Failed with : (<matched>, <end>)\n" to file descriptor 1 and
// returns nothing: <matched> and <end> are the outcome of the root rule, or
// "false" and 0 when the parse was abandoned (nesting deeper than the limit,
// a tree outgrowing 32-bit indices, a text of 4 GiB or more).
std::optional<Publisher> parse(std::string_view text);
std::optional<Publisher> parse(std::string_view text, const ParseLimits& limits);

// Where a parse stopped: what the failure line of parse() reports.
struct ParseFailure {
  bool matched = false;    // whether the root rule matched (a prefix of the text)
  std::uint32_t end = 0;   // where it stopped; 0 when the parse was abandoned
};

// The same parse as parse(), for callers that report failures themselves (the
// tools): returns the failure instead of writing the line to descriptor 1.
Result<Publisher, ParseFailure> parse_quietly(std::string_view text,
                                              const ParseLimits& limits = {});

// Writes the failure line for (matched, end) to file descriptor 1 with
// write(2), one writer at a time. Interrupted and partial writes are resumed;
// any other failure (a closed descriptor, a broken pipe) is ignored, since the
// parse result already says that it failed.
void report_parse_failure(bool matched, std::uint32_t end);

}  // namespace kelvane

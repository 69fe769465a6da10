// The parse entry: runs the grammar over one whole text.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The stack a parse leaves unused on the calling thread: on a thread whose
// stack is too small for the nesting limit, the parse is abandoned when less
// than this remains. It covers the deepest stretch between two checks (in an
// optimised build one rule function with the leaf rules inlined into it,
// under 200 bytes) and the C library calls a rule can make there (memory for
// the tree), several times over. It stays small because a Python thread may
// have as little as 32 KiB, of which the interpreter uses most before the
// parse starts: such a thread still parses over 200 levels of nesting (real
// files need about 20). Unoptimised builds nest many more frames per rule,
// and AddressSanitizer makes every frame and allocation several times larger.
#if defined(__SANITIZE_ADDRESS__)
#define KELVANE_STACK_MARGIN (64 * 1024)
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVANE_STACK_MARGIN (64 * 1024)
#endif
#endif
#if !defined(KELVANE_STACK_MARGIN) && !defined(__OPTIMIZE__)
#define KELVANE_STACK_MARGIN (16 * 1024)
#endif
#if !defined(KELVANE_STACK_MARGIN)
#define KELVANE_STACK_MARGIN (8 * 1024)
#endif
inline constexpr std::size_t kStackMargin = KELVANE_STACK_MARGIN;
#undef KELVANE_STACK_MARGIN

// Bounds of one parse; a parse that would pass one is abandoned as a whole.
// Tests change them; everyone else uses the defaults.
struct ParseLimits {
  // Nesting of rule functions running at once.
  std::uint32_t max_depth = kMaxRuleDepth;
  // Stack left unused on the calling thread.
  std::size_t stack_margin = kStackMargin;
  // Nodes the tree may hold: the next node index must stay below this, and
  // never reach kNoIndex.
  std::uint32_t max_nodes = kNoIndex;
};

// How a parse failed: the outcome of the root rule Grammar (`matched` when it
// matched a prefix of the text only, `end` where it stopped), or false and 0
// when the parse was abandoned (nesting deeper than the limit or than the
// calling thread's stack allows, a tree outgrowing 32-bit indices, a text of
// 4 GiB or more).
struct ParseFailure {
  bool matched = false;
  std::uint32_t end = 0;
  bool operator==(const ParseFailure&) const = default;
};

// Parses `text` (UTF-8) with the root rule Grammar, without copying it. The
// returned tree holds only offsets into `text`. Returns the compacted tree
// when the whole text matches, otherwise how it failed. Writes nothing.
Result<Publisher, ParseFailure> parse(std::string_view text);
Result<Publisher, ParseFailure> parse(std::string_view text, const ParseLimits& limits);

}  // namespace kelvane

// The parse entry: runs the grammar over one whole text.
#pragma once

#include <optional>
#include <string_view>

#include "parser/publisher.h"

namespace kelvane {

// Parses `text` (UTF-8) with the root rule Grammar. Returns the compacted tree
// when the whole text matches. Otherwise writes the line
// "Failed with : (<matched>, <end>)\n" to file descriptor 1 and returns nothing.
std::optional<Publisher> parse(std::string_view text);

}  // namespace kelvane

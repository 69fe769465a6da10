// Version blocks: "version { major N minor M }".
#include "collect/collectors.h"

namespace kelvane {

Result<std::uint64_t> read_version_number(std::string_view source, const Publisher& tree,
                                          std::uint32_t node) {
  for (std::uint32_t index : tree.children(node)) {
    const Node& child = tree.node(index);
    switch (child.rule) {
      case Rules::annotation_block:
      case Rules::open_bracket:
      case Rules::close_bracket:
      case Rules::comment:
      case Rules::multiline_comment:
        break;
      // The first digits decide; later children are never looked at.
      case Rules::digits:
        return convert_integer(node_view(child, source));
      default:
        return unexpected_node(child.rule, labels::kVersion);
    }
  }
  return internal_bug(bug_texts::kVersionDigits);
}

Result<Version> collect_version(std::string_view source, const Publisher& tree,
                                std::uint32_t node) {
  const Node& self = tree.node(node);
  Version version;
  version.start_position = self.start;
  version.end_position = self.end;

  for (std::uint32_t index : tree.children(node)) {
    const Node& child = tree.node(index);
    switch (child.rule) {
      case Rules::annotation_block:
      case Rules::open_bracket:
      case Rules::close_bracket:
      case Rules::comment:
      case Rules::multiline_comment:
        break;
      case Rules::major:
      case Rules::minor: {
        Result<std::uint64_t> number = read_version_number(source, tree, index);
        if (!number) return std::move(number).error();
        // Only the low 32 bits are kept: 4294967296 is stored as 0, by design
        // of the record, and there is no range error.
        const auto low = static_cast<std::uint32_t>(number.value());
        (child.rule == Rules::major ? version.major : version.minor) = low;
        break;
      }
      default:
        return unexpected_node(child.rule, labels::kVersion);
    }
  }
  return version;
}

}  // namespace kelvane

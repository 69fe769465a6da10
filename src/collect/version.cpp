// Version blocks: "version { major N minor M }".
#include "collect/collectors.h"

namespace kelvane {

Result<std::uint64_t> read_version_number(std::string_view source, const Publisher& tree,
                                          std::uint32_t node) {
  for (const std::uint32_t index : tree.children(node)) {
    const Node& child = tree.node(index);
    if (kAnnotationsBracketsAndComments.has(child.rule)) continue;
    // The first digits decide; later children are never looked at.
    if (child.rule != Rules::digits) return unexpected_node(child.rule, labels::kVersion);
    return convert_integer(node_view(child, source));
  }
  return internal_bug(bug_texts::kVersionDigits);
}

Result<Version> collect_version(std::string_view source, const Publisher& tree,
                                std::uint32_t node) {
  Version version = record_spanning<Version>(tree.node(node));
  Status walked =
      for_each_child(tree, node, kAnnotationsBracketsAndComments,
                     [&](std::uint32_t index, const Node& child) -> Status {
                       switch (child.rule) {
                         case Rules::major:
                         case Rules::minor: {
                           Result<std::uint64_t> number = read_version_number(source, tree, index);
                           if (!number) return std::move(number).error();
                           // Only the low 32 bits are kept: 4294967296 is stored as 0, by
                           // design of the record, and there is no range error.
                           const auto low = static_cast<std::uint32_t>(number.value());
                           (child.rule == Rules::major ? version.major : version.minor) = low;
                           return {};
                         }
                         default:
                           return unexpected_node(child.rule, labels::kVersion);
                       }
                     });
  if (!walked) return std::move(walked).error();
  return version;
}

}  // namespace kelvane

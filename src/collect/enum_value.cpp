// Enumerators: a name and an optional unsigned value.
#include <utility>

#include "collect/collectors.h"

namespace kelvane {

// Builds an EnumValue from the node's children: an optional annotation block, a required name and
// an optional number; comment children are passed over by kComments, and every other rule fails
// with unexpected_node.
Result<EnumValue> collect_enum_value(std::string_view source, const Publisher& tree,
                                     std::uint32_t node, RecordStore& store) {
  EnumValue value = record_spanning<EnumValue>(tree.node(node));
  Pending<TextView> name(bug_texts::kEnumValueName);

  Status walked =
      for_each_child(tree, node, kComments, [&](std::uint32_t index, const Node& child) -> Status {
        switch (child.rule) {
          case Rules::annotation_block:
            return replace_annotations(value.annotations, source, tree, index, store);
          case Rules::variable_name:
            return name.set(node_view(child, source));
          case Rules::number: {
            Result<std::uint64_t> number = convert_integer(node_view(child, source));
            if (!number) return std::move(number).error();
            // Without a number child, value.value keeps whatever record_spanning gave it; a
            // conversion error aborts the whole walk.
            value.value = number.value();
            return {};
          }
          default:
            return unexpected_node(child.rule, labels::kEnumValue);
        }
      });
  // The walk's error comes first, so an unexpected child is reported even when the name is also
  // missing.
  if (!walked) return std::move(walked).error();
  if (name.missing()) return name.error();
  value.name = name.take();
  return value;
}

}  // namespace kelvane

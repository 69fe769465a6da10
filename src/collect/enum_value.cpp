// Enumerators: a name and an optional unsigned value.
#include <utility>

#include "collect/collectors.h"

namespace kelvane {

Result<EnumValue> collect_enum_value(std::string_view source, const Publisher& tree,
                                     std::uint32_t node) {
  const Node& self = tree.node(node);
  EnumValue value;
  value.start_position = self.start;
  value.end_position = self.end;
  Pending<TextView> name(bug_texts::kEnumValueName);

  for (std::uint32_t index : tree.children(node)) {
    const Node& child = tree.node(index);
    switch (child.rule) {
      case Rules::comment:
      case Rules::multiline_comment:
        break;
      case Rules::annotation_block: {
        Status replaced = replace_annotations(value.annotations, source, tree, index);
        if (!replaced) return std::move(replaced).error();
        break;
      }
      case Rules::variable_name:
        name.set(node_view(child, source));
        break;
      case Rules::number: {
        Result<std::uint64_t> number = convert_integer(node_view(child, source));
        if (!number) return std::move(number).error();
        value.value = number.value();
        break;
      }
      default:
        return unexpected_node(child.rule, labels::kEnumValue);
    }
  }
  if (name.missing()) return name.error();
  value.name = name.take();
  return value;
}

}  // namespace kelvane

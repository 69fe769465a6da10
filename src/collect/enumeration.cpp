// Enumerations: a name and uniquely named enumerators.
#include <utility>

#include "collect/collectors.h"

namespace kelvane {

Result<Enumeration> collect_enumeration(std::string_view source, const Publisher& tree,
                                        std::uint32_t node) {
  const Node& self = tree.node(node);
  Enumeration enumeration;
  enumeration.start_position = self.start;
  enumeration.end_position = self.end;
  Pending<TextView> name(bug_texts::kEnumerationName);
  enumeration.values.reserve(ChildCounts(tree, node)[Rules::enum_value]);
  NameIndex value_names;

  for (std::uint32_t index : tree.children(node)) {
    const Node& child = tree.node(index);
    switch (child.rule) {
      case Rules::open_bracket:
      case Rules::close_bracket:
      case Rules::comment:
      case Rules::multiline_comment:
        break;
      case Rules::annotation_block: {
        Status replaced = replace_annotations(enumeration.annotations, source, tree, index);
        if (!replaced) return std::move(replaced).error();
        break;
      }
      case Rules::type_dec:
        name.set(node_view(child, source));
        break;
      // Only names must be unique; two enumerators may share a value.
      case Rules::enum_value: {
        Status pushed = push_collected(enumeration.values, collect_enum_value(source, tree, index),
                                       value_names);
        if (!pushed) return std::move(pushed).error();
        break;
      }
      default:
        return unexpected_node(child.rule, labels::kEnumeration);
    }
  }
  if (name.missing()) return name.error();
  enumeration.name = name.take();
  return enumeration;
}

}  // namespace kelvane

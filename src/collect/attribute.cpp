// Attributes of an interface: a name and the complete text of the type.
#include <utility>

#include "collect/collectors.h"

namespace kelvane {

Result<Attribute> collect_attribute(std::string_view source, const Publisher& tree,
                                    std::uint32_t node) {
  const Node& self = tree.node(node);
  Attribute attribute;
  attribute.start_position = self.start;
  attribute.end_position = self.end;
  Pending<TextView> name(bug_texts::kAttributeName);
  Pending<TextView> type_n(bug_texts::kAttributeName);

  for (std::uint32_t index : tree.children(node)) {
    const Node& child = tree.node(index);
    switch (child.rule) {
      case Rules::comment:
      case Rules::multiline_comment:
        break;
      case Rules::annotation_block: {
        Status replaced = replace_annotations(attribute.annotations, source, tree, index);
        if (!replaced) return std::move(replaced).error();
        break;
      }
      case Rules::variable_name:
        name.set(node_view(child, source));
        break;
      // Unlike fields, an attribute keeps any array suffix in its type text.
      case Rules::type_ref:
        type_n.set(node_view(child, source));
        break;
      default:
        return unexpected_node(child.rule, labels::kAttribute);
    }
  }
  if (name.missing()) return name.error();
  if (type_n.missing()) return type_n.error();
  attribute.name = name.take();
  attribute.type_n = type_n.take();
  return attribute;
}

}  // namespace kelvane

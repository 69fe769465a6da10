// Attributes of an interface: a name and the complete text of the type.
#include <utility>

#include "collect/collectors.h"

namespace kelvane {

Result<Attribute> collect_attribute(std::string_view source, const Publisher& tree,
                                    std::uint32_t node, RecordStore& store) {
  Attribute attribute = record_spanning<Attribute>(tree.node(node));
  Pending<TextView> name(bug_texts::kAttributeName);
  Pending<TextView> type_n(bug_texts::kAttributeName);

  Status walked =
      for_each_child(tree, node, kComments, [&](std::uint32_t index, const Node& child) -> Status {
        switch (child.rule) {
          case Rules::annotation_block:
            return replace_annotations(attribute.annotations, source, tree, index, store);
          case Rules::variable_name:
            return name.set(node_view(child, source));
          // Unlike fields, an attribute keeps any array suffix in its type text.
          case Rules::type_ref:
            return type_n.set(node_view(child, source));
          default:
            return unexpected_node(child.rule, labels::kAttribute);
        }
      });
  if (!walked) return std::move(walked).error();
  if (name.missing()) return name.error();
  if (type_n.missing()) return type_n.error();
  attribute.name = name.take();
  attribute.type_n = type_n.take();
  return attribute;
}

}  // namespace kelvane

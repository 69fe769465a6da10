// Type references of typedefs and variable declarations: the dotted name and
// whether an array suffix follows it.
#include "collect/collectors.h"

namespace kelvane {

Result<TypeRef> read_type_ref(std::string_view source, const Publisher& tree, std::uint32_t node) {
  const Node& self = tree.node(node);
  const Node* last = nullptr;
  for (std::uint32_t index : tree.children(node)) {
    const Node& child = tree.node(index);
    if (child.rule != Rules::array) return unexpected_node(child.rule, labels::kTypeRef);
    last = &child;
  }
  if (last == nullptr) return TypeRef{node_view(self, source), false};
  // The array node starts right after the name, so this drops the suffix
  // together with any blanks or comments before its "[".
  return TypeRef{span_view(source, self.start, last->start), true};
}

}  // namespace kelvane

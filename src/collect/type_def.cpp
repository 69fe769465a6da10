// Type definitions: "typedef Name is Type".
#include <utility>

#include "collect/collectors.h"

namespace kelvane {

Result<TypeDef> collect_typedef(std::string_view source, const Publisher& tree,
                                std::uint32_t node) {
  const Node& self = tree.node(node);
  TypeDef typedef_;
  typedef_.start_position = self.start;
  typedef_.end_position = self.end;
  Pending<TextView> name(bug_texts::kTypeDefName);
  Pending<TypeRef> type(bug_texts::kTypeDefName);

  for (std::uint32_t index : tree.children(node)) {
    const Node& child = tree.node(index);
    switch (child.rule) {
      case Rules::comment:
      case Rules::multiline_comment:
        break;
      case Rules::annotation_block: {
        Status replaced = replace_annotations(typedef_.annotations, source, tree, index);
        if (!replaced) return std::move(replaced).error();
        break;
      }
      case Rules::type_dec:
        name.set(node_view(child, source));
        break;
      case Rules::type_ref: {
        Result<TypeRef> ref = read_type_ref(source, tree, index);
        if (!ref) return std::move(ref).error();
        type.set(std::move(ref).value());
        break;
      }
      default:
        return unexpected_node(child.rule, labels::kTypeDef);
    }
  }
  if (name.missing()) return name.error();
  if (type.missing()) return type.error();
  typedef_.name = name.take();
  TypeRef&& ref = type.take();
  typedef_.type_n = std::move(ref.type_n);
  typedef_.is_array = ref.is_array;
  return typedef_;
}

}  // namespace kelvane

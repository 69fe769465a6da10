// Type definitions: "typedef Name is Type".
#include <utility>

#include "collect/collectors.h"

namespace kelvane {

Result<TypeDef> collect_typedef(std::string_view source, const Publisher& tree, std::uint32_t node,
                                RecordStore& store) {
  TypeDef typedef_ = record_spanning<TypeDef>(tree.node(node));
  Pending<TextView> name(bug_texts::kTypeDefName);
  Pending<TypeRef> type(bug_texts::kTypeDefName);

  // Only comments are skipped here. Any other child outside the three handled rules is reported as
  // unexpected.
  Status walked =
      for_each_child(tree, node, kComments, [&](std::uint32_t index, const Node& child) -> Status {
        switch (child.rule) {
          case Rules::annotation_block:
            return replace_annotations(typedef_.annotations, source, tree, index, store);
          case Rules::type_dec:
            return name.set(node_view(child, source));
          case Rules::type_ref:
            return set_type_ref(type, source, tree, index);
          default:
            return unexpected_node(child.rule, labels::kTypeDef);
        }
      });
  // Errors are checked in a fixed order: walk errors first, then a missing name, then a missing
  // type reference.
  if (!walked) return std::move(walked).error();
  if (name.missing()) return name.error();
  if (type.missing()) return type.error();
  typedef_.name = name.take();
  // The type reference is split in two: type_n keeps the type without its array suffix, and
  // is_array records whether that suffix was present.
  TypeRef&& ref = type.take();
  typedef_.type_n = std::move(ref.type_n);
  typedef_.is_array = ref.is_array;
  return typedef_;
}

}  // namespace kelvane

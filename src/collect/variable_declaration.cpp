// Variable declarations (structure fields and method parameters) and the
// uniqueness of their names within one list.
#include <utility>

#include "collect/collectors.h"

namespace kelvane {

Status push_unique_field(StoreVector<VariableDeclaration>& list, VariableDeclaration&& declaration,
                         NameIndex& names, FieldList kind) {
  // The lookup runs before the append, so the new name is compared only with the names already in
  // the list. `appended` runs after it, with the same list, so `names` is handed every list change
  // in the same order.
  if (const std::uint32_t existing = names.find(list, declaration.name); existing != kNoIndex) {
    // The error owns a copy of the name. It also keeps the earlier declaration's name as `first`
    // and the new one as `second`, both views into the source, which the diagnostic engine turns
    // into the related place and the error place.
    return FidlError(errors::DuplicateField{std::string(declaration.name), list[existing].name,
                                            declaration.name, kind});
  }
  list.push_back(std::move(declaration));
  names.appended(list);
  return {};
}

Status push_collected_field(StoreVector<VariableDeclaration>& list,
                            Result<VariableDeclaration>&& collected, NameIndex& names,
                            FieldList kind) {
  // A failed collection is handed up unchanged and nothing is appended, so `list` and `names` stay
  // as they were.
  if (!collected) return std::move(collected).error();
  return push_unique_field(list, std::move(collected).value(), names, kind);
}

Result<VariableDeclaration> collect_variable_declaration(std::string_view source,
                                                         const Publisher& tree, std::uint32_t node,
                                                         RecordStore& store) {
  // The record starts out spanning the whole declaration node; name, type and annotations are
  // filled in from the children.
  VariableDeclaration declaration = record_spanning<VariableDeclaration>(tree.node(node));
  // Each Pending holds the internal-bug text that its error() reports when the grammar gave no
  // such child.
  Pending<TextView> name(bug_texts::kVariableName);
  Pending<TypeRef> type(bug_texts::kVariableType);

  // Comment children are skipped by the walk; the rules handled here are annotations, the type
  // reference and the name, and any other rule is an error.
  Status walked =
      for_each_child(tree, node, kComments, [&](std::uint32_t index, const Node& child) -> Status {
        switch (child.rule) {
          case Rules::annotation_block:
            return replace_annotations(declaration.annotations, source, tree, index, store);
          case Rules::type_ref:
            return set_type_ref(type, source, tree, index);
          case Rules::variable_name:
            return name.set(node_view(child, source));
          default:
            return unexpected_node(child.rule, labels::kVariableDeclaration);
        }
      });
  if (!walked) return std::move(walked).error();
  // The name is checked before the type, so a declaration that lacks both reports the missing
  // name.
  if (name.missing()) return name.error();
  if (type.missing()) return type.error();
  declaration.name = name.take();
  // The type reference is split into the record's two fields: the dotted name without any array
  // suffix, and whether that suffix was present.
  TypeRef&& ref = type.take();
  declaration.type_n = std::move(ref.type_n);
  declaration.is_array = ref.is_array;
  return declaration;
}

}  // namespace kelvane

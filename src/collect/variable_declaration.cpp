// Variable declarations (structure fields and method parameters) and the
// uniqueness of their names within one list.
#include <utility>

#include "collect/collectors.h"

namespace kelvane {

Status push_unique_field(std::vector<VariableDeclaration>& list, VariableDeclaration&& declaration,
                         NameIndex& names, FieldList kind) {
  if (const std::uint32_t existing = names.find(list, declaration.name); existing != kNoIndex) {
    return FidlError(errors::DuplicateField{std::string(declaration.name), list[existing].name,
                                            declaration.name, kind});
  }
  list.push_back(std::move(declaration));
  names.appended(list);
  return {};
}

Result<VariableDeclaration> collect_variable_declaration(std::string_view source,
                                                         const Publisher& tree,
                                                         std::uint32_t node) {
  const Node& self = tree.node(node);
  VariableDeclaration declaration;
  declaration.start_position = self.start;
  declaration.end_position = self.end;
  Pending<TextView> name(bug_texts::kVariableName);
  Pending<TypeRef> type(bug_texts::kVariableType);

  for (std::uint32_t index : tree.children(node)) {
    const Node& child = tree.node(index);
    switch (child.rule) {
      case Rules::comment:
      case Rules::multiline_comment:
        break;
      case Rules::annotation_block: {
        Status replaced = replace_annotations(declaration.annotations, source, tree, index);
        if (!replaced) return std::move(replaced).error();
        break;
      }
      case Rules::type_ref: {
        Result<TypeRef> ref = read_type_ref(source, tree, index);
        if (!ref) return std::move(ref).error();
        type.set(std::move(ref).value());
        break;
      }
      case Rules::variable_name:
        name.set(node_view(child, source));
        break;
      default:
        return unexpected_node(child.rule, labels::kVariableDeclaration);
    }
  }
  if (name.missing()) return name.error();
  if (type.missing()) return type.error();
  declaration.name = name.take();
  TypeRef&& ref = type.take();
  declaration.type_n = std::move(ref.type_n);
  declaration.is_array = ref.is_array;
  return declaration;
}

}  // namespace kelvane

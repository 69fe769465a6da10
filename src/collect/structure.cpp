// Structures: a name and uniquely named fields.
#include <utility>

#include "collect/collectors.h"

namespace kelvane {

Result<Structure> collect_structure(std::string_view source, const Publisher& tree,
                                    std::uint32_t node) {
  const Node& self = tree.node(node);
  Structure structure;
  structure.start_position = self.start;
  structure.end_position = self.end;
  Pending<TextView> name(bug_texts::kStructureName);
  structure.contents.reserve(ChildCounts(tree, node)[Rules::variable_declaration]);
  NameIndex field_names;

  for (std::uint32_t index : tree.children(node)) {
    const Node& child = tree.node(index);
    switch (child.rule) {
      case Rules::open_bracket:
      case Rules::close_bracket:
      case Rules::comment:
      case Rules::multiline_comment:
        break;
      case Rules::annotation_block: {
        Status replaced = replace_annotations(structure.annotations, source, tree, index);
        if (!replaced) return std::move(replaced).error();
        break;
      }
      case Rules::type_dec:
        name.set(node_view(child, source));
        break;
      case Rules::variable_declaration: {
        Result<VariableDeclaration> field = collect_variable_declaration(source, tree, index);
        if (!field) return std::move(field).error();
        Status pushed =
            push_unique_field(structure.contents, std::move(field).value(), field_names);
        if (!pushed) return std::move(pushed).error();
        break;
      }
      default:
        return unexpected_node(child.rule, labels::kStructure);
    }
  }
  if (name.missing()) return name.error();
  structure.name = name.take();
  return structure;
}

}  // namespace kelvane

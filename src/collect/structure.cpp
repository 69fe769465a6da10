// Structures: a name and uniquely named fields.
#include <utility>

#include "collect/collectors.h"

namespace kelvane {

Result<Structure> collect_structure(std::string_view source, const Publisher& tree,
                                    std::uint32_t node, RecordStore& store) {
  Structure structure = record_spanning<Structure>(tree.node(node));
  Pending<TextView> name(bug_texts::kStructureName);
  // The reserve matches the number of counted variable_declaration children, so the StoreVector
  // never reallocates. as_list can then view the records where they already sit in the store.
  StoreVector<VariableDeclaration> contents(store);
  contents.reserve(ChildCounts(tree, node)[Rules::variable_declaration]);
  // field_names lives for the whole walk, so each push sees the names of every field pushed before
  // it.
  NameIndex field_names;

  Status walked = for_each_child(
      tree, node, kBracketsAndComments, [&](std::uint32_t index, const Node& child) -> Status {
        switch (child.rule) {
          case Rules::annotation_block:
            return replace_annotations(structure.annotations, source, tree, index, store);
          case Rules::type_dec:
            return name.set(node_view(child, source));
          case Rules::variable_declaration:
            return push_collected_field(
                contents, collect_variable_declaration(source, tree, index, store), field_names);
          default:
            return unexpected_node(child.rule, labels::kStructure);
        }
      });
  // Errors from the walk take precedence over a missing name. The name is checked only after every
  // child has been collected.
  if (!walked) return std::move(walked).error();
  if (name.missing()) return name.error();
  structure.name = name.take();
  structure.contents = as_list(contents);
  return structure;
}

}  // namespace kelvane

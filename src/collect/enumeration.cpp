// Enumerations: a name and uniquely named enumerators.
#include <utility>

#include "collect/collectors.h"

namespace kelvane {

// Builds an Enumeration from its node's children (annotations, the type_dec name and the
// enumerators), skipping brackets and comments through kBracketsAndComments; any other rule fails
// with unexpected_node.
Result<Enumeration> collect_enumeration(std::string_view source, const Publisher& tree,
                                        std::uint32_t node, RecordStore& store) {
  Enumeration enumeration = record_spanning<Enumeration>(tree.node(node));
  Pending<TextView> name(bug_texts::kEnumerationName);
  StoreVector<EnumValue> values(store);
  // Counts the enum_value children up front so that pushing into the store-backed list does not
  // regrow it.
  values.reserve(ChildCounts(tree, node)[Rules::enum_value]);
  NameIndex value_names;

  Status walked = for_each_child(
      tree, node, kBracketsAndComments, [&](std::uint32_t index, const Node& child) -> Status {
        switch (child.rule) {
          case Rules::annotation_block:
            return replace_annotations(enumeration.annotations, source, tree, index, store);
          case Rules::type_dec:
            return name.set(node_view(child, source));
          // Only names must be unique; two enumerators may share a value.
          case Rules::enum_value:
            // value_names lives only for this call, so a name clash is detected between
            // enumerators of one enumeration, never across enumerations.
            return push_collected(values, collect_enum_value(source, tree, index, store),
                                  value_names);
          default:
            return unexpected_node(child.rule, labels::kEnumeration);
        }
      });
  if (!walked) return std::move(walked).error();
  if (name.missing()) return name.error();
  enumeration.name = name.take();
  // The list is handed over only after the walk and the name check have both passed.
  enumeration.values = as_list(values);
  return enumeration;
}

}  // namespace kelvane

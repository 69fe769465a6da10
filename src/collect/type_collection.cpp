// Type collections: like interfaces, but without methods and attributes, and
// with a name the grammar lets the text omit.
#include <utility>

#include "collect/collectors.h"
#include "collect/container_members.h"

namespace kelvane {

Result<TypeCollection> collect_type_collection(std::string_view source, const Publisher& tree,
                                               std::uint32_t node) {
  TypeCollection collection = record_spanning<TypeCollection>(tree.node(node));
  ContainerMembers<TypeCollection> shared(collection, ChildCounts(tree, node));

  Status walked = for_each_child(
      tree, node, kBracketsAndComments, [&](std::uint32_t index, const Node& child) -> Status {
        switch (child.rule) {
          case Rules::annotation_block:
            return replace_annotations(collection.annotations, source, tree, index);
          case Rules::variable_name:
            collection.name = node_view(child, source);
            return {};
          default:
            return shared.collect(source, tree, index, labels::kTypeCollection);
        }
      });
  if (!walked) return std::move(walked).error();
  // Tested only after all members, so an error among them wins over the
  // missing name. The message shows the whole file, not just this collection.
  if (collection.name.empty()) {
    return FidlError(errors::TypeCollectionNameMissing{std::string(source)});
  }
  return collection;
}

}  // namespace kelvane

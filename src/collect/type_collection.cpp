// Type collections: like interfaces, but without methods and attributes, and
// with a name the grammar lets the text omit.
#include <utility>

#include "collect/collectors.h"
#include "collect/container_members.h"

namespace kelvane {

namespace {

constexpr std::string_view kKeyword = "typeCollection";

// The `typeCollection` keyword of the collection at `node`: the keyword is no
// node of its own, but only its annotation block and comments (which are) and
// blanks can stand before it.
TextView keyword_of(std::string_view source, const Publisher& tree, std::uint32_t node) {
  std::uint32_t at = tree.node(node).start;
  auto skip_blanks = [&] {
    while (at < source.size() &&
           (source[at] == ' ' || source[at] == '\t' || source[at] == '\r' || source[at] == '\n')) {
      ++at;
    }
  };
  for (std::uint32_t index : tree.children(node)) {
    skip_blanks();
    if (source.substr(at).starts_with(kKeyword)) break;
    at = tree.node(index).end;
  }
  skip_blanks();
  if (!source.substr(at).starts_with(kKeyword)) return {};
  return source.substr(at, kKeyword.size());
}

}  // namespace

Result<TypeCollection> collect_type_collection(std::string_view source, const Publisher& tree,
                                               std::uint32_t node, RecordStore& store) {
  TypeCollection collection = record_spanning<TypeCollection>(tree.node(node));
  ContainerMembers<TypeCollection> shared(collection, ChildCounts(tree, node), store);

  Status walked = for_each_child(
      tree, node, kBracketsAndComments, [&](std::uint32_t index, const Node& child) -> Status {
        switch (child.rule) {
          case Rules::annotation_block:
            return replace_annotations(collection.annotations, source, tree, index, store);
          case Rules::variable_name:
            collection.name = node_view(child, source);
            return {};
          default:
            return shared.collect(source, tree, index, labels::kTypeCollection);
        }
      });
  if (!walked) return std::move(walked).error();
  shared.finish();
  // Tested only after all members, so an error among them wins over the
  // missing name. The message shows the whole file, not just this collection.
  if (collection.name.empty()) {
    return FidlError(
        errors::TypeCollectionNameMissing{std::string(source), keyword_of(source, tree, node)});
  }
  return collection;
}

}  // namespace kelvane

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
                                               std::uint32_t node) {
  const Node& self = tree.node(node);
  TypeCollection collection;
  collection.start_position = self.start;
  collection.end_position = self.end;
  ContainerMembers<TypeCollection> shared(collection, ChildCounts(tree, node));

  for (std::uint32_t index : tree.children(node)) {
    if (std::optional<Status> member = shared.collect(source, tree, index)) {
      if (!*member) return std::move(*member).error();
      continue;
    }
    const Node& child = tree.node(index);
    switch (child.rule) {
      case Rules::open_bracket:
      case Rules::close_bracket:
      case Rules::comment:
      case Rules::multiline_comment:
        break;
      case Rules::annotation_block: {
        Status replaced = replace_annotations(collection.annotations, source, tree, index);
        if (!replaced) return std::move(replaced).error();
        break;
      }
      case Rules::variable_name:
        collection.name = node_view(child, source);
        break;
      default:
        return unexpected_node(child.rule, labels::kTypeCollection);
    }
  }
  // Tested only after all members, so an error among them wins over the
  // missing name. The message shows the whole file, not just this collection.
  if (collection.name.empty()) {
    return FidlError(
        errors::TypeCollectionNameMissing{std::string(source), keyword_of(source, tree, node)});
  }
  return collection;
}

}  // namespace kelvane

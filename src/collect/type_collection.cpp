// Type collections: like interfaces, but without methods and attributes, and
// with a name the grammar lets the text omit.
#include <utility>

#include "collect/collectors.h"

namespace kelvane {

Result<TypeCollection> collect_type_collection(std::string_view source, const Publisher& tree,
                                               std::uint32_t node) {
  const Node& self = tree.node(node);
  TypeCollection collection;
  collection.start_position = self.start;
  collection.end_position = self.end;
  {
    const ChildCounts counts(tree, node);
    collection.structures.reserve(counts[Rules::structure]);
    collection.enumerations.reserve(counts[Rules::enumeration]);
    collection.typedefs.reserve(counts[Rules::typedef_]);
  }
  NameIndex structure_names;
  NameIndex enumeration_names;
  NameIndex typedef_names;

  for (std::uint32_t index : tree.children(node)) {
    const Node& child = tree.node(index);
    switch (child.rule) {
      case Rules::open_bracket:
      case Rules::close_bracket:
      case Rules::comment:
      case Rules::multiline_comment:
        break;
      case Rules::annotation_block: {
        Result<std::vector<Annotation>> annotations = collect_annotation_block(source, tree, index);
        if (!annotations) return std::move(annotations).error();
        collection.annotations = std::move(annotations).value();
        break;
      }
      case Rules::variable_name:
        collection.name = node_text(child, source);
        break;
      case Rules::structure: {
        Result<Structure> structure = collect_structure(source, tree, index);
        if (!structure) return std::move(structure).error();
        Status pushed = push_unique_by_name(collection.structures, std::move(structure).value(),
                                            structure_names);
        if (!pushed) return std::move(pushed).error();
        break;
      }
      case Rules::enumeration: {
        Result<Enumeration> enumeration = collect_enumeration(source, tree, index);
        if (!enumeration) return std::move(enumeration).error();
        Status pushed = push_unique_by_name(collection.enumerations, std::move(enumeration).value(),
                                            enumeration_names);
        if (!pushed) return std::move(pushed).error();
        break;
      }
      case Rules::typedef_: {
        Result<TypeDef> typedef_ = collect_typedef(source, tree, index);
        if (!typedef_) return std::move(typedef_).error();
        Status pushed =
            push_unique_by_name(collection.typedefs, std::move(typedef_).value(), typedef_names);
        if (!pushed) return std::move(pushed).error();
        break;
      }
      case Rules::version: {
        Result<Version> version = collect_version(source, tree, index);
        if (!version) return std::move(version).error();
        if (collection.version) return FidlError(errors::DuplicateVersion{*collection.version});
        collection.version = std::move(version).value();
        break;
      }
      default:
        return unexpected_node(child.rule, labels::kTypeCollection);
    }
  }
  // Tested only after all members, so an error among them wins over the
  // missing name. The message shows the whole file, not just this collection.
  if (collection.name.empty()) {
    return FidlError(errors::TypeCollectionNameMissing{std::string(source)});
  }
  return collection;
}

}  // namespace kelvane

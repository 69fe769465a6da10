// The file collector: walks the top level of a parsed file into a FidlFile.
// Also holds the package step, which only the top level uses, and span_view,
// the checked view of source text that the steps read names and numbers with.
#include "collect/fidl_file.h"

#include <memory>
#include <utility>

#include "collect/collectors.h"

namespace kelvane {

namespace {
// True when `offset` lies in `text` and not inside a multi-byte UTF-8 sequence.
bool on_char_boundary(std::string_view text, std::uint32_t offset) {
  if (offset == text.size()) return true;
  if (offset > text.size()) return false;
  return (static_cast<unsigned char>(text[offset]) & 0xC0u) != 0x80u;
}
}  // namespace

std::string_view span_view(std::string_view text, std::uint32_t start, std::uint32_t end) {
  KELVANE_CHECK(start <= end);
  KELVANE_CHECK(on_char_boundary(text, start));
  KELVANE_CHECK(on_char_boundary(text, end));
  return text.substr(start, end - start);
}

Result<Package> collect_package(std::string_view source, const Publisher& tree, std::uint32_t node,
                                RecordStore& store) {
  Pending<std::vector<TextView>> path(bug_texts::kPackagePath);
  Status walked =
      for_each_child(tree, node, kComments, [&](std::uint32_t, const Node& child) -> Status {
        if (child.rule != Rules::type_ref) return unexpected_node(child.rule, labels::kPackage);
        return path.set(split_at_dots(node_view(child, source)));
      });
  if (!walked) return std::move(walked).error();
  if (path.missing()) return path.error();
  return Package{store.copy(path.take())};
}

namespace {

// The top level of the tree into `file`, whose texts view `text` and whose
// lists go to `store`.
Status collect_top_level(std::string_view text, const Publisher& tree, RecordStore& store,
                         FidlFile& file) {
  KELVANE_CHECK(!tree.children(0).empty());
  const std::uint32_t grammar = *tree.children(0).begin();
  StoreVector<ImportNamespace> namespaces(store);
  StoreVector<ImportModel> import_models(store);
  StoreVector<Interface> interfaces(store);
  StoreVector<TypeCollection> type_collections(store);
  {
    const ChildCounts counts(tree, grammar);
    namespaces.reserve(counts[Rules::import_namespace]);
    import_models.reserve(counts[Rules::import_model]);
    interfaces.reserve(counts[Rules::interface]);
    type_collections.reserve(counts[Rules::type_collection]);
  }
  NameIndex interface_names;
  NameIndex type_collection_names;

  Status walked = for_each_child(
      tree, grammar, kAnnotationsBracketsAndComments,
      [&](std::uint32_t index, const Node& child) -> Status {
        switch (child.rule) {
          case Rules::package: {
            Result<Package> package = collect_package(text, tree, index, store);
            if (!package) return std::move(package).error();
            // The package already held is the one the message shows; the new one is dropped.
            if (file.package) return FidlError(errors::DuplicatePackage{*file.package});
            file.package = std::move(package).value();
            return {};
          }
          case Rules::import_model:
            return push_collected(import_models, collect_import_model(text, tree, index));
          case Rules::import_namespace:
            return push_collected(namespaces, collect_import_namespace(text, tree, index, store));
          case Rules::interface:
            return push_collected(interfaces, collect_interface(text, tree, index, store),
                                  interface_names);
          case Rules::type_collection:
            return push_collected(type_collections,
                                  collect_type_collection(text, tree, index, store),
                                  type_collection_names);
          default:
            return unexpected_node(child.rule, labels::kTopLevel);
        }
      });
  if (!walked) return walked;
  file.namespaces = as_list(namespaces);
  file.import_models = as_list(import_models);
  file.interfaces = as_list(interfaces);
  file.type_collections = as_list(type_collections);
  return {};
}

}  // namespace

Result<FidlFile> collect_fidl_file(SourceText source, const Publisher& tree) {
  FidlFile file;
  auto store = std::make_shared<RecordStore>(source->size());
  Status collected = collect_top_level(*source, tree, *store, file);
  if (!collected) {
    // Duplicate errors carry records whose texts view the source and whose
    // lists are in the store.
    FidlError error = std::move(collected).error();
    error.keep_alive(std::move(source), std::move(store));
    return error;
  }
  file.source = std::move(source);
  file.store = std::move(store);
  return file;
}

Result<FidlFile> collect_fidl_file(std::string source, const Publisher& tree) {
  // The buffer sits in its own block, so the views into it stay valid however
  // the FidlFile (or the error) that holds it is moved.
  return collect_fidl_file(SourceText(std::make_shared<const std::string>(std::move(source))),
                           tree);
}

}  // namespace kelvane

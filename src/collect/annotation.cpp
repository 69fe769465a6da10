// Annotation blocks: "<** @name: content ... **>" become Annotation records.
#include <utility>

#include "collect/collectors.h"

namespace kelvane {

namespace {

// One `annotation` node; appends its record to `out` when it has both parts.
Status collect_annotation(std::string_view source, const Publisher& tree, std::uint32_t node,
                          StoreVector<Annotation>& out) {
  std::optional<TextView> name;
  std::optional<TextView> contents;
  Status walked =
      for_each_child(tree, node, kNoRules, [&](std::uint32_t, const Node& child) -> Status {
        switch (child.rule) {
          case Rules::annotation_name:
            name = node_view(child, source);
            return {};
          // Taken verbatim: the content keeps every blank and line break it spans.
          case Rules::annotation_content:
            contents = node_view(child, source);
            return {};
          default:
            return unexpected_node(child.rule, labels::kAnnotation);
        }
      });
  if (!walked) return walked;
  // An empty content leaves no node, so "@name:" alone ends up here.
  if (name.has_value() != contents.has_value()) {
    return FidlError(errors::InternalBug{std::string(bug_texts::kAnnotationPair),
                                         node_view(tree.node(node), source)});
  }
  if (name) out.push_back(Annotation{std::move(*name), std::move(*contents)});
  return {};
}

}  // namespace

Result<List<Annotation>> collect_annotation_block(std::string_view source, const Publisher& tree,
                                                  std::uint32_t node, RecordStore& store) {
  StoreVector<Annotation> annotations(store);
  annotations.reserve(ChildCounts(tree, node)[Rules::annotation]);
  Status walked = for_each_child(tree, node, kBracketsAndComments,
                                 [&](std::uint32_t index, const Node& child) -> Status {
                                   if (child.rule != Rules::annotation) {
                                     return unexpected_node(child.rule, labels::kInterface);
                                   }
                                   return collect_annotation(source, tree, index, annotations);
                                 });
  if (!walked) return std::move(walked).error();
  return as_list(annotations);
}

}  // namespace kelvane

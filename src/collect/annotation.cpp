// Annotation blocks: "<** @name: content ... **>" become Annotation records.
#include <utility>

#include "collect/collectors.h"

namespace kelvane {

namespace {

// One `annotation` node; appends its record to `out` when it has both parts.
Status collect_annotation(std::string_view source, const Publisher& tree, std::uint32_t node,
                          std::vector<Annotation>& out) {
  std::optional<TextView> name;
  std::optional<TextView> contents;
  for (std::uint32_t index : tree.children(node)) {
    const Node& child = tree.node(index);
    switch (child.rule) {
      case Rules::annotation_name:
        name = node_view(child, source);
        break;
      // Taken verbatim: the content keeps every blank and line break it spans.
      case Rules::annotation_content:
        contents = node_view(child, source);
        break;
      default:
        return unexpected_node(child.rule, labels::kAnnotation);
    }
  }
  // An empty content leaves no node, so "@name:" alone ends up here.
  if (name.has_value() != contents.has_value()) {
    return FidlError(errors::InternalBug{std::string(bug_texts::kAnnotationPair),
                                         node_view(tree.node(node), source)});
  }
  if (name) out.push_back(Annotation{std::move(*name), std::move(*contents)});
  return {};
}

}  // namespace

Result<std::vector<Annotation>> collect_annotation_block(std::string_view source,
                                                         const Publisher& tree,
                                                         std::uint32_t node) {
  std::vector<Annotation> annotations;
  annotations.reserve(ChildCounts(tree, node)[Rules::annotation]);
  for (std::uint32_t index : tree.children(node)) {
    const Node& child = tree.node(index);
    switch (child.rule) {
      case Rules::open_bracket:
      case Rules::close_bracket:
      case Rules::comment:
      case Rules::multiline_comment:
        break;
      case Rules::annotation: {
        Status collected = collect_annotation(source, tree, index, annotations);
        if (!collected) return std::move(collected).error();
        break;
      }
      default:
        return unexpected_node(child.rule, labels::kInterface);
    }
  }
  return annotations;
}

}  // namespace kelvane

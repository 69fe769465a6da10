// Namespace imports: `import a.b.* from "path"` lines, and the dot splitting of
// qualified names (shared with the package line).
#include <algorithm>
#include <utility>

#include "collect/collectors.h"

namespace kelvane {

std::vector<std::string_view> split_at_dots(std::string_view text) {
  std::vector<std::string_view> pieces;
  pieces.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '.')) + 1);
  for (;;) {
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos) break;
    pieces.emplace_back(text.substr(0, dot));
    text.remove_prefix(dot + 1);
  }
  pieces.emplace_back(text);
  return pieces;
}

Result<ImportNamespace> collect_import_namespace(std::string_view source, const Publisher& tree,
                                                 std::uint32_t node, RecordStore& store) {
  Pending<std::vector<TextView>> imports(bug_texts::kNamespaceImport);
  Pending<TextView> from(bug_texts::kNamespaceFrom);
  bool wildcard = false;
  Status walked =
      for_each_child(tree, node, kComments, [&](std::uint32_t, const Node& child) -> Status {
        switch (child.rule) {
          case Rules::type_ref:
            return imports.set(split_at_dots(node_view(child, source)));
          case Rules::wildcard:
            wildcard = true;
            return {};
          case Rules::file_path:
            return from.set(strip_quotes(node_view(child, source)));
          default:
            return unexpected_node(child.rule, labels::kImportNamespace);
        }
      });
  if (!walked) return std::move(walked).error();
  // The imported name is tested first, so it is the one reported when both are missing.
  if (imports.missing()) return imports.error();
  if (from.missing()) return from.error();
  return ImportNamespace{from.take(), store.copy(imports.take()), wildcard};
}

}  // namespace kelvane

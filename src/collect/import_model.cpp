// Model imports: `import model "path"` lines, and the quote stripping of paths.
#include <utility>

#include "collect/collectors.h"

namespace kelvane {

std::string_view strip_quotes(std::string_view text) {
  // The grammar makes every file_path span start and end with a double quote,
  // so both ends are single ASCII bytes; a shorter text has nothing inside.
  if (text.size() < 2) return text.substr(text.size());
  return text.substr(1, text.size() - 2);
}

Result<ImportModel> collect_import_model(std::string_view source, const Publisher& tree,
                                         std::uint32_t node) {
  Pending<TextView> file_path(bug_texts::kImportModelPath);
  Status walked =
      for_each_child(tree, node, kComments, [&](std::uint32_t, const Node& child) -> Status {
        if (child.rule != Rules::file_path)
          return unexpected_node(child.rule, labels::kImportModel);
        return file_path.set(strip_quotes(node_view(child, source)));
      });
  if (!walked) return std::move(walked).error();
  if (file_path.missing()) return file_path.error();
  return ImportModel{file_path.take()};
}

}  // namespace kelvane

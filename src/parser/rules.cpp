/*
 * Maps each Rules value to its grammar name through a table indexed by the enum's underlying
 * number, so the table's order must match the enum's numbering.
 */
#include "parser/rules.h"

#include "common/fatal.h"

namespace kelvane {

namespace {
constexpr std::string_view kRuleNames[kRuleCount] = {
    "Grammar",
    "annotation",
    "annotation_block",
    "annotation_content",
    "annotation_name",
    "array",
    "attribute",
    "binary",
    "close_bracket",
    "comment",
    "digits",
    "enum_value",
    "enumeration",
    "exponent",
    "file_path",
    "float",
    "fraction",
    "hex",
    "import_model",
    "import_namespace",
    "input_params",
    "integer",
    "interface",
    "major",
    "method",
    "minor",
    "multiline_comment",
    "number",
    "open_bracket",
    "output_params",
    "package",
    "sign",
    "structure",
    "type_collection",
    "type_dec",
    "type_ref",
    "typedef",
    "variable_declaration",
    "variable_name",
    "version",
    "wildcard",
};
}  // namespace

std::string_view rule_name(Rules rule) {
  const auto index = static_cast<unsigned>(rule);
  // An index at or past 41 is fatal; Rules::float_, numbered 15, yields "float".
  KELVANE_CHECK(index < static_cast<unsigned>(kRuleCount));
  return kRuleNames[index];
}

}  // namespace kelvane

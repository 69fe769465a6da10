// The 41 grammar rule identifiers and their names.
// Values are numbered in ascending byte order of the names; the names appear in
// unexpected-node messages, so they are spelled exactly as the grammar names them.
#pragma once

#include <cstdint>
#include <string_view>

namespace kelvane {

enum class Rules : std::uint8_t {
  Grammar = 0,
  annotation = 1,
  annotation_block = 2,
  annotation_content = 3,
  annotation_name = 4,
  array = 5,
  attribute = 6,
  binary = 7,
  close_bracket = 8,
  comment = 9,
  digits = 10,
  enum_value = 11,
  enumeration = 12,
  exponent = 13,
  file_path = 14,
  float_ = 15,  // "float"
  fraction = 16,
  hex = 17,
  import_model = 18,
  import_namespace = 19,
  input_params = 20,
  integer = 21,
  interface = 22,
  major = 23,
  method = 24,
  minor = 25,
  multiline_comment = 26,
  number = 27,
  open_bracket = 28,
  output_params = 29,
  package = 30,
  sign = 31,
  structure = 32,
  type_collection = 33,
  type_dec = 34,
  type_ref = 35,
  typedef_ = 36,  // "typedef"
  variable_declaration = 37,
  variable_name = 38,
  version = 39,
  wildcard = 40,
};

inline constexpr int kRuleCount = 41;

// The rule's name as the grammar spells it ("Grammar", "annotation", ... "wildcard").
std::string_view rule_name(Rules rule);

}  // namespace kelvane

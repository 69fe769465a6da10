// Golden tests of parse(): the compacted tree of accepted texts, and the line
// written for rejected ones. Every case runs through the parse engine and the
// reference engine, which must agree.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "parser_test_support.h"

namespace kelvane::testing {
namespace {

// One golden case: a test name, the text to parse and the expected dump, written as
// rule[start,end] with the children in braces, in text order.
struct TreeCase {
  const char* name;
  std::string text;
  std::string tree;
};

// Lets gtest name a failing case by its name instead of printing its text and dump.
std::ostream& operator<<(std::ostream& os, const TreeCase& c) {
  return os << c.name;
}

// Texts that parse; the expectation is the whole tree.
const TreeCase kWholeTrees[] = {
    {"package_only", "package a", "Grammar[0,9]{package[0,9]{type_ref[8,9]}}"},
    {"package_tab_dotted", "package\ta.b", "Grammar[0,11]{package[0,11]{type_ref[8,11]}}"},
    {"comments_before_package", "// c\n/* d */\npackage a",
     "Grammar[0,22]{comment[0,4] multiline_comment[5,12] package[13,22]{type_ref[21,22]}}"},
    {"block_comment_ends_at_first_close", "/* a /* b */package a",
     "Grammar[0,21]{multiline_comment[0,12] package[12,21]{type_ref[20,21]}}"},
    {"line_comment_at_end_without_newline", "package a // x",
     "Grammar[0,14]{package[0,14]{type_ref[8,9] comment[10,14]}}"},
    {"line_comment_to_declaration_block_comment_to_grammar",
     "package a // pc\n/* bc */\ninterface I {} // ic\n",
     "Grammar[0,46]{package[0,15]{type_ref[8,9] comment[10,15]} multiline_comment[16,24] "
     "interface[25,45]{variable_name[35,36] open_bracket[37,38] close_bracket[38,39] "
     "comment[40,45]}}"},
    {"array_suffix", "package A.B[]", "Grammar[0,13]{package[0,13]{type_ref[8,13]{array[11,13]}}}"},
    {"array_takes_blank_before_bracket", "package A.B []",
     "Grammar[0,14]{package[0,14]{type_ref[8,14]{array[11,14]}}}"},
    {"array_keeps_its_comments", "package A.B /*c*/ [ /*d*/ ]",
     "Grammar[0,27]{package[0,27]{type_ref[8,27]{array[11,27]{multiline_comment[12,17] "
     "multiline_comment[20,25]}}}}"},
    {"file_path_spans_newline", "package a\nimport model \"a\nb\"",
     "Grammar[0,28]{package[0,9]{type_ref[8,9]} import_model[10,28]{file_path[23,28]}}"},
    {"namespace_import", "package a\nimport org.example.* from \"p.fidl\"",
     "Grammar[0,44]{package[0,9]{type_ref[8,9]} import_namespace[10,44]{type_ref[17,28] "
     "wildcard[28,30] file_path[36,44]}}"},
    {"namespace_named_model", "package a\nimport model.x.* from \"p\"",
     "Grammar[0,35]{package[0,9]{type_ref[8,9]} import_namespace[10,35]{type_ref[17,24] "
     "wildcard[24,26] file_path[32,35]}}"},
    {"two_imports_on_one_line", "package a\nimport model \"x\" import model \"y\"",
     "Grammar[0,43]{package[0,9]{type_ref[8,9]} import_model[10,27]{file_path[23,26]} "
     "import_model[27,43]{file_path[40,43]}}"},
    {"empty_interface", "package a\ninterface I { }",
     "Grammar[0,25]{package[0,9]{type_ref[8,9]} interface[10,25]{variable_name[20,21] "
     "open_bracket[22,23] close_bracket[24,25]}}"},
    {"interface_keyword_touching_name", "package a\ninterfaceFoo {}",
     "Grammar[0,25]{package[0,9]{type_ref[8,9]} interface[10,25]{variable_name[19,22] "
     "open_bracket[23,24] close_bracket[24,25]}}"},
    {"type_collection_without_name", "package a\ntypeCollection { }",
     "Grammar[0,28]{package[0,9]{type_ref[8,9]} type_collection[10,28]{open_bracket[25,26] "
     "close_bracket[27,28]}}"},
    {"empty_annotation_content", "package a\n<** @a:**>\ninterface I {}",
     "Grammar[0,35]{package[0,9]{type_ref[8,9]} interface[10,35]{annotation_block[10,21]{"
     "annotation[14,17]{annotation_name[15,16]}} variable_name[31,32] open_bracket[33,34] "
     "close_bracket[34,35]}}"},
};

class WholeTree : public ::testing::TestWithParam<TreeCase> {};

// Each engine is compared with the golden dump rather than only with the other, so an error shared
// by both engines still fails.
TEST_P(WholeTree, Dump) {
  const TreeCase& c = GetParam();
  // An accepted text expects its tree dump and no failure line.
  const Outcome expected{c.tree, ""};
  EXPECT_EQ(parse_outcome(c.text), expected);
  EXPECT_EQ(reference_outcome(c.text), expected);
}

// Test names are made from the case names, so those must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Parser, WholeTree, ::testing::ValuesIn(kWholeTrees),
                         [](const auto& info) { return std::string(info.param.name); });

// Texts that parse, with a body placed inside "package a\ninterface I { ... }";
// the expectation is the dump of the interface's members (the children of the
// interface after its opening bracket, before its closing one). Offsets count
// from the start of the body.
struct MemberCase {
  const char* name;
  // Placed between "interface I { " and " }".
  std::string body;
  // Offsets count from the body's first byte. A member's span runs on through the blank after it,
  // so in number_kinds the 51-byte body gives enumeration[0,52] and "A = 0x1F" gives
  // enum_value[16,25].
  std::string members;
};

std::ostream& operator<<(std::ostream& os, const MemberCase& c) {
  return os << c.name;
}

// The lone and upper-case 0x cases show a number stopping after its first digit, and the letters
// left over forming a new enumerator, such as "X1F" at [21,24]; 1e2e3 shows each exponent holding
// an integer that can carry its own exponent.
const MemberCase kMembers[] = {
    {"number_kinds", "enumeration E { A = 0x1F B = 0b101 C = 1.5 D = 15 }",
     "enumeration[0,52]{type_dec[12,13] open_bracket[14,15] "
     "enum_value[16,25]{variable_name[16,17] number[20,24]{hex[20,24]}} "
     "enum_value[25,35]{variable_name[25,26] number[29,34]{binary[29,34]}} "
     "enum_value[35,43]{variable_name[35,36] number[39,42]{float[39,42]{digits[39,40] "
     "fraction[40,42]{digits[41,42]}}}} "
     "enum_value[43,50]{variable_name[43,44] number[47,49]{integer[47,49]{digits[47,49]}}} "
     "close_bracket[50,51]}"},
    {"enumerators_with_commas", "enumeration E { A, B = 0x10, C }",
     "enumeration[0,33]{type_dec[12,13] open_bracket[14,15] "
     "enum_value[16,19]{variable_name[16,17]} "
     "enum_value[19,29]{variable_name[19,20] number[23,27]{hex[23,27]}} "
     "enum_value[29,31]{variable_name[29,30]} close_bracket[31,32]}"},
    {"upper_case_0X_is_integer_then_name", "enumeration E { A = 0X1F }",
     "enumeration[0,27]{type_dec[12,13] open_bracket[14,15] "
     "enum_value[16,21]{variable_name[16,17] number[20,21]{integer[20,21]{digits[20,21]}}} "
     "enum_value[21,25]{variable_name[21,24]} close_bracket[25,26]}"},
    {"lone_0x_is_integer_then_name", "enumeration E { A = 0x }",
     "enumeration[0,25]{type_dec[12,13] open_bracket[14,15] "
     "enum_value[16,21]{variable_name[16,17] number[20,21]{integer[20,21]{digits[20,21]}}} "
     "enum_value[21,23]{variable_name[21,22]} close_bracket[23,24]}"},
    {"sign_apart_from_digits", "enumeration E { A = - 5 }",
     "enumeration[0,26]{type_dec[12,13] open_bracket[14,15] enum_value[16,24]{variable_name[16,17] "
     "number[20,23]{integer[20,23]{sign[20,21] digits[22,23]}}} close_bracket[24,25]}"},
    {"block_comment_between_sign_and_digits", "enumeration E { A = -/*c*/5 }",
     "enumeration[0,30]{type_dec[12,13] open_bracket[14,15] enum_value[16,28]{variable_name[16,17] "
     "number[20,27]{integer[20,27]{sign[20,21] multiline_comment[21,26] digits[26,27]}}} "
     "close_bracket[28,29]}"},
    {"exponent_chain_nests_integers", "enumeration E { A = 1e2e3 }",
     "enumeration[0,28]{type_dec[12,13] open_bracket[14,15] enum_value[16,26]{variable_name[16,17] "
     "number[20,25]{integer[20,25]{digits[20,21] exponent[21,25]{integer[22,25]{digits[22,23] "
     "exponent[23,25]{integer[24,25]{digits[24,25]}}}}}}} close_bracket[26,27]}"},
    {"float_with_signed_exponent", "enumeration E { A = 1.5E-2 }",
     "enumeration[0,29]{type_dec[12,13] open_bracket[14,15] enum_value[16,27]{variable_name[16,17] "
     "number[20,26]{float[20,26]{digits[20,21] fraction[21,23]{digits[22,23]} "
     "exponent[23,26]{integer[24,26]{sign[24,25] digits[25,26]}}}}} close_bracket[27,28]}"},
    {"version_block", "version { major 2 minor 1 }",
     "version[0,28]{open_bracket[8,9] major[10,18]{digits[16,17]} minor[18,26]{digits[24,25]} "
     "close_bracket[26,27]}"},
    {"version_comments", "version /* v */ { major 2 // m\n minor 1 }",
     "version[0,42]{multiline_comment[8,15] open_bracket[16,17] "
     "major[18,30]{digits[24,25] comment[26,30]} minor[32,40]{digits[38,39]} "
     "close_bracket[40,41]}"},
    {"method_with_out_only", "method m { out { A b } }",
     "method[0,25]{variable_name[7,8] open_bracket[9,10] output_params[11,23]{open_bracket[15,16] "
     "variable_declaration[17,21]{type_ref[17,18] variable_name[19,20]} close_bracket[21,22]} "
     "close_bracket[23,24]}"},
    {"method_in_and_out", "method m { in { A b } out { C d } }",
     "method[0,36]{variable_name[7,8] open_bracket[9,10] input_params[11,22]{open_bracket[14,15] "
     "variable_declaration[16,20]{type_ref[16,17] variable_name[18,19]} close_bracket[20,21]} "
     "output_params[22,34]{open_bracket[26,27] variable_declaration[28,32]{type_ref[28,29] "
     "variable_name[30,31]} close_bracket[32,33]} close_bracket[34,35]}"},
    {"struct_fields_on_one_line", "struct S { A a B b C c }",
     "structure[0,25]{type_dec[7,8] open_bracket[9,10] "
     "variable_declaration[11,15]{type_ref[11,12] variable_name[13,14]} "
     "variable_declaration[15,19]{type_ref[15,16] variable_name[17,18]} "
     "variable_declaration[19,23]{type_ref[19,20] variable_name[21,22]} close_bracket[23,24]}"},
    {"field_type_touching_name_after_brackets", "struct S { A[]b }",
     "structure[0,18]{type_dec[7,8] open_bracket[9,10] "
     "variable_declaration[11,16]{type_ref[11,14]{array[12,14]} variable_name[14,15]} "
     "close_bracket[16,17]}"},
    {"field_type_and_name_on_two_lines", "struct S { A\na }",
     "structure[0,17]{type_dec[7,8] open_bracket[9,10] "
     "variable_declaration[11,15]{type_ref[11,12] variable_name[13,14]} close_bracket[15,16]}"},
    {"comments_inside_a_field", "struct S { A /* c */ a // d\n }",
     "structure[0,31]{type_dec[7,8] open_bracket[9,10] variable_declaration[11,27]{"
     "type_ref[11,12] multiline_comment[13,20] variable_name[21,22] comment[23,27]} "
     "close_bracket[29,30]}"},
    {"typedef_with_tabs", "typedef\tT\tis\tU", "typedef[0,15]{type_dec[8,9] type_ref[13,14]}"},
    {"attribute", "attribute A.B[] b // c\n",
     "attribute[0,22]{type_ref[10,15]{array[13,15]} variable_name[16,17] comment[18,22]}"},
    {"annotations_before_each_member_kind",
     "<** @d: x **> enumeration E { A }\n<** @d: y\n@e:z **>\nattribute T t\n"
     "<** @d: **> typedef T is U",
     "enumeration[0,33]{annotation_block[0,14]{annotation[4,10]{annotation_name[5,6] "
     "annotation_content[7,10]}} type_dec[26,27] open_bracket[28,29] "
     "enum_value[30,32]{variable_name[30,31]} close_bracket[32,33]} "
     "attribute[34,66]{annotation_block[34,53]{annotation[38,44]{annotation_name[39,40] "
     "annotation_content[41,44]} annotation[44,49]{annotation_name[45,46] "
     "annotation_content[47,49]}} type_ref[63,64] variable_name[65,66]} "
     "typedef[67,94]{annotation_block[67,79]{annotation[71,75]{annotation_name[72,73] "
     "annotation_content[74,75]}} type_dec[87,88] type_ref[92,93]}"},
    {"annotation_name_spacing_and_comment_in_content", "<** @d : // x\n **> method m {}",
     "method[0,31]{annotation_block[0,19]{annotation[4,15]{annotation_name[5,6] "
     "annotation_content[8,15]}} variable_name[26,27] open_bracket[28,29] close_bracket[29,30]}"},
    {"comment_after_annotation_block_goes_to_block", "<** @d:x **> /* c */ method m {}",
     "method[0,33]{annotation_block[0,21]{annotation[4,9]{annotation_name[5,6] "
     "annotation_content[7,9]} multiline_comment[13,20]} variable_name[28,29] "
     "open_bracket[30,31] close_bracket[31,32]}"},
};

class Members : public ::testing::TestWithParam<MemberCase> {};

// Shifts every "[start,end]" in a dump by `delta`.
std::string shift_offsets(const std::string& dump, std::uint32_t delta) {
  std::string out;
  std::size_t i = 0;
  while (i < dump.size()) {
    const char c = dump[i];
    // A number starts right after '[' or ','. Each such run of digits is read whole and written
    // back plus delta, so with delta 24 type_dec[12,13] becomes type_dec[36,37]; digits anywhere
    // else are copied unchanged.
    if ((c == '[' || c == ',') && i + 1 < dump.size() && std::isdigit(dump[i + 1])) {
      out += c;
      std::size_t j = i + 1;
      std::uint32_t v = 0;
      while (j < dump.size() && std::isdigit(dump[j])) v = v * 10 + std::uint32_t(dump[j++] - '0');
      out += std::to_string(v + delta);
      i = j;
    } else {
      // Rule names, ']' and braces are copied as they are.
      out += c;
      ++i;
    }
  }
  return out;
}

// Builds the whole expected dump around the case's member dump, so a case lists only the part that
// differs.
TEST_P(Members, Dump) {
  const MemberCase& c = GetParam();
  const std::string head = "package a\ninterface I { ";
  const std::string text = head + c.body + " }";
  // The head is 24 bytes ("package a\n" is 10 and "interface I { " is 14), so body offset 0 is
  // text offset 24.
  const auto body_at = static_cast<std::uint32_t>(head.size());
  const auto end = static_cast<std::uint32_t>(text.size());
  const std::string expected = "Grammar[0," + std::to_string(end) +
                               "]{package[0,9]{type_ref[8,9]} interface[10," + std::to_string(end) +
                               "]{variable_name[20,21] open_bracket[22,23] " +
                               shift_offsets(c.members, body_at) + " close_bracket[" +
                               std::to_string(end - 1) + "," + std::to_string(end) + "]}}";
  // Both engines are checked against the dump built here, with no failure line.
  EXPECT_EQ(parse_outcome(text), (Outcome{expected, ""}));
  EXPECT_EQ(reference_outcome(text), (Outcome{expected, ""}));
}

INSTANTIATE_TEST_SUITE_P(Parser, Members, ::testing::ValuesIn(kMembers),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
  const char* name;
  std::string text;
  // The whole line written for the rejected text, line end included.
  std::string line;
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c) {
  return os << c.name;
}

// In these cases the line reads false and 0 when no package line parses; otherwise it reads true
// and the offset where the first top-level item that does not parse begins: 10 just past "package
// a\n" and 25 past "package a\ninterface I {}\n", however deep inside that item the error lies.
const FailureCase kFailures[] = {
    {"empty_text", "", "Failed with : (false, 0)\n"},
    {"lone_close_bracket_after_package", "package a\n}", "Failed with : (true, 10)\n"},
    {"only_comments_and_blanks", "// only\n/* comments */\n \n", "Failed with : (false, 0)\n"},
    {"unclosed_block_comment", "/*/package a", "Failed with : (false, 0)\n"},
    {"keyword_touching_name", "packagea", "Failed with : (false, 0)\n"},
    {"keyword_case", "Package a", "Failed with : (false, 0)\n"},
    {"name_starting_with_digit", "package 1a", "Failed with : (false, 0)\n"},
    {"non_ascii_name", "package \xC3\xA9", "Failed with : (false, 0)\n"},
    {"second_package_line", "package a\npackage b", "Failed with : (true, 10)\n"},
    {"import_before_package", "import model \"x\"\npackage a", "Failed with : (false, 0)\n"},
    {"import_after_interface", "package a\ninterface I {}\nimport model \"x\"",
     "Failed with : (true, 25)\n"},
    {"line_feed_between_import_and_model", "package a\nimport\nmodel \"x\"",
     "Failed with : (true, 10)\n"},
    {"namespace_import_without_wildcard", "package a\nimport org.C from \"p\"",
     "Failed with : (true, 10)\n"},
    {"unterminated_path", "package a\nimport model \"ab", "Failed with : (true, 10)\n"},
    {"trailing_stray_byte", "package a\n;", "Failed with : (true, 10)\n"},
    {"annotation_name_with_digit", "package a\n<** @v2: x **>\ninterface I {}",
     "Failed with : (true, 10)\n"},
    {"annotation_block_without_annotation", "package a\n<**  **>\ninterface I {}",
     "Failed with : (true, 10)\n"},
    {"comment_before_first_annotation", "package a\n<** /* c */ @a: x **>\ninterface I {}",
     "Failed with : (true, 10)\n"},
    {"type_collection_name_on_next_line", "package a\ntypeCollection\nT { }",
     "Failed with : (true, 10)\n"},
    {"minor_before_major", "package a\ninterface I { version { minor 1 major 2 } }",
     "Failed with : (true, 10)\n"},
    {"version_after_member", "package a\ninterface I { method m { } version { major 1 minor 0 } }",
     "Failed with : (true, 10)\n"},
    {"in_after_out", "package a\ninterface I { method m { out { A b } in { C d } } }",
     "Failed with : (true, 10)\n"},
    {"typedef_is_touching_type", "package a\ninterface I { typedef T isU }",
     "Failed with : (true, 10)\n"},
    {"attribute_split_over_lines", "package a\ninterface I { attribute A\n b }",
     "Failed with : (true, 10)\n"},
    {"fraction_without_digits", "package a\ninterface I { enumeration E { A = 1. } }",
     "Failed with : (true, 10)\n"},
    {"equals_without_number", "package a\ninterface I { enumeration E { A = /* c */ } }",
     "Failed with : (true, 10)\n"},
    {"comma_at_start_of_next_line", "package a\ninterface I { enumeration E { A\n, B } }",
     "Failed with : (true, 10)\n"},
    {"attribute_in_type_collection", "package a\ntypeCollection T { attribute A b }",
     "Failed with : (true, 10)\n"},
    {"second_failure_after_good_interface", "package a\ninterface I {}\ninterface J { x }\n",
     "Failed with : (true, 25)\n"},
};

class Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failures, Line) {
  const FailureCase& c = GetParam();
  // A rejected text expects no tree dump, only this line.
  const Outcome expected{"", c.line};
  EXPECT_EQ(parse_outcome(c.text), expected);
  EXPECT_EQ(reference_outcome(c.text), expected);
}

INSTANTIATE_TEST_SUITE_P(Parser, Failures, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks the shape that every accepted parse must have, rather than a golden dump, on one text
// that uses most constructs.
TEST(Parser, TreeInvariants) {
  const std::string text =
      "/* head */ package a.b // p\nimport model \"m.fidl\"\n"
      "<** @description: I **>\ninterface I {\n  version { major 1 minor 0 }\n"
      "  method m { in { UInt8 x } out { String[] y } }\n  attribute Int32 a\n"
      "  enumeration E { A = -1, B = +2 }\n}\ntypeCollection T { struct S { A a } }\n";
  // An empty optional would mean that the text was rejected.
  const std::optional<Publisher> tree = parse_reporting(text);
  ASSERT_TRUE(tree.has_value());
  // Node 0 is a root record whose only child is the Grammar node that covers the text.
  ASSERT_EQ(tree->child_count(0), 1u);
  const std::uint32_t top = *tree->children(0).begin();
  EXPECT_EQ(tree->node(top).rule, Rules::Grammar);
  EXPECT_EQ(tree->node(top).start, 0u);
  // The top Grammar node spans every byte, including the final line end.
  EXPECT_EQ(tree->node(top).end, text.size());
  // The root record is itself a matched Grammar node of zero width at 0, which is why the walk
  // below excuses node 0 from the non-empty check and starts counting at 1.
  EXPECT_EQ(tree->node(0).rule, Rules::Grammar);
  EXPECT_TRUE(tree->node(0).result);
  EXPECT_EQ(tree->node(0).start, 0u);
  EXPECT_EQ(tree->node(0).end, 0u);
  // Pre-order numbering, every node matched and non-empty, children in text
  // order: walking the tree visits 1, 2, 3, ... in turn.
  std::uint32_t expected_next = 1;
  std::vector<std::uint32_t> stack{0};
  while (!stack.empty()) {
    const std::uint32_t n = stack.back();
    stack.pop_back();
    const Node& node = tree->node(n);
    EXPECT_EQ(node.id, n);
    if (n != 0) {
      EXPECT_EQ(n, expected_next++);
      EXPECT_TRUE(node.result);
      EXPECT_LT(node.start, node.end);
    }
    std::vector<std::uint32_t> kids(tree->children(n).begin(), tree->children(n).end());
    // Siblings must not overlap: each ends at or before the start of the next, and gaps between
    // them are allowed.
    for (std::size_t i = 1; i < kids.size(); ++i) {
      EXPECT_LE(tree->node(kids[i - 1]).end, tree->node(kids[i]).start);
    }
    // Pushed in reverse, so the first child is popped next and the walk stays in pre-order.
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
  // Every node came up in numbering order and none is left over, so the pre-order numbering covers
  // the whole tree.
  EXPECT_EQ(expected_next, tree->size());
  // The file path keeps both quotes.
  for (std::uint32_t n = 0; n < tree->size(); ++n) {
    // In this text the only file_path comes from the import line.
    if (tree->node(n).rule == Rules::file_path) {
      // The node's span covers both quote marks as well as the path.
      EXPECT_EQ(node_text(tree->node(n), text), "\"m.fidl\"");
    }
  }
}

TEST(Parser, SameTextTwiceGivesEqualResults) {
  // One accepted and one rejected text, so a repeated parse must give both the same tree and the
  // same failure line.
  const char* texts[] = {"package a\ninterface I { method m {} }", "package a\n}"};
  for (const char* text : texts) {
    // Two separate parses of the same text must have equal outcomes, so the first parse changes
    // nothing that the second one sees.
    EXPECT_EQ(parse_outcome(text), parse_outcome(text)) << text;
  }
}

}  // namespace
}  // namespace kelvane::testing

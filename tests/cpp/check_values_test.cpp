// The checks of values (check/values.cpp): one small text per code, with
// the code and line of the one finding expected; a text of valid values
// that must stay clean. Only the values family runs here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/checks.h"
#include "project/outline.h"
#include "project/resolve.h"

namespace kelvane::check {
namespace {

Findings findings_of(const std::string& text) {
  std::vector<project::ProjectFile> files;
  files.push_back(project::ProjectFile{project::load_outline(text, nullptr, true), {}});
  EXPECT_NE(files[0].outline, nullptr) << text;
  // On a load failure it returns no findings, so the case fails on its count instead of
  // dereferencing null.
  if (files[0].outline == nullptr) return {};
  // One kNone is pushed for each index below head_end(), because there is no second file to
  // import.
  for (std::size_t i = 0; i < files[0].outline->head_end(); ++i) files[0].import_targets.push_back(project::kNone);
  const project::ProjectIndex index(files);
  Findings out;
  check_values(index, out, nullptr);
  return out;
}

std::uint32_t line_of(const std::string& text, std::uint32_t offset) {
  std::uint32_t line = 1;
  for (std::uint32_t i = 0; i < offset && i < text.size(); ++i) line += text[i] == '\n';
  return line;
}

struct Case {
  const char* name;
  const char* body;  // the members of `typeCollection T`, after line 2
  const char* code;
  std::uint32_t line;
  const char* spans;  // the text the finding points at
};

class CheckValues : public ::testing::TestWithParam<Case> {};

TEST_P(CheckValues, ReportsOneFindingAtItsPlace) {
  const Case& c = GetParam();
  const std::string text = std::string("package p\ntypeCollection T {\n") + c.body + "\n}\n";
  const Findings found = findings_of(text);
  // On failure, the message shows the whole text and, if there is one, the first finding.
  ASSERT_EQ(found.size(), 1u) << text << (found.empty() ? "" : "\nfirst: " + found[0].message);
  EXPECT_EQ(found[0].code, c.code) << found[0].message;
  EXPECT_EQ(line_of(text, found[0].start), c.line) << found[0].message;
  // The span must be exact. unknown_field points at "y" alone, and division_by_zero at the "/"
  // operator, not at the whole expression.
  EXPECT_EQ(text.substr(found[0].start, found[0].end - found[0].start), c.spans) << found[0].message;
}

// Most codes are errors. enumerator_as_string expects W330, and its warning must be its only
// finding.
const Case kCases[] = {
    {"string_for_boolean", "const Boolean B = \"yes\"", "E330", 3, "\"yes\""},
    {"boolean_for_uint8", "const UInt8 U = true", "E330", 3, "true"},
    {"real_for_integer", "const Int32 I = 1.5", "E330", 3, "1.5"},
    {"map_initializer_for_array", "const Int32[] A = [1 => 2]", "E330", 3, "[1 => 2]"},
    {"struct_initializer_for_string", "const String S = { a: 1 }", "E330", 3, "{ a: 1 }"},
    {"array_for_struct", "struct P { Int32 x }\nconst P O = [1]", "E330", 4, "[1]"},
    {"element_of_named_array", "array Ints of Int16\nconst Ints A = [1, 'x']", "E330", 4, "'x'"},
    {"map_value_type", "map M { String to Boolean }\nconst M m = ['a' => 1]", "E330", 4, "1"},
    {"enumerator_not_integer", "enumeration E { A = true }", "E330", 3, "true"},
    {"enumerator_as_string", "enumeration E { A = \"0x01\" }", "W330", 3, "\"0x01\""},
    {"literal_for_enumeration", "enumeration E { A }\nconst E e = 3", "E330", 4, "3"},
    {"uint8_above", "const UInt8 U = 256", "E331", 3, "256"},
    {"int8_below", "const Int8 I = -129", "E331", 3, "-129"},
    {"uint64_above", "const UInt64 U = 0xFFFFFFFFFFFFFFFF + 1", "E331", 3,
     "0xFFFFFFFFFFFFFFFF + 1"},
    {"ranged_integer", "const Integer(-5, 5) R = 6", "E331", 3, "6"},
    {"typedef_followed", "typedef Small is Integer(0, 10)\ntypedef Tiny is Small\n"
                         "const Tiny t = 11", "E331", 5, "11"},
    {"field_range", "struct P { UInt8 x }\nconst P O = { x: 300 }", "E331", 4, "300"},
    {"constant_value_in_range", "const Int32 BIG = 1000\nconst UInt8 U = BIG", "E331", 4, "BIG"},
    {"unknown_field", "struct P { Int32 x }\nconst P O = { x: 1, y: 2 }", "E332", 4, "y"},
    {"base_field_known", "struct B { Int32 x }\nstruct P extends B { Int32 y }\n"
                         "const P O = { x: 1, z: 2 }", "E332", 5, "z"},
    {"boolean_arithmetic", "const Int32 I = true + 1", "E333", 3, "+"},
    {"not_of_integer", "const Boolean B = !3", "E333", 3, "!"},
    {"string_order_with_number", "const Boolean B = 'a' < 1", "E333", 3, "<"},
    {"unknown_name", "const Int32 I = Missing + 1", "E334", 3, "Missing"},
    {"unknown_enumerator", "enumeration E { A }\nconst E e = E.B", "E334", 4, "E.B"},
    {"byte_buffer_element", "const ByteBuffer B = [1, 256, 3]", "E335", 3, "256"},
    {"byte_buffer_string", "const ByteBuffer B = ['a']", "E335", 3, "'a'"},
    {"division_by_zero", "const Int32 I = 4 / (2 - 2)", "E336", 3, "/"},
};

// Case names become test names.
INSTANTIATE_TEST_SUITE_P(Cases, CheckValues, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(CheckValuesClean, ValidValuesGiveNoFinding) {
  // The text covers typedef ranges, inheritance, nested arrays, maps, unions, 64-bit limits, the
  // anonymous type collection and interface constants, so none of these may produce a finding.
  const std::string text =
      "package p\n"
      "typeCollection T {\n"
      "  typedef Small is Integer(-5, 5)\n"
      "  struct B { Int32 x }\n"
      "  struct P extends B { Small y String[] names }\n"
      "  union U { Int32 i String s }\n"
      "  enumeration E { A = 1, B = A + 1, C }\n"
      "  enumeration F extends E { D = B * 2 }\n"
      "  map M { String to P }\n"
      "  array Grid of UInt8[]\n"
      "  const UInt64 MAX = 0xFFFFFFFFFFFFFFFF\n"
      "  const Int64 MIN = -9223372036854775807 - 1\n"
      "  const Small S = -5\n"
      "  const P ORIGIN = { x: -1, y: S, names: ['a', \"b\"] }\n"
      "  const Int32 Y = ORIGIN->x * 2\n"
      "  const M m = ['o' => ORIGIN, 'p' => { x: 2, y: 0, names: [] }]\n"
      "  const M none = []\n"
      "  const Grid g = [[0, 255], []]\n"
      "  const ByteBuffer bytes = [0x00, 0xFF, 1 + 1]\n"
      "  const E e = F.A\n"
      "  const U u = { s: 'x' }\n"
      "  const Double HALF = 1 / 2.0d\n"
      "  const Float F1 = 3\n"
      "  const Boolean ok = S < 0 && !(Y == 3) || 'a' < 'b'\n"
      "  const ByteBuffer implicit = [[], [1, 2]]\n"
      "  const Int32 X = ORIGIN.x + T.ORIGIN.y\n"
      "  const String[] words = ['x']\n"
      "}\n"
      "typeCollection { const Int32 LOOSE = 1 enumeration Loose { L1 = 3 } }\n"
      "typeCollection Other { enumeration Loose { L2 } const Int32 Z = LOOSE + Loose.L1 + Loose.L2 }\n"
      "interface I { const Int32 K = 5 }\n"
      "interface J extends I { const UInt8 L = K * 2 }\n";
  const Findings found = findings_of(text);
  // ADD_FAILURE reports every finding, with its code and line, rather than stopping at the first.
  for (const Finding& f : found) ADD_FAILURE() << f.code << " at " << line_of(text, f.start) << ": " << f.message;
}

// Constants that name each other in a loop have no value, and say nothing
// else: the loop itself is no fault of a value's type.
TEST(CheckValuesClean, LoopOfConstantsEndsWithoutFinding) {
  // A and B refer to each other, and the expected result is no finding at all.
  const Findings found = findings_of(
      "package p\ntypeCollection T { const Int32 A = B + 1 const Int32 B = A * 2 }\n");
  EXPECT_TRUE(found.empty());
}

}  // namespace
}  // namespace kelvane::check

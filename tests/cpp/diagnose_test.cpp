// The diagnostic engine: one broken text per common mistake, with where the
// diagnostic points, its code, a piece of its expected set and of its hint;
// texts that load get none. Positions are marked in the texts: "‸" where the
// diagnostic starts and "‹" where its related place starts (both markers are
// removed before the text is diagnosed).
#include "diagnose/diagnose.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "diagnose/farthest_failure.h"

namespace kelvane::diagnose {
namespace {

// Both markers are several bytes long in UTF-8, so unmark matches the whole byte sequence of a
// marker, never a single char.
constexpr std::string_view kAt = "‸";
constexpr std::string_view kRelated = "‹";

// text has the markers removed; at and related are byte offsets into that text, and at stays 0 if
// the text has no ‸.
struct Marked {
  std::string text;
  std::uint32_t at = 0;
  std::optional<std::uint32_t> related;
};

// A marker's offset is the length of the text built so far, so it is counted in the cleaned text;
// for example "ab‸c" gives text "abc" with at 2, and a repeated marker keeps its last place.
Marked unmark(std::string_view marked) {
  Marked out;
  for (std::size_t i = 0; i < marked.size();) {
    if (marked.substr(i).starts_with(kAt)) {
      out.at = static_cast<std::uint32_t>(out.text.size());
      i += kAt.size();
    } else if (marked.substr(i).starts_with(kRelated)) {
      out.related = static_cast<std::uint32_t>(out.text.size());
      i += kRelated.size();
    } else {
      out.text += marked[i++];
    }
  }
  return out;
}

// expected and hint are matched loosely: one element of the expected set, and a substring of the
// hint.
struct Case {
  const char* name;
  std::string_view text;  // with the markers
  std::string_view code;
  std::string_view expected;  // one item of the expected set, or "" for none
  std::string_view hint;      // a piece of the hint, or "" for no hint
};

// gtest uses this to print a case, so failures show the case name rather than its bytes.
std::ostream& operator<<(std::ostream& os, const Case& c) {
  return os << c.name;
}

// Texts that do not parse.
const Case kSyntaxCases[] = {
    {"broadcast", "package p\ninterface I {\n  ‸broadcast changed { out { UInt8 v } }\n}\n", "E100",
     "`}`", "broadcasts are not part of the accepted language"},
    {"union", "package p\ntypeCollection T {\n  ‸union U { UInt8 a String b }\n}\n", "E100",
     "`struct`", "unions are not part of the accepted language"},
    {"map", "package p\ntypeCollection T {\n  ‸map M { UInt8 to String }\n}\n", "E100", "`typedef`",
     "maps are not part of"},
    {"array_of", "package p\ninterface I {\n  ‸array Bytes of UInt8\n}\n", "E100", "`method`",
     "write `typedef Name is Type[]`"},
    {"const", "package p\ntypeCollection T {\n  ‸const UInt8 MAX = 4\n}\n", "E100", "`}`",
     "constants are not part of"},
    {"error_block",
     "package p\ninterface I {\n  method m {\n    out { UInt8 v }\n    ‸error E\n  }\n}\n", "E100",
     "`}`", "`error` blocks are not part of"},
    {"extends", "package p\ninterface I ‸extends Base {\n}\n", "E100", "`{`",
     "inheritance with `extends`"},
    {"polymorphic", "package p\ntypeCollection T {\n  struct S ‸polymorphic { UInt8 a }\n}\n",
     "E100", "`{`", "`polymorphic` structures"},
    {"readonly", "package p\ninterface I {\n  attribute UInt8 a ‸readonly\n}\n", "E100", "`}`",
     "flags such as `readonly`"},
    {"no_subscriptions", "package p\ninterface I {\n  attribute UInt8 a ‸noSubscriptions\n}\n",
     "E100", "`}`", "flags such as `noSubscriptions`"},
    {"fire_and_forget",
     "package p\ninterface I {\n  method m ‸fireAndForget { in { UInt8 a } }\n}\n", "E100", "`{`",
     "`fireAndForget` methods"},
    {"selective", "package p\ninterface I {\n  method m ‸selective { }\n}\n", "E100", "`{`",
     "selective broadcasts"},
    {"manages", "package p\ninterface I ‸manages J {\n}\n", "E100", "`{`", "`manages` is not part"},
    {"contract", "package p\ninterface I {\n  ‸contract { PSM { } }\n}\n", "E100", "`}`",
     "contracts are not part"},
    {"integer_range_attribute", "package p\ninterface I {\n  attribute Integer‸(0,100) a\n}\n",
     "E100", "a space or tab", "integer ranges such as `Integer(0,100)`"},
    {"integer_range_field", "package p\ntypeCollection T {\n  struct S { Integer ‸(1, 12) a }\n}\n",
     "E100", "`[`", "integer ranges"},
    {"import_over_two_lines", "package p\nimport model‸\n  \"other.fidl\"\n", "E100",
     "a space or tab", "an import must stand on one line"},
    {"semicolon", "package p\ninterface I {\n  attribute UInt8 a‸;\n}\n", "E100", "`}`",
     "remove the `;`"},
    {"at_sign_in_annotation_text",
     "package p\n<** @description: mail ‹@admin‸.example **>\ninterface I {\n}\n", "E100", "`:`",
     "cannot hold an `@`"},
    {"annotation_name_with_dash", "package p\n<** ‹@source‸-alias: x **>\ninterface I {\n}\n",
     "E100", "`:`", "letters and `_` only"},
    {"annotation_without_colon", "package p\n<** @description ‸**>\ninterface I {\n}\n", "E100",
     "`:`", "`@name: text`"},
    {"quoted_enumerator_value",
     "package p\ntypeCollection T {\n  enumeration E { A = ‸\"1\" }\n}\n", "E100", "a digit",
     "numbers without quotes"},
    {"caret_escape", "package p\ntypeCollection T {\n  struct S { UInt8 ‸^version }\n}\n", "E100",
     "a letter or `_`", "no `^` escape"},
    {"comma_on_next_line", "package p\ntypeCollection T {\n  enumeration E { A\n  ‸, B }\n}\n",
     "E100", "`}`", "comma after an enumerator"},
    {"missing_close_before_member",
     "package p\ninterface I {\n  ‹method m {\n    in { UInt8 a }\n  ‸method n { }\n}\n", "E100",
     "`out`", "a `}` is probably missing before this: the method that starts on line 3"},
    {"unclosed_at_end", "package p\n‹interface I {\n  method m { }\n‸", "E100", "`}`",
     "the interface that starts on line 2 is not closed"},
    {"unclosed_comment", "package p\ninterface I {\n}\n‹/* note\n‸", "E100", "`*/`",
     "never closed with `*/`"},
    {"unclosed_path", "package p\nimport model ‹\"types.fidl\n‸", "E100", "`\"`",
     "the quoted path that starts on line 2 is never closed with `\"`"},
    {"unclosed_annotation_block", "package p\n‹<** @description: the end\n‸", "E100", "`**>`",
     "the annotation block that starts on line 2 is never closed with `**>`"},
    {"typo_in_keyword", "package p\ninterface I {\n  ‸metod m { }\n}\n", "E100", "`method`",
     "did you mean `method`?"},
    {"keyword_case", "package p\n‸Interface I {\n}\n", "E100", "`interface`",
     "keywords are case-sensitive: write `interface`"},
    {"missing_package", "‸interface I {\n}\n", "E100", "`package`", "starts with its package line"},
    {"enumeration_at_top_level", "package p\n‸enumeration E { A }\n", "E100", "`typeCollection`",
     "must stand inside an `interface { … }` or a `typeCollection"},
    {"attribute_in_type_collection", "package p\ntypeCollection T {\n  ‸attribute UInt8 a\n}\n",
     "E100", "`enumeration`", "move the attribute into an interface"},
    {"version_after_member",
     "package p\ninterface I {\n  attribute UInt8 a\n  ‸version { major 1 minor 0 }\n}\n", "E100",
     "`}`", "must come first"},
    {"in_after_out", "package p\ninterface I {\n  method m {\n    out { }\n    ‸in { }\n  }\n}\n",
     "E100", "`}`", "`in` block must come before the `out` block"},
    {"struct_name_on_next_line", "package p\ntypeCollection T {\n  struct‸\n  S { }\n}\n", "E100",
     "a letter or `_`", "must stand on the same line as `struct`"},
    {"attribute_over_two_lines", "package p\ninterface I {\n  attribute UInt8‸\n    a\n}\n", "E100",
     "a space or tab", "an attribute is written on one line"},
    {"text_after_last_interface", "package p\ninterface I {\n}\n‸}\n", "E100", "`interface`",
     "closes nothing"},
};

class SyntaxCase : public ::testing::TestWithParam<Case> {};

// The expectation and hint of one case against its diagnostic.
void check(const Case& c, const Marked& m, const Diagnostic& d) {
  // Compares the code's printed form, such as "E100", not the enum value itself.
  EXPECT_EQ(code_text(d.code), c.code);
  EXPECT_EQ(d.start, m.at);
  EXPECT_LE(d.start, d.end);
  EXPECT_LE(d.end, m.text.size());
  // An empty expected in the case means the diagnostic must carry no expected set at all.
  if (c.expected.empty()) {
    EXPECT_TRUE(d.expected.empty());
  } else {
    EXPECT_NE(std::find(d.expected.begin(), d.expected.end(), c.expected), d.expected.end())
        << "expected set: " << ::testing::PrintToString(d.expected);
  }
  // The streamed *d.hint is evaluated only when the assertion fails, which happens only when a
  // hint is present, so the dereference never sees an empty optional.
  if (c.hint.empty()) {
    EXPECT_FALSE(d.hint.has_value()) << *d.hint;
  } else {
    // ASSERT stops here when the hint is missing, so the find on the next line never dereferences
    // an empty optional.
    ASSERT_TRUE(d.hint.has_value()) << d.message;
    EXPECT_NE(d.hint->find(c.hint), std::string::npos) << *d.hint;
  }
  // A ‹ marker requires exactly one related place starting at its offset; a text without ‹ must
  // have no related places.
  if (m.related) {
    ASSERT_EQ(d.related.size(), 1u);
    EXPECT_EQ(d.related[0].start, *m.related);
    EXPECT_LE(d.related[0].start, d.related[0].end);
    EXPECT_LE(d.related[0].end, m.text.size());
  } else {
    EXPECT_TRUE(d.related.empty());
  }
}

// Each broken text must give exactly one diagnostic, placed at the ‸ marker.
TEST_P(SyntaxCase, PointsAtTheMistake) {
  const Case& c = GetParam();
  const Marked m = unmark(c.text);
  const std::vector<Diagnostic> found = diagnose_text(m.text);
  ASSERT_EQ(found.size(), 1u);
  check(c, m, found[0]);
  // The message names what was found there, as the token at the span.
  if (found[0].found) {
    EXPECT_EQ(*found[0].found, m.text.substr(found[0].start, found[0].end - found[0].start));
  } else {
    // With nothing found the parse ran out of text, so the diagnostic must sit at the very end, as
    // in unclosed_at_end.
    EXPECT_EQ(found[0].start, m.text.size());
  }
}

// Test names come from the case names, so a failure names the mistake being checked.
INSTANTIATE_TEST_SUITE_P(Diagnose, SyntaxCase, ::testing::ValuesIn(kSyntaxCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Texts that parse but fail collection.
const Case kCollectionCases[] = {
    {"duplicate_interface", "package p\ninterface ‹I {\n}\ninterface ‸I {\n}\n", "E101", "",
     "the interfaces of one file"},
    {"duplicate_type_collection", "package p\ntypeCollection ‹T {\n}\ntypeCollection ‸T {\n}\n",
     "E102", "", "the type collections of one file"},
    {"duplicate_attribute",
     "package p\ninterface I {\n  attribute UInt8 ‹a\n  attribute String ‸a\n}\n", "E103", "",
     "the attributes of one interface"},
    {"duplicate_method", "package p\ninterface I {\n  method ‹m { }\n  method ‸m { }\n}\n", "E104",
     "", "the methods of one interface"},
    {"duplicate_structure", "package p\ntypeCollection T {\n  struct ‹S { }\n  struct ‸S { }\n}\n",
     "E105", "", "the structures of one interface or type collection"},
    {"duplicate_enumeration",
     "package p\ninterface I {\n  enumeration ‹E { A }\n  enumeration ‸E { B }\n}\n", "E106", "",
     "the enumerations"},
    {"duplicate_typedef",
     "package p\ninterface I {\n  typedef ‹X is UInt8\n  typedef ‸X is String\n}\n", "E107", "",
     "the typedefs"},
    {"duplicate_enumerator",
     "package p\ntypeCollection T {\n  enumeration E {\n    ‹A = 1\n    ‸A = 2\n  }\n}\n", "E108",
     "", "the enumerators of one enumeration"},
    {"duplicate_field",
     "package p\ntypeCollection T {\n  struct S {\n    UInt8 ‹x\n    String ‸x\n  }\n}\n", "E109",
     "", "the fields of one structure"},
    {"duplicate_in_parameter",
     "package p\ninterface I {\n  method m {\n    in { UInt8 ‹x String ‸x }\n  }\n}\n", "E110", "",
     "the `in` parameters of one method"},
    {"duplicate_out_parameter",
     "package p\ninterface I {\n  method m {\n    in { UInt8 x }\n    out { UInt8 ‹x\n      String "
     "‸x }\n  }\n}\n",
     "E110", "", "the `out` parameters of one method"},
    {"negative_enumerator", "package p\ntypeCollection T {\n  enumeration E { A = ‸-1 }\n}\n",
     "E120", "", "negative numbers are not accepted"},
    {"fractional_enumerator", "package p\ntypeCollection T {\n  enumeration E { A = ‸1.5 }\n}\n",
     "E120", "", "not a fraction"},
    {"exponent_enumerator", "package p\ntypeCollection T {\n  enumeration E { A = ‸1e3 }\n}\n",
     "E120", "", "exponents are not accepted"},
    {"enumerator_too_large",
     "package p\ntypeCollection T {\n  enumeration E { A = ‸18446744073709551616 }\n}\n", "E120",
     "", "18446744073709551615"},
    {"version_too_large",
     "package p\ninterface I {\n  version { major ‸99999999999999999999 minor 0 }\n}\n", "E120", "",
     "18446744073709551615"},
    {"nameless_type_collection", "package p\n<** @a: b **>\n/* c */ ‸typeCollection {\n}\n", "E121",
     "", "`typeCollection Name { … }`"},
    {"empty_annotation", "package p\ninterface I {\n  <** ‸@description:**>\n  method m { }\n}\n",
     "E122", "", "write its text after the colon"},
};

class CollectionCase : public ::testing::TestWithParam<Case> {};

// Texts that parse but fail while being collected are checked through the same check() as syntax
// errors.
TEST_P(CollectionCase, PointsAtTheMistake) {
  const Case& c = GetParam();
  const Marked m = unmark(c.text);
  const std::vector<Diagnostic> found = diagnose_text(m.text);
  ASSERT_EQ(found.size(), 1u);
  check(c, m, found[0]);
  // A collection error has no found token, unlike a syntax error.
  EXPECT_FALSE(found[0].found.has_value());
  // It must cover at least one byte, because it marks the offending name or value.
  EXPECT_GT(found[0].end, found[0].start) << "a collection error spans what is wrong";
}

INSTANTIATE_TEST_SUITE_P(Diagnose, CollectionCase, ::testing::ValuesIn(kCollectionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The name "first" is five bytes long, and both the diagnostic and its related place must cover
// exactly that name.
TEST(Diagnose, DuplicateNamesSpanBothNames) {
  const Marked m =
      unmark("package p\ninterface I {\n  method ‹first { }\n  method ‸first { }\n}\n");
  const std::vector<Diagnostic> found = diagnose_text(m.text);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].end - found[0].start, 5u);
  EXPECT_EQ(found[0].related[0].end - found[0].related[0].start, 5u);
  // The related place carries its own message, separate from the main one.
  EXPECT_EQ(found[0].message, "duplicate method name `first`");
  EXPECT_EQ(found[0].related[0].message, "first declared here");
}

// The message sums up the expected set in words, while the set itself keeps the literal tokens.
TEST(Diagnose, MessageSumsUpTheExpectedSet) {
  const std::vector<Diagnostic> found =
      diagnose_text("package p\ninterface I {\n  broadcast b { }\n}\n");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].message, "expected `}` or a member declaration, found `broadcast`");
  EXPECT_EQ(found[0].found, "broadcast");
  // The set itself lists every literal, without the blanks and comments that
  // were also tried there.
  for (const std::string& item : found[0].expected) {
    EXPECT_NE(item, "`//`");
    EXPECT_NE(item, "a space");
  }
}

TEST(Diagnose, TextsThatLoadHaveNoDiagnostic) {
  for (const char* text : {"package p", "package p\ninterface I {\n  method m { }\n}\n",
                           "package a\ntypeCollection T {\n  enumeration E { A = -1 }\n}\n"}) {
    SCOPED_TRACE(text);
    // -1 parses but does not convert: only the first two load.
    const bool loads = std::string_view(text).find("-1") == std::string_view::npos;
    EXPECT_EQ(diagnose_text(text).empty(), loads);
  }
}

// "package p\n" is 10 bytes and "// " adds 3 more, so the byte 0xff sits at offset 13; the
// diagnostic names that offset in its message, while its span stays empty at 0.
TEST(Diagnose, TextThatIsNotUtf8) {
  const std::vector<Diagnostic> found = diagnose_text("package p\n// \xff\n");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(code_text(found[0].code), "E002");
  EXPECT_EQ(found[0].start, 0u);
  EXPECT_EQ(found[0].end, 0u);
  EXPECT_NE(found[0].message.find("offset 13"), std::string::npos) << found[0].message;
}

// 2000 copies of "e1" follow the enumerator value; the diagnostic must report the nesting limit as
// E100 and keep its end within the text.
TEST(Diagnose, NestingBeyondTheLimit) {
  std::string text = "package p\ntypeCollection T {\n  enumeration E { A = 1";
  for (int i = 0; i < 2000; ++i) text += "e1";
  text += " }\n}\n";
  const std::vector<Diagnostic> found = diagnose_text(text);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(code_text(found[0].code), "E100");
  EXPECT_NE(found[0].message.find("nests more than"), std::string::npos);
  EXPECT_LE(found[0].end, text.size());
}

// The farthest failure is what the grammar reached, whatever the engine:
// blanks before a mistake do not move it, and the root outcome is the parse's.
TEST(FarthestFailure, RootOutcomeAndOffset) {
  // "package p\n" is 10 bytes, and "interface I {\n" adds 14 more, so "metod" starts at 26, after
  // the two blanks at 24 and 25.
  const std::string text = "package p\ninterface I {\n  metod m { }\n}\n";
  const FarthestFailure f = find_farthest_failure(text);
  EXPECT_FALSE(f.abandoned);
  EXPECT_TRUE(f.matched);  // the package matched; the interface did not
  // The root match ends after the package line, at 10, while the failure lies further on, at
  // "metod" and not at the blanks before it.
  EXPECT_EQ(f.end, 10u);
  EXPECT_EQ(f.offset, text.find("metod"));
}

}  // namespace
}  // namespace kelvane::diagnose

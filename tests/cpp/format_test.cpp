// The formatter: a table of texts and their exact layout, one case per rule
// of the house style; texts it refuses; and every real file: formatting
// keeps its outline (kinds, names, types, flags, values) and a second
// formatting changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "../../fuzz/format_check.h"
#include "common/utf8.h"
#include "format/format.h"
#include "syntax/syntax_tree.h"

namespace kelvane::format {
namespace {

namespace fs = std::filesystem;

// One layout rule: a readable description, an input text, and the exact text the formatter must
// produce.
struct LayoutCase {
  const char* name;
  const char* input;
  const char* expected;
};

// gtest finds this overload by argument-dependent lookup. Failure reports then show the case's
// description instead of its raw field bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// Fixture whose parameter is one `LayoutCase` row.
class FormatLayout : public testing::TestWithParam<LayoutCase> {};

// Checks the exact output, then formats that output again and requires no change. The asserts stop
// the test before `value()` is read from a failed result.
TEST_P(FormatLayout, GivesTheHouseStyle) {
  const LayoutCase& c = GetParam();
  // Default options indent with one tab per level, as every expected text shows.
  const auto formatted = format_text(c.input);
  ASSERT_TRUE(formatted.ok()) << formatted.error().message;
  EXPECT_EQ(formatted.value(), c.expected);
  // The second pass takes the formatter's own output, so it tests that the output is a fixed point
  // of the formatter.
  const auto again = format_text(formatted.value());
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(again.value(), formatted.value()) << "formatting twice differs from once";
}

// Inputs are often squeezed onto one line or padded with extra blanks. Outputs always put a blank
// line after the package and between top-level declarations, one member per line, and a final
// newline. A body stays on one line as `{ }` only while it and its nested blocks are empty; a
// single argument or a comment breaks it into lines. Interface and type collection bodies always
// break, even when empty.
const LayoutCase kLayoutCases[] = {
    {"empty interface: brace on its line, closing brace on its own",
     "package p interface I1{}", "package p\n\ninterface I1 {\n}\n"},
    {"empty anonymous type collection", "package p\ntypeCollection{ }",
     "package p\n\ntypeCollection {\n}\n"},
    {"version: major and minor on lines of their own, then a blank line",
     "package p interface I { version { major 1 minor 0 } attribute UInt8 a }",
     "package p\n\ninterface I {\n\tversion {\n\t\tmajor 1\n\t\tminor 0\n\t}\n\n"
     "\tattribute UInt8 a\n}\n"},
    {"attribute: single blanks, flags after the name",
     "package p interface I {\n  attribute   String   m1    readonly noSubscriptions\n}",
     "package p\n\ninterface I {\n\tattribute String m1 readonly noSubscriptions\n}\n"},
    {"one member per line, written on one line",
     "package p interface I { attribute UInt8 a attribute UInt8 b }",
     "package p\n\ninterface I {\n\tattribute UInt8 a\n\tattribute UInt8 b\n}\n"},
    {"blank lines between members: one kept, more collapse, none added",
     "package p interface I {\n\n attribute UInt8 a\n\n\n\n attribute UInt8 b\n attribute UInt8 c\n\n}",
     "package p\n\ninterface I {\n\tattribute UInt8 a\n\n\tattribute UInt8 b\n\tattribute UInt8 c\n}\n"},
    {"method with an empty body stays on one line",
     "package p interface I { method m1 {\n} }",
     "package p\n\ninterface I {\n\tmethod m1 { }\n}\n"},
    {"method whose blocks are all empty stays on one line",
     "package p interface I { method m1 { in {\n} out { } } broadcast b1 { out { } } }",
     "package p\n\ninterface I {\n\tmethod m1 { in { } out { } }\n\tbroadcast b1 { out { } }\n}\n"},
    {"method with one argument: every block on lines, the empty one too",
     "package p interface I { method get:byId fireAndForget { in { UInt8 id } out { } } }",
     "package p\n\ninterface I {\n\tmethod get:byId fireAndForget {\n\t\tin {\n\t\t\tUInt8 id\n"
     "\t\t}\n\t\tout {\n\t\t}\n\t}\n}\n"},
    {"method error: a reference on one line, an inline enumeration on lines",
     "package p interface I { method m { error E } method n { error extends E { A, B } } }",
     "package p\n\ninterface I {\n\tmethod m {\n\t\terror E\n\t}\n\tmethod n {\n\t\terror extends E {\n"
     "\t\t\tA\n\t\t\tB\n\t\t}\n\t}\n}\n"},
    {"broadcast with a selector and selective",
     "package p interface I { broadcast b : sel selective { out { String s } } }",
     "package p\n\ninterface I {\n\tbroadcast b:sel selective {\n\t\tout {\n\t\t\tString s\n\t\t}\n\t}\n}\n"},
    {"struct: extends, fields one per line, arrays glued",
     "package p typeCollection T { struct S extends T { UInt8 [ ] a\n Q.R b } }",
     "package p\n\ntypeCollection T {\n\tstruct S extends T {\n\t\tUInt8[] a\n\t\tQ.R b\n\t}\n}\n"},
    {"empty polymorphic struct and empty union stay on one line",
     "package p typeCollection T { public struct S polymorphic {\n} union U { } enumeration E { } }",
     "package p\n\ntypeCollection T {\n\tpublic struct S polymorphic { }\n\tunion U { }\n"
     "\tenumeration E { }\n}\n"},
    {"enumerators one per line without commas, values spaced",
     "package p typeCollection T { enumeration E { E1, E2=2, E3 = 3+4 ,E4=-1 } }",
     "package p\n\ntypeCollection T {\n\tenumeration E {\n\t\tE1\n\t\tE2 = 2\n\t\tE3 = 3 + 4\n"
     "\t\tE4 = -1\n\t}\n}\n"},
    {"array, typedef, map on one line",
     "package p typeCollection T { array t1 of UInt16 typedef t2 is String map M{K to V} }",
     "package p\n\ntypeCollection T {\n\tarray t1 of UInt16\n\ttypedef t2 is String\n"
     "\tmap M { K to V }\n}\n"},
    {"integer ranges: no blank before the parenthesis, signs kept on their number",
     "package p typeCollection T { typedef A is Integer ( 1 ,10 ) typedef B is Integer(- 5,maxInt) }",
     "package p\n\ntypeCollection T {\n\ttypedef A is Integer(1, 10)\n"
     "\ttypedef B is Integer(-5, maxInt)\n}\n"},
    {"constants: expressions, compound, array and map initializers",
     "package p typeCollection T { const UInt8 c=5 const Boolean b = ! (x&&y)||z "
     "const S s={a:1,b:[1,2]} const M m=[k=>v,\"x\"=>E.A] const UInt8 d = - c * ( 2 / 3 ) }",
     "package p\n\ntypeCollection T {\n\tconst UInt8 c = 5\n\tconst Boolean b = !(x && y) || z\n"
     "\tconst S s = { a: 1, b: [1, 2] }\n\tconst M m = [k => v, \"x\" => E.A]\n"
     "\tconst UInt8 d = -c * (2 / 3)\n}\n"},
    {"package, a group of imports, containers: blank lines between declarations",
     "package a.b import a.c.* from \"c.fidl\"\nimport model \"d.fidl\" interface I { } interface J "
     "extends I manages K , L { } typeCollection T { }",
     "package a.b\n\nimport a.c.* from \"c.fidl\"\nimport model \"d.fidl\"\n\ninterface I {\n}\n\n"
     "interface J extends I manages K, L {\n}\n\ntypeCollection T {\n}\n"},
    {"escaped names and glued keywords",
     "package p interface I { attribute UInt8 ^in method^out { } }",
     "package p\n\ninterface I {\n\tattribute UInt8 ^in\n\tmethod ^out { }\n}\n"},
    {"annotation: a one-line block breaks into lines, the text trimmed, inner blanks kept",
     "package p <** @description:   an  interface  **> interface I { }",
     "package p\n\n<**\n\t@description: an  interface\n**>\ninterface I {\n}\n"},
    {"annotation: two on one line, one per line at the member's depth plus one",
     "package p interface I {\n<** @a: one @b :two **>  attribute UInt8 x }",
     "package p\n\ninterface I {\n\t<**\n\t\t@a: one\n\t\t@b: two\n\t**>\n\tattribute UInt8 x\n}\n"},
    {"annotation: continuation lines re-indented one level below their `@name`",
     "package p interface I {\nmethod m { in {\n<** @d:\n  text\n    more  \n\tlast\n    **>\nUInt8 x } } }",
     "package p\n\ninterface I {\n\tmethod m {\n\t\tin {\n\t\t\t<**\n\t\t\t\t@d: text\n"
     "\t\t\t\t\tmore  \n\t\t\t\t\tlast\n\t\t\t**>\n\t\t\tUInt8 x\n\t\t}\n\t}\n}\n"},
    {"annotation: a block already laid out stays as it is",
     "package p\n\ntypeCollection T {\n\t<**\n\t\t@description: the type\n\t\t\tsecond line\n"
     "\t\t@author: someone\n\t**>\n\ttypedef A is UInt8\n}\n",
     "package p\n\ntypeCollection T {\n\t<**\n\t\t@description: the type\n\t\t\tsecond line\n"
     "\t\t@author: someone\n\t**>\n\ttypedef A is UInt8\n}\n"},
    {"annotation: blank lines inside the text stay, empty; blank lines at its ends go",
     "package p typeCollection T { enumeration E { <** @d:\n\n  one\n   \n\n  two\n\n**> A } }",
     "package p\n\ntypeCollection T {\n\tenumeration E {\n\t\t<**\n\t\t\t@d: one\n\n\n"
     "\t\t\t\ttwo\n\t\t**>\n\t\tA\n\t}\n}\n"},
    {"annotation: an empty text leaves `@name:` alone on its line",
     "package p interface I { <** @deprecated:  @d: x **> attribute UInt8 a }",
     "package p\n\ninterface I {\n\t<**\n\t\t@deprecated:\n\t\t@d: x\n\t**>\n\tattribute UInt8 a\n}\n"},
    {"line comments stay at the end of their line, own-line comments on their own",
     "package p // the package\n// about I\ninterface I { // opens\n  attribute UInt8 a // a\n"
     "  // before b\n  attribute UInt8 b\n  // last\n}\n// end",
     "package p // the package\n\n// about I\ninterface I { // opens\n\tattribute UInt8 a // a\n"
     "\t// before b\n\tattribute UInt8 b\n\t// last\n}\n// end\n"},
    {"block comments keep their content; a license header keeps its blank line",
     "/* header\n *   kept */\n\npackage p interface I { attribute /* inline */ UInt8 a }",
     "/* header\n *   kept */\n\npackage p\n\ninterface I {\n\tattribute /* inline */ UInt8 a\n}\n"},
    {"a line comment inside a one-line construct breaks it, the rest indented",
     "package p typeCollection T { map M { K // key\n to V } }",
     "package p\n\ntypeCollection T {\n\tmap M { K // key\n\t\tto V }\n}\n"},
    {"a comment in an otherwise empty body breaks the body",
     "package p interface I { method m { /* nothing yet */ } struct S { // later\n } }",
     "package p\n\ninterface I {\n\tmethod m { /* nothing yet */\n\t}\n\tstruct S { // later\n\t}\n}\n"},
    {"comma after an enumerator dropped, its comment kept",
     "package p typeCollection T { enumeration E { A, // first\n B /* x */, C } }",
     "package p\n\ntypeCollection T {\n\tenumeration E {\n\t\tA // first\n\t\tB /* x */\n\t\tC\n\t}\n}\n"},
    {"contract: vars, PSM, states and transitions one per line",
     "package p interface I { method m { } attribute UInt8 a contract { vars { UInt8 n = 0 ; String s; } "
     "PSM { initial idle state idle { on call m [ n>0 && s!=\"x\" ] -> busy { n = n+1 if ( n==2 ) { s = \"y\" } "
     "else s = s } on set a -> idle } state busy { } } } }",
     "package p\n\ninterface I {\n\tmethod m { }\n\tattribute UInt8 a\n\tcontract {\n\t\tvars {\n"
     "\t\t\tUInt8 n = 0;\n\t\t\tString s;\n\t\t}\n\t\tPSM {\n\t\t\tinitial idle\n\t\t\tstate idle {\n"
     "\t\t\t\ton call m [n > 0 && s != \"x\"] -> busy {\n\t\t\t\t\tn = n + 1\n"
     "\t\t\t\t\tif (n == 2) {\n\t\t\t\t\t\ts = \"y\"\n\t\t\t\t\t} else s = s\n\t\t\t\t}\n"
     "\t\t\t\ton set a -> idle\n\t\t\t}\n\t\t\tstate busy { }\n\t\t}\n\t}\n}\n"},
    {"contract expressions: field selections and error values",
     "package p interface I { method m { } contract { PSM { initial s state s { on respond m:sel -> s "
     "{ x = a -> b } on error m -> s { e = errordef . E } } } } }",
     "package p\n\ninterface I {\n\tmethod m { }\n\tcontract {\n\t\tPSM {\n\t\t\tinitial s\n\t\t\tstate s {\n"
     "\t\t\t\ton respond m:sel -> s {\n\t\t\t\t\tx = a->b\n\t\t\t\t}\n\t\t\t\ton error m -> s {\n"
     "\t\t\t\t\te = errordef.E\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n"},
    {"qualified names written across lines are joined",
     "package a1.b2.\r\r\nc3\ninterface I extends x . y { attribute a.\n b c }",
     "package a1.b2.c3\n\ninterface I extends x.y {\n\tattribute a.b c\n}\n"},
    {"CRLF line ends become LF, trailing blanks go",
     "package p   \r\ninterface I {\r\n  attribute UInt8 a // note  \r\n}\r\n",
     "package p\n\ninterface I {\n\tattribute UInt8 a // note\n}\n"},
};

// No name generator is given, so instances are numbered; `PrintTo` supplies the description in
// failure output.
INSTANTIATE_TEST_SUITE_P(Rules, FormatLayout, testing::ValuesIn(kLayoutCases));

// The checks the fuzz target makes, on texts where they once broke.
TEST(FormatCheck, HoldsOnTextsFoundByFuzzing) {
  // The text keeps CR line ends and a package name broken across lines, both of which the outline
  // comparison must allow for.
  const char* texts[] = {
      // A package name across lines: its outline name holds the line breaks.
      "package a1.b2.\r\r\nc3\ninterface ExampleInterface {\r\n\tmethod m {\r\n\t\tin {\r\n"
      "\t\t\tInteger(-57, 123) a\r\n\t\t}\r\n\t}\r\n}\r\n",
  };
  // The trace shows which text failed.
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // `check_format` returns an empty string when every check holds, and otherwise a description
    // of the failed check. `{}` is the default options.
    EXPECT_EQ(fuzz::check_format(text, {}), "");
  }
}

// `indent = 2` switches from tabs to two spaces per nesting level.
TEST(FormatIndent, SpacesPerLevelWhenAsked) {
  Options options;
  options.indent = 2;
  // Three levels deep: interface, method, then the in block.
  const auto formatted =
      format_text("package p interface I { method m { in { UInt8 a } } }", options);
  ASSERT_TRUE(formatted.ok());
  // Each level adds two spaces, so `UInt8 a` at depth three gets six.
  EXPECT_EQ(formatted.value(),
            "package p\n\ninterface I {\n  method m {\n    in {\n      UInt8 a\n    }\n  }\n}\n");
}

// A text with syntax errors is refused with its first error, at its place.
TEST(FormatRefuses, TextsWithSyntaxErrors) {
  // `start` is the expected byte offset of the first error in the text.
  struct Case {
    const char* name;
    const char* text;
    std::uint32_t start;
  };
  // The first text is 41 bytes long, so its error sits at its very end. In the second, the ';' is
  // at 42, after the space at 41. In the third, the missing package is reported at 0. In the last,
  // "package p " is 10 bytes, so the unclosed comment opens at 10.
  const Case cases[] = {
      {"missing closing brace", "package p interface I { attribute UInt8 a", 41},
      {"stray token in a member list", "package p interface I { attribute UInt8 a ; }", 42},
      {"no package", "interface I { }", 0},
      {"unclosed block comment", "package p /* interface I { }", 10},
  };
  // Every text must be refused with an error at the expected offset and a non-empty message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto formatted = format_text(c.text);
    ASSERT_FALSE(formatted.ok());
    EXPECT_EQ(formatted.error().start, c.start);
    EXPECT_FALSE(formatted.error().message.empty());
  }
}

// --- every real file -----------------------------------------------------------

fs::path corpus_dir() {
  // The environment variable overrides the corpus directory compiled into the build.
  if (const char* dir = std::getenv("KELVANE_SHARED_CORPUS")) return dir;
  return KELVANE_CORPUS_DIR;
}

// Reads the whole file in binary mode, so CRLF line ends and invalid bytes reach the formatter
// unchanged. A file that cannot be opened gives an empty string.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every `.fidl` file found must either format with all fuzz checks holding, in both tab and space
// indentation, or be refused only when the parser also reports syntax errors.
TEST(FormatCorpus, KeepsTheModelAndIsIdempotent) {
  // The checkout's root from the build (__FILE__ may be relative to the
  // build directory when a compiler cache rewrites paths).
  const fs::path root = KELVANE_SOURCE_DIR;
  // Paths of every `.fidl` file found under the three roots.
  std::vector<fs::path> files;
  // A root that does not exist is skipped, so a checkout without the shared corpus still runs the
  // others.
  for (const fs::path& dir : {root / "examples", root / "bench", corpus_dir() / "real"}) {
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      // Only regular files with the `.fidl` extension are taken, at any depth.
      if (entry.is_regular_file() && entry.path().extension() == ".fidl") files.push_back(entry.path());
    }
  }
  // Directory iteration order is unspecified; sorting makes the run and its traces repeatable.
  std::sort(files.begin(), files.end());
  // Tallies for the summary line; `changed` counts files the formatter rewrote.
  int formatted = 0, changed = 0, refused = 0;
  for (const fs::path& path : files) {
    SCOPED_TRACE(path.string());
    const std::string text = read_bytes(path);
    // Files that are not valid UTF-8 are skipped and counted in no tally.
    if (!is_valid_utf8(text)) continue;
    const auto result = format_text(text);
    // A refusal passes only if the parser independently finds syntax errors in the same text.
    if (!result.ok()) {
      ++refused;
      EXPECT_TRUE(syntax::parse_syntax(text).has_errors()) << result.error().message;
      continue;
    }
    ++formatted;
    bool differs = false;
    // The out-parameter reports whether formatting changed the text, which feeds the `changed`
    // count.
    EXPECT_EQ(fuzz::check_format(text, {}, &differs), "");
    if (differs) ++changed;
    // Each formatted file is checked a second time with four-space indentation.
    Options spaces;
    spaces.indent = 4;
    EXPECT_EQ(fuzz::check_format(text, spaces), "");
  }
  // A floor on formatted files, so an empty or missing corpus cannot pass silently.
  EXPECT_GE(formatted, 7);
  // Requires the example project among the files, matched by a path fragment with forward slashes.
  EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const fs::path& p) {
    return p.string().find("/examples/project/") != std::string::npos;
  })) << "the example project was not found";
  // Prints a summary for the log; it does not affect the result.
  std::cout << "formatted: " << formatted << ", changed: " << changed
            << ", refused (syntax errors): " << refused << "\n";
}

}  // namespace
}  // namespace kelvane::format

// The whole-language front end: golden trees of each construct, recovery
// after errors, nesting limits, and the lossless and superset properties over
// the checkout's files, the fuzz seeds and the third-party corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../fuzz/syntax_check.h"
#include "syntax/lexer.h"
#include "syntax/syntax_tree.h"

namespace kelvane::syntax {
namespace {

namespace fs = std::filesystem;

const fs::path kRepo = fs::path(KELVANE_SOURCE_DIR);

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The file is read in binary mode in full, so the lossless checks compare against the exact
  // bytes on disk.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<fs::path> fidl_files_below(const fs::path& dir) {
  std::vector<fs::path> files;
  // A missing directory gives an empty list instead of an iterator error, and the results are
  // sorted for a stable order.
  if (!fs::is_directory(dir)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".fidl") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string problems_of(const SyntaxTree& tree) {
  std::string out;
  for (const Problem& p : tree.problems) {
    // Writes one line per problem, such as "error 12: message". An empty result means no errors or
    // warnings at all, which the golden test asserts.
    out += (p.is_error ? "error " : "warning ") + std::to_string(p.start) + ": " + p.message + "\n";
  }
  return out;
}

// Only the nodes below the package line, for shorter golden dumps.
constexpr std::string_view kHead = "package p\n";

struct TreeCase {
  const char* name;
  const char* body;  // after kHead
  const char* dump;  // of the first container (or import)
};

std::string dump_after_package(const SyntaxTree& tree) {
  // The File node's second child onwards, as the whole dump shows them.
  std::string all = tree.dump();
  // The first "} " is taken as the end of the Package node, so this relies on no earlier "} " in
  // the dump. The substring drops those two bytes and the File node's final closing brace. Without
  // a match, the whole dump is returned.
  const std::size_t at = all.find("} ");  // end of the Package node
  return at == std::string::npos ? all : all.substr(at + 2, all.size() - at - 3);
}

class SyntaxTreeCases : public ::testing::TestWithParam<TreeCase> {};

TEST_P(SyntaxTreeCases, GoldenDump) {
  // The body follows the 10-byte package line, so its first byte is at offset 10. For example,
  // "import model \"x.fidl\"" is 21 bytes and gives Import[10,31].
  const std::string text = std::string(kHead) + GetParam().body;
  const SyntaxTree tree = parse_syntax(text);
  // Each construct here must parse with no problem at all, not even a warning.
  EXPECT_EQ(problems_of(tree), "");
  EXPECT_EQ(dump_after_package(tree), GetParam().dump);
}

// Offsets count from the start of the body (the package line is 10 bytes).
INSTANTIATE_TEST_SUITE_P(
    Constructs, SyntaxTreeCases,
    ::testing::Values(
        TreeCase{"import_namespace", "import a.b.* from \"x.fidl\"",
                 "Import[10,36]{QualifiedName[17,20]{Name[17,18] Name[19,20]} Wildcard[20,22]}"},
        TreeCase{"import_model", "import model \"x.fidl\"", "Import[10,31]"},
        TreeCase{"anonymous_type_collection", "typeCollection { }", "TypeCollection[10,28]"},
        TreeCase{"interface_extends_manages", "interface A extends B manages C, D.E { }",
                 "Interface[10,50]{Name[20,21] Extends[22,31]{QualifiedName[30,31]{Name[30,31]}} "
                 "Manages[32,46]{QualifiedName[40,41]{Name[40,41]} "
                 "QualifiedName[43,46]{Name[43,44] Name[45,46]}}}"},
        TreeCase{"attribute_flags", "interface I { attribute UInt8[] a readonly noSubscriptions }",
                 "Interface[10,70]{Name[20,21] Attribute[24,68]{TypeRef[34,41]{ArraySuffix[39,41]} "
                 "Name[42,43]}}"},
        TreeCase{"method_with_error",
                 "interface I { method m:s fireAndForget { in { Int8 x } error extends E { A B } } }",
                 "Interface[10,92]{Name[20,21] Method[24,90]{Name[31,32] "
                 "Selector[32,34]{Name[33,34]} InArguments[51,64]{Argument[56,62]{TypeRef[56,60] "
                 "Name[61,62]}} ErrorSpec[65,88]{Extends[71,80]{QualifiedName[79,80]{Name[79,80]}} "
                 "Enumerator[83,84]{Name[83,84]} Enumerator[85,86]{Name[85,86]}}}}"},
        TreeCase{"broadcast", "interface I { broadcast b selective { out { String s } } }",
                 "Interface[10,68]{Name[20,21] Broadcast[24,66]{Name[34,35] "
                 "OutArguments[48,64]{Argument[54,62]{TypeRef[54,60] Name[61,62]}}}}"},
        TreeCase{"types", "typeCollection T { public array A of Integer(-1, maxInt) map M { K to V } }",
                 "TypeCollection[10,85]{Name[25,26] ArrayType[29,66]{Name[42,43] "
                 "TypeRef[47,66]{IntegerRange[54,66]}} MapType[67,83]{Name[71,72] "
                 "TypeRef[75,76]{QualifiedName[75,76]{Name[75,76]}} "
                 "TypeRef[80,81]{QualifiedName[80,81]{Name[80,81]}}}}"},
        TreeCase{"struct_union", "typeCollection T { struct S polymorphic { } union U extends V { X x } }",
                 "TypeCollection[10,81]{Name[25,26] Struct[29,53]{Name[36,37]} "
                 "Union[54,79]{Name[60,61] Extends[62,71]{QualifiedName[70,71]{Name[70,71]}} "
                 "Field[74,77]{TypeRef[74,75]{QualifiedName[74,75]{Name[74,75]}} Name[76,77]}}}"},
        TreeCase{"enumerator_expression", "typeCollection T { enumeration E { A = \"0x00\", B = C + 1 * 2 } }",
                 "TypeCollection[10,74]{Name[25,26] Enumeration[29,72]{Name[41,42] "
                 "Enumerator[45,56]{Name[45,46] Literal[49,55]} Enumerator[57,70]{Name[57,58] "
                 "BinaryExpr[61,70]{NameRef[61,62]{QualifiedName[61,62]{Name[61,62]}} "
                 "BinaryExpr[65,70]{Literal[65,66] Literal[69,70]}}}}}"},
        TreeCase{"constant_initializers",
                 "typeCollection T { const M m = [ 1 => { a: true, b: [2, 3] } ] }",
                 "TypeCollection[10,74]{Name[25,26] Constant[29,72]{TypeRef[35,36]{QualifiedName[35,36]"
                 "{Name[35,36]}} Name[37,38] BracketInit[41,72]{MapPair[43,70]{Literal[43,44] "
                 "CompoundInit[48,70]{FieldInit[50,57]{Name[50,51] Literal[53,57]} "
                 "FieldInit[59,68]{Name[59,60] BracketInit[62,68]{Literal[63,64] Literal[66,67]}}}}}}}"},
        TreeCase{"escaped_names", "typeCollection ^version { typedef ^in is UInt8 }",
                 "TypeCollection[10,58]{Name[25,33] Typedef[36,56]{Name[44,47] TypeRef[51,56]}}"},
        TreeCase{"contract",
                 "interface I { method m { } contract { vars { UInt8 n = 0; } PSM { initial A "
                 "state A { on call m [n < 2] -> A { n = n + 1 } } } } }",
                 "Interface[10,140]{Name[20,21] Method[24,36]{Name[31,32]} "
                 "Contract[37,138]{Vars[48,69]{Variable[55,67]{TypeRef[55,60] Name[61,62] "
                 "Literal[65,66]}} Psm[70,136]{Name[84,85] State[86,134]{Name[92,93] "
                 "Transition[96,132]{Trigger[99,105]{Name[104,105]} "
                 "Guard[106,113]{BinaryExpr[107,112]{NameRef[107,108]{QualifiedName[107,108]{Name[107,108]}} "
                 "Literal[111,112]}} Name[117,118] "
                 "Block[119,132]{Assignment[121,130]{NameRef[121,122]{QualifiedName[121,122]{Name[121,122]}} "
                 "BinaryExpr[125,130]{NameRef[125,126]{QualifiedName[125,126]{Name[125,126]}} "
                 "Literal[129,130]}}}}}}}}"}),
    [](const ::testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

// Broken texts: each error is reported once, and every declaration around it
// is still in the tree.
struct RecoveryCase {
  const char* name;
  const char* text;
  // Counts errors only; warnings in the same tree do not change this number.
  std::size_t errors;
  std::vector<std::string> names;  // declared names that must be found
};

class SyntaxRecovery : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(SyntaxRecovery, ReportsEachErrorAndKeepsTheRest) {
  const SyntaxTree tree = parse_syntax(GetParam().text);
  std::size_t errors = 0;
  // Warnings are left out of the count, so module-only forms in a case do not affect it.
  for (const Problem& p : tree.problems) errors += p.is_error ? 1 : 0;
  EXPECT_EQ(errors, GetParam().errors) << problems_of(tree);
  std::vector<std::string> names;
  // Every Name node anywhere in the tree is collected, whatever its depth. The check below is only
  // for presence, so duplicates and extra names are fine.
  for (std::uint32_t i = 0; i < tree.nodes.size(); ++i) {
    if (tree.nodes[i].kind != NodeKind::Name) continue;
    names.emplace_back(tree.node_text(i));
  }
  for (const std::string& expected : GetParam().names) {
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  }
  // Even with errors, rebuilding the tree must give back the input byte for byte.
  EXPECT_EQ(tree.rebuild(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyntaxRecovery,
    ::testing::Values(
        RecoveryCase{"three_broken_members",
                     "package p\ninterface I {\n attribute UInt8\n method ok1 { }\n"
                     " method { }\n broadcast ok2 { }\n struct S { UInt8 }\n struct ok3 { }\n}\n",
                     3, {"ok1", "ok2", "ok3", "I"}},
        RecoveryCase{"missing_closing_brace",
                     "package p\ninterface A {\n method m { }\ninterface B { method n { } }\n", 1,
                     {"A", "m", "B", "n"}},
        RecoveryCase{"missing_brace_of_struct",
                     "package p\ntypeCollection T {\n struct S { UInt8 a\n typedef X is UInt8\n}\n", 1,
                     {"S", "a", "X"}},
        RecoveryCase{"stray_tokens_between_containers",
                     "package p\ninterface A { }\n;; garbage ( { nested } )\ninterface B { }\n", 1,
                     {"A", "B"}},
        RecoveryCase{"unknown_character", "package p\ntypeCollection T { typedef X is UInt8 § }\n", 1,
                     {"X"}},
        RecoveryCase{"unclosed_annotation",
                     "package p\n<** @description: no end\ninterface A { method m { } }\n", 1,
                     {"A", "m"}},
        RecoveryCase{"no_package", "interface A { }\n", 1, {"A"}},
        RecoveryCase{"version_after_member",
                     "package p\ninterface A { method m { } version { major 1 minor 0 } }\n", 1,
                     {"m"}},
        RecoveryCase{"bad_enumerator_value",
                     "package p\ntypeCollection T { enumeration E { A = , B = 2 } struct S { } }\n", 1,
                     {"A", "B", "S"}}),
    [](const ::testing::TestParamInfo<RecoveryCase>& info) { return std::string(info.param.name); });

TEST(SyntaxMessages, NameEachExpectedThingOnce) {
  const SyntaxTree tree = parse_syntax("package p\ninterface I { method m { in { UInt8 } } }");
  ASSERT_FALSE(tree.problems.empty());
  // Only the first problem's message is checked. The thing expected is named, then the token
  // actually found, in backticks.
  EXPECT_EQ(tree.problems[0].message, "expected a name, found `}`");
  const SyntaxTree other = parse_syntax("package p\ntypeCollection T { ; }");
  ASSERT_FALSE(other.problems.empty());
  // Several expected things are listed in the parser's order, each once, with "or" before the
  // last.
  EXPECT_EQ(other.problems[0].message,
            "expected one of `}`, `version`, `const`, `public`, `array`, `typedef`, `struct`, "
            "`union`, `enumeration` or `map`, found `;`");
}

TEST(SyntaxWarnings, ModuleOnlyFormsAreWarnings) {
  const SyntaxTree tree = parse_syntax(
      "package p\ntypeCollection T { typedef A is UInt8[] struct version { UInt8 in } }");
  // An array typedef and keywords used as names (the struct named version and the field named in)
  // are module-only forms, so they produce warnings in that order and no error.
  EXPECT_FALSE(tree.has_errors()) << problems_of(tree);
  std::vector<ProblemKind> kinds;
  for (const Problem& p : tree.problems) kinds.push_back(p.kind);
  EXPECT_EQ(kinds, (std::vector<ProblemKind>{ProblemKind::ArrayTypedef, ProblemKind::KeywordAsName,
                                             ProblemKind::KeywordAsName}));
}

TEST(SyntaxWarnings, KeywordsGluedToNamesReadAsTheModuleReadsThem) {
  const std::string text =
      "package p\ninterfaceA { methodm { } structS { } }\ntypeCollectionT { enumerationE { X } }\n"
      "<** @a: b **> typeCollectionpackage { <** @c: d **> structZ { } }\n"
      "typeCollection U { struct S { interfaceType x } }";
  const SyntaxTree tree = parse_syntax(text);
  // Keywords glued to the following name produce warnings, not errors, and the test expects
  // exactly seven of them here. The same text must also pass check_syntax and rebuild unchanged.
  EXPECT_FALSE(tree.has_errors()) << problems_of(tree);
  std::size_t glued = 0;
  for (const Problem& p : tree.problems) glued += p.kind == ProblemKind::GluedKeyword ? 1 : 0;
  EXPECT_EQ(glued, 7u) << problems_of(tree);
  EXPECT_EQ(fuzz::check_syntax(text), "");
  EXPECT_EQ(tree.rebuild(), text);
}

TEST(SyntaxLimits, DeepNestingIsOneErrorNotACrash) {
  for (const char* open : {"(", "[", "{a:", "-", "!"}) {
    std::string text = "package p\ntypeCollection T { const Int32 c = ";
    // A million copies of each opening form drive nesting far past the limit. The parser must
    // report exactly one TooDeep problem instead of recursing without bound, and the text after it
    // must still rebuild losslessly.
    for (int i = 0; i < 1000000; ++i) text += open;
    text += "1 }\n typeCollection After { }\n";
    const SyntaxTree tree = parse_syntax(text);
    std::size_t too_deep = 0;
    for (const Problem& p : tree.problems) too_deep += p.kind == ProblemKind::TooDeep ? 1 : 0;
    EXPECT_EQ(too_deep, 1u) << open;
    EXPECT_EQ(tree.rebuild(), text);
  }
}

TEST(SyntaxLexer, TokensAndTriviaCoverEveryByteOnce) {
  const std::string text =
      "\xEF\xBB\xBFpackage p // c\n/* b */ \"s\\\"q\" 0x1F 1.5f 2e3 ^in <** @a: x @b-c: y **>";
  std::vector<Token> tokens;
  // The lexer gives only the significant tokens. Trivia between the previous token's end and the
  // next token's start is recovered with lex_trivia, which returns false if that gap cannot be
  // lexed.
  lex(text, tokens);
  std::string kinds;
  std::uint32_t at = 0;
  for (const Token& t : tokens) {
    std::vector<Token> trivia;
    ASSERT_TRUE(lex_trivia(text, at, t.start, trivia)) << at;
    for (const Token& piece : trivia) kinds += std::string(token_kind_name(piece.kind)) + " ";
    // Advancing to each token's end and reaching the text size at the last token shows that tokens
    // and trivia together cover every byte exactly once, ending with End.
    at = t.end();
    kinds += std::string(token_kind_name(t.kind)) + " ";
  }
  EXPECT_EQ(at, text.size());
  // Trivia pieces are listed before the token they precede. 0x1F lexes as Integer, while both 1.5f
  // and 2e3 lex as Real, and ^in lexes as EscapedIdent.
  EXPECT_EQ(kinds,
            "ByteOrderMark KwPackage Whitespace Ident Whitespace LineComment Whitespace "
            "BlockComment Whitespace String Whitespace Integer Whitespace Real Whitespace Real "
            "Whitespace EscapedIdent Whitespace AnnotationOpen Whitespace AnnotationName Colon "
            "AnnotationText AnnotationName Colon AnnotationText AnnotationClose End ");
}

// Every .fidl file of the checkout, the fuzz seeds and findings, and the
// third-party corpus: lossless, and the module's outline wherever the module
// loads the file.
TEST(SyntaxCorpus, LosslessAndSupersetOfTheModule) {
  std::vector<fs::path> files = fidl_files_below(kRepo / "examples");
  for (const char* dir : {"fuzz/seeds", "fuzz/regressions"}) {
    // The seed and regression directories are read flat and take every entry, whatever its
    // extension, while the examples and corpus are searched recursively for .fidl files only.
    for (const auto& entry : fs::directory_iterator(kRepo / dir)) files.push_back(entry.path());
  }
  const std::vector<fs::path> corpus = fidl_files_below(KELVANE_CORPUS_DIR);
  files.insert(files.end(), corpus.begin(), corpus.end());
  std::size_t with_errors = 0;
  for (const fs::path& path : files) {
    const std::string text = read_bytes(path);
    // check_syntax returns an empty string when a text passes; otherwise the returned text and the
    // path name the failure.
    EXPECT_EQ(fuzz::check_syntax(text), "") << path;
    if (parse_syntax(text).has_errors()) ++with_errors;
  }
  // Error counts are only printed, because broken inputs among the fuzz seeds and regressions are
  // allowed to have syntax errors.
  std::printf("%zu files read, %zu with syntax errors (%zu in the corpus)\n", files.size(),
              with_errors, corpus.size());
}

}  // namespace
}  // namespace kelvane::syntax

// The fast reader against the parse engine plus the collectors: a table of
// texts it must accept (each checked for an identical model, positions and
// text offsets included), a table of texts it must decline (each with its
// reason), and the corpus of real files, generated files and mutations of
// them, where every accepted text must give the engine's model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../fuzz/fastpath_diff.h"
#include "common/utf8.h"
#include "fastpath/fast_reader.h"
#include "load/load.h"
#include "parser_generator.h"
#include "parser_test_support.h"

namespace kelvane::testing {
namespace {

// The fast reader's verdict on `text`, after the differential check (which
// aborts on any difference from the engine). The engine's failure lines are
// kept off the test output.
FastDecline verdict(std::string_view text) {
  // The capture is a scoped object: made before the check, it swallows standard output until the
  // function returns.
  StdoutCapture quiet;
  // FastDecline::kNone means the reader produced a model; any other value names why it left the
  // text to the engine.
  return fuzz::check_fast_path(text);
}

// The name becomes the last part of each test's name, so it must be unique in its table and hold
// only letters, digits and underscores.
struct Case {
  const char* name;
  const char* text;
};

// gtest finds this overload by argument-dependent lookup and prints the case by its name instead
// of a dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// --- Accepted forms: each gives exactly the engine's model. The positions of
// records end after their trailing blanks and line comment; these cases put
// such material, comments and odd spacing everywhere the grammar allows it.

class FastPathAccepts : public ::testing::TestWithParam<Case> {};

TEST_P(FastPathAccepts, WithTheEnginesModel) {
  // Only acceptance is asserted here; equality with the engine's model is already enforced inside
  // verdict, which aborts on a difference.
  EXPECT_EQ(verdict(GetParam().text), FastDecline::kNone);
}

// Some rows pin down forms such as a keyword run into a name ("interfaceI") or digits run into
// letters ("10x5"); the reader need only agree with the engine's reading. A version part of 2^64 -
// 1 is accepted here, while 2^64 is declined with kNumber below.
const Case kAccepted[] = {
    {"package_only", "package a"},
    {"package_dotted_tab", "package\ta.b.c  // tail"},
    {"leading_comments", "// c\n/* d */\n\npackage a\n"},
    {"crlf", "package a\r\ninterface I {\r\n  attribute UInt8 x\r\n}\r\n"},
    {"imports", "package a\nimport model \"m.fidl\"\nimport a.b.* from \"x y.fidl\" // c\n"
                "import model \"\"\nimport model.x.* from \"m\"\n"},
    {"import_path_with_line_break", "package a\nimport model \"a\nb\"\n"},
    {"two_imports_one_line", "package a\nimport model \"a\" import b.* from \"c\"\n"},
    {"empty_containers", "package a\ninterface I {}\ntypeCollection T {}\n"},
    {"container_tails", "package a\ninterface I { } // end\t \n typeCollection T{}  /* x */ "},
    {"keyword_glued_to_name", "package a\ninterfaceI{}\ntypeCollection/**/T{}\n"},
    {"version", "package a\ninterface I {\n version { major 1 minor 2 } // v\n}\n"},
    {"version_comments", "package a\ninterface I { version /*a*/ {\n major\t007 // m\n"
                         " /* b */ minor 4294967297 } attribute T x }\n"},
    {"version_max_u64", "package a\ninterface I { version { major 18446744073709551615 "
                        "minor 0 } }\n"},
    {"members", "package a\ninterface I {\n method m { in { UInt8 x } out { T.U[] y } }\n"
                " typedef D is T\n struct S { A a B b }\n attribute Int32 z\n"
                " enumeration E { A B = 1, C }\n}\n"},
    {"method_out_only", "package a\ninterface I { method m { out { A a } } }\n"},
    {"method_empty", "package a\ninterface I { method m {} method n { in {} out {} } }\n"},
    {"annotated_everything",
     "package a\n<** @a: x **>\ninterface I {\n<** @b : y\n @c:z **> method m {\n"
     "<** @p: dropped **> in { <** @q: kept **> A a }\n <** @r: dropped too **> out { B b }\n}\n"
     "<**@d:1**>attribute T t <** @e: 2 **> typedef D is T\n"
     "<** @f: 3 **> // after the block\n struct S { <** @g: 4 **> A a }\n"
     "<** @h: 5 **> enumeration E { <** @i: 6 **> V = 7 }\n}\n"},
    {"annotation_contents_verbatim",
     "package a\n<**\n\t@description : line one\r\n   line two * / ** > <* */**>\n"
     "typeCollection T { }\n"},
    {"annotation_content_with_stars", "package a\n<** @a: x *> ** > ***>interface I {}\n"},
    {"annotation_non_ascii", "package a\n<** @a: é€ **> interface I { }\n"},
    {"array_forms",
     "package a\ntypeCollection T {\n struct S { A[]a B [ ] b C /*x*/[/*y*/]c D\t[] d }\n"
     " typedef E is F [ ] // c\n}\ninterface I { attribute G [] g attribute H[] h }\n"},
    {"array_not_taken", "package a\ntypeCollection T { struct S { A // c\n b C /* d */ c } }\n"},
    {"field_type_and_name_on_two_lines",
     "package a\ntypeCollection T { struct S {\n A\n /* c */ a\n B // d\n b } }\n"},
    {"numbers", "package a\ntypeCollection T { enumeration E {\n A = 0x1F, B = 0b101 C=10\n"
                " D = 0xffffffffffffffff E = 18446744073709551615 F = 007\n"
                " G = 0x1Fg H = 1 // c\n I = 2 /* d */ , J = 3 , // e\n K\n} }\n"},
    {"number_then_name", "package a\ntypeCollection T { enumeration E { A = 10x5 } }\n"},
    {"binary_then_name", "package a\ntypeCollection T { enumeration E { A = 0b1F } }\n"},
    {"enumerator_comma_forms",
     "package a\ntypeCollection T { enumeration E { A, B ,C\t, D /* x */ ,\n E } }\n"},
    {"many_members",
     "package a\ninterface I { attribute T a0 attribute T a1 attribute T a2 attribute T a3 "
     "attribute T a4 attribute T a5 attribute T a6 attribute T a7 attribute T a8 "
     "attribute T a9 attribute T b0 attribute T b1 attribute T b2 attribute T b3 "
     "attribute T b4 attribute T b5 attribute T b6 attribute T b7 attribute T b8 }\n"},
    {"same_names_in_other_lists",
     "package a\ninterface X { method X { in { T X } out { T X } } attribute T X typedef X is T "
     "struct X { T X } enumeration X { X } }\ntypeCollection X { }\n"},
    {"structure_keyword_prefix", "package a\ntypeCollection T { structure { A a } }\n"},
    {"blank_end", "package a\ninterface I { } \n\n\t"},
    {"line_comment_at_end", "package a\ninterface I { } // no line feed"},
};

// case_name makes each row's name the test's suffix, so a failure reports, for example,
// Table/FastPathAccepts.WithTheEnginesModel/crlf.
INSTANTIATE_TEST_SUITE_P(Table, FastPathAccepts, ::testing::ValuesIn(kAccepted), case_name);

// --- Declines: each kind, with the text the engine rejects or that the
// reader leaves to it.

struct DeclineCase {
  const char* name;
  const char* text;
  // The decline the reader must report for this text; no row expects kNone.
  FastDecline reason;
};

void PrintTo(const DeclineCase& c, std::ostream* os) {
  *os << c.name;
}

class FastPathDeclines : public ::testing::TestWithParam<DeclineCase> {};

TEST_P(FastPathDeclines, WithItsReason) {
  // Comparing names rather than enum values makes a mismatch print both reasons readably.
  EXPECT_EQ(fast_decline_name(verdict(GetParam().text)), fast_decline_name(GetParam().reason));
}

// What a load made of a text: the model's description, or the error's
// message and, for a text that does not parse, where it failed.
std::string outcome(const Result<FidlFile>& loaded) {
  // A successful load is reduced to ModelDescription's rendering, so equal strings stand for equal
  // models.
  if (loaded.ok()) return fuzz::ModelDescription::of(loaded.value());
  const FidlError& error = loaded.error();
  std::string out = "error: " + error.message();
  // For a parse failure the end offset and the matched flag are appended, so two failures with one
  // message but different stopping points still compare unequal.
  if (const ParseFailure* failure = error.parse_failure()) {
    out += " at " + std::to_string(failure->end) + (failure->matched ? " matched" : "");
  }
  return out;
}

// After a decline, the load pipeline's result is the engine's: the same
// model, or the same error with the same failure.
TEST_P(FastPathDeclines, LoadFallsBackToTheEngine) {
  // The row holds a const char*; one std::string is built and given to the engine and to load_text
  // alike.
  const std::string text = GetParam().text;
  // One capture covers both the engine run and load_text, so neither prints failure lines into the
  // test output.
  StdoutCapture quiet;
  Result<Publisher, ParseFailure> tree = parse(text);
  // When the text parses, the collectors still run on the tree and may fail, for duplicates or an
  // unnamed type collection; when it does not, the failure is wrapped in SourceParseFailed, the
  // error a load of unparsable text is expected to carry.
  const std::string engine =
      tree ? outcome(collect_fidl_file(text, tree.value()))
           : outcome(Result<FidlFile>(FidlError(errors::SourceParseFailed{text, tree.error()})));
  // load_text is the full pipeline; for every decline row its outcome must equal the engine-only
  // one built above.
  EXPECT_EQ(outcome(load_text(text)), engine);
}

constexpr FastDecline kSyntax = FastDecline::kSyntax;
constexpr FastDecline kNumber = FastDecline::kNumber;

// Rows are grouped by reason: kSyntax for texts the engine cannot parse; kNumber for values that
// are signed, fractional, exponent-like or above 2^64 - 1, where a letter e after a number counts
// as an exponent even across a comment or as the start of a name; kUnusual for valid forms left to
// the engine; and kUnnamed, kEmptyAnnotation and kDuplicate for what the collectors reject.
const DeclineCase kDeclined[] = {
    // Texts the engine rejects.
    {"empty", "", kSyntax},
    {"no_package", "// only a comment\n", kSyntax},
    {"byte_order_mark", "\xEF\xBB\xBF" "package a\n", kSyntax},
    {"second_package", "package a\npackage b\n", kSyntax},
    {"import_after_interface", "package a\ninterface I {}\nimport model \"x\"\n", kSyntax},
    {"import_without_wildcard", "package a\nimport a.b from \"x\"\n", kSyntax},
    {"import_model_without_path", "package a\nimport model x\n", kSyntax},
    {"unclosed_path", "package a\nimport model \"x\n", kSyntax},
    {"unclosed_block_comment", "package a\n/* x\n", kSyntax},
    {"block_comment_slash_only", "package a\n/*/\n", kSyntax},
    {"lone_slash", "package a\n/ x\n", kSyntax},
    {"unclosed_interface", "package a\ninterface I {\n", kSyntax},
    {"stray_byte", "package a\ninterface I {} ;\n", kSyntax},
    {"version_after_member", "package a\ninterface I { attribute T x version { major 1 minor 0 } }",
     kSyntax},
    {"version_minor_first", "package a\ninterface I { version { minor 1 major 0 } }", kSyntax},
    {"annotated_version", "package a\ninterface I { <** @a: b **> version { major 1 minor 0 } }",
     kSyntax},
    {"out_before_in", "package a\ninterface I { method m { out { } in { } } }", kSyntax},
    {"annotation_without_parameters", "package a\ninterface I { method m { <** @a: b **> } }",
     kSyntax},
    {"attribute_split_lines", "package a\ninterface I { attribute T\n x }", kSyntax},
    {"attribute_with_flag", "package a\ninterface I { attribute T x readonly }", kSyntax},
    {"typedef_is_glued", "package a\ntypeCollection T { typedef A isB }", kSyntax},
    {"type_collection_name_on_next_line", "package a\ntypeCollection\nT { }", kSyntax},
    {"struct_name_on_next_line", "package a\ntypeCollection T { struct\nS { } }", kSyntax},
    {"member_in_type_collection", "package a\ntypeCollection T { attribute T x }", kSyntax},
    {"comma_on_next_line", "package a\ntypeCollection T { enumeration E { A\n, B } }", kSyntax},
    {"enumerator_without_value", "package a\ntypeCollection T { enumeration E { A = } }", kSyntax},
    {"annotation_name_with_digit", "package a\n<** @v2: x **> interface I {}", kSyntax},
    {"annotation_block_empty", "package a\n<** **> interface I {}", kSyntax},
    {"annotation_comment_inside", "package a\n<** // c\n @a: x **> interface I {}", kSyntax},
    {"annotation_unclosed", "package a\n<** @a: x", kSyntax},
    {"field_array_after_name", "package a\ntypeCollection T { struct S { A a[] } }", kSyntax},
    {"non_ascii_name", "package a\ninterface Ié {}", kSyntax},
    {"form_feed", "package a\n\finterface I {}", kSyntax},
    // Numbers the collectors reject or that are no plain unsigned value.
    {"negative", "package a\ntypeCollection T { enumeration E { A = -1 } }", kNumber},
    {"plus_sign", "package a\ntypeCollection T { enumeration E { A = +1 } }", kNumber},
    {"fraction", "package a\ntypeCollection T { enumeration E { A = 1.5 } }", kNumber},
    {"exponent", "package a\ntypeCollection T { enumeration E { A = 1e3 } }", kNumber},
    {"exponent_after_blanks", "package a\ntypeCollection T { enumeration E { A = 1 /*c*/ E 2 } }",
     kNumber},
    {"exponent_like_name", "package a\ntypeCollection T { enumeration E { A = 1 eValue } }",
     kNumber},
    {"decimal_overflow",
     "package a\ntypeCollection T { enumeration E { A = 18446744073709551616 } }", kNumber},
    {"hex_overflow", "package a\ntypeCollection T { enumeration E { A = 0x10000000000000000 } }",
     kNumber},
    {"hex_without_digits", "package a\ntypeCollection T { enumeration E { A = 0xZ } }", kNumber},
    {"binary_without_digits", "package a\ntypeCollection T { enumeration E { A = 0b2 } }",
     kNumber},
    {"version_overflow",
     "package a\ninterface I { version { major 18446744073709551616 minor 0 } }", kNumber},
    // Valid forms left to the engine.
    {"package_array", "package a.b[]\n", FastDecline::kUnusual},
    {"import_array", "package a\nimport a.b[].* from \"x\"\n", FastDecline::kUnusual},
    // What the collectors reject.
    {"unnamed_type_collection", "package a\ntypeCollection { }", FastDecline::kUnnamed},
    {"empty_annotation", "package a\n<** @a:@b: x **> interface I {}",
     FastDecline::kEmptyAnnotation},
    {"duplicate_interface", "package a\ninterface I {} interface I {}", FastDecline::kDuplicate},
    {"duplicate_type_collection", "package a\ntypeCollection T {} typeCollection T {}",
     FastDecline::kDuplicate},
    {"duplicate_method", "package a\ninterface I { method m {} method m {} }",
     FastDecline::kDuplicate},
    {"duplicate_attribute", "package a\ninterface I { attribute A x attribute B x }",
     FastDecline::kDuplicate},
    {"duplicate_typedef", "package a\ninterface I { typedef D is A typedef D is B }",
     FastDecline::kDuplicate},
    {"duplicate_structure", "package a\ntypeCollection T { struct S {} struct S {} }",
     FastDecline::kDuplicate},
    {"duplicate_enumeration", "package a\ntypeCollection T { enumeration E {} enumeration E {} }",
     FastDecline::kDuplicate},
    {"duplicate_enumerator", "package a\ntypeCollection T { enumeration E { A B A } }",
     FastDecline::kDuplicate},
    {"duplicate_field", "package a\ntypeCollection T { struct S { A a B a } }",
     FastDecline::kDuplicate},
    {"duplicate_parameter", "package a\ninterface I { method m { in { A a B a } } }",
     FastDecline::kDuplicate},
    {"duplicate_after_many",
     "package a\ntypeCollection T { enumeration E { A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 B0 B1 B2 B3 B4 "
     "B5 B6 B7 B8 B9 A7 } }",
     FastDecline::kDuplicate},
};

// The same naming as case_name, written inline because case_name takes Case rows; the const char*
// name is copied into the std::string gtest expects.
INSTANTIATE_TEST_SUITE_P(Table, FastPathDeclines, ::testing::ValuesIn(kDeclined),
                         [](const ::testing::TestParamInfo<DeclineCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(FastPath, DeclinesTextsTooLongForCertainty) {
  // The text is exactly kFastReaderMaxBytes bytes, a valid package line then spaces, which alone
  // are accepted (see blank_end), so only its length can cause the decline.
  auto text = std::make_shared<std::string>(kFastReaderMaxBytes, ' ');
  // "package a\n" is ten bytes, so replacing the first ten leaves the size unchanged.
  text->replace(0, 10, "package a\n");
  // The reader takes a shared pointer to const text, so the mutable one is moved into that form.
  const FastRead read = read_fidl_fast(std::shared_ptr<const std::string>(std::move(text)));
  EXPECT_FALSE(read.file.has_value());
  // No model and kTooLarge: a text of exactly the limit is already too long for the fast reader.
  EXPECT_EQ(fast_decline_name(read.reason), fast_decline_name(FastDecline::kTooLarge));
}

// --- The same inputs as the engine's own differential tests.

std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps carriage returns and every other byte as stored.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FastPathDifferential, Corpus) {
  // KELVANE_REAL_CORPUS (as for the Python corpus test) points elsewhere,
  // e.g. from a checkout that is not next to the shared folder.
  const char* override_dir = std::getenv("KELVANE_REAL_CORPUS");
  // KELVANE_CORPUS_DIR is used only when the environment variable is unset.
  const std::filesystem::path root = override_dir ? override_dir : KELVANE_CORPUS_DIR;
  // A missing corpus skips the test instead of failing it, as does a corpus with no .fidl file.
  if (!std::filesystem::is_directory(root)) {
    GTEST_SKIP() << "corpus directory " << root << " is absent";
  }
  std::vector<std::filesystem::path> files;
  // is_regular_file follows links, and the extension match is exact, so "x.FIDL" is not taken.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().extension() == ".fidl") {
      files.push_back(entry.path());
    }
  }
  if (files.empty()) GTEST_SKIP() << "no .fidl file under " << root;
  // Sorting makes the order, and so the first failure reported, the same whatever order the file
  // system lists entries in.
  std::sort(files.begin(), files.end());
  std::size_t accepted = 0;
  std::size_t loaded = 0;
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    const std::string text = read_file(path);
    // Texts that are not valid UTF-8 are left out of both counts.
    if (!is_valid_utf8(text)) continue;
    accepted += verdict(text) == FastDecline::kNone;
    // A fresh capture per file, ended with the loop body, keeps the engine's own run quiet.
    StdoutCapture quiet;
    // engine_description gives a value only when the engine alone loads the text.
    loaded += fuzz::engine_description(text).has_value();
  }
  // Most real files that load take the fast path.
  EXPECT_GT(accepted, 0u);
  // Each accepted text has already matched the engine's model in verdict, so the accepted count is
  // bounded by the loaded count.
  EXPECT_LE(accepted, loaded);
  // The counts go into the test report as properties, so the share taking the fast path can be
  // read there.
  RecordProperty("accepted", static_cast<int>(accepted));
  RecordProperty("loaded", static_cast<int>(loaded));
}

TEST(FastPathDifferential, GeneratedFiles) {
  std::size_t accepted = 0;
  // Fixed seeds 1 to 200 make the run repeatable; the argument to file cycles through 1 to 16.
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    FidlGenerator gen(seed);
    // Each verdict also runs the differential check, which aborts on any difference; the count
    // only measures acceptance.
    accepted += verdict(gen.file(1 + seed % 16)) == FastDecline::kNone;
  }
  // The generator writes floats, signs and exponents, which are declined,
  // into some of its files.
  EXPECT_GT(accepted, 50u);
}

TEST(FastPathDifferential, MutatedFiles) {
  std::size_t accepted = 0;
  for (std::uint64_t seed = 1; seed <= 150; ++seed) {
    FidlGenerator gen(seed);
    // Smaller bases, the argument cycling through 1 to 6, are each mutated 20 times below: 3000
    // texts in all.
    const std::string base = gen.file(1 + seed % 6);
    // Seeding with the same number ties each set of mutations to its base file's seed.
    Random rng(seed);
    for (int round = 0; round < 20; ++round) {
      const std::string text = mutate(base, rng);
      // Mutations that break UTF-8 are skipped, as in the corpus test.
      if (is_valid_utf8(text)) accepted += verdict(text) == FastDecline::kNone;
    }
  }
  // The differential check inside verdict is the real assertion; this only requires that some
  // mutated text reaches it accepted.
  EXPECT_GT(accepted, 0u);
}

}  // namespace
}  // namespace kelvane::testing

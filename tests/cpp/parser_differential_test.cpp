// The parse engine against the reference engine (full store, every
// (rule, position) memoised, compaction afterwards): identical trees and
// failure lines on the corpus of real files and on generated and mutated
// texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "parser_generator.h"
#include "parser_test_support.h"

namespace kelvane::testing {
namespace {

// Node ids equal indices and a walk of the children visits 0, 1, 2, ... in
// turn: the numbering is the depth-first pre-order of the tree.
bool numbered_in_preorder(const Publisher& tree) {
  std::uint32_t next = 0;
  std::vector<std::uint32_t> stack{0};
  while (!stack.empty()) {
    const std::uint32_t n = stack.back();
    stack.pop_back();
    if (n != next++ || tree.node(n).id != n) return false;
    std::vector<std::uint32_t> kids(tree.children(n).begin(), tree.children(n).end());
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
  return next == tree.size();
}

// Parses `text` with both engines and checks that they agree. Returns whether
// the text parsed.
bool expect_same(const std::string& text, const std::string& label) {
  std::string fast_line;
  std::string reference_line;
  std::optional<Publisher> fast;
  std::optional<Publisher> reference;
  {
    StdoutCapture capture;
    fast = parse_reporting(text);
    fast_line = capture.text();
  }
  {
    StdoutCapture capture;
    reference = reported(reference_parse(text));
    reference_line = capture.text();
  }
  EXPECT_EQ(fast.has_value(), reference.has_value()) << label;
  EXPECT_EQ(fast_line, reference_line) << label;
  if (fast && reference) {
    EXPECT_EQ(fast->size(), reference->size()) << label;
    EXPECT_EQ(dump(*fast), dump(*reference)) << label;
    EXPECT_TRUE(numbered_in_preorder(*fast)) << label;
    EXPECT_TRUE(numbered_in_preorder(*reference)) << label;
  }
  return fast.has_value();
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ParserDifferential, Corpus) {
  const std::filesystem::path root = KELVANE_CORPUS_DIR;
  if (!std::filesystem::is_directory(root)) {
    GTEST_SKIP() << "corpus directory " << root << " is absent";
  }
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().extension() == ".fidl") {
      files.push_back(entry.path());
    }
  }
  if (files.empty()) GTEST_SKIP() << "no .fidl file under " << root;
  std::sort(files.begin(), files.end());
  std::size_t parsed = 0;
  for (const auto& path : files) parsed += expect_same(read_file(path), path.string());
  // Many real files use constructs outside the accepted language (unions,
  // maps, broadcasts, ...); both outcomes must be exercised.
  EXPECT_GT(parsed, 0u);
  EXPECT_LT(parsed, files.size());
}

TEST(ParserDifferential, GeneratedFiles) {
  std::size_t parsed = 0;
  constexpr std::uint64_t kFiles = 200;
  for (std::uint64_t seed = 1; seed <= kFiles; ++seed) {
    FidlGenerator gen(seed);
    parsed += expect_same(gen.file(1 + seed % 16), "seed " + std::to_string(seed));
  }
  // The generator writes only accepted files.
  EXPECT_EQ(parsed, kFiles);
}

TEST(ParserDifferential, MutatedFiles) {
  std::size_t parsed = 0;
  std::size_t total = 0;
  for (std::uint64_t seed = 1; seed <= 150; ++seed) {
    FidlGenerator gen(seed);
    const std::string base = gen.file(1 + seed % 6);
    Random rng(seed);
    for (int round = 0; round < 20; ++round, ++total) {
      parsed += expect_same(mutate(base, rng),
                            "seed " + std::to_string(seed) + " round " + std::to_string(round));
    }
  }
  // Mutations both keep and break the text.
  EXPECT_GT(parsed, 0u);
  EXPECT_LT(parsed, total);
}

// The parse engine decides some rules from the bytes past a run of blanks
// (array after a type, exponent after a number): blanks, comments and line
// ends between a type and "[", a number and "e", and texts that end there.
TEST(ParserDifferential, ElementsAfterBlanks) {
  const char* const kTexts[] = {
      "package a\ninterface I { attribute T x }\n",
      "package a\ninterface I { attribute T[] x }\n",
      "package a\ninterface I { attribute T \t\r [ ] x }\n",
      "package a\ninterface I { attribute T /* c */ [] x }\n",
      "package a\ninterface I { attribute T // c\n[] x }\n",
      "package a\ninterface I { attribute T\n[] x }\n",
      "package a\ninterface I { attribute T /* c */ x }\n",
      "package a\ntypeCollection { struct S { T \t [ \t] x } }\n",
      "package a\ntypeCollection { struct S { T /**/[/**/] x } }\n",
      "package a\ntypeCollection { typedef D is T [] }\n",
      "package a\ntypeCollection { typedef D is T \t",
      "package a\ntypeCollection { typedef D is T [",
      "package a\ntypeCollection { enumeration E { A = 1 e 2 } }\n",
      "package a\ntypeCollection { enumeration E { A = 1 \t E -2 } }\n",
      "package a\ntypeCollection { enumeration E { A = 1 /* c */ e2 } }\n",
      "package a\ntypeCollection { enumeration E { A = 1.5 \r e 2, B } }\n",
      "package a\ntypeCollection { enumeration E { A = 1 \t B } }\n",
      "package a\ntypeCollection { enumeration E { A = 1 e",
      "package a\ntypeCollection { enumeration E { A = 1 ",
  };
  for (const char* text : kTexts) expect_same(text, text);
}

}  // namespace
}  // namespace kelvane::testing

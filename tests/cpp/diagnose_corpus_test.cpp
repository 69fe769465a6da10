// The diagnostic engine over whole files: the fuzz target's checks
// (fuzz/diagnose_check.h) replayed on its seeds and findings, and the
// third-party corpus, where every file that does not parse must get its
// diagnostic at the farthest failure as a second, memoising engine finds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "../../fuzz/diagnose_check.h"
#include "diagnose/diagnose.h"
#include "parser/grammar.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

// KELVANE_SOURCE_DIR is a macro supplied at build time; seeds and regressions are looked up below
// its fuzz directory.
const fs::path kFuzzDir = fs::path(KELVANE_SOURCE_DIR) / "fuzz";

// The file is opened in binary mode so its bytes reach the checks unchanged, with no newline
// translation.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A directory that is missing gives an empty list rather than an error; the walk goes down through
// subdirectories, and sorting the paths keeps the order the same on every run.
std::vector<fs::path> files_below(const fs::path& dir, bool fidl_only) {
  std::vector<fs::path> files;
  if (!fs::is_directory(dir)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    if (fidl_only && entry.path().extension() != ".fidl") continue;
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Seeds must exist and come first; regressions are optional and are added after them, each
// replayed under a trace that names its file.
TEST(DiagnoseReplay, SeedsAndFindings) {
  std::vector<fs::path> inputs = files_below(kFuzzDir / "seeds", false);
  ASSERT_FALSE(inputs.empty()) << "no seeds in " << kFuzzDir;
  for (const fs::path& path : files_below(kFuzzDir / "regressions", false)) inputs.push_back(path);
  for (const fs::path& path : inputs) {
    SCOPED_TRACE(path.string());
    fuzz::check_diagnosis(read_bytes(path));
  }
}

// A second engine for the farthest failure: every (rule, position) outcome
// is remembered, so a rule runs at most once per position, and only the
// furthest failed test is kept.
class MemoisingFarthest {
 public:
  // The engine keeps a reference to source, so source must live at least as long as the engine.
  explicit MemoisingFarthest(const Source& source) : source_(source) {}

  // These two flags tell the grammar how to drive this engine: no prefiltering, and every mismatch
  // is reported through mismatch().
  static constexpr bool prefilters = false;
  static constexpr bool observes_mismatches = true;

  const Source& source() const { return source_; }
  std::uint32_t farthest() const { return farthest_; }

  template <class R>
  Match call_rule(std::uint32_t, std::uint32_t pos) {
    // Packs the rule id into the bits above the 32-bit position, so each pair gets its own key;
    // for example rule id 3 at position 10 gives (3 << 32) | 10.
    const std::uint64_t key = (std::uint64_t{static_cast<std::uint8_t>(R::id)} << 32) | pos;
    // A repeated (rule, position) pair returns the stored Match and does not run the rule body
    // again.
    if (const auto it = memo_.find(key); it != memo_.end()) return it->second;
    const Match m = R::body::match(*this, 0, pos);
    memo_.emplace(key, m);
    return m;
  }
  void mismatch(peg::Element, std::uint32_t pos) {
    // Mismatches inside a probe (probes_ above 0) are ignored, so only failures that the parse
    // itself hits move the farthest position, and it never moves backwards.
    if (probes_ == 0) farthest_ = std::max(farthest_, pos);
  }
  void enter_probe() { ++probes_; }
  void leave_probe() { --probes_; }

 private:
  const Source& source_;
  std::unordered_map<std::uint64_t, Match> memo_;
  std::uint32_t farthest_ = 0;
  int probes_ = 0;
};

std::uint32_t memoised_farthest(std::string_view text) {
  const Source source(text);
  MemoisingFarthest cx(source);
  // The match result is thrown away; only the farthest position recorded along the way is wanted.
  static_cast<void>(cx.call_rule<grammar::Grammar>(0, 0));
  return cx.farthest();
}

std::uint32_t line_of(std::string_view text, std::uint32_t offset) {
  return static_cast<std::uint32_t>(std::count(text.begin(), text.begin() + offset, '\n')) + 1;
}

fs::path corpus_dir() {
  // The KELVANE_SHARED_CORPUS environment variable, when set, takes precedence over the directory
  // given at build time.
  if (const char* dir = std::getenv("KELVANE_SHARED_CORPUS")) return dir;
  return KELVANE_CORPUS_DIR;
}

// Only .fidl files are read; an empty or missing corpus skips the test instead of failing it.
TEST(DiagnoseCorpus, EveryParseFailureAtItsFarthestFailure) {
  const fs::path root = corpus_dir();
  const std::vector<fs::path> files = files_below(root, true);
  if (files.empty()) {
    GTEST_SKIP() << "third-party corpus not found at " << root
                 << " (set KELVANE_SHARED_CORPUS to its directory)";
  }
  int parse_failures = 0;
  int with_hint = 0;
  for (const fs::path& path : files) {
    SCOPED_TRACE(path.string());
    const std::string text = read_bytes(path);
    // Every file goes through the fuzz checks first, whether it parses or not.
    fuzz::check_diagnosis(text);
    const std::vector<diagnose::Diagnostic> found = diagnose::diagnose_text(text);
    // Files with no diagnostic, or whose first diagnostic is not a syntax error, are not compared
    // with the second engine.
    if (found.empty() || found[0].code != diagnose::Code::kSyntax) continue;
    ++parse_failures;
    if (found[0].hint) ++with_hint;
    const std::uint32_t farthest = memoised_farthest(text);
    // The first syntax diagnostic must start exactly at the farthest failure that the memoising
    // engine reports.
    EXPECT_EQ(found[0].start, farthest);
    EXPECT_EQ(line_of(text, found[0].start), line_of(text, farthest));
  }
  // The counts are only printed; nothing here asserts on them.
  std::cout << "corpus: " << files.size() << " files, " << parse_failures << " do not parse, "
            << with_hint << " of them with a hint\n";
}

}  // namespace
}  // namespace kelvane

// Replays saved fuzz inputs through the fuzz target's own pipeline
// (fuzz/fuzz_pipeline.h): the hand-written seeds in fuzz/seeds/ and every
// input a fuzzing run has found to break the core, kept in fuzz/regressions/
// under a name that says what it broke. In the sanitizer build this runs each
// of them under ASan and UBSan; a broken property aborts the test binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../fuzz/fuzz_pipeline.h"
#include "parser_test_support.h"

namespace kelvane {
namespace {

const std::filesystem::path kFuzzDir =
    std::filesystem::path(KELVANE_SOURCE_DIR) / "fuzz";

std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::is_directory(dir)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void replay_all(const std::filesystem::path& dir) {
  for (const auto& path : files_in(dir)) {
    SCOPED_TRACE(path.string());
    testing::StdoutCapture quiet;  // rejected inputs print the parse-failure line
    fuzz::run_pipeline(read_bytes(path));
  }
}

TEST(FuzzReplay, Seeds) {
  ASSERT_FALSE(files_in(kFuzzDir / "seeds").empty()) << "no seeds in " << kFuzzDir;
  replay_all(kFuzzDir / "seeds");
}

TEST(FuzzReplay, FoundInputs) {
  if (files_in(kFuzzDir / "regressions").empty())
    GTEST_SKIP() << "no input has broken the core yet";
  replay_all(kFuzzDir / "regressions");
}

}  // namespace
}  // namespace kelvane

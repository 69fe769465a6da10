// The load pipeline: what load_text and load_file give for good files and for
// each way a load fails (the message, and for a text that does not parse the
// values of the failure line), and that a load writes nothing.
#include "load/load.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "load/failure_line.h"
#include "parser_test_support.h"

namespace kelvane::testing {
namespace {

// The message of the error, or "ok"; and the failure line of a parse failure.
struct LoadOutcome {
  std::string message;
  std::string line;
  bool operator==(const LoadOutcome&) const = default;
};

void PrintTo(const LoadOutcome& o, std::ostream* os) {
  *os << "message: \"" << o.message << "\" line: \"" << o.line << "\"";
}

LoadOutcome outcome_of(const Result<FidlFile>& loaded) {
  if (loaded) return {"ok", ""};
  const ParseFailure* failure = loaded.error().parse_failure();
  return {loaded.error().message(),
          failure ? std::string(failure_line(*failure).view()) : std::string()};
}

struct LoadCase {
  const char* name;
  std::string text;
  std::string message;  // for load_text; "ok" when it loads
  std::string line;
};

const LoadCase kCases[] = {
    {"loads", "package a\ninterface I { attribute UInt8 x }\n", "ok", ""},
    {"does_not_parse", "package a\n}", "Could not parse source string: \"package a\\n}\"",
     "Failed with : (true, 10)\n"},
    {"empty", "", "Could not parse source string: \"\"", "Failed with : (false, 0)\n"},
    {"collection_fails", "package a\ninterface I { struct S { A a A a } }\n",
     "The Field: 'a' already exists!", ""},
};

class LoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadTest, Text) {
  const LoadCase& c = GetParam();
  StdoutCapture capture;
  const LoadOutcome got = outcome_of(load_text(c.text));
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(got, (LoadOutcome{c.message, c.line}));
}

TEST_P(LoadTest, File) {
  // The same text from a file: the same outcome, except that a parse failure
  // names the path.
  const LoadCase& c = GetParam();
  char path[] = "/tmp/kelvane_load_XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  std::ofstream(path, std::ios::binary) << c.text;
  StdoutCapture capture;
  const LoadOutcome got = outcome_of(load_file(path));
  EXPECT_EQ(capture.text(), "");
  ::unlink(path);
  const std::string message =
      c.line.empty() ? c.message : "Could not parse file: \"" + std::string(path) + "\"";
  EXPECT_EQ(got, (LoadOutcome{message, c.line}));
}

INSTANTIATE_TEST_SUITE_P(Load, LoadTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoadFile, UnreadableAndNotUtf8AreReadFailures) {
  char dir[] = "/tmp/kelvane_load_dir_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string bad = std::string(dir) + "/bad.fidl";
  std::ofstream(bad, std::ios::binary) << "package \xFF";
  EXPECT_EQ(outcome_of(load_file(bad)),
            (LoadOutcome{"Could not read file: Error { kind: InvalidData, message: \"stream did "
                         "not contain valid UTF-8\" }",
                         ""}));
  EXPECT_EQ(outcome_of(load_file(std::string(dir) + "/missing.fidl")),
            (LoadOutcome{"Could not read file: Os { code: 2, kind: NotFound, message: \"No such "
                         "file or directory\" }",
                         ""}));
  ::unlink(bad.c_str());
  ::rmdir(dir);
}

TEST(LoadText, KeepsTheTextAsSource) {
  const std::string text = "package a.b // c\n";
  Result<FidlFile> file = load_text(text);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(*file.value().source, text);
  ASSERT_TRUE(file.value().package.has_value());
  EXPECT_EQ(file.value().package->path.size(), 2u);
}

}  // namespace
}  // namespace kelvane::testing

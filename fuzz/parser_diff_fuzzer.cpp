// Differential libFuzzer target: the parse engine against the test suite's
// reference engine (the literal memoising algorithm with a full store and
// compaction). Both must return the same tree, node for node, and write the
// same failure line. Not part of the timed CI run; build and run it with
//   KELVANE_FUZZ_TARGET=kelvane_fuzz_parser_diff scripts/run-fuzz
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "../tests/cpp/parser_reference.h"
#include "common/fatal.h"
#include "parser/parse.h"
#include "parser/publisher.h"

namespace {

// Runs `f` with file descriptor 1 redirected into a pipe; returns what it wrote
// (one short line at most, well inside the pipe's buffer).
template <class F>
std::string capture_stdout(F&& f) {
  int fds[2];
  KELVANE_CHECK(pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0);
  const int saved = dup(1);
  KELVANE_CHECK(saved >= 0 && dup2(fds[1], 1) == 1);
  f();
  KELVANE_CHECK(dup2(saved, 1) == 1);
  close(saved);
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  return out;
}

void check_same_tree(const kelvane::Publisher& a, const kelvane::Publisher& b) {
  KELVANE_CHECK(a.size() == b.size());
  for (std::uint32_t i = 0; i < a.size(); ++i) {
    const kelvane::Node& x = a.node(i);
    const kelvane::Node& y = b.node(i);
    KELVANE_CHECK(x.rule == y.rule && x.start == y.start && x.end == y.end &&
                  x.result == y.result && x.id == y.id);
    auto xs = a.children(i);
    auto ys = b.children(i);
    auto xi = xs.begin();
    auto yi = ys.begin();
    for (; xi != xs.end() && yi != ys.end(); ++xi, ++yi) KELVANE_CHECK(*xi == *yi);
    KELVANE_CHECK(xi == xs.end() && yi == ys.end());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<kelvane::Publisher> fast;
  std::optional<kelvane::Publisher> reference;
  const std::string fast_line = capture_stdout([&] { fast = kelvane::parse(text); });
  const std::string reference_line =
      capture_stdout([&] { reference = kelvane::testing::reference_parse(text); });
  KELVANE_CHECK(fast_line == reference_line);
  KELVANE_CHECK(fast.has_value() == reference.has_value());
  if (fast) check_same_tree(*fast, *reference);
  return 0;
}

// The bounds of a parse: nesting depth, the calling thread's stack, node
// count, text length, and the failure line when standard output cannot take
// it. Each bound abandons the whole parse with the line
// "Failed with : (false, 0)" and never ends the process.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "parser_test_support.h"

namespace kelvane::testing {
namespace {

const std::string kAbandoned = "Failed with : (false, 0)\n";

// An enumerator whose value is 1 followed by `markers` exponents "e1".
std::string exponent_chain(std::size_t markers) {
  std::string text = "package a\ninterface I { enumeration E { A = 1";
  text.reserve(text.size() + 2 * markers + 8);
  for (std::size_t i = 0; i < markers; ++i) text += "e1";
  text += " } }\n";
  return text;
}

TEST(ParseDepth, MillionMarkerChainIsAbandoned) {
  const std::string text = exponent_chain(1'000'000);
  EXPECT_EQ(parse_outcome(text), (Outcome{"", kAbandoned}));
  EXPECT_EQ(reference_outcome(text), (Outcome{"", kAbandoned}));
}

TEST(ParseDepth, MillionMarkerChainIsAbandonedOnAnotherThread) {
  const std::string text = exponent_chain(1'000'000);
  Outcome fast;
  Outcome reference;
  std::thread worker([&] {
    fast = parse_outcome(text);
    reference = reference_outcome(text);
  });
  worker.join();
  EXPECT_EQ(fast, (Outcome{"", kAbandoned}));
  EXPECT_EQ(reference, (Outcome{"", kAbandoned}));
}

TEST(ParseDepth, ChainsWithinTheLimitParse) {
  // Grammar, interface, enumeration, enum_value, number, integer: 6 levels,
  // then 2 per marker.
  const std::size_t deepest = (kMaxRuleDepth - 6) / 2;
  for (const std::size_t markers : {std::size_t{1}, std::size_t{100}, deepest - 5}) {
    const std::string text = exponent_chain(markers);
    const Outcome fast = parse_outcome(text);
    EXPECT_EQ(fast.line, "") << markers;
    EXPECT_EQ(fast, reference_outcome(text)) << markers;
  }
  EXPECT_EQ(parse_outcome(exponent_chain(deepest + 5)).line, kAbandoned);
}

struct DepthCase {
  std::uint32_t max_depth;
  bool parses;            // through parse()
  bool reference_parses;  // through the reference engine
};

TEST(ParseDepth, InjectedLimit) {
  // "package a" runs Grammar, package and type_ref nested: 3 levels. The
  // reference engine also runs array (and the comment rules of its INLINE_GAP)
  // at the end of the text, 2 more levels; the parse engine sees from the
  // first byte that they must fail and does not run them.
  const DepthCase cases[] = {
      {0, false, false}, {2, false, false}, {3, true, false}, {4, true, false}, {5, true, true}};
  const Outcome parsed{"Grammar[0,9]{package[0,9]{type_ref[8,9]}}", ""};
  const Outcome abandoned{"", kAbandoned};
  for (const DepthCase& c : cases) {
    ParseLimits limits;
    limits.max_depth = c.max_depth;
    EXPECT_EQ(parse_outcome("package a", limits), c.parses ? parsed : abandoned) << c.max_depth;
    EXPECT_EQ(reference_outcome("package a", limits), c.reference_parses ? parsed : abandoned)
        << c.max_depth;
  }
}

// Runs `body` on a new thread with a stack of `bytes`.
template <class F>
void on_thread_with_stack(std::size_t bytes, F body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  auto run = [](void* f) -> void* {
    (*static_cast<F*>(f))();
    return nullptr;
  };
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, run, &body), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(ParseStack, SmallThreadStackAbandonsDeepInput) {
  // The deepest chain the nesting limit lets through needs far more stack
  // than this thread has beyond the margin; a file of ordinary depth fits.
  const std::string deep = exponent_chain((kMaxRuleDepth - 6) / 2);
  const std::string ordinary = "package a\ninterface I { method m { in { A.B[] x } } }\n";
  Outcome deep_outcome;
  Outcome ordinary_outcome;
  on_thread_with_stack(kStackMargin + 64 * 1024, [&] {
    deep_outcome = parse_outcome(deep);
    ordinary_outcome = parse_outcome(ordinary);
  });
  EXPECT_EQ(deep_outcome, (Outcome{"", kAbandoned}));
  EXPECT_EQ(ordinary_outcome.line, "");
  EXPECT_EQ(ordinary_outcome, parse_outcome(ordinary));
}

TEST(ParseStack, MarginLargerThanTheStackAbandonsAtOnce) {
  ParseLimits limits;
  limits.stack_margin = std::size_t{1} << 40;
  EXPECT_EQ(parse_outcome("package a", limits), (Outcome{"", kAbandoned}));
  limits.stack_margin = 0;
  EXPECT_EQ(parse_outcome("package a", limits).line, "");
}

// With a store limit of n nodes, a parse either gives the full tree or is
// abandoned, and once it succeeds every larger limit succeeds too.
void check_node_limits(Outcome (*run)(std::string_view, const ParseLimits&),
                       const std::string& text, std::uint32_t up_to) {
  const Outcome full = run(text, ParseLimits{});
  ASSERT_EQ(full.line, "");
  bool succeeded = false;
  for (std::uint32_t n = 0; n <= up_to; ++n) {
    ParseLimits limits;
    limits.max_nodes = n;
    const Outcome got = run(text, limits);
    if (got == full) {
      succeeded = true;
    } else {
      EXPECT_FALSE(succeeded) << "limit " << n;
      EXPECT_EQ(got, (Outcome{"", kAbandoned})) << "limit " << n;
    }
  }
  EXPECT_TRUE(succeeded);
}

TEST(ParseNodeLimit, AbandonsInsteadOfGrowingPastTheLimit) {
  // Annotated members: the engine copies a remembered annotation block's
  // subtree, which must respect the limit as well.
  const std::string text =
      "package a\ninterface I {\n <** @d: x @e: y **> enumeration E { A = 1 }\n"
      " <** @d: z **> attribute T t // c\n}\n";
  check_node_limits([](std::string_view t, const ParseLimits& l) { return parse_outcome(t, l); },
                    text, 60);
  check_node_limits(
      [](std::string_view t, const ParseLimits& l) { return reference_outcome(t, l); }, text, 2000);
}

TEST(ParseNodeLimit, SmallestStoreForPackageLine) {
  // Root, Grammar, package, type_ref.
  ParseLimits limits;
  limits.max_nodes = 3;
  EXPECT_EQ(parse_outcome("package a", limits), (Outcome{"", kAbandoned}));
  limits.max_nodes = 4;
  EXPECT_EQ(parse_outcome("package a", limits).line, "");
}

TEST(ParseLength, TextOf4GiBIsRefused) {
  const std::size_t size = (std::size_t{1} << 32) + 1;
  void* block =
      ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) GTEST_SKIP() << "cannot reserve 4 GiB of address space";
  const std::string_view text(static_cast<const char*>(block), size);
  EXPECT_EQ(parse_outcome(text), (Outcome{"", kAbandoned}));
  ::munmap(block, size);
}

// Runs `body` with file descriptor 1 replaced by `fd` (or closed when fd < 0).
template <class F>
void with_stdout(int fd, F body) {
  std::fflush(stdout);
  const int saved = ::dup(1);
  if (fd >= 0) {
    ::dup2(fd, 1);
  } else {
    ::close(1);
  }
  body();
  ::dup2(saved, 1);
  ::close(saved);
}

TEST(ParseFailureLine, ParseReturnsTheFailureAndWritesNothing) {
  struct Case {
    std::string text;
    ParseFailure failure;
  };
  const Case cases[] = {{"package a\n}", {true, 10}},
                        {"", {false, 0}},
                        {"package a\ninterface I {}\n;", {true, 25}},
                        {exponent_chain(1'000'000), {false, 0}}};
  for (const Case& c : cases) {
    StdoutCapture capture;
    const Result<Publisher, ParseFailure> result = parse(c.text);
    EXPECT_EQ(capture.text(), "") << c.text.substr(0, 40);
    ASSERT_FALSE(result.ok()) << c.text.substr(0, 40);
    EXPECT_EQ(result.error(), c.failure) << c.text.substr(0, 40);
  }
}

TEST(ParseFailureLine, Format) {
  EXPECT_EQ(failure_line({true, 10}).view(), "Failed with : (true, 10)\n");
  EXPECT_EQ(failure_line({false, 0}).view(), kAbandoned);
  EXPECT_EQ(failure_line({false, 4294967295u}).view(), "Failed with : (false, 4294967295)\n");
}

TEST(ParseFailureLine, ClosedStdoutIsIgnored) {
  bool failed = false;
  with_stdout(-1, [&] { failed = !parse_reporting("package a\n}").has_value(); });
  EXPECT_TRUE(failed);
}

TEST(ParseFailureLine, BrokenPipeIsIgnored) {
  // The interpreter ignores SIGPIPE, so a write to a pipe without reader
  // fails with EPIPE.
  struct sigaction ignore = {};
  struct sigaction old = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);
  bool failed = false;
  with_stdout(pipe_fds[1], [&] { failed = !parse_reporting("").has_value(); });
  ::close(pipe_fds[1]);
  ::sigaction(SIGPIPE, &old, nullptr);
  EXPECT_TRUE(failed);
}

TEST(ParseFailureLine, ConcurrentParsesWriteWholeLines) {
  const std::vector<std::string> texts = {"package a\n}", "", "package a\ninterface I {}",
                                          "package a\ninterface I {}\n;"};
  const std::vector<std::string> lines = {"Failed with : (true, 10)\n", kAbandoned, "",
                                          "Failed with : (true, 25)\n"};
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  StdoutCapture capture;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        const std::size_t i = std::size_t(t + r) % texts.size();
        if (parse_reporting(texts[i]).has_value() != lines[i].empty()) ++wrong[t];
      }
    });
  }
  for (std::thread& w : workers) w.join();
  const std::string out = capture.text();
  EXPECT_EQ(std::count(wrong.begin(), wrong.end(), 0), kThreads);
  // Every line is one of the expected ones, and there are as many as failures.
  std::size_t count = 0;
  for (std::size_t at = 0; at < out.size(); ++count) {
    const std::size_t nl = out.find('\n', at);
    ASSERT_NE(nl, std::string::npos);
    const std::string line = out.substr(at, nl + 1 - at);
    EXPECT_TRUE(line == lines[0] || line == lines[1] || line == lines[3]) << line;
    at = nl + 1;
  }
  EXPECT_EQ(count, std::size_t{kThreads * kRounds * 3 / 4});
}

}  // namespace
}  // namespace kelvane::testing

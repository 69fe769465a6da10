// Differential libFuzzer target: the parse engine against the test suite's
// reference engine (the literal memoising algorithm with a full store and
// compaction). Both must return the same tree, node for node, or fail the
// same way. Not part of the timed CI run; build and run it with
//   KELVANE_FUZZ_TARGET=kelvane_fuzz_parser_diff scripts/run-fuzz
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../tests/cpp/parser_reference.h"
#include "common/fatal.h"
#include "parser/parse.h"
#include "parser/publisher.h"

namespace {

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
  const auto fast = kelvane::parse(text);
  const auto reference = kelvane::testing::reference_parse(text);
  KELVANE_CHECK(fast.ok() == reference.ok());
  if (fast.ok()) {
    check_same_tree(fast.value(), reference.value());
  } else {
    KELVANE_CHECK(fast.error() == reference.error());
  }
  return 0;
}

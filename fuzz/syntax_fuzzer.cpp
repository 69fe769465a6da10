// libFuzzer target of the whole-language front end: arbitrary bytes through
// the lexer and parser, checked by syntax_check.h (the text rebuilt from the
// tree, nodes nested and inside the text, and the module's outline for every
// text the module loads).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "syntax_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string failure =
      kelvane::fuzz::check_syntax(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!failure.empty()) {
    std::fprintf(stderr, "syntax check failed: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}

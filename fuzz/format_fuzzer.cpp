// libFuzzer target of the formatter: arbitrary bytes laid out with tabs and
// with two spaces per level, checked by format_check.h (no syntax error
// after formatting, the same outline, formatting twice equals once; a text
// is refused only for a syntax error).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "format_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::uint32_t indent : {0u, 2u}) {
    kelvane::format::Options options;
    options.indent = indent;
    const std::string failure = kelvane::fuzz::check_format(text, options);
    if (!failure.empty()) {
      std::fprintf(stderr, "format check failed (indent %u): %s\n", indent, failure.c_str());
      std::abort();
    }
  }
  return 0;
}

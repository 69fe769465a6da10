// Differential libFuzzer target: the fast reader against the parse engine plus
// the collectors (fastpath_diff.h). Whenever the fast reader accepts a text,
// the engine path must accept it too and build the identical model; the fast
// reader declining is always allowed. Inputs that are not UTF-8 never reach
// either reader (the entry points refuse them first) and are skipped. Run it
// with
//   KELVANE_FUZZ_TARGET=kelvane_fuzz_fastpath_diff scripts/run-fuzz
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/utf8.h"
#include "fastpath_diff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!kelvane::is_valid_utf8(text)) return -1;  // not worth keeping in the corpus
  kelvane::fuzz::check_fast_path(text);
  return 0;
}

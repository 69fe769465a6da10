// libFuzzer entry point: arbitrary bytes as a small project (up to four texts
// that import each other by name) through the project model's native part.
// Build and run with scripts/run-fuzz (KELVANE_FUZZ_TARGET=kelvane_fuzz_project).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "project_pipeline.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelvane::fuzz::run_project_pipeline(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

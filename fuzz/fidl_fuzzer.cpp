// libFuzzer entry point: arbitrary bytes through the whole core pipeline.
// Build and run with scripts/run-fuzz.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_pipeline.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelvane::fuzz::run_pipeline(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

// libFuzzer entry point: arbitrary bytes through the diagnostic engine, held
// against the module's pipeline (fuzz/diagnose_check.h). Build and run with
// KELVANE_FUZZ_TARGET=kelvane_fuzz_diagnose scripts/run-fuzz.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "diagnose_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelvane::fuzz::check_diagnosis(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

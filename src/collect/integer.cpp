// Number literals of enumerators and version blocks, as unsigned 64-bit values.
#include <utility>

#include "collect/collectors.h"
#include "common/digits.h"

namespace kelvane {

namespace {

// An optional single "+" and one or more digits of `base` that fit in 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, unsigned base) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    const int digit = digit_value(c, base);
    if (digit < 0) return std::nullopt;
    // Exact overflow test: value * base + digit must stay within 64 bits.
    if (value > (UINT64_MAX - static_cast<unsigned>(digit)) / base) return std::nullopt;
    value = value * base + static_cast<unsigned>(digit);
  }
  return value;
}

}  // namespace

Result<std::uint64_t> convert_integer(std::string_view text) {
  if (auto v = parse_unsigned(text, 10)) return *v;
  if (text.starts_with("0x")) {
    if (auto v = parse_unsigned(text.substr(2), 16)) return *v;
  }
  if (text.starts_with("0b")) {
    if (auto v = parse_unsigned(text.substr(2), 2)) return *v;
  }
  return FidlError(errors::IntegerConversionFailed{std::string(text), text});
}

}  // namespace kelvane

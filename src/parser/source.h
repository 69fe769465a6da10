// Source: the rule functions' read-only view of the text being parsed.
//
// It borrows the caller's bytes (the parse never copies them). Positions are
// 32-bit; `length` is the byte length taken modulo 2^32, and every read first
// tests the position against it, so a position at or past it reads as the end
// of the text. The constructor checks that `length` does not exceed the byte
// length, which makes that first test also keep every read inside the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/fatal.h"

namespace kelvane {

// What `Source::at` returns at the end of the text (no byte has this value).
inline constexpr int kEndOfText = 256;

struct Source {
  explicit Source(std::string_view text)
      : bytes(reinterpret_cast<const unsigned char*>(text.data())),
        size(text.size()),
        length(static_cast<std::uint32_t>(text.size())) {
    KELVANE_CHECK(length <= size);
  }

  // The byte at `pos`, or kEndOfText when `pos` is at or past the end.
  int at(std::uint32_t pos) const { return pos < length ? bytes[pos] : kEndOfText; }

  const unsigned char* bytes;
  std::size_t size;      // the byte length
  std::uint32_t length;  // the byte length modulo 2^32
};

}  // namespace kelvane

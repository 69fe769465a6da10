// UTF-8 validation and decoding (see utf8.h).
#include "common/utf8.h"

#include <cstring>

#include "common/fatal.h"

namespace kelvane {

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Number of leading bytes of `text` from `pos` that are ASCII, scanned a word at a time.
std::size_t skip_ascii(std::string_view text, std::size_t pos) {
  const char* data = text.data();
  const std::size_t size = text.size();
  while (pos + 16 <= size) {
    std::uint64_t a, b;
    std::memcpy(&a, data + pos, 8);
    std::memcpy(&b, data + pos + 8, 8);
    if ((a | b) & kHighBits) break;
    pos += 16;
  }
  while (pos < size && static_cast<unsigned char>(data[pos]) < 0x80) ++pos;
  return pos;
}

}  // namespace

DecodedChar decode_next(std::string_view text, std::size_t pos) {
  KELVANE_CHECK(pos < text.size());
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1, true};

  // The lead byte fixes the number of continuation bytes and the allowed range
  // of the first of them; that range excludes overlongs (E0, F0), surrogates
  // (ED) and code points above U+10FFFF (F4).
  int continuation;
  char32_t code_point;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation = 2;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation = 3;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0, 1, false};  // 80..C1 and F5..FF never start a character
  }

  std::uint32_t length = 1;
  for (int i = 0; i < continuation; ++i) {
    if (pos + length >= text.size()) return {0, length, false};
    const unsigned char next = byte(pos + length);
    if (next < low || next > high) return {0, length, false};
    code_point = (code_point << 6) | (next & 0x3F);
    low = 0x80;
    high = 0xBF;
    ++length;
  }
  return {code_point, length, true};
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (true) {
    pos = skip_ascii(text, pos);
    if (pos == text.size()) return true;
    // Non-ASCII runs are decoded character by character until ASCII resumes.
    do {
      const DecodedChar c = decode_next(text, pos);
      if (!c.valid) return false;
      pos += c.length;
    } while (pos < text.size() && static_cast<unsigned char>(text[pos]) >= 0x80);
  }
}

std::string decode_lossy(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const DecodedChar c = decode_next(text, pos);
    if (c.valid) {
      out.append(text.substr(pos, c.length));
    } else {
      append_utf8(out, U'\uFFFD');
    }
    pos += c.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t code_point) {
  KELVANE_CHECK(code_point <= 0x10FFFF && (code_point < 0xD800 || code_point > 0xDFFF));
  char buf[4];
  std::size_t n;
  if (code_point < 0x80) {
    buf[0] = static_cast<char>(code_point);
    n = 1;
  } else if (code_point < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (code_point >> 6));
    buf[1] = static_cast<char>(0x80 | (code_point & 0x3F));
    n = 2;
  } else if (code_point < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (code_point >> 12));
    buf[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (code_point & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (code_point >> 18));
    buf[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (code_point & 0x3F));
    n = 4;
  }
  out.append(buf, n);
}

}  // namespace kelvane

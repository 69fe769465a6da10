// Names of token kinds and the keyword table.
#include "syntax/token.h"

#include <array>
#include <cstring>

namespace kelvane::syntax {
namespace {

constexpr std::array<std::string_view, kTokenKindCount> kNames = {
#define KELVANE_TOKEN_NAME(name, shown) #name,
    KELVANE_TOKEN_KINDS(KELVANE_TOKEN_NAME)
#undef KELVANE_TOKEN_NAME
};

constexpr std::array<std::string_view, kTokenKindCount> kShown = {
#define KELVANE_TOKEN_SHOWN(name, shown) shown,
    KELVANE_TOKEN_KINDS(KELVANE_TOKEN_SHOWN)
#undef KELVANE_TOKEN_SHOWN
};

// The keywords in an open-addressing hash table made once from the shown
// forms ("`x`"), hashed on length, first and last byte: most identifiers are
// told apart from every keyword by one empty slot or one length check.
struct KeywordTable {
  static constexpr std::size_t kSlots = 512;
  std::array<std::string_view, kSlots> words{};
  std::array<TokenKind, kSlots> kinds{};

  static constexpr std::size_t hash(std::string_view w) {
    return (w.size() * 37u + static_cast<unsigned char>(w.front()) * 11u +
            static_cast<unsigned char>(w.back()) * 3u) & (kSlots - 1);
  }

  constexpr KeywordTable() {
    for (std::uint32_t k = static_cast<std::uint32_t>(TokenKind::KwPackage); k < kTokenKindCount;
         ++k) {
      std::string_view shown = kShown[k];
      std::string_view word = shown.substr(1, shown.size() - 2);
      std::size_t slot = hash(word);
      while (!words[slot].empty()) slot = (slot + 1) & (kSlots - 1);
      words[slot] = word;
      kinds[slot] = static_cast<TokenKind>(k);
    }
  }

  TokenKind find(std::string_view w) const {
    if (w.size() < 2 || w.size() > 15) return TokenKind::Ident;
    for (std::size_t slot = hash(w);; slot = (slot + 1) & (kSlots - 1)) {
      const std::string_view candidate = words[slot];
      if (candidate.empty()) return TokenKind::Ident;
      if (candidate.size() == w.size() && equal(candidate.data(), w.data(), w.size())) {
        return kinds[slot];
      }
    }
  }

  // Keywords are 2 to 15 bytes long: two overlapping loads of the widest
  // size that fits compare them whole, reading nothing outside either.
  static bool equal(const char* a, const char* b, std::size_t n) {
    if (n >= 8) return load<std::uint64_t>(a) == load<std::uint64_t>(b) &&
                       load<std::uint64_t>(a + n - 8) == load<std::uint64_t>(b + n - 8);
    if (n >= 4) return load<std::uint32_t>(a) == load<std::uint32_t>(b) &&
                       load<std::uint32_t>(a + n - 4) == load<std::uint32_t>(b + n - 4);
    return load<std::uint16_t>(a) == load<std::uint16_t>(b) && a[n - 1] == b[n - 1];
  }
  template <typename T>
  static T load(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
};

// Built by the compiler: no guard to test on every lookup.
constexpr KeywordTable kKeywords{};

}  // namespace

std::string_view token_kind_name(TokenKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

std::string_view token_kind_shown(TokenKind kind) {
  return kShown[static_cast<std::size_t>(kind)];
}

TokenKind keyword_kind(std::string_view word) {
  return kKeywords.find(word);
}

}  // namespace kelvane::syntax

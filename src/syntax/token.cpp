// Names of token kinds and the keyword table.
#include "syntax/token.h"

#include <algorithm>
#include <array>
#include <utility>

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

// The keywords sorted by spelling, made once from the shown forms ("`x`").
struct KeywordTable {
  std::array<std::pair<std::string_view, TokenKind>, kTokenKindCount> entries{};
  std::size_t size = 0;

  KeywordTable() {
    for (std::uint32_t k = static_cast<std::uint32_t>(TokenKind::KwPackage); k < kTokenKindCount;
         ++k) {
      std::string_view shown = kShown[k];
      entries[size++] = {shown.substr(1, shown.size() - 2), static_cast<TokenKind>(k)};
    }
    std::sort(entries.begin(), entries.begin() + size);
  }
};

}  // namespace

std::string_view token_kind_name(TokenKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

std::string_view token_kind_shown(TokenKind kind) {
  return kShown[static_cast<std::size_t>(kind)];
}

TokenKind keyword_kind(std::string_view word) {
  static const KeywordTable table;
  auto begin = table.entries.begin();
  auto end = begin + table.size;
  auto it = std::lower_bound(begin, end, word,
                             [](const auto& entry, std::string_view w) { return entry.first < w; });
  return it != end && it->first == word ? it->second : TokenKind::Ident;
}

}  // namespace kelvane::syntax

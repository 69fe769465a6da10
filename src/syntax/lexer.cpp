// The lexer: one pass over the bytes, no backtracking beyond a few bytes.
//
// Inside an annotation block (`<**` ... `**>`) the text is not Franca tokens
// but `@name:` followed by free text, which runs up to the next `@` or `**>`
// (blanks and line feeds included): the block is lexed in a mode of its own.
// A block without a closing `**>` anywhere after it ends at the end of its
// line, so that one missing `**>` does not swallow the rest of the file.
#include "syntax/lexer.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace kelvane::syntax {
namespace {

// Byte classes, looked up once per byte.
enum : std::uint8_t { kIdentStart = 1, kIdentChar = 2, kBlank = 4, kDigit = 8, kHex = 16 };

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t k = 0;
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (letter) k |= kIdentStart | kIdentChar;
    if (digit) k |= kIdentChar | kDigit | kHex;
    if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) k |= kHex;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') k |= kBlank;
    classes[static_cast<std::size_t>(c)] = k;
  }
  return classes;
}
constexpr std::array<std::uint8_t, 256> kClasses = make_classes();

bool is_ident_start(unsigned char c) { return kClasses[c] & kIdentStart; }
bool is_ident_char(unsigned char c) { return kClasses[c] & kIdentChar; }
bool is_digit(unsigned char c) { return kClasses[c] & kDigit; }
bool is_hex(unsigned char c) { return kClasses[c] & kHex; }
bool is_blank(unsigned char c) { return kClasses[c] & kBlank; }
bool is_annotation_name_char(unsigned char c) { return is_ident_char(c) || c == '-'; }

// The first byte of data[i, end) that is not a blank, or end. Indentation is
// runs of spaces: eight bytes at a time are compared with eight spaces, and
// the first other byte among them is found from the lowest differing byte.
std::size_t blanks_end(const char* data, std::size_t i, std::size_t end) {
  for (;;) {
    if constexpr (std::endian::native == std::endian::little) {
      if (i + 8 <= end) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        const std::uint64_t differ = word ^ 0x2020202020202020ULL;
        if (differ == 0) {
          i += 8;
          continue;
        }
        i += static_cast<std::size_t>(std::countr_zero(differ)) / 8;
      }
    }
    if (i < end && is_blank(static_cast<unsigned char>(data[i]))) {
      ++i;
      continue;
    }
    return i;
  }
}

class Lexer {
 public:
  Lexer(std::string_view text, std::vector<Token>& out, const std::vector<std::uint32_t>* splits)
      : text_(text), out_(out), splits_(splits) {}

  // Blanks and names, most of a text's bytes, are taken here without a
  // call per token; everything else goes through token().
  void run() {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    const char* data = text_.data();
    const std::size_t size = text_.size();
    while (pos_ < size) {
      const unsigned char c = static_cast<unsigned char>(data[pos_]);
      const std::uint8_t cls = kClasses[c];
      if (cls & kBlank) {
        pos_ = blanks_end(text_.data(), pos_ + 1, text_.size());
      } else if (cls & kIdentStart) {
        identifier();
      } else if (c == '<' && text_.compare(pos_, 3, "<**") == 0) {
        annotation_block();
      } else {
        token();
      }
    }
    out_.push_back(Token{static_cast<std::uint32_t>(pos_), 0, TokenKind::End, comment_});
  }

 private:
  unsigned char at(std::size_t i) const {
    return i < text_.size() ? static_cast<unsigned char>(text_[i]) : 0;
  }

  void push(TokenKind kind, std::size_t length) {
    out_.push_back(
        Token{static_cast<std::uint32_t>(pos_), static_cast<std::uint32_t>(length), kind, comment_});
    comment_ = false;
    pos_ += length;
  }

  // The first byte at or after i that is not a name character. Eight bytes
  // at a time: each byte's top bit says whether it is a letter, a digit or
  // `_` (every sum stays below 0x100 within its byte, so none carries into
  // the next; bytes from 0x80 on are no name characters).
  std::size_t skip_name_chars(std::size_t i) const {
    const char* data = text_.data();
    const std::size_t size = text_.size();
    if constexpr (std::endian::native == std::endian::little) {
      constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
      constexpr std::uint64_t kTops = 0x80 * kOnes;
      while (i + 8 <= size) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        const std::uint64_t low = word & ~kTops;
        const std::uint64_t lower = low | 0x20 * kOnes;  // letters folded to a-z
        const std::uint64_t letter = (lower + 0x1F * kOnes) & ~(lower + 0x05 * kOnes);  // 0x61-0x7A
        const std::uint64_t digit = (low + 0x50 * kOnes) & ~(low + 0x46 * kOnes);       // 0x30-0x39
        const std::uint64_t underscore = ~((low ^ 0x5F * kOnes) + 0x7F * kOnes);        // 0x5F
        const std::uint64_t name = (letter | digit | underscore) & ~word & kTops;
        if (name != kTops) return i + static_cast<std::size_t>(std::countr_zero(~name & kTops)) / 8;
        i += 8;
      }
    }
    while (i < size && is_ident_char(static_cast<unsigned char>(data[i]))) ++i;
    return i;
  }

  // An identifier or keyword (or, where the parser asked for a cut, the part
  // before the cut).
  void identifier() {
    const char* data = text_.data();
    std::size_t i = skip_name_chars(pos_ + 1);
    if (splits_ != nullptr) {
      while (next_split_ < splits_->size() && (*splits_)[next_split_] <= pos_) ++next_split_;
      if (next_split_ < splits_->size() && (*splits_)[next_split_] < i) i = (*splits_)[next_split_];
    }
    const std::size_t length = i - pos_;
    out_.push_back(Token{static_cast<std::uint32_t>(pos_), static_cast<std::uint32_t>(length),
                         keyword_kind(std::string_view(data + pos_, length)), comment_});
    comment_ = false;
    pos_ = i;
  }

  void token() {
    const unsigned char c = at(pos_);
    std::size_t i = pos_;
    if (c == '/' && at(pos_ + 1) == '/') {
      const std::size_t lf = text_.find('\n', pos_);
      pos_ = lf == std::string_view::npos ? text_.size() : lf;
      comment_ = true;
      return;
    }
    if (c == '/' && at(pos_ + 1) == '*') {
      const std::size_t close = comment_close_.next(text_, pos_ + 2);
      // An unclosed `/*` is one unexpected token: the rest is read as code.
      if (close == std::string_view::npos) return push(TokenKind::Unknown, 2);
      pos_ = close + 2;
      comment_ = true;
      return;
    }
    if (c == '^') {
      if (!is_ident_start(at(pos_ + 1))) return push(TokenKind::Caret, 1);
      i = pos_ + 1;
      while (i < text_.size() && is_ident_char(at(i))) ++i;
      return push(TokenKind::EscapedIdent, i - pos_);
    }
    if (is_digit(c)) return number();
    if (c == '"' || c == '\'') return string(c);
    const unsigned char d = at(pos_ + 1);
    switch (c) {
      case '{': return push(TokenKind::LBrace, 1);
      case '}': return push(TokenKind::RBrace, 1);
      case '(': return push(TokenKind::LParen, 1);
      case ')': return push(TokenKind::RParen, 1);
      case '[': return push(TokenKind::LBracket, 1);
      case ']': return push(TokenKind::RBracket, 1);
      case ',': return push(TokenKind::Comma, 1);
      case ':': return push(TokenKind::Colon, 1);
      case ';': return push(TokenKind::Semicolon, 1);
      case '.': return push(TokenKind::Dot, 1);
      case '*':
        if (d == '*' && at(pos_ + 2) == '>') return push(TokenKind::AnnotationClose, 3);
        return push(TokenKind::Star, 1);
      case '/': return push(TokenKind::Slash, 1);
      case '+': return push(TokenKind::Plus, 1);
      case '-': return d == '>' ? push(TokenKind::Arrow, 2) : push(TokenKind::Minus, 1);
      case '=':
        if (d == '=') return push(TokenKind::EqEq, 2);
        if (d == '>') return push(TokenKind::FatArrow, 2);
        return push(TokenKind::Assign, 1);
      case '!': return d == '=' ? push(TokenKind::NotEq, 2) : push(TokenKind::Bang, 1);
      case '<': return d == '=' ? push(TokenKind::LessEq, 2) : push(TokenKind::Less, 1);
      case '>': return d == '=' ? push(TokenKind::GreaterEq, 2) : push(TokenKind::Greater, 1);
      case '&':
        if (d == '&') return push(TokenKind::AndAnd, 2);
        break;
      case '|':
        if (d == '|') return push(TokenKind::OrOr, 2);
        break;
      default: break;
    }
    // One unexpected character: a whole UTF-8 sequence when the byte starts
    // one, so that a diagnostic never splits a character.
    std::size_t length = 1;
    if (c >= 0xC0) {
      while (length < 4 && (at(pos_ + length) & 0xC0) == 0x80) ++length;
    }
    push(TokenKind::Unknown, length);
  }

  // Decimal, `0x`/`0X` hex and `0b`/`0B` binary integers; decimals with a
  // fraction and/or an exponent and an optional `f`/`d` suffix are reals.
  void number() {
    std::size_t i = pos_;
    const unsigned char prefix = at(i + 1);
    if (at(i) == '0' && (prefix == 'x' || prefix == 'X') && is_hex(at(i + 2))) {
      i += 2;
      while (is_hex(at(i))) ++i;
      return push(TokenKind::Integer, i - pos_);
    }
    if (at(i) == '0' && (prefix == 'b' || prefix == 'B') && (at(i + 2) == '0' || at(i + 2) == '1')) {
      i += 2;
      while (at(i) == '0' || at(i) == '1') ++i;
      return push(TokenKind::Integer, i - pos_);
    }
    while (is_digit(at(i))) ++i;
    bool real = false;
    if (at(i) == '.' && is_digit(at(i + 1))) {
      real = true;
      i += 1;
      while (is_digit(at(i))) ++i;
    }
    if (at(i) == 'e' || at(i) == 'E') {
      std::size_t j = i + 1;
      if (at(j) == '+' || at(j) == '-') ++j;
      if (is_digit(at(j))) {
        real = true;
        while (is_digit(at(j))) ++j;
        i = j;
      }
    }
    if (real && (at(i) == 'f' || at(i) == 'd') && !is_ident_char(at(i + 1))) ++i;
    push(real ? TokenKind::Real : TokenKind::Integer, i - pos_);
  }

  // A quoted string with backslash escapes; it may span lines. Without a
  // closing quote it ends at the end of its line (an unclosed string).
  void string(unsigned char quote) {
    std::size_t i = pos_ + 1;
    while (i < text_.size()) {
      const unsigned char c = at(i);
      if (c == quote) return push(TokenKind::String, i + 1 - pos_);
      i += c == '\\' && i + 1 < text_.size() ? 2 : 1;
    }
    const std::size_t lf = text_.find('\n', pos_);
    push(TokenKind::Unknown, (lf == std::string_view::npos ? text_.size() : lf) - pos_);
  }

  void annotation_block() {
    const std::size_t close = annotation_close_.next(text_, pos_ + 3);
    std::size_t limit = close;
    if (close == std::string_view::npos) {
      const std::size_t lf = text_.find('\n', pos_);
      limit = lf == std::string_view::npos ? text_.size() : lf;
    }
    push(TokenKind::AnnotationOpen, 3);
    bool after_colon = false;
    while (pos_ < limit) {
      const unsigned char c = at(pos_);
      if (after_colon) {
        const std::size_t end = at_sign_or(limit);
        if (end > pos_) push(TokenKind::AnnotationText, end - pos_);
        after_colon = false;
      } else if (is_blank(c)) {
        while (pos_ < limit && is_blank(at(pos_))) ++pos_;
      } else if (c == '@') {
        std::size_t i = pos_ + 1;
        while (i < limit && is_annotation_name_char(at(i))) ++i;
        push(TokenKind::AnnotationName, i - pos_);
      } else if (c == ':') {
        push(TokenKind::Colon, 1);
        after_colon = true;
      } else {
        // Text where an `@name` belongs: taken up to the next `@` as one
        // token, which the parser reports.
        push(TokenKind::AnnotationText, at_sign_or(limit) - pos_);
      }
    }
    if (close != std::string_view::npos) push(TokenKind::AnnotationClose, 3);
  }

  // The first `@` in [pos_, limit), or limit: the search stops at the end of
  // the block, not at the next `@` of the file.
  std::size_t at_sign_or(std::size_t limit) const {
    const void* found = std::memchr(text_.data() + pos_, '@', limit - pos_);
    return found == nullptr ? limit : static_cast<std::size_t>(static_cast<const char*>(found) - text_.data());
  }

  // The first place of `needle` at or after a position, for searches that
  // go forward through the text (the end of a block comment or annotation
  // block). The last answer also answers every later search that starts
  // between its start and the place found: where a needle is missing, the
  // text is searched to its end once, not once per opening.
  struct ForwardFind {
    std::string_view needle;
    std::size_t from = std::string_view::npos;  // where the last search started (npos: none yet)
    std::size_t found = std::string_view::npos;

    std::size_t next(std::string_view text, std::size_t start) {
      if (from != std::string_view::npos && start >= from && (found == std::string_view::npos || start <= found)) {
        return found;
      }
      from = start;
      found = text.find(needle, start);
      return found;
    }
  };

  std::string_view text_;
  std::vector<Token>& out_;
  const std::vector<std::uint32_t>* splits_;
  std::size_t next_split_ = 0;
  std::size_t pos_ = 0;
  bool comment_ = false;  // a comment was skipped since the last token
  ForwardFind comment_close_{"*/"};
  ForwardFind annotation_close_{"**>"};
};

}  // namespace

void lex(std::string_view text, std::vector<Token>& out) { Lexer(text, out, nullptr).run(); }

bool lex_trivia(std::string_view text, std::uint32_t start, std::uint32_t end,
                std::vector<Token>& out) {
  std::uint32_t pos = start;
  auto push = [&](TokenKind kind, std::uint32_t to) {
    out.push_back(Token{pos, to - pos, kind});
    pos = to;
  };
  if (pos == 0 && text.substr(0, 3) == "\xEF\xBB\xBF" && end >= 3) push(TokenKind::ByteOrderMark, 3);
  while (pos < end) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    std::uint32_t i = pos;
    if (is_blank(c)) {
      push(TokenKind::Whitespace, static_cast<std::uint32_t>(blanks_end(text.data(), i + 1, end)));
    } else if (text.compare(pos, 2, "//") == 0) {
      const std::size_t lf = text.find('\n', pos);
      const std::uint32_t to = lf == std::string_view::npos ? static_cast<std::uint32_t>(text.size())
                                                            : static_cast<std::uint32_t>(lf);
      if (to > end) return false;
      push(TokenKind::LineComment, to);
    } else if (text.compare(pos, 2, "/*") == 0) {
      const std::size_t close = text.find("*/", pos + 2);
      if (close == std::string_view::npos || close + 2 > end) return false;
      push(TokenKind::BlockComment, static_cast<std::uint32_t>(close + 2));
    } else {
      return false;
    }
  }
  return true;
}

void lex(std::string_view text, std::vector<Token>& out, const std::vector<std::uint32_t>& splits) {
  Lexer(text, out, &splits).run();
}

}  // namespace kelvane::syntax

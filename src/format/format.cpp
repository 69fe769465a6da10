// The formatter: a layout pass over the syntax tree decides, for the gap
// before every significant token, whether the token follows on the same line
// (with or without a blank), starts a new line at some indentation, or comes
// after a blank line; an emitting pass then writes the tokens with those gaps,
// placing the comments found in each gap of the source.
//
// The layout walk follows the grammar's fixed nesting (file, container,
// member, block, argument) and, in contracts, the statements, whose nesting
// the parser bounds (kMaxDepth). Expressions and initializers are never
// broken over lines: their spacing comes from the tokens' kinds and the node
// that holds each token.
#include "format/format.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "syntax/lexer.h"
#include "syntax/syntax_tree.h"

namespace kelvane::format {
namespace {

using syntax::Node;
using syntax::NodeKind;
using syntax::SyntaxTree;
using syntax::Token;
using syntax::TokenKind;

constexpr std::uint32_t kNone = UINT32_MAX;

// What the gap before a token becomes.
enum class Gap : std::uint8_t {
  kInline,    // same line: one blank or none, as the two tokens' kinds ask
  kLine,      // a new line
  kKeepBlank, // a new line, after one blank line when the source has one there
  kBlank,     // a new line after one blank line
  kDrop,      // the token is not written (an enumerator's comma)
};

// Four bytes per token (the depth first, so that no padding is needed).
struct Slot {
  std::uint16_t depth = 0;  // indentation when the token starts a line
  Gap gap = Gap::kInline;
  bool closes = false;  // a `}` on its own line: comments before it belong to the body
};
static_assert(sizeof(Slot) == 4);

// An annotation's text without the blanks and line breaks at its ends.
std::string_view trim_annotation_text(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const std::size_t from = text.find_first_not_of(kSpace);
  if (from == std::string_view::npos) return {};
  return text.substr(from, text.find_last_not_of(kSpace) + 1 - from);
}

bool is_line_gap(Gap g) { return g == Gap::kLine || g == Gap::kKeepBlank || g == Gap::kBlank; }

// The innermost node of a token, found when asked: only a few token kinds
// have blanks that depend on the node holding them (a sign, a `:`, `(`,
// `[`, `->`). The nodes are in preorder with nondecreasing first tokens, so
// the innermost node holding a token is the last node that starts at or
// before it and ends after it: a search finds the last node that starts
// there (nodes[0], the file, starts at token 0), a walk back from it the
// first that ends after the token. A walk that grows long (an operator among
// very many operands) has the whole table made instead, once, in one pass
// over the nodes and the tokens.
class Owners {
 public:
  explicit Owners(const SyntaxTree& tree) : t_(tree) {}

  NodeKind of(std::uint32_t token) {
    if (!all_.empty()) return all_[token];
    const Node* nodes = t_.nodes.data();
    const std::uint32_t count = static_cast<std::uint32_t>(t_.nodes.size());
    std::uint32_t j;
    if (nodes[hint_].first_token <= token) {
      // The writer asks in text order: the search goes on from the node
      // found last, reading the nodes in order (over the whole text, each
      // node once), which costs less than jumping among them.
      j = hint_ + 1;
      while (j < count && nodes[j].first_token <= token) ++j;
    } else {
      j = static_cast<std::uint32_t>(
          std::upper_bound(nodes, nodes + count, token,
                           [](std::uint32_t t, const Node& n) { return t < n.first_token; }) -
          nodes);
    }
    hint_ = j - 1;
    for (std::uint32_t steps = 0; j > 0 && steps < kWalk; ++steps) {
      --j;
      if (nodes[j].token_end > token) return nodes[j].kind;
    }
    make_all();
    return all_[token];
  }

 private:
  static constexpr std::uint32_t kWalk = 64;

  // Every token's node, with a stack of the nodes still open: a token goes
  // to the node on top when the pass reaches it.
  void make_all() {
    const std::uint32_t count = static_cast<std::uint32_t>(t_.nodes.size());
    const Node* nodes = t_.nodes.data();
    all_.assign(t_.tokens.size(), NodeKind::File);
    std::vector<std::uint32_t> open;
    std::uint32_t next = 0;  // the first token not yet given its node
    for (std::uint32_t i = 0; i < count; ++i) {
      while (!open.empty() && i >= nodes[open.back()].end) {
        const Node& done = nodes[open.back()];
        for (; next < done.token_end; ++next) all_[next] = done.kind;
        open.pop_back();
      }
      if (!open.empty()) {
        const NodeKind kind = nodes[open.back()].kind;
        for (; next < nodes[i].first_token; ++next) all_[next] = kind;
      }
      open.push_back(i);
    }
    while (!open.empty()) {
      const Node& done = nodes[open.back()];
      for (; next < done.token_end; ++next) all_[next] = done.kind;
      open.pop_back();
    }
  }

  const SyntaxTree& t_;
  std::vector<NodeKind> all_;
  std::uint32_t hint_ = 0;  // the last node found that starts at or before the token asked
};

// Whether two tokens on one line are written with a blank between them:
// tokens a and b (indices) of kinds ka and kb.
bool blank_between_owned(TokenKind ka, std::uint32_t a, TokenKind kb, std::uint32_t b, Owners& owners) {
  switch (kb) {
    case TokenKind::Comma: case TokenKind::Semicolon: case TokenKind::RParen:
    case TokenKind::RBracket: case TokenKind::Dot: case TokenKind::Colon:
      return false;
    default: break;
  }
  switch (ka) {
    case TokenKind::Dot: case TokenKind::LParen: case TokenKind::LBracket:
      return false;
    case TokenKind::Colon:
      return owners.of(a) != NodeKind::Selector;  // `get:byId`, but `{ a: 1 }`
    case TokenKind::Minus: case TokenKind::Plus: case TokenKind::Bang: {
      // A sign stays on its operand (`-1`, `!ok`, `Integer(-5, 5)`).
      const NodeKind owner = owners.of(a);
      if (owner == NodeKind::UnaryExpr || owner == NodeKind::IntegerRange) return false;
      break;
    }
    case TokenKind::Arrow:
      if (owners.of(a) == NodeKind::NameRef) return false;  // `s->field`
      break;
    default: break;
  }
  if (kb == TokenKind::LParen) return owners.of(b) != NodeKind::IntegerRange;  // `Integer(1, 10)`
  if (kb == TokenKind::LBracket) return owners.of(b) != NodeKind::ArraySuffix;  // `T[]`
  if (kb == TokenKind::Arrow) return owners.of(b) != NodeKind::NameRef;
  return true;
}

// The blank between two tokens on one line, from their kinds alone where
// they decide it: per kind, whether a token never has a blank after it
// (kNo), or whether the node holding it may change that (kAsk); the same
// for the blank before it. Looked up once per token, since nearly every
// pair is decided by the kinds.
enum : std::uint8_t { kNo = 0, kYes = 1, kAsk = 2 };

constexpr std::array<std::uint8_t, 256> make_blank_after() {
  std::array<std::uint8_t, 256> rule{};
  rule.fill(kYes);
  for (TokenKind k : {TokenKind::Dot, TokenKind::LParen, TokenKind::LBracket}) rule[static_cast<std::size_t>(k)] = kNo;
  for (TokenKind k : {TokenKind::Colon, TokenKind::Minus, TokenKind::Plus, TokenKind::Bang, TokenKind::Arrow}) {
    rule[static_cast<std::size_t>(k)] = kAsk;
  }
  return rule;
}
constexpr std::array<std::uint8_t, 256> make_blank_before() {
  std::array<std::uint8_t, 256> rule{};
  rule.fill(kYes);
  for (TokenKind k : {TokenKind::Comma, TokenKind::Semicolon, TokenKind::RParen, TokenKind::RBracket,
                      TokenKind::Dot, TokenKind::Colon}) {
    rule[static_cast<std::size_t>(k)] = kNo;
  }
  for (TokenKind k : {TokenKind::LParen, TokenKind::LBracket, TokenKind::Arrow}) rule[static_cast<std::size_t>(k)] = kAsk;
  return rule;
}
constexpr std::array<std::uint8_t, 256> kBlankAfter = make_blank_after();
constexpr std::array<std::uint8_t, 256> kBlankBefore = make_blank_before();

inline bool blank_between(TokenKind ka, std::uint32_t a, TokenKind kb, std::uint32_t b, Owners& owners) {
  const std::uint8_t before = kBlankBefore[static_cast<std::size_t>(kb)];
  if (before == kNo) return false;
  const std::uint8_t after = kBlankAfter[static_cast<std::size_t>(ka)];
  if (after == kNo) return false;
  if (after == kYes && before == kYes) return true;
  return blank_between_owned(ka, a, kb, b, owners);
}

class Layout {
 public:
  Layout(const SyntaxTree& tree, std::vector<Slot>& slots) : t_(tree), s_(slots) {}

  void run() {
    std::uint32_t previous = kNone;
    for (std::uint32_t c = 1; c < t_.nodes[0].end; c = t_.nodes[c].end) {
      const NodeKind kind = t_.nodes[c].kind;
      if (previous != kNone) {
        const bool imports = kind == NodeKind::Import && t_.nodes[previous].kind == NodeKind::Import;
        set(first(c), imports ? Gap::kLine : Gap::kBlank, 0);
      }
      if (kind == NodeKind::Interface || kind == NodeKind::TypeCollection) container(c);
      previous = c;
    }
  }

 private:
  std::uint32_t first(std::uint32_t n) const { return t_.nodes[n].first_token; }
  std::uint32_t last(std::uint32_t n) const { return t_.nodes[n].token_end - 1; }
  TokenKind kind(std::uint32_t token) const { return t_.tokens[token].kind; }
  bool empty(std::uint32_t n) const { return t_.nodes[n].first_token == t_.nodes[n].token_end; }

  void set(std::uint32_t token, Gap gap, std::uint32_t depth) {
    s_[token].gap = gap;
    s_[token].depth = static_cast<std::uint16_t>(depth);
  }
  // The `}` of a block laid out on lines, at the depth of its opening line.
  void close_line(std::uint32_t token, std::uint32_t depth) {
    set(token, Gap::kLine, depth);
    s_[token].closes = true;
  }

  // Whether a comment stands in a gap before one of the tokens (from, to].
  bool comment_in(std::uint32_t from, std::uint32_t to) const {
    for (std::uint32_t t = from + 1; t <= to; ++t) {
      if (t_.tokens[t].comment_before) return true;
    }
    return false;
  }

  // An annotation block at `depth`: `<**` and `**>` on lines of their own at
  // `depth`, each `@name: text` on a line one level deeper, continuation
  // lines of a text one level deeper again (the emitter re-indents them).
  void annotation_block(std::uint32_t block, std::uint32_t depth) {
    const std::uint32_t open = first(block);
    const std::uint32_t close = last(block);
    for (std::uint32_t t = open + 1; t <= close; ++t) {
      switch (kind(t)) {
        case TokenKind::AnnotationName: set(t, Gap::kLine, depth + 1); break;
        case TokenKind::AnnotationText: set(t, Gap::kInline, depth + 2); break;
        case TokenKind::AnnotationClose: set(t, Gap::kLine, depth); break;
        default: break;
      }
    }
  }

  // A declaration's own annotation block (its first child when it has one),
  // with the declaration's next token on the line after it.
  void leading_annotations(std::uint32_t n, std::uint32_t depth) {
    const std::uint32_t c = n + 1;
    if (c < t_.nodes[n].end && t_.nodes[c].kind == NodeKind::AnnotationBlock) {
      annotation_block(c, depth);
      if (t_.nodes[c].token_end < t_.nodes[n].token_end) set(t_.nodes[c].token_end, Gap::kLine, depth);
    }
  }

  void container(std::uint32_t c) {
    leading_annotations(c, 0);
    const std::uint32_t lbrace = t_.token_of_kind(c, TokenKind::LBrace);
    if (lbrace == kNone) return;
    bool first_member = true;
    bool after_version = false;
    for (std::uint32_t m = c + 1; m < t_.nodes[c].end; m = t_.nodes[m].end) {
      if (first(m) <= lbrace || empty(m)) continue;  // the annotations, name and bases
      set(first(m), first_member ? Gap::kLine : after_version ? Gap::kBlank : Gap::kKeepBlank, 1);
      first_member = false;
      after_version = t_.nodes[m].kind == NodeKind::Version;
      member(m, 1);
    }
    if (kind(last(c)) == TokenKind::RBrace && last(c) > lbrace) close_line(last(c), 0);
  }

  void member(std::uint32_t m, std::uint32_t depth) {
    leading_annotations(m, depth);
    switch (t_.nodes[m].kind) {
      case NodeKind::Version: {
        for (TokenKind k : {TokenKind::KwMajor, TokenKind::KwMinor}) {
          const std::uint32_t t = t_.token_of_kind(m, k);
          if (t != kNone) set(t, Gap::kLine, depth + 1);
        }
        if (kind(last(m)) == TokenKind::RBrace) close_line(last(m), depth);
        break;
      }
      case NodeKind::Method:
      case NodeKind::Broadcast:
        callable(m, depth);
        break;
      case NodeKind::Struct:
      case NodeKind::Union:
        list(m, t_.token_of_kind(m, TokenKind::LBrace), NodeKind::Field, depth, false);
        break;
      case NodeKind::Enumeration:
        list(m, t_.token_of_kind(m, TokenKind::LBrace), NodeKind::Enumerator, depth, false);
        break;
      case NodeKind::Contract:
        contract(m, depth);
        break;
      default:  // attributes, constants, typedefs, arrays and maps: one line
        break;
    }
  }

  // The elements of kind `item` of node n between its `{` (lbrace) and its
  // last token `}`, one per line at depth + 1. Without elements and comments
  // the braces stay on one line (`{ }`) unless `force` asks for lines.
  void list(std::uint32_t n, std::uint32_t lbrace, NodeKind item, std::uint32_t depth, bool force) {
    const std::uint32_t rbrace = last(n);
    if (lbrace == kNone || kind(rbrace) != TokenKind::RBrace || rbrace <= lbrace) return;
    bool any = false;
    for (std::uint32_t c = n + 1; c < t_.nodes[n].end; c = t_.nodes[c].end) {
      if (t_.nodes[c].kind != item || empty(c)) continue;
      set(first(c), any ? Gap::kKeepBlank : Gap::kLine, depth + 1);
      any = true;
      leading_annotations(c, depth + 1);
      if (item == NodeKind::Enumerator && kind(last(c)) == TokenKind::Comma) set(last(c), Gap::kDrop, 0);
    }
    if (any || force || comment_in(lbrace, rbrace)) close_line(rbrace, depth);
  }

  // A method or broadcast: on one line while its body holds nothing but empty
  // `in`/`out`/`error` blocks; otherwise every block of it on lines.
  void callable(std::uint32_t m, std::uint32_t depth) {
    const std::uint32_t lbrace = t_.token_of_kind(m, TokenKind::LBrace);
    const std::uint32_t rbrace = last(m);
    if (lbrace == kNone || kind(rbrace) != TokenKind::RBrace || rbrace <= lbrace) return;
    bool flat = !comment_in(lbrace, rbrace);
    for (std::uint32_t t = lbrace + 1; flat && t < rbrace; ++t) {
      const TokenKind k = kind(t);
      flat = k == TokenKind::KwIn || k == TokenKind::KwOut || k == TokenKind::KwError ||
             k == TokenKind::LBrace || k == TokenKind::RBrace;
    }
    if (flat) return;
    for (std::uint32_t b = m + 1; b < t_.nodes[m].end; b = t_.nodes[b].end) {
      const NodeKind k = t_.nodes[b].kind;
      if (first(b) <= lbrace || empty(b)) continue;
      set(first(b), Gap::kLine, depth + 1);
      leading_annotations(b, depth + 1);
      if (k == NodeKind::InArguments || k == NodeKind::OutArguments) {
        list(b, t_.token_of_kind(b, TokenKind::LBrace), NodeKind::Argument, depth + 1, true);
      } else if (k == NodeKind::ErrorSpec) {
        list(b, t_.token_of_kind(b, TokenKind::LBrace), NodeKind::Enumerator, depth + 1, true);
      }
    }
    close_line(rbrace, depth);
  }

  void contract(std::uint32_t c, std::uint32_t depth) {
    const std::uint32_t rbrace = last(c);
    for (std::uint32_t p = c + 1; p < t_.nodes[c].end; p = t_.nodes[p].end) {
      const NodeKind k = t_.nodes[p].kind;
      if (k != NodeKind::Vars && k != NodeKind::Psm) continue;
      set(first(p), Gap::kLine, depth + 1);
      const std::uint32_t lbrace = t_.token_of_kind(p, TokenKind::LBrace);
      if (k == NodeKind::Vars) {
        list(p, lbrace, NodeKind::Variable, depth + 1, false);
        continue;
      }
      const std::uint32_t initial = t_.token_of_kind(p, TokenKind::KwInitial);
      if (initial != kNone) set(initial, Gap::kLine, depth + 2);
      list(p, lbrace, NodeKind::State, depth + 1, true);
      for (std::uint32_t s = p + 1; s < t_.nodes[p].end; s = t_.nodes[s].end) {
        if (t_.nodes[s].kind == NodeKind::State) state(s, depth + 2);
      }
    }
    if (kind(rbrace) == TokenKind::RBrace) close_line(rbrace, depth);
  }

  void state(std::uint32_t s, std::uint32_t depth) {
    list(s, t_.token_of_kind(s, TokenKind::LBrace), NodeKind::Transition, depth, false);
    for (std::uint32_t tr = s + 1; tr < t_.nodes[s].end; tr = t_.nodes[tr].end) {
      if (t_.nodes[tr].kind != NodeKind::Transition) continue;
      const std::uint32_t b = t_.child_of_kind(tr, NodeKind::Block);
      if (b != kNone) block(b, depth + 1);
    }
  }

  // `{` statements `}`: one statement per line. Nested blocks and `if`s are
  // as deep as the parser lets statements nest (kMaxDepth).
  void block(std::uint32_t b, std::uint32_t depth) {
    const std::uint32_t rbrace = last(b);
    if (empty(b) || kind(rbrace) != TokenKind::RBrace || rbrace == first(b)) return;
    bool any = false;
    for (std::uint32_t s = b + 1; s < t_.nodes[b].end; s = t_.nodes[s].end) {
      if (empty(s) || t_.nodes[s].kind == NodeKind::Error) continue;
      set(first(s), Gap::kLine, depth + 1);
      any = true;
      statement(s, depth + 1);
    }
    if (any || comment_in(first(b), rbrace)) close_line(rbrace, depth);
  }

  void statement(std::uint32_t s, std::uint32_t depth) {
    if (t_.nodes[s].kind == NodeKind::Block) return block(s, depth);
    if (t_.nodes[s].kind != NodeKind::IfStatement) return;
    // The condition, then the statement and the one after `else`, which
    // continue the `if` line (`if (c) {`, `} else {`, `else if`).
    bool condition = true;
    for (std::uint32_t c = s + 1; c < t_.nodes[s].end; c = t_.nodes[c].end) {
      if (condition) {
        condition = false;
        continue;
      }
      statement(c, depth);
    }
  }

  const SyntaxTree& t_;
  std::vector<Slot>& s_;
};

// One comment of a gap and how many line breaks stand before it there.
struct Comment {
  std::string_view text;
  std::uint32_t breaks_before;
  bool line;  // a `//` comment, which the line must end after
};

// The text being written: a buffer sized ahead with a cursor into it, so
// that the short pieces a layout is made of (a token, a blank, a line break
// and its indentation) are copied with a few fixed-size moves rather than
// a library call and a capacity check of the string each.
class Output {
 public:
  // Bytes that may be written past the end of a piece (see fill).
  static constexpr std::size_t kSlack = 16;

  // Where writing stands, for a loop that keeps it in locals.
  struct Cursor {
    char* begin;
    char* at;
    char* end;
  };

  explicit Output(std::size_t expected) : pos_(buffer_.data()), end_(pos_) { grow(expected); }

  std::size_t size() const { return static_cast<std::size_t>(pos_ - buffer_.data()); }

  Output& operator+=(char c) {
    if (pos_ == end_) grow(1);
    *pos_++ = c;
    return *this;
  }
  Output& operator+=(std::string_view s) {
    const std::size_t n = s.size();
    if (static_cast<std::size_t>(end_ - pos_) < n) grow(n);
    copy(pos_, s.data(), n);
    pos_ += n;
    return *this;
  }
  // n copies of c (an indentation).
  void fill(char c, std::size_t n) {
    if (static_cast<std::size_t>(end_ - pos_) < n + kSlack) grow(n + kSlack);
    fill(pos_, c, n);
    pos_ += n;
  }

  Cursor cursor() { return Cursor{buffer_.data(), pos_, end_}; }
  void set(const Cursor& c) { pos_ = c.at; }
  // The cursor with room for n bytes after it.
  Cursor room(Cursor c, std::size_t n) {
    if (static_cast<std::size_t>(c.end - c.at) >= n) return c;
    pos_ = c.at;
    grow(n);
    return cursor();
  }

  // The text written; the buffer is left empty.
  std::string take() {
    buffer_.resize(size());
    pos_ = end_ = nullptr;
    return std::move(buffer_);
  }

  // Copies n bytes, sizeof(Word) <= n <= 2 * sizeof(Word), as the first and
  // the last word of them (which overlap when n is less than two words).
  template <class Word>
  static void copy_ends(char* to, const char* from, std::size_t n) {
    Word head;
    Word tail;
    std::memcpy(&head, from, sizeof(Word));
    std::memcpy(&tail, from + n - sizeof(Word), sizeof(Word));
    std::memcpy(to, &head, sizeof(Word));
    std::memcpy(to + n - sizeof(Word), &tail, sizeof(Word));
  }

  // Copies n bytes; up to 16 bytes through two overlapping loads and stores
  // of the widest size that fits, which reads nothing outside the source.
  static void copy(char* to, const char* from, std::size_t n) {
    if (n > 16) {
      std::memcpy(to, from, n);
    } else if (n >= 8) {
      copy_ends<std::uint64_t>(to, from, n);
    } else if (n >= 4) {
      copy_ends<std::uint32_t>(to, from, n);
    } else if (n > 0) {
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    }
  }
  // n copies of c at `to`, which must have room for max(n, kSlack) bytes:
  // up to 16 are written as 16 whatever n is, and those past n are
  // overwritten by what follows or cut off by take().
  static void fill(char* to, char c, std::size_t n) {
    if (n <= kSlack) {
      const std::uint64_t pattern = 0x0101010101010101ULL * static_cast<unsigned char>(c);
      std::memcpy(to, &pattern, 8);
      std::memcpy(to + 8, &pattern, 8);
    } else {
      std::memset(to, c, n);
    }
  }

 private:
  // Room for at least `more` bytes after the cursor.
  void grow(std::size_t more) {
    const std::size_t used = size();
    buffer_.resize(std::max(buffer_.size() * 2, used + more + 64));
    pos_ = buffer_.data() + used;
    end_ = buffer_.data() + buffer_.size();
  }

  std::string buffer_;
  char* pos_ = nullptr;
  char* end_ = nullptr;
};

// How much longer than its source a laid-out text may grow. Real texts grow
// by a few percent; only statements nested hundreds of levels deep, each on
// a line of its own, could reach this, and a reader of the result could
// not use it.
constexpr std::uint32_t kGrowth = 16;

class Emitter {
 public:
  Emitter(const SyntaxTree& tree, const std::vector<Slot>& slots, const Options& options)
      : t_(tree), s_(slots), options_(options) {}

  // The laid-out text, or the error that stopped it.
  Result<std::string, FormatError> run() {
    if (t_.text.substr(0, 3) == "\xEF\xBB\xBF") {
      out_ += t_.text.substr(0, 3);
      at_ = 3;
    }
    for (std::uint32_t i = 0; i < t_.tokens.size(); ++i) {
      if (started_ && pending_.empty()) {
        i = plain(i);
        if (i == kNone) return too_long(t_.tokens[too_long_at_]);
      }
      const Token& tok = t_.tokens[i];
      const Slot& slot = s_[i];
      gather(at_, tok.start, slot, tok.comment_before);
      at_ = tok.end();
      if (slot.gap == Gap::kDrop) continue;
      if (tok.kind == TokenKind::End) {
        finish();
        break;
      }
      if (tok.kind == TokenKind::AnnotationText) {
        // An annotation's text follows its `@name:` on the same line.
        annotation_text(t_.text.substr(tok.start, tok.length), slot.depth);
      } else {
        place(slot, previous_ == TokenKind::End ? false
                                                : blank_between(previous_, previous_at_, tok.kind, i, owners_));
        out_ += t_.text.substr(tok.start, tok.length);
      }
      previous_ = tok.kind;
      previous_at_ = i;
      if (out_.size() > limit_) return too_long(tok);
    }
    return out_.take();
  }

 private:
  // Most tokens: no comment stands before them, so their gap is the
  // layout's alone. Writes the tokens from i on up to the first that is not
  // such a token, an annotation's text, a dropped comma or the end, and
  // returns that one; kNone when the text grew past the limit (too_long_at_
  // is the token after which it did). The state lives in locals here, as
  // every byte written through a char pointer could otherwise change it.
  std::uint32_t plain(std::uint32_t i) {
    const Token* tokens = t_.tokens.data();
    const Slot* slots = s_.data();
    const char* text = t_.text.data();
    const std::size_t text_size = t_.text.size();
    const std::size_t unit = options_.indent == 0 ? 1 : options_.indent;
    const char blank = options_.indent == 0 ? '\t' : ' ';
    const std::size_t limit = limit_;
    std::uint32_t at = at_;
    TokenKind previous = previous_;
    std::uint32_t previous_at = previous_at_;
    std::uint32_t line_depth = line_depth_;
    Output::Cursor cur = out_.cursor();
    for (;; ++i) {
      const Token tok = tokens[i];
      const Slot slot = slots[i];
      if (tok.comment_before || slot.gap == Gap::kDrop || tok.kind == TokenKind::AnnotationText ||
          tok.kind == TokenKind::End) {
        break;
      }
      const std::size_t indent = slot.gap == Gap::kInline ? 0 : slot.depth * unit;
      cur = out_.room(cur, tok.length + indent + 2 + Output::kSlack);
      char* p = cur.at;
      if (slot.gap == Gap::kInline) {
        *p = ' ';
        p += blank_between(previous, previous_at, tok.kind, i, owners_) ? 1 : 0;
      } else {
        if (slot.gap == Gap::kBlank || (slot.gap == Gap::kKeepBlank && blank_line_in(at, tok.start))) {
          *p++ = '\n';
        }
        *p++ = '\n';
        Output::fill(p, blank, indent);
        p += indent;
        line_depth = slot.depth;
      }
      if (tok.length <= Output::kSlack && tok.start + Output::kSlack <= text_size) {
        // A short token away from the end of the text: sixteen bytes are
        // copied whatever its length (the room asked for has them), with
        // no branch on the length; the bytes past it are overwritten next.
        std::memcpy(p, text + tok.start, Output::kSlack);
      } else {
        Output::copy(p, text + tok.start, tok.length);
      }
      cur.at = p + tok.length;
      at = tok.start + tok.length;
      previous = tok.kind;
      previous_at = i;
      if (static_cast<std::size_t>(cur.at - cur.begin) > limit) {
        too_long_at_ = i;
        i = kNone;
        break;
      }
    }
    out_.set(cur);
    at_ = at;
    previous_ = previous;
    previous_at_ = previous_at;
    line_depth_ = line_depth;
    return i;
  }

  static FormatError too_long(const Token& tok) {
    return FormatError{tok.start, tok.end(),
                       "the laid-out text would be more than " + std::to_string(kGrowth) +
                           " times as long as the source (blocks nested too deep)"};
  }

  // Whether the source's gap [from, to) holds a blank line (two line breaks).
  bool blank_line_in(std::uint32_t from, std::uint32_t to) const {
    const char* text = t_.text.data();
    bool one = false;
    for (std::uint32_t p = from; p < to; ++p) {
      if (text[p] == '\n') {
        if (one) return true;
        one = true;
      }
    }
    return false;
  }

  // Adds the comments of the source's gap [from, to) before a token of
  // `slot` to the pending ones.
  void gather(std::uint32_t from, std::uint32_t to, const Slot& slot, bool comment) {
    if (to <= from) return;
    if (!comment) {
      // Without comments the line breaks count only where a blank line may
      // be kept.
      if (slot.gap == Gap::kKeepBlank) {
        const char* text = t_.text.data();
        for (std::uint32_t p = from; p < to; ++p) breaks_ += text[p] == '\n';
      }
      return;
    }
    trivia_.clear();
    syntax::lex_trivia(t_.text, from, to, trivia_);
    for (const Token& tr : trivia_) {
      const std::string_view text = t_.text.substr(tr.start, tr.length);
      if (tr.kind == TokenKind::Whitespace) {
        breaks_ += count_breaks(text);
      } else if (tr.kind == TokenKind::LineComment || tr.kind == TokenKind::BlockComment) {
        std::string_view body = text;
        if (tr.kind == TokenKind::LineComment) {
          while (!body.empty() && (body.back() == ' ' || body.back() == '\t' || body.back() == '\r')) {
            body.remove_suffix(1);
          }
        }
        pending_.push_back(Comment{body, breaks_, tr.kind == TokenKind::LineComment});
        breaks_ = 0;
      }
    }
  }

  // The text of an annotation after its `:`: a blank and the text without
  // the blanks and line breaks at its ends, every continuation line with its
  // own leading blanks replaced by the indentation of `depth` (a line with
  // nothing else stays empty). Only whitespace at line starts and at the ends
  // changes, which is what a reader of annotations does not rely on.
  void annotation_text(std::string_view text, std::uint32_t depth) {
    text = trim_annotation_text(text);
    if (text.empty()) return;
    out_ += ' ';
    for (std::size_t at = 0;;) {
      const std::size_t lf = text.find('\n', at);
      out_ += text.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf + 1 - at);
      if (lf == std::string_view::npos) break;
      at = lf + 1;
      while (text[at] == ' ' || text[at] == '\t') ++at;  // the text ends in neither
      const std::size_t end = text.find('\n', at);
      const std::string_view rest = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
      if (!rest.empty() && rest != "\r") indent(depth);
    }
  }

  static std::uint32_t count_breaks(std::string_view s) {
    std::uint32_t n = 0;
    for (char c : s) n += c == '\n';
    return n;
  }

  void indent(std::uint32_t depth) {
    if (options_.indent == 0) {
      out_.fill('\t', depth);
    } else {
      out_.fill(' ', static_cast<std::size_t>(depth) * options_.indent);
    }
  }

  void newline(std::uint32_t depth) {
    out_ += '\n';
    indent(depth);
    line_depth_ = depth;
  }

  // Writes the pending comments, then the gap before a token of `slot`.
  void place(const Slot& slot, bool blank) {
    const bool start = !started_;
    started_ = true;
    const bool breaks = is_line_gap(slot.gap);
    // Comments on lines of their own go to the token's depth when the token
    // starts a line, one level deeper than the line they interrupt otherwise.
    const std::uint32_t own_depth =
        start ? 0 : breaks ? slot.depth + (slot.closes ? 1 : 0) : line_depth_ + 1;
    bool must_break = false;
    bool blank_done = false;
    bool at_line_start = start;
    for (const Comment& c : pending_) {
      if (c.breaks_before == 0 && !at_line_start) {
        out_ += ' ';
      } else if (!at_line_start) {
        const bool blank_line =
            c.breaks_before >= 2 || (slot.gap == Gap::kBlank && !blank_done && breaks);
        out_ += blank_line ? "\n\n" : "\n";
        blank_done = blank_done || blank_line;
        indent(own_depth);
        line_depth_ = own_depth;
      }
      out_ += c.text;
      at_line_start = false;
      must_break = c.line;
    }
    const bool had_comments = !pending_.empty();
    pending_.clear();
    if (start && !had_comments) {
      breaks_ = 0;
      return;
    }
    if (start || breaks) {
      const bool blank_line = (slot.gap == Gap::kBlank && !blank_done) ||
                              ((slot.gap == Gap::kKeepBlank || slot.gap == Gap::kBlank || start) &&
                               breaks_ >= 2);
      if (blank_line) out_ += '\n';
      newline(start ? 0 : slot.depth);
    } else if (must_break) {
      newline(line_depth_ + 1);
    } else if (blank || had_comments) {
      out_ += ' ';
    }
    breaks_ = 0;
  }

  // The comments after the last token, then the final line break.
  void finish() {
    bool at_line_start = !started_;
    for (const Comment& c : pending_) {
      if (c.breaks_before == 0 && !at_line_start) {
        out_ += ' ';
      } else if (!at_line_start) {
        out_ += c.breaks_before >= 2 ? "\n\n" : "\n";
      }
      out_ += c.text;
      at_line_start = false;
    }
    pending_.clear();
    if (!at_line_start) out_ += '\n';
  }

  const SyntaxTree& t_;
  const std::vector<Slot>& s_;
  const Options& options_;
  const std::size_t limit_ = static_cast<std::size_t>(kGrowth) * t_.text.size() + 65536;
  Output out_{t_.text.size() + t_.text.size() / 4 + 16};
  std::vector<Token> trivia_;
  std::vector<Comment> pending_;
  std::uint32_t at_ = 0;  // the end of the last token read in the source
  TokenKind previous_ = TokenKind::End;  // the last token written (End: none yet)
  std::uint32_t previous_at_ = 0;
  Owners owners_{t_};
  std::uint32_t too_long_at_ = 0;
  std::uint32_t breaks_ = 0;  // line breaks after the last pending comment
  std::uint32_t line_depth_ = 0;
  bool started_ = false;  // a token or comment has been written
};

}  // namespace

Result<std::string, FormatError> format_text(std::string_view text, const Options& options) {
  if (options.indent > kMaxIndent) {
    return FormatError{0, 0, "an indentation is at most " + std::to_string(kMaxIndent) + " spaces"};
  }
  const SyntaxTree tree = syntax::parse_syntax(text);
  for (const syntax::Problem& p : tree.problems) {
    if (p.is_error) return FormatError{p.start, p.end, p.message};
  }
  for (const Node& n : tree.nodes) {
    if (n.kind == NodeKind::Error) {
      const std::uint32_t start = tree.tokens[n.first_token].start;
      return FormatError{start, start, "this text does not read as Franca IDL"};
    }
  }
  std::vector<Slot> slots(tree.tokens.size());
  Layout(tree, slots).run();
  return Emitter(tree, slots, options).run();
}

}  // namespace kelvane::format

// The completion context: the text before the cursor is lexed to tell a
// comment, string or annotation from code and to find the word being typed;
// the text before that word is parsed, and the constructs left open at its
// end (the nodes that reach it), innermost first, say what may come next.
// A construct that is complete there leaves the answer to the one around it.
#include "syntax/completion.h"

#include <optional>
#include <vector>

#include "syntax/lexer.h"
#include "syntax/syntax_tree.h"

namespace kelvane::syntax {
namespace {

using Place = CompletionPlace;

bool is_word(TokenKind kind) {
  return kind == TokenKind::Ident || kind == TokenKind::EscapedIdent || is_keyword(kind);
}

class Reader {
 public:
  explicit Reader(const SyntaxTree& tree) : t_(tree), end_(static_cast<std::uint32_t>(tree.tokens.size() - 1)) {}

  CompletionContext read() {
    // The nodes that reach the end, outermost first.
    std::vector<std::uint32_t> open = {0};
    for (std::uint32_t n = 0;;) {
      std::uint32_t last = kNoNode;
      for (std::uint32_t c = n + 1; c < t_.nodes[n].end; c = t_.nodes[c].end) last = c;
      if (last == kNoNode || !reaches_end(last)) break;
      open.push_back(last);
      n = last;
    }
    for (std::size_t i = open.size(); i-- > 0;) {
      if (const std::optional<CompletionContext> found = at(open[i])) return *found;
    }
    return {};
  }

 private:
  static constexpr std::uint32_t kNoNode = UINT32_MAX;

  // Whether node n runs up to the end of the text (its tokens, or the empty
  // place it stands for, are the last ones).
  bool reaches_end(std::uint32_t n) const { return t_.nodes[n].token_end >= end_; }

  bool has_token(std::uint32_t n, TokenKind kind) const { return t_.token_of_kind(n, kind) != kNoNode; }

  // The child of n of `kind` that holds at least one token.
  bool has_filled(std::uint32_t n, NodeKind kind) const {
    const std::uint32_t c = t_.child_of_kind(n, kind);
    return c != kNoNode && t_.nodes[c].first_token < t_.nodes[c].token_end;
  }

  // The number of children of n of `kind` that hold a token.
  int filled_count(std::uint32_t n, NodeKind kind) const {
    int count = 0;
    for (std::uint32_t c = n + 1; c < t_.nodes[n].end; c = t_.nodes[c].end) {
      if (t_.nodes[c].kind == kind && t_.nodes[c].first_token < t_.nodes[c].token_end) ++count;
    }
    return count;
  }

  // A braced construct: whether its `{` is there, and its `}`.
  bool opened(std::uint32_t n) const { return has_token(n, TokenKind::LBrace); }
  bool closed(std::uint32_t n) const {
    const Node& node = t_.nodes[n];
    if (node.token_end == node.first_token || t_.tokens[node.token_end - 1].kind != TokenKind::RBrace)
      return false;
    // Its own `}`, not the last one of a member inside it.
    std::uint32_t last = kNoNode;
    for (std::uint32_t c = n + 1; c < node.end; c = t_.nodes[c].end) last = c;
    return last == kNoNode || t_.nodes[last].token_end < node.token_end;
  }

  static CompletionContext place(Place p, bool filled = false) {
    CompletionContext out;
    out.place = p;
    out.filled = filled;
    return out;
  }

  // What may come at the end inside node n; nothing when n is complete there
  // (the node around it answers).
  std::optional<CompletionContext> at(std::uint32_t n) const {
    switch (t_.nodes[n].kind) {
      case NodeKind::File:
        return place(Place::kFile);
      case NodeKind::Package:
        if (!has_filled(n, NodeKind::QualifiedName)) return place(Place::kNothing);
        return std::nullopt;
      case NodeKind::Import:
        if (has_token(n, TokenKind::String)) return std::nullopt;
        if (has_token(n, TokenKind::KwModel) || has_token(n, TokenKind::KwFrom)) return place(Place::kNothing);
        if (!has_filled(n, NodeKind::QualifiedName)) return place(Place::kImport);
        return place(t_.child_of_kind(n, NodeKind::Wildcard) != kNoNode ? Place::kFrom : Place::kNothing);
      case NodeKind::Interface:
      case NodeKind::TypeCollection:
        if (closed(n)) return std::nullopt;
        if (!opened(n)) return place(Place::kNothing);
        return place(t_.nodes[n].kind == NodeKind::Interface ? Place::kInterface : Place::kTypeCollection,
                     holds_member(n));
      case NodeKind::Attribute:
        if (!has_filled(n, NodeKind::TypeRef)) return place(Place::kType);
        if (!has_filled(n, NodeKind::Name)) return place(Place::kNothing);
        return std::nullopt;
      case NodeKind::Typedef:
      case NodeKind::ArrayType: {
        const bool typedef_ = t_.nodes[n].kind == NodeKind::Typedef;
        if (!has_filled(n, NodeKind::Name)) return place(Place::kNothing);
        if (!has_token(n, typedef_ ? TokenKind::KwIs : TokenKind::KwOf))
          return place(typedef_ ? Place::kIs : Place::kOf);
        if (!has_filled(n, NodeKind::TypeRef)) return place(Place::kType);
        return std::nullopt;
      }
      case NodeKind::Constant:
        if (!has_filled(n, NodeKind::TypeRef)) return place(Place::kType);
        if (!has_filled(n, NodeKind::Name) || !has_token(n, TokenKind::Assign)) return place(Place::kNothing);
        // The value: an operand may come after the `=` or an operator,
        // otherwise it may be complete.
        return ends_value() ? std::nullopt : std::optional(place(Place::kValue));
      case NodeKind::MapType: {
        if (closed(n)) return std::nullopt;
        if (!opened(n)) return place(Place::kNothing);
        const int types = filled_count(n, NodeKind::TypeRef);
        if (types == 0) return place(Place::kType);
        if (!has_token(n, TokenKind::KwTo)) return place(Place::kTo);
        return place(types == 1 ? Place::kType : Place::kNothing);
      }
      case NodeKind::Struct:
      case NodeKind::Union:
      case NodeKind::InArguments:
      case NodeKind::OutArguments:
        if (closed(n)) return std::nullopt;
        if (!opened(n)) return place(Place::kNothing);
        return place(Place::kType);  // the next field's or argument's type
      case NodeKind::Field:
      case NodeKind::Argument:
        if (has_filled(n, NodeKind::TypeRef) && !has_filled(n, NodeKind::Name)) return place(Place::kNothing);
        return std::nullopt;
      case NodeKind::Method:
      case NodeKind::Broadcast:
        if (closed(n)) return std::nullopt;
        if (!opened(n)) return place(Place::kNothing);
        return place(t_.nodes[n].kind == NodeKind::Method ? Place::kMethod : Place::kBroadcast);
      case NodeKind::Version:
        if (closed(n)) return std::nullopt;
        return place(opened(n) ? Place::kVersion : Place::kNothing);
      case NodeKind::ErrorSpec:
        if (closed(n) || (!opened(n) && has_filled(n, NodeKind::TypeRef))) return std::nullopt;
        // `error` takes an enumeration's name or a block of enumerators.
        return place(opened(n) || has_token(n, TokenKind::KwExtends) ? Place::kNothing : Place::kType);
      case NodeKind::Enumeration:
      case NodeKind::Contract:
        if (closed(n)) return std::nullopt;
        return place(Place::kNothing);
      case NodeKind::AnnotationBlock:
        // A whole block: the declaration it belongs to comes next.
        if (has_token(n, TokenKind::AnnotationClose)) return std::nullopt;
        return place(Place::kNothing);
      case NodeKind::Error:
        // Tokens read as no construct: `public` waiting for its type, or an
        // annotation block waiting for its declaration.
        if (t_.tokens[end_ - 1].kind == TokenKind::KwPublic) return place(Place::kPublic);
        if (t_.tokens[end_ - 1].kind == TokenKind::AnnotationClose) return std::nullopt;
        return place(Place::kNothing);
      case NodeKind::TypeRef:
        // Whole, or empty where the parser expected one: the construct
        // around it knows which (a typedef's type comes after its `is`).
      case NodeKind::Name: case NodeKind::QualifiedName: case NodeKind::Wildcard:
      case NodeKind::Extends: case NodeKind::Manages: case NodeKind::Selector:
      case NodeKind::ArraySuffix: case NodeKind::IntegerRange: case NodeKind::Annotation:
      case NodeKind::BinaryExpr: case NodeKind::UnaryExpr: case NodeKind::ParenExpr:
      case NodeKind::Literal: case NodeKind::NameRef: case NodeKind::ErrorValue:
      case NodeKind::ErrorDef: case NodeKind::CompoundInit: case NodeKind::FieldInit:
      case NodeKind::BracketInit: case NodeKind::MapPair:
        // Parts of the construct around them; the text was cut before the
        // word being typed, so a name here is whole.
        return std::nullopt;
      default:
        // The parts of a contract.
        return place(Place::kNothing);
    }
  }

  // Whether the last token can end a value (then a member may follow).
  bool ends_value() const {
    const TokenKind kind = t_.tokens[end_ - 1].kind;
    return kind == TokenKind::Ident || kind == TokenKind::EscapedIdent || kind == TokenKind::Integer ||
           kind == TokenKind::Real || kind == TokenKind::String || kind == TokenKind::RBrace ||
           kind == TokenKind::RBracket || kind == TokenKind::RParen ||
           (is_keyword(kind) && kind != TokenKind::KwErrordef);
  }

  // Whether container n holds a version or a member already.
  bool holds_member(std::uint32_t n) const {
    for (std::uint32_t c = n + 1; c < t_.nodes[n].end; c = t_.nodes[c].end) {
      switch (t_.nodes[c].kind) {
        case NodeKind::Name: case NodeKind::Extends: case NodeKind::Manages:
        case NodeKind::AnnotationBlock: case NodeKind::Error:
          break;
        default:
          return true;
      }
    }
    return false;
  }

  const SyntaxTree& t_;
  std::uint32_t end_;  // the index of the End token
};

// Where the word that ends at the cursor starts, in free text (a comment, a
// string, an annotation's text): back over name characters and dots, then
// on to the first letter.
std::uint32_t word_start(std::string_view before) {
  auto name_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  std::size_t at = before.size();
  while (at > 0 && (name_char(before[at - 1]) || before[at - 1] == '.')) --at;
  while (at < before.size() && !(name_char(before[at]) && !(before[at] >= '0' && before[at] <= '9')))
    ++at;
  return static_cast<std::uint32_t>(at);
}

}  // namespace

CompletionContext completion_context(std::string_view before) {
  const auto cursor = static_cast<std::uint32_t>(before.size());
  std::vector<Token> tokens;
  lex(before, tokens);
  CompletionContext out;
  out.prefix_start = cursor;
  const std::size_t count = tokens.size() - 1;  // without the End token
  // In an annotation block: an annotation's name, or its free text.
  for (std::size_t i = count; i-- > 0;) {
    const TokenKind kind = tokens[i].kind;
    if (kind == TokenKind::AnnotationClose) break;
    if (kind == TokenKind::AnnotationOpen) {
      const Token& last = tokens[count - 1];
      if (last.kind == TokenKind::AnnotationName && last.end() == cursor) {
        out.place = CompletionPlace::kAnnotation;
        out.prefix_start = last.start + 1;  // after the `@`
      } else {
        out.prefix_start = word_start(before);
      }
      return out;  // nothing but a name is offered in a block
    }
  }
  const std::uint32_t last_end = count == 0 ? 0 : tokens[count - 1].end();
  // An unclosed block comment runs to the end of the text, an unclosed
  // string to the end of its line (the lexer gives each one Unknown token).
  for (std::size_t i = 0; i < count; ++i) {
    const Token& t = tokens[i];
    if (t.kind != TokenKind::Unknown) continue;
    const char c = before[t.start];
    if (before.substr(t.start, 2) == "/*" || ((c == '"' || c == '\'') && t.end() == cursor)) {
      out.prefix_start = word_start(before);
      return out;
    }
  }
  // A line comment that the cursor stands in.
  std::vector<Token> trivia;
  if (lex_trivia(before, last_end, cursor, trivia) && !trivia.empty() &&
      trivia.back().kind == TokenKind::LineComment) {
    out.prefix_start = word_start(before);
    return out;
  }
  // The (dotted) word that ends at the cursor.
  std::size_t first = count;
  if (last_end == cursor) {
    while (first > 0) {
      const Token& t = tokens[first - 1];
      if (!(is_word(t.kind) || t.kind == TokenKind::Dot)) break;
      if (first < count && tokens[first].start != t.end()) break;  // glued only
      --first;
    }
    // It starts with a name, not a dot.
    while (first < count && tokens[first].kind == TokenKind::Dot) ++first;
  }
  if (first < count) out.prefix_start = tokens[first].start;
  const SyntaxTree tree = parse_syntax(before.substr(0, out.prefix_start));
  const CompletionContext found = Reader(tree).read();
  out.place = found.place;
  out.filled = found.filled;
  return out;
}

}  // namespace kelvane::syntax

// Queries and dumps of the lossless syntax tree.
#include <array>

#include "syntax/syntax_tree.h"

#include "syntax/lexer.h"

namespace kelvane::syntax {
namespace {

constexpr std::array<std::string_view, 64> kNodeNames = {
#define KELVANE_NODE_NAME(name) #name,
    KELVANE_NODE_KINDS(KELVANE_NODE_NAME)
#undef KELVANE_NODE_NAME
};

}  // namespace

std::string_view node_kind_name(NodeKind kind) { return kNodeNames[static_cast<std::size_t>(kind)]; }

// Scans the node's whole token range, descendants' tokens included, and returns the first match.
std::uint32_t SyntaxTree::token_of_kind(std::uint32_t i, TokenKind kind) const {
  for (std::uint32_t t = nodes[i].first_token; t < nodes[i].token_end; ++t) {
    if (tokens[t].kind == kind) return t;
  }
  return UINT32_MAX;
}

std::string_view SyntaxTree::node_text(std::uint32_t i) const {
  // For a node holding no token, start and end are both the start of the next token, so the view
  // is empty.
  const std::uint32_t start = node_start(i);
  return text.substr(start, node_end(i) - start);
}

bool SyntaxTree::has_errors() const {
  for (const Problem& p : problems) {
    if (p.is_error) return true;
  }
  return false;
}

std::string SyntaxTree::rebuild() const {
  std::string out;
  out.reserve(text.size());
  std::vector<Token> trivia;
  std::uint32_t at = 0;
  for (const Token& t : tokens) {
    trivia.clear();
    // Tokens out of order, or a gap that does not lex as trivia, make the whole result empty.
    if (t.start < at || !lex_trivia(text, at, t.start, trivia)) return {};
    for (const Token& piece : trivia) out.append(text.substr(piece.start, piece.length));
    out.append(text.substr(t.start, t.length));
    at = t.end();
  }
  // The last token must end exactly at the end of the text.
  return at == text.size() ? out : std::string();
}

std::string SyntaxTree::dump() const {
  std::string out;
  // Iterative: the ends of the nodes still open.
  std::vector<std::uint32_t> open;
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    // Closes every open node whose end index has been reached. Preorder nodes File(end 3),
    // Package(end 3), Name(end 3) give File{Package{Name}}.
    while (!open.empty() && open.back() <= i) {
      out += '}';
      open.pop_back();
    }
    // Siblings are separated by a space, but none comes right after an opening brace.
    if (!open.empty() && out.back() != '{') out += ' ';
    out += node_kind_name(nodes[i].kind);
    out += '[' + std::to_string(node_start(i)) + ',' + std::to_string(node_end(i)) + ']';
    // A node has children exactly when its end lies past i + 1.
    if (nodes[i].end > i + 1) {
      out += '{';
      open.push_back(nodes[i].end);
    }
  }
  while (!open.empty()) {
    out += '}';
    open.pop_back();
  }
  return out;
}

}  // namespace kelvane::syntax

// The whole-language parser: hand-written recursive descent over the
// significant tokens, building the flat preorder node array directly.
//
// Recovery: every list loop (file, container body, method body, fields,
// enumerators, statements, initializers) knows the tokens that may start its
// next element and the ones that end it. An unexpected token is reported once
// (what was expected, what was found) and the tokens up to the next start or
// end are wrapped in an Error node, taking bracketed groups whole; every loop
// consumes at least one token per turn. A container body that meets the start
// of the next container, or a list that meets the start of a declaration,
// closes as if its `}` had been written, so one missing brace costs one
// diagnostic, not the rest of the file.
//
// Where the module's reader is looser than Franca (keywords as names, `T[]`
// wherever a type stands), the parser accepts what the module accepts and
// adds a warning saying what Franca's reference tooling wants.
//
// Nesting that input can drive (parentheses, unary operators, initializers,
// statements) is bounded by kMaxDepth: past it the nested part is skipped as
// one Error node with one diagnostic, never a deeper recursion.
#include <bitset>
#include <string>

#include "syntax/lexer.h"
#include "syntax/syntax_tree.h"

namespace kelvane::syntax {
namespace {

constexpr std::uint32_t kMaxDepth = 200;
constexpr std::uint32_t kNone = UINT32_MAX;

using TokenSet = std::bitset<kTokenKindCount>;

TokenSet set_of(std::initializer_list<TokenKind> kinds) {
  TokenSet s;
  for (TokenKind k : kinds) s.set(static_cast<std::size_t>(k));
  return s;
}

bool has(const TokenSet& s, TokenKind k) { return s.test(static_cast<std::size_t>(k)); }

const TokenSet kTopStarts =
    set_of({TokenKind::KwPackage, TokenKind::KwImport, TokenKind::KwInterface,
            TokenKind::KwTypeCollection, TokenKind::AnnotationOpen});
const TokenSet kTypeStarts = set_of({TokenKind::KwPublic, TokenKind::KwArray, TokenKind::KwTypedef,
                                     TokenKind::KwStruct, TokenKind::KwUnion,
                                     TokenKind::KwEnumeration, TokenKind::KwMap});
const TokenSet kMemberStarts =
    kTypeStarts | set_of({TokenKind::AnnotationOpen, TokenKind::KwVersion, TokenKind::KwAttribute,
                          TokenKind::KwMethod, TokenKind::KwBroadcast, TokenKind::KwConst,
                          TokenKind::KwContract});
const TokenSet kDeclarationKeywords =
    kMemberStarts | set_of({TokenKind::KwInterface, TokenKind::KwTypeCollection,
                            TokenKind::KwPackage, TokenKind::KwImport});

class Parser {
 public:
  // `splits` collects the offsets where an identifier must be cut to read a
  // keyword glued to a name; the text is then lexed and read again.
  Parser(SyntaxTree& tree, std::vector<std::uint32_t>& splits)
      : t_(tree), splits_(splits), last_(static_cast<std::uint32_t>(tree.tokens.size() - 1)),
        cur_(tree.tokens[0].kind) {}

  void file() {
    t_.nodes.push_back(Node{NodeKind::File, 0, static_cast<std::uint32_t>(t_.tokens.size()), 0});
    bool package_seen = false;
    bool container_seen = false;
    if (!at(TokenKind::KwPackage)) error_expected();
    while (!at_end()) {
      if (at(TokenKind::KwPackage)) {
        if (package_seen) misplaced("a file has one package line");
        package_seen = true;
        package();
      } else if (at(TokenKind::KwImport)) {
        if (container_seen) misplaced("imports come before the first interface or type collection");
        import();
      } else if (at(TokenKind::AnnotationOpen) || at(TokenKind::KwInterface) ||
                 at(TokenKind::KwTypeCollection)) {
        container_seen = true;
        container();
      } else if (const std::string_view keyword = glued({"interface", "typeCollection"});
                 !keyword.empty()) {
        // This pass is read again once the keyword is cut off: go on as if
        // it were, so that every other glued keyword is found now.
        container_seen = true;
        const std::uint32_t m = open(NodeKind::Error);
        advance();
        if (keyword == "interface") {
          interface_rest();
        } else {
          body(false);
        }
        close(m);
      } else {
        error_outside_container();
        recover(kTopStarts);
      }
    }
    t_.nodes[0].end = static_cast<std::uint32_t>(t_.nodes.size());
  }

  // One initializer, then the end of the text.
  void value_file() {
    t_.nodes.push_back(Node{NodeKind::File, 0, static_cast<std::uint32_t>(t_.tokens.size()), 0});
    initializer();
    if (!at_end()) {
      error_expected();
      const std::uint32_t m = open(NodeKind::Error);
      while (!at_end()) advance();
      close(m);
    }
    t_.nodes[0].end = static_cast<std::uint32_t>(t_.nodes.size());
  }

 private:
  // --- tokens ----------------------------------------------------------------

  TokenKind kind_at(std::uint32_t ahead) const {
    const std::uint32_t i = pos_ + ahead;
    return t_.tokens[i < last_ ? i : last_].kind;
  }
  // The current token's kind, kept beside pos_ (asked several times per token).
  TokenKind cur() const { return cur_; }
  bool at_end() const { return cur() == TokenKind::End; }

  // Whether the current token is `k`; a failed test adds `k` to what the
  // next diagnostic says was expected here.
  bool at(TokenKind k) {
    if (cur() == k) return true;
    expected_.set(static_cast<std::size_t>(k));
    return false;
  }
  bool at_any(const TokenSet& s) {
    if (has(s, cur())) return true;
    expected_ |= s;
    return false;
  }
  // A name: an identifier, `^name`, or (as the module allows) a keyword.
  bool at_name() {
    const TokenKind k = cur();
    if (k == TokenKind::Ident || k == TokenKind::EscapedIdent || is_keyword(k)) return true;
    expected_.set(static_cast<std::size_t>(TokenKind::Ident));
    return false;
  }

  void advance() {
    // pos_ stops at the End token, the last one.
    if (!at_end()) cur_ = t_.tokens[++pos_].kind;
    expected_.reset();
    expected_what_ = {};
  }
  bool eat(TokenKind k) {
    if (!at(k)) return false;
    advance();
    return true;
  }
  bool expect(TokenKind k) {
    if (eat(k)) return true;
    error_expected();
    return false;
  }

  // Whether the current token is an identifier made of one of `keywords`
  // and a name, directly followed by `{`, as the module reads `interfaceFoo {`
  // (`interface` then the name `Foo`). Records where to cut it.
  std::string_view glued(std::initializer_list<std::string_view> keywords) {
    if (cur() != TokenKind::Ident || kind_at(1) != TokenKind::LBrace) return {};
    const Token& tok = t_.tokens[pos_];
    const std::string_view text = t_.text.substr(tok.start, tok.length);
    for (std::string_view keyword : keywords) {
      if (text.size() > keyword.size() && text.substr(0, keyword.size()) == keyword) {
        const char c = text[keyword.size()];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
          splits_.push_back(tok.start + static_cast<std::uint32_t>(keyword.size()));
          return keyword;
        }
      }
    }
    return {};
  }

  // A keyword that the text glues to the name after it.
  void note_glued() {
    const Token& keyword = t_.tokens[pos_];
    const Token& next = t_.tokens[pos_ + 1 < last_ ? pos_ + 1 : last_];
    if (name_kind(next.kind) && next.start == keyword.end()) {
      const std::string word(t_.token_text(pos_));
      problem(ProblemKind::GluedKeyword, false, pos_,
              "`" + word + "` is glued to the name after it",
              "Franca's reference tooling wants a blank between `" + word + "` and the name");
    }
  }

  // --- nodes -----------------------------------------------------------------

  std::uint32_t open(NodeKind kind) {
    t_.nodes.push_back(Node{kind, pos_, pos_, 0});
    return static_cast<std::uint32_t>(t_.nodes.size() - 1);
  }
  void close(std::uint32_t m) {
    Node& node = t_.nodes[m];
    // A node that took no token stands before the next one.
    node.token_end = pos_;
    node.end = static_cast<std::uint32_t>(t_.nodes.size());
  }
  // Opens a node of `kind` around the nodes made since `mark`, which began
  // at significant token `token_mark`.
  std::uint32_t open_before(std::uint32_t mark, std::uint32_t token_mark, NodeKind kind) {
    t_.nodes.insert(t_.nodes.begin() + mark, Node{kind, token_mark, token_mark, 0});
    for (std::size_t i = mark + 1; i < t_.nodes.size(); ++i) t_.nodes[i].end += 1;
    return mark;
  }
  std::uint32_t mark() const { return static_cast<std::uint32_t>(t_.nodes.size()); }

  // --- problems --------------------------------------------------------------

  void problem(ProblemKind kind, bool is_error, std::uint32_t token, std::string message,
               std::string hint = {}) {
    const Token& tok = t_.tokens[token];
    t_.problems.push_back(Problem{kind, is_error, tok.start, tok.end(), std::move(message),
                                  std::move(hint)});
  }

  std::string found_text() const {
    const Token& tok = t_.tokens[pos_];
    if (tok.kind == TokenKind::End) return "the end of the file";
    std::string_view text = t_.text.substr(tok.start, tok.length);
    std::string shown;
    if (tok.kind == TokenKind::AnnotationText) text = text.substr(0, text.find('\n'));
    if (text.size() > 40) {
      std::size_t cut = 40;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      shown = "`" + std::string(text.substr(0, cut)) + "...`";
    } else {
      shown = "`" + std::string(text) + "`";
    }
    return shown;
  }

  // What was expected here, each thing named once.
  std::vector<std::string_view> expected_items() const {
    std::vector<std::string_view> items;
    if (!expected_what_.empty()) {
      items.push_back(expected_what_);
      return items;
    }
    for (std::uint32_t k = 0; k < kTokenKindCount; ++k) {
      if (!expected_.test(k)) continue;
      std::string_view shown = token_kind_shown(static_cast<TokenKind>(k));
      bool again = false;
      for (std::string_view seen : items) again = again || seen == shown;
      if (!again) items.push_back(shown);
    }
    return items;
  }

  static std::string expected_list(const std::vector<std::string_view>& items) {
    if (items.empty()) return "something else";
    std::string out = items.size() > 1 ? "one of " : "";
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += i + 1 == items.size() ? " or " : ", ";
      out += items[i];
    }
    return out;
  }

  // Reports that the current token does not fit, once per token.
  void error_expected() {
    const std::uint32_t token = pos_;
    if (token != last_error_token_) {
      last_error_token_ = token;
      const Token& tok = t_.tokens[token];
      const ProblemKind kind =
          tok.kind == TokenKind::Unknown ? ProblemKind::UnknownCharacter : ProblemKind::Expected;
      std::vector<std::string_view> items = expected_items();
      const std::string_view text = t_.text.substr(tok.start, tok.length);
      std::string hint;
      if (tok.kind == TokenKind::Unknown && text.substr(0, 2) == "/*") {
        hint = "this `/*` has no `*/` after it";
      } else if (tok.kind == TokenKind::Unknown && (text[0] == '"' || text[0] == '\'')) {
        hint = "this string has no closing quote on its line";
      }
      problem(kind, true, token, "expected " + expected_list(items) + ", found " + found_text(),
              std::move(hint));
      t_.problems.back().expected = std::move(items);
      if (tok.kind != TokenKind::End) t_.problems.back().found = std::string(text);
    }
    expected_.reset();
    expected_what_ = {};
  }
  void error_expected_what(std::string_view what) {
    expected_what_ = what;
    error_expected();
  }
  // A file-level token that is no package, import or container; members
  // written outside any container get a hint.
  void error_outside_container() {
    const std::size_t before = t_.problems.size();
    const TokenKind k = cur();
    error_expected();
    if (t_.problems.size() > before && (has(kMemberStarts, k) && k != TokenKind::AnnotationOpen)) {
      t_.problems.back().hint =
          "declarations stand inside a `typeCollection Name { ... }` or an `interface Name { ... }`";
    }
  }

  void misplaced(std::string message) {
    problem(ProblemKind::Misplaced, true, pos_, std::move(message));
  }

  // Skips tokens up to one of `stop` (or a `}` that closes an enclosing
  // block, or the end) as one Error node; bracketed groups go whole. Always
  // takes at least one token unless at the end.
  void recover(const TokenSet& stop) {
    if (at_end()) return;
    const std::uint32_t m = open(NodeKind::Error);
    do {
      skip_group();
    } while (!at_end() && !has(stop, cur()) && cur() != TokenKind::RBrace);
    close(m);
    expected_.reset();
  }
  // One token, or a whole bracketed group when it opens one.
  void skip_group() {
    std::uint32_t open_count = 0;
    do {
      const TokenKind k = cur();
      if (k == TokenKind::LBrace || k == TokenKind::LParen || k == TokenKind::LBracket) {
        ++open_count;
      } else if ((k == TokenKind::RBrace || k == TokenKind::RParen || k == TokenKind::RBracket) &&
                 open_count > 0) {
        --open_count;
      }
      advance();
    } while (open_count > 0 && !at_end());
  }

  // Ends a turn of a list loop: a turn that took no token (an element that
  // could not even start) skips one token as an Error node, so that no loop
  // can run without consuming.
  void progress(std::uint32_t before) {
    if (pos_ != before || at_end()) return;
    error_expected();
    const std::uint32_t m = open(NodeKind::Error);
    advance();
    close(m);
  }

  // Entering a nesting level that input controls. False (after one
  // diagnostic and skipping the nested part) when it is one too many.
  bool enter() {
    if (depth_ < kMaxDepth) {
      ++depth_;
      return true;
    }
    problem(ProblemKind::TooDeep, true, pos_,
            "nesting is deeper than " + std::to_string(kMaxDepth) + " levels");
    last_error_token_ = pos_;
    const std::uint32_t m = open(NodeKind::Error);
    std::uint32_t open_count = 0;
    while (!at_end()) {
      const TokenKind k = cur();
      if (k == TokenKind::LBrace || k == TokenKind::LParen || k == TokenKind::LBracket) {
        ++open_count;
      } else if (k == TokenKind::RBrace || k == TokenKind::RParen || k == TokenKind::RBracket) {
        if (open_count == 0) break;
        --open_count;
      }
      advance();
    }
    close(m);
    return false;
  }
  void leave() { --depth_; }

  // --- names and types -------------------------------------------------------

  void name() {
    if (!at_name()) return error_expected();
    const TokenKind k = cur();
    if (has(kDeclarationKeywords, k) && name_kind(kind_at(1)) && at_declaration()) {
      // `attribute T` then `method m {` on the next line: the name is
      // missing, the method is not it.
      expected_.set(static_cast<std::size_t>(TokenKind::Ident));
      return error_expected();
    }
    const std::uint32_t m = open(NodeKind::Name);
    if (is_keyword(k) && !in_type_ref_) {
      const std::string word(t_.token_text(pos_));
      problem(ProblemKind::KeywordAsName, false, pos_, "`" + word + "` is a keyword",
              "Franca's reference tooling reads it as a name only when written `^" + word + "`");
    }
    advance();
    close(m);
  }

  void qualified_name() {
    const std::uint32_t m = open(NodeKind::QualifiedName);
    name();
    while (cur() == TokenKind::Dot && name_kind(kind_at(1))) {
      advance();
      name();
    }
    close(m);
  }
  static bool name_kind(TokenKind k) {
    return k == TokenKind::Ident || k == TokenKind::EscapedIdent || is_keyword(k);
  }

  // A type reference; returns whether it ends in `[]`.
  bool type_ref() {
    const std::uint32_t m = open(NodeKind::TypeRef);
    const TokenKind k = cur();
    if (k == TokenKind::KwInteger && kind_at(1) == TokenKind::LParen) {
      advance();
      const std::uint32_t range = open(NodeKind::IntegerRange);
      advance();
      bound(TokenKind::KwMinInt);
      expect(TokenKind::Comma);
      bound(TokenKind::KwMaxInt);
      expect(TokenKind::RParen);
      close(range);
    } else if ((is_basic_type(k) || k == TokenKind::KwInteger || k == TokenKind::KwUndefined) &&
               kind_at(1) != TokenKind::Dot) {
      advance();
    } else if (at_name()) {
      // A keyword standing as a type is the project checks' to report
      // (they know whether it names anything).
      in_type_ref_ = true;
      qualified_name();
      in_type_ref_ = false;
    } else {
      error_expected_what("a type");
    }
    bool array = false;
    if (cur() == TokenKind::LBracket && kind_at(1) == TokenKind::RBracket) {
      const std::uint32_t suffix = open(NodeKind::ArraySuffix);
      advance();
      advance();
      close(suffix);
      array = true;
    }
    close(m);
    return array;
  }
  void bound(TokenKind keyword) {
    if (eat(keyword)) return;
    eat(TokenKind::Minus);
    expect(TokenKind::Integer);
  }
  // A type reference where Franca takes no `[]`.
  void plain_type_ref(ProblemKind warning, std::string_view hint) {
    if (type_ref()) {
      const std::uint32_t m = mark() - 1;  // the ArraySuffix, last of the TypeRef
      const Node& suffix = t_.nodes[m];
      problem(warning, false, suffix.first_token, "`[]` here is read only by kelvane's module",
              std::string(hint));
    }
  }

  // --- annotations -----------------------------------------------------------

  void annotation_block() {
    const std::uint32_t m = open(NodeKind::AnnotationBlock);
    advance();  // <**
    bool any = false;
    while (!at_end() && cur() != TokenKind::AnnotationClose && cur() != TokenKind::AnnotationOpen) {
      if (at(TokenKind::AnnotationName)) {
        any = true;
        const std::uint32_t a = open(NodeKind::Annotation);
        advance();
        if (expect(TokenKind::Colon)) eat(TokenKind::AnnotationText);
        close(a);
      } else if (cur() == TokenKind::AnnotationText || cur() == TokenKind::Colon) {
        error_expected();
        recover(set_of({TokenKind::AnnotationName, TokenKind::AnnotationClose}));
      } else {
        break;  // an unclosed block ended at its line's end
      }
    }
    if (!any) at(TokenKind::AnnotationName);
    expect(TokenKind::AnnotationClose);
    close(m);
  }
  void annotations() {
    if (cur() == TokenKind::AnnotationOpen) annotation_block();
  }

  // --- file level ------------------------------------------------------------

  void package() {
    const std::uint32_t m = open(NodeKind::Package);
    advance();
    qualified_name();
    if (cur() == TokenKind::LBracket && kind_at(1) == TokenKind::RBracket) {
      const std::uint32_t suffix = open(NodeKind::ArraySuffix);
      problem(ProblemKind::ArrayTypeRef, false, pos_,
              "`[]` after a package name is read only by kelvane's module");
      advance();
      advance();
      close(suffix);
    }
    close(m);
  }

  void import() {
    const std::uint32_t m = open(NodeKind::Import);
    advance();
    if (cur() == TokenKind::KwModel && kind_at(1) == TokenKind::String) {
      advance();
    } else {
      qualified_name();
      if (cur() == TokenKind::Dot && kind_at(1) == TokenKind::Star) {
        const std::uint32_t w = open(NodeKind::Wildcard);
        advance();
        advance();
        close(w);
      }
      expect(TokenKind::KwFrom);
    }
    expect(TokenKind::String);
    close(m);
  }

  // The kind of declaration that starts at the current token, looking past an
  // annotation block: the keyword's kind, or End when there is none.
  TokenKind declaration_keyword() const { return kind_at(keyword_offset()); }

  // How far ahead of the current token a declaration's keyword stands:
  // past an annotation block and a `public`.
  std::uint32_t keyword_offset() const {
    std::uint32_t i = 0;
    if (kind_at(0) == TokenKind::AnnotationOpen) {
      while (pos_ + i < last_ && kind_at(i) != TokenKind::AnnotationClose &&
             (i == 0 || kind_at(i) != TokenKind::AnnotationOpen)) {
        ++i;
      }
      ++i;
    }
    if (kind_at(i) == TokenKind::KwPublic) ++i;
    return i;
  }

  void container() {
    const std::uint32_t m = open(NodeKind::Error);
    annotations();
    if (cur() == TokenKind::KwInterface) {
      t_.nodes[m].kind = NodeKind::Interface;
      note_glued();
      advance();
      name();
      interface_rest();
    } else if (cur() == TokenKind::KwTypeCollection) {
      t_.nodes[m].kind = NodeKind::TypeCollection;
      note_glued();
      advance();
      if (cur() != TokenKind::LBrace && at_name()) name();
      body(false);
    } else if (const std::string_view keyword = glued({"interface", "typeCollection"});
               !keyword.empty()) {
      // After an annotation block: read on as if cut already (see file()).
      advance();
      if (keyword == "interface") {
        interface_rest();
      } else {
        body(false);
      }
    } else {
      at(TokenKind::KwInterface);
      at(TokenKind::KwTypeCollection);
      error_outside_container();
      recover(kTopStarts);
    }
    close(m);
  }

  // An interface after its name.
  void interface_rest() {
    extends_clause();
    if (cur() == TokenKind::KwManages) {
      const std::uint32_t g = open(NodeKind::Manages);
      advance();
      qualified_name();
      while (eat(TokenKind::Comma)) qualified_name();
      close(g);
    }
    body(true);
  }

  // A container's `{` members `}`.
  void body(bool interface) {
    if (!expect(TokenKind::LBrace)) {
      if (!has(kMemberStarts, cur()) || cur() == TokenKind::AnnotationOpen) return;
    }
    bool member_seen = false;
    bool version_seen = false;
    bool contract_seen = false;
    while (true) {
      if (eat(TokenKind::RBrace)) return;
      const TokenKind next = declaration_keyword();
      if (at_end() || next == TokenKind::KwInterface || next == TokenKind::KwTypeCollection ||
          cur() == TokenKind::KwPackage || cur() == TokenKind::KwImport) {
        error_expected();  // the `}` is missing: the container ends here
        return;
      }
      const std::uint32_t before = pos_;
      member(interface, member_seen, version_seen, contract_seen);
      progress(before);
    }
  }

  void member(bool interface, bool& member_seen, bool& version_seen, bool& contract_seen) {
    const std::uint32_t m = open(NodeKind::Error);
    annotations();
    const bool is_public = eat(TokenKind::KwPublic);
    // Attributes, methods and broadcasts after the contract are accepted
    // (deprecated: the contract checks warn about them).
    const TokenKind k = cur();
    switch (is_public && !has(kTypeStarts, k) ? TokenKind::End : k) {
      case TokenKind::KwVersion:
        if (version_seen) {
          misplaced("a container has one version");
        } else if (member_seen) {
          misplaced("the version comes before every member");
        }
        version_seen = true;
        t_.nodes[m].kind = NodeKind::Version;
        version();
        break;
      case TokenKind::KwAttribute:
        if (!interface) misplaced("attributes belong in an interface");
        t_.nodes[m].kind = NodeKind::Attribute;
        attribute();
        break;
      case TokenKind::KwMethod:
        if (!interface) misplaced("methods belong in an interface");
        t_.nodes[m].kind = NodeKind::Method;
        method();
        break;
      case TokenKind::KwBroadcast:
        if (!interface) misplaced("broadcasts belong in an interface");
        t_.nodes[m].kind = NodeKind::Broadcast;
        broadcast();
        break;
      case TokenKind::KwConst:
        t_.nodes[m].kind = NodeKind::Constant;
        constant();
        break;
      case TokenKind::KwContract:
        if (!interface) misplaced("a contract belongs in an interface");
        if (contract_seen) misplaced("an interface has one contract");
        contract_seen = true;
        t_.nodes[m].kind = NodeKind::Contract;
        contract();
        break;
      case TokenKind::KwArray:
        t_.nodes[m].kind = NodeKind::ArrayType;
        array_type();
        break;
      case TokenKind::KwTypedef:
        t_.nodes[m].kind = NodeKind::Typedef;
        typedef_();
        break;
      case TokenKind::KwStruct:
        t_.nodes[m].kind = NodeKind::Struct;
        struct_or_union(true);
        break;
      case TokenKind::KwUnion:
        t_.nodes[m].kind = NodeKind::Union;
        struct_or_union(false);
        break;
      case TokenKind::KwEnumeration:
        t_.nodes[m].kind = NodeKind::Enumeration;
        enumeration();
        break;
      case TokenKind::KwMap:
        t_.nodes[m].kind = NodeKind::MapType;
        map_type();
        break;
      default:
        if (const std::string_view keyword = is_public ? std::string_view()
                                                       : glued({"method", "struct", "enumeration"});
            !keyword.empty()) {
          // Read as if cut already (see the file level).
          advance();
          if (keyword == "method") {
            method_rest();
          } else if (keyword == "struct") {
            struct_or_union_rest(true);
          } else {
            enumeration_rest();
          }
          break;
        }
        if (is_public) {
          expected_ |= kTypeStarts;
          expected_.reset(static_cast<std::size_t>(TokenKind::KwPublic));
        } else if (interface) {
          expected_ |= kMemberStarts;
          expected_.set(static_cast<std::size_t>(TokenKind::RBrace));
        } else {
          expected_ |= kTypeStarts;
          expected_.set(static_cast<std::size_t>(TokenKind::KwConst));
          expected_.set(static_cast<std::size_t>(TokenKind::KwVersion));
          expected_.set(static_cast<std::size_t>(TokenKind::RBrace));
        }
        error_expected();
        recover(kMemberStarts | set_of({TokenKind::KwInterface, TokenKind::KwTypeCollection}));
        break;
    }
    if (k != TokenKind::KwVersion) member_seen = true;
    close(m);
  }

  void version() {
    advance();
    expect(TokenKind::LBrace);
    if (expect(TokenKind::KwMajor)) expect(TokenKind::Integer);
    if (expect(TokenKind::KwMinor)) expect(TokenKind::Integer);
    expect(TokenKind::RBrace);
  }

  void attribute() {
    advance();
    type_ref();
    name();
    bool readonly = false, no_read = false, no_subscriptions = false;
    while (true) {
      bool* seen = cur() == TokenKind::KwReadonly       ? &readonly
                   : cur() == TokenKind::KwNoRead        ? &no_read
                   : cur() == TokenKind::KwNoSubscriptions ? &no_subscriptions
                                                           : nullptr;
      if (seen == nullptr) break;
      if (*seen) misplaced("this flag is written twice");
      *seen = true;
      advance();
    }
  }

  void selector() {
    if (cur() != TokenKind::Colon) return;
    const std::uint32_t s = open(NodeKind::Selector);
    advance();
    name();
    close(s);
  }

  void method() {
    note_glued();
    advance();
    name();
    method_rest();
  }

  void method_rest() {
    selector();
    eat(TokenKind::KwFireAndForget);
    if (!expect(TokenKind::LBrace)) return;
    int stage = 0;  // 1 after `in`, 2 after `out`, 3 after `error`
    while (!eat(TokenKind::RBrace)) {
      const TokenKind next = declaration_keyword();
      if (at_end() || (has(kDeclarationKeywords, next) && next != TokenKind::KwError &&
                       cur() != TokenKind::KwIn && cur() != TokenKind::KwOut)) {
        at(TokenKind::RBrace);
        error_expected();
        return;
      }
      const std::uint32_t m = open(NodeKind::Error);
      annotations();
      if (cur() == TokenKind::KwIn || cur() == TokenKind::KwOut) {
        const int here = cur() == TokenKind::KwIn ? 1 : 2;
        if (stage >= here) misplaced(here == 1 ? "`in` comes first, once" : "`out` comes after `in`, once, before `error`");
        stage = here;
        t_.nodes[m].kind = here == 1 ? NodeKind::InArguments : NodeKind::OutArguments;
        arguments();
      } else if (cur() == TokenKind::KwError) {
        if (stage >= 3) misplaced("a method has one `error`");
        stage = 3;
        t_.nodes[m].kind = NodeKind::ErrorSpec;
        error_spec();
      } else {
        at(TokenKind::KwIn);
        at(TokenKind::KwOut);
        at(TokenKind::KwError);
        at(TokenKind::RBrace);
        error_expected();
        recover(set_of({TokenKind::KwIn, TokenKind::KwOut, TokenKind::KwError}) | kDeclarationKeywords);
      }
      close(m);
    }
  }

  void broadcast() {
    advance();
    name();
    selector();
    eat(TokenKind::KwSelective);
    if (!expect(TokenKind::LBrace)) return;
    bool out_seen = false;
    while (!eat(TokenKind::RBrace)) {
      const TokenKind next = declaration_keyword();
      if (at_end() || (has(kDeclarationKeywords, next) && cur() != TokenKind::KwOut)) {
        at(TokenKind::RBrace);
        error_expected();
        return;
      }
      const std::uint32_t m = open(NodeKind::Error);
      annotations();
      if (cur() == TokenKind::KwOut) {
        if (out_seen) misplaced("a broadcast has one `out`");
        out_seen = true;
        t_.nodes[m].kind = NodeKind::OutArguments;
        arguments();
      } else {
        at(TokenKind::KwOut);
        at(TokenKind::RBrace);
        error_expected();
        recover(set_of({TokenKind::KwOut}) | kDeclarationKeywords);
      }
      close(m);
    }
  }

  // `in`/`out` `{` arguments `}`.
  void arguments() {
    advance();
    if (!expect(TokenKind::LBrace)) return;
    typed_names(NodeKind::Argument);
  }

  // Whether the tokens here start a declaration rather than a field,
  // argument or enumerator whose type or name is a keyword, which the module
  // allows (`struct S { typedef X is T }` holds four fields there). Only a
  // `{` after a declaration's head tells them apart: no field list holds one.
  // So: an optional annotation block, a declaration keyword (after an
  // optional `public`), then the head of a container, type, method or
  // broadcast up to its `{`; or `const` type name `=`.
  bool at_declaration() const {
    std::uint32_t i = keyword_offset();
    const TokenKind k = kind_at(i);
    if (!has(kDeclarationKeywords, k) || k == TokenKind::AnnotationOpen) return false;
    ++i;
    if (k == TokenKind::KwConst) {
      // const, a type (possibly qualified, possibly `[]`), a name, `=`.
      while (name_kind(kind_at(i)) && kind_at(i + 1) == TokenKind::Dot) i += 2;
      if (!name_kind(kind_at(i))) return false;
      ++i;
      if (kind_at(i) == TokenKind::LBracket && kind_at(i + 1) == TokenKind::RBracket) i += 2;
      return name_kind(kind_at(i)) && kind_at(i + 1) == TokenKind::Assign;
    }
    if (name_kind(kind_at(i))) ++i;
    if (kind_at(i) == TokenKind::Colon && name_kind(kind_at(i + 1))) i += 2;
    while (kind_at(i) == TokenKind::KwExtends || kind_at(i) == TokenKind::KwManages ||
           kind_at(i) == TokenKind::Comma) {
      ++i;
      while (name_kind(kind_at(i)) && kind_at(i + 1) == TokenKind::Dot) i += 2;
      if (!name_kind(kind_at(i))) return false;
      ++i;
    }
    const TokenKind flag = kind_at(i);
    if (flag == TokenKind::KwPolymorphic || flag == TokenKind::KwFireAndForget ||
        flag == TokenKind::KwSelective) {
      ++i;
    }
    return kind_at(i) == TokenKind::LBrace;
  }

  // What a turn of a list of fields, arguments or enumerators (each starting
  // with an annotation block or a name, up to `}`) finds: an element to read,
  // a stretch it skipped (reported), or the end of the list, whose `}` is
  // missing (reported) because the end of the text or a declaration follows.
  enum class ListTurn { kElement, kSkipped, kEnded };
  ListTurn named_list_turn() {
    if (at_end() || at_declaration()) {
      at(TokenKind::RBrace);
      error_expected();
      return ListTurn::kEnded;
    }
    if (cur() != TokenKind::AnnotationOpen && !at_name()) {
      at(TokenKind::RBrace);
      error_expected();
      recover(set_of({TokenKind::Ident, TokenKind::EscapedIdent, TokenKind::AnnotationOpen}));
      return ListTurn::kSkipped;
    }
    return ListTurn::kElement;
  }

  // Fields or arguments up to `}`.
  void typed_names(NodeKind kind) {
    while (!eat(TokenKind::RBrace)) {
      const ListTurn turn = named_list_turn();
      if (turn == ListTurn::kEnded) return;
      if (turn == ListTurn::kSkipped) continue;
      const std::uint32_t before = pos_;
      const std::uint32_t m = open(kind);
      annotations();
      type_ref();
      name();
      close(m);
      progress(before);
    }
  }

  void error_spec() {
    advance();
    if (cur() == TokenKind::LBrace || cur() == TokenKind::KwExtends) {
      extends_clause();
      if (expect(TokenKind::LBrace)) enumerators();
    } else {
      const std::uint32_t r = open(NodeKind::TypeRef);
      qualified_name();
      close(r);
    }
  }

  void extends_clause() {
    if (cur() != TokenKind::KwExtends) return;
    const std::uint32_t e = open(NodeKind::Extends);
    advance();
    qualified_name();
    close(e);
  }

  void constant() {
    advance();
    type_ref();
    name();
    if (expect(TokenKind::Assign)) initializer();
  }

  void array_type() {
    advance();
    name();
    expect(TokenKind::KwOf);
    plain_type_ref(ProblemKind::ArrayTypeRef,
                   "Franca's reference tooling takes an array of arrays as a named array type");
  }

  void typedef_() {
    advance();
    name();
    expect(TokenKind::KwIs);
    plain_type_ref(ProblemKind::ArrayTypedef,
                   "Franca's reference tooling wants `array Name of Type` for an array type");
  }

  void struct_or_union(bool is_struct) {
    note_glued();
    advance();
    name();
    struct_or_union_rest(is_struct);
  }

  void struct_or_union_rest(bool is_struct) {
    if (cur() == TokenKind::KwExtends) {
      extends_clause();
    } else if (is_struct) {
      eat(TokenKind::KwPolymorphic);
    }
    if (expect(TokenKind::LBrace)) typed_names(NodeKind::Field);
  }

  void enumeration() {
    note_glued();
    advance();
    name();
    enumeration_rest();
  }

  void enumeration_rest() {
    extends_clause();
    if (expect(TokenKind::LBrace)) enumerators();
  }

  // Enumerators up to `}`, separated by optional commas.
  void enumerators() {
    while (!eat(TokenKind::RBrace)) {
      const ListTurn turn = named_list_turn();
      if (turn == ListTurn::kEnded) return;
      if (turn == ListTurn::kSkipped) continue;
      const std::uint32_t before = pos_;
      const std::uint32_t m = open(NodeKind::Enumerator);
      annotations();
      name();
      if (eat(TokenKind::Assign)) binary(4);
      eat(TokenKind::Comma);
      close(m);
      progress(before);
    }
  }

  void map_type() {
    advance();
    name();
    if (!expect(TokenKind::LBrace)) return;
    plain_type_ref(ProblemKind::ArrayTypeRef, "Franca's reference tooling wants a named array type here");
    expect(TokenKind::KwTo);
    plain_type_ref(ProblemKind::ArrayTypeRef, "Franca's reference tooling wants a named array type here");
    expect(TokenKind::RBrace);
  }

  // --- contracts -------------------------------------------------------------

  void contract() {
    advance();
    if (!expect(TokenKind::LBrace)) return;
    if (cur() == TokenKind::KwVars) {
      const std::uint32_t v = open(NodeKind::Vars);
      advance();
      if (expect(TokenKind::LBrace)) {
        while (!eat(TokenKind::RBrace)) {
          if (at_end() || cur() == TokenKind::KwPSM || !at_name()) {
            at(TokenKind::RBrace);
            error_expected();
            if (at_end() || cur() == TokenKind::KwPSM) break;
            recover(set_of({TokenKind::Ident, TokenKind::KwPSM}));
            continue;
          }
          const std::uint32_t before = pos_;
          const std::uint32_t var = open(NodeKind::Variable);
          type_ref();
          name();
          if (eat(TokenKind::Assign)) initializer();
          eat(TokenKind::Semicolon);
          close(var);
          progress(before);
        }
      }
      close(v);
    }
    if (cur() == TokenKind::KwPSM) {
      const std::uint32_t p = open(NodeKind::Psm);
      advance();
      if (expect(TokenKind::LBrace)) {
        if (expect(TokenKind::KwInitial)) name();
        while (!eat(TokenKind::RBrace)) {
          if (at_end() || (cur() != TokenKind::KwState && cur() != TokenKind::AnnotationOpen)) {
            at(TokenKind::KwState);
            at(TokenKind::RBrace);
            error_expected();
            if (at_end() || has(kDeclarationKeywords, cur())) break;
            recover(set_of({TokenKind::KwState, TokenKind::AnnotationOpen}));
            continue;
          }
          const std::uint32_t before = pos_;
          state();
          progress(before);
        }
      }
      close(p);
    } else {
      at(TokenKind::KwPSM);
      error_expected();
    }
    expect(TokenKind::RBrace);
  }

  void state() {
    const std::uint32_t s = open(NodeKind::State);
    annotations();
    if (expect(TokenKind::KwState)) {
      name();
      if (expect(TokenKind::LBrace)) {
        while (!eat(TokenKind::RBrace)) {
          if (!at(TokenKind::KwOn)) {
            at(TokenKind::RBrace);
            error_expected();
            if (at_end() || cur() == TokenKind::KwState || has(kDeclarationKeywords, cur())) break;
            recover(set_of({TokenKind::KwOn, TokenKind::KwState}));
            continue;
          }
          const std::uint32_t before = pos_;
          transition();
          progress(before);
        }
      }
    }
    close(s);
  }

  void transition() {
    const std::uint32_t m = open(NodeKind::Transition);
    advance();  // on
    const std::uint32_t trig = open(NodeKind::Trigger);
    const TokenKind k = cur();
    if (k == TokenKind::KwCall || k == TokenKind::KwRespond || k == TokenKind::KwError ||
        k == TokenKind::KwSignal) {
      advance();
      name();
      selector();
    } else if (k == TokenKind::KwSet || k == TokenKind::KwUpdate) {
      advance();
      name();
    } else {
      error_expected_what("one of `call`, `respond`, `error`, `signal`, `set` or `update`");
    }
    close(trig);
    if (cur() == TokenKind::LBracket) {
      const std::uint32_t g = open(NodeKind::Guard);
      advance();
      expression();
      expect(TokenKind::RBracket);
      close(g);
    }
    if (expect(TokenKind::Arrow)) name();
    if (cur() == TokenKind::LBrace) block();
    close(m);
  }

  void block() {
    if (!enter()) return;
    const std::uint32_t b = open(NodeKind::Block);
    advance();
    while (!eat(TokenKind::RBrace)) {
      if (at_end() || cur() == TokenKind::KwOn || cur() == TokenKind::KwState) {
        at(TokenKind::RBrace);
        error_expected();
        break;
      }
      const std::uint32_t before = pos_;
      statement();
      progress(before);
    }
    close(b);
    leave();
  }

  void statement() {
    if (cur() == TokenKind::LBrace) return block();
    if (!enter()) return;
    if (cur() == TokenKind::KwIf) {
      const std::uint32_t s = open(NodeKind::IfStatement);
      advance();
      if (expect(TokenKind::LParen)) {
        expression();
        expect(TokenKind::RParen);
      }
      statement();
      if (eat(TokenKind::KwElse)) statement();
      close(s);
    } else if (at_name()) {
      const std::uint32_t s = open(NodeKind::Assignment);
      name_ref();
      if (expect(TokenKind::Assign)) expression();
      close(s);
    } else {
      at(TokenKind::KwIf);
      at(TokenKind::LBrace);
      at(TokenKind::RBrace);
      error_expected();
      recover(set_of({TokenKind::KwIf, TokenKind::LBrace, TokenKind::Ident, TokenKind::KwOn,
                      TokenKind::KwState}));
    }
    leave();
  }

  // --- values ----------------------------------------------------------------

  void initializer() {
    if (!enter()) return;
    if (cur() == TokenKind::LBrace) {
      const std::uint32_t m = open(NodeKind::CompoundInit);
      advance();
      while (!eat(TokenKind::RBrace)) {
        if (at_end() || !at_name() || at_declaration()) {
          at(TokenKind::RBrace);
          error_expected();
          break;
        }
        const std::uint32_t before = pos_;
        const std::uint32_t f = open(NodeKind::FieldInit);
        name();
        if (expect(TokenKind::Colon)) initializer();
        close(f);
        if (pos_ == before) {
          progress(before);
          continue;
        }
        if (!eat(TokenKind::Comma) && !at(TokenKind::RBrace)) {
          error_expected();
          break;
        }
      }
      close(m);
    } else if (cur() == TokenKind::LBracket) {
      const std::uint32_t m = open(NodeKind::BracketInit);
      advance();
      while (!eat(TokenKind::RBracket)) {
        if (at_end() || at_declaration()) {
          at(TokenKind::RBracket);
          error_expected();
          break;
        }
        const std::uint32_t element = mark();
        const std::uint32_t token_mark = pos_;
        const std::uint32_t before = pos_;
        initializer();
        if (cur() == TokenKind::FatArrow) {
          const std::uint32_t pair = open_before(element, token_mark, NodeKind::MapPair);
          advance();
          initializer();
          close(pair);
        }
        if (!eat(TokenKind::Comma) && !at(TokenKind::RBracket)) {
          error_expected();
          if (pos_ == before) recover(set_of({TokenKind::Comma, TokenKind::RBracket}));
          else break;
        }
      }
      close(m);
    } else {
      expression();
    }
    leave();
  }

  void expression() { binary(0); }

  // Operands joined by the operators of one precedence level (0: `||` ...
  // 5: `*`, `/`), as one node per run of operators.
  static bool operator_of(std::uint32_t level, TokenKind k) {
    switch (level) {
      case 0: return k == TokenKind::OrOr;
      case 1: return k == TokenKind::AndAnd;
      case 2: return k == TokenKind::EqEq || k == TokenKind::NotEq;
      case 3:
        return k == TokenKind::Less || k == TokenKind::LessEq || k == TokenKind::Greater ||
               k == TokenKind::GreaterEq;
      case 4: return k == TokenKind::Plus || k == TokenKind::Minus;
      default: return k == TokenKind::Star || k == TokenKind::Slash;
    }
  }
  void binary(std::uint32_t level) {
    if (level == 6) return unary();
    const std::uint32_t m = mark();
    const std::uint32_t token_mark = pos_;
    binary(level + 1);
    if (!operator_of(level, cur())) return;
    open_before(m, token_mark, NodeKind::BinaryExpr);
    while (operator_of(level, cur())) {
      advance();
      binary(level + 1);
    }
    close(m);
  }

  void unary() {
    const TokenKind k = cur();
    if (k != TokenKind::Bang && k != TokenKind::Minus && k != TokenKind::Plus) return simple();
    if (!enter()) return;
    const std::uint32_t m = open(NodeKind::UnaryExpr);
    advance();
    unary();
    close(m);
    leave();
  }

  void simple() {
    const TokenKind k = cur();
    if (k == TokenKind::Integer || k == TokenKind::Real || k == TokenKind::String ||
        k == TokenKind::KwTrue || k == TokenKind::KwFalse) {
      const std::uint32_t m = open(NodeKind::Literal);
      advance();
      close(m);
    } else if (k == TokenKind::KwErrorval) {
      const std::uint32_t m = open(NodeKind::ErrorValue);
      advance();
      close(m);
    } else if (k == TokenKind::KwErrordef) {
      const std::uint32_t m = open(NodeKind::ErrorDef);
      advance();
      if (expect(TokenKind::Dot)) name();
      close(m);
    } else if (k == TokenKind::LParen) {
      if (!enter()) return;
      const std::uint32_t m = open(NodeKind::ParenExpr);
      advance();
      expression();
      expect(TokenKind::RParen);
      close(m);
      leave();
    } else if (name_kind(k) && !has(kDeclarationKeywords, k)) {
      name_ref();
    } else {
      error_expected_what("a value");
    }
  }

  void name_ref() {
    const std::uint32_t m = open(NodeKind::NameRef);
    qualified_name();
    while (cur() == TokenKind::Arrow && name_kind(kind_at(1))) {
      advance();
      name();
    }
    close(m);
  }

  SyntaxTree& t_;
  std::vector<std::uint32_t>& splits_;
  std::uint32_t last_;  // the End token
  std::uint32_t pos_ = 0;
  TokenKind cur_;  // t_.tokens[pos_].kind
  TokenSet expected_;
  std::string_view expected_what_;
  std::uint32_t last_error_token_ = kNone;
  std::uint32_t depth_ = 0;
  bool in_type_ref_ = false;
};

}  // namespace

SyntaxTree parse_value(std::string_view text) {
  SyntaxTree tree;
  tree.text = text;
  lex(text, tree.tokens);
  tree.nodes.reserve(tree.tokens.size() + 4);
  std::vector<std::uint32_t> splits;  // a glued keyword means nothing in a value
  Parser(tree, splits).value_file();
  return tree;
}

SyntaxTree parse_syntax(std::string_view text) {
  SyntaxTree tree;
  tree.text = text;
  // Dense texts have about one significant token per four to five bytes;
  // what is reserved and not used is never touched.
  tree.tokens.reserve(text.size() / 4 + 16);
  lex(text, tree.tokens);
  tree.nodes.reserve(tree.tokens.size() + 4);
  std::vector<std::uint32_t> splits;
  Parser(tree, splits).file();
  if (!splits.empty()) {
    // Keywords glued to names: cut them apart and read the text again.
    tree.tokens.clear();
    tree.nodes.clear();
    tree.problems.clear();
    lex(text, tree.tokens, splits);
    std::vector<std::uint32_t> again;
    Parser(tree, again).file();
  }
  return tree;
}

}  // namespace kelvane::syntax

// The lossless syntax tree of the whole-language front end.
//
// A tree is the text, its significant tokens and a flat array of nodes in
// preorder; the stretches between tokens are trivia (see lexer.h). Each node has a kind from one table (KELVANE_NODE_KINDS), the
// range of tokens it covers and the index one past its last descendant, so
// that children are found without pointers: the first child of node i is
// i + 1 (when i + 1 < end), the next sibling of a child c is nodes[c].end.
// Every token lies in the root's range, so the tokens and the trivia between
// them give the text back byte for byte; trivia before a node's first token
// belongs to its parent. 32-bit indices and offsets throughout, no allocation per node.
//
// Syntax problems (errors and the warnings about forms that only the module's
// subset accepts) are kept beside the tree, in text order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/token.h"

namespace kelvane::syntax {

#define KELVANE_NODE_KINDS(X)                                                  \
  X(File)             /* the whole text */                                    \
  X(Error)            /* tokens that fit nowhere, skipped by recovery */      \
  X(Package)          /* `package` name */                                    \
  X(Import)           /* `import` (name `.*` `from` | `model`) path */        \
  X(Name)             /* one name: an identifier, `^name` or a keyword */     \
  X(QualifiedName)    /* names joined by `.` */                               \
  X(Wildcard)         /* `.*` of an import */                                 \
  X(AnnotationBlock)  /* `<**` annotations `**>` */                           \
  X(Annotation)       /* `@name:` text */                                     \
  X(TypeCollection)   /* `typeCollection` name? `{` ... `}` */                \
  X(Interface)        /* `interface` name extends? manages? `{` ... `}` */    \
  X(Extends)          /* `extends` qualified name */                          \
  X(Manages)          /* `manages` names */                                   \
  X(Version)          /* `version` `{` `major` n `minor` n `}` */             \
  X(Attribute)        /* `attribute` type name flags */                       \
  X(Method)           /* `method` name selector? fireAndForget? body */       \
  X(Selector)         /* `:` name after a method or broadcast name */         \
  X(Broadcast)        /* `broadcast` name selector? selective? body */        \
  X(InArguments)      /* `in` `{` arguments `}` */                            \
  X(OutArguments)     /* `out` `{` arguments `}` */                           \
  X(ErrorSpec)        /* a method's `error` reference or inline enumeration */ \
  X(Argument)         /* type name, in an in/out block */                     \
  X(Field)            /* type name, in a struct or union */                   \
  X(TypeRef)          /* a type: basic, a qualified name or Integer(a,b) */   \
  X(ArraySuffix)      /* `[` `]` after a type */                              \
  X(IntegerRange)     /* `(` bound `,` bound `)` after `Integer` */           \
  X(Constant)         /* `const` type name `=` initializer */                 \
  X(ArrayType)        /* `array` name `of` type */                            \
  X(Typedef)          /* `typedef` name `is` type */                          \
  X(Struct)           /* `struct` name (extends | polymorphic)? fields */     \
  X(Union)            /* `union` name extends? fields */                      \
  X(Enumeration)      /* `enumeration` name extends? enumerators */           \
  X(Enumerator)       /* name (`=` value)? `,`? */                            \
  X(MapType)          /* `map` name `{` type `to` type `}` */                 \
  X(BinaryExpr)       /* operands joined by operators of one precedence */    \
  X(UnaryExpr)        /* `!`, `-` or `+` then an operand */                   \
  X(ParenExpr)        /* `(` expression `)` */                                \
  X(Literal)          /* a number, string or Boolean */                       \
  X(NameRef)          /* a qualified name, then `->` field selections */      \
  X(ErrorValue)       /* `errorval` */                                        \
  X(ErrorDef)         /* `errordef` `.` name */                               \
  X(CompoundInit)     /* `{` name `:` value, ... `}` */                       \
  X(FieldInit)        /* name `:` value inside a compound initializer */      \
  X(BracketInit)      /* `[` elements or key `=>` value pairs `]` */          \
  X(MapPair)          /* key `=>` value */                                    \
  X(Contract)         /* `contract` `{` vars? PSM `}` */                      \
  X(Vars)             /* `vars` `{` declarations `}` */                       \
  X(Variable)         /* a state variable: type name (`=` value)? `;`? */     \
  X(Psm)              /* `PSM` `{` `initial` name states `}` */               \
  X(State)            /* `state` name `{` transitions `}` */                  \
  X(Transition)       /* `on` trigger guard? `->` name block? */              \
  X(Trigger)          /* call/respond/error/signal/set/update name */         \
  X(Guard)            /* `[` expression `]` */                                \
  X(Block)            /* `{` statements `}` */                                \
  X(Assignment)       /* target `=` expression */                             \
  X(IfStatement)      /* `if` `(` condition `)` statement (`else` ...)? */

enum class NodeKind : std::uint8_t {
#define KELVANE_NODE_ENUM(name) name,
  KELVANE_NODE_KINDS(KELVANE_NODE_ENUM)
#undef KELVANE_NODE_ENUM
};

std::string_view node_kind_name(NodeKind kind);

struct Node {
  NodeKind kind;
  // Tokens [first_token, token_end) of the tree's token array. A node that
  // holds no token (nothing found where something was expected) has
  // first_token == token_end: the token it stands before.
  std::uint32_t first_token;
  std::uint32_t token_end;
  // One past the last descendant in the node array.
  std::uint32_t end;
};

// What a syntax problem is about; each has its own diagnostic code in the
// tools (errors E1xx, warnings W1xx).
enum class ProblemKind : std::uint8_t {
  Expected,          // a token that does not fit: what was expected there
  UnknownCharacter,  // a character that starts no token (or an unclosed `/*` or string)
  TooDeep,           // nesting beyond the limit (expressions, initializers, blocks)
  Misplaced,         // a known construct in the wrong place (a second version, `in` after `out`)
  KeywordAsName,     // warning: a keyword used as a name without `^`
  ArrayTypedef,      // warning: `typedef X is T[]` where Franca wants `array X of T`
  ArrayTypeRef,      // warning: `T[]` where Franca takes only a type name
  GluedKeyword,      // warning: a keyword written without a blank before the name
};

struct Problem {
  ProblemKind kind;
  bool is_error;
  std::uint32_t start;  // byte range the problem points at
  std::uint32_t end;
  std::string message;
  std::string hint;  // may be empty
  // For a token that does not fit: what would have (each named once, as a
  // diagnostic shows it) and the token's text (none at the end of the text).
  std::vector<std::string_view> expected;
  std::optional<std::string> found;
};

class SyntaxTree {
 public:
  std::string_view text;
  std::vector<Token> tokens;  // significant only; ends with one `End` token
  std::vector<Node> nodes;    // nodes[0] is the File node
  std::vector<Problem> problems;

  // Inline: the outline and the checks ask these of nearly every node.
  std::uint32_t node_start(std::uint32_t i) const { return tokens[nodes[i].first_token].start; }
  std::uint32_t node_end(std::uint32_t i) const {
    const Node& n = nodes[i];
    return n.token_end == n.first_token ? tokens[n.first_token].start : tokens[n.token_end - 1].end();
  }
  // The first child of node i, or nodes[i].end when it has none.
  std::uint32_t first_child(std::uint32_t i) const { return i + 1; }
  std::uint32_t next_sibling(std::uint32_t child) const { return nodes[child].end; }
  // The first child of kind `kind`, or UINT32_MAX.
  std::uint32_t child_of_kind(std::uint32_t i, NodeKind kind) const {
    for (std::uint32_t c = first_child(i); c < nodes[i].end; c = next_sibling(c)) {
      if (nodes[c].kind == kind) return c;
    }
    return UINT32_MAX;
  }
  // The first significant token of node i of kind `kind`, or UINT32_MAX.
  std::uint32_t token_of_kind(std::uint32_t i, TokenKind kind) const;
  std::string_view token_text(std::uint32_t t) const {
    return text.substr(tokens[t].start, tokens[t].length);
  }
  // The text of node i without leading and trailing trivia.
  std::string_view node_text(std::uint32_t i) const;
  // The text of a Name node without the `^` of an escaped name.
  std::string_view name_text(std::uint32_t i) const {
    std::string_view name = node_text(i);
    if (!name.empty() && name.front() == '^') name.remove_prefix(1);
    return name;
  }

  bool has_errors() const;
  // The text rebuilt from the tokens and the trivia between them (equals
  // `text`); empty when a stretch between tokens is not trivia.
  std::string rebuild() const;
  // A compact dump of the nodes, `Kind[start,end]{children}`, for tests.
  std::string dump() const;
};

// Reads `text` (shorter than 4 GiB) into a tree. Never fails: problems are
// listed in the tree. The tree views `text`, which must outlive it.
SyntaxTree parse_syntax(std::string_view text);
// Reads `text` alone as one initializer (an expression, `{ ... }` or
// `[ ... ]`), as it stands after the `=` of a constant: the File node holds
// that node, then an Error node for any tokens after it. For evaluating a
// value without reading its whole file again.
SyntaxTree parse_value(std::string_view text);

}  // namespace kelvane::syntax

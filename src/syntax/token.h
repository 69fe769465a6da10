// Tokens of the whole Franca IDL language, as the lossless front end reads
// them. One table (KELVANE_TOKEN_KINDS) names every kind once: its enumerator
// and how a diagnostic shows it ("`{`", "a name"). Every byte of a text lies in
// exactly one token; blanks, comments and a byte-order mark are trivia.
// Included by the lexer, the parser, the tree and their users.
#pragma once

#include <cstdint>
#include <string_view>

namespace kelvane::syntax {

// X(enumerator, shown as). Trivia first, then literals and names, then
// punctuation, then the keywords (from `package` on) in one block.
#define KELVANE_TOKEN_KINDS(X)                        \
  X(Whitespace, "blanks")                             \
  X(LineComment, "a comment")                         \
  X(BlockComment, "a comment")                        \
  X(ByteOrderMark, "a byte-order mark")               \
  X(Unknown, "an unexpected character")               \
  X(End, "the end of the file")                       \
  X(Ident, "a name")                                  \
  X(EscapedIdent, "a name")                           \
  X(Integer, "an integer")                            \
  X(Real, "a number")                                 \
  X(String, "a string")                               \
  X(AnnotationOpen, "`<**`")                          \
  X(AnnotationClose, "`**>`")                         \
  X(AnnotationName, "an annotation `@name`")          \
  X(AnnotationText, "annotation text")                \
  X(LBrace, "`{`")                                    \
  X(RBrace, "`}`")                                    \
  X(LParen, "`(`")                                    \
  X(RParen, "`)`")                                    \
  X(LBracket, "`[`")                                  \
  X(RBracket, "`]`")                                  \
  X(Comma, "`,`")                                     \
  X(Colon, "`:`")                                     \
  X(Semicolon, "`;`")                                 \
  X(Dot, "`.`")                                       \
  X(Star, "`*`")                                      \
  X(Slash, "`/`")                                     \
  X(Plus, "`+`")                                      \
  X(Minus, "`-`")                                     \
  X(Assign, "`=`")                                    \
  X(EqEq, "`==`")                                     \
  X(NotEq, "`!=`")                                    \
  X(Less, "`<`")                                      \
  X(LessEq, "`<=`")                                   \
  X(Greater, "`>`")                                   \
  X(GreaterEq, "`>=`")                                \
  X(AndAnd, "`&&`")                                   \
  X(OrOr, "`||`")                                     \
  X(Bang, "`!`")                                      \
  X(Arrow, "`->`")                                    \
  X(FatArrow, "`=>`")                                 \
  X(Caret, "`^`")                                     \
  X(KwPackage, "`package`")                           \
  X(KwImport, "`import`")                             \
  X(KwFrom, "`from`")                                 \
  X(KwModel, "`model`")                               \
  X(KwInterface, "`interface`")                       \
  X(KwTypeCollection, "`typeCollection`")             \
  X(KwVersion, "`version`")                           \
  X(KwMajor, "`major`")                               \
  X(KwMinor, "`minor`")                               \
  X(KwExtends, "`extends`")                           \
  X(KwManages, "`manages`")                           \
  X(KwAttribute, "`attribute`")                       \
  X(KwReadonly, "`readonly`")                         \
  X(KwNoRead, "`noRead`")                             \
  X(KwNoSubscriptions, "`noSubscriptions`")           \
  X(KwMethod, "`method`")                             \
  X(KwFireAndForget, "`fireAndForget`")               \
  X(KwIn, "`in`")                                     \
  X(KwOut, "`out`")                                   \
  X(KwError, "`error`")                               \
  X(KwBroadcast, "`broadcast`")                       \
  X(KwSelective, "`selective`")                       \
  X(KwConst, "`const`")                               \
  X(KwPublic, "`public`")                             \
  X(KwArray, "`array`")                               \
  X(KwOf, "`of`")                                     \
  X(KwTypedef, "`typedef`")                           \
  X(KwIs, "`is`")                                     \
  X(KwStruct, "`struct`")                             \
  X(KwPolymorphic, "`polymorphic`")                   \
  X(KwUnion, "`union`")                               \
  X(KwEnumeration, "`enumeration`")                   \
  X(KwMap, "`map`")                                   \
  X(KwTo, "`to`")                                     \
  X(KwInteger, "`Integer`")                           \
  X(KwMinInt, "`minInt`")                             \
  X(KwMaxInt, "`maxInt`")                             \
  X(KwUndefined, "`undefined`")                       \
  X(KwInt8, "`Int8`")                                 \
  X(KwUInt8, "`UInt8`")                               \
  X(KwInt16, "`Int16`")                               \
  X(KwUInt16, "`UInt16`")                             \
  X(KwInt32, "`Int32`")                               \
  X(KwUInt32, "`UInt32`")                             \
  X(KwInt64, "`Int64`")                               \
  X(KwUInt64, "`UInt64`")                             \
  X(KwBoolean, "`Boolean`")                           \
  X(KwString, "`String`")                             \
  X(KwFloat, "`Float`")                               \
  X(KwDouble, "`Double`")                             \
  X(KwByteBuffer, "`ByteBuffer`")                     \
  X(KwTrue, "`true`")                                 \
  X(KwFalse, "`false`")                               \
  X(KwContract, "`contract`")                         \
  X(KwVars, "`vars`")                                 \
  X(KwPSM, "`PSM`")                                   \
  X(KwInitial, "`initial`")                           \
  X(KwState, "`state`")                               \
  X(KwOn, "`on`")                                     \
  X(KwCall, "`call`")                                 \
  X(KwRespond, "`respond`")                           \
  X(KwSignal, "`signal`")                             \
  X(KwSet, "`set`")                                   \
  X(KwUpdate, "`update`")                             \
  X(KwIf, "`if`")                                     \
  X(KwElse, "`else`")                                 \
  X(KwErrorval, "`errorval`")                         \
  X(KwErrordef, "`errordef`")

enum class TokenKind : std::uint8_t {
#define KELVANE_TOKEN_ENUM(name, shown) name,
  KELVANE_TOKEN_KINDS(KELVANE_TOKEN_ENUM)
#undef KELVANE_TOKEN_ENUM
};

inline constexpr std::uint32_t kTokenKindCount = 0
#define KELVANE_TOKEN_COUNT(name, shown) +1
    KELVANE_TOKEN_KINDS(KELVANE_TOKEN_COUNT)
#undef KELVANE_TOKEN_COUNT
    ;

// One token: a stretch of the text. 32-bit offsets: texts are below 4 GiB.
struct Token {
  std::uint32_t start;
  std::uint32_t length;
  TokenKind kind;
  // A comment stands in the trivia before the token (set by `lex`; the
  // formatter places comments only where this says there are some).
  bool comment_before = false;

  std::uint32_t end() const { return start + length; }
};

// The enumerator's name ("LBrace"), for dumps and tests.
std::string_view token_kind_name(TokenKind kind);
// How a diagnostic shows the kind ("`{`", "a name").
std::string_view token_kind_shown(TokenKind kind);

inline bool is_trivia(TokenKind kind) {
  return kind == TokenKind::Whitespace || kind == TokenKind::LineComment ||
         kind == TokenKind::BlockComment || kind == TokenKind::ByteOrderMark;
}

inline bool is_keyword(TokenKind kind) { return kind >= TokenKind::KwPackage; }

// The keyword spelled `word`, or Ident when `word` is none.
TokenKind keyword_kind(std::string_view word);

// The basic types that a type reference may name (Int8 ... ByteBuffer,
// `undefined` aside).
inline bool is_basic_type(TokenKind kind) {
  return kind >= TokenKind::KwInt8 && kind <= TokenKind::KwByteBuffer;
}

}  // namespace kelvane::syntax

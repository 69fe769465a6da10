// The lexer of the lossless front end: splits a text into tokens that cover
// every byte exactly once, in order. It never fails: a byte that starts no
// token becomes an `Unknown` token, so the parser reports it with a position.
// Used by the parser (parser.cpp) and by tests.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "syntax/token.h"

namespace kelvane::syntax {

// Appends the tokens of `text` to `out` (trivia included) and ends with one
// empty `End` token at the end of the text. `text` must be shorter than 4 GiB.
void lex(std::string_view text, std::vector<Token>& out);
// The same, with every identifier that spans one of the offsets `splits`
// (ascending) cut there: the parser asks for this where the module's reader
// takes a keyword glued to the name after it (`interfaceFoo {`).
void lex(std::string_view text, std::vector<Token>& out, const std::vector<std::uint32_t>& splits);

}  // namespace kelvane::syntax

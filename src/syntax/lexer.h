// The lexer of the lossless front end: splits a text into its significant
// tokens, in order; what lies between two of them (and before the first and
// after the last) is trivia: blanks, comments and a byte-order mark, which
// `lex_trivia` splits when a tool needs them (a formatter keeps comments).
// It never fails: a byte that starts no token becomes an `Unknown` token, so
// the parser reports it with a position.
// Used by the parser (parser.cpp) and by tests.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "syntax/token.h"

namespace kelvane::syntax {

// Appends the significant tokens of `text` to `out` and ends with one empty
// `End` token at the end of the text. `text` must be shorter than 4 GiB.
void lex(std::string_view text, std::vector<Token>& out);
// The same, with every identifier that spans one of the offsets `splits`
// (ascending) cut there: the parser asks for this where the module's reader
// takes a keyword glued to the name after it (`interfaceFoo {`).
void lex(std::string_view text, std::vector<Token>& out, const std::vector<std::uint32_t>& splits);

// Appends the trivia tokens of text[start, end) (a stretch between two
// significant tokens) to `out`. False when the stretch holds anything else,
// which a stretch between the lexer's tokens never does.
bool lex_trivia(std::string_view text, std::uint32_t start, std::uint32_t end,
                std::vector<Token>& out);

}  // namespace kelvane::syntax

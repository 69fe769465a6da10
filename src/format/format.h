// The formatter of Franca IDL: lays a text out in the house style, from the
// whole-language front end's lossless syntax tree (syntax/syntax_tree.h).
//
// It only rewrites what lies between tokens: every significant token is
// written back with its own bytes, in order, so the formatted text reads to
// the same declarations, types and values. Two exceptions, both without
// meaning: the optional commas between enumerators are dropped, and an
// annotation's text loses the blanks and line breaks at its ends and has its
// continuation lines re-indented (`<**`, one `@name: text` per line one level
// deeper, continuation lines one level deeper again, `**>`); nothing else in
// the text changes. Comments stay where they stand. Formatting a formatted
// text gives it back unchanged.
//
// A text with syntax errors is refused (the first error is returned): a
// broken member has no layout that surely keeps what the author meant.
// Used by the tools' native extension (tools_binding/format.cpp), the tests
// and the fuzz target.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kelvane::format {

inline constexpr std::uint32_t kMaxIndent = 16;

struct Options {
  // Spaces per indentation level (at most kMaxIndent); 0 indents with one
  // tab per level.
  std::uint32_t indent = 0;
};

// Why a text was not formatted: its first syntax error.
struct FormatError {
  std::uint32_t start = 0;  // byte range of the problem in the text
  std::uint32_t end = 0;
  std::string message;
};

// The text laid out; the text must be shorter than 4 GiB. Lines end in
// `\n` and the text in one `\n`. Fails on a syntax error, on an indent
// above kMaxIndent, and when the result would be more than 16 times as long
// as the text (statements nested hundreds of levels deep).
Result<std::string, FormatError> format_text(std::string_view text, const Options& options = {});

}  // namespace kelvane::format

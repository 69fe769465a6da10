// Checks of the formatter on one text, shared by its fuzz target and the C++
// tests: a text it formats reads without a syntax error once formatted, to
// the same outline (kinds, names, types, flags, values), and formatting the
// result again changes nothing; a text it refuses has a syntax error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "format/format.h"
#include "project/outline.h"
#include "syntax/lexer.h"
#include "syntax/syntax_tree.h"

namespace kelvane::fuzz {

// The significant tokens of `text`, each followed by a separator: spans move
// when a text is formatted, its tokens may not.
inline std::string tokens_of(std::string_view text) {
  std::vector<syntax::Token> tokens;
  syntax::lex(text, tokens);
  std::string out;
  for (const syntax::Token& t : tokens) {
    out += text.substr(t.start, t.length);
    out += '\x1f';
  }
  return out;
}

// An annotation's contents as far as the layout may not change them: without
// the whitespace at both ends and the blanks that start each line.
inline std::string annotation_contents(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const std::size_t from = text.find_first_not_of(kSpace);
  if (from == std::string_view::npos) return {};
  text = text.substr(from, text.find_last_not_of(kSpace) + 1 - from);
  std::string out;
  bool line_start = false;
  for (const char c : text) {
    if (line_start && (c == ' ' || c == '\t')) continue;
    line_start = c == '\n';
    out += c;
  }
  return out;
}

// What an outline says, without spans: kind, name (as its tokens), second text (an
// annotation's contents as annotation_contents gives them, any other as its tokens), flags,
// parent and list position per declaration; text, array mark, owner,
// container and role per reference.
inline std::string model_rows(const project::Outline& outline) {
  std::string out;
  for (const project::Decl& d : outline.decls) {
    out += project::kDeclKindNames[static_cast<int>(d.kind)];
    out += ':' + tokens_of(outline.name(d));  // a qualified name may hold blanks
    const std::string_view extra = outline.text(d.extra_start, d.extra_end);
    out += '=' + (d.kind == project::DeclKind::Annotation ? annotation_contents(extra) : tokens_of(extra));
    out += '!' + std::to_string(d.flags) + '^' + std::to_string(d.parent) + '#' +
           std::to_string(d.list_index) + (d.model_import ? "M" : "") + '\n';
  }
  for (const project::Ref& r : outline.refs) {
    out += "ref:" + tokens_of(outline.text(r)) + (r.is_array ? "[]" : "") + '^' +
           std::to_string(r.owner) + '@' + std::to_string(r.container) + '/' +
           std::to_string(static_cast<int>(r.role)) + '\n';
  }
  return out;
}

// Empty when the formatter keeps its promises on `text` with `options`,
// otherwise what broke. `*changed` (when given) tells whether the text was
// formatted into a different one.
inline std::string check_format(std::string_view text, const format::Options& options,
                                bool* changed = nullptr) {
  const auto formatted = format::format_text(text, options);
  if (!formatted.ok()) {
    if (formatted.error().message.find("times as long") != std::string::npos) return {};
    if (!syntax::parse_syntax(text).has_errors()) {
      return "refused a text without syntax errors: " + formatted.error().message;
    }
    return {};
  }
  const std::string& out = formatted.value();
  if (changed != nullptr) *changed = out != text;
  if (syntax::parse_syntax(out).has_errors()) return "the formatted text has a syntax error";
  if (model_rows(project::build_syntax_outline(std::string(out))) !=
      model_rows(project::build_syntax_outline(std::string(text)))) {
    return "the formatted text reads to another outline";
  }
  const auto again = format::format_text(out, options);
  if (!again.ok()) return "formatting the formatted text failed: " + again.error().message;
  if (again.value() != out) return "formatting twice differs from formatting once";
  return {};
}

}  // namespace kelvane::fuzz

/*
 * Builds the syntax-error diagnostic from a farthest failure. token_at picks the token at the
 * failure offset, which gives the span and the found text. The expectations recorded there, minus
 * those that only blanks or comments could satisfy, become the expected list. phrase_of turns them
 * into reader phrases, using lead_of to tell when an element would have started a whole
 * declaration, and the phrases are joined into the message. HintFinder then tries its heuristics
 * over the same filtered expectations and token in a fixed order. The first one that applies
 * supplies the hint and may add related spans.
 */
#include "diagnose/syntax_error.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "common/utf8.h"
#include "parser/parse.h"

namespace kelvane::diagnose {

namespace {

// ---------------------------------------------------------------------------
// Tokens and positions

bool is_name_byte(int c) {
  // Only ASCII letters, digits and `_` count; any byte from 0x80 up is not a name byte. Callers
  // pass chars cast to unsigned char, so the range is 0 to 255.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_blank_byte(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The token at `offset`, as a reader would point at it: a run of name bytes
// (a word or a number), a line break, a delimiter of comments and annotation
// blocks, or one character. Empty at the end of the text.
std::string_view token_at(std::string_view text, std::uint32_t offset) {
  // At or past the end of the text the token is empty. describe_found then says "end of file", and
  // syntax_error leaves `found` unset.
  if (offset >= text.size()) return {};
  const std::string_view rest = text.substr(offset);
  // A run of name bytes is one token: at "Int32 x" offset 0 gives "Int32", and a number such as
  // "0x1F" is also a single run.
  if (is_name_byte(static_cast<unsigned char>(rest[0]))) {
    std::size_t n = 1;
    while (n < rest.size() && is_name_byte(static_cast<unsigned char>(rest[n]))) ++n;
    return rest.substr(0, n);
  }
  for (std::string_view delimiter : {"\r\n", "<**", "**>", "//", "/*", "*/"}) {
    if (rest.starts_with(delimiter)) return rest.substr(0, delimiter.size());
  }
  // Otherwise the token is one character, with its byte length taken from decode_next, so a
  // multi-byte UTF-8 character is never split.
  return rest.substr(0, decode_next(text, offset).length);
}

bool is_line_break(std::string_view token) {
  return token == "\n" || token == "\r\n" || token == "\r";
}

bool is_word(std::string_view token) {
  // A word starts with a letter or `_`: "_a" and "broadcast" are words, while "2x" (a number run)
  // and "" are not.
  return !token.empty() && !(token[0] >= '0' && token[0] <= '9') &&
         is_name_byte(static_cast<unsigned char>(token[0]));
}

// `text` between backticks, as code is quoted in messages.
std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.append("`").append(text).append("`");
  return out;
}

// "`broadcast`", "end of line", "end of file", ...
std::string describe_found(std::string_view token) {
  if (token.empty()) return "end of file";
  if (is_line_break(token)) return "end of line";
  if (token == "\t") return "a tab";
  if (token == "`") return "a backtick";
  // Control bytes other than tab and line breaks are shown by code point. Byte 0x07 gives c >> 4 =
  // 0 and c & 15 = 7, so the text reads "a control character (U+0007)".
  if (token.size() == 1 && static_cast<unsigned char>(token[0]) < 0x20) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto c = static_cast<unsigned char>(token[0]);
    return std::string("a control character (U+00") + kHex[c >> 4] + kHex[c & 15] + ")";
  }
  return quoted(token);
}

// 1-based line of `offset`.
std::uint32_t line_of(std::string_view text, std::uint32_t offset) {
  // The offset is clamped to the text, and only '\n' is counted, so a lone "\r" does not start a
  // new line. For "a\nb" at offset 2 there is one '\n' before it, so the line is 2.
  const std::string_view head = text.substr(0, std::min<std::size_t>(offset, text.size()));
  return static_cast<std::uint32_t>(std::count(head.begin(), head.end(), '\n')) + 1;
}

// Past blanks, comments and one annotation block from `pos`: where the
// keyword of a declaration starting at `pos` stands.
std::uint32_t skip_to_keyword(std::string_view text, std::uint32_t pos) {
  // Used to move from a rule's invocation point to its keyword. Only the first "<**" block is
  // skipped; a second one stops the scan. An unclosed comment or block moves the position to the
  // end of the text.
  const auto size = static_cast<std::uint32_t>(text.size());
  bool annotation_seen = false;
  while (pos < size) {
    const std::string_view rest = text.substr(pos);
    if (is_blank_byte(rest[0])) {
      ++pos;
    } else if (rest.starts_with("//")) {
      const std::size_t end = rest.find('\n');
      // Stops on the '\n' itself; the next pass skips it as a blank.
      pos = end == std::string_view::npos ? size : pos + static_cast<std::uint32_t>(end);
    } else if (rest.starts_with("/*")) {
      const std::size_t end = rest.find("*/", 2);
      pos = end == std::string_view::npos ? size : pos + static_cast<std::uint32_t>(end) + 2;
    } else if (!annotation_seen && rest.starts_with("<**")) {
      const std::size_t end = rest.find("**>", 3);
      pos = end == std::string_view::npos ? size : pos + static_cast<std::uint32_t>(end) + 3;
      annotation_seen = true;
    } else {
      break;
    }
  }
  return pos;
}

// ---------------------------------------------------------------------------
// What the grammar expected, as a reader names it

// The keyword a rule starts with (after its annotation block), or "".
std::string_view keyword_of(Rules rule) {
  // Both import rules share "import". Every rule that does not begin with a keyword gives "",
  // which callers read as "no keyword".
  switch (rule) {
    case Rules::package:
      return "package";
    case Rules::import_model:
    case Rules::import_namespace:
      return "import";
    case Rules::interface:
      return "interface";
    case Rules::type_collection:
      return "typeCollection";
    case Rules::version:
      return "version";
    case Rules::method:
      return "method";
    case Rules::input_params:
      return "in";
    case Rules::output_params:
      return "out";
    case Rules::attribute:
      return "attribute";
    case Rules::typedef_:
      return "typedef";
    case Rules::structure:
      return "struct";
    case Rules::enumeration:
      return "enumeration";
    default:
      return "";
  }
}

// What a declaration of `rule` is called in hints ("method", "type collection").
std::string_view noun_of(Rules rule) {
  switch (rule) {
    case Rules::interface:
      return "interface";
    case Rules::type_collection:
      return "type collection";
    case Rules::version:
      return "version block";
    case Rules::method:
      return "method";
    case Rules::input_params:
      return "`in` block";
    case Rules::output_params:
      return "`out` block";
    case Rules::attribute:
      return "attribute";
    case Rules::typedef_:
      return "typedef";
    case Rules::structure:
      return "structure";
    case Rules::enumeration:
      return "enumeration";
    case Rules::annotation_block:
      return "annotation block";
    default:
      return "declaration";
  }
}

// The declarations that stand in an interface or type collection body. phrase_of and
// misplaced_declaration use this set to speak of "a member" without naming which one.
bool is_member(Rules rule) {
  switch (rule) {
    case Rules::version:
    case Rules::method:
    case Rules::attribute:
    case Rules::typedef_:
    case Rules::structure:
    case Rules::enumeration:
      return true;
    default:
      return false;
  }
}

// A failed element that would have started a declaration: the rule it
// starts and the rule that tried to read one there.
struct Lead {
  // `container` is Grammar and `has_container` is false when the rule was the outermost of the
  // recorded frames. That frame is not always the root, because at most kContextDepth frames are
  // kept.
  Rules rule;
  Rules container;
  bool has_container;
};

// Three cases mark the start of a declaration. In the first, a literal is the rule's own keyword,
// such as "method" tried inside method. In the second, "<**" is tried by the annotation block that
// precedes a keyword rule, a variable_declaration or an enum_value; the lead is then that parent.
// In the third, the first letter of a field's or parameter's type, or of an enumerator's name, is
// tried right at the offset.
std::optional<Lead> lead_of(const Expectation& e, std::uint32_t offset) {
  auto at = [&](int level) -> std::optional<Lead> {
    if (!e.has(level)) return std::nullopt;
    const bool above = e.has(level + 1);
    return Lead{e.rule(level), above ? e.rule(level + 1) : Rules::Grammar, above};
  };
  if (!e.is_class) {
    const std::string_view keyword = keyword_of(e.rule(0));
    if (!keyword.empty() && e.text == keyword) return at(0);
    if (e.rule(0) == Rules::annotation_block && e.text == "<**" && e.has(1) &&
        (!keyword_of(e.rule(1)).empty() || e.rule(1) == Rules::variable_declaration ||
         e.rule(1) == Rules::enum_value)) {
      return at(1);
    }
    return std::nullopt;
  }
  // The first byte of the type of a field or parameter, or of the name of an
  // enumerator.
  if (e.text == "A-Za-z_" && e.context[0].start == offset && e.has(1)) {
    if (e.rule(0) == Rules::type_ref && e.rule(1) == Rules::variable_declaration) return at(1);
    if (e.rule(0) == Rules::variable_name && e.rule(1) == Rules::enum_value) return at(1);
  }
  return std::nullopt;
}

// A named byte class: "a digit", ...
std::string class_name(std::string_view written) {
  // The known class spellings get names. Any other class is quoted whole, so "xy" would read "one
  // of `xy`".
  if (written == "A-Za-z_") return "a letter or `_`";
  if (written == "0-9A-Za-z_") return "a letter, digit or `_`";
  if (written == "0-9") return "a digit";
  if (written == "0-9A-Fa-f") return "a hexadecimal digit";
  if (written == "01") return "a binary digit";
  if (written == " \t") return "a space or tab";
  return "one of " + quoted(written);
}

// One element of the expected set as shown to a reader.
std::string element_text(const Expectation& e) {
  if (e.is_class) return class_name(e.text);
  if (e.text == " ") return "a space";
  if (e.text == "\t") return "a tab";
  if (e.text == "\n") return "a line break";
  if (e.text == "\r") return "a carriage return";
  return quoted(e.text);
}

// Walks outward from the innermost frame. The result is true if a number or digits frame starts
// exactly at the offset. The walk stops at the first number frame, so a failure inside a number
// that began earlier (such as after "0x") does not count as expecting a number.
bool starts_number(const Expectation& e, std::uint32_t offset) {
  for (int level = 0; level < e.depth; ++level) {
    const Rules rule = e.rule(level);
    if ((rule == Rules::number || rule == Rules::digits) && e.context[level].start == offset) {
      return true;
    }
    if (rule == Rules::number) return false;
  }
  return false;
}

// The phrase that stands for `e` in the message, or "" for an element that
// only continues what came before (more letters of a name).
std::string phrase_of(const Expectation& e, std::uint32_t offset) {
  // The order decides the wording. A declaration lead comes first, then a number, then a name
  // class. The name-continuation class gives "", and anything else is shown through element_text.
  if (const std::optional<Lead> lead = lead_of(e, offset)) {
    const Rules rule = lead->rule;
    if (is_member(rule)) {
      if (lead->container == Rules::type_collection) {
        // A type collection's body takes only these three kinds of definition, so naming the full
        // member set there would mislead.
        return "a type definition (`typedef`, `struct` or `enumeration`)";
      }
      return "a member declaration";
    }
    switch (rule) {
      case Rules::variable_declaration:
        // The same rule reads fields in a structure and parameters in `in`/`out` blocks; only the
        // container tells them apart.
        return lead->container == Rules::structure ? "a field" : "a parameter";
      case Rules::enum_value:
        return "an enumerator";
      default:
        break;
    }
    const std::string_view keyword = keyword_of(rule);
    if (!keyword.empty()) return quoted(keyword);
  }
  if (starts_number(e, offset)) return "a number";
  if (e.is_class && e.text == "A-Za-z_") {
    if (e.rule(0) == Rules::annotation_name) return "an annotation name";
    // A type_ref whose first letter fails at the offset means a type name was expected. A letter
    // later in a name is just "a name".
    if (e.rule(0) == Rules::type_ref && e.context[0].start == offset) return "a type name";
    return "a name";
  }
  // The continuation class gives ""; syntax_error drops empty phrases, so "more letters of the
  // name" never appears in the message.
  if (e.is_class && e.text == "0-9A-Za-z_") return "";
  return element_text(e);
}

// ["a", "b", "c"] gives "a, b or c". One item is returned as it is, and an empty list gives "".
std::string join_alternatives(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " or " : ", ";
    out += items[i];
  }
  return out;
}

// ---------------------------------------------------------------------------
// Hints

// Franca constructs outside the accepted language, by the word that starts
// (or marks) them.
struct ForeignWord {
  std::string_view word;
  std::string_view hint;
};

// Compared exactly and case-sensitively against the whole token by foreign_word; the first entry
// that matches supplies the hint.
constexpr ForeignWord kForeignWords[] = {
    {"broadcast",
     "broadcasts are not part of the accepted language; remove the broadcast, or model the event "
     "as an attribute or a method"},
    {"selective",
     "selective broadcasts are not part of the accepted language; remove the broadcast"},
    {"union",
     "unions are not part of the accepted language; declare a `struct` instead, with one field "
     "per alternative"},
    {"map",
     "maps are not part of the accepted language; declare a `struct` with a key field and a value "
     "field and use an array of it (`typedef Entries is Entry[]`)"},
    {"array",
     "`array Name of Type` is not part of the accepted language; write `typedef Name is Type[]` "
     "instead"},
    {"const",
     "constants are not part of the accepted language; remove the constant, or keep the value as "
     "an enumerator of an enumeration"},
    {"error",
     "`error` blocks are not part of the accepted language; a method takes only an `in` and an "
     "`out` block, so return the error as an `out` parameter"},
    {"extends",
     "inheritance with `extends` is not part of the accepted language; remove `extends …` and "
     "declare the inherited members here"},
    {"polymorphic",
     "`polymorphic` structures are not part of the accepted language; remove the keyword"},
    {"readonly",
     "attribute flags such as `readonly` are not part of the accepted language; remove the flag "
     "(an attribute is `attribute Type name` on one line)"},
    {"noSubscriptions",
     "attribute flags such as `noSubscriptions` are not part of the accepted language; remove the "
     "flag (an attribute is `attribute Type name` on one line)"},
    {"noRead",
     "attribute flags such as `noRead` are not part of the accepted language; remove the flag (an "
     "attribute is `attribute Type name` on one line)"},
    {"fireAndForget",
     "`fireAndForget` methods are not part of the accepted language; remove the keyword (a method "
     "without an `out` block returns nothing)"},
    {"manages", "`manages` is not part of the accepted language; remove the `manages …` clause"},
    {"contract",
     "contracts are not part of the accepted language; remove the `contract { … }` block"},
};

// Edit distance of two short words, at most `limit + 1`.
std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t limit) {
  // Levenshtein distance with a single rolling row. If the lengths differ by more than `limit`,
  // the distance must exceed it, so the function returns at once. For example, "metod" against
  // "method" is a length gap of 1 and a distance of 1.
  if (a.size() > b.size() + limit || b.size() > a.size() + limit) return limit + 1;
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // `diagonal` carries the previous row's value at j - 1 and `up` saves row[j] before it is
    // overwritten, so one row is enough.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  // The result is capped at limit + 1, so callers only test whether it is at most `limit`.
  return std::min(row[b.size()], limit + 1);
}

// ASCII-only lowering; other bytes stay as they are, which is enough for comparing against
// keywords.
std::string lower(std::string_view word) {
  std::string out(word);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The state a hint is chosen from.
class HintFinder {
 public:
  // Holds references to the text, the failure, the filtered expectations and the diagnostic under
  // construction; all of them must outlive the finder. syntax_error creates it and calls find()
  // within one scope.
  HintFinder(std::string_view text, const FarthestFailure& failure,
             const std::vector<const Expectation*>& expected, std::string_view token,
             Diagnostic& out)
      : text_(text), failure_(failure), expected_(expected), token_(token), out_(out) {}

  // The first heuristic that returns a hint wins, so the order matters. Foreign words come before
  // typo(), so "union" is not offered as a misspelt keyword. missing_package comes before typo()
  // but leaves "Package" to it, so that case gets the case-sensitivity hint.
  std::optional<std::string> find() {
    if (auto hint = unclosed_delimiter()) return hint;
    if (auto hint = foreign_word()) return hint;
    if (auto hint = punctuation()) return hint;
    if (auto hint = annotation()) return hint;
    if (auto hint = line_bound()) return hint;
    if (auto hint = misplaced_declaration()) return hint;
    if (auto hint = missing_package()) return hint;
    if (auto hint = typo()) return hint;
    if (auto hint = unclosed_bracket()) return hint;
    return std::nullopt;
  }

 private:
  const Expectation* expects_text(std::string_view literal) const {
    for (const Expectation* e : expected_) {
      if (!e->is_class && e->text == literal) return e;
    }
    return nullptr;
  }
  // An expected element that starts a declaration of `rule` (any when
  // `rule` is Grammar) inside `container`.
  const Expectation* expects_lead(bool (*rule_test)(Rules), Rules container) const {
    for (const Expectation* e : expected_) {
      const std::optional<Lead> lead = lead_of(*e, failure_.offset);
      if (lead && rule_test(lead->rule) && lead->has_container && lead->container == container) {
        return e;
      }
    }
    return nullptr;
  }
  bool expects_number() const {
    return std::any_of(expected_.begin(), expected_.end(),
                       [&](const Expectation* e) { return starts_number(*e, failure_.offset); });
  }
  // Whether any expected element ran inside `rule`.
  const Expectation* inside(Rules rule) const {
    for (const Expectation* e : expected_) {
      for (int level = 0; level < e->depth; ++level) {
        if (e->rule(level) == rule) return e;
      }
    }
    return nullptr;
  }
  void relate(std::uint32_t start, std::uint32_t end, std::string message) {
    out_.related.push_back(Related{start, end, std::move(message)});
  }
  std::string line_text(std::uint32_t offset) const {
    return "line " + std::to_string(line_of(text_, offset));
  }

  // A comment, quoted path or annotation block that runs to the end of the
  // text: its closing delimiter failed there.
  std::optional<std::string> unclosed_delimiter() {
    // Only at the end of the text. A closing delimiter that fails there means the construct ran
    // past the end.
    if (!token_.empty()) return std::nullopt;
    struct Delimited {
      Rules rule;
      std::string_view close;
      std::string_view noun;
    };
    // Each delimited rule with its closing literal. The unfiltered failure_.expected is scanned,
    // because comment elements are marked blank and may have been left out of expected_.
    static constexpr Delimited kDelimited[] = {
        {Rules::multiline_comment, "*/", "comment"},
        {Rules::file_path, "\"", "quoted path"},
        {Rules::annotation_block, "**>", "annotation block"},
    };
    for (const Delimited& d : kDelimited) {
      for (const Expectation& e : failure_.expected) {
        if (e.is_class || e.rule(0) != d.rule || e.text != d.close) continue;
        const std::uint32_t start = e.context[0].start;
        const auto open_size = static_cast<std::uint32_t>(token_at(text_, start).size());
        relate(start, start + open_size, "the " + std::string(d.noun) + " starts here");
        return "the " + std::string(d.noun) + " that starts on " + line_text(start) +
               " is never closed with " + quoted(d.close);
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> foreign_word() {
    if (!is_word(token_)) return std::nullopt;
    for (const ForeignWord& f : kForeignWords) {
      if (token_ == f.word) return std::string(f.hint);
    }
    return std::nullopt;
  }

  std::optional<std::string> punctuation() {
    if (token_ == ";") {
      return std::string(
          "declarations do not end with `;` in the accepted language; remove the `;`");
    }
    if (token_ == "^") {
      return std::string(
          "names need no `^` escape: keywords may be used as names as they are, so write the "
          "name without the `^`");
    }
    // The scan looks back past spaces and tabs. If the previous byte is a name byte, the "("
    // follows a type name, as in "Integer(" or "UInt8 (".
    if (token_ == "(") {
      // A range after an integer type: `Integer(0,100)`, `UInt8 (1, 12)`.
      std::uint32_t before = failure_.offset;
      while (before > 0 && (text_[before - 1] == ' ' || text_[before - 1] == '\t')) --before;
      if (before > 0 && is_name_byte(static_cast<unsigned char>(text_[before - 1]))) {
        return std::string(
            "integer ranges such as `Integer(0,100)` are not part of the accepted language; use "
            "a plain integer type such as `Int32` or `UInt8`");
      }
    }
    // A quote where a number was expected is read as a quoted enumerator value.
    if (token_ == "\"" && expects_number()) {
      return std::string(
          "enumerator values are numbers without quotes: write `= 1` or `= 0x01`, not `= \"1\"`");
    }
    // A stray "}" at file level. No "}" was expected here, but a top-level interface could start,
    // so there is no open block for it to close.
    if (token_ == "}" && expects_text("}") == nullptr &&
        expects_lead([](Rules r) { return r == Rules::interface; }, Rules::Grammar) != nullptr) {
      return std::string("this `}` closes nothing: remove it");
    }
    // Inside an enumeration, a comma or "=" reached as the token means the enumerator's line ended
    // before it.
    if (token_ == "," && inside(Rules::enumeration)) {
      return std::string(
          "a comma after an enumerator must stand on the same line as the enumerator");
    }
    if (token_ == "=" && inside(Rules::enumeration)) {
      return std::string("an enumerator's `=` and value must stand on the line of its name");
    }
    return std::nullopt;
  }

  // `@` inside annotation text, or an annotation that is not `@name: text`.
  std::optional<std::string> annotation() {
    // An annotation whose `@` matched (one merely tried at the offset has
    // not begun) and its block: the nearest of each on the stack.
    std::uint32_t annotation_start = 0;
    std::uint32_t block_start = 0;
    bool have_annotation = false;
    bool have_block = false;
    // Each expectation's frames are walked outward. The nearest annotation that began before the
    // offset (its `@` already matched) is taken first, then the enclosing annotation block. The
    // search stops at the first expectation that holds an annotation, even when no block frame was
    // recorded for it.
    for (const Expectation* e : expected_) {
      for (int level = 0; level < e->depth && !have_block; ++level) {
        const Frame& frame = e->context[level];
        if (frame.rule == Rules::annotation && frame.start < failure_.offset) {
          annotation_start = frame.start;
          have_annotation = true;
        } else if (frame.rule == Rules::annotation_block && have_annotation) {
          block_start = frame.start;
          have_block = true;
        }
      }
      if (have_annotation) break;
    }
    if (!have_annotation) return std::nullopt;
    // `@source-alias: ...`: a name with bytes that names do not take.
    std::uint32_t p = annotation_start + 1;
    const auto size = static_cast<std::uint32_t>(text_.size());
    while (p < size && (is_name_byte(static_cast<unsigned char>(text_[p])) || text_[p] == '-' ||
                        text_[p] == '.')) {
      ++p;
    }
    while (p < size && (text_[p] == ' ' || text_[p] == '\t')) ++p;
    if (p > failure_.offset && p < size && text_[p] == ':') {
      relate(annotation_start, p, "annotation name");
      return std::string(
          "annotation names are made of letters and `_` only, e.g. `@source_alias:`");
    }
    // Whether only blanks lie between the block's "<**" (block_start + 3 skips it) and this `@`.
    // If anything else lies there, this `@` sits inside another annotation's text.
    bool first = true;
    if (have_block) {
      for (std::uint32_t at = block_start + 3; at < annotation_start; ++at) {
        if (!is_blank_byte(text_[at])) first = false;
      }
    }
    if (!first) {
      relate(annotation_start, annotation_start + 1, "this `@` starts a new annotation");
      return std::string(
          "an `@` inside annotation text starts a new annotation, so the text cannot hold an "
          "`@`; rephrase the text without it (for example write `at`)");
    }
    return std::string(
        "an annotation is written `@name: text`, with a name of letters and `_` only");
  }

  // Constructs that must stay on one line, broken over two.
  std::optional<std::string> line_bound() {
    // Only when the token is a line break. The rule checks run in a fixed order, and the first
    // enclosing one-line construct found picks the message.
    if (!is_line_break(token_)) return std::nullopt;
    if (inside(Rules::import_model) || inside(Rules::import_namespace)) {
      return std::string(
          "an import must stand on one line: `import model \"file.fidl\"` or `import "
          "name.space.* from \"file.fidl\"`");
    }
    if (inside(Rules::attribute)) {
      return std::string("an attribute is written on one line: `attribute Type name`");
    }
    if (inside(Rules::typedef_)) {
      return std::string("a typedef is written on one line: `typedef Name is Type`");
    }
    if (inside(Rules::major) || inside(Rules::minor)) {
      return std::string("`major` and `minor` must have their number on the same line");
    }
    if (inside(Rules::package)) {
      return std::string("the package line is written `package name.space` on one line");
    }
    // A missing name after "struct", "enumeration" or "typeCollection": the name's first letter
    // failed, so the line ended before the name.
    for (const Expectation* e : expected_) {
      if (e->is_class && e->text == "A-Za-z_" && e->has(1) &&
          (e->rule(0) == Rules::type_dec || e->rule(0) == Rules::variable_name) &&
          (e->rule(1) == Rules::structure || e->rule(1) == Rules::enumeration ||
           e->rule(1) == Rules::type_collection)) {
        return "the name of a " + std::string(noun_of(e->rule(1))) +
               " must stand on the same line as " + quoted(keyword_of(e->rule(1)));
      }
    }
    return std::nullopt;
  }

  // A declaration keyword in a place that does not take it.
  std::optional<std::string> misplaced_declaration() {
    if (!is_word(token_)) return std::nullopt;
    const std::string word(token_);
    auto container_rule = [](Rules r) {
      return r == Rules::interface || r == Rules::type_collection;
    };
    // top_level means an interface or type collection could start here, which puts the failure at
    // file level. The other two flags mean a member could start inside that kind of body.
    const bool top_level = expects_lead(container_rule, Rules::Grammar) != nullptr;
    const bool in_type_collection = expects_lead(is_member, Rules::type_collection) != nullptr;
    const bool in_interface = expects_lead(is_member, Rules::interface) != nullptr;
    static constexpr std::array<Rules, 5> kMembers = {
        Rules::method, Rules::attribute, Rules::typedef_, Rules::structure, Rules::enumeration};
    for (Rules member : kMembers) {
      if (word != keyword_of(member)) continue;
      const std::string noun(noun_of(member));
      if (top_level) {
        std::string hint = noun[0] == 'e' ? "an " : "a ";
        hint.append(noun).append(" must stand inside an `interface { … }`");
        // Methods and attributes belong only in interfaces, so the type-collection alternative is
        // offered for type definitions alone.
        if (member != Rules::method && member != Rules::attribute) {
          hint.append(" or a `typeCollection Name { … }`");
        }
        return hint;
      }
      if (in_type_collection && (member == Rules::method || member == Rules::attribute)) {
        return "type collections hold only typedefs, structures and enumerations; move the " +
               noun + " into an interface";
      }
    }
    if (word == "version" && (in_interface || in_type_collection)) {
      return std::string(
          "the `version` block must come first in the body, before every other declaration");
    }
    if (word == "import" && top_level) {
      return std::string(
          "imports must come right after the package line, before the first interface or type "
          "collection");
    }
    // "package" met where no package line is expected can only be a second one.
    if (word == "package" && !missing_package_expected()) {
      return std::string("a file has exactly one `package` line, at its top");
    }
    const Expectation* close = expects_text("}");
    // "}" was expected with method as its second frame, and no `in` block could start here. The
    // method has moved past the point where `in` is read, so an `in` after `out` lands here.
    if (word == "in" && close != nullptr && close->has(1) && close->rule(1) == Rules::method &&
        expects_lead([](Rules r) { return r == Rules::input_params; }, Rules::method) == nullptr) {
      return std::string("the `in` block must come before the `out` block");
    }
    return std::nullopt;
  }

  // The literal "package" was tried by the package rule at the offset, so the package line has not
  // been read yet.
  bool missing_package_expected() const {
    for (const Expectation* e : expected_) {
      if (!e->is_class && e->rule(0) == Rules::package && e->text == "package") return true;
    }
    return false;
  }

  std::optional<std::string> missing_package() {
    if (!missing_package_expected()) return std::nullopt;
    if (token_ == "Package" || token_ == "PACKAGE") return std::nullopt;  // left to typo()
    return std::string(
        "a file starts with its package line, `package name.space`; only blank lines and "
        "comments may come before it");
  }

  // A word one or two edits away from an expected keyword.
  std::optional<std::string> typo() {
    // One-letter words are skipped. The allowed distance is 1 for keywords of up to four bytes and
    // 2 for longer ones. "Method" against "method" is caught by the case check first; "interace"
    // against "interface" is distance 1, within 2.
    if (!is_word(token_) || token_.size() < 2) return std::nullopt;
    const std::string word_lower = lower(token_);
    for (const Expectation* e : expected_) {
      if (e->is_class || !is_word(e->text) || e->text.size() < 2) continue;
      if (e->text == token_) continue;
      if (lower(e->text) == word_lower) {
        return "keywords are case-sensitive: write " + quoted(e->text);
      }
      const std::size_t limit = e->text.size() <= 4 ? 1 : 2;
      if (edit_distance(token_, e->text, limit) <= limit) {
        return "did you mean " + quoted(e->text) + "?";
      }
    }
    return std::nullopt;
  }

  // A `}` was expected at a declaration keyword or at the end of the text.
  std::optional<std::string> unclosed_bracket() {
    // close->rule(1) is the rule whose body is still open. It was invoked before any leading
    // blanks, comments and annotation block, so skip_to_keyword is used to point at its keyword.
    const Expectation* close = expects_text("}");
    if (close == nullptr || !close->has(1)) return std::nullopt;
    const bool at_end = token_.empty();
    const bool at_declaration = token_ == "interface" || token_ == "typeCollection" ||
                                token_ == "method" || token_ == "attribute" || token_ == "struct" ||
                                token_ == "typedef" || token_ == "enumeration" || token_ == "<**";
    if (!at_end && !at_declaration) return std::nullopt;
    const Rules open = close->rule(1);
    const std::uint32_t keyword = skip_to_keyword(text_, close->context[1].start);
    // The related span covers the keyword itself, such as "interface", as token_at reads it.
    const std::uint32_t keyword_end =
        keyword + static_cast<std::uint32_t>(token_at(text_, keyword).size());
    const std::string noun(noun_of(open));
    relate(keyword, keyword_end, "this " + noun + " is not closed");
    if (at_end) {
      return "the " + noun + " that starts on " + line_text(keyword) +
             " is not closed: add its `}`";
    }
    return "a `}` is probably missing before this: the " + noun + " that starts on " +
           line_text(keyword) + " is still open here";
  }

  std::string_view text_;
  const FarthestFailure& failure_;
  const std::vector<const Expectation*>& expected_;
  std::string_view token_;
  Diagnostic& out_;
};

}  // namespace

Diagnostic syntax_error(std::string_view text, const FarthestFailure& failure) {
  Diagnostic out;
  out.code = Code::kSyntax;
  const auto size = static_cast<std::uint32_t>(text.size());
  // Clamping keeps the span and token within the text even if the offset lies past it. At the end
  // of the text start == end and `found` stays unset.
  const std::uint32_t offset = std::min(failure.offset, size);
  const std::string_view token = token_at(text, offset);
  out.start = offset;
  out.end = offset + static_cast<std::uint32_t>(token.size());
  if (!token.empty()) out.found = std::string(token);

  // A run given up at the depth limit records no expectations, so a fixed message stands in for
  // the expected set.
  if (failure.abandoned) {
    out.message = "the text nests more than " + std::to_string(kMaxRuleDepth) +
                  " rules deep here, more than the parser follows";
    out.hint =
        "a long chain of exponents such as `1e1e1e…` nests one level per `e`; enumerator values "
        "are plain unsigned integers";
    return out;
  }

  // What the reader is told was expected: what belongs to blanks and
  // comments only is left out, unless nothing else failed here.
  std::vector<const Expectation*> shown;
  // Blank-only expectations are left out. If nothing else failed here (for instance, only a
  // comment could continue), all of them are kept so the message is not empty.
  for (const Expectation& e : failure.expected) {
    if (!e.blank) shown.push_back(&e);
  }
  if (shown.empty()) {
    for (const Expectation& e : failure.expected) shown.push_back(&e);
  }

  // Different rules can try the same literal, so the displayed texts are de-duplicated, keeping
  // the order of first trial.
  for (const Expectation* e : shown) {
    std::string item = element_text(*e);
    if (std::find(out.expected.begin(), out.expected.end(), item) == out.expected.end()) {
      out.expected.push_back(std::move(item));
    }
  }

  std::vector<std::string> phrases;
  for (const Expectation* e : shown) {
    std::string phrase = phrase_of(*e, offset);
    if (phrase.empty()) continue;
    if (std::find(phrases.begin(), phrases.end(), phrase) == phrases.end()) {
      phrases.push_back(std::move(phrase));
    }
  }
  // When every phrase came out empty (only name continuations failed), the first expected
  // element's text stands in.
  if (phrases.empty() && !out.expected.empty()) phrases.push_back(out.expected.front());
  // A closing bracket reads best first: "expected `}` or a member declaration".
  const auto close = std::find(phrases.begin(), phrases.end(), "`}`");
  if (close != phrases.end()) std::rotate(phrases.begin(), close, close + 1);

  // Phrases are empty only when out.expected is empty too, that is, when nothing was recorded at
  // the offset.
  if (phrases.empty()) {
    out.message = "unexpected " + describe_found(token);
  } else {
    out.message = "expected " + join_alternatives(phrases) + ", found " + describe_found(token);
  }
  // The finder sees the same filtered list as the message, so its hints match what the reader was
  // told was expected.
  HintFinder finder(text, failure, shown, token, out);
  out.hint = finder.find();
  return out;
}

}  // namespace kelvane::diagnose

// Deterministic generators of parser inputs: well-formed files in the style of
// real interface descriptions (annotations, comments, versions, methods,
// attributes, structures, enumerations with every kind of number, typedefs,
// tabs, spaces and CRLF line ends) and mutations of them (byte edits,
// deletions, insertions of grammar tokens). The same seed always gives the
// same text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvane::testing {

// A small deterministic random source (xorshift64*), the same everywhere.
class Random {
 public:
  // The state starts at the seed times an odd constant plus one, so seed 0 still starts at 1; the
  // shift-xor steps would keep a zero state at zero for ever, so the state has to start nonzero
  // for the sequence to move.
  explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  // One xorshift64* step: three shift-xors scramble the stored state, and only the returned value
  // is multiplied by the constant, with wraparound, so the stored state is never the multiplied
  // output.
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }
  // A number in [0, n).
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
  // True for `percent` of the hundred values 0 to 99: chance(15) succeeds when below(100) gives 0
  // to 14, chance(0) never succeeds and chance(100) always does.
  bool chance(std::uint32_t percent) { return below(100) < percent; }
  template <std::size_t N>
  const char* pick(const char* const (&items)[N]) {
    // N is the array's length, so it is at least 1 and below never takes the modulo of zero.
    return items[below(N)];
  }

 private:
  // Every draw advances it, so the text depends on the exact order and number of calls made on it.
  std::uint64_t state_;
};

// Appends to out_ while walking a file's structure and takes every choice from rng_. Adding,
// removing or moving one draw changes every later choice, and so the text of every seed.
class FidlGenerator {
 public:
  // Drawn once for the generator's whole life: about 15 percent of seeds end lines with CRLF, and
  // half of them indent with a tab.
  explicit FidlGenerator(std::uint64_t seed) : rng_(seed) {
    newline_ = rng_.chance(15) ? "\r\n" : "\n";
    indent_unit_ = rng_.chance(50) ? "\t" : "    ";
  }

  // A whole file with about `members` members spread over its containers.
  std::string file(std::uint32_t members) {
    // Only the text is reset; serial_ keeps counting, so a second file from the same generator
    // numbers its names on from where the first stopped.
    out_.clear();
    if (rng_.chance(40)) line_comment(0);
    if (rng_.chance(30)) block_comment(0);
    out_ += "package org.example.";
    name();
    tail();
    for (std::uint32_t i = rng_.below(4); i > 0; --i) import_line();
    nl();
    std::uint32_t left = members;
    while (left > 0) {
      // Each pass puts 1 to min(left, 12) members into one container, so `here` never exceeds
      // `left` and the loop stops exactly at 0. With 5 members, a draw of 2 gives here 3 and
      // leaves 2 for later containers; 0 members writes no container.
      const std::uint32_t here = 1 + rng_.below(left < 12 ? left : 12);
      container(here);
      left -= here;
    }
    return out_;
  }

 private:
  void nl() { out_ += newline_; }
  void indent(int depth) {
    for (int i = 0; i < depth; ++i) out_ += indent_unit_;
  }
  // LINE_TAIL material then the line end.
  void tail() {
    if (rng_.chance(10)) out_ += ' ';
    if (rng_.chance(10)) {
      out_ += " // ";
      words(3);
    }
    nl();
  }
  void words(std::uint32_t at_most) {
    static const char* const kWords[] = {"the",     "value", "of", "a",  "status", "request",
                                         "returns", "id",    "é",  "é€", "x*y",    "1.5"};
    // One to at_most words with single blanks between them and none after the last; the non-ASCII
    // words reach only comments and annotation contents, because names come from name().
    for (std::uint32_t i = 1 + rng_.below(at_most); i > 0; --i) {
      out_ += rng_.pick(kWords);
      if (i > 1) out_ += ' ';
    }
  }
  void name() {
    static const char* const kNames[] = {"Status", "value", "Request", "id",      "_hidden",
                                         "Map2",   "x",     "inMode",  "outValue"};
    out_ += rng_.pick(kNames);
    // No stem is a prefix of another and every name carries the running serial, so names never
    // repeat within one generator and never equal a keyword.
    out_ += std::to_string(serial_++);
  }
  void type_name() {
    static const char* const kTypes[] = {"UInt8",  "Int32",  "String",     "Boolean",
                                         "Double", "UInt64", "ByteBuffer", "Float"};
    if (rng_.chance(60)) {
      out_ += rng_.pick(kTypes);
    } else {
      if (rng_.chance(40)) out_ += "Types.";
      name();
    }
    // 15 percent of types get an array suffix, and one in five of those is written with a blank
    // before and between the brackets.
    if (rng_.chance(15)) out_ += rng_.chance(80) ? "[]" : " [ ]";
  }
  void line_comment(int depth) {
    indent(depth);
    out_ += "// ";
    words(6);
    nl();
  }
  void block_comment(int depth) {
    indent(depth);
    out_ += "/* ";
    words(5);
    // In 40 percent of block comments the text goes on to a second line starting with " * ", and
    // the closing mark then sits on a third line at the same indent.
    if (rng_.chance(40)) {
      nl();
      indent(depth);
      out_ += " * ";
      words(5);
      nl();
      indent(depth);
    }
    out_ += " */";
    nl();
  }
  void maybe_comment(int depth) {
    if (rng_.chance(12)) line_comment(depth);
    if (rng_.chance(6)) block_comment(depth);
  }
  void annotation_block(int depth) {
    static const char* const kNames[] = {"description", "author", "details", "see"};
    indent(depth);
    out_ += "<**";
    // One or two annotations, each started on a new indented line or after a blank; the name is
    // followed by a colon with or without blanks, and the content may go on to one more line.
    for (std::uint32_t i = 1 + rng_.below(2); i > 0; --i) {
      if (rng_.chance(50)) {
        nl();
        indent(depth + 1);
      } else {
        out_ += ' ';
      }
      out_ += '@';
      out_ += rng_.pick(kNames);
      out_ += rng_.chance(70) ? " : " : ":";
      words(8);
      if (rng_.chance(30)) {
        nl();
        indent(depth + 1);
        words(8);
      }
    }
    if (rng_.chance(50)) {
      nl();
      indent(depth);
    } else {
      out_ += ' ';
    }
    out_ += "**>";
    nl();
  }
  void maybe_annotation(int depth) {
    if (rng_.chance(35)) annotation_block(depth);
  }
  void import_line() {
    if (rng_.chance(50)) {
      out_ += "import model \"";
      name();
      out_ += ".fidl\"";
    } else {
      out_ += "import org.";
      name();
      out_ += ".* from \"";
      name();
      out_ += ".fidl\"";
    }
    tail();
  }
  void open(int depth) {
    // The opening bracket stays on the same line in 80 percent of cases and goes on the next line
    // otherwise.
    out_ += rng_.chance(80) ? " {" : "\n{";
    if (depth < 0) return;
    tail();
  }
  void close(int depth) {
    indent(depth);
    out_ += '}';
    tail();
  }
  void container(std::uint32_t members) {
    nl();
    maybe_comment(0);
    maybe_annotation(0);
    const bool is_interface = rng_.chance(70);
    out_ += is_interface ? "interface " : "typeCollection ";
    name();
    open(0);
    // The version block, when drawn, comes before every member, since the grammar rejects a
    // version placed after a member.
    if (rng_.chance(70)) {
      indent(1);
      out_ += "version { major ";
      out_ += std::to_string(rng_.below(10));
      out_ += " minor ";
      out_ += std::to_string(rng_.below(10));
      out_ += " }";
      tail();
    }
    for (std::uint32_t i = 0; i < members; ++i) {
      nl();
      maybe_comment(1);
      maybe_annotation(1);
      // A type collection draws only 0 to 2, so it gets typedefs, structs and enumerations;
      // methods and attributes go only into interfaces, as the grammar rejects an attribute in a
      // type collection.
      switch (rng_.below(is_interface ? 5 : 3)) {
        case 0:
          typedef_line();
          break;
        case 1:
          structure();
          break;
        case 2:
          enumeration();
          break;
        case 3:
          method();
          break;
        default:
          attribute();
          break;
      }
    }
    close(0);
  }
  void typedef_line() {
    indent(1);
    out_ += "typedef ";
    name();
    out_ += " is ";
    type_name();
    tail();
  }
  void attribute() {
    indent(1);
    out_ += "attribute ";
    type_name();
    out_ += ' ';
    name();
    tail();
  }
  void fields(int depth, std::uint32_t at_most) {
    // Zero to at_most fields, so a struct or a parameter block may be empty.
    for (std::uint32_t i = rng_.below(at_most + 1); i > 0; --i) {
      maybe_comment(depth);
      if (rng_.chance(10)) annotation_block(depth);
      indent(depth);
      type_name();
      out_ += ' ';
      name();
      tail();
    }
  }
  void structure() {
    indent(1);
    out_ += "struct ";
    name();
    open(1);
    fields(2, 6);
    close(1);
  }
  void number() {
    // Values 6 and 7 both fall to default, so plain integers come up in 2 of 8 draws; case 0 puts
    // only decimal digits between 0x and F, and case 5 keeps a blank between the sign and the
    // number.
    switch (rng_.below(8)) {
      case 0:
        out_ += "0x" + std::to_string(rng_.below(100)) + "F";
        break;
      case 1:
        out_ += "0b101";
        break;
      case 2:
        out_ += std::to_string(rng_.below(1000)) + "." + std::to_string(rng_.below(100));
        break;
      case 3:
        out_ += "-" + std::to_string(rng_.below(100));
        break;
      case 4:
        out_ += "1e3";
        break;
      case 5:
        out_ += "+ 2.5E-1";
        break;
      default:
        out_ += std::to_string(rng_.below(100000));
        break;
    }
  }
  void enumeration() {
    indent(1);
    out_ += "enumeration ";
    name();
    open(1);
    for (std::uint32_t i = rng_.below(8); i > 0; --i) {
      maybe_comment(2);
      if (rng_.chance(10)) annotation_block(2);
      indent(2);
      name();
      if (rng_.chance(60)) {
        out_ += rng_.chance(80) ? " = " : "=";
        number();
      }
      // There is no comma after the last enumerator (i is 1 then), and the comma stays at the end
      // of its enumerator's line, because a comma starting the next line is rejected.
      if (i > 1 && rng_.chance(50)) out_ += ',';
      tail();
    }
    close(1);
  }
  void method() {
    indent(1);
    out_ += "method ";
    name();
    open(1);
    // When both are drawn, `in` is written before `out`, the only order the grammar accepts.
    if (rng_.chance(70)) {
      indent(2);
      out_ += "in";
      open(2);
      fields(3, 4);
      close(2);
    }
    if (rng_.chance(50)) {
      indent(2);
      out_ += "out";
      open(2);
      fields(3, 3);
      close(2);
    }
    close(1);
  }

  Random rng_;
  std::string out_;
  std::string newline_;
  std::string indent_unit_;
  std::uint32_t serial_ = 0;
};

// `text` with a few random edits: bytes replaced, spans deleted, grammar
// tokens inserted.
inline std::string mutate(std::string text, Random& rng) {
  // Grammar tokens and pieces of them, blanks and line ends, and two non-ASCII byte sequences, so
  // mutations give both near-valid texts and bytes outside the name alphabet.
  static const char* const kTokens[] = {
      "{",           "}",        "/*",  "*/",        "//",      "\n",        "\r",
      " ",           "\t",       "<**", "**>",       "@",       ":",         "=",
      ",",           ".",        ".*",  "[]",        "[",       "\"",        "1e",
      "0x",          "0b",       "-",   "1.5",       "e1",      "interface", "typeCollection",
      "method",      "in",       "out", "version",   "major 1", "minor 0",   "struct",
      "enumeration", "typedef",  "is",  "attribute", "import",  "model",     "from",
      "package a",   "\xC3\xA9", "\xFF"};
  // One to three edits; each takes its position in [0, size], so an insertion can land after the
  // last byte.
  const std::uint32_t edits = 1 + rng.below(3);
  for (std::uint32_t e = 0; e < edits; ++e) {
    const auto at = rng.below(static_cast<std::uint32_t>(text.size() + 1));
    switch (rng.below(3)) {
      case 0:
        // A replacement drawn at the end position does nothing, and the new byte is 0 to 127, so
        // replacements never add non-ASCII bytes.
        if (at < text.size()) text[at] = static_cast<char>(rng.below(128));
        break;
      case 1:
        // `at` never exceeds the size and erase clamps the count to the bytes left, so a span that
        // runs past the end just cuts the text short.
        text.erase(at, 1 + rng.below(8));
        break;
      default:
        text.insert(at, rng.pick(kTokens));
        break;
    }
  }
  return text;
}

}  // namespace kelvane::testing

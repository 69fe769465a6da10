// UTF-8 helpers: validation of whole files, decoding of one code point at a
// time, lossy decoding of paths and encoding of code points.
//
// Well-formedness follows the Unicode standard (table "Well-Formed UTF-8 Byte
// Sequences"): no overlong forms, no surrogates (U+D800..U+DFFF), nothing above
// U+10FFFF. Used by file reading (validation), rendering (escapes) and the
// Python layer (paths turned into text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvane {

// One step of decoding.
struct DecodedChar {
  char32_t code_point;   // the decoded code point; 0 when !valid
  std::uint32_t length;  // bytes consumed: the character's length, or the length
                         // of the maximal subpart of an ill-formed sequence (>= 1)
  bool valid;
};

// Decodes the character that starts at text[pos]; requires pos < text.size().
// On an ill-formed sequence, `length` covers its maximal subpart: the longest
// prefix of a well-formed sequence that is present (at least one byte), which
// is the unit that lossy decoding replaces by one U+FFFD.
DecodedChar decode_next(std::string_view text, std::size_t pos);

// True when the whole text is well-formed UTF-8. Skips ASCII a word at a time,
// since it runs over every file read.
bool is_valid_utf8(std::string_view text);

// The text with each maximal subpart of an ill-formed sequence replaced by
// U+FFFD (the replacement practice the Unicode standard recommends, the same as
// Python's bytes.decode("utf-8", "replace")). Valid text comes back unchanged.
std::string decode_lossy(std::string_view text);

// Appends the UTF-8 encoding of `code_point` (at most U+10FFFF, not a surrogate).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace kelvane

// Diagnostic: what is wrong with one file, where, and what to do about it.
// The data of a compiler-style report (span, stable code, message, expected
// set, found token, hint, related places); rendering it is left to the tools.
//
// Built by the diagnostic engine (diagnose.h) and read by the tools binding
// and the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::diagnose {

// One code per kind of problem; the texts ("E001", ...) are stable.
enum class Code : std::uint8_t {
  kUnreadable,               // E001: the file cannot be read (missing, not regular, too large, ...)
  kNotUtf8,                  // E002: the file's bytes are not UTF-8
  kSyntax,                   // E100: the text does not parse
  kDuplicateInterface,       // E101
  kDuplicateTypeCollection,  // E102
  kDuplicateAttribute,       // E103
  kDuplicateMethod,          // E104
  kDuplicateStructure,       // E105
  kDuplicateEnumeration,     // E106
  kDuplicateTypeDef,         // E107
  kDuplicateEnumerator,      // E108
  kDuplicateField,           // E109: two fields of one structure
  kDuplicateParameter,       // E110: two parameters of one `in` or `out` block
  kBadNumber,                // E120: a number that is not an unsigned 64-bit integer
  kNamelessTypeCollection,   // E121
  kEmptyAnnotation,          // E122: `@name:` with nothing after the colon
  // Warnings of the whole language's reading: forms the module's reader
  // accepts that Franca's reference tooling writes differently.
  kKeywordAsName,            // W101: a keyword as a name, without `^`
  kArrayTypedef,             // W102: `typedef X is T[]` for an array type
  kArrayTypeRef,             // W103: `T[]` where Franca takes a type name only
  kGluedKeyword,             // W104: a keyword written without a blank before its name
};

// Whether a code's diagnostics are warnings (W...), not errors.
bool is_warning(Code code);

// "E001", "E100", ...
std::string_view code_text(Code code);

// Another place that belongs to a diagnostic, e.g. the first declaration of
// a duplicate name.
struct Related {
  std::uint32_t start = 0;  // byte offsets into the text
  std::uint32_t end = 0;
  std::string message;
};

struct Diagnostic {
  Code code = Code::kSyntax;
  // The span of what is wrong, byte offsets into the text (start <= end <=
  // its length); 0, 0 for a file that could not be read or decoded.
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::string message;
  // For a syntax error: every literal and named byte class the grammar tried
  // at `start`, as shown to a reader ("`}`", "a digit"); empty otherwise.
  std::vector<std::string> expected;
  // For a syntax error: the text at `start` ([start, end)); nothing at the
  // end of the text.
  std::optional<std::string> found;
  // What to write instead, or why the construct is not accepted.
  std::optional<std::string> hint;
  std::vector<Related> related;
};

}  // namespace kelvane::diagnose

// What may be typed at a cursor, read from the syntax tree of the text before
// it: the place the cursor stands in (a type, the keywords of a member list,
// a keyword one construct expects next, an annotation name, or nothing, as in
// a comment or a string) and where the word being typed starts. Used by the
// tools' completion (kelvane_tools._native.completion_context).
#pragma once

#include <cstdint>
#include <string_view>

namespace kelvane::syntax {

enum class CompletionPlace : std::uint8_t {
  kNothing,         // a name of the user's choosing, a comment, a string, a value
  kType,            // a type reference
  kFile,            // the keywords of the file level
  kInterface,       // the members of an interface
  kTypeCollection,  // the members of a type collection
  kMethod,          // `in`, `out`, `error`
  kBroadcast,       // `out`
  kVersion,         // `major`, `minor`
  kPublic,          // the kinds of type `public` may stand before
  kImport,          // `model` after `import`
  kFrom,            // `from` after an import's `name.*`
  kIs,              // `is` after `typedef Name`
  kOf,              // `of` after `array Name`
  kTo,              // `to` after a map's key type
  kAnnotation,      // an annotation's name after `@`
  kValue,           // a constant's value: `Enumeration.` asks for its enumerators
};

// The names the tools spell the places with, in order.
inline constexpr std::string_view kCompletionPlaceNames[] = {
    "nothing", "type", "file", "interface", "typeCollection", "method", "broadcast", "version",
    "public", "import", "from", "is", "of", "to", "annotation", "value"};

struct CompletionContext {
  CompletionPlace place = CompletionPlace::kNothing;
  // Where the word being typed starts (a byte offset; the cursor when none
  // is): a name, or a dotted name up to the cursor (`Types.Zo`, `Types.`).
  std::uint32_t prefix_start = 0;
  // For the members of a container: it holds a version or a member already,
  // so a version may not come.
  bool filled = false;
};

// The context of a cursor at the end of `before` (the text up to the cursor;
// shorter than 4 GiB).
CompletionContext completion_context(std::string_view before);

}  // namespace kelvane::syntax

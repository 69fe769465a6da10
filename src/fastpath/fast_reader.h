// The fast reader: one pass from the text of a file straight to its model
// records, without a parse tree. It accepts only texts it is certain of, and
// for those it builds exactly the FidlFile that parse() plus
// collect_fidl_file() would build: the same records in the same order, the
// same texts (views into the same buffer) and the same start and end
// positions. On anything else it declines and builds nothing; the caller then
// runs the parse engine and the collectors, which stay the definition of the
// language and the only source of errors, messages and the failure line.
//
// It declines on every text the engine or the collectors reject, and also on
// texts it does not want to handle although they are valid: numbers other
// than plain unsigned decimal, hexadecimal ("0x") and binary ("0b") values
// within 64 bits, an array suffix on a package or import name, and texts long
// enough to come near the engine's limits. Declining is always safe; accepting
// is a promise of identity, checked by the differential fuzz target
// (fuzz/fastpath_diff_fuzzer.cpp) and tests/cpp/fastpath_test.cpp.
//
// Used by the load pipeline before the engine; never writes anything.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "collect/records.h"

namespace kelvane {

// Why the fast reader declined (or kNone when it accepted).
enum class FastDecline : std::uint8_t {
  kNone = 0,
  // The text is longer than the reader handles (see kFastReaderMaxBytes).
  kTooLarge,
  // The engine would reject the text, or the reader cannot be sure it would
  // not: a construct the reader does not follow ends the attempt here.
  kSyntax,
  // A number other than a plain unsigned decimal, hex or binary value that
  // fits in 64 bits (a sign, a fraction, an exponent, an overflow).
  kNumber,
  // A valid but unusual form the reader leaves to the engine (an array suffix
  // on the package name or on a namespace import).
  kUnusual,
  // Two declarations of one name in a list whose names must be unique.
  kDuplicate,
  // A type collection without a name.
  kUnnamed,
  // An annotation whose content is empty.
  kEmptyAnnotation,
};

// The name of a decline reason ("none", "too large", "syntax", ...).
std::string_view fast_decline_name(FastDecline reason);

// Texts from this length up are left to the engine: every kept parse-tree node
// covers at least one byte and accepted trees nest about a dozen deep, so
// shorter texts stay far from the engine's 32-bit node limit.
inline constexpr std::size_t kFastReaderMaxBytes = std::size_t{1} << 28;

struct FastRead {
  std::optional<FidlFile> file;  // present when the reader accepted
  FastDecline reason = FastDecline::kNone;
  std::uint32_t position = 0;  // byte offset where it declined
};

// False when the environment variable KELVANE_NO_FAST_READER is set to a
// non-empty value when this is first called: the load pipeline then runs the
// engine alone, as the build before the fast reader did. For the benchmark's
// figures of that build and for the tests that hold both paths against each
// other; nothing else sets it.
bool fast_reader_enabled();

// Reads the UTF-8 text `*source`. On acceptance the returned file holds
// `source` and its records view it. Throws only std::bad_alloc, as the
// collectors do.
FastRead read_fidl_fast(SourceText source);

}  // namespace kelvane

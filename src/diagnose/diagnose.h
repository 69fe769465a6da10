// The diagnostic engine's entry points: why a text or file does not load,
// told the way a compiler tells it (see diagnostic.h).
//
// Each runs the module's own steps (read, UTF-8 check, parse, collect) and
// stops at the first that fails, so it reports exactly the texts the module
// rejects and accepts the others; only after a failure does it do more work
// (the farthest-failure run of the grammar for a text that does not parse).
// Nothing is written anywhere. Used by the tools binding, the fuzz target and
// the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collect/fidl_error.h"
#include "diagnose/diagnostic.h"
#include "syntax/syntax_tree.h"

namespace kelvane::diagnose {

// Which language a text is held against: the subset the module reads
// (exactly its acceptance, codes and hints), or the whole of Franca IDL as
// the whole-language front end reads it (syntax/).
enum class Dialect : std::uint8_t { kModule, kFranca };

// The diagnostics of `text`: empty when it loads, else one for the first
// step that fails: E002 (not UTF-8), E100 (does not parse) or the collection
// error (E101 to E122).
std::vector<Diagnostic> diagnose_text(std::string_view text);
// The same in `dialect`. In the whole language: the front end's syntax errors
// (E100, one per error: reading goes on after each) and warnings (W101 to
// W104); for a text without syntax errors, the module's collection errors
// that hold in Franca too (E101 to E110, duplicate names). The module's
// limits that Franca does not have (anonymous type collections, enumerator
// values other than unsigned numbers, empty annotations) are no errors there.
std::vector<Diagnostic> diagnose_text(std::string_view text, Dialect dialect);

// The same in the whole language, from what was found already: the front
// end's `problems` of the text, and (asked for only when none of them is an
// error) `collection`, the module's collection error of the same text (null
// when the module loads it or its grammar refuses it). So a file whose
// syntax tree and module load a caller keeps is not read again.
std::vector<Diagnostic> franca_diagnostics(const std::vector<syntax::Problem>& problems,
                                           const Diagnostic* collection);

// The diagnostic (E001, or E002 for bytes that are not UTF-8) of a file that
// read_file or read_regular_file failed to read with `error`.
Diagnostic read_failure(const FidlError& error);

// The module's diagnostic (E100) of a UTF-8 text its grammar refuses: where
// the grammar failed farthest, with what it expected there.
Diagnostic grammar_error(std::string_view text);

struct FileDiagnosis {
  // The file's text when it could be read and is UTF-8.
  std::optional<std::string> text;
  std::vector<Diagnostic> diagnostics;
};

// Reads the file named by `path` (operating-system bytes) as the module does
// (regular files only; a FIFO is never waited for) and diagnoses its text. A
// file that cannot be read, or is too large to hold, gives E001 and one that
// is not UTF-8 gives E002, both with the span 0, 0 and no text.
FileDiagnosis diagnose_file(std::string_view path, Dialect dialect = Dialect::kModule);

}  // namespace kelvane::diagnose

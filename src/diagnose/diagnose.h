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

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnose/diagnostic.h"

namespace kelvane::diagnose {

// The diagnostics of `text`: empty when it loads, else one for the first
// step that fails: E002 (not UTF-8), E100 (does not parse) or the collection
// error (E101 to E122).
std::vector<Diagnostic> diagnose_text(std::string_view text);

struct FileDiagnosis {
  // The file's text when it could be read and is UTF-8.
  std::optional<std::string> text;
  std::vector<Diagnostic> diagnostics;
};

// Reads the file named by `path` (operating-system bytes) as the module does
// (regular files only; a FIFO is never waited for) and diagnoses its text. A
// file that cannot be read, or is too large to hold, gives E001 and one that
// is not UTF-8 gives E002, both with the span 0, 0 and no text.
FileDiagnosis diagnose_file(std::string_view path);

}  // namespace kelvane::diagnose

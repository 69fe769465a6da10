// The load pipeline: read -> UTF-8 check -> parse -> collect, written once.
// The module's entry points, the tools, the fuzz target, the benchmark and
// the tests load through these functions instead of chaining the steps
// themselves.
//
// Each load tries the fast reader first (fastpath/fast_reader.h) and runs
// parse + collect for whatever it declines, so results and errors are those
// of parse + collect. Nothing here writes anything. A text that does not parse fails with
// FileParseFailed or SourceParseFailed, which carry the ParseFailure
// (FidlError::parse_failure()); the module writes the failure line from it
// (load/failure_line.h) before it raises.
#pragma once

#include <string>
#include <string_view>

#include "collect/fidl_error.h"
#include "collect/records.h"

namespace kelvane {

// The model of source text given in memory (UTF-8, as the encoding of a
// Python str always is). The FidlFile keeps `text` as its source buffer.
// Fails with SourceParseFailed (holding `text`) when it does not parse, or
// with the first error of collection.
Result<FidlFile> load_text(std::string text);
// The same for a text that stays where the caller keeps it (see SourceText):
// it is not copied unless it fails to parse.
Result<FidlFile> load_text(SourceText text);

// The model of the file at `path` (operating-system bytes). The file is read
// by read_file (regular files only, never blocking on a FIFO), which fails
// with FileReadFailed, also for bytes that are not UTF-8. Then as load_text,
// except that a text that does not parse fails with FileParseFailed holding
// `path`.
Result<FidlFile> load_file(std::string_view path);

}  // namespace kelvane

/*
 * Checks a text or file in the order the module itself would refuse it and turns the first failure
 * into a diagnostic. diagnose_file refuses a regular file too large for 32-bit offsets before
 * reading it, reads it while catching an allocation failure, maps a read error through
 * read_failure, then hands the text on. diagnose_text rejects oversized and non-UTF-8 text, runs
 * the module's load, and on failure picks grammar_error when the error carries a parse failure and
 * collection_error otherwise.
 */
#include "diagnose/diagnose.h"

#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <utility>

#include "collect/fidl_error.h"
#include "collect/read_file.h"
#include "common/utf8.h"
#include "diagnose/collection_error.h"
#include "diagnose/farthest_failure.h"
#include "diagnose/syntax_error.h"
#include "load/load.h"
#include "parser/parse.h"

namespace kelvane::diagnose {

namespace {

// Offsets are kept as 32-bit values, so 4294967295 bytes is the largest text accepted, and a 4 GiB
// text (4294967296 bytes) is refused.
constexpr std::uint64_t kMaxTextSize = std::numeric_limits<std::uint32_t>::max();

Diagnostic unplaced(Code code, std::string message) {
  Diagnostic out;
  out.code = code;
  out.message = std::move(message);
  return out;
}

// The offset of the first byte that is not part of well-formed UTF-8.
std::size_t first_invalid_byte(std::string_view text) {
  // Reached only after is_valid_utf8 has failed, so the loop stops inside the text. For example,
  // with "ab\xC3(" the two ASCII bytes pass, C3 followed by "(" is ill-formed, and the result is
  // 2.
  std::size_t pos = 0;
  while (pos < text.size()) {
    const DecodedChar c = decode_next(text, pos);
    if (!c.valid) break;
    pos += c.length;
  }
  return pos;
}

Diagnostic read_error(const IoError& io) {
  // A read that failed on the file's bytes is reported as E002, with no position.
  if (io.kind == "InvalidData") {
    return unplaced(Code::kNotUtf8, "the file is not valid UTF-8");
  }
  std::string reason = io.message;
  // A custom InvalidInput error with the message "not a regular file" gets its own wording; any
  // other custom InvalidInput message is reported as a NUL byte in the path.
  if (io.form == IoError::Form::Custom && io.kind == "InvalidInput") {
    reason = io.message == "not a regular file" ? "it is not a regular file"
                                                : "the path holds a NUL byte";
  }
  return unplaced(Code::kUnreadable, "cannot read the file: " + reason);
}

}  // namespace

Diagnostic read_failure(const FidlError& error) {
  // A payload other than a read failure still gives E001, with a generic reason.
  const auto* failed = std::get_if<errors::FileReadFailed>(&error.payload());
  return failed ? read_error(failed->io) : unplaced(Code::kUnreadable, "cannot read the file");
}

Diagnostic grammar_error(std::string_view text) {
  const FarthestFailure farthest = find_farthest_failure(text);
  // The farthest-failure run matched the whole text without giving up, yet the module's parse
  // failed, so no place in the text can be blamed.
  if (!farthest.abandoned && farthest.matched && farthest.end == text.size()) {
    // The parse gave up where this run did not: it outgrew a limit this run
    // does not have (a tree beyond 32-bit indices) or met the stack limit
    // with larger frames.
    return unplaced(Code::kSyntax, "the text is too large or nests too deeply to be parsed here");
  }
  return syntax_error(text, farthest);
}

std::vector<Diagnostic> diagnose_text(std::string_view text) {
  std::vector<Diagnostic> out;
  // Checked before the UTF-8 scan, so a huge text is refused without being scanned.
  if (text.size() > kMaxTextSize) {
    out.push_back(unplaced(Code::kSyntax, "texts of 4 GiB or more are not supported"));
    return out;
  }
  if (!is_valid_utf8(text)) {
    out.push_back(unplaced(Code::kNotUtf8,
                           "the text is not valid UTF-8 (first invalid byte at "
                           "offset " +
                               std::to_string(first_invalid_byte(text)) + ")"));
    return out;
  }
  // The module's own load; only when it fails is there more to do.
  Result<FidlFile> loaded = load_text(std::string(text));
  // An empty list means the text loads.
  if (loaded) return out;
  const FidlError& error = loaded.error();
  if (error.parse_failure() != nullptr) {
    out.push_back(grammar_error(text));
  } else {
    out.push_back(collection_error(error));
  }
  return out;
}

FileDiagnosis diagnose_file(std::string_view path, Dialect dialect) {
  FileDiagnosis out;
  // A file whose offsets would not fit is refused before it is read.
  if (path.find('\0') == std::string_view::npos) {
    struct stat status;
    const std::string c_path(path);
    // Only a regular file's size is trusted here. When stat fails, or the path names something
    // else, the check is skipped and the read reports its own error.
    if (::stat(c_path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<std::uint64_t>(status.st_size) > kMaxTextSize) {
      out.diagnostics.push_back(unplaced(
          Code::kUnreadable, "cannot read the file: files of 4 GiB or more are not supported"));
      return out;
    }
  }
  // Result has no default constructor, so the optional lets the read run inside the try while its
  // result is used after it.
  std::optional<Result<std::string>> read;
  try {
    // Only an allocation failure during the read is caught; it is reported as E001 instead of
    // ending the process.
    read.emplace(read_regular_file(path));
  } catch (const std::bad_alloc&) {
    out.diagnostics.push_back(
        unplaced(Code::kUnreadable, "cannot read the file: it is too large to hold in memory"));
    return out;
  }
  if (!*read) {
    out.diagnostics.push_back(read_failure(read->error()));
    return out;
  }
  out.text = std::move(*read).value();
  // The text is kept in the diagnosis before it is examined, so a caller has it even when
  // diagnostics follow.
  out.diagnostics = diagnose_text(*out.text, dialect);
  return out;
}

}  // namespace kelvane::diagnose

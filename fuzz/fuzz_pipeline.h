// The core pipeline as the fuzz target drives it: bytes -> UTF-8 check ->
// load_text (parse, collect) -> rendering of every record, of every error
// message and of the failure line.
// Shared with the crasher regression test (tests/cpp/fuzz_regression_test.cpp)
// so that a saved input replays exactly the steps that found it.
//
// Besides "no crash, no sanitizer report, no leak", it checks two properties
// that no single unit test covers for arbitrary input: every text that can
// reach Python (messages, renderings) is valid UTF-8, since the module hands
// it to the interpreter as a str; and every record's source span lies inside
// the text. A broken property aborts through KELVANE_CHECK.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collect/fidl_error.h"
#include "collect/records.h"
#include "collect/render.h"
#include "common/fatal.h"
#include "common/utf8.h"
#include "load/failure_line.h"
#include "load/load.h"

namespace kelvane::fuzz {

inline void check_text(const std::string& text) {
  KELVANE_CHECK(is_valid_utf8(text));
}

// Renders one record on its own and checks the text and the record's span.
template <class R>
void render_checked(const R& record, std::uint32_t source_size) {
  if constexpr (requires { record.start_position; }) {
    KELVANE_CHECK(record.start_position <= record.end_position);
    KELVANE_CHECK(record.end_position <= source_size);
  }
  std::string out;
  render(out, record);
  check_text(out);
}

template <class R>
void render_all(const List<R>& records, std::uint32_t source_size);

inline void render_members(const Annotation&, std::uint32_t) {}
inline void render_members(const Package&, std::uint32_t) {}
inline void render_members(const Version&, std::uint32_t) {}
inline void render_members(const VariableDeclaration& r, std::uint32_t n) {
  render_all(r.annotations, n);
}
inline void render_members(const TypeDef& r, std::uint32_t n) {
  render_all(r.annotations, n);
}
inline void render_members(const EnumValue& r, std::uint32_t n) {
  render_all(r.annotations, n);
}
inline void render_members(const Attribute& r, std::uint32_t n) {
  render_all(r.annotations, n);
}
inline void render_members(const Enumeration& r, std::uint32_t n) {
  render_all(r.annotations, n);
  render_all(r.values, n);
}
inline void render_members(const Structure& r, std::uint32_t n) {
  render_all(r.annotations, n);
  render_all(r.contents, n);
}
inline void render_members(const Method& r, std::uint32_t n) {
  render_all(r.annotations, n);
  render_all(r.input_parameters, n);
  render_all(r.output_parameters, n);
}
inline void render_members(const Interface& r, std::uint32_t n) {
  render_all(r.annotations, n);
  if (r.version) render_checked(*r.version, n);
  render_all(r.attributes, n);
  render_all(r.structures, n);
  render_all(r.typedefs, n);
  render_all(r.methods, n);
  render_all(r.enumerations, n);
}
inline void render_members(const TypeCollection& r, std::uint32_t n) {
  render_all(r.annotations, n);
  if (r.version) render_checked(*r.version, n);
  render_all(r.typedefs, n);
  render_all(r.structures, n);
  render_all(r.enumerations, n);
}

// Every record of the list, then (one level down) every record inside it.
template <class R>
void render_all(const List<R>& records, std::uint32_t source_size) {
  for (const R& r : records) {
    render_checked(r, source_size);
    render_members(r, source_size);
  }
}

inline void run_pipeline(std::string_view bytes) {
  // Any bytes can name a file, and a failed file parse renders its path.
  check_text(FidlError(errors::FileParseFailed{std::string(bytes)}).message());
  if (!is_valid_utf8(bytes)) {
    // What the file reader refuses; as a discovered file name it is still
    // decoded lossily into the record's file_path.
    check_text(decode_lossy(bytes));
    return;
  }
  Result<FidlFile> collected = load_text(std::string(bytes));
  if (!collected.ok()) {
    check_text(collected.error().message());
    if (const ParseFailure* failure = collected.error().parse_failure()) {
      KELVANE_CHECK(failure->end <= bytes.size());
      check_text(std::string(failure_line(*failure).view()));
    }
    return;
  }
  const FidlFile& file = collected.value();
  KELVANE_CHECK(*file.source == bytes);
  const auto size = static_cast<std::uint32_t>(file.source->size());
  if (file.package) render_checked(*file.package, size);
  render_all(file.interfaces, size);
  render_all(file.type_collections, size);
}

}  // namespace kelvane::fuzz

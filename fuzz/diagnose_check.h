// The diagnostic engine held against the module's own pipeline, for the
// libFuzzer target fuzz/diagnose_fuzzer.cpp and the replay test of its
// findings (tests/cpp/diagnose_fuzz_replay_test.cpp).
//
// For any bytes: a text the pipeline (UTF-8 check, parse, collect) accepts
// has no diagnostic, and one it rejects has exactly one, of the code of the
// step that rejected it. Every span (and related span) lies inside the text
// on character boundaries, `found` is the text of the span, every text that
// reaches Python is valid UTF-8, and the farthest failure lies at or past the
// place where the parse stopped. A broken property aborts through
// KELVANE_CHECK.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collect/fidl_file.h"
#include "common/fatal.h"
#include "common/utf8.h"
#include "diagnose/diagnose.h"
#include "diagnose/farthest_failure.h"
#include "parser/parse.h"

namespace kelvane::fuzz {

// Which step of the module's pipeline rejects `bytes`.
enum class Rejected { none, utf8, parse, collect };

inline Rejected module_outcome(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return Rejected::utf8;
  Result<Publisher, ParseFailure> tree = parse(bytes);
  if (!tree) return Rejected::parse;
  if (!collect_fidl_file(std::string(bytes), tree.value()).ok()) return Rejected::collect;
  return Rejected::none;
}

inline bool on_boundary(std::string_view text, std::uint32_t offset) {
  return offset == text.size() ||
         (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0u) != 0x80u);
}

inline void check_span(std::string_view text, std::uint32_t start, std::uint32_t end) {
  KELVANE_CHECK(start <= end);
  KELVANE_CHECK(end <= text.size());
  KELVANE_CHECK(on_boundary(text, start));
  KELVANE_CHECK(on_boundary(text, end));
}

inline void check_diagnosis(std::string_view bytes) {
  const Rejected rejected = module_outcome(bytes);
  const std::vector<diagnose::Diagnostic> found = diagnose::diagnose_text(bytes);
  KELVANE_CHECK(found.empty() == (rejected == Rejected::none));
  if (found.empty()) return;
  KELVANE_CHECK(found.size() == 1);
  const diagnose::Diagnostic& d = found[0];
  KELVANE_CHECK(!d.message.empty());
  KELVANE_CHECK(is_valid_utf8(d.message));
  if (d.hint) KELVANE_CHECK(is_valid_utf8(*d.hint));
  for (const std::string& item : d.expected) KELVANE_CHECK(is_valid_utf8(item));

  switch (rejected) {
    case Rejected::utf8:
      KELVANE_CHECK(d.code == diagnose::Code::kNotUtf8);
      KELVANE_CHECK(d.start == 0 && d.end == 0);
      return;
    case Rejected::parse: {
      KELVANE_CHECK(d.code == diagnose::Code::kSyntax);
      check_span(bytes, d.start, d.end);
      if (d.found) {
        KELVANE_CHECK(*d.found == bytes.substr(d.start, d.end - d.start));
      } else {
        KELVANE_CHECK(d.start == bytes.size() && d.end == d.start);
      }
      // The same grammar: the root rule's outcome is the parse's, and the
      // farthest failure is not before the place where the parse stopped.
      const diagnose::FarthestFailure failure = diagnose::find_farthest_failure(bytes);
      KELVANE_CHECK(failure.abandoned || !failure.matched || failure.end != bytes.size());
      if (!failure.abandoned) {
        KELVANE_CHECK(d.start == failure.offset);
        KELVANE_CHECK(failure.offset >= failure.end);
      }
      break;
    }
    case Rejected::collect:
      KELVANE_CHECK(d.code != diagnose::Code::kSyntax && d.code != diagnose::Code::kNotUtf8 &&
                    d.code != diagnose::Code::kUnreadable);
      check_span(bytes, d.start, d.end);
      KELVANE_CHECK(d.end > d.start);
      KELVANE_CHECK(!d.found.has_value());
      break;
    case Rejected::none:
      break;
  }
  for (const diagnose::Related& r : d.related) {
    check_span(bytes, r.start, r.end);
    KELVANE_CHECK(is_valid_utf8(r.message));
  }
}

}  // namespace kelvane::fuzz

// Text escapes and the renderings of the twelve model records (see render.h).
#include "collect/render.h"

#include <algorithm>
#include <charconv>

#include "common/utf8.h"

namespace kelvane {

namespace {

// One inclusive range of code points, first through last. is_escaped_code_point's binary search
// over kEscapedRanges works only if the ranges are sorted in ascending order and do not overlap.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

#include "collect/unicode_tables.inc"

constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

// ASCII bytes that need an escape: controls, U+007F, '"', '\\', and '\'' for paths.
constexpr bool needs_ascii_escape(unsigned char c, bool escape_single_quote) {
  // For example, a tab (0x09) is below 0x20 and needs an escape. A single quote needs one only
  // when a path is being quoted.
  return c < 0x20 || c == 0x7F || c == '"' || c == '\\' || (escape_single_quote && c == '\'');
}

void append_unicode_escape(std::string& out, char32_t code_point) {
  char buf[6];
  int n = 0;
  do {
    buf[n++] = kHexLower[code_point & 0xF];
    code_point >>= 4;
  } while (code_point != 0);
  out.append("\\u{");
  while (n > 0) out.push_back(buf[--n]);
  out.push_back('}');
}

void append_ascii_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '\\':
      out.append("\\\\");
      break;
    case '"':
      out.append("\\\"");
      break;
    case '\'':
      out.append("\\'");
      break;
    case '\0':
      out.append("\\0");
      break;
    case '\t':
      out.append("\\t");
      break;
    case '\r':
      out.append("\\r");
      break;
    case '\n':
      out.append("\\n");
      break;
    default:
      append_unicode_escape(out, c);
      break;
  }
}

// Shared by texts and paths; they differ only in the single quote. Runs of bytes
// that need no escape are copied in one piece.
void append_quoted(std::string& out, std::string_view s, bool escape_single_quote) {
  // Room for the escapes of a text with a line break every few dozen bytes,
  // so that quoting a whole file does not outgrow the room near its end and
  // copy everything once more.
  out.reserve(out.size() + s.size() + s.size() / 8 + 2);
  out.push_back('"');
  std::size_t pos = 0;
  // Each turn of the loop copies one run of plain ASCII, then escapes or copies the single
  // character that stopped the run.
  while (pos < s.size()) {
    // The run stops at any byte of 0x80 or above, because only a UTF-8 decode can tell whether
    // that byte starts a printable character.
    std::size_t run = pos;
    while (run < s.size()) {
      const auto c = static_cast<unsigned char>(s[run]);
      if (c >= 0x80 || needs_ascii_escape(c, escape_single_quote)) break;
      ++run;
    }
    out.append(s.substr(pos, run - pos));
    pos = run;
    // When the run reaches the end there is no stopping character, and reading s[pos] would go
    // past the text.
    if (pos == s.size()) break;

    const auto c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
      append_ascii_escape(out, c);
      ++pos;
      continue;
    }
    // pos moves on by d.length, so the loop advances only when decode_next reports a length of at
    // least one.
    const DecodedChar d = decode_next(s, pos);
    if (!d.valid) {
      // Each byte that decode_next counted as invalid is written on its own, so a lone 0xFF byte
      // becomes \xFF.
      for (std::uint32_t i = 0; i < d.length; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        out.append("\\x");
        out.push_back(kHexUpper[b >> 4]);
        out.push_back(kHexUpper[b & 0xF]);
      }
    } else if (is_escaped_code_point(d.code_point)) {
      append_unicode_escape(out, d.code_point);
    } else {
      // Valid and printable, so the original bytes are copied unchanged rather than re-encoded.
      out.append(s.substr(pos, d.length));
    }
    pos += d.length;
  }
  out.push_back('"');
}

}  // namespace

// The lambda compares range ends, so lower_bound finds the first range whose last code point is
// not below code_point. Only that range can contain it. With ranges {10,20} and {30,40}, code
// point 25 lands on {30,40}, and since 30 > 25 the result is false.
bool is_escaped_code_point(char32_t code_point) {
  const auto* end = std::end(kEscapedRanges);
  // The first range whose last code point is not below `code_point`.
  const auto* it =
      std::lower_bound(std::begin(kEscapedRanges), end, code_point,
                       [](const CodePointRange& r, char32_t cp) { return r.last < cp; });
  return it != end && it->first <= code_point;
}

// Reports the version string that comes with the tables in unicode_tables.inc.
std::string_view unicode_tables_version() {
  return kUnicodeVersion;
}

void append_quoted_text(std::string& out, std::string_view text) {
  append_quoted(out, text, /*escape_single_quote=*/false);
}

void append_quoted_path(std::string& out, std::string_view path) {
  append_quoted(out, path, /*escape_single_quote=*/true);
}

// indent() runs before each piece, so each line gets the current depth's spaces. With depth 1,
// "a\nb" writes "a\n" and then "    b". A final '\n' leaves line_start_ set, so that line's indent
// waits for the next output.
void PrettyWriter::write(std::string_view s) {
  while (!s.empty()) {
    indent();
    const std::size_t nl = s.find('\n');
    if (nl == std::string_view::npos) {
      out_.append(s);
      return;
    }
    out_.append(s.substr(0, nl + 1));
    line_start_ = true;
    s.remove_prefix(nl + 1);
  }
}

// 20 characters hold the largest uint64_t (twenty digits), so to_chars cannot run out of room. The
// digits go through write() to receive indentation.
void PrettyWriter::unsigned_number(std::uint64_t n) {
  char buf[20];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  write(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// Package has only its path, rendered as a list of quoted texts.
void render(PrettyWriter& w, const Package& r) {
  w.record("Package", [&](PrettyWriter& f) { f.field("path", r.path); });
}

// version renders as Some( Version {...} ) or as None. The list fields follow the declaration
// order in records.h.
void render(PrettyWriter& w, const Interface& r) {
  w.record("Interface", [&](PrettyWriter& f) {
    f.field("start_position", r.start_position);
    f.field("end_position", r.end_position);
    f.field("annotations", r.annotations);
    f.field("name", r.name);
    f.field("version", r.version);
    f.field("attributes", r.attributes);
    f.field("structures", r.structures);
    f.field("typedefs", r.typedefs);
    f.field("methods", r.methods);
    f.field("enumerations", r.enumerations);
  });
}

// Here typedefs come before structures, which is the reverse of Interface's order and matches the
// order TypeCollection declares them.
void render(PrettyWriter& w, const TypeCollection& r) {
  w.record("TypeCollection", [&](PrettyWriter& f) {
    f.field("start_position", r.start_position);
    f.field("end_position", r.end_position);
    f.field("annotations", r.annotations);
    f.field("name", r.name);
    f.field("version", r.version);
    f.field("typedefs", r.typedefs);
    f.field("structures", r.structures);
    f.field("enumerations", r.enumerations);
  });
}

void render(PrettyWriter& w, const Version& r) {
  w.record("Version", [&](PrettyWriter& f) {
    f.field("start_position", r.start_position);
    f.field("end_position", r.end_position);
    f.field("major", r.major);
    f.field("minor", r.minor);
  });
}

void render(PrettyWriter& w, const Method& r) {
  w.record("Method", [&](PrettyWriter& f) {
    f.field("start_position", r.start_position);
    f.field("end_position", r.end_position);
    f.field("annotations", r.annotations);
    f.field("name", r.name);
    f.field("input_parameters", r.input_parameters);
    f.field("output_parameters", r.output_parameters);
  });
}

void render(PrettyWriter& w, const Attribute& r) {
  // Attribute has no is_array field, because its type_n holds the complete text of the type
  // reference.
  w.record("Attribute", [&](PrettyWriter& f) {
    f.field("start_position", r.start_position);
    f.field("end_position", r.end_position);
    f.field("annotations", r.annotations);
    f.field("name", r.name);
    f.field("type_n", r.type_n);
  });
}

void render(PrettyWriter& w, const Structure& r) {
  w.record("Structure", [&](PrettyWriter& f) {
    f.field("start_position", r.start_position);
    f.field("end_position", r.end_position);
    f.field("annotations", r.annotations);
    f.field("name", r.name);
    f.field("contents", r.contents);
  });
}

void render(PrettyWriter& w, const Enumeration& r) {
  w.record("Enumeration", [&](PrettyWriter& f) {
    f.field("start_position", r.start_position);
    f.field("end_position", r.end_position);
    f.field("annotations", r.annotations);
    f.field("name", r.name);
    f.field("values", r.values);
  });
}

void render(PrettyWriter& w, const EnumValue& r) {
  w.record("EnumValue", [&](PrettyWriter& f) {
    f.field("start_position", r.start_position);
    f.field("end_position", r.end_position);
    f.field("annotations", r.annotations);
    f.field("name", r.name);
    f.field("value", r.value);
  });
}

void render(PrettyWriter& w, const TypeDef& r) {
  w.record("TypeDef", [&](PrettyWriter& f) {
    f.field("start_position", r.start_position);
    f.field("end_position", r.end_position);
    f.field("annotations", r.annotations);
    f.field("name", r.name);
    f.field("type_n", r.type_n);
    f.field("is_array", r.is_array);
  });
}

// type_n comes before name here, while TypeDef writes name first. Each one follows its own
// record's declaration order.
void render(PrettyWriter& w, const VariableDeclaration& r) {
  w.record("VariableDeclaration", [&](PrettyWriter& f) {
    f.field("start_position", r.start_position);
    f.field("end_position", r.end_position);
    f.field("annotations", r.annotations);
    f.field("type_n", r.type_n);
    f.field("name", r.name);
    f.field("is_array", r.is_array);
  });
}

// Annotation has no positions, only two quoted texts.
void render(PrettyWriter& w, const Annotation& r) {
  w.record("Annotation", [&](PrettyWriter& f) {
    f.field("name", r.name);
    f.field("contents", r.contents);
  });
}

}  // namespace kelvane

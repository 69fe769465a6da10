// Pretty rendering: the one multi-line text form of records, lists, optional
// values, texts, paths, unsigned numbers and booleans. Error messages embed it
// and the Python classes' str() is built with it, so both share this writer.
//
// The form:
//   Name {                  a record: its name, " {", one line per field
//       field: value,       each field (and each list element) is a "member",
//       list: [],           indented four spaces deeper than its surroundings
//       items: [            a non-empty list: "[", one line per element, "]"
//           "a",
//       ],
//       maybe: Some(        a present optional: "Some(", the value, ")";
//           7,              an absent one is "None"
//       ),
//       flag: true,
//   }                       no line break after the final "}"
// Texts are quoted and escaped (append_quoted_text); paths likewise, plus \'
// and \xHH for bytes outside valid UTF-8 (append_quoted_path).
//
// Using it. PrettyWriter appends to one std::string; every line of a nested
// member gets the indentation of its depth, inserted lazily before the first
// character of the line, so nested values need no buffers of their own.
//
//   void render(PrettyWriter& w, const MyRecord& r) {
//     w.record("MyRecord", [&](PrettyWriter& w) {
//       w.field("name", r.name);              // text -> quoted text
//       w.field("count", r.count);            // unsigned integer -> decimal
//       w.field("flag", r.flag);              // bool -> true / false
//       w.field("maybe", r.maybe_text);       // std::optional<T> -> Some(...) / None
//       w.field("items", r.children);         // List<T>, std::vector<T> -> [...] / []
//       w.field("from_", [&](PrettyWriter& w) { w.path(r.from); });  // custom writer
//     });
//   }
//   std::string s;
//   kelvane::render(s, my_record);  // or: PrettyWriter w(s); render(w, my_record);
// (Qualify the std::string form when calling it from another namespace that
// declares its own render(): that declaration would hide it.)
//
// field(name, v) and value(v) pick the form by type: bool, unsigned integers,
// anything convertible to std::string_view (texts), std::optional<T>,
// List<T> and std::vector<T>, and otherwise a record, rendered by calling render(w, v)
// found by argument-dependent lookup (so define render() in the namespace of
// your record type). A field value that is callable as f(PrettyWriter&) is
// invoked instead, for paths and other custom forms. list(items, elem) and
// optional(v, elem) take an element writer elem(PrettyWriter&, const T&).
//
// Texts must be UTF-8; text() writes any byte outside valid UTF-8 as \xHH, the
// same way path() does, rather than failing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "collect/record_store.h"
#include "collect/records.h"

namespace kelvane {

// Appends `text` between double quotes with the text escapes: \\ \" \0 \t \r \n;
// \u{h} (lowercase hex) for other controls, U+007F, non-printable non-ASCII
// characters and grapheme extenders from U+0300. Everything else is unchanged.
void append_quoted_text(std::string& out, std::string_view text);
// Like append_quoted_text, and also \' for a single quote and \xHH (uppercase)
// for every byte that is not part of valid UTF-8. `path` is raw path bytes.
void append_quoted_path(std::string& out, std::string_view path);
// True for the non-ASCII code points written as \u{h}: not printable (general
// categories Cc, Cf, Cs, Co, Cn, Zl, Zp, Zs) or Grapheme_Extend at U+0300 and up.
bool is_escaped_code_point(char32_t code_point);
// The Unicode version of the tables behind is_escaped_code_point.
std::string_view unicode_tables_version();

class PrettyWriter;

// The twelve rendered model records, each in its own field order.
void render(PrettyWriter& w, const Package& r);
void render(PrettyWriter& w, const Interface& r);
void render(PrettyWriter& w, const TypeCollection& r);
void render(PrettyWriter& w, const Version& r);
void render(PrettyWriter& w, const Method& r);
void render(PrettyWriter& w, const Attribute& r);
void render(PrettyWriter& w, const Structure& r);
void render(PrettyWriter& w, const Enumeration& r);
void render(PrettyWriter& w, const EnumValue& r);
void render(PrettyWriter& w, const TypeDef& r);
void render(PrettyWriter& w, const VariableDeclaration& r);
void render(PrettyWriter& w, const Annotation& r);

namespace render_detail {
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool is_list = false;
template <class T, class A>
inline constexpr bool is_list<std::vector<T, A>> = true;
template <class T>
inline constexpr bool is_list<List<T>> = true;
}  // namespace render_detail

class PrettyWriter {
 public:
  // Appends to `out` from its current end; the first line is not indented.
  explicit PrettyWriter(std::string& out) : out_(out) {}
  PrettyWriter(const PrettyWriter&) = delete;
  PrettyWriter& operator=(const PrettyWriter&) = delete;

  // Raw text; every line starting inside it is indented to the current depth.
  void write(std::string_view s);
  void newline() {
    out_.push_back('\n');
    line_start_ = true;
  }

  void text(std::string_view s) {
    indent();
    append_quoted_text(out_, s);
  }
  void path(std::string_view bytes) {
    indent();
    append_quoted_path(out_, bytes);
  }
  void unsigned_number(std::uint64_t n);
  void boolean(bool b) { write(b ? std::string_view("true") : std::string_view("false")); }

  // `name {`, then body(*this), which writes the fields, then `}`.
  template <class Body>
  void record(std::string_view name, Body&& body) {
    write(name);
    write(" {");
    newline();
    body(*this);
    write("}");
  }

  // One record field: `name: <value>,` as a member. `v` is a value (see value())
  // or a writer callable as v(PrettyWriter&).
  template <class V>
  void field(std::string_view name, V&& v) {
    member([&] {
      write(name);
      write(": ");
      if constexpr (std::is_invocable_v<V&, PrettyWriter&>) {
        v(*this);
      } else {
        value(v);
      }
    });
  }

  template <class Items, class Elem>
  void list(const Items& items, Elem&& elem) {
    if (items.empty()) {
      write("[]");
      return;
    }
    write("[");
    newline();
    for (const auto& item : items) member([&] { elem(*this, item); });
    write("]");
  }
  template <class Items>
  void list(const Items& items) {
    list(items, [](PrettyWriter& w, const auto& item) { w.value(item); });
  }

  template <class T, class Elem>
  void optional(const std::optional<T>& v, Elem&& elem) {
    if (!v) {
      write("None");
      return;
    }
    write("Some(");
    newline();
    member([&] { elem(*this, *v); });
    write(")");
  }
  template <class T>
  void optional(const std::optional<T>& v) {
    optional(v, [](PrettyWriter& w, const T& x) { w.value(x); });
  }

  // Any renderable value, chosen by type (see the file comment).
  template <class T>
  void value(const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      boolean(v);
    } else if constexpr (std::is_integral_v<T>) {
      static_assert(std::is_unsigned_v<T>, "only unsigned numbers are rendered");
      unsigned_number(v);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      text(v);
    } else if constexpr (render_detail::is_optional<T>) {
      optional(v);
    } else if constexpr (render_detail::is_list<T>) {
      list(v);
    } else {
      render(*this, v);
    }
  }

 private:
  // Writes one member one level deeper: f() writes the member's content, then
  // "," and a line break follow.
  template <class F>
  void member(F&& f) {
    ++depth_;
    line_start_ = true;
    f();
    write(",");
    newline();
    --depth_;
  }
  void indent() {
    if (line_start_) {
      out_.append(static_cast<std::size_t>(depth_) * 4, ' ');
      line_start_ = false;
    }
  }

  std::string& out_;
  std::uint32_t depth_ = 0;
  bool line_start_ = false;
};

// Appends the rendering of any value with a render(PrettyWriter&, const R&)
// overload (the twelve model records, or the Python layer's class records).
template <class R>
requires requires(PrettyWriter& w, const R& r) {
  render(w, r);
}
void render(std::string& out, const R& r) {
  PrettyWriter w(out);
  render(w, r);
}

}  // namespace kelvane

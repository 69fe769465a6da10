// The fast reader held against the parse engine plus the collectors on one
// text: whenever the fast reader accepts, the engine must accept too (no
// failure line, no collection error) and both models must be identical: the
// rendering of every record (texts, positions, values, order) and the offset
// of every text into its file's own source. Used by the differential fuzz
// target (fastpath_diff_fuzzer.cpp) and the C++ tests, which replay their
// inputs through the same check.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collect/fidl_file.h"
#include "collect/records.h"
#include "collect/render.h"
#include "common/fatal.h"
#include "fastpath/fast_reader.h"
#include "parser/parse.h"

namespace kelvane::fuzz {

// A complete description of a model file, equal for two files exactly when
// they hold the same records whose texts view the same stretches of their
// own sources. Every text must lie inside the file's source.
class ModelDescription {
 public:
  static std::string of(const FidlFile& file) {
    KELVANE_CHECK(file.source != nullptr);
    ModelDescription d(*file.source);
    d.describe(file);
    return std::move(d.out_);
  }

 private:
  explicit ModelDescription(std::string_view source) : source_(source) {}

  void text(TextView t) {
    const char* base = source_.data();
    KELVANE_CHECK(t.data() >= base && t.size() <= source_.size() &&
                  static_cast<std::size_t>(t.data() - base) <= source_.size() - t.size());
    out_ += '@';
    out_ += std::to_string(t.data() - base);
    out_ += '+';
    out_ += std::to_string(t.size());
    out_ += ' ';
  }
  template <class R>
  void rendered(const R& record) {
    render(out_, record);
    out_ += '\n';
  }
  void texts(const List<Annotation>& list) {
    for (const Annotation& a : list) {
      text(a.name);
      text(a.contents);
    }
  }
  void texts(const List<VariableDeclaration>& list) {
    for (const VariableDeclaration& v : list) {
      texts(v.annotations);
      text(v.type_n);
      text(v.name);
    }
  }
  template <class Container>
  void shared_texts(const Container& c) {
    texts(c.annotations);
    text(c.name);
    for (const TypeDef& t : c.typedefs) {
      texts(t.annotations);
      text(t.name);
      text(t.type_n);
    }
    for (const Structure& s : c.structures) {
      texts(s.annotations);
      text(s.name);
      texts(s.contents);
    }
    for (const Enumeration& e : c.enumerations) {
      texts(e.annotations);
      text(e.name);
      for (const EnumValue& v : e.values) {
        texts(v.annotations);
        text(v.name);
      }
    }
  }
  void describe(const FidlFile& file) {
    out_ += file.package ? "package\n" : "no package\n";
    if (file.package) {
      rendered(*file.package);
      for (TextView piece : file.package->path) text(piece);
      out_ += '\n';
    }
    for (const ImportModel& m : file.import_models) {
      out_ += "import model ";
      text(m.file_path);
      out_ += '\n';
    }
    for (const ImportNamespace& n : file.namespaces) {
      out_ += n.wildcard ? "import namespace wildcard " : "import namespace ";
      for (TextView piece : n.imports) text(piece);
      out_ += "from ";
      text(n.from);
      out_ += '\n';
    }
    for (const Interface& i : file.interfaces) {
      rendered(i);
      shared_texts(i);
      for (const Attribute& a : i.attributes) {
        texts(a.annotations);
        text(a.name);
        text(a.type_n);
      }
      for (const Method& m : i.methods) {
        texts(m.annotations);
        text(m.name);
        texts(m.input_parameters);
        texts(m.output_parameters);
      }
      out_ += '\n';
    }
    for (const TypeCollection& t : file.type_collections) {
      rendered(t);
      shared_texts(t);
      out_ += '\n';
    }
  }

  std::string_view source_;
  std::string out_;
};

// What the engine path made of a text: its model's description, or nothing
// when parsing or collecting failed.
inline std::optional<std::string> engine_description(std::string_view text) {
  Result<Publisher, ParseFailure> tree = parse(text);
  if (!tree) return std::nullopt;
  Result<FidlFile> model = collect_fidl_file(std::string(text), tree.value());
  if (!model.ok()) return std::nullopt;
  return ModelDescription::of(model.value());
}

// Runs the fast reader on `text` (valid UTF-8); when it accepts, runs the
// engine path too and checks that it accepts with an identical model.
// Returns what the fast reader did. A broken property aborts.
inline FastDecline check_fast_path(std::string_view text) {
  FastRead fast = read_fidl_fast(std::make_shared<const std::string>(text));
  KELVANE_CHECK(fast.file.has_value() == (fast.reason == FastDecline::kNone));
  if (!fast.file) return fast.reason;
  KELVANE_CHECK(*fast.file->source == text);
  const std::optional<std::string> engine = engine_description(text);
  KELVANE_CHECK(engine.has_value());
  KELVANE_CHECK(*engine == ModelDescription::of(*fast.file));
  return FastDecline::kNone;
}

}  // namespace kelvane::fuzz

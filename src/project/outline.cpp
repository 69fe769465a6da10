// The outline of a loaded file: a walk over the collected records. What the
// records do not position (the package line, the imports, the in/out blocks)
// is found in the text around what they do position: the text loaded, so it
// follows the grammar, and a short scan over blanks, comments and annotation
// blocks finds each keyword. Built from the parse tree instead, the outline
// is the same; the fuzz target and the tests hold the two against each other.
#include "project/outline.h"

#include <algorithm>
#include <utility>

#include "collect/fidl_file.h"
#include "load/load.h"
#include "common/fatal.h"

namespace kelvane::project {

namespace {

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

class Builder {
 public:
  // `tree` is the parse tree of the file's text, or null: then the text is
  // scanned instead.
  Builder(Outline& out, const Publisher* tree) : out_(out), src_(out.source()), tree_(tree) {
    if (tree == nullptr) {
      out_.decls.reserve(src_.size() / 40);
      out_.refs.reserve(src_.size() / 80);
      return;
    }
    // One pass over the nodes: the methods (to find their in/out blocks) and
    // an upper bound of the declarations and references, so that the lists
    // are allocated once.
    std::size_t decls = 0;
    std::size_t refs = 0;
    for (std::uint32_t i = 0; i < tree->size(); ++i) {
      switch (tree->node(i).rule) {
        case Rules::method:
          method_nodes_.push_back(i);
          ++decls;
          break;
        case Rules::type_ref:
          ++refs;
          break;
        case Rules::package:
        case Rules::import_model:
        case Rules::import_namespace:
        case Rules::interface:
        case Rules::type_collection:
        case Rules::version:
        case Rules::input_params:
        case Rules::output_params:
        case Rules::attribute:
        case Rules::structure:
        case Rules::variable_declaration:
        case Rules::enumeration:
        case Rules::enum_value:
        case Rules::typedef_:
        case Rules::annotation:
          ++decls;
          break;
        default:
          break;
      }
    }
    out_.decls.reserve(decls);
    out_.refs.reserve(refs);
  }

  void file() {
    if (tree_ == nullptr) {
      file_head_from_text();
    } else {
      file_head_from_tree();
    }
    const FidlFile& file = out_.file;
    for (std::uint32_t i = 0; i < file.interfaces.size(); ++i) interface(file.interfaces[i], i);
    for (std::uint32_t i = 0; i < file.type_collections.size(); ++i)
      type_collection(file.type_collections[i], i);
  }

 private:
  // --- the text around the records ---

  // Whether `word` stands at `pos`. Called for nearly every byte of the
  // in/out blocks with words of two or three bytes: a byte loop the compiler
  // inlines, where a memcmp call per byte was most of building the outline.
  bool at(std::uint32_t pos, std::string_view word) const {
    if (pos > src_.size() || src_.size() - pos < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (src_[pos + i] != word[i]) return false;
    }
    return true;
  }

  // Past the blanks and line comments that end a line (LINE_TAIL).
  std::uint32_t line_tail(std::uint32_t pos) const {
    for (;;) {
      if (pos < src_.size() && (src_[pos] == ' ' || src_[pos] == '\t' || src_[pos] == '\r')) {
        ++pos;
      } else if (at(pos, "//")) {
        const std::size_t eol = src_.find('\n', pos);
        pos = eol == std::string_view::npos ? static_cast<std::uint32_t>(src_.size())
                                            : static_cast<std::uint32_t>(eol);
      } else {
        return pos;
      }
    }
  }

  // Past blanks, line breaks and comments (GAP).
  std::uint32_t gap(std::uint32_t pos) const {
    for (;;) {
      if (pos < src_.size() &&
          (src_[pos] == ' ' || src_[pos] == '\t' || src_[pos] == '\r' || src_[pos] == '\n')) {
        ++pos;
      } else if (at(pos, "/*")) {
        const std::size_t close = src_.find("*/", pos + 2);
        KELVANE_CHECK(close != std::string_view::npos);
        pos = static_cast<std::uint32_t>(close + 2);
      } else if (at(pos, "//")) {
        const std::size_t eol = src_.find('\n', pos);
        pos = eol == std::string_view::npos ? static_cast<std::uint32_t>(src_.size())
                                            : static_cast<std::uint32_t>(eol);
      } else {
        return pos;
      }
    }
  }

  // Back over blanks and then `word` from `pos` (exclusive); the position of
  // the word. The text loaded, so the word is there.
  std::uint32_t back_over(std::uint32_t pos, std::string_view word) const {
    while (pos > 0 && (src_[pos - 1] == ' ' || src_[pos - 1] == '\t')) --pos;
    KELVANE_CHECK(pos >= word.size() && src_.compare(pos - word.size(), word.size(), word) == 0);
    return static_cast<std::uint32_t>(pos - word.size());
  }

  // The package line and the imports, from the records' views.
  void file_head_from_text() {
    const FidlFile& file = out_.file;
    if (file.package && !file.package->path.empty()) {
      const List<TextView>& path = file.package->path;
      Decl decl;
      decl.kind = DeclKind::Package;
      decl.name_start = offset(path.front());
      decl.name_end = offset(path.back()) + static_cast<std::uint32_t>(path.back().size());
      decl.start = back_over(decl.name_start, "package");
      decl.end = line_tail(decl.name_end);
      out_.package = add(decl);
    }
    // Model and namespace imports in the order they stand in.
    std::vector<Decl> imports;
    for (std::uint32_t i = 0; i < file.import_models.size(); ++i) {
      Decl decl;
      decl.kind = DeclKind::Import;
      decl.model_import = true;
      decl.list_index = i;
      decl.extra_start = offset(file.import_models[i].file_path);
      decl.extra_end = decl.extra_start + static_cast<std::uint32_t>(file.import_models[i].file_path.size());
      decl.start = back_over(back_over(decl.extra_start - 1, "model"), "import");
      decl.name_start = decl.name_end = decl.start;
      decl.end = line_tail(decl.extra_end + 1);
      imports.push_back(decl);
    }
    for (std::uint32_t i = 0; i < file.namespaces.size(); ++i) {
      const ImportNamespace& ns = file.namespaces[i];
      Decl decl;
      decl.kind = DeclKind::Import;
      decl.list_index = i;
      decl.name_start = offset(ns.imports.front());
      decl.name_end = offset(ns.imports.back()) + static_cast<std::uint32_t>(ns.imports.back().size());
      decl.extra_start = offset(ns.from);
      decl.extra_end = decl.extra_start + static_cast<std::uint32_t>(ns.from.size());
      decl.start = back_over(decl.name_start, "import");
      decl.end = line_tail(decl.extra_end + 1);
      imports.push_back(decl);
    }
    std::sort(imports.begin(), imports.end(),
              [](const Decl& a, const Decl& b) { return a.start < b.start; });
    for (const Decl& decl : imports) add(decl);
  }

  // The `in` or `out` block that starts at `pos` (after blanks and comments),
  // or kNone: its start (its annotation block, or the keyword) and end.
  // `parameters` are the block's records: between the last one's end and the
  // closing "}" stand only blanks and comments, so the block's content is
  // not scanned again.
  std::uint32_t block_at(std::uint32_t pos, std::string_view keyword,
                         const List<VariableDeclaration>& parameters, std::uint32_t& end) const {
    std::uint32_t p = pos;
    if (at(p, "<**")) {
      const std::size_t close = src_.find("**>", p + 3);
      KELVANE_CHECK(close != std::string_view::npos);
      p = gap(static_cast<std::uint32_t>(close + 3));
    }
    if (!at(p, keyword)) return kNone;
    p = gap(p + static_cast<std::uint32_t>(keyword.size()));
    if (!at(p, "{")) return kNone;
    p = gap(parameters.empty() ? p + 1 : std::max(p + 1, parameters.back().end_position));
    KELVANE_CHECK(at(p, "}"));
    end = line_tail(p + 1);
    return pos;
  }

  void blocks_from_text(const Method& m, std::uint32_t method, std::uint32_t container) {
    // method NAME { [in block] [out block] }
    std::uint32_t p = gap(offset(m.name) + static_cast<std::uint32_t>(m.name.size()));
    KELVANE_CHECK(at(p, "{"));
    p = gap(p + 1);
    const struct {
      std::string_view keyword;
      DeclKind kind;
      const List<VariableDeclaration>* parameters;
    } kinds[] = {{"in", DeclKind::In, &m.input_parameters},
                 {"out", DeclKind::Out, &m.output_parameters}};
    for (const auto& k : kinds) {
      std::uint32_t end = 0;
      const std::uint32_t start = block_at(p, k.keyword, *k.parameters, end);
      if (start == kNone) {
        KELVANE_CHECK(k.parameters->empty());
        continue;
      }
      Decl decl;
      decl.kind = k.kind;
      decl.start = start;
      decl.end = end;
      decl.name_start = decl.name_end = start;
      decl.parent = method;
      const std::uint32_t block = add(decl);
      for (std::uint32_t i = 0; i < k.parameters->size(); ++i)
        variable(DeclKind::Parameter, (*k.parameters)[i], block, i, container);
      p = gap(end);
    }
  }

  // --- the parse tree ---

  void file_head_from_tree() {
    KELVANE_CHECK(!tree_->children(0).empty());
    const std::uint32_t grammar = *tree_->children(0).begin();
    std::uint32_t models = 0;
    std::uint32_t namespaces = 0;
    for (std::uint32_t index : tree_->children(grammar)) {
      const Node& node = tree_->node(index);
      switch (node.rule) {
        case Rules::package: {
          Decl decl = span_of(DeclKind::Package, node);
          if (const Node* name = child_of(index, Rules::type_ref)) set_name(decl, *name);
          out_.package = add(decl);
          break;
        }
        case Rules::import_model:
        case Rules::import_namespace: {
          const bool model = node.rule == Rules::import_model;
          Decl decl = span_of(DeclKind::Import, node);
          decl.model_import = model;
          decl.list_index = model ? models++ : namespaces++;
          decl.name_start = decl.name_end = node.start;
          if (const Node* name = child_of(index, Rules::type_ref)) set_name(decl, *name);
          if (const Node* path = child_of(index, Rules::file_path)) {
            // Inside the quotes; an unterminated path cannot reach here.
            decl.extra_start = path->start + 1;
            decl.extra_end = std::max(decl.extra_start, path->end - 1);
          }
          add(decl);
          break;
        }
        default:
          break;
      }
    }
  }

  std::uint32_t offset(std::string_view view) const {
    KELVANE_CHECK(view.data() >= src_.data() && view.data() + view.size() <= src_.data() + src_.size());
    return static_cast<std::uint32_t>(view.data() - src_.data());
  }

  std::uint32_t add(const Decl& decl) {
    out_.decls.push_back(decl);
    return static_cast<std::uint32_t>(out_.decls.size() - 1);
  }

  static Decl span_of(DeclKind kind, const Node& node) {
    Decl decl;
    decl.kind = kind;
    decl.start = node.start;
    decl.end = node.end;
    decl.name_start = decl.name_end = node.start;
    return decl;
  }

  void set_name(Decl& decl, const Node& node) const {
    decl.name_start = node.start;
    decl.name_end = node.end;
  }

  // The first child of `index` with `rule`, or null.
  const Node* child_of(std::uint32_t index, Rules rule) const {
    for (std::uint32_t child : tree_->children(index)) {
      if (tree_->node(child).rule == rule) return &tree_->node(child);
    }
    return nullptr;
  }

  template <class Record>
  Decl record_decl(DeclKind kind, const Record& record, std::uint32_t parent,
                   std::uint32_t list_index) const {
    Decl decl;
    decl.kind = kind;
    decl.start = record.start_position;
    decl.end = record.end_position;
    decl.name_start = offset(record.name);
    decl.name_end = decl.name_start + static_cast<std::uint32_t>(record.name.size());
    decl.parent = parent;
    decl.list_index = list_index;
    return decl;
  }

  void annotations(const List<Annotation>& list, std::uint32_t parent) {
    for (std::uint32_t i = 0; i < list.size(); ++i) {
      const Annotation& a = list[i];
      Decl decl;
      decl.kind = DeclKind::Annotation;
      decl.name_start = offset(a.name);
      decl.name_end = decl.name_start + static_cast<std::uint32_t>(a.name.size());
      decl.extra_start = offset(a.contents);
      decl.extra_end = decl.extra_start + static_cast<std::uint32_t>(a.contents.size());
      // From the "@" right before the name to the end of the text.
      KELVANE_CHECK(decl.name_start > 0);
      decl.start = decl.name_start - 1;
      decl.end = decl.extra_end;
      decl.parent = parent;
      decl.list_index = i;
      add(decl);
    }
  }

  template <class Record>
  std::uint32_t named(DeclKind kind, const Record& record, std::uint32_t parent,
                      std::uint32_t list_index) {
    const std::uint32_t index = add(record_decl(kind, record, parent, list_index));
    annotations(record.annotations, index);
    return index;
  }

  void version(const std::optional<Version>& version, std::uint32_t parent) {
    if (!version) return;
    Decl decl;
    decl.kind = DeclKind::Version;
    decl.start = version->start_position;
    decl.end = version->end_position;
    decl.name_start = decl.name_end = decl.start;
    decl.parent = parent;
    add(decl);
  }

  void type_ref(std::string_view text, bool is_array, std::uint32_t owner,
                std::uint32_t container) {
    Ref ref;
    ref.owner = owner;
    ref.container = container;
    ref.start = offset(text);
    ref.end = ref.start + static_cast<std::uint32_t>(text.size());
    ref.is_array = is_array;
    out_.refs.push_back(ref);
  }

  void variable(DeclKind kind, const VariableDeclaration& variable, std::uint32_t parent,
                std::uint32_t list_index, std::uint32_t container) {
    const std::uint32_t index = named(kind, variable, parent, list_index);
    type_ref(variable.type_n, variable.is_array, index, container);
  }

  void structure(const Structure& s, std::uint32_t parent, std::uint32_t list_index) {
    const std::uint32_t index = named(DeclKind::Struct, s, parent, list_index);
    for (std::uint32_t i = 0; i < s.contents.size(); ++i)
      variable(DeclKind::Field, s.contents[i], index, i, parent);
  }

  void enumeration(const Enumeration& e, std::uint32_t parent, std::uint32_t list_index) {
    const std::uint32_t index = named(DeclKind::Enumeration, e, parent, list_index);
    for (std::uint32_t i = 0; i < e.values.size(); ++i) {
      const EnumValue& value = e.values[i];
      Decl decl = record_decl(DeclKind::Enumerator, value, index, i);
      if (value.value) enumerator_value(decl);
      annotations(value.annotations, add(decl));
    }
  }

  // The value of an enumerator that has one: the number after the `=` that
  // follows its name (the record keeps the number, not its place).
  void enumerator_value(Decl& decl) const {
    std::uint32_t p = gap(decl.name_end);
    if (!at(p, "=")) return;
    p = gap(p + 1);
    std::uint32_t end = p;
    while (end < decl.end && is_name_byte(src_[end]) && src_[end] != '.') ++end;
    decl.extra_start = p;
    decl.extra_end = end;
  }

  void type_def(const TypeDef& t, std::uint32_t parent, std::uint32_t list_index) {
    const std::uint32_t index = named(DeclKind::Typedef, t, parent, list_index);
    type_ref(t.type_n, t.is_array, index, parent);
  }

  void attribute(const Attribute& a, std::uint32_t parent, std::uint32_t list_index) {
    const std::uint32_t index = named(DeclKind::Attribute, a, parent, list_index);
    // The attribute keeps any array suffix ("T[]", "T [ ]") in its type text.
    std::string_view text = a.type_n;
    std::size_t length = 0;
    while (length < text.size() && is_name_byte(text[length])) ++length;
    type_ref(text.substr(0, length), length < text.size(), index, parent);
  }

  // The in/out blocks of the method whose node starts at `start`, each with
  // the parameters of its kind that fall inside it.
  void method(const Method& m, std::uint32_t parent, std::uint32_t list_index) {
    const std::uint32_t index = named(DeclKind::Method, m, parent, list_index);
    if (tree_ == nullptr) {
      blocks_from_text(m, index, parent);
      return;
    }
    auto found = std::lower_bound(
        method_nodes_.begin(), method_nodes_.end(), m.start_position,
        [&](std::uint32_t node, std::uint32_t start) { return tree_->node(node).start < start; });
    KELVANE_CHECK(found != method_nodes_.end() && tree_->node(*found).start == m.start_position);
    blocks(*found, Rules::input_params, DeclKind::In, m.input_parameters, index, parent);
    blocks(*found, Rules::output_params, DeclKind::Out, m.output_parameters, index, parent);
  }

  void blocks(std::uint32_t method_node, Rules rule, DeclKind kind,
              const List<VariableDeclaration>& parameters, std::uint32_t method,
              std::uint32_t container) {
    std::uint32_t next = 0;
    std::uint32_t ordinal = 0;
    for (std::uint32_t child : tree_->children(method_node)) {
      const Node& node = tree_->node(child);
      if (node.rule != rule) continue;
      Decl decl = span_of(kind, node);
      decl.parent = method;
      decl.list_index = ordinal++;
      const std::uint32_t block = add(decl);
      while (next < parameters.size() && parameters[next].start_position < node.end) {
        variable(DeclKind::Parameter, parameters[next], block, next, container);
        ++next;
      }
    }
    KELVANE_CHECK(next == parameters.size());
  }

  template <class Container>
  void members(const Container& c, std::uint32_t index) {
    annotations(c.annotations, index);
    version(c.version, index);
    for (std::uint32_t i = 0; i < c.typedefs.size(); ++i) type_def(c.typedefs[i], index, i);
    for (std::uint32_t i = 0; i < c.structures.size(); ++i) structure(c.structures[i], index, i);
    for (std::uint32_t i = 0; i < c.enumerations.size(); ++i)
      enumeration(c.enumerations[i], index, i);
  }

  void interface(const Interface& itf, std::uint32_t list_index) {
    const std::uint32_t index = add(record_decl(DeclKind::Interface, itf, kNone, list_index));
    members(itf, index);
    for (std::uint32_t i = 0; i < itf.attributes.size(); ++i) attribute(itf.attributes[i], index, i);
    for (std::uint32_t i = 0; i < itf.methods.size(); ++i) method(itf.methods[i], index, i);
  }

  void type_collection(const TypeCollection& tc, std::uint32_t list_index) {
    const std::uint32_t index = add(record_decl(DeclKind::TypeCollection, tc, kNone, list_index));
    members(tc, index);
  }

  Outline& out_;
  std::string_view src_;
  const Publisher* tree_;
  std::vector<std::uint32_t> method_nodes_;
};

}  // namespace

Outline build_outline(FidlFile file) {
  Outline out;
  out.file = std::move(file);
  Builder(out, nullptr).file();
  return out;
}

Outline build_outline(FidlFile file, const Publisher& tree) {
  Outline out;
  out.file = std::move(file);
  Builder(out, &tree).file();
  return out;
}

std::shared_ptr<const Outline> load_outline(std::string text, std::string* rejected,
                                            bool whole_language) {
  Result<FidlFile> file = load_text(std::move(text));
  if (!file) {
    if (rejected == nullptr && !whole_language) return nullptr;
    // Both kinds of error keep the text: the one of a parse failure holds
    // it, a collection error keeps the buffer its records view.
    std::string kept;
    const FidlError& error = file.error();
    if (const auto* failed = std::get_if<errors::SourceParseFailed>(&error.payload())) {
      kept = failed->source;
    } else {
      kept.assign(error.source());
    }
    if (whole_language) {
      if (std::shared_ptr<const Outline> outline = load_syntax_outline(kept)) return outline;
    }
    if (rejected != nullptr) *rejected = std::move(kept);
    return nullptr;
  }
  return std::make_shared<const Outline>(build_outline(std::move(file).value()));
}

}  // namespace kelvane::project

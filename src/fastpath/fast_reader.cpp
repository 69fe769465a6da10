// The fast reader (see fast_reader.h): a hand-written recursive descent over
// the grammar, one function per rule, that builds the model records as it
// goes.
//
// How it stays identical to the engine. The grammar is a parsing expression
// grammar: ordered choices, optional and repeated elements that give back what
// they tried when they fail. The reader follows the same definitions in the
// same order, so wherever the engine goes on it goes on, and its positions
// (node start and end, including the trailing blanks and "//" comment that
// LINE_TAIL takes) are the engine's. It decides each choice by the keyword in
// front of it, which is exact because the alternatives of every choice start
// with different keywords, and an annotation block in front of them is the
// same whichever alternative parses it. Wherever the engine would give back
// and try something else that can still succeed, the reader declines instead
// of following, unless the outcome is certain:
//  - A member that fails after its keyword fails its container, since no other
//    alternative starts with that keyword and "}" cannot stand there; the
//    container then fails the file. So every failure is a failure of the
//    whole text, and the reader stops at the first.
//  - A "/" that starts no complete comment stops every blank fragment, and no
//    element can start with "/": the text fails there.
//  - An array suffix is looked for past inline blanks and comments and given
//    back when "[" "]" do not follow, as the optional element is.
//  - A number decides by its first bytes; anything but digits, "0x" or "0b"
//    with digits, and digits followed by "." or by an exponent marker (past
//    inline blanks) is declined.
// The rules run without the engine's nesting count: accepted texts nest a
// fixed dozen levels at most, and the reader's own recursion follows the
// grammar's fixed nesting, which input cannot deepen.
//
// Lists are built on one stack per record kind and moved into a vector of
// exactly their length when they close, as the collectors size theirs from
// the child counts; names are checked for uniqueness per list as the
// collectors do.
#include "fastpath/fast_reader.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "common/digits.h"
#include "fastpath/scan.h"

namespace kelvane {

std::string_view fast_decline_name(FastDecline reason) {
  switch (reason) {
    case FastDecline::kNone:
      return "none";
    case FastDecline::kTooLarge:
      return "too large";
    case FastDecline::kSyntax:
      return "syntax";
    case FastDecline::kNumber:
      return "number";
    case FastDecline::kUnusual:
      return "unusual form";
    case FastDecline::kDuplicate:
      return "duplicate name";
    case FastDecline::kUnnamed:
      return "unnamed type collection";
    case FastDecline::kEmptyAnnotation:
      return "empty annotation";
  }
  return "unknown";
}

namespace {

using fastpath::Byte;
using fastpath::is;

// The records of one kind for every list of that kind still being read. A
// list starts at a mark and is copied into the file's store, exactly sized,
// when it closes.
template <class T>
class ListStack {
 public:
  std::size_t mark() const { return items_.size(); }
  // A new record on top, filled in place: no other list of this kind grows
  // while one record of the kind is being read.
  T& emplace() { return items_.emplace_back(); }
  // The name of the record `i` places past `mark`.
  TextView name(std::size_t mark, std::size_t i) const { return items_[mark + i].name; }
  std::uint32_t count_since(std::size_t mark) const {
    return static_cast<std::uint32_t>(items_.size() - mark);
  }
  // The records pushed since `mark`, in order, as a list in `store`; they
  // leave the stack.
  List<T> take(std::size_t mark, RecordStore& store) {
    const List<T> list = store.copy(std::span<const T>(items_).subspan(mark));
    items_.resize(mark);
    return list;
  }
  // Empties the stack for the next read; its room stays unless it is large.
  void reset() {
    items_.clear();
    if (items_.capacity() * sizeof(T) > kKeptBytes) std::vector<T>().swap(items_);
  }

 private:
  static constexpr std::size_t kKeptBytes = 16 * 1024;
  std::vector<T> items_;
};

// The stacks of one thread, kept from one read to the next, so that reading
// a small file allocates little more than its own lists.
struct Stacks {
  ListStack<TextView> name_parts;
  ListStack<ImportModel> import_models;
  ListStack<ImportNamespace> namespaces;
  ListStack<Annotation> annotations;
  ListStack<VariableDeclaration> declarations;
  ListStack<EnumValue> enum_values;
  ListStack<Attribute> attributes;
  ListStack<Method> methods;
  ListStack<Structure> structures;
  ListStack<Enumeration> enumerations;
  ListStack<TypeDef> typedefs;
  ListStack<Interface> interfaces;
  ListStack<TypeCollection> type_collections;

  void reset() {
    name_parts.reset();
    import_models.reset();
    namespaces.reset();
    annotations.reset();
    declarations.reset();
    enum_values.reset();
    attributes.reset();
    methods.reset();
    structures.reset();
    enumerations.reset();
    typedefs.reset();
    interfaces.reset();
    type_collections.reset();
  }
};

// A hash of a name from its length and its first and last eight bytes
// (names are mostly short and differ near the end, e.g. by a counter).
std::uint64_t name_hash(TextView name) {
  const std::size_t n = name.size();
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  if (n >= 8) {
    std::memcpy(&head, name.data(), 8);
    std::memcpy(&tail, name.data() + n - 8, 8);
  } else {
    std::memcpy(&head, name.data(), n);
  }
  const std::uint64_t h = (head * 0x9E3779B97F4A7C15ull) ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ n;
  return h ^ (h >> 29);
}

// Whether a name is new in one list. Short lists keep a 64-bit filter of the
// names' hashes and compare names only when the filter has the new name's
// bit; from kScanLimit names on, a table of (hash, position) takes over, so
// that a list of many thousands of names still reads in linear time.
class UniqueNames {
 public:
  static constexpr std::uint32_t kScanLimit = 16;

  // True when `name` differs from every name of the list, whose `count`
  // names so far are name_at(0) ... name_at(count - 1); the caller then
  // appends it as name_at(count).
  template <class NameAt>
  bool add(TextView name, std::uint32_t count, NameAt&& name_at) {
    const std::uint64_t h = name_hash(name);
    if (count < kScanLimit) {
      const std::uint64_t bit = std::uint64_t{1} << (h >> 58);
      if ((filter_ & bit) != 0) {
        for (std::uint32_t i = 0; i < count; ++i) {
          if (name_at(i) == name) return false;
        }
      }
      filter_ |= bit;
      return true;
    }
    if (slots_.empty()) {
      slots_.assign(std::bit_ceil(std::size_t{count} * 4), Slot{0, kEmpty});
      for (std::uint32_t i = 0; i < count; ++i) {
        insert(static_cast<std::uint32_t>(name_hash(name_at(i))), i);
      }
    } else if ((std::size_t{count} + 1) * 2 > slots_.size()) {
      std::vector<Slot> old = std::move(slots_);
      slots_.assign(old.size() * 2, Slot{0, kEmpty});
      for (const Slot& slot : old) {
        if (slot.position != kEmpty) insert(slot.hash, slot.position);
      }
    }
    const auto h32 = static_cast<std::uint32_t>(h);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = h32 & mask; slots_[at].position != kEmpty; at = (at + 1) & mask) {
      if (slots_[at].hash == h32 && name_at(slots_[at].position) == name) return false;
    }
    insert(h32, count);
    return true;
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  struct Slot {
    std::uint32_t hash;
    std::uint32_t position;
  };
  void insert(std::uint32_t h, std::uint32_t position) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = h & mask;
    while (slots_[at].position != kEmpty) at = (at + 1) & mask;
    slots_[at] = Slot{h, position};
  }

  std::uint64_t filter_ = 0;
  std::vector<Slot> slots_;
};

// A type reference: its whole text, the text without an array suffix, and
// whether it has one.
struct TypeText {
  TextView whole;
  TextView name;
  bool is_array = false;
};

class Reader {
 public:
  Reader(std::string_view text, Stacks& stacks, RecordStore& store)
      : begin_(reinterpret_cast<const Byte*>(text.data())),
        end_(begin_ + text.size()),
        p_(begin_),
        store_(store),
        name_parts_(stacks.name_parts),
        import_models_(stacks.import_models),
        namespaces_(stacks.namespaces),
        annotations_(stacks.annotations),
        declarations_(stacks.declarations),
        enum_values_(stacks.enum_values),
        attributes_(stacks.attributes),
        methods_(stacks.methods),
        structures_(stacks.structures),
        enumerations_(stacks.enumerations),
        typedefs_(stacks.typedefs),
        interfaces_(stacks.interfaces),
        type_collections_(stacks.type_collections) {}

  bool grammar(FidlFile& file);

  FastDecline reason() const { return reason_; }
  std::uint32_t position() const { return offset(where_); }

 private:
  // --- Declining and looking at bytes

  [[gnu::cold, gnu::noinline]] bool decline(FastDecline reason) {
    reason_ = reason;
    where_ = p_;
    return false;
  }
  [[gnu::cold, gnu::noinline]] bool syntax() { return decline(FastDecline::kSyntax); }

  std::uint32_t offset(const Byte* at) const { return static_cast<std::uint32_t>(at - begin_); }
  TextView view(const Byte* from, const Byte* to) const {
    return TextView(reinterpret_cast<const char*>(from), static_cast<std::size_t>(to - from));
  }
  // The byte `k` places ahead, or 256 past the end.
  int peek(std::ptrdiff_t k = 0) const { return end_ - p_ > k ? p_[k] : 256; }
  bool peek_is(std::ptrdiff_t k, Byte cls) const { return end_ - p_ > k && is(p_[k], cls); }
  // Whether the text at p_ starts with the literal (its size known when
  // compiling, so that the comparison is a few loads).
  template <std::size_t N>
  [[gnu::always_inline]] bool looking_at(const char (&literal)[N]) const {
    return end_ - p_ >= static_cast<std::ptrdiff_t>(N - 1) && std::memcmp(p_, literal, N - 1) == 0;
  }
  template <std::size_t N>
  [[gnu::always_inline]] bool expect(const char (&literal)[N]) {
    if (!looking_at(literal)) return syntax();
    p_ += N - 1;
    return true;
  }

  // --- Fragments

  // comment or multiline_comment at a "/": false when none starts there.
  [[gnu::noinline]] bool comment() {
    if (peek(1) == '/') {
      p_ = fastpath::find_byte(p_ + 2, end_, '\n');
      return true;
    }
    if (peek(1) != '*') return syntax();
    // The closing "*/" is looked for from past the opening one.
    for (const Byte* at = p_ + 2;; ++at) {
      at = fastpath::find_byte(at, end_, '*');
      if (end_ - at < 2) return syntax();
      if (at[1] == '/') {
        p_ = at + 2;
        return true;
      }
    }
  }
  // GAP: blanks, line breaks and comments. The fragments run between any
  // two tokens: the blank run is inlined, comments are not.
  [[gnu::always_inline]] bool gap() {
    p_ = fastpath::skip_spaces(p_, end_);
    if (p_ == end_ || *p_ != '/') [[likely]] return true;
    return gap_with_comments();
  }
  [[gnu::noinline]] bool gap_with_comments() {
    for (;;) {
      if (!comment()) return false;
      p_ = fastpath::skip_spaces(p_, end_);
      if (p_ == end_ || *p_ != '/') return true;
    }
  }
  // INLINE_GAP: blanks and comments, no line feed outside a comment.
  [[gnu::always_inline]] bool inline_gap() {
    p_ = fastpath::skip_inline_spaces(p_, end_);
    if (p_ == end_ || *p_ != '/') [[likely]] return true;
    return inline_gap_with_comments();
  }
  [[gnu::noinline]] bool inline_gap_with_comments() {
    for (;;) {
      if (!comment()) return false;
      p_ = fastpath::skip_inline_spaces(p_, end_);
      if (p_ == end_ || *p_ != '/') return true;
    }
  }
  // LINE_TAIL: blanks and a "//" comment up to the line feed, which it
  // leaves. It stops before "/*", which the next GAP takes.
  [[gnu::always_inline]] void line_tail() {
    p_ = fastpath::skip_inline_spaces(p_, end_);
    if (peek() == '/' && peek(1) == '/') [[unlikely]] line_tail_with_comment();
  }
  [[gnu::noinline]] void line_tail_with_comment() {
    do {
      p_ = fastpath::find_byte(p_ + 2, end_, '\n');
      p_ = fastpath::skip_inline_spaces(p_, end_);
    } while (peek() == '/' && peek(1) == '/');
  }
  // SPACING: blanks and line breaks.
  void spacing() { p_ = fastpath::skip_spaces(p_, end_); }
  // One or more BLANK.
  bool blanks() {
    if (!peek_is(0, fastpath::kBlank)) return syntax();
    p_ = fastpath::skip_blanks(p_ + 1, end_);
    return true;
  }
  // IDENT: variable_name and type_dec.
  [[gnu::always_inline]] bool ident(TextView& out) {
    if (!peek_is(0, fastpath::kIdentStart)) return syntax();
    const Byte* start = p_;
    p_ = fastpath::skip_ident(p_ + 1, end_);
    out = view(start, p_);
    return true;
  }

  // --- Names, references and numbers

  bool type_ref(TypeText& out);
  bool array();
  bool file_path(TextView& out);
  bool number(std::uint64_t& value);
  bool digits(std::uint64_t& value);

  // --- Annotations

  bool annotation_block(List<Annotation>& out);
  bool annotation();
  // An optional annotation block in front of a declaration.
  bool leading_annotations(List<Annotation>& out) { return peek() != '<' || annotation_block(out); }

  // --- File level

  // The pieces of a qualified name between its dots, as a list.
  List<TextView> split_at_dots(TextView text) {
    const std::size_t mark = name_parts_.mark();
    std::size_t from = 0;
    for (std::size_t dot; (dot = text.find('.', from)) != TextView::npos; from = dot + 1) {
      name_parts_.emplace() = text.substr(from, dot - from);
    }
    name_parts_.emplace() = text.substr(from);
    return name_parts_.take(mark, store_);
  }

  bool package(Package& out);
  bool import_model(ImportModel& out);
  bool import_namespace(ImportNamespace& out);

  // --- Containers and members

  bool interface(Interface& out);
  bool type_collection(TypeCollection& out);
  bool version(Version& out);
  template <std::size_t N>
  bool version_number(const char (&keyword)[N], std::optional<std::uint32_t>& out);
  bool method(Method& out);
  bool parameters(std::size_t keyword_size, List<VariableDeclaration>& out);
  bool attribute(Attribute& out);
  bool typedef_(TypeDef& out);
  bool structure(Structure& out);
  bool variable_declarations(List<VariableDeclaration>& out);
  bool variable_declaration(VariableDeclaration& out);
  bool enumeration(Enumeration& out);
  bool enum_value(EnumValue& out);

  // The lists of members that interfaces and type collections share.
  struct SharedLists {
    std::size_t structures;
    std::size_t enumerations;
    std::size_t typedefs;
    UniqueNames structure_names;
    UniqueNames enumeration_names;
    UniqueNames typedef_names;
  };
  SharedLists shared_lists() const {
    return {structures_.mark(), enumerations_.mark(), typedefs_.mark(), {}, {}, {}};
  }
  bool shared_member(std::uint32_t start, List<Annotation> annotations, SharedLists& lists);

  // Reads a declaration with `read` into a new record that starts at `start`
  // with `annotations`, and appends it to `stack` under the list's
  // uniqueness rule.
  template <class T, class Read>
  bool push_unique(ListStack<T>& stack, std::size_t mark, UniqueNames& names, std::uint32_t start,
                   List<Annotation> annotations, Read read) {
    T& record = stack.emplace();
    record.start_position = start;
    record.annotations = annotations;
    if (!(this->*read)(record)) return false;
    record.end_position = offset(p_);
    return unique(stack, mark, names);
  }
  // Whether the record on top of `stack` has a name that the list from
  // `mark` does not hold yet.
  template <class T>
  bool unique(const ListStack<T>& stack, std::size_t mark, UniqueNames& names) {
    const std::uint32_t count = stack.count_since(mark) - 1;
    if (names.add(stack.name(mark, count), count,
                  [&](std::uint32_t i) { return stack.name(mark, i); })) {
      return true;
    }
    return decline(FastDecline::kDuplicate);
  }

  const Byte* const begin_;
  const Byte* const end_;
  const Byte* p_;
  FastDecline reason_ = FastDecline::kNone;
  const Byte* where_ = nullptr;

  RecordStore& store_;
  ListStack<TextView>& name_parts_;
  ListStack<ImportModel>& import_models_;
  ListStack<ImportNamespace>& namespaces_;
  ListStack<Annotation>& annotations_;
  ListStack<VariableDeclaration>& declarations_;
  ListStack<EnumValue>& enum_values_;
  ListStack<Attribute>& attributes_;
  ListStack<Method>& methods_;
  ListStack<Structure>& structures_;
  ListStack<Enumeration>& enumerations_;
  ListStack<TypeDef>& typedefs_;
  ListStack<Interface>& interfaces_;
  ListStack<TypeCollection>& type_collections_;
};

// --- Names, references and numbers

// type_ref: IDENT, then "." IDENT repeated, then an optional array suffix.
bool Reader::type_ref(TypeText& out) {
  const Byte* start = p_;
  if (!peek_is(0, fastpath::kIdentStart)) return syntax();
  p_ = fastpath::skip_ident(p_ + 1, end_);
  while (peek() == '.' && peek_is(1, fastpath::kIdentStart)) {
    p_ = fastpath::skip_ident(p_ + 2, end_);
  }
  const Byte* name_end = p_;
  if (!array()) return false;
  out.is_array = p_ != name_end;
  out.whole = view(start, p_);
  out.name = view(start, name_end);
  return true;
}

// array: INLINE_GAP "[" INLINE_GAP "]"; where it does not match, nothing is
// taken. The array node starts right after the name, so the collectors' type
// text without the suffix ends there.
bool Reader::array() {
  const Byte* start = p_;
  if (!inline_gap()) return false;
  if (peek() == '[') {
    ++p_;
    if (!inline_gap()) return false;
    if (peek() == ']') {
      ++p_;
      return true;
    }
  }
  p_ = start;
  return true;
}

// file_path: a double quote, anything up to the next one, that one. The text
// is kept without its quotes.
bool Reader::file_path(TextView& out) {
  if (peek() != '"') return syntax();
  const Byte* close = fastpath::find_byte(p_ + 1, end_, '"');
  if (close == end_) return syntax();
  out = view(p_ + 1, close);
  p_ = close + 1;
  return true;
}

// number, for the forms whose value the collectors take: "0x" with hex
// digits, "0b" with binary digits, or decimal digits not followed by a
// fraction or an exponent. Hex and binary are tried first, as the number rule
// does; what follows their digits is the enumerator's business.
bool Reader::number(std::uint64_t& value) {
  if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'b')) {
    const unsigned base = peek(1) == 'x' ? 16 : 2;
    const Byte* first = p_ + 2;
    std::uint64_t v = 0;
    const Byte* at = first;
    for (; at != end_; ++at) {
      const int d = digit_value(*at, base);
      if (d < 0) break;
      if (v > (UINT64_MAX - static_cast<unsigned>(d)) / base) {
        return decline(FastDecline::kNumber);
      }
      v = v * base + static_cast<unsigned>(d);
    }
    // Without a digit the number would be the integer 0 and the letter the
    // start of the next enumerator.
    if (at == first) return decline(FastDecline::kNumber);
    p_ = at;
    value = v;
    return true;
  }
  if (!peek_is(0, fastpath::kDigit)) {
    return decline(peek() == '+' || peek() == '-' ? FastDecline::kNumber : FastDecline::kSyntax);
  }
  if (!digits(value)) return false;
  if (peek() == '.') return decline(FastDecline::kNumber);
  // An exponent may follow past inline blanks and comments.
  const Byte* after = p_;
  if (!inline_gap()) return false;
  if (peek() == 'e' || peek() == 'E') return decline(FastDecline::kNumber);
  p_ = after;
  return true;
}

// digits as a decimal value; more than 64 bits is declined.
bool Reader::digits(std::uint64_t& value) {
  if (!peek_is(0, fastpath::kDigit)) return syntax();
  std::uint64_t v = 0;
  for (; p_ != end_ && is(*p_, fastpath::kDigit); ++p_) {
    const unsigned d = static_cast<unsigned>(*p_ - '0');
    if (v > (UINT64_MAX - d) / 10) return decline(FastDecline::kNumber);
    v = v * 10 + d;
  }
  value = v;
  return true;
}

// --- Annotations

// annotation_block: "<**" SPACING, one or more (annotation SPACING) each not
// at "**>", "**>" GAP. Blocks are parsed into the annotation stack and moved
// out whole.
bool Reader::annotation_block(List<Annotation>& out) {
  if (!expect("<**")) return false;
  spacing();
  const std::size_t mark = annotations_.mark();
  do {
    if (!annotation()) return false;
    spacing();
  } while (!looking_at("**>"));
  p_ += 3;
  out = annotations_.take(mark, store_);
  return gap();
}

// annotation: "@" annotation_name SPACING ":" annotation_content, where the
// content runs up to the next "@" or "**>". A content that reaches the end of
// the text leaves the block unclosed; an empty one the collectors reject.
bool Reader::annotation() {
  if (peek() != '@') return syntax();
  const Byte* name = ++p_;
  while (p_ != end_ && is(*p_, fastpath::kIdentStart)) ++p_;
  if (p_ == name) return syntax();
  const TextView name_text = view(name, p_);
  spacing();
  if (!expect(":")) return false;
  const Byte* content = p_;
  const Byte* at = p_;
  for (;; ++at) {
    at = fastpath::find_at_or_star(at, end_);
    if (at == end_) return syntax();
    if (*at == '@' || (end_ - at >= 3 && at[1] == '*' && at[2] == '>')) break;
  }
  if (at == content) return decline(FastDecline::kEmptyAnnotation);
  annotations_.emplace() = Annotation{name_text, view(content, at)};
  p_ = at;
  return true;
}

// --- File level

// Grammar: GAP package GAP (import GAP)* GAP ((interface | type_collection)
// GAP)* GAP, up to the end of the text.
bool Reader::grammar(FidlFile& file) {
  if (!gap()) return false;
  Package package_record;
  if (!package(package_record)) return false;
  file.package = std::move(package_record);
  if (!gap()) return false;

  // import_model is tried first; it needs a blank after "model", and without
  // one the namespace import is the only reading.
  while (looking_at("import")) {
    p_ += 6;
    if (!blanks()) return false;
    if (looking_at("model") && (peek(5) == ' ' || peek(5) == '\t')) {
      if (!import_model(import_models_.emplace())) return false;
    } else {
      if (!import_namespace(namespaces_.emplace())) return false;
    }
    if (!gap()) return false;
  }

  UniqueNames interface_names;
  UniqueNames type_collection_names;
  while (p_ != end_) {
    const std::uint32_t start = offset(p_);
    List<Annotation> annotations;
    if (!leading_annotations(annotations)) return false;
    bool pushed;
    if (looking_at("interface")) {
      pushed = push_unique(interfaces_, 0, interface_names, start, annotations, &Reader::interface);
    } else if (looking_at("typeCollection")) {
      pushed = push_unique(type_collections_, 0, type_collection_names, start, annotations,
                           &Reader::type_collection);
    } else {
      return syntax();
    }
    if (!pushed || !gap()) return false;
  }
  file.interfaces = interfaces_.take(0, store_);
  file.type_collections = type_collections_.take(0, store_);
  file.namespaces = namespaces_.take(0, store_);
  file.import_models = import_models_.take(0, store_);
  return true;
}

// package: "package" BLANK+ type_ref LINE_TAIL; the path is the name split at
// its dots.
bool Reader::package(Package& out) {
  if (!expect("package") || !blanks()) return false;
  TypeText type;
  if (!type_ref(type)) return false;
  if (type.is_array) return decline(FastDecline::kUnusual);
  line_tail();
  out.path = split_at_dots(type.whole);
  return true;
}

// import_model, past "import" BLANK+: "model" BLANK+ file_path LINE_TAIL.
bool Reader::import_model(ImportModel& out) {
  p_ += 5;
  if (!blanks() || !file_path(out.file_path)) return false;
  line_tail();
  return true;
}

// import_namespace, past "import" BLANK+: type_ref wildcard BLANK+ "from"
// BLANK+ file_path LINE_TAIL.
bool Reader::import_namespace(ImportNamespace& out) {
  TypeText type;
  if (!type_ref(type)) return false;
  if (type.is_array) return decline(FastDecline::kUnusual);
  if (!expect(".*") || !blanks() || !expect("from") || !blanks()) return false;
  if (!file_path(out.from)) return false;
  line_tail();
  out.imports = split_at_dots(type.whole);
  out.wildcard = true;
  return true;
}

// --- Containers

// A typedef, structure or enumeration of a container; any other keyword
// fails the container.
bool Reader::shared_member(std::uint32_t start, List<Annotation> annotations, SharedLists& lists) {
  if (looking_at("typedef")) {
    return push_unique(typedefs_, lists.typedefs, lists.typedef_names, start, annotations,
                       &Reader::typedef_);
  }
  if (looking_at("struct")) {
    return push_unique(structures_, lists.structures, lists.structure_names, start, annotations,
                       &Reader::structure);
  }
  if (looking_at("enumeration")) {
    return push_unique(enumerations_, lists.enumerations, lists.enumeration_names, start,
                       annotations, &Reader::enumeration);
  }
  return syntax();
}

// interface, past its annotation block: "interface" GAP variable_name GAP "{"
// GAP version? GAP ((method | typedef | structure | attribute | enumeration)
// GAP)* GAP "}" LINE_TAIL.
bool Reader::interface(Interface& out) {
  p_ += 9;
  if (!gap() || !ident(out.name) || !gap() || !expect("{") || !gap()) return false;
  if (looking_at("version")) {
    Version v;
    if (!version(v)) return false;
    out.version = v;
    if (!gap()) return false;
  }
  SharedLists lists = shared_lists();
  const std::size_t methods = methods_.mark();
  const std::size_t attributes = attributes_.mark();
  UniqueNames method_names;
  UniqueNames attribute_names;
  while (peek() != '}') {
    const std::uint32_t start = offset(p_);
    List<Annotation> annotations;
    if (!leading_annotations(annotations)) return false;
    bool pushed;
    if (looking_at("method")) {
      pushed = push_unique(methods_, methods, method_names, start, annotations, &Reader::method);
    } else if (looking_at("attribute")) {
      pushed = push_unique(attributes_, attributes, attribute_names, start, annotations,
                           &Reader::attribute);
    } else {
      pushed = shared_member(start, annotations, lists);
    }
    if (!pushed || !gap()) return false;
  }
  ++p_;
  line_tail();
  out.attributes = attributes_.take(attributes, store_);
  out.structures = structures_.take(lists.structures, store_);
  out.typedefs = typedefs_.take(lists.typedefs, store_);
  out.methods = methods_.take(methods, store_);
  out.enumerations = enumerations_.take(lists.enumerations, store_);
  return true;
}

// type_collection, past its annotation block: "typeCollection" INLINE_GAP
// variable_name? GAP "{" GAP version? GAP ((typedef | structure |
// enumeration) GAP)* "}" LINE_TAIL. Without a name the collectors fail it.
bool Reader::type_collection(TypeCollection& out) {
  p_ += 14;
  if (!inline_gap()) return false;
  if (!peek_is(0, fastpath::kIdentStart)) {
    // Without a name the collectors fail the collection if it parses, which
    // needs "{" next; the reason is kept for the statistics only.
    if (!gap()) return false;
    return decline(peek() == '{' ? FastDecline::kUnnamed : FastDecline::kSyntax);
  }
  if (!ident(out.name) || !gap() || !expect("{") || !gap()) return false;
  if (looking_at("version")) {
    Version v;
    if (!version(v)) return false;
    out.version = v;
    if (!gap()) return false;
  }
  SharedLists lists = shared_lists();
  while (peek() != '}') {
    const std::uint32_t start = offset(p_);
    List<Annotation> annotations;
    if (!leading_annotations(annotations)) return false;
    if (!shared_member(start, annotations, lists) || !gap()) return false;
  }
  ++p_;
  line_tail();
  out.typedefs = typedefs_.take(lists.typedefs, store_);
  out.structures = structures_.take(lists.structures, store_);
  out.enumerations = enumerations_.take(lists.enumerations, store_);
  return true;
}

// version: "version" GAP "{" GAP major GAP minor GAP "}" LINE_TAIL.
bool Reader::version(Version& out) {
  out.start_position = offset(p_);
  p_ += 7;
  if (!gap() || !expect("{") || !gap()) return false;
  if (!version_number("major", out.major) || !gap()) return false;
  if (!version_number("minor", out.minor) || !gap()) return false;
  if (!expect("}")) return false;
  line_tail();
  out.end_position = offset(p_);
  return true;
}

// major and minor: the keyword, BLANK+, digits, LINE_TAIL. The record keeps
// the low 32 bits of the value, as the collector does.
template <std::size_t N>
bool Reader::version_number(const char (&keyword)[N], std::optional<std::uint32_t>& out) {
  std::uint64_t value = 0;
  if (!expect(keyword) || !blanks() || !digits(value)) return false;
  out = static_cast<std::uint32_t>(value);
  line_tail();
  return true;
}

// --- Members

// method, past its annotation block: "method" GAP variable_name GAP "{" GAP
// input_params? GAP output_params? GAP "}" LINE_TAIL.
bool Reader::method(Method& out) {
  p_ += 6;
  if (!gap() || !ident(out.name) || !gap() || !expect("{") || !gap()) return false;
  // A parameter block may carry an annotation block, which the collectors
  // drop. Read in front of "in", it belongs to the input block; in front of
  // "out", to the output block (the input block then fails and gives it back).
  List<Annotation> dropped;
  bool annotated = false;
  if (peek() == '<') {
    if (!annotation_block(dropped)) return false;
    annotated = true;
  }
  if (looking_at("in")) {
    if (!parameters(2, out.input_parameters) || !gap()) return false;
    annotated = false;
    if (peek() == '<') {
      if (!annotation_block(dropped)) return false;
      annotated = true;
    }
  }
  if (looking_at("out")) {
    if (!parameters(3, out.output_parameters) || !gap()) return false;
    annotated = false;
  }
  if (annotated || !expect("}")) return syntax();
  line_tail();
  return true;
}

// input_params and output_params, past their annotation block: the keyword
// GAP "{" GAP (variable_declaration GAP)* "}" LINE_TAIL.
bool Reader::parameters(std::size_t keyword_size, List<VariableDeclaration>& out) {
  p_ += keyword_size;
  if (!gap() || !expect("{") || !gap() || !variable_declarations(out)) return false;
  line_tail();
  return true;
}

// attribute, past its annotation block: "attribute" BLANK+ type_ref BLANK+
// variable_name LINE_TAIL. The type keeps its array suffix.
bool Reader::attribute(Attribute& out) {
  p_ += 9;
  TypeText type;
  if (!blanks() || !type_ref(type) || !blanks() || !ident(out.name)) return false;
  line_tail();
  out.type_n = type.whole;
  return true;
}

// typedef, past its annotation block: "typedef" BLANK+ type_dec BLANK+ "is"
// BLANK+ type_ref LINE_TAIL.
bool Reader::typedef_(TypeDef& out) {
  p_ += 7;
  TypeText type;
  if (!blanks() || !ident(out.name) || !blanks() || !expect("is") || !blanks() ||
      !type_ref(type)) {
    return false;
  }
  line_tail();
  out.type_n = type.name;
  out.is_array = type.is_array;
  return true;
}

// structure, past its annotation block: "struct" INLINE_GAP type_dec GAP "{"
// GAP (variable_declaration GAP)* "}" LINE_TAIL.
bool Reader::structure(Structure& out) {
  p_ += 6;
  if (!inline_gap() || !ident(out.name) || !gap() || !expect("{") || !gap()) return false;
  if (!variable_declarations(out.contents)) return false;
  line_tail();
  return true;
}

// (variable_declaration GAP)* "}" with unique names, into `out`.
bool Reader::variable_declarations(List<VariableDeclaration>& out) {
  const std::size_t mark = declarations_.mark();
  UniqueNames names;
  while (peek() != '}') {
    if (!variable_declaration(declarations_.emplace()) || !unique(declarations_, mark, names) ||
        !gap()) {
      return false;
    }
  }
  ++p_;
  out = declarations_.take(mark, store_);
  return true;
}

// variable_declaration: annotation_block? GAP type_ref GAP variable_name
// LINE_TAIL.
bool Reader::variable_declaration(VariableDeclaration& out) {
  out.start_position = offset(p_);
  if (!leading_annotations(out.annotations)) return false;
  TypeText type;
  if (!type_ref(type) || !gap() || !ident(out.name)) return false;
  line_tail();
  out.end_position = offset(p_);
  out.type_n = type.name;
  out.is_array = type.is_array;
  return true;
}

// enumeration, past its annotation block: "enumeration" INLINE_GAP type_dec
// GAP "{" GAP (enum_value GAP)* "}" LINE_TAIL.
bool Reader::enumeration(Enumeration& out) {
  p_ += 11;
  if (!inline_gap() || !ident(out.name) || !gap() || !expect("{") || !gap()) return false;
  const std::size_t mark = enum_values_.mark();
  UniqueNames names;
  while (peek() != '}') {
    if (!enum_value(enum_values_.emplace()) || !unique(enum_values_, mark, names) || !gap()) {
      return false;
    }
  }
  ++p_;
  line_tail();
  out.values = enum_values_.take(mark, store_);
  return true;
}

// enum_value: annotation_block? GAP variable_name INLINE_GAP ("=" INLINE_GAP
// number)? INLINE_GAP ","? LINE_TAIL.
bool Reader::enum_value(EnumValue& out) {
  out.start_position = offset(p_);
  if (!leading_annotations(out.annotations)) return false;
  if (!ident(out.name) || !inline_gap()) return false;
  if (peek() == '=') {
    ++p_;
    std::uint64_t value = 0;
    if (!inline_gap() || !number(value) || !inline_gap()) return false;
    out.value = value;
  }
  if (peek() == ',') ++p_;
  line_tail();
  out.end_position = offset(p_);
  return true;
}

}  // namespace

bool fast_reader_enabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("KELVANE_NO_FAST_READER");
    return value == nullptr || *value == '\0';
  }();
  return enabled;
}

FastRead read_fidl_fast(SourceText source) {
  FastRead out;
  if (source->size() >= kFastReaderMaxBytes) {
    out.reason = FastDecline::kTooLarge;
    return out;
  }
  // Whatever way the read ends (a decline, or std::bad_alloc), the stacks
  // are left empty for the next one.
  thread_local Stacks stacks;
  struct Reset {
    Stacks& stacks;
    ~Reset() { stacks.reset(); }
  } reset{stacks};
  FidlFile file;
  auto store = std::make_shared<RecordStore>(source->size());
  Reader reader(*source, stacks, *store);
  if (!reader.grammar(file)) {
    out.reason = reader.reason();
    out.position = reader.position();
    return out;
  }
  file.source = std::move(source);
  file.store = std::move(store);
  out.file = std::move(file);
  return out;
}

}  // namespace kelvane

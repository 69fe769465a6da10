// The outline of one file: every declaration and type reference with its
// byte span, as flat arrays, for the project model of the tools (the native
// part of kelvane_tools, src/tools_binding/model.cpp) and its fuzz target.
// The module `kelvane` does not use it.
//
// Every outline is a walk over the whole-language syntax tree
// (syntax/syntax_tree.h, syntax_outline.cpp): the text is read once, by the
// front end, whether the module would load it or not. Whether the module
// loads it is a separate question (module_verdict), answered by the module's
// own load pipeline (load/load.h) on the same buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collect/records.h"
#include "diagnose/diagnostic.h"
#include "syntax/syntax_tree.h"

namespace kelvane::project {

inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// One value per kind of declaration; the tools spell them as strings.
enum class DeclKind : std::uint8_t {
  Package = 0,
  Import = 1,
  Interface = 2,
  TypeCollection = 3,
  Version = 4,
  Method = 5,
  In = 6,
  Out = 7,
  Attribute = 8,
  Struct = 9,
  Field = 10,
  Parameter = 11,
  Enumeration = 12,
  Enumerator = 13,
  Typedef = 14,
  Annotation = 15,
  // Only in outlines of the whole language (build_syntax_outline):
  Broadcast = 16,  // its `out` block is an Out child
  Union = 17,      // its fields are Field children
  Map = 18,        // two references: the key type, then the value type
  Array = 19,      // `array X of T`: one reference, the element type
  Constant = 20,   // one reference, its type
  Error = 21,      // a method's `error`: inline enumerators, or a reference to an enumeration
  // The protocol state machine of an interface, and what it holds:
  Contract = 22,    // an interface's `contract` (unnamed); its variables, then its states
  State = 23,       // `state X`: its transitions are its children
  Transition = 24,  // `on trigger [guard] -> X`: references Trigger, then Target
  Variable = 25,    // a state variable of `vars`: one reference, its type
};
inline constexpr int kDeclKindCount = 26;

// The names the tools spell the kinds with, in kind order.
inline constexpr std::string_view kDeclKindNames[kDeclKindCount] = {
    "package",   "import",    "interface", "typeCollection", "version", "method",
    "in",        "out",       "attribute", "struct",         "field",   "parameter",
    "enumeration", "enumerator", "typedef", "annotation",    "broadcast", "union",
    "map",       "array",     "constant",  "error",        "contract", "state",
    "transition", "variable"};

// The kinds that declare a type a reference can name.
inline bool is_type_kind(DeclKind kind) {
  return kind == DeclKind::Struct || kind == DeclKind::Enumeration || kind == DeclKind::Typedef ||
         kind == DeclKind::Union || kind == DeclKind::Map || kind == DeclKind::Array;
}

// The flags a declaration may carry, one bit each (Decl::flags). Only the
// whole language writes them: the module's subset has none of these words.
enum DeclFlag : std::uint8_t {
  kReadonly = 1u << 0,         // attribute
  kNoRead = 1u << 1,           // attribute
  kNoSubscriptions = 1u << 2,  // attribute
  kFireAndForget = 1u << 3,    // method
  kSelective = 1u << 4,        // broadcast
  kPolymorphic = 1u << 5,      // struct
  kPublic = 1u << 6,           // struct, union, enumeration, map, array, typedef
};
inline constexpr int kDeclFlagCount = 7;
// The names the tools spell the flags with, by bit number.
inline constexpr std::string_view kDeclFlagNames[kDeclFlagCount] = {
    "readonly", "no_read", "no_subscriptions", "fire_and_forget", "selective", "polymorphic",
    "public"};

// What sets off a transition (Decl::trigger), and what its Trigger reference
// names: a method (call, respond, error), a broadcast (signal) or an
// attribute (set, update).
enum class TriggerKind : std::uint8_t {
  None = 0,  // not a transition, or no trigger was written
  Call = 1,
  Respond = 2,
  Error = 3,
  Signal = 4,
  Set = 5,
  Update = 6,
};
inline constexpr int kTriggerKindCount = 7;
// The names the tools spell the trigger kinds with (the keywords; "" for None).
inline constexpr std::string_view kTriggerKindNames[kTriggerKindCount] = {
    "", "call", "respond", "error", "signal", "set", "update"};
// The kind of declaration a trigger of `kind` names.
inline DeclKind triggered_kind(TriggerKind kind) {
  switch (kind) {
    case TriggerKind::Signal:
      return DeclKind::Broadcast;
    case TriggerKind::Set:
    case TriggerKind::Update:
      return DeclKind::Attribute;
    default:
      return DeclKind::Method;
  }
}

// One declaration. Spans are byte offsets into the file's text, end exclusive.
struct Decl {
  std::uint32_t start = 0;  // the whole declaration, annotation block included
  std::uint32_t end = 0;
  // The name (for an import: the namespace, empty for a model import; for an
  // annotation: its name; for version/in/out: empty at the start).
  std::uint32_t name_start = 0;
  std::uint32_t name_end = 0;
  // A second text: an import's path inside the quotes, an annotation's
  // contents, the selector name of a method or broadcast (after the `:`),
  // the value expression of an enumerator or the initializer of a constant
  // or state variable (as written, without the `=`), the guard of a
  // transition (inside the brackets); empty (start == end) otherwise.
  std::uint32_t extra_start = 0;
  std::uint32_t extra_end = 0;
  std::uint32_t parent = kNone;  // index of the enclosing declaration
  // Position in the parent record's list of this kind (interfaces of the file,
  // methods of an interface, annotations of a record, ...), so that callers
  // can find the matching record; imports count model and namespace imports
  // apart, as the records keep them apart.
  std::uint32_t list_index = 0;
  DeclKind kind = DeclKind::Package;
  bool model_import = false;  // imports only
  std::uint8_t flags = 0;     // DeclFlag bits
  TriggerKind trigger = TriggerKind::None;  // transitions only
  bool operator==(const Decl&) const = default;
};

// What a reference stands for in its owner, so that one owner can hold
// several: a map has a key and a value, an interface a base and the
// interfaces it manages. The first roles name a type (an interface, for the
// base and the managed ones of an interface) and resolve like one; an
// Expression reference names a value; the last three stand in a contract and
// name members of its interface or states.
enum class RefRole : std::uint8_t {
  Type = 0,     // the type of an attribute, field, parameter, typedef or constant
  Base = 1,     // `extends` of an interface, struct, union, enumeration or inline error
  Manages = 2,  // one name of an interface's `manages`
  Key = 3,      // a map's key type
  Value = 4,    // a map's value type
  Element = 5,  // an array type's element type
  Error = 6,    // a method's `error X`: the enumeration X
  // A name in the value of a constant or enumerator: a constant or an
  // enumerator (`Enum.LITERAL`); `->` field selections are not part of it.
  Expression = 7,
  // A transition's trigger: the method, broadcast or attribute (of the
  // interface or its bases) that Decl::trigger of the owner says, written
  // `name` or `name:selector` (the span covers both; the selector picks one
  // of overloaded methods or broadcasts).
  Trigger = 8,
  Target = 9,    // the state a transition goes to (a state of the same contract)
  Initial = 10,  // a contract's `initial` state
};
inline constexpr int kRefRoleCount = 11;
inline constexpr std::string_view kRefRoleNames[kRefRoleCount] = {
    "type", "base",       "manages", "key",    "value",  "element",
    "error", "expression", "trigger", "target", "initial"};

// The roles that name a type (or an interface) and resolve like one.
inline bool names_type(RefRole role) { return role < RefRole::Expression; }

// One reference (of an attribute, field, parameter or typedef; in the
// whole language also of an array, a map, a constant, a method's error, the
// bases of interfaces, structs, unions and enumerations, and the names in the
// values of constants and enumerators). The references of one owner stand in
// source order.
struct Ref {
  std::uint32_t owner = kNone;      // the declaration that holds it
  std::uint32_t container = kNone;  // its interface or type collection
  std::uint32_t start = 0;          // the dotted name, without any array suffix
  std::uint32_t end = 0;
  bool is_array = false;
  RefRole role = RefRole::Type;
  bool operator==(const Ref&) const = default;
};

// What the module `kelvane` makes of a text: whether it loads it, and if not,
// whether its grammar or its collection refused it (with the collection's
// diagnostic, which the whole language shares in part).
struct ModuleVerdict {
  bool accepted = false;
  bool parse_failed = false;                       // refused by the grammar
  std::optional<diagnose::Diagnostic> collection;  // refused by collection: why
};

// The module's verdict on `text` (the buffer is shared, not copied): its load
// pipeline, fast reader first. Throws only std::bad_alloc.
ModuleVerdict module_verdict(const SourceText& text);

// A read file: its text and its outline. Immutable once built.
struct Outline {
  // Owns the source text every span points into.
  SourceText text_buffer;
  // The front end's syntax problems (errors and warnings), in text order.
  std::vector<syntax::Problem> problems;
  bool syntax_errors = false;  // any of `problems` is an error
  // The module's verdict when it was decided at load (the module's dialect
  // decides it for every file); otherwise asked for on demand.
  std::optional<ModuleVerdict> module;
  // Parents before children, siblings grouped by kind; the package and the
  // imports first, in source order (readers of the imports stop after them).
  std::vector<Decl> decls;
  // In declaration order: owners never decrease (the index finds the
  // references of one declaration by bisection).
  std::vector<Ref> refs;
  std::uint32_t package = kNone;  // index of the package declaration

  std::string_view source() const { return *text_buffer; }
  std::string_view text(std::uint32_t start, std::uint32_t end) const {
    return source().substr(start, end - start);
  }
  std::string_view name(const Decl& decl) const { return text(decl.name_start, decl.name_end); }
  std::string_view text(const Ref& ref) const { return text(ref.start, ref.end); }
  // The end of the file's head in `decls`: the package and the imports.
  std::uint32_t head_end() const {
    std::uint32_t end = 0;
    while (end < decls.size() &&
           (decls[end].kind == DeclKind::Package || decls[end].kind == DeclKind::Import)) {
      ++end;
    }
    return end;
  }
};

// What loading a text gives. In the whole language (`whole_language`): the
// outline of its syntax tree, syntax errors or not (the front end recovers,
// so the declarations around a broken member are kept), the module's verdict
// left to be asked for. In the module's dialect: the outline only when the
// module loads the text (its verdict is then kept); otherwise nothing, and
// the text goes to `*rejected` when that is given. Nothing either for a text
// of 4 GiB or more. The text must be UTF-8. Never writes to standard output.
std::shared_ptr<const Outline> load_outline(std::string text, std::string* rejected = nullptr,
                                            bool whole_language = false);

// The outline of any text as the whole-language front end reads it: every
// declaration of its syntax tree (package, imports, interfaces, then type
// collections; per container its annotations, version, then its members by
// kind), broadcasts, unions, maps, arrays, constants and a method's error
// included. For a text the module loads, each declaration's list_index is
// its place in the matching list of the module's records. Parts that syntax
// errors leave out are left out; spans stay inside the text. Owns the text.
Outline build_syntax_outline(std::string text);
// The same for a text kept in a shared buffer (not copied).
Outline build_syntax_outline(SourceText text);

}  // namespace kelvane::project

// Name resolution over a project of loaded files: every type reference is
// looked up by Franca's scoping rules (the references of a contract by their
// own, see resolve_trigger and resolve_state), in this order:
//   1. the basic types (UInt8 ... ByteBuffer);
//   2. a type declared in the reference's own interface or type collection;
//   3. `Container.Name` relative to the file's package (any file of the package);
//   4. relative to the namespace of each `import N.* from "file"`, in that file;
//   5. a fully qualified name.
// A type or constant of an anonymous type collection is named `package.Name`:
// by `Name` from within its package (step 3), through `import package.*`
// (step 4) and fully qualified (step 5).
// Steps 2 to 5 first consider only declarations the file can see (its own and
// those of the files its imports name); the first step that finds any decides,
// and two or more distinct declarations found by that step make the reference
// ambiguous. Only when no step finds a visible declaration are steps 3 and 5
// repeated over every file: a declaration found that way resolves the
// reference but is marked as not imported.
//
// A reference of role Expression (a name in a value) names a constant or an
// enumerator: in an enumerator's value, first an enumerator of the same
// enumeration (or of the ones it extends) by its simple name; then a constant
// by the same steps as a type; then, for `Prefix.NAME`, an enumerator NAME of
// the first enumeration (or its bases) that `Prefix` names as a type and that
// has one. Failing those, the same with the last parts cut off, which then
// select fields of the constant found (`point.x`, as Franca's own examples
// write `point->x`); at last the constants and enumerations of the package's
// anonymous type collections.
//
// Used by the native part of kelvane_tools (the Python class behind
// kelvane_tools.Project) and by its fuzz target. Builds no Python objects.
#pragma once

#include <cstdint>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "project/outline.h"

namespace kelvane::project {

// A declaration of the project: file index and declaration index in its outline.
struct Target {
  std::uint32_t file = kNone;
  std::uint32_t decl = kNone;
  bool operator==(const Target&) const = default;
};

// The basic types of Franca IDL, with what each holds; the tools show the
// descriptions (hover, completion).
struct BasicType {
  std::string_view name;
  std::string_view description;
};
inline constexpr std::array<BasicType, 13> kBasicTypes = {{
    {"UInt8", "unsigned 8-bit integer"},
    {"UInt16", "unsigned 16-bit integer"},
    {"UInt32", "unsigned 32-bit integer"},
    {"UInt64", "unsigned 64-bit integer"},
    {"Int8", "signed 8-bit integer"},
    {"Int16", "signed 16-bit integer"},
    {"Int32", "signed 32-bit integer"},
    {"Int64", "signed 64-bit integer"},
    {"Boolean", "truth value"},
    {"Float", "32-bit floating-point number"},
    {"Double", "64-bit floating-point number"},
    {"String", "text"},
    {"ByteBuffer", "sequence of bytes"},
}};

enum class RefStatus : std::uint8_t {
  Basic = 0,       // a basic type
  Resolved = 1,    // exactly one declaration
  Unresolved = 2,  // nothing found
  Ambiguous = 3,   // two or more declarations found by the deciding step
  Keyword = 4,     // nothing found, and the name is a Franca keyword
};
// The statuses' names, by number, as the tools spell them.
inline constexpr std::array<std::string_view, 5> kRefStatusNames = {
    "basic", "resolved", "unresolved", "ambiguous", "keyword"};

struct Resolution {
  Target target;  // the declaration (Resolved), or the first candidate (Ambiguous)
  std::uint32_t via = kNone;  // the import (declaration of the referring file) that showed it
  RefStatus status = RefStatus::Unresolved;
  bool not_imported = false;  // found in another file that no import of this file names
  // A name in a value (role Expression) that resolved to a constant: how
  // many of its last parts select fields of that constant (`point.x`).
  std::uint16_t selected = 0;
};

// One file of the project as the index sees it.
struct ProjectFile {
  std::shared_ptr<const Outline> outline;  // null when the file did not load
  // For each import declaration of the outline, in declaration order: the
  // index of the file it names, or kNone when that file was not found.
  std::vector<std::uint32_t> import_targets;
};

// True for the basic type names.
bool is_basic_type(std::string_view name);
// True for the words of Franca IDL that are no type name (array, of, map, union, ...).
bool is_keyword(std::string_view name);

class ProjectIndex {
 public:
  // Builds the name table of `files` and resolves every reference.
  // `threads`: at most this many threads resolve the files (0: as many as
  // the machine has, up to 8; small projects always use one).
  explicit ProjectIndex(std::vector<ProjectFile> files, unsigned threads = 0);
  // `previous` with file `changed` replaced (its new text, its imports), the
  // other files and their imports unchanged. The name table is built again;
  // of the other files' references only those whose last part names a type
  // that the file declared before or declares now are resolved again, since
  // no other reference can resolve differently.
  ProjectIndex(const ProjectIndex& previous, std::uint32_t changed, ProjectFile replacement);

  std::uint32_t file_count() const { return static_cast<std::uint32_t>(files_.size()); }
  const ProjectFile& file(std::uint32_t index) const { return files_[index]; }

  // The resolution of reference `ref` of file `file` (both in range).
  const Resolution& resolution(std::uint32_t file, std::uint32_t ref) const {
    return resolutions_[file][ref];
  }
  // The resolution of `ref`, a name of file `file` that is not among its
  // outline's references (a type or enumeration named in an expression), as
  // if it were one; `found` gets every declaration the deciding step found.
  Resolution lookup(std::uint32_t file, const Ref& ref, std::vector<Target>& found) const {
    std::string scratch;
    return resolve(file, ref, found, scratch);
  }
  // Every declaration the deciding step found for the reference (one for a
  // resolved reference, none for a basic type or an unresolved one).
  std::vector<Target> candidates(std::uint32_t file, std::uint32_t ref) const;
  // The references (file, ref) resolved to `target`.
  std::vector<Target> references_to(Target target) const;
  // The files whose references or imports involve file `file`: it, the files
  // that import it, the files of its package, and the files with a reference
  // resolved into it (or with a candidate there). In file order.
  std::vector<std::uint32_t> dependents(std::uint32_t file) const;
  // The declarations named `qualified_name` (containers and types only).
  std::vector<Target> find(std::string_view qualified_name) const;
  // The fully qualified name of a container or type declaration.
  std::string qualified_name(Target target) const;
  // (file, import declaration) of every import whose file no reference of the
  // importing file resolves into. Imports whose file was not found are left
  // out. With `only`, of that file alone.
  std::vector<Target> unused_imports(std::uint32_t only = kNone) const;
  // The groups of containers and types that share a fully qualified name
  // across two or more files, each in file order.
  std::vector<std::vector<Target>> duplicates() const;
  // The type names a reference in `container` (a declaration of `file`) can
  // spell: basic types, the container's own types, `Container.Name` of the
  // package, names relative to imported namespaces and fully qualified names
  // of imported files. Sorted, without repeats.
  std::vector<std::string> visible_types(std::uint32_t file, std::uint32_t container) const;
  // For each of `texts` (unresolved names written in `container` of `file`),
  // the visible type name closest to it by edit distance, or "" when none is
  // close: at most a third of the length away (at least 1, at most 3 edits).
  // An undotted text is also held against the last part of dotted names.
  // Ties go to the first name in sorted order.
  std::vector<std::string> suggest(std::uint32_t file, std::uint32_t container,
                                   const std::vector<std::string>& texts) const;

 private:
  // A fully qualified name cut into package, container and type name; a
  // container has an empty type name, a type or constant of an anonymous
  // type collection (`package.Name`) an empty container. The views point into the outlines'
  // sources, or (for a looked-up package that had to be joined) into scratch.
  struct Key {
    std::string_view package;
    std::string_view container;
    std::string_view name;
    bool operator==(const Key&) const = default;
  };
  // One declared container or type. Entries of one key are chained through
  // `same`, the buckets' chains through `next`.
  struct Entry {
    Key key;
    Target target;
    std::uint32_t hash = 0;
    std::uint32_t next = kNone;
  };
  struct ImportEntry {
    std::uint32_t decl;    // the import declaration
    std::uint32_t wanted;  // the file it names, or kNone
    std::uint32_t target;  // the same when that file loaded, else kNone
  };
  // One enumerator of a file, for the look-up of `Enum.NAME` in values.
  struct EnumeratorEntry {
    std::uint32_t parent;  // its enumeration (or inline error)
    std::string_view name;
    std::uint32_t decl;
    bool operator<(const EnumeratorEntry& o) const {
      return parent != o.parent ? parent < o.parent : name < o.name;
    }
  };
  static std::uint32_t hash_of(const Key& key);
  static std::string_view package_of(const Outline& outline);

  void link_imports(std::uint32_t file);
  void add_names(std::uint32_t file);
  void build_names();
  void build_table();
  void resolve_file(std::uint32_t file, std::vector<Target>& found, std::string& scratch);
  // resolve_file of every file, on up to `threads` threads (see the
  // constructor) for a large project.
  void resolve_all(unsigned threads);
  // Calls visit(target) for every declaration named `key`.
  template <class Visit>
  void for_each(const Key& key, Visit visit) const;
  // The declarations named by `prefix` + "." + `text` (just `text` when
  // `prefix` is empty), joined without allocating in the usual cases.
  template <class Visit>
  void for_each_joined(std::string_view prefix, std::string_view text, std::string& scratch,
                       Visit visit) const;
  // The containers named `text` relative to `prefix` (a package or a
  // namespace; empty: `text` is fully qualified).
  template <class Visit>
  void for_each_container(std::string_view prefix, std::string_view text, std::string& scratch,
                          Visit visit) const;
  // `list_all` false: a contract's reference need not list every candidate
  // in `found` (resolving a whole file).
  Resolution resolve(std::uint32_t file, const Ref& ref, std::vector<Target>& found,
                     std::string& scratch, bool list_all = true) const;
  // The steps of a type reference for `text` written in `container` of
  // `file`, over the declarations (of the name table) that `accept_kind` takes.
  template <class AcceptKind>
  Resolution resolve_named(std::uint32_t file, std::uint32_t container, std::string_view text,
                           AcceptKind accept_kind, std::vector<Target>& found,
                           std::string& scratch) const;
  // A constant `NAME` or an enumerator `Enum.NAME` of an anonymous type
  // collection of the package of `file`, in it or a file it imports.
  Target anonymous_value(std::uint32_t file, std::string_view text, std::string& scratch) const;
  DeclKind decl_kind(Target t) const { return files_[t.file].outline->decls[t.decl].kind; }
  bool is_type(Target t) const { return is_type_kind(decl_kind(t)); }
  // How many trailing parts of a name in a value may select fields.
  static constexpr std::size_t kMaxSelected = 8;
  // resolve() of a name in a value (role Expression).
  Resolution resolve_value(std::uint32_t file, const Ref& ref, std::vector<Target>& found,
                           std::string& scratch) const;
  // The enumerator `name` of enumeration `enumeration` or of the ones it
  // extends (up to kMaxBaseDepth of them); an empty Target when none.
  Target enumerator_in(Target enumeration, std::string_view name, std::string& scratch) const;
  // The resolution of the declarations found (`hits`, at least one) by a
  // step that sees them through an import (`imported`; `via` the namespace
  // import that showed them, or kNone) or not.
  Resolution decided(std::uint32_t file, std::vector<Target>& hits, bool imported,
                     std::uint32_t via) const;
  // The steps after a name's own container, shared by type and interface
  // references: relative to the package, to each imported namespace (in the
  // file it names), fully qualified; then, not visible, relative to the
  // package and fully qualified over every file. `lookup(prefix, accept)`
  // adds to `hits` the declarations that `text` names relative to `prefix`
  // (empty: fully qualified) and `accept` takes; `decide(imported, via)`
  // makes the resolution once a step found some.
  template <class Lookup, class Decide>
  Resolution lookup_steps(std::uint32_t file, std::string_view package,
                          const std::vector<Target>& hits, std::string_view text, Lookup lookup,
                          Decide decide) const;
  // The interface that `interface` extends, when its base resolves; else
  // an empty Target.
  Target base_of(Target interface, std::string& scratch) const;
  // How many bases up a simple type name is looked for.
  static constexpr std::uint32_t kMaxBaseDepth = 32;
  // resolve() of the base or a managed interface of an interface: the same
  // steps over the names of interfaces.
  Resolution resolve_interface(std::uint32_t file, const Ref& ref, std::vector<Target>& found,
                               std::string& scratch) const;
  // Constants share the name table with types (a name in a value finds them
  // by the same steps); the type look-ups leave them out.
  bool is_constant(Target t) const {
    return files_[t.file].outline->decls[t.decl].kind == DeclKind::Constant;
  }
  // resolve() of a contract's references: a trigger names a method,
  // broadcast or attribute of its interface or the interfaces it extends
  // (`name:selector` picks one of several of one name; without a selector,
  // the only one of that name, or else the only one without a selector);
  // a target or initial state names a state of the same contract.
  // Each finds its candidates by bisection and lists them in `found` only
  // with `list_all` (the resolution itself needs their number and the first).
  Resolution resolve_trigger(std::uint32_t file, const Ref& ref, std::vector<Target>& found,
                             std::string& scratch, bool list_all) const;
  Resolution resolve_state(std::uint32_t file, const Ref& ref, std::vector<Target>& found,
                           bool list_all) const;
  bool sees(std::uint32_t file, std::uint32_t other) const;
  std::uint32_t import_of(std::uint32_t file, std::uint32_t other) const;

  std::vector<ProjectFile> files_;
  std::vector<Entry> entries_;
  std::uint32_t dead_ = 0;  // entries of replaced files, left in place (empty keys)
  std::vector<std::uint32_t> buckets_;  // first entry per bucket (size: a power of two)
  // Per file: the entry of each container or type declaration, by declaration.
  std::vector<std::vector<std::uint32_t>> entry_of_;
  // Per file: its enumerators, sorted by enumeration and name.
  std::vector<std::vector<EnumeratorEntry>> enumerators_;
  // Per file: the constants and enumerations of its anonymous type collections.
  struct AnonymousEntry {
    std::string_view name;
    std::uint32_t decl;
  };
  std::vector<std::vector<AnonymousEntry>> anonymous_;
  // Per file: its imports in declaration order.
  std::vector<std::vector<ImportEntry>> imports_;
  std::vector<std::vector<Resolution>> resolutions_;
  // Per file: the members a contract's references name (methods, broadcasts
  // and attributes by interface, states by contract), sorted by parent, kind
  // and name, so that each reference finds its candidates by bisection.
  // Methods and broadcasts are also listed by selector (`selectors_`,
  // sorted by parent, kind, name, selector).
  struct Member {
    std::uint32_t parent;
    DeclKind kind;
    std::string_view name;
    std::string_view selector;
    std::uint32_t decl;
  };
  std::vector<std::vector<Member>> members_;
  std::vector<std::vector<Member>> selectors_;
  // The members of `file` with this parent, kind and name (and selector,
  // when given; "" for none), in declaration order.
  std::pair<const Member*, const Member*> members(std::uint32_t file, std::uint32_t parent,
                                                  DeclKind kind, std::string_view name,
                                                  const std::string_view* selector = nullptr) const;
};

}  // namespace kelvane::project

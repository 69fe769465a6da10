// A read-only view of a resolved project for the checks: each file's
// children and references per declaration (built once, in one pass per
// file), resolved targets, base chains and qualified names. Every walk it
// offers is a loop with a bound: nothing the input drives recurses.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check/finding.h"
#include "project/outline.h"
#include "project/resolve.h"

namespace kelvane::check {

using project::Decl;
using project::DeclKind;
using project::kNone;
using project::Outline;
using project::ProjectIndex;
using project::Ref;
using project::RefRole;
using project::Target;

class View {
 public:
  explicit View(const ProjectIndex& index);

  const ProjectIndex& index() const { return index_; }
  std::uint32_t file_count() const { return index_.file_count(); }
  // The outline of file `f`, or null when it did not load.
  const Outline* outline(std::uint32_t f) const { return index_.file(f).outline.get(); }
  const Decl& decl(Target t) const { return outline(t.file)->decls[t.decl]; }
  std::string_view name(Target t) const { return outline(t.file)->name(decl(t)); }

  // The children of declaration `d` of file `f` in declaration order (kNone:
  // the top level).
  std::span<const std::uint32_t> children(std::uint32_t f, std::uint32_t d) const;
  // The indices of the references that declaration `d` of file `f` holds.
  std::span<const std::uint32_t> refs(std::uint32_t f, std::uint32_t d) const;
  // The first reference of `d` in `role`, or kNone.
  std::uint32_t ref_of(std::uint32_t f, std::uint32_t d, RefRole role) const;
  // The declaration reference `r` of file `f` resolves to (one declaration,
  // imported or not), or an empty Target.
  Target target(std::uint32_t f, std::uint32_t r) const;
  // The declaration that `t` extends, when its `extends` resolves to a
  // declaration of `kind` (an interface, struct, union or enumeration);
  // else an empty Target.
  Target base(Target t, DeclKind kind) const;
  // The base chain of `t` (its base, that one's base, ...), without `t`,
  // ending before a declaration repeats (a loop) or after kMaxChain steps;
  // then `*loops` (when given) is set.
  std::vector<Target> bases(Target t, DeclKind kind, bool* loops = nullptr) const;
  // The interfaces that name interface `t` as their base (built for the
  // whole project on first use).
  std::span<const Target> derived_interfaces(Target t) const;
  // A dense number for each declaration of the project, and back.
  std::uint32_t id(Target t) const { return first_id_[t.file] + t.decl; }
  std::uint32_t id_count() const { return first_id_.back(); }
  Target target_of(std::uint32_t id) const;

  // The fully qualified name of a container or type; otherwise (or for an
  // anonymous type collection) the qualified name of its parent joined with
  // its own name.
  std::string qualified_name(Target t) const;
  // "struct 'a.b.C.S'": the kind's name and the qualified name.
  std::string describe(Target t) const;
  // The name span of `t` (its whole span when it has no name).
  Finding at(Target t, Severity severity, std::string_view code, std::string message) const;
  Related related(Target t, std::string message) const;

  // Real inheritance and typedef chains are a few steps long. A longer one is
  // taken as if it looped (nothing past this is compared), so that the walk
  // of every declaration of a text that is one long chain stays linear.
  static constexpr std::uint32_t kMaxChain = 64;

 private:
  struct FileTables {
    // Children of declaration p: children[child_start[p] .. child_start[p + 1]);
    // p = decls.size() is the top level.
    std::vector<std::uint32_t> child_start, children;
    // References of declaration d: ref_list[ref_start[d] .. ref_start[d + 1]).
    std::vector<std::uint32_t> ref_start, ref_list;
    bool built = false;
  };
  const FileTables& tables(std::uint32_t f) const;
  const ProjectIndex& index_;
  // Built on first use (a view is used by one thread).
  mutable std::vector<FileTables> tables_;
  // The interfaces that extend another (derived_), sorted by the id of the
  // interface they extend (derived_base_, the same order).
  mutable std::vector<std::uint32_t> derived_base_;
  mutable std::vector<Target> derived_;
  mutable bool derived_built_ = false;
  std::vector<std::uint32_t> first_id_;  // per file, and the total at the end
};

// True for the four kinds that may extend one of their own kind.
inline bool extends_kind(DeclKind kind) {
  return kind == DeclKind::Interface || kind == DeclKind::Struct || kind == DeclKind::Union ||
         kind == DeclKind::Enumeration;
}

}  // namespace kelvane::check

// The checks' view of a resolved project (see view.h).
#include "check/view.h"

#include <algorithm>

namespace kelvane::check {

// Builds first_id_ as running totals of declaration counts, where a file that did not load counts
// zero. For example, files of 3 declarations, none (not loaded) and 5 give {0, 3, 3, 8}, so
// id_count() is 8.
View::View(const ProjectIndex& index) : index_(index) {
  tables_.resize(index.file_count());
  first_id_.reserve(index.file_count() + 1);
  std::uint32_t next = 0;
  for (std::uint32_t f = 0; f < index.file_count(); ++f) {
    first_id_.push_back(next);
    const Outline* o = outline(f);
    if (o != nullptr) next += static_cast<std::uint32_t>(o->decls.size());
  }
  first_id_.push_back(next);
}

// The tables of file `f`, built on first use: a run over a few files of a
// large project reads the tables of those and of what they lead to only.
const View::FileTables& View::tables(std::uint32_t f) const {
  FileTables& t = tables_[f];
  if (t.built) return t;
  // The flag is set before the outline is checked, so a file that did not load is looked at once
  // and keeps empty tables, which children and refs read as no entries.
  t.built = true;
  const Outline* o = outline(f);
  if (o == nullptr) return t;
  const std::size_t n = o->decls.size();
  // Children by counting sort on the parent: declaration order within each.
  t.child_start.assign(n + 2, 0);
  for (const Decl& d : o->decls) ++t.child_start[(d.parent == kNone ? n : d.parent) + 1];
  for (std::size_t p = 0; p <= n; ++p) t.child_start[p + 1] += t.child_start[p];
  t.children.resize(n);
  // Each parent's cursor starts at its first slot. Placing declarations in index order keeps
  // declaration order within every parent.
  std::vector<std::uint32_t> fill(t.child_start.begin(), t.child_start.end() - 1);
  for (std::uint32_t d = 0; d < n; ++d) {
    const std::uint32_t p = o->decls[d].parent == kNone ? static_cast<std::uint32_t>(n)
                                                        : o->decls[d].parent;
    t.children[fill[p]++] = d;
  }
  t.ref_start.assign(n + 1, 0);
  for (const Ref& r : o->refs) {
    // A reference whose owner is not a declaration index (such as kNone) is in no declaration's
    // list.
    if (r.owner < n) ++t.ref_start[r.owner + 1];
  }
  for (std::size_t d = 0; d < n; ++d) t.ref_start[d + 1] += t.ref_start[d];
  t.ref_list.resize(t.ref_start[n]);
  std::vector<std::uint32_t> at(t.ref_start.begin(), t.ref_start.end() - 1);
  for (std::uint32_t r = 0; r < o->refs.size(); ++r) {
    if (o->refs[r].owner < n) t.ref_list[at[o->refs[r].owner]++] = r;
  }
  return t;
}

std::span<const std::uint32_t> View::children(std::uint32_t f, std::uint32_t d) const {
  const FileTables& t = tables(f);
  if (t.child_start.empty()) return {};
  // kNone maps to slot n, the one before the last.
  const std::size_t p = d == kNone ? t.child_start.size() - 2 : d;
  return std::span<const std::uint32_t>(t.children).subspan(
      t.child_start[p], t.child_start[p + 1] - t.child_start[p]);
}

std::span<const std::uint32_t> View::refs(std::uint32_t f, std::uint32_t d) const {
  const FileTables& t = tables(f);
  // Empty for a file that did not load; otherwise `d` must be a declaration index of the file.
  if (t.ref_start.empty()) return {};
  return std::span<const std::uint32_t>(t.ref_list).subspan(t.ref_start[d],
                                                            t.ref_start[d + 1] - t.ref_start[d]);
}

std::uint32_t View::ref_of(std::uint32_t f, std::uint32_t d, RefRole role) const {
  for (const std::uint32_t r : refs(f, d)) {
    if (outline(f)->refs[r].role == role) return r;
  }
  return kNone;
}

Target View::target(std::uint32_t f, std::uint32_t r) const {
  const project::Resolution& res = index_.resolution(f, r);
  // Any status other than Resolved gives the empty Target, which callers test by its file being
  // kNone.
  return res.status == project::RefStatus::Resolved ? res.target : Target{};
}

Target View::base(Target t, DeclKind kind) const {
  const std::uint32_t r = ref_of(t.file, t.decl, RefRole::Base);
  if (r == kNone) return Target{};
  const Target b = target(t.file, r);
  // A base that resolves to a declaration of another kind also gives the empty Target.
  if (b.file == kNone || decl(b).kind != kind) return Target{};
  return b;
}

std::span<const Target> View::derived_interfaces(Target t) const {
  if (!derived_built_) {
    // Built once for the whole project. The pairs hold the base's id and the deriving interface,
    // taken from every Base reference that an interface owns and that resolves to an interface.
    derived_built_ = true;
    std::vector<std::pair<std::uint32_t, Target>> pairs;
    for (std::uint32_t f = 0; f < file_count(); ++f) {
      const Outline* o = outline(f);
      if (o == nullptr) continue;
      for (std::uint32_t r = 0; r < o->refs.size(); ++r) {
        const Ref& ref = o->refs[r];
        if (ref.role != RefRole::Base || ref.owner >= o->decls.size() ||
            o->decls[ref.owner].kind != DeclKind::Interface) {
          continue;
        }
        const Target b = target(f, r);
        if (b.file != kNone && decl(b).kind == DeclKind::Interface) {
          pairs.emplace_back(id(b), Target{f, ref.owner});
        }
      }
    }
    // The stable sort keeps file and reference order among interfaces that share a base. The pairs
    // are then split into two parallel arrays, so that equal_range compares plain ids.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    derived_base_.reserve(pairs.size());
    derived_.reserve(pairs.size());
    for (const auto& [base, derived] : pairs) {
      derived_base_.push_back(base);
      derived_.push_back(derived);
    }
  }
  // An id with no deriving interface gives an empty range and so an empty span.
  const auto [first, last] = std::equal_range(derived_base_.begin(), derived_base_.end(), id(t));
  return std::span<const Target>(derived_.data() + (first - derived_base_.begin()),
                                 static_cast<std::size_t>(last - first));
}

std::vector<Target> View::bases(Target t, DeclKind kind, bool* loops) const {
  std::vector<Target> out;
  Target at = base(t, kind);
  // At most kMaxChain steps: a linear search for a repeat costs less than a
  // set's allocation for the chains of one or two that models have.
  while (at.file != kNone && at != t && out.size() < kMaxChain &&
         std::find(out.begin(), out.end(), at) == out.end()) {
    out.push_back(at);
    at = base(at, kind);
  }
  if (loops != nullptr) *loops = at.file != kNone;
  return out;
}

Target View::target_of(std::uint32_t id) const {
  // The search leaves out the final total. The last entry not above `id` names its file, and
  // upper_bound steps past the equal entries of empty files. With {0, 3, 3, 8}, id 4 gives file 2
  // and declaration 1.
  const auto it = std::upper_bound(first_id_.begin(), first_id_.end() - 1, id);
  const auto f = static_cast<std::uint32_t>(it - first_id_.begin() - 1);
  return Target{f, id - first_id_[f]};
}

std::string View::qualified_name(Target t) const {
  std::string name = index_.qualified_name(t);
  // When the index has no name, the name is built from the parent's qualified name, or for a
  // top-level declaration from the file's package declaration. The declaration's own name is then
  // appended, with a dot only when both parts are non-empty.
  if (!name.empty()) return name;
  const Decl& d = decl(t);
  if (d.parent != kNone) {
    name = qualified_name(Target{t.file, d.parent});
  } else if (const Outline* o = outline(t.file); o->package != kNone) {
    name = std::string(o->name(o->decls[o->package]));
  }
  const std::string_view own = outline(t.file)->name(d);
  if (!own.empty()) {
    if (!name.empty()) name += '.';
    name += own;
  }
  return name;
}

std::string View::describe(Target t) const {
  const DeclKind kind = decl(t).kind;
  // Parameters read as "argument"; every other kind takes its text from kDeclKindNames by its enum
  // value.
  std::string out(kind == DeclKind::Parameter ? std::string_view("argument")
                                              : project::kDeclKindNames[static_cast<int>(kind)]);
  if (kind == DeclKind::TypeCollection && decl(t).name_end == decl(t).name_start) {
    return "anonymous type collection";
  }
  return out + " '" + qualified_name(t) + "'";
}

Finding View::at(Target t, Severity severity, std::string_view code, std::string message) const {
  const Decl& d = decl(t);
  // A declaration without a name is pointed at by an empty span at its start.
  const bool named = d.name_end > d.name_start;
  return Finding{t.file, named ? d.name_start : d.start, named ? d.name_end : d.start, severity,
                 code, std::move(message), {}};
}

Related View::related(Target t, std::string message) const {
  const Decl& d = decl(t);
  // This is the same span rule as at().
  const bool named = d.name_end > d.name_start;
  return Related{t.file, named ? d.name_start : d.start, named ? d.name_end : d.start,
                 std::move(message)};
}

}  // namespace kelvane::check

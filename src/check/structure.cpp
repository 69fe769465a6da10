// The structural checks of the whole Franca language (E301-E329,
// W301-W329): names, enumerations, structs and unions, methods and
// broadcasts, visibility; the loops of inheritance and containment are in
// structure_cycles.cpp.
//
// Duplicates are reported at the later declaration (in source order), with
// the first as related place. Names declared twice across files are E205 of
// the project checks (kelvane_tools.checks), so the names checked here are
// those of one file, of an imported namespace, and the anonymous type
// collections (which have no name the project index could compare).
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "check/checks.h"
#include "check/structure_codes.h"
#include "check/view.h"

namespace kelvane::check {
namespace {

using Names = std::unordered_map<std::string_view, Target>;

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// The declarations of `list` (of file `f`) in source order.
std::vector<Target> in_source_order(const View& v, std::uint32_t f,
                                    std::span<const std::uint32_t> list) {
  std::vector<Target> out;
  out.reserve(list.size());
  for (const std::uint32_t d : list) out.push_back(Target{f, d});
  // Declarations without a name share a start: the index breaks ties.
  std::sort(out.begin(), out.end(), [&](const Target& a, const Target& b) {
    const std::uint32_t x = v.decl(a).name_start;
    const std::uint32_t y = v.decl(b).name_start;
    return x != y ? x < y : a.decl < b.decl;
  });
  return out;
}

// The children of `t` of `kind`.
std::vector<Target> children_of(const View& v, Target t, DeclKind kind) {
  std::vector<Target> out;
  for (const std::uint32_t c : v.children(t.file, t.decl)) {
    if (v.outline(t.file)->decls[c].kind == kind) out.push_back(Target{t.file, c});
  }
  return out;
}

bool named(const View& v, Target t) { return v.decl(t).name_end > v.decl(t).name_start; }

// The first declaration of each name among those added: a linear scan while
// few are added (most enumerations, structs, blocks and containers), a hash
// table beyond, so that neither a small list allocates one nor a huge list
// scans.
class FirstOf {
 public:
  // The declaration added before under `name`; else adds `t` and gives an
  // empty Target.
  Target add(std::string_view name, Target t) {
    if (map_.empty()) {
      for (const auto& [n, first] : small_) {
        if (n == name) return first;
      }
      small_.emplace_back(name, t);
      if (small_.size() > kSmall) map_.insert(small_.begin(), small_.end());
      return Target{};
    }
    const auto [at, added] = map_.emplace(name, t);
    return added ? Target{} : at->second;
  }
  // The declaration added under `name`, or an empty Target.
  Target find(std::string_view name) const {
    if (map_.empty()) {
      for (const auto& [n, first] : small_) {
        if (n == name) return first;
      }
      return Target{};
    }
    const auto at = map_.find(name);
    return at == map_.end() ? Target{} : at->second;
  }
  void clear() {
    small_.clear();
    map_.clear();
  }

 private:
  static constexpr std::size_t kSmall = 16;
  std::vector<std::pair<std::string_view, Target>> small_;
  Names map_;
};

// --- names -------------------------------------------------------------------

// What shares one namespace in a container: its types, its constants, its
// attributes (methods and broadcasts overload; see check_methods).
int name_group(DeclKind kind) {
  if (project::is_type_kind(kind)) return 0;
  if (kind == DeclKind::Constant) return 1;
  if (kind == DeclKind::Attribute) return 2;
  return -1;
}

void check_names_in_file(const View& v, std::uint32_t f, Findings& out) {
  const std::vector<Target> containers = in_source_order(v, f, v.children(f, kNone));
  FirstOf seen_containers;
  FirstOf seen[3];
  for (const Target& c : containers) {
    const DeclKind kind = v.decl(c).kind;
    if (kind != DeclKind::Interface && kind != DeclKind::TypeCollection) continue;
    if (named(v, c)) {
      const Target first = seen_containers.add(v.name(c), c);
      if (first.file != kNone) {
        Finding finding = v.at(c, Severity::Error, kDuplicateName,
                               v.describe(c) + " repeats the name of " + v.describe(first) +
                                   " in this file");
        finding.related.push_back(v.related(first, "first declared here"));
        out.push_back(std::move(finding));
      }
    }
    for (FirstOf& group : seen) group.clear();
    for (const Target& m : in_source_order(v, f, v.children(f, c.decl))) {
      const int group = name_group(v.decl(m).kind);
      if (group < 0 || !named(v, m)) continue;
      const Target first = seen[group].add(v.name(m), m);
      if (first.file == kNone) continue;
      Finding finding = v.at(m, Severity::Error, kDuplicateName,
                             v.describe(m) + " is declared twice in " + v.describe(c) +
                                 " (the first is " + v.describe(first) + ")");
      finding.related.push_back(v.related(first, "first declared here"));
      out.push_back(std::move(finding));
    }
  }
}

// Whether `found` (a declaration the index names `qualified`) is a container
// exactly when `container` says so: the index answers a container
// `a.b.C.T` (package a.b.C) for a type `a.b.C.T` (package a.b, container C).
bool same_sort(const View& v, Target found, bool container, std::string_view qualified) {
  const DeclKind kind = v.decl(found).kind;
  const bool is_container = kind == DeclKind::Interface || kind == DeclKind::TypeCollection;
  return is_container == container && v.index().qualified_name(found) == qualified;
}

// Containers and types of file `f` whose name relative to the package is
// also a name that a namespace import (`import N.* from "file"`) brings in:
// `N.` + that name, declared in the imported file.
void check_import_clashes(const View& v, std::uint32_t f, Findings& out) {
  const Outline& o = *v.outline(f);
  if (o.package == kNone) return;
  const std::string_view package = o.name(o.decls[o.package]);
  const std::vector<std::uint32_t>& targets = v.index().file(f).import_targets;
  std::uint32_t ordinal = 0;
  std::string candidate;
  // Each (namespace, file) once; and at most this many look-ups per file, so
  // that a text of many imports and many types stays linear (only such a
  // text can reach it).
  std::unordered_set<std::string> done;
  std::size_t budget = std::size_t{1} << 20;
  for (std::uint32_t i = 0; i < o.head_end(); ++i) {
    const Decl& imp = o.decls[i];
    if (imp.kind != DeclKind::Import) continue;
    const std::uint32_t k = ordinal++;
    if (imp.model_import || imp.name_end == imp.name_start || k >= targets.size()) continue;
    const std::uint32_t other = targets[k];
    const std::string_view ns = o.name(imp);
    if (other == kNone || other == f || v.outline(other) == nullptr || ns == package) continue;
    if (!done.insert(std::string(ns) + '\n' + std::to_string(other)).second) continue;
    for (const std::uint32_t c : v.children(f, kNone)) {
      const Target container{f, c};
      const DeclKind kind = o.decls[c].kind;
      if ((kind != DeclKind::Interface && kind != DeclKind::TypeCollection) || !named(v, container))
        continue;
      // A type `N.C.T` of the imported file lies in its container `N.C`:
      // without that container there is nothing to look up for C's types.
      candidate.assign(ns).append(".").append(v.name(container));
      bool container_there = false;
      for (const Target& found : v.index().find(candidate)) {
        const DeclKind k = v.decl(found).kind;
        container_there = container_there ||
            (found.file == other && (k == DeclKind::Interface || k == DeclKind::TypeCollection));
      }
      if (!container_there) continue;
      std::vector<Target> own{container};
      for (const std::uint32_t m : v.children(f, c)) {
        if (project::is_type_kind(o.decls[m].kind) && named(v, Target{f, m}))
          own.push_back(Target{f, m});
      }
      for (const Target& t : own) {
        if (budget == 0) return;
        --budget;
        const bool is_container = t == container;
        candidate.assign(ns).append(".").append(v.name(container));
        if (!is_container) candidate.append(".").append(v.name(t));
        for (const Target& found : v.index().find(candidate)) {
          if (found.file != other || !same_sort(v, found, is_container, candidate)) continue;
          std::string relative(v.name(container));
          if (!is_container) relative.append(".").append(v.name(t));
          Finding finding = v.at(
              t, Severity::Error, kImportClash,
              v.describe(t) + " clashes with " + v.describe(found) + ": both are '" + relative +
                  "' here, since the import of namespace '" + std::string(ns) + "' brings in the "
                  "names of \"" + std::string(o.text(imp.extra_start, imp.extra_end)) + "\"");
          finding.related.push_back(v.related(found, "declared here"));
          finding.related.push_back(
              Related{f, imp.name_start, imp.name_end, "namespace imported here"});
          out.push_back(std::move(finding));
          break;
        }
      }
    }
  }
}

// The span of the `typeCollection` keyword of an anonymous type collection
// (its whole span's start when not found).
Finding anonymous_at(const View& v, Target t, std::string message) {
  const Decl& d = v.decl(t);
  const std::string_view text = v.outline(t.file)->text(d.start, d.end);
  constexpr std::string_view kKeyword = "typeCollection";
  std::size_t at = text.find(kKeyword);
  // Skip an annotation block that mentions the word.
  const std::size_t block = text.find("**>");
  if (block != std::string_view::npos && at != std::string_view::npos && at < block)
    at = text.find(kKeyword, block);
  if (at == std::string_view::npos) {
    return Finding{t.file, d.start, d.start, Severity::Error, kAnonymousTwice, std::move(message),
                   {}};
  }
  const auto start = d.start + static_cast<std::uint32_t>(at);
  return Finding{t.file, start, start + static_cast<std::uint32_t>(kKeyword.size()),
                 Severity::Error, kAnonymousTwice, std::move(message), {}};
}

// Each model file is checked on its own: files of one package may each have
// an anonymous type collection.
void check_anonymous_collections(const View& v, std::uint32_t f, Findings& out) {
  const Outline& o = *v.outline(f);
  if (o.package == kNone) return;
  Target first;
  for (const Target& c : in_source_order(v, f, v.children(f, kNone))) {
    if (v.decl(c).kind != DeclKind::TypeCollection || named(v, c)) continue;
    if (first.file == kNone) {
      first = c;
      continue;
    }
    Finding finding = anonymous_at(v, c,
                                   "package '" + std::string(o.name(o.decls[o.package])) +
                                       "' has a second anonymous type collection in this file");
    const Finding place = anonymous_at(v, first, {});
    finding.related.push_back(
        Related{place.file, place.start, place.end, "the first anonymous type collection"});
    out.push_back(std::move(finding));
  }
}

// --- enumerations, structs and unions ----------------------------------------

// What a declaration with members (an enumeration, a method's error, a
// struct, a union) is called in messages.
std::string owner_label(const View& v, Target t) {
  if (v.decl(t).kind == DeclKind::Error) {
    const Target method{t.file, v.decl(t).parent};
    return "the error of " + v.describe(method);
  }
  return v.describe(t);
}

// Members of `kind` repeated within `t` or against its bases' (`chain`,
// nearest first): each reported at the repeating member.
void check_repeats(const View& v, Target t, const std::vector<Target>& chain, DeclKind member,
                   std::string_view code, const char* noun, Findings& out, FirstOf& inherited,
                   FirstOf& seen, std::vector<Target>& own) {
  inherited.clear();
  seen.clear();
  // The root's members first: the first of a name is the one kept.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    for (const std::uint32_t c : v.children(it->file, it->decl)) {
      const Target m{it->file, c};
      if (v.decl(m).kind == member && named(v, m)) inherited.add(v.name(m), m);
    }
  }
  own.clear();
  for (const std::uint32_t c : v.children(t.file, t.decl)) {
    if (v.outline(t.file)->decls[c].kind == member) own.push_back(Target{t.file, c});
  }
  for (const Target& m : own) {
    if (!named(v, m)) continue;
    const std::string_view name = v.name(m);
    if (const Target base = chain.empty() ? Target{} : inherited.find(name); base.file != kNone) {
      const Target holder{base.file, v.decl(base).parent};
      Finding finding = v.at(m, Severity::Error, code,
                             std::string(noun) + " " + quoted(name) + " of " + owner_label(v, t) +
                                 " repeats the " + noun + " of its base " + v.describe(holder));
      finding.related.push_back(v.related(base, "declared in the base here"));
      out.push_back(std::move(finding));
      continue;
    }
    const Target first = seen.add(name, m);
    if (first.file == kNone) continue;
    Finding finding = v.at(m, Severity::Error, code,
                           std::string(noun) + " " + quoted(name) + " is declared twice in " +
                               owner_label(v, t));
    finding.related.push_back(v.related(first, "first declared here"));
    out.push_back(std::move(finding));
  }
}

// Whether the chain of `t`'s bases (`chain`) breaks off at an `extends`
// that does not resolve (reported as such): what it inherits is unknown.
bool broken_chain(const View& v, Target t, const std::vector<Target>& chain, DeclKind kind) {
  const Target last = chain.empty() ? t : chain.back();
  return v.ref_of(last.file, last.decl, RefRole::Base) != kNone &&
         v.base(last, kind).file == kNone;
}

bool has_member(const View& v, const std::vector<Target>& chain, DeclKind member) {
  for (const Target& b : chain) {
    for (const std::uint32_t c : v.children(b.file, b.decl)) {
      if (v.outline(b.file)->decls[c].kind == member) return true;
    }
  }
  return false;
}

// The type a field stands for once typedefs are followed: a basic type's
// name or a declaration, with the number of `[]` met on the way. `known`
// is false when some step does not resolve.
struct TypeKey {
  bool known = false;
  std::string_view basic;
  Target decl;
  std::uint32_t arrays = 0;
  bool operator==(const TypeKey&) const = default;
};

TypeKey followed_type(const View& v, std::uint32_t f, std::uint32_t r) {
  TypeKey key;
  for (std::uint32_t step = 0; step < View::kMaxChain; ++step) {
    const Outline& o = *v.outline(f);
    const Ref& ref = o.refs[r];
    key.arrays += ref.is_array ? 1 : 0;
    const project::Resolution& res = v.index().resolution(f, r);
    if (res.status == project::RefStatus::Basic) {
      key.known = true;
      key.basic = o.text(ref);
      return key;
    }
    if (res.status != project::RefStatus::Resolved) return TypeKey{};
    const Target t = res.target;
    if (v.decl(t).kind != DeclKind::Typedef) {
      key.known = true;
      key.decl = t;
      return key;
    }
    r = v.ref_of(t.file, t.decl, RefRole::Type);
    f = t.file;
    if (r == kNone) return TypeKey{};
  }
  return TypeKey{};  // typedefs that alias each other (a loop, reported apart)
}

std::string type_text(const View& v, const TypeKey& key) {
  std::string out = key.basic.empty() ? v.qualified_name(key.decl) : std::string(key.basic);
  for (std::uint32_t i = 0; i < key.arrays && i < 8; ++i) out += "[]";
  return out;
}

struct TypeKeyHash {
  std::size_t operator()(const TypeKey& k) const {
    const std::size_t h = k.basic.empty()
                              ? (std::size_t{k.decl.file} << 32 ^ k.decl.decl)
                              : std::hash<std::string_view>()(k.basic);
    return h * 31 + k.arrays;
  }
};

// Fields of one union declaration (a derived union's own fields are not
// held against its base's).
void check_union_types(const View& v, Target u, const std::vector<Target>& own, Findings& out) {
  std::unordered_map<TypeKey, Target, TypeKeyHash> seen;
  for (const Target& field : own) {
    const std::uint32_t r = v.ref_of(field.file, field.decl, RefRole::Type);
    const TypeKey key = r == kNone ? TypeKey{} : followed_type(v, field.file, r);
    if (!key.known) continue;
    const auto [first, added] = seen.emplace(key, field);
    if (added) continue;
    Finding finding = v.at(field, Severity::Error, kUnionSameType,
                           "fields " + quoted(v.name(first->second)) + " and " +
                               quoted(v.name(field)) + " of " + v.describe(u) +
                               " have one type, '" + type_text(v, key) +
                               "': a value would not say which of them it is");
    finding.related.push_back(v.related(first->second, "the field of the same type"));
    out.push_back(std::move(finding));
  }
}

void check_members(const View& v, std::uint32_t f, Findings& out) {
  const Outline& o = *v.outline(f);
  FirstOf inherited;
  FirstOf seen;
  std::vector<Target> own;
  for (std::uint32_t d = 0; d < o.decls.size(); ++d) {
    const Target t{f, d};
    switch (o.decls[d].kind) {
      case DeclKind::Enumeration:
      case DeclKind::Error: {
        // Inheritance that loops is E311: its members have no bases to
        // compare with.
        bool loops = false;
        std::vector<Target> chain = v.bases(t, DeclKind::Enumeration, &loops);
        if (loops) chain.clear();
        check_repeats(v, t, chain, DeclKind::Enumerator, kEnumeratorRepeated, "enumerator", out,
                      inherited, seen, own);
        if (o.decls[d].kind == DeclKind::Enumeration && !loops && own.empty() &&
            !broken_chain(v, t, chain, DeclKind::Enumeration) &&
            !has_member(v, chain, DeclKind::Enumerator)) {
          out.push_back(v.at(t, Severity::Error, kEmptyEnumeration,
                             v.describe(t) + " has no enumerators" +
                                 (chain.empty() ? "" : ", nor have its bases")));
        }
        break;
      }
      case DeclKind::Struct:
      case DeclKind::Union: {
        const DeclKind kind = o.decls[d].kind;
        bool loops = false;
        std::vector<Target> chain = v.bases(t, kind, &loops);
        if (loops) chain.clear();
        check_repeats(v, t, chain, DeclKind::Field, kFieldRepeated, "field", out, inherited, seen,
                      own);
        // A polymorphic hierarchy may have members without fields.
        bool polymorphic = (o.decls[d].flags & project::kPolymorphic) != 0;
        for (const Target& b : chain) polymorphic |= (v.decl(b).flags & project::kPolymorphic) != 0;
        if (own.empty() && !loops && !polymorphic && !has_member(v, chain, DeclKind::Field) &&
            !broken_chain(v, t, chain, kind)) {
          out.push_back(v.at(
              t, Severity::Error, kNoFields,
              v.describe(t) + " has no fields" + (chain.empty() ? "" : ", nor have its bases") +
                  (kind == DeclKind::Struct ? " (only a polymorphic struct may have none)" : "")));
        }
        if (kind == DeclKind::Union) check_union_types(v, t, own, out);
        break;
      }
      default:
        break;
    }
  }
}

// --- methods and broadcasts ---------------------------------------------------

void check_arguments(const View& v, Target m, FirstOf& seen, Findings& out) {
  seen.clear();
  const Outline& o = *v.outline(m.file);
  const char* kind = v.decl(m).kind == DeclKind::Method ? "method" : "broadcast";
  for (const DeclKind block : {DeclKind::In, DeclKind::Out}) {
    for (const std::uint32_t b : v.children(m.file, m.decl)) {
      if (o.decls[b].kind != block) continue;
      for (const std::uint32_t p : v.children(m.file, b)) {
        const Target a{m.file, p};
        if (o.decls[p].kind != DeclKind::Parameter || !named(v, a)) continue;
        const std::string_view name = v.name(a);
        const Target first = seen.add(name, a);
        if (first.file == kNone) continue;
        const std::string where = std::string(kind) + " " + quoted(v.qualified_name(m));
        const bool same_block = o.decls[v.decl(first).parent].kind == block;
        Finding finding =
            same_block ? v.at(a, Severity::Error, kArgumentTwice,
                              "argument " + quoted(name) + " is declared twice in the " +
                                  (block == DeclKind::In ? "in" : "out") + " arguments of " + where)
                       : v.at(a, Severity::Error, kArgumentTwice,
                              "argument " + quoted(name) + " of " + where +
                                  " is both an in and an out argument");
        finding.related.push_back(v.related(first, "first declared here"));
        out.push_back(std::move(finding));
      }
    }
  }
}

// The span of a method's or broadcast's selector (after the `:`).
Finding selector_at(const View& v, Target m, Severity severity, std::string_view code,
                    std::string message) {
  const Decl& d = v.decl(m);
  return Finding{m.file, d.extra_start, d.extra_end, severity, code, std::move(message), {}};
}

// The names of the members of `kind` (methods or broadcasts) that the
// interfaces derived from `base` declare, down to kMaxChain levels. An
// interface extends at most one other, so each interface is counted for at
// most kMaxChain interfaces above it.
std::unordered_set<std::string_view> names_below(const View& v, Target base, DeclKind kind) {
  std::unordered_set<std::string_view> names;
  std::unordered_set<std::uint32_t> seen{v.id(base)};
  std::vector<Target> level{base};
  for (std::uint32_t depth = 0; depth < View::kMaxChain && !level.empty(); ++depth) {
    std::vector<Target> next;
    for (const Target& i : level) {
      for (const Target& d : v.derived_interfaces(i)) {
        if (!seen.insert(v.id(d)).second) continue;
        next.push_back(d);
        for (const std::uint32_t m : v.children(d.file, d.decl)) {
          const Target member{d.file, m};
          if (v.decl(member).kind == kind && named(v, member)) names.insert(v.name(member));
        }
      }
    }
    level = std::move(next);
  }
  return names;
}

// `members`: the methods (or broadcasts) of one interface; `inherited`:
// those of its bases, which overload them as well. Findings are reported on
// the interface's own members only: the bases' own are reported where they
// stand.
void check_overloads(const View& v, Target container, const std::vector<Target>& members,
                     const std::vector<Target>& inherited, Findings& out) {
  // Groups by name, in source order.
  std::vector<std::pair<std::string_view, std::vector<Target>>> groups;
  std::unordered_map<std::string_view, std::size_t> group_of;
  for (const Target& m : members) {
    if (!named(v, m)) continue;
    const auto [at, added] = group_of.emplace(v.name(m), groups.size());
    if (added) groups.emplace_back(v.name(m), std::vector<Target>{});
    groups[at->second].second.push_back(m);
  }
  std::vector<std::vector<Target>> from_bases(groups.size());
  for (const Target& m : inherited) {
    if (!named(v, m)) continue;
    const auto at = group_of.find(v.name(m));
    if (at != group_of.end()) from_bases[at->second].push_back(m);
  }
  auto selector = [&](const Target& m) {
    const Decl& d = v.decl(m);
    return v.outline(m.file)->text(d.extra_start, d.extra_end);
  };
  // Names that derived interfaces overload (asked for once, when a selector
  // would otherwise select nothing).
  std::unordered_set<std::string_view> below;
  bool below_known = false;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const auto& [name, group] = groups[g];
    const std::vector<Target>& based = from_bases[g];
    const std::size_t count = group.size() + based.size();
    const bool method = v.decl(group.front()).kind == DeclKind::Method;
    const std::string noun = method ? "method" : "broadcast";
    if (count == 1) {
      if (!selector(group.front()).empty()) {
        if (!below_known) {
          below = names_below(v, container, v.decl(group.front()).kind);
          below_known = true;
        }
        if (below.contains(name)) continue;
        out.push_back(selector_at(v, group.front(), Severity::Warning, kUselessSelector,
                                  "selector " + quoted(selector(group.front())) + " of " + noun +
                                      " " + quoted(v.qualified_name(group.front())) +
                                      " selects nothing: no other " + noun + " has its name"));
      }
      continue;
    }
    Names seen;
    for (const Target& b : based) {
      if (const std::string_view s = selector(b); !s.empty()) seen.emplace(s, b);
    }
    for (const Target& m : group) {
      const std::string_view s = selector(m);
      if (s.empty()) {
        Finding finding = v.at(m, Severity::Warning, kOverloadWithoutSelector,
                               noun + " " + quoted(v.qualified_name(m)) + " is overloaded (" +
                                   std::to_string(count) + " " + noun +
                                   "s share its name) but has no selector (" + noun + " " +
                                   std::string(name) + ":name)");
        for (const std::vector<Target>* others : {&group, &based}) {
          for (const Target& other : *others) {
            if (finding.related.size() == 8) break;
            if (other != m) finding.related.push_back(v.related(other, "another " + noun + " of this name"));
          }
        }
        out.push_back(std::move(finding));
        continue;
      }
      const auto [first, added] = seen.emplace(s, m);
      if (added) continue;
      Finding finding = selector_at(v, m, Severity::Error, kSelectorTwice,
                                    "two " + noun + "s " + quoted(v.qualified_name(m)) +
                                        " have the selector " + quoted(s));
      const Decl& d = v.decl(first->second);
      finding.related.push_back(
          Related{first->second.file, d.extra_start, d.extra_end, "the first one with it"});
      out.push_back(std::move(finding));
    }
  }
}

void check_methods(const View& v, std::uint32_t f, Findings& out) {
  for (const std::uint32_t c : v.children(f, kNone)) {
    const Target container{f, c};
    if (v.decl(container).kind != DeclKind::Interface) continue;
    std::vector<Target> methods;
    std::vector<Target> broadcasts;
    FirstOf seen;
    for (const Target& m : in_source_order(v, f, v.children(f, c))) {
      const DeclKind kind = v.decl(m).kind;
      if (kind != DeclKind::Method && kind != DeclKind::Broadcast) continue;
      check_arguments(v, m, seen, out);
      (kind == DeclKind::Method ? methods : broadcasts).push_back(m);
    }
    // An interface has its bases' methods and broadcasts too (a loop of
    // bases is E311 and brings none).
    std::vector<Target> inherited_methods;
    std::vector<Target> inherited_broadcasts;
    bool loops = false;
    const std::vector<Target> chain = v.bases(container, DeclKind::Interface, &loops);
    if (!loops) {
      for (const Target& b : chain) {
        for (const std::uint32_t m : v.children(b.file, b.decl)) {
          const Target member{b.file, m};
          const DeclKind kind = v.decl(member).kind;
          if (kind == DeclKind::Method) inherited_methods.push_back(member);
          if (kind == DeclKind::Broadcast) inherited_broadcasts.push_back(member);
        }
      }
    }
    check_overloads(v, container, methods, inherited_methods, out);
    check_overloads(v, container, broadcasts, inherited_broadcasts, out);
  }
}

// --- visibility ---------------------------------------------------------------

// The span of `public` before a type's keyword (found by stepping back over
// blanks and the keyword from its name), or its name.
Finding public_at(const View& v, Target t, std::string message) {
  const Decl& d = v.decl(t);
  const std::string_view text = v.outline(t.file)->source();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  std::uint32_t at = d.name_start;
  while (at > d.start && blank(text[at - 1])) --at;
  while (at > d.start && word(text[at - 1])) --at;  // the keyword
  while (at > d.start && blank(text[at - 1])) --at;
  constexpr std::string_view kPublic = "public";
  if (at >= d.start + kPublic.size() && text.substr(at - kPublic.size(), kPublic.size()) == kPublic &&
      (at - kPublic.size() == d.start || !word(text[at - kPublic.size() - 1]))) {
    const auto start = static_cast<std::uint32_t>(at - kPublic.size());
    return Finding{t.file, start, at, Severity::Warning, kPublicInTypeCollection,
                   std::move(message), {}};
  }
  return v.at(t, Severity::Warning, kPublicInTypeCollection, std::move(message));
}

// The dotted names an expression (a constant's initializer, an
// enumerator's value) spells, as byte ranges of the file: strings, numbers
// and the field after `->` left out, a `^` before a name dropped.
template <class Visit>
void for_each_dotted_name(std::string_view text, std::uint32_t start, std::uint32_t end,
                          Visit visit) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::uint32_t at = start;
  bool after_arrow = false;
  while (at < end) {
    const char c = text[at];
    if (c == '"' || c == '\'') {
      for (++at; at < end && text[at] != c; ++at) {
        if (text[at] == '\\') ++at;
      }
      ++at;
      after_arrow = false;
    } else if (digit(c)) {
      while (at < end && (digit(text[at]) || letter(text[at]) || text[at] == '.')) ++at;
      after_arrow = false;
    } else if (letter(c) || (c == '^' && at + 1 < end && letter(text[at + 1]))) {
      const std::uint32_t first = c == '^' ? at + 1 : at;
      at = first;
      std::uint32_t last = at;
      while (at < end) {
        while (at < end && (letter(text[at]) || digit(text[at]))) ++at;
        last = at;
        if (at + 1 < end && text[at] == '.' && (letter(text[at + 1]) || text[at + 1] == '^')) {
          at += text[at + 1] == '^' ? 2 : 1;
          continue;
        }
        break;
      }
      if (!after_arrow) visit(first, last);
      after_arrow = false;
    } else {
      // Blanks keep what came before them: `s -> field`.
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
        after_arrow = c == '>' && at > start && text[at - 1] == '-';
      ++at;
    }
  }
}

class Visibility {
 public:
  explicit Visibility(const View& v) : v_(v) {
    // The constants of interfaces, by fully qualified name.
    for (std::uint32_t f = 0; f < v.file_count(); ++f) {
      if (v.outline(f) == nullptr) continue;
      for (const std::uint32_t c : v.children(f, kNone)) {
        const Target home{f, c};
        if (v.decl(home).kind != DeclKind::Interface || !named(v, home)) continue;
        for (const Target& k : children_of(v, home, DeclKind::Constant)) {
          if (named(v, k)) constants_.emplace(v.qualified_name(k), k);
        }
      }
    }
  }

  void check_file(std::uint32_t f, Findings& out) {
    const Outline& o = *v_.outline(f);
    if (!constants_.empty()) check_expressions(f, out);
    for (std::uint32_t r = 0; r < o.refs.size(); ++r) {
      const Ref& ref = o.refs[r];
      if (ref.role == RefRole::Manages || ref.container == kNone) continue;
      if (ref.role == RefRole::Base && o.decls[ref.owner].kind == DeclKind::Interface) continue;
      const Target t = v_.target(f, r);
      if (t.file == kNone) continue;
      const Decl& d = v_.decl(t);
      if (!project::is_type_kind(d.kind) || (d.flags & project::kPublic) != 0 ||
          d.parent == kNone)
        continue;
      const Target home{t.file, d.parent};
      if (v_.decl(home).kind != DeclKind::Interface) continue;
      const Target user{f, ref.container};
      if (user == home || derives(user, home)) continue;
      Finding finding{f, ref.start, ref.end, Severity::Error, kNotVisible,
                      v_.describe(t) + " belongs to " + v_.describe(home) +
                          " and is not public: only that interface and those that extend it "
                          "may use it, not " + v_.describe(user),
                      {}};
      finding.related.push_back(v_.related(t, "declared here, without 'public'"));
      out.push_back(std::move(finding));
    }
    for (const std::uint32_t c : v_.children(f, kNone)) {
      if (o.decls[c].kind != DeclKind::TypeCollection) continue;
      for (const std::uint32_t m : v_.children(f, c)) {
        if (!project::is_type_kind(o.decls[m].kind) || (o.decls[m].flags & project::kPublic) == 0)
          continue;
        out.push_back(public_at(v_, Target{f, m},
                                "'public' has no effect on " + v_.describe(Target{f, m}) +
                                    ": the types of a type collection are visible everywhere"));
      }
    }
  }

 private:
  // Names of interface constants in the expressions of file `f`, seen from
  // outside the interface and the interfaces that extend it.
  void check_expressions(std::uint32_t f, Findings& out) {
    const Outline& o = *v_.outline(f);
    if (o.package == kNone) return;
    // The prefixes a dotted name is tried with: none (fully qualified), the
    // package, each imported namespace.
    std::vector<std::string> prefixes{std::string(), std::string(o.name(o.decls[o.package])) + "."};
    for (std::uint32_t i = 0; i < o.head_end(); ++i) {
      const Decl& d = o.decls[i];
      if (d.kind == DeclKind::Import && !d.model_import && d.name_end > d.name_start)
        prefixes.push_back(std::string(o.name(d)) + ".");
    }
    std::sort(prefixes.begin(), prefixes.end());
    prefixes.erase(std::unique(prefixes.begin(), prefixes.end()), prefixes.end());
    std::string key;
    for (std::uint32_t d = 0; d < o.decls.size(); ++d) {
      const Decl& decl = o.decls[d];
      if ((decl.kind != DeclKind::Constant && decl.kind != DeclKind::Enumerator) ||
          decl.extra_end <= decl.extra_start)
        continue;
      // The container the expression stands in.
      std::uint32_t c = d;
      for (std::uint32_t step = 0; step < 8 && o.decls[c].parent != kNone; ++step) c = o.decls[c].parent;
      const Target user{f, c};
      for_each_dotted_name(o.source(), decl.extra_start, decl.extra_end,
                           [&](std::uint32_t start, std::uint32_t end) {
        for (const std::string& prefix : prefixes) {
          key.assign(prefix).append(o.text(start, end));
          std::erase(key, '^');
          const auto found = constants_.find(key);
          if (found == constants_.end()) continue;
          const Target constant = found->second;
          const Target home{constant.file, v_.decl(constant).parent};
          if (user == home || derives(user, home)) return;
          Finding finding{f, start, end, Severity::Error, kNotVisible,
                          v_.describe(constant) + " belongs to " + v_.describe(home) +
                              ": only that interface and those that extend it may use it, not " +
                              v_.describe(user),
                          {}};
          finding.related.push_back(v_.related(constant, "declared here"));
          out.push_back(std::move(finding));
          return;
        }
      });
    }
  }

  // Whether interface `user` extends `home`, directly or through others.
  // An interface whose chain of bases breaks off at an `extends` that does
  // not resolve (reported as such) may extend `home` for all one knows: it
  // counts as derived.
  bool derives(Target user, Target home) {
    if (v_.decl(user).kind != DeclKind::Interface) return false;
    const std::uint32_t id = v_.id(user);
    auto it = bases_.find(id);
    if (it == bases_.end()) {
      Chain chain;
      chain.bases = v_.bases(user, DeclKind::Interface);
      const Target last = chain.bases.empty() ? user : chain.bases.back();
      chain.broken = v_.ref_of(last.file, last.decl, RefRole::Base) != kNone &&
                     v_.base(last, DeclKind::Interface).file == kNone;
      it = bases_.emplace(id, std::move(chain)).first;
    }
    const Chain& chain = it->second;
    return chain.broken || std::find(chain.bases.begin(), chain.bases.end(), home) != chain.bases.end();
  }

  struct Chain {
    std::vector<Target> bases;
    bool broken = false;
  };

  const View& v_;
  std::unordered_map<std::uint32_t, Chain> bases_;
  std::unordered_map<std::string, Target> constants_;
};

}  // namespace

void check_structure(const project::ProjectIndex& index, Findings& out, const FileSet* only) {
  const View v(index);
  Visibility visibility(v);
  for (std::uint32_t f = 0; f < v.file_count(); ++f) {
    if (v.outline(f) == nullptr || !wanted(only, f)) continue;
    check_names_in_file(v, f, out);
    check_import_clashes(v, f, out);
    check_anonymous_collections(v, f, out);
    check_members(v, f, out);
    check_methods(v, f, out);
    visibility.check_file(f, out);
  }
  check_cycles(v, out, only);
}

}  // namespace kelvane::check

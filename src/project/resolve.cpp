// The project's name table and the resolution of every type reference.
#include "project/resolve.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace kelvane::project {

namespace {

// Words of Franca IDL that stand where a type name would, when a construct
// this reader does not accept is read as declarations ("array a of T" reads as
// two fields of types `array` and `of`). `Integer` is Franca's ranged integer.
constexpr std::array<std::string_view, 37> kKeywords = {
    "array",      "of",          "map",          "to",           "union",
    "struct",     "enumeration", "typedef",      "is",           "attribute",
    "method",     "broadcast",   "error",        "in",           "out",
    "version",    "major",       "minor",        "interface",    "typeCollection",
    "package",    "import",      "model",        "from",         "extends",
    "polymorphic", "readonly",   "noSubscriptions", "noRead",    "fireAndForget",
    "selective",  "const",       "contract",     "vars",         "manages",
    "Integer",    "undefined"};

// A hash of a name part, eight bytes at a time (names of packages are long
// and every lookup hashes three parts); parts are combined so that the same
// full name always hashes the same, however its package was obtained.
std::uint32_t part_hash(std::string_view text, std::uint32_t seed = 2166136261u) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = (seed ^ text.size()) * kMultiplier;
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * kMultiplier;
    h ^= h >> 29;
  }
  if (n > 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, n);
    h = (h ^ word) * kMultiplier;
    h ^= h >> 29;
  }
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

bool by_place(const Target& a, const Target& b) {
  return a.file != b.file ? a.file < b.file : a.decl < b.decl;
}

// Adds `t` to `list` unless it is there already.
void add_unique(std::vector<Target>& list, Target t) {
  if (std::find(list.begin(), list.end(), t) == list.end()) list.push_back(t);
}

// Levenshtein distance of `a` and `b`, or limit + 1 as soon as it must exceed
// `limit`. `row` is scratch space.
std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t limit,
                          std::vector<std::size_t>& row) {
  const std::size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  if (gap > limit) return limit + 1;
  row.resize(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    std::size_t best = row[0];
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0u : 1u)});
      diagonal = above;
      best = std::min(best, row[j]);
    }
    if (best > limit) return limit + 1;
  }
  return row[b.size()];
}

// A name as written in a contract reference: without a leading `^` and
// surrounding blanks.
std::string_view plain_name(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                           text.front() == '\r' || text.front() == '^')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                           text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// The number of dots in `text`.
std::size_t dots(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '.'));
}

}  // namespace

bool is_basic_type(std::string_view name) {
  // Every reference asks; most names are ruled out by length or first byte.
  if (name.size() < 4 || name.size() > 10) return false;
  switch (name[0]) {
    case 'U': case 'I': case 'B': case 'F': case 'D': case 'S':
      return std::any_of(kBasicTypes.begin(), kBasicTypes.end(),
                         [&](const BasicType& basic) { return basic.name == name; });
    default:
      return false;
  }
}

bool is_keyword(std::string_view name) {
  return std::find(kKeywords.begin(), kKeywords.end(), name) != kKeywords.end();
}

ProjectIndex::ProjectIndex(std::vector<ProjectFile> files, unsigned threads)
    : files_(std::move(files)) {
  imports_.resize(files_.size());
  for (std::uint32_t f = 0; f < files_.size(); ++f) link_imports(f);
  build_names();
  resolutions_.resize(files_.size());
  resolve_all(threads);
}

void ProjectIndex::resolve_all(unsigned threads) {
  // Once the name table stands, files resolve independently: each writes
  // only its own list. A large project shares them among a few threads.
  constexpr std::uint32_t kThreadedFrom = 64;
  std::atomic<std::uint32_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_lock;
  const auto count = static_cast<std::uint32_t>(files_.size());
  auto work = [&]() noexcept {
    try {
      std::vector<Target> found;
      std::string scratch;
      for (std::uint32_t f = next++; f < count; f = next++) resolve_file(f, found, scratch);
    } catch (...) {
      // Out of memory: the others stop at their next file, the caller gets it.
      next = count;
      const std::lock_guard<std::mutex> hold(failure_lock);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  if (count >= kThreadedFrom) {
    const unsigned machine = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    const unsigned wanted = threads == 0 ? machine : std::min(threads, 64u);
    for (unsigned t = 1; t < wanted; ++t) {
      try {
        helpers.emplace_back(work);
      } catch (...) {
        break;  // a thread that cannot start leaves its share to the others
      }
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

ProjectIndex::ProjectIndex(const ProjectIndex& previous, std::uint32_t changed,
                           ProjectFile replacement)
    : files_(previous.files_),
      entries_(previous.entries_),
      dead_(previous.dead_),
      entry_of_(previous.entry_of_),
      enumerators_(previous.enumerators_),
      anonymous_(previous.anonymous_),
      imports_(previous.imports_),
      resolutions_(previous.resolutions_),
      members_(previous.members_),
      selectors_(previous.selectors_) {
  KELVANE_CHECK(changed < files_.size());
  // The simple names of the types the file declared and declares now: only a
  // reference whose last part is one of them can resolve differently.
  std::vector<std::string_view> names;
  auto add_type_names = [&](const Outline* outline) {
    if (outline == nullptr) return;
    for (const Decl& decl : outline->decls) {
      // Interfaces too: the base and the managed ones of an interface name
      // them; constants and enumerators: names in values name them; and the
      // members a contract's trigger names.
      if (is_type_kind(decl.kind) || decl.kind == DeclKind::Interface ||
          decl.kind == DeclKind::Constant || decl.kind == DeclKind::Enumerator ||
          decl.kind == DeclKind::Method || decl.kind == DeclKind::Broadcast ||
          decl.kind == DeclKind::Attribute)
        names.push_back(outline->name(decl));
    }
  };
  add_type_names(files_[changed].outline.get());
  add_type_names(replacement.outline.get());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  // Keep the outgoing outline alive until the names above are no longer used.
  const std::shared_ptr<const Outline> outgoing = files_[changed].outline;

  files_[changed] = std::move(replacement);
  link_imports(changed);
  // Imports of other files that name the changed file follow whether it loads.
  const bool loads = files_[changed].outline != nullptr;
  for (std::vector<ImportEntry>& list : imports_) {
    for (ImportEntry& entry : list) {
      if (entry.wanted == changed) entry.target = loads ? changed : kNone;
    }
  }
  // The old entries of the file stay as dead ones (an empty key matches no
  // lookup) until they are half of the table; the new ones are appended.
  for (const std::uint32_t e : entry_of_[changed]) {
    if (e == kNone) continue;
    entries_[e].key = Key{};
    ++dead_;
  }
  add_names(changed);
  if (dead_ * 2 > entries_.size()) {
    build_names();
  } else {
    build_table();
  }
  std::vector<Target> found;
  std::string scratch;
  resolve_file(changed, found, scratch);
  for (std::uint32_t f = 0; f < files_.size(); ++f) {
    const Outline* outline = files_[f].outline.get();
    if (f == changed || outline == nullptr) continue;
    std::vector<Resolution>& list = resolutions_[f];
    for (std::uint32_t r = 0; r < list.size(); ++r) {
      const Ref& ref = outline->refs[r];
      // States are looked up in the same file only.
      if (list[r].status == RefStatus::Basic || ref.role == RefRole::Target ||
          ref.role == RefRole::Initial)
        continue;
      std::string_view text = outline->text(ref);
      if (ref.role == RefRole::Trigger) text = plain_name(text.substr(0, text.find(':')));
      const std::size_t dot = text.rfind('.');
      if (dot != std::string_view::npos) text.remove_prefix(dot + 1);
      if (std::binary_search(names.begin(), names.end(), text))
        list[r] = resolve(f, outline->refs[r], found, scratch, false);
    }
  }
}

void ProjectIndex::link_imports(std::uint32_t f) {
  std::vector<ImportEntry>& out = imports_[f];
  out.clear();
  const ProjectFile& pf = files_[f];
  if (pf.outline == nullptr) return;
  std::uint32_t ordinal = 0;
  const std::vector<Decl>& decls = pf.outline->decls;
  const std::uint32_t head_end = pf.outline->head_end();
  for (std::uint32_t d = 0; d < head_end; ++d) {
    if (decls[d].kind != DeclKind::Import) continue;
    std::uint32_t wanted = ordinal < pf.import_targets.size() ? pf.import_targets[ordinal] : kNone;
    if (wanted >= files_.size()) wanted = kNone;
    const bool loads = wanted != kNone && files_[wanted].outline != nullptr;
    out.push_back(ImportEntry{d, wanted, loads ? wanted : kNone});
    ++ordinal;
  }
}

void ProjectIndex::build_names() {
  entries_.clear();
  dead_ = 0;
  entry_of_.assign(files_.size(), {});
  enumerators_.assign(files_.size(), {});
  anonymous_.assign(files_.size(), {});
  members_.assign(files_.size(), {});
  selectors_.assign(files_.size(), {});
  for (std::uint32_t f = 0; f < files_.size(); ++f) add_names(f);
  build_table();
}

void ProjectIndex::resolve_file(std::uint32_t f, std::vector<Target>& found, std::string& scratch) {
  std::vector<Resolution>& out = resolutions_[f];
  out.clear();
  const Outline* outline = files_[f].outline.get();
  if (outline == nullptr) return;
  out.reserve(outline->refs.size());
  for (const Ref& ref : outline->refs) out.push_back(resolve(f, ref, found, scratch, false));
}

std::uint32_t ProjectIndex::hash_of(const Key& key) {
  return part_hash(key.name, part_hash(key.container, part_hash(key.package) * 31u) * 31u);
}

std::string_view ProjectIndex::package_of(const Outline& outline) {
  return outline.package == kNone ? std::string_view() : outline.name(outline.decls[outline.package]);
}

void ProjectIndex::add_names(std::uint32_t f) {
  entry_of_[f].clear();
  enumerators_[f].clear();
  members_[f].clear();
  selectors_[f].clear();
  const Outline* outline = files_[f].outline.get();
  if (outline == nullptr) return;
  for (std::uint32_t d = 0; d < outline->decls.size(); ++d) {
    const Decl& decl = outline->decls[d];
    if (decl.kind == DeclKind::Enumerator && decl.parent != kNone)
      enumerators_[f].push_back(EnumeratorEntry{decl.parent, outline->name(decl), d});
  }
  std::sort(enumerators_[f].begin(), enumerators_[f].end());
  anonymous_[f].clear();
  for (std::uint32_t d = 0; d < outline->decls.size(); ++d) {
    const Decl& decl = outline->decls[d];
    if (decl.parent == kNone || decl.name_end == decl.name_start) continue;
    const Decl& holder = outline->decls[decl.parent];
    if (holder.kind == DeclKind::TypeCollection && holder.name_end == holder.name_start &&
        (decl.kind == DeclKind::Constant || decl.kind == DeclKind::Enumeration))
      anonymous_[f].push_back(AnonymousEntry{outline->name(decl), d});
  }
  std::vector<Member>& members = members_[f];
  std::vector<Member>& selectors = selectors_[f];
  for (std::uint32_t d = 0; d < outline->decls.size(); ++d) {
    const Decl& decl = outline->decls[d];
    if (decl.kind == DeclKind::Method || decl.kind == DeclKind::Broadcast ||
        decl.kind == DeclKind::Attribute || decl.kind == DeclKind::State) {
      const Member member{decl.parent, decl.kind, outline->name(decl),
                          outline->text(decl.extra_start, decl.extra_end), d};
      members.push_back(member);
      if (decl.kind == DeclKind::Method || decl.kind == DeclKind::Broadcast) selectors.push_back(member);
    }
  }
  std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
    if (a.parent != b.parent) return a.parent < b.parent;
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.name != b.name) return a.name < b.name;
    return a.decl < b.decl;
  });
  std::sort(selectors.begin(), selectors.end(), [](const Member& a, const Member& b) {
    if (a.parent != b.parent) return a.parent < b.parent;
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.name != b.name) return a.name < b.name;
    if (a.selector != b.selector) return a.selector < b.selector;
    return a.decl < b.decl;
  });
  // A file without a package, or whose package line lost its name to a
  // syntax error, declares no qualified names.
  if (outline->package == kNone) return;
  const std::string_view package = package_of(*outline);
  if (package.empty()) return;
  std::vector<std::uint32_t>& entry_of = entry_of_[f];
  entry_of.assign(outline->decls.size(), kNone);
  for (std::uint32_t d = 0; d < outline->decls.size(); ++d) {
    const Decl& decl = outline->decls[d];
    Entry entry;
    entry.target = Target{f, d};
    if (decl.kind == DeclKind::Interface || decl.kind == DeclKind::TypeCollection) {
      // An anonymous type collection (whole language only) has no name to
      // look up.
      if (decl.name_end == decl.name_start) continue;
      entry.key = Key{package, outline->name(decl), {}};
    } else if ((is_type_kind(decl.kind) || decl.kind == DeclKind::Constant) &&
               decl.parent != kNone && decl.name_end > decl.name_start) {
      // A type or constant of an anonymous type collection is `package.Name`:
      // its key has an empty container part.
      entry.key = Key{package, outline->name(outline->decls[decl.parent]), outline->name(decl)};
    } else {
      continue;
    }
    entry.hash = hash_of(entry.key);
    entry_of[d] = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back(entry);
  }
}

void ProjectIndex::build_table() {
  std::size_t size = 16;
  while (size < entries_.size() * 2) size *= 2;
  buckets_.assign(size, kNone);
  // Chains keep entries in file and declaration order: insert from the back.
  for (std::size_t i = entries_.size(); i-- > 0;) {
    std::uint32_t& head = buckets_[entries_[i].hash & (size - 1)];
    entries_[i].next = head;
    head = static_cast<std::uint32_t>(i);
  }
}

template <class Visit>
void ProjectIndex::for_each(const Key& key, Visit visit) const {
  // An empty container names a member of an anonymous type collection; a
  // key needs a package and a container or a name.
  if (key.package.empty() || (key.container.empty() && key.name.empty())) return;
  const std::uint32_t hash = hash_of(key);
  for (std::uint32_t i = buckets_[hash & (buckets_.size() - 1)]; i != kNone; i = entries_[i].next) {
    const Entry& entry = entries_[i];
    if (entry.hash == hash && entry.key == key) visit(entry.target);
  }
}

template <class Visit>
void ProjectIndex::for_each_joined(std::string_view prefix, std::string_view text,
                                   std::string& scratch, Visit visit) const {
  const std::size_t text_dots = dots(text);
  // Read as a member of an anonymous type collection first: `prefix.text`
  // is `package.Name`, the package being everything before the last dot.
  {
    const std::size_t last = text.rfind('.');
    if (last == std::string_view::npos) {
      for_each(Key{prefix, {}, text}, visit);
    } else if (prefix.empty()) {
      for_each(Key{text.substr(0, last), {}, text.substr(last + 1)}, visit);
    } else {
      scratch.assign(prefix);
      scratch.push_back('.');
      scratch.append(text.substr(0, last));
      for_each(Key{scratch, {}, text.substr(last + 1)}, visit);
    }
  }
  if (text_dots == 0) {
    // prefix = package.Container
    const std::size_t dot = prefix.rfind('.');
    if (dot == std::string_view::npos) return;
    for_each(Key{prefix.substr(0, dot), prefix.substr(dot + 1), text}, visit);
  } else if (text_dots == 1) {
    const std::size_t dot = text.find('.');
    for_each(Key{prefix, text.substr(0, dot), text.substr(dot + 1)}, visit);
  } else {
    // The package runs into `text`: join the two (rare: a relative name
    // that starts with package segments).
    const std::size_t last = text.rfind('.');
    const std::size_t before = text.rfind('.', last - 1);
    std::string_view package = text.substr(0, before);
    if (!prefix.empty()) {
      scratch.assign(prefix);
      scratch.push_back('.');
      scratch.append(package);
      package = scratch;
    }
    for_each(Key{package, text.substr(before + 1, last - before - 1), text.substr(last + 1)},
             visit);
  }
}

template <class Visit>
void ProjectIndex::for_each_container(std::string_view prefix, std::string_view text,
                                      std::string& scratch, Visit visit) const {
  std::string_view full = text;
  if (!prefix.empty()) {
    scratch.assign(prefix);
    scratch.push_back('.');
    scratch.append(text);
    full = scratch;
  }
  const std::size_t dot = full.rfind('.');
  if (dot == std::string_view::npos) return;
  for_each(Key{full.substr(0, dot), full.substr(dot + 1), {}}, visit);
}

bool ProjectIndex::sees(std::uint32_t file, std::uint32_t other) const {
  return file == other || import_of(file, other) != kNone;
}

std::uint32_t ProjectIndex::import_of(std::uint32_t file, std::uint32_t other) const {
  for (const ImportEntry& entry : imports_[file]) {
    if (entry.target == other) return entry.decl;
  }
  return kNone;
}

Resolution ProjectIndex::resolve(std::uint32_t f, const Ref& ref, std::vector<Target>& hits,
                                 std::string& scratch, bool list_all) const {
  const Outline& outline = *files_[f].outline;
  const std::string_view text = outline.text(ref);
  hits.clear();
  if (ref.role == RefRole::Expression) return resolve_value(f, ref, hits, scratch);
  if (ref.role == RefRole::Trigger) return resolve_trigger(f, ref, hits, scratch, list_all);
  if (ref.role == RefRole::Target || ref.role == RefRole::Initial)
    return resolve_state(f, ref, hits, list_all);
  if (is_basic_type(text)) {
    Resolution basic;
    basic.status = RefStatus::Basic;
    return basic;
  }
  // The base and the managed ones of an interface name interfaces; every
  // other reference names a type.
  if ((ref.role == RefRole::Base || ref.role == RefRole::Manages) && ref.owner < outline.decls.size() &&
      outline.decls[ref.owner].kind == DeclKind::Interface) {
    return resolve_interface(f, ref, hits, scratch);
  }
  return resolve_named(f, ref.container, text, [this](Target t) { return is_type(t); }, hits,
                       scratch);
}

template <class AcceptKind>
Resolution ProjectIndex::resolve_named(std::uint32_t f, std::uint32_t container,
                                       std::string_view text, AcceptKind accept_kind,
                                       std::vector<Target>& hits, std::string& scratch) const {
  const Outline& outline = *files_[f].outline;
  const std::string_view package = package_of(outline);

  // Adds the declarations of an accepted kind that pass `accept`.
  auto adder = [&](auto accept) {
    return [&, accept](const Target& t) {
      if (accept_kind(t) && accept(t))
        add_unique(hits, t);
    };
  };
  auto decide = [&](bool imported, std::uint32_t via) {
    return decided(f, hits, imported, via);
  };

  // 2. The own container, then the interfaces it extends (a derived
  // interface sees its bases' types and constants by their simple names).
  if (container != kNone && text.find('.') == std::string_view::npos) {
    Target holder{f, container};
    Target seen_bases[kMaxBaseDepth];
    for (std::uint32_t depth = 0; holder.file != kNone; ++depth) {
      const Outline& owner = *files_[holder.file].outline;
      for_each(Key{package_of(owner), owner.name(owner.decls[holder.decl]), text},
               adder([&](const Target& t) {
                 return t.file == holder.file &&
                        files_[t.file].outline->decls[t.decl].parent == holder.decl;
               }));
      if (!hits.empty()) return decide(true, kNone);
      if (depth == kMaxBaseDepth) break;
      seen_bases[depth] = holder;
      holder = base_of(holder, scratch);
      for (std::uint32_t i = 0; i <= depth && holder.file != kNone; ++i) {
        if (seen_bases[i] == holder) holder = Target{};  // bases that loop
      }
    }
  }
  // 3.-5. Relative to the package, to each imported namespace, fully
  // qualified (then the same over every file).
  return lookup_steps(
      f, package, hits, text,
      [&](std::string_view prefix, auto accept) {
        for_each_joined(prefix, text, scratch, adder(accept));
      },
      decide);
}

Resolution ProjectIndex::resolve_value(std::uint32_t f, const Ref& ref, std::vector<Target>& hits,
                                       std::string& scratch) const {
  const Outline& outline = *files_[f].outline;
  const std::string_view full = outline.text(ref);
  auto found = [&](Target target, const Resolution& via, std::size_t selected) {
    hits.assign(1, target);
    Resolution result = via;
    result.status = RefStatus::Resolved;
    result.target = target;
    result.selected = static_cast<std::uint16_t>(selected);
    return result;
  };
  // An enumerator's value sees the enumerators of its own enumeration.
  if (full.find('.') == std::string_view::npos && ref.owner < outline.decls.size() &&
      outline.decls[ref.owner].kind == DeclKind::Enumerator &&
      outline.decls[ref.owner].parent != kNone) {
    const Target sibling = enumerator_in(Target{f, outline.decls[ref.owner].parent}, full, scratch);
    if (sibling.file != kNone) return found(sibling, Resolution{}, 0);
  }
  auto is_constant = [this](Target t) { return decl_kind(t) == DeclKind::Constant; };
  Resolution first;
  // The whole name, then shorter and shorter ones: the parts cut off select
  // fields of a struct constant (`point.x`, as `point->x`), at most a few.
  std::string_view text = full;
  for (std::size_t selected = 0; selected <= kMaxSelected; ++selected) {
    hits.clear();
    const Resolution constant = resolve_named(f, ref.container, text, is_constant, hits, scratch);
    if (selected == 0) first = constant;
    if (constant.status == RefStatus::Resolved || constant.status == RefStatus::Ambiguous) {
      Resolution result = constant;
      result.selected = static_cast<std::uint16_t>(selected);
      return result;
    }
    const std::size_t dot = text.rfind('.');
    if (dot == std::string_view::npos) break;
    // `Prefix.NAME`: an enumerator NAME of the first enumeration named
    // Prefix that has one (a nearer enumeration without it does not hide
    // a farther one that has it).
    const std::string_view name = text.substr(dot + 1);
    // (Its own scratch: the look-up that asks it iterates over `scratch`.)
    std::string inner;
    auto has_literal = [&](Target t) {
      return decl_kind(t) == DeclKind::Enumeration && enumerator_in(t, name, inner).file != kNone;
    };
    hits.clear();
    const Resolution enumeration =
        resolve_named(f, ref.container, text.substr(0, dot), has_literal, hits, scratch);
    if (enumeration.status == RefStatus::Resolved) {
      return found(enumerator_in(enumeration.target, name, scratch), enumeration, selected);
    }
    text = text.substr(0, dot);
  }
  // Members of the package's anonymous type collections, in this file and
  // the files it imports: they have no container name to be found by.
  const Target anonymous = anonymous_value(f, full, scratch);
  if (anonymous.file != kNone) return found(anonymous, Resolution{}, 0);
  hits.clear();
  return first;
}

Target ProjectIndex::anonymous_value(std::uint32_t f, std::string_view text,
                                     std::string& scratch) const {
  const std::string_view package = package_of(*files_[f].outline);
  const std::size_t dot = text.find('.');
  const std::string_view head = text.substr(0, dot);
  auto in_file = [&](std::uint32_t g) -> Target {
    const Outline* other = files_[g].outline.get();
    if (other == nullptr || package_of(*other) != package) return Target{};
    for (const AnonymousEntry& entry : anonymous_[g]) {
      if (entry.name != head) continue;
      const Target t{g, entry.decl};
      if (dot == std::string_view::npos && decl_kind(t) == DeclKind::Constant) return t;
      if (dot != std::string_view::npos && decl_kind(t) == DeclKind::Enumeration &&
          text.find('.', dot + 1) == std::string_view::npos) {
        const Target literal = enumerator_in(t, text.substr(dot + 1), scratch);
        if (literal.file != kNone) return literal;
      }
    }
    return Target{};
  };
  if (const Target t = in_file(f); t.file != kNone) return t;
  for (const ImportEntry& entry : imports_[f]) {
    if (entry.target == kNone) continue;
    if (const Target t = in_file(entry.target); t.file != kNone) return t;
  }
  return Target{};
}

Target ProjectIndex::enumerator_in(Target enumeration, std::string_view name,
                                   std::string& scratch) const {
  for (std::uint32_t depth = 0; depth <= kMaxBaseDepth && enumeration.file != kNone; ++depth) {
    const std::vector<EnumeratorEntry>& list = enumerators_[enumeration.file];
    const EnumeratorEntry wanted{enumeration.decl, name, 0};
    const auto it = std::lower_bound(list.begin(), list.end(), wanted);
    if (it != list.end() && it->parent == enumeration.decl && it->name == name)
      return Target{enumeration.file, it->decl};
    // Then the enumeration it extends (its `extends`, found by bisection
    // among the references in declaration order).
    const Outline& outline = *files_[enumeration.file].outline;
    const auto& refs = outline.refs;
    auto ref = std::lower_bound(refs.begin(), refs.end(), enumeration.decl,
                                [](const Ref& r, std::uint32_t decl) { return r.owner < decl; });
    while (ref != refs.end() && ref->owner == enumeration.decl && ref->role != RefRole::Base) ++ref;
    if (ref == refs.end() || ref->owner != enumeration.decl) break;
    std::vector<Target> found;
    const Resolution base = resolve_named(enumeration.file, ref->container, outline.text(*ref),
                                          [this](Target t) { return is_type(t); }, found, scratch);
    if (base.status != RefStatus::Resolved ||
        files_[base.target.file].outline->decls[base.target.decl].kind != DeclKind::Enumeration)
      break;
    enumeration = base.target;
  }
  return Target{};
}

Resolution ProjectIndex::decided(std::uint32_t f, std::vector<Target>& hits, bool imported,
                                 std::uint32_t via) const {
  // The table's order depends on the history of updates; candidates go in
  // file and declaration order.
  if (hits.size() > 1) std::sort(hits.begin(), hits.end(), by_place);
  Resolution result;
  result.target = hits.front();
  result.status = hits.size() == 1 ? RefStatus::Resolved : RefStatus::Ambiguous;
  result.not_imported = !imported;
  if (imported && result.target.file != f) {
    result.via = via != kNone ? via : import_of(f, result.target.file);
  }
  return result;
}

template <class Lookup, class Decide>
Resolution ProjectIndex::lookup_steps(std::uint32_t f, std::string_view package,
                                      const std::vector<Target>& hits, std::string_view text,
                                      Lookup lookup, Decide decide) const {
  const Outline& outline = *files_[f].outline;
  auto visible = [&](const Target& t) { return sees(f, t.file); };
  auto anywhere = [](const Target&) { return true; };
  std::uint32_t via = kNone;
  lookup(package, visible);
  if (!hits.empty()) return decide(true, via);
  for (const ImportEntry& entry : imports_[f]) {
    const Decl& decl = outline.decls[entry.decl];
    if (decl.model_import || entry.target == kNone) continue;
    const std::size_t before = hits.size();
    lookup(outline.name(decl), [&](const Target& t) { return t.file == entry.target; });
    if (hits.size() > before && via == kNone) via = entry.decl;
  }
  if (!hits.empty()) return decide(true, via);
  lookup(std::string_view(), visible);
  if (!hits.empty()) return decide(true, via);
  // Not visible: the same two lookups over every file.
  lookup(package, anywhere);
  if (!hits.empty()) return decide(false, via);
  lookup(std::string_view(), anywhere);
  if (!hits.empty()) return decide(false, via);
  Resolution result;
  result.status = is_keyword(text) ? RefStatus::Keyword : RefStatus::Unresolved;
  return result;
}

Target ProjectIndex::base_of(Target interface, std::string& scratch) const {
  const Outline& outline = *files_[interface.file].outline;
  if (outline.decls[interface.decl].kind != DeclKind::Interface) return Target{};
  // References stand in declaration order, so the interface's own ones are
  // one run: found by bisection, its `extends` among them.
  const auto& refs = outline.refs;
  auto it = std::lower_bound(refs.begin(), refs.end(), interface.decl,
                             [](const Ref& r, std::uint32_t decl) { return r.owner < decl; });
  for (; it != refs.end() && it->owner == interface.decl; ++it) {
    if (it->role != RefRole::Base) continue;
    std::vector<Target> found;
    const Resolution base = resolve_interface(interface.file, *it, found, scratch);
    return base.status == RefStatus::Resolved ? base.target : Target{};
  }
  return Target{};
}

std::pair<const ProjectIndex::Member*, const ProjectIndex::Member*> ProjectIndex::members(
    std::uint32_t file, std::uint32_t parent, DeclKind kind, std::string_view name,
    const std::string_view* selector) const {
  const std::vector<Member>& list = selector == nullptr ? members_[file] : selectors_[file];
  auto before = [selector](const Member& a, const Member& b) {
    if (a.parent != b.parent) return a.parent < b.parent;
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.name != b.name) return a.name < b.name;
    return selector != nullptr && a.selector < b.selector;
  };
  const Member key{parent, kind, name, selector == nullptr ? std::string_view() : *selector, 0};
  const auto range = std::equal_range(list.begin(), list.end(), key, before);
  return {list.data() + (range.first - list.begin()), list.data() + (range.second - list.begin())};
}

namespace {

// The candidates of a contract's reference, counted, the first by place
// kept; listed in `list` only when one is given.
struct Tally {
  std::uint32_t count = 0;
  Target first;
  std::vector<Target>* list = nullptr;

  // Members [begin, end) of file `file`, in declaration order.
  template <class Member>
  void add(std::uint32_t file, const Member* begin, const Member* end) {
    if (begin == end) return;
    const Target t{file, begin->decl};
    if (count == 0 || by_place(t, first)) first = t;
    count += static_cast<std::uint32_t>(end - begin);
    if (list != nullptr) {
      for (const Member* m = begin; m != end; ++m) list->push_back(Target{file, m->decl});
    }
  }
};

}  // namespace

Resolution ProjectIndex::resolve_trigger(std::uint32_t f, const Ref& ref, std::vector<Target>& hits,
                                         std::string& scratch, bool list_all) const {
  const Outline& outline = *files_[f].outline;
  std::string_view text = outline.text(ref);
  std::string_view selector;
  bool has_selector = false;
  if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    selector = plain_name(text.substr(colon + 1));
    text = text.substr(0, colon);
    has_selector = true;
  }
  const std::string_view name = plain_name(text);
  if (ref.owner >= outline.decls.size() || ref.container >= outline.decls.size()) return {};
  const DeclKind wanted = triggered_kind(outline.decls[ref.owner].trigger);
  const bool overloadable = wanted != DeclKind::Attribute;
  // Over the interface and its bases (bases that loop end the walk): those
  // of the selector; else every one of the name, and those without a
  // selector, which are meant when the name has overloads.
  std::vector<Target> named_list;
  std::vector<Target> plain_list;
  Tally selected{0, {}, list_all ? &hits : nullptr};
  Tally named{0, {}, list_all ? &named_list : nullptr};
  Tally plain{0, {}, list_all ? &plain_list : nullptr};
  const std::string_view none;
  Target holder{f, ref.container};
  Target seen[kMaxBaseDepth];
  for (std::uint32_t depth = 0; holder.file != kNone && depth < kMaxBaseDepth; ++depth) {
    if (has_selector) {
      if (overloadable) {
        const auto [first, last] = members(holder.file, holder.decl, wanted, name, &selector);
        selected.add(holder.file, first, last);
      }
    } else {
      const auto [first, last] = members(holder.file, holder.decl, wanted, name);
      named.add(holder.file, first, last);
      if (overloadable) {
        const auto [bare, bare_end] = members(holder.file, holder.decl, wanted, name, &none);
        plain.add(holder.file, bare, bare_end);
      }
    }
    seen[depth] = holder;
    holder = base_of(holder, scratch);
    for (std::uint32_t i = 0; i <= depth && holder.file != kNone; ++i) {
      if (seen[i] == holder) holder = Target{};
    }
  }
  const Tally* chosen = &selected;
  if (!has_selector) {
    // One of the name; else the overload without a selector; else all are candidates.
    chosen = named.count == 1 || plain.count == 0 ? &named : &plain;
    if (list_all) hits = chosen == &named ? std::move(named_list) : std::move(plain_list);
  }
  if (chosen->count == 0) return {};
  if (list_all) std::sort(hits.begin(), hits.end(), by_place);
  Resolution result;
  result.target = chosen->first;
  result.status = chosen->count == 1 ? RefStatus::Resolved : RefStatus::Ambiguous;
  if (result.target.file != f) result.via = import_of(f, result.target.file);
  return result;
}

Resolution ProjectIndex::resolve_state(std::uint32_t f, const Ref& ref, std::vector<Target>& hits,
                                       bool list_all) const {
  const Outline& outline = *files_[f].outline;
  const std::string_view name = plain_name(outline.text(ref));
  // The contract: the owner itself (initial), or the parent of the
  // transition's state.
  std::uint32_t contract = ref.owner;
  while (contract < outline.decls.size() && outline.decls[contract].kind != DeclKind::Contract)
    contract = outline.decls[contract].parent;
  if (contract >= outline.decls.size()) return {};
  Tally states{0, {}, list_all ? &hits : nullptr};
  const auto [first, last] = members(f, contract, DeclKind::State, name);
  states.add(f, first, last);
  if (states.count == 0) return {};
  Resolution result;
  result.target = states.first;
  result.status = states.count == 1 ? RefStatus::Resolved : RefStatus::Ambiguous;
  return result;
}

Resolution ProjectIndex::resolve_interface(std::uint32_t f, const Ref& ref,
                                           std::vector<Target>& hits, std::string& scratch) const {
  const Outline& outline = *files_[f].outline;
  const std::string_view text = outline.text(ref);
  // The steps of a type reference over the names of containers.
  return lookup_steps(
      f, package_of(outline), hits, text,
      [&](std::string_view prefix, auto accept) {
        for_each_container(prefix, text, scratch, [&, accept](const Target& t) {
          if (files_[t.file].outline->decls[t.decl].kind == DeclKind::Interface && accept(t))
            add_unique(hits, t);
        });
      },
      [&](bool imported, std::uint32_t via) { return decided(f, hits, imported, via); });
}

std::vector<Target> ProjectIndex::candidates(std::uint32_t file, std::uint32_t ref) const {
  std::vector<Target> found;
  const Outline* outline = files_[file].outline.get();
  if (outline == nullptr) return found;
  std::string scratch;
  resolve(file, outline->refs[ref], found, scratch);
  return found;
}

std::vector<Target> ProjectIndex::references_to(Target target) const {
  std::vector<Target> out;
  for (std::uint32_t f = 0; f < resolutions_.size(); ++f) {
    const std::vector<Resolution>& list = resolutions_[f];
    for (std::uint32_t r = 0; r < list.size(); ++r) {
      if (list[r].status == RefStatus::Resolved && list[r].target == target)
        out.push_back(Target{f, r});
    }
  }
  return out;
}

std::vector<std::uint32_t> ProjectIndex::dependents(std::uint32_t file) const {
  std::vector<std::uint32_t> out;
  if (file >= files_.size()) return out;
  const Outline* changed = files_[file].outline.get();
  const std::string_view package = changed == nullptr ? std::string_view() : package_of(*changed);
  for (std::uint32_t f = 0; f < files_.size(); ++f) {
    const Outline* outline = files_[f].outline.get();
    bool hit = f == file;
    for (const ImportEntry& entry : imports_[f]) hit = hit || entry.wanted == file;
    if (!hit && outline != nullptr && !package.empty()) hit = package_of(*outline) == package;
    const std::vector<Resolution>& list = resolutions_[f];
    for (std::uint32_t r = 0; !hit && r < list.size(); ++r) {
      if (list[r].status == RefStatus::Resolved) {
        hit = list[r].target.file == file;
      } else if (list[r].status == RefStatus::Ambiguous) {
        for (const Target& t : candidates(f, r)) hit = hit || t.file == file;
      }
    }
    if (hit) out.push_back(f);
  }
  return out;
}

std::vector<Target> ProjectIndex::find(std::string_view qualified_name) const {
  std::vector<Target> out;
  auto add = [&](const Target& t) {
    if (!is_constant(t)) out.push_back(t);
  };
  // A container (package.Container) or a type (package.Container.Name).
  const std::size_t last = qualified_name.rfind('.');
  if (last == std::string_view::npos) return out;
  for_each(Key{qualified_name.substr(0, last), qualified_name.substr(last + 1), {}}, add);
  // A type: package.Container.Name, or package.Name of an anonymous type
  // collection.
  std::string scratch;
  for_each_joined({}, qualified_name, scratch, add);
  std::sort(out.begin(), out.end(), by_place);
  return out;
}

std::string ProjectIndex::qualified_name(Target target) const {
  if (target.file >= entry_of_.size() || target.decl >= entry_of_[target.file].size()) return {};
  const std::uint32_t e = entry_of_[target.file][target.decl];
  if (e == kNone) return {};
  const Key& key = entries_[e].key;
  std::string name(key.package);
  if (!key.container.empty()) name.append(".").append(key.container);
  if (!key.name.empty()) name.append(".").append(key.name);
  return name;
}

std::vector<Target> ProjectIndex::unused_imports(std::uint32_t only) const {
  std::vector<Target> out;
  for (std::uint32_t f = 0; f < files_.size(); ++f) {
    const ProjectFile& pf = files_[f];
    if (pf.outline == nullptr || (only != kNone && f != only) || imports_[f].empty()) continue;
    std::vector<std::uint32_t> used;
    const std::vector<Resolution>& list = resolutions_[f];
    for (std::uint32_t r = 0; r < list.size(); ++r) {
      if (list[r].status == RefStatus::Resolved) {
        used.push_back(list[r].target.file);
      } else if (list[r].status == RefStatus::Ambiguous) {
        // Every file that offers a candidate is in use.
        for (const Target& t : candidates(f, r)) used.push_back(t.file);
      }
    }
    std::sort(used.begin(), used.end());
    for (const ImportEntry& entry : imports_[f]) {
      if (entry.target == kNone) continue;
      if (!std::binary_search(used.begin(), used.end(), entry.target))
        out.push_back(Target{f, entry.decl});
    }
  }
  return out;
}

std::vector<std::vector<Target>> ProjectIndex::duplicates() const {
  std::vector<std::vector<Target>> out;
  std::vector<bool> done(entries_.size(), false);
  for (std::uint32_t i = 0; i < entries_.size(); ++i) {
    if (done[i] || entries_[i].key.package.empty() || is_constant(entries_[i].target)) continue;
    std::vector<Target> group;
    const Entry& first = entries_[i];
    // The chain holds every entry of this key, in entry order, from here on.
    for (std::uint32_t j = i; j != kNone; j = entries_[j].next) {
      if (entries_[j].hash == first.hash && entries_[j].key == first.key &&
          !is_constant(entries_[j].target)) {
        done[j] = true;
        group.push_back(entries_[j].target);
      }
    }
    bool several_files = false;
    for (const Target& t : group) several_files = several_files || t.file != group[0].file;
    if (!several_files) continue;
    std::sort(group.begin(), group.end(), by_place);
    out.push_back(std::move(group));
  }
  std::sort(out.begin(), out.end(), [](const std::vector<Target>& a, const std::vector<Target>& b) {
    return by_place(a.front(), b.front());
  });
  return out;
}

std::vector<std::string> ProjectIndex::visible_types(std::uint32_t f,
                                                     std::uint32_t container) const {
  std::vector<std::string> out;
  out.reserve(kBasicTypes.size());
  for (const BasicType& basic : kBasicTypes) out.emplace_back(basic.name);
  const ProjectFile& pf = files_[f];
  if (pf.outline == nullptr) return out;
  const Outline& outline = *pf.outline;
  const std::string_view package = package_of(outline);

  // Every type of file `g` as it is written relative to `prefix` (a package,
  // a package.Container, or nothing for the fully qualified name).
  auto add_relative = [&](std::uint32_t g, std::string_view prefix) {
    for (const std::uint32_t e : entry_of_[g]) {
      if (e == kNone || entries_[e].key.name.empty() || is_constant(entries_[e].target)) continue;
      const Key& key = entries_[e].key;
      std::string full(key.package);
      if (!key.container.empty()) full.append(".").append(key.container);
      full.append(".").append(key.name);
      if (prefix.empty()) {
        out.push_back(std::move(full));
      } else if (full.size() > prefix.size() + 1 && full.compare(0, prefix.size(), prefix) == 0 &&
                 full[prefix.size()] == '.') {
        out.push_back(full.substr(prefix.size() + 1));
      }
    }
  };
  // The own container's types by their simple names.
  if (container < outline.decls.size()) {
    const Decl& decl = outline.decls[container];
    // (An anonymous collection's types are among the package's below.)
    if ((decl.kind == DeclKind::Interface || decl.kind == DeclKind::TypeCollection) &&
        decl.name_end > decl.name_start) {
      std::string own(package);
      own.append(".").append(outline.name(decl));
      add_relative(f, own);
    }
  }
  // The package's types in visible files, as Container.Name.
  add_relative(f, package);
  for (const ImportEntry& entry : imports_[f]) {
    if (entry.target == kNone) continue;
    const Decl& decl = outline.decls[entry.decl];
    add_relative(entry.target, package);
    add_relative(entry.target, decl.model_import ? std::string_view() : outline.name(decl));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> ProjectIndex::suggest(std::uint32_t file, std::uint32_t container,
                                               const std::vector<std::string>& texts) const {
  const std::vector<std::string> names = visible_types(file, container);
  std::vector<std::string> out;
  out.reserve(texts.size());
  std::vector<std::size_t> row;
  for (const std::string& text : texts) {
    const std::size_t limit = std::max<std::size_t>(1, std::min<std::size_t>(3, text.size() / 3));
    const bool undotted = text.find('.') == std::string::npos;
    std::size_t best = limit + 1;
    const std::string* choice = nullptr;
    for (const std::string& name : names) {  // sorted: the first of a tie wins
      std::size_t distance = edit_distance(text, name, limit, row);
      const std::size_t dot = name.rfind('.');
      if (undotted && dot != std::string::npos) {
        distance = std::min(distance,
                            edit_distance(text, std::string_view(name).substr(dot + 1), limit, row));
      }
      if (distance < best) {
        best = distance;
        choice = &name;
      }
    }
    out.push_back(choice != nullptr ? *choice : std::string());
  }
  return out;
}

}  // namespace kelvane::project

// The project's name table and the resolution of every type reference.
#include "project/resolve.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kelvane::project {

namespace {

constexpr std::array<std::string_view, 13> kBasicTypes = {
    "UInt8", "UInt16", "UInt32", "UInt64", "Int8",   "Int16",     "Int32",
    "Int64", "Boolean", "Float", "Double", "String", "ByteBuffer"};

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

void append_name(std::string& out, std::string_view prefix, std::string_view name) {
  out.assign(prefix);
  if (!prefix.empty()) out.push_back('.');
  out.append(name);
}

// Adds `t` to `list` unless it is there already.
void add_unique(std::vector<Target>& list, Target t) {
  if (std::find(list.begin(), list.end(), t) == list.end()) list.push_back(t);
}

}  // namespace

bool is_basic_type(std::string_view name) {
  return std::find(kBasicTypes.begin(), kBasicTypes.end(), name) != kBasicTypes.end();
}

bool is_keyword(std::string_view name) {
  return std::find(kKeywords.begin(), kKeywords.end(), name) != kKeywords.end();
}

ProjectIndex::ProjectIndex(std::vector<ProjectFile> files) : files_(std::move(files)) {
  imports_.resize(files_.size());
  for (std::uint32_t f = 0; f < files_.size(); ++f) {
    const ProjectFile& pf = files_[f];
    if (pf.outline == nullptr) continue;
    std::uint32_t ordinal = 0;
    for (std::uint32_t d = 0; d < pf.outline->decls.size(); ++d) {
      if (pf.outline->decls[d].kind != DeclKind::Import) continue;
      std::uint32_t target = ordinal < pf.import_targets.size() ? pf.import_targets[ordinal] : kNone;
      if (target != kNone && (target >= files_.size() || files_[target].outline == nullptr))
        target = kNone;
      imports_[f].push_back(ImportEntry{d, target});
      ++ordinal;
    }
  }
  qualified_.resize(files_.size());
  for (std::uint32_t f = 0; f < files_.size(); ++f) add_names(f);
  resolutions_.resize(files_.size());
  for (std::uint32_t f = 0; f < files_.size(); ++f) {
    const Outline* outline = files_[f].outline.get();
    if (outline == nullptr) continue;
    std::vector<Resolution>& out = resolutions_[f];
    out.reserve(outline->refs.size());
    for (const Ref& ref : outline->refs) out.push_back(resolve(f, ref, nullptr));
  }
}

void ProjectIndex::add_names(std::uint32_t f) {
  const Outline* outline = files_[f].outline.get();
  if (outline == nullptr || outline->package == kNone) return;
  const std::string_view package = outline->name(outline->decls[outline->package]);
  std::vector<const std::string*>& names = qualified_[f];
  names.assign(outline->decls.size(), nullptr);
  std::string key;
  for (std::uint32_t d = 0; d < outline->decls.size(); ++d) {
    const Decl& decl = outline->decls[d];
    if (decl.kind == DeclKind::Interface || decl.kind == DeclKind::TypeCollection) {
      append_name(key, package, outline->name(decl));
    } else if (is_type_kind(decl.kind) && decl.parent != kNone && names[decl.parent] != nullptr) {
      append_name(key, *names[decl.parent], outline->name(decl));
    } else {
      continue;
    }
    auto [it, inserted] = names_.try_emplace(key);
    it->second.push_back(Target{f, d});
    names[d] = &it->first;
  }
}

const std::vector<Target>* ProjectIndex::lookup(const std::string& key) const {
  auto it = names_.find(key);
  return it == names_.end() ? nullptr : &it->second;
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

std::string_view ProjectIndex::package_of(const Outline& outline) {
  return outline.package == kNone ? std::string_view() : outline.name(outline.decls[outline.package]);
}

Resolution ProjectIndex::resolve(std::uint32_t f, const Ref& ref, std::vector<Target>* found) const {
  const Outline& outline = *files_[f].outline;
  const std::string_view text = outline.text(ref);
  Resolution result;
  if (is_basic_type(text)) {
    result.status = RefStatus::Basic;
    return result;
  }
  std::vector<Target> local;
  std::vector<Target>& hits = found != nullptr ? *found : local;
  hits.clear();
  std::uint32_t via = kNone;
  std::string key;
  const std::string_view package = package_of(outline);

  // Adds the type declarations under `key` that pass `accept`.
  auto collect = [&](const std::string& k, auto accept) {
    if (const std::vector<Target>* targets = lookup(k)) {
      for (const Target& t : *targets) {
        if (is_type_kind(files_[t.file].outline->decls[t.decl].kind) && accept(t))
          add_unique(hits, t);
      }
    }
  };
  auto decide = [&](bool imported) {
    result.target = hits.front();
    result.status = hits.size() == 1 ? RefStatus::Resolved : RefStatus::Ambiguous;
    result.not_imported = !imported;
    if (imported && result.target.file != f) {
      result.via = via != kNone ? via : import_of(f, result.target.file);
    }
    return result;
  };
  auto visible = [&](const Target& t) { return sees(f, t.file); };

  // 2. The own container.
  if (ref.container != kNone && qualified_[f].size() > ref.container &&
      qualified_[f][ref.container] != nullptr) {
    append_name(key, *qualified_[f][ref.container], text);
    collect(key, [&](const Target& t) {
      return t.file == f && files_[f].outline->decls[t.decl].parent == ref.container;
    });
    if (!hits.empty()) return decide(true);
  }
  // 3. Relative to the package.
  append_name(key, package, text);
  collect(key, visible);
  if (!hits.empty()) return decide(true);
  // 4. Relative to each imported namespace, in the file it names.
  for (const ImportEntry& entry : imports_[f]) {
    const Decl& decl = outline.decls[entry.decl];
    if (decl.model_import || entry.target == kNone) continue;
    append_name(key, outline.name(decl), text);
    const std::size_t before = hits.size();
    collect(key, [&](const Target& t) { return t.file == entry.target; });
    if (hits.size() > before && via == kNone) via = entry.decl;
  }
  if (!hits.empty()) return decide(true);
  // 5. Fully qualified.
  key.assign(text);
  collect(key, visible);
  if (!hits.empty()) return decide(true);
  // Not visible: the same two lookups over every file.
  append_name(key, package, text);
  collect(key, [](const Target&) { return true; });
  if (!hits.empty()) return decide(false);
  key.assign(text);
  collect(key, [](const Target&) { return true; });
  if (!hits.empty()) return decide(false);

  result.status = is_keyword(text) ? RefStatus::Keyword : RefStatus::Unresolved;
  return result;
}

std::vector<Target> ProjectIndex::candidates(std::uint32_t file, std::uint32_t ref) const {
  std::vector<Target> found;
  const Outline* outline = files_[file].outline.get();
  if (outline == nullptr) return found;
  resolve(file, outline->refs[ref], &found);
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

std::vector<Target> ProjectIndex::find(std::string_view qualified_name) const {
  const std::vector<Target>* targets = lookup(std::string(qualified_name));
  return targets == nullptr ? std::vector<Target>{} : *targets;
}

std::string ProjectIndex::qualified_name(Target target) const {
  if (target.file >= qualified_.size() || target.decl >= qualified_[target.file].size()) return {};
  const std::string* name = qualified_[target.file][target.decl];
  return name == nullptr ? std::string() : *name;
}

std::vector<Target> ProjectIndex::unused_imports() const {
  std::vector<Target> out;
  for (std::uint32_t f = 0; f < files_.size(); ++f) {
    const ProjectFile& pf = files_[f];
    if (pf.outline == nullptr) continue;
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
  for (const auto& [name, targets] : names_) {
    bool several_files = false;
    for (const Target& t : targets) several_files = several_files || t.file != targets[0].file;
    if (several_files) out.push_back(targets);
  }
  // The table's order is arbitrary; report in file and declaration order.
  std::sort(out.begin(), out.end(), [](const std::vector<Target>& a, const std::vector<Target>& b) {
    return std::pair(a[0].file, a[0].decl) < std::pair(b[0].file, b[0].decl);
  });
  return out;
}

std::vector<std::string> ProjectIndex::visible_types(std::uint32_t f,
                                                     std::uint32_t container) const {
  std::vector<std::string> out(kBasicTypes.begin(), kBasicTypes.end());
  const ProjectFile& pf = files_[f];
  if (pf.outline == nullptr) return out;
  const Outline& outline = *pf.outline;
  const std::string_view package = package_of(outline);

  // Every type of file `g` whose qualified name starts with `prefix` + ".",
  // spelled without that prefix.
  auto add_relative = [&](std::uint32_t g, std::string_view prefix) {
    const std::vector<const std::string*>& names = qualified_[g];
    const std::vector<Decl>& decls = files_[g].outline->decls;
    for (std::uint32_t d = 0; d < names.size(); ++d) {
      if (names[d] == nullptr || !is_type_kind(decls[d].kind)) continue;
      const std::string& name = *names[d];
      if (prefix.empty()) {
        out.push_back(name);
      } else if (name.size() > prefix.size() + 1 && name.compare(0, prefix.size(), prefix) == 0 &&
                 name[prefix.size()] == '.') {
        out.push_back(name.substr(prefix.size() + 1));
      }
    }
  };
  // The own container's types by their simple names.
  if (container < qualified_[f].size() && qualified_[f][container] != nullptr)
    add_relative(f, *qualified_[f][container]);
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

}  // namespace kelvane::project

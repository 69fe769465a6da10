// The project model's native part as its fuzz target drives it: the input is
// cut into up to four texts at "\n====\n" lines, each is loaded into an
// outline (load_outline with the whole language, as kelvane_tools._native.load_text
// does for the "franca" dialect), the
// imports are linked by name ("0.fidl" ... "3.fidl" name the texts), and the
// project index resolves every reference; then every query of the index runs.
// Shared with the C++ tests, which replay the seeds through it.
//
// Beyond "no crash, no sanitizer report": every span lies inside its text, on
// UTF-8 character boundaries, parents come before children and hold them,
// each reference lies inside its owner, the rows of a text the module loads
// lead to its records (check_against_records), every resolution names a type
// declaration of a loaded file, and an index updated for one changed file
// equals one built afresh. The checks of the whole language run over the
// index: each finding's span and related places lie inside their file's
// text, on character boundaries, and its message is UTF-8.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "check/checks.h"
#include "collect/fidl_file.h"
#include "load/load.h"
#include "common/fatal.h"
#include "common/utf8.h"
#include "parser/parse.h"
#include "project/outline.h"
#include "project/resolve.h"

namespace kelvane::fuzz {

inline bool on_boundary(std::string_view text, std::uint32_t at) {
  return at == text.size() || (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0u) != 0x80u);
}

inline void check_span(std::string_view text, std::uint32_t start, std::uint32_t end) {
  KELVANE_CHECK(start <= end);
  KELVANE_CHECK(end <= text.size());
  KELVANE_CHECK(on_boundary(text, start));
  KELVANE_CHECK(on_boundary(text, end));
}

inline void check_outline(const project::Outline& outline) {
  const std::string_view text = outline.source();
  for (std::uint32_t i = 0; i < outline.decls.size(); ++i) {
    const project::Decl& d = outline.decls[i];
    check_span(text, d.start, d.end);
    check_span(text, d.name_start, d.name_end);
    check_span(text, d.extra_start, d.extra_end);
    KELVANE_CHECK(d.parent == project::kNone || d.parent < i);
    if (d.kind != project::DeclKind::Import && d.kind != project::DeclKind::Package &&
        d.name_end > d.name_start) {
      KELVANE_CHECK(d.start <= d.name_start && d.name_end <= d.end);
    }
    if (d.parent != project::kNone) {
      const project::Decl& p = outline.decls[d.parent];
      KELVANE_CHECK(p.start <= d.start && d.end <= p.end);
    }
  }
  std::uint32_t previous_owner = 0;
  for (const project::Ref& r : outline.refs) {
    check_span(text, r.start, r.end);
    KELVANE_CHECK(r.owner < outline.decls.size());
    // In declaration order: the index finds an owner's references by bisection.
    KELVANE_CHECK(r.owner >= previous_owner);
    previous_owner = r.owner;
    const project::Decl& owner = outline.decls[r.owner];
    KELVANE_CHECK(owner.start <= r.start && r.end <= owner.end);
    KELVANE_CHECK(r.start < r.end);
  }
}

// For a text the module loads: each declaration's list_index is the place
// of its record in the matching list of its parent's record (the tools find
// a declaration's record so), and the record has the declaration's name.
// Returns whether the module loads the text.
inline bool check_against_records(const project::Outline& outline) {
  const Result<FidlFile> loaded = load_text(outline.text_buffer);
  if (!loaded) return false;
  using project::DeclKind;
  const FidlFile& file = loaded.value();
  // What each declaration's record is, as far as its children need it.
  struct Place {
    const Interface* interface = nullptr;
    const TypeCollection* type_collection = nullptr;
    const Method* method = nullptr;
    const List<VariableDeclaration>* parameters = nullptr;  // of an in/out block
    const List<VariableDeclaration>* fields = nullptr;
    const List<EnumValue>* enumerators = nullptr;
    const List<Annotation>* annotations = nullptr;
  };
  std::vector<Place> places(outline.decls.size());
  for (std::size_t i = 0; i < outline.decls.size(); ++i) {
    const project::Decl& d = outline.decls[i];
    const std::size_t at = d.list_index;
    Place& place = places[i];
    const Place* parent = d.parent == project::kNone ? nullptr : &places[d.parent];
    KELVANE_CHECK(d.parent == project::kNone || d.parent < i);
    auto pick = [&](const auto* list) -> const auto& {
      KELVANE_CHECK(list != nullptr && at < list->size());
      return (*list)[at];
    };
    std::optional<std::string_view> name;
    switch (d.kind) {
      case DeclKind::Package:
      case DeclKind::Import:
      case DeclKind::Version:
        break;
      case DeclKind::In:
      case DeclKind::Out:
        KELVANE_CHECK(parent != nullptr && parent->method != nullptr);
        place.parameters = d.kind == DeclKind::In ? &parent->method->input_parameters
                                                  : &parent->method->output_parameters;
        break;
      case DeclKind::Interface: {
        const Interface& r = pick(&file.interfaces);
        place.interface = &r;
        place.annotations = &r.annotations;
        name = r.name;
        break;
      }
      case DeclKind::TypeCollection: {
        const TypeCollection& r = pick(&file.type_collections);
        place.type_collection = &r;
        place.annotations = &r.annotations;
        name = r.name;
        break;
      }
      case DeclKind::Annotation:
        KELVANE_CHECK(parent != nullptr);
        name = pick(parent->annotations).name;
        break;
      case DeclKind::Parameter:
      case DeclKind::Field: {
        KELVANE_CHECK(parent != nullptr);
        const VariableDeclaration& r =
            pick(d.kind == DeclKind::Parameter ? parent->parameters : parent->fields);
        place.annotations = &r.annotations;
        name = r.name;
        break;
      }
      case DeclKind::Enumerator: {
        KELVANE_CHECK(parent != nullptr);
        const EnumValue& r = pick(parent->enumerators);
        place.annotations = &r.annotations;
        name = r.name;
        break;
      }
      case DeclKind::Method:
      case DeclKind::Attribute: {
        KELVANE_CHECK(parent != nullptr && parent->interface != nullptr);
        if (d.kind == DeclKind::Method) {
          place.method = &pick(&parent->interface->methods);
          place.annotations = &place.method->annotations;
          name = place.method->name;
        } else {
          const Attribute& r = pick(&parent->interface->attributes);
          place.annotations = &r.annotations;
          name = r.name;
        }
        break;
      }
      case DeclKind::Struct:
      case DeclKind::Enumeration:
      case DeclKind::Typedef: {
        KELVANE_CHECK(parent != nullptr);
        const Interface* itf = parent->interface;
        const TypeCollection* tc = parent->type_collection;
        KELVANE_CHECK(itf != nullptr || tc != nullptr);
        if (d.kind == DeclKind::Struct) {
          const Structure& r = pick(itf ? &itf->structures : &tc->structures);
          place.fields = &r.contents;
          place.annotations = &r.annotations;
          name = r.name;
        } else if (d.kind == DeclKind::Enumeration) {
          const Enumeration& r = pick(itf ? &itf->enumerations : &tc->enumerations);
          place.enumerators = &r.values;
          place.annotations = &r.annotations;
          name = r.name;
        } else {
          const TypeDef& r = pick(itf ? &itf->typedefs : &tc->typedefs);
          place.annotations = &r.annotations;
          name = r.name;
        }
        break;
      }
      default:
        KELVANE_CHECK(false && "a kind only the whole language has, in a text the module loads");
    }
    if (name) KELVANE_CHECK(outline.name(d) == *name);
  }
  return true;
}

// "k.fidl" (any directory) names text k; anything else names nothing.
inline void link_by_name(project::ProjectFile& file, std::size_t count) {
  if (file.outline == nullptr) return;
  for (const project::Decl& d : file.outline->decls) {
    if (d.kind != project::DeclKind::Import) continue;
    const std::string_view path = file.outline->text(d.extra_start, d.extra_end);
    std::uint32_t target = project::kNone;
    if (path.size() >= 6 && path.substr(path.size() - 5) == ".fidl") {
      const char digit = path[path.size() - 6];
      if (digit >= '0' && digit < static_cast<char>('0' + count)) target = digit - '0';
    }
    file.import_targets.push_back(target);
  }
}

// Every query of the index, with the invariants of its answers.
inline void check_index(const project::ProjectIndex& index) {
  for (std::uint32_t f = 0; f < index.file_count(); ++f) {
    const project::Outline* outline = index.file(f).outline.get();
    if (outline == nullptr) continue;
    std::vector<std::string> unresolved;
    for (std::uint32_t r = 0; r < outline->refs.size(); ++r) {
      const project::Resolution& res = index.resolution(f, r);
      const std::vector<project::Target> found = index.candidates(f, r);
      if (res.status == project::RefStatus::Resolved || res.status == project::RefStatus::Ambiguous) {
        KELVANE_CHECK(!found.empty() && found.front() == res.target);
        KELVANE_CHECK((res.status == project::RefStatus::Ambiguous) == (found.size() > 1));
        for (const project::Target& t : found) {
          KELVANE_CHECK(t.file < index.file_count() && index.file(t.file).outline != nullptr);
          // A type; an interface for the base and the managed ones of an
          // interface; in a contract, what the trigger's kind names, or a state.
          const project::DeclKind kind = index.file(t.file).outline->decls[t.decl].kind;
          const project::Ref& ref = outline->refs[r];
          if (ref.role == project::RefRole::Trigger) {
            KELVANE_CHECK(kind == project::triggered_kind(outline->decls[ref.owner].trigger));
            continue;
          }
          if (ref.role == project::RefRole::Expression) {
            // A name in a value: a constant or an enumerator.
            KELVANE_CHECK(kind == project::DeclKind::Constant || kind == project::DeclKind::Enumerator);
            continue;
          }
          if (ref.role == project::RefRole::Target || ref.role == project::RefRole::Initial) {
            KELVANE_CHECK(kind == project::DeclKind::State && t.file == f);
            continue;
          }
          const bool interface_role =
              ref.role == project::RefRole::Base || ref.role == project::RefRole::Manages;
          KELVANE_CHECK(interface_role && outline->decls[ref.owner].kind == project::DeclKind::Interface
                            ? kind == project::DeclKind::Interface
                            : project::is_type_kind(kind));
          KELVANE_CHECK(!index.qualified_name(t).empty());
        }
        const std::vector<project::Target> uses = index.references_to(res.target);
        if (res.status == project::RefStatus::Resolved) {
          bool listed = false;
          for (const project::Target& u : uses) listed = listed || (u.file == f && u.decl == r);
          KELVANE_CHECK(listed);
        }
      } else {
        KELVANE_CHECK(found.empty());
        if (res.status != project::RefStatus::Basic)
          unresolved.emplace_back(outline->text(outline->refs[r]));
      }
    }
    for (std::uint32_t d = 0; d < outline->decls.size(); ++d) {
      // find() knows containers and types; constants share the name table
      // but are found by the lookups of names in values.
      const project::DeclKind kind = outline->decls[d].kind;
      if (kind != project::DeclKind::Interface && kind != project::DeclKind::TypeCollection &&
          !project::is_type_kind(kind))
        continue;
      const std::string name = index.qualified_name(project::Target{f, d});
      if (!name.empty()) {
        bool found = false;
        for (const project::Target& t : index.find(name)) found = found || (t.file == f && t.decl == d);
        KELVANE_CHECK(found);
      }
    }
    const std::uint32_t container = outline->refs.empty() ? project::kNone : outline->refs[0].container;
    for (const std::string& name : index.visible_types(f, container)) KELVANE_CHECK(is_valid_utf8(name));
    for (const std::uint32_t d : index.dependents(f)) KELVANE_CHECK(d < index.file_count());
    const std::vector<std::string> suggested = index.suggest(f, container, unresolved);
    KELVANE_CHECK(suggested.size() == unresolved.size());
  }
  for (const project::Target& t : index.unused_imports())
    KELVANE_CHECK(index.file(t.file).outline->decls[t.decl].kind == project::DeclKind::Import);
  for (const std::vector<project::Target>& group : index.duplicates()) KELVANE_CHECK(group.size() >= 2);
}

// Every check over the index, with the invariants of its findings.
inline void check_findings(const project::ProjectIndex& index) {
  check::Findings findings;
  check::run_checks(index, findings);
  for (const check::Finding& f : findings) {
    KELVANE_CHECK(f.file < index.file_count() && index.file(f.file).outline != nullptr);
    check_span(index.file(f.file).outline->source(), f.start, f.end);
    KELVANE_CHECK(f.code.size() == 4 && (f.code[0] == 'E' || f.code[0] == 'W'));
    KELVANE_CHECK(is_valid_utf8(f.message) && !f.message.empty());
    for (const check::Related& r : f.related) {
      KELVANE_CHECK(r.file < index.file_count() && index.file(r.file).outline != nullptr);
      check_span(index.file(r.file).outline->source(), r.start, r.end);
      KELVANE_CHECK(is_valid_utf8(r.message));
    }
  }
  // The checks of one file alone find what the whole run finds in it (the
  // language server checks only the files an edit can affect).
  for (std::uint32_t only_file = 0; only_file < index.file_count() && only_file < 2; ++only_file) {
    check::FileSet only(index.file_count(), false);
    only[only_file] = true;
    check::Findings some;
    check::run_checks(index, some, &only);
    // Compared as sets: loops may be met in another order from other starts.
    using Key = std::tuple<std::uint32_t, std::uint32_t, std::string_view, std::string>;
    std::vector<Key> expected, got;
    for (const check::Finding& f : findings) {
      if (f.file == only_file) expected.emplace_back(f.start, f.end, f.code, f.message);
    }
    for (const check::Finding& f : some) got.emplace_back(f.start, f.end, f.code, f.message);
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    KELVANE_CHECK(got == expected);
  }
}

inline void run_project_pipeline(std::string_view input) {
  static constexpr std::string_view kSeparator = "\n====\n";
  std::vector<std::string> texts;
  while (texts.size() < 3) {
    const std::size_t at = input.find(kSeparator);
    if (at == std::string_view::npos) break;
    texts.emplace_back(input.substr(0, at));
    input.remove_prefix(at + kSeparator.size());
  }
  texts.emplace_back(input);

  // Loaded as the tools load the whole language: every text gets the outline
  // of its syntax tree, errors or not, and keeps the outline invariants; for
  // a text the module loads, the rows lead to the module's records.
  std::vector<project::ProjectFile> files(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!is_valid_utf8(texts[i])) continue;
    files[i].outline = project::load_outline(texts[i], nullptr, true);
    KELVANE_CHECK(files[i].outline != nullptr);
    check_outline(*files[i].outline);
    check_against_records(*files[i].outline);
  }
  for (project::ProjectFile& file : files) link_by_name(file, files.size());

  const project::ProjectIndex index(files);
  check_index(index);
  check_findings(index);

  // Replacing a file's text: the incremental index must equal one built
  // afresh (text 0 takes the text of the last one).
  if (files.size() >= 2 && is_valid_utf8(texts.back())) {
    project::ProjectFile replacement;
    replacement.outline = project::load_outline(texts.back(), nullptr, true);
    link_by_name(replacement, files.size());
    std::vector<project::ProjectFile> changed = files;
    changed[0] = replacement;
    const project::ProjectIndex updated(index, 0, replacement);
    const project::ProjectIndex fresh(changed);
    for (std::uint32_t f = 0; f < fresh.file_count(); ++f) {
      const project::Outline* outline = fresh.file(f).outline.get();
      if (outline == nullptr) continue;
      for (std::uint32_t r = 0; r < outline->refs.size(); ++r) {
        const project::Resolution& a = updated.resolution(f, r);
        const project::Resolution& b = fresh.resolution(f, r);
        KELVANE_CHECK(a.status == b.status && a.target == b.target && a.via == b.via &&
                      a.not_imported == b.not_imported);
      }
    }
    KELVANE_CHECK(updated.unused_imports() == fresh.unused_imports());
    KELVANE_CHECK(updated.duplicates() == fresh.duplicates());
  }
}

}  // namespace kelvane::fuzz

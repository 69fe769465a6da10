// The values of the constants and enumerators of a project: each evaluated
// once, on demand, with the names in it followed through the project's
// resolved references (role Expression, project/resolve.h).
//
// A chain of names (`B = A + 1`, `C = B * 2`, ...) is evaluated with an
// explicit stack, dependencies first: no recursion however long the chain.
// Names that loop back (`A = B`, `B = A`) have no value; an enumerator
// without `=` has none either. Not thread-safe: one user at a time (the
// tools' binding holds the interpreter lock, a check run owns its own).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "eval/value.h"
#include "project/resolve.h"

namespace kelvane::eval {

class ProjectValues {
 public:
  explicit ProjectValues(const project::ProjectIndex& index) : index_(index) {}

  // The value of constant or enumerator `target`; null when it has none
  // (or `target` is neither). An enumerator's value is an integer or null.
  ValuePtr value(project::Target target);

  // The value text of constant or enumerator `target` read alone
  // (syntax::parse_value); `*base` is the offset of the text in its file.
  // False when it has no value text or the text has syntax errors.
  bool parse(project::Target target, syntax::SyntaxTree& tree, std::uint32_t* base) const;
  // The lookup of names for an Evaluator over `tree` (of `target`, as
  // parse() gives it): each name's value as the project resolves it, from
  // the cache (call value(target) first). `unknown`, when given, is called
  // with the reference index of each name that resolves to no constant or
  // enumerator; it must outlive the lookup.
  Evaluator::Lookup lookup(project::Target target, std::uint32_t base,
                           const std::function<void(std::uint32_t ref)>* unknown = nullptr);

  // The NameRef hook: looks up a name that the project does not resolve
  // (a state variable, an argument of a trigger); null when it knows none.
  // Set by whoever evaluates such expressions; unused for constants.
  std::function<ValuePtr(std::uint32_t file, std::string_view name)> fallback;

 private:
  enum class State : std::uint8_t { Pending, Expanded, Done };
  struct Slot {
    State state = State::Pending;
    ValuePtr value;
  };
  static std::uint64_t key(project::Target t) {
    return static_cast<std::uint64_t>(t.file) << 32 | t.decl;
  }
  bool has_value_kind(project::Target t) const;
  // The declarations that the names in `target`'s value resolve to.
  void dependencies(project::Target target, std::vector<project::Target>& out) const;
  // The value of `target` from its text, its names' values from the cache.
  ValuePtr compute(project::Target target);

  const project::ProjectIndex& index_;
  std::unordered_map<std::uint64_t, Slot> slots_;
};

}  // namespace kelvane::eval

// The values of a project's constants and enumerators (see project_values.h).
#include "eval/project_values.h"

#include <algorithm>

namespace kelvane::eval {

using project::DeclKind;
using project::Outline;
using project::Ref;
using project::RefRole;
using project::RefStatus;
using project::Target;

namespace {

// The run of references that declaration `decl` holds.
std::pair<std::size_t, std::size_t> refs_of(const Outline& outline, std::uint32_t decl) {
  const auto& refs = outline.refs;
  // The bisection requires outline.refs to be sorted by owner. A declaration with no references
  // gives an empty run, first == last.
  const auto first = std::lower_bound(refs.begin(), refs.end(), decl,
                                      [](const Ref& r, std::uint32_t d) { return r.owner < d; });
  auto last = first;
  while (last != refs.end() && last->owner == decl) ++last;
  return {static_cast<std::size_t>(first - refs.begin()), static_cast<std::size_t>(last - refs.begin())};
}

}  // namespace

bool ProjectValues::has_value_kind(Target t) const {
  // Every lookup of a target goes through this guard, which checks the file index, a missing
  // outline and the declaration index before any dereference.
  if (t.file >= index_.file_count()) return false;
  const Outline* outline = index_.file(t.file).outline.get();
  if (outline == nullptr || t.decl >= outline->decls.size()) return false;
  const DeclKind kind = outline->decls[t.decl].kind;
  return kind == DeclKind::Constant || kind == DeclKind::Enumerator;
}

void ProjectValues::dependencies(Target target, std::vector<Target>& out) const {
  out.clear();
  const Outline& outline = *index_.file(target.file).outline;
  const auto [first, last] = refs_of(outline, target.decl);
  for (std::size_t r = first; r < last; ++r) {
    // Only expression references count as dependencies. The reference's index within the file's
    // refs also serves as its resolution index.
    if (outline.refs[r].role != RefRole::Expression) continue;
    const project::Resolution& res = index_.resolution(target.file, static_cast<std::uint32_t>(r));
    if (res.status == RefStatus::Resolved && has_value_kind(res.target)) out.push_back(res.target);
  }
}

ValuePtr ProjectValues::value(Target target) {
  if (!has_value_kind(target)) return nullptr;
  if (auto it = slots_.find(key(target)); it != slots_.end() && it->second.state == State::Done)
    return it->second.value;
  // Depth first with an explicit stack: a declaration is Expanded once its
  // dependencies are pushed, and computed when it is met again on top. A
  // dependency that is Expanded but not Done lies on the current path: a
  // loop, which the computation sees as a name without value.
  std::vector<Target> stack{target};
  std::vector<Target> deps;
  // The loop below pushes a dependency when its slot is new or still Pending. An Expanded
  // dependency is on the current path (a cycle) and is skipped, and a Done one needs no work.
  slots_[key(target)].state = State::Pending;
  while (!stack.empty()) {
    const Target top = stack.back();
    Slot& slot = slots_[key(top)];
    // The same dependency can be pushed more than once, for example when it is referenced twice;
    // later copies find it Done and are simply popped.
    if (slot.state == State::Done) {
      stack.pop_back();
    } else if (slot.state == State::Pending) {
      slot.state = State::Expanded;
      dependencies(top, deps);
      for (const Target& dep : deps) {
        auto [it, added] = slots_.try_emplace(key(dep));
        if (added || it->second.state == State::Pending) stack.push_back(dep);
      }
    } else {
      ValuePtr computed = compute(top);
      Slot& done = slots_[key(top)];  // compute() may have rehashed the table
      done.value = std::move(computed);
      done.state = State::Done;
      stack.pop_back();
    }
  }
  // This may be null: the expression failed to parse or evaluate, or it depends on a name left
  // without a value because of a cycle.
  return slots_[key(target)].value;
}

bool ProjectValues::parse(Target target, syntax::SyntaxTree& tree, std::uint32_t* base) const {
  if (!has_value_kind(target)) return false;
  const Outline& outline = *index_.file(target.file).outline;
  const project::Decl& decl = outline.decls[target.decl];
  if (decl.extra_start >= decl.extra_end) return false;  // an enumerator without `=`
  *base = decl.extra_start;
  tree = syntax::parse_value(outline.text(decl.extra_start, decl.extra_end));
  return !tree.has_errors() && tree.nodes[0].end >= 2;
}

Evaluator::Lookup ProjectValues::lookup(Target target, std::uint32_t base,
                                        const std::function<void(std::uint32_t)>* unknown) {
  // The closure captures `this` and the `unknown` pointer, so both must outlive the returned
  // Lookup.
  return [this, target, base, unknown](const syntax::SyntaxTree& t, std::uint32_t node) -> ValuePtr {
    const Outline& outline = *index_.file(target.file).outline;
    const std::uint32_t qualified = t.child_of_kind(node, syntax::NodeKind::QualifiedName);
    if (qualified == UINT32_MAX) return nullptr;
    std::uint32_t at = base + t.node_start(qualified);
    // For an escaped identifier, the reference starts one character past the start of the
    // qualified-name node, so the offset is adjusted to match.
    if (t.tokens[t.nodes[qualified].first_token].kind == syntax::TokenKind::EscapedIdent) ++at;
    // The owner's references stand in source order: bisection by start.
    const auto [first, last] = refs_of(outline, target.decl);
    const auto begin = outline.refs.begin();
    const auto it = std::lower_bound(begin + static_cast<std::ptrdiff_t>(first),
                                     begin + static_cast<std::ptrdiff_t>(last), at,
                                     [](const Ref& r, std::uint32_t offset) { return r.start < offset; });
    auto r = static_cast<std::size_t>(it - begin);
    while (r < last && outline.refs[r].start == at && outline.refs[r].role != RefRole::Expression) ++r;
    if (r == last || outline.refs[r].start != at) return nullptr;
    const project::Resolution& res = index_.resolution(target.file, static_cast<std::uint32_t>(r));
    if (res.status == RefStatus::Resolved && has_value_kind(res.target)) {
      auto slot = slots_.find(key(res.target));
      // A dependency that is not Done lies on a cycle, and its name has no value.
      if (slot == slots_.end() || slot->second.state != State::Done) return nullptr;
      // The last `selected` parts of the name select fields (`point.x`).
      ValuePtr value = slot->second.value;
      std::string_view text = outline.text(outline.refs[r]);
      std::vector<std::string_view> fields;
      // Field names are peeled from the right with rfind and then applied left to right. For
      // "p.a.b" with selected = 2, the list is ["b", "a"]; field a is applied first, then b.
      for (std::uint16_t i = 0; i < res.selected; ++i) {
        const std::size_t dot = text.rfind('.');
        if (dot == std::string_view::npos) return nullptr;
        fields.push_back(text.substr(dot + 1));
        text = text.substr(0, dot);
      }
      for (auto field = fields.rbegin(); field != fields.rend() && value != nullptr; ++field) {
        value = field_value(*value, *field);
      }
      return value;
    }
    // When set, the fallback gets a chance at a name that does not resolve to a constant or
    // enumerator before it counts as unknown.
    if (fallback) {
      if (ValuePtr v = fallback(target.file, outline.text(outline.refs[r]))) return v;
    }
    // The callback receives the reference index. Ambiguous references are not reported as unknown.
    if (unknown != nullptr && res.status != RefStatus::Ambiguous) (*unknown)(static_cast<std::uint32_t>(r));
    return nullptr;
  };
}

ValuePtr ProjectValues::compute(Target target) {
  syntax::SyntaxTree tree;
  std::uint32_t base = 0;
  if (!parse(target, tree, &base)) return nullptr;
  // No `unknown` callback is passed here, so unresolved names just evaluate to no value.
  Evaluator evaluator(tree, lookup(target, base));
  ValuePtr result = evaluator.evaluate(1);
  const DeclKind kind = index_.file(target.file).outline->decls[target.decl].kind;
  // An enumerator whose expression gives a non-integer ends up with no value rather than the wrong
  // kind.
  if (kind == DeclKind::Enumerator && result != nullptr && result->kind != Value::Kind::Integer) {
    return nullptr;  // an enumerator's value is an integer
  }
  return result;
}

}  // namespace kelvane::eval

// The checks of contracts, an interface's protocol state machine (E350-E369,
// W350-W369): guards and conditions that are not Boolean, assignments to
// what is not a state variable, triggers and states that name nothing or
// more than one thing, states that share a name, methods the contract never
// mentions, transitions whose guards may overlap, a contract written before
// other members.
//
// The references of a contract (triggers, target and initial states) come
// resolved in the project index; guards and actions are read from the
// file's syntax tree, which is parsed again only for files with a contract.
// The type of a guard is inferred from its top node alone (parentheses
// looked through): literals, operators, state variables, the trigger's
// arguments, types, enumerators and the error keywords; anything else is
// left alone, so that no valid guard is reported.
//
// Lookups go through tables built once per file or contract (children by
// parent, names sorted), so that the work grows with the size of the
// contract times its logarithm, whatever the text.
#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check/checks.h"
#include "syntax/syntax_tree.h"

namespace kelvane::check {
namespace {

using project::Decl;
using project::DeclKind;
using project::kNone;
using project::Outline;
using project::ProjectIndex;
using project::Ref;
using project::RefRole;
using project::RefStatus;
using project::Resolution;
using project::Target;
using project::TriggerKind;
using syntax::NodeKind;
using syntax::SyntaxTree;
using syntax::TokenKind;

// What a guard's value is, as far as the checks can tell.
struct Inferred {
  enum class Is : std::uint8_t { Unknown, Boolean, Other } is = Is::Unknown;
  std::string what;  // for Other: what it is ("the enumerator E.A", "an integer", ...)
};

// How many other places a finding lists at most.
constexpr std::size_t kMaxRelated = 16;

Inferred boolean() { return Inferred{Inferred::Is::Boolean, {}}; }
Inferred other(std::string what) { return Inferred{Inferred::Is::Other, std::move(what)}; }

std::string quoted(std::string_view text) {
  std::string out = "'";
  out.append(text);
  out.push_back('\'');
  return out;
}

// The words the messages name kinds with.
std::string_view kind_word(DeclKind kind) {
  switch (kind) {
    case DeclKind::Method: return "method";
    case DeclKind::Broadcast: return "broadcast";
    case DeclKind::Attribute: return "attribute";
    case DeclKind::State: return "state";
    case DeclKind::Variable: return "state variable";
    case DeclKind::Parameter: return "argument";
    default: return "declaration";
  }
}

// One file with at least one contract: its outline, its syntax tree, and
// what the checks of its contracts share.
class ContractChecker {
 public:
  ContractChecker(const ProjectIndex& index, std::uint32_t file, Findings& out)
      : index_(index),
        file_(file),
        outline_(*index.file(file).outline),
        tree_(syntax::parse_syntax(outline_.source())),
        out_(out) {
    // The tree's transitions and contracts by their start, to meet the
    // outline's declarations.
    for (std::uint32_t n = 0; n < tree_.nodes.size(); ++n) {
      const NodeKind kind = tree_.nodes[n].kind;
      if (kind == NodeKind::Transition || kind == NodeKind::Contract)
        nodes_.emplace_back(tree_.node_start(n), n);
    }
    std::sort(nodes_.begin(), nodes_.end());
  }

  void run() {
    for (std::uint32_t d = 0; d < outline_.decls.size(); ++d) {
      if (outline_.decls[d].kind == DeclKind::Contract) contract(d);
    }
  }

  using Children = std::vector<std::vector<std::uint32_t>>;

 private:
  const Decl& decl(std::uint32_t d) const { return outline_.decls[d]; }
  std::string_view name(std::uint32_t d) const { return outline_.name(decl(d)); }

  // The tree node of `kind` that starts where declaration `d` does.
  std::uint32_t node_of(std::uint32_t d, NodeKind kind) const {
    const std::uint32_t start = decl(d).start;
    auto it = std::lower_bound(nodes_.begin(), nodes_.end(), std::pair{start, 0u});
    for (; it != nodes_.end() && it->first == start; ++it) {
      if (tree_.nodes[it->second].kind == kind) return it->second;
    }
    return kNone;
  }

  // The reference of `role` that declaration `d` holds, or kNone.
  std::uint32_t ref_of(std::uint32_t d, RefRole role) const {
    const auto& refs = outline_.refs;
    auto it = std::lower_bound(refs.begin(), refs.end(), d,
                               [](const Ref& r, std::uint32_t owner) { return r.owner < owner; });
    for (; it != refs.end() && it->owner == d; ++it) {
      if (it->role == role) return static_cast<std::uint32_t>(it - refs.begin());
    }
    return kNone;
  }

  // The children of every declaration of file `file`, in declaration
  // order, built on first use.
  const Children& children_of(std::uint32_t file) const {
    auto it = children_.find(file);
    if (it != children_.end()) return it->second;
    const Outline& outline = *index_.file(file).outline;
    Children table(outline.decls.size());
    for (std::uint32_t d = 0; d < outline.decls.size(); ++d) {
      const std::uint32_t parent = outline.decls[d].parent;
      if (parent < table.size()) table[parent].push_back(d);
    }
    return children_.emplace(file, std::move(table)).first->second;
  }

  // The children of `parent` of `kind`, in order.
  std::vector<std::uint32_t> children(std::uint32_t parent, DeclKind kind) const {
    std::vector<std::uint32_t> out;
    for (const std::uint32_t d : children_of(file_)[parent]) {
      if (decl(d).kind == kind) out.push_back(d);
    }
    return out;
  }

  // (name, declaration) sorted, of `decls`.
  std::vector<std::pair<std::string_view, std::uint32_t>> by_name(
      const std::vector<std::uint32_t>& decls) const {
    std::vector<std::pair<std::string_view, std::uint32_t>> out;
    out.reserve(decls.size());
    for (const std::uint32_t d : decls) out.emplace_back(name(d), d);
    std::sort(out.begin(), out.end());
    return out;
  }

  // The first of `sorted` named `text`, or kNone.
  static std::uint32_t find(const std::vector<std::pair<std::string_view, std::uint32_t>>& sorted,
                            std::string_view text) {
    auto it = std::lower_bound(sorted.begin(), sorted.end(), std::pair{text, 0u});
    return it != sorted.end() && it->first == text ? it->second : kNone;
  }

  void add(std::uint32_t start, std::uint32_t end, Severity severity, std::string_view code,
           std::string message, std::vector<Related> related = {}) {
    out_.push_back(Finding{file_, start, end, severity, code, std::move(message), std::move(related)});
  }

  Related related_to(Target target, std::string message) const {
    const Outline& other = *index_.file(target.file).outline;
    const Decl& d = other.decls[target.decl];
    return Related{target.file, d.name_start, d.name_end, std::move(message)};
  }

  Related related_to(std::uint32_t d, std::string message) const {
    return related_to(Target{file_, d}, std::move(message));
  }

  // --- one contract ------------------------------------------------------------

  void contract(std::uint32_t c) {
    interface_ = decl(c).parent;
    variables_ = by_name(children(c, DeclKind::Variable));
    members_ = by_name(children_of(file_)[interface_]);
    const std::vector<std::uint32_t> states = children(c, DeclKind::State);
    placement(c);
    duplicate_states(states);
    state_ref(ref_of(c, RefRole::Initial), "initial state");
    std::vector<Target> mentioned;
    for (const std::uint32_t s : states) {
      const std::vector<std::uint32_t> transitions = children(s, DeclKind::Transition);
      for (const std::uint32_t t : transitions) {
        const Target triggered = trigger(t, mentioned);
        if (triggered.file != kNone) mentioned.push_back(triggered);
        state_ref(ref_of(t, RefRole::Target), "target state");
        actions(t, triggered);
      }
      overlaps(transitions);
    }
    coverage(c, mentioned);
  }

  // W352: attributes, methods or broadcasts after the contract.
  void placement(std::uint32_t c) {
    std::vector<Related> after;
    for (const std::uint32_t d : children_of(file_)[interface_]) {
      const Decl& member = decl(d);
      if (member.start < decl(c).start) continue;
      if (member.kind == DeclKind::Attribute || member.kind == DeclKind::Method ||
          member.kind == DeclKind::Broadcast) {
        after.push_back(related_to(d, std::string(kind_word(member.kind)) + " " +
                                          quoted(name(d)) + " after the contract"));
      }
    }
    if (after.empty()) return;
    std::sort(after.begin(), after.end(),
              [](const Related& a, const Related& b) { return a.start < b.start; });
    const auto [start, end] = keyword_span(c);
    add(start, end, Severity::Warning, "W352",
        "the contract of " + quoted(name(interface_)) +
            " comes before its attributes, methods or broadcasts (deprecated: the contract "
            "goes after them)",
        std::move(after));
  }

  // The span of the `contract` keyword of contract `c`.
  std::pair<std::uint32_t, std::uint32_t> keyword_span(std::uint32_t c) const {
    const std::uint32_t node = node_of(c, NodeKind::Contract);
    const std::uint32_t token = node == kNone ? kNone : tree_.token_of_kind(node, TokenKind::KwContract);
    if (token == kNone) return {decl(c).start, decl(c).start};
    return {tree_.tokens[token].start, tree_.tokens[token].end()};
  }

  // E355: two states of one contract with one name.
  void duplicate_states(const std::vector<std::uint32_t>& states) {
    const auto sorted = by_name(states);  // of one name: in declaration order
    std::vector<std::pair<std::uint32_t, std::uint32_t>> twice;  // (state, first of its name)
    std::size_t first = 0;  // the first of the current name
    for (std::size_t i = 1; i < sorted.size(); ++i) {
      if (sorted[i].first != sorted[first].first) {
        first = i;
      } else {
        twice.emplace_back(sorted[i].second, sorted[first].second);
      }
    }
    std::sort(twice.begin(), twice.end());
    for (const auto& [state, first] : twice) {
      const Decl& d = decl(state);
      add(d.name_start, d.name_end, Severity::Error, "E355",
          "state " + quoted(name(state)) + " is declared twice in the contract of " +
              quoted(name(interface_)),
          {related_to(first, "the first state " + quoted(name(first)))});
    }
  }

  // E353: a target or initial state that names no state (an ambiguous one is
  // the duplicate's E355).
  void state_ref(std::uint32_t r, std::string_view what) {
    if (r == kNone) return;
    if (index_.resolution(file_, r).status != RefStatus::Unresolved) return;
    const Ref& ref = outline_.refs[r];
    add(ref.start, ref.end, Severity::Error, "E353",
        std::string(what) + " " + quoted(outline_.text(ref)) + " is no state of the contract of " +
            quoted(name(interface_)));
  }

  // E352, E354: the trigger of transition `t`; returns what it names (the
  // candidates of an ambiguous one go to `mentioned`).
  Target trigger(std::uint32_t t, std::vector<Target>& mentioned) {
    const std::uint32_t r = ref_of(t, RefRole::Trigger);
    if (r == kNone) return Target{};
    const Resolution& resolution = index_.resolution(file_, r);
    const Ref& ref = outline_.refs[r];
    const TriggerKind trigger = decl(t).trigger;
    const DeclKind wanted = project::triggered_kind(trigger);
    const std::string text(outline_.text(ref));
    if (resolution.status == RefStatus::Resolved) return resolution.target;
    if (resolution.status == RefStatus::Ambiguous) {
      // The overloads of the interface itself (the first few) are shown and
      // count as mentioned: the missing selector is the fault (with a
      // selector: two of them share it).
      const std::size_t colon = text.find(':');
      const std::string_view base = plain(std::string_view(text).substr(0, colon));
      std::vector<Related> related;
      auto it = std::lower_bound(members_.begin(), members_.end(), std::pair{base, 0u});
      for (; it != members_.end() && it->first == base; ++it) {
        const Decl& member = decl(it->second);
        const std::string_view selector = outline_.text(member.extra_start, member.extra_end);
        if (member.kind != wanted ||
            (colon != std::string::npos && selector != plain(std::string_view(text).substr(colon + 1))))
          continue;
        mentioned.push_back(Target{file_, it->second});
        if (related.size() < kMaxRelated) {
          related.push_back(related_to(it->second, std::string(kind_word(wanted)) + " " +
                                                       std::string(base) + ":" + std::string(selector)));
        }
      }
      add(ref.start, ref.end, Severity::Error, "E354",
          colon == std::string::npos
              ? quoted(text) + " names overloaded " + std::string(kind_word(wanted)) +
                    "s: write the selector of one (" + text + ":selector)"
              : quoted(text) + " names more than one " + std::string(kind_word(wanted)) +
                    " with that selector",
          std::move(related));
      return Target{};
    }
    std::string message = "no " + std::string(kind_word(wanted)) + " " + quoted(text) + " in " +
                          quoted(name(interface_)) + " or the interfaces it extends";
    // The name may stand for a member of another kind.
    const std::string_view base = plain(std::string_view(text).substr(0, text.find(':')));
    auto it = std::lower_bound(members_.begin(), members_.end(), std::pair{base, 0u});
    for (; it != members_.end() && it->first == base; ++it) {
      const DeclKind kind = decl(it->second).kind;
      if (kind == wanted ||
          (kind != DeclKind::Method && kind != DeclKind::Broadcast && kind != DeclKind::Attribute))
        continue;
      message += " (" + quoted(base) + " is a " + std::string(kind_word(kind)) + ")";
      break;
    }
    add(ref.start, ref.end, Severity::Error, "E352", std::move(message));
    return Target{};
  }

  // W350: the methods of the interface that no trigger names.
  void coverage(std::uint32_t c, std::vector<Target>& mentioned) {
    std::sort(mentioned.begin(), mentioned.end(), [](const Target& a, const Target& b) {
      return a.file != b.file ? a.file < b.file : a.decl < b.decl;
    });
    const auto [start, end] = keyword_span(c);
    for (const std::uint32_t m : children(interface_, DeclKind::Method)) {
      const Target method{file_, m};
      if (std::binary_search(mentioned.begin(), mentioned.end(), method,
                             [](const Target& a, const Target& b) {
                               return a.file != b.file ? a.file < b.file : a.decl < b.decl;
                             }))
        continue;
      const Decl& d = decl(m);
      add(d.name_start, d.name_end, Severity::Warning, "W350",
          "method " + quoted(name(m)) + " is never mentioned by the contract of " +
              quoted(name(interface_)),
          {Related{file_, start, end, "the contract"}});
    }
  }

  // W351: transitions of one state on one trigger whose guards may both
  // hold: either has none, or both have the same guard (blanks aside). Each
  // is held against the first earlier one it may overlap.
  void overlaps(const std::vector<std::uint32_t>& transitions) {
    struct Entry {
      TriggerKind trigger;
      Target target;
      std::uint32_t transition;
      std::uint32_t ref;
      std::string guard;  // without blanks; empty: none
    };
    std::vector<Entry> entries;
    for (const std::uint32_t t : transitions) {
      const std::uint32_t r = ref_of(t, RefRole::Trigger);
      if (r == kNone) continue;
      const Resolution& resolution = index_.resolution(file_, r);
      if (resolution.status != RefStatus::Resolved) continue;
      const Decl& d = decl(t);
      std::string guard;
      for (const char ch : outline_.text(d.extra_start, d.extra_end)) {
        if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') guard.push_back(ch);
      }
      entries.push_back(Entry{d.trigger, resolution.target, t, r, std::move(guard)});
    }
    // By trigger, then in declaration order.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      if (a.trigger != b.trigger) return a.trigger < b.trigger;
      if (a.target.file != b.target.file) return a.target.file < b.target.file;
      if (a.target.decl != b.target.decl) return a.target.decl < b.target.decl;
      return a.transition < b.transition;
    });
    std::vector<std::pair<std::uint32_t, std::uint32_t>> found;  // (ref, earlier ref)
    for (std::size_t begin = 0; begin < entries.size();) {
      std::size_t end = begin + 1;
      while (end < entries.size() && entries[end].trigger == entries[begin].trigger &&
             entries[end].target == entries[begin].target)
        ++end;
      std::uint32_t unguarded = kNone;  // the first without a guard so far
      std::map<std::string_view, std::uint32_t> guards;  // the first of each guard so far
      for (std::size_t i = begin; i < end; ++i) {
        const Entry& e = entries[i];
        std::uint32_t earlier = kNone;
        if (i > begin && e.guard.empty()) {
          earlier = static_cast<std::uint32_t>(begin);
        } else if (!e.guard.empty()) {
          const auto same = guards.find(e.guard);
          earlier = std::min(unguarded, same == guards.end() ? kNone : same->second);
        }
        if (earlier != kNone) found.emplace_back(static_cast<std::uint32_t>(i), earlier);
        if (e.guard.empty() && unguarded == kNone) unguarded = static_cast<std::uint32_t>(i);
        if (!e.guard.empty()) guards.emplace(e.guard, static_cast<std::uint32_t>(i));
      }
      begin = end;
    }
    // In declaration order of the later transition.
    std::sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
      return entries[a.first].transition < entries[b.first].transition;
    });
    for (const auto& [later, earlier] : found) {
      const Entry& e = entries[later];
      const Entry& first = entries[earlier];
      const Ref& ref = outline_.refs[e.ref];
      const Ref& other = outline_.refs[first.ref];
      const char* why = e.guard.empty() && first.guard.empty() ? "neither has a guard"
                        : e.guard.empty() || first.guard.empty() ? "one of them has no guard"
                                                                  : "both have the same guard";
      add(ref.start, ref.end, Severity::Warning, "W351",
          "two transitions of state " + quoted(name(decl(e.transition).parent)) + " on `" +
              std::string(project::kTriggerKindNames[static_cast<int>(e.trigger)]) + " " +
              std::string(outline_.text(ref)) + "` may both be taken: " + why,
          {Related{file_, other.start, other.end, "the other transition on it"}});
    }
  }

  // --- guards and actions (E350, E351) ------------------------------------------

  void actions(std::uint32_t t, Target triggered) {
    const std::uint32_t node = node_of(t, NodeKind::Transition);
    if (node == kNone) return;
    const TriggerKind trigger = decl(t).trigger;
    for (std::uint32_t n = node + 1; n < tree_.nodes[node].end; ++n) {
      const NodeKind kind = tree_.nodes[n].kind;
      if (kind == NodeKind::Guard) {
        if (n + 1 < tree_.nodes[n].end) condition(n + 1, "guard", trigger, triggered);
      } else if (kind == NodeKind::IfStatement) {
        // The condition is the first child.
        if (n + 1 < tree_.nodes[n].end) condition(n + 1, "condition", trigger, triggered);
      } else if (kind == NodeKind::Assignment) {
        assignment(n, trigger, triggered);
      }
    }
  }

  // E350: the guard or `if` condition at node `n`.
  void condition(std::uint32_t n, std::string_view what, TriggerKind trigger, Target triggered) {
    const syntax::Node& node = tree_.nodes[n];
    if (node.first_token == node.token_end || node.kind == NodeKind::Error) return;
    const Inferred inferred = infer(n, trigger, triggered);
    if (inferred.is != Inferred::Is::Other) return;
    add(tree_.node_start(n), tree_.node_end(n), Severity::Error, "E350",
        "the " + std::string(what) + " `" + std::string(tree_.node_text(n)) +
            "` is not Boolean: it is " + inferred.what);
  }

  // E351: the target of an assignment must be a state variable.
  void assignment(std::uint32_t n, TriggerKind trigger, Target triggered) {
    const std::uint32_t target = n + 1;
    if (target >= tree_.nodes[n].end || tree_.nodes[target].kind != NodeKind::NameRef) return;
    const std::uint32_t qualified = tree_.child_of_kind(target, NodeKind::QualifiedName);
    if (qualified == kNone) return;
    const std::string_view text = plain(tree_.node_text(qualified));
    if (variable(text) != kNone) return;
    std::string message = quoted(text) + " is not a state variable of the contract of " +
                          quoted(name(interface_));
    if (argument_of(text, trigger, triggered) != kNone) message += " (it is an argument of the trigger)";
    add(tree_.node_start(qualified), tree_.node_end(qualified), Severity::Error, "E351",
        std::move(message));
  }

  static std::string_view plain(std::string_view text) {
    if (!text.empty() && text.front() == '^') text.remove_prefix(1);
    return text;
  }

  // The state variable named `text`, or kNone.
  std::uint32_t variable(std::string_view text) const { return find(variables_, text); }

  // The argument named `text` of what the trigger names (a method's `in`
  // for a call, its `out` for a response, a broadcast's `out`), or kNone.
  // Returns a declaration of the triggered member's file.
  std::uint32_t argument_of(std::string_view text, TriggerKind trigger, Target triggered) const {
    if (triggered.file == kNone) return kNone;
    DeclKind block;
    switch (trigger) {
      case TriggerKind::Call: block = DeclKind::In; break;
      case TriggerKind::Respond:
      case TriggerKind::Signal: block = DeclKind::Out; break;
      default: return kNone;
    }
    const Outline& other = *index_.file(triggered.file).outline;
    const Children& table = children_of(triggered.file);
    for (const std::uint32_t b : table[triggered.decl]) {
      if (other.decls[b].kind != block) continue;
      // A method's own arguments: few, looked at one by one.
      for (const std::uint32_t p : table[b]) {
        if (other.name(other.decls[p]) == text) return p;
      }
    }
    return kNone;
  }

  // What the declaration `d` of `file` (a state variable or an argument)
  // holds, from its type reference.
  Inferred typed(std::uint32_t file, std::uint32_t d, std::string_view text) const {
    const Outline& outline = *index_.file(file).outline;
    const auto& refs = outline.refs;
    auto it = std::lower_bound(refs.begin(), refs.end(), d,
                               [](const Ref& r, std::uint32_t owner) { return r.owner < owner; });
    if (it == refs.end() || it->owner != d) return {};
    const std::string described =
        std::string(kind_word(outline.decls[d].kind)) + " " + quoted(text) + " of type ";
    const std::string_view type = outline.text(*it);
    if (it->is_array) return other(described + std::string(type) + "[]");
    const Resolution& resolution =
        index_.resolution(file, static_cast<std::uint32_t>(it - refs.begin()));
    if (resolution.status == RefStatus::Basic)
      return type == "Boolean" ? boolean() : other(described + std::string(type));
    if (resolution.status != RefStatus::Resolved) return {};
    // A typedef may stand for Boolean: not followed, left alone.
    const DeclKind kind = index_.file(resolution.target.file).outline->decls[resolution.target.decl].kind;
    if (kind == DeclKind::Typedef) return {};
    return other(described + std::string(type));
  }

  // The type of the expression at node `n`, from its top node.
  Inferred infer(std::uint32_t n, TriggerKind trigger, Target triggered) const {
    while (tree_.nodes[n].kind == NodeKind::ParenExpr) {
      if (n + 1 >= tree_.nodes[n].end) return {};
      n = n + 1;
    }
    const syntax::Node& node = tree_.nodes[n];
    if (node.first_token == node.token_end) return {};
    switch (node.kind) {
      case NodeKind::Literal:
        switch (tree_.tokens[node.first_token].kind) {
          case TokenKind::KwTrue:
          case TokenKind::KwFalse: return boolean();
          case TokenKind::Integer: return other("an integer");
          case TokenKind::Real: return other("a number");
          case TokenKind::String: return other("a string");
          default: return {};
        }
      case NodeKind::ErrorValue:
        return other("the error value `errorval`");
      case NodeKind::ErrorDef:
        return other("an enumerator of the method's error");
      case NodeKind::UnaryExpr:
        return tree_.tokens[node.first_token].kind == TokenKind::Bang ? boolean()
                                                                       : other("a number");
      case NodeKind::BinaryExpr: {
        // The operator after the first operand says the level.
        const std::uint32_t first = n + 1;
        if (first >= node.end) return {};
        const std::uint32_t op = tree_.nodes[first].token_end;
        if (op >= node.token_end) return {};
        switch (tree_.tokens[op].kind) {
          case TokenKind::Plus:
          case TokenKind::Minus:
          case TokenKind::Star:
          case TokenKind::Slash:
            return other("an arithmetic expression");
          default:
            return boolean();
        }
      }
      case NodeKind::NameRef:
        return name_ref(n, trigger, triggered);
      default:
        return {};
    }
  }

  // A name in a guard: a state variable, an argument of the trigger, a type
  // or an enumerator. Field selections (`->`) are not followed.
  Inferred name_ref(std::uint32_t n, TriggerKind trigger, Target triggered) const {
    const std::uint32_t qualified = tree_.child_of_kind(n, NodeKind::QualifiedName);
    if (qualified == kNone || tree_.nodes[qualified].end != tree_.nodes[n].end) return {};
    const std::string_view text = plain(tree_.node_text(qualified));
    const bool dotted = text.find('.') != std::string_view::npos;
    if (!dotted) {
      if (const std::uint32_t v = variable(text); v != kNone) return typed(file_, v, text);
      if (const std::uint32_t a = argument_of(text, trigger, triggered); a != kNone)
        return typed(triggered.file, a, text);
    }
    // The whole name as a type.
    Ref ref;
    ref.owner = interface_;
    ref.container = interface_;
    ref.start = tree_.node_start(qualified);
    ref.end = tree_.node_end(qualified);
    if (tree_.tokens[tree_.nodes[qualified].first_token].kind == TokenKind::EscapedIdent) ++ref.start;
    std::vector<Target> found;
    Resolution whole = index_.lookup(file_, ref, found);
    if ((whole.status == RefStatus::Basic || whole.status == RefStatus::Resolved) &&
        (dotted || !argument_or_member(text)))
      return other("the type " + quoted(text));
    if (!dotted) return {};
    // `Enumeration.ENUMERATOR`: the part before the last dot as a type.
    const std::size_t dot = text.rfind('.');
    ref.end = ref.start + static_cast<std::uint32_t>(dot);
    Resolution prefix = index_.lookup(file_, ref, found);
    if (prefix.status != RefStatus::Resolved) return {};
    const Outline& other_outline = *index_.file(prefix.target.file).outline;
    if (other_outline.decls[prefix.target.decl].kind != DeclKind::Enumeration) return {};
    auto it = enumerators_.find(prefix.target);
    if (it == enumerators_.end()) {
      std::vector<std::string_view> names;
      for (const std::uint32_t d : children_of(prefix.target.file)[prefix.target.decl]) {
        const Decl& e = other_outline.decls[d];
        if (e.kind == DeclKind::Enumerator) names.push_back(other_outline.name(e));
      }
      std::sort(names.begin(), names.end());
      it = enumerators_.emplace(prefix.target, std::move(names)).first;
    }
    if (!std::binary_search(it->second.begin(), it->second.end(), text.substr(dot + 1))) return {};
    return other("the enumerator " + quoted(text));
  }

  // Whether an undotted name could stand for something other than a type
  // (an attribute or constant of the interface), which the guard may mean.
  bool argument_or_member(std::string_view text) const {
    auto it = std::lower_bound(members_.begin(), members_.end(), std::pair{text, 0u});
    for (; it != members_.end() && it->first == text; ++it) {
      if (!project::is_type_kind(decl(it->second).kind)) return true;
    }
    return false;
  }

  const ProjectIndex& index_;
  std::uint32_t file_;
  const Outline& outline_;
  const SyntaxTree tree_;
  Findings& out_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> nodes_;  // (start, node)
  mutable std::map<std::uint32_t, Children> children_;  // by file
  // The names of an enumeration's own enumerators, sorted, on first use.
  struct ByPlace {
    bool operator()(const Target& a, const Target& b) const {
      return a.file != b.file ? a.file < b.file : a.decl < b.decl;
    }
  };
  mutable std::map<Target, std::vector<std::string_view>, ByPlace> enumerators_;
  std::uint32_t interface_ = kNone;
  // Of the contract being checked: its variables and its interface's
  // members, (name, declaration) sorted.
  std::vector<std::pair<std::string_view, std::uint32_t>> variables_;
  std::vector<std::pair<std::string_view, std::uint32_t>> members_;
};

}  // namespace

void check_contracts(const ProjectIndex& index, Findings& out, const FileSet* only) {
  for (std::uint32_t f = 0; f < index.file_count(); ++f) {
    const Outline* outline = index.file(f).outline.get();
    if (outline == nullptr || !wanted(only, f)) continue;
    const bool has_contract =
        std::any_of(outline->decls.begin(), outline->decls.end(),
                    [](const Decl& d) { return d.kind == DeclKind::Contract; });
    if (has_contract) ContractChecker(index, f, out).run();
  }
}

}  // namespace kelvane::check

// The outline of a text as the whole-language front end reads it: a walk over
// the syntax tree (syntax/syntax_tree.h) that gives its rows (outline.h), in
// the order of the module's records for a text the module loads
// (the tests hold each row's list_index against those records on every such
// text of the corpus), plus the declarations only the whole language has.
// Every outline of the tools is built here, syntax errors or not.
//
// The walk follows the grammar's fixed nesting (file, container, member,
// block, argument; contract, state, transition): no recursion that the input
// drives. Expressions, initializers and a transition's actions are not
// entered; the values of constants and enumerators are scanned as flat node
// ranges for the names they hold. Nodes that syntax errors leave
// empty or turn into Error nodes are skipped, so any text gives an outline
// whose spans lie inside it.
#include <array>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "project/outline.h"
#include "syntax/syntax_tree.h"

namespace kelvane::project {
namespace {

using syntax::NodeKind;
using syntax::SyntaxTree;
using syntax::TokenKind;

// The members of a container in the order the module's outline lists them
// (typedefs, structs, enumerations, attributes, methods), the kinds only the
// whole language has placed beside their nearest module kind.
constexpr NodeKind kMemberOrder[] = {
    NodeKind::Typedef,  NodeKind::ArrayType, NodeKind::Struct,    NodeKind::Union,
    NodeKind::Enumeration, NodeKind::MapType, NodeKind::Constant, NodeKind::Attribute,
    NodeKind::Method,   NodeKind::Broadcast, NodeKind::Contract,
};

constexpr std::size_t kMemberKinds = std::size(kMemberOrder);
constexpr std::uint8_t kNoSlot = 0xFF;
// Per node kind: its place in kMemberOrder, or kNoSlot.
constexpr auto kMemberSlot = [] {
  std::array<std::uint8_t, 256> slots{};
  slots.fill(kNoSlot);
  for (std::size_t i = 0; i < kMemberKinds; ++i)
    slots[static_cast<std::size_t>(kMemberOrder[i])] = static_cast<std::uint8_t>(i);
  return slots;
}();

class SyntaxBuilder {
 public:
  SyntaxBuilder(Outline& out, const SyntaxTree& tree) : out_(out), t_(tree) {
    // One pass for upper bounds, so that the rows are allocated once: a
    // table lookup per node (most nodes of a large text are neither).
    static constexpr auto kCounts = [] {
      // Per node kind: 1 for a declaration, plus 2 for each reference.
      std::array<std::uint8_t, 256> counts{};
      for (const NodeKind kind : {NodeKind::TypeRef, NodeKind::Extends, NodeKind::QualifiedName})
        counts[static_cast<std::size_t>(kind)] = 2;  // QualifiedName: the names of `manages`
      for (const NodeKind kind :
           {NodeKind::Package, NodeKind::Import, NodeKind::Interface, NodeKind::TypeCollection,
            NodeKind::Version, NodeKind::Attribute, NodeKind::Method, NodeKind::Broadcast,
            NodeKind::InArguments, NodeKind::OutArguments, NodeKind::ErrorSpec,
            NodeKind::Argument, NodeKind::Field, NodeKind::Constant, NodeKind::ArrayType,
            NodeKind::Typedef, NodeKind::Struct, NodeKind::Union, NodeKind::Enumeration,
            NodeKind::Enumerator, NodeKind::MapType, NodeKind::Annotation, NodeKind::Contract,
            NodeKind::State, NodeKind::Variable})
        counts[static_cast<std::size_t>(kind)] = 1;
      counts[static_cast<std::size_t>(NodeKind::Psm)] = 2;         // its `initial` state
      counts[static_cast<std::size_t>(NodeKind::Transition)] = 5;  // trigger and target
      return counts;
    }();
    std::size_t decls = 0;
    std::size_t refs = 0;
    for (const syntax::Node& n : t_.nodes) {
      const std::uint8_t c = kCounts[static_cast<std::size_t>(n.kind)];
      decls += c & 1u;
      refs += c >> 1;
    }
    out_.decls.reserve(decls);
    out_.refs.reserve(refs);
  }

  void file() {
    std::uint32_t models = 0;
    std::uint32_t namespaces = 0;
    for (std::uint32_t c = 1; c < t_.nodes[0].end; c = t_.nodes[c].end) {
      if (t_.nodes[c].kind == NodeKind::Package) {
        if (out_.package != kNone) continue;  // a second one is a syntax error
        Decl decl = span_of(DeclKind::Package, c, kNone);
        const std::uint32_t name = t_.child_of_kind(c, NodeKind::QualifiedName);
        if (name != kNone) set_name(decl, name);
        out_.package = add(decl);
      } else if (t_.nodes[c].kind == NodeKind::Import) {
        import(c, models, namespaces);
      }
    }
    // Interfaces, then type collections, as the module's records list them.
    for (const NodeKind kind : {NodeKind::Interface, NodeKind::TypeCollection}) {
      std::uint32_t ordinal = 0;
      for (std::uint32_t c = 1; c < t_.nodes[0].end; c = t_.nodes[c].end) {
        if (t_.nodes[c].kind == kind) container(c, ordinal++);
      }
    }
  }

 private:
  std::uint32_t add(const Decl& decl) {
    out_.decls.push_back(decl);
    return static_cast<std::uint32_t>(out_.decls.size() - 1);
  }

  Decl span_of(DeclKind kind, std::uint32_t node, std::uint32_t parent,
               std::uint32_t list_index = 0) const {
    Decl decl;
    decl.kind = kind;
    decl.start = t_.node_start(node);
    decl.end = t_.node_end(node);
    decl.name_start = decl.name_end = decl.start;
    decl.parent = parent;
    decl.list_index = list_index;
    return decl;
  }

  // The name of `node` (a Name or a QualifiedName): its text, without the
  // `^` of an escaped name.
  void set_name(Decl& decl, std::uint32_t node) const {
    const syntax::Node& n = t_.nodes[node];
    if (n.first_token == n.token_end) return;  // missing: the name stays empty
    decl.name_start = t_.node_start(node);
    decl.name_end = t_.node_end(node);
    if (t_.tokens[n.first_token].kind == TokenKind::EscapedIdent) ++decl.name_start;
  }

  // The declaration of member `node` named by its Name child.
  Decl named(DeclKind kind, std::uint32_t node, std::uint32_t parent,
             std::uint32_t list_index) const {
    Decl decl = span_of(kind, node, parent, list_index);
    const std::uint32_t name = t_.child_of_kind(node, NodeKind::Name);
    if (name != kNone) set_name(decl, name);
    return decl;
  }

  void import(std::uint32_t node, std::uint32_t& models, std::uint32_t& namespaces) {
    const std::uint32_t path = t_.token_of_kind(node, TokenKind::String);
    const std::uint32_t name = t_.child_of_kind(node, NodeKind::QualifiedName);
    const bool model = name == kNone;
    if (path == kNone || (model && t_.token_of_kind(node, TokenKind::KwModel) == kNone)) return;
    Decl decl = span_of(DeclKind::Import, node, kNone, model ? models++ : namespaces++);
    decl.model_import = model;
    if (!model) set_name(decl, name);
    // Inside the quotes (an unclosed string is no String token).
    const syntax::Token& s = t_.tokens[path];
    decl.extra_start = s.start + 1;
    decl.extra_end = s.length >= 2 ? s.end() - 1 : decl.extra_start;
    add(decl);
  }

  void annotations(std::uint32_t node, std::uint32_t parent) {
    const std::uint32_t block = t_.child_of_kind(node, NodeKind::AnnotationBlock);
    if (block == kNone) return;
    std::uint32_t ordinal = 0;
    for (std::uint32_t a = block + 1; a < t_.nodes[block].end; a = t_.nodes[a].end) {
      if (t_.nodes[a].kind != NodeKind::Annotation) continue;
      const std::uint32_t name = t_.token_of_kind(a, TokenKind::AnnotationName);
      if (name == kNone) continue;
      Decl decl = span_of(DeclKind::Annotation, a, parent, ordinal++);
      decl.name_start = t_.tokens[name].start + 1;  // after the `@`
      decl.name_end = t_.tokens[name].end();
      const std::uint32_t text = t_.token_of_kind(a, TokenKind::AnnotationText);
      decl.extra_start = decl.extra_end = decl.end;
      if (text != kNone) {
        decl.extra_start = t_.tokens[text].start;
        decl.extra_end = t_.tokens[text].end();
      }
      add(decl);
    }
  }

  // A member with its annotations, its `public` and the other flags that
  // stand in its head.
  std::uint32_t member(DeclKind kind, std::uint32_t node, std::uint32_t parent,
                       std::uint32_t list_index) {
    // Filled where it stands: most rows are members, and a row assembled
    // aside and then copied costs more than the rest of building it.
    const auto index = static_cast<std::uint32_t>(out_.decls.size());
    Decl& decl = out_.decls.emplace_back();
    decl.kind = kind;
    decl.start = t_.node_start(node);
    decl.end = t_.node_end(node);
    decl.name_start = decl.name_end = decl.start;
    decl.parent = parent;
    decl.list_index = list_index;
    const std::uint32_t name = t_.child_of_kind(node, NodeKind::Name);
    if (name != kNone) set_name(decl, name);
    decl.flags = flags(kind, node);
    value(decl, node);
    annotations(node, index);  // adds rows: `decl` is not used after
    return index;
  }

  // Whether a token of `kind` stands among the tokens of `node` from `from`
  // up to its first `{` (a declaration's head; the keywords of flags never
  // stand inside a name or a type there).
  bool head_has(std::uint32_t node, std::uint32_t from, TokenKind kind) const {
    for (std::uint32_t t = from; t < t_.nodes[node].token_end; ++t) {
      if (t_.tokens[t].kind == TokenKind::LBrace) return false;
      if (t_.tokens[t].kind == kind) return true;
    }
    return false;
  }

  // The first token after child `child` of `node` (its first token when
  // there is no such child).
  std::uint32_t after(std::uint32_t node, std::uint32_t child) const {
    return child == kNone ? t_.nodes[node].first_token : t_.nodes[child].token_end;
  }

  std::uint8_t flags(DeclKind kind, std::uint32_t node) const {
    std::uint8_t out = 0;
    const std::uint32_t name = t_.child_of_kind(node, NodeKind::Name);
    auto set_if = [&](std::uint32_t from, TokenKind token, DeclFlag flag) {
      if (head_has(node, from, token)) out |= flag;
    };
    switch (kind) {
      case DeclKind::Attribute:
        // The flags follow the name; an attribute has no `{`.
        if (name != kNone) {
          set_if(after(node, name), TokenKind::KwReadonly, kReadonly);
          set_if(after(node, name), TokenKind::KwNoRead, kNoRead);
          set_if(after(node, name), TokenKind::KwNoSubscriptions, kNoSubscriptions);
        }
        break;
      case DeclKind::Method:
      case DeclKind::Broadcast: {
        const std::uint32_t selector = t_.child_of_kind(node, NodeKind::Selector);
        const std::uint32_t from = after(node, selector != kNone ? selector : name);
        if (name != kNone || selector != kNone) {
          set_if(from, kind == DeclKind::Method ? TokenKind::KwFireAndForget : TokenKind::KwSelective,
                 kind == DeclKind::Method ? kFireAndForget : kSelective);
        }
        break;
      }
      case DeclKind::Struct:
        if (name != kNone) set_if(after(node, name), TokenKind::KwPolymorphic, kPolymorphic);
        [[fallthrough]];
      case DeclKind::Union: case DeclKind::Enumeration: case DeclKind::Map:
      case DeclKind::Array: case DeclKind::Typedef: {
        // `public` is the first token after the annotation block.
        const std::uint32_t first = after(node, t_.child_of_kind(node, NodeKind::AnnotationBlock));
        if (first < t_.nodes[node].token_end && t_.tokens[first].kind == TokenKind::KwPublic)
          out |= kPublic;
        break;
      }
      default:
        break;
    }
    return out;
  }

  // The second text of a member: the selector of a method or broadcast, the
  // value of an enumerator or constant (the node right after the name).
  void value(Decl& decl, std::uint32_t node) const {
    if (decl.kind == DeclKind::Method || decl.kind == DeclKind::Broadcast) {
      const std::uint32_t selector = t_.child_of_kind(node, NodeKind::Selector);
      const std::uint32_t name = selector == kNone ? kNone : t_.child_of_kind(selector, NodeKind::Name);
      if (name == kNone) return;
      Decl named_at;
      set_name(named_at, name);
      decl.extra_start = named_at.name_start;
      decl.extra_end = named_at.name_end;
    } else if (decl.kind == DeclKind::Enumerator || decl.kind == DeclKind::Constant ||
               decl.kind == DeclKind::Variable) {
      const std::uint32_t name = t_.child_of_kind(node, NodeKind::Name);
      if (name == kNone) return;
      const std::uint32_t v = t_.nodes[name].end;
      if (v >= t_.nodes[node].end || t_.nodes[v].first_token == t_.nodes[v].token_end) return;
      decl.extra_start = t_.node_start(v);
      decl.extra_end = t_.node_end(v);
    }
  }

  // The reference of a QualifiedName `node` (an `extends` or `manages` name).
  void name_ref(std::uint32_t node, std::uint32_t owner, std::uint32_t container, RefRole role) {
    span_ref(node, node, owner, container, role);
  }

  // The `extends` name of `node`, when it has one.
  void base_ref(std::uint32_t node, std::uint32_t owner, std::uint32_t container) {
    const std::uint32_t extends = t_.child_of_kind(node, NodeKind::Extends);
    if (extends == kNone) return;
    const std::uint32_t name = t_.child_of_kind(extends, NodeKind::QualifiedName);
    if (name != kNone) name_ref(name, owner, container, RefRole::Base);
  }

  // The reference of TypeRef `node`, held by `owner`. A ranged `Integer` or
  // `undefined` names no declaration and gives none; nor does a missing type.
  void type_ref(std::uint32_t node, std::uint32_t owner, std::uint32_t container,
                RefRole role) {
    const syntax::Node& n = t_.nodes[node];
    if (n.first_token == n.token_end) return;
    Ref ref;
    ref.role = role;
    ref.owner = owner;
    ref.container = container;
    ref.is_array = t_.child_of_kind(node, NodeKind::ArraySuffix) != kNone;
    const std::uint32_t name = t_.child_of_kind(node, NodeKind::QualifiedName);
    if (name != kNone) {
      Decl named_at;
      set_name(named_at, name);
      ref.start = named_at.name_start;
      ref.end = named_at.name_end;
    } else {
      const syntax::Token& token = t_.tokens[n.first_token];
      if (!syntax::is_basic_type(token.kind)) return;
      ref.start = token.start;
      ref.end = token.end();
    }
    if (ref.start >= ref.end) return;
    out_.refs.push_back(ref);
  }

  // Every TypeRef child of `node`, in order: the first in role `role`, the
  // next (a map's value) in role `then`.
  void type_refs(std::uint32_t node, std::uint32_t owner, std::uint32_t container,
                 RefRole role = RefRole::Type, RefRole then = RefRole::Type) {
    for (std::uint32_t c = node + 1; c < t_.nodes[node].end; c = t_.nodes[c].end) {
      if (t_.nodes[c].kind != NodeKind::TypeRef) continue;
      type_ref(c, owner, container, role);
      role = then;
    }
  }

  // Arguments or fields: each a declaration of `kind` with its annotations
  // and its type.
  void typed_names(std::uint32_t node, NodeKind child_kind, DeclKind kind, std::uint32_t parent,
                   std::uint32_t container) {
    std::uint32_t ordinal = 0;
    for (std::uint32_t c = node + 1; c < t_.nodes[node].end; c = t_.nodes[c].end) {
      if (t_.nodes[c].kind != child_kind) continue;
      const std::uint32_t index = member(kind, c, parent, ordinal++);
      type_refs(c, index, container);
    }
  }

  void enumerators(std::uint32_t node, std::uint32_t parent, std::uint32_t container) {
    std::uint32_t ordinal = 0;
    for (std::uint32_t c = node + 1; c < t_.nodes[node].end; c = t_.nodes[c].end) {
      if (t_.nodes[c].kind != NodeKind::Enumerator) continue;
      value_refs(c, member(DeclKind::Enumerator, c, parent, ordinal++), container);
    }
  }

  // A reference of role Expression for the qualified name of every NameRef
  // in the value of constant or enumerator `node` (the node after its name).
  // The value's nodes are one range of the node array: a flat loop.
  void value_refs(std::uint32_t node, std::uint32_t owner, std::uint32_t container) {
    const std::uint32_t name = t_.child_of_kind(node, NodeKind::Name);
    if (name == kNone) return;
    const std::uint32_t value = t_.nodes[name].end;
    if (value >= t_.nodes[node].end) return;
    for (std::uint32_t n = value; n < t_.nodes[value].end; ++n) {
      if (t_.nodes[n].kind != NodeKind::NameRef) continue;
      const std::uint32_t qualified = t_.child_of_kind(n, NodeKind::QualifiedName);
      if (qualified != kNone) name_ref(qualified, owner, container, RefRole::Expression);
    }
  }

  // The in/out blocks of a method or broadcast (each of one kind counted
  // apart), then a method's error.
  void blocks(std::uint32_t node, std::uint32_t parent, std::uint32_t container) {
    const struct {
      NodeKind node;
      DeclKind kind;
    } kinds[] = {{NodeKind::InArguments, DeclKind::In}, {NodeKind::OutArguments, DeclKind::Out}};
    for (const auto& k : kinds) {
      std::uint32_t ordinal = 0;
      for (std::uint32_t c = node + 1; c < t_.nodes[node].end; c = t_.nodes[c].end) {
        if (t_.nodes[c].kind != k.node) continue;
        const std::uint32_t block = add(span_of(k.kind, c, parent, ordinal++));
        typed_names(c, NodeKind::Argument, DeclKind::Parameter, block, container);
      }
    }
    std::uint32_t ordinal = 0;
    for (std::uint32_t c = node + 1; c < t_.nodes[node].end; c = t_.nodes[c].end) {
      if (t_.nodes[c].kind != NodeKind::ErrorSpec) continue;
      const std::uint32_t index = add(span_of(DeclKind::Error, c, parent, ordinal++));
      annotations(c, index);
      base_ref(c, index, container);
      // The error's own references before those of its enumerators' values:
      // references stand in owner order.
      type_refs(c, index, container, RefRole::Error);
      enumerators(c, index, container);
    }
  }

  void container(std::uint32_t node, std::uint32_t list_index) {
    const bool interface = t_.nodes[node].kind == NodeKind::Interface;
    const std::uint32_t index =
        member(interface ? DeclKind::Interface : DeclKind::TypeCollection, node, kNone, list_index);
    if (interface) {
      base_ref(node, index, index);
      const std::uint32_t manages = t_.child_of_kind(node, NodeKind::Manages);
      if (manages != kNone) {
        for (std::uint32_t c = manages + 1; c < t_.nodes[manages].end; c = t_.nodes[c].end) {
          if (t_.nodes[c].kind == NodeKind::QualifiedName) name_ref(c, index, index, RefRole::Manages);
        }
      }
    }
    const std::uint32_t version = t_.child_of_kind(node, NodeKind::Version);
    if (version != kNone) add(span_of(DeclKind::Version, version, index));
    // The members grouped by kind in one pass over the children, then
    // listed in kMemberOrder (containers do not nest: one set of groups).
    for (std::vector<std::uint32_t>& group : groups_) group.clear();
    for (std::uint32_t c = node + 1; c < t_.nodes[node].end; c = t_.nodes[c].end) {
      const std::uint8_t slot = kMemberSlot[static_cast<std::size_t>(t_.nodes[c].kind)];
      if (slot != kNoSlot) groups_[slot].push_back(c);
    }
    for (const std::vector<std::uint32_t>& group : groups_) {
      for (std::uint32_t i = 0; i < group.size(); ++i) container_member(group[i], index, i);
    }
  }

  void container_member(std::uint32_t node, std::uint32_t parent, std::uint32_t list_index) {
    switch (t_.nodes[node].kind) {
      case NodeKind::Typedef:
        type_refs(node, member(DeclKind::Typedef, node, parent, list_index), parent);
        break;
      case NodeKind::ArrayType:
        type_refs(node, member(DeclKind::Array, node, parent, list_index), parent,
                  RefRole::Element);
        break;
      case NodeKind::MapType:
        type_refs(node, member(DeclKind::Map, node, parent, list_index), parent, RefRole::Key,
                  RefRole::Value);
        break;
      case NodeKind::Constant: {
        const std::uint32_t index = member(DeclKind::Constant, node, parent, list_index);
        type_refs(node, index, parent);
        value_refs(node, index, parent);
        break;
      }
      case NodeKind::Attribute:
        type_refs(node, member(DeclKind::Attribute, node, parent, list_index), parent);
        break;
      case NodeKind::Struct:
      case NodeKind::Union: {
        const DeclKind kind =
            t_.nodes[node].kind == NodeKind::Struct ? DeclKind::Struct : DeclKind::Union;
        const std::uint32_t index = member(kind, node, parent, list_index);
        base_ref(node, index, parent);
        typed_names(node, NodeKind::Field, DeclKind::Field, index, parent);
        break;
      }
      case NodeKind::Enumeration: {
        const std::uint32_t index = member(DeclKind::Enumeration, node, parent, list_index);
        base_ref(node, index, parent);
        enumerators(node, index, parent);
        break;
      }
      case NodeKind::Method:
        blocks(node, member(DeclKind::Method, node, parent, list_index), parent);
        break;
      case NodeKind::Broadcast:
        blocks(node, member(DeclKind::Broadcast, node, parent, list_index), parent);
        break;
      case NodeKind::Contract:
        contract(node, parent);
        break;
      default:
        break;
    }
  }

  // --- contracts ---------------------------------------------------------------

  // A reference of `role` held by `owner`, spanning tokens [first, last] of
  // the tree (both significant tokens of one name, or of a name and its
  // selector).
  void span_ref(std::uint32_t first_node, std::uint32_t last_node, std::uint32_t owner,
                std::uint32_t container, RefRole role) {
    Decl first;
    Decl last;
    set_name(first, first_node);
    set_name(last, last_node);
    if (first.name_start >= first.name_end || last.name_end <= first.name_start) return;
    Ref ref;
    ref.owner = owner;
    ref.container = container;
    ref.start = first.name_start;
    ref.end = last.name_end;
    ref.role = role;
    out_.refs.push_back(ref);
  }

  // The contract of interface `parent`: its initial state (a reference),
  // its state variables, its states with their transitions.
  void contract(std::uint32_t node, std::uint32_t parent) {
    const std::uint32_t index = member(DeclKind::Contract, node, parent, 0);
    const std::uint32_t psm = t_.child_of_kind(node, NodeKind::Psm);
    if (psm != kNone) {
      const std::uint32_t initial = t_.child_of_kind(psm, NodeKind::Name);
      if (initial != kNone) name_ref(initial, index, parent, RefRole::Initial);
    }
    const std::uint32_t vars = t_.child_of_kind(node, NodeKind::Vars);
    if (vars != kNone) typed_names(vars, NodeKind::Variable, DeclKind::Variable, index, parent);
    if (psm == kNone) return;
    std::uint32_t ordinal = 0;
    for (std::uint32_t s = psm + 1; s < t_.nodes[psm].end; s = t_.nodes[s].end) {
      if (t_.nodes[s].kind != NodeKind::State) continue;
      const std::uint32_t state = member(DeclKind::State, s, index, ordinal++);
      std::uint32_t transitions = 0;
      for (std::uint32_t c = s + 1; c < t_.nodes[s].end; c = t_.nodes[c].end) {
        if (t_.nodes[c].kind == NodeKind::Transition) transition(c, state, parent, transitions++);
      }
    }
  }

  static TriggerKind trigger_kind(TokenKind token) {
    switch (token) {
      case TokenKind::KwCall: return TriggerKind::Call;
      case TokenKind::KwRespond: return TriggerKind::Respond;
      case TokenKind::KwError: return TriggerKind::Error;
      case TokenKind::KwSignal: return TriggerKind::Signal;
      case TokenKind::KwSet: return TriggerKind::Set;
      case TokenKind::KwUpdate: return TriggerKind::Update;
      default: return TriggerKind::None;
    }
  }

  // `on trigger [guard] -> target`: the trigger kind, the guard expression
  // as the second text, the trigger and target references.
  void transition(std::uint32_t node, std::uint32_t state, std::uint32_t container,
                  std::uint32_t list_index) {
    Decl decl = span_of(DeclKind::Transition, node, state, list_index);
    const std::uint32_t trigger = t_.child_of_kind(node, NodeKind::Trigger);
    const syntax::Node* trig = trigger == kNone ? nullptr : &t_.nodes[trigger];
    if (trig != nullptr && trig->first_token < trig->token_end)
      decl.trigger = trigger_kind(t_.tokens[trig->first_token].kind);
    const std::uint32_t guard = t_.child_of_kind(node, NodeKind::Guard);
    const std::uint32_t expression = guard == kNone || guard + 1 >= t_.nodes[guard].end ? kNone : guard + 1;
    if (expression != kNone && t_.nodes[expression].first_token < t_.nodes[expression].token_end) {
      decl.extra_start = t_.node_start(expression);
      decl.extra_end = t_.node_end(expression);
    }
    const std::uint32_t index = add(decl);
    if (trigger != kNone) {
      const std::uint32_t name = t_.child_of_kind(trigger, NodeKind::Name);
      const std::uint32_t selector = t_.child_of_kind(trigger, NodeKind::Selector);
      const std::uint32_t selector_name =
          selector == kNone ? kNone : t_.child_of_kind(selector, NodeKind::Name);
      if (name != kNone) {
        span_ref(name, selector_name != kNone ? selector_name : name, index, container,
                     RefRole::Trigger);
      }
    }
    // The target: the Name child after the trigger (and the guard).
    for (std::uint32_t c = node + 1; c < t_.nodes[node].end; c = t_.nodes[c].end) {
      if (t_.nodes[c].kind == NodeKind::Name) {
        name_ref(c, index, container, RefRole::Target);
        break;
      }
    }
  }

  Outline& out_;
  const SyntaxTree& t_;
  std::array<std::vector<std::uint32_t>, kMemberKinds> groups_;  // of the container being walked
};

}  // namespace

Outline build_syntax_outline(SourceText text) {
  syntax::SyntaxTree tree = syntax::parse_syntax(*text);
  Outline out;
  out.text_buffer = std::move(text);
  SyntaxBuilder(out, tree).file();
  out.syntax_errors = tree.has_errors();
  out.problems = std::move(tree.problems);
  return out;
}

Outline build_syntax_outline(std::string text) {
  return build_syntax_outline(SourceText(std::make_shared<const std::string>(std::move(text))));
}

}  // namespace kelvane::project

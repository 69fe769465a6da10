// Loops of inheritance (E311) and of containment (E312) over the whole
// project. Every member of a loop is reported, with the loop as a path in
// its message (the first few names of a long one) and the other members as
// related places.
//
// Containment: a struct or union holds its fields' types by value, a typedef
// stands for its type. A field whose type is an array (`T[]`, `array A of T`)
// or a map may be empty, so a struct may hold such a collection of itself
// (a tree); only loops whose every step holds by value are reported. Arrays,
// maps and typedefs that are defined through one another alone (`array A of
// A`, `typedef T is T[]`) are reported too: such a type is never defined.
//
// Both walks are iterative (Tarjan's algorithm with an explicit stack for
// containment), so a long chain in the input cannot exhaust the call stack.
#include <algorithm>
#include <string>
#include <vector>

#include "check/structure_codes.h"

namespace kelvane::check {
namespace {

constexpr std::size_t kPathShown = 8;    // names shown of a loop's path
constexpr std::size_t kRelatedShown = 8;  // other members given as related

// "a.S -> a.T -> a.S" from the loop `members` starting at `first`.
std::string path_text(const View& v, const std::vector<Target>& members, std::size_t first) {
  std::string out;
  const std::size_t n = members.size();
  for (std::size_t i = 0; i <= n && i < kPathShown; ++i) {
    if (i > 0) out += " -> ";
    out += v.qualified_name(members[(first + i) % n]);
  }
  if (n >= kPathShown) out += " -> ... (" + std::to_string(n) + " in the loop)";
  return out;
}

// --- inheritance ---------------------------------------------------------------

void check_extends(const View& v, Findings& out, const FileSet* only) {
  const std::uint32_t count = v.id_count();
  // 0: not seen, 1: on the current walk, 2: done.
  std::vector<std::uint8_t> state(count, 0);
  std::vector<Target> walk;
  for (std::uint32_t f = 0; f < v.file_count(); ++f) {
    const Outline* o = v.outline(f);
    for (std::uint32_t d = 0; o != nullptr && d < o->decls.size(); ++d) {
      const Target start{f, d};
      // A loop through a wanted file is met by a walk that starts there.
      if (!wanted(only, f) || !extends_kind(o->decls[d].kind) || state[v.id(start)] != 0) continue;
      walk.clear();
      Target at = start;
      while (at.file != kNone && state[v.id(at)] == 0) {
        state[v.id(at)] = 1;
        walk.push_back(at);
        at = v.base(at, v.decl(at).kind);
      }
      if (at.file != kNone && state[v.id(at)] == 1) {
        // The walk ran into itself: the loop is the walk from `at` on.
        const auto from = std::find(walk.begin(), walk.end(), at);
        const std::vector<Target> loop(from, walk.end());
        for (std::size_t i = 0; i < loop.size(); ++i) {
          const Target m = loop[i];
          const std::uint32_t r = v.ref_of(m.file, m.decl, RefRole::Base);
          const Ref& ref = v.outline(m.file)->refs[r];
          Finding finding{m.file, ref.start, ref.end, Severity::Error, kExtendsLoop,
                          v.describe(m) + " extends itself: " + path_text(v, loop, i), {}};
          for (std::size_t k = 1; k < loop.size() && finding.related.size() < kRelatedShown; ++k)
            finding.related.push_back(v.related(loop[(i + k) % loop.size()], "in the loop"));
          out.push_back(std::move(finding));
        }
      }
      for (const Target& t : walk) state[v.id(t)] = 2;
    }
  }
}

// --- containment ----------------------------------------------------------------

struct Edge {
  std::uint32_t to;
  bool by_value;  // false: through an array or a map
};

bool is_collection(DeclKind kind) {
  return kind == DeclKind::Typedef || kind == DeclKind::Array || kind == DeclKind::Map;
}

class Containment {
 public:
  // With `only`, the graph holds the types of those files and what they
  // lead to; the walks start there too (check), so every loop through one
  // of their types is found without reading the rest of the project.
  Containment(const View& v, const FileSet* only)
      : v_(v), edge_start_(v.id_count() + 1, 0), kind_(v.id_count(), DeclKind::Package) {
    // The edges of each type, by id.
    std::vector<std::pair<std::uint32_t, Edge>> all;
    if (only == nullptr) {
      for (std::uint32_t f = 0; f < v.file_count(); ++f) {
        const Outline* o = v.outline(f);
        if (o == nullptr) continue;
        for (std::uint32_t d = 0; d < o->decls.size(); ++d) add_node(Target{f, d}, all, [](Target) {});
      }
    } else {
      std::vector<bool> seen(v.id_count(), false);
      std::vector<Target> work;
      for (std::uint32_t f = 0; f < v.file_count(); ++f) {
        const Outline* o = v.outline(f);
        if (o == nullptr || !wanted(only, f)) continue;
        for (std::uint32_t d = 0; d < o->decls.size(); ++d) {
          seen[v.id(Target{f, d})] = true;
          work.push_back(Target{f, d});
        }
      }
      auto reach = [&](Target to) {
        if (!seen[v.id(to)]) {
          seen[v.id(to)] = true;
          work.push_back(to);
        }
      };
      while (!work.empty()) {
        const Target t = work.back();
        work.pop_back();
        add_node(t, all, reach);
      }
      std::stable_sort(all.begin(), all.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    // `all` is in id order (files and declarations ascend, or sorted).
    for (const auto& [from, edge] : all) ++edge_start_[from + 1];
    for (std::size_t i = 1; i < edge_start_.size(); ++i) edge_start_[i] += edge_start_[i - 1];
    edges_.reserve(all.size());
    for (const auto& [from, edge] : all) edges_.push_back(edge);
  }

  // Records the kind of declaration `t` and the edges of a type to the types
  // its fields (or its typedef, array or map) name; `reach` is told each
  // type an edge leads to.
  template <class Reach>
  void add_node(Target t, std::vector<std::pair<std::uint32_t, Edge>>& all, Reach&& reach) {
    const Outline* o = v_.outline(t.file);
    const std::uint32_t f = t.file;
    const DeclKind kind = o->decls[t.decl].kind;
    kind_[v_.id(t)] = kind;
    auto add_refs = [&](Target holder, bool collection) {
      for (const std::uint32_t r : v_.refs(holder.file, holder.decl)) {
        const Ref& ref = o->refs[r];
        if (ref.role == RefRole::Base) continue;
        const Target to = v_.target(f, r);
        if (to.file == kNone || !project::is_type_kind(v_.decl(to).kind)) continue;
        all.emplace_back(v_.id(t), Edge{v_.id(to), !collection && !ref.is_array});
        reach(to);
      }
    };
    if (kind == DeclKind::Struct || kind == DeclKind::Union) {
      for (const std::uint32_t c : v_.children(f, t.decl)) {
        if (o->decls[c].kind == DeclKind::Field) add_refs(Target{f, c}, false);
      }
    } else if (kind == DeclKind::Typedef) {
      add_refs(t, false);
    } else if (kind == DeclKind::Array || kind == DeclKind::Map) {
      add_refs(t, true);
    }
  }

  // With `only`, the walks start in those files alone: every component
  // that holds one of their types is reached from it.
  void check(Findings& out, const FileSet* only) {
    // By value, through any type: a struct or union in the loop.
    report(out, [](DeclKind, DeclKind, const Edge& e) { return e.by_value; }, true, only);
    // Typedefs, arrays and maps alone, through any step.
    report(out, [](DeclKind from, DeclKind to, const Edge&) {
      return is_collection(from) && is_collection(to);
    }, false, only);
  }

 private:
  // The strongly connected components of the graph of the edges `keep`
  // takes (Tarjan, iterative); each component that holds a loop is
  // reported, when `with_struct`, only if a struct or union is in it (a
  // loop of typedefs alone is the other pass's).
  template <class Keep>
  void report(Findings& out, Keep keep, bool with_struct, const FileSet* only) {
    const std::uint32_t n = v_.id_count();
    constexpr std::uint32_t kUnseen = kNone;
    std::vector<std::uint32_t> order(n, kUnseen), low(n, 0);
    std::vector<bool> on_stack(n, false);
    std::vector<std::uint32_t> stack;
    struct Frame {
      std::uint32_t node;
      std::uint32_t next_edge;
    };
    std::vector<Frame> frames;
    std::uint32_t counter = 0;
    auto takes = [&](std::uint32_t from, const Edge& e) {
      return keep(kind_[from], kind_[e.to], e);
    };
    for (std::uint32_t root = 0; root < n; ++root) {
      if (order[root] != kUnseen || edge_start_[root] == edge_start_[root + 1]) continue;
      if (only != nullptr && !wanted(only, v_.target_of(root).file)) continue;
      frames.push_back(Frame{root, edge_start_[root]});
      order[root] = low[root] = counter++;
      stack.push_back(root);
      on_stack[root] = true;
      while (!frames.empty()) {
        Frame& frame = frames.back();
        const std::uint32_t node = frame.node;
        if (frame.next_edge < edge_start_[node + 1]) {
          const Edge& e = edges_[frame.next_edge++];
          if (!takes(node, e)) continue;
          if (order[e.to] == kUnseen) {
            order[e.to] = low[e.to] = counter++;
            stack.push_back(e.to);
            on_stack[e.to] = true;
            frames.push_back(Frame{e.to, edge_start_[e.to]});
          } else if (on_stack[e.to]) {
            low[node] = std::min(low[node], order[e.to]);
          }
          continue;
        }
        frames.pop_back();
        if (!frames.empty()) low[frames.back().node] = std::min(low[frames.back().node], low[node]);
        if (low[node] != order[node]) continue;
        std::vector<std::uint32_t> component;
        std::uint32_t member;
        do {
          member = stack.back();
          stack.pop_back();
          on_stack[member] = false;
          component.push_back(member);
        } while (member != node);
        report_component(component, takes, with_struct, out);
      }
    }
  }

  template <class Takes>
  void report_component(std::vector<std::uint32_t>& component, Takes takes, bool with_struct,
                        Findings& out) {
    if (component.size() == 1) {
      const std::uint32_t only = component.front();
      bool self = false;
      for (std::uint32_t e = edge_start_[only]; e < edge_start_[only + 1]; ++e)
        self = self || (edges_[e].to == only && takes(only, edges_[e]));
      if (!self) return;
    }
    if (with_struct) {
      const bool any = std::any_of(component.begin(), component.end(), [&](std::uint32_t id) {
        const DeclKind kind = v_.decl(v_.target_of(id)).kind;
        return kind == DeclKind::Struct || kind == DeclKind::Union;
      });
      if (!any) return;
    }
    std::sort(component.begin(), component.end());
    // One loop through the component's members: the shortest way from each
    // member back to itself would cost a search per member; a long
    // component gets one loop, found from its first member.
    for (const std::uint32_t id : component) {
      const std::vector<Target> loop = loop_from(id, component, takes);
      const Target m = v_.target_of(id);
      Finding finding = v_.at(
          m, Severity::Error, kContainsItself,
          v_.describe(m) + (with_struct ? " contains itself by value: "
                                        : " is defined through itself: ") +
              (loop.empty() ? std::to_string(component.size()) + " types in a loop"
                            : path_text(v_, loop, 0)));
      for (const std::uint32_t other : component) {
        if (finding.related.size() == kRelatedShown) break;
        if (other != id) finding.related.push_back(v_.related(v_.target_of(other), "in the loop"));
      }
      out.push_back(std::move(finding));
    }
  }

  // The shortest loop from `id` back to itself inside `component` (sorted),
  // by a breadth-first search; empty when the component is too large to
  // search once per member.
  template <class Takes>
  std::vector<Target> loop_from(std::uint32_t id, const std::vector<std::uint32_t>& component,
                                Takes takes) const {
    constexpr std::size_t kSearched = 256;
    if (component.size() > kSearched) return {};
    auto slot = [&](std::uint32_t node) {
      return static_cast<std::size_t>(
          std::lower_bound(component.begin(), component.end(), node) - component.begin());
    };
    auto inside = [&](std::uint32_t node) {
      return std::binary_search(component.begin(), component.end(), node);
    };
    std::vector<std::uint32_t> parent(component.size(), kNone);
    std::vector<std::uint32_t> queue{id};
    bool closed = false;
    std::uint32_t last = kNone;
    for (std::size_t head = 0; head < queue.size() && !closed; ++head) {
      const std::uint32_t node = queue[head];
      for (std::uint32_t e = edge_start_[node]; e < edge_start_[node + 1]; ++e) {
        const Edge& edge = edges_[e];
        if (!takes(node, edge) || !inside(edge.to)) continue;
        if (edge.to == id) {
          closed = true;
          last = node;
          break;
        }
        if (parent[slot(edge.to)] != kNone) continue;
        parent[slot(edge.to)] = node;
        queue.push_back(edge.to);
      }
    }
    if (!closed) return {};
    std::vector<Target> loop;
    for (std::uint32_t node = last; node != id; node = parent[slot(node)])
      loop.push_back(v_.target_of(node));
    loop.push_back(v_.target_of(id));
    std::reverse(loop.begin(), loop.end());
    return loop;
  }

  const View& v_;
  std::vector<std::uint32_t> edge_start_;
  std::vector<Edge> edges_;
  std::vector<DeclKind> kind_;  // by id
};

}  // namespace

void check_cycles(const View& v, Findings& out, const FileSet* only) {
  check_extends(v, out, only);
  Containment(v, only).check(out, only);
}

}  // namespace kelvane::check

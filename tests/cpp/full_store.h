// A full node store for the tests: every rule invocation of a parse as a node,
// with children as 32-bit edge records chained per parent, so that a node may
// be listed under several parents (the reference engine attaches a memoised
// node under every parent that asks for it). compact() turns it into the tree
// a parse hands out; a FullStore made from such a tree can be extended, for
// tests that need trees the grammar never produces.
//
// The parse engine never builds this form (it builds the compact tree
// directly); the reference engine and the node-store tests do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "common/fatal.h"
#include "parser/publisher.h"
#include "parser/rules.h"

namespace kelvane::testing {

class FullStore {
  struct Edge {
    std::uint32_t child;
    std::uint32_t next;  // next edge of the same parent, or kNoIndex
  };
  struct Links {
    std::uint32_t first = kNoIndex;  // first edge, or kNoIndex
    std::uint32_t last = kNoIndex;   // last edge, or kNoIndex
  };

 public:
  // Forward range over the child indices of one node, in attach order.
  class ChildRange {
   public:
    class iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = std::uint32_t;
      using difference_type = std::ptrdiff_t;
      using pointer = const std::uint32_t*;
      using reference = std::uint32_t;

      iterator() = default;
      iterator(const Edge* edges, std::uint32_t at) : edges_(edges), at_(at) {}
      std::uint32_t operator*() const { return edges_[at_].child; }
      iterator& operator++() {
        at_ = edges_[at_].next;
        return *this;
      }
      iterator operator++(int) {
        iterator old = *this;
        ++*this;
        return old;
      }
      bool operator==(const iterator& other) const { return at_ == other.at_; }

     private:
      const Edge* edges_ = nullptr;
      std::uint32_t at_ = kNoIndex;
    };
    ChildRange(iterator first, iterator last) : first_(first), last_(last) {}
    iterator begin() const { return first_; }
    iterator end() const { return last_; }
    bool empty() const { return first_ == last_; }

   private:
    iterator first_;
    iterator last_;
  };

  FullStore() = default;

  // The general form of a parsed tree: the same nodes, each under its parent.
  explicit FullStore(const Publisher& tree) {
    for (std::uint32_t n = 0; n < tree.size(); ++n) {
      const Node& node = tree.node(n);
      set_node(add_node(node.rule), node.result, node.start, node.end);
    }
    for (std::uint32_t n = 0; n < tree.size(); ++n) {
      for (std::uint32_t child : tree.children(n)) connect(n, child);
    }
  }

  // Appends a node with no children, start/end 0, result false; returns its index.
  std::uint32_t add_node(Rules rule) {
    KELVANE_CHECK(nodes_.size() < kNoIndex);
    const auto index = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(Node{index, 0, 0, rule, false});
    links_.push_back(Links{});
    return index;
  }
  // Records the outcome of a rule run.
  void set_node(std::uint32_t index, bool result, std::uint32_t start, std::uint32_t end) {
    KELVANE_CHECK(index < nodes_.size());
    Node& n = nodes_[index];
    n.result = result;
    n.start = start;
    n.end = end;
  }
  // Appends `child` to the children of `parent`.
  void connect(std::uint32_t parent, std::uint32_t child) {
    KELVANE_CHECK(parent < nodes_.size());
    KELVANE_CHECK(edges_.size() < kNoIndex);
    const auto edge = static_cast<std::uint32_t>(edges_.size());
    edges_.push_back(Edge{child, kNoIndex});
    Links& l = links_[parent];
    if (l.last == kNoIndex) {
      l.first = edge;
    } else {
      edges_[l.last].next = edge;
    }
    l.last = edge;
  }
  void reserve(std::size_t nodes) {
    nodes_.reserve(nodes);
    links_.reserve(nodes);
    edges_.reserve(nodes);
  }

  std::uint32_t size() const { return static_cast<std::uint32_t>(nodes_.size()); }
  const Node& node(std::uint32_t index) const {
    KELVANE_CHECK(index < nodes_.size());
    return nodes_[index];
  }
  ChildRange children(std::uint32_t index) const {
    KELVANE_CHECK(index < nodes_.size());
    using It = ChildRange::iterator;
    return ChildRange(It(edges_.data(), links_[index].first), It(edges_.data(), kNoIndex));
  }
  std::uint32_t child_count(std::uint32_t index) const {
    std::uint32_t count = 0;
    for ([[maybe_unused]] std::uint32_t c : children(index)) ++count;
    return count;
  }

  // The compacted tree: the root record plus a copy of every matched,
  // non-empty node reachable from node 0 through such nodes, once under every
  // parent that lists it. Walks with an explicit stack, as deep stores must
  // not overflow the call stack.
  Publisher compact() const {
    Publisher out;
    ParseTreeBuilder tree(out, 16);
    if (nodes_.empty()) {
      tree.finish();
      return out;
    }
    // A frame either copies a source node (pushing its children in reverse so
    // that they keep their attach order) or, once the copy's subtree is
    // complete, closes the copy.
    struct Frame {
      std::uint32_t source;  // node of this store, or kNoIndex for "close"
      std::uint32_t copy;    // for "close": the copy to close
      std::uint32_t end;     // for "close": its end
    };
    std::vector<Frame> stack;
    std::vector<std::uint32_t> scratch;
    auto push_children = [&](std::uint32_t source) {
      scratch.clear();
      for (std::uint32_t c : children(source)) scratch.push_back(c);
      for (auto it = scratch.rbegin(); it != scratch.rend(); ++it) stack.push_back({*it, 0, 0});
    };
    push_children(0);
    while (!stack.empty()) {
      const Frame f = stack.back();
      stack.pop_back();
      if (f.source == kNoIndex) {
        tree.close(f.copy, f.end);
        continue;
      }
      const Node& n = node(f.source);
      if (!n.result || n.start == n.end) continue;
      KELVANE_CHECK(tree.size() < kNoIndex);
      stack.push_back({kNoIndex, tree.open(n.rule, n.start), n.end});
      push_children(f.source);
    }
    tree.finish();
    return out;
  }

 private:
  std::vector<Node> nodes_;
  std::vector<Links> links_;
  std::vector<Edge> edges_;
};

}  // namespace kelvane::testing

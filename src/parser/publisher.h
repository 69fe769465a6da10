// The parse-tree node store.
//
// One Publisher is built per parse (every rule invocation that ran leaves a
// node) and compact() reduces it to the tree the collectors read: the root
// record plus every matched, non-empty node reachable from it, numbered in
// depth-first pre-order. Children are kept as 32-bit indices in one contiguous
// edge list shared by all nodes, so adding a node or a child never allocates
// per node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "parser/rules.h"

namespace kelvane {

// Index value meaning "no edge / no node".
inline constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;

struct Node {
  std::uint32_t id = 0;     // the node's own index in its store
  std::uint32_t start = 0;  // byte offset at which the rule was tried
  std::uint32_t end = 0;    // one past the last matched byte; == start on failure
  Rules rule = Rules::Grammar;
  bool result = false;      // whether the rule matched
};

class Publisher {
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
      iterator(const Publisher* owner, std::uint32_t edge) : owner_(owner), edge_(edge) {}
      std::uint32_t operator*() const { return owner_->edges_[edge_].child; }
      iterator& operator++() {
        edge_ = owner_->edges_[edge_].next;
        return *this;
      }
      iterator operator++(int) {
        iterator old = *this;
        ++*this;
        return old;
      }
      bool operator==(const iterator& other) const { return edge_ == other.edge_; }

     private:
      const Publisher* owner_ = nullptr;
      std::uint32_t edge_ = kNoIndex;
    };

    ChildRange(const Publisher* owner, std::uint32_t first) : owner_(owner), first_(first) {}
    iterator begin() const { return iterator(owner_, first_); }
    iterator end() const { return iterator(owner_, kNoIndex); }
    bool empty() const { return first_ == kNoIndex; }

   private:
    const Publisher* owner_;
    std::uint32_t first_;
  };

  // An empty store; the parse entry and compact() add the root record themselves.
  Publisher() = default;

  // Appends a node with no children, start/end 0, result false; returns its index.
  // A store whose next index would not fit in 32 bits is a fatal error.
  std::uint32_t add_node(Rules rule);
  // Records the outcome of a rule run. Index out of range: fatal.
  void set_node(std::uint32_t index, bool result, std::uint32_t start, std::uint32_t end);
  // Appends `child` to the children of `parent`. Index out of range: fatal.
  void connect(std::uint32_t parent, std::uint32_t child);

  // The compacted copy of this (full) store.
  Publisher compact() const;

  // Capacity hint for the node list.
  void reserve(std::size_t nodes);

  std::uint32_t size() const { return static_cast<std::uint32_t>(nodes_.size()); }
  // The node at `index`; out of range is fatal.
  const Node& node(std::uint32_t index) const;
  // The children of the node at `index`, in attach order; out of range is fatal.
  ChildRange children(std::uint32_t index) const;
  std::uint32_t child_count(std::uint32_t index) const;

 private:
  struct Edge {
    std::uint32_t child;
    std::uint32_t next;  // next edge of the same parent, or kNoIndex
  };
  struct Links {
    std::uint32_t first = kNoIndex;  // first edge, or kNoIndex
    std::uint32_t last = kNoIndex;   // last edge, or kNoIndex
  };

  std::vector<Node> nodes_;
  std::vector<Links> links_;
  std::vector<Edge> edges_;
};

// A fresh copy of text[node.start, node.end). A reversed span or one that does
// not fall on UTF-8 character boundaries of `text` is a fatal error.
std::string node_text(const Node& node, std::string_view text);

}  // namespace kelvane

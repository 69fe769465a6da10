// The parse-tree node store.
//
// A Publisher holds nodes in one of two forms:
//  - the general form, built with add_node/set_node/connect: children are
//    32-bit edge records chained per parent, so a node may be listed under
//    several parents (the full store of the memoising engine does that);
//  - the tree form, produced by compact() and by the parse engine: nodes are
//    numbered in depth-first pre-order and each node records where its subtree
//    ends, so the children of n are n + 1, then the node after that child's
//    subtree, and so on. That costs 4 bytes per node on top of the Node itself.
// Readers (size, node, children, child_count) work on both forms. Adding to a
// tree-form store first turns it into the general form.
//
// Used by the parser (building) and the collectors (reading compacted trees).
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
  bool result = false;  // whether the rule matched
};

class ParseTreeBuilder;

class Publisher {
 private:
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
      // General form: `at` is an edge index (kNoIndex at the end).
      iterator(const Edge* edges, std::uint32_t at) : edges_(edges), at_(at) {}
      // Tree form: `at` is a node index; the end is the parent's subtree end.
      iterator(const std::uint32_t* subtree_end, std::uint32_t at)
          : subtree_end_(subtree_end), at_(at) {}

      std::uint32_t operator*() const { return edges_ ? edges_[at_].child : at_; }
      iterator& operator++() {
        at_ = edges_ ? edges_[at_].next : subtree_end_[at_];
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
      const std::uint32_t* subtree_end_ = nullptr;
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

  // An empty store; the parse entry and compact() add the root record themselves.
  Publisher() = default;

  // Appends a node with no children, start/end 0, result false; returns its index.
  // A store whose next index would not fit in 32 bits is a fatal error.
  std::uint32_t add_node(Rules rule);
  // Records the outcome of a rule run. Index out of range: fatal.
  void set_node(std::uint32_t index, bool result, std::uint32_t start, std::uint32_t end);
  // Appends `child` to the children of `parent`. Index out of range: fatal.
  void connect(std::uint32_t parent, std::uint32_t child);

  // The compacted copy of this (full) store, in tree form: the root record
  // plus a copy of every matched, non-empty node reachable from node 0 through
  // such nodes, once under every parent that lists it.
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
  friend class ParseTreeBuilder;

  // Turns a tree-form store into the general form (before it is changed).
  void to_general_form();

  std::vector<Node> nodes_;
  bool tree_form_ = false;
  // General form.
  std::vector<Links> links_;
  std::vector<Edge> edges_;
  // Tree form: one past the last node of each node's subtree.
  std::vector<std::uint32_t> subtree_end_;
};

// Builds a tree-form store for the parse engine. A node is opened when its
// rule starts running and is then either closed (kept, with its end) or
// dropped together with every node opened after it. Because rules nest, the
// nodes kept are numbered in pre-order and each subtree is contiguous, which
// is exactly the compacted form: no full store is ever materialised.
class ParseTreeBuilder {
 public:
  // Starts `store` afresh in tree form with the root record as node 0.
  explicit ParseTreeBuilder(Publisher& store, std::size_t capacity_hint);

  std::uint32_t size() const { return static_cast<std::uint32_t>(nodes_->size()); }

  // Appends a tentative node for `rule` tried at `start`; returns its index.
  // The caller guarantees that the index fits in 32 bits.
  std::uint32_t open(Rules rule, std::uint32_t start) {
    const auto index = static_cast<std::uint32_t>(nodes_->size());
    nodes_->push_back(Node{index, start, start, rule, true});
    ends_->push_back(index + 1);
    return index;
  }
  // Keeps node `index` (opened last among the nodes still open) with `end`.
  void close(std::uint32_t index, std::uint32_t end) {
    (*nodes_)[index].end = end;
    (*ends_)[index] = size();
  }
  // Removes node `index` and every node after it.
  void drop(std::uint32_t index) {
    nodes_->resize(index);
    ends_->resize(index);
  }

  // Copies the subtree of kept node `index` into `nodes`/`ends` with indices
  // relative to it, so that append_copy can repeat it elsewhere.
  void save_subtree(std::uint32_t index, std::vector<Node>& nodes,
                    std::vector<std::uint32_t>& ends) const;
  // Appends a subtree saved by save_subtree at the current end of the store.
  void append_copy(const std::vector<Node>& nodes, const std::vector<std::uint32_t>& ends);

  // Closes the root record over everything built; the store is then complete.
  void finish();

 private:
  std::vector<Node>* nodes_;
  std::vector<std::uint32_t>* ends_;
};

// A fresh copy of text[node.start, node.end). A reversed span or one that does
// not fall on UTF-8 character boundaries of `text` is a fatal error.
std::string node_text(const Node& node, std::string_view text);

}  // namespace kelvane

// The parse-tree node store.
//
// A Publisher holds a parse tree in pre-order: nodes are numbered in
// depth-first pre-order and each node records where its subtree ends, so the
// children of n are n + 1, then the node after that child's subtree, and so
// on. That costs 4 bytes per node on top of the Node itself. Node 0 is the
// root record; the parse engine builds the tree through ParseTreeBuilder.
//
// Used by the parser (building) and the collectors (reading).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/fatal.h"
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

// Turns a block of `old_size` bytes (nullptr when 0) into one of `new_size`
// bytes with the same contents up to the smaller size; a new size of 0 frees
// it. Large blocks are mappings of their own, resized in place or moved by the
// kernel without copying, and backed by huge pages where the system offers
// them (a parse fills its node store quickly, and faulting it in 4 KiB pages
// cost about a quarter of the parse). Throws std::bad_alloc when memory is
// exhausted.
void* resize_block(void* block, std::size_t old_size, std::size_t new_size);

// A growable array of trivially copyable values in one block (resize_block).
// Capacity that is reserved but never written costs address space only.
template <class T>
class PodArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PodArray() = default;
  PodArray(const PodArray& other) {
    reserve(other.size_);
    if (other.size_ > 0) std::memcpy(data_, other.data_, other.size_ * sizeof(T));
    size_ = other.size_;
  }
  PodArray(PodArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  PodArray& operator=(PodArray other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  ~PodArray() { resize_block(data_, capacity_ * sizeof(T), 0); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return capacity_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

  void push_back(const T& value) {
    if (size_ == capacity_) reallocate(capacity_ < 8 ? 16 : capacity_ * 2);
    data_[size_++] = value;
  }
  void reserve(std::size_t n) {
    if (n > capacity_) reallocate(n);
  }
  // Sets the size to `n` (at most the capacity); new elements are whatever
  // the caller has written there.
  void set_size(std::size_t n) { size_ = n; }
  // Gives back capacity beyond the size.
  void shrink_to_fit() {
    if (capacity_ > size_) reallocate(size_);
  }

 private:
  void reallocate(std::size_t n) {
    data_ = static_cast<T*>(resize_block(data_, capacity_ * sizeof(T), n * sizeof(T)));
    capacity_ = n;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class Publisher {
 public:
  // Forward range over the child indices of one node, in order.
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
      // `at` is a node index; the end is the parent's subtree end.
      iterator(const std::uint32_t* subtree_end, std::uint32_t at)
          : subtree_end_(subtree_end), at_(at) {}

      std::uint32_t operator*() const { return at_; }
      iterator& operator++() {
        at_ = subtree_end_[at_];
        return *this;
      }
      iterator operator++(int) {
        iterator old = *this;
        ++*this;
        return old;
      }
      bool operator==(const iterator& other) const { return at_ == other.at_; }

     private:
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

  // An empty store; ParseTreeBuilder adds the root record.
  Publisher() = default;

  std::uint32_t size() const { return static_cast<std::uint32_t>(nodes_.size()); }
  // The node at `index`; out of range is fatal. Inline: the collectors call
  // this and children() for every node they visit.
  const Node& node(std::uint32_t index) const {
    KELVANE_CHECK(index < nodes_.size());
    return nodes_[index];
  }
  // The children of the node at `index`, in order; out of range is fatal.
  ChildRange children(std::uint32_t index) const {
    KELVANE_CHECK(index < nodes_.size());
    using It = ChildRange::iterator;
    const std::uint32_t* ends = subtree_end_.data();
    return ChildRange(It(ends, index + 1), It(ends, ends[index]));
  }
  std::uint32_t child_count(std::uint32_t index) const;

 private:
  friend class ParseTreeBuilder;

  PodArray<Node> nodes_;
  // One past the last node of each node's subtree.
  PodArray<std::uint32_t> subtree_end_;
};

// Builds the tree of a Publisher for the parse engine (and for tests that
// build trees by hand). A node is opened when its rule starts running and is
// then either closed (kept, with its end) or dropped together with every node
// opened after it. Because rules nest, the nodes kept are numbered in
// pre-order and each subtree is contiguous: the tree is built in its final
// form, without a store of every rule invocation.
class ParseTreeBuilder {
 public:
  // Starts `store` afresh with the root record as node 0.
  ParseTreeBuilder(Publisher& store, std::size_t capacity_hint);

  std::uint32_t size() const { return size_; }

  // Appends a tentative node for `rule` tried at `start`; returns its index.
  // The caller guarantees that the index fits in 32 bits.
  std::uint32_t open(Rules rule, std::uint32_t start) {
    if (size_ == room_) grow(1);
    nodes_[size_] = Node{size_, start, start, rule, true};
    ends_[size_] = size_ + 1;
    return size_++;
  }
  // Keeps node `index` (opened last among the nodes still open) with `end`.
  void close(std::uint32_t index, std::uint32_t end) {
    nodes_[index].end = end;
    ends_[index] = size_;
  }
  // Removes node `index` and every node after it.
  void drop(std::uint32_t index) { size_ = index; }

  // Copies the subtree of kept node `index` into `nodes`/`ends` with indices
  // relative to it, so that append_copy can repeat it elsewhere.
  void save_subtree(std::uint32_t index, std::vector<Node>& nodes,
                    std::vector<std::uint32_t>& ends) const;
  // Appends a subtree saved by save_subtree at the current end of the store.
  void append_copy(const std::vector<Node>& nodes, const std::vector<std::uint32_t>& ends);

  // Closes the root record over everything built; the store is then complete.
  void finish();

 private:
  // Makes room for `more` nodes beyond the current size.
  void grow(std::size_t more);

  Publisher* store_;
  Node* nodes_ = nullptr;
  std::uint32_t* ends_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t room_ = 0;
};

// A fresh copy of text[node.start, node.end). A reversed span or one that does
// not fall on UTF-8 character boundaries of `text` is a fatal error.
std::string node_text(const Node& node, std::string_view text);

}  // namespace kelvane

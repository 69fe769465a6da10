// Where a file's records live: List, the read-only view of the records of
// one list, and RecordStore, the block store that holds them.
//
// Every list of a file (its interfaces, an interface's methods, a method's
// parameters, a declaration's annotations, ...) sits, exactly sized, in a few
// large blocks that the file owns. Records are plain values (views, numbers
// and lists), so a list is a pointer and a count, a record needs no
// destructor, and releasing a file frees a handful of blocks instead of one
// allocation per list: a large file has over sixty thousand lists.
//
// Two ways in: the collectors know a list's length before they fill it (they
// count the node's children) and gather it in place (StoreVector, as_list);
// the fast reader does not, so it gathers each list on a stack of its own,
// reused from list to list, and copies it in when the list is complete
// (RecordStore::copy).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "common/fatal.h"

namespace kelvane {

// A read-only view of the records of one list, in list order. Valid as long
// as the store that holds the records (see FidlFile::store).
template <class T>
class List {
 public:
  constexpr List() = default;
  constexpr List(const T* data, std::uint32_t size) : data_(data), size_(size) {}

  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  std::uint32_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  const T& front() const { return data_[0]; }
  const T& back() const { return data_[size_ - 1]; }

 private:
  const T* data_ = nullptr;
  std::uint32_t size_ = 0;
};

// The blocks that hold a file's lists. Lists are only ever added, never
// changed or removed; everything goes at once with the store.
class RecordStore {
 public:
  // `expected_bytes`: about how much the lists will take (the length of the
  // file's text is a fair guess); the first block is made that large, so a
  // file usually needs one block. Untouched room costs address space only.
  explicit RecordStore(std::size_t expected_bytes = 0);
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;
  ~RecordStore();

  // A copy of `items` in the store, as a list.
  template <class T>
  List<T> copy(std::span<const T> items) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "records in a store are never destroyed one by one");
    static_assert(alignof(T) <= kAlignment);
    if (items.empty()) return {};
    KELVANE_CHECK(items.size() <= UINT32_MAX);
    void* room = allocate(items.size() * sizeof(T));
    std::memcpy(room, items.data(), items.size() * sizeof(T));
    return List<T>(static_cast<const T*>(room), static_cast<std::uint32_t>(items.size()));
  }
  template <class T>
  List<T> copy(const std::vector<T>& items) {
    return copy(std::span<const T>(items));
  }
  template <class T>
  List<T> copy(std::initializer_list<T> items) {
    return copy(std::span<const T>(items.begin(), items.size()));
  }

  // Uninitialised room for `count` records, for a StoreAllocator.
  template <class T>
  T* room_for(std::size_t count) {
    static_assert(alignof(T) <= kAlignment);
    KELVANE_CHECK(count <= UINT32_MAX);
    return static_cast<T*>(allocate(count * sizeof(T)));
  }

 private:
  static constexpr std::size_t kAlignment = alignof(std::max_align_t);

  void* allocate(std::size_t bytes) {
    bytes = (bytes + kAlignment - 1) & ~(kAlignment - 1);
    if (static_cast<std::size_t>(end_ - next_) < bytes) add_block(bytes);
    void* room = next_;
    next_ += bytes;
    return room;
  }
  // Starts a new block with room for at least `bytes`.
  void add_block(std::size_t bytes);

  struct Block;
  Block* blocks_ = nullptr;  // the newest block first
  std::byte* next_ = nullptr;
  std::byte* end_ = nullptr;
  std::size_t next_block_size_;
};

// An allocator that takes room from a store and gives nothing back, for a
// vector that gathers one list whose length is known before it is filled
// (the collectors count a node's children first): the records then stay
// where the vector put them and become the list (as_list), without a copy.
// A vector that outgrows its reserved room leaves the old room unused in the
// store until the store goes.
template <class T>
class StoreAllocator {
 public:
  using value_type = T;

  StoreAllocator(RecordStore& store)
      : store_(&store) {}  // NOLINT: implicit, as a vector's argument
  template <class U>
  StoreAllocator(const StoreAllocator<U>& other) : store_(other.store()) {}  // NOLINT

  T* allocate(std::size_t count) { return store_->room_for<T>(count); }
  void deallocate(T*, std::size_t) {}
  RecordStore* store() const { return store_; }
  friend bool operator==(const StoreAllocator& a, const StoreAllocator& b) {
    return a.store_ == b.store_;
  }

 private:
  RecordStore* store_;
};

template <class T>
using StoreVector = std::vector<T, StoreAllocator<T>>;

// The records of `gathered` as a list; they stay in the store after the
// vector is gone, and the vector must not change while the list is used.
template <class T>
List<T> as_list(const StoreVector<T>& gathered) {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  return List<T>(gathered.data(), static_cast<std::uint32_t>(gathered.size()));
}

}  // namespace kelvane

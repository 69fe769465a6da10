// NameIndex: finds the record of a given name in one list whose names must be
// unique (the members of one kind in a container, the fields of a structure).
//
// Short lists are scanned from the front. Once a list holds kScanLimit records
// a small open-addressing table of (name hash, position) takes over, so that a
// file declaring many thousands of members of one kind still collects in
// linear time instead of comparing every new name with all earlier ones. The
// answer is the same either way: the names in such a list are unique, so there
// is at most one record to find. Used by the collectors (collectors.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "parser/publisher.h"

namespace kelvane {

class NameIndex {
 public:
  // Lists shorter than this are only ever scanned; no table is built for them.
  static constexpr std::uint32_t kScanLimit = 16;

  // The position in `list` of the record whose `name` equals `name` byte for
  // byte, or kNoIndex. `list` must be the list this index has followed.
  template <class Records>
  std::uint32_t find(const Records& list, std::string_view name) const {
    if (slots_.empty()) {
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].name == name) return static_cast<std::uint32_t>(i);
      }
      return kNoIndex;
    }
    const std::uint32_t hash = hash_name(name);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.position == kNoIndex) return kNoIndex;
      if (slot.hash == hash && list[slot.position].name == name) return slot.position;
    }
  }

  // Takes note of the record just appended to `list`.
  template <class Records>
  void appended(const Records& list) {
    const std::size_t size = list.size();
    if (slots_.empty()) {
      if (size < kScanLimit) return;
      grow(size);
      for (std::size_t i = 0; i < size; ++i) {
        insert(hash_name(list[i].name), static_cast<std::uint32_t>(i));
      }
      return;
    }
    if (size * 2 > slots_.size()) grow(size);
    insert(hash_name(list.back().name), static_cast<std::uint32_t>(size - 1));
  }

 private:
  struct Slot {
    std::uint32_t hash;
    std::uint32_t position;  // kNoIndex for an empty slot
  };

  static std::uint32_t hash_name(std::string_view name);
  // Rebuilds the table with room for well over `size` names.
  void grow(std::size_t size);
  void insert(std::uint32_t hash, std::uint32_t position);

  std::vector<Slot> slots_;  // a power of two in size, at most half full
};

}  // namespace kelvane

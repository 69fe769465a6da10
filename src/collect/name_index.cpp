/*
 * Holds the out-of-line parts of NameIndex: the 32-bit name hash, the table rebuild, and the
 * linear-probing insert whose probe order find() follows.
 */
#include "collect/name_index.h"

#include <bit>
#include <functional>
#include <utility>

namespace kelvane {

std::uint32_t NameIndex::hash_name(std::string_view name) {
  const std::size_t h = std::hash<std::string_view>{}(name);
  // Folds the upper half of a 64-bit hash into the lower 32 bits.
  return static_cast<std::uint32_t>(h ^ (static_cast<std::uint64_t>(h) >> 32));
}

void NameIndex::grow(std::size_t size) {
  std::vector<Slot> old = std::move(slots_);
  // Four times the size, rounded up: 16 names give 64 slots. At 33 names, 66 > 64 triggers
  // grow(33), which gives 256 slots.
  slots_.assign(std::bit_ceil(size * 4), Slot{0, kNoIndex});
  for (const Slot& slot : old) {
    if (slot.position != kNoIndex) insert(slot.hash, slot.position);
  }
}

void NameIndex::insert(std::uint32_t hash, std::uint32_t position) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  while (slots_[at].position != kNoIndex) at = (at + 1) & mask;
  slots_[at] = Slot{hash, position};
}

}  // namespace kelvane

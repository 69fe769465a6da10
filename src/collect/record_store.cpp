// The blocks of a RecordStore.
#include "collect/record_store.h"

#include <algorithm>
#include <new>

namespace kelvane {

namespace {
constexpr std::size_t kSmallestBlock = 256;
constexpr std::size_t kLargestBlock = std::size_t{64} << 20;
}  // namespace

// A block: this header, then its room.
struct RecordStore::Block {
  Block* next;
};

RecordStore::RecordStore(std::size_t expected_bytes)
    : next_block_size_(std::clamp(expected_bytes, kSmallestBlock, kLargestBlock)) {}

RecordStore::~RecordStore() {
  while (blocks_ != nullptr) {
    Block* next = blocks_->next;
    ::operator delete(blocks_);
    blocks_ = next;
  }
}

void RecordStore::add_block(std::size_t bytes) {
  const std::size_t size = std::max(bytes, next_block_size_);
  // The header is padded so that the room starts at kAlignment.
  constexpr std::size_t kHeader = (sizeof(Block) + kAlignment - 1) & ~(kAlignment - 1);
  KELVANE_CHECK(size <= SIZE_MAX - kHeader);
  auto* block = static_cast<Block*>(::operator new(kHeader + size));
  block->next = blocks_;
  blocks_ = block;
  next_ = reinterpret_cast<std::byte*>(block) + kHeader;
  end_ = next_ + size;
  // Each block doubles the last one, so a file needs few of them whatever
  // its first guess was.
  next_block_size_ = std::min(size * 2, kLargestBlock);
}

}  // namespace kelvane

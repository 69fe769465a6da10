/*
 * Stores a parse tree as two parallel arrays, nodes and subtree ends, in blocks that resize_block
 * keeps on the heap or, on Linux, in huge-page mappings. ParseTreeBuilder writes through cached
 * pointers past the arrays' recorded size, refreshes those pointers in grow, and in finish sets
 * the sizes and may shrink the blocks.
 */
#include "parser/publisher.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstdlib>
#include <utility>

#include "common/fatal.h"

namespace kelvane {

namespace {

// A size of 0 frees the block and yields nullptr; if realloc fails, the old block stays allocated
// and std::bad_alloc is thrown.
void* heap_resize(void* block, std::size_t new_size) {
  if (new_size == 0) {
    std::free(block);
    return nullptr;
  }
  void* p = std::realloc(block, new_size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

#if defined(__linux__)

namespace {

// Blocks from this size up are mappings of their own, in whole huge pages.
constexpr std::size_t kHugePage = std::size_t{1} << 21;

// Rounds up to a whole number of huge pages: 3 MiB becomes 4 MiB.
constexpr std::size_t mapped_size(std::size_t n) {
  return (n + kHugePage - 1) & ~(kHugePage - 1);
}

void* map_block(std::size_t size) {
  void* p = ::mmap(nullptr, mapped_size(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  ::madvise(p, mapped_size(size), MADV_HUGEPAGE);  // a hint; failure is harmless
  return p;
}

}  // namespace

// Picks one of four cases by which side of the 2 MiB line each size falls on; moving between heap
// and mapping copies the bytes both blocks share.
void* resize_block(void* block, std::size_t old_size, std::size_t new_size) {
  const bool was_mapped = old_size >= kHugePage;
  const bool mapped = new_size >= kHugePage;
  if (!was_mapped && !mapped) return heap_resize(block, new_size);
  if (was_mapped && mapped) {
    if (mapped_size(old_size) == mapped_size(new_size)) return block;
    void* p = ::mremap(block, mapped_size(old_size), mapped_size(new_size), MREMAP_MAYMOVE);
    if (p == MAP_FAILED) throw std::bad_alloc();
    ::madvise(p, mapped_size(new_size), MADV_HUGEPAGE);
    return p;
  }
  if (mapped) {
    void* p = map_block(new_size);
    if (old_size > 0) std::memcpy(p, block, old_size);
    std::free(block);
    return p;
  }
  void* p = heap_resize(nullptr, new_size);
  // Only new_size bytes are copied, since dropping below the line makes it smaller than old_size.
  if (new_size > 0) std::memcpy(p, block, new_size);
  ::munmap(block, mapped_size(old_size));
  return p;
}

#else

void* resize_block(void* block, std::size_t, std::size_t new_size) {
  return heap_resize(block, new_size);
}

#endif

namespace {
// True when `offset` is not inside a multi-byte UTF-8 sequence of `text`.
bool on_char_boundary(std::string_view text, std::uint32_t offset) {
  // The end of the text counts as a boundary; a byte of the form 10xxxxxx continues a sequence.
  if (offset == text.size()) return true;
  if (offset > text.size()) return false;
  return (static_cast<unsigned char>(text[offset]) & 0xC0u) != 0x80u;
}
}  // namespace

std::uint32_t Publisher::child_count(std::uint32_t index) const {
  std::uint32_t count = 0;
  for ([[maybe_unused]] std::uint32_t c : children(index)) ++count;
  return count;
}

ParseTreeBuilder::ParseTreeBuilder(Publisher& store, std::size_t capacity_hint) : store_(&store) {
  store = Publisher();
  // The root record is opened first, so it takes index 0 and finish can close it over every later
  // node.
  grow(capacity_hint < 16 ? 16 : capacity_hint);
  open(Rules::Grammar, 0);
}

void ParseTreeBuilder::grow(std::size_t more) {
  const std::size_t want = std::size_t{size_} + more;
  // Room at least doubles: with 16 slots full and one more wanted, want is 17 and room becomes 32.
  const std::size_t room = want > std::size_t{room_} * 2 ? want : std::size_t{room_} * 2;
  // Indices are 32-bit; the engine's node limit stops the parse first.
  const std::size_t capped = room < kNoIndex ? room : kNoIndex;
  KELVANE_CHECK(capped >= want);
  store_->nodes_.reserve(capped);
  store_->subtree_end_.reserve(capped);
  // Reserve may move the blocks, so the cached pointers are refreshed after it.
  nodes_ = store_->nodes_.data();
  ends_ = store_->subtree_end_.data();
  room_ = static_cast<std::uint32_t>(capped);
}

void ParseTreeBuilder::save_subtree(std::uint32_t index, std::vector<Node>& nodes,
                                    std::vector<std::uint32_t>& ends) const {
  const std::uint32_t last = ends_[index];
  nodes.assign(nodes_ + index, nodes_ + last);
  ends.assign(ends_ + index, ends_ + last);
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    // Rebasing on index makes the saved root 0: saving node 10 whose subtree ends at 14 gives ids
    // 0 to 3.
    nodes[i].id -= index;
    ends[i] -= index;
  }
}

void ParseTreeBuilder::append_copy(const std::vector<Node>& nodes,
                                   const std::vector<std::uint32_t>& ends) {
  const auto count = static_cast<std::uint32_t>(nodes.size());
  if (room_ - size_ < count) grow(count);
  const std::uint32_t base = size_;
  for (std::uint32_t i = 0; i < count; ++i) {
    nodes_[base + i] = nodes[i];
    nodes_[base + i].id += base;
    ends_[base + i] = ends[i] + base;
  }
  size_ += count;
}

void ParseTreeBuilder::finish() {
  ends_[0] = size_;
  store_->nodes_.set_size(size_);
  store_->subtree_end_.set_size(size_);
  // Reserved but unused room costs address space only; give back what is
  // clearly too much.
  if (room_ / 4 > size_ / 5) {
    store_->nodes_.shrink_to_fit();
    store_->subtree_end_.shrink_to_fit();
  }
}

std::string node_text(const Node& node, std::string_view text) {
  KELVANE_CHECK(node.start <= node.end);
  KELVANE_CHECK(on_char_boundary(text, node.start));
  KELVANE_CHECK(on_char_boundary(text, node.end));
  return std::string(text.substr(node.start, node.end - node.start));
}

}  // namespace kelvane

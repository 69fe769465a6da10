#include "parser/publisher.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstdlib>
#include <utility>

#include "common/fatal.h"

namespace kelvane {

namespace {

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
  if (offset == text.size()) return true;
  if (offset > text.size()) return false;
  return (static_cast<unsigned char>(text[offset]) & 0xC0u) != 0x80u;
}
}  // namespace

std::uint32_t Publisher::add_node(Rules rule) {
  if (tree_form_) to_general_form();
  KELVANE_CHECK(nodes_.size() < kNoIndex);
  const auto index = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back(Node{index, 0, 0, rule, false});
  links_.push_back(Links{});
  return index;
}

void Publisher::set_node(std::uint32_t index, bool result, std::uint32_t start, std::uint32_t end) {
  KELVANE_CHECK(index < nodes_.size());
  if (tree_form_) to_general_form();
  Node& n = nodes_[index];
  n.result = result;
  n.start = start;
  n.end = end;
}

void Publisher::connect(std::uint32_t parent, std::uint32_t child) {
  KELVANE_CHECK(parent < nodes_.size());
  if (tree_form_) to_general_form();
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

void Publisher::to_general_form() {
  // Every node but the root has exactly one parent in the tree form; walk
  // each node's children and chain them as edges.
  std::vector<Links> links(nodes_.size());
  std::vector<Edge> edges;
  edges.reserve(nodes_.size());
  for (std::uint32_t n = 0; n < nodes_.size(); ++n) {
    for (std::uint32_t c = n + 1; c < subtree_end_[n]; c = subtree_end_[c]) {
      const auto edge = static_cast<std::uint32_t>(edges.size());
      edges.push_back(Edge{c, kNoIndex});
      Links& l = links[n];
      if (l.last == kNoIndex) {
        l.first = edge;
      } else {
        edges[l.last].next = edge;
      }
      l.last = edge;
    }
  }
  links_ = std::move(links);
  edges_ = std::move(edges);
  subtree_end_.clear();
  tree_form_ = false;
}

void Publisher::reserve(std::size_t nodes) {
  nodes_.reserve(nodes);
  if (tree_form_) {
    subtree_end_.reserve(nodes);
  } else {
    links_.reserve(nodes);
    edges_.reserve(nodes);
  }
}

std::uint32_t Publisher::child_count(std::uint32_t index) const {
  std::uint32_t count = 0;
  for ([[maybe_unused]] std::uint32_t c : children(index)) ++count;
  return count;
}

Publisher Publisher::compact() const {
  Publisher out;
  out.tree_form_ = true;
  out.nodes_.reserve(nodes_.size() / 256);
  out.subtree_end_.reserve(nodes_.size() / 256);
  out.nodes_.push_back(Node{0, 0, 0, Rules::Grammar, true});
  out.subtree_end_.push_back(1);
  if (nodes_.empty()) return out;

  // Depth-first copy with an explicit stack (input nesting must not drive
  // recursion). A frame either copies a source node (pushing its children in
  // reverse so that they keep their attach order) or, once its subtree has
  // been copied, records where the copy's subtree ends.
  struct Frame {
    std::uint32_t source;  // node of this store, or kNoIndex for "close"
    std::uint32_t copy;    // for "close": the copy whose subtree is complete
  };
  std::vector<Frame> stack;
  std::vector<std::uint32_t> scratch;
  auto push_children = [&](std::uint32_t source) {
    scratch.clear();
    for (std::uint32_t c : children(source)) scratch.push_back(c);
    for (auto it = scratch.rbegin(); it != scratch.rend(); ++it) stack.push_back({*it, 0});
  };
  push_children(0);
  while (!stack.empty()) {
    const Frame f = stack.back();
    stack.pop_back();
    if (f.source == kNoIndex) {
      out.subtree_end_[f.copy] = static_cast<std::uint32_t>(out.nodes_.size());
      continue;
    }
    const Node& n = node(f.source);
    if (!n.result || n.start == n.end) continue;
    KELVANE_CHECK(out.nodes_.size() < kNoIndex);
    const auto copy = static_cast<std::uint32_t>(out.nodes_.size());
    out.nodes_.push_back(Node{copy, n.start, n.end, n.rule, true});
    out.subtree_end_.push_back(copy + 1);
    stack.push_back({kNoIndex, copy});
    push_children(f.source);
  }
  out.subtree_end_[0] = static_cast<std::uint32_t>(out.nodes_.size());
  return out;
}

ParseTreeBuilder::ParseTreeBuilder(Publisher& store, std::size_t capacity_hint) : store_(&store) {
  store = Publisher();
  store.tree_form_ = true;
  grow(capacity_hint < 16 ? 16 : capacity_hint);
  open(Rules::Grammar, 0);
}

void ParseTreeBuilder::grow(std::size_t more) {
  const std::size_t want = std::size_t{size_} + more;
  const std::size_t room = want > std::size_t{room_} * 2 ? want : std::size_t{room_} * 2;
  // Indices are 32-bit; the engine's node limit stops the parse first.
  const std::size_t capped = room < kNoIndex ? room : kNoIndex;
  KELVANE_CHECK(capped >= want);
  store_->nodes_.reserve(capped);
  store_->subtree_end_.reserve(capped);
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

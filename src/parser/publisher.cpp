#include "parser/publisher.h"

#include <utility>

#include "common/fatal.h"

namespace kelvane {

namespace {
// True when `offset` is not inside a multi-byte UTF-8 sequence of `text`.
bool on_char_boundary(std::string_view text, std::uint32_t offset) {
  if (offset == text.size()) return true;
  if (offset > text.size()) return false;
  return (static_cast<unsigned char>(text[offset]) & 0xC0u) != 0x80u;
}
}  // namespace

std::uint32_t Publisher::add_node(Rules rule) {
  KELVANE_CHECK(nodes_.size() < kNoIndex);
  const auto index = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back(Node{index, 0, 0, rule, false});
  links_.push_back(Links{});
  return index;
}

void Publisher::set_node(std::uint32_t index, bool result, std::uint32_t start,
                         std::uint32_t end) {
  KELVANE_CHECK(index < nodes_.size());
  Node& n = nodes_[index];
  n.result = result;
  n.start = start;
  n.end = end;
}

void Publisher::connect(std::uint32_t parent, std::uint32_t child) {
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

void Publisher::reserve(std::size_t nodes) {
  nodes_.reserve(nodes);
  links_.reserve(nodes);
  edges_.reserve(nodes);
}

const Node& Publisher::node(std::uint32_t index) const {
  KELVANE_CHECK(index < nodes_.size());
  return nodes_[index];
}

Publisher::ChildRange Publisher::children(std::uint32_t index) const {
  KELVANE_CHECK(index < nodes_.size());
  return ChildRange(this, links_[index].first);
}

std::uint32_t Publisher::child_count(std::uint32_t index) const {
  std::uint32_t count = 0;
  for ([[maybe_unused]] std::uint32_t c : children(index)) ++count;
  return count;
}

Publisher Publisher::compact() const {
  Publisher out;
  out.reserve(nodes_.size() / 256);
  const std::uint32_t root = out.add_node(Rules::Grammar);
  out.set_node(root, true, 0, 0);
  if (nodes_.empty()) return out;

  // Depth-first copy with an explicit stack (input nesting must not drive
  // recursion). Each frame is a source node to copy under a new parent; frames
  // are pushed in reverse so that children keep their attach order.
  struct Frame {
    std::uint32_t source;
    std::uint32_t new_parent;
  };
  std::vector<Frame> stack;
  std::vector<std::uint32_t> scratch;
  auto push_children = [&](std::uint32_t source, std::uint32_t new_parent) {
    scratch.clear();
    for (std::uint32_t c : children(source)) scratch.push_back(c);
    for (auto it = scratch.rbegin(); it != scratch.rend(); ++it) stack.push_back({*it, new_parent});
  };
  push_children(0, root);
  while (!stack.empty()) {
    const Frame f = stack.back();
    stack.pop_back();
    const Node& n = node(f.source);
    if (!n.result || n.start == n.end) continue;
    const std::uint32_t copy = out.add_node(n.rule);
    out.set_node(copy, true, n.start, n.end);
    out.connect(f.new_parent, copy);
    push_children(f.source, copy);
  }
  return out;
}

std::string node_text(const Node& node, std::string_view text) {
  KELVANE_CHECK(node.start <= node.end);
  KELVANE_CHECK(on_char_boundary(text, node.start));
  KELVANE_CHECK(on_char_boundary(text, node.end));
  return std::string(text.substr(node.start, node.end - node.start));
}

}  // namespace kelvane

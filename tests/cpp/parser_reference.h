// The reference engine: the memoising engine in its plainest form, for the
// tests to hold the parse engine against.
//
// Every rule run leaves a node in a full store (add_node, set_node, connect),
// every (rule, position) outcome is remembered and a remembered node is
// attached again under every later parent that asks for it; a successful
// parse is compacted with FullStore::compact. It shares the grammar and the
// nesting and store limits with the parse engine and fails the same way, so on
// every input far from those limits both must give identical trees and
// failures.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "parser/grammar.h"
#include "parser/parse.h"
#include "parser/publisher.h"
#include "parser/source.h"
#include "full_store.h"

namespace kelvane::testing {

class ReferenceContext {
 public:
  ReferenceContext(const Source& source, FullStore& store, const ParseLimits& limits)
      : source_(source), store_(store), limits_(limits) {}

  // Every invocation runs its rule function and every element tests its
  // bytes one at a time, as the plain algorithm does.
  static constexpr bool prefilters = false;

  const Source& source() const { return source_; }
  bool abandoned() const { return abandoned_; }

  template <class R>
  Match call_rule(std::uint32_t parent, std::uint32_t pos) {
    if (abandoned_) return {pos, false};
    const std::uint64_t key = (std::uint64_t{static_cast<std::uint8_t>(R::id)} << 32) | pos;
    if (const auto it = memo_.find(key); it != memo_.end()) {
      store_.connect(parent, it->second.node);
      return {it->second.end, it->second.matched};
    }
    if (depth_ >= limits_.max_depth || store_.size() >= limits_.max_nodes ||
        store_.size() >= kNoIndex) {
      abandoned_ = true;
      return {pos, false};
    }
    const std::uint32_t n = store_.add_node(R::id);
    ++depth_;
    const Match m = R::body::match(*this, n, pos);
    --depth_;
    memo_[key] = Entry{m.end, m.matched, n};
    store_.set_node(n, m.matched, pos, m.end);
    store_.connect(parent, n);
    return m;
  }

 private:
  struct Entry {
    std::uint32_t end;
    bool matched;
    std::uint32_t node;
  };

  const Source& source_;
  FullStore& store_;
  ParseLimits limits_;
  std::unordered_map<std::uint64_t, Entry> memo_;
  std::uint32_t depth_ = 0;
  bool abandoned_ = false;
};

// parse() through the reference engine.
inline Result<Publisher, ParseFailure> reference_parse(std::string_view text,
                                                       const ParseLimits& limits = {}) {
  if (text.size() > 0xFFFFFFFFu) return ParseFailure{false, 0};
  const Source source(text);
  FullStore store;
  if (source.length > 1) store.reserve(std::size_t{source.length} * 41 / 64);
  const std::uint32_t root = store.add_node(Rules::Grammar);
  store.set_node(root, true, 0, 0);
  ReferenceContext cx(source, store, limits);
  const Match m = cx.call_rule<grammar::Grammar>(root, 0);
  if (cx.abandoned()) return ParseFailure{false, 0};
  if (!m.matched || m.end != source.length) return ParseFailure{m.matched, m.end};
  return store.compact();
}

}  // namespace kelvane::testing

// Test support for the collector tests: builds a parse tree from a compact dump
// such as "structure[0,20]{type_dec[7,8] variable_declaration[10,18]{type_ref[10,15]}}",
// so that trees the grammar never produces can be handed to the collectors.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "collect/fidl_error.h"
#include "common/result.h"
#include "parser/publisher.h"
#include "parser/rules.h"

namespace kelvane::testing {

namespace detail {

inline Rules rule_by_name(std::string_view name) {
  for (int r = 0; r < kRuleCount; ++r) {
    if (rule_name(static_cast<Rules>(r)) == name) return static_cast<Rules>(r);
  }
  ADD_FAILURE() << "unknown rule in tree dump: " << name;
  return Rules::Grammar;
}

inline std::uint32_t read_number(std::string_view dump, std::size_t& at) {
  std::uint32_t value = 0;
  while (at < dump.size() && dump[at] >= '0' && dump[at] <= '9') {
    value = value * 10 + static_cast<std::uint32_t>(dump[at++] - '0');
  }
  return value;
}

inline void expect_char(std::string_view dump, std::size_t& at, char c) {
  if (at < dump.size() && dump[at] == c) {
    ++at;
  } else {
    ADD_FAILURE() << "tree dump: expected '" << c << "' at " << at << " in " << dump;
    at = dump.size();
  }
}

// Reads one node (and its children) at `at` and appends it, in pre-order,
// below the node opened last.
inline void read_node(std::string_view dump, std::size_t& at, ParseTreeBuilder& tree) {
  const std::size_t name_start = at;
  while (at < dump.size() && dump[at] != '[') ++at;
  const Rules rule = rule_by_name(dump.substr(name_start, at - name_start));
  expect_char(dump, at, '[');
  const std::uint32_t start = read_number(dump, at);
  expect_char(dump, at, ',');
  const std::uint32_t end = read_number(dump, at);
  expect_char(dump, at, ']');
  const std::uint32_t node = tree.open(rule, start);
  if (at < dump.size() && dump[at] == '{') {
    ++at;
    while (at < dump.size() && dump[at] != '}') {
      if (dump[at] == ' ') {
        ++at;
        continue;
      }
      read_node(dump, at, tree);
    }
    expect_char(dump, at, '}');
  }
  tree.close(node, end);
}

}  // namespace detail

// A tree in the shape the parse entry returns: node 0 is the root record and
// the dumped node, numbered 1, is its only child; the rest follow in pre-order.
inline Publisher tree_from_dump(std::string_view dump) {
  Publisher tree;
  ParseTreeBuilder builder(tree, 16);
  std::size_t at = 0;
  detail::read_node(dump, at, builder);
  builder.finish();
  EXPECT_EQ(at, dump.size()) << "trailing text in tree dump: " << dump;
  return tree;
}

// "ok", or the message of the error the operation returned.
template <class T, class E>
std::string outcome(const Result<T, E>& result) {
  return result.ok() ? std::string("ok") : result.error().message();
}

}  // namespace kelvane::testing

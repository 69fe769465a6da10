// The node store: rule names, compaction of a full store (failed and empty
// nodes dropped with everything below them, a node listed under two parents
// copied under each), reading parsed trees and extending their general form,
// node_text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "full_store.h"
#include "parser_test_support.h"

namespace kelvane::testing {
namespace {

TEST(RuleName, SpelledAsTheGrammar) {
  const std::pair<int, const char*> cases[] = {
      {0, "Grammar"}, {1, "annotation"},         {11, "enum_value"}, {12, "enumeration"},
      {15, "float"},  {26, "multiline_comment"}, {36, "typedef"},    {40, "wildcard"}};
  for (const auto& [value, name] : cases) {
    EXPECT_EQ(rule_name(static_cast<Rules>(value)), name) << value;
  }
}

struct NodeSketch {
  Rules rule;
  bool result;
  std::uint32_t start;
  std::uint32_t end;
};

// A full store: node 0 is the root record, then one node per sketch; `edges`
// lists (parent, child) in attach order.
FullStore full_store(const std::vector<NodeSketch>& nodes,
                     const std::vector<std::pair<std::uint32_t, std::uint32_t>>& edges) {
  FullStore store;
  store.set_node(store.add_node(Rules::Grammar), true, 0, 0);
  for (const NodeSketch& s : nodes)
    store.set_node(store.add_node(s.rule), s.result, s.start, s.end);
  for (const auto& [parent, child] : edges) store.connect(parent, child);
  return store;
}

TEST(Compact, KeepsMatchedNonEmptyNodesReachableFromTheRoot) {
  const FullStore store = full_store(
      {
          {Rules::Grammar, true, 0, 20},         // 1
          {Rules::comment, false, 0, 0},         // 2 failed
          {Rules::package, true, 0, 9},          // 3
          {Rules::type_ref, true, 8, 9},         // 4 listed under 3 and 5
          {Rules::interface, true, 10, 20},      // 5
          {Rules::sign, true, 10, 10},           // 6 empty, has a matched child
          {Rules::digits, true, 10, 12},         // 7 below an empty node
          {Rules::method, false, 12, 12},        // 8 failed, has a matched child
          {Rules::variable_name, true, 12, 13},  // 9 below a failed node
          {Rules::close_bracket, true, 19, 20},  // 10
          {Rules::open_bracket, true, 30, 31},   // 11 not reachable
      },
      {{3, 4}, {1, 2}, {1, 3}, {6, 7}, {8, 9}, {5, 6}, {5, 4}, {5, 8}, {5, 10}, {1, 5}, {0, 1}});
  const Publisher tree = store.compact();
  EXPECT_EQ(dump(tree),
            "Grammar[0,20]{package[0,9]{type_ref[8,9]} "
            "interface[10,20]{type_ref[8,9] close_bracket[19,20]}}");
  ASSERT_EQ(tree.size(), 7u);
  const Node& root = tree.node(0);
  EXPECT_EQ(root.rule, Rules::Grammar);
  EXPECT_TRUE(root.result);
  EXPECT_EQ(root.end, 0u);
  for (std::uint32_t n = 0; n < tree.size(); ++n) EXPECT_EQ(tree.node(n).id, n);
  EXPECT_EQ(tree.child_count(1), 2u);
  EXPECT_EQ(tree.child_count(4), 2u);
  EXPECT_EQ(tree.child_count(6), 0u);
}

TEST(Compact, EmptyAndRootOnlyStores) {
  EXPECT_EQ(FullStore().compact().size(), 1u);
  const Publisher tree = full_store({{Rules::Grammar, false, 0, 0}}, {{0, 1}}).compact();
  EXPECT_EQ(tree.size(), 1u);
  EXPECT_TRUE(tree.children(0).empty());
}

TEST(Compact, DeepChainDoesNotRecurse) {
  // A chain far deeper than any call stack would allow a recursive copy.
  constexpr std::uint32_t kDepth = 200'000;
  FullStore store;
  store.set_node(store.add_node(Rules::Grammar), true, 0, 0);
  for (std::uint32_t i = 1; i <= kDepth; ++i) {
    store.set_node(store.add_node(Rules::integer), true, i, i + 1);
    store.connect(i - 1, i);
  }
  const Publisher tree = store.compact();
  ASSERT_EQ(tree.size(), kDepth + 1);
  EXPECT_EQ(tree.child_count(kDepth - 1), 1u);
  EXPECT_EQ(tree.child_count(kDepth), 0u);
}

TEST(PublisherForms, ParsedTreeCanBeExtended) {
  // The general form of a tree handed out by parse() holds the same tree;
  // adding to it keeps what was there and attaches the new node where asked.
  std::optional<Publisher> tree = parse_reporting("package a.b // c");
  ASSERT_TRUE(tree.has_value());
  const std::string before = dump(*tree);
  EXPECT_EQ(before, "Grammar[0,16]{package[0,16]{type_ref[8,11] comment[12,16]}}");
  FullStore store(*tree);
  EXPECT_EQ(dump(store), before);
  const std::uint32_t extra = store.add_node(Rules::wildcard);
  store.set_node(extra, true, 11, 13);
  store.connect(2, extra);
  EXPECT_EQ(dump(store),
            "Grammar[0,16]{package[0,16]{type_ref[8,11] comment[12,16] wildcard[11,13]}}");
  EXPECT_EQ(store.child_count(2), 3u);
  EXPECT_EQ(dump(*tree), before);
}

TEST(LargeStore, DenseTextGrowsTheStore) {
  // Two nodes per two bytes: far denser than the store reserves up front, and
  // large enough for the store to live in mappings of its own. The tree is
  // known exactly.
  constexpr std::uint32_t kValues = 1'500'000;
  std::string text = "package a\ninterface I { enumeration E { ";
  const auto first_value = static_cast<std::uint32_t>(text.size());
  for (std::uint32_t i = 0; i < kValues; ++i) text += "A ";
  text += "} }";
  std::optional<Publisher> tree = parse_reporting(text);
  ASSERT_TRUE(tree.has_value());
  // root, Grammar, package, type_ref, interface, variable_name, open_bracket,
  // enumeration, type_dec, open_bracket, two per value, two close_brackets.
  ASSERT_EQ(tree->size(), 12 + 2 * kValues);
  const std::uint32_t enumeration = 7;
  ASSERT_EQ(tree->node(enumeration).rule, Rules::enumeration);
  EXPECT_EQ(tree->child_count(enumeration), 3 + kValues);
  const std::uint32_t last_value = tree->size() - 4;
  const Node& last = tree->node(last_value);
  EXPECT_EQ(last.rule, Rules::enum_value);
  EXPECT_EQ(last.start, first_value + 2 * (kValues - 1));
  EXPECT_EQ(last.end, last.start + 2);
  EXPECT_EQ(tree->node(last_value + 1).rule, Rules::variable_name);

  // Copies are equal; extending a copy leaves the original alone.
  Publisher copy = *tree;
  ASSERT_EQ(copy.size(), tree->size());
  std::uint32_t differing = 0;
  for (std::uint32_t n = 0; n < copy.size(); ++n) {
    const Node& a = copy.node(n);
    const Node& b = tree->node(n);
    differing += a.id != b.id || a.start != b.start || a.end != b.end || a.rule != b.rule ||
                 copy.child_count(n) != tree->child_count(n);
  }
  EXPECT_EQ(differing, 0u);
  FullStore extended(copy);
  const std::uint32_t extra = extended.add_node(Rules::comment);
  extended.set_node(extra, true, 0, 1);
  extended.connect(last_value, extra);
  EXPECT_EQ(extended.child_count(last_value), 2u);
  EXPECT_EQ(copy.child_count(last_value), 1u);
  EXPECT_EQ(tree->child_count(last_value), 1u);
  EXPECT_EQ(extended.child_count(enumeration), 3 + kValues);
  Publisher moved = std::move(*tree);
  EXPECT_EQ(moved.size(), 12 + 2 * kValues);
}

struct TextCase {
  std::uint32_t start;
  std::uint32_t end;
  const char* text;
};

TEST(NodeText, CopiesTheSpan) {
  const std::string source = "package \"p\xC3\xA9\"";
  const TextCase cases[] = {
      {0, 7, "package"}, {8, 12, "\"p\xC3\xA9"}, {8, 13, "\"p\xC3\xA9\""}, {13, 13, ""}};
  for (const TextCase& c : cases) {
    EXPECT_EQ(node_text(Node{0, c.start, c.end, Rules::file_path, true}, source), c.text);
  }
}

TEST(NodeTextDeathTest, RejectsReversedAndSplitSpans) {
  const std::string source = "a\xC3\xA9z";
  EXPECT_DEATH(node_text(Node{0, 3, 2, Rules::type_ref, true}, source), "start <= node.end");
  EXPECT_DEATH(node_text(Node{0, 2, 4, Rules::type_ref, true}, source), "on_char_boundary");
  EXPECT_DEATH(node_text(Node{0, 0, 2, Rules::type_ref, true}, source), "on_char_boundary");
  EXPECT_DEATH(node_text(Node{0, 0, 9, Rules::type_ref, true}, source), "on_char_boundary");
}

}  // namespace
}  // namespace kelvane::testing

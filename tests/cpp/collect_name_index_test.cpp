// Name uniqueness in long lists: the index behind push_unique_by_name and
// push_unique_field must find exactly what a scan from the front would find,
// before and after it switches from scanning to its table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collect/collectors.h"
#include "collect/name_index.h"

namespace kelvane {
namespace {

std::string name_of(char prefix, int i) {
  std::string name(1, prefix);
  name += std::to_string(i);
  return name;
}

// The names prefix0 .. prefix<count - 1>, built in full before any record
// views one of them (records hold views, not copies).
std::vector<std::string> names_of(char prefix, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(name_of(prefix, i));
  return names;
}

class NameIndexTest : public ::testing::TestWithParam<int> {};

TEST_P(NameIndexTest, FindsEveryNameAndNoOther) {
  const int size = GetParam();
  const std::vector<std::string> texts = names_of('n', size);
  RecordStore store;
  StoreVector<Structure> list(store);
  NameIndex names;
  for (int i = 0; i < size; ++i) {
    Structure s;
    s.name = texts[static_cast<std::size_t>(i)];
    s.start_position = static_cast<std::uint32_t>(i);
    ASSERT_TRUE(push_unique_by_name(list, std::move(s), names).ok());
  }
  ASSERT_EQ(list.size(), static_cast<std::size_t>(size));
  for (int i = 0; i < size; ++i) {
    EXPECT_EQ(names.find(list, name_of('n', i)), static_cast<std::uint32_t>(i));
  }
  // Prefixes, extensions and the empty name are other names.
  for (const char* absent : {"", "n", "n-1", "N0", "n00"}) {
    EXPECT_EQ(names.find(list, absent), kNoIndex) << absent;
  }
  EXPECT_EQ(names.find(list, name_of('n', size)), kNoIndex);

  // A clash with the first, a middle and the last record reports that record.
  for (int clash : {0, size / 2, size - 1}) {
    Structure again;
    again.name = texts[static_cast<std::size_t>(clash)];
    Status pushed = push_unique_by_name(list, std::move(again), names);
    ASSERT_FALSE(pushed.ok());
    const auto& error = std::get<errors::DuplicateStructure>(pushed.error().payload());
    EXPECT_EQ(error.first.start_position, static_cast<std::uint32_t>(clash));
    EXPECT_EQ(error.second.name, name_of('n', clash));
    EXPECT_EQ(list.size(), static_cast<std::size_t>(size));
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, NameIndexTest,
                         ::testing::Values(1, NameIndex::kScanLimit - 1, NameIndex::kScanLimit,
                                           NameIndex::kScanLimit + 1, 100, 5000));

TEST(NameIndex, FieldsOfALongStructure) {
  const std::vector<std::string> texts = names_of('f', 300);
  RecordStore store;
  StoreVector<VariableDeclaration> fields(store);
  NameIndex names;
  for (const std::string& text : texts) {
    VariableDeclaration field;
    field.name = text;
    ASSERT_TRUE(push_unique_field(fields, std::move(field), names).ok());
  }
  VariableDeclaration again;
  again.name = "f17";
  Status pushed = push_unique_field(fields, std::move(again), names);
  ASSERT_FALSE(pushed.ok());
  EXPECT_EQ(pushed.error().message(), "The Field: 'f17' already exists!");
  EXPECT_EQ(fields.size(), 300u);
}

}  // namespace
}  // namespace kelvane

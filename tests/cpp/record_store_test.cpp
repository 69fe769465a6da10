// The block store of a file's lists, and the lifetime of records that view it.
#include "collect/record_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "collect/render.h"
#include "load/load.h"

namespace kelvane {
namespace {

// Lists of many sizes, added to one store until it has needed several
// blocks (one list larger than any block before it), keep their records, in
// order and aligned, however many lists came after them.
TEST(RecordStore, ListsKeepTheirRecordsAcrossBlocks) {
  RecordStore store(64);
  std::vector<std::vector<EnumValue>> wanted;
  std::vector<List<EnumValue>> lists;
  for (std::uint32_t size : {0u, 1u, 2u, 3u, 17u, 100u, 5000u, 1u, 0u, 64u, 20000u, 7u}) {
    std::vector<EnumValue> values(size);
    for (std::uint32_t i = 0; i < size; ++i) {
      values[i].start_position = size;
      values[i].end_position = i;
      values[i].value = std::uint64_t{size} << 32 | i;
    }
    lists.push_back(store.copy(values));
    wanted.push_back(std::move(values));
  }
  for (std::size_t k = 0; k < lists.size(); ++k) {
    const List<EnumValue>& list = lists[k];
    ASSERT_EQ(list.size(), wanted[k].size());
    EXPECT_EQ(list.empty(), wanted[k].empty());
    if (list.empty()) continue;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(list.begin()) % alignof(EnumValue), 0u);
    for (std::uint32_t i = 0; i < list.size(); ++i) {
      ASSERT_EQ(list[i].start_position, wanted[k][i].start_position);
      ASSERT_EQ(list[i].end_position, i);
      ASSERT_EQ(list[i].value, wanted[k][i].value);
    }
    EXPECT_EQ(&list.back(), list.end() - 1);
  }
}

std::string rendered_interfaces(const FidlFile& file) {
  std::string out;
  for (const Interface& i : file.interfaces) render(out, i);
  return out;
}

// A copy of a loaded file shares its store: it stays whole when the file it
// was copied from is gone (the sanitizer build sees any read of freed lists).
TEST(RecordStore, CopyOfAFileOutlivesTheOriginal) {
  const std::string text =
      "package p\n"
      "interface I {\n"
      "  <** @description: d **>\n"
      "  method m { in { UInt8 a } out { String[] b } }\n"
      "  enumeration E { A = 1 B }\n"
      "}\n";
  std::string before;
  FidlFile copy;
  {
    Result<FidlFile> loaded = load_text(text);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    before = rendered_interfaces(loaded.value());
    copy = loaded.value();
  }
  EXPECT_EQ(rendered_interfaces(copy), before);
  EXPECT_NE(before.find("String"), std::string::npos);
}

// The records that a duplicate error carries view the text and the store of
// the file that failed, which only the error keeps alive; its message shows
// them whole.
TEST(RecordStore, DuplicateErrorKeepsItsRecordsAlive) {
  Result<FidlFile> loaded = load_text(
      "package p\n"
      "interface A { method m { in { UInt8 first } } }\n"
      "interface A { method n { out { UInt16 second } } }\n");
  ASSERT_FALSE(loaded.ok());
  const FidlError error = loaded.error();
  loaded = load_text("package q\n");
  const std::string message = error.message();
  EXPECT_NE(message.find("\"first\""), std::string::npos) << message;
  EXPECT_NE(message.find("\"second\""), std::string::npos) << message;
}

}  // namespace
}  // namespace kelvane

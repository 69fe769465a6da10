// Text interpretation in the collectors: number conversion of enumerator
// values and version numbers, type references, dotted names and quoted paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "collect/collectors.h"
#include "collect_support.h"

namespace kelvane {
namespace {

// One table row: the text handed to convert_integer, and either the value it must yield or, when
// empty, the requirement that conversion fails with the exact message checked below.
struct IntegerCase {
  const char* text;
  std::optional<std::uint64_t> value;  // absent: IntegerConversionFailed
};

// Googletest prints a failing parameter through this overload; only the input is shown, in quotes,
// so rows such as "", " 1" and "1 " stay distinguishable in the output.
void PrintTo(const IntegerCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class ConvertIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(ConvertIntegerTest, Converts) {
  const IntegerCase& c = GetParam();
  Result<std::uint64_t> result = convert_integer(c.text);
  if (c.value) {
    // The streamed text is evaluated only when the assertion fails, so error() is read only for a
    // failed result, and value() in the other branch only for an unexpected success.
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(result.value(), *c.value);
  } else {
    ASSERT_FALSE(result.ok()) << result.value();
    // The whole text, unescaped, between the quotes.
    EXPECT_EQ(result.error().message(),
              "Could not convert '" + std::string(c.text) + "' to an Integer.");
  }
}

// Worked boundaries: 18446744073709551615 is 2^64−1 and converts, one more fails; "0x1" with
// sixteen zeros and a 1 with 64 binary zeros are both 2^64 and fail. Leading zeros never count
// toward overflow and never mean octal ("010" is 10). A single "+" may follow the radix prefix
// ("0x+10" is 16) but not precede it ("+0x1" fails). Prefixes must be lowercase, while hex digits
// may be either case.
INSTANTIATE_TEST_SUITE_P(
    Table, ConvertIntegerTest,
    ::testing::Values(
        // decimal
        IntegerCase{"0", 0u}, IntegerCase{"15", 15u}, IntegerCase{"+7", 7u},
        IntegerCase{"010", 10u}, IntegerCase{"000000000000000000000000000001", 1u},
        IntegerCase{"18446744073709551615", UINT64_MAX},
        IntegerCase{"18446744073709551616", std::nullopt},
        IntegerCase{"99999999999999999999", std::nullopt},
        // hexadecimal
        IntegerCase{"0x1F", 31u}, IntegerCase{"0x1f", 31u}, IntegerCase{"0x+10", 16u},
        IntegerCase{"0xffffffffffffffff", UINT64_MAX},
        IntegerCase{"0x00000000000000000000ffffffffffffffff", UINT64_MAX},
        IntegerCase{"0x10000000000000000", std::nullopt}, IntegerCase{"0X1F", std::nullopt},
        IntegerCase{"0x", std::nullopt}, IntegerCase{"0xg", std::nullopt},
        IntegerCase{"0xZZ", std::nullopt}, IntegerCase{"+0x1", std::nullopt},
        // binary
        IntegerCase{"0b101", 5u}, IntegerCase{"0b+1", 1u},
        IntegerCase{"0b1111111111111111111111111111111111111111111111111111111111111111",
                    UINT64_MAX},
        IntegerCase{"0b10000000000000000000000000000000000000000000000000000000000000000",
                    std::nullopt},
        IntegerCase{"0b102", std::nullopt}, IntegerCase{"0B1", std::nullopt},
        // no sign but one "+", nothing around the digits
        IntegerCase{"-1", std::nullopt}, IntegerCase{"-0", std::nullopt},
        IntegerCase{"+", std::nullopt}, IntegerCase{"++1", std::nullopt},
        IntegerCase{"", std::nullopt}, IntegerCase{"1.5", std::nullopt},
        IntegerCase{"1e3", std::nullopt}, IntegerCase{" 1", std::nullopt},
        IntegerCase{"1 ", std::nullopt}, IntegerCase{"+ 5", std::nullopt}));

// A type_ref tree given as a dump whose positions index into source; type_n is the expected name,
// or nullptr when reading must fail, and is_array is only checked on success.
struct TypeRefCase {
  const char* source;
  const char* tree;
  const char* type_n;  // nullptr: rejected
  bool is_array;
};

void PrintTo(const TypeRefCase& c, std::ostream* os) {
  *os << c.tree;
}

class ReadTypeRefTest : public ::testing::TestWithParam<TypeRefCase> {};

TEST_P(ReadTypeRefTest, Reads) {
  const TypeRefCase& c = GetParam();
  const Publisher tree = testing::tree_from_dump(c.tree);
  // The 1 is the index of the dumped type_ref node, which tree_from_dump places directly below the
  // root record at 0.
  Result<TypeRef> ref = read_type_ref(c.source, tree, 1);
  if (c.type_n == nullptr) {
    ASSERT_FALSE(ref.ok());
    // The expected message names the node kind that was found and the rule it was found under.
    EXPECT_EQ(ref.error().message(), "Unexpected Node: comment in 'TypeDef::type_ref'!");
    return;
  }
  ASSERT_TRUE(ref.ok()) << ref.error().message();
  EXPECT_EQ(ref.value().type_n, c.type_n);
  EXPECT_EQ(ref.value().is_array, c.is_array);
}

// The name is the source text from the start of type_ref up to where the last array node begins:
// "A[][]" has its last array at 3, giving "A[]". A multiline comment nested inside the array node
// is accepted, while a comment node directly under type_ref rejects the whole reference.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadTypeRefTest,
    ::testing::Values(
        TypeRefCase{"a.b.C", "type_ref[0,5]", "a.b.C", false},
        TypeRefCase{"UInt8[]", "type_ref[0,7]{array[5,7]}", "UInt8", true},
        TypeRefCase{"UInt8 /*x*/ [ ]", "type_ref[0,15]{array[5,15]{multiline_comment[6,11]}}",
                    "UInt8", true},
        // The name ends where the LAST array starts.
        TypeRefCase{"A[][]", "type_ref[0,5]{array[1,3] array[3,5]}", "A[]", true},
        TypeRefCase{"A[]//", "type_ref[0,5]{array[1,3] comment[3,5]}", nullptr, false}));

struct SplitCase {
  const char* text;
  std::vector<std::string_view> pieces;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class SplitAtDotsTest : public ::testing::TestWithParam<SplitCase> {};

// Every dot splits, including leading, trailing and adjacent ones, so n dots always give n+1
// pieces: ".a..b." has four dots and yields five pieces, three of them empty, and "" yields one
// empty piece. Blanks and brackets stay inside their piece.
TEST_P(SplitAtDotsTest, KeepsEmptyPieces) {
  EXPECT_EQ(split_at_dots(GetParam().text), GetParam().pieces);
}

INSTANTIATE_TEST_SUITE_P(Table, SplitAtDotsTest,
                         ::testing::Values(SplitCase{"a", {"a"}},
                                           SplitCase{"a.b.c", {"a", "b", "c"}}, SplitCase{"", {""}},
                                           SplitCase{".", {"", ""}},
                                           SplitCase{".a..b.", {"", "a", "", "b", ""}},
                                           SplitCase{"a.b []", {"a", "b []"}}));

// Exactly one byte is removed from each end and nothing is unescaped: the backslash survives, as
// do a raw newline and the two bytes of a UTF-8 character, and two bare quotes leave an empty
// string.
TEST(StripQuotes, DropsFirstAndLastByteOnly) {
  EXPECT_EQ(strip_quotes("\"dir/types.fidl\""), "dir/types.fidl");
  EXPECT_EQ(strip_quotes("\"a\\b \""), "a\\b ");
  EXPECT_EQ(strip_quotes("\"\""), "");
  EXPECT_EQ(strip_quotes("\"\n\xc3\xa9\""), "\n\xc3\xa9");
}

}  // namespace
}  // namespace kelvane

// UTF-8 validation, decoding of maximal subparts and lossy decoding.
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvane {
namespace {

// Holds one expectation for is_valid_utf8: a case name used as the test-name suffix, the raw
// bytes, and whether the whole byte string is well-formed.
struct ValidityCase {
  const char* name;
  std::string bytes;
  bool valid;
};

// Long enough to take the word-at-a-time ASCII path before the interesting byte.
const std::string kAscii40(40, 'a');

// The valid rows probe the edges of each encoding length and the surrogate gap. The invalid rows
// cover overlong forms, surrogates, values above U+10FFFF, stray bytes and truncation. Cases built
// on kAscii40 put the byte being tested after the long ASCII run.
const ValidityCase kValidityCases[] = {
    {"empty", "", true},
    {"ascii", "hello, world", true},
    {"nul_is_valid", std::string("a\0b", 3), true},
    {"two_byte_lowest", "\xC2\x80", true},
    {"two_byte_highest", "\xDF\xBF", true},
    {"three_byte_lowest", "\xE0\xA0\x80", true},
    {"before_surrogates", "\xED\x9F\xBF", true},
    {"after_surrogates", "\xEE\x80\x80", true},
    {"bmp_highest", "\xEF\xBF\xBF", true},
    {"four_byte_lowest", "\xF0\x90\x80\x80", true},
    {"highest_code_point", "\xF4\x8F\xBF\xBF", true},
    {"mixed_after_long_ascii", kAscii40 + "\xC3\xA9" + kAscii40 + "\xF0\x9F\x98\x80", true},
    {"overlong_two_byte_c0", "\xC0\x80", false},
    {"overlong_two_byte_c1", "\xC1\xBF", false},
    {"overlong_three_byte", "\xE0\x9F\xBF", false},
    {"overlong_four_byte", "\xF0\x8F\xBF\xBF", false},
    {"surrogate_low_end", "\xED\xA0\x80", false},
    {"surrogate_high_end", "\xED\xBF\xBF", false},
    {"above_max_f4", "\xF4\x90\x80\x80", false},
    {"above_max_f5", "\xF5\x80\x80\x80", false},
    {"byte_ff", "\xFF", false},
    {"lone_continuation", "\x80", false},
    {"truncated_two_byte", "\xC3", false},
    {"truncated_three_byte", "\xE2\x82", false},
    {"truncated_four_byte", "\xF0\x9F\x98", false},
    {"continuation_missing_mid_text",
     "\xE2\x82"
     "a",
     false},
    {"invalid_after_long_ascii", kAscii40 + "\x80", false},
    {"truncated_at_end_after_long_ascii", kAscii40 + "\xE2\x82", false},
    {"invalid_inside_ascii_word", "abcdefg\xFFhijklmnopqrstuvwxyz", false},
};

class ValidityTest : public testing::TestWithParam<ValidityCase> {};

// Checks only the overall verdict, not where the first bad byte sits.
TEST_P(ValidityTest, MatchesWellFormedness) {
  EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid);
}

// The lambda uses each case's name as the test-name suffix. GoogleTest requires these suffixes to
// be unique and made only of letters, digits and underscores, so new rows must keep to that.
INSTANTIATE_TEST_SUITE_P(Utf8, ValidityTest, testing::ValuesIn(kValidityCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Describes a single decode_next call at offset 0. length is the number of bytes consumed: the
// whole character when valid, or the maximal ill-formed subpart when not.
struct DecodeCase {
  const char* name;
  std::string bytes;
  char32_t code_point;
  std::uint32_t length;
  bool valid;
};

// Invalid rows show that consumption stops at the first byte that cannot continue a sequence. For
// example, E2 82 followed by 'A' yields length 2, because 82 is an allowed continuation after E2
// but 'A' is not. E0 80 yields length 1, since E0 needs a second byte in A0..BF.
const DecodeCase kDecodeCases[] = {
    {"ascii", "A", U'A', 1, true},
    {"two_byte", "\xC3\xA9", U'\u00E9', 2, true},
    {"three_byte", "\xE2\x82\xAC", U'\u20AC', 3, true},
    {"four_byte", "\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
    {"invalid_lead_is_one_byte", "\xC0\xAF", 0, 1, false},
    {"continuation_is_one_byte", "\xBF\xBF", 0, 1, false},
    {"e0_then_low_byte_is_one_byte", "\xE0\x80\xBF", 0, 1, false},
    {"ed_then_surrogate_range_is_one_byte", "\xED\xA0\x80", 0, 1, false},
    {"f4_above_max_is_one_byte", "\xF4\x90\x80\x80", 0, 1, false},
    {"truncated_three_byte_is_two",
     "\xE2\x82"
     "A",
     0, 2, false},
    {"truncated_four_byte_is_three",
     "\xF0\x9F\x98"
     "A",
     0, 3, false},
    {"truncated_at_end", "\xF1\x80", 0, 2, false},
};

class DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, DecodesOneCharacterOrMaximalSubpart) {
  const DecodeCase& c = GetParam();
  // Always decodes from offset 0, so each case tests only the first character of its bytes.
  const DecodedChar d = decode_next(c.bytes, 0);
  EXPECT_EQ(d.valid, c.valid);
  EXPECT_EQ(d.length, c.length);
  // code_point is compared only for valid results, because the 0 in invalid rows is not an
  // expected output.
  if (c.valid) {
    EXPECT_EQ(d.code_point, c.code_point);
  }
}

INSTANTIATE_TEST_SUITE_P(Utf8, DecodeTest, testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// R is the UTF-8 encoding of the replacement character, spliced into the expected strings by
// literal concatenation.
#define R "\xEF\xBF\xBD"  // U+FFFD

struct LossyCase {
  const char* name;
  std::string bytes;
  std::string text;
};

// The first four are the worked examples of U+FFFD substitution in the Unicode
// standard's chapter on conformance; Python's bytes.decode("utf-8", "replace")
// gives the same results.
const LossyCase kLossyCases[] = {
    {"mixed_subparts", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     "a" R R R "b" R "c" R R "d"},
    {"non_shortest_forms", "\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41", R R R R R R R R "A"},
    {"surrogates", "\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", R R R R R R R R "A"},
    {"above_max_and_ff", "\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42", R R R R R "A" R R "B"},
    {"truncated_sequences", "\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", R R R R "A"},
    {"valid_unchanged", "proj/\xC3\xA9t\xC3\xA9/a.fidl", "proj/\xC3\xA9t\xC3\xA9/a.fidl"},
    {"latin1_path", "proj/\xE9t\xE9.fidl", "proj/" R "t" R ".fidl"},
    {"truncated_at_end", "a\xF0\x9F\x98", "a" R},
    {"empty", "", ""},
};

#undef R

class LossyTest : public testing::TestWithParam<LossyCase> {};

// Compares the entire output string, so both the count and the position of every replacement
// matter.
TEST_P(LossyTest, ReplacesEachMaximalSubpart) {
  EXPECT_EQ(decode_lossy(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Utf8, LossyTest, testing::ValuesIn(kLossyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Encodes each code point, then checks that the result is valid, decodes back to the same value,
// and uses exactly as many bytes as append_utf8 wrote.
TEST(Utf8, AppendUtf8RoundTripsThroughDecodeAtEveryLengthBoundary) {
  // Covers the lowest and highest value of every encoding length, plus the values just below and
  // just above the surrogate range.
  for (char32_t cp : {U'\0', U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uD7FF', U'\uE000',
                      U'\uFFFF', U'\U00010000', U'\U0010FFFF'}) {
    std::string s;
    append_utf8(s, cp);
    // ASSERT stops the test on an invalid encoding; the hex streamed after it names the failing
    // code point.
    ASSERT_TRUE(is_valid_utf8(s)) << std::hex << static_cast<std::uint32_t>(cp);
    const DecodedChar d = decode_next(s, 0);
    EXPECT_TRUE(d.valid);
    EXPECT_EQ(d.code_point, cp);
    EXPECT_EQ(d.length, s.size());
  }
}

}  // namespace
}  // namespace kelvane

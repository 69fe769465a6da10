// The evaluator's integers and values: a table of texts read alone
// (eval::evaluate_text) with the value they give as a golden rendering, and
// the arithmetic of BigInt against known decimal results.
#include <gtest/gtest.h>

#include <string>

#include "eval/bigint.h"
#include "eval/value.h"

namespace kelvane::eval {
namespace {

// A compact rendering: integers in decimal, reals, true/false, "text",
// [a,b], [k=>v], {f:v}; "none" for no value.
std::string golden(const ValuePtr& v) {
  // A null result renders as "none", which is what the table expects for texts that give no value,
  // such as "7 / 0" or "1 == true".
  if (v == nullptr) return "none";
  switch (v->kind) {
    case Value::Kind::Integer: return v->integer.to_string();
    case Value::Kind::Real: return describe(*v);
    case Value::Kind::Boolean: return v->boolean ? "true" : "false";
    // Text is quoted but not escaped, so a string holding a quote and a line feed renders with a
    // bare quote and a real line feed, as the escape row expects.
    case Value::Kind::String: return "\"" + v->text + "\"";
    case Value::Kind::List: {
      std::string out = "[";
      for (std::size_t i = 0; i < v->items.size(); ++i) out += (i ? "," : "") + golden(v->items[i]);
      return out + "]";
    }
    case Value::Kind::Map: {
      std::string out = "[";
      for (std::size_t i = 0; i < v->pairs.size(); ++i)
        out += (i ? "," : "") + golden(v->pairs[i].first) + "=>" + golden(v->pairs[i].second);
      return out + "]";
    }
    case Value::Kind::Struct: {
      std::string out = "{";
      // Fields render in stored order; the table's { a: 1, b: ..., a: 2 } expects
      // {a:2,b:{c:true}}, a repeated name keeping its first place but the last value.
      for (std::size_t i = 0; i < v->fields.size(); ++i)
        out += (i ? "," : "") + v->fields[i].first + ":" + golden(v->fields[i].second);
      return out + "}";
    }
  }
  return "?";
}

struct TextCase {
  const char* text;
  const char* value;
};

class EvaluateText : public ::testing::TestWithParam<TextCase> {};

TEST_P(EvaluateText, GivesItsValue) {
  EXPECT_EQ(golden(evaluate_text(GetParam().text)), GetParam().value) << GetParam().text;
}

// Division truncates toward zero ("-7 / 2" gives -3, not -4), and a product such as
// 0xFFFFFFFFFFFFFFFF * 0x10 must pass 64 bits without wrapping.
const TextCase kTexts[] = {
    {"1 + 2 * 3", "7"},
    {"(1 + 2) * 3", "9"},
    {"-7 / 2", "-3"},
    {"7 / -2", "-3"},
    {"7 / 0", "none"},
    {"0x10 + 0b101", "21"},
    {"0xFFFFFFFFFFFFFFFF * 0x10", "295147905179352825840"},
    {"18446744073709551616 / 4294967296", "4294967296"},
    {"340282366920938463463374607431768211456 / 18446744073709551617", "18446744073709551615"},
    {"-9223372036854775808 - 1", "-9223372036854775809"},
    {"1.5d / 3", "0.5"},
    {"1 + 0.5f", "1.5"},
    {"'a' < 'b'", "true"},
    {"1 == 1.0", "true"},
    {"1 == true", "none"},
    {"!(1 < 2) || true && false", "false"},
    {"\"a\\\"b\\n\"", "\"a\"b\n\""},
    {"[1, [2, 3]]", "[1,[2,3]]"},
    {"[1 => 'one', 2 => 'two']", "[1=>\"one\",2=>\"two\"]"},
    {"[1 => 2, 3]", "none"},
    {"[[1] => 2]", "none"},
    {"{ a: 1, b: { c: true }, a: 2 }", "{a:2,b:{c:true}}"},
    {"Name + 1", "none"},
    {"errorval", "none"},
    {"1 2", "none"},
    {"1 +", "none"},
};

INSTANTIATE_TEST_SUITE_P(Table, EvaluateText, ::testing::ValuesIn(kTexts));

// Quotients checked against the product: q * b + r == a with |r| < |b|, for
// divisors of one and of several limbs (the normalising long division).
TEST(BigIntDivision, QuotientTimesDivisorGivesBackTheDividend) {
  // The values sit on limb edges (2^32 - 1, 2^32, 2^64 - 1, 2^96 - 1, 2^128 + 1) plus one of 60
  // digits, and every pair is divided both ways.
  const char* numbers[] = {"1", "7", "4294967295", "4294967296", "18446744073709551615",
                           "79228162514264337593543950335", "340282366920938463463374607431768211457",
                           "123456789012345678901234567890123456789012345678901234567890"};
  for (const char* a_text : numbers) {
    for (const char* b_text : numbers) {
      const BigInt a = *BigInt::parse(a_text);
      const BigInt b = *BigInt::parse(b_text);
      BigInt q, product, rest;
      ASSERT_TRUE(BigInt::div(a, b, q));
      ASSERT_TRUE(BigInt::mul(q, b, product));
      ASSERT_TRUE(BigInt::sub(a, product, rest));
      // All inputs are positive, so a right quotient leaves 0 <= rest < b; a quotient one too high
      // makes rest negative, one too low leaves rest at least b.
      EXPECT_FALSE(rest.negative()) << a_text << " / " << b_text;
      EXPECT_LT(BigInt::compare(rest, b), 0) << a_text << " / " << b_text;
    }
  }
}

TEST(BigIntLimits, ResultsBeyondTheBitLimitFail) {
  // Each hex digit is four bits, so 8 followed by kMaxBits / 4 - 1 zero digits is 2^(kMaxBits -
  // 1), using exactly kMaxBits bits.
  const BigInt big = *BigInt::parse("0x8" + std::string(BigInt::kMaxBits / 4 - 1, '0'));
  EXPECT_EQ(big.bit_length(), BigInt::kMaxBits);
  BigInt out;
  // Doubling big, by mul or by add, needs kMaxBits + 1 bits and fails, while big - big is zero and
  // succeeds.
  EXPECT_FALSE(BigInt::mul(big, BigInt(2), out));
  EXPECT_FALSE(BigInt::add(big, big, out));
  EXPECT_TRUE(BigInt::sub(big, big, out));
  EXPECT_TRUE(out.is_zero());
  // A 1 followed by kMaxBits / 4 zero digits is 2^kMaxBits, one bit too many, so parsing refuses
  // it.
  EXPECT_FALSE(BigInt::parse("0x1" + std::string(BigInt::kMaxBits / 4, '0')).has_value());
  EXPECT_FALSE(BigInt::div(big, BigInt(0), out));
}

}  // namespace
}  // namespace kelvane::eval

// A small arbitrary-precision integer for the values of constants and
// enumerators: Franca's integers are unbounded, and a value must be compared
// exactly with a type's range (UInt64, Integer(a,b) with any bounds).
//
// Sign and magnitude, 32-bit limbs, least significant first. Every result
// larger than kMaxBits fails (the operation returns false), so that a long
// product of long literals in hostile input costs bounded time: the work of
// one operation is at most the square of kMaxBits / 32 limbs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::eval {

class BigInt {
 public:
  // Far beyond the range of any Franca type; the same bound the tools
  // have always used.
  static constexpr std::size_t kMaxBits = 1u << 16;

  BigInt() = default;
  explicit BigInt(std::int64_t value);

  // An integer literal as the lexer reads it: decimal, `0x`/`0X` hex or
  // `0b`/`0B` binary digits, no sign. Nothing for other text or a value of
  // more than kMaxBits bits.
  static std::optional<BigInt> parse(std::string_view literal);

  bool is_zero() const { return limbs_.empty(); }
  bool negative() const { return negative_; }
  std::size_t bit_length() const;
  // The value when it fits, else nothing.
  std::optional<std::int64_t> to_int64() const;
  double to_double() const;  // +-inf when out of range
  std::string to_string() const;       // decimal, with a `-` when negative
  std::string to_hex() const;          // magnitude only, lower-case, "0" for zero

  BigInt negated() const;
  // Each false (and `out` unchanged) when the result would exceed kMaxBits,
  // or for a division by zero. Division truncates toward zero.
  static bool add(const BigInt& a, const BigInt& b, BigInt& out);
  static bool sub(const BigInt& a, const BigInt& b, BigInt& out);
  static bool mul(const BigInt& a, const BigInt& b, BigInt& out);
  static bool div(const BigInt& a, const BigInt& b, BigInt& out);
  // -1, 0 or 1.
  static int compare(const BigInt& a, const BigInt& b);

  bool operator==(const BigInt&) const = default;

 private:
  using Limbs = std::vector<std::uint32_t>;
  static int compare_magnitude(const Limbs& a, const Limbs& b);
  static Limbs add_magnitude(const Limbs& a, const Limbs& b);
  static Limbs sub_magnitude(const Limbs& a, const Limbs& b);  // |a| >= |b|
  static Limbs mul_magnitude(const Limbs& a, const Limbs& b);
  static Limbs div_magnitude(const Limbs& a, const Limbs& b);  // b not empty
  static void trim(Limbs& limbs);
  bool fits() const { return bit_length() <= kMaxBits; }
  // Multiplies the magnitude by `factor` and adds `addend`.
  void mul_add_small(std::uint32_t factor, std::uint32_t addend);

  Limbs limbs_;
  bool negative_ = false;  // never true for zero
};

}  // namespace kelvane::eval

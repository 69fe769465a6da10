// The arbitrary-precision integer of the evaluator (see bigint.h).
#include "eval/bigint.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "common/digits.h"

namespace kelvane::eval {

// Zero keeps an empty limb vector (the loop never runs), so every zero, however it is made, has
// the same representation and `operator==` can compare members directly.
BigInt::BigInt(std::int64_t value) {
  negative_ = value < 0;
  // The magnitude of INT64_MIN does not fit an int64: work unsigned.
  std::uint64_t magnitude = negative_ ? 0 - static_cast<std::uint64_t>(value)
                                      : static_cast<std::uint64_t>(value);
  while (magnitude != 0) {
    limbs_.push_back(static_cast<std::uint32_t>(magnitude));
    magnitude >>= 32;
  }
}

// Every routine that compares or measures limbs relies on this: after trimming, the top limb is
// non-zero, so a longer vector always means a larger magnitude.
void BigInt::trim(Limbs& limbs) {
  while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
}

std::size_t BigInt::bit_length() const {
  if (limbs_.empty()) return 0;
  // For example, limbs {7, 1}: one full limb of 32 bits plus bit_width(1) = 1 gives 33.
  return (limbs_.size() - 1) * 32 + static_cast<std::size_t>(std::bit_width(limbs_.back()));
}

// Starting from an empty (zero) magnitude this still works: the loop does nothing and a non-zero
// addend becomes the single limb. `product` cannot overflow, since (2^32-1)^2 + (2^32-1) < 2^64.
void BigInt::mul_add_small(std::uint32_t factor, std::uint32_t addend) {
  std::uint64_t carry = addend;
  for (std::uint32_t& limb : limbs_) {
    const std::uint64_t product = static_cast<std::uint64_t>(limb) * factor + carry;
    limb = static_cast<std::uint32_t>(product);
    carry = product >> 32;
  }
  if (carry != 0) limbs_.push_back(static_cast<std::uint32_t>(carry));
}

std::optional<BigInt> BigInt::parse(std::string_view text) {
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
    base = 2;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  // Leading zeros add nothing; past them, a literal with more digits than
  // kMaxBits allows is refused before any work.
  while (text.size() > 1 && text[0] == '0') text.remove_prefix(1);
  // Using 3 bits per decimal digit underestimates a decimal literal's size, so this check only
  // refuses what is certainly too long; fits() below catches the rest.
  const std::size_t bits_per_digit = base == 16 ? 4 : base == 2 ? 1 : 3;  // 3 < log2(10)
  // For hex, the bound works out to at most 16385 significant digits; the first digit is left out
  // because it may carry fewer than four bits.
  if ((text.size() - 1) * bits_per_digit > kMaxBits) return std::nullopt;
  BigInt out;
  if (base != 10) {
    // Hex and binary digits fill the limbs directly, from the last digit on.
    const unsigned bits = base == 16 ? 4 : 1;
    out.limbs_.assign((text.size() * bits + 31) / 32, 0);
    std::size_t at = 0;
    // `at` is the bit position of digit i, counted from the least significant end; a four-bit hex
    // digit never straddles limbs because 32 is a multiple of 4.
    for (std::size_t i = text.size(); i-- > 0; at += bits) {
      const char c = text[i];
      const int value_of = digit_value(static_cast<unsigned char>(c), base);
      if (value_of < 0) return std::nullopt;
      const auto digit = static_cast<unsigned>(value_of);
      out.limbs_[at / 32] |= static_cast<std::uint32_t>(digit) << (at % 32);
    }
    trim(out.limbs_);
    if (!out.fits()) return std::nullopt;
    return out;
  }
  // Decimal digits in chunks that fit one limb: a chunk costs one pass over
  // the limbs (a literal is at most kMaxBits long, so this stays bounded).
  const std::size_t chunk = 9;
  for (std::size_t i = 0; i < text.size(); i += chunk) {
    const std::string_view part = text.substr(i, chunk);
    std::uint32_t value = 0;
    std::uint32_t scale = 1;
    for (const char c : part) {
      const int value_of = digit_value(static_cast<unsigned char>(c), base);
      if (value_of < 0) return std::nullopt;
      const auto digit = static_cast<unsigned>(value_of);
      value = value * base + digit;
      scale *= base;
    }
    // The last chunk may be shorter, so `scale` is 10 to the chunk's own length. For "1234567890",
    // the first chunk gives 123456789 and the second gives 123456789 * 10 + 0.
    out.mul_add_small(scale, value);
  }
  trim(out.limbs_);
  if (!out.fits()) return std::nullopt;
  return out;
}

std::optional<std::int64_t> BigInt::to_int64() const {
  // With trimmed limbs, three or more limbs mean at least 2^64, which can never be an int64.
  if (limbs_.size() > 2) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (std::size_t i = limbs_.size(); i-- > 0;) magnitude = magnitude << 32 | limbs_[i];
  if (!negative_) {
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  // A negative value may reach 2^63 in magnitude; converting 0 - 2^63 to int64 then yields
  // INT64_MIN.
  if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
  return static_cast<std::int64_t>(0 - magnitude);
}

double BigInt::to_double() const {
  double out = 0;
  // Horner's rule from the top limb; each step rounds to double, and a large enough magnitude
  // overflows to infinity.
  for (std::size_t i = limbs_.size(); i-- > 0;) out = out * 4294967296.0 + limbs_[i];
  return negative_ ? -out : out;
}

std::string BigInt::to_hex() const {
  if (limbs_.empty()) return "0";
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(limbs_.size() * 8);
  for (std::size_t i = limbs_.size(); i-- > 0;) {
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kDigits[(limbs_[i] >> shift) & 15]);
  }
  // The top limb is non-zero after trimming, so a non-zero hex digit exists and `first` is never
  // npos.
  const std::size_t first = out.find_first_not_of('0');
  return out.substr(first);
}

std::string BigInt::to_string() const {
  if (limbs_.empty()) return "0";
  // Repeated division by 10^9, each giving nine digits.
  Limbs rest = limbs_;
  std::string digits;
  while (!rest.empty()) {
    std::uint64_t remainder = 0;
    for (std::size_t i = rest.size(); i-- > 0;) {
      const std::uint64_t current = remainder << 32 | rest[i];
      rest[i] = static_cast<std::uint32_t>(current / 1000000000u);
      remainder = current % 1000000000u;
    }
    trim(rest);
    // Each group is zero-padded to nine digits except the most significant one, which stops as
    // soon as nothing remains. For 10^9, the first pass leaves rest {1} with remainder 0 and emits
    // nine '0's; the second pass emits '1'.
    for (int k = 0; k < 9 && (!rest.empty() || remainder != 0); ++k) {
      digits.push_back(static_cast<char>('0' + remainder % 10));
      remainder /= 10;
    }
  }
  // The digits are collected least significant first, so the sign is appended last and the reverse
  // brings it to the front.
  if (negative_) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

BigInt BigInt::negated() const {
  BigInt out = *this;
  // Negating zero leaves it non-negative, which keeps the rule that zero is never negative.
  out.negative_ = !negative_ && !limbs_.empty();
  return out;
}

int BigInt::compare_magnitude(const Limbs& a, const Limbs& b) {
  // This is only correct for trimmed vectors; a leftover zero limb would make the longer vector
  // compare larger.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

int BigInt::compare(const BigInt& a, const BigInt& b) {
  if (a.negative_ != b.negative_) return a.negative_ ? -1 : 1;
  const int magnitude = compare_magnitude(a.limbs_, b.limbs_);
  // The sign check comes first and depends on zero never being negative; otherwise -0 and 0 would
  // differ.
  return a.negative_ ? -magnitude : magnitude;
}

BigInt::Limbs BigInt::add_magnitude(const Limbs& a, const Limbs& b) {
  const Limbs& longer = a.size() >= b.size() ? a : b;
  const Limbs& shorter = a.size() >= b.size() ? b : a;
  // One extra limb holds the final carry; trim drops it when the carry is zero.
  Limbs out(longer.size() + 1, 0);
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < longer.size(); ++i) {
    const std::uint64_t sum = carry + longer[i] + (i < shorter.size() ? shorter[i] : 0u);
    out[i] = static_cast<std::uint32_t>(sum);
    carry = sum >> 32;
  }
  out[longer.size()] = static_cast<std::uint32_t>(carry);
  trim(out);
  return out;
}

BigInt::Limbs BigInt::sub_magnitude(const Limbs& a, const Limbs& b) {
  Limbs out(a.size(), 0);
  std::int64_t borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::int64_t difference = static_cast<std::int64_t>(a[i]) - borrow -
                              static_cast<std::int64_t>(i < b.size() ? b[i] : 0u);
    // The precondition |a| >= |b| ensures the borrow out of the top limb is zero, so none is lost.
    borrow = difference < 0 ? 1 : 0;
    if (difference < 0) difference += static_cast<std::int64_t>(1) << 32;
    out[i] = static_cast<std::uint32_t>(difference);
  }
  trim(out);
  return out;
}

BigInt::Limbs BigInt::mul_magnitude(const Limbs& a, const Limbs& b) {
  if (a.empty() || b.empty()) return {};
  Limbs out(a.size() + b.size(), 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::uint64_t carry = 0;
    for (std::size_t j = 0; j < b.size(); ++j) {
      // `t` stays below 2^64, because (2^32-1)^2 + 2 * (2^32-1) = 2^64 - 1.
      const std::uint64_t t = static_cast<std::uint64_t>(a[i]) * b[j] + out[i + j] + carry;
      out[i + j] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    // Plain assignment is enough: earlier rows only wrote up to position i-1+b.size(), so this
    // slot is still zero.
    out[i + b.size()] = static_cast<std::uint32_t>(carry);
  }
  trim(out);
  return out;
}

// Long division of magnitudes (Knuth, TAOCP vol. 2, 4.3.1, algorithm D):
// m * n limb steps for an m-limb quotient and an n-limb divisor.
BigInt::Limbs BigInt::div_magnitude(const Limbs& a, const Limbs& b) {
  // A smaller dividend yields quotient zero. It also makes a.size() >= b.size(), so `m` below does
  // not wrap.
  if (compare_magnitude(a, b) < 0) return {};
  // A single-limb divisor uses a short division; the general path below needs v[n-2], that is n >=
  // 2.
  if (b.size() == 1) {
    Limbs q(a.size(), 0);
    std::uint64_t remainder = 0;
    for (std::size_t i = a.size(); i-- > 0;) {
      const std::uint64_t current = remainder << 32 | a[i];
      q[i] = static_cast<std::uint32_t>(current / b[0]);
      remainder = current % b[0];
    }
    trim(q);
    return q;
  }
  const std::size_t n = b.size();
  const std::size_t m = a.size() - n;
  // Normalise so that the divisor's top limb has its high bit set.
  const int shift = std::countl_zero(b.back());
  Limbs v(n, 0);
  Limbs u(a.size() + 1, 0);
  for (std::size_t i = n; i-- > 0;) {
    // The `shift != 0` tests avoid shifting a 32-bit value by 32, which is undefined. The spare
    // top limb of `u` receives the bits shifted out of a's top limb.
    v[i] = (b[i] << shift) | (shift != 0 && i > 0 ? b[i - 1] >> (32 - shift) : 0u);
  }
  u[a.size()] = shift != 0 ? a.back() >> (32 - shift) : 0u;
  for (std::size_t i = a.size(); i-- > 0;) {
    u[i] = (a[i] << shift) | (shift != 0 && i > 0 ? a[i - 1] >> (32 - shift) : 0u);
  }
  Limbs q(m + 1, 0);
  constexpr std::uint64_t kBase = 1ull << 32;
  for (std::size_t j = m + 1; j-- > 0;) {
    const std::uint64_t top = static_cast<std::uint64_t>(u[j + n]) << 32 | u[j + n - 1];
    std::uint64_t qhat = top / v[n - 1];
    std::uint64_t rhat = top % v[n - 1];
    // Once rhat reaches 2^32, shifting it left by 32 would overflow 64 bits, while the test
    // against qhat * v[n-2] is then certain to fail, so the loop stops. With the divisor
    // normalised, qhat ends at most one too large.
    while (qhat >= kBase || qhat * v[n - 2] > (rhat << 32 | u[j + n - 2])) {
      --qhat;
      rhat += v[n - 1];
      if (rhat >= kBase) break;
    }
    // u[j .. j+n] -= qhat * v
    std::int64_t borrow = 0;
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t product = qhat * v[i] + carry;
      carry = product >> 32;
      const std::int64_t t = static_cast<std::int64_t>(u[i + j]) - borrow -
                             static_cast<std::int64_t>(product & 0xFFFFFFFFu);
      u[i + j] = static_cast<std::uint32_t>(t);
      borrow = t < 0 ? 1 : 0;
    }
    const std::int64_t t = static_cast<std::int64_t>(u[j + n]) - borrow - static_cast<std::int64_t>(carry);
    u[j + n] = static_cast<std::uint32_t>(t);
    // The add-back's carry out of u[j + n] is dropped on purpose: it cancels the wrap-around left
    // by the negative result.
    if (t < 0) {
      // qhat was one too large: add the divisor back.
      --qhat;
      std::uint64_t c = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t sum = static_cast<std::uint64_t>(u[i + j]) + v[i] + c;
        u[i + j] = static_cast<std::uint32_t>(sum);
        c = sum >> 32;
      }
      u[j + n] = static_cast<std::uint32_t>(u[j + n] + c);
    }
    // The remainder left in `u` is discarded; only the quotient is returned.
    q[j] = static_cast<std::uint32_t>(qhat);
  }
  trim(q);
  return q;
}

bool BigInt::add(const BigInt& a, const BigInt& b, BigInt& out) {
  BigInt result;
  if (a.negative_ == b.negative_) {
    result.limbs_ = add_magnitude(a.limbs_, b.limbs_);
    result.negative_ = a.negative_;
  } else {
    // With opposite signs, the smaller magnitude is subtracted from the larger and the result
    // takes the larger's sign. For example, 3 + (-5) gives 5 - 3 = 2 with b's sign, that is -2.
    const int order = compare_magnitude(a.limbs_, b.limbs_);
    if (order >= 0) {
      result.limbs_ = sub_magnitude(a.limbs_, b.limbs_);
      result.negative_ = a.negative_;
    } else {
      result.limbs_ = sub_magnitude(b.limbs_, a.limbs_);
      result.negative_ = b.negative_;
    }
  }
  // Equal magnitudes with opposite signs cancel to zero, which must not be left negative.
  if (result.limbs_.empty()) result.negative_ = false;
  if (!result.fits()) return false;
  out = std::move(result);
  return true;
}

bool BigInt::sub(const BigInt& a, const BigInt& b, BigInt& out) { return add(a, b.negated(), out); }

bool BigInt::mul(const BigInt& a, const BigInt& b, BigInt& out) {
  // The product has at least bits(a) + bits(b) - 1 bits: refuse before the work.
  if (!a.is_zero() && !b.is_zero() && a.bit_length() + b.bit_length() - 1 > kMaxBits) return false;
  BigInt result;
  result.limbs_ = mul_magnitude(a.limbs_, b.limbs_);
  result.negative_ = !result.limbs_.empty() && a.negative_ != b.negative_;
  if (!result.fits()) return false;
  out = std::move(result);
  return true;
}

bool BigInt::div(const BigInt& a, const BigInt& b, BigInt& out) {
  // A non-zero divisor makes |quotient| <= |a|, so no size check is needed. For -7 / 2, the
  // magnitude quotient is 3 and the signs differ, giving -3.
  if (b.is_zero()) return false;
  BigInt result;
  result.limbs_ = div_magnitude(a.limbs_, b.limbs_);
  result.negative_ = !result.limbs_.empty() && a.negative_ != b.negative_;
  out = std::move(result);
  return true;
}

}  // namespace kelvane::eval

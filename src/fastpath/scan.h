// Byte scanning for the fast reader (fast_reader.cpp): the runs it skips most
// often (blanks and line breaks, identifiers, annotation contents) tested
// sixteen bytes at a time with SSE2, which every x86-64 processor has; other
// targets use the byte loop. Every function takes the range [at, end) and
// reads nothing outside it.
//
// Included by fast_reader.cpp only.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvane::fastpath {

using Byte = unsigned char;

// Byte classes of the grammar, as one table of flags.
enum : Byte {
  kSpace = 1,        // " \t\r\n": what GAP and SPACING skip besides comments
  kInlineSpace = 2,  // " \t\r": what INLINE_GAP and LINE_TAIL skip besides comments
  kBlank = 4,        // " \t": BLANK
  kIdentStart = 8,   // [A-Za-z_]: the first byte of an identifier, and annotation names
  kIdent = 16,       // [0-9A-Za-z_]
  kDigit = 32,       // [0-9]
};

struct ByteClasses {
  Byte flags[256] = {};
  constexpr ByteClasses() {
    for (int c : {' ', '\t'}) flags[c] |= kBlank;
    for (int c : {' ', '\t', '\r'}) flags[c] |= kInlineSpace;
    for (int c : {' ', '\t', '\r', '\n'}) flags[c] |= kSpace;
    for (int c = 'a'; c <= 'z'; ++c) flags[c] |= kIdentStart | kIdent;
    for (int c = 'A'; c <= 'Z'; ++c) flags[c] |= kIdentStart | kIdent;
    flags[static_cast<int>('_')] |= kIdentStart | kIdent;
    for (int c = '0'; c <= '9'; ++c) flags[c] |= kIdent | kDigit;
  }
};
inline constexpr ByteClasses kClasses;

inline bool is(Byte c, Byte cls) {
  return (kClasses.flags[c] & cls) != 0;
}

#if defined(__SSE2__)
// Lanes of `v` equal to `c`.
inline __m128i lanes_equal(__m128i v, char c) {
  return _mm_cmpeq_epi8(v, _mm_set1_epi8(c));
}
// Lanes of `v` in [lo, hi]; both ASCII, so bytes from 0x80 (negative as
// signed) are outside.
inline __m128i lanes_between(__m128i v, char lo, char hi) {
  return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(lo - 1))),
                       _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(hi + 1))));
}
inline unsigned lane_mask(__m128i lanes) {
  return static_cast<unsigned>(_mm_movemask_epi8(lanes));
}
#endif

// The first byte in [at, end) that is not in `cls`, or `end`. Lanes16(v)
// gives the lanes of a 16-byte block that are in the class.
template <Byte cls, class Lanes16>
inline const Byte* skip_class(const Byte* at, const Byte* end, Lanes16 lanes16) {
  // Most runs are empty or short: the first byte decides before going wide.
  if (at == end || !is(*at, cls)) return at;
  ++at;
#if defined(__SSE2__)
  while (end - at >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const unsigned outside = ~lanes16(v) & 0xFFFFu;
    if (outside != 0) return at + __builtin_ctz(outside);
    at += 16;
  }
#else
  static_cast<void>(lanes16);
#endif
  while (at != end && is(*at, cls)) ++at;
  return at;
}

// Past a run of " \t\r\n".
inline const Byte* skip_spaces(const Byte* at, const Byte* end) {
#if defined(__SSE2__)
  return skip_class<kSpace>(at, end, [](__m128i v) {
    return lane_mask(_mm_or_si128(_mm_or_si128(lanes_equal(v, ' '), lanes_equal(v, '\n')),
                                  _mm_or_si128(lanes_equal(v, '\t'), lanes_equal(v, '\r'))));
  });
#else
  return skip_class<kSpace>(at, end, 0);
#endif
}

// Past a run of " \t\r".
inline const Byte* skip_inline_spaces(const Byte* at, const Byte* end) {
#if defined(__SSE2__)
  return skip_class<kInlineSpace>(at, end, [](__m128i v) {
    return lane_mask(_mm_or_si128(_mm_or_si128(lanes_equal(v, ' '), lanes_equal(v, '\t')),
                                  lanes_equal(v, '\r')));
  });
#else
  return skip_class<kInlineSpace>(at, end, 0);
#endif
}

// Past a run of " \t".
inline const Byte* skip_blanks(const Byte* at, const Byte* end) {
  while (at != end && is(*at, kBlank)) ++at;
  return at;
}

// Past a run of identifier bytes [0-9A-Za-z_].
inline const Byte* skip_ident(const Byte* at, const Byte* end) {
#if defined(__SSE2__)
  return skip_class<kIdent>(at, end, [](__m128i v) {
    // Setting bit 5 maps A-Z onto a-z and nothing else onto a-z.
    const __m128i letters = lanes_between(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z');
    return lane_mask(
        _mm_or_si128(_mm_or_si128(letters, lanes_between(v, '0', '9')), lanes_equal(v, '_')));
  });
#else
  return skip_class<kIdent>(at, end, 0);
#endif
}

// The first "@" or "*" in [at, end), or `end`: where an annotation's content
// may stop.
inline const Byte* find_at_or_star(const Byte* at, const Byte* end) {
#if defined(__SSE2__)
  while (end - at >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const unsigned hits = lane_mask(_mm_or_si128(lanes_equal(v, '@'), lanes_equal(v, '*')));
    if (hits != 0) return at + __builtin_ctz(hits);
    at += 16;
  }
#endif
  while (at != end && *at != '@' && *at != '*') ++at;
  return at;
}

// The first `c` in [at, end), or `end`.
inline const Byte* find_byte(const Byte* at, const Byte* end, Byte c) {
  if (at == end) return end;
  const void* hit = std::memchr(at, c, static_cast<std::size_t>(end - at));
  return hit != nullptr ? static_cast<const Byte*>(hit) : end;
}

}  // namespace kelvane::fastpath

// The combinators the grammar (grammar.h) is written with, and the byte-set
// helpers they share with the parse engine.
//
// Each element type has
//   template <class Cx> static Match match(Cx& cx, std::uint32_t own, std::uint32_t pos)
// which tries the element at `pos` inside the rule whose node is `own`. A rule
// type (Rule<Id, Body>) used as an element is an invocation through the
// engine's call_rule; the engine then runs the rule function Body::match. The
// elements know nothing about the engine beyond `cx.source()`,
// `cx.call_rule<R>(parent, pos)` and the flag `Cx::prefilters`, so the parse
// engine and the reference engine of the tests share them.
//
// Every element also reports, for the engine's first-byte prefilter, whether
// it can match the empty text (can_be_empty) and which bytes a non-empty match
// can start with (first_set).
//
// Only two elements look at bytes: Lit (a literal) and Cls (one byte of a
// class). The repetitions and scans below that read bytes themselves (Star of
// a class, Star of a choice, UpTo) do so only for an engine with
// `Cx::prefilters`; for any other engine they go through Lit::match and
// Cls::match at every byte, so that those two see every test of a byte. Both
// report their failures to an engine that asks for them (ObservesMismatches:
// the diagnostic engine, src/diagnose/); for the others that compiles away.
//
// Included by grammar.h, the parse engine and the parser tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "parser/rules.h"
#include "parser/source.h"

namespace kelvane {

// Outcome of trying an element: on failure `end` is the position tried.
struct Match {
  std::uint32_t end;
  bool matched;
};

// A set of byte values, usable in constant expressions. Kept as a lookup
// table (one load per test) with a last entry for kEndOfText, never set.
struct ByteSet {
  bool table[257] = {};

  constexpr bool operator==(const ByteSet&) const = default;
  constexpr void add(unsigned b) { table[b] = true; }
  // False for kEndOfText.
  constexpr bool has(int b) const { return table[b]; }
  constexpr ByteSet operator|(const ByteSet& o) const {
    ByteSet r;
    for (int i = 0; i < 256; ++i) r.table[i] = table[i] || o.table[i];
    return r;
  }
  static constexpr ByteSet all() {
    ByteSet r;
    for (unsigned i = 0; i < 256; ++i) r.add(i);
    return r;
  }
};

// The byte ranges making up a set, when there are at most four of them.
struct ByteRanges {
  unsigned char low[4] = {};
  unsigned char high[4] = {};
  int count = 0;  // 0 when the set is empty or has more than four ranges
};

constexpr ByteRanges ranges_of(const ByteSet& set) {
  ByteRanges r;
  for (unsigned b = 0; b < 256; ++b) {
    if (!set.has(static_cast<int>(b))) continue;
    if (b > 0 && set.has(static_cast<int>(b - 1))) {
      r.high[r.count - 1] = static_cast<unsigned char>(b);
      continue;
    }
    if (r.count == 4) return ByteRanges{};
    r.low[r.count] = r.high[r.count] = static_cast<unsigned char>(b);
    ++r.count;
  }
  return r;
}

// The first position in [at, end) whose byte is (Member) or is not (!Member)
// in S, or `end`. Sets of at most four ranges (whitespace, identifier bytes,
// digits, the delimiters of annotation contents) are tested sixteen bytes at a
// time where SSE2 exists.
template <ByteSet S, bool Member>
inline std::uint32_t find_first(const unsigned char* bytes, std::uint32_t at, std::uint32_t end) {
  // Most runs are empty or short: test the first byte before going wide.
  if (at >= end || S.has(bytes[at]) == Member) return at;
  ++at;
#if defined(__SSE2__)
  static constexpr ByteRanges ranges = ranges_of(S);
  if constexpr (ranges.count > 0) {
    while (end - at >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
      __m128i in = _mm_setzero_si128();
      for (int i = 0; i < ranges.count; ++i) {
        const auto low = static_cast<char>(ranges.low[i]);
        if (ranges.low[i] == ranges.high[i]) {
          in = _mm_or_si128(in, _mm_cmpeq_epi8(v, _mm_set1_epi8(low)));
        } else {
          // x in [low, high] exactly when (x - low) mod 256 <= high - low.
          const __m128i off = _mm_sub_epi8(v, _mm_set1_epi8(low));
          const auto width = static_cast<char>(ranges.high[i] - ranges.low[i]);
          in = _mm_or_si128(in, _mm_cmpeq_epi8(_mm_min_epu8(off, _mm_set1_epi8(width)), off));
        }
      }
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(in));
      if constexpr (!Member) mask = ~mask & 0xFFFFu;
      if (mask != 0) return at + static_cast<std::uint32_t>(__builtin_ctz(mask));
      at += 16;
    }
  }
#endif
  while (at < end && S.has(bytes[at]) != Member) ++at;
  return at;
}

// A string literal as a template argument.
template <std::size_t N>
struct Text {
  char chars[N] = {};
  constexpr Text(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) chars[i] = s[i];
  }
  static constexpr std::size_t size = N - 1;
};

namespace peg {

// A literal or byte class that failed to match, as an engine that observes
// mismatches sees it: the literal's bytes, or the class as written ("0-9").
struct Element {
  const char* text;
  std::uint32_t size;
  bool is_class;
};

// An engine that wants to see every failed test of a literal or byte class
// (the diagnostic engine) sets `observes_mismatches` and has
//   void mismatch(peg::Element element, std::uint32_t pos);
//   void enter_probe();  void leave_probe();
// Tests inside a not-before probe or a scan for a delimiter run between
// enter_probe and leave_probe: they look ahead and are not expectations. For
// every other engine the hooks compile to nothing.
template <class Cx>
concept ObservesMismatches = requires {
  requires Cx::observes_mismatches;
};

// Whether E matches at `pos`, tried as a look-ahead: an engine that observes
// mismatches is told that E's failures are not expectations.
template <class E, class Cx>
[[gnu::always_inline]] inline bool probe(Cx& cx, std::uint32_t own, std::uint32_t pos) {
  if constexpr (ObservesMismatches<Cx>) {
    cx.enter_probe();
    const bool matched = E::match(cx, own, pos).matched;
    cx.leave_probe();
    return matched;
  } else {
    return E::match(cx, own, pos).matched;
  }
}

// The literal S: exactly those bytes, case-sensitive. One of the two
// elements that test bytes (see the file comment).
template <Text S>
struct Lit {
  static_assert(S.size > 0);
  template <class Cx>
  static Match match(Cx& cx, std::uint32_t, std::uint32_t pos) {
    const Source& src = cx.source();
    if (pos > src.length || src.length - pos < S.size) {
      if constexpr (ObservesMismatches<Cx>) cx.mismatch(element(), pos);
      return {pos, false};
    }
    for (std::size_t i = 0; i < S.size; ++i) {
      if (src.bytes[pos + i] != static_cast<unsigned char>(S.chars[i])) {
        if constexpr (ObservesMismatches<Cx>) cx.mismatch(element(), pos);
        return {pos, false};
      }
    }
    return {static_cast<std::uint32_t>(pos + S.size), true};
  }
  static constexpr Element element() { return {S.chars, S.size, false}; }
  static constexpr bool can_be_empty() { return false; }
  static constexpr ByteSet first_set() {
    ByteSet r;
    r.add(static_cast<unsigned char>(S.chars[0]));
    return r;
  }
  // Bytes that this element matches alone, consuming exactly that byte.
  static constexpr ByteSet single_bytes() { return S.size == 1 ? first_set() : ByteSet{}; }
};

// One byte of the class S, written as in a bracket expression ("0-9A-Fa-f").
// The other element that tests bytes.
template <Text S>
struct Cls {
  static constexpr ByteSet set() {
    ByteSet r;
    for (std::size_t i = 0; i < S.size; ++i) {
      const auto lo = static_cast<unsigned char>(S.chars[i]);
      if (i + 2 < S.size && S.chars[i + 1] == '-') {
        const auto hi = static_cast<unsigned char>(S.chars[i + 2]);
        for (unsigned b = lo; b <= hi; ++b) r.add(b);
        i += 2;
      } else {
        r.add(lo);
      }
    }
    return r;
  }
  template <class Cx>
  static Match match(Cx& cx, std::uint32_t, std::uint32_t pos) {
    static constexpr ByteSet bytes = set();
    if (bytes.has(cx.source().at(pos))) return {pos + 1, true};
    if constexpr (ObservesMismatches<Cx>) cx.mismatch(element(), pos);
    return {pos, false};
  }
  static constexpr Element element() { return {S.chars, S.size, true}; }
  static constexpr bool can_be_empty() { return false; }
  static constexpr ByteSet first_set() { return set(); }
  static constexpr ByteSet single_bytes() { return set(); }
};

// Each element in turn; fails at the first element that fails.
template <class... E>
struct Seq {
  template <class Cx>
  static Match match(Cx& cx, std::uint32_t own, std::uint32_t pos) {
    std::uint32_t at = pos;
    const bool ok = (... && step<E>(cx, own, at));
    return ok ? Match{at, true} : Match{pos, false};
  }
  static constexpr bool can_be_empty() { return (... && E::can_be_empty()); }
  static constexpr ByteSet first_set() { return first_of_rest<E...>(); }

 private:
  template <class X, class Cx>
  static bool step(Cx& cx, std::uint32_t own, std::uint32_t& at) {
    const Match m = X::match(cx, own, at);
    at = m.end;
    return m.matched;
  }
  template <class X, class... Rest>
  static constexpr ByteSet first_of_rest() {
    if constexpr (sizeof...(Rest) > 0) {
      if (X::can_be_empty()) return X::first_set() | first_of_rest<Rest...>();
    }
    return X::first_set();
  }
};

// Ordered choice: the first alternative that matches.
template <class... E>
struct FirstOf {
  template <class Cx>
  static Match match(Cx& cx, std::uint32_t own, std::uint32_t pos) {
    Match m{pos, false};
    static_cast<void>((... || (m = E::match(cx, own, pos)).matched));
    return m.matched ? m : Match{pos, false};
  }
  static constexpr bool can_be_empty() { return (... || E::can_be_empty()); }
  static constexpr ByteSet first_set() { return (... | E::first_set()); }
};

// E if it matches, else nothing.
template <class E>
struct Opt {
  template <class Cx>
  static Match match(Cx& cx, std::uint32_t own, std::uint32_t pos) {
    const Match m = E::match(cx, own, pos);
    return m.matched ? m : Match{pos, true};
  }
  static constexpr bool can_be_empty() { return true; }
  static constexpr ByteSet first_set() { return E::first_set(); }
};

// Zero or more E, greedily; never gives anything back.
template <class E>
struct Star {
  template <class Cx>
  static Match match(Cx& cx, std::uint32_t own, std::uint32_t pos) {
    static_assert(!E::can_be_empty(), "a repeated element must consume a byte");
    std::uint32_t at = pos;
    for (;;) {
      const Match m = E::match(cx, own, at);
      if (!m.matched) return {at, true};
      at = m.end;
    }
  }
  static constexpr bool can_be_empty() { return true; }
  static constexpr ByteSet first_set() { return E::first_set(); }
};

// Zero or more bytes of a class: one scan.
template <Text S>
struct Star<Cls<S>> {
  template <class Cx>
  static Match match(Cx& cx, std::uint32_t own, std::uint32_t pos) {
    if constexpr (Cx::prefilters) {
      static constexpr ByteSet bytes = Cls<S>::set();
      const Source& src = cx.source();
      return {find_first<bytes, false>(src.bytes, pos, src.length), true};
    } else {
      std::uint32_t at = pos;
      for (Match m; (m = Cls<S>::match(cx, own, at)).matched;) at = m.end;
      return {at, true};
    }
  }
  static constexpr bool can_be_empty() { return true; }
  static constexpr ByteSet first_set() { return Cls<S>::set(); }
};

// Zero or more of an ordered choice. An engine that skips invocations which
// must fail on their first byte (Cx::prefilters) has nothing to run at a byte
// that no alternative before a one-byte alternative can start with: that
// alternative matches it. Runs of such bytes (whitespace) are taken in a
// tight loop. Such an engine also ends the repetition in place, without a
// call, at a byte that no alternative can start with: about half of the
// whitespace fragments of a typical file match nothing.
template <class... E>
struct Star<FirstOf<E...>> {
  using Choice = FirstOf<E...>;

  template <class Cx>
  [[gnu::always_inline]] static Match match(Cx& cx, std::uint32_t own, std::uint32_t pos) {
    static_assert(!Choice::can_be_empty(), "a repeated element must consume a byte");
    if constexpr (Cx::prefilters) {
      static constexpr ByteSet first = Choice::first_set();
      if (!first.has(cx.source().at(pos))) return {pos, true};
      return match_run(cx, own, pos);
    } else {
      std::uint32_t at = pos;
      for (;;) {
        const Match m = Choice::match(cx, own, at);
        if (!m.matched) return {at, true};
        at = m.end;
      }
    }
  }
  static constexpr bool can_be_empty() { return true; }
  static constexpr ByteSet first_set() { return FirstOf<E...>::first_set(); }
  // Bytes taken one at a time without trying anything else.
  static constexpr ByteSet run_bytes() { return direct_bytes<E...>(ByteSet{}); }

 private:
  // The repetition from `pos`, whose byte some alternative can start with.
  template <class Cx>
  [[gnu::noinline]] static Match match_run(Cx& cx, std::uint32_t own, std::uint32_t pos) {
    static constexpr ByteSet direct = run_bytes();
    static constexpr ByteSet first = Choice::first_set();
    const Source& src = cx.source();
    std::uint32_t at = pos;
    for (;;) {
      at = find_first<direct, false>(src.bytes, at, src.length);
      if (!first.has(src.at(at))) return {at, true};
      const Match m = Choice::match(cx, own, at);
      if (!m.matched) return {at, true};
      at = m.end;
    }
  }
  template <class X>
  static constexpr ByteSet single_bytes_of() {
    if constexpr (requires { X::single_bytes(); }) {
      return X::single_bytes();
    } else {
      return ByteSet{};
    }
  }
  // Bytes taken by a one-byte alternative that no earlier alternative (whose
  // first bytes are in `earlier`) can start with.
  template <class X, class... Rest>
  static constexpr ByteSet direct_bytes(ByteSet earlier) {
    ByteSet mine;
    const ByteSet single = single_bytes_of<X>();
    for (unsigned b = 0; b < 256; ++b) {
      if (single.has(static_cast<int>(b)) && !earlier.has(static_cast<int>(b))) mine.add(b);
    }
    if constexpr (sizeof...(Rest) > 0) {
      return mine | direct_bytes<Rest...>(earlier | X::first_set());
    } else {
      return mine;
    }
  }
};

// One or more E.
template <class E>
struct Plus : Seq<E, Star<E>> {};

// Matches, consuming nothing, where E does not match.
template <class E>
struct NotBefore {
  template <class Cx>
  static Match match(Cx& cx, std::uint32_t own, std::uint32_t pos) {
    return {pos, !probe<E>(cx, own, pos)};
  }
  static constexpr bool can_be_empty() { return true; }
  static constexpr ByteSet first_set() { return ByteSet{}; }
};

// Bytes up to E: takes bytes while E does not match at them; stops before the
// first position where E matches, or at the end of the text. E is only tried
// at bytes that can start it; single literals (the delimiters of comments and
// paths) are searched with memchr.
template <class E, class Cx>
Match up_to(Cx& cx, std::uint32_t own, std::uint32_t pos) {
  static_assert(!E::can_be_empty());
  static constexpr ByteSet first = E::first_set();
  const Source& src = cx.source();
  std::uint32_t at = pos;
  for (;; ++at) {
    if constexpr (Cx::prefilters) at = find_first<first, true>(src.bytes, at, src.length);
    if (at >= src.length || probe<E>(cx, own, at)) return {at, true};
  }
}

template <class E>
struct UpTo {
  template <class Cx>
  static Match match(Cx& cx, std::uint32_t own, std::uint32_t pos) {
    return up_to<E>(cx, own, pos);
  }
  static constexpr bool can_be_empty() { return true; }
  static constexpr ByteSet first_set() { return ByteSet::all(); }
};

template <Text S>
struct UpTo<Lit<S>> {
  static_assert(S.size <= 2);
  template <class Cx>
  static Match match(Cx& cx, std::uint32_t own, std::uint32_t pos) {
    if constexpr (Cx::prefilters) {
      return search(cx.source(), pos);
    } else {
      return up_to<Lit<S>>(cx, own, pos);
    }
  }
  static constexpr bool can_be_empty() { return true; }
  static constexpr ByteSet first_set() { return ByteSet::all(); }

 private:
  static Match search(const Source& src, std::uint32_t pos) {
    const unsigned char* const begin = src.bytes;
    const unsigned char* at = begin + pos;
    const unsigned char* const end = begin + src.length;
    for (;;) {
      if (at >= end) return {src.length, true};
      const void* hit = std::memchr(at, S.chars[0], static_cast<std::size_t>(end - at));
      if (hit == nullptr) return {src.length, true};
      at = static_cast<const unsigned char*>(hit);
      if (S.size == 1 || (at + 1 < end && at[1] == static_cast<unsigned char>(S.chars[1]))) {
        return {static_cast<std::uint32_t>(at - begin), true};
      }
      ++at;
    }
  }
};

// A grammar rule: elements naming it are invocations through call_rule, which
// runs `body::match` as the rule function.
template <Rules Id, class Body>
struct Rule {
  static constexpr Rules id = Id;
  using body = Body;
  template <class Cx>
  static Match match(Cx& cx, std::uint32_t own, std::uint32_t pos) {
    return cx.template call_rule<Rule>(own, pos);
  }
  static constexpr bool can_be_empty() { return Body::can_be_empty(); }
  static constexpr ByteSet first_set() { return Body::first_set(); }
};

}  // namespace peg
}  // namespace kelvane

// The parse engine: Context, the state of one parse, and call_rule, the only
// way a rule is invoked.
//
// The tree the parse hands out holds only the rule invocations that matched
// and consumed at least one byte, reachable through such invocations. The
// engine builds that tree directly instead of a full store of every
// invocation:
//  - A node is opened in pre-order when its rule starts and dropped, with all
//    nodes opened under it, when the rule fails or matches nothing. Nodes from
//    a failed optional or repeated step of a rule that goes on to match stay,
//    as they must.
//  - Rules are deterministic, so running a rule again at the same position
//    yields an equal subtree; only where that happens often and costs much
//    (an annotation block ahead of the alternatives of a member) is the last
//    outcome remembered and its subtree copied instead of re-run.
//  - An invocation that must fail on its first byte (first-byte prefilter
//    from the grammar) returns at once: it would leave nothing in the tree.
//    Likewise a member alternative whose keyword cannot follow the
//    remembered annotation block in front of it, and a rule that starts with
//    blanks and then an element that cannot start at the byte past them.
// Depth is counted for invocations that run their rule, as in the reference
// engine; the two can differ only right at the limit, where the reference
// runs (and fails) rules that the prefilter skips. The parse is also
// abandoned when the calling thread's stack runs low (see kStackMargin),
// which the reference engine does not check.
// The output is the same tree as that of memoising every (rule, position) in
// a full store and compacting it; the parser tests check that against such a
// reference engine.
//
// Included by parse.cpp only.
#pragma once

#include <cstdint>
#include <vector>

#include "parser/grammar.h"
#include "parser/parse.h"
#include "parser/publisher.h"
#include "parser/source.h"
#include "parser/stack_limit.h"

namespace kelvane {

// Rules of the shape "optional annotation_block; GAP or SPACING; keyword; ..."
// (containers and members). When the annotation block at the position is
// remembered, the bytes after it tell whether the keyword can follow.
template <class Body>
struct KeywordAfterAnnotation {
  static constexpr bool applies = false;
};
template <class Fragment, Text K, class... Rest>
struct KeywordAfterAnnotation<
    peg::Seq<peg::Opt<grammar::annotation_block>, Fragment, peg::Lit<K>, Rest...>> {
  static constexpr bool applies = true;
  using fragment = Fragment;
  static constexpr int keyword_start = static_cast<unsigned char>(K.chars[0]);
};

// Rules of the shape "blank fragment; element that cannot be empty; ..."
// (array, exponent). Past the run of blank bytes at the position, the next
// byte tells whether the rule can match.
template <class Body>
struct ElementAfterBlanks {
  static constexpr bool applies = false;
};
template <class Fragment, class Element, class... Rest>
requires requires {
  Fragment::run_bytes();
}
struct ElementAfterBlanks<peg::Seq<Fragment, Element, Rest...>> {
  static constexpr bool applies = !Element::can_be_empty();
  using fragment = Fragment;
  using element = Element;
};

// The rule shapes the shortcuts above and the whitespace runs of
// Star<FirstOf<...>> were written for. A grammar change that breaks one of
// them must be looked at here, not silently lose (or mis-apply) a shortcut.
namespace shapes {
inline constexpr ByteSet kBlanks = peg::Cls<" \t\r\n">::set();
inline constexpr ByteSet kInlineBlanks = peg::Cls<" \t\r">::set();
inline constexpr ByteSet kCommentStart = peg::Cls<"/">::set();

// The fragments between tokens take blank bytes in a tight loop; anything
// else they take is a comment, which starts with '/'.
template <class Fragment>
constexpr bool blanks_then_comments(const ByteSet& blanks, bool comments) {
  return Fragment::run_bytes() == blanks &&
         Fragment::first_set() == (comments ? blanks | kCommentStart : blanks);
}
static_assert(blanks_then_comments<grammar::GAP>(kBlanks, true));
static_assert(blanks_then_comments<grammar::INLINE_GAP>(kInlineBlanks, true));
static_assert(blanks_then_comments<grammar::LINE_TAIL>(kInlineBlanks, true));
static_assert(blanks_then_comments<grammar::SPACING>(kBlanks, false));

// KeywordAfterAnnotation: every container and member alternative is
// "optional annotation block, blanks and comments, keyword", so the remembered
// annotation block decides most of them by one byte.
template <class... R>
constexpr bool keyword_after_annotation() {
  return (... && KeywordAfterAnnotation<typename R::body>::applies);
}
static_assert(keyword_after_annotation<grammar::interface, grammar::type_collection,
                                       grammar::method, grammar::input_params,
                                       grammar::output_params, grammar::attribute,
                                       grammar::typedef_, grammar::structure,
                                       grammar::enumeration>());

// ElementAfterBlanks: array and exponent are tried after every type and every
// number, usually at a blank followed by something else.
static_assert(ElementAfterBlanks<grammar::array::body>::applies);
static_assert(ElementAfterBlanks<grammar::exponent::body>::applies);
}  // namespace shapes

// Whether matching element E can invoke a rule. Rules that invoke none (names,
// brackets, digits, comments) are short and run very often: their rule
// function is inlined where they are called.
// (Element types derived from a combinator, such as GAP, pick the overload of
// that combinator. All are declared first so that each definition sees every
// other.)
constexpr bool calls_rules(const void*) {
  return false;  // literals and byte classes
}
template <Rules Id, class Body>
constexpr bool calls_rules(const peg::Rule<Id, Body>*);
template <class... E>
constexpr bool calls_rules(const peg::Seq<E...>*);
template <class... E>
constexpr bool calls_rules(const peg::FirstOf<E...>*);
template <class E>
constexpr bool calls_rules(const peg::Opt<E>*);
template <class E>
constexpr bool calls_rules(const peg::Star<E>*);
template <class E>
constexpr bool calls_rules(const peg::NotBefore<E>*);
template <class E>
constexpr bool calls_rules(const peg::UpTo<E>*);

template <Rules Id, class Body>
constexpr bool calls_rules(const peg::Rule<Id, Body>*) {
  return true;
}
template <class... E>
constexpr bool calls_rules(const peg::Seq<E...>*) {
  return (... || calls_rules(static_cast<const E*>(nullptr)));
}
template <class... E>
constexpr bool calls_rules(const peg::FirstOf<E...>*) {
  return (... || calls_rules(static_cast<const E*>(nullptr)));
}
template <class E>
constexpr bool calls_rules(const peg::Opt<E>*) {
  return calls_rules(static_cast<const E*>(nullptr));
}
template <class E>
constexpr bool calls_rules(const peg::Star<E>*) {
  return calls_rules(static_cast<const E*>(nullptr));
}
template <class E>
constexpr bool calls_rules(const peg::NotBefore<E>*) {
  return calls_rules(static_cast<const E*>(nullptr));
}
template <class E>
constexpr bool calls_rules(const peg::UpTo<E>*) {
  return calls_rules(static_cast<const E*>(nullptr));
}

class Context {
 public:
  // Starts the tree in `out` (root record only) for a parse of `source`.
  Context(const Source& source, Publisher& out, const ParseLimits& limits)
      : source_(source),
        tree_(out, capacity_hint(source.length)),
        max_depth_(limits.max_depth),
        max_nodes_(limits.max_nodes < kNoIndex ? limits.max_nodes : kNoIndex),
        stack_limit_(stack_limit(limits.stack_margin)) {}

  // Rules may skip work that the first-byte test makes pointless.
  static constexpr bool prefilters = true;

  const Source& source() const { return source_; }
  // True once the parse has been given up; every later call_rule fails.
  bool abandoned() const { return abandoned_; }
  // Completes the tree after a successful parse.
  void finish() { tree_.finish(); }

  // Runs rule R at `pos` and returns its outcome; its node (when it matched
  // something) is attached below the rule running now, which is `parent`.
  // The first-byte test is inlined at every call site: most invocations
  // (the comment rules at each byte of whitespace, the alternatives of a
  // member) end there.
  template <class R>
  [[gnu::always_inline]] Match call_rule(std::uint32_t parent, std::uint32_t pos) {
    if constexpr (!R::can_be_empty()) {
      static constexpr ByteSet first = R::first_set();
      if (!first.has(source_.at(pos))) return {pos, false};
    }
    using Lead = KeywordAfterAnnotation<typename R::body>;
    if constexpr (Lead::applies) {
      // The alternatives of a member all start with the annotation block:
      // after the first has parsed it, the others are mostly decided by the
      // first byte of their keyword. The fragment between block and keyword
      // takes only whitespace up to a byte that cannot start a comment.
      if (annotation_block_.pos == pos && annotation_block_.outcome.matched) {
        using Fragment = typename Lead::fragment;
        static constexpr ByteSet more = Fragment::first_set();
        const int next = byte_after_blanks<Fragment>(annotation_block_.outcome.end);
        if (next != Lead::keyword_start && !more.has(next)) return {pos, false};
      }
    }
    using Blanks = ElementAfterBlanks<typename R::body>;
    if constexpr (Blanks::applies) {
      // The fragment takes the blank bytes one by one and stops at the first
      // other byte unless a comment starts there; the element must then
      // start at that byte. Otherwise the rule fails having built nothing
      // (after a type, array is tried at every blank before the name).
      using Fragment = typename Blanks::fragment;
      static constexpr ByteSet next = Fragment::first_set() | Blanks::element::first_set();
      if (!next.has(byte_after_blanks<Fragment>(pos))) return {pos, false};
    }
    return run_rule<R>(parent, pos);
  }

 private:
  // The byte (or kEndOfText) past the run of the fragment's blank bytes that
  // starts at `pos`: where the fragment stops unless a comment starts there.
  template <class Fragment>
  int byte_after_blanks(std::uint32_t pos) const {
    static constexpr ByteSet run = Fragment::run_bytes();
    return source_.at(find_first<run, false>(source_.bytes, pos, source_.length));
  }

  // Runs rule R (the depth and size limits, its node, its rule function).
  // Leaf rules run inline; the others in a function of their own.
  template <class R>
  [[gnu::always_inline]] Match run_rule(std::uint32_t parent, std::uint32_t pos) {
    if constexpr (calls_rules(static_cast<const typename R::body*>(nullptr))) {
      return run_rule_outlined<R>(parent, pos);
    } else {
      return run_rule_body<R>(parent, pos);
    }
  }
  // Only these rules nest (a leaf rule invokes none), so this is where the
  // stack is checked: one comparison per call.
  template <class R>
  [[gnu::noinline]] Match run_rule_outlined(std::uint32_t parent, std::uint32_t pos) {
    if (stack_position() < stack_limit_) [[unlikely]] {
      abandon();
      return {pos, false};
    }
    return run_rule_body<R>(parent, pos);
  }
  template <class R>
  Match run_rule_body(std::uint32_t parent, std::uint32_t pos);

  // Nodes to reserve up front: well-formed files average about one node per
  // 8 to 12 bytes. Room that is reserved but never written costs address space only, so
  // reserve enough for files four times as dense.
  static std::size_t capacity_hint(std::uint32_t length) { return length / 4 + 16; }

  // The last outcome of a remembered rule, with a copy of its subtree.
  struct Remembered {
    std::uint32_t pos = kNoIndex;
    Match outcome{0, false};
    std::vector<Node> nodes;
    std::vector<std::uint32_t> ends;
  };

  void abandon() {
    abandoned_ = true;
    max_depth_ = 0;
    max_nodes_ = 0;
  }

  Source source_;
  ParseTreeBuilder tree_;
  std::uint32_t depth_ = 0;
  std::uint32_t max_depth_;
  std::uint32_t max_nodes_;
  std::uintptr_t stack_limit_;  // see stack_limit(); 0 checks nothing
  bool abandoned_ = false;
  Remembered annotation_block_;
};

template <class R>
[[gnu::always_inline]] inline Match Context::run_rule_body(std::uint32_t, std::uint32_t pos) {
  constexpr bool remembered = R::id == Rules::annotation_block;
  if constexpr (remembered) {
    if (annotation_block_.pos == pos) {
      const Match m = annotation_block_.outcome;
      if (m.matched && m.end != pos) {
        if (tree_.size() + std::uint64_t{annotation_block_.nodes.size()} > max_nodes_) {
          abandon();
          return {pos, false};
        }
        tree_.append_copy(annotation_block_.nodes, annotation_block_.ends);
      }
      return m;
    }
  }
  // Once the parse is abandoned both limits are 0, so this also stops every
  // later invocation at once.
  if (depth_ >= max_depth_ || tree_.size() >= max_nodes_) {
    abandon();
    return {pos, false};
  }
  ++depth_;
  const std::uint32_t n = tree_.open(R::id, pos);
  const Match m = R::body::match(*this, n, pos);
  --depth_;
  const bool keep = m.matched && m.end != pos;
  if (keep) {
    tree_.close(n, m.end);
  } else {
    tree_.drop(n);
  }
  if constexpr (remembered) {
    annotation_block_.pos = pos;
    annotation_block_.outcome = m;
    if (keep) tree_.save_subtree(n, annotation_block_.nodes, annotation_block_.ends);
  }
  return m;
}

}  // namespace kelvane

#include "diagnose/farthest_failure.h"

#include <limits>
#include <utility>

#include "parser/grammar.h"
#include "parser/source.h"

namespace kelvane::diagnose {

namespace {

bool is_blank_literal(const peg::Element& element) {
  if (element.is_class) return false;
  for (std::uint32_t i = 0; i < element.size; ++i) {
    const char c = element.text[i];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

// The diagnostic engine: runs every rule invocation (no first-byte shortcuts,
// nothing remembered, no tree) and watches the literals and classes that
// fail. Rules are deterministic and the grammar backtracks only over short
// stretches (a keyword, an annotation block tried once per member
// alternative), so a run stays linear in the text; nesting is bounded as in
// parse().
//
// It runs twice. The first run (Record false) keeps only the farthest offset
// and the nesting depth; the second (Record true) keeps the stack of running
// rules and records what failed at that offset. Nearly every failed test lies
// at the front of the parse, so recording on the way, each new front
// replacing the last, would cost several times the run itself.
template <bool Record>
class DiagnosticContext {
 public:
  DiagnosticContext(const Source& source, std::uint32_t max_depth, std::uint32_t record_at = 0)
      : source_(source), max_depth_(max_depth), offset_(record_at) {
    if constexpr (Record) stack_.reserve(max_depth);
  }

  static constexpr bool prefilters = false;
  static constexpr bool observes_mismatches = true;

  const Source& source() const { return source_; }
  std::uint32_t offset() const { return offset_; }
  bool abandoned() const { return abandoned_; }
  std::vector<Expectation>& expected() { return expected_; }

  template <class R>
  Match call_rule(std::uint32_t, std::uint32_t pos) {
    if (depth_ >= max_depth_) {
      // Once given up, every later invocation fails at once: the limit is 0.
      if (!abandoned_) {
        abandoned_ = true;
        offset_ = pos;
        max_depth_ = 0;
      }
      return {pos, false};
    }
    ++depth_;
    if constexpr (Record) stack_.push_back(Frame{R::id, pos});
    const Match m = R::body::match(*this, 0, pos);
    if constexpr (Record) stack_.pop_back();
    --depth_;
    return m;
  }

  void mismatch(peg::Element element, std::uint32_t pos) {
    if (probes_ > 0 || abandoned_) return;
    if constexpr (Record) {
      if (pos == offset_) record(element);
    } else {
      static_cast<void>(element);
      if (pos > offset_) offset_ = pos;
    }
  }

  void enter_probe() { ++probes_; }
  void leave_probe() { --probes_; }

 private:
  void record(const peg::Element& element) {
    const std::string_view text(element.text, element.size);
    const Rules rule = stack_.empty() ? Rules::Grammar : stack_.back().rule;
    const Rules parent = stack_.size() > 1 ? stack_[stack_.size() - 2].rule : Rules::Grammar;
    for (const Expectation& e : expected_) {
      // Each element type has one text object, so pointers tell them apart.
      if (e.text.data() == text.data() && e.is_class == element.is_class && e.rule(0) == rule &&
          (e.depth < 2 || e.rule(1) == parent)) {
        return;
      }
    }
    Expectation e;
    e.text = text;
    e.is_class = element.is_class;
    e.blank =
        is_blank_literal(element) || rule == Rules::comment || rule == Rules::multiline_comment;
    for (std::size_t i = stack_.size(); i > 0 && e.depth < kContextDepth; --i) {
      e.context[e.depth++] = stack_[i - 1];
    }
    expected_.push_back(e);
  }

  const Source& source_;
  std::uint32_t max_depth_;
  std::uint32_t offset_;
  std::uint32_t depth_ = 0;
  std::uint32_t probes_ = 0;
  bool abandoned_ = false;
  std::vector<Frame> stack_;
  std::vector<Expectation> expected_;
};

}  // namespace

FarthestFailure find_farthest_failure(std::string_view text, const ParseLimits& limits) {
  KELVANE_CHECK(text.size() <= std::numeric_limits<std::uint32_t>::max());
  const Source source(text);
  FarthestFailure out;
  DiagnosticContext<false> find(source, limits.max_depth);
  const Match m = find.call_rule<grammar::Grammar>(0, 0);
  out.matched = m.matched;
  out.end = m.end;
  out.offset = find.offset();
  out.abandoned = find.abandoned();
  if (!out.abandoned) {
    DiagnosticContext<true> record(source, limits.max_depth, out.offset);
    static_cast<void>(record.call_rule<grammar::Grammar>(0, 0));
    out.expected = std::move(record.expected());
  }
  return out;
}

}  // namespace kelvane::diagnose

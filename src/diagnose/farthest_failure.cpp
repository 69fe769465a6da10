#include "diagnose/farthest_failure.h"

#include <limits>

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
// nothing remembered, no tree) and keeps the farthest position at which a
// literal or class failed, with the rules running at that moment. Rules are
// deterministic and the grammar backtracks only over short stretches (a
// keyword, an annotation block tried once per member alternative), so the
// run stays linear in the text; nesting is bounded as in parse().
class DiagnosticContext {
 public:
  DiagnosticContext(const Source& source, std::uint32_t max_depth, FarthestFailure& out)
      : source_(source), max_depth_(max_depth), out_(out) {
    stack_.reserve(64);
  }

  static constexpr bool prefilters = false;
  static constexpr bool observes_mismatches = true;

  const Source& source() const { return source_; }

  template <class R>
  Match call_rule(std::uint32_t, std::uint32_t pos) {
    if (out_.abandoned) return {pos, false};
    if (stack_.size() >= max_depth_) {
      out_.abandoned = true;
      out_.offset = pos;
      out_.expected.clear();
      return {pos, false};
    }
    stack_.push_back(Frame{R::id, pos});
    const Match m = R::body::match(*this, 0, pos);
    stack_.pop_back();
    return m;
  }

  void mismatch(peg::Element element, std::uint32_t pos) {
    if (probes_ > 0 || pos < out_.offset || out_.abandoned) return;
    if (pos > out_.offset) {
      out_.offset = pos;
      out_.expected.clear();
    }
    const std::string_view text(element.text, element.size);
    const Rules rule = stack_.empty() ? Rules::Grammar : stack_.back().rule;
    const Rules parent = stack_.size() > 1 ? stack_[stack_.size() - 2].rule : Rules::Grammar;
    for (const Expectation& e : out_.expected) {
      // Each element type has one text object, so pointers tell them apart.
      if (e.text.data() == text.data() && e.is_class == element.is_class && e.rule(0) == rule &&
          (e.depth < 2 || e.rule(1) == parent)) {
        return;
      }
    }
    Expectation e;
    e.text = text;
    e.is_class = element.is_class;
    e.blank = is_blank_literal(element) || rule == Rules::comment ||
              rule == Rules::multiline_comment;
    for (std::size_t i = stack_.size(); i > 0 && e.depth < kContextDepth; --i) {
      e.context[e.depth++] = stack_[i - 1];
    }
    out_.expected.push_back(e);
  }

  void enter_probe() { ++probes_; }
  void leave_probe() { --probes_; }

 private:
  const Source& source_;
  std::uint32_t max_depth_;
  FarthestFailure& out_;
  std::vector<Frame> stack_;
  std::uint32_t probes_ = 0;
};

}  // namespace

FarthestFailure find_farthest_failure(std::string_view text, const ParseLimits& limits) {
  KELVANE_CHECK(text.size() <= std::numeric_limits<std::uint32_t>::max());
  const Source source(text);
  FarthestFailure out;
  DiagnosticContext cx(source, limits.max_depth, out);
  const Match m = cx.call_rule<grammar::Grammar>(0, 0);
  out.matched = m.matched;
  out.end = m.end;
  return out;
}

}  // namespace kelvane::diagnose

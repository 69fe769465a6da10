// The values of Franca expressions and initializers, and their evaluation
// over the whole-language syntax tree (syntax/syntax_tree.h).
//
// A value is an integer (unbounded, see bigint.h), a floating-point number, a
// Boolean, a string, or a compound: a list (`[a, b]`), a map (`[k => v]`) or
// a struct (`{ field: v }`). Compounds share their parts (ValuePtr), so that a
// constant named twice inside another is held once. "No value" is a null
// ValuePtr: an unknown name, a division by zero, an operator whose operands
// do not fit it, `errorval`, or text with syntax errors.
//
// Used by eval/project_values.h (constants and enumerators of a project), the
// checks of values (check/values.cpp) and the tools' binding.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eval/bigint.h"
#include "syntax/syntax_tree.h"

namespace kelvane::eval {

struct Value;
using ValuePtr = std::shared_ptr<const Value>;

struct Value {
  enum class Kind : std::uint8_t {
    Integer,  // `integer`
    Real,     // `real` (Franca's Float and Double)
    Boolean,  // `boolean`
    String,   // `text`, the string with its escapes replaced
    List,     // `items`: `[a, b, ...]`
    Map,      // `pairs`: `[k => v, ...]` (keys are never compounds)
    Struct,   // `fields`: `{ name: v, ... }`, each name once, in order
  };
  Kind kind = Kind::Integer;
  BigInt integer;
  double real = 0;
  bool boolean = false;
  std::string text;
  std::vector<ValuePtr> items;
  std::vector<std::pair<ValuePtr, ValuePtr>> pairs;
  std::vector<std::pair<std::string, ValuePtr>> fields;
  // Nesting (1 for a scalar) and the number of parts once shared parts are
  // counted at each place they stand. A compound beyond kMaxDepth or
  // kMaxSize has no value, so that every walk over a value (comparison,
  // checks, conversion, JSON) has a bound even when constants nest each
  // other: `B = [A, A]`, `C = [B, B]`, ... would double at each step.
  std::uint32_t depth = 1;
  std::uint64_t size = 1;
  static constexpr std::uint32_t kMaxDepth = 256;
  static constexpr std::uint64_t kMaxSize = 1u << 20;

  bool is_number() const { return kind == Kind::Integer || kind == Kind::Real; }
  bool is_compound() const { return kind == Kind::List || kind == Kind::Map || kind == Kind::Struct; }
};

ValuePtr make_integer(BigInt value);
ValuePtr make_real(double value);
ValuePtr make_boolean(bool value);
ValuePtr make_string(std::string value);

// Structural equality as Franca's `==` compares: numbers by value (an
// integer equals a real of the same value), strings by text, compounds part
// by part; values of different kinds are unequal.
bool equal(const Value& a, const Value& b);
// The field `name` of a struct value, or null.
ValuePtr field_value(const Value& value, std::string_view name);
// A short rendering for messages: `42`, `1.5`, `true`, `"text"`, `[...]`,
// `{...}` (long integers are cut in the middle).
std::string describe(const Value& value);
// What a value is, in words, for messages: "an integer", "a string", ...
std::string_view kind_words(Value::Kind kind);

// A fault met while evaluating: an operator whose operands do not fit it,
// or a division by zero; the span is the operator's (or the operand's).
struct Fault {
  enum class Kind : std::uint8_t { Operands, DivisionByZero };
  Kind kind;
  std::uint32_t start;
  std::uint32_t end;
  std::string message;
};

// Evaluates the expression or initializer nodes of one syntax tree.
class Evaluator {
 public:
  // The value of the name of NameRef node `node` (its qualified name only:
  // the `->` selections are applied by the evaluator), or null.
  using Lookup = std::function<ValuePtr(const syntax::SyntaxTree& tree, std::uint32_t node)>;
  // Called for each fault; may be empty.
  using Report = std::function<void(const Fault&)>;

  Evaluator(const syntax::SyntaxTree& tree, Lookup lookup, Report report = {})
      : tree_(tree), lookup_(std::move(lookup)), report_(std::move(report)) {}

  // The value of node `node` (an expression or initializer node). The depth
  // of the recursion is bounded by the parser's nesting limit.
  ValuePtr evaluate(std::uint32_t node);

 private:
  ValuePtr literal(std::uint32_t node);
  ValuePtr unary(std::uint32_t node);
  ValuePtr binary(std::uint32_t node);
  ValuePtr name_ref(std::uint32_t node);
  ValuePtr compound(std::uint32_t node);
  ValuePtr bracket(std::uint32_t node);
  ValuePtr apply(syntax::TokenKind op, std::uint32_t op_token, const ValuePtr& left,
                 const ValuePtr& right);
  void fault(Fault::Kind kind, std::uint32_t token, std::string message);

  const syntax::SyntaxTree& tree_;
  Lookup lookup_;
  Report report_;
};

// The text of a string literal without its quotes, escapes replaced.
std::string unescape(std::string_view quoted);

// The value of `text` read alone as an initializer (syntax/parser: parse_value),
// without names (every name has no value). Null when it has none.
ValuePtr evaluate_text(std::string_view text);

}  // namespace kelvane::eval

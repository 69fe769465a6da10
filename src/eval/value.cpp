// Evaluation of expression and initializer nodes (see value.h).
#include "eval/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace kelvane::eval {

using syntax::NodeKind;
using syntax::TokenKind;

// Each factory builds a new scalar whose depth and size keep their defaults of 1, so account()
// counts it as one part at one level.
ValuePtr make_integer(BigInt value) {
  auto v = std::make_shared<Value>();
  v->kind = Value::Kind::Integer;
  v->integer = std::move(value);
  return v;
}

ValuePtr make_real(double value) {
  auto v = std::make_shared<Value>();
  v->kind = Value::Kind::Real;
  v->real = value;
  return v;
}

ValuePtr make_boolean(bool value) {
  auto v = std::make_shared<Value>();
  v->kind = Value::Kind::Boolean;
  v->boolean = value;
  return v;
}

ValuePtr make_string(std::string value) {
  auto v = std::make_shared<Value>();
  v->kind = Value::Kind::String;
  v->text = std::move(value);
  return v;
}

namespace {

// An integer as a double; false when it is beyond a double's range.
bool as_double(const Value& v, double& out) {
  // A real passes through as it is, even when infinite or NaN; only an integer's conversion is
  // checked for finiteness.
  if (v.kind == Value::Kind::Real) {
    out = v.real;
    return true;
  }
  out = v.integer.to_double();
  return std::isfinite(out);
}

// -1, 0, 1 for numbers a and b (integers compared exactly, a real against
// an integer through the double of the integer).
int compare_numbers(const Value& a, const Value& b) {
  if (a.kind == Value::Kind::Integer && b.kind == Value::Kind::Integer)
    return BigInt::compare(a.integer, b.integer);
  // Once either side is a real, both sides are compared as doubles, so a large integer can compare
  // equal to a real after the conversion rounds it.
  const double x = a.kind == Value::Kind::Real ? a.real : a.integer.to_double();
  const double y = b.kind == Value::Kind::Real ? b.real : b.integer.to_double();
  // A NaN on either side makes both tests false and gives 0, so equal() and the ordering operators
  // test for NaN themselves before they trust this result.
  return x < y ? -1 : x > y ? 1 : 0;
}

// The parts joined (messages are built so rather than with `+`, which
// GCC 12 wrongly warns about when a literal starts the chain).
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const std::string_view part : parts) out.append(part);
  return out;
}

// Adds part `v` to compound `out`'s depth and size; false once beyond the bounds.
bool account(Value& out, const Value& v) {
  // Depth is one more than the deepest part, and size adds the part's whole size, so a shared part
  // counts at every place it stands. For example, with A a scalar, B = [A, A] has depth 2 and size
  // 1 + 1 + 1 = 3, and C = [B, B] has depth 3 and size 1 + 3 + 3 = 7.
  out.depth = std::max(out.depth, v.depth + 1);
  out.size += v.size;
  // On false the caller drops the whole compound, so a value beyond either bound never exists.
  return out.depth <= Value::kMaxDepth && out.size <= Value::kMaxSize;
}

}  // namespace

bool equal(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) {
    // A NaN equals nothing, not even another NaN, which matches `==` on doubles.
    if (a.kind == Value::Kind::Real && std::isnan(a.real)) return false;
    if (b.kind == Value::Kind::Real && std::isnan(b.real)) return false;
    return compare_numbers(a, b) == 0;
  }
  // Values of different kinds are unequal without a fault here; only apply() decides which
  // mixtures fault.
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Value::Kind::Boolean: return a.boolean == b.boolean;
    case Value::Kind::String: return a.text == b.text;
    case Value::Kind::List:
      if (a.items.size() != b.items.size()) return false;
      for (std::size_t i = 0; i < a.items.size(); ++i) {
        if (!equal(*a.items[i], *b.items[i])) return false;
      }
      return true;
    // Pairs are compared position by position, so two maps with the same pairs in a different
    // order are unequal. Fields below are compared the same way, name and value at each position.
    case Value::Kind::Map:
      if (a.pairs.size() != b.pairs.size()) return false;
      for (std::size_t i = 0; i < a.pairs.size(); ++i) {
        if (!equal(*a.pairs[i].first, *b.pairs[i].first) ||
            !equal(*a.pairs[i].second, *b.pairs[i].second))
          return false;
      }
      return true;
    case Value::Kind::Struct:
      if (a.fields.size() != b.fields.size()) return false;
      for (std::size_t i = 0; i < a.fields.size(); ++i) {
        if (a.fields[i].first != b.fields[i].first || !equal(*a.fields[i].second, *b.fields[i].second))
          return false;
      }
      return true;
    default:
      return false;
  }
}

ValuePtr field_value(const Value& value, std::string_view name) {
  if (value.kind != Value::Kind::Struct) return nullptr;
  // The search is linear and returns the first match; compound() keeps each field name once.
  for (const auto& [field, v] : value.fields) {
    if (field == name) return v;
  }
  return nullptr;
}

std::string describe(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Integer: {
      std::string text = value.integer.to_string();
      // Text over 40 characters keeps its first and last 18 around "...". For example, 50 digits
      // become replace(18, 14, "..."), giving 18 + 3 + 18 = 39 characters.
      if (text.size() > 40) text.replace(18, text.size() - 36, "...");
      return text;
    }
    case Value::Kind::Real: {
      char buffer[64];
      // If the buffer is too small for the rendering, the message falls back to the words "a
      // number".
      const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.real);
      return ec == std::errc() ? std::string(buffer, end) : std::string("a number");
    }
    case Value::Kind::Boolean: return value.boolean ? "true" : "false";
    case Value::Kind::String: {
      std::string text(1, '"');
      // Strings are cut after 40 bytes, with "..." marking the cut.
      text.append(value.text, 0, 40);
      if (value.text.size() > 40) text.append("...");
      text.push_back('"');
      return text;
    }
    // Compounds are never rendered in full, so a message stays short however large the value is.
    case Value::Kind::List: return "[...]";
    case Value::Kind::Map: return "[... => ...]";
    case Value::Kind::Struct: return "{...}";
  }
  return {};
}

std::string_view kind_words(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Integer: return "an integer";
    case Value::Kind::Real: return "a floating-point number";
    case Value::Kind::Boolean: return "a Boolean";
    case Value::Kind::String: return "a string";
    case Value::Kind::List: return "an array initializer";
    case Value::Kind::Map: return "a map initializer";
    case Value::Kind::Struct: return "a struct initializer";
  }
  return {};
}

std::string unescape(std::string_view quoted) {
  std::string out;
  // The first and last bytes are dropped without checking that they are quotes; text shorter than
  // two bytes gives an empty string.
  if (quoted.size() < 2) return out;
  const std::string_view body = quoted.substr(1, quoted.size() - 2);
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    // A backslash that is the last byte of the body has nothing to escape and is kept as itself.
    if (body[i] != '\\' || i + 1 == body.size()) {
      out.push_back(body[i]);
      continue;
    }
    // Only the escapes listed map to control characters; any other, such as `\q`, gives the
    // character itself, here `q`.
    const char c = body[++i];
    switch (c) {
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case '0': out.push_back('\0'); break;
      default: out.push_back(c); break;  // `\"`, `\\`, and any other character as itself
    }
  }
  return out;
}

void Evaluator::fault(Fault::Kind kind, std::uint32_t token, std::string message) {
  // Without a report callback, faults are silent and only the null result shows that no value was
  // found.
  if (!report_) return;
  const syntax::Token& t = tree_.tokens[token];
  report_(Fault{kind, t.start, t.end(), std::move(message)});
}

ValuePtr Evaluator::evaluate(std::uint32_t node) {
  const syntax::Node& n = tree_.nodes[node];
  // A node that covers no tokens is the parser's placeholder for an expression that is not there.
  if (n.first_token == n.token_end) return nullptr;  // missing
  switch (n.kind) {
    case NodeKind::Literal: return literal(node);
    case NodeKind::UnaryExpr: return unary(node);
    case NodeKind::BinaryExpr: return binary(node);
    case NodeKind::ParenExpr: {
      // Children follow their parent in the node array, and each node's `end` is where its next
      // sibling starts, so node + 1 is the first child.
      const std::uint32_t inner = node + 1;
      if (inner >= n.end || tree_.nodes[inner].kind == NodeKind::Error) return nullptr;
      // An unclosed `(1 + 2` has no value even though its inner expression could be evaluated.
      if (tree_.token_of_kind(node, TokenKind::RParen) == UINT32_MAX) return nullptr;
      return evaluate(inner);
    }
    case NodeKind::NameRef: return name_ref(node);
    case NodeKind::CompoundInit: return compound(node);
    case NodeKind::BracketInit: return bracket(node);
    default: return nullptr;  // errorval, errordef, errors
  }
}

ValuePtr Evaluator::literal(std::uint32_t node) {
  const std::uint32_t t = tree_.nodes[node].first_token;
  const std::string_view text = tree_.token_text(t);
  switch (tree_.tokens[t].kind) {
    case TokenKind::Integer: {
      std::optional<BigInt> value = BigInt::parse(text);
      return value ? make_integer(std::move(*value)) : nullptr;
    }
    case TokenKind::Real: {
      std::string_view digits = text;
      // One trailing `f` or `d` suffix is dropped before the digits are read.
      if (!digits.empty() && (digits.back() == 'f' || digits.back() == 'd')) digits.remove_suffix(1);
      double value = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      // If from_chars leaves any bytes unread, the literal has no value.
      if (end != digits.data() + digits.size()) return nullptr;
      // For example, "1e999" gives infinity, while "1e-999", or an out-of-range text with no
      // exponent, gives zero.
      if (ec == std::errc::result_out_of_range) {
        // Python reads an overlong exponent as infinity or zero.
        return make_real(digits.find_first_of("eE") != std::string_view::npos &&
                                 digits.find("e-") == std::string_view::npos &&
                                 digits.find("E-") == std::string_view::npos
                             ? HUGE_VAL
                             : 0.0);
      }
      if (ec != std::errc()) return nullptr;
      return make_real(value);
    }
    case TokenKind::String: return make_string(unescape(text));
    case TokenKind::KwTrue: return make_boolean(true);
    case TokenKind::KwFalse: return make_boolean(false);
    default: return nullptr;
  }
}

ValuePtr Evaluator::unary(std::uint32_t node) {
  const syntax::Node& n = tree_.nodes[node];
  const std::uint32_t op_token = n.first_token;
  const TokenKind op = tree_.tokens[op_token].kind;
  // The operator is the node's first token and the operand is its only child; if the child is
  // missing, there is no value.
  if (node + 1 >= n.end) return nullptr;
  const ValuePtr operand = evaluate(node + 1);
  if (operand == nullptr) return nullptr;
  if (op == TokenKind::Bang) {
    if (operand->kind != Value::Kind::Boolean) {
      fault(Fault::Kind::Operands, op_token,
            cat({"'!' needs a Boolean, not ", kind_words(operand->kind)}));
      return nullptr;
    }
    return make_boolean(!operand->boolean);
  }
  // Every unary operator other than '!' needs a number, and the fault quotes the operator's own
  // text.
  if (!operand->is_number()) {
    fault(Fault::Kind::Operands, op_token,
          cat({"'", tree_.token_text(op_token), "' needs a number, not ", kind_words(operand->kind)}));
    return nullptr;
  }
  // Unary plus returns the operand itself, shared rather than rebuilt.
  if (op == TokenKind::Plus) return operand;
  if (operand->kind == Value::Kind::Real) return make_real(-operand->real);
  return make_integer(operand->integer.negated());
}

ValuePtr Evaluator::binary(std::uint32_t node) {
  const syntax::Node& n = tree_.nodes[node];
  // The node is a flat chain of operands whose operators stand between them, and it folds from the
  // left. For example, `8 - 2 - 1` gives 8 - 2 = 6, then 6 - 1 = 5.
  std::uint32_t child = node + 1;
  if (child >= n.end) return nullptr;
  ValuePtr left = evaluate(child);
  bool known = left != nullptr;
  for (std::uint32_t next = tree_.nodes[child].end; next < n.end; next = tree_.nodes[next].end) {
    // The operator is the token between the two operands.
    const std::uint32_t op_token = tree_.nodes[child].token_end;
    // The right operand is evaluated even when the left is already unknown, and nothing
    // short-circuits. So `false && 1 / 0` reports the division by zero and has no value.
    const ValuePtr right = evaluate(next);
    if (known && right != nullptr) {
      left = apply(tree_.tokens[op_token].kind, op_token, left, right);
    } else {
      left = nullptr;
    }
    // Once unknown, the rest is evaluated for its own faults only.
    known = left != nullptr;
    child = next;
  }
  return left;
}

ValuePtr Evaluator::apply(TokenKind op, std::uint32_t op_token, const ValuePtr& a,
                          const ValuePtr& b) {
  // The fault names both kinds, for example "'+' cannot combine a string and an integer".
  auto mismatch = [&]() -> ValuePtr {
    fault(Fault::Kind::Operands, op_token,
          cat({"'", tree_.token_text(op_token), "' cannot combine ", kind_words(a->kind), " and ",
               kind_words(b->kind)}));
    return nullptr;
  };
  switch (op) {
    // Both sides must be Booleans; `1 && true` is a mismatch, not a truth test.
    case TokenKind::OrOr:
    case TokenKind::AndAnd:
      if (a->kind != Value::Kind::Boolean || b->kind != Value::Kind::Boolean) return mismatch();
      return make_boolean(op == TokenKind::OrOr ? a->boolean || b->boolean
                                                : a->boolean && b->boolean);
    case TokenKind::EqEq:
    case TokenKind::NotEq:
      // A Boolean compares only with a Boolean (1 == true compares nothing).
      if ((a->kind == Value::Kind::Boolean) != (b->kind == Value::Kind::Boolean)) return mismatch();
      // Kinds that differ without involving a Boolean give unequal without a fault. For example,
      // `"a" == 1` is false and `"a" != 1` is true.
      return make_boolean(equal(*a, *b) == (op == TokenKind::EqEq));
    case TokenKind::Less:
    case TokenKind::LessEq:
    case TokenKind::Greater:
    case TokenKind::GreaterEq: {
      int order;
      if (a->is_number() && b->is_number()) {
        order = compare_numbers(*a, *b);
        // Any ordering that involves NaN is false, including `<=` and `>=`.
        if ((a->kind == Value::Kind::Real && std::isnan(a->real)) ||
            (b->kind == Value::Kind::Real && std::isnan(b->real)))
          return make_boolean(false);
      } else if (a->kind == Value::Kind::String && b->kind == Value::Kind::String) {
        // UTF-8 byte order is code point order.
        const int c = a->text.compare(b->text);
        order = c < 0 ? -1 : c > 0 ? 1 : 0;
      } else {
        return mismatch();
      }
      const bool result = op == TokenKind::Less      ? order < 0
                          : op == TokenKind::LessEq  ? order <= 0
                          : op == TokenKind::Greater ? order > 0
                                                     : order >= 0;
      return make_boolean(result);
    }
    case TokenKind::Plus:
    case TokenKind::Minus:
    case TokenKind::Star:
    case TokenKind::Slash: {
      // `+` does not join strings; every arithmetic operator needs two numbers.
      if (!a->is_number() || !b->is_number()) return mismatch();
      if (a->kind == Value::Kind::Integer && b->kind == Value::Kind::Integer) {
        BigInt out;
        // Integer division by zero is reported before BigInt::div is called.
        if (op == TokenKind::Slash && b->integer.is_zero()) {
          fault(Fault::Kind::DivisionByZero, op_token, "division by zero");
          return nullptr;
        }
        const bool ok = op == TokenKind::Plus    ? BigInt::add(a->integer, b->integer, out)
                        : op == TokenKind::Minus ? BigInt::sub(a->integer, b->integer, out)
                        : op == TokenKind::Star  ? BigInt::mul(a->integer, b->integer, out)
                                                 : BigInt::div(a->integer, b->integer, out);
        return ok ? make_integer(std::move(out)) : nullptr;  // beyond BigInt::kMaxBits
      }
      // Mixed operands become doubles, so `1 + 0.5` gives the real 1.5.
      double x = 0;
      double y = 0;
      if (!as_double(*a, x) || !as_double(*b, y)) return nullptr;  // an integer beyond doubles
      // Real division by zero, including by -0.0, faults instead of giving infinity. Infinity can
      // still come from an overflow such as `1e308 * 10`.
      if (op == TokenKind::Slash && y == 0) {
        fault(Fault::Kind::DivisionByZero, op_token, "division by zero");
        return nullptr;
      }
      return make_real(op == TokenKind::Plus    ? x + y
                       : op == TokenKind::Minus ? x - y
                       : op == TokenKind::Star  ? x * y
                                                : x / y);
    }
    default:
      return nullptr;
  }
}

ValuePtr Evaluator::name_ref(std::uint32_t node) {
  const syntax::Node& n = tree_.nodes[node];
  // With an empty lookup, every name has no value, as in evaluate_text().
  ValuePtr value = lookup_ ? lookup_(tree_, node) : nullptr;
  // Then each `->` selection: a field of a struct value.
  for (std::uint32_t c = node + 1; c < n.end && value != nullptr; c = tree_.nodes[c].end) {
    // Each Name child is a field selection applied in turn. For example, `A->x` with A = {x: 1}
    // gives 1, and selecting from a non-struct or a missing field gives null.
    if (tree_.nodes[c].kind != NodeKind::Name) continue;
    const std::string_view field = tree_.name_text(c);
    value = field_value(*value, field);
  }
  return value;
}

ValuePtr Evaluator::compound(std::uint32_t node) {
  const syntax::Node& n = tree_.nodes[node];
  // An initializer whose last token is not `}` is unclosed and has no value.
  if (tree_.tokens[n.token_end - 1].kind != TokenKind::RBrace) return nullptr;
  auto out = std::make_shared<Value>();
  out->kind = Value::Kind::Struct;
  bool known = true;
  for (std::uint32_t c = node + 1; c < n.end; c = tree_.nodes[c].end) {
    // Any child that is not a field initializer makes the whole struct valueless.
    if (tree_.nodes[c].kind != NodeKind::FieldInit) return nullptr;
    const std::uint32_t name = tree_.child_of_kind(c, NodeKind::Name);
    // The field's value is the sibling node just after its name, and it must lie inside the
    // FieldInit.
    const std::uint32_t value_node = name == UINT32_MAX ? UINT32_MAX : tree_.nodes[name].end;
    if (value_node >= tree_.nodes[c].end) return nullptr;
    const std::string_view field = tree_.name_text(name);
    ValuePtr value = evaluate(value_node);
    if (value == nullptr) {
      known = false;  // the rest still reports its own faults
      continue;
    }
    // A repeated field name replaces the earlier value at the earlier position. For example, `{a:
    // 1, b: 2, a: 3}` gives a: 3 then b: 2.
    bool replaced = false;
    for (auto& [existing, v] : out->fields) {
      if (existing == field) {
        v = value;
        replaced = true;
      }
    }
    if (!account(*out, *value)) return nullptr;
    if (!replaced) out->fields.emplace_back(std::string(field), std::move(value));
  }
  // One unknown field leaves the whole struct without a value, but only after every field has been
  // evaluated and has reported its faults.
  return known ? out : nullptr;
}

ValuePtr Evaluator::bracket(std::uint32_t node) {
  const syntax::Node& n = tree_.nodes[node];
  // A bracket initializer is a list until a MapPair shows up; `[]` stays an empty list.
  if (tree_.tokens[n.token_end - 1].kind != TokenKind::RBracket) return nullptr;
  auto out = std::make_shared<Value>();
  out->kind = Value::Kind::List;
  bool known = true;
  bool pairs = false;
  bool elements = false;
  for (std::uint32_t c = node + 1; c < n.end; c = tree_.nodes[c].end) {
    // The pair's key is its first child and its value is the key's next sibling.
    if (tree_.nodes[c].kind == NodeKind::MapPair) {
      pairs = true;
      const std::uint32_t key_node = c + 1;
      const std::uint32_t value_node = key_node < tree_.nodes[c].end ? tree_.nodes[key_node].end : UINT32_MAX;
      if (value_node >= tree_.nodes[c].end) return nullptr;
      ValuePtr key = evaluate(key_node);
      ValuePtr value = evaluate(value_node);
      // A compound key makes the map valueless in the same way an unknown part does, which keeps
      // every map key a scalar.
      if (key == nullptr || value == nullptr || key->is_compound()) {
        known = false;
        continue;
      }
      if (!account(*out, *key) || !account(*out, *value)) return nullptr;
      out->pairs.emplace_back(std::move(key), std::move(value));
    } else {
      elements = true;
      ValuePtr value = evaluate(c);
      if (value == nullptr) {
        known = false;
        continue;
      }
      if (!account(*out, *value)) return nullptr;
      out->items.push_back(std::move(value));
    }
  }
  // For example, `[1, 2 => 3]` mixes elements and pairs, so it has no value.
  if (!known || (pairs && elements)) return nullptr;  // elements and pairs mixed
  if (pairs) out->kind = Value::Kind::Map;
  return out;
}

ValuePtr evaluate_text(std::string_view text) {
  const syntax::SyntaxTree tree = syntax::parse_value(text);
  // The root is node 0; an end below 2 means the root has no child to evaluate, and node 1 is its
  // first child.
  if (tree.has_errors() || tree.nodes[0].end < 2) return nullptr;
  // Without a report callback, faults are dropped and only the null result shows them.
  Evaluator evaluator(tree, {});
  return evaluator.evaluate(1);
}

}  // namespace kelvane::eval

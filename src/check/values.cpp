// The checks of values (E330-E349, W330-W349): the value of every constant
// and enumerator is evaluated (eval/project_values.h) and held against the
// type it stands for, following typedefs, array and map types, struct
// fields and `T[]`:
//   E330 a value of the wrong kind (a string for a Boolean, a map
//        initializer for an array, a struct initializer for an integer);
//   E331 an integer outside its type's range (UInt8 0..255, Integer(a,b));
//   E332 a struct initializer that names a field the struct lacks;
//   E333 an operator on operands it cannot take (`true + 1`);
//   E334 a name in a value that names no constant or enumerator (instead of
//        E201, which the project checks leave to this family for names in
//        values);
//   E335 a ByteBuffer element that is no UInt8;
//   E336 a division by zero;
//   W330 an enumerator's value written as a string (`A = "1"`), an older form.
// A part whose value is unknown (an unknown name, a loop of constants) is
// not checked further: one diagnostic per fault.
//
// Walks are bounded: typedef chains by kMaxChain steps, values by their
// depth and size limits (eval/value.h), the findings of one declaration's
// fit by kMaxFitFindings.
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "check/checks.h"
#include "check/values_codes.h"
#include "check/view.h"
#include "eval/project_values.h"
#include "syntax/syntax_tree.h"

namespace kelvane::check {
namespace {

using eval::BigInt;
using eval::Value;
using eval::ValuePtr;
using syntax::NodeKind;
using syntax::SyntaxTree;
using syntax::TokenKind;

constexpr std::uint32_t kMaxChain = 32;
constexpr std::size_t kMaxFitFindings = 16;
// Parts of one value held against its type; past it the rest goes unchecked.
constexpr std::size_t kMaxFitSteps = 100000;

// The type a value must fit.
struct Shape {
  enum class Kind : std::uint8_t {
    Unknown,  // not resolved, or nothing to check against
    Integer,  // `min`..`max` when `bounded`
    Boolean,
    String,
    Real,
    ByteBuffer,
    Struct,
    Union,
    Enumeration,
    Array,  // `element`, or the element type of declaration `decl`
    Map,    // declaration `decl`
  };
  Kind kind = Kind::Unknown;
  bool bounded = false;
  BigInt min, max;
  std::string name;  // as a message names it: `UInt8`, `Integer(0,10)`, struct 'p.T.S'
  Target decl;
  std::shared_ptr<const Shape> element;  // of `T[]`
};

struct BasicRange {
  std::string_view name;
  std::string_view min, max;  // decimal, `-` for negative
};
constexpr BasicRange kRanges[] = {
    {"UInt8", "0", "255"},
    {"UInt16", "0", "65535"},
    {"UInt32", "0", "4294967295"},
    {"UInt64", "0", "18446744073709551615"},
    {"Int8", "-128", "127"},
    {"Int16", "-32768", "32767"},
    {"Int32", "-2147483648", "2147483647"},
    {"Int64", "-9223372036854775808", "9223372036854775807"},
};

BigInt signed_number(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  BigInt value = BigInt::parse(text).value_or(BigInt());
  return negative ? value.negated() : value;
}

std::string quoted(std::string_view text) {
  std::string out(1, '\'');
  out.append(text);
  out.push_back('\'');
  return out;
}

class ValueChecker {
 public:
  ValueChecker(const ProjectIndex& index, Findings& out) : v_(index), values_(index), out_(out) {}

  void run(const FileSet* only) {
    for (std::uint32_t f = 0; f < v_.file_count(); ++f) {
      const Outline* o = v_.outline(f);
      if (o == nullptr || !wanted(only, f)) continue;
      for (std::uint32_t d = 0; d < o->decls.size(); ++d) {
        const DeclKind kind = o->decls[d].kind;
        if (kind == DeclKind::Constant || kind == DeclKind::Enumerator) check(Target{f, d});
      }
    }
  }

 private:
  // --- types -------------------------------------------------------------

  // The syntax tree of file `f` and its declaration nodes by start offset,
  // for the types that no reference describes (`Integer(a,b)`).
  struct FileTree {
    SyntaxTree tree;
    std::unordered_map<std::uint32_t, std::uint32_t> node_at;
  };
  const FileTree& tree_of(std::uint32_t f) {
    auto [it, added] = trees_.try_emplace(f);
    if (added) {
      it->second.tree = syntax::parse_syntax(v_.outline(f)->source());
      const SyntaxTree& t = it->second.tree;
      for (std::uint32_t n = 0; n < t.nodes.size(); ++n) {
        const NodeKind k = t.nodes[n].kind;
        if (k == NodeKind::Constant || k == NodeKind::Typedef || k == NodeKind::Field ||
            k == NodeKind::ArrayType || k == NodeKind::Argument || k == NodeKind::Attribute) {
          it->second.node_at.emplace(t.node_start(n), n);
        }
      }
    }
    return it->second;
  }

  // `Integer` or `Integer(a, b)` as the type of `owner`, when it is written so.
  std::optional<Shape> integer_type(Target owner) {
    const FileTree& ft = tree_of(owner.file);
    const auto it = ft.node_at.find(v_.decl(owner).start);
    if (it == ft.node_at.end()) return std::nullopt;
    const SyntaxTree& t = ft.tree;
    const std::uint32_t type = t.child_of_kind(it->second, NodeKind::TypeRef);
    if (type == kNone || t.nodes[type].first_token == t.nodes[type].token_end ||
        t.tokens[t.nodes[type].first_token].kind != TokenKind::KwInteger) {
      return std::nullopt;
    }
    Shape shape;
    shape.kind = Shape::Kind::Integer;
    shape.name = "Integer";
    const std::uint32_t range = t.child_of_kind(type, NodeKind::IntegerRange);
    if (range == kNone) return shape;
    // `(` bound `,` bound `)`, a bound `-`? INT, `minInt` or `maxInt`.
    std::string bounds[2];
    bool open[2] = {false, false};
    int which = 0;
    for (std::uint32_t k = t.nodes[range].first_token; k < t.nodes[range].token_end; ++k) {
      const TokenKind kind = t.tokens[k].kind;
      if (kind == TokenKind::Comma) {
        which = 1;
      } else if (kind == TokenKind::Minus) {
        bounds[which] += "-";
      } else if (kind == TokenKind::Integer) {
        const std::optional<BigInt> n = BigInt::parse(t.token_text(k));
        if (!n) return shape;
        bounds[which] += n->to_string();
      } else if (kind == TokenKind::KwMinInt || kind == TokenKind::KwMaxInt) {
        open[which] = true;
      }
    }
    if (open[0] || open[1] || bounds[0].empty() || bounds[1].empty()) {
      shape.name = std::string(t.node_text(type));
      return shape;  // an open bound: nothing to hold a value against
    }
    shape.bounded = true;
    shape.min = signed_number(bounds[0]);
    shape.max = signed_number(bounds[1]);
    shape.name = "Integer(" + bounds[0] + ", " + bounds[1] + ")";
    return shape;
  }

  // The type that `owner` gives in role `role` (its type, element, key or
  // value), typedefs followed.
  Shape shape_of(Target owner, RefRole role, std::uint32_t depth = 0) {
    const std::uint32_t r = v_.ref_of(owner.file, owner.decl, role);
    if (r == kNone) {
      if (role != RefRole::Type && role != RefRole::Element) return Shape{};
      return integer_type(owner).value_or(Shape{});
    }
    const Ref& ref = v_.outline(owner.file)->refs[r];
    Shape shape = named_shape(owner.file, r, depth);
    if (!ref.is_array) return shape;
    Shape array;
    array.kind = Shape::Kind::Array;
    array.name = shape.name + "[]";
    array.element = std::make_shared<const Shape>(std::move(shape));
    return array;
  }

  Shape named_shape(std::uint32_t f, std::uint32_t r, std::uint32_t depth) {
    Shape shape;
    const Outline& o = *v_.outline(f);
    const std::string_view text = o.text(o.refs[r]);
    const project::Resolution& res = v_.index().resolution(f, r);
    if (res.status == project::RefStatus::Basic) {
      shape.name = std::string(text);
      for (const BasicRange& basic : kRanges) {
        if (basic.name == text) {
          shape.kind = Shape::Kind::Integer;
          shape.bounded = true;
          shape.min = signed_number(basic.min);
          shape.max = signed_number(basic.max);
          shape.name += " (" + std::string(basic.min) + ".." + std::string(basic.max) + ")";
        }
      }
      if (text == "Boolean") shape.kind = Shape::Kind::Boolean;
      if (text == "String") shape.kind = Shape::Kind::String;
      if (text == "Float" || text == "Double") shape.kind = Shape::Kind::Real;
      if (text == "ByteBuffer") shape.kind = Shape::Kind::ByteBuffer;
      return shape;
    }
    const Target t = v_.target(f, r);
    if (t.file == kNone) return shape;
    shape.decl = t;
    shape.name = v_.describe(t);
    switch (v_.decl(t).kind) {
      case DeclKind::Typedef:
        if (depth >= kMaxChain) return Shape{};
        return shape_of(t, RefRole::Type, depth + 1);
      case DeclKind::Struct: shape.kind = Shape::Kind::Struct; break;
      case DeclKind::Union: shape.kind = Shape::Kind::Union; break;
      case DeclKind::Enumeration: shape.kind = Shape::Kind::Enumeration; break;
      case DeclKind::Array: shape.kind = Shape::Kind::Array; break;
      case DeclKind::Map: shape.kind = Shape::Kind::Map; break;
      default: break;
    }
    return shape;
  }

  Shape element_of(const Shape& array) {
    if (array.element != nullptr) return *array.element;
    return shape_of(array.decl, RefRole::Element);
  }

  // The field `name` of struct or union `t`, its own or a base's.
  Target field_of(Target t, std::string_view name) {
    const DeclKind kind = v_.decl(t).kind;
    std::vector<Target> chain{t};
    for (const Target& base : v_.bases(t, kind)) chain.push_back(base);
    for (const Target& holder : chain) {
      for (const std::uint32_t c : v_.children(holder.file, holder.decl)) {
        const Target child{holder.file, c};
        if (v_.decl(child).kind == DeclKind::Field && v_.name(child) == name) return child;
      }
    }
    return Target{};
  }

  // --- findings ------------------------------------------------------------

  void add(std::uint32_t file, std::uint32_t start, std::uint32_t end, std::string_view code,
           std::string message, std::vector<Related> related = {}) {
    out_.push_back(Finding{file, start, end, Severity::Error, code, std::move(message),
                           std::move(related)});
  }

  // A finding of the fit of the current declaration, up to kMaxFitFindings.
  void misfit(std::uint32_t start, std::uint32_t end, std::string_view code, std::string message,
              std::vector<Related> related = {}) {
    if (fit_findings_ >= kMaxFitFindings) return;
    ++fit_findings_;
    add(current_.file, start, end, code, what_ + ": " + message, std::move(related));
  }

  // --- the fit of a value ----------------------------------------------------

  // `node` of `tree` (the value text of the current declaration, at `base`)
  // against `shape`: initializers part by part, so that each finding points
  // at the part that does not fit; expressions through their value.
  void fit_node(const SyntaxTree& tree, std::uint32_t base, std::uint32_t node, const Shape& shape,
                eval::Evaluator& quiet) {
    if (shape.kind == Shape::Kind::Unknown || ++steps_ > kMaxFitSteps) return;
    const std::uint32_t start = base + tree.node_start(node);
    const std::uint32_t end = base + tree.node_end(node);
    const NodeKind kind = tree.nodes[node].kind;
    if (kind == NodeKind::CompoundInit) {
      if (shape.kind != Shape::Kind::Struct && shape.kind != Shape::Kind::Union) {
        misfit(start, end, kValueKind, "a struct initializer does not fit " + shape.name);
        return;
      }
      for (std::uint32_t c = node + 1; c < tree.nodes[node].end; c = tree.nodes[c].end) {
        if (tree.nodes[c].kind != NodeKind::FieldInit) continue;
        const std::uint32_t name = tree.child_of_kind(c, NodeKind::Name);
        if (name == kNone || tree.nodes[name].end >= tree.nodes[c].end) continue;
        const std::string_view field = tree.name_text(name);
        const Target declared = field_of(shape.decl, field);
        if (declared.file == kNone) {
          misfit(base + tree.node_start(name), base + tree.node_end(name), kUnknownField,
                 shape.name + " has no field " + quoted(field),
                 {v_.related(shape.decl, "declared here")});
          continue;
        }
        fit_node(tree, base, tree.nodes[name].end, shape_of(declared, RefRole::Type), quiet);
      }
      return;
    }
    if (kind == NodeKind::BracketInit) {
      const bool pairs = tree.child_of_kind(node, NodeKind::MapPair) != kNone;
      const bool empty = node + 1 >= tree.nodes[node].end;
      if (shape.kind == Shape::Kind::Map && (pairs || empty)) {
        const Shape key = shape_of(shape.decl, RefRole::Key);
        const Shape value = shape_of(shape.decl, RefRole::Value);
        for (std::uint32_t c = node + 1; c < tree.nodes[node].end; c = tree.nodes[c].end) {
          if (tree.nodes[c].kind != NodeKind::MapPair || c + 1 >= tree.nodes[c].end) continue;
          fit_node(tree, base, c + 1, key, quiet);
          if (tree.nodes[c + 1].end < tree.nodes[c].end) fit_node(tree, base, tree.nodes[c + 1].end, value, quiet);
        }
        return;
      }
      if ((shape.kind == Shape::Kind::Array || shape.kind == Shape::Kind::ByteBuffer) && !pairs) {
        Shape element;
        if (shape.kind == Shape::Kind::Array) {
          element = element_of(shape);
        } else {
          element = byte_shape();
        }
        for (std::uint32_t c = node + 1; c < tree.nodes[node].end; c = tree.nodes[c].end) {
          // A ByteBuffer initialized with a list of lists is an implicit
          // array of ByteBuffers, as Franca's own examples write it.
          if (shape.kind == Shape::Kind::ByteBuffer && tree.nodes[c].kind == NodeKind::BracketInit) {
            fit_node(tree, base, c, shape, quiet);
            continue;
          }
          fit_node(tree, base, c, element, quiet, shape.kind == Shape::Kind::ByteBuffer);
        }
        return;
      }
      if (shape.kind == Shape::Kind::Union) return;
      misfit(start, end, kValueKind,
             std::string(pairs ? "a map initializer" : "an array initializer") + " does not fit " +
                 shape.name);
      return;
    }
    if (shape.kind == Shape::Kind::Enumeration) {
      // An enumeration takes an enumerator's name; an enumerator's value is
      // an integer too, so only what is written as a literal is held against it.
      const ValuePtr value = quiet.evaluate(node);
      if (value != nullptr && kind != NodeKind::NameRef)
        misfit(start, end, kValueKind, std::string(eval::kind_words(value->kind)) + " does not fit " + shape.name);
      return;
    }
    const ValuePtr value = quiet.evaluate(node);
    if (value != nullptr) fit_value(*value, shape, start, end);
  }

  void fit_node(const SyntaxTree& tree, std::uint32_t base, std::uint32_t node, const Shape& shape,
                eval::Evaluator& quiet, bool byte) {
    if (!byte) return fit_node(tree, base, node, shape, quiet);
    const ValuePtr value = quiet.evaluate(node);
    if (value != nullptr) fit_byte(*value, base + tree.node_start(node), base + tree.node_end(node));
  }

  static Shape byte_shape() {
    Shape shape;
    shape.kind = Shape::Kind::Integer;
    shape.bounded = true;
    shape.min = BigInt(0);
    shape.max = BigInt(255);
    shape.name = "UInt8 (0..255)";
    return shape;
  }

  void fit_byte(const Value& value, std::uint32_t start, std::uint32_t end) {
    const bool fits = value.kind == Value::Kind::Integer &&
                      BigInt::compare(value.integer, BigInt(0)) >= 0 &&
                      BigInt::compare(value.integer, BigInt(255)) <= 0;
    if (!fits) {
      misfit(start, end, kByteElement,
             "a ByteBuffer element must be a UInt8 (0..255), not " +
                 (value.kind == Value::Kind::Integer ? eval::describe(value)
                                                     : std::string(eval::kind_words(value.kind))));
    }
  }

  // A value (of an expression: a literal, or a constant's value) against
  // `shape`; findings at `start`..`end`, the expression.
  void fit_value(const Value& value, const Shape& shape, std::uint32_t start, std::uint32_t end) {
    if (++steps_ > kMaxFitSteps) return;
    auto wrong = [&]() {
      misfit(start, end, kValueKind,
             std::string(eval::kind_words(value.kind)) + " does not fit " + shape.name);
    };
    switch (shape.kind) {
      case Shape::Kind::Unknown:
        return;
      case Shape::Kind::Integer:
        if (value.kind != Value::Kind::Integer) return wrong();
        if (shape.bounded && (BigInt::compare(value.integer, shape.min) < 0 ||
                              BigInt::compare(value.integer, shape.max) > 0)) {
          misfit(start, end, kValueRange,
                 eval::describe(value) + " is outside the range of " + shape.name);
        }
        return;
      case Shape::Kind::Boolean:
        if (value.kind != Value::Kind::Boolean) wrong();
        return;
      case Shape::Kind::String:
        if (value.kind != Value::Kind::String) wrong();
        return;
      case Shape::Kind::Real:
        if (!value.is_number()) wrong();
        return;
      case Shape::Kind::ByteBuffer:
        if (value.kind != Value::Kind::List) return wrong();
        for (const ValuePtr& item : value.items) {
          if (item->kind == Value::Kind::List) {
            fit_value(*item, shape, start, end);  // an implicit array of ByteBuffers
          } else {
            fit_byte(*item, start, end);
          }
        }
        return;
      case Shape::Kind::Enumeration:
        if (value.kind != Value::Kind::Integer) wrong();
        return;
      case Shape::Kind::Struct:
      case Shape::Kind::Union:
        if (value.kind != Value::Kind::Struct) {
          if (shape.kind == Shape::Kind::Struct) wrong();
          return;
        }
        for (const auto& [name, item] : value.fields) {
          const Target declared = field_of(shape.decl, name);
          if (declared.file == kNone) {
            misfit(start, end, kUnknownField, shape.name + " has no field " + quoted(name),
                   {v_.related(shape.decl, "declared here")});
            continue;
          }
          fit_value(*item, shape_of(declared, RefRole::Type), start, end);
        }
        return;
      case Shape::Kind::Array: {
        if (value.kind != Value::Kind::List) return wrong();
        const Shape element = element_of(shape);
        for (const ValuePtr& item : value.items) fit_value(*item, element, start, end);
        return;
      }
      case Shape::Kind::Map: {
        if (value.kind == Value::Kind::List && value.items.empty()) return;
        if (value.kind != Value::Kind::Map) return wrong();
        const Shape key = shape_of(shape.decl, RefRole::Key);
        const Shape item = shape_of(shape.decl, RefRole::Value);
        for (const auto& [k, v] : value.pairs) {
          fit_value(*k, key, start, end);
          fit_value(*v, item, start, end);
        }
        return;
      }
    }
  }

  // --- one declaration ---------------------------------------------------------

  void check(Target t) {
    values_.value(t);  // the values its names need, first
    SyntaxTree tree;
    std::uint32_t base = 0;
    if (!values_.parse(t, tree, &base)) return;
    const Outline& o = *v_.outline(t.file);
    const bool constant = v_.decl(t).kind == DeclKind::Constant;
    current_ = t;
    what_ = std::string(constant ? "constant " : "enumerator ") + quoted(v_.name(t));
    fit_findings_ = 0;
    steps_ = 0;
    const std::function<void(std::uint32_t)> unknown = [&](std::uint32_t r) {
      const Ref& ref = o.refs[r];
      add(t.file, ref.start, ref.end, kUnknownName,
          "unknown name " + quoted(o.text(ref)) + " in the value of " + what_ +
              ": no constant or enumerator is named so");
    };
    const eval::Evaluator::Report report = [&](const eval::Fault& fault) {
      add(t.file, base + fault.start, base + fault.end,
          fault.kind == eval::Fault::Kind::DivisionByZero ? kDivisionByZero : kOperands,
          fault.message + " (in the value of " + what_ + ")");
    };
    eval::Evaluator loud(tree, values_.lookup(t, base, &unknown), report);
    const ValuePtr whole = loud.evaluate(1);
    if (!constant) {
      if (whole == nullptr || whole->kind == Value::Kind::Integer) return;
      const std::uint32_t start = base + tree.node_start(1);
      const std::uint32_t end = base + tree.node_end(1);
      if (whole->kind == Value::Kind::String) {
        // `A = "0x01"`: an older form that the module reads and real models use.
        out_.push_back(Finding{t.file, start, end, Severity::Warning, kStringEnumerator,
                               what_ + ": a string as an enumerator's value is an older form; "
                                       "Franca takes an integer expression",
                               {}});
        return;
      }
      add(t.file, start, end, kValueKind,
          what_ + ": an enumerator's value must be an integer, not " +
              std::string(eval::kind_words(whole->kind)));
      return;
    }
    eval::Evaluator quiet(tree, values_.lookup(t, base));
    fit_node(tree, base, 1, shape_of(t, RefRole::Type), quiet);
  }

  View v_;
  eval::ProjectValues values_;
  Findings& out_;
  std::unordered_map<std::uint32_t, FileTree> trees_;
  Target current_;
  std::string what_;
  std::size_t fit_findings_ = 0;
  std::size_t steps_ = 0;
};

}  // namespace

void check_values(const project::ProjectIndex& index, Findings& out, const FileSet* only) {
  ValueChecker(index, out).run(only);
}

}  // namespace kelvane::check

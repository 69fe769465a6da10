// The collection steps: each turns one node of the compacted parse tree (or the
// children of one node) into a model record, or returns the first FidlError.
//
// Used by collect_fidl_file (fidl_file.cpp) and by the steps themselves; the
// tests call them directly on hand-built trees. Every step takes the source
// text the tree was parsed from (read only), the tree, and a node index. A step
// looks only at the rules of its node's children, in order: each child is
// ignored, handled, or rejected with UnexpectedNode and the step's label. The
// first error ends the step at once; nothing collected so far survives.
//
// Lists are gathered in vectors that take their room from the file's
// RecordStore (`store`), sized from the node's child counts, and become the
// record's lists in place when the record is complete.
//
// The nesting of steps is fixed (interface > method > parameters > variable
// declaration > annotation block > annotation), so input nesting cannot drive
// the recursion deeper than that.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collect/fidl_error.h"
#include "collect/name_index.h"
#include "collect/records.h"
#include "common/result.h"
#include "parser/publisher.h"
#include "parser/rules.h"

namespace kelvane {

// Context labels of UnexpectedNode errors: the step that rejected the child.
namespace labels {
inline constexpr std::string_view kTopLevel = "SymblTable::create_symbol_table";
inline constexpr std::string_view kImportModel = "ImportModel::new";
inline constexpr std::string_view kImportNamespace = "ImportNamespace::new";
inline constexpr std::string_view kPackage = "Package::new";
// Also used for a child of an annotation block that is not an annotation.
inline constexpr std::string_view kInterface = "Interface::new";
inline constexpr std::string_view kTypeCollection = "TypeCollection::new";
inline constexpr std::string_view kMethod = "Method::new";
inline constexpr std::string_view kAttribute = "Attribute::new";
inline constexpr std::string_view kAnnotation = "Annotation::new";
inline constexpr std::string_view kStructure = "Structure::new";
inline constexpr std::string_view kTypeDef = "TypeDef::new";
// Used for type references of typedefs and variable declarations alike.
inline constexpr std::string_view kTypeRef = "TypeDef::type_ref";
inline constexpr std::string_view kVariableDeclaration = "VariableDeclaration::new";
inline constexpr std::string_view kParams = "Method::params";
inline constexpr std::string_view kVersion = "Version::new";
inline constexpr std::string_view kEnumeration = "Enumeration::new";
inline constexpr std::string_view kEnumValue = "EnumValue::new";
}  // namespace labels

// Texts of the InternalBug errors a step returns when a required field was
// never supplied by a child, or an annotation has only one of its two parts.
namespace bug_texts {
inline constexpr std::string_view kImportModelPath =
    "Uninitialized value: filepath in ImportModel::new";
inline constexpr std::string_view kPackagePath = "Uninitialized value in Package::new";
inline constexpr std::string_view kNamespaceImport =
    "Uninitialized value: 'import' in ImportNamespace::new";
inline constexpr std::string_view kNamespaceFrom =
    "Uninitialized value: 'from' in ImportNamespace::new";
inline constexpr std::string_view kInterfaceName = "Uninitialized value: 'name' in Interface::new";
inline constexpr std::string_view kMethodName = "Uninitialized value: name in Method::new";
// Also used for an attribute without a type.
inline constexpr std::string_view kAttributeName = "Uninitialized value: name in Attribute::new";
inline constexpr std::string_view kAnnotationPair = "Name and Contents should exist together";
inline constexpr std::string_view kStructureName = "Uninitialized value: name in Structure::new";
// Also used for a typedef without a type.
inline constexpr std::string_view kTypeDefName = "Uninitialized value: name in TypeDef::new";
inline constexpr std::string_view kVariableType =
    "Uninitialized value: type_n in VariableDeclaration::new";
inline constexpr std::string_view kVariableName =
    "Uninitialized value: name in VariableDeclaration::new";
inline constexpr std::string_view kEnumerationName =
    "Uninitialized value: name in Enumeration::new";
inline constexpr std::string_view kEnumValueName = "Uninitialized value: name in EnumValue::new";
inline constexpr std::string_view kVersionDigits =
    "If Version node exists it should have a major and minor version";
}  // namespace bug_texts

inline FidlError unexpected_node(Rules rule, std::string_view label) {
  return FidlError(errors::UnexpectedNode{rule, std::string(label)});
}

inline FidlError internal_bug(std::string_view text) {
  return FidlError(errors::InternalBug{std::string(text)});
}

// A required field while its node's children are scanned. It stands for the
// prepared InternalBug error until a child supplies the value (a later child of
// the same kind replaces it). The error itself is only built when the scan ends
// with the field still missing, which well-formed trees never do.
template <class T>
class Pending {
 public:
  explicit Pending(std::string_view bug_text) : bug_text_(bug_text) {}

  // Takes and hands back the value by reference, so that it is moved once on
  // the way in and once on the way out. Setting never fails; it returns a
  // Status so that a case of a step's dispatch can return it.
  Status set(T&& value) {
    value_ = std::move(value);
    supplied_ = true;
    return {};
  }
  bool missing() const { return !supplied_; }
  FidlError error() const { return internal_bug(bug_text_); }
  T&& take() { return std::move(value_); }

 private:
  std::string_view bug_text_;
  // A plain value and a flag rather than std::optional, which GCC's
  // maybe-uninitialized analysis cannot follow through the moves.
  T value_{};
  bool supplied_ = false;
};

// A set of rules: the children a step passes over without looking at them.
class RuleSet {
 public:
  constexpr RuleSet(std::initializer_list<Rules> rules) {
    for (const Rules rule : rules) bits_ |= bit(rule);
  }
  constexpr bool has(Rules rule) const { return (bits_ & bit(rule)) != 0; }

 private:
  static_assert(kRuleCount <= 64);
  static constexpr std::uint64_t bit(Rules rule) {
    return std::uint64_t{1} << static_cast<unsigned>(rule);
  }
  std::uint64_t bits_ = 0;
};

inline constexpr RuleSet kNoRules = {};
inline constexpr RuleSet kComments = {Rules::comment, Rules::multiline_comment};
inline constexpr RuleSet kBracketsAndComments = {Rules::open_bracket, Rules::close_bracket,
                                                 Rules::comment, Rules::multiline_comment};
// Where annotation blocks are dropped (the top level, versions, parameter
// blocks): the grammar lets them stand there, the model has no place for them.
inline constexpr RuleSet kAnnotationsBracketsAndComments = {
    Rules::annotation_block, Rules::open_bracket, Rules::close_bracket, Rules::comment,
    Rules::multiline_comment};

// The walk of one step over the children of `node`, in order: children whose
// rule is in `skipped` are passed over, every other one goes to
// `visit(index, child)`, which returns the Status of handling it (a step's
// dispatch on the child's rule). The first error ends the walk and is
// returned unchanged.
template <class Visit>
Status for_each_child(const Publisher& tree, std::uint32_t node, RuleSet skipped, Visit&& visit) {
  for (const std::uint32_t index : tree.children(node)) {
    const Node& child = tree.node(index);
    if (skipped.has(child.rule)) continue;
    if (Status handled = visit(index, child); !handled) return handled;
  }
  return {};
}

// A new record of a declaration, spanning the declaration's node.
template <class Record>
Record record_spanning(const Node& node) {
  Record record;
  record.start_position = node.start;
  record.end_position = node.end;
  return record;
}

// How many children of `node` are of each rule, so that lists can be given
// their final size at once instead of growing record by record.
class ChildCounts {
 public:
  ChildCounts(const Publisher& tree, std::uint32_t node) {
    for (std::uint32_t index : tree.children(node))
      ++counts_[static_cast<int>(tree.node(index).rule)];
  }
  std::uint32_t operator[](Rules rule) const { return counts_[static_cast<int>(rule)]; }

 private:
  std::array<std::uint32_t, kRuleCount> counts_{};
};

// The bytes of `text` from `start` up to `end`, without a copy; records keep
// such views (see records.h). Like node_text, a reversed span or one that
// splits a UTF-8 character is fatal.
std::string_view span_view(std::string_view text, std::uint32_t start, std::uint32_t end);
inline std::string_view node_view(const Node& node, std::string_view text) {
  return span_view(text, node.start, node.end);
}

// A type reference read from a `type_ref` node.
struct TypeRef {
  TextView type_n;  // without a trailing array suffix
  bool is_array = false;
};

// --- file level (fidl_file.cpp, import_model.cpp, import_namespace.cpp) ---

Result<Package> collect_package(std::string_view source, const Publisher& tree, std::uint32_t node,
                                RecordStore& store);
Result<ImportModel> collect_import_model(std::string_view source, const Publisher& tree,
                                         std::uint32_t node);
Result<ImportNamespace> collect_import_namespace(std::string_view source, const Publisher& tree,
                                                 std::uint32_t node, RecordStore& store);

// The pieces of `text` between its dots, as views into it; empty pieces are
// kept, so "" gives one empty piece and "a..b" gives "a", "", "b".
std::vector<std::string_view> split_at_dots(std::string_view text);
// `text` without its first and last byte (the quotes of a file path).
std::string_view strip_quotes(std::string_view text);

// --- containers (interface.cpp, type_collection.cpp, method.cpp, attribute.cpp) ---

Result<Interface> collect_interface(std::string_view source, const Publisher& tree,
                                    std::uint32_t node, RecordStore& store);
Result<TypeCollection> collect_type_collection(std::string_view source, const Publisher& tree,
                                               std::uint32_t node, RecordStore& store);
Result<Method> collect_method(std::string_view source, const Publisher& tree, std::uint32_t node,
                              RecordStore& store);
Result<Attribute> collect_attribute(std::string_view source, const Publisher& tree,
                                    std::uint32_t node, RecordStore& store);

// The duplicate error of each list that push_unique_by_name guards.
template <class Record>
struct DuplicateErrorOf;
template <>
struct DuplicateErrorOf<Interface> {
  using type = errors::DuplicateInterface;
};
template <>
struct DuplicateErrorOf<TypeCollection> {
  using type = errors::DuplicateTypeCollection;
};
template <>
struct DuplicateErrorOf<Structure> {
  using type = errors::DuplicateStructure;
};
template <>
struct DuplicateErrorOf<Enumeration> {
  using type = errors::DuplicateEnumeration;
};
template <>
struct DuplicateErrorOf<TypeDef> {
  using type = errors::DuplicateTypeDef;
};
template <>
struct DuplicateErrorOf<Method> {
  using type = errors::DuplicateMethod;
};
template <>
struct DuplicateErrorOf<Attribute> {
  using type = errors::DuplicateAttribute;
};
template <>
struct DuplicateErrorOf<EnumValue> {
  using type = errors::DuplicateEnumValue;
};

// Appends `record` unless the list already holds one of the same name (byte
// equality). On a clash the list is unchanged and the error carries a copy of
// the record found, then `record` itself. `names` follows this one list.
template <class Record>
Status push_unique_by_name(StoreVector<Record>& list, Record&& record, NameIndex& names) {
  const std::uint32_t existing = names.find(list, record.name);
  if (existing != kNoIndex) {
    return FidlError(typename DuplicateErrorOf<Record>::type{list[existing], std::move(record)});
  }
  list.push_back(std::move(record));
  names.appended(list);
  return {};
}

// Appends a collected record under push_unique_by_name, or passes on the
// error that collecting it met.
template <class Record>
Status push_collected(StoreVector<Record>& list, Result<Record>&& collected, NameIndex& names) {
  if (!collected) return std::move(collected).error();
  return push_unique_by_name(list, std::move(collected).value(), names);
}

// Appends a collected record to a list without a uniqueness rule (imports),
// or passes on the error that collecting it met.
template <class Record>
Status push_collected(StoreVector<Record>& list, Result<Record>&& collected) {
  if (!collected) return std::move(collected).error();
  list.push_back(std::move(collected).value());
  return {};
}

// --- members (annotation.cpp, structure.cpp, type_def.cpp, version.cpp, ...) ---

// The annotations of an `annotation_block` node, in block order.
Result<List<Annotation>> collect_annotation_block(std::string_view source, const Publisher& tree,
                                                  std::uint32_t node, RecordStore& store);
// Replaces `annotations` by those of the `annotation_block` node (the last
// block of a declaration wins), held in `store`, or passes on the error
// collecting it met.
inline Status replace_annotations(List<Annotation>& annotations, std::string_view source,
                                  const Publisher& tree, std::uint32_t node, RecordStore& store) {
  Result<List<Annotation>> block = collect_annotation_block(source, tree, node, store);
  if (!block) return std::move(block).error();
  annotations = block.value();
  return {};
}
Result<Structure> collect_structure(std::string_view source, const Publisher& tree,
                                    std::uint32_t node, RecordStore& store);
Result<TypeDef> collect_typedef(std::string_view source, const Publisher& tree, std::uint32_t node,
                                RecordStore& store);
Result<Version> collect_version(std::string_view source, const Publisher& tree, std::uint32_t node);
// The number of a `major` or `minor` node: its first `digits` child decides.
Result<std::uint64_t> read_version_number(std::string_view source, const Publisher& tree,
                                          std::uint32_t node);
// Decimal, "0x" hexadecimal or "0b" binary, each with an optional single "+";
// the value must fit in 64 unsigned bits. Anything else is
// IntegerConversionFailed carrying a copy of the whole text and `text` itself
// (which views the source when the caller's does).
Result<std::uint64_t> convert_integer(std::string_view text);
Result<TypeRef> read_type_ref(std::string_view source, const Publisher& tree, std::uint32_t node);
// Reads the `type_ref` node into `type`, or passes on the error reading it met.
inline Status set_type_ref(Pending<TypeRef>& type, std::string_view source, const Publisher& tree,
                           std::uint32_t node) {
  Result<TypeRef> ref = read_type_ref(source, tree, node);
  if (!ref) return std::move(ref).error();
  return type.set(std::move(ref).value());
}
Result<VariableDeclaration> collect_variable_declaration(std::string_view source,
                                                         const Publisher& tree, std::uint32_t node,
                                                         RecordStore& store);
// Appends `declaration` unless the list holds one of the same name; on a clash
// the list is unchanged and the error is DuplicateField with the name (and
// both names and `kind` for the diagnostics). `names` follows this one list.
Status push_unique_field(StoreVector<VariableDeclaration>& list, VariableDeclaration&& declaration,
                         NameIndex& names, FieldList kind = FieldList::structure);
// Appends a collected declaration under push_unique_field, or passes on the
// error that collecting it met.
Status push_collected_field(StoreVector<VariableDeclaration>& list,
                            Result<VariableDeclaration>&& collected, NameIndex& names,
                            FieldList kind = FieldList::structure);
// Appends the declarations among the children of an `input_params` or
// `output_params` node to `list`, under push_unique_field with `names`.
Status collect_parameters(std::string_view source, const Publisher& tree, std::uint32_t node,
                          RecordStore& store, StoreVector<VariableDeclaration>& list,
                          NameIndex& names);
Result<Enumeration> collect_enumeration(std::string_view source, const Publisher& tree,
                                        std::uint32_t node, RecordStore& store);
Result<EnumValue> collect_enum_value(std::string_view source, const Publisher& tree,
                                     std::uint32_t node, RecordStore& store);

}  // namespace kelvane

// Model records: the plain values the collectors build from a parse tree.
// Field order is the declaration order and also the rendering order (see
// render.h).
//
// Every list is a List: a view of records that the file's RecordStore holds
// (see record_store.h), so records are plain values without destructors.
//
// Every text is a TextView: a view of a stretch of the source text, which the
// FidlFile holds in one immutable buffer shared by all its copies. Collecting
// a file therefore copies no names, and releasing it frees no strings: a
// large file has a hundred thousand names or more, and allocating each one
// was most of the collection's cost. The price is a lifetime rule: a record
// taken out of a FidlFile (copied or moved) stays valid only while that file
// or a copy of it lives. Records built by hand may view any text and any
// store that outlive them (string literals in tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "collect/record_store.h"

namespace kelvane {

// A text of a record: a view into the file's source buffer.
using TextView = std::string_view;

struct Annotation {
  TextView name;
  TextView contents;
};

struct Package {
  List<TextView> path;
};

struct ImportModel {
  TextView file_path;  // the quoted path without its quotes
};

struct ImportNamespace {
  TextView from;                  // the quoted path without its quotes
  List<TextView> imports;         // the qualified name split at every "."
  bool wildcard = false;
};

struct Version {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  std::optional<std::uint32_t> major;
  std::optional<std::uint32_t> minor;
};

struct VariableDeclaration {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  List<Annotation> annotations;
  TextView type_n;  // without a trailing array suffix
  TextView name;
  bool is_array = false;
};

struct TypeDef {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  List<Annotation> annotations;
  TextView name;
  TextView type_n;  // without a trailing array suffix
  bool is_array = false;
};

struct EnumValue {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  List<Annotation> annotations;
  TextView name;
  std::optional<std::uint64_t> value;
};

struct Enumeration {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  List<Annotation> annotations;
  TextView name;
  List<EnumValue> values;
};

struct Structure {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  List<Annotation> annotations;
  TextView name;
  List<VariableDeclaration> contents;
};

struct Attribute {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  List<Annotation> annotations;
  TextView name;
  TextView type_n;  // the complete text of the type reference
};

struct Method {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  List<Annotation> annotations;
  TextView name;
  List<VariableDeclaration> input_parameters;
  List<VariableDeclaration> output_parameters;
};

struct Interface {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  List<Annotation> annotations;
  TextView name;
  std::optional<Version> version;
  List<Attribute> attributes;
  List<Structure> structures;
  List<TypeDef> typedefs;
  List<Method> methods;
  List<Enumeration> enumerations;
};

struct TypeCollection {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  List<Annotation> annotations;
  TextView name;
  std::optional<Version> version;
  List<TypeDef> typedefs;
  List<Structure> structures;
  List<Enumeration> enumerations;
};

// The complete text a file's records view, with what keeps it alive: a
// buffer of its own, or the object the caller holds the text in (the Python
// str a text came from keeps its UTF-8 form as long as it lives), so that
// such a text need not be copied. Shared by every copy of the file.
class SourceText {
 public:
  SourceText() = default;
  // A buffer of its own.
  SourceText(std::shared_ptr<const std::string> buffer)  // NOLINT: implicit, as the buffer was
      : text_(buffer ? std::string_view(*buffer) : std::string_view()), owner_(std::move(buffer)) {}
  // `text`, valid as long as `owner` lives.
  SourceText(std::shared_ptr<const void> owner, std::string_view text)
      : text_(text), owner_(std::move(owner)) {}

  const std::string_view& operator*() const { return text_; }
  const std::string_view* operator->() const { return &text_; }
  bool operator==(std::nullptr_t) const { return owner_ == nullptr; }
  const std::shared_ptr<const void>& owner() const { return owner_; }

 private:
  std::string_view text_;
  std::shared_ptr<const void> owner_;
};

struct FidlFile {
  // The complete text the record was collected from; every Text of the
  // file's records points into it.
  SourceText source;
  // The lists of the file's records, shared by every copy of the file.
  std::shared_ptr<const RecordStore> store;
  std::optional<Package> package;
  List<ImportNamespace> namespaces;
  List<ImportModel> import_models;
  List<Interface> interfaces;
  List<TypeCollection> type_collections;
};

}  // namespace kelvane

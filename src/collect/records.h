// Model records: the plain owned values the collectors build from a parse tree.
// Every text is a fresh copy of a stretch of the source text; records own
// everything they hold, so copying a record is a deep copy. Field order is the
// declaration order and also the rendering order (see render.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvane {

struct Annotation {
  std::string name;
  std::string contents;
};

struct Package {
  std::vector<std::string> path;
};

struct ImportModel {
  std::string file_path;  // the quoted path without its quotes
};

struct ImportNamespace {
  std::string from;                  // the quoted path without its quotes
  std::vector<std::string> imports;  // the qualified name split at every "."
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
  std::vector<Annotation> annotations;
  std::string type_n;  // without a trailing array suffix
  std::string name;
  bool is_array = false;
};

struct TypeDef {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  std::vector<Annotation> annotations;
  std::string name;
  std::string type_n;  // without a trailing array suffix
  bool is_array = false;
};

struct EnumValue {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  std::vector<Annotation> annotations;
  std::string name;
  std::optional<std::uint64_t> value;
};

struct Enumeration {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  std::vector<Annotation> annotations;
  std::string name;
  std::vector<EnumValue> values;
};

struct Structure {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  std::vector<Annotation> annotations;
  std::string name;
  std::vector<VariableDeclaration> contents;
};

struct Attribute {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  std::vector<Annotation> annotations;
  std::string name;
  std::string type_n;  // the complete text of the type reference
};

struct Method {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  std::vector<Annotation> annotations;
  std::string name;
  std::vector<VariableDeclaration> input_parameters;
  std::vector<VariableDeclaration> output_parameters;
};

struct Interface {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  std::vector<Annotation> annotations;
  std::string name;
  std::optional<Version> version;
  std::vector<Attribute> attributes;
  std::vector<Structure> structures;
  std::vector<TypeDef> typedefs;
  std::vector<Method> methods;
  std::vector<Enumeration> enumerations;
};

struct TypeCollection {
  std::uint32_t start_position = 0;
  std::uint32_t end_position = 0;
  std::vector<Annotation> annotations;
  std::string name;
  std::optional<Version> version;
  std::vector<TypeDef> typedefs;
  std::vector<Structure> structures;
  std::vector<Enumeration> enumerations;
};

struct FidlFile {
  std::string source;  // the complete text the record was collected from
  std::optional<Package> package;
  std::vector<ImportNamespace> namespaces;
  std::vector<ImportModel> import_models;
  std::vector<Interface> interfaces;
  std::vector<TypeCollection> type_collections;
};

}  // namespace kelvane

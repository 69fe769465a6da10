// Class records: the immutable native records behind the fifteen Python
// classes, their field tables, their text form and the conversion from the
// model records of the collection stage.
//
// Private to the Python module (src/python); nothing here includes Python.h,
// so the records, the conversion and the rendering stay plain C++. The field
// tables drive both the attribute descriptors (lib.cpp) and the rendering
// (class_records.cpp), so the order of a class's attributes and of its text
// form is written down once, here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "collect/records.h"

namespace kelvane {
class PrettyWriter;
}

namespace kelvane::classes {

// A file-system path as bytes. Rendered with the path escapes (\' and \xNN)
// and handed to Python as a pathlib.Path.
struct PathBytes {
  std::string bytes;
};

struct FidlAnnotation {
  std::string name;
  std::string contents;
};

struct FidlPackage {
  std::vector<std::string> path;
};

struct FidlImportModel {
  PathBytes file_path;
};

struct FidlImportNamespace {
  PathBytes from_;
  std::vector<std::string> imports;
  bool wildcard = false;
};

struct FidlVersion {
  std::optional<std::uint32_t> major;
  std::optional<std::uint32_t> minor;
};

struct FidlVariableDeclaration {
  std::vector<FidlAnnotation> annotations;
  std::string name;
  std::string type_name;
  bool is_array = false;
};

struct FidlTypeDef {
  std::vector<FidlAnnotation> annotations;
  std::string name;
  std::string type_name;
  bool is_array = false;
};

struct FidlEnumValue {
  std::vector<FidlAnnotation> annotations;
  std::string name;
  std::optional<std::uint64_t> value;
};

struct FidlEnumeration {
  std::vector<FidlAnnotation> annotations;
  std::string name;
  std::vector<FidlEnumValue> values;
};

struct FidlStructure {
  std::vector<FidlAnnotation> annotations;
  std::string name;
  std::vector<FidlVariableDeclaration> contents;
};

struct FidlAttribute {
  std::vector<FidlAnnotation> annotations;
  std::string name;
  std::string type_name;
};

struct FidlMethod {
  std::vector<FidlAnnotation> annotations;
  std::string name;
  std::vector<FidlVariableDeclaration> input_parameters;
  std::vector<FidlVariableDeclaration> output_parameters;
};

struct FidlInterface {
  std::vector<FidlAnnotation> annotations;
  std::string name;
  std::optional<FidlVersion> version;
  std::vector<FidlAttribute> attributes;
  std::vector<FidlStructure> structures;
  std::vector<FidlTypeDef> typedefs;
  std::vector<FidlMethod> methods;
  std::vector<FidlEnumeration> enumerations;
};

struct FidlTypeCollection {
  std::vector<FidlAnnotation> annotations;
  std::string name;
  std::optional<FidlVersion> version;
  std::vector<FidlTypeDef> typedefs;
  std::vector<FidlStructure> structures;
  std::vector<FidlEnumeration> enumerations;
};

struct FidlFile {
  std::optional<std::string> file_path;  // absent when built from a source string
  std::optional<FidlPackage> package;
  std::vector<FidlImportNamespace> namespaces;
  std::vector<FidlImportModel> import_models;
  std::vector<FidlInterface> interfaces;
  std::vector<FidlTypeCollection> type_collections;
};

// The classes in the module's registration order; the value indexes the
// process-wide table of class objects.
enum class ClassId : std::uint8_t {
  File,
  TypeCollection,
  Interface,
  Version,
  Annotation,
  Attribute,
  Structure,
  VariableDeclaration,
  TypeDef,
  Method,
  Enumeration,
  EnumValue,
  ImportModel,
  ImportNamespace,
  Package,
};
inline constexpr int kClassCount = 15;

// One field of a class record: its attribute name and where it lives.
template <class R, class T>
struct Field {
  const char* name;
  T R::*member;
};

template <class R, class T>
constexpr Field<R, T> field(const char* name, T R::*member) {
  return {name, member};
}

// Describe<R>: the class name, its ClassId and its fields in declaration
// order (which is the attribute order and the rendering order).
template <class R>
struct Describe;

#define KELVANE_DESCRIBE(Record, Id, ...)                             \
  template <>                                                         \
  struct Describe<Record> {                                           \
    static constexpr const char* name = #Record;                      \
    static constexpr const char* qualified_name = "kelvane." #Record; \
    static constexpr ClassId id = ClassId::Id;                        \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__);      \
  }

KELVANE_DESCRIBE(FidlFile, File, field("file_path", &FidlFile::file_path),
                 field("package", &FidlFile::package), field("namespaces", &FidlFile::namespaces),
                 field("import_models", &FidlFile::import_models),
                 field("interfaces", &FidlFile::interfaces),
                 field("type_collections", &FidlFile::type_collections));
KELVANE_DESCRIBE(FidlTypeCollection, TypeCollection,
                 field("annotations", &FidlTypeCollection::annotations),
                 field("name", &FidlTypeCollection::name),
                 field("version", &FidlTypeCollection::version),
                 field("typedefs", &FidlTypeCollection::typedefs),
                 field("structures", &FidlTypeCollection::structures),
                 field("enumerations", &FidlTypeCollection::enumerations));
KELVANE_DESCRIBE(FidlInterface, Interface, field("annotations", &FidlInterface::annotations),
                 field("name", &FidlInterface::name), field("version", &FidlInterface::version),
                 field("attributes", &FidlInterface::attributes),
                 field("structures", &FidlInterface::structures),
                 field("typedefs", &FidlInterface::typedefs),
                 field("methods", &FidlInterface::methods),
                 field("enumerations", &FidlInterface::enumerations));
KELVANE_DESCRIBE(FidlVersion, Version, field("major", &FidlVersion::major),
                 field("minor", &FidlVersion::minor));
KELVANE_DESCRIBE(FidlAnnotation, Annotation, field("name", &FidlAnnotation::name),
                 field("contents", &FidlAnnotation::contents));
KELVANE_DESCRIBE(FidlAttribute, Attribute, field("annotations", &FidlAttribute::annotations),
                 field("name", &FidlAttribute::name),
                 field("type_name", &FidlAttribute::type_name));
KELVANE_DESCRIBE(FidlStructure, Structure, field("annotations", &FidlStructure::annotations),
                 field("name", &FidlStructure::name), field("contents", &FidlStructure::contents));
KELVANE_DESCRIBE(FidlVariableDeclaration, VariableDeclaration,
                 field("annotations", &FidlVariableDeclaration::annotations),
                 field("name", &FidlVariableDeclaration::name),
                 field("type_name", &FidlVariableDeclaration::type_name),
                 field("is_array", &FidlVariableDeclaration::is_array));
KELVANE_DESCRIBE(FidlTypeDef, TypeDef, field("annotations", &FidlTypeDef::annotations),
                 field("name", &FidlTypeDef::name), field("type_name", &FidlTypeDef::type_name),
                 field("is_array", &FidlTypeDef::is_array));
KELVANE_DESCRIBE(FidlMethod, Method, field("annotations", &FidlMethod::annotations),
                 field("name", &FidlMethod::name),
                 field("input_parameters", &FidlMethod::input_parameters),
                 field("output_parameters", &FidlMethod::output_parameters));
KELVANE_DESCRIBE(FidlEnumeration, Enumeration, field("annotations", &FidlEnumeration::annotations),
                 field("name", &FidlEnumeration::name), field("values", &FidlEnumeration::values));
KELVANE_DESCRIBE(FidlEnumValue, EnumValue, field("annotations", &FidlEnumValue::annotations),
                 field("name", &FidlEnumValue::name), field("value", &FidlEnumValue::value));
KELVANE_DESCRIBE(FidlImportModel, ImportModel, field("file_path", &FidlImportModel::file_path));
KELVANE_DESCRIBE(FidlImportNamespace, ImportNamespace, field("from_", &FidlImportNamespace::from_),
                 field("imports", &FidlImportNamespace::imports),
                 field("wildcard", &FidlImportNamespace::wildcard));
KELVANE_DESCRIBE(FidlPackage, Package, field("path", &FidlPackage::path));

#undef KELVANE_DESCRIBE

// The pretty rendering of a class record (the text form returned by __str__):
// the class name, then its fields under their attribute names. Found by
// argument-dependent lookup from PrettyWriter (collect/render.h), so
// kelvane::render(std::string&, record) works for every class record.
void render(PrettyWriter& w, const PathBytes& path);
void render(PrettyWriter& w, const FidlFile& record);
void render(PrettyWriter& w, const FidlTypeCollection& record);
void render(PrettyWriter& w, const FidlInterface& record);
void render(PrettyWriter& w, const FidlVersion& record);
void render(PrettyWriter& w, const FidlAnnotation& record);
void render(PrettyWriter& w, const FidlAttribute& record);
void render(PrettyWriter& w, const FidlStructure& record);
void render(PrettyWriter& w, const FidlVariableDeclaration& record);
void render(PrettyWriter& w, const FidlTypeDef& record);
void render(PrettyWriter& w, const FidlMethod& record);
void render(PrettyWriter& w, const FidlEnumeration& record);
void render(PrettyWriter& w, const FidlEnumValue& record);
void render(PrettyWriter& w, const FidlImportModel& record);
void render(PrettyWriter& w, const FidlImportNamespace& record);
void render(PrettyWriter& w, const FidlPackage& record);

}  // namespace kelvane::classes

namespace kelvane {

// Turns a model file into its class record, moving every text and list out of
// the model (taken by value) rather than copying it. Drops source positions
// and the source text, renames type_n to type_name and from to from_, and
// leaves file_path absent for the caller to fill.
classes::FidlFile convert_fidl_file(FidlFile model);

}  // namespace kelvane

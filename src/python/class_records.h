// Class records: what the fifteen Python classes show of the collected model.
//
// The Python objects read the model records of the collection stage
// (collect/records.h) directly; there is no second tree. What Python sees of a
// model record is written down here once, as a table of fields per class: the
// attribute name, the model field it reads, and whether that text is a path.
// The tables leave out the source positions, expose type_n as type_name and
// from as from_, and put FidlVariableDeclaration's name before its type_name.
// The tables drive both the attribute descriptors (lib.cpp) and the text form
// (class_render.cpp), so the order of a class's attributes and of its text
// form is written down once, here.
//
// Private to the Python module (src/python); nothing here includes Python.h,
// so the tables, the conversion and the rendering stay plain C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

#include "collect/records.h"

namespace kelvane::classes {

// The record behind a Python FidlFile: the collected model (with the source
// buffer its texts view) and the path text the file was loaded from, which
// the model does not carry. Every Python object of a loaded file shares
// ownership of it.
struct FileRecord {
  std::optional<std::string> file_path;  // absent when built from a source string
  FidlFile model;
};

// How a field's value reaches Python and its text form.
enum class FieldKind : std::uint8_t {
  plain,  // by its C++ type: text, number, boolean, optional, list, record
  path,   // a text holding a file-system path: a pathlib.Path, rendered with the path escapes
};

// One field of a class: its attribute name and the member of record R it reads.
template <class R, class T, FieldKind K = FieldKind::plain>
struct Field {
  static constexpr FieldKind kind = K;
  const char* name;
  T R::*member;
  const T& get(const R& record) const { return record.*member; }
};

// A field of FidlFile that lives in the model the file-level record holds.
template <class T>
struct ModelField {
  static constexpr FieldKind kind = FieldKind::plain;
  const char* name;
  T FidlFile::*member;
  const T& get(const FileRecord& record) const { return record.model.*member; }
};

template <class R, class T>
constexpr Field<R, T> field(const char* name, T R::*member) {
  return {name, member};
}

template <class R>
constexpr Field<R, TextView, FieldKind::path> path_field(const char* name, TextView R::*member) {
  return {name, member};
}

template <class T>
constexpr ModelField<T> model_field(const char* name, T FidlFile::*member) {
  return {name, member};
}

// A list of types, walked at compile time.
template <class... T>
struct TypeList {};

// The records of the fifteen classes, in the module's registration order. This
// list is the one place that names them all: a record's position in it is its
// class index, which every per-class table (class objects, creators,
// renderers) is indexed by, and the tables are built from the list.
using ClassRecords =
    TypeList<FileRecord, TypeCollection, Interface, Version, Annotation, Attribute, Structure,
             VariableDeclaration, TypeDef, Method, Enumeration, EnumValue, ImportModel,
             ImportNamespace, Package>;

template <class R, class... T>
constexpr std::size_t index_in(TypeList<T...>) {
  constexpr bool matches[] = {std::is_same_v<R, T>...};
  std::size_t index = 0;
  while (index < sizeof...(T) && !matches[index]) ++index;
  return index;
}

template <class... T>
constexpr std::size_t size_of(TypeList<T...>) {
  return sizeof...(T);
}

inline constexpr std::size_t kClassCount = size_of(ClassRecords{});

// R is the record of one of the classes.
template <class R>
concept ClassRecord = index_in<R>(ClassRecords{}) < kClassCount;

// The index of R's class in ClassRecords.
template <ClassRecord R>
inline constexpr std::size_t class_index = index_in<R>(ClassRecords{});

// Describe<R>: the class name and its fields in attribute order (which is also
// the rendering order). Defined for every record of ClassRecords.
template <class R>
struct Describe;

#define KELVANE_DESCRIBE(Record, Class, ...)                         \
  template <>                                                        \
  struct Describe<Record> {                                          \
    static constexpr const char* name = #Class;                      \
    static constexpr const char* qualified_name = "kelvane." #Class; \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__);     \
  }

KELVANE_DESCRIBE(FileRecord, FidlFile, field("file_path", &FileRecord::file_path),
                 model_field("package", &FidlFile::package),
                 model_field("namespaces", &FidlFile::namespaces),
                 model_field("import_models", &FidlFile::import_models),
                 model_field("interfaces", &FidlFile::interfaces),
                 model_field("type_collections", &FidlFile::type_collections));
KELVANE_DESCRIBE(TypeCollection, FidlTypeCollection,
                 field("annotations", &TypeCollection::annotations),
                 field("name", &TypeCollection::name), field("version", &TypeCollection::version),
                 field("typedefs", &TypeCollection::typedefs),
                 field("structures", &TypeCollection::structures),
                 field("enumerations", &TypeCollection::enumerations));
KELVANE_DESCRIBE(Interface, FidlInterface, field("annotations", &Interface::annotations),
                 field("name", &Interface::name), field("version", &Interface::version),
                 field("attributes", &Interface::attributes),
                 field("structures", &Interface::structures),
                 field("typedefs", &Interface::typedefs), field("methods", &Interface::methods),
                 field("enumerations", &Interface::enumerations));
KELVANE_DESCRIBE(Version, FidlVersion, field("major", &Version::major),
                 field("minor", &Version::minor));
KELVANE_DESCRIBE(Annotation, FidlAnnotation, field("name", &Annotation::name),
                 field("contents", &Annotation::contents));
KELVANE_DESCRIBE(Attribute, FidlAttribute, field("annotations", &Attribute::annotations),
                 field("name", &Attribute::name), field("type_name", &Attribute::type_n));
KELVANE_DESCRIBE(Structure, FidlStructure, field("annotations", &Structure::annotations),
                 field("name", &Structure::name), field("contents", &Structure::contents));
// The model declares type_n before name; the class shows name first.
KELVANE_DESCRIBE(VariableDeclaration, FidlVariableDeclaration,
                 field("annotations", &VariableDeclaration::annotations),
                 field("name", &VariableDeclaration::name),
                 field("type_name", &VariableDeclaration::type_n),
                 field("is_array", &VariableDeclaration::is_array));
KELVANE_DESCRIBE(TypeDef, FidlTypeDef, field("annotations", &TypeDef::annotations),
                 field("name", &TypeDef::name), field("type_name", &TypeDef::type_n),
                 field("is_array", &TypeDef::is_array));
KELVANE_DESCRIBE(Method, FidlMethod, field("annotations", &Method::annotations),
                 field("name", &Method::name), field("input_parameters", &Method::input_parameters),
                 field("output_parameters", &Method::output_parameters));
KELVANE_DESCRIBE(Enumeration, FidlEnumeration,
                 field("annotations", &Enumeration::annotations), field("name", &Enumeration::name),
                 field("values", &Enumeration::values));
KELVANE_DESCRIBE(EnumValue, FidlEnumValue, field("annotations", &EnumValue::annotations),
                 field("name", &EnumValue::name), field("value", &EnumValue::value));
KELVANE_DESCRIBE(ImportModel, FidlImportModel,
                 path_field("file_path", &ImportModel::file_path));
KELVANE_DESCRIBE(ImportNamespace, FidlImportNamespace,
                 path_field("from_", &ImportNamespace::from),
                 field("imports", &ImportNamespace::imports),
                 field("wildcard", &ImportNamespace::wildcard));
KELVANE_DESCRIBE(Package, FidlPackage, field("path", &Package::path));

#undef KELVANE_DESCRIBE

template <class... R>
constexpr bool all_described(TypeList<R...>) {
  return (requires { Describe<R>::fields; } && ...);
}
static_assert(all_described(ClassRecords{}), "every class record has a Describe<>");

// Appends the text form of the record `record` of the class at `index` (what
// __str__ returns): the class name, then its fields under their attribute
// names, nested records under their class names.
void render_class(std::string& out, std::size_t index, const void* record);

template <ClassRecord R>
void render_class(std::string& out, const R& record) {
  render_class(out, class_index<R>, &record);
}

}  // namespace kelvane::classes

namespace kelvane {

// Turns a collected model file into the record the Python FidlFile holds.
// Takes the model by value and moves it in whole; only its source text, which
// Python never sees, is released. file_path is left absent for the caller.
classes::FileRecord convert_fidl_file(FidlFile model);

}  // namespace kelvane

// Conversion of a model file into its class record. Every text and list is
// moved out of the model, which the conversion owns, so nothing is copied.
#include <utility>

#include "python/class_records.h"

namespace kelvane {

namespace {

using classes::FidlAnnotation;
using classes::FidlAttribute;
using classes::FidlEnumeration;
using classes::FidlEnumValue;
using classes::FidlImportModel;
using classes::FidlImportNamespace;
using classes::FidlInterface;
using classes::FidlMethod;
using classes::FidlPackage;
using classes::FidlStructure;
using classes::FidlTypeCollection;
using classes::FidlTypeDef;
using classes::FidlVariableDeclaration;
using classes::FidlVersion;
using classes::PathBytes;

FidlAnnotation convert(Annotation& a);
FidlVariableDeclaration convert(VariableDeclaration& v);
FidlTypeDef convert(TypeDef& t);
FidlEnumValue convert(EnumValue& e);
FidlEnumeration convert(Enumeration& e);
FidlStructure convert(Structure& s);
FidlAttribute convert(Attribute& a);
FidlMethod convert(Method& m);
FidlInterface convert(Interface& i);
FidlTypeCollection convert(TypeCollection& t);
FidlImportNamespace convert(ImportNamespace& n);
FidlImportModel convert(ImportModel& m);

// Same length, same order, element by element.
template <class From>
auto convert_all(std::vector<From>& from) {
  std::vector<decltype(convert(from.front()))> out;
  out.reserve(from.size());
  for (From& item : from) out.push_back(convert(item));
  return out;
}

std::optional<FidlVersion> convert(const std::optional<Version>& v) {
  if (!v) return std::nullopt;
  return FidlVersion{v->major, v->minor};
}

FidlAnnotation convert(Annotation& a) {
  return {std::move(a.name), std::move(a.contents)};
}

FidlVariableDeclaration convert(VariableDeclaration& v) {
  return {convert_all(v.annotations), std::move(v.name), std::move(v.type_n), v.is_array};
}

FidlTypeDef convert(TypeDef& t) {
  return {convert_all(t.annotations), std::move(t.name), std::move(t.type_n), t.is_array};
}

FidlEnumValue convert(EnumValue& e) {
  return {convert_all(e.annotations), std::move(e.name), e.value};
}

FidlEnumeration convert(Enumeration& e) {
  return {convert_all(e.annotations), std::move(e.name), convert_all(e.values)};
}

FidlStructure convert(Structure& s) {
  return {convert_all(s.annotations), std::move(s.name), convert_all(s.contents)};
}

FidlAttribute convert(Attribute& a) {
  return {convert_all(a.annotations), std::move(a.name), std::move(a.type_n)};
}

FidlMethod convert(Method& m) {
  return {convert_all(m.annotations), std::move(m.name), convert_all(m.input_parameters),
          convert_all(m.output_parameters)};
}

FidlInterface convert(Interface& i) {
  return {convert_all(i.annotations), std::move(i.name),          convert(i.version),
          convert_all(i.attributes),  convert_all(i.structures),  convert_all(i.typedefs),
          convert_all(i.methods),     convert_all(i.enumerations)};
}

FidlTypeCollection convert(TypeCollection& t) {
  return {convert_all(t.annotations), std::move(t.name),         convert(t.version),
          convert_all(t.typedefs),    convert_all(t.structures), convert_all(t.enumerations)};
}

FidlImportNamespace convert(ImportNamespace& n) {
  return {PathBytes{std::move(n.from)}, std::move(n.imports), n.wildcard};
}

FidlImportModel convert(ImportModel& m) {
  return {PathBytes{std::move(m.file_path)}};
}

}  // namespace

classes::FidlFile convert_fidl_file(FidlFile model) {
  classes::FidlFile out;
  if (model.package) out.package = FidlPackage{std::move(model.package->path)};
  out.namespaces = convert_all(model.namespaces);
  out.import_models = convert_all(model.import_models);
  out.interfaces = convert_all(model.interfaces);
  out.type_collections = convert_all(model.type_collections);
  return out;
}

}  // namespace kelvane

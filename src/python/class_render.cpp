// The text form of the class records, through the shared pretty writer. The
// fields come from the Describe<> tables, so the rendering follows the
// attribute order by construction. Nested records are written here too, under
// their class names: the writer's own record dispatch would pick the model
// records' renderings (collect/render.h), which use other names and fields.
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "collect/render.h"
#include "python/class_records.h"

namespace kelvane::classes {

namespace {

template <class T>
void render_value(PrettyWriter& w, const T& value);

template <ClassRecord R>
void render_record(PrettyWriter& w, const R& record) {
  w.record(Describe<R>::name, [&](PrettyWriter& w) {
    std::apply(
        [&](const auto&... field) {
          (w.field(field.name,
                   [&](PrettyWriter& w) {
                     using F = std::remove_cvref_t<decltype(field)>;
                     if constexpr (F::kind == FieldKind::path) {
                       w.path(field.get(record));
                     } else {
                       render_value(w, field.get(record));
                     }
                   }),
           ...);
        },
        Describe<R>::fields);
  });
}

template <class T>
void render_value(PrettyWriter& w, const T& value) {
  if constexpr (ClassRecord<T>) {
    render_record(w, value);
  } else if constexpr (render_detail::is_vector<T>) {
    w.list(value, [](PrettyWriter& w, const auto& item) { render_value(w, item); });
  } else if constexpr (render_detail::is_optional<T>) {
    w.optional(value, [](PrettyWriter& w, const auto& item) { render_value(w, item); });
  } else {
    w.value(value);  // texts, numbers, booleans
  }
}

}  // namespace

template <ClassRecord R>
void render_class(std::string& out, const R& record) {
  PrettyWriter w(out);
  render_record(w, record);
}

template void render_class(std::string&, const FileRecord&);
template void render_class(std::string&, const TypeCollection&);
template void render_class(std::string&, const Interface&);
template void render_class(std::string&, const Version&);
template void render_class(std::string&, const Annotation&);
template void render_class(std::string&, const Attribute&);
template void render_class(std::string&, const Structure&);
template void render_class(std::string&, const VariableDeclaration&);
template void render_class(std::string&, const TypeDef&);
template void render_class(std::string&, const Method&);
template void render_class(std::string&, const Enumeration&);
template void render_class(std::string&, const EnumValue&);
template void render_class(std::string&, const ImportModel&);
template void render_class(std::string&, const ImportNamespace&);
template void render_class(std::string&, const Package&);

}  // namespace kelvane::classes

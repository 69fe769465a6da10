// The text form of the class records, through the shared pretty writer. The
// fields come from the Describe<> tables, so the rendering follows the
// attribute order by construction. Nested records are written here too, under
// their class names: the writer's own record dispatch would pick the model
// records' renderings (collect/render.h), which use other names and fields.
#include <array>
#include <cstddef>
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
  } else if constexpr (render_detail::is_list<T>) {
    w.list(value, [](PrettyWriter& w, const auto& item) { render_value(w, item); });
  } else if constexpr (render_detail::is_optional<T>) {
    w.optional(value, [](PrettyWriter& w, const auto& item) { render_value(w, item); });
  } else {
    w.value(value);  // texts, numbers, booleans
  }
}

// One renderer per class, at its class index.
using Renderer = void (*)(std::string&, const void*);

template <class... R>
constexpr std::array<Renderer, sizeof...(R)> renderers(TypeList<R...>) {
  return {[](std::string& out, const void* record) {
    PrettyWriter w(out);
    render_record(w, *static_cast<const R*>(record));
  }...};
}

constexpr auto kRenderers = renderers(ClassRecords{});

}  // namespace

void render_class(std::string& out, std::size_t index, const void* record) {
  kRenderers[index](out, record);
}

}  // namespace kelvane::classes

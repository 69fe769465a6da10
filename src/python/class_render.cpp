// The text form of the class records, through the shared pretty writer. The
// fields come from the Describe<> tables, so the rendering follows the
// attribute order by construction.
#include <tuple>

#include "collect/render.h"
#include "python/class_records.h"

namespace kelvane::classes {

namespace {

template <class R>
void render_fields(PrettyWriter& w, const R& record) {
  w.record(Describe<R>::name, [&](PrettyWriter& w) {
    std::apply([&](const auto&... field) { (w.field(field.name, record.*(field.member)), ...); },
               Describe<R>::fields);
  });
}

}  // namespace

void render(PrettyWriter& w, const PathBytes& path) {
  w.path(path.bytes);
}

#define KELVANE_RENDER(Record)                         \
  void render(PrettyWriter& w, const Record& record) { \
    render_fields(w, record);                          \
  }

KELVANE_RENDER(FidlFile)
KELVANE_RENDER(FidlTypeCollection)
KELVANE_RENDER(FidlInterface)
KELVANE_RENDER(FidlVersion)
KELVANE_RENDER(FidlAnnotation)
KELVANE_RENDER(FidlAttribute)
KELVANE_RENDER(FidlStructure)
KELVANE_RENDER(FidlVariableDeclaration)
KELVANE_RENDER(FidlTypeDef)
KELVANE_RENDER(FidlMethod)
KELVANE_RENDER(FidlEnumeration)
KELVANE_RENDER(FidlEnumValue)
KELVANE_RENDER(FidlImportModel)
KELVANE_RENDER(FidlImportNamespace)
KELVANE_RENDER(FidlPackage)

#undef KELVANE_RENDER

}  // namespace kelvane::classes

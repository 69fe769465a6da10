// The project model's native part for kelvane_tools: loading a file into its
// outline (positioned declarations and type references) with the interpreter
// lock released, and the project index that resolves every reference.
//
// Python sees two opaque types, Model (one loaded file) and Index (a resolved
// project), and flat tuples of integers and strings; the classes of
// kelvane_tools.project build the declaration objects from them on demand.
// Nothing here prints: a text that does not load gives None, and the
// diagnostics (diagnostics.cpp) say why.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "collect/fidl_project.h"
#include "collect/read_file.h"
#include "common/utf8.h"
#include "project/outline.h"
#include "project/resolve.h"
#include "python/boundary.h"
#include "python/py_ref.h"
#include "tools_binding/functions.h"

namespace kelvane::tools {
namespace {

using project::Outline;
using project::ProjectIndex;
using project::Target;
using py::PyRef;

// --- small conversions ------------------------------------------------------

PyObject* index_or_none(std::uint32_t value) {
  return PyLong_FromLong(value == project::kNone ? -1L : static_cast<long>(value));
}

PyObject* text_of(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
}

// A tuple built from new references; null (with the error set) when any is null.
PyObject* tuple_of(std::initializer_list<PyObject*> items) {
  std::vector<PyRef> owned;
  owned.reserve(items.size());
  for (PyObject* item : items) owned.push_back(PyRef::steal(item));
  for (const PyRef& item : owned) {
    if (!item) return nullptr;
  }
  PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(owned.size())));
  if (!tuple) return nullptr;
  for (std::size_t i = 0; i < owned.size(); ++i) {
    if (PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), owned[i].release()) != 0)
      return nullptr;
  }
  return tuple.release();
}

PyObject* pair_of(Target t) { return tuple_of({PyLong_FromUnsignedLong(t.file), PyLong_FromUnsignedLong(t.decl)}); }

// A new list of `count` items, item i made by item(i) (a new reference, or
// null with an exception set, which ends the list).
template <class Item>
PyObject* list_of(std::size_t count, Item item) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(count)));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    PyObject* made = item(i);
    if (made == nullptr || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), made) != 0)
      return nullptr;
  }
  return list.release();
}

PyObject* list_of_targets(const std::vector<Target>& targets) {
  return list_of(targets.size(), [&](std::size_t i) { return pair_of(targets[i]); });
}

// Every function the interpreter calls runs through the shared boundary.
template <class Body>
PyObject* guarded(Body body) {
  return py::guarded<PyObject*>(nullptr, "kelvane_tools._native", std::move(body));
}

// --- Model ------------------------------------------------------------------

struct ModelObject {
  PyObject_HEAD
  std::shared_ptr<const Outline> outline;
};

PyObject* g_model_type = nullptr;
PyObject* g_index_type = nullptr;

const Outline& outline_of(PyObject* self) { return *reinterpret_cast<ModelObject*>(self)->outline; }

void model_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<ModelObject*>(self)->outline.~shared_ptr();
  auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_slot(self);
  Py_DECREF(type);
}

// (kind, parent, list_index, start, end, name_start, name_end, name,
//  extra_start, extra_end, extra, model_import) per declaration, in outline
// order (parents before children). `extra` is an import's path or an
// annotation's contents, else None.
// One declaration as a flat tuple (see DeclRow in _native.pyi).
PyObject* declaration_row(const Outline& outline, std::size_t i) {
  const project::Decl& d = outline.decls[i];
  const bool has_extra = d.kind == project::DeclKind::Import || d.kind == project::DeclKind::Annotation;
  return tuple_of({
      PyLong_FromLong(static_cast<long>(d.kind)), index_or_none(d.parent),
      PyLong_FromUnsignedLong(d.list_index), PyLong_FromUnsignedLong(d.start),
      PyLong_FromUnsignedLong(d.end), PyLong_FromUnsignedLong(d.name_start),
      PyLong_FromUnsignedLong(d.name_end), text_of(outline.name(d)),
      PyLong_FromUnsignedLong(d.extra_start), PyLong_FromUnsignedLong(d.extra_end),
      has_extra ? text_of(outline.text(d.extra_start, d.extra_end)) : Py_NewRef(Py_None),
      PyBool_FromLong(d.model_import),
  });
}

// One type reference as a flat tuple (see RefRow in _native.pyi).
PyObject* reference_row(const Outline& outline, std::size_t i) {
  const project::Ref& r = outline.refs[i];
  return tuple_of({index_or_none(r.owner), index_or_none(r.container),
                   PyLong_FromUnsignedLong(r.start), PyLong_FromUnsignedLong(r.end),
                   text_of(outline.text(r)), PyBool_FromLong(r.is_array)});
}

PyObject* model_declarations(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    const Outline& outline = outline_of(self);
    return list_of(outline.decls.size(),
                   [&](std::size_t i) { return declaration_row(outline, i); });
  });
}

// An index argument below `count` (or -1, when `none_allowed`); -2 with an
// exception set otherwise.
long index_argument(PyObject* args, std::size_t count, bool none_allowed) {
  long index = 0;
  if (!PyArg_ParseTuple(args, "l", &index)) return -2;
  if ((none_allowed && index == -1) || (index >= 0 && static_cast<std::size_t>(index) < count))
    return index;
  PyErr_SetString(PyExc_IndexError, "index out of range");
  return -2;
}

// Row i of the outline's list `rows` (declarations or references), made by
// row(outline, i); IndexError for an i out of range.
template <class Rows, class Row>
PyObject* one_row(PyObject* self, PyObject* args, Rows rows, Row row) {
  return guarded([&]() -> PyObject* {
    const Outline& outline = outline_of(self);
    const long i = index_argument(args, (outline.*rows).size(), false);
    if (i < 0) return nullptr;
    return row(outline, static_cast<std::size_t>(i));
  });
}

// declaration(i) -> DeclRow: one row of declarations().
PyObject* model_declaration(PyObject* self, PyObject* args) {
  return one_row(self, args, &Outline::decls, declaration_row);
}

// children(i) -> list[int]: the declarations whose parent is i (-1: the top
// level), in declaration order.
PyObject* model_children(PyObject* self, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const Outline& outline = outline_of(self);
    const long i = index_argument(args, outline.decls.size(), true);
    if (i < -1) return nullptr;
    const std::uint32_t parent = i == -1 ? project::kNone : static_cast<std::uint32_t>(i);
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return nullptr;
    // Children come after their parent.
    for (std::size_t d = i == -1 ? 0 : static_cast<std::size_t>(i) + 1; d < outline.decls.size(); ++d) {
      if (outline.decls[d].parent != parent) continue;
      PyRef item = PyRef::steal(PyLong_FromSize_t(d));
      if (!item || PyList_Append(list.get(), item.get()) != 0) return nullptr;
    }
    return list.release();
  });
}

// reference(i) -> RefRow: one row of references().
PyObject* model_reference(PyObject* self, PyObject* args) {
  return one_row(self, args, &Outline::refs, reference_row);
}

// reference_at(offset) -> int: of the references that start at or before
// `offset`, the one that starts last (the last in declaration order among
// equal starts), when it reaches `offset`; else -1.
PyObject* model_reference_at(PyObject* self, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const Outline& outline = outline_of(self);
    long offset = 0;
    if (!PyArg_ParseTuple(args, "l", &offset)) return nullptr;
    long best = -1;
    for (std::size_t r = 0; r < outline.refs.size(); ++r) {
      const long start = outline.refs[r].start;
      if (start <= offset && (best < 0 || start >= static_cast<long>(outline.refs[best].start)))
        best = static_cast<long>(r);
    }
    if (best >= 0 && offset > static_cast<long>(outline.refs[best].end)) best = -1;
    return PyLong_FromLong(best);
  });
}

// reference_of(decl) -> int: the type reference that declaration `decl`
// holds, or -1.
PyObject* model_reference_of(PyObject* self, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const Outline& outline = outline_of(self);
    const long decl = index_argument(args, outline.decls.size(), false);
    if (decl < 0) return nullptr;
    for (std::size_t r = 0; r < outline.refs.size(); ++r) {
      if (outline.refs[r].owner == static_cast<std::uint32_t>(decl)) return PyLong_FromSize_t(r);
    }
    return PyLong_FromLong(-1);
  });
}

PyObject* model_references(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    const Outline& outline = outline_of(self);
    return list_of(outline.refs.size(), [&](std::size_t i) { return reference_row(outline, i); });
  });
}

// The file's text as bytes (a copy).
PyObject* model_source(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    const std::string_view text = outline_of(self).source();
    return PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  });
}

// The package name, or None.
PyObject* model_package(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    const Outline& outline = outline_of(self);
    if (outline.package == project::kNone) Py_RETURN_NONE;
    return text_of(outline.name(outline.decls[outline.package]));
  });
}

// The paths of the imports, in source order: what linking a project needs.
PyObject* model_import_paths(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    const Outline& outline = outline_of(self);
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return nullptr;
    const std::uint32_t head_end = outline.head_end();
    for (std::uint32_t i = 0; i < head_end; ++i) {
      const project::Decl& d = outline.decls[i];
      if (d.kind != project::DeclKind::Import) continue;
      PyRef path = PyRef::steal(text_of(outline.text(d.extra_start, d.extra_end)));
      if (!path || PyList_Append(list.get(), path.get()) != 0) return nullptr;
    }
    return list.release();
  });
}

// (decl, model, namespace or None, path, start, end, name_start, name_end,
//  path_start, path_end) per import, in source order.
PyObject* model_imports(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    const Outline& outline = outline_of(self);
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return nullptr;
    const std::uint32_t head_end = outline.head_end();
    for (std::uint32_t i = 0; i < head_end; ++i) {
      const project::Decl& d = outline.decls[i];
      if (d.kind != project::DeclKind::Import) continue;
      PyRef item = PyRef::steal(tuple_of({
          PyLong_FromSize_t(i), PyBool_FromLong(d.model_import),
          d.model_import ? Py_NewRef(Py_None) : text_of(outline.name(d)),
          text_of(outline.text(d.extra_start, d.extra_end)),
          PyLong_FromUnsignedLong(d.start), PyLong_FromUnsignedLong(d.end),
          PyLong_FromUnsignedLong(d.name_start), PyLong_FromUnsignedLong(d.name_end),
          PyLong_FromUnsignedLong(d.extra_start), PyLong_FromUnsignedLong(d.extra_end),
      }));
      if (!item || PyList_Append(list.get(), item.get()) != 0) return nullptr;
    }
    return list.release();
  });
}

PyMethodDef g_model_methods[] = {
    {"declarations", model_declarations, METH_NOARGS, "The declarations as flat tuples."},
    {"references", model_references, METH_NOARGS, "The type references as flat tuples."},
    {"declaration", model_declaration, METH_VARARGS, "declaration(i): one row of declarations()."},
    {"children", model_children, METH_VARARGS, "children(i): the declarations whose parent is i (-1: top)."},
    {"reference", model_reference, METH_VARARGS, "reference(i): one row of references()."},
    {"reference_at", model_reference_at, METH_VARARGS, "reference_at(offset): the reference there, or -1."},
    {"reference_of", model_reference_of, METH_VARARGS, "reference_of(decl): its type reference, or -1."},
    {"imports", model_imports, METH_NOARGS, "The imports as (decl, model, namespace, path)."},
    {"import_paths", model_import_paths, METH_NOARGS, "The paths of the imports."},
    {nullptr, nullptr, 0, nullptr}};

PyGetSetDef g_model_getset[] = {
    {"package", model_package, nullptr, "The package name, or None.", nullptr},
    {"source", model_source, nullptr, "The file's text as bytes.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyType_Slot g_model_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(model_dealloc)},
    {Py_tp_methods, g_model_methods},
    {Py_tp_getset, g_model_getset},
    {Py_tp_doc, const_cast<char*>("One loaded file: its declarations and type references.")},
    {0, nullptr}};

PyType_Spec g_model_spec = {"kelvane_tools._native.Model", sizeof(ModelObject), 0,
                            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, g_model_slots};

// --- Index ------------------------------------------------------------------

struct IndexObject {
  PyObject_HEAD
  std::unique_ptr<const ProjectIndex> index;
};

const ProjectIndex& index_of(PyObject* self) { return *reinterpret_cast<IndexObject*>(self)->index; }

void index_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<IndexObject*>(self)->index.~unique_ptr();
  auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_slot(self);
  Py_DECREF(type);
}

// Reads two unsigned 32-bit indices; false (with TypeError/IndexError) otherwise.
bool two_indices(PyObject* args, std::uint32_t& a, std::uint32_t& b) {
  unsigned int x = 0;
  unsigned int y = 0;
  if (!PyArg_ParseTuple(args, "II", &x, &y)) return false;
  a = x;
  b = y;
  return true;
}

bool valid_ref(const ProjectIndex& index, std::uint32_t file, std::uint32_t ref) {
  if (file < index.file_count() && index.file(file).outline != nullptr &&
      ref < index.file(file).outline->refs.size())
    return true;
  PyErr_SetString(PyExc_IndexError, "no such reference");
  return false;
}

bool valid_decl(const ProjectIndex& index, std::uint32_t file, std::uint32_t decl) {
  if (file < index.file_count() && index.file(file).outline != nullptr &&
      decl < index.file(file).outline->decls.size())
    return true;
  PyErr_SetString(PyExc_IndexError, "no such declaration");
  return false;
}

PyObject* resolution_tuple(const project::Resolution& r) {
  return tuple_of({PyLong_FromLong(static_cast<long>(r.status)), index_or_none(r.target.file),
                   index_or_none(r.target.decl), index_or_none(r.via),
                   PyBool_FromLong(r.not_imported)});
}

// (status, file, decl, via, not_imported) of one reference.
PyObject* index_resolution(PyObject* self, PyObject* args) {
  return guarded([&]() -> PyObject* {
    std::uint32_t file = 0, ref = 0;
    if (!two_indices(args, file, ref)) return nullptr;
    const ProjectIndex& index = index_of(self);
    if (!valid_ref(index, file, ref)) return nullptr;
    return resolution_tuple(index.resolution(file, ref));
  });
}

// The resolutions of every reference of one file, as for resolution().
PyObject* index_resolutions(PyObject* self, PyObject* args) {
  return guarded([&]() -> PyObject* {
    unsigned int file = 0;
    if (!PyArg_ParseTuple(args, "I", &file)) return nullptr;
    const ProjectIndex& index = index_of(self);
    if (file >= index.file_count()) {
      PyErr_SetString(PyExc_IndexError, "no such file");
      return nullptr;
    }
    const Outline* outline = index.file(file).outline.get();
    const std::size_t count = outline == nullptr ? 0 : outline->refs.size();
    return list_of(count, [&](std::size_t i) {
      return resolution_tuple(index.resolution(file, static_cast<std::uint32_t>(i)));
    });
  });
}

// The references of one file that are not plainly resolved (unresolved,
// ambiguous, keywords, or found in a file that is not imported), as
// (ref, status, file, decl, not_imported, start, end, text, container).
PyObject* index_problems(PyObject* self, PyObject* args) {
  return guarded([&]() -> PyObject* {
    unsigned int file = 0;
    if (!PyArg_ParseTuple(args, "I", &file)) return nullptr;
    const ProjectIndex& index = index_of(self);
    if (file >= index.file_count()) {
      PyErr_SetString(PyExc_IndexError, "no such file");
      return nullptr;
    }
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return nullptr;
    const Outline* outline = index.file(file).outline.get();
    const std::size_t count = outline == nullptr ? 0 : outline->refs.size();
    for (std::size_t i = 0; i < count; ++i) {
      const project::Resolution& r = index.resolution(file, static_cast<std::uint32_t>(i));
      if (r.status == project::RefStatus::Basic ||
          (r.status == project::RefStatus::Resolved && !r.not_imported))
        continue;
      const project::Ref& ref = outline->refs[i];
      PyRef item = PyRef::steal(tuple_of({
          PyLong_FromSize_t(i), PyLong_FromLong(static_cast<long>(r.status)),
          index_or_none(r.target.file), index_or_none(r.target.decl),
          PyBool_FromLong(r.not_imported), PyLong_FromUnsignedLong(ref.start),
          PyLong_FromUnsignedLong(ref.end), text_of(outline->text(ref)),
          index_or_none(ref.container),
      }));
      if (!item || PyList_Append(list.get(), item.get()) != 0) return nullptr;
    }
    return list.release();
  });
}

PyObject* index_candidates(PyObject* self, PyObject* args) {
  return guarded([&]() -> PyObject* {
    std::uint32_t file = 0, ref = 0;
    if (!two_indices(args, file, ref)) return nullptr;
    const ProjectIndex& index = index_of(self);
    if (!valid_ref(index, file, ref)) return nullptr;
    return list_of_targets(index.candidates(file, ref));
  });
}

PyObject* index_references_to(PyObject* self, PyObject* args) {
  return guarded([&]() -> PyObject* {
    std::uint32_t file = 0, decl = 0;
    if (!two_indices(args, file, decl)) return nullptr;
    const ProjectIndex& index = index_of(self);
    if (!valid_decl(index, file, decl)) return nullptr;
    return list_of_targets(index.references_to(Target{file, decl}));
  });
}

// dependents(file) -> [file]
PyObject* index_dependents(PyObject* self, PyObject* args) {
  return guarded([&]() -> PyObject* {
    unsigned int file = 0;
    if (!PyArg_ParseTuple(args, "I", &file)) return nullptr;
    const std::vector<std::uint32_t> found = index_of(self).dependents(file);
    return list_of(found.size(), [&](std::size_t i) { return PyLong_FromUnsignedLong(found[i]); });
  });
}

PyObject* index_find(PyObject* self, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const char* name = nullptr;
    Py_ssize_t size = 0;
    if (!PyArg_ParseTuple(args, "s#", &name, &size)) return nullptr;
    return list_of_targets(index_of(self).find(std::string_view(name, static_cast<std::size_t>(size))));
  });
}

// unused_imports(file=-1) -> [(file, decl)]: of every file, or of one.
PyObject* index_unused_imports(PyObject* self, PyObject* args) {
  return guarded([&]() -> PyObject* {
    long file = -1;
    if (!PyArg_ParseTuple(args, "|l", &file)) return nullptr;
    const std::uint32_t only = file < 0 ? project::kNone : static_cast<std::uint32_t>(file);
    return list_of_targets(index_of(self).unused_imports(only));
  });
}

PyObject* index_duplicates(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    const std::vector<std::vector<Target>> groups = index_of(self).duplicates();
    return list_of(groups.size(), [&](std::size_t i) { return list_of_targets(groups[i]); });
  });
}

PyObject* index_visible_types(PyObject* self, PyObject* args) {
  return guarded([&]() -> PyObject* {
    std::uint32_t file = 0, container = 0;
    if (!two_indices(args, file, container)) return nullptr;
    const ProjectIndex& index = index_of(self);
    if (file >= index.file_count()) {
      PyErr_SetString(PyExc_IndexError, "no such file");
      return nullptr;
    }
    const std::vector<std::string> names = index.visible_types(file, container);
    return list_of(names.size(), [&](std::size_t i) { return text_of(names[i]); });
  });
}

// suggest(file, container, texts: list[str]) -> list[str | None]
PyObject* index_suggest(PyObject* self, PyObject* args) {
  return guarded([&]() -> PyObject* {
    unsigned int file = 0, container = 0;
    PyObject* texts = nullptr;
    if (!PyArg_ParseTuple(args, "IIO!", &file, &container, &PyList_Type, &texts)) return nullptr;
    const ProjectIndex& index = index_of(self);
    if (file >= index.file_count()) {
      PyErr_SetString(PyExc_IndexError, "no such file");
      return nullptr;
    }
    std::vector<std::string> wanted;
    for (Py_ssize_t i = 0; i < PyList_Size(texts); ++i) {
      Py_ssize_t size = 0;
      const char* data = PyUnicode_AsUTF8AndSize(PyList_GetItem(texts, i), &size);
      if (data == nullptr) return nullptr;
      wanted.emplace_back(data, static_cast<std::size_t>(size));
    }
    const std::vector<std::string> found = index.suggest(file, container, wanted);
    return list_of(found.size(), [&](std::size_t i) {
      return found[i].empty() ? Py_NewRef(Py_None) : text_of(found[i]);
    });
  });
}

PyObject* index_qualified_name(PyObject* self, PyObject* args) {
  return guarded([&]() -> PyObject* {
    std::uint32_t file = 0, decl = 0;
    if (!two_indices(args, file, decl)) return nullptr;
    const std::string name = index_of(self).qualified_name(Target{file, decl});
    if (name.empty()) Py_RETURN_NONE;
    return text_of(name);
  });
}

PyMethodDef g_index_methods[] = {
    {"resolution", index_resolution, METH_VARARGS,
     "resolution(file, ref) -> (status, file, decl, via, not_imported)"},
    {"resolutions", index_resolutions, METH_VARARGS, "resolutions(file) -> list of resolution()"},
    {"problems", index_problems, METH_VARARGS,
     "problems(file) -> [(ref, status, file, decl, not_imported, start, end, text, container)]"},
    {"candidates", index_candidates, METH_VARARGS, "candidates(file, ref) -> [(file, decl)]"},
    {"references_to", index_references_to, METH_VARARGS,
     "references_to(file, decl) -> [(file, ref)]"},
    {"find", index_find, METH_VARARGS, "find(qualified_name) -> [(file, decl)]"},
    {"dependents", index_dependents, METH_VARARGS, "dependents(file) -> [file]"},
    {"unused_imports", index_unused_imports, METH_VARARGS,
     "unused_imports(file=-1) -> [(file, decl)]"},
    {"duplicates", index_duplicates, METH_NOARGS, "duplicates() -> [[(file, decl)]]"},
    {"visible_types", index_visible_types, METH_VARARGS,
     "visible_types(file, container) -> [str]"},
    {"suggest", index_suggest, METH_VARARGS,
     "suggest(file, container, texts) -> [str | None]: the closest visible names"},
    {"qualified_name", index_qualified_name, METH_VARARGS,
     "qualified_name(file, decl) -> str | None (containers and types)"},
    {nullptr, nullptr, 0, nullptr}};

PyType_Slot g_index_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(index_dealloc)},
    {Py_tp_methods, g_index_methods},
    {Py_tp_doc, const_cast<char*>("The resolved names of a project of loaded files.")},
    {0, nullptr}};

PyType_Spec g_index_spec = {"kelvane_tools._native.Index", sizeof(IndexObject), 0,
                            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, g_index_slots};

// --- module functions -------------------------------------------------------

// The type of `spec`, created once (the interpreter lock serialises this).
PyTypeObject* type_from(PyObject*& cell, PyType_Spec& spec) {
  if (cell == nullptr) cell = PyType_FromSpec(&spec);
  return reinterpret_cast<PyTypeObject*>(cell);
}

template <class Object>
Object* allocate(PyObject*& cell, PyType_Spec& spec) {
  PyTypeObject* type = type_from(cell, spec);
  if (type == nullptr) return nullptr;
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  return reinterpret_cast<Object*>(alloc(type, 0));
}

PyObject* new_model(std::shared_ptr<const Outline> outline) {
  ModelObject* object = allocate<ModelObject>(g_model_type, g_model_spec);
  if (object == nullptr) return nullptr;
  new (&object->outline) std::shared_ptr<const Outline>(std::move(outline));
  return reinterpret_cast<PyObject*>(object);
}

PyObject* model_or_none(std::shared_ptr<const Outline> outline) {
  if (outline == nullptr) Py_RETURN_NONE;
  return new_model(std::move(outline));
}

// load_text(data: bytes) -> Model | None: None when the text is not UTF-8 or
// does not load.
PyObject* load_text(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const char* data = nullptr;
    Py_ssize_t size = 0;
    if (!PyArg_ParseTuple(args, "y#", &data, &size)) return nullptr;
    std::string text(data, static_cast<std::size_t>(size));
    bool valid = false;
    bool out_of_memory = false;
    std::shared_ptr<const Outline> outline;
    Py_BEGIN_ALLOW_THREADS
    try {
      valid = is_valid_utf8(text);
      if (valid) outline = project::load_outline(std::move(text));
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
    Py_END_ALLOW_THREADS
    if (out_of_memory) return PyErr_NoMemory();
    return model_or_none(std::move(outline));
  });
}

// What loading one file gave, before it becomes a Python object.
struct FileLoad {
  bool readable = false;  // read, and UTF-8
  std::string rejected;   // the text of a file that does not load
  std::shared_ptr<const Outline> outline;
};

// Reads and loads the file at `path` (operating-system bytes). Runs without
// the interpreter lock; throws only std::bad_alloc.
FileLoad load_path(const std::string& path) {
  FileLoad out;
  Result<std::string> text = read_regular_file(path);
  if (text) {
    out.readable = true;
    out.outline = project::load_outline(std::move(text).value(), &out.rejected);
  }
  return out;
}

// The Python form of a load: the model when the file loads, its bytes when
// it can be read but does not load, None when it cannot be read.
PyObject* file_load_object(FileLoad&& load) {
  if (!load.readable) Py_RETURN_NONE;
  if (load.outline != nullptr) return new_model(std::move(load.outline));
  return PyBytes_FromStringAndSize(load.rejected.data(),
                                   static_cast<Py_ssize_t>(load.rejected.size()));
}

// The operating-system bytes of a path argument (str, bytes or os.PathLike).
std::optional<std::string> path_bytes(PyObject* argument) {
  PyObject* converted = nullptr;
  if (!PyUnicode_FSConverter(argument, &converted)) return std::nullopt;
  PyRef bytes = PyRef::steal(converted);
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) != 0) return std::nullopt;
  return std::string(data, static_cast<std::size_t>(size));
}

// load_file(path: str | bytes | os.PathLike) -> Model | bytes | None: see
// file_load_object. Read, parsed and collected without the lock; the text of
// a loaded file stays in its model.
PyObject* load_file(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    PyObject* argument = nullptr;
    if (!PyArg_ParseTuple(args, "O", &argument)) return nullptr;
    std::optional<std::string> path = path_bytes(argument);
    if (!path) return nullptr;
    bool out_of_memory = false;
    FileLoad load;
    Py_BEGIN_ALLOW_THREADS
    try {
      load = load_path(*path);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
    Py_END_ALLOW_THREADS
    if (out_of_memory) return PyErr_NoMemory();
    return file_load_object(std::move(load));
  });
}

// load_files(paths: list, threads: int) -> list[Model | bytes | None]: each
// file as load_file gives it, loaded on up to `threads` threads without the
// interpreter lock. A file that exhausts memory gives None (as a file that
// cannot be read), so one huge file does not cost the others.
PyObject* load_files(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    PyObject* list = nullptr;
    int threads = 1;
    if (!PyArg_ParseTuple(args, "O!i", &PyList_Type, &list, &threads)) return nullptr;
    const Py_ssize_t count = PyList_Size(list);
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
      std::optional<std::string> path = path_bytes(PyList_GetItem(list, i));
      if (!path) return nullptr;
      paths.push_back(std::move(*path));
    }
    std::vector<FileLoad> loads(paths.size());
    std::atomic<std::size_t> next{0};
    auto work = [&]() noexcept {
      for (std::size_t i = next++; i < paths.size(); i = next++) {
        try {
          loads[i] = load_path(paths[i]);
        } catch (const std::bad_alloc&) {
          loads[i] = FileLoad{};
        }
      }
    };
    Py_BEGIN_ALLOW_THREADS
    std::vector<std::thread> helpers;
    const std::size_t wanted = std::clamp<std::size_t>(threads < 1 ? 1 : threads, 1, 64);
    const std::size_t extra = std::min(wanted, std::max<std::size_t>(paths.size(), 1)) - 1;
    for (std::size_t t = 0; t < extra; ++t) {
      // A thread that cannot be started leaves its share to the others.
      try {
        helpers.emplace_back(work);
      } catch (...) {
        break;
      }
    }
    work();
    for (std::thread& helper : helpers) helper.join();
    Py_END_ALLOW_THREADS
    return list_of(loads.size(),
                   [&](std::size_t i) { return file_load_object(std::move(loads[i])); });
  });
}

// build_index(models: list[Model | None], links: list[list[int]], threads=0)
// -> Index. `threads`: at most this many threads resolve (0: the machine's).
// links[f][k] is the index of the file that the k-th import of file f names,
// or -1. Resolves every reference without the lock.
PyObject* build_index(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    PyObject* models = nullptr;
    PyObject* links = nullptr;
    int threads = 0;
    if (!PyArg_ParseTuple(args, "O!O!|i", &PyList_Type, &models, &PyList_Type, &links, &threads))
      return nullptr;
    const Py_ssize_t count = PyList_Size(models);
    if (PyList_Size(links) != count) {
      PyErr_SetString(PyExc_ValueError, "models and links differ in length");
      return nullptr;
    }
    PyTypeObject* model_type = type_from(g_model_type, g_model_spec);
    if (model_type == nullptr) return nullptr;
    std::vector<project::ProjectFile> files(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
      PyObject* model = PyList_GetItem(models, i);
      if (model != Py_None) {
        if (!PyObject_TypeCheck(model, model_type)) {
          PyErr_SetString(PyExc_TypeError, "models must hold Model objects or None");
          return nullptr;
        }
        files[static_cast<std::size_t>(i)].outline = reinterpret_cast<ModelObject*>(model)->outline;
      }
      PyObject* targets = PyList_GetItem(links, i);
      if (!PyList_Check(targets)) {
        PyErr_SetString(PyExc_TypeError, "links must hold lists of file indices");
        return nullptr;
      }
      for (Py_ssize_t k = 0; k < PyList_Size(targets); ++k) {
        const long target = PyLong_AsLong(PyList_GetItem(targets, k));
        if (target == -1 && PyErr_Occurred()) return nullptr;
        files[static_cast<std::size_t>(i)].import_targets.push_back(
            target < 0 || target >= count ? project::kNone : static_cast<std::uint32_t>(target));
      }
    }
    bool out_of_memory = false;
    std::unique_ptr<const ProjectIndex> index;
    Py_BEGIN_ALLOW_THREADS
    try {
      index = std::make_unique<const ProjectIndex>(std::move(files),
                                                   static_cast<unsigned>(std::max(threads, 0)));
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
    Py_END_ALLOW_THREADS
    if (out_of_memory) return PyErr_NoMemory();
    IndexObject* object = allocate<IndexObject>(g_index_type, g_index_spec);
    if (object == nullptr) return nullptr;
    new (&object->index) std::unique_ptr<const ProjectIndex>(std::move(index));
    return reinterpret_cast<PyObject*>(object);
  });
}

// find_files(dir: str, once: bool = False) -> list[str] | None: the .fidl
// files below `dir` as the module's project loader finds them, listed
// without the lock; None when a directory cannot be listed (the caller walks
// again to report it). With `once`, each directory is entered and each file
// listed once (see Revisit::kNever), and each item is (path, (device, inode)
// or None), the identity the walk saw.
PyObject* find_files(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    PyObject* path_object = nullptr;
    int once = 0;
    if (!PyArg_ParseTuple(args, "O&|p", PyUnicode_FSConverter, &path_object, &once))
      return nullptr;
    PyRef path_bytes = PyRef::steal(path_object);
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(path_bytes.get(), &data, &size) != 0) return nullptr;
    const std::string dir(data, static_cast<std::size_t>(size));
    bool out_of_memory = false;
    std::optional<std::vector<std::string>> found;
    std::vector<FileIdentity> identities;
    Py_BEGIN_ALLOW_THREADS
    try {
      Result<std::vector<std::string>, IoError> listed =
          once ? find_fidl_files(dir, Revisit::kNever, &identities) : find_fidl_files(dir);
      if (listed) found = std::move(listed).value();
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
    Py_END_ALLOW_THREADS
    if (out_of_memory) return PyErr_NoMemory();
    if (!found) Py_RETURN_NONE;
    return list_of(found->size(), [&](std::size_t i) -> PyObject* {
      const std::string& path = (*found)[i];
      PyRef name = PyRef::steal(
          PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
      if (!name || !once) return name.release();
      const FileIdentity& identity = identities[i];
      PyRef key = identity.known
                      ? PyRef::steal(Py_BuildValue("(KK)",
                                                   static_cast<unsigned long long>(identity.dev),
                                                   static_cast<unsigned long long>(identity.ino)))
                      : PyRef::steal(Py_NewRef(Py_None));
      if (!key) return nullptr;
      return Py_BuildValue("(OO)", name.get(), key.get());
    });
  });
}

// update_index(index, file, model | None, links: list[int]) -> Index: the
// index with one file replaced (the other files and their imports as
// before); only the references that can change are resolved again.
PyObject* update_index(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    PyObject* previous = nullptr;
    unsigned int file = 0;
    PyObject* model = nullptr;
    PyObject* links = nullptr;
    PyTypeObject* index_type = type_from(g_index_type, g_index_spec);
    PyTypeObject* model_type = type_from(g_model_type, g_model_spec);
    if (index_type == nullptr || model_type == nullptr) return nullptr;
    if (!PyArg_ParseTuple(args, "O!IOO!", index_type, &previous, &file, &model, &PyList_Type, &links))
      return nullptr;
    const ProjectIndex& old_index = index_of(previous);
    if (file >= old_index.file_count()) {
      PyErr_SetString(PyExc_IndexError, "no such file");
      return nullptr;
    }
    project::ProjectFile replacement;
    if (model != Py_None) {
      if (!PyObject_TypeCheck(model, model_type)) {
        PyErr_SetString(PyExc_TypeError, "model must be a Model or None");
        return nullptr;
      }
      replacement.outline = reinterpret_cast<ModelObject*>(model)->outline;
    }
    const Py_ssize_t count = static_cast<Py_ssize_t>(old_index.file_count());
    for (Py_ssize_t k = 0; k < PyList_Size(links); ++k) {
      const long target = PyLong_AsLong(PyList_GetItem(links, k));
      if (target == -1 && PyErr_Occurred()) return nullptr;
      replacement.import_targets.push_back(
          target < 0 || target >= count ? project::kNone : static_cast<std::uint32_t>(target));
    }
    bool out_of_memory = false;
    std::unique_ptr<const ProjectIndex> index;
    Py_BEGIN_ALLOW_THREADS
    try {
      index = std::make_unique<const ProjectIndex>(old_index, file, std::move(replacement));
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
    Py_END_ALLOW_THREADS
    if (out_of_memory) return PyErr_NoMemory();
    IndexObject* object = allocate<IndexObject>(g_index_type, g_index_spec);
    if (object == nullptr) return nullptr;
    new (&object->index) std::unique_ptr<const ProjectIndex>(std::move(index));
    return reinterpret_cast<PyObject*>(object);
  });
}

}  // namespace

const PyMethodDef* model_functions() {
  static PyMethodDef table[] = {
      {"load_text", load_text, METH_VARARGS,
       "load_text(data: bytes) -> Model | None: the model of a UTF-8 text, None when it does not load."},
      {"load_file", load_file, METH_VARARGS,
       "load_file(path) -> Model | bytes | None: the model, else the bytes, else None."},
      {"load_files", load_files, METH_VARARGS,
       "load_files(paths, threads) -> list[Model | bytes | None]: load_file of each, on threads."},
      {"update_index", update_index, METH_VARARGS,
       "update_index(index, file, model, links) -> Index: the index with one file replaced."},
      {"find_files", find_files, METH_VARARGS,
       "find_files(dir, once=False) -> list | None: the .fidl files below dir; None on a "
       "listing error."},
      {"build_index", build_index, METH_VARARGS,
       "build_index(models, links) -> Index: resolves every type reference of a project."},
      {nullptr, nullptr, 0, nullptr}};
  return table;
}

}  // namespace kelvane::tools

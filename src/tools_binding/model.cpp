// The project model's native part for kelvane_tools: loading a file into its
// outline (positioned declarations and type references) with the interpreter
// lock released, and the project index that resolves every reference.
//
// Python sees two opaque types, Model (one loaded file) and Index (a resolved
// project), and flat tuples of integers and strings; the classes of
// kelvane_tools.project build the declaration objects from them on demand.
// Nothing here prints: a text that does not load gives None, and the
// diagnostics (diagnostics.cpp) say why.
//
// Arguments: every file, declaration and reference index is a Python int (or
// has __index__) read by read_index: one that indexes nothing raises
// IndexError however large it is (it never wraps modulo 2**32, and is never
// an OverflowError). Lists handed in are copied to tuples before any of
// their items is converted, since a conversion can run Python code
// (__fspath__, __index__) that changes the list or drops its items.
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
#include <tuple>
#include <utility>
#include <vector>

#include "check/checks.h"
#include "collect/fidl_project.h"
#include "collect/read_file.h"
#include "diagnose/diagnose.h"
#include "common/utf8.h"
#include "project/outline.h"
#include "eval/project_values.h"
#include "project/resolve.h"
#include "python/boundary.h"
#include "python/py_ref.h"
#include "tools_binding/functions.h"
#include "tools_binding/values.h"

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

// The look-ups of one model that a scan of the outline would answer, built
// together on first use, in one pass, so that children(i) costs the number
// of children and reference_of(i) a constant: an outline of a large file
// would otherwise be scanned once per declaration of its outline.
struct ModelTables {
  // The children of declaration p, in declaration order, are
  // children[child_start[p] .. child_start[p + 1]); p = decls.size() is the
  // top level.
  std::vector<std::uint32_t> child_start;
  std::vector<std::uint32_t> children;
  // The first reference that declaration d holds other than a base, a
  // managed interface or a name in its value (of a map: its key), or kNone.
  std::vector<std::uint32_t> reference_of;
};

ModelTables build_tables(const Outline& outline) {
  const std::size_t count = outline.decls.size();
  ModelTables tables;
  // Counting sort by parent: counts, then offsets, then a stable fill.
  tables.child_start.assign(count + 2, 0);
  auto slot = [&](const project::Decl& d) -> std::size_t {
    return d.parent == project::kNone ? count : d.parent;
  };
  for (const project::Decl& d : outline.decls) {
    if (d.parent == project::kNone || d.parent < count) ++tables.child_start[slot(d) + 1];
  }
  for (std::size_t p = 1; p < tables.child_start.size(); ++p)
    tables.child_start[p] += tables.child_start[p - 1];
  tables.children.resize(tables.child_start.back());
  std::vector<std::uint32_t> next(tables.child_start.begin(), tables.child_start.end() - 1);
  for (std::size_t d = 0; d < count; ++d) {
    const project::Decl& decl = outline.decls[d];
    if (decl.parent == project::kNone || decl.parent < count)
      tables.children[next[slot(decl)]++] = static_cast<std::uint32_t>(d);
  }
  tables.reference_of.assign(count, project::kNone);
  for (std::size_t r = outline.refs.size(); r-- > 0;) {
    const project::Ref& ref = outline.refs[r];
    // A declaration's type: never its base, a managed interface or a
    // reference of a contract.
    if (ref.role == project::RefRole::Base || ref.role == project::RefRole::Manages ||
        !project::names_type(ref.role))
      continue;
    if (ref.owner < count) tables.reference_of[ref.owner] = static_cast<std::uint32_t>(r);
  }
  return tables;
}

struct ModelObject {
  PyObject_HEAD
  std::shared_ptr<const Outline> outline;
  std::unique_ptr<const ModelTables> tables;  // null until first needed
  // The module's verdict on the text when the outline does not carry it:
  // null until first asked for.
  std::unique_ptr<const project::ModuleVerdict> verdict;
};

PyObject* g_model_type = nullptr;
PyObject* g_index_type = nullptr;

const Outline& outline_of(PyObject* self) { return *reinterpret_cast<ModelObject*>(self)->outline; }

// The tables of a model, built on the first call (under the interpreter
// lock, which no code here gives up while building). Throws std::bad_alloc.
const ModelTables& tables_of(PyObject* self) {
  auto* model = reinterpret_cast<ModelObject*>(self);
  if (model->tables == nullptr)
    model->tables = std::make_unique<const ModelTables>(build_tables(*model->outline));
  return *model->tables;
}

void model_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<ModelObject*>(self)->verdict.~unique_ptr();
  reinterpret_cast<ModelObject*>(self)->tables.~unique_ptr();
  reinterpret_cast<ModelObject*>(self)->outline.~shared_ptr();
  auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_slot(self);
  Py_DECREF(type);
}

// Rows are struct sequences: tuples (as before: unpacking and indexing see
// the same items) whose items also have names, and which carry the fields
// added since then under their names only, so that no unpacking breaks.
PyStructSequence_Field g_decl_row_fields[] = {
    {"kind", "the kind's number (DECLARATION_KINDS)"},
    {"parent", "the enclosing declaration, or -1"},
    {"list_index", "position in the parent record's list of this kind"},
    {"start", "start of the whole declaration"},
    {"end", "end of the whole declaration"},
    {"name_start", "start of the name"},
    {"name_end", "end of the name"},
    {"name", "the name"},
    {"extra_start", "start of the second text"},
    {"extra_end", "end of the second text"},
    {"extra", "the second text: an import's path, an annotation's contents, a selector, a guard, "
              "an enumerator's or constant's value expression; else None"},
    {"model_import", "True for an `import model`"},
    {"flags", "the DECLARATION_FLAGS bits"},
    {"trigger", "a transition's trigger kind (TRIGGER_KINDS; 0: none)"},
    {nullptr, nullptr}};
constexpr int kDeclRowVisible = 12;
PyStructSequence_Desc g_decl_row_desc = {
    "kelvane_tools._native.DeclRow", "One declaration of an outline.", g_decl_row_fields,
    kDeclRowVisible};

PyStructSequence_Field g_ref_row_fields[] = {
    {"owner", "the declaration that holds it"},
    {"container", "its interface or type collection, or -1"},
    {"start", "start of the dotted name"},
    {"end", "end of the dotted name"},
    {"text", "the dotted name, without an array suffix"},
    {"is_array", "True when `[]` follows"},
    {"role", "what it stands for in its owner (REFERENCE_ROLES)"},
    {nullptr, nullptr}};
constexpr int kRefRowVisible = 6;
PyStructSequence_Desc g_ref_row_desc = {
    "kelvane_tools._native.RefRow", "One type reference of an outline.", g_ref_row_fields,
    kRefRowVisible};

PyStructSequence_Field g_finding_row_fields[] = {
    {"file", "the file (index into the project's files)"},
    {"start", "start of the offending name or token"},
    {"end", "end of the offending name or token"},
    {"severity", "'error' or 'warning'"},
    {"code", "the stable code, such as 'E301'"},
    {"message", "what is wrong, naming the things involved"},
    {"related", "the other places involved: [(file, start, end, message)]"},
    {nullptr, nullptr}};
PyStructSequence_Desc g_finding_row_desc = {
    "kelvane_tools._native.FindingRow", "One finding of the checks of the whole language.",
    g_finding_row_fields, 7};

PyObject* g_decl_row_type = nullptr;
PyObject* g_ref_row_type = nullptr;
PyObject* g_finding_row_type = nullptr;

// A row of `type` from new references; null (with the error set) when any
// is null.
PyObject* row_of(PyObject* type, std::initializer_list<PyObject*> items) {
  std::vector<PyRef> owned;
  owned.reserve(items.size());
  for (PyObject* item : items) owned.push_back(PyRef::steal(item));
  for (const PyRef& item : owned) {
    if (!item) return nullptr;
  }
  PyRef row = PyRef::steal(PyStructSequence_New(reinterpret_cast<PyTypeObject*>(type)));
  if (!row) return nullptr;
  for (std::size_t i = 0; i < owned.size(); ++i)
    PyStructSequence_SetItem(row.get(), static_cast<Py_ssize_t>(i), owned[i].release());
  return row.release();
}

// Whether declaration `d` has a second text.
bool has_extra(const project::Decl& d) {
  switch (d.kind) {
    case project::DeclKind::Import:
    case project::DeclKind::Annotation:
      return true;
    case project::DeclKind::Method:
    case project::DeclKind::Broadcast:
    case project::DeclKind::Enumerator:
    case project::DeclKind::Constant:
    case project::DeclKind::Variable:
    case project::DeclKind::Transition:
      return d.extra_end > d.extra_start;
    default:
      return false;
  }
}

// One declaration as a row (see DeclRow in _native.pyi).
PyObject* declaration_row(const Outline& outline, std::size_t i) {
  const project::Decl& d = outline.decls[i];
  return row_of(g_decl_row_type, {
      PyLong_FromLong(static_cast<long>(d.kind)), index_or_none(d.parent),
      PyLong_FromUnsignedLong(d.list_index), PyLong_FromUnsignedLong(d.start),
      PyLong_FromUnsignedLong(d.end), PyLong_FromUnsignedLong(d.name_start),
      PyLong_FromUnsignedLong(d.name_end), text_of(outline.name(d)),
      PyLong_FromUnsignedLong(d.extra_start), PyLong_FromUnsignedLong(d.extra_end),
      has_extra(d) ? text_of(outline.text(d.extra_start, d.extra_end)) : Py_NewRef(Py_None),
      PyBool_FromLong(d.model_import), PyLong_FromUnsignedLong(d.flags),
      PyLong_FromUnsignedLong(static_cast<unsigned long>(d.trigger)),
  });
}

// One type reference as a row (see RefRow in _native.pyi).
PyObject* reference_row(const Outline& outline, std::size_t i) {
  const project::Ref& r = outline.refs[i];
  return row_of(g_ref_row_type,
                {index_or_none(r.owner), index_or_none(r.container),
                 PyLong_FromUnsignedLong(r.start), PyLong_FromUnsignedLong(r.end),
                 text_of(outline.text(r)), PyBool_FromLong(r.is_array),
                 PyLong_FromUnsignedLong(static_cast<unsigned long>(r.role))});
}

PyObject* model_declarations(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    const Outline& outline = outline_of(self);
    return list_of(outline.decls.size(),
                   [&](std::size_t i) { return declaration_row(outline, i); });
  });
}

// What an index argument may stand for besides an element.
enum class NoneIndex {
  refused,
  minus_one,  // -1: none (the top level, every file)
  // -1 or 0xFFFFFFFF: no container (callers have passed the native "none")
  minus_one_or_all_ones,
};

// Reads an index argument below `count`; kNone for the "none" that `none`
// allows. Null with TypeError for a value that is not an int, IndexError
// (naming `what`) for any int out of range. May run the argument's
// __index__.
std::optional<std::uint32_t> read_index(PyObject* argument, std::size_t count, const char* what,
                                        NoneIndex none = NoneIndex::refused) {
  PyRef number = PyRef::steal(PyNumber_Index(argument));
  if (!number) return std::nullopt;
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(number.get(), &overflow);
  if (value == -1 && PyErr_Occurred()) return std::nullopt;
  if (overflow == 0) {
    if ((none != NoneIndex::refused && value == -1) ||
        (none == NoneIndex::minus_one_or_all_ones && value == project::kNone))
      return project::kNone;
    if (value >= 0 && static_cast<unsigned long long>(value) < count)
      return static_cast<std::uint32_t>(value);
  }
  PyErr_Format(PyExc_IndexError, "%s index out of range", what);
  return std::nullopt;
}

// A tuple holding the items of `list` (a list or a subclass), copied without
// running any Python code: what the caller iterates while conversions of the
// items may change the list.
PyRef items_of(PyObject* list) { return PyRef::steal(PyList_AsTuple(list)); }

// The single argument of a METH_VARARGS method.
PyObject* only_argument(PyObject* args, const char* name) {
  PyObject* argument = nullptr;
  if (!PyArg_UnpackTuple(args, name, 1, 1, &argument)) return nullptr;
  return argument;
}

// Row i of the outline's list `rows` (declarations or references), made by
// row(outline, i); IndexError for an i out of range.
template <class Rows, class Row>
PyObject* one_row(PyObject* self, PyObject* args, const char* name, const char* what, Rows rows,
                  Row row) {
  return guarded([&]() -> PyObject* {
    const Outline& outline = outline_of(self);
    PyObject* argument = only_argument(args, name);
    if (argument == nullptr) return nullptr;
    const std::optional<std::uint32_t> i = read_index(argument, (outline.*rows).size(), what);
    if (!i) return nullptr;
    return row(outline, *i);
  });
}

// declaration(i) -> DeclRow: one row of declarations().
PyObject* model_declaration(PyObject* self, PyObject* args) {
  return one_row(self, args, "declaration", "declaration", &Outline::decls, declaration_row);
}

// children(i) -> list[int]: the declarations whose parent is i (-1: the top
// level), in declaration order.
PyObject* model_children(PyObject* self, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const Outline& outline = outline_of(self);
    PyObject* argument = only_argument(args, "children");
    if (argument == nullptr) return nullptr;
    const std::optional<std::uint32_t> i =
        read_index(argument, outline.decls.size(), "declaration", NoneIndex::minus_one);
    if (!i) return nullptr;
    const ModelTables& tables = tables_of(self);
    const std::size_t p = *i == project::kNone ? outline.decls.size() : *i;
    const std::uint32_t first = tables.child_start[p];
    return list_of(tables.child_start[p + 1] - first, [&](std::size_t k) {
      return PyLong_FromUnsignedLong(tables.children[first + k]);
    });
  });
}

// reference(i) -> RefRow: one row of references().
PyObject* model_reference(PyObject* self, PyObject* args) {
  return one_row(self, args, "reference", "reference", &Outline::refs, reference_row);
}

// reference_at(offset) -> int: of the references that start at or before
// `offset`, the one that starts last (the last in declaration order among
// equal starts), when it reaches `offset`; else -1. An offset is any int:
// one before or past the text finds nothing.
PyObject* model_reference_at(PyObject* self, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const Outline& outline = outline_of(self);
    PyObject* argument = only_argument(args, "reference_at");
    if (argument == nullptr) return nullptr;
    PyRef number = PyRef::steal(PyNumber_Index(argument));
    if (!number) return nullptr;
    int overflow = 0;
    const long long offset = PyLong_AsLongLongAndOverflow(number.get(), &overflow);
    if (offset == -1 && PyErr_Occurred()) return nullptr;
    if (overflow != 0 || offset < 0 || offset > 0xFFFFFFFFLL) return PyLong_FromLong(-1);
    long long best = -1;
    for (std::size_t r = 0; r < outline.refs.size(); ++r) {
      const long long start = outline.refs[r].start;
      if (start <= offset && (best < 0 || start >= outline.refs[best].start))
        best = static_cast<long long>(r);
    }
    if (best >= 0 && offset > outline.refs[best].end) best = -1;
    return PyLong_FromLongLong(best);
  });
}

// reference_of(decl) -> int: the type reference that declaration `decl`
// holds (not its base nor a managed interface), or -1.
PyObject* model_reference_of(PyObject* self, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const Outline& outline = outline_of(self);
    PyObject* argument = only_argument(args, "reference_of");
    if (argument == nullptr) return nullptr;
    const std::optional<std::uint32_t> decl =
        read_index(argument, outline.decls.size(), "declaration");
    if (!decl) return nullptr;
    return index_or_none(tables_of(self).reference_of[*decl]);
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

// The module's verdict on the model's text: the one decided at load, else
// the module's load run once on the model's own buffer (without the
// interpreter lock; two threads asking at once may both run it, and the
// first answer is kept). Null with MemoryError set when memory runs out.
const project::ModuleVerdict* verdict_of(PyObject* self) {
  auto* model = reinterpret_cast<ModelObject*>(self);
  if (model->outline->module) return &*model->outline->module;
  if (model->verdict == nullptr) {
    // The outline (and the buffer) stay alive: this call holds `self`.
    const std::shared_ptr<const Outline> outline = model->outline;
    std::unique_ptr<const project::ModuleVerdict> verdict;
    bool out_of_memory = false;
    Py_BEGIN_ALLOW_THREADS
    try {
      verdict = std::make_unique<const project::ModuleVerdict>(
          project::module_verdict(outline->text_buffer));
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
    Py_END_ALLOW_THREADS
    if (out_of_memory) {
      PyErr_NoMemory();
      return nullptr;
    }
    if (model->verdict == nullptr) model->verdict = std::move(verdict);
  }
  return model->verdict.get();
}

// True when the module `kelvane` loads the file's text (then its records
// are the declarations' records). Asked of the module on first use unless
// the load decided it.
PyObject* model_module_loaded(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    const project::ModuleVerdict* verdict = verdict_of(self);
    if (verdict == nullptr) return nullptr;
    return PyBool_FromLong(verdict->accepted);
  });
}

PyObject* model_syntax_errors(PyObject* self, void*) {
  return PyBool_FromLong(outline_of(self).syntax_errors);
}

// diagnostics(module=False): the file's own diagnostics as
// _native.diagnose_franca (or, with `module`, _native.diagnose) gives them
// for the same text, from what the load kept: the front end's problems, and
// the module's verdict (asked for only when there is no syntax error in the
// whole language). Nothing is read or parsed again, except the grammar's
// farthest-failure run that the module's diagnostic of a text it cannot
// parse needs.
PyObject* model_diagnostics(PyObject* self, PyObject* args) {
  return guarded([&]() -> PyObject* {
    int module = 0;
    if (!PyArg_ParseTuple(args, "|p:diagnostics", &module)) return nullptr;
    const Outline& outline = outline_of(self);
    const project::ModuleVerdict* verdict = nullptr;
    if (module != 0 || !outline.syntax_errors) {
      verdict = verdict_of(self);
      if (verdict == nullptr) return nullptr;
    }
    std::vector<diagnose::Diagnostic> found;
    bool out_of_memory = false;
    Py_BEGIN_ALLOW_THREADS
    try {
      if (module == 0) {
        const diagnose::Diagnostic* collection =
            verdict != nullptr && verdict->collection ? &*verdict->collection : nullptr;
        found = diagnose::franca_diagnostics(outline.problems, collection);
      } else if (verdict->parse_failed) {
        found.push_back(diagnose::grammar_error(outline.source()));
      } else if (verdict->collection) {
        found.push_back(*verdict->collection);
      }
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
    Py_END_ALLOW_THREADS
    if (out_of_memory) return PyErr_NoMemory();
    return diagnostic_list(found);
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
    {"diagnostics", model_diagnostics, METH_VARARGS,
     "diagnostics(module=False): the text's own diagnostics, as diagnose_franca (or diagnose) "
     "gives them, from what the load kept."},
    {nullptr, nullptr, 0, nullptr}};

PyGetSetDef g_model_getset[] = {
    {"package", model_package, nullptr, "The package name, or None.", nullptr},
    {"module_loaded", model_module_loaded, nullptr,
     "True when the module kelvane loads the file's text.", nullptr},
    {"syntax_errors", model_syntax_errors, nullptr,
     "True when the whole-language front end found a syntax error in the text.", nullptr},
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
  // The values of constants and enumerators, evaluated on first request
  // (under the interpreter lock) and kept with the index they come from.
  std::unique_ptr<eval::ProjectValues> values;
};

const ProjectIndex& index_of(PyObject* self) { return *reinterpret_cast<IndexObject*>(self)->index; }

void index_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<IndexObject*>(self)->values.~unique_ptr();
  reinterpret_cast<IndexObject*>(self)->index.~unique_ptr();
  auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_slot(self);
  Py_DECREF(type);
}

// The arguments of an Index method: file first, then (per `Second`) a
// reference, a declaration or a container of that file, or nothing.
enum class Second { none, reference, declaration, container };

struct IndexArgs {
  std::uint32_t file = 0;
  std::uint32_t second = project::kNone;  // kNone: a container argument of -1
};

// The number of references or declarations of a file (none when it did not load).
std::size_t count_in(const ProjectIndex& index, std::uint32_t file, Second what) {
  const Outline* outline = index.file(file).outline.get();
  if (outline == nullptr) return 0;
  return what == Second::reference ? outline->refs.size() : outline->decls.size();
}

// Reads the file (and the index of `second`) from args[0] and args[1];
// `extra` more arguments, if any, are left to the caller. IndexError for an
// index out of range, TypeError for another type.
std::optional<IndexArgs> index_args(PyObject* self, PyObject* args, const char* name,
                                    Second second, Py_ssize_t extra = 0) {
  const Py_ssize_t wanted = (second == Second::none ? 1 : 2) + extra;
  if (PyTuple_Size(args) != wanted) {
    PyErr_Format(PyExc_TypeError, "%s() takes exactly %zd arguments (%zd given)", name, wanted,
                 PyTuple_Size(args));
    return std::nullopt;
  }
  const ProjectIndex& index = index_of(self);
  IndexArgs out;
  const std::optional<std::uint32_t> file =
      read_index(PyTuple_GetItem(args, 0), index.file_count(), "file");
  if (!file) return std::nullopt;
  out.file = *file;
  if (second == Second::none) return out;
  const NoneIndex none =
      second == Second::container ? NoneIndex::minus_one_or_all_ones : NoneIndex::refused;
  const char* what = second == Second::reference ? "reference" : "declaration";
  const std::optional<std::uint32_t> i =
      read_index(PyTuple_GetItem(args, 1), count_in(index, out.file, second), what, none);
  if (!i) return std::nullopt;
  out.second = *i;
  return out;
}

PyObject* resolution_tuple(const project::Resolution& r) {
  return tuple_of({PyLong_FromLong(static_cast<long>(r.status)), index_or_none(r.target.file),
                   index_or_none(r.target.decl), index_or_none(r.via),
                   PyBool_FromLong(r.not_imported)});
}

// (status, file, decl, via, not_imported) of one reference.
PyObject* index_resolution(PyObject* self, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const std::optional<IndexArgs> a = index_args(self, args, "resolution", Second::reference);
    if (!a) return nullptr;
    return resolution_tuple(index_of(self).resolution(a->file, a->second));
  });
}

// The resolutions of every reference of one file, as for resolution().
PyObject* index_resolutions(PyObject* self, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const std::optional<IndexArgs> a = index_args(self, args, "resolutions", Second::none);
    if (!a) return nullptr;
    const ProjectIndex& index = index_of(self);
    return list_of(count_in(index, a->file, Second::reference), [&](std::size_t i) {
      return resolution_tuple(index.resolution(a->file, static_cast<std::uint32_t>(i)));
    });
  });
}

// The references of one file that are not plainly resolved (unresolved,
// ambiguous, keywords, or found in a file that is not imported), as
// (ref, status, file, decl, not_imported, start, end, text, container).
PyObject* index_problems(PyObject* self, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const std::optional<IndexArgs> a = index_args(self, args, "problems", Second::none);
    if (!a) return nullptr;
    const std::uint32_t file = a->file;
    const ProjectIndex& index = index_of(self);
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return nullptr;
    const Outline* outline = index.file(file).outline.get();
    const std::size_t count = outline == nullptr ? 0 : outline->refs.size();
    for (std::size_t i = 0; i < count; ++i) {
      const project::Resolution& r = index.resolution(file, static_cast<std::uint32_t>(i));
      // A contract's references are checked by the contract checks.
      if (!project::names_type(outline->refs[i].role) || r.status == project::RefStatus::Basic ||
          (r.status == project::RefStatus::Resolved && !r.not_imported))
        continue;
      const project::Ref& ref = outline->refs[i];
      // A name in a value that names nothing is the checks of values' to
      // report (as an unknown name, not an unknown type).
      if (ref.role == project::RefRole::Expression &&
          (r.status == project::RefStatus::Unresolved || r.status == project::RefStatus::Keyword))
        continue;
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
    const std::optional<IndexArgs> a = index_args(self, args, "candidates", Second::reference);
    if (!a) return nullptr;
    return list_of_targets(index_of(self).candidates(a->file, a->second));
  });
}

PyObject* index_references_to(PyObject* self, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const std::optional<IndexArgs> a =
        index_args(self, args, "references_to", Second::declaration);
    if (!a) return nullptr;
    return list_of_targets(index_of(self).references_to(Target{a->file, a->second}));
  });
}

// dependents(file) -> [file]
PyObject* index_dependents(PyObject* self, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const std::optional<IndexArgs> a = index_args(self, args, "dependents", Second::none);
    if (!a) return nullptr;
    const std::vector<std::uint32_t> found = index_of(self).dependents(a->file);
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

// unused_imports(file=-1) -> [(file, decl)]: of every file (-1), or of one.
PyObject* index_unused_imports(PyObject* self, PyObject* args) {
  return guarded([&]() -> PyObject* {
    PyObject* argument = nullptr;
    if (!PyArg_UnpackTuple(args, "unused_imports", 0, 1, &argument)) return nullptr;
    const ProjectIndex& index = index_of(self);
    std::uint32_t only = project::kNone;
    if (argument != nullptr) {
      const std::optional<std::uint32_t> file =
          read_index(argument, index.file_count(), "file", NoneIndex::minus_one);
      if (!file) return nullptr;
      only = *file;
    }
    return list_of_targets(index.unused_imports(only));
  });
}

PyObject* index_duplicates(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    const std::vector<std::vector<Target>> groups = index_of(self).duplicates();
    return list_of(groups.size(), [&](std::size_t i) { return list_of_targets(groups[i]); });
  });
}

// visible_types(file, container) -> [str]; container -1: outside any.
PyObject* index_visible_types(PyObject* self, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const std::optional<IndexArgs> a = index_args(self, args, "visible_types", Second::container);
    if (!a) return nullptr;
    const std::vector<std::string> names = index_of(self).visible_types(a->file, a->second);
    return list_of(names.size(), [&](std::size_t i) { return text_of(names[i]); });
  });
}

// suggest(file, container, texts: list[str]) -> list[str | None]
PyObject* index_suggest(PyObject* self, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const std::optional<IndexArgs> a = index_args(self, args, "suggest", Second::container, 1);
    if (!a) return nullptr;
    PyObject* texts = PyTuple_GetItem(args, 2);
    if (!PyList_Check(texts)) {
      PyErr_SetString(PyExc_TypeError, "suggest() texts must be a list of str");
      return nullptr;
    }
    PyRef items = items_of(texts);
    if (!items) return nullptr;
    std::vector<std::string> wanted;
    wanted.reserve(static_cast<std::size_t>(PyTuple_Size(items.get())));
    for (Py_ssize_t i = 0; i < PyTuple_Size(items.get()); ++i) {
      Py_ssize_t size = 0;
      const char* data = PyUnicode_AsUTF8AndSize(PyTuple_GetItem(items.get(), i), &size);
      if (data == nullptr) return nullptr;
      wanted.emplace_back(data, static_cast<std::size_t>(size));
    }
    const std::vector<std::string> found = index_of(self).suggest(a->file, a->second, wanted);
    return list_of(found.size(), [&](std::size_t i) {
      return found[i].empty() ? Py_NewRef(Py_None) : text_of(found[i]);
    });
  });
}

PyObject* index_qualified_name(PyObject* self, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const std::optional<IndexArgs> a =
        index_args(self, args, "qualified_name", Second::declaration);
    if (!a) return nullptr;
    const std::string name = index_of(self).qualified_name(Target{a->file, a->second});
    if (name.empty()) Py_RETURN_NONE;
    return text_of(name);
  });
}

// value(file, decl) -> the evaluated value of a constant or enumerator, or None.
PyObject* index_value(PyObject* self, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const std::optional<IndexArgs> a = index_args(self, args, "value", Second::declaration);
    if (!a) return nullptr;
    auto* object = reinterpret_cast<IndexObject*>(self);
    if (object->values == nullptr) object->values = std::make_unique<eval::ProjectValues>(*object->index);
    return value_to_python(object->values->value(Target{a->file, a->second}));
  });
}

PyMethodDef g_index_methods[] = {
    {"value", index_value, METH_VARARGS,
     "value(file, decl) -> int | float | bool | str | list | dict | None: a constant's or "
     "enumerator's value"},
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
  new (&object->tables) std::unique_ptr<const ModelTables>();
  new (&object->verdict) std::unique_ptr<const project::ModuleVerdict>();
  return reinterpret_cast<PyObject*>(object);
}

PyObject* model_or_none(std::shared_ptr<const Outline> outline) {
  if (outline == nullptr) Py_RETURN_NONE;
  return new_model(std::move(outline));
}

// load_text(data: bytes, whole_language=False) -> Model | None: None when the
// text is not UTF-8, or (in the module's language) the module does not load
// it. With `whole_language` every UTF-8 text below 4 GiB gives a model, syntax
// errors or not (project::load_outline).
PyObject* load_text(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const char* data = nullptr;
    Py_ssize_t size = 0;
    int whole_language = 0;
    if (!PyArg_ParseTuple(args, "y#|p", &data, &size, &whole_language)) return nullptr;
    std::string text(data, static_cast<std::size_t>(size));
    bool valid = false;
    bool out_of_memory = false;
    std::shared_ptr<const Outline> outline;
    Py_BEGIN_ALLOW_THREADS
    try {
      valid = is_valid_utf8(text);
      if (valid) outline = project::load_outline(std::move(text), nullptr, whole_language != 0);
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
  std::optional<diagnose::Diagnostic> unread;  // why a file could not be read
};

// Reads and loads the file at `path` (operating-system bytes). Runs without
// the interpreter lock; throws only std::bad_alloc.
FileLoad load_path(const std::string& path, bool whole_language) {
  FileLoad out;
  Result<std::string> text = read_regular_file(path);
  if (text) {
    out.readable = true;
    out.outline = project::load_outline(std::move(text).value(), &out.rejected, whole_language);
  } else {
    out.unread = diagnose::read_failure(text.error());
  }
  return out;
}

// The Python form of a load: the model when the file loads, its bytes when
// it can be read but does not load, a list holding the diagnostic (E001 or
// E002, as diagnose_file gives it) when it cannot be read, so that the reason
// is the one this read met; None when memory ran out.
PyObject* file_load_object(FileLoad&& load) {
  if (!load.readable) {
    if (load.unread) return diagnostic_list({*load.unread});
    Py_RETURN_NONE;
  }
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

// load_file(path: str | bytes | os.PathLike, whole_language=False) -> Model |
// bytes | list | None: see file_load_object. Read, parsed and collected without the
// lock; the text of a loaded file stays in its model.
PyObject* load_file(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    PyObject* argument = nullptr;
    int whole_language = 0;
    if (!PyArg_ParseTuple(args, "O|p", &argument, &whole_language)) return nullptr;
    std::optional<std::string> path = path_bytes(argument);
    if (!path) return nullptr;
    bool out_of_memory = false;
    FileLoad load;
    Py_BEGIN_ALLOW_THREADS
    try {
      load = load_path(*path, whole_language != 0);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
    Py_END_ALLOW_THREADS
    if (out_of_memory) return PyErr_NoMemory();
    return file_load_object(std::move(load));
  });
}

// load_files(paths: list, threads: int, whole_language=False) -> list[Model |
// bytes | list | None]: each file as load_file gives it, loaded on up to `threads`
// threads without the interpreter lock. A file that exhausts memory gives
// None (as a file that cannot be read), so one huge file does not cost the
// others.
PyObject* load_files(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    PyObject* list = nullptr;
    int threads = 1;
    int whole_language = 0;
    if (!PyArg_ParseTuple(args, "O!i|p", &PyList_Type, &list, &threads, &whole_language))
      return nullptr;
    // A path's __fspath__ may change the list.
    PyRef items = items_of(list);
    if (!items) return nullptr;
    const Py_ssize_t count = PyTuple_Size(items.get());
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
      std::optional<std::string> path = path_bytes(PyTuple_GetItem(items.get(), i));
      if (!path) return nullptr;
      paths.push_back(std::move(*path));
    }
    std::vector<FileLoad> loads(paths.size());
    std::atomic<std::size_t> next{0};
    auto work = [&]() noexcept {
      for (std::size_t i = next++; i < paths.size(); i = next++) {
        try {
          loads[i] = load_path(paths[i], whole_language != 0);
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

// The file indices of one list of links: a value that names no file (-1, or
// any int out of range) gives kNone. Appends to `targets`; false with an
// exception set for an item that is not an int. Converting an item can run
// its __index__, so the list is copied first.
bool read_links(PyObject* list, std::size_t file_count, std::vector<std::uint32_t>& targets) {
  PyRef items = items_of(list);
  if (!items) return false;
  const Py_ssize_t size = PyTuple_Size(items.get());
  targets.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t k = 0; k < size; ++k) {
    PyRef number = PyRef::steal(PyNumber_Index(PyTuple_GetItem(items.get(), k)));
    if (!number) return false;
    int overflow = 0;
    const long long target = PyLong_AsLongLongAndOverflow(number.get(), &overflow);
    if (target == -1 && PyErr_Occurred()) return false;
    const bool names_a_file =
        overflow == 0 && target >= 0 && static_cast<unsigned long long>(target) < file_count;
    targets.push_back(names_a_file ? static_cast<std::uint32_t>(target) : project::kNone);
  }
  return true;
}

// build_index(models: list[Model | None], links: list[list[int]], threads=0)
// -> Index. `threads`: at most this many threads resolve (0: the machine's).
// links[f][k] is the index of the file that the k-th import of file f names,
// or -1. Resolves every reference without the lock.
PyObject* build_index(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    PyObject* models_list = nullptr;
    PyObject* links_list = nullptr;
    int threads = 0;
    if (!PyArg_ParseTuple(args, "O!O!|i", &PyList_Type, &models_list, &PyList_Type, &links_list,
                          &threads))
      return nullptr;
    // Reading the links runs their __index__, which may change either list:
    // both are copied first, and each list of links before it is read.
    PyRef models = items_of(models_list);
    PyRef links = items_of(links_list);
    if (!models || !links) return nullptr;
    const Py_ssize_t count = PyTuple_Size(models.get());
    if (PyTuple_Size(links.get()) != count) {
      PyErr_SetString(PyExc_ValueError, "models and links differ in length");
      return nullptr;
    }
    PyTypeObject* model_type = type_from(g_model_type, g_model_spec);
    if (model_type == nullptr) return nullptr;
    std::vector<project::ProjectFile> files(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
      PyObject* model = PyTuple_GetItem(models.get(), i);
      if (model != Py_None) {
        if (!PyObject_TypeCheck(model, model_type)) {
          PyErr_SetString(PyExc_TypeError, "models must hold Model objects or None");
          return nullptr;
        }
        files[static_cast<std::size_t>(i)].outline = reinterpret_cast<ModelObject*>(model)->outline;
      }
      PyObject* targets = PyTuple_GetItem(links.get(), i);
      if (!PyList_Check(targets)) {
        PyErr_SetString(PyExc_TypeError, "links must hold lists of file indices");
        return nullptr;
      }
      if (!read_links(targets, static_cast<std::size_t>(count),
                      files[static_cast<std::size_t>(i)].import_targets))
        return nullptr;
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
    new (&object->values) std::unique_ptr<eval::ProjectValues>();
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
    PyObject* file_argument = nullptr;
    PyObject* model = nullptr;
    PyObject* links = nullptr;
    PyTypeObject* index_type = type_from(g_index_type, g_index_spec);
    PyTypeObject* model_type = type_from(g_model_type, g_model_spec);
    if (index_type == nullptr || model_type == nullptr) return nullptr;
    if (!PyArg_ParseTuple(args, "O!OOO!", index_type, &previous, &file_argument, &model,
                          &PyList_Type, &links))
      return nullptr;
    const ProjectIndex& old_index = index_of(previous);
    const std::optional<std::uint32_t> changed =
        read_index(file_argument, old_index.file_count(), "file");
    if (!changed) return nullptr;
    const std::uint32_t file = *changed;
    project::ProjectFile replacement;
    if (model != Py_None) {
      if (!PyObject_TypeCheck(model, model_type)) {
        PyErr_SetString(PyExc_TypeError, "model must be a Model or None");
        return nullptr;
      }
      replacement.outline = reinterpret_cast<ModelObject*>(model)->outline;
    }
    if (!read_links(links, old_index.file_count(), replacement.import_targets)) return nullptr;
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
    new (&object->values) std::unique_ptr<eval::ProjectValues>();
    return reinterpret_cast<PyObject*>(object);
  });
}

// One finding as a row (see FindingRow in _native.pyi).
PyObject* finding_row(const check::Finding& f) {
  PyObject* related = list_of(f.related.size(), [&](std::size_t i) {
    const check::Related& r = f.related[i];
    return tuple_of({PyLong_FromUnsignedLong(r.file), PyLong_FromUnsignedLong(r.start),
                     PyLong_FromUnsignedLong(r.end), text_of(r.message)});
  });
  return row_of(g_finding_row_type,
                {PyLong_FromUnsignedLong(f.file), PyLong_FromUnsignedLong(f.start),
                 PyLong_FromUnsignedLong(f.end),
                 text_of(f.severity == check::Severity::Error ? "error" : "warning"),
                 text_of(f.code), text_of(f.message), related});
}

// franca_checks(index) -> list[FindingRow]: the checks of the whole language
// over a resolved project, run without the lock.
PyObject* franca_checks(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    PyObject* object = nullptr;
    PyObject* files = Py_None;
    if (!PyArg_ParseTuple(args, "O|O:franca_checks", &object, &files)) return nullptr;
    PyTypeObject* index_type = type_from(g_index_type, g_index_spec);
    if (index_type == nullptr) return nullptr;
    if (!PyObject_TypeCheck(object, index_type)) {
      PyErr_SetString(PyExc_TypeError, "franca_checks() takes an Index");
      return nullptr;
    }
    const ProjectIndex& index = index_of(object);
    // `files`: the numbers of the files whose findings are wanted (None: all).
    std::optional<check::FileSet> only;
    if (files != Py_None) {
      PyRef list = PyRef::steal(PySequence_Tuple(files));
      if (!list) return nullptr;
      only.emplace(index.file_count(), false);
      const Py_ssize_t count = PyTuple_Size(list.get());
      for (Py_ssize_t i = 0; i < count; ++i) {
        const long long number = PyLong_AsLongLong(PyTuple_GetItem(list.get(), i));
        if (number == -1 && PyErr_Occurred()) return nullptr;
        if (number >= 0 && static_cast<unsigned long long>(number) < index.file_count())
          (*only)[static_cast<std::size_t>(number)] = true;
      }
    }
    check::Findings findings;
    bool out_of_memory = false;
    Py_BEGIN_ALLOW_THREADS
    try {
      check::run_checks(index, findings, only ? &*only : nullptr);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
    Py_END_ALLOW_THREADS
    if (out_of_memory) return PyErr_NoMemory();
    return list_of(findings.size(), [&](std::size_t i) { return finding_row(findings[i]); });
  });
}

}  // namespace

int add_model_constants(PyObject* module) {
  PyRef kinds = PyRef::steal(PyTuple_New(project::kDeclKindCount));
  if (!kinds) return -1;
  for (int k = 0; k < project::kDeclKindCount; ++k) {
    PyObject* name = text_of(project::kDeclKindNames[k]);
    if (name == nullptr || PyTuple_SetItem(kinds.get(), k, name) != 0) return -1;
  }
  // PyModule_AddObject steals the reference only on success.
  if (PyModule_AddObject(module, "DECLARATION_KINDS", kinds.get()) != 0) return -1;
  static_cast<void>(kinds.release());
  auto names = [](const std::string_view* list, int count) -> PyObject* {
    PyRef tuple = PyRef::steal(PyTuple_New(count));
    if (!tuple) return nullptr;
    for (int k = 0; k < count; ++k) {
      PyObject* name = text_of(list[k]);
      if (name == nullptr || PyTuple_SetItem(tuple.get(), k, name) != 0) return nullptr;
    }
    return tuple.release();
  };
  for (const auto& [key, list, count] :
       {std::tuple{"DECLARATION_FLAGS", project::kDeclFlagNames, project::kDeclFlagCount},
        std::tuple{"REFERENCE_ROLES", project::kRefRoleNames, project::kRefRoleCount},
        std::tuple{"TRIGGER_KINDS", project::kTriggerKindNames, project::kTriggerKindCount},
        std::tuple{"RESOLUTION_STATUSES", project::kRefStatusNames.data(),
                   static_cast<int>(project::kRefStatusNames.size())}}) {
    PyRef tuple = PyRef::steal(names(list, count));
    if (!tuple || PyModule_AddObject(module, key, tuple.get()) != 0) return -1;
    static_cast<void>(tuple.release());
  }
  // The basic types as (name, description) pairs.
  PyRef basics = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(project::kBasicTypes.size())));
  if (!basics) return -1;
  for (std::size_t i = 0; i < project::kBasicTypes.size(); ++i) {
    PyRef name = PyRef::steal(text_of(project::kBasicTypes[i].name));
    PyRef description = PyRef::steal(text_of(project::kBasicTypes[i].description));
    if (!name || !description) return -1;
    PyObject* pair = PyTuple_Pack(2, name.get(), description.get());
    if (pair == nullptr || PyTuple_SetItem(basics.get(), static_cast<Py_ssize_t>(i), pair) != 0) return -1;
  }
  if (PyModule_AddObject(module, "BASIC_TYPES", basics.get()) != 0) return -1;
  static_cast<void>(basics.release());
  // The row types, created once with the module and kept.
  for (const auto& [cell, desc, key] :
       {std::tuple{&g_decl_row_type, &g_decl_row_desc, "DeclRow"},
        std::tuple{&g_ref_row_type, &g_ref_row_desc, "RefRow"},
        std::tuple{&g_finding_row_type, &g_finding_row_desc, "FindingRow"}}) {
    if (*cell == nullptr) {
      *cell = reinterpret_cast<PyObject*>(PyStructSequence_NewType(desc));
      if (*cell == nullptr) return -1;
    }
    if (PyModule_AddObject(module, key, Py_NewRef(*cell)) != 0) {
      Py_DECREF(*cell);
      return -1;
    }
  }
  return 0;
}

const PyMethodDef* model_functions() {
  static PyMethodDef table[] = {
      {"load_text", load_text, METH_VARARGS,
       "load_text(data: bytes, whole_language=False) -> Model | None: the model of a UTF-8 text, "
       "None when it does not load."},
      {"load_file", load_file, METH_VARARGS,
       "load_file(path, whole_language=False) -> Model | bytes | list | None: the model, else the "
       "bytes, else why the file cannot be read."},
      {"load_files", load_files, METH_VARARGS,
       "load_files(paths, threads, whole_language=False) -> list[Model | bytes | list | None]: load_file "
       "of each, on threads."},
      {"update_index", update_index, METH_VARARGS,
       "update_index(index, file, model, links) -> Index: the index with one file replaced."},
      {"find_files", find_files, METH_VARARGS,
       "find_files(dir, once=False) -> list | None: the .fidl files below dir; None on a "
       "listing error."},
      {"build_index", build_index, METH_VARARGS,
       "build_index(models, links) -> Index: resolves every type reference of a project."},
      {"franca_checks", franca_checks, METH_VARARGS,
       "franca_checks(index, files=None) -> list[FindingRow]: the checks of the whole language\n"
       "(of the files numbered in `files` only, when given)."},
      {nullptr, nullptr, 0, nullptr}};
  return table;
}

}  // namespace kelvane::tools

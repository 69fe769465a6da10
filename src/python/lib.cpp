// The kelvane extension module: the module object and its registration, the
// fifteen record classes, attribute access and the entry operations
// FidlFile(file_path), FidlFile.new_from_string(file_string) and
// load_fidl_project(dir).
//
// This is the only code that talks to the interpreter. It uses the limited API
// only (the build defines Py_LIMITED_API), keeps the interpreter lock for the
// whole of every call except while it writes the failure line, and lets no
// C++ exception escape into the interpreter (except the forced unwind that
// ends a thread, see guarded()).
//
// Instances share the immutable record tree of the file they came from: each
// holds a counted reference to the whole collected file (the model records
// themselves, see class_records.h) and a pointer to its own record. Records
// never change after collection, so an attribute read only has to build new
// Python objects, never copy records, and nothing a caller can do tells the
// difference from a private copy.
#include <Python.h>
#include <cxxabi.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "collect/fidl_error.h"
#include "collect/fidl_project.h"
#include "common/utf8.h"
#include "load/failure_line.h"
#include "load/load.h"
#include "python/boundary.h"
#include "python/class_records.h"
#include "python/py_ref.h"

namespace kelvane::py {
namespace {

using classes::class_index;
using classes::ClassRecord;
using classes::ClassRecords;
using classes::Describe;
using classes::FieldKind;
using classes::FileRecord;

// ---------------------------------------------------------------------------
// The boundary to the interpreter

// Every function of the module runs through guarded(body): the shared
// boundary (python/boundary.h) with this module's name.
template <class R, class F>
R guarded(R failure, F&& body) {
  return py::guarded(failure, "kelvane", std::forward<F>(body));
}

// Sets ValueError whose single argument is `message`.
std::nullptr_t set_value_error(std::string_view message) {
  // "replace": a system description in an unexpected encoding must not turn
  // the ValueError into a UnicodeDecodeError.
  PyRef text = PyRef::steal(
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (text) PyErr_SetObject(PyExc_ValueError, text.get());
  return nullptr;
}

// The one place where a pipeline failure becomes a Python exception. A text
// that does not parse first gets its failure line on file descriptor 1. The
// write can block (a full pipe), and the thread draining that pipe may be a
// Python thread of this process, so it happens with the interpreter lock
// released; the line's own lock is taken only then, so that a thread waiting
// for it never holds the interpreter lock.
std::nullptr_t raise_value_error(FidlError error) {
  if (const ParseFailure* failure = error.parse_failure()) {
    PyThreadState* released = PyEval_SaveThread();
    write_failure_line(*failure);
    PyEval_RestoreThread(released);
  }
  return set_value_error(error.message());
}

// ---------------------------------------------------------------------------
// Process-wide cells, read and filled only under the interpreter lock.

PyObject* g_module = nullptr;
std::array<PyObject*, classes::kClassCount> g_classes{};
PyObject* g_all_name = nullptr;
PyObject* g_path_class = nullptr;

// pathlib.Path, imported at its first use. A failed import is raised from the
// read that needed it and tried again at the next one.
PyObject* path_class() {
  if (g_path_class) return g_path_class;
  PyRef pathlib = PyRef::steal(PyImport_ImportModule("pathlib"));
  if (!pathlib) return nullptr;
  PyObject* path = PyObject_GetAttrString(pathlib.get(), "Path");
  if (!path) return nullptr;
  // The import may have run Python code that filled the cell meanwhile.
  if (g_path_class) {
    Py_DECREF(path);
  } else {
    g_path_class = path;
  }
  return g_path_class;
}

// ---------------------------------------------------------------------------
// Instances

// One loaded file, shared by every instance made from it. The count is a
// plain integer: instances are only ever created and released with the
// interpreter lock held, so atomic counting (which shared_ptr would do in a
// threaded process) would buy nothing and cost on every record an attribute
// read hands out. An interpreter without that lock would race on it, so such
// a build is refused rather than left to rely on the stable ABI's promise.
#ifdef Py_GIL_DISABLED
#error "kelvane counts instance references without atomics; a free-threaded Python needs atomic counts"
#endif
struct LoadedFile {
  std::size_t references = 0;
  const FileRecord record;
};

struct Instance {
  PyObject ob_base;    // what PyObject_HEAD declares
  LoadedFile* file;    // counted reference to the file this instance's record is part of
  const void* record;  // this instance's own record inside *file
};

Instance* as_instance(PyObject* self) {
  return reinterpret_cast<Instance*>(self);
}

template <class R>
const R& record_of(PyObject* self) {
  return *static_cast<const R*>(as_instance(self)->record);
}

// The memory of released instances, kept for the next ones: a walk over a
// tree releases most records it reads before it reads the next. Every class's
// instances have the same size, so one list serves them all. Used only under
// the interpreter lock; at most kFreeListCapacity blocks stay unused.
constexpr std::size_t kFreeListCapacity = 64;
std::array<void*, kFreeListCapacity> g_free_instances{};
std::size_t g_free_count = 0;

// tp_alloc of every class. No garbage-collector header and no zeroing beyond
// the two members; PyObject_Init takes the reference on the heap type that
// instance_dealloc gives back.
PyObject* instance_alloc(PyTypeObject* type, Py_ssize_t) {
  void* memory =
      g_free_count > 0 ? g_free_instances[--g_free_count] : PyObject_Malloc(sizeof(Instance));
  if (!memory) return PyErr_NoMemory();
  PyObject* self = PyObject_Init(static_cast<PyObject*>(memory), type);
  as_instance(self)->file = nullptr;
  as_instance(self)->record = nullptr;
  return self;
}

// Drops one reference to `file`; the last one destroys the file's records.
void release_file(LoadedFile* file) {
  if (file && --file->references == 0) delete file;
}

void instance_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  release_file(as_instance(self)->file);
  if (g_free_count < kFreeListCapacity) {
    g_free_instances[g_free_count++] = self;
  } else {
    PyObject_Free(self);
  }
  Py_DECREF(type);
}

PyObject* class_object(std::size_t index);

// Wraps `record`, a record inside `file`, in a new instance of its class,
// which takes a reference to the file.
template <ClassRecord R>
PyObject* make_instance(LoadedFile* file, const R* record) {
  PyObject* type = class_object(class_index<R>);
  if (!type) return nullptr;
  PyObject* self = instance_alloc(reinterpret_cast<PyTypeObject*>(type), 0);
  if (!self) return nullptr;
  ++file->references;
  as_instance(self)->file = file;
  as_instance(self)->record = record;
  return self;
}

PyObject* make_file_instance(FileRecord record) {
  auto* file = new LoadedFile{0, std::move(record)};
  PyObject* self = make_instance(file, &file->record);
  if (!self) delete file;
  return self;
}

// ---------------------------------------------------------------------------
// Attribute values: every read builds new Python objects.

PyObject* to_python(LoadedFile*, std::string_view text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* to_python(LoadedFile*, bool value) {
  return PyBool_FromLong(value);
}

PyObject* to_python(LoadedFile*, std::uint32_t value) {
  return PyLong_FromUnsignedLongLong(value);
}

PyObject* to_python(LoadedFile*, std::uint64_t value) {
  return PyLong_FromUnsignedLongLong(value);
}

// A text that holds a file-system path, as a pathlib.Path.
PyObject* path_to_python(std::string_view bytes) {
  PyObject* path_type = path_class();
  if (!path_type) return nullptr;
  const auto size = static_cast<Py_ssize_t>(bytes.size());
  PyRef text =
      PyRef::steal(is_valid_utf8(bytes) ? PyUnicode_DecodeUTF8(bytes.data(), size, nullptr)
                                        : PyUnicode_DecodeFSDefaultAndSize(bytes.data(), size));
  if (!text) return nullptr;
  return PyObject_CallFunctionObjArgs(path_type, text.get(), nullptr);
}

template <ClassRecord R>
PyObject* to_python(LoadedFile* owner, const R& record) {
  return make_instance(owner, &record);
}

template <class T>
PyObject* to_python(LoadedFile* owner, const std::optional<T>& value) {
  if (!value) Py_RETURN_NONE;
  return to_python(owner, *value);
}

template <class T>
PyObject* to_python(LoadedFile* owner, const List<T>& items) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* item = to_python(owner, items[i]);
    if (!item) return nullptr;  // the list releases the items already stored
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

// An instance that the module did not make has no record: Python code can
// replace a class's __new__ and call object.__new__ on the class. Reading
// such an instance raises TypeError. Returns whether `self` has a record.
template <class R>
bool check_record(PyObject* self) {
  if (as_instance(self)->record) return true;
  PyErr_Format(PyExc_TypeError, "%s object holds no record: it was not created by kelvane",
               Describe<R>::name);
  return false;
}

// The getter of field I of class record R.
//
// Unlike the other entries from the interpreter, a getter does not run
// through guarded(): it builds its value with the interpreter's functions
// only, and nothing on its way throws a C++ exception (the forced unwind of
// an ending thread passes through it as through any frame that is not
// noexcept). Reads are the module's hottest path.
template <class R, std::size_t I>
PyObject* get_field(PyObject* self, void*) {
  if (!check_record<R>(self)) return nullptr;
  constexpr auto field = std::get<I>(Describe<R>::fields);
  const auto& value = field.get(record_of<R>(self));
  if constexpr (field.kind == FieldKind::path) {
    return path_to_python(value);
  } else {
    return to_python(as_instance(self)->file, value);
  }
}

template <class R>
PyObject* instance_str(PyObject* self) {
  if (!check_record<R>(self)) return nullptr;
  return guarded<PyObject*>(nullptr, [&] {
    std::string text;
    classes::render_class(text, record_of<R>(self));
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  });
}

// Attribute lookup. The generic lookup finds a field's descriptor through the
// class's dictionary before it calls the getter; reading every attribute of a
// tree spends much of its time there. A name that is one of the class's
// interned attribute names (what the interpreter passes for `record.name`)
// goes to its getter directly; any other name takes the generic lookup. The
// direct path assumes the class's descriptors are its own: a descriptor that
// Python code replaces on the class is seen only by names of the other kind.

template <class R>
constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(Describe<R>::fields)>;

// The interned attribute names of class R, in field order; filled when the
// class is created and kept for the life of the process.
template <class R>
std::array<PyObject*, kFieldCount<R>> g_field_names{};

template <class R, std::size_t... I>
PyObject* get_attribute(PyObject* self, PyObject* name, std::index_sequence<I...>) {
  PyObject* value = nullptr;
  const bool matched =
      ((name == g_field_names<R>[I] && (value = get_field<R, I>(self, nullptr), true)) || ...);
  return matched ? value : PyObject_GenericGetAttr(self, name);
}

template <class R>
PyObject* instance_getattro(PyObject* self, PyObject* name) {
  return get_attribute<R>(self, name, std::make_index_sequence<kFieldCount<R>>());
}

// Fills g_field_names<R>; false with the exception set when interning fails.
template <class R, std::size_t... I>
bool intern_field_names(std::index_sequence<I...>) {
  auto& names = g_field_names<R>;
  return ((names[I] || (names[I] = PyUnicode_InternFromString(
                            std::get<I>(Describe<R>::fields).name))) &&
          ...);
}

template <class R>
PyObject* no_constructor(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_Format(PyExc_TypeError, "No constructor defined for %s", Describe<R>::name);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Argument handling, shared by the three entry points.

// The single argument of a call taking one parameter, positionally or by
// keyword (borrowed), or null with TypeError set. `full` is the display name
// of the callable, e.g. "FidlFile.__new__()".
PyObject* single_argument(PyObject* args, PyObject* kwargs, const char* full, const char* param) {
  const Py_ssize_t given = PyTuple_Size(args);
  if (given < 0) return nullptr;
  if (given > 1) {
    PyErr_Format(PyExc_TypeError, "%s takes 1 positional arguments but %zd were given", full,
                 given);
    return nullptr;
  }
  PyObject* value = given == 1 ? PyTuple_GetItem(args, 0) : nullptr;
  if (kwargs) {
    Py_ssize_t pos = 0;
    PyObject* key;
    PyObject* item;
    while (PyDict_Next(kwargs, &pos, &key, &item)) {
      const bool is_param =
          PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, param) == 0;
      if (!is_param) {
        PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%S'", full, key);
        return nullptr;
      }
      if (value) {
        PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", full, param);
        return nullptr;
      }
      value = item;
    }
  }
  if (!value) {
    PyErr_Format(PyExc_TypeError, "%s missing 1 required positional argument: '%s'", full, param);
    return nullptr;
  }
  return value;
}

// Sets the TypeError of a value that is not a str.
void set_conversion_error(PyObject* value) {
  PyRef name = PyRef::steal(PyType_GetQualName(Py_TYPE(value)));
  if (!name) {
    PyErr_Clear();
    PyErr_SetString(PyExc_TypeError,
                    "'<failed to extract type name>' object cannot be converted to 'PyString'");
    return;
  }
  PyErr_Format(PyExc_TypeError, "'%U' object cannot be converted to 'PyString'", name.get());
}

// Replaces a pending TypeError by TypeError("argument '<param>': <message>")
// whose __cause__ and __context__ are the original, as `raise ... from e`
// inside `except TypeError as e` would leave them. Any other pending
// exception is left as it is.
void wrap_argument_error(const char* param) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject* raw_type;
  PyObject* raw_value;
  PyObject* raw_traceback;
  PyErr_Fetch(&raw_type, &raw_value, &raw_traceback);
  PyErr_NormalizeException(&raw_type, &raw_value, &raw_traceback);
  PyRef type = PyRef::steal(raw_type);
  PyRef cause = PyRef::steal(raw_value);
  PyRef traceback = PyRef::steal(raw_traceback);
  if (!cause) return;  // normalisation failed and left its own error
  if (traceback) PyException_SetTraceback(cause.get(), traceback.get());

  PyRef message = PyRef::steal(PyObject_Str(cause.get()));
  if (!message) return;
  PyRef text = PyRef::steal(PyUnicode_FromFormat("argument '%s': %U", param, message.get()));
  if (!text) return;
  PyRef wrapped = PyRef::steal(PyObject_CallFunctionObjArgs(PyExc_TypeError, text.get(), nullptr));
  if (!wrapped) return;
  PyException_SetCause(wrapped.get(), PyRef::new_ref(cause.get()).release());  // steals
  PyException_SetContext(wrapped.get(), cause.release());                      // steals
  // Restore rather than SetObject: SetObject would replace the context by the
  // exception the caller happens to be handling.
  PyErr_Restore(PyRef::new_ref(PyExc_TypeError).release(), wrapped.release(), nullptr);
}

// The UTF-8 text of a str argument (a view into the str, valid while it
// lives). Not a str: the conversion TypeError wrapped for `param`. A str that
// UTF-8 cannot encode (a lone surrogate): its UnicodeEncodeError, unchanged.
std::optional<std::string_view> text_argument(PyObject* value, const char* param) {
  if (!PyUnicode_Check(value)) {
    set_conversion_error(value);
    wrap_argument_error(param);
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (!data) return std::nullopt;
  return std::string_view(data, static_cast<std::size_t>(size));
}

// The text of the str `owner` (its UTF-8 form `text`) as a model's source,
// without a copy: the model keeps the str alive instead. The last owner may
// let go of it on any thread, so the release takes the interpreter lock.
SourceText borrowed_source(PyObject* owner, std::string_view text) {
  Py_INCREF(owner);
  std::shared_ptr<const void> keeper(owner, [](const void* object) {
    PyGILState_STATE state = PyGILState_Ensure();
    Py_DECREF(static_cast<PyObject*>(const_cast<void*>(object)));
    PyGILState_Release(state);
  });
  return SourceText(std::move(keeper), text);
}

// The operating-system bytes of a directory argument: a str, or an object
// whose __fspath__ yields a str, encoded with the file-system encoding.
std::optional<std::string> directory_argument(PyObject* value, const char* param) {
  PyRef path = PyRef::steal(PyOS_FSPath(value));
  if (!path) {
    wrap_argument_error(param);
    return std::nullopt;
  }
  if (!PyUnicode_Check(path.get())) {
    set_conversion_error(path.get());
    wrap_argument_error(param);
    return std::nullopt;
  }
  PyRef encoded = PyRef::steal(PyUnicode_EncodeFSDefault(path.get()));
  if (!encoded) return std::nullopt;
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(encoded.get(), &data, &size) < 0) return std::nullopt;
  return std::string(data, static_cast<std::size_t>(size));
}

// ---------------------------------------------------------------------------
// The pipeline

// Loads the file at `path` (operating-system bytes) and converts it; the
// record's file_path is `file_path_text`.
Result<FileRecord> load_fidl_file(std::string_view path, std::string file_path_text) {
  Result<FidlFile> model = load_file(path);
  if (!model) return std::move(model).error();
  FileRecord record = convert_fidl_file(std::move(model).value());
  record.file_path = std::move(file_path_text);
  return record;
}

PyObject* file_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* argument = single_argument(args, kwargs, "FidlFile.__new__()", "file_path");
    if (!argument) return nullptr;
    std::optional<std::string_view> path = text_argument(argument, "file_path");
    if (!path) return nullptr;
    Result<FileRecord> record = load_fidl_file(*path, std::string(*path));
    if (!record) return raise_value_error(std::move(record).error());
    return make_file_instance(std::move(record).value());
  });
}

PyObject* file_new_from_string(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* argument = single_argument(args, kwargs, "FidlFile.new_from_string()", "file_string");
    if (!argument) return nullptr;
    std::optional<std::string_view> text = text_argument(argument, "file_string");
    if (!text) return nullptr;
    Result<FidlFile> model = load_text(borrowed_source(argument, *text));
    if (!model) return raise_value_error(std::move(model).error());
    return make_file_instance(convert_fidl_file(std::move(model).value()));
  });
}

PyObject* load_fidl_project(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* argument = single_argument(args, kwargs, "load_fidl_project()", "dir");
    if (!argument) return nullptr;
    std::optional<std::string> dir = directory_argument(argument, "dir");
    if (!dir) return nullptr;

    Result<std::vector<std::string>, IoError> paths = find_fidl_files(*dir);
    // The listing's own form: "<description> (os error <code>)".
    if (!paths) return set_value_error(paths.error().listing_message());

    std::vector<FileRecord> records;
    records.reserve(paths.value().size());
    for (const std::string& path : paths.value()) {
      // The record shows the path as text, but the file is opened through
      // its own bytes: a name that is not UTF-8 must still be found.
      Result<FileRecord> record = load_fidl_file(path, decode_lossy(path));
      if (!record) return raise_value_error(std::move(record).error());
      records.push_back(std::move(record).value());
    }

    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(records.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < records.size(); ++i) {
      PyObject* file = make_file_instance(std::move(records[i]));
      if (!file) return nullptr;
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), file);
    }
    return list.release();
  });
}

PyObject* respond_42(PyObject*, PyObject*) {
  return PyLong_FromLong(42);
}

// METH_VARARGS | METH_KEYWORDS functions travel as PyCFunction; the detour
// through a generic function pointer keeps -Wcast-function-type quiet.
template <class F>
PyCFunction as_cfunction(F* function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// ---------------------------------------------------------------------------
// Class objects

template <class R, std::size_t... I>
std::array<PyGetSetDef, sizeof...(I) + 1> make_getset(std::index_sequence<I...>) {
  return {{{std::get<I>(Describe<R>::fields).name, &get_field<R, I>, nullptr, nullptr, nullptr}...,
           {nullptr, nullptr, nullptr, nullptr, nullptr}}};
}

PyMethodDef g_file_methods[] = {
    {"new_from_string", as_cfunction(&file_new_from_string),
     METH_VARARGS | METH_KEYWORDS | METH_STATIC, "new_from_string(file_string)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

template <class R>
PyObject* create_class() {
  constexpr auto fields = std::make_index_sequence<kFieldCount<R>>();
  static auto getset = make_getset<R>(fields);
  if (!intern_field_names<R>(fields)) return nullptr;
  constexpr bool is_file = std::is_same_v<R, FileRecord>;
  using NewFunction = PyObject* (*)(PyTypeObject*, PyObject*, PyObject*);
  NewFunction new_function;
  if constexpr (is_file) {
    new_function = &file_new;
  } else {
    new_function = &no_constructor<R>;
  }
  static PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(new_function)},
      {Py_tp_alloc, reinterpret_cast<void*>(&instance_alloc)},
      {Py_tp_dealloc, reinterpret_cast<void*>(&instance_dealloc)},
      {Py_tp_free, reinterpret_cast<void*>(&PyObject_Free)},
      {Py_tp_str, reinterpret_cast<void*>(&instance_str<R>)},
      {Py_tp_getset, getset.data()},
      {Py_tp_getattro, reinterpret_cast<void*>(&instance_getattro<R>)},
      // FidlFile only: its documentation, which carries just its text
      // signature, and new_from_string. For the other classes these two
      // entries are terminators and end the list.
      {is_file ? Py_tp_doc : 0,
       is_file ? const_cast<char*>("FidlFile(file_path)\n--\n\n") : nullptr},
      {is_file ? Py_tp_methods : 0, is_file ? g_file_methods : nullptr},
      {0, nullptr},
  };
  static PyType_Spec type_spec = {
      Describe<R>::qualified_name, static_cast<int>(sizeof(Instance)), 0, Py_TPFLAGS_DEFAULT, slots,
  };
  PyRef type = PyRef::steal(PyType_FromSpec(&type_spec));
  if constexpr (is_file) {
    // The type keeps the signature-only text as its internal documentation
    // (which gives __text_signature__); what remains after the signature is
    // empty, so __doc__ is None, as for the functions.
    if (type && PyObject_SetAttrString(type.get(), "__doc__", Py_None) < 0) return nullptr;
  }
  return type.release();
}

// One creator per class, at its class index.
template <class... R>
constexpr std::array<PyObject* (*)(), sizeof...(R)> class_creators(classes::TypeList<R...>) {
  return {&create_class<R>...};
}

constexpr auto kClassCreators = class_creators(ClassRecords{});

// The class object at `index` (borrowed), created at its first need.
PyObject* class_object(std::size_t index) {
  PyObject*& cell = g_classes[index];
  if (cell) return cell;
  PyObject* created = kClassCreators[index]();
  if (!created) return nullptr;
  // Creating a type can run Python code (a collection); if another thread
  // filled the cell meanwhile, keep its class and drop ours.
  if (cell) {
    Py_DECREF(created);
  } else {
    cell = created;
  }
  return cell;
}

// ---------------------------------------------------------------------------
// The module

constexpr const char* kModuleDoc =
    "Reads Franca IDL (.fidl) files into trees of read-only objects; implemented natively.\n"
    "The initialisation function PyInit_kelvane must match the library name configured for\n"
    "the build (kelvane), or the interpreter cannot import the module.";

PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "kelvane",
    kModuleDoc,
    0,  // no module state; 0 rather than -1 so that a re-import runs the initialisation again
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

PyMethodDef g_respond_42_def = {"_respond_42", &respond_42, METH_NOARGS, "_respond_42()\n--\n\n"};
PyMethodDef g_load_fidl_project_def = {"load_fidl_project", as_cfunction(&load_fidl_project),
                                       METH_VARARGS | METH_KEYWORDS,
                                       "load_fidl_project(dir)\n--\n\n"};

// Records `name` in the module's __all__ (creating the list when missing) and
// sets the attribute `name` to `item`.
int add_item(PyObject* module, const char* name, PyObject* item) {
  PyRef all = PyRef::steal(PyObject_GetAttr(module, g_all_name));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    all = PyRef::steal(PyList_New(0));
    if (!all) return -1;
    if (PyObject_SetAttr(module, g_all_name, all.get()) < 0) return -1;
  }
  PyRef name_object = PyRef::steal(PyUnicode_FromString(name));
  if (!name_object) return -1;
  if (PyList_Append(all.get(), name_object.get()) < 0) return -1;
  return PyObject_SetAttr(module, name_object.get(), item);
}

int add_function(PyObject* module, PyMethodDef* def) {
  PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
  if (!module_name) return -1;
  PyRef function = PyRef::steal(PyCFunction_NewEx(def, module, module_name.get()));
  if (!function) return -1;
  return add_item(module, def->ml_name, function.get());
}

int add_class(PyObject* module, std::size_t index) {
  PyObject* type = class_object(index);
  if (!type) return -1;
  PyRef name = PyRef::steal(PyType_GetName(reinterpret_cast<PyTypeObject*>(type)));
  if (!name) return -1;
  const char* text = PyUnicode_AsUTF8AndSize(name.get(), nullptr);
  if (!text) return -1;
  return add_item(module, text, type);
}

int register_items(PyObject* module) {
  if (add_function(module, &g_respond_42_def) < 0) return -1;
  if (add_function(module, &g_load_fidl_project_def) < 0) return -1;
  for (std::size_t i = 0; i < classes::kClassCount; ++i) {
    if (add_class(module, i) < 0) return -1;
  }
  return 0;
}

PyObject* init_module() {
  if (g_module) {
    PyErr_SetString(PyExc_ImportError,
                    "kelvane can be initialised only once per interpreter process");
    return nullptr;
  }
  if (!g_all_name) {
    g_all_name = PyUnicode_InternFromString("__all__");
    if (!g_all_name) return nullptr;
  }
  PyRef module = PyRef::steal(PyModule_Create2(&g_module_def, PYTHON_ABI_VERSION));
  if (!module) return nullptr;
  if (register_items(module.get()) < 0) return nullptr;  // releases the partial module
  g_module = PyRef::new_ref(module.get()).release();
  return module.release();
}

}  // namespace
}  // namespace kelvane::py

PyMODINIT_FUNC PyInit_kelvane(void) {
  return kelvane::py::guarded<PyObject*>(nullptr, "kelvane", &kelvane::py::init_module);
}

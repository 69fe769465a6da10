// PyRef: a move-only owner of one strong reference to a Python object.
// Private to the Python module. Every PyObject* the module holds goes through
// one of these, so an early return on an error path releases what it holds;
// success paths hand the reference over with release().
#pragma once

#include <Python.h>

#include <utility>

namespace kelvane::py {

class PyRef {
 public:
  PyRef() = default;
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  PyRef(PyRef&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  PyRef& operator=(PyRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = other.object_;
      other.object_ = nullptr;
    }
    return *this;
  }
  ~PyRef() { reset(); }

  // Takes over a reference the caller owns (a "new reference"); null allowed.
  static PyRef steal(PyObject* object) { return PyRef(object); }
  // Adds a reference of its own to a borrowed object; null allowed.
  static PyRef new_ref(PyObject* object) {
    Py_XINCREF(object);
    return PyRef(object);
  }

  PyObject* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands the reference to the caller; this handle becomes empty.
  [[nodiscard]] PyObject* release() { return std::exchange(object_, nullptr); }
  void reset() { Py_XDECREF(std::exchange(object_, nullptr)); }

 private:
  explicit PyRef(PyObject* object) : object_(object) {}
  PyObject* object_ = nullptr;
};

}  // namespace kelvane::py

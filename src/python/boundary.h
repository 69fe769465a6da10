// The boundary between the interpreter and C++: how every function that the
// interpreter calls in the two extension modules (kelvane and
// kelvane_tools._native) runs its body. Header-only and private to them.
#pragma once

#include <Python.h>
#include <cxxabi.h>

#include <exception>
#include <new>

namespace kelvane::py {

// The C++ runtime keeps its per-thread exception state (what a throw
// records) in thread-local storage that the C library allocates on the
// thread's first use, and a failed allocation there ends the process. The
// first std::bad_alloc of a thread would be that first use, at the moment
// memory is exhausted. Asking for the state on entry to every call makes it
// exist before anything in the call can run out of memory; after the first
// time it is a lookup.
inline void prepare_exception_storage() {
  // The runtime declares the function pure; a volatile store keeps the call.
  [[maybe_unused]] volatile int pending = std::uncaught_exceptions();
}

// Sets the Python exception for the C++ exception being handled: MemoryError
// for an exhausted heap, RuntimeError for another standard exception,
// SystemError naming `module` for anything else. Call only from a handler.
inline void set_error_from_current_exception(const char* module) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (...) {
    PyErr_Format(PyExc_SystemError, "unknown C++ exception in %s", module);
  }
}

// Runs `body` and returns its result; a C++ exception escaping it becomes a
// Python exception and the call returns `failure`. Every function the
// interpreter calls runs its body through this.
//
// The one exception let through is the forced unwind of a thread that the
// interpreter ends with pthread_exit (a daemon thread that wants the lock
// while the interpreter exits): it must reach the thread's start, and
// swallowing it, or meeting a noexcept frame on the way, aborts the process.
// So this boundary is deliberately not noexcept. The unwound frames run
// without the lock; a PyRef alive across such a call holds an object that
// the interpreter's abandoned frames still reference, so its release never
// frees anything.
template <class R, class F>
R guarded(R failure, const char* module, F&& body) {
  prepare_exception_storage();
  try {
    return body();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    set_error_from_current_exception(module);
  }
  return failure;
}

}  // namespace kelvane::py

// Core of the binding runtime: owned references, the two C++ exception
// types that carry failures to the entry bracket, and the bracket itself.
//
// Inside the binding layer, a failed CPython call sets the Python error and
// throws `PyErrSet`; a broken invariant throws `Panic`.  Every function the
// interpreter calls is wrapped in `guard`, which turns both into a Python
// error (Panic becomes PanicException) and never lets a C++ exception reach
// the interpreter.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace nv::py {

// Thrown after a Python error has been set.
struct PyErrSet {};

// A broken invariant inside the module: becomes PanicException.
class Panic : public std::exception {
 public:
  explicit Panic(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// Throws PyErrSet when `ok` is false; use right after a CPython call.
inline void check(bool ok) {
  if (!ok) throw PyErrSet{};
}

// An owned (strong) reference.
class Ref {
 public:
  Ref() = default;
  // Takes over a new reference; throws PyErrSet when it is null.
  static Ref steal(PyObject* o) {
    if (!o) throw PyErrSet{};
    return Ref(o);
  }
  // Takes over a reference that may be null (no error implied).
  static Ref steal_or_null(PyObject* o) { return Ref(o); }
  static Ref borrow(PyObject* o) {
    Py_XINCREF(o);
    return Ref(o);
  }
  Ref(const Ref& o) : p_(o.p_) { Py_XINCREF(p_); }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }

  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() { Py_CLEAR(p_); }

 private:
  explicit Ref(PyObject* o) : p_(o) {}
  PyObject* p_ = nullptr;
};

// Sets PanicException(message) as the current error.
void raise_panic(const std::string& message);

// Sets the current error from an in-flight C++ exception (inside a catch).
void set_error_from_current_exception() noexcept;

// Entry bracket for functions returning PyObject* (null on error).
template <class F>
PyObject* guard(F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    set_error_from_current_exception();
    return nullptr;
  }
}

// Entry bracket for slots that return an integer status.
template <class R, class F>
R guard_status(R error_value, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    set_error_from_current_exception();
    return error_value;
  }
}

// Bracket for entry points that cannot report an error (release): the
// failure is reported through the unraisable hook.
template <class F>
void guard_unraisable(F&& body) noexcept {
  try {
    body();
  } catch (...) {
    set_error_from_current_exception();
    PyErr_WriteUnraisable(nullptr);
  }
}

// New Python str from UTF-8 text.
Ref new_str(std::string_view text);
// New Python int.
Ref new_u64(uint64_t v);
Ref new_i64(int64_t v);
inline Ref new_bool(bool v) { return Ref::borrow(v ? Py_True : Py_False); }
inline Ref none() { return Ref::borrow(Py_None); }

// sys.get_int_max_str_digits() now (0: no limit): the most digits the
// interpreter converts a decimal integer literal from.  It can be changed at
// any time, so callers read it at each call.
uint64_t int_max_str_digits();

// Raises `type` with one str argument.
[[noreturn]] void raise(PyObject* type, std::string_view message);

// Calls a Python callable.  A PanicException coming back through the call
// is resumed as a Panic of this call (after printing it), every other error
// propagates as PyErrSet.
Ref call(PyObject* callable, PyObject* args_tuple, PyObject* kwargs = nullptr);
Ref call_vector(PyObject* callable, PyObject* const* args, size_t nargs);
// After any CPython call that may run Python code and returned null.
[[noreturn]] void rethrow_python_error();

// The qualified name of an object's type, or "<failed to extract type name>".
std::string type_qualname(PyObject* obj);

}  // namespace nv::py

/*
 * Carries failures across the border between C++ and Python, and wraps the creation of str and int
 * objects and calls to Python callables. On the way out, the guards catch an exception and
 * set_error_from_current_exception turns it into a Python error, using raise_panic for internal
 * failures. On the way back, call and call_vector pass a null result to rethrow_python_error,
 * which turns a PanicException into a Panic again and other errors into PyErrSet.
 */
#include "binding/runtime/py.h"

#include <cstdio>

#include "binding/runtime/compat.h"
#include "binding/runtime/exceptions.h"

namespace nv::py {

void raise_panic(const std::string& message) {
  PyObject* type = panic_exception_type_or_null();
  if (!type) return;  // the type's own failure is already set
  // The "replace" handler keeps a panic message with invalid UTF-8 reportable.
  Ref msg = Ref::steal_or_null(PyUnicode_DecodeUTF8(message.data(),
                                                    static_cast<Py_ssize_t>(message.size()),
                                                    "replace"));
  if (!msg) return;
  PyErr_SetObject(type, msg.get());
}

void set_error_from_current_exception() noexcept {
  try {
    // Rethrows the exception in flight so that the handlers below can sort it by type; outside a
    // catch block this would terminate the process.
    throw;
  } catch (const PyErrSet&) {
    if (!PyErr_Occurred())
      PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
  } catch (const Panic& p) {
    PyErr_Clear();
    raise_panic(p.message());
  } catch (const std::bad_alloc&) {
    // This handler and the one for Panic must stand before std::exception, their common base, or
    // they would not be reached.
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_Clear();
    raise_panic(e.what());
  } catch (...) {
    PyErr_Clear();
    raise_panic("internal failure in native code");
  }
}

Ref new_str(std::string_view text) {
  return Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

Ref new_u64(uint64_t v) { return Ref::steal(PyLong_FromUnsignedLongLong(v)); }
Ref new_i64(int64_t v) { return Ref::steal(PyLong_FromLongLong(v)); }

uint64_t int_max_str_digits() {
  PyObject* get = PySys_GetObject("get_int_max_str_digits");  // borrowed
  // A missing function counts as 0, which callers read as no limit.
  if (!get) return 0;
  Ref value = Ref::steal(PyObject_CallNoArgs(get));
  const unsigned long long n = PyLong_AsUnsignedLongLong(value.get());
  // The error value -1 is also the largest unsigned value, so only a pending error tells a failure
  // apart.
  check(!(n == static_cast<unsigned long long>(-1) && PyErr_Occurred()));
  return n;
}

void raise(PyObject* type, std::string_view message) {
  Ref msg = new_str(message);
  PyErr_SetObject(type, msg.get());
  throw PyErrSet{};
}

void rethrow_python_error() {
  PyObject* panic_type = panic_exception_type_or_null();
  if (panic_type && PyErr_ExceptionMatches(panic_type)) {
    // The exception is taken out because str() must not run with an error pending; it is put back
    // below for PyErr_PrintEx, which prints and clears it. A PanicException("x") thus resumes as
    // Panic("x") with no Python error left set.
    PyObject* exc = fetch_raised_exception();
    std::string text = "Unwrapped panic from Python code";
    if (PyObject* s = PyObject_Str(exc)) {
      Py_ssize_t n = 0;
      if (const char* u = PyUnicode_AsUTF8AndSize(s, &n)) text.assign(u, static_cast<size_t>(n));
      Py_DECREF(s);
    }
    PyErr_Clear();
    std::fputs("nuvio_core._native: resuming an internal failure that came back through Python code\n"
               "Python stack trace below:\n",
               stderr);
    restore_raised_exception(exc);
    PyErr_PrintEx(0);
    throw Panic(text);
  }
  throw PyErrSet{};
}

Ref call(PyObject* callable, PyObject* args_tuple, PyObject* kwargs) {
  PyObject* r = PyObject_Call(callable, args_tuple, kwargs);
  if (!r) rethrow_python_error();
  return Ref::steal(r);
}

Ref call_vector(PyObject* callable, PyObject* const* args, size_t nargs) {
  PyObject* r = PyObject_Vectorcall(callable, args, nargs, nullptr);
  if (!r) rethrow_python_error();
  return Ref::steal(r);
}

std::string type_qualname(PyObject* obj) {
  PyObject* q = PyType_GetQualName(Py_TYPE(obj));
  if (!q) {
    PyErr_Clear();
    return "<failed to extract type name>";
  }
  Py_ssize_t n = 0;
  const char* u = PyUnicode_AsUTF8AndSize(q, &n);
  // The text is copied because u points into q, which is released below.
  std::string out = u ? std::string(u, static_cast<size_t>(n)) : "<failed to extract type name>";
  if (!u) PyErr_Clear();
  Py_DECREF(q);
  return out;
}

}  // namespace nv::py

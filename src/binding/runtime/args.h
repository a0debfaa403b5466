// Argument binding and conversion with the module's fixed error texts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "binding/runtime/py.h"

namespace nv::py {

struct Param {
  const char* name;
  bool required = true;
  bool keyword_only = false;
};

// A function's parameter list.  `cls` is null for module functions; the
// error texts name "cls.func()" or "func()".
struct Signature {
  const char* cls;
  const char* func;
  std::span<const Param> params;

  std::string full_name() const;
};

// Binds a vector call (METH_FASTCALL | METH_KEYWORDS) to `out`, which has
// one slot per parameter: a borrowed reference, or null when not given.
void bind_fastcall(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames, PyObject** out);
// Binds a classic (args tuple, kwargs dict) call, as tp_new receives it.
void bind_tuple(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out);

// Rewrites the current error, if its type is exactly TypeError, into
// TypeError("argument '<name>': <message>") keeping the original's cause.
void wrap_argument_error(const char* name);

// Runs `f`; a failure is re-thrown with the argument wrapping for `name`.
template <class F>
auto with_argument(const char* name, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const PyErrSet&) {
    wrap_argument_error(name);
    throw;
  }
}

// TypeError "'<type of obj>' object cannot be cast as '<target>'".
[[noreturn]] void raise_cast_error(PyObject* obj, const char* target);

// Extractors: each throws PyErrSet with the unwrapped message; callers wrap
// with `with_argument` (or use the arg_* forms, which do).
std::string_view str_view(PyObject* obj);  // valid while obj lives
std::string to_string(PyObject* obj);
bool to_bool(PyObject* obj);
uint64_t to_u64(PyObject* obj);
uint32_t to_u32(PyObject* obj);
size_t to_usize(PyObject* obj);

inline std::string arg_str(const char* name, PyObject* obj) {
  return with_argument(name, [&] { return to_string(obj); });
}
inline bool arg_bool(const char* name, PyObject* obj) {
  return with_argument(name, [&] { return to_bool(obj); });
}
inline uint64_t arg_u64(const char* name, PyObject* obj) {
  return with_argument(name, [&] { return to_u64(obj); });
}
// None (or absent) gives false.
inline bool arg_opt_bool(const char* name, PyObject* obj, bool dflt = false) {
  if (!obj || obj == Py_None) return dflt;
  return arg_bool(name, obj);
}

// Visits the items of a list-like argument: any object that passes the
// sequence check except str ("Can't extract `str` to `Vec`"); other objects
// fail with the cast error naming `Sequence`.  Items are read by iteration;
// `len` is only a hint passed to `reserve`, though an exception it raises
// (other than TypeError) propagates.
template <class Reserve, class Item>
void for_each_sequence_item(PyObject* obj, Reserve&& reserve, Item&& item) {
  if (PyUnicode_Check(obj)) raise(PyExc_TypeError, "Can't extract `str` to `Vec`");
  if (!PySequence_Check(obj)) raise_cast_error(obj, "Sequence");
  Py_ssize_t hint = PySequence_Size(obj);
  if (hint < 0) {
    // As list() does: a length that cannot be taken (TypeError) is no hint,
    // but any other exception from `__len__` is the caller's and goes on.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) rethrow_python_error();
    PyErr_Clear();
    hint = 0;
  }
  // A claimed length is only a hint: never trust it for an allocation.
  reserve(static_cast<size_t>(hint < 4096 ? hint : 4096));
  Ref it = Ref::steal(PyObject_GetIter(obj));
  for (;;) {
    PyObject* raw = PyIter_Next(it.get());
    if (!raw) {
      if (PyErr_Occurred()) rethrow_python_error();
      break;
    }
    Ref held = Ref::steal(raw);
    item(held.get());
  }
}

// Converts a list-like argument into a vector with `conv` per item.
template <class T, class Conv>
std::vector<T> to_vector(PyObject* obj, Conv&& conv) {
  std::vector<T> out;
  for_each_sequence_item(
      obj, [&](size_t n) { out.reserve(n); }, [&](PyObject* o) { out.push_back(conv(o)); });
  return out;
}

std::vector<std::string> to_string_vector(PyObject* obj);

// Iterates a dict's items (borrowed key and value) inside the object's
// critical section where the interpreter has them.  A change of the dict
// while it is iterated raises RuntimeError with CPython's own texts.
template <class F>
void for_each_dict_item(PyObject* dict, F&& f);

// Requires an exact or derived dict ("cannot be cast as 'dict'").
inline void require_dict(PyObject* obj) {
  if (!PyDict_Check(obj)) raise_cast_error(obj, "dict");
}

class DictIterGuard;

}  // namespace nv::py

#include "binding/runtime/args_inl.h"

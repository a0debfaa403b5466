// Registration of items in the module and its submodules.  Every target
// keeps an `__all__` list naming its items in the order they were added.
#pragma once

#include "binding/runtime/classes.h"
#include "binding/runtime/py.h"

namespace nv::py {

// Appends `name` to target.__all__ (created on first use), then sets the
// attribute.
void add(PyObject* target, const char* name, PyObject* value);
// Builds the built-in function bound to `target` (its __module__ is the
// target's __name__) and adds it under its own name.  `def` must be static.
void add_function(PyObject* target, PyMethodDef* def);
void add_class(PyObject* target, ClassCell& cell);
void add_exception(PyObject* target, const char* name, PyObject* type);
// Adds `child` to `parent` under the child's __name__.
void attach_submodule(PyObject* parent, PyObject* child);

// Fast-call entry with keywords: `Impl(self, args, nargs, kwnames)` runs in
// the entry bracket.
template <PyObject* (*Impl)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
PyObject* fastcall_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) noexcept {
  return guard([&] { return Impl(self, args, nargs, kwnames); });
}

template <PyObject* (*Impl)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
inline PyMethodDef fastcall_def(const char* name, const char* doc) {
  return PyMethodDef{name, reinterpret_cast<PyCFunction>(&fastcall_entry<Impl>),
                     METH_FASTCALL | METH_KEYWORDS, doc};
}

// Binds a fast call to `N` parameters; use as
//   PyObject* a[N]; bind_fastcall(sig, args, nargs, kwnames, a);
template <size_t N>
struct Params {
  Param items[N];
  constexpr std::span<const Param> span() const { return {items, N}; }
};

}  // namespace nv::py

/*
 * Publishes functions, classes, exceptions and child modules on a target module. Each kind ends in
 * add, which lists the name in __all__ and then sets the attribute. Failures leave as PyErrSet or
 * Panic, so callers must run inside an entry bracket.
 */
#include "binding/runtime/registry.h"

#include "binding/runtime/once.h"

namespace nv::py {
namespace {
OnceCell g_all_name;
OnceCell g_name_name;
}  // namespace

void add(PyObject* target, const char* name, PyObject* value) {
  PyObject* all_name = interned(g_all_name, "__all__");
  Ref all = Ref::steal_or_null(PyObject_GetAttr(target, all_name));
  if (!all) {
    // Only a missing __all__ leads to a new list; other lookup errors propagate. Adding "a" and
    // then "b" gives ["a", "b"].
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PyErrSet{};
    PyErr_Clear();
    all = Ref::steal(PyList_New(0));
    check(PyObject_SetAttr(target, all_name, all.get()) == 0);
  }
  if (!PyList_Check(all.get())) throw Panic("could not append __name__ to __all__");
  Ref key = new_str(name);
  if (PyList_Append(all.get(), key.get()) < 0) {
    PyErr_Clear();
    throw Panic("could not append __name__ to __all__");
  }
  check(PyObject_SetAttr(target, key.get(), value) == 0);
}

void add_function(PyObject* target, PyMethodDef* def) {
  PyObject* name_attr = interned(g_name_name, "__name__");
  Ref module_name = Ref::steal(PyObject_GetAttr(target, name_attr));
  // The function object keeps the def pointer, so the record must outlive it.
  Ref fn = Ref::steal(PyCFunction_NewEx(def, target, module_name.get()));
  Ref fn_name = Ref::steal(PyObject_GetAttr(fn.get(), name_attr));
  std::string n(str_view(fn_name.get()));
  add(target, n.c_str(), fn.get());
}

void add_class(PyObject* target, ClassCell& cell) {
  PyTypeObject* t = cell.get_checked();
  add(target, cell.name(), reinterpret_cast<PyObject*>(t));
}

void add_exception(PyObject* target, const char* name, PyObject* type) { add(target, name, type); }

void attach_submodule(PyObject* parent, PyObject* child) {
  PyObject* name_attr = interned(g_name_name, "__name__");
  // The child's __name__ is used whole, with no split at dots.
  Ref name = Ref::steal(PyObject_GetAttr(child, name_attr));
  std::string n(str_view(name.get()));
  add(parent, n.c_str(), child);
}

}  // namespace nv::py

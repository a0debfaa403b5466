// Shared machinery of the syntax-tree classes: conversion of native fields
// into Python values, generic getters, value comparison and repr slots.
// Internal to the syntax_tree_*.cpp files.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "binding/runtime/args.h"
#include "binding/runtime/classes.h"
#include "binding/syntax_tree.h"
#include "template_parser/ast_print.h"

namespace nv::binding::st {

using py::Ref;

// The one Python object class of each record.
template <class T>
struct ClassOf;
#define NV_CLASS_OF(T, cell_fn, name_text)            \
  template <>                                         \
  struct ClassOf<T> {                                 \
    static py::ClassCell& cell() { return cell_fn(); } \
    static constexpr const char* name = name_text;    \
  };
NV_CLASS_OF(tpl::Token, token_cell, "Token")
NV_CLASS_OF(tpl::Comment, comment_cell, "Comment")
NV_CLASS_OF(tpl::Expr, expr_cell, "Expr")
NV_CLASS_OF(tpl::Text, text_cell, "Text")
NV_CLASS_OF(tpl::HtmlStartTag, html_start_tag_cell, "HtmlStartTag")
NV_CLASS_OF(tpl::HtmlEndTag, html_end_tag_cell, "HtmlEndTag")
NV_CLASS_OF(tpl::ForeignSourcePart, foreign_source_part_cell, "ForeignSourcePart")
NV_CLASS_OF(tpl::HtmlAttr, html_attr_cell, "HtmlAttr")
NV_CLASS_OF(tpl::HtmlAttrKind, html_attr_kind_cell, "HtmlAttrKind")
NV_CLASS_OF(tpl::FillDataPattern, fill_data_pattern_cell, "FillDataPattern")
NV_CLASS_OF(tpl::FillDataField, fill_data_field_cell, "FillDataField")
NV_CLASS_OF(tpl::Template, template_cell, "Template")
NV_CLASS_OF(tpl::StaticNamedSlot, static_named_slot_cell, "StaticNamedSlot")
NV_CLASS_OF(tpl::TagRules, tag_rules_cell, "TagRules")
NV_CLASS_OF(tpl::ParseOptions, parse_options_cell, "ParseOptions")
NV_CLASS_OF(tpl::ForeignSpan, foreign_span_cell, "ForeignSpan")
NV_CLASS_OF(tpl::ParseDiagnostic, parse_diagnostic_cell, "ParseDiagnostic")
NV_CLASS_OF(tpl::Node, node_cell, "Node")
NV_CLASS_OF(tpl::TemplateElement, template_element_cell, "TemplateElement")
#undef NV_CLASS_OF

// Wraps a record into a new object of its class.
template <class T>
Ref wrap(T value) {
  return Ref::steal(py::new_boxed(ClassOf<T>::cell().get(), std::move(value)));
}

// Copies the record of `obj` after the class check, under a shared borrow.
template <class T>
T copy_borrowed(PyObject* obj) {
  auto* b = py::cast_checked<T>(obj, ClassOf<T>::cell().get(), ClassOf<T>::name);
  py::SharedBorrow guard(obj);
  return b->value;
}

// Copies the record of an immutable object (no borrow is ever taken).
template <class T>
T copy_immutable(PyObject* obj) {
  return py::cast_checked<T>(obj, ClassOf<T>::cell().get(), ClassOf<T>::name)->value;
}

// ---- native field -> new Python value ----
inline Ref to_py(const std::string& s) { return py::new_str(s); }
inline Ref to_py(const tpl::TokenText& s) { return py::new_str(s.view()); }
inline Ref to_py(uint64_t v) { return py::new_u64(v); }
inline Ref to_py(bool v) { return py::new_bool(v); }
inline Ref to_py(char32_t c) { return Ref::steal(PyUnicode_FromOrdinal(static_cast<int>(c))); }
inline Ref to_py(const LineCol& lc) {
  Ref line = py::new_u64(lc.line);
  Ref col = py::new_u64(lc.column);
  return Ref::steal(PyTuple_Pack(2, line.get(), col.get()));
}
inline Ref to_py(tpl::HtmlAttrKind k) { return new_html_attr_kind_object(k); }
inline Ref to_py(const tpl::TemplateElement& e) { return new_template_element_object(e); }
inline Ref to_py(const tpl::Node& n) { return new_node_object(n); }
template <class T>
Ref to_py(const T& record) {
  return wrap<T>(record);
}
template <class T>
Ref to_py(const std::vector<T>& items);
template <class T>
Ref to_py(const tpl::TreeList<T>& items);
// A list of the items' objects (a vector, or a tree list read in order).
template <class Items>
Ref items_to_py(const Items& items) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  Py_ssize_t i = 0;
  for (const auto& item : items) PyList_SET_ITEM(list.get(), i++, to_py(item).release());
  return list;
}
template <class T>
Ref to_py(const std::vector<T>& items) {
  return items_to_py(items);
}
template <class T>
Ref to_py(const tpl::TreeList<T>& items) {
  return items_to_py(items);
}
template <class T>
Ref to_py(const std::optional<T>& v) {
  if (!v) return py::none();
  return to_py(*v);
}
template <class T>
Ref to_py(const tpl::HeapOptional<T>& v) {
  if (!v) return py::none();
  return to_py(*v);
}
template <class V>
Ref to_py(const std::map<std::string, V, std::less<>>& m) {
  Ref dict = Ref::steal(PyDict_New());
  for (const auto& [k, v] : m) {
    Ref key = to_py(k);
    Ref value = to_py(v);
    py::check(PyDict_SetItem(dict.get(), key.get(), value.get()) == 0);
  }
  return dict;
}

// ---- slots ----

// Getter of one field, under a shared borrow.
template <class T, auto Member>
PyObject* get_field(PyObject* self, void*) {
  return py::guard([&] {
    py::SharedBorrow b(self);
    return to_py(py::boxed<T>(self)->value.*Member).release();
  });
}

// Getter of one field of an immutable object.
template <class T, auto Member>
PyObject* get_field_immutable(PyObject* self, void*) {
  return py::guard([&] { return to_py(py::boxed<T>(self)->value.*Member).release(); });
}

template <class T>
PyObject* repr_borrowed(PyObject* self) {
  return py::guard([&] {
    py::SharedBorrow b(self);
    return py::new_str(tpl::call_form(py::boxed<T>(self)->value)).release();
  });
}

template <class T>
PyObject* repr_immutable(PyObject* self) {
  return py::guard(
      [&] { return py::new_str(tpl::call_form(py::boxed<T>(self)->value)).release(); });
}

inline PyObject* not_implemented() { Py_RETURN_NOTIMPLEMENTED; }

// `!=` is the negation of the interpreter's full `==`.
inline PyObject* negated_equality(PyObject* a, PyObject* b) {
  Ref eq = Ref::steal_or_null(PyObject_RichCompare(a, b, Py_EQ));
  if (!eq) py::rethrow_python_error();
  int truth = PyObject_IsTrue(eq.get());
  if (truth < 0) py::rethrow_python_error();
  return py::new_bool(truth == 0).release();
}

// Value comparison: `==` on two objects of the class compares the records;
// anything else (another class, a borrow conflict, ordering) is
// NotImplemented.
template <class T>
PyObject* richcompare_value(PyObject* a, PyObject* b, int op) {
  return py::guard([&]() -> PyObject* {
    if (op == Py_NE) return negated_equality(a, b);
    if (op != Py_EQ) return not_implemented();
    PyTypeObject* tp = ClassOf<T>::cell().get();
    if (!py::is_instance_of(a, tp) || !py::is_instance_of(b, tp)) return not_implemented();
    if (!py::SharedBorrow::try_acquire(a)) return not_implemented();
    if (!py::SharedBorrow::try_acquire(b)) {
      py::SharedBorrow::release(a);
      return not_implemented();
    }
    bool equal = py::boxed<T>(a)->value == py::boxed<T>(b)->value;
    py::SharedBorrow::release(b);
    py::SharedBorrow::release(a);
    return py::new_bool(equal).release();
  });
}

// Binds a tp_new call to `N` parameters.
template <size_t N>
struct Bound {
  PyObject* a[N];
  Bound(const py::Signature& sig, PyObject* args, PyObject* kwargs) {
    py::bind_tuple(sig, args, kwargs, a);
  }
  PyObject* operator[](size_t i) const { return a[i]; }
};

template <class F>
void* fn(F f) {
  return reinterpret_cast<void*>(f);
}

}  // namespace nv::binding::st

// Test-only extension: exposes the built-in Python formatter's wrapper
// formatting to pytest, for the differential test against the reference
// formatter.
#include "binding/runtime/args.h"
#include "binding/runtime/registry.h"
#include "python_syntax/pyfmt.h"
#include "template_formatter/python_format.h"

using namespace nv::py;

namespace {

// format_module(text, line_width, line_ending) -> ("ok", text) | ("err", message):
// a wrapper module printed as the template formatter prints it
PyObject* format_module_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  // The argument array is indexed directly below, so the count has to be settled first.
  if (nargs != 3) raise(PyExc_TypeError, "format_module(text, line_width, line_ending)");
  std::string text(str_view(args[0]));
  nv::pysyn::FormatOptions o;
  o.line_width = static_cast<uint32_t>(to_u64(args[1]));
  std::string ending(str_view(args[2]));
  o.line_ending = ending;
  auto m = nv::pysyn::parse_expression_module(text);
  // Parsing and printing fail with different error types, so a parse error is first rendered to
  // text by describe. Both branches then share one result type, and the tuple code below needs no
  // third case.
  auto r = m ? nv::tfmt::print_python_wrapper(m.value(), o)
             : nv::Result<std::string, std::string>(nv::Err{nv::pysyn::describe(m.error())});
  Ref t = Ref::steal(PyTuple_New(2));
  Ref a = new_str(r ? "ok" : "err");
  Ref b = new_str(r ? std::string_view(r.value()) : std::string_view(r.error()));
  // PyTuple_SET_ITEM takes over the reference, so release() gives it up; using get() here would
  // drop the same reference twice.
  PyTuple_SET_ITEM(t.get(), 0, a.release());
  PyTuple_SET_ITEM(t.get(), 1, b.release());
  return t.release();
}

// format_expression(text, width, newline) -> ("ok", text) | ("err", message)
PyObject* format_expression_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  if (nargs != 3) raise(PyExc_TypeError, "format_expression(text, width, newline)");
  std::string text(str_view(args[0]));
  std::string newline(str_view(args[2]));
  // Here the error is a structure with a message, unlike the plain string in format_module_impl;
  // only the message is passed on.
  auto r = nv::tfmt::format_python_expression(text, to_u64(args[1]), newline);
  Ref t = Ref::steal(PyTuple_New(2));
  Ref a = new_str(r ? "ok" : "err");
  Ref b = new_str(r ? std::string_view(r.value()) : std::string_view(r.error().message));
  PyTuple_SET_ITEM(t.get(), 0, a.release());
  PyTuple_SET_ITEM(t.get(), 1, b.release());
  return t.release();
}

// Ignores its arguments and returns the identity text as a bare string, without the ok/err pair.
PyObject* identity_impl(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) {
  return new_str(nv::pysyn::python_format_identity()).release();
}

// Static storage is required, as CPython's function objects point into the table, and the null row
// must stay last.
PyMethodDef g_methods[] = {
    fastcall_def<format_module_impl>("format_module", nullptr),
    fastcall_def<identity_impl>("identity", nullptr),
    fastcall_def<format_expression_impl>("format_expression", nullptr),
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef g_def = {PyModuleDef_HEAD_INIT, "_pyfmt_probe", nullptr, 0, g_methods,
                     nullptr, nullptr, nullptr, nullptr};

}  // namespace

// The symbol must remain PyInit_ plus the name in g_def, exported with C linkage, or the import
// fails.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__pyfmt_probe(void) {
  return PyModule_Create(&g_def);
}

/*
 * Creates the module's exception classes on first use, one OnceCell per class, and raises errors
 * through them. The three ordinary classes go through make_type, where a failed creation becomes a
 * Panic. PanicException takes a separate path that reports failure as null with a Python error
 * set, because raise_panic needs it while a Panic is already being converted. The accessors return
 * borrowed references and need the interpreter lock held, since filling a cell releases and
 * retakes it.
 */
#include "binding/runtime/exceptions.h"

#include "binding/runtime/compat.h"
#include "binding/runtime/once.h"

namespace nv::py {
namespace {

const char kPanicDoc[] =
    "Raised when native code of nuvio_core._native, called from Python, fails an\n"
    "internal check.\n"
    "\n"
    "Like SystemExit, this exception derives from BaseException, so that it\n"
    "typically propagates all the way through the stack and makes the\n"
    "interpreter exit.";

// Consumes the pending error and returns text such as "ValueError: bad value". If str() of the
// exception fails, only the type name is returned and that second error is cleared.
std::string describe_current_error() {
  PyObject* exc = fetch_raised_exception();
  if (!exc) return "SystemError: attempted to fetch exception but none was set";
  std::string out = type_qualname(exc);
  if (PyObject* s = PyObject_Str(exc)) {
    Py_ssize_t n = 0;
    if (const char* u = PyUnicode_AsUTF8AndSize(s, &n)) {
      out += ": ";
      out.append(u, static_cast<size_t>(n));
    }
    Py_DECREF(s);
  }
  PyErr_Clear();
  Py_DECREF(exc);
  return out;
}

PyObject* make_type(OnceCell& cell, const char* qualname, PyObject* base, const char* doc) {
  return cell.get_or_init([&] {
    PyObject* t = PyErr_NewExceptionWithDoc(qualname, doc, base, nullptr);
    // The description takes the Python error away, so none is pending while the Panic travels.
    if (!t) throw Panic("Failed to initialize new exception type. " + describe_current_error());
    return Ref::steal(t);
  });
}

OnceCell g_panic;
OnceCell g_template_format_error;
OnceCell g_i18n_compile_error;
OnceCell g_unsupported_retirement;

}  // namespace

PyObject* panic_exception_type_or_null() noexcept {
  if (PyObject* t = g_panic.get()) return t;
  try {
    return g_panic.get_or_init([] {
      // CPython splits the name at the last dot: the part before it becomes __module__, the rest
      // the class name.
      PyObject* t = PyErr_NewExceptionWithDoc("nuvio_core._native_runtime.PanicException",
                                              kPanicDoc, PyExc_BaseException, nullptr);
      return Ref::steal(t);
    });
  } catch (...) {
    // A Panic from the cell's re-entry check sets no Python error, so one is set here to keep the
    // rule that null comes with an error.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "cannot create PanicException");
    return nullptr;
  }
}

PyObject* panic_exception_type() {
  PyObject* t = panic_exception_type_or_null();
  if (!t) throw PyErrSet{};
  return t;
}

PyObject* template_format_error_type() {
  return make_type(g_template_format_error, "nuvio_core.template_formatter.TemplateFormatError",
                   PyExc_ValueError, nullptr);
}
PyObject* i18n_compile_error_type() {
  return make_type(g_i18n_compile_error, "nuvio_core.i18n.I18nCompileError", PyExc_ValueError,
                   nullptr);
}
PyObject* unsupported_retirement_type() {
  return make_type(g_unsupported_retirement, "nuvio_core._ownership.UnsupportedRetirement",
                   PyExc_Exception, nullptr);
}

void set_diagnostic_attribute(PyObject* exception, PyObject* diagnostic) {
  // Ownership is taken first so that the reference is dropped even if new_str throws.
  Ref diag = Ref::steal_or_null(diagnostic);
  Ref name = new_str("diagnostic");
  if (PyObject_SetAttr(exception, name.get(), diag.get()) < 0) {
    if (!PyErr_Occurred())
      PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    throw PyErrSet{};
  }
}

void LazyError::raise() const {
  PyObject* t = type();
  Ref msg = Ref::steal_or_null(PyUnicode_FromStringAndSize(
      message.data(), static_cast<Py_ssize_t>(message.size())));
  // Decoding is strict, so a message that is not valid UTF-8 ends here as a Panic.
  if (!msg) throw Panic("failed to build an exception message");
  PyErr_SetObject(t, msg.get());
  throw PyErrSet{};
}

// The name is read only when the cell is filled, so each cell must serve a single name.
PyObject* interned(OnceCell& cell, const char* name) {
  return cell.get_or_init([&] { return Ref::steal(PyUnicode_InternFromString(name)); });
}

}  // namespace nv::py

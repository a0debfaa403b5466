// The module's exception types and the helpers that raise them.
#pragma once

#include <string>
#include <string_view>

#include "binding/runtime/py.h"

namespace nv::py {

// PanicException (base BaseException): raised when an internal check of
// the module fails.  Null (with an error set) only if it cannot be made.
PyObject* panic_exception_type_or_null() noexcept;
PyObject* panic_exception_type();

PyObject* template_format_error_type();
PyObject* i18n_compile_error_type();
PyObject* unsupported_retirement_type();

// Sets `diagnostic` (a new reference, taken over) as the attribute
// "diagnostic" of `exception`; throws the assignment's error.
void set_diagnostic_attribute(PyObject* exception, PyObject* diagnostic);

// A subsystem's error waiting to be raised: the type and the message.
struct LazyError {
  PyObject* (*type)();
  std::string message;
  [[noreturn]] void raise() const;
};

}  // namespace nv::py

// Submodule template_formatter.
#include "binding/runtime/exceptions.h"
#include "binding/runtime/registry.h"
#include "binding/submodules.h"

namespace nv::binding {

void fill_template_formatter(PyObject* m) {
  py::add_exception(m, "TemplateFormatError", py::template_format_error_type());
}

}  // namespace nv::binding

// Submodule ownership.
#include "binding/runtime/exceptions.h"
#include "binding/runtime/registry.h"
#include "binding/submodules.h"

namespace nv::binding {

void fill_ownership(PyObject* m) {
  py::add_exception(m, "UnsupportedRetirement", py::unsupported_retirement_type());
}

}  // namespace nv::binding

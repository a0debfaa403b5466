// Submodule ownership: the record tables and their retirement.
#include "binding/ownership_storage.h"
#include "binding/runtime/exceptions.h"
#include "binding/runtime/registry.h"
#include "binding/submodules.h"

namespace nv::binding {

void fill_ownership(PyObject* m) {
  py::add_class(m, ownership::journal_cell());
  py::add_class(m, ownership::record_table_cell());
  py::add_exception(m, "UnsupportedRetirement", py::unsupported_retirement_type());
}

}  // namespace nv::binding

// Submodule html_transform.
#include "binding/runtime/exceptions.h"
#include "binding/runtime/registry.h"
#include "binding/submodules.h"

namespace nv::binding {

void fill_html_transform(PyObject* m) {
  (void)m;
}

}  // namespace nv::binding

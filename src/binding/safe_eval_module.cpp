// Submodule safe_eval.
#include "binding/runtime/exceptions.h"
#include "binding/runtime/registry.h"
#include "binding/submodules.h"

namespace nv::binding {

void fill_safe_eval(PyObject* m) {
  (void)m;
}

}  // namespace nv::binding

// Submodule client_graph.
#include "binding/runtime/exceptions.h"
#include "binding/runtime/registry.h"
#include "binding/submodules.h"

namespace nv::binding {

void fill_client_graph(PyObject* m) {
  (void)m;
}

}  // namespace nv::binding

// template_parser: parse_template and compile_template.
#include "binding/submodules.h"

namespace nv::binding {

void add_template_functions(PyObject* m) { (void)m; }

}  // namespace nv::binding

// template_parser: parse_template and compile_template.
#include "binding/submodules.h"
#include "binding/template_compile.h"

namespace nv::binding {

void add_template_functions(PyObject* m) { add_compile_template(m); }

}  // namespace nv::binding

// template_parser: the browser-script analyses.
#include "binding/submodules.h"

namespace nv::binding {

void add_browser_script_functions(PyObject* m) { (void)m; }

}  // namespace nv::binding

// template_parser: the syntax-tree classes.
#include "binding/submodules.h"

namespace nv::binding {

void add_syntax_tree_classes(PyObject* m) { (void)m; }

}  // namespace nv::binding

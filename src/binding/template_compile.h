// template_parser: compile_template.
#pragma once

#include "binding/runtime/py.h"

namespace nv::binding {

void add_compile_template(PyObject* m);

}  // namespace nv::binding

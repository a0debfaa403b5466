// Fillers of the seven submodules, one file each; module.cpp calls them in
// the order of start-up.
#pragma once

#include "binding/runtime/py.h"

namespace nv::binding {

void fill_ownership(PyObject* m);
void fill_html_transform(PyObject* m);
void fill_client_graph(PyObject* m);
void fill_i18n(PyObject* m);
void fill_safe_eval(PyObject* m);
void fill_template_formatter(PyObject* m);
void fill_template_parser(PyObject* m);

}  // namespace nv::binding

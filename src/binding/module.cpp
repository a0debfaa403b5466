// Module entry and initialiser of nuvio_core._native.
#include <atomic>

#include "binding/runtime/exceptions.h"
#include "binding/runtime/once.h"
#include "binding/runtime/registry.h"
#include "binding/submodules.h"

namespace nv::binding {
namespace {

using namespace nv::py;

// Builds the extension module and hands the same object to each successful import. PyInit__native
// runs entry under guard; entry ties the process to the first interpreter that gets there, then
// asks g_module_cell for the module. The cell's initialiser, create_module_object, creates the
// module and has init_native_module add the submodules in a fixed order.
const char kModuleDoc[] =
    "The single Python interface of the nuvio_core native libraries.\n"
    "\n"
    "It brings together every native library of nuvio_core (the template\n"
    "parser, compiler and formatter, the HTML transforms, the client graph,\n"
    "the expression sandbox, the record tables and the translation system),\n"
    "each exposed as a submodule of this module.\n"
    "\n"
    "Note to maintainers: the name of this module must equal the extension\n"
    "module name configured for the Python package nuvio_core (_native).";

PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT, "_native", kModuleDoc, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The value -1 means that no interpreter has been pinned yet.
std::atomic<int64_t> g_interpreter_pin{-1};
OnceCell g_module_cell;

Ref new_submodule(const char* name) { return Ref::steal(PyModule_New(name)); }

void init_native_module(PyObject* m) {
  {
    // This submodule is filled before it is attached; those in the table below are attached empty
    // and filled afterwards.
    Ref sub = new_submodule("ownership");
    fill_ownership(sub.get());
    attach_submodule(m, sub.get());
  }
  using Filler = void (*)(PyObject*);
  static const std::pair<const char*, Filler> kAttachedFirst[] = {
      {"html_transform", fill_html_transform},
      {"client_graph", fill_client_graph},
      {"i18n", fill_i18n},
      {"safe_eval", fill_safe_eval},
      {"template_formatter", fill_template_formatter},
      {"template_parser", fill_template_parser},
  };
  for (const auto& [name, fill] : kAttachedFirst) {
    Ref sub = new_submodule(name);
    attach_submodule(m, sub.get());
    fill(sub.get());
  }
}

Ref create_module_object() {
  Ref m = Ref::steal(PyModule_Create2(&g_module_def, PYTHON_API_VERSION));
#ifdef Py_GIL_DISABLED
  // On a free-threaded build this declares that the module relies on the GIL.
  check(PyUnstable_Module_SetGIL(m.get(), Py_MOD_GIL_USED) == 0);
#endif
  init_native_module(m.get());
  return m;
}

PyObject* entry() {
  PyInterpreterState* interp = PyInterpreterState_Get();
  int64_t id = PyInterpreterState_GetID(interp);
  // An id of -1 reports failure. PyErrSet stands for a Python error that is already set, so one is
  // set here if there is none.
  if (id == -1) {
    if (!PyErr_Occurred())
      PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    throw PyErrSet{};
  }
  int64_t expected = -1;
  // A failed exchange writes the pinned id into expected. If interpreter 0 imports first, -1
  // becomes 0; a second import from 0 finds expected equal to 0 and passes, while interpreter 1
  // also finds 0 and is refused.
  if (!g_interpreter_pin.compare_exchange_strong(expected, id, std::memory_order_seq_cst) &&
      expected != id) {
    raise(PyExc_ImportError,
          "nuvio_core._native does not support being imported into more than one "
          "interpreter (sub-interpreters) per process; it is already loaded in another "
          "interpreter");
  }
  PyObject* m = g_module_cell.get_or_init(create_module_object);
  // The cell keeps its own reference, so the caller needs a new one.
  Py_INCREF(m);
  return m;
}

}  // namespace
}  // namespace nv::binding

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__native(void) {
  return nv::py::guard([] { return nv::binding::entry(); });
}

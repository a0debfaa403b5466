// Submodule i18n.
#include "binding/i18n_compiled_catalog.h"
#include "binding/i18n_compiler.h"
#include "binding/runtime/exceptions.h"
#include "binding/runtime/registry.h"
#include "binding/submodules.h"

namespace nv::binding {

// Populates the Python i18n module with the locale functions, both catalog classes and the
// exception type that carries translation diagnostics to callers.
void fill_i18n(PyObject* m) {
  add_locale_functions(m);
  py::add_class(m, i18n::catalog_compiler_cell());
  py::add_class(m, i18n::compiled_catalog_cell());
  py::add_exception(m, "I18nCompileError", py::i18n_compile_error_type());
}

}  // namespace nv::binding

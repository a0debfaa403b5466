// The CatalogCompiler class of the i18n submodule: its native value (the
// compiler lock with its poison flag and the parsed-catalog cache), the
// guard of the lock, and the conversion of a translation diagnostic into
// the I18nCompileError that Python sees.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "binding/runtime/classes.h"
#include "binding/runtime/py.h"
#include "i18n/catalog/catalog_diagnostic.h"
#include "i18n/catalog/catalog_records.h"
#include "i18n/compile/compile_driver.h"

namespace nv::binding::i18n {

// Cache key (see the compile driver) to a parsed catalog shared with the
// compiles that use it.
using SourceCache = nv::i18n::SourceCache;

struct CompilerValue {
  std::mutex mutex;
  bool poisoned = false;  // guarded by `mutex`; never cleared
  SourceCache cache;      // reachable only through a CompilerLock
};

// "I18N_COMPILER_POISONED", "i18n compiler state mutex is poisoned".
nv::i18n::I18nDiagnostic poisoned_diagnostic();

// Builds the I18nCompileError for one diagnostic (message as its argument,
// attributes `code` and `diagnostic_json`) and sets it as the current error;
// always throws PyErrSet.
[[noreturn]] void raise_diagnostic(nv::i18n::I18nDiagnostic d);
// The exception object itself (a new reference), or throws the error of a
// refused attribute assignment.
py::Ref diagnostics_to_error(nv::i18n::I18nDiagnostic d);

// Runs `body(cache)` holding the compiler lock.  A poisoned lock is released
// at once and raises the poisoned diagnostic.  An internal failure (any C++
// exception but a pending Python error) that leaves `body` poisons the lock
// before it is released; errors raised to Python never poison it.
template <class F>
auto with_compiler_lock(CompilerValue& v, F&& body) -> decltype(body(v.cache)) {
  std::unique_lock<std::mutex> lock(v.mutex);
  if (v.poisoned) {
    lock.unlock();
    raise_diagnostic(poisoned_diagnostic());
  }
  try {
    return body(v.cache);
  } catch (const py::PyErrSet&) {
    throw;
  } catch (...) {
    v.poisoned = true;
    throw;
  }
}

py::ClassCell& catalog_compiler_cell();
// Checks the receiver ("CatalogCompiler") and returns its native value.
CompilerValue& catalog_compiler_of(PyObject* self);

}  // namespace nv::binding::i18n

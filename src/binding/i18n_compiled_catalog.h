// The CompiledCatalog class of the i18n submodule: its native value (the
// compile-result text and the checked catalog), object creation from
// `CatalogCompiler.compile`, and the frame that every method runs:
//
//   PyObject* impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
//     return catalog_method<2>(kSig, self, args, nargs, kwnames, [&](const CompiledCatalog& cat, PyObject** a) {
//       std::string_view locale = catalog_text_arg("locale", a[0]);
//       ...
//       return text_result(core(cat, locale, ...));   // or raise_diagnostic / raise_failure
//     });
//   }
//
// Bind the arguments (TypeError naming "CompiledCatalog.name()"), check the
// receiver, take the shared borrow for the call, convert the arguments in
// signature order (text parameters: `str` or a subclass only, else
// "argument '{}': ..."), run the core, and raise its diagnostic as
// I18nCompileError with `code` and `diagnostic_json`.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>
#include <string>
#include <string_view>

#include <atomic>
#include <memory>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "binding/runtime/args.h"
#include "binding/runtime/classes.h"
#include "binding/runtime/py.h"
#include "i18n/compiled_catalog.h"
#include "i18n/diagnostic.h"
#include "i18n/runtime_view.h"
#include "locale/number_format.h"

namespace nv::binding::i18n {

// Per output of an index, the `str` of its fixed text, made the first time
// it is asked for and then kept: a `str` is immutable, so every call can
// return the same object.
class FixedTexts {
 public:
  FixedTexts() = default;
  explicit FixedTexts(size_t outputs)
      : slots_(std::make_unique<std::atomic<PyObject*>[]>(outputs)), size_(outputs) {}
  FixedTexts(FixedTexts&& o) noexcept : slots_(std::move(o.slots_)), size_(std::exchange(o.size_, 0)) {}
  FixedTexts& operator=(FixedTexts&& o) noexcept {
    if (this != &o) {
      release();
      slots_ = std::move(o.slots_);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  ~FixedTexts() { release(); }
  size_t size() const { return size_; }
  // The `str` of `text`, the fixed text of output `number` (a borrowed
  // reference).
  PyObject* get(size_t number, std::string_view text) const;

 private:
  void release() noexcept;
  std::unique_ptr<std::atomic<PyObject*>[]> slots_;
  size_t size_ = 0;
};

struct CompiledCatalogValue {
  nv::i18n::DocumentText artifact_json;  // the compile-result text, as written
  nv::i18n::CompiledCatalog catalog;
  // The outputs of `catalog` looked up once, when the object is made.
  std::unique_ptr<const nv::i18n::OutputIndex> index;
  FixedTexts fixed_texts;
};

py::ClassCell& compiled_catalog_cell();

// Methods defined in other binding files, added to the class at their
// places in its table.
void add_browser_artifact_method(py::TypeBuilder& b);  // browser_artifact_json (i18n_runtime.cpp)
void add_resolution_methods(py::TypeBuilder& b);       // format ... resolve_rich_json (i18n_runtime.cpp)
// Checks the receiver ("CompiledCatalog") and returns its native value.
const CompiledCatalogValue& compiled_catalog_of(PyObject* self);
// A new CompiledCatalog object holding both values.
PyObject* new_compiled_catalog(nv::i18n::DocumentText artifact_json, nv::i18n::CompiledCatalog catalog);

// A text parameter: a view of the `str` (valid while the argument lives).
std::string_view catalog_text_arg(const char* name, PyObject* obj);
// An optional text parameter: absent or None gives nothing.
std::optional<std::string_view> catalog_optional_text_arg(const char* name, PyObject* obj);

// A formatting core's failure as the diagnostic with its code and message.
nv::i18n::I18nDiagnostic failure_diagnostic(const nv::locale::I18nFailure& f);
// The text, or the diagnostic raised as I18nCompileError.
PyObject* text_result(Result<std::string, nv::i18n::I18nDiagnostic> r);
PyObject* text_result(Result<std::string, nv::locale::I18nFailure> r);

template <size_t N, class F>
PyObject* catalog_method(const py::Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames, F&& body) {
  PyObject* a[N == 0 ? 1 : N] = {};
  py::bind_fastcall(sig, args, nargs, kwnames, a);
  const CompiledCatalogValue& v = compiled_catalog_of(self);
  py::SharedBorrow borrow(self);
  return body(v.catalog, a);
}

}  // namespace nv::binding::i18n

// The CatalogCompiler class: constructor, `compile`, `compile_link_unit`,
// `analyze_source` and `clear`, the compiler lock, and the raising of
// translation diagnostics.
#include "binding/i18n_compiler.h"

#include "binding/runtime/exceptions.h"
#include "binding/runtime/registry.h"
#include "binding/i18n_compiled_catalog.h"
#include "i18n/catalog/catalog_analysis.h"
#include "i18n/compile/compile_driver.h"
#include "i18n/compiled_catalog.h"
#include "i18n/link_unit.h"
#include "i18n/request.h"

namespace nv::binding::i18n {

using namespace nv::py;
using nv::i18n::I18nDiagnostic;

// Lets Python compile translation catalogs: request JSON goes in, and a CompiledCatalog object,
// link-unit JSON or analysis text comes out. Both compile methods parse the request first, then
// run the driver over the object's source cache inside with_compiler_lock. A failed driver result
// leaves the locked body through a local optional, so its exception object is built with the mutex
// free. Source analysis needs neither lock nor cache, and clearing takes the same lock as
// compiling.
I18nDiagnostic poisoned_diagnostic() {
  return I18nDiagnostic::simple("I18N_COMPILER_POISONED", "i18n compiler state mutex is poisoned");
}

// Each object made here is held by a Ref, so a refused attribute assignment throws without leaking
// the half-built exception. Nothing becomes the current error on success; raise_diagnostic does
// that.
Ref diagnostics_to_error(I18nDiagnostic d) {
  Ref message = new_str(d.message);
  Ref exc = Ref::steal(PyObject_CallOneArg(i18n_compile_error_type(), message.get()));
  Ref code = new_str(d.code);
  check(PyObject_SetAttrString(exc.get(), "code", code.get()) == 0);
  Ref json = new_str(nv::i18n::write_error_document(d));
  check(PyObject_SetAttrString(exc.get(), "diagnostic_json", json.get()) == 0);
  return exc;
}

void raise_diagnostic(I18nDiagnostic d) {
  Ref exc = diagnostics_to_error(std::move(d));
  // PyErr_SetObject takes its own reference, so exc may drop its one during the throw. PyErrSet
  // only signals that an error is already pending.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
  throw PyErrSet{};
}

namespace {

using Object = Boxed<CompilerValue>;

constexpr Signature kNewSig{"CatalogCompiler", "__new__", {}};

PyObject* compiler_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&] {
    bind_tuple(kNewSig, args, kwargs, nullptr);
    PyObject* o = type->tp_alloc(type, 0);
    if (!o) throw PyErrSet{};
    auto* b = boxed<CompilerValue>(o);
    // tp_alloc returns zeroed memory and runs no C++ constructors, so the borrow word and the
    // value, with its mutex and map, must be constructed in place before any method can use them.
    new (&b->head.borrow_word) std::atomic<uint64_t>(0);
    new (&b->value) CompilerValue();
    return o;
  });
}

constexpr Param kRequestParams[] = {{"request_json"}};
constexpr Signature kCompileSig{"CatalogCompiler", "compile", kRequestParams};
constexpr Signature kLinkUnitSig{"CatalogCompiler", "compile_link_unit", kRequestParams};

// An argument that str_view refuses fails under the name request_json, while text that does not
// parse raises I18nCompileError with code I18N_REQUEST_JSON and the parser's error text.
nv::i18n::CompileRequest read_request(PyObject* arg) {
  std::string_view text = with_argument("request_json", [&] { return str_view(arg); });
  nv::i18n::CompileRequest request;
  json::Error error;
  if (!nv::i18n::read_compile_request(text, request, error))
    raise_diagnostic(I18nDiagnostic::simple("I18N_REQUEST_JSON", "invalid compile request: " + error.text()));
  return request;
}

// The request is read before the lock, the driver runs and the result is
// written under it, and the document is read back and checked after it.
PyObject* compile(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  bind_fastcall(kCompileSig, args, nargs, kwnames, a);
  CompilerValue& v = catalog_compiler_of(self);
  // The borrow is shared, so it does not by itself keep a second call off the cache; the mutex
  // does that.
  SharedBorrow borrow(self);
  nv::i18n::CompileRequest request = read_request(a[0]);
  std::optional<I18nDiagnostic> failure;
  nv::i18n::SealedResult sealed = with_compiler_lock(v, [&](SourceCache& cache) {
    auto r = nv::i18n::run_catalog_compile(cache, std::move(request));
    if (!r) {
      failure = std::move(r).error();
      // Only a placeholder to satisfy the return type: failure is set, so the check after the lock
      // raises before sealed is read.
      return nv::i18n::SealedResult();
    }
    return nv::i18n::seal_compile_result(std::move(r).value());
  });
  if (failure) raise_diagnostic(std::move(*failure));
  // Must come before take_text, which moves the text out of sealed.
  auto built = nv::i18n::build_compiled_catalog(sealed);
  if (!built) raise_diagnostic(std::move(built).error());
  return new_compiled_catalog(std::move(sealed).take_text(), std::move(built).value());
}

PyObject* compile_link_unit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  bind_fastcall(kLinkUnitSig, args, nargs, kwnames, a);
  CompilerValue& v = catalog_compiler_of(self);
  SharedBorrow borrow(self);
  nv::i18n::CompileRequest request = read_request(a[0]);
  // Refused before the lock is taken, so a request with even one link unit never reaches the
  // driver.
  if (!request.link_units.empty())
    raise_diagnostic(I18nDiagnostic::simple("I18N_LINK_UNIT_NESTED",
                                            "a package link unit must be compiled directly from authored catalogs"));
  std::optional<I18nDiagnostic> failure;
  std::string text = with_compiler_lock(v, [&](SourceCache& cache) {
    // Copied because request is moved into the driver below, while the unit still needs both lists
    // afterwards.
    std::vector<nv::i18n::PackageSpec> packages = request.packages;
    std::vector<nv::i18n::CatalogSpec> specs = request.catalogs;
    // The compiled value itself is not used; the compile serves as a check that must pass before a
    // unit is assembled.
    auto r = nv::i18n::run_catalog_compile(cache, std::move(request));
    if (!r) {
      failure = std::move(r).error();
      return std::string();
    }
    // Runs under the same lock hold as the compile, so a clear() from another thread cannot empty
    // the cache between the two steps.
    auto catalogs = nv::i18n::assemble_link_catalogs(cache, std::move(specs));
    if (!catalogs) {
      failure = std::move(catalogs).error();
      return std::string();
    }
    nv::i18n::LinkUnit unit;
    unit.packages = std::move(packages);
    unit.catalogs = std::move(catalogs).value();
    // Derived from the packages and catalogs, so both must be in place first and stay unchanged
    // afterwards.
    unit.revision = nv::i18n::link_unit_revision(unit.packages, unit.catalogs);
    std::string out;
    // An empty revision counts as a failure and skips the writer; both cases give the same
    // diagnostic.
    if (unit.revision.empty() || !nv::i18n::write_link_unit_json(unit, out)) {
      failure = I18nDiagnostic::simple("I18N_LINK_UNIT_JSON", "link unit could not be written");
      return std::string();
    }
    return out;
  });
  if (failure) raise_diagnostic(std::move(*failure));
  return new_str(text).release();
}

constexpr Param kAnalyzeParams[] = {{"path"}, {"source"}};
constexpr Signature kAnalyzeSig{"CatalogCompiler", "analyze_source", kAnalyzeParams};

// Runs without the compiler lock and never touches the cache.
PyObject* analyze_source(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  bind_fastcall(kAnalyzeSig, args, nargs, kwnames, a);
  // Called only for its receiver check; the returned value is not needed.
  catalog_compiler_of(self);
  SharedBorrow borrow(self);
  // The path is converted before the source, so when both are bad the path's error is the one
  // raised.
  std::string path = arg_str("path", a[0]);
  std::string source = arg_str("source", a[1]);
  auto r = nv::i18n::analyze_catalog_source(path, source);
  if (!r) raise_diagnostic(std::move(r).error());
  return new_str(r.value()).release();
}

// Registered directly as METH_NOARGS, without the fastcall_entry wrapper of the other methods, so
// it calls guard itself. A poisoned compiler refuses this call too: clearing does not make it
// usable again.
PyObject* clear(PyObject* self, PyObject*) {
  return guard([&] {
    CompilerValue& v = catalog_compiler_of(self);
    SharedBorrow borrow(self);
    with_compiler_lock(v, [](SourceCache& cache) {
      SourceCache taken;
      taken.swap(cache);
      // Release the cache's shares in key order, still under the lock.
      while (!taken.empty()) taken.erase(taken.begin());
      return 0;
    });
    Py_RETURN_NONE;
  });
}

template <PyObject* (*Impl)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
void* entry() {
  return reinterpret_cast<void*>(&fastcall_entry<Impl>);
}

// These flags must match the four-parameter signature that entry wraps; CPython picks its calling
// convention from them.
constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

PyTypeObject* build_compiler() {
  // The method table: compile, compile_link_unit, analyze_source, clear.
  return TypeBuilder("builtins.CatalogCompiler", sizeof(Object))
      .doc("CatalogCompiler()", "Stateful parser cache for one complete project catalog graph.")
      .slot(Py_tp_new, reinterpret_cast<void*>(compiler_new))
      .slot(Py_tp_dealloc, reinterpret_cast<void*>(dealloc_plain<CompilerValue>))
      .method("compile", entry<compile>(), kFast, "compile($self, request_json)\n--\n\n")
      .method("compile_link_unit", entry<compile_link_unit>(), kFast, "compile_link_unit($self, request_json)\n--\n\n")
      .method("analyze_source", entry<analyze_source>(), kFast, "analyze_source($self, path, source)\n--\n\n")
      .method("clear", reinterpret_cast<void*>(&clear), METH_NOARGS, "clear($self)\n--\n\n")
      .build();
}

}  // namespace

// The module setup and the receiver check share this one cell, so the class Python sees is the
// class that methods accept.
ClassCell& catalog_compiler_cell() {
  static ClassCell cell("CatalogCompiler", build_compiler);
  return cell;
}

// The reference points into the Python object and is valid only while self is alive.
CompilerValue& catalog_compiler_of(PyObject* self) {
  return cast_checked<CompilerValue>(self, catalog_compiler_cell().get(), "CatalogCompiler")->value;
}

}  // namespace nv::binding::i18n

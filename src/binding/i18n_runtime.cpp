// CompiledCatalog's message resolution and browser artifact methods:
// `browser_artifact_json`, `format`, `resolve_json`, `_resolve` and
// `resolve_rich_json`.  Each runs the class's method frame and one core of
// src/i18n/ over a view of the catalog.
#include "binding/i18n_compiled_catalog.h"
#include "binding/i18n_compiler.h"
#include "binding/runtime/registry.h"
#include "i18n/browser_artifact.h"
#include "i18n/resolve.h"

namespace nv::binding::i18n {

using namespace nv::py;
using nv::i18n::CatalogView;
using nv::i18n::CompiledCatalog;

using nv::i18n::catalog_view;

namespace {

constexpr Param kBrowserParams[] = {{"locale"}, {"request_json"}};
constexpr Signature kBrowserSig{"CompiledCatalog", "browser_artifact_json", kBrowserParams};

PyObject* browser_artifact_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return catalog_method<2>(kBrowserSig, self, args, nargs, kwnames, [&](const CompiledCatalog& cat, PyObject** a) {
    std::string_view locale = catalog_text_arg("locale", a[0]);
    std::string_view request = catalog_text_arg("request_json", a[1]);
    return text_result(nv::i18n::build_browser_artifact(catalog_view(cat), locale, request));
  });
}

constexpr Param kResolveParams[] = {{"locale"}, {"message_id"}, {"args_json", false}, {"attribute", false}};
constexpr Signature kFormatSig{"CompiledCatalog", "format", kResolveParams};
constexpr Signature kResolveJsonSig{"CompiledCatalog", "resolve_json", kResolveParams};
constexpr Signature kResolveSig{"CompiledCatalog", "_resolve", kResolveParams};

// Runs resolve_message with the frame's conversions; `shape` turns the
// resolution into the method's result.
template <class Shape>
PyObject* resolve_method(const Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames, Shape&& shape) {
  return catalog_method<4>(sig, self, args, nargs, kwnames, [&](const CompiledCatalog& cat, PyObject** a) {
    std::string_view locale = catalog_text_arg("locale", a[0]);
    std::string_view message_id = catalog_text_arg("message_id", a[1]);
    std::string_view args_json = a[2] ? catalog_text_arg("args_json", a[2]) : std::string_view("{}");
    std::optional<std::string_view> attribute = catalog_optional_text_arg("attribute", a[3]);
    auto r = nv::i18n::resolve_message(catalog_view(cat), locale, message_id, args_json, attribute);
    if (!r) raise_diagnostic(std::move(r).error());
    return shape(r.value());
  });
}

PyObject* format(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return resolve_method(kFormatSig, self, args, nargs, kwnames,
                        [](const nv::i18n::MessageResolution& r) { return new_str(r.text).release(); });
}

PyObject* resolve_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return resolve_method(kResolveJsonSig, self, args, nargs, kwnames, [](const nv::i18n::MessageResolution& r) {
    return new_str(nv::i18n::write_resolution_json(r)).release();
  });
}

PyObject* resolve(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return resolve_method(kResolveSig, self, args, nargs, kwnames, [](const nv::i18n::MessageResolution& r) {
    Ref text = new_str(r.text);
    Ref selected = new_str(r.selected_locale);
    return Ref::steal(PyTuple_Pack(3, text.get(), selected.get(), r.used_fallback ? Py_True : Py_False)).release();
  });
}

constexpr Param kRichParams[] = {{"locale"}, {"message_id"}, {"args_json"}, {"slot_names_json"}, {"attribute", false}};
constexpr Signature kRichSig{"CompiledCatalog", "resolve_rich_json", kRichParams};

PyObject* resolve_rich_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return catalog_method<5>(kRichSig, self, args, nargs, kwnames, [&](const CompiledCatalog& cat, PyObject** a) {
    std::string_view locale = catalog_text_arg("locale", a[0]);
    std::string_view message_id = catalog_text_arg("message_id", a[1]);
    std::string_view args_json = catalog_text_arg("args_json", a[2]);
    std::string_view slot_names = catalog_text_arg("slot_names_json", a[3]);
    std::optional<std::string_view> attribute = catalog_optional_text_arg("attribute", a[4]);
    static const nv::i18n::RandomSource kOsRandom = nv::i18n::os_random_bytes;
    return text_result(nv::i18n::resolve_rich_message(catalog_view(cat), locale, message_id, args_json, slot_names,
                                                      attribute, kOsRandom));
  });
}

template <PyObject* (*Impl)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
void* entry() {
  return reinterpret_cast<void*>(&fastcall_entry<Impl>);
}

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

}  // namespace

void add_browser_artifact_method(TypeBuilder& b) {
  b.method("browser_artifact_json", entry<browser_artifact_json>(), kFast,
           "browser_artifact_json($self, locale, request_json)\n--\n\n");
}

void add_resolution_methods(TypeBuilder& b) {
  b.method("format", entry<format>(), kFast, "format($self, locale, message_id, args_json=\"{}\", attribute=None)\n--\n\n");
  b.method("resolve_json", entry<resolve_json>(), kFast,
           "resolve_json($self, locale, message_id, args_json=\"{}\", attribute=None)\n--\n\n");
  b.method("_resolve", entry<resolve>(), kFast,
           "_resolve($self, locale, message_id, args_json=\"{}\", attribute=None)\n--\n\n");
  b.method("resolve_rich_json", entry<resolve_rich_json>(), kFast,
           "resolve_rich_json($self, locale, message_id, args_json, slot_names_json, attribute=None)\n--\n\n");
}

}  // namespace nv::binding::i18n

// The CompiledCatalog class: no constructor, three getters, `artifact_json`,
// and the method frame shared by the resolution, formatting and parsing
// methods.
#include "binding/i18n_compiled_catalog.h"

#include "binding/i18n_compiler.h"
#include "binding/i18n_number_methods.h"
#include "binding/i18n_temporal.h"
#include "binding/runtime/registry.h"

namespace nv::binding::i18n {

using namespace nv::py;
using nv::i18n::I18nDiagnostic;

namespace {

using Object = Boxed<CompiledCatalogValue>;

// The version is the constant 1, yet the object is still type-checked and borrowed like in the
// other getters, so a wrong self fails in the same way.
PyObject* get_schema_version(PyObject* self, void*) {
  return guard([&] {
    compiled_catalog_of(self);
    SharedBorrow borrow(self);
    return PyLong_FromLong(1);
  });
}

PyObject* get_revision(PyObject* self, void*) {
  return guard([&] {
    // The reference points into the object itself. The shared borrow taken next is held until the
    // new string has been made from it.
    const CompiledCatalogValue& v = compiled_catalog_of(self);
    SharedBorrow borrow(self);
    return new_str(v.catalog.revision).release();
  });
}

PyObject* get_formats_revision(PyObject* self, void*) {
  return guard([&] {
    const CompiledCatalogValue& v = compiled_catalog_of(self);
    SharedBorrow borrow(self);
    return new_str(v.catalog.formats_revision).release();
  });
}

// Returns the text stored with the catalog when the object was made; nothing is serialised again.
// The second parameter is unused because METH_NOARGS passes null there.
PyObject* artifact_json(PyObject* self, PyObject*) {
  return guard([&] {
    const CompiledCatalogValue& v = compiled_catalog_of(self);
    SharedBorrow borrow(self);
    return new_str(v.artifact_json.view()).release();
  });
}

// Picks the entry point for one implementation at compile time and erases its type for the method
// table. Since the type is lost, the compiler cannot check that the flags fit: methods made this
// way must be registered with kFast.
template <PyObject* (*Impl)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
void* fast() {
  return reinterpret_cast<void*>(&fastcall_entry<Impl>);
}

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

PyTypeObject* build_compiled_catalog_type() {
  // The method table, in the class's order: artifact_json,
  // browser_artifact_json, browser_parser_artifact_json, format,
  // resolve_json, _resolve, resolve_rich_json, format_number,
  // parse_number_json, format_percent, parse_percent_json, format_currency,
  // format_date, parse_date_json, parse_date_segments_json, format_time,
  // parse_time_json, parse_time_segments_json, format_datetime,
  // parse_datetime_json, parse_datetime_segments_json,
  // format_relative_time, format_list, format_unit.  Methods are added
  // here, at their places, as their cores arrive.
  TypeBuilder b("builtins.CompiledCatalog", sizeof(Object));
  // Python code cannot call the class to make an instance; objects come from new_compiled_catalog.
  // The flags given here also leave out Py_TPFLAGS_BASETYPE, which is what would permit
  // subclassing.
  b.doc("", "Immutable checked project catalog and runtime.")
      .flags(Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION)
      .slot(Py_tp_dealloc, reinterpret_cast<void*>(dealloc_plain<CompiledCatalogValue>))
      .getter("schema_version", get_schema_version)
      .getter("revision", get_revision)
      .getter("formats_revision", get_formats_revision)
      .method("artifact_json", reinterpret_cast<void*>(&artifact_json), METH_NOARGS, "artifact_json($self)\n--\n\n");
  // The chain is broken where a helper adds its own methods, so that these land at their places in
  // the order listed above.
  add_browser_artifact_method(b);
  b.method("browser_parser_artifact_json", fast<catalog_browser_parser_artifact_json>(), kFast,
           kBrowserParserArtifactJsonDoc);
  add_resolution_methods(b);
  b.method("format_number", fast<catalog_format_number>(), kFast, kFormatNumberDoc)
      .method("parse_number_json", fast<catalog_parse_number_json>(), kFast, kParseNumberJsonDoc)
      .method("format_percent", fast<catalog_format_percent>(), kFast, kFormatPercentDoc)
      .method("parse_percent_json", fast<catalog_parse_percent_json>(), kFast, kParsePercentJsonDoc)
      .method("format_currency", fast<catalog_format_currency>(), kFast, kFormatCurrencyDoc);
  add_temporal_methods(b);
  b.method("format_relative_time", fast<catalog_format_relative_time>(), kFast, kFormatRelativeTimeDoc)
      .method("format_list", fast<catalog_format_list>(), kFast, kFormatListDoc)
      .method("format_unit", fast<catalog_format_unit>(), kFast, kFormatUnitDoc);
  return b.build();
}

}  // namespace

ClassCell& compiled_catalog_cell() {
  // The cell is made on the first call, and C++ makes that initialisation happen once even when
  // threads race for it. It is given the build function, not a finished type.
  static ClassCell cell("CompiledCatalog", build_compiled_catalog_type);
  return cell;
}

// The check comes with the access, so methods use this instead of unboxing self directly. The
// reference is valid only while self is alive.
const CompiledCatalogValue& compiled_catalog_of(PyObject* self) {
  return cast_checked<CompiledCatalogValue>(self, compiled_catalog_cell().get(), "CompiledCatalog")->value;
}

void FixedTexts::release() noexcept {
  // Slots whose text was never asked for are still null, hence the XDECREF. Relaxed loads are
  // enough only if no other thread is using the table any more. Afterwards the size is 0, so get()
  // returns null and a second release does nothing.
  for (size_t i = 0; i < size_; ++i) Py_XDECREF(slots_[i].load(std::memory_order_relaxed));
  slots_.reset();
  size_ = 0;
}

// Returns a reference borrowed from the table: the caller must take its own to keep or return the
// object. Null for a number out of range comes without a Python exception.
PyObject* FixedTexts::get(size_t number, std::string_view text) const {
  if (number >= size_) return nullptr;
  std::atomic<PyObject*>& slot = slots_[number];
  // The acquire load pairs with the exchange below, so a thread that sees the pointer also sees
  // the finished string. Once a slot is filled, text is ignored, so a number must go with the same
  // text each time.
  if (PyObject* kept = slot.load(std::memory_order_acquire)) return kept;
  Ref made = new_str(text);
  PyObject* expected = nullptr;
  // Another thread may have made it first: its object is the one kept.
  if (slot.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) return made.release();
  // The failed exchange has put the winner's pointer into expected, and the Ref drops the string
  // made here in vain.
  return expected;
}

PyObject* new_compiled_catalog(nv::i18n::DocumentText text, nv::i18n::CompiledCatalog catalog) {
  // The value goes in with no index and no fixed texts. The Ref owns the object during the steps
  // below, so a throw while the index is built frees it.
  Ref object = Ref::steal(
      new_boxed(compiled_catalog_cell().get(), CompiledCatalogValue{std::move(text), std::move(catalog), nullptr, {}}));
  // Built over the catalog in its final place, which it borrows from.
  CompiledCatalogValue& value = boxed<CompiledCatalogValue>(object.get())->value;
  value.index = std::make_unique<const nv::i18n::OutputIndex>(nv::i18n::catalog_view(value.catalog));
  // One slot for each index entry, so this has to follow the building of the index.
  value.fixed_texts = FixedTexts(value.index->size());
  return object.release();
}

std::string_view catalog_text_arg(const char* name, PyObject* obj) {
  return with_argument(name, [&] { return str_view(obj); });
}

std::optional<std::string_view> catalog_optional_text_arg(const char* name, PyObject* obj) {
  // Only absent and None mean "no value"; other objects, an empty str included, go through the
  // normal conversion.
  if (!obj || obj == Py_None) return std::nullopt;
  return catalog_text_arg(name, obj);
}

I18nDiagnostic failure_diagnostic(const nv::locale::I18nFailure& f) { return I18nDiagnostic::simple(f.code, f.message); }

PyObject* text_result(Result<std::string, I18nDiagnostic> r) {
  // Failure leaves through raise_diagnostic, so value() is reached only when the result holds a
  // text.
  if (!r) raise_diagnostic(std::move(r).error());
  return new_str(r.value()).release();
}

PyObject* text_result(Result<std::string, nv::locale::I18nFailure> r) {
  // A locale failure carries just a code and a message. It is turned into a diagnostic first, so
  // both overloads raise in the same way.
  if (!r) raise_diagnostic(failure_diagnostic(r.error()));
  return new_str(r.value()).release();
}

}  // namespace nv::binding::i18n

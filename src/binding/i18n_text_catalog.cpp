// The TextCatalog class: constructor, `entries`, `format` and the `origin`
// property.  Failures are raised as ValueError with the catalog's message.
#include "binding/i18n_text_catalog.h"

#include "binding/runtime/args.h"
#include "binding/runtime/registry.h"
#include "i18n/text_catalog.h"

namespace nv::binding::i18n {

using namespace nv::py;
using nv::i18n::TextCatalogValue;

namespace {

using Object = Boxed<TextCatalogValue>;

// Wraps a catalog value, built in the constructor from three strings, as a Python object whose
// methods only read it. Each reader first goes through text_catalog_of, which checks the object
// against the type held by the class cell, and then keeps a SharedBorrow while it copies text out
// into new Python objects. The type itself comes from build_text_catalog_type, which the cell
// receives as its builder.
TextCatalogValue& text_catalog_of(PyObject* self) {
  return cast_checked<TextCatalogValue>(self, text_catalog_cell().get(), "TextCatalog")->value;
}

constexpr Param kNewParams[] = {{"locale"}, {"source"}, {"origin"}};
constexpr Signature kNewSig{nullptr, "TextCatalog", kNewParams};

PyObject* text_catalog_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&] {
    PyObject* a[3];
    bind_tuple(kNewSig, args, kwargs, a);
    std::string_view locale = with_argument("locale", [&] { return str_view(a[0]); });
    std::string_view source = with_argument("source", [&] { return str_view(a[1]); });
    std::string_view origin = with_argument("origin", [&] { return str_view(a[2]); });
    // The result is tested before any object is boxed, so a source that fails to build raises
    // ValueError and no TextCatalog exists for it.
    auto built = nv::i18n::build_text_catalog(locale, source, origin);
    if (!built) raise(PyExc_ValueError, built.error().message());
    return new_boxed(type, std::move(built).value());
  });
}

constexpr Param kFormatParams[] = {{"message_id"}, {"attribute", false}};
constexpr Signature kFormatSig{"TextCatalog", "format", kFormatParams};

PyObject* format(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  bind_fastcall(kFormatSig, args, nargs, kwnames, a);
  const TextCatalogValue& v = text_catalog_of(self);
  SharedBorrow borrow(self);
  std::string_view id = with_argument("message_id", [&] { return str_view(a[0]); });
  std::optional<std::string_view> attribute;
  // A null slot and an explicit None both leave the optional empty, so the two ask for the same
  // text. An empty string is neither and is passed on as an attribute.
  if (a[1] && a[1] != Py_None) attribute = with_argument("attribute", [&] { return str_view(a[1]); });
  auto text = v.format(id, attribute);
  if (!text) raise(PyExc_ValueError, text.error().message());
  return new_str(text.value()).release();
}

PyObject* entries(PyObject* self, PyObject*) {
  return guard([&] {
    const TextCatalogValue& v = text_catalog_of(self);
    SharedBorrow borrow(self);
    Ref list = Ref::steal(PyList_New(0));
    // Each message becomes a tuple of id, has_value and attribute names: one without a value but
    // with attributes a and b gives (id, False, ["a", "b"]).
    for (const auto& [id, e] : v.messages) {
      Ref names = Ref::steal(PyList_New(static_cast<Py_ssize_t>(e.attributes.size())));
      // The list was created at full length with empty slots, and PyList_SET_ITEM takes over the
      // reference it is given, hence release().
      for (size_t i = 0; i < e.attributes.size(); ++i)
        PyList_SET_ITEM(names.get(), static_cast<Py_ssize_t>(i), new_str(e.attributes[i]).release());
      // PyTuple_Pack takes references of its own, so the temporaries may drop theirs at the end of
      // the statement.
      Ref item = Ref::steal(PyTuple_Pack(3, new_str(id).get(), new_bool(e.has_value).get(), names.get()));
      check(PyList_Append(list.get(), item.get()) == 0);
    }
    return list.release();
  });
}

PyObject* get_origin(PyObject* self, void*) {
  return guard([&] {
    const TextCatalogValue& v = text_catalog_of(self);
    SharedBorrow borrow(self);
    return new_str(v.origin).release();
  });
}

PyTypeObject* build_text_catalog_type() {
  return TypeBuilder("builtins.TextCatalog", sizeof(Object))
      .doc("TextCatalog(locale, source, origin)", "A checked expression-free source unit kept for compatibility.")
      .slot(Py_tp_new, reinterpret_cast<void*>(text_catalog_new))
      .slot(Py_tp_dealloc, reinterpret_cast<void*>(dealloc_plain<TextCatalogValue>))
      .method("entries", reinterpret_cast<void*>(&entries), METH_NOARGS, "entries($self)\n--\n\n")
      .method("format", reinterpret_cast<void*>(&fastcall_entry<format>), METH_FASTCALL | METH_KEYWORDS,
              "format($self, message_id, attribute=None)\n--\n\n")
      .getter("origin", get_origin)
      .build();
}

}  // namespace

ClassCell& text_catalog_cell() {
  // The cell is a function-local static, set up on the first call and shared by later ones.
  static ClassCell cell("TextCatalog", build_text_catalog_type);
  return cell;
}

}  // namespace nv::binding::i18n

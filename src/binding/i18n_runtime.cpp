// CompiledCatalog's message resolution and browser artifact methods:
// `browser_artifact_json`, `format`, `resolve_json`, `_resolve` and
// `resolve_rich_json`.  Each runs the class's method frame and one core of
// src/i18n/ over a view of the catalog.
#include "binding/i18n_compiled_catalog.h"

#include <cstring>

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
// A new `str` from the UTF-8 text of a resolution, built in one decoding
// pass into a string of the right width (the interpreter's decoder widens
// its buffer step by step when it meets the isolation marks that formatted
// arguments carry).  Text that is not well-formed UTF-8, or that needs four
// bytes per character, is left to the interpreter's decoder.
// The length of the run of ASCII bytes at `p`, eight at a time.
size_t ascii_run(const unsigned char* p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ull) break;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

template <class Unit>
void write_units(const unsigned char* p, size_t n, Unit* out) {
  for (size_t j = 0; j < n;) {
    unsigned char c = p[j];
    if (c < 0x80) {
      size_t run = ascii_run(p + j, n - j);
      if constexpr (sizeof(Unit) == 1) {
        std::memcpy(out, p + j, run);
        out += run;
      } else {
        for (size_t k = 0; k < run; ++k) *out++ = p[j + k];
      }
      j += run;
    } else if (c < 0xE0) {
      *out++ = static_cast<Unit>(((c & 0x1Fu) << 6) | (p[j + 1] & 0x3Fu));
      j += 2;
    } else {
      *out++ = static_cast<Unit>(((c & 0x0Fu) << 12) | ((p[j + 1] & 0x3Fu) << 6) | (p[j + 2] & 0x3Fu));
      j += 3;
    }
  }
}

// Up to this many characters are decoded on the stack in one pass, then
// copied into a `str` of the final width.
constexpr size_t kStackUnits = 512;

Ref text_to_str(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = ascii_run(p, n);
  if (i == n) {
    // ASCII: one byte a character, copied as it is.
    Ref out = Ref::steal(PyUnicode_New(static_cast<Py_ssize_t>(n), 0x7F));
    if (!out) throw PyErrSet{};
    std::memcpy(PyUnicode_1BYTE_DATA(out.get()), p, n);
    return out;
  }
  if (n <= kStackUnits) {
    // One pass: every character of one to three bytes into 16-bit units,
    // checking the form as it goes; anything else is left to the
    // interpreter's decoder.
    uint16_t units[kStackUnits];
    for (size_t k = 0; k < i; ++k) units[k] = p[k];
    size_t chars = i;
    uint32_t widest = 0x7F;
    for (size_t j = i; j < n;) {
      unsigned char c = p[j];
      if (c < 0x80) {
        // A run of ASCII widened in one loop.
        size_t run = ascii_run(p + j, n - j);
        for (size_t k = 0; k < run; ++k) units[chars + k] = p[j + k];
        chars += run;
        j += run;
      } else if (c >= 0xC2 && c <= 0xDF) {
        if (j + 1 >= n || (p[j + 1] & 0xC0) != 0x80) return new_str(text);
        uint32_t cp = ((c & 0x1Fu) << 6) | (p[j + 1] & 0x3Fu);
        widest = cp > widest ? cp : widest;
        units[chars++] = static_cast<uint16_t>(cp);
        j += 2;
      } else if (c >= 0xE0 && c <= 0xEF) {
        if (j + 2 >= n || (p[j + 1] & 0xC0) != 0x80 || (p[j + 2] & 0xC0) != 0x80) return new_str(text);
        uint32_t cp = ((c & 0x0Fu) << 12) | ((p[j + 1] & 0x3Fu) << 6) | (p[j + 2] & 0x3Fu);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return new_str(text);
        widest = cp > widest ? cp : widest;
        units[chars++] = static_cast<uint16_t>(cp);
        j += 3;
      } else {
        return new_str(text);
      }
    }
    Ref out = Ref::steal(PyUnicode_New(static_cast<Py_ssize_t>(chars), widest));
    if (!out) throw PyErrSet{};
    if (widest < 0x100) {
      Py_UCS1* d = PyUnicode_1BYTE_DATA(out.get());
      for (size_t k = 0; k < chars; ++k) d[k] = static_cast<Py_UCS1>(units[k]);
    } else {
      std::memcpy(PyUnicode_2BYTE_DATA(out.get()), units, chars * sizeof(uint16_t));
    }
    return out;
  }
  // Count the characters and find the widest, checking the form; only one
  // to three bytes per character are taken here.
  size_t chars = i;
  uint32_t widest = 0x7F;
  for (size_t j = i; j < n;) {
    unsigned char c = p[j];
    if (c < 0x80) {
      size_t run = ascii_run(p + j, n - j);
      j += run;
      chars += run;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (j + 1 >= n || (p[j + 1] & 0xC0) != 0x80) return new_str(text);
      uint32_t cp = ((c & 0x1Fu) << 6) | (p[j + 1] & 0x3Fu);
      if (cp > widest) widest = cp;
      j += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (j + 2 >= n || (p[j + 1] & 0xC0) != 0x80 || (p[j + 2] & 0xC0) != 0x80) return new_str(text);
      uint32_t cp = ((c & 0x0Fu) << 12) | ((p[j + 1] & 0x3Fu) << 6) | (p[j + 2] & 0x3Fu);
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return new_str(text);
      if (cp > widest) widest = cp;
      j += 3;
    } else {
      return new_str(text);
    }
    ++chars;
  }
  Ref out = Ref::steal(PyUnicode_New(static_cast<Py_ssize_t>(chars), widest));
  if (!out) throw PyErrSet{};
  if (widest < 0x100) {
    std::memcpy(PyUnicode_1BYTE_DATA(out.get()), p, i);
    write_units(p + i, n - i, PyUnicode_1BYTE_DATA(out.get()) + i);
  } else {
    Py_UCS2* d = PyUnicode_2BYTE_DATA(out.get());
    for (size_t k = 0; k < i; ++k) d[k] = p[k];
    write_units(p + i, n - i, d + i);
  }
  return out;
}

// The characters and the widest code point of well-formed UTF-8.
void utf8_extent(const unsigned char* p, size_t n, size_t& chars, uint32_t& widest) {
  size_t i = ascii_run(p, n);
  chars = i;
  widest = i ? 0x7F : 0;
  while (i < n) {
    unsigned char c = p[i];
    uint32_t cp;
    size_t len;
    if (c < 0x80) {
      size_t run = ascii_run(p + i, n - i);
      chars += run;
      i += run;
      widest = widest < 0x7F ? 0x7F : widest;
      continue;
    } else if (c < 0xE0) {
      cp = ((c & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu);
      len = 2;
    } else if (c < 0xF0) {
      cp = ((c & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
      len = 3;
    } else {
      cp = 0x10000;  // beyond two bytes a character; the exact value does not matter
      len = 4;
    }
    widest = cp > widest ? cp : widest;
    ++chars;
    i += len;
  }
}

// Well-formed UTF-8 of characters below U+10000 into 16-bit units; returns
// the end of what it wrote.
Py_UCS2* put_units(const unsigned char* p, size_t n, Py_UCS2* d) {
  for (size_t j = 0; j < n;) {
    unsigned char c = p[j];
    if (c < 0x80) {
      size_t run = ascii_run(p + j, n - j);
      for (size_t k = 0; k < run; ++k) d[k] = p[j + k];
      d += run;
      j += run;
    } else if (c < 0xE0) {
      *d++ = static_cast<Py_UCS2>(((c & 0x1Fu) << 6) | (p[j + 1] & 0x3Fu));
      j += 2;
    } else {
      *d++ = static_cast<Py_UCS2>(((c & 0x0Fu) << 12) | ((p[j + 1] & 0x3Fu) << 6) | (p[j + 2] & 0x3Fu));
      j += 3;
    }
  }
  return d;
}

// The `str` of an output with flat pieces, written at its final width from
// the pieces and the argument values (each between U+2068 and U+2069, as
// NUVIO_TEXT writes them); null when a character needs more than two bytes
// (then the text is formatted as usual).
Ref flat_text_to_str(const nv::i18n::IndexedOutput& o, const std::string_view* values) {
  size_t chars = 0;
  uint32_t widest = 0x2069;
  for (const auto& piece : o.flat_pieces) {
    if (piece.param < 0) {
      chars += piece.chars;
      widest = piece.widest > widest ? piece.widest : widest;
      continue;
    }
    std::string_view v = values[piece.param];
    const auto* vp = reinterpret_cast<const unsigned char*>(v.data());
    if (ascii_run(vp, v.size()) == v.size()) {
      chars += v.size() + 2;
      continue;
    }
    size_t c;
    uint32_t w;
    utf8_extent(vp, v.size(), c, w);
    chars += c + 2;
    widest = w > widest ? w : widest;
  }
  if (widest > 0xFFFF) return Ref();
  Ref out = Ref::steal(PyUnicode_New(static_cast<Py_ssize_t>(chars), widest));
  if (!out) throw PyErrSet{};
  Py_UCS2* d = PyUnicode_2BYTE_DATA(out.get());
  for (const auto& piece : o.flat_pieces) {
    if (piece.param < 0) {
      if (piece.units.size() == piece.chars) {
        std::memcpy(d, piece.units.data(), piece.chars * sizeof(Py_UCS2));
        d += piece.chars;
      } else {
        d = put_units(reinterpret_cast<const unsigned char*>(piece.text.data()), piece.text.size(), d);
      }
      continue;
    }
    std::string_view v = values[piece.param];
    *d++ = 0x2068;
    d = put_units(reinterpret_cast<const unsigned char*>(v.data()), v.size(), d);
    *d++ = 0x2069;
  }
  return out;
}

// The class's frame, over the whole value (the resolution methods read the
// catalog's output index too).
template <size_t N, class F>
PyObject* indexed_method(const Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames, F&& body) {
  PyObject* a[N] = {};
  bind_fastcall(sig, args, nargs, kwnames, a);
  const CompiledCatalogValue& v = compiled_catalog_of(self);
  SharedBorrow borrow(self);
  return body(catalog_view(v.catalog, v.index.get()), a, v);
}

// The text of a resolution as `str`: the catalog's own object for a fixed
// text.
Ref resolution_text(const nv::i18n::MessageResolution& r, const CompiledCatalogValue& v) {
  if (r.catalog_text) {
    if (PyObject* fixed = v.fixed_texts.get(r.catalog_text_output, *r.catalog_text)) return Ref::borrow(fixed);
  }
  return text_to_str(r.text_view());
}

template <class Shape>
PyObject* resolve_method(const Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames, Shape&& shape) {
  return indexed_method<4>(sig, self, args, nargs, kwnames,
                           [&](const CatalogView& view, PyObject** a, const CompiledCatalogValue& value) {
    std::string_view locale = catalog_text_arg("locale", a[0]);
    std::string_view message_id = catalog_text_arg("message_id", a[1]);
    std::string_view args_json = a[2] ? catalog_text_arg("args_json", a[2]) : std::string_view("{}");
    std::optional<std::string_view> attribute = catalog_optional_text_arg("attribute", a[3]);
    auto r = nv::i18n::resolve_message_borrowed(view, locale, message_id, args_json, attribute);
    if (!r) raise_diagnostic(std::move(r).error());
    return shape(r.value(), value);
  });
}

// The UTF-8 view of an exact `str` that converts without error, or false
// (the general frame then converts it, or raises).
inline bool exact_text(PyObject* o, std::string_view& out) {
  if (!PyUnicode_CheckExact(o)) return false;
  if (PyUnicode_IS_COMPACT_ASCII(o)) {
    out = std::string_view(static_cast<const char*>(PyUnicode_DATA(o)), static_cast<size_t>(PyUnicode_GET_LENGTH(o)));
    return true;
  }
  Py_ssize_t n = 0;
  const char* u = PyUnicode_AsUTF8AndSize(o, &n);
  if (!u) {
    PyErr_Clear();
    return false;
  }
  out = std::string_view(u, static_cast<size_t>(n));
  return true;
}

// `format` called positionally on the class itself with `str` arguments
// and no attribute, for an output of the index whose resolution succeeds:
// the text without the general frame.  Null, with no error set, for
// anything else; the general frame then does all of it again and raises
// what it raises.
constexpr size_t kFlatParams = 16;

PyObject* format_direct(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const size_t n = static_cast<size_t>(PyVectorcall_NARGS(nargs));
  if (kwnames || n < 2 || n > 4 || Py_TYPE(self) != compiled_catalog_cell().get()) return nullptr;
  if (n == 4 && args[3] != Py_None) return nullptr;
  std::string_view locale, message_id, args_json = "{}";
  if (!exact_text(args[0], locale) || !exact_text(args[1], message_id) || (n >= 3 && !exact_text(args[2], args_json)))
    return nullptr;
  // The receiver's class was checked above.
  const CompiledCatalogValue& v = boxed<CompiledCatalogValue>(self)->value;
  SharedBorrow borrow(self);
  const nv::i18n::IndexedOutput* o = v.index->find(locale, message_id, nullptr);
  if (!o) return nullptr;
  if (o->flat && o->params.size() <= kFlatParams) {
    std::string_view values[kFlatParams];
    if (nv::i18n::flat_arguments(*o, args_json, values)) {
      if (Ref text = flat_text_to_str(*o, values)) return text.release();
    }
  }
  std::string own;
  std::string_view text;
  if (!nv::i18n::format_indexed(*o, args_json, own, text)) return nullptr;
  if (o->text_only) {
    if (PyObject* fixed = v.fixed_texts.get(o->number, o->text)) return Ref::borrow(fixed).release();
  }
  return text_to_str(text).release();
}

PyObject* format(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (PyObject* done = format_direct(self, args, nargs, kwnames)) return done;
  return resolve_method(kFormatSig, self, args, nargs, kwnames,
                        [](const nv::i18n::MessageResolution& r, const CompiledCatalogValue& v) {
                          return resolution_text(r, v).release();
                        });
}

PyObject* resolve_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return resolve_method(kResolveJsonSig, self, args, nargs, kwnames, [](const nv::i18n::MessageResolution& r, const CompiledCatalogValue&) {
    return new_str(nv::i18n::write_resolution_json(r)).release();
  });
}

PyObject* resolve(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return resolve_method(kResolveSig, self, args, nargs, kwnames, [](const nv::i18n::MessageResolution& r, const CompiledCatalogValue& v) {
    Ref text = resolution_text(r, v);
    Ref selected = new_str(r.selected_locale);
    return Ref::steal(PyTuple_Pack(3, text.get(), selected.get(), r.used_fallback ? Py_True : Py_False)).release();
  });
}

constexpr Param kRichParams[] = {{"locale"}, {"message_id"}, {"args_json"}, {"slot_names_json"}, {"attribute", false}};
constexpr Signature kRichSig{"CompiledCatalog", "resolve_rich_json", kRichParams};

PyObject* resolve_rich_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return indexed_method<5>(kRichSig, self, args, nargs, kwnames,
                           [&](const CatalogView& view, PyObject** a, const CompiledCatalogValue&) {
    std::string_view locale = catalog_text_arg("locale", a[0]);
    std::string_view message_id = catalog_text_arg("message_id", a[1]);
    std::string_view args_json = catalog_text_arg("args_json", a[2]);
    std::string_view slot_names = catalog_text_arg("slot_names_json", a[3]);
    std::optional<std::string_view> attribute = catalog_optional_text_arg("attribute", a[4]);
    static const nv::i18n::RandomSource kOsRandom = nv::i18n::os_random_bytes;
    auto r = nv::i18n::resolve_rich_message_borrowed(view, locale, message_id, args_json, slot_names, attribute,
                                                     kOsRandom);
    if (!r) raise_diagnostic(std::move(r).error());
    return text_to_str(r.value()).release();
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

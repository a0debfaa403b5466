// CompiledCatalog methods over the locale number cores: every body binds and
// converts its arguments in the catalog frame, looks the profile up in the
// catalog's registry by the exact bytes of its name, and hands the rest to
// the core, whose failure the frame raises as I18nCompileError.
#include "binding/i18n_number_methods.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "binding/i18n_compiled_catalog.h"
#include "locale/number_parse.h"
#include "locale/text_format.h"

namespace nv::binding::i18n {

using namespace nv::py;
using nv::i18n::CompiledCatalog;
namespace loc = nv::locale;

namespace {

constexpr Param kLocaleParams[] = {{"locale"}};
constexpr Param kValueParams[] = {{"locale"}, {"profile"}, {"value"}};
constexpr Param kInputParams[] = {{"locale"}, {"profile"}, {"input"}};
constexpr Param kCurrencyParams[] = {{"locale"}, {"profile"}, {"value"}, {"currency"}};
constexpr Param kUnitParams[] = {{"locale"}, {"profile"}, {"value"}, {"unit"}};
constexpr Param kListParams[] = {{"locale"}, {"profile"}, {"values"}};

constexpr Signature kBrowserParserSig{"CompiledCatalog", "browser_parser_artifact_json", kLocaleParams};
constexpr Signature kFormatNumberSig{"CompiledCatalog", "format_number", kValueParams};
constexpr Signature kParseNumberSig{"CompiledCatalog", "parse_number_json", kInputParams};
constexpr Signature kFormatPercentSig{"CompiledCatalog", "format_percent", kValueParams};
constexpr Signature kParsePercentSig{"CompiledCatalog", "parse_percent_json", kInputParams};
constexpr Signature kFormatCurrencySig{"CompiledCatalog", "format_currency", kCurrencyParams};
constexpr Signature kRelativeTimeSig{"CompiledCatalog", "format_relative_time", kUnitParams};
constexpr Signature kFormatListSig{"CompiledCatalog", "format_list", kListParams};
constexpr Signature kFormatUnitSig{"CompiledCatalog", "format_unit", kUnitParams};

// The registry's option enums and the cores' enums are kept apart (the
// registry is read by the document layer); these map one onto the other.
loc::NumberNotation core_notation(nv::i18n::NumberNotation n) {
  return n == nv::i18n::NumberNotation::DecimalOrScientific ? loc::NumberNotation::DecimalOrScientific
                                                            : loc::NumberNotation::Decimal;
}
loc::PercentAffixMode core_affix(nv::i18n::PercentAffixMode m) {
  return m == nv::i18n::PercentAffixMode::Omit ? loc::PercentAffixMode::Omit : loc::PercentAffixMode::Required;
}
loc::ListKind core_list_kind(nv::i18n::ListKind k) {
  return k == nv::i18n::ListKind::Or ? loc::ListKind::Or : loc::ListKind::And;
}
loc::ListLength core_list_length(nv::i18n::ListLength l) {
  switch (l) {
    case nv::i18n::ListLength::Short: return loc::ListLength::Short;
    case nv::i18n::ListLength::Narrow: return loc::ListLength::Narrow;
    default: return loc::ListLength::Wide;
  }
}
loc::UnitWidth core_unit_width(nv::i18n::UnitWidth w) {
  switch (w) {
    case nv::i18n::UnitWidth::Short: return loc::UnitWidth::Short;
    case nv::i18n::UnitWidth::Narrow: return loc::UnitWidth::Narrow;
    default: return loc::UnitWidth::Long;
  }
}

// Runs `then(profile)` with the profile found in `profiles`, or raises the
// lookup failure.
template <class Map, class F>
PyObject* with_profile(const Map& profiles, const char* kind, std::string_view name, F&& then) {
  auto found = loc::lookup_profile(profiles, kind, name);
  if (!found) return text_result(Result<std::string, loc::I18nFailure>(Err{std::move(found).error()}));
  return text_result(then(*found.value()));
}

// A text argument as catalog_text_arg reads it; an exact ASCII str (most
// locale tags, profile names and values) is its own UTF-8, read in place.
inline std::string_view text_arg(const char* name, PyObject* obj) {
  if (PyUnicode_CheckExact(obj) && PyUnicode_IS_COMPACT_ASCII(obj))
    return {reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(obj)), static_cast<size_t>(PyUnicode_GET_LENGTH(obj))};
  return catalog_text_arg(name, obj);
}

// The same for an item of a list argument (str_view's checks and texts).
inline std::string_view item_text(PyObject* obj) {
  if (PyUnicode_CheckExact(obj) && PyUnicode_IS_COMPACT_ASCII(obj))
    return {reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(obj)), static_cast<size_t>(PyUnicode_GET_LENGTH(obj))};
  return str_view(obj);
}

// Decodes UTF-8 into exactly `cap` characters of type T; false when the
// text is not valid UTF-8 (or does not fit).
template <class T>
bool decode_utf8_into(T* dst, size_t cap, const unsigned char* s, size_t n) {
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  size_t k = 0;
  for (size_t i = 0; i < n;) {
    if (k == cap) return false;
    unsigned char c = s[i];
    Py_UCS4 cp;
    if (c < 0x80) {
      cp = c;
      i += 1;
    } else if (c >= 0xC2 && c < 0xE0) {
      if (i + 1 >= n || !cont(s[i + 1])) return false;
      cp = (Py_UCS4(c & 0x1F) << 6) | (s[i + 1] & 0x3F);
      i += 2;
    } else if (c >= 0xE0 && c < 0xF0) {
      if (i + 2 >= n || !cont(s[i + 1]) || !cont(s[i + 2])) return false;
      cp = (Py_UCS4(c & 0x0F) << 12) | (Py_UCS4(s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (i + 3 >= n || !cont(s[i + 1]) || !cont(s[i + 2]) || !cont(s[i + 3])) return false;
      cp = (Py_UCS4(c & 0x07) << 18) | (Py_UCS4(s[i + 1] & 0x3F) << 12) | (Py_UCS4(s[i + 2] & 0x3F) << 6) |
           (s[i + 3] & 0x3F);
      if (cp < 0x10000 || cp > 0x10FFFF) return false;
      i += 4;
    } else {
      return false;
    }
    if (cp > static_cast<Py_UCS4>(std::numeric_limits<T>::max())) return false;
    dst[k++] = static_cast<T>(cp);
  }
  return k == cap;
}

// A str of the UTF-8 text the cores wrote, built in one allocation: the
// bytes give the length and the widest lead byte the widest character (so
// the str has the kind CPython would give it), then the characters are
// written straight into it.  Text that is not valid UTF-8 goes to
// CPython's decoder (and its error).
PyObject* str_of_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  {
    uint64_t high = 0;  // an ASCII text (most results) is copied as it is
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      high |= w;
    }
    for (; i < n; ++i) high |= s[i];
    if (!(high & kHigh)) {
      PyObject* out = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
      if (out && n) std::memcpy(PyUnicode_1BYTE_DATA(out), s, n);
      return out;
    }
  }
  // Eight bytes at a time: the continuation bytes (10xxxxxx), and whether
  // any byte is 0xC4 or above (a character above U+00FF) or 0xF0 or above
  // (one above U+FFFF).
  uint64_t above_latin1 = 0, above_bmp = 0;
  size_t continuation = 0;
  auto word = [&](uint64_t w) {
    uint64_t lead2 = w & (w << 1);  // bit 7: the byte starts with 11
    // One bit per continuation byte, summed into the top byte.
    continuation += static_cast<size_t>((((w & ~(w << 1) & kHigh) >> 7) * 0x0101010101010101ull) >> 56);
    above_latin1 |= lead2 & ((w << 2) | (w << 3) | (w << 4) | (w << 5));
    above_bmp |= lead2 & (w << 2) & (w << 3);
  };
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    word(w);
  }
  if (i < n) {
    uint64_t w = 0;
    std::memcpy(&w, s + i, n - i);
    word(w);
  }
  size_t chars = n - continuation;
  Py_UCS4 maxchar = (above_bmp & kHigh) ? 0x10FFFF : (above_latin1 & kHigh) ? 0xFFFF : 0xFF;
  PyObject* out = PyUnicode_New(static_cast<Py_ssize_t>(chars), maxchar);
  if (!out) return nullptr;
  bool ok = false;
  switch (PyUnicode_KIND(out)) {
    case PyUnicode_1BYTE_KIND: ok = decode_utf8_into(PyUnicode_1BYTE_DATA(out), chars, s, n); break;
    case PyUnicode_2BYTE_KIND: ok = decode_utf8_into(PyUnicode_2BYTE_DATA(out), chars, s, n); break;
    default: ok = decode_utf8_into(PyUnicode_4BYTE_DATA(out), chars, s, n); break;
  }
  if (ok) return out;
  Py_DECREF(out);
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(n), nullptr);
}

// Runs `build(buffer)` over a per-thread buffer reused from call to call
// and returns the text it wrote as a str, or raises its failure.  No
// Python code runs while the buffer is in use; a large text's storage is
// released afterwards rather than kept by the thread.
template <class Build>
PyObject* buffered_text_result(Build&& build) {
  thread_local std::string buffer;
  buffer.clear();
  Result<Unit, loc::I18nFailure> r = build(buffer);
  if (!r) return text_result(Result<std::string, loc::I18nFailure>(Err{std::move(r).error()}));
  Ref out = Ref::steal_or_null(str_of_utf8(buffer));
  if (buffer.capacity() > 4096) std::string().swap(buffer);
  if (!out) throw PyErrSet{};
  return out.release();
}

// Runs `build(buffer, profile)` with the profile found in `profiles`, as
// with_profile does, writing into the per-thread buffer.
template <class Map, class F>
PyObject* with_profile_buffered(const Map& profiles, const char* kind, std::string_view name, F&& build) {
  auto found = loc::lookup_profile(profiles, kind, name);
  if (!found) return text_result(Result<std::string, loc::I18nFailure>(Err{std::move(found).error()}));
  const auto& profile = *found.value();
  return buffered_text_result([&](std::string& out) { return build(out, profile); });
}

// The `values` of format_list as views of the items' UTF-8, with the items
// held for as long as the views are used.  Items are read in order and
// converted as to_string_vector does (the same checks and texts); a list
// or tuple is read by index, with its items held (under free threading a
// list is first copied into a tuple, as another thread may change it),
// any other sequence by iteration.
class ListValues {
 public:
  explicit ListValues(PyObject* obj) {
    if (PyTuple_CheckExact(obj)) {
      read_indexed(obj, PyTuple_GET_SIZE(obj), [](PyObject* o, Py_ssize_t i) { return PyTuple_GET_ITEM(o, i); });
      return;
    }
    if (PyList_CheckExact(obj)) {
#ifdef Py_GIL_DISABLED
      snapshot_ = Ref::steal(PySequence_Tuple(obj));
      PyObject* t = snapshot_.get();
      read_indexed(t, PyTuple_GET_SIZE(t), [](PyObject* o, Py_ssize_t i) { return PyTuple_GET_ITEM(o, i); });
#else
      // With the interpreter lock held and no Python code run while the
      // items are read, the list cannot change meanwhile.
      read_indexed(obj, PyList_GET_SIZE(obj), [](PyObject* o, Py_ssize_t i) { return PyList_GET_ITEM(o, i); });
#endif
      return;
    }
    for_each_sequence_item(
        obj, [&](size_t n) { reserve(n); }, [&](PyObject* item) { add(item); });
  }

  std::span<const std::string_view> views() const { return {views_.data(), views_.size()}; }

 private:
  // A few values live on the stack, more in a vector.
  template <class T>
  class Small {
   public:
    void reserve(size_t n) {
      if (n > kInline) heap_.reserve(n);
    }
    void push_back(T v) {
      if (size_ < kInline) {
        inline_[size_++] = v;
        return;
      }
      if (size_ == kInline) heap_.assign(inline_, inline_ + kInline);
      heap_.push_back(v);
      ++size_;
    }
    const T* data() const { return size_ <= kInline ? inline_ : heap_.data(); }
    size_t size() const { return size_; }

   private:
    static constexpr size_t kInline = 16;
    T inline_[kInline];
    std::vector<T> heap_;
    size_t size_ = 0;
  };
  // The held items, released when the values go (also when the
  // conversion of a later item failed).
  struct Held : Small<PyObject*> {
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
      const PyObject* const* items = data();
      for (size_t k = 0; k < size(); ++k) Py_DECREF(const_cast<PyObject*>(items[k]));
    }
  };

  template <class Get>
  void read_indexed(PyObject* seq, Py_ssize_t n, Get&& get) {
    reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) add(get(seq, i));
  }
  void reserve(size_t n) {
    held_.reserve(n);
    views_.reserve(n);
  }
  void add(PyObject* item) {
    Py_INCREF(item);
    held_.push_back(item);
    views_.push_back(item_text(item));
  }

  Ref snapshot_;
  Held held_;
  Small<std::string_view> views_;
};

}  // namespace

PyObject* catalog_browser_parser_artifact_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                               PyObject* kwnames) {
  return catalog_method<1>(kBrowserParserSig, self, args, nargs, kwnames, [&](const CompiledCatalog& cat, PyObject** a) {
    std::string_view locale = text_arg("locale", a[0]);
    std::map<std::string, loc::NumberNotation> number;
    for (const auto& [name, p] : cat.formats.number) number.emplace(name, core_notation(p.input.notation));
    std::map<std::string, loc::PercentAffixMode> percent;
    for (const auto& [name, p] : cat.formats.percent) percent.emplace(name, core_affix(p.input.affix));
    return text_result(loc::build_browser_parser_artifact(cat.formats_revision, number, percent, locale));
  });
}

PyObject* catalog_format_number(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return catalog_method<3>(kFormatNumberSig, self, args, nargs, kwnames, [&](const CompiledCatalog& cat, PyObject** a) {
    std::string_view locale = text_arg("locale", a[0]);
    std::string_view profile = text_arg("profile", a[1]);
    std::string_view value = text_arg("value", a[2]);
    return with_profile_buffered(cat.formats.number, "number", profile, [&](std::string& out, const auto&) {
      return loc::append_number_text(out, locale, profile, value);
    });
  });
}

PyObject* catalog_parse_number_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return catalog_method<3>(kParseNumberSig, self, args, nargs, kwnames, [&](const CompiledCatalog& cat, PyObject** a) {
    std::string_view locale = text_arg("locale", a[0]);
    std::string_view profile = text_arg("profile", a[1]);
    std::string_view input = text_arg("input", a[2]);
    return with_profile_buffered(cat.formats.number, "number", profile,
                                 [&](std::string& out, const nv::i18n::NumberProfile& p) {
                                   return loc::append_parse_number_json(out, locale, profile,
                                                                        core_notation(p.input.notation), input);
                                 });
  });
}

PyObject* catalog_format_percent(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return catalog_method<3>(kFormatPercentSig, self, args, nargs, kwnames, [&](const CompiledCatalog& cat, PyObject** a) {
    std::string_view locale = text_arg("locale", a[0]);
    std::string_view profile = text_arg("profile", a[1]);
    std::string_view value = text_arg("value", a[2]);
    return with_profile_buffered(cat.formats.percent, "percent", profile, [&](std::string& out, const auto&) {
      return loc::append_percent_text(out, locale, profile, value);
    });
  });
}

PyObject* catalog_parse_percent_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return catalog_method<3>(kParsePercentSig, self, args, nargs, kwnames, [&](const CompiledCatalog& cat, PyObject** a) {
    std::string_view locale = text_arg("locale", a[0]);
    std::string_view profile = text_arg("profile", a[1]);
    std::string_view input = text_arg("input", a[2]);
    return with_profile_buffered(cat.formats.percent, "percent", profile,
                                 [&](std::string& out, const nv::i18n::PercentProfile& p) {
                                   return loc::append_parse_percent_json(out, locale, profile,
                                                                         core_affix(p.input.affix), input);
                                 });
  });
}

PyObject* catalog_format_currency(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return catalog_method<4>(kFormatCurrencySig, self, args, nargs, kwnames, [&](const CompiledCatalog& cat, PyObject** a) {
    std::string_view locale = text_arg("locale", a[0]);
    std::string_view profile = text_arg("profile", a[1]);
    std::string_view value = text_arg("value", a[2]);
    std::string_view currency = text_arg("currency", a[3]);
    return with_profile_buffered(cat.formats.currency, "currency", profile, [&](std::string& out, const auto&) {
      return loc::append_currency_text(out, locale, profile, value, currency);
    });
  });
}

PyObject* catalog_format_relative_time(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return catalog_method<4>(kRelativeTimeSig, self, args, nargs, kwnames, [&](const CompiledCatalog& cat, PyObject** a) {
    std::string_view locale = text_arg("locale", a[0]);
    std::string_view profile = text_arg("profile", a[1]);
    std::string_view value = text_arg("value", a[2]);
    std::string_view unit = text_arg("unit", a[3]);
    return with_profile(cat.formats.relative_time, "relative_time", profile,
                        [&](const auto&) { return loc::format_relative_time_core(locale, profile, value, unit); });
  });
}

PyObject* catalog_format_list(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return catalog_method<3>(kFormatListSig, self, args, nargs, kwnames, [&](const CompiledCatalog& cat, PyObject** a) {
    std::string_view locale = text_arg("locale", a[0]);
    std::string_view profile = text_arg("profile", a[1]);
    std::optional<ListValues> values;
    with_argument("values", [&] { values.emplace(a[2]); });
    return with_profile_buffered(cat.formats.list, "list", profile,
                                 [&](std::string& out, const nv::i18n::ListProfile& p) {
                                   return loc::append_list_views(out, locale, profile, core_list_kind(p.kind),
                                                                 core_list_length(p.length), values->views());
                                 });
  });
}

PyObject* catalog_format_unit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return catalog_method<4>(kFormatUnitSig, self, args, nargs, kwnames, [&](const CompiledCatalog& cat, PyObject** a) {
    std::string_view locale = text_arg("locale", a[0]);
    std::string_view profile = text_arg("profile", a[1]);
    std::string_view value = text_arg("value", a[2]);
    std::string_view unit = text_arg("unit", a[3]);
    return with_profile_buffered(cat.formats.unit, "unit", profile,
                                 [&](std::string& out, const nv::i18n::UnitProfile& p) {
                                   return loc::append_unit_text(out, locale, profile, core_unit_width(p.width), value,
                                                                unit);
                                 });
  });
}

}  // namespace nv::binding::i18n

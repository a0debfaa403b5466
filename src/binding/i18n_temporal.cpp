// The temporal methods of CompiledCatalog over the cores of
// src/locale/date_format.h and src/locale/temporal_input.h.  Integers are
// read with the interpreter's index conversion to a signed 64-bit value,
// then fitted to the parameter's width ("out of range integral type
// conversion attempted"); every argument is converted, in signature order,
// before the profile lookup.
#include "binding/i18n_temporal.h"

#include <array>
#include <optional>

#include "binding/i18n_compiled_catalog.h"
#include "binding/runtime/registry.h"
#include "locale/date_format.h"
#include "locale/temporal_input.h"

namespace nv::binding::i18n {

using namespace nv::py;
using nv::i18n::DateProfile;
using nv::i18n::DateTimeProfile;
using nv::i18n::TimeProfile;
namespace loc = nv::locale;

namespace {

// How a parameter is converted: a `str`, an optional `str` (None or
// absent gives nothing), or an integer fitted to a width.
enum class Conv : uint8_t { Text, OptionalText, I32, U8, U32, I64 };

// One row of a method's table, keeping a parameter's name beside its conversion; temporal_params
// splits the rows into the two arrays of TemporalParams.
struct TemporalParam {
  const char* name;
  Conv conv;
};

// A method's parameters: the names for binding and their conversions.
template <size_t N>
struct TemporalParams {
  // Position i means the same parameter in both arrays, in the bound arguments and in the
  // converted values.
  Param params[N];
  Conv conv[N];
};

// Being constexpr, it lets each table be a namespace-scope constant whose `params` array a
// Signature can be built from. N has to equal the number of rows given.
template <size_t N>
constexpr TemporalParams<N> temporal_params(const TemporalParam (&p)[N]) {
  TemporalParams<N> out{};
  for (size_t i = 0; i < N; ++i) {
    // Param gets the name alone, whatever the conversion, so an OptionalText parameter is bound
    // like the others. It is the conversion that later accepts None.
    out.params[i] = Param{p[i].name};
    out.conv[i] = p[i].conv;
  }
  return out;
}

// One converted argument. Its Conv decides which member counts: `text` for the two text kinds,
// `number` for the integer kinds. `text` is a view that owns nothing, so it must not be kept after
// the call.
struct ArgValue {
  std::string_view text;
  // Tells a text that was given, even an empty one, from None. It stays false for integers, where
  // nothing reads it.
  bool present = false;  // an optional text that was given
  int64_t number = 0;
};

[[noreturn]] void width_overflow() { raise(PyExc_OverflowError, "out of range integral type conversion attempted"); }

// The interpreter's index conversion to a signed 64-bit value; a plain int
// in range is read directly.
int64_t int_arg(const char* name, PyObject* obj) {
  // The fast path takes exact ints only; a bool, an int subclass or an object with `__index__`
  // goes through the general conversion below.
  if (PyLong_CheckExact(obj)) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
    // -1 is both a real value and the error mark, so the interpreter's error state is consulted
    // only for -1. An argument of -1 with no error pending is returned here.
    if (!overflow && !(v == -1 && PyErr_Occurred())) return static_cast<int64_t>(v);
    // Leaves no pending error before the conversion is tried again. An int such as 2**63 arrives
    // here with `overflow` set, and the second attempt raises its OverflowError inside
    // with_argument, which has the parameter's name.
    PyErr_Clear();
  }
  return with_argument(name, [&] {
    // PyNumber_Index returns a new reference, which Ref releases on each way out. It refuses a
    // float with a TypeError instead of truncating it.
    Ref index = Ref::steal(PyNumber_Index(obj));
    if (!index) rethrow_python_error();
    long long v = PyLong_AsLongLong(index.get());
    if (v == -1 && PyErr_Occurred()) rethrow_python_error();
    return static_cast<int64_t>(v);
  });
}

// Converts every argument, in signature order.
template <size_t N>
std::array<ArgValue, N> convert_args(const TemporalParams<N>& t, PyObject** a) {
  // Entries start zeroed. Each integer is also range-checked before the next argument is read, so
  // with month 300 and a day that is no integer, the month's overflow is what the caller sees.
  std::array<ArgValue, N> out{};
  for (size_t i = 0; i < N; ++i) {
    const char* name = t.params[i].name;
    ArgValue& v = out[i];
    switch (t.conv[i]) {
      case Conv::Text:
        v.text = catalog_text_arg(name, a[i]);
        v.present = true;
        break;
      case Conv::OptionalText:
        // For None the entry keeps its defaults: an empty `text` with `present` false.
        if (auto text = catalog_optional_text_arg(name, a[i])) {
          v.text = *text;
          v.present = true;
        }
        break;
      case Conv::I32:
        v.number = int_arg(name, a[i]);
        // int_arg has already limited the value to 64 bits; this narrows it further. 2147483647
        // passes and 2147483648 raises.
        if (v.number < INT32_MIN || v.number > INT32_MAX) width_overflow();
        break;
      case Conv::U8:
        v.number = int_arg(name, a[i]);
        // Only the width is checked here, not the calendar: month 13 passes and reaches the core,
        // while 256 and -1 raise.
        if (v.number < 0 || v.number > 255) width_overflow();
        break;
      case Conv::U32:
        v.number = int_arg(name, a[i]);
        // The comparison is done in signed 64 bits, so -1 is not above UINT32_MAX and needs the
        // test against 0. 4294967295 passes and 4294967296 raises.
        if (v.number < 0 || v.number > UINT32_MAX) width_overflow();
        break;
      case Conv::I64:
        // No range test is needed, since int_arg raises for whatever does not fit 64 bits.
        v.number = int_arg(name, a[i]);
        break;
    }
  }
  return out;
}

// Goes by `present` and not by emptiness, so an empty string reaches the parser as a given text
// and None as no text.
std::optional<std::string_view> optional_text(const ArgValue& v) {
  return v.present ? std::optional<std::string_view>(v.text) : std::nullopt;
}
// These three narrow without loss only when the parameter's Conv has the same width, because
// convert_args has then checked the range. Changing a Conv in a table means changing the accessor
// in the method's body too.
int32_t i32(const ArgValue& v) { return static_cast<int32_t>(v.number); }
uint8_t u8(const ArgValue& v) { return static_cast<uint8_t>(v.number); }
uint32_t u32(const ArgValue& v) { return static_cast<uint32_t>(v.number); }

// Converts by number, so the catalog's length enumerators and those of TemporalLength must keep
// matching values.
loc::TemporalLength length_of(uint8_t index) { return static_cast<loc::TemporalLength>(index); }

// The input_of overloads reduce the three catalog profile types to the one type the parsers take.
// What a profile kind does not have keeps the default of TemporalInputProfile.
loc::TemporalInputProfile input_of(const DateProfile& p) {
  loc::TemporalInputProfile out;
  out.year_month_day = p.fields == nv::i18n::DateFieldSet::YearMonthDay;
  out.length = length_of(static_cast<uint8_t>(p.length));
  // A profile without input settings is still passed on, with this flag false and the mode left at
  // its default; the parser is the one to act on it.
  out.has_input = p.input.has_value();
  if (p.input) {
    // The mode is also carried over by number, so both mode enums must agree in their values.
    out.mode = static_cast<loc::TemporalInputMode>(p.input->mode);
    out.two_digit_year_start = p.input->two_digit_year_start;
  }
  return out;
}
// A time has no year, so `year_month_day` and `two_digit_year_start` are left at their defaults.
loc::TemporalInputProfile input_of(const TimeProfile& p) {
  loc::TemporalInputProfile out;
  out.length = length_of(static_cast<uint8_t>(p.length));
  out.has_input = p.input.has_value();
  if (p.input) out.mode = static_cast<loc::TemporalInputMode>(p.input->mode);
  return out;
}
// Takes the two-digit year start as a date does, but leaves `year_month_day` at its default, as
// this overload reads no field set.
loc::TemporalInputProfile input_of(const DateTimeProfile& p) {
  loc::TemporalInputProfile out;
  out.length = length_of(static_cast<uint8_t>(p.length));
  out.has_input = p.input.has_value();
  if (p.input) {
    out.mode = static_cast<loc::TemporalInputMode>(p.input->mode);
    out.two_digit_year_start = p.input->two_digit_year_start;
  }
  return out;
}

// Looks the profile up, then runs `body` with it.
template <class Map, class Body>
PyObject* with_profile(const Map& map, const char* kind, std::string_view profile, Body&& body) {
  auto found = loc::lookup_profile(map, kind, profile);
  // A failed lookup is rewrapped as a failed string result, so it leaves through text_result just
  // as the body's own result does, and the body is not run.
  if (!found) return text_result(Result<std::string, loc::I18nFailure>(pass_error(found)));
  return text_result(body(*found.value()));
}

// The frame of every temporal method: binding, receiver, every argument
// converted (before the profile lookup), then the profile of `Map`.
template <size_t N, class MapOf, class Body>
PyObject* temporal_method(const Signature& sig, const TemporalParams<N>& t, PyObject* self, PyObject* const* args,
                          Py_ssize_t nargs, PyObject* kwnames, const char* kind, MapOf&& map_of, Body&& body) {
  return catalog_method<N>(sig, self, args, nargs, kwnames, [&](const nv::i18n::CompiledCatalog& cat, PyObject** a) {
    std::array<ArgValue, N> v = convert_args(t, a);
    // Every table must keep "profile" second, because its text is read here by position; the
    // bodies likewise take the locale from v[0]. The lambda is generic since each map holds its
    // own profile type.
    return with_profile(map_of(cat), kind, v[1].text, [&](const auto& p) { return body(p, v); });
  });
}

// These selectors return references into the catalog, so no profile map is copied. The selector
// passed to temporal_method must go with its `kind` word and with the profile type its body takes.
const auto& date_profiles(const nv::i18n::CompiledCatalog& c) { return c.formats.date; }
const auto& time_profiles(const nv::i18n::CompiledCatalog& c) { return c.formats.time; }
const auto& datetime_profiles(const nv::i18n::CompiledCatalog& c) { return c.formats.datetime; }

using Values3 = std::array<ArgValue, 3>;

// The row order is the Python positional order and also fixes the indexes used in the body: v[2]
// is the year, v[3] the month and v[4] the day.
constexpr auto kDateArgs = temporal_params<5>(
    {{"locale", Conv::Text}, {"profile", Conv::Text}, {"year", Conv::I32}, {"month", Conv::U8}, {"day", Conv::U8}});
// The signature and the table given to temporal_method must come from the same constant, or values
// would be converted under another parameter's rule.
constexpr Signature kFormatDate{"CompiledCatalog", "format_date", kDateArgs.params};
PyObject* format_date(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return temporal_method(kFormatDate, kDateArgs, self, args, nargs, kwnames, "date", date_profiles,
                         [](const DateProfile& p, const std::array<ArgValue, 5>& v) {
    return loc::format_date_core(v[0].text, v[1].text, static_cast<loc::DateFields>(p.fields),
                                 length_of(static_cast<uint8_t>(p.length)), i32(v[2]), u8(v[3]), u8(v[4]));
  });
}

// Shared by the date, time and datetime text parsers, which differ in signature name, profile map
// and core.
constexpr auto kTextArgs =
    temporal_params<3>({{"locale", Conv::Text}, {"profile", Conv::Text}, {"input", Conv::Text}});
constexpr Signature kParseDate{"CompiledCatalog", "parse_date_json", kTextArgs.params};
PyObject* parse_date_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return temporal_method(kParseDate, kTextArgs, self, args, nargs, kwnames, "date", date_profiles,
                         [](const DateProfile& p, const Values3& v) {
    return loc::parse_date_text(v[0].text, v[1].text, input_of(p), v[2].text);
  });
}

// The names of kDateArgs, but all as text, so the parser sees a segment as it was written: "07"
// keeps its leading zero.
constexpr auto kDateSegmentArgs = temporal_params<5>(
    {{"locale", Conv::Text}, {"profile", Conv::Text}, {"year", Conv::Text}, {"month", Conv::Text}, {"day", Conv::Text}});
constexpr Signature kParseDateSegments{"CompiledCatalog", "parse_date_segments_json", kDateSegmentArgs.params};
PyObject* parse_date_segments_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return temporal_method(kParseDateSegments, kDateSegmentArgs, self, args, nargs, kwnames, "date", date_profiles,
                         [](const DateProfile& p, const std::array<ArgValue, 5>& v) {
    return loc::parse_date_segments(v[0].text, v[1].text, input_of(p), v[2].text, v[3].text, v[4].text);
  });
}

// The nanosecond needs the wider type: 999999999 does not fit in 8 or 16 bits.
constexpr auto kTimeArgs = temporal_params<6>({{"locale", Conv::Text}, {"profile", Conv::Text}, {"hour", Conv::U8},
                                               {"minute", Conv::U8}, {"second", Conv::U8}, {"nanosecond", Conv::U32}});
constexpr Signature kFormatTime{"CompiledCatalog", "format_time", kTimeArgs.params};
PyObject* format_time(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return temporal_method(kFormatTime, kTimeArgs, self, args, nargs, kwnames, "time", time_profiles,
                         [](const TimeProfile& p, const std::array<ArgValue, 6>& v) {
    return loc::format_time_core(v[0].text, v[1].text, length_of(static_cast<uint8_t>(p.length)), u8(v[2]), u8(v[3]),
                                 u8(v[4]), u32(v[5]));
  });
}

constexpr Signature kParseTime{"CompiledCatalog", "parse_time_json", kTextArgs.params};
PyObject* parse_time_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return temporal_method(kParseTime, kTextArgs, self, args, nargs, kwnames, "time", time_profiles,
                         [](const TimeProfile& p, const Values3& v) {
    return loc::parse_time_text(v[0].text, v[1].text, input_of(p), v[2].text);
  });
}

// Second and day period may be None, for input that has no such segment.
constexpr auto kTimeSegmentArgs =
    temporal_params<6>({{"locale", Conv::Text}, {"profile", Conv::Text}, {"hour", Conv::Text}, {"minute", Conv::Text},
                        {"second", Conv::OptionalText}, {"day_period", Conv::OptionalText}});
constexpr Signature kParseTimeSegments{"CompiledCatalog", "parse_time_segments_json", kTimeSegmentArgs.params};
PyObject* parse_time_segments_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return temporal_method(kParseTimeSegments, kTimeSegmentArgs, self, args, nargs, kwnames, "time", time_profiles,
                         [](const TimeProfile& p, const std::array<ArgValue, 6>& v) {
    return loc::parse_time_segments(v[0].text, v[1].text, input_of(p), v[2].text, v[3].text, optional_text(v[4]),
                                    optional_text(v[5]));
  });
}

// The local fields, the zone, its offset and the epoch seconds are separate arguments, and none is
// derived from another here. The offset is signed, so -18000 is accepted, and the epoch takes the
// full 64-bit range.
constexpr auto kDateTimeArgs = temporal_params<12>(
    {{"locale", Conv::Text}, {"profile", Conv::Text}, {"year", Conv::I32}, {"month", Conv::U8}, {"day", Conv::U8},
     {"hour", Conv::U8}, {"minute", Conv::U8}, {"second", Conv::U8}, {"nanosecond", Conv::U32},
     {"time_zone", Conv::Text}, {"offset_seconds", Conv::I32}, {"epoch_seconds", Conv::I64}});
constexpr Signature kFormatDateTime{"CompiledCatalog", "format_datetime", kDateTimeArgs.params};
PyObject* format_datetime(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return temporal_method(kFormatDateTime, kDateTimeArgs, self, args, nargs, kwnames, "datetime", datetime_profiles,
                         [](const DateTimeProfile& p, const std::array<ArgValue, 12>& v) {
    // v[2] to v[4] are the date, v[5] to v[8] the time, v[9] the zone and v[10] the offset. v[11]
    // is used without an accessor because it is already 64 bits wide.
    return loc::format_datetime_core(v[0].text, v[1].text, length_of(static_cast<uint8_t>(p.length)),
                                     static_cast<loc::ZoneNameStyle>(p.time_zone_name), i32(v[2]), u8(v[3]), u8(v[4]),
                                     u8(v[5]), u8(v[6]), u8(v[7]), u32(v[8]), v[9].text, i32(v[10]), v[11].number);
  });
}

constexpr Signature kParseDateTime{"CompiledCatalog", "parse_datetime_json", kTextArgs.params};
PyObject* parse_datetime_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return temporal_method(kParseDateTime, kTextArgs, self, args, nargs, kwnames, "datetime", datetime_profiles,
                         [](const DateTimeProfile& p, const Values3& v) {
    return loc::parse_datetime_text(v[0].text, v[1].text, input_of(p), v[2].text);
  });
}

// Date segments come first, at v[2] to v[4], then the time at v[5] to v[8]; only the last two may
// be None.
constexpr auto kDateTimeSegmentArgs = temporal_params<9>(
    {{"locale", Conv::Text}, {"profile", Conv::Text}, {"year", Conv::Text}, {"month", Conv::Text}, {"day", Conv::Text},
     {"hour", Conv::Text}, {"minute", Conv::Text}, {"second", Conv::OptionalText}, {"day_period", Conv::OptionalText}});
constexpr Signature kParseDateTimeSegments{"CompiledCatalog", "parse_datetime_segments_json",
                                           kDateTimeSegmentArgs.params};
PyObject* parse_datetime_segments_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return temporal_method(kParseDateTimeSegments, kDateTimeSegmentArgs, self, args, nargs, kwnames, "datetime",
                         datetime_profiles, [](const DateTimeProfile& p, const std::array<ArgValue, 9>& v) {
    return loc::parse_datetime_segments(v[0].text, v[1].text, input_of(p), v[2].text, v[3].text, v[4].text, v[5].text,
                                        v[6].text, optional_text(v[7]), optional_text(v[8]));
  });
}

// Impl is a template argument, so each method gets its own plain function pointer, as a method
// table needs, with no state to carry.
template <PyObject* (*Impl)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
void* entry() {
  return reinterpret_cast<void*>(&fastcall_entry<Impl>);
}

// With both flags the interpreter passes self, the argument array, its count and the keyword
// names, which is the parameter list of each Impl. Dropping METH_KEYWORDS would drop `kwnames`
// from the call.
constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

}  // namespace

// In each docstring the part before the "--" line is what CPython exposes as `__text_signature__`.
// It is written by hand, so a change to a parameter table has to be repeated here.
TypeBuilder& add_temporal_methods(TypeBuilder& b) {
  return b
      .method("format_date", entry<format_date>(), kFast, "format_date($self, locale, profile, year, month, day)\n--\n\n")
      .method("parse_date_json", entry<parse_date_json>(), kFast, "parse_date_json($self, locale, profile, input)\n--\n\n")
      .method("parse_date_segments_json", entry<parse_date_segments_json>(), kFast,
              "parse_date_segments_json($self, locale, profile, year, month, day)\n--\n\n")
      .method("format_time", entry<format_time>(), kFast,
              "format_time($self, locale, profile, hour, minute, second, nanosecond)\n--\n\n")
      .method("parse_time_json", entry<parse_time_json>(), kFast, "parse_time_json($self, locale, profile, input)\n--\n\n")
      .method("parse_time_segments_json", entry<parse_time_segments_json>(), kFast,
              "parse_time_segments_json($self, locale, profile, hour, minute, second, day_period)\n--\n\n")
      .method("format_datetime", entry<format_datetime>(), kFast,
              "format_datetime($self, locale, profile, year, month, day, hour, minute, second, nanosecond, "
              "time_zone, offset_seconds, epoch_seconds)\n--\n\n")
      .method("parse_datetime_json", entry<parse_datetime_json>(), kFast,
              "parse_datetime_json($self, locale, profile, input)\n--\n\n")
      .method("parse_datetime_segments_json", entry<parse_datetime_segments_json>(), kFast,
              "parse_datetime_segments_json($self, locale, profile, year, month, day, hour, minute, second, "
              "day_period)\n--\n\n");
}

}  // namespace nv::binding::i18n

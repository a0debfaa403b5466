// The temporal methods of CompiledCatalog over the cores of
// src/locale/date_format.h and src/locale/temporal_input.h.  Integers are
// read with the interpreter's index conversion to a signed 64-bit value,
// then fitted to the parameter's width ("out of range integral type
// conversion attempted"); every argument is converted, in signature order,
// before the profile lookup.
#include "binding/i18n_temporal.h"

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

int64_t int_arg(const char* name, PyObject* obj) {
  return with_argument(name, [&] {
    Ref index = Ref::steal(PyNumber_Index(obj));
    if (!index) rethrow_python_error();
    long long v = PyLong_AsLongLong(index.get());
    if (v == -1 && PyErr_Occurred()) rethrow_python_error();
    return static_cast<int64_t>(v);
  });
}

[[noreturn]] void width_overflow() { raise(PyExc_OverflowError, "out of range integral type conversion attempted"); }

int32_t i32_arg(const char* name, PyObject* obj) {
  int64_t v = int_arg(name, obj);
  if (v < INT32_MIN || v > INT32_MAX) width_overflow();
  return static_cast<int32_t>(v);
}
uint8_t u8_arg(const char* name, PyObject* obj) {
  int64_t v = int_arg(name, obj);
  if (v < 0 || v > 255) width_overflow();
  return static_cast<uint8_t>(v);
}
uint32_t u32_arg(const char* name, PyObject* obj) {
  int64_t v = int_arg(name, obj);
  if (v < 0 || v > UINT32_MAX) width_overflow();
  return static_cast<uint32_t>(v);
}

loc::TemporalLength length_of(uint8_t index) { return static_cast<loc::TemporalLength>(index); }

loc::TemporalInputProfile input_of(const DateProfile& p) {
  loc::TemporalInputProfile out;
  out.year_month_day = p.fields == nv::i18n::DateFieldSet::YearMonthDay;
  out.length = length_of(static_cast<uint8_t>(p.length));
  out.has_input = p.input.has_value();
  if (p.input) {
    out.mode = static_cast<loc::TemporalInputMode>(p.input->mode);
    out.two_digit_year_start = p.input->two_digit_year_start;
  }
  return out;
}
loc::TemporalInputProfile input_of(const TimeProfile& p) {
  loc::TemporalInputProfile out;
  out.length = length_of(static_cast<uint8_t>(p.length));
  out.has_input = p.input.has_value();
  if (p.input) out.mode = static_cast<loc::TemporalInputMode>(p.input->mode);
  return out;
}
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
  if (!found) return text_result(Result<std::string, loc::I18nFailure>(Err{found.error()}));
  return text_result(body(*found.value()));
}

constexpr Param kDateParams[] = {{"locale"}, {"profile"}, {"year"}, {"month"}, {"day"}};
constexpr Signature kFormatDate{"CompiledCatalog", "format_date", kDateParams};
PyObject* format_date(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return catalog_method<5>(kFormatDate, self, args, nargs, kwnames, [&](const nv::i18n::CompiledCatalog& cat, PyObject** a) {
    std::string_view locale = catalog_text_arg("locale", a[0]);
    std::string_view profile = catalog_text_arg("profile", a[1]);
    int32_t year = i32_arg("year", a[2]);
    uint8_t month = u8_arg("month", a[3]);
    uint8_t day = u8_arg("day", a[4]);
    return with_profile(cat.formats.date, "date", profile, [&](const DateProfile& p) {
      return loc::format_date_core(locale, profile, static_cast<loc::DateFields>(p.fields),
                                   length_of(static_cast<uint8_t>(p.length)), year, month, day);
    });
  });
}

constexpr Param kTextParams[] = {{"locale"}, {"profile"}, {"input"}};
constexpr Signature kParseDate{"CompiledCatalog", "parse_date_json", kTextParams};
PyObject* parse_date_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return catalog_method<3>(kParseDate, self, args, nargs, kwnames, [&](const nv::i18n::CompiledCatalog& cat, PyObject** a) {
    std::string_view locale = catalog_text_arg("locale", a[0]);
    std::string_view profile = catalog_text_arg("profile", a[1]);
    std::string_view input = catalog_text_arg("input", a[2]);
    return with_profile(cat.formats.date, "date", profile, [&](const DateProfile& p) {
      return loc::parse_date_text(locale, profile, input_of(p), input);
    });
  });
}

constexpr Param kDateSegmentParams[] = {{"locale"}, {"profile"}, {"year"}, {"month"}, {"day"}};
constexpr Signature kParseDateSegments{"CompiledCatalog", "parse_date_segments_json", kDateSegmentParams};
PyObject* parse_date_segments_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return catalog_method<5>(kParseDateSegments, self, args, nargs, kwnames,
                           [&](const nv::i18n::CompiledCatalog& cat, PyObject** a) {
    std::string_view locale = catalog_text_arg("locale", a[0]);
    std::string_view profile = catalog_text_arg("profile", a[1]);
    std::string_view year = catalog_text_arg("year", a[2]);
    std::string_view month = catalog_text_arg("month", a[3]);
    std::string_view day = catalog_text_arg("day", a[4]);
    return with_profile(cat.formats.date, "date", profile, [&](const DateProfile& p) {
      return loc::parse_date_segments(locale, profile, input_of(p), year, month, day);
    });
  });
}

constexpr Param kTimeParams[] = {{"locale"}, {"profile"}, {"hour"}, {"minute"}, {"second"}, {"nanosecond"}};
constexpr Signature kFormatTime{"CompiledCatalog", "format_time", kTimeParams};
PyObject* format_time(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return catalog_method<6>(kFormatTime, self, args, nargs, kwnames, [&](const nv::i18n::CompiledCatalog& cat, PyObject** a) {
    std::string_view locale = catalog_text_arg("locale", a[0]);
    std::string_view profile = catalog_text_arg("profile", a[1]);
    uint8_t hour = u8_arg("hour", a[2]);
    uint8_t minute = u8_arg("minute", a[3]);
    uint8_t second = u8_arg("second", a[4]);
    uint32_t nanosecond = u32_arg("nanosecond", a[5]);
    return with_profile(cat.formats.time, "time", profile, [&](const TimeProfile& p) {
      return loc::format_time_core(locale, profile, length_of(static_cast<uint8_t>(p.length)), hour, minute, second,
                                   nanosecond);
    });
  });
}

constexpr Signature kParseTime{"CompiledCatalog", "parse_time_json", kTextParams};
PyObject* parse_time_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return catalog_method<3>(kParseTime, self, args, nargs, kwnames, [&](const nv::i18n::CompiledCatalog& cat, PyObject** a) {
    std::string_view locale = catalog_text_arg("locale", a[0]);
    std::string_view profile = catalog_text_arg("profile", a[1]);
    std::string_view input = catalog_text_arg("input", a[2]);
    return with_profile(cat.formats.time, "time", profile, [&](const TimeProfile& p) {
      return loc::parse_time_text(locale, profile, input_of(p), input);
    });
  });
}

constexpr Param kTimeSegmentParams[] = {{"locale"}, {"profile"}, {"hour"}, {"minute"}, {"second"}, {"day_period"}};
constexpr Signature kParseTimeSegments{"CompiledCatalog", "parse_time_segments_json", kTimeSegmentParams};
PyObject* parse_time_segments_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return catalog_method<6>(kParseTimeSegments, self, args, nargs, kwnames,
                           [&](const nv::i18n::CompiledCatalog& cat, PyObject** a) {
    std::string_view locale = catalog_text_arg("locale", a[0]);
    std::string_view profile = catalog_text_arg("profile", a[1]);
    std::string_view hour = catalog_text_arg("hour", a[2]);
    std::string_view minute = catalog_text_arg("minute", a[3]);
    std::optional<std::string_view> second = catalog_optional_text_arg("second", a[4]);
    std::optional<std::string_view> day_period = catalog_optional_text_arg("day_period", a[5]);
    return with_profile(cat.formats.time, "time", profile, [&](const TimeProfile& p) {
      return loc::parse_time_segments(locale, profile, input_of(p), hour, minute, second, day_period);
    });
  });
}

constexpr Param kDateTimeParams[] = {{"locale"}, {"profile"}, {"year"}, {"month"}, {"day"}, {"hour"},
                                     {"minute"}, {"second"}, {"nanosecond"}, {"time_zone"}, {"offset_seconds"},
                                     {"epoch_seconds"}};
constexpr Signature kFormatDateTime{"CompiledCatalog", "format_datetime", kDateTimeParams};
PyObject* format_datetime(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return catalog_method<12>(kFormatDateTime, self, args, nargs, kwnames,
                            [&](const nv::i18n::CompiledCatalog& cat, PyObject** a) {
    std::string_view locale = catalog_text_arg("locale", a[0]);
    std::string_view profile = catalog_text_arg("profile", a[1]);
    int32_t year = i32_arg("year", a[2]);
    uint8_t month = u8_arg("month", a[3]);
    uint8_t day = u8_arg("day", a[4]);
    uint8_t hour = u8_arg("hour", a[5]);
    uint8_t minute = u8_arg("minute", a[6]);
    uint8_t second = u8_arg("second", a[7]);
    uint32_t nanosecond = u32_arg("nanosecond", a[8]);
    std::string_view time_zone = catalog_text_arg("time_zone", a[9]);
    int32_t offset = i32_arg("offset_seconds", a[10]);
    int64_t epoch = int_arg("epoch_seconds", a[11]);
    return with_profile(cat.formats.datetime, "datetime", profile, [&](const DateTimeProfile& p) {
      return loc::format_datetime_core(locale, profile, length_of(static_cast<uint8_t>(p.length)),
                                       static_cast<loc::ZoneNameStyle>(p.time_zone_name), year, month, day, hour,
                                       minute, second, nanosecond, time_zone, offset, epoch);
    });
  });
}

constexpr Signature kParseDateTime{"CompiledCatalog", "parse_datetime_json", kTextParams};
PyObject* parse_datetime_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return catalog_method<3>(kParseDateTime, self, args, nargs, kwnames,
                           [&](const nv::i18n::CompiledCatalog& cat, PyObject** a) {
    std::string_view locale = catalog_text_arg("locale", a[0]);
    std::string_view profile = catalog_text_arg("profile", a[1]);
    std::string_view input = catalog_text_arg("input", a[2]);
    return with_profile(cat.formats.datetime, "datetime", profile, [&](const DateTimeProfile& p) {
      return loc::parse_datetime_text(locale, profile, input_of(p), input);
    });
  });
}

constexpr Param kDateTimeSegmentParams[] = {{"locale"}, {"profile"}, {"year"}, {"month"}, {"day"},
                                            {"hour"}, {"minute"}, {"second"}, {"day_period"}};
constexpr Signature kParseDateTimeSegments{"CompiledCatalog", "parse_datetime_segments_json", kDateTimeSegmentParams};
PyObject* parse_datetime_segments_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return catalog_method<9>(kParseDateTimeSegments, self, args, nargs, kwnames,
                           [&](const nv::i18n::CompiledCatalog& cat, PyObject** a) {
    std::string_view locale = catalog_text_arg("locale", a[0]);
    std::string_view profile = catalog_text_arg("profile", a[1]);
    std::string_view year = catalog_text_arg("year", a[2]);
    std::string_view month = catalog_text_arg("month", a[3]);
    std::string_view day = catalog_text_arg("day", a[4]);
    std::string_view hour = catalog_text_arg("hour", a[5]);
    std::string_view minute = catalog_text_arg("minute", a[6]);
    std::optional<std::string_view> second = catalog_optional_text_arg("second", a[7]);
    std::optional<std::string_view> day_period = catalog_optional_text_arg("day_period", a[8]);
    return with_profile(cat.formats.datetime, "datetime", profile, [&](const DateTimeProfile& p) {
      return loc::parse_datetime_segments(locale, profile, input_of(p), year, month, day, hour, minute, second,
                                          day_period);
    });
  });
}

template <PyObject* (*Impl)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
void* entry() {
  return reinterpret_cast<void*>(&fastcall_entry<Impl>);
}

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

}  // namespace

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

// Test-only extension: the date, time and date-time formatting cores, the
// formatted parts of the input samples and the six temporal parse
// pipelines, reachable from pytest before the catalog methods use them.
// Results are ("ok", value) or ("err", code, message).  A profile is given
// as the tuple (fields word, length word, input mode word or None,
// two-digit-year start or None).
#include "binding/runtime/args.h"
#include "binding/runtime/registry.h"
#include "locale/date_format.h"
#include "locale/temporal_input.h"
#include "locale/time_zone.h"

using namespace nv::py;
using namespace nv::locale;

namespace {

// PyTuple_SET_ITEM takes over one reference per slot, while the elements of an initializer_list
// are const and cannot give theirs up. Each item therefore gets an extra reference first, and the
// caller's Refs drop their own as usual. Without the increment the tuple would be left with
// objects that were already released.
Ref tuple(std::initializer_list<Ref> items) {
  Ref t = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  Py_ssize_t i = 0;
  for (const Ref& r : items) {
    PyObject* o = r.get();
    Py_INCREF(o);
    PyTuple_SET_ITEM(t.get(), i++, o);
  }
  return t;
}

// A failure of a locale core comes back as data, not as a Python exception, so a test can compare
// its code and message. The two shapes differ in length: two items for "ok", three for "err".
// release() hands the only reference to the interpreter.
PyObject* result(const nv::Result<std::string, I18nFailure>& r) {
  if (!r) return tuple({new_str("err"), new_str(r.error().code), new_str(r.error().message)}).release();
  return tuple({new_str("ok"), new_str(r.value())}).release();
}

// Must run before an argument is read: the fastcall convention passes a bare array, and indexing
// past nargs would read foreign memory. The signature text doubles as the error message.
void need(Py_ssize_t nargs, Py_ssize_t n, const char* sig) {
  if (nargs != n) raise(PyExc_TypeError, sig);
}

std::string_view s(PyObject* o) { return str_view(o); }
int64_t i64(PyObject* o) {
  long long v = PyLong_AsLongLong(o);
  // -1 is both a legal value and the error mark of PyLong_AsLongLong, so only a pending exception
  // tells them apart. An offset of -1 second passes through; a str raises.
  if (v == -1 && PyErr_Occurred()) rethrow_python_error();
  return v;
}
// None means the segment is absent; an empty string is still a present segment, and the two reach
// the parser as different values.
std::optional<std::string_view> opt(PyObject* o) {
  if (o == Py_None) return std::nullopt;
  return str_view(o);
}

// Only "long" and "medium" are matched. Every other word, a misspelt one included, gives Short
// without an error.
TemporalLength length_of(std::string_view w) {
  return w == "long" ? TemporalLength::Long : w == "medium" ? TemporalLength::Medium : TemporalLength::Short;
}

DateFields fields_of(std::string_view w) {
  // The position of a word becomes the enum value, so this list must keep the order of the
  // DateFields enumerators: "year_month" is found at index 4 and becomes the value 4. A new word
  // also needs the loop bound of 10 raised.
  static const char* kWords[] = {"year", "month", "day", "weekday", "year_month", "month_day", "day_weekday",
                                 "month_day_weekday", "year_month_day", "year_month_day_weekday"};
  for (int k = 0; k < 10; ++k)
    if (w == kWords[k]) return static_cast<DateFields>(k);
  raise(PyExc_ValueError, "unknown fields word");
}

// A word other than "long" and "short" asks for no zone name at all, and raises nothing.
ZoneNameStyle zone_of(std::string_view w) {
  return w == "long" ? ZoneNameStyle::Long : w == "short" ? ZoneNameStyle::Short : ZoneNameStyle::None;
}

TemporalInputProfile profile_of(PyObject* t) {
  // The tuple macros below check neither type nor bounds, so both are tested here first.
  if (!PyTuple_Check(t) || PyTuple_GET_SIZE(t) != 4) raise(PyExc_TypeError, "profile tuple of four");
  TemporalInputProfile p;
  p.year_month_day = s(PyTuple_GET_ITEM(t, 0)) == "year_month_day";
  p.length = length_of(s(PyTuple_GET_ITEM(t, 1)));
  PyObject* mode = PyTuple_GET_ITEM(t, 2);
  // With None as the input mode, has_input is false and p.mode is not assigned. With a word, only
  // "segments" selects Segments; any other one means StrictText.
  p.has_input = mode != Py_None;
  if (p.has_input) p.mode = s(mode) == "segments" ? TemporalInputMode::Segments : TemporalInputMode::StrictText;
  PyObject* start = PyTuple_GET_ITEM(t, 3);
  // None leaves the field as the profile was constructed, so the start of the two-digit window is
  // then not chosen here.
  if (start != Py_None) p.two_digit_year_start = static_cast<int32_t>(i64(start));
  return p;
}

PyObject* format_date_impl(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject*) {
  need(n, 7, "format_date(locale, profile, fields, length, year, month, day)");
  // Month and day are cut to eight bits before the core sees them. A test of an out-of-range value
  // has to stay within 0 to 255: 13 arrives as 13, but 257 would arrive as 1.
  return result(format_date_core(s(a[0]), s(a[1]), fields_of(s(a[2])), length_of(s(a[3])),
                                 static_cast<int32_t>(i64(a[4])), static_cast<uint8_t>(i64(a[5])),
                                 static_cast<uint8_t>(i64(a[6]))));
}

PyObject* format_time_impl(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject*) {
  need(n, 7, "format_time(locale, profile, length, hour, minute, second, nanosecond)");
  return result(format_time_core(s(a[0]), s(a[1]), length_of(s(a[2])), static_cast<uint8_t>(i64(a[3])),
                                 static_cast<uint8_t>(i64(a[4])), static_cast<uint8_t>(i64(a[5])),
                                 static_cast<uint32_t>(i64(a[6]))));
}

PyObject* format_datetime_impl(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject*) {
  need(n, 14,
       "format_datetime(locale, profile, length, zone, year, month, day, hour, minute, second, nanosecond, "
       "time_zone, offset_seconds, epoch_seconds)");
  // The local date and time, the offset and the epoch seconds are passed on independently, and
  // nothing here checks that they describe the same instant. The epoch seconds keep all 64 bits,
  // while the other numbers are narrowed.
  return result(format_datetime_core(
      s(a[0]), s(a[1]), length_of(s(a[2])), zone_of(s(a[3])), static_cast<int32_t>(i64(a[4])),
      static_cast<uint8_t>(i64(a[5])), static_cast<uint8_t>(i64(a[6])), static_cast<uint8_t>(i64(a[7])),
      static_cast<uint8_t>(i64(a[8])), static_cast<uint8_t>(i64(a[9])), static_cast<uint32_t>(i64(a[10])), s(a[11]),
      static_cast<int32_t>(i64(a[12])), i64(a[13])));
}

// The zone name that format_datetime writes for a zone, an offset and an
// instant (the "short" date-time formatter of the style "long" or "short").
PyObject* zone_name_impl(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject*) {
  need(n, 5, "zone_name(locale, style, time_zone, offset_seconds, epoch_seconds)");
  // Unlike the format functions, this one raises ValueError for a bad locale, formatter or zone,
  // because its plain str result has no room for an error tuple.
  auto id = parse_locale(s(a[0]));
  if (!id) raise(PyExc_ValueError, "bad locale");
  ZoneNameStyle style = zone_of(s(a[1]));
  auto f = TemporalFormatter::datetime(id.value(), TemporalLength::Short, style);
  if (!f) raise(PyExc_ValueError, f.error().c_str());
  // The formatter wants both the zone's name and its index. A negative index means the name was
  // not found, and must not be passed on.
  int zone = find_time_zone(s(a[2]));
  if (zone < 0) raise(PyExc_ValueError, "unknown zone");
  return new_str(f.value()->zone_name(s(a[2]), zone, static_cast<int32_t>(i64(a[3])), i64(a[4]),
                                      style == ZoneNameStyle::Long))
      .release();
}

// (text, [(start, end, field)], calendar code, pattern) of a formatter.
// The kinds "datetime short" and "datetime long" name the zone in that
// style, by the text "GMT-4".
PyObject* parts_impl(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject*) {
  need(n, 9, "parts(kind, locale, fields, length, year, month, day, hour, minute)");
  auto id = parse_locale(s(a[1]));
  if (!id) raise(PyExc_ValueError, "bad locale");
  std::string_view kind = s(a[0]);
  ZoneNameStyle zone = kind == "datetime short" ? ZoneNameStyle::Short
                       : kind == "datetime long" ? ZoneNameStyle::Long
                                                 : ZoneNameStyle::None;
  // Each kind reads only what it needs: the fields word is looked at for "date" alone, so a time
  // or date-time test may pass any value there. A kind that is neither "date" nor "time" builds a
  // date-time formatter.
  nv::Result<FormatterRef, std::string> f =
      kind == "date"   ? TemporalFormatter::date(id.value(), fields_of(s(a[2])), length_of(s(a[3])))
      : kind == "time" ? TemporalFormatter::time(id.value(), length_of(s(a[3])))
                       : TemporalFormatter::datetime(id.value(), length_of(s(a[3])), zone);
  if (!f) raise(PyExc_ValueError, f.error().c_str());
  TemporalValue v;
  v.year = static_cast<int32_t>(i64(a[4]));
  v.month = static_cast<uint8_t>(i64(a[5]));
  v.day = static_cast<uint8_t>(i64(a[6]));
  v.hour = static_cast<uint8_t>(i64(a[7]));
  v.minute = static_cast<uint8_t>(i64(a[8]));
  // Seconds have no argument; a pattern that writes them is always given 59, and expected texts
  // must allow for that.
  v.second = 59;
  FormattedTemporal out = f.value()->format(v, zone == ZoneNameStyle::None ? "" : "GMT-4");
  Ref list = Ref::steal(PyList_New(0));
  for (const TemporalPart& p : out.parts) {
    Ref item = tuple({new_u64(p.start), new_u64(p.end), new_str(p.field)});
    // PyList_Append adds its own reference, unlike PyTuple_SET_ITEM, so item may release its own
    // at the end of each pass.
    PyList_Append(list.get(), item.get());
  }
  return tuple({new_str(out.text), list, new_str(calendar_data_code(f.value()->calendar())),
                new_str(f.value()->pattern())})
      .release();
}

PyObject* parse_date_impl(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject*) {
  need(n, 4, "parse_date_json(locale, profile, spec, input)");
  // The profile tuple is unpacked anew on each call, so a malformed one raises TypeError, while
  // input that the parser refuses gives an "err" tuple.
  return result(parse_date_text(s(a[0]), s(a[1]), profile_of(a[2]), s(a[3])));
}
PyObject* parse_time_impl(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject*) {
  need(n, 4, "parse_time_json(locale, profile, spec, input)");
  return result(parse_time_text(s(a[0]), s(a[1]), profile_of(a[2]), s(a[3])));
}
PyObject* parse_datetime_impl(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject*) {
  need(n, 4, "parse_datetime_json(locale, profile, spec, input)");
  return result(parse_datetime_text(s(a[0]), s(a[1]), profile_of(a[2]), s(a[3])));
}
PyObject* parse_date_segments_impl(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject*) {
  need(n, 6, "parse_date_segments_json(locale, profile, spec, year, month, day)");
  return result(parse_date_segments(s(a[0]), s(a[1]), profile_of(a[2]), s(a[3]), s(a[4]), s(a[5])));
}
PyObject* parse_time_segments_impl(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject*) {
  need(n, 7, "parse_time_segments_json(locale, profile, spec, hour, minute, second, day_period)");
  // Segments stay texts, as typed, and are not converted to numbers here. Only second and
  // day_period go through opt and may be None.
  return result(parse_time_segments(s(a[0]), s(a[1]), profile_of(a[2]), s(a[3]), s(a[4]), opt(a[5]), opt(a[6])));
}
PyObject* parse_datetime_segments_impl(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject*) {
  need(n, 10, "parse_datetime_segments_json(locale, profile, spec, year, month, day, hour, minute, second, day_period)");
  return result(parse_datetime_segments(s(a[0]), s(a[1]), profile_of(a[2]), s(a[3]), s(a[4]), s(a[5]), s(a[6]),
                                        s(a[7]), opt(a[8]), opt(a[9])));
}

PyObject* version_impl(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) {
  return new_str(date_data_version()).release();
}

// The function is a template argument, so each implementation gets its own fastcall_def instance.
// It must have exactly this four-parameter signature, which is why the implementations carry
// parameters they do not name.
template <PyObject* (*Impl)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
PyMethodDef def(const char* name) { return fastcall_def<Impl>(name, nullptr); }

// The interpreter reads this table until it meets a null name, so the empty entry has to stay
// last. Function objects keep pointing into the table, which is why it has static storage.
PyMethodDef g_methods[] = {
    def<format_date_impl>("format_date"),
    def<format_time_impl>("format_time"),
    def<format_datetime_impl>("format_datetime"),
    def<zone_name_impl>("zone_name"),
    def<parts_impl>("parts"),
    def<parse_date_impl>("parse_date_json"),
    def<parse_time_impl>("parse_time_json"),
    def<parse_datetime_impl>("parse_datetime_json"),
    def<parse_date_segments_impl>("parse_date_segments_json"),
    def<parse_time_segments_impl>("parse_time_segments_json"),
    def<parse_datetime_segments_impl>("parse_datetime_segments_json"),
    def<version_impl>("date_data_version"),
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef g_def = {PyModuleDef_HEAD_INIT, "_date_probe", nullptr, 0, g_methods,
                     nullptr, nullptr, nullptr, nullptr};

}  // namespace

// The import system looks up the symbol PyInit_ followed by the module name, here "_date_probe",
// hence the double underscore. C linkage keeps the name unmangled, and the attribute exports it
// even when the build hides symbols by default.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__date_probe(void) {
  return PyModule_Create(&g_def);
}

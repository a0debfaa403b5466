// libFuzzer harness for the six temporal parse pipelines (date, time and
// date-time, as one text and as segments).
//
// Byte 0 picks the road (low three bits) and the length (next two bits),
// byte 1 a locale of the table below; the rest is the input, for the
// segment roads split at U+001F into the fields (a field "\x7f" stands for
// an absent optional one).  Beyond "no crash, no sanitizer report" it
// checks that every result is the compact envelope with a known state,
// that a valid date lies in 1..9999 with a real month and day, that a
// valid date text formatted again by the same locale reads back the same,
// and that the date written with a time and a zone (short or long by bit
// 6 of byte 0) never has the zone against a date field or a number.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "locale/date_format.h"
#include "locale/temporal_input.h"

using namespace nv::locale;

namespace {

[[noreturn]] void die(const char* what, std::string_view input, std::string_view detail) {
  std::fprintf(stderr, "FUZZ CHECK FAILED: %s\ninput: %.*s\ndetail: %.*s\n", what, static_cast<int>(input.size()),
               input.data(), static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// New locales go at the end, so that the committed seeds keep theirs: haw
// writes its short months in Roman numerals, shn-TH and aa take their
// Buddhist and Coptic calendars from the root; vi, bs and cy join the long
// date and time of their Indian and Coptic calendars with words; zh, my
// and yi append the zone before what it goes with, zh-Hans-HK writes a day
// period before the hour.
const char* const kLocales[] = {"en-US", "de-DE", "fa-IR", "th-TH", "ar-EG", "ja-JP", "en-GB-u-hc-h11",
                                "ko-KR", "hi-IN", "am-ET-u-ca-ethiopic", "en-u-ca-coptic", "fr-FR",
                                "haw", "haw-u-ca-persian-nu-arab", "shn-TH", "aa-u-ca-coptic",
                                "vi-u-ca-indian", "bs-u-ca-coptic", "cy-u-ca-coptic", "zh", "my", "yi",
                                "zh-Hans-HK"};

std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  for (;;) {
    size_t sep = s.find('\x1f', pos);
    if (sep == std::string_view::npos) {
      out.push_back(s.substr(pos));
      return out;
    }
    out.push_back(s.substr(pos, sep - pos));
    pos = sep + 1;
  }
}

std::optional<std::string_view> opt(const std::vector<std::string_view>& v, size_t i) {
  if (i >= v.size() || v[i] == "\x7f") return std::nullopt;
  return v[i];
}
std::string_view req(const std::vector<std::string_view>& v, size_t i) { return i < v.size() ? v[i] : ""; }

bool is_date_or_number_part(std::string_view field) {
  for (std::string_view f : {"era", "year", "relatedYear", "yearName", "month", "day", "weekday", "hour", "minute",
                             "second"})
    if (field == f) return true;
  return false;
}

// The zone of a date-time stands apart from the date's fields and from
// numbers: a literal lies between them.
void check_zone_place(std::string_view input, const FormattedTemporal& out) {
  for (size_t i = 0; i < out.parts.size(); ++i) {
    if (out.parts[i].field != "timeZoneName") continue;
    for (const TemporalPart& other : out.parts)
      if ((other.end == out.parts[i].start || other.start == out.parts[i].end) && is_date_or_number_part(other.field))
        die("zone against a date field or a number", input, out.text);
  }
}

void check_envelope(std::string_view input, const std::string& json) {
  if (!nv::utf8_valid(json)) die("JSON is not UTF-8", input, json);
  static const char* kStates[] = {"{\"state\":\"valid\",\"value\":{", "{\"state\":\"incomplete\",\"value\":null,\"error\":\"",
                                  "{\"state\":\"invalid\",\"value\":null,\"error\":\"",
                                  "{\"state\":\"ambiguous\",\"value\":null,\"error\":\""};
  for (const char* s : kStates)
    if (json.rfind(s, 0) == 0) return;
  die("unexpected envelope", input, json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 512) return 0;
  int road = data[0] & 7;
  TemporalInputProfile p;
  p.length = static_cast<TemporalLength>(((data[0] >> 3) & 3) % 3);
  p.has_input = true;
  p.mode = road >= 3 ? TemporalInputMode::Segments : TemporalInputMode::StrictText;
  if (data[0] & 0x20) p.two_digit_year_start = 1950;
  const char* locale = kLocales[data[1] % (sizeof(kLocales) / sizeof(kLocales[0]))];
  std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
  auto f = split(input);
  nv::Result<std::string, I18nFailure> r = nv::Err{I18nFailure{"", ""}};
  switch (road) {
    case 0: r = parse_date_text(locale, "p", p, input); break;
    case 1: r = parse_time_text(locale, "p", p, input); break;
    case 2: r = parse_datetime_text(locale, "p", p, input); break;
    case 3: r = parse_date_segments(locale, "p", p, req(f, 0), req(f, 1), req(f, 2)); break;
    case 4: r = parse_time_segments(locale, "p", p, req(f, 0), req(f, 1), opt(f, 2), opt(f, 3)); break;
    default:
      r = parse_datetime_segments(locale, "p", p, req(f, 0), req(f, 1), req(f, 2), req(f, 3), req(f, 4), opt(f, 5),
                                  opt(f, 6));
      break;
  }
  if (!r) return 0;  // a layout refused for this locale and length
  check_envelope(input, r.value());
  if (road == 0 && r.value().rfind("{\"state\":\"valid\"", 0) == 0) {
    int y = 0, m = 0, d = 0;
    if (std::sscanf(r.value().c_str(), "{\"state\":\"valid\",\"value\":{\"year\":%d,\"month\":%d,\"day\":%d", &y, &m,
                    &d) != 3 ||
        y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > iso_month_days(y, static_cast<unsigned>(m)))
      die("valid date out of range", input, r.value());
    auto id = parse_locale(locale);
    auto fmt = TemporalFormatter::date(id.value(), DateFields::YearMonthDay, p.length);
    if (fmt) {
      TemporalValue v;
      v.year = y;
      v.month = static_cast<uint8_t>(m);
      v.day = static_cast<uint8_t>(d);
      std::string text = fmt.value()->format(v).text;
      auto again = parse_date_text(locale, "p", p, text);
      // A two-digit year reads back only inside its window.
      if (again && again.value() != r.value() && again.value().find("year_requires") == std::string::npos &&
          !p.two_digit_year_start)
        die("formatted date does not read back", input, text + " -> " + again.value());
    }
    auto zoned = TemporalFormatter::datetime(id.value(), p.length,
                                             data[0] & 0x40 ? ZoneNameStyle::Long : ZoneNameStyle::Short);
    if (zoned) {
      TemporalValue v;
      v.year = y;
      v.month = static_cast<uint8_t>(m);
      v.day = static_cast<uint8_t>(d);
      v.hour = 13;
      v.minute = 47;
      check_zone_place(input, zoned.value()->format(v, "GMT-4"));
    }
  }
  return 0;
}

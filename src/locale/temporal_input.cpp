/*
 * Reads dates and times as a locale writes them and returns the outcome as JSON. prepare formats a
 * sample with the locale's formatter, and temporal_input_layout turns its parts into field kinds
 * with separators between them. Input is then scanned against that layout as one text, or checked
 * segment by segment; both ways fill a map of fields with ASCII digits or am/pm, which the
 * validate functions turn into numbers. Failures of profile or locale data are returned as errors,
 * while failures of the input become a state and an error word inside the JSON.
 */
#include "locale/temporal_input.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "base/utf8.h"
#include "locale/data.h"

namespace nv::locale {
using namespace std::string_view_literals;
namespace {

// The position of a word is cast to TemporalFieldKind in temporal_input_layout, so the order here
// must be that of the enum.
constexpr std::string_view kFieldWords[] = {"year", "month", "day", "hour", "minute", "second", "dayPeriod"};

// For input that more typing could still complete, such as an empty field or half a separator;
// invalid is for input that has to be changed.
TemporalFieldError incomplete(const char* w) { return TemporalFieldError{ParseState::Incomplete, w}; }
TemporalFieldError invalid(const char* w) { return TemporalFieldError{ParseState::Invalid, w}; }

size_t idx(TemporalFieldKind k) { return static_cast<size_t>(k); }

// strip_direction_marks, with the common case of a text without marks
// kept as it is.  Every byte that can begin the decoding of U+200E, U+200F
// or U+061C (leads D8, E0, E2, F0; none is a continuation byte, so each is
// decoded where it stands) is looked at.
std::string without_marks(std::string_view t) {
  for (size_t i = 0; i < t.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == 0xD8 || c == 0xE0 || c == 0xE2 || c == 0xF0) {
      size_t p = i;
      // Decodes from a copy of the position, so the loop still moves on byte by byte.
      char32_t cp = decode_utf8(t, p);
      // One mark is enough to hand over the whole text, including the part already passed.
      if (cp == 0x200E || cp == 0x200F || cp == 0x061C) return strip_direction_marks(t);
    }
  }
  return std::string(t);
}

// U+202A..U+202E (E2 80 AA..AE), U+2066..U+2069 (E2 81 A6..A9).
bool bidi_control_at(std::string_view t, size_t i) {
  // Three bytes have to remain from i on, since the two after the lead byte are read below.
  if (i + 2 >= t.size() + 0 && i + 3 > t.size()) return false;
  unsigned char a = static_cast<unsigned char>(t[i]), b = static_cast<unsigned char>(t[i + 1]),
                c = static_cast<unsigned char>(t[i + 2]);
  if (a != 0xE2) return false;
  return (b == 0x80 && c >= 0xAA && c <= 0xAE) || (b == 0x81 && c >= 0xA6 && c <= 0xA9);
}

// A decimal text of an optional "+" and digits with a value up to `max`.
std::optional<int64_t> unsigned_number(std::string_view t, int64_t max) {
  size_t i = 0;
  if (i < t.size() && t[i] == '+') ++i;
  // An empty text and a lone "+" have no digits and give nothing.
  if (i == t.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
    v = v * 10 + (t[i] - '0');
    // Tested after each digit, so v stays within ten times `max` plus 9 and a long text cannot
    // overflow it. Leading zeros add nothing: "007" is 7.
    if (v > max) return std::nullopt;
  }
  return v;
}

std::optional<int64_t> signed_number32(std::string_view t) {
  bool neg = false;
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  if (i == t.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
    v = v * 10 + (t[i] - '0');
    // The loop allows 2147483648 because that magnitude is in range with a minus. The check after
    // the sign is applied refuses it without one.
    if (v > 2147483648LL) return std::nullopt;
  }
  if (neg) v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return std::nullopt;
  return v;
}

// Appends `key` (with its punctuation) and the decimal text of `v` in one
// piece.
void append_member(std::string& out, std::string_view key, int64_t v) {
  // Room for the 40 key bytes that are copied at most and the 20 characters of the longest 64-bit
  // number with its sign.
  char buf[64];
  size_t n = key.size() < 40 ? key.size() : 40;
  std::memcpy(buf, key.data(), n);
  char digits[24];
  char* end = digits + sizeof digits;
  char* p = end;
  // The smallest int64_t has no positive counterpart, so 1 is added before the negation and again
  // afterwards as unsigned: for -5 this is -(-4) + 1 = 5.
  uint64_t mag = v < 0 ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
  // The digits are written from the back. The body runs at least once, so 0 comes out as "0".
  do {
    *--p = static_cast<char>('0' + mag % 10);
    mag /= 10;
  } while (mag);
  if (v < 0) *--p = '-';
  std::memcpy(buf + n, p, static_cast<size_t>(end - p));
  out.append(buf, n + static_cast<size_t>(end - p));
}

// Opens the JSON object and stops after the "value" key: the caller must append a value, or null,
// and then call envelope_tail.
void envelope_head(std::string& out, ParseState s) {
  out.reserve(160);
  out += "{\"state\":\""sv;
  out += parse_state_word(s);
  out += "\",\"value\":"sv;
}
// Closes the object that envelope_head opened. The error word goes out without escaping, so it
// must be a plain word with no quotes or backslashes.
void envelope_tail(std::string& out, const char* error) {
  out += ",\"error\":"sv;
  if (error) {
    out += '"';
    out += error;
    out += "\"}"sv;
  } else {
    out += "null}"sv;
  }
}

}  // namespace

bool TemporalInputLayout::has(TemporalFieldKind k) const {
  return std::find(field_kinds.begin(), field_kinds.end(), k) != field_kinds.end();
}

const char* parse_state_word(ParseState s) {
  switch (s) {
    case ParseState::Valid: return "valid";
    case ParseState::Incomplete: return "incomplete";
    case ParseState::Invalid: return "invalid";
    case ParseState::Ambiguous: return "ambiguous";
  }
  // Reached for a value outside the enumerators.
  return "invalid";
}

// Encodes the ten digit code points once as UTF-8, so readers can compare input bytes directly.
// The index is the digit's value.
DigitTexts digit_texts(const LocaleNumberSymbols& symbols) {
  DigitTexts out;
  for (size_t k = 0; k < 10; ++k) append_utf8(out[k], symbols.digits[k]);
  return out;
}

// Tries every byte position. A continuation byte cannot be E2, so a match cannot begin inside
// another character.
bool has_bidi_control(std::string_view t) {
  for (size_t i = 0; i + 2 < t.size(); ++i)
    if (bidi_control_at(t, i)) return true;
  return false;
}

// Turns one formatted sample into a layout: for n fields there are n + 1 separators, the first and
// last being the text before and after the fields. From "23.11.1987" come the kinds day, month,
// year and the separators "", ".", "." and "". Part positions are byte offsets into the sample
// text.
Result<TemporalInputLayout, I18nFailure> temporal_input_layout(const FormattedTemporal& sample,
                                                               const DigitTexts& digits,
                                                               std::string_view profile) {
  struct Kept {
    size_t start, end;
    TemporalFieldKind kind;
  };
  std::vector<Kept> kept;
  for (const TemporalPart& p : sample.parts) {
    // An era is not an editable field. Its text falls into the neighbouring separator, so the
    // input has to repeat it literally.
    if (p.field == "era") continue;
    size_t k = 0;
    while (k < kTemporalFieldKinds && kFieldWords[k] != p.field) ++k;
    if (k == kTemporalFieldKinds)
      return Err{I18nFailure{"I18N_TEMPORAL_INPUT_UNSUPPORTED",
                             "temporal profile " + quoted(profile) + " needs the unsupported field " + quoted(p.field)}};
    kept.push_back(Kept{p.start, p.end, static_cast<TemporalFieldKind>(k)});
  }
  if (kept.empty())
    return Err{I18nFailure{"I18N_TEMPORAL_INPUT_UNSUPPORTED",
                           "temporal profile " + quoted(profile) + " resolved no editable fields"}};
  // The loop below walks the text from left to right, so the parts must be in order of position.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  TemporalInputLayout layout;
  const std::string& text = sample.text;
  size_t cursor = 0;
  auto bad_parts = [&] {
    return I18nFailure{"I18N_TEMPORAL_INPUT_DATA",
                       "temporal profile " + quoted(profile) + " returned overlapping or invalid parts"};
  };
  for (const Kept& f : kept) {
    // A part has to start at or after the end of the previous one, be non-empty and end inside the
    // text; otherwise the substr calls below would cut wrong pieces.
    if (f.start < cursor || f.end <= f.start || f.end > text.size()) return Err{bad_parts()};
    // Parts must lie on character boundaries.
    auto boundary = [&](size_t at) {
      // A byte of the form 10xxxxxx continues a character, so a part may not start or end on one.
      return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
    };
    if (!boundary(f.start) || !boundary(f.end)) return Err{bad_parts()};
    // Direction marks are removed here because they are removed from the input too; otherwise the
    // comparison would fail on marks a user cannot see.
    layout.separators.push_back(strip_direction_marks(std::string_view(text).substr(cursor, f.start - cursor)));
    layout.field_kinds.push_back(f.kind);
    if (f.kind == TemporalFieldKind::Month) {
      std::string_view m = std::string_view(text).substr(f.start, f.end - f.start);
      // The month counts as numeric when its text consists of the locale's digits from end to end:
      // "11" does and "Nov" does not. That decides between read_digit_field and the month names.
      bool numeric = true;
      while (!m.empty() && numeric) {
        bool found = false;
        for (const std::string& d : digits) {
          // Skipping empty digit texts matters for the loop as well: matching one would remove
          // nothing and never end.
          if (!d.empty() && m.substr(0, d.size()) == d) {
            m.remove_prefix(d.size());
            found = true;
            break;
          }
        }
        numeric = found;
      }
      layout.month_numeric = numeric;
    }
    cursor = f.end;
  }
  layout.separators.push_back(strip_direction_marks(std::string_view(text).substr(cursor)));
  // Only the separators between fields must be non-empty; those at the ends may be. Without one,
  // the digits of two neighbouring fields would run together and the reader could not tell where
  // the first ends.
  for (size_t i = 1; i + 1 < layout.separators.size(); ++i)
    if (layout.separators[i].empty())
      return Err{I18nFailure{"I18N_TEMPORAL_INPUT_UNSUPPORTED",
                             "temporal profile " + quoted(profile) + " has no visible separator between fields"}};
  return layout;
}

// Takes the locale's digits from the front of the text and returns them as ASCII, with what
// follows in `rest`. It stops at the first other character, which the caller judges. A text that
// does not start with a digit is an error: incomplete if empty, invalid otherwise.
Result<FieldRead, TemporalFieldError> read_digit_field(std::string_view text, const DigitTexts& digits,
                                                       size_t max_digits) {
  if (text.empty()) return Err{incomplete("missing_date_field")};
  FieldRead out;
  // The ASCII digits (most locales) are told apart by their byte alone.
  bool ascii = true;
  // One differing digit is enough to turn the shortcut off, as digit_at then has to compare the
  // texts.
  for (size_t k = 0; k < 10 && ascii; ++k) ascii = digits[k].size() == 1 && digits[k][0] == static_cast<char>('0' + k);
  auto digit_at = [&](std::string_view t) -> int {
    if (ascii) return !t.empty() && t[0] >= '0' && t[0] <= '9' ? t[0] - '0' : -1;
    for (int k = 0; k < 10; ++k) {
      const std::string& d = digits[static_cast<size_t>(k)];
      if (!d.empty() && t.substr(0, d.size()) == d) return k;
    }
    return -1;
  };
  std::string_view rest = text;
  int k = digit_at(rest);
  if (k < 0) return Err{invalid("foreign_or_invalid_digit")};
  while (k >= 0) {
    // Tested before the digit is added, so max_digits digits pass and one more fails: with a limit
    // of 2, "12" is read and "123" is too long.
    if (out.value.size() == max_digits) return Err{invalid("date_field_too_long")};
    out.value += static_cast<char>('0' + k);
    // A digit may take several bytes, so the step is the length of its text.
    rest.remove_prefix(digits[static_cast<size_t>(k)].size());
    k = digit_at(rest);
  }
  out.rest = rest;
  return out;
}

// Takes the longest name that begins the text, compared byte by byte. With "Mar" and "March" both
// listed, the input "March 3" matches "March" and leaves " 3". The month is returned as a decimal
// text, just like a month typed in digits.
Result<FieldRead, TemporalFieldError> read_month_name(std::string_view text,
                                                      const std::vector<MonthNameEntry>& entries) {
  const MonthNameEntry* best = nullptr;
  for (const MonthNameEntry& e : entries)
    if (text.substr(0, e.name.size()) == e.name && (!best || e.name.size() > best->name.size())) best = &e;
  if (!best) return Err{text.empty() ? incomplete("missing_month_name") : invalid("unknown_month_name")};
  // A name shared by several months, as a one-letter form for January and June would be, cannot be
  // resolved and is reported as ambiguous.
  if (best->months.size() != 1) return Err{TemporalFieldError{ParseState::Ambiguous, "ambiguous_month_name"}};
  return FieldRead{std::to_string(best->months[0]), text.substr(best->name.size())};
}

// Picks the longest matching name, as read_month_name does, and returns the fixed words "am" or
// "pm" that validate_time_fields looks for.
Result<FieldRead, TemporalFieldError> read_day_period(std::string_view text,
                                                      const std::vector<DayPeriodEntry>& entries) {
  const DayPeriodEntry* best = nullptr;
  for (const DayPeriodEntry& e : entries)
    if (text.substr(0, e.name.size()) == e.name && (!best || e.name.size() > best->name.size())) best = &e;
  if (!best) return Err{text.empty() ? incomplete("missing_day_period") : invalid("unknown_day_period")};
  return FieldRead{best->pm ? "pm" : "am", text.substr(best->name.size())};
}

// Walks the layout and the input side by side: leading separator, then field and separator in
// turn, until nothing is left. The first mismatch ends the scan with its error. Fields are kept as
// texts under their kind, whatever their order in the locale; ranges are left to the validate
// functions.
Result<TemporalFieldMap, TemporalFieldError> scan_temporal_separators(const TemporalInputLayout& layout,
                                                                      std::string_view input,
                                                                      const DigitTexts& digits) {
  // Checked on the raw input, before marks are removed: directional overrides and isolates are
  // refused, while plain direction marks are dropped.
  if (has_bidi_control(input)) return Err{invalid("bidi_control")};
  std::string stripped = without_marks(input);
  std::string_view rest = stripped;
  auto separator = [&](const std::string& sep) -> std::optional<TemporalFieldError> {
    if (rest.substr(0, sep.size()) == sep) {
      rest.remove_prefix(sep.size());
      return std::nullopt;
    }
    // Input that ends inside a separator is unfinished rather than wrong. For the separator ". ",
    // a remaining "." or nothing at all is incomplete, and a "/" is invalid.
    if (rest.size() < sep.size() && std::string_view(sep).substr(0, rest.size()) == rest)
      return incomplete("unfinished_date_separator");
    return invalid("wrong_date_separator");
  };
  TemporalFieldMap map;
  // The loop reads separators[i + 1] for each field, so the counts have to fit before it starts.
  if (layout.separators.size() != layout.field_kinds.size() + 1) return Err{invalid("wrong_date_separator")};
  if (auto e = separator(layout.separators[0])) return pass_error(e);
  for (size_t i = 0; i < layout.field_kinds.size(); ++i) {
    TemporalFieldKind k = layout.field_kinds[i];
    // Years may have five digits because a calendar can count ahead of ISO: ISO year 9999 is 10542
    // in the Buddhist count. The month goes to the names where the layout shows it as text, and
    // the remaining numeric fields take two digits.
    Result<FieldRead, TemporalFieldError> r =
        k == TemporalFieldKind::Year                               ? read_digit_field(rest, digits, 5)
        : k == TemporalFieldKind::Month && !layout.month_numeric ? read_month_name(rest, layout.month_names)
        : k == TemporalFieldKind::DayPeriod                        ? read_day_period(rest, layout.day_periods)
                                                                   : read_digit_field(rest, digits, 2);
    if (!r) return pass_error(r);
    // Moves the value out of the result and leaves `rest`, which the next line still reads.
    map[idx(k)] = std::move(r.value().value);
    rest = r.value().rest;
    if (auto e = separator(layout.separators[i + 1])) return pass_error(e);
  }
  if (!rest.empty()) return Err{invalid("trailing_temporal_input")};
  return Result<TemporalFieldMap, TemporalFieldError>(std::move(map));
}

// Checks year, month and day in that order, and the first problem found decides the state and the
// error word. The numbers belong to `calendar`; the result is the ISO date.
DateParseResult validate_temporal_fields(const TemporalFieldMap& map, std::optional<int32_t> two_digit_year_start,
                                         CalendarKind calendar) {
  DateParseResult r;
  auto fail = [&](ParseState s, const char* w) {
    r.state = s;
    r.error = w;
    return r;
  };
  const auto& y = map[idx(TemporalFieldKind::Year)];
  if (!y) return fail(ParseState::Incomplete, "missing_temporal_field");
  int64_t year;
  if (y->size() == 2) {
    // Without a starting year, two digits cannot be placed in a century, so the input counts as
    // unfinished, just like a year of one or three digits.
    if (!two_digit_year_start) return fail(ParseState::Incomplete, "year_requires_four_digits");
    auto yy = unsigned_number(*y, 99);
    if (!yy) return fail(ParseState::Invalid, "date_field_out_of_range");
    int64_t start = *two_digit_year_start;
    // Brought into 0 to 99 even for a negative start, as % takes the sign of its left side.
    int64_t smod = ((start % 100) + 100) % 100;
    // Chooses the year with these last two digits in the hundred years from `start` on. With a
    // start of 1950, "50" gives 1950, while "49" gives (49 - 50) mod 100 = 99 and so 2049.
    year = start + (((*yy - smod) % 100) + 100) % 100;
  } else if (y->size() < 4) {
    // Length is counted in digits, not value: "987" is incomplete, while "0987" goes on as the
    // year 987.
    return fail(ParseState::Incomplete, "year_requires_four_digits");
  } else {
    auto v = signed_number32(*y);
    if (!v) return fail(ParseState::Invalid, "date_field_out_of_range");
    year = *v;
  }
  const auto& m = map[idx(TemporalFieldKind::Month)];
  if (!m) return fail(ParseState::Incomplete, "missing_temporal_field");
  // The bound of 255 is a coarse one; whether the month and day exist is left to calendar_to_iso.
  auto month = unsigned_number(*m, 255);
  if (!month) return fail(ParseState::Invalid, "date_field_out_of_range");
  const auto& d = map[idx(TemporalFieldKind::Day)];
  if (!d) return fail(ParseState::Incomplete, "missing_temporal_field");
  auto day = unsigned_number(*d, 255);
  if (!day) return fail(ParseState::Invalid, "date_field_out_of_range");
  // Larger months are folded to 99, so the conversion gets a month of at most two digits.
  int64_t month_code = *month > 99 ? 99 : *month;
  auto iso = calendar_to_iso(calendar, year, month_code, *day);
  if (!iso) return fail(ParseState::Invalid, "invalid_date");
  // The range applies to the converted year, not to the typed one, so a five-digit calendar year
  // can pass if its ISO year is at most 9999.
  if (iso->year < 1 || iso->year > 9999) return fail(ParseState::Invalid, "date_out_of_range");
  r.value = ParsedDate{iso->year, iso->month, iso->day};
  return r;
}

// Needs hour and minute; a missing second counts as 0. A day-period field switches the hour to the
// 12-hour clock.
TimeParseResult validate_time_fields(const TemporalFieldMap& map) {
  TimeParseResult r;
  auto fail = [&](ParseState s, const char* w) {
    r.state = s;
    r.error = w;
    return r;
  };
  const auto& h = map[idx(TemporalFieldKind::Hour)];
  if (!h) return fail(ParseState::Incomplete, "missing_temporal_field");
  auto hour = unsigned_number(*h, 255);
  if (!hour) return fail(ParseState::Invalid, "time_field_out_of_range");
  const auto& mi = map[idx(TemporalFieldKind::Minute)];
  if (!mi) return fail(ParseState::Incomplete, "missing_temporal_field");
  auto minute = unsigned_number(*mi, 255);
  if (!minute) return fail(ParseState::Invalid, "time_field_out_of_range");
  int64_t second = 0;
  if (const auto& s = map[idx(TemporalFieldKind::Second)]) {
    auto v = unsigned_number(*s, 255);
    if (!v) return fail(ParseState::Invalid, "time_field_out_of_range");
    second = *v;
  }
  int64_t hv = *hour;
  if (const auto& dp = map[idx(TemporalFieldKind::DayPeriod)]) {
    // With a day period the hour must be 1 to 12, so both 0 and 13 are refused here and get their
    // own error word.
    if (hv < 1 || hv > 12) return fail(ParseState::Invalid, "hour_out_of_range");
    // Twelve counts as 0 before the pm offset: 12 am becomes 0, 12 pm becomes 12 and 1 pm becomes
    // 13.
    if (hv == 12) hv = 0;
    if (*dp == "pm") hv += 12;
  } else if (hv > 23) {
    return fail(ParseState::Invalid, "time_field_out_of_range");
  }
  // A second of 60 is refused as well.
  if (*minute > 59 || second > 59) return fail(ParseState::Invalid, "time_field_out_of_range");
  // The checks above keep the three numbers below 60, so the casts lose nothing.
  r.value = ParsedTime{static_cast<uint8_t>(hv), static_cast<uint8_t>(*minute), static_cast<uint8_t>(second), 0};
  return r;
}

// A date failure takes precedence: if both halves failed, the time's error is not reported.
DateTimeParseResult combine_datetime(const DateParseResult& d, const TimeParseResult& t) {
  DateTimeParseResult r;
  if (d.state != ParseState::Valid) {
    r.state = d.state;
    r.error = d.error;
  } else if (t.state != ParseState::Valid) {
    r.state = t.state;
    r.error = t.error;
  } else {
    r.date = d.value;
    r.time = t.value;
  }
  return r;
}

// Writes the members of the date when the state is Valid and null otherwise, with the error word
// following the same split, so value and error are not both filled.
std::string write_date_parse_json(const DateParseResult& r) {
  std::string out;
  envelope_head(out, r.state);
  if (r.state == ParseState::Valid) {
    append_member(out, "{\"year\":"sv, r.value.year);
    append_member(out, ",\"month\":"sv, r.value.month);
    append_member(out, ",\"day\":"sv, r.value.day);
    out += '}';
  } else {
    out += "null"sv;
  }
  envelope_tail(out, r.state == ParseState::Valid ? nullptr : r.error);
  return out;
}

namespace {
// Leaves out the braces, so the members can stand alone in a time or follow the date members in a
// datetime.
void append_time_members(std::string& out, const ParsedTime& t) {
  append_member(out, "\"hour\":"sv, t.hour);
  append_member(out, ",\"minute\":"sv, t.minute);
  append_member(out, ",\"second\":"sv, t.second);
  append_member(out, ",\"nanosecond\":"sv, t.nanosecond);
}
}  // namespace

std::string write_time_parse_json(const TimeParseResult& r) {
  std::string out;
  envelope_head(out, r.state);
  if (r.state == ParseState::Valid) {
    out += '{';
    append_time_members(out, r.value);
    out += '}';
  } else {
    out += "null"sv;
  }
  envelope_tail(out, r.state == ParseState::Valid ? nullptr : r.error);
  return out;
}

std::string write_datetime_parse_json(const DateTimeParseResult& r) {
  std::string out;
  envelope_head(out, r.state);
  if (r.state == ParseState::Valid) {
    append_member(out, "{\"year\":"sv, r.date.year);
    append_member(out, ",\"month\":"sv, r.date.month);
    append_member(out, ",\"day\":"sv, r.date.day);
    out += ',';
    append_time_members(out, r.time);
    out += '}';
  } else {
    out += "null"sv;
  }
  envelope_tail(out, r.state == ParseState::Valid ? nullptr : r.error);
  return out;
}

// Reads a segment that must consist of digits from end to end: "12a" leaves "a" behind and is
// refused. An empty segment is incomplete, with the word read_digit_field gives it, also when the
// segment belongs to a time.
Result<std::string, TemporalFieldError> read_segment_digits(std::string_view segment, const DigitTexts& digits,
                                                            size_t max_digits) {
  if (has_bidi_control(segment)) return Err{invalid("bidi_control")};
  std::string s = without_marks(segment);
  auto r = read_digit_field(s, digits, max_digits);
  if (!r) return pass_error(r);
  if (!r.value().rest.empty()) return Err{invalid("foreign_or_invalid_digit")};
  return std::move(r.value().value);
}

// Checks year, month and day in this order, whatever the order in the locale, and stops at the
// first error. The separators of the layout play no part here.
Result<TemporalFieldMap, TemporalFieldError> check_date_segments(const TemporalInputLayout& layout,
                                                                 const DigitTexts& digits, std::string_view year,
                                                                 std::string_view month, std::string_view day) {
  TemporalFieldMap map;
  auto y = read_segment_digits(year, digits, 5);
  if (!y) return pass_error(y);
  map[idx(TemporalFieldKind::Year)] = std::move(y.value());
  // Digits are tried first even where the locale writes month names, so "3" is accepted there too.
  auto m = read_segment_digits(month, digits, 2);
  if (m) {
    map[idx(TemporalFieldKind::Month)] = std::move(m.value());
  } else {
    // With a numeric layout the digit error is final. Otherwise it is dropped, and the error of
    // the name reading is the one reported.
    if (layout.month_numeric) return pass_error(m);
    // The digit reading may have failed for this very reason. Asking again keeps the word
    // bidi_control instead of reporting an unknown month name.
    if (has_bidi_control(month)) return Err{invalid("bidi_control")};
    std::string s = strip_direction_marks(month);
    auto name = read_month_name(s, layout.month_names);
    if (!name) return pass_error(name);
    // In a segment nothing may follow the name, unlike in a scan, where the separator comes next.
    if (!name.value().rest.empty()) return Err{invalid("trailing_month_input")};
    map[idx(TemporalFieldKind::Month)] = std::move(name.value().value);
  }
  auto d = read_segment_digits(day, digits, 2);
  if (!d) return pass_error(d);
  map[idx(TemporalFieldKind::Day)] = std::move(d.value());
  return map;
}

// The layout decides which optional segments are needed. A second or day period that the layout
// has must be given; one it lacks may be absent or empty, but a non-empty text is refused rather
// than ignored.
Result<TemporalFieldMap, TemporalFieldError> check_time_segments(const TemporalInputLayout& layout,
                                                                 const DigitTexts& digits, std::string_view hour,
                                                                 std::string_view minute,
                                                                 std::optional<std::string_view> second,
                                                                 std::optional<std::string_view> day_period) {
  TemporalFieldMap map;
  auto h = read_segment_digits(hour, digits, 2);
  if (!h) return pass_error(h);
  map[idx(TemporalFieldKind::Hour)] = std::move(h.value());
  auto mi = read_segment_digits(minute, digits, 2);
  if (!mi) return pass_error(mi);
  map[idx(TemporalFieldKind::Minute)] = std::move(mi.value());
  if (layout.has(TemporalFieldKind::Second)) {
    // Covers a segment that was not passed at all. One passed as empty text goes on to
    // read_segment_digits and is incomplete there under another word.
    if (!second) return Err{incomplete("missing_second")};
    auto s = read_segment_digits(*second, digits, 2);
    if (!s) return pass_error(s);
    map[idx(TemporalFieldKind::Second)] = std::move(s.value());
  } else if (second && !second->empty()) {
    return Err{invalid("unexpected_second")};
  }
  if (layout.has(TemporalFieldKind::DayPeriod)) {
    if (!day_period) return Err{incomplete("missing_day_period")};
    if (has_bidi_control(*day_period)) return Err{invalid("bidi_control")};
    std::string s = strip_direction_marks(*day_period);
    auto p = read_day_period(s, layout.day_periods);
    if (!p) return pass_error(p);
    if (!p.value().rest.empty()) return Err{invalid("trailing_day_period_input")};
    map[idx(TemporalFieldKind::DayPeriod)] = std::move(p.value().value);
  } else if (day_period && !day_period->empty()) {
    return Err{invalid("unexpected_day_period")};
  }
  return map;
}

// ---------------------------------------------------------------------------
// The pipelines.

namespace {

enum class PipeKind { Date, Time, DateTime };

const char* kind_word(PipeKind k) { return k == PipeKind::Date ? "date" : k == PipeKind::Time ? "time" : "datetime"; }
const char* mode_word(TemporalInputMode m) { return m == TemporalInputMode::StrictText ? "strict_text" : "segments"; }

// Tests what the profile declares, before locale data is touched, and returns nothing when it
// fits. A date must also use year_month_day fields, and that is tested first. For a date, a
// missing and a different mode share one code; for time and datetime they have separate codes.
std::optional<I18nFailure> check_input_profile(PipeKind kind, std::string_view profile, const TemporalInputProfile& p,
                                               TemporalInputMode mode) {
  auto q = [&] { return quoted(profile); };
  if (kind == PipeKind::Date) {
    if (!p.year_month_day)
      return I18nFailure{"I18N_DATE_INPUT_FIELDS", "date format profile " + q() + " must use year_month_day fields for input"};
    if (!p.has_input) return I18nFailure{"I18N_DATE_INPUT_MODE", "date format profile " + q() + " does not declare an input mode"};
    if (p.mode != mode)
      return I18nFailure{"I18N_DATE_INPUT_MODE",
                         "date format profile " + q() + " does not declare " + mode_word(mode) + " input"};
    return std::nullopt;
  }
  if (!p.has_input)
    return I18nFailure{kind == PipeKind::Time ? "I18N_TIME_INPUT_MODE" : "I18N_DATETIME_INPUT_MODE",
                       std::string(kind_word(kind)) + " format profile " + q() + " does not declare an input mode"};
  if (p.mode != mode)
    return I18nFailure{"I18N_TEMPORAL_INPUT_MODE", std::string(kind_word(kind)) + " format profile " + q() +
                                                       " does not declare " + mode_word(mode) + " input"};
  return std::nullopt;
}

// What a parser needs that follows from the locale text, the kind and the
// length alone: the formatter, the digits, and the layout with its
// day-period table (without the month-name table, which is built on every
// call).  Kept by the caller's locale text once made without a failure.
struct PreparedInput {
  FormatterRef parser;
  DigitTexts digits;
  TemporalInputLayout layout;
};
using PreparedRef = std::shared_ptr<const PreparedInput>;

// One table for the three kinds, made on first use. The letter in the key keeps the kinds apart.
DerivedTable<PreparedRef>& prepared_by_text() {
  static DerivedTable<PreparedRef> table;
  return table;
}

// What one call works with: the shared prepared data and, where months are written as names, a
// layout of its own. layout() prefers the latter, so callers should go through it and not read
// prepared->layout.
struct Pipeline {
  PreparedRef prepared;
  std::optional<TemporalInputLayout> own_layout;  // the layout with this call's month-name table

  const FormatterRef& parser() const { return prepared->parser; }
  const DigitTexts& digits() const { return prepared->digits; }
  const TemporalInputLayout& layout() const { return own_layout ? *own_layout : prepared->layout; }
};

// The parts of a formatted value as the tables need them.
std::optional<std::string> part_text(const FormattedTemporal& f, std::string_view field) {
  // Returns the first part of that field without direction marks, so that names in the tables
  // compare equal to input that has had its marks removed.
  for (const TemporalPart& p : f.parts)
    if (p.field == field) return strip_direction_marks(std::string_view(f.text).substr(p.start, p.end - p.start));
  return std::nullopt;
}

// From the locale parse to the layout and its day-period table.
Result<PreparedRef, I18nFailure> prepare_input(PipeKind kind, std::string_view locale, std::string_view profile,
                                               TemporalLength length) {
  // Failures come out in a fixed order: locale text, number symbols, formatter, calendar, layout.
  // Nothing is stored here; prepare keeps the finished result.
  auto id = parse_format_locale(locale);
  if (!id) return pass_error(id);
  auto symbols = load_number_parse_data(id.value(), profile);
  if (!symbols) return pass_error(symbols);
  Result<FormatterRef, std::string> built =
      kind == PipeKind::Date   ? TemporalFormatter::date(id.value(), DateFields::YearMonthDay, length)
      : kind == PipeKind::Time ? TemporalFormatter::time(id.value(), length)
                               : TemporalFormatter::datetime(id.value(), length, ZoneNameStyle::None);
  if (!built) {
    std::string k = std::string(kind_word(kind)) + " parser";
    return Err{profile_data_error(k, profile, built.error())};
  }
  auto prep = std::make_shared<PreparedInput>();
  prep->parser = std::move(built.value());
  prep->digits = digit_texts(symbols.value());
  // A time has no date fields, so the calendar does not matter to it. For the others a calendar
  // that needs an era or leap month is refused, as the layout has no field for either.
  if (kind != PipeKind::Time) {
    if (const char* name = calendar_input_refusal(prep->parser->calendar()))
      return Err{I18nFailure{"I18N_DATE_INPUT_CALENDAR", "date profile " + quoted(profile) +
                                                             " needs explicit era or leap-month fields for calendar " + name}};
  }
  // A sample that shows where the fields stand; its numbers do not reach a result. November makes
  // a numeric month two digits long, and hour 13 lies in the second half of the day.
  TemporalValue sample;
  sample.year = 1987;
  sample.month = 11;
  sample.day = 23;
  sample.hour = 13;
  sample.minute = 47;
  sample.second = 59;
  auto layout = temporal_input_layout(prep->parser->format(sample), prep->digits, profile);
  if (!layout) return pass_error(layout);
  prep->layout = std::move(layout.value());
  // Learns the two names by formatting one time at 1 and at 13 o'clock. A date has no day period,
  // so this is left out for it.
  if (kind != PipeKind::Date && prep->layout.has(TemporalFieldKind::DayPeriod)) {
    TemporalValue v;
    v.year = 2026;
    v.month = 8;
    v.day = 10;
    v.hour = 1;
    v.minute = 5;
    v.second = 9;
    if (auto am = part_text(prep->parser->format(v), "dayPeriod")) prep->layout.day_periods.push_back({*am, false});
    v.hour = 13;
    if (auto pm = part_text(prep->parser->format(v), "dayPeriod")) {
      // If both hours give the same text, just the am entry is kept, so a name does not stand in
      // the table twice.
      bool dup = false;
      for (const auto& e : prep->layout.day_periods) dup = dup || e.name == *pm;
      if (!dup) prep->layout.day_periods.push_back({*pm, true});
    }
  }
  return PreparedRef(std::move(prep));
}

// Delivers the data for one call: checks the profile, finds or makes the shared part, checks that
// the needed fields are there and adds month names if the layout calls for them.
Result<Pipeline, I18nFailure> prepare(PipeKind kind, std::string_view locale, std::string_view profile,
                                      const TemporalInputProfile& p, TemporalInputMode mode) {
  if (auto e = check_input_profile(kind, profile, p, mode)) return pass_error(e);
  Pipeline pipe;
  char buf[kFormatterTextKeyBytes];
  std::string_view key =
      formatter_text_key(buf, kind == PipeKind::Date ? 'd' : kind == PipeKind::Time ? 't' : 'z', p.length, 0, locale);
  // An empty key means that this call neither looks up nor stores anything.
  if (!key.empty()) {
    if (auto found = prepared_by_text().find(key)) pipe.prepared = std::move(*found);
  }
  if (!pipe.prepared) {
    auto made = prepare_input(kind, locale, profile, p.length);
    // Returns before the table is filled, so a failure is not kept and is worked out again on the
    // next call.
    if (!made) return pass_error(made);
    pipe.prepared = std::move(made.value());
    if (!key.empty()) prepared_by_text().put(key, pipe.prepared);
  }
  const TemporalInputLayout& layout = pipe.prepared->layout;
  auto has = [&](TemporalFieldKind k) { return layout.has(k); };
  // These checks run on every call, after the lookup, because the mode is not part of the key: one
  // stored layout can serve both strict text and segments. For time and datetime they apply to
  // strict text alone.
  if (kind == PipeKind::Date && !(has(TemporalFieldKind::Year) && has(TemporalFieldKind::Month) && has(TemporalFieldKind::Day)))
    return Err{I18nFailure{"I18N_TEMPORAL_INPUT_UNSUPPORTED",
                           "temporal profile " + quoted(profile) + " did not resolve the required fields"}};
  if (kind == PipeKind::DateTime && mode == TemporalInputMode::StrictText &&
      !(has(TemporalFieldKind::Year) && has(TemporalFieldKind::Month) && has(TemporalFieldKind::Day) &&
        has(TemporalFieldKind::Hour) && has(TemporalFieldKind::Minute)))
    return Err{I18nFailure{"I18N_TEMPORAL_INPUT_UNSUPPORTED",
                           "temporal profile " + quoted(profile) + " did not resolve the required fields"}};
  if (kind == PipeKind::Time && mode == TemporalInputMode::StrictText &&
      !(has(TemporalFieldKind::Hour) && has(TemporalFieldKind::Minute)))
    return Err{I18nFailure{"I18N_TIME_INPUT_UNSUPPORTED",
                           "time profile " + quoted(profile) + " did not resolve hour and minute fields"}};
  if (kind != PipeKind::Time && !layout.month_numeric) {
    // Every day of the ISO year 2024, in the parser's calendar.
    const TemporalFormatter& parser = *pipe.prepared->parser;
    // Maps a month's text to the months written that way. More than one month under a text later
    // makes it ambiguous.
    std::map<std::string, std::vector<uint8_t>> names;
    // 2024 is a leap year, hence 366 days.
    auto days = iso_days_to_calendar(parser.calendar(), 2024, 1, 1, 366);
    TemporalValue t;
    // A datetime formatter writes a time as well, so the value is filled in; just the month part
    // of the text is used.
    t.hour = 13;
    t.minute = 47;
    t.second = 59;
    // The month's text depends only on the month fields of the date, so a
    // run of days in one month is written once.
    const CalendarDate* prev = nullptr;
    for (const CalendarDate& cd : days) {
      // Number, name and leap flag are compared together, since a leap month may share its number
      // with the month before it.
      if (prev && prev->month == cd.month && prev->month_name == cd.month_name && prev->leap_month == cd.leap_month)
        continue;
      prev = &cd;
      auto text = part_text(parser.format_calendar(cd, t), "month");
      if (!text) continue;
      auto& list = names[*text];
      // A calendar whose year starts at another time can show the same month at both ends of the
      // ISO year. Listing it once keeps read_month_name from calling it ambiguous.
      if (std::find(list.begin(), list.end(), cd.month) == list.end()) list.push_back(cd.month);
    }
    // The prepared layout is shared and const, so the names go into a copy that belongs to this
    // call.
    pipe.own_layout = layout;
    for (auto& [name, months] : names) pipe.own_layout->month_names.push_back(MonthNameEntry{name, std::move(months)});
  }
  return pipe;
}

// Carries the state and word of a field error into a result. The value keeps its default and is
// not written, since the state is not Valid.
DateParseResult date_failure(const TemporalFieldError& e) {
  DateParseResult r;
  r.state = e.state;
  r.error = e.word;
  return r;
}
TimeParseResult time_failure(const TemporalFieldError& e) {
  TimeParseResult r;
  r.state = e.state;
  r.error = e.word;
  return r;
}
DateTimeParseResult datetime_failure(const TemporalFieldError& e) {
  DateTimeParseResult r;
  r.state = e.state;
  r.error = e.word;
  return r;
}

}  // namespace

// Runs prepare, scan, validate and write in turn. A Result error means the profile or locale data
// could not be used; input that does not parse is still a success here, with its state and word in
// the JSON.
Result<std::string, I18nFailure> parse_date_text(std::string_view locale, std::string_view profile,
                                                 const TemporalInputProfile& p, std::string_view input) {
  auto pipe = prepare(PipeKind::Date, locale, profile, p, TemporalInputMode::StrictText);
  if (!pipe) return pass_error(pipe);
  auto map = scan_temporal_separators(pipe.value().layout(), input, pipe.value().digits());
  if (!map) return write_date_parse_json(date_failure(map.error()));
  return write_date_parse_json(validate_temporal_fields(map.value(), p.two_digit_year_start, pipe.value().parser()->calendar()));
}

// Same path as parse_date_text, but without a calendar or starting year, which a time does not
// need.
Result<std::string, I18nFailure> parse_time_text(std::string_view locale, std::string_view profile,
                                                 const TemporalInputProfile& p, std::string_view input) {
  auto pipe = prepare(PipeKind::Time, locale, profile, p, TemporalInputMode::StrictText);
  if (!pipe) return pass_error(pipe);
  auto map = scan_temporal_separators(pipe.value().layout(), input, pipe.value().digits());
  if (!map) return write_time_parse_json(time_failure(map.error()));
  return write_time_parse_json(validate_time_fields(map.value()));
}

Result<std::string, I18nFailure> parse_datetime_text(std::string_view locale, std::string_view profile,
                                                     const TemporalInputProfile& p, std::string_view input) {
  auto pipe = prepare(PipeKind::DateTime, locale, profile, p, TemporalInputMode::StrictText);
  if (!pipe) return pass_error(pipe);
  auto map = scan_temporal_separators(pipe.value().layout(), input, pipe.value().digits());
  if (!map) return write_datetime_parse_json(datetime_failure(map.error()));
  // Both validations read the same map and look at their own fields. They both run, and
  // combine_datetime then chooses which error to show.
  return write_datetime_parse_json(
      combine_datetime(validate_temporal_fields(map.value(), p.two_digit_year_start, pipe.value().parser()->calendar()),
                       validate_time_fields(map.value())));
}

// Differs from parse_date_text in the mode the profile must declare and in reading separate
// segments, so no separators are compared. Validation and output are the same.
Result<std::string, I18nFailure> parse_date_segments(std::string_view locale, std::string_view profile,
                                                     const TemporalInputProfile& p, std::string_view year,
                                                     std::string_view month, std::string_view day) {
  auto pipe = prepare(PipeKind::Date, locale, profile, p, TemporalInputMode::Segments);
  if (!pipe) return pass_error(pipe);
  auto map = check_date_segments(pipe.value().layout(), pipe.value().digits(), year, month, day);
  if (!map) return write_date_parse_json(date_failure(map.error()));
  return write_date_parse_json(validate_temporal_fields(map.value(), p.two_digit_year_start, pipe.value().parser()->calendar()));
}

// `second` and `day_period` may be absent; check_time_segments decides from the layout whether
// that is allowed.
Result<std::string, I18nFailure> parse_time_segments(std::string_view locale, std::string_view profile,
                                                     const TemporalInputProfile& p, std::string_view hour,
                                                     std::string_view minute, std::optional<std::string_view> second,
                                                     std::optional<std::string_view> day_period) {
  auto pipe = prepare(PipeKind::Time, locale, profile, p, TemporalInputMode::Segments);
  if (!pipe) return pass_error(pipe);
  auto map = check_time_segments(pipe.value().layout(), pipe.value().digits(), hour, minute, second, day_period);
  if (!map) return write_time_parse_json(time_failure(map.error()));
  return write_time_parse_json(validate_time_fields(map.value()));
}

Result<std::string, I18nFailure> parse_datetime_segments(std::string_view locale, std::string_view profile,
                                                         const TemporalInputProfile& p, std::string_view year,
                                                         std::string_view month, std::string_view day,
                                                         std::string_view hour, std::string_view minute,
                                                         std::optional<std::string_view> second,
                                                         std::optional<std::string_view> day_period) {
  auto pipe = prepare(PipeKind::DateTime, locale, profile, p, TemporalInputMode::Segments);
  if (!pipe) return pass_error(pipe);
  const Pipeline& pl = pipe.value();
  // Date segments are checked before time segments, so with errors in both the date's is reported.
  auto dmap = check_date_segments(pl.layout(), pl.digits(), year, month, day);
  if (!dmap) return write_datetime_parse_json(datetime_failure(dmap.error()));
  auto tmap = check_time_segments(pl.layout(), pl.digits(), hour, minute, second, day_period);
  if (!tmap) return write_datetime_parse_json(datetime_failure(tmap.error()));
  TemporalFieldMap map = std::move(dmap.value());
  // The two maps fill different kinds: year, month and day in one, hour to day period in the
  // other. Copying the filled time entries therefore overwrites no date field.
  for (size_t k = 0; k < kTemporalFieldKinds; ++k)
    if (tmap.value()[k]) map[k] = std::move(tmap.value()[k]);
  return write_datetime_parse_json(combine_datetime(
      validate_temporal_fields(map, p.two_digit_year_start, pl.parser()->calendar()), validate_time_fields(map)));
}

}  // namespace nv::locale

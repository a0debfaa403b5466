#include "locale/date_format.h"

#include <cstdlib>
#include <cstring>

#include "base/utf8.h"
#include "locale/data.h"
#include "locale/time_zone.h"

namespace nv::locale {
namespace {

std::string_view item(std::string_view value, size_t index) {
  size_t pos = 0;
  for (size_t i = 0; i < index; ++i) {
    size_t sep = value.find('\x1f', pos);
    if (sep == std::string_view::npos) return {};
    pos = sep + 1;
  }
  size_t end = value.find('\x1f', pos);
  return value.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
}

std::string_view item_at(const std::vector<std::string_view>& items, size_t index) {
  return index < items.size() ? items[index] : std::string_view();
}

bool is_pattern_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The width of the era names that `count` letters G ask for: one to three
// abbreviated, four wide, five narrow.
char era_width(int count) { return count == 4 ? 'w' : count == 5 ? 'n' : 'a'; }

// Replaces every {0} and {1} of a joining pattern by the two texts.
std::string join_pattern(std::string_view join, std::string_view p0, std::string_view p1) {
  std::string out;
  for (size_t i = 0; i < join.size(); ++i) {
    if (join[i] == '{' && i + 2 < join.size() && join[i + 2] == '}' && (join[i + 1] == '0' || join[i + 1] == '1')) {
      out += join[i + 1] == '0' ? p0 : p1;
      i += 2;
    } else {
      out += join[i];
    }
  }
  return out;
}

// Sets the hour letters of a pattern (outside quotes) to `symbol`.
std::string with_hour_symbol(std::string_view pattern, char symbol) {
  std::string out(pattern);
  bool quoted = false;
  for (char& c : out) {
    if (c == '\'') quoted = !quoted;
    else if (!quoted && (c == 'h' || c == 'H' || c == 'K' || c == 'k')) c = symbol;
  }
  return out;
}

}  // namespace

int iso_month_days(int64_t year, unsigned month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::vector<PatternToken> tokenize_pattern(std::string_view p) {
  std::vector<PatternToken> out;
  auto lit = [&](std::string_view s) {
    if (out.empty() || out.back().letter != 0) out.push_back(PatternToken{});
    out.back().literal += s;
  };
  size_t i = 0;
  while (i < p.size()) {
    char c = p[i];
    if (c == '\'') {
      if (i + 1 < p.size() && p[i + 1] == '\'') {
        lit("'");
        i += 2;
        continue;
      }
      size_t j = i + 1;
      std::string text;
      while (j < p.size()) {
        if (p[j] == '\'') {
          if (j + 1 < p.size() && p[j + 1] == '\'') {
            text += '\'';
            j += 2;
            continue;
          }
          break;
        }
        text += p[j++];
      }
      lit(text);
      i = j < p.size() ? j + 1 : j;
      continue;
    }
    if (is_pattern_letter(c)) {
      size_t j = i;
      while (j < p.size() && p[j] == c) ++j;
      PatternToken t;
      t.letter = c;
      t.count = static_cast<uint8_t>(j - i > 255 ? 255 : j - i);
      out.push_back(std::move(t));
      i = j;
      continue;
    }
    lit(p.substr(i, 1));
    ++i;
  }
  return out;
}

char preferred_hour_symbol(const LocaleId& id) {
  if (auto hc = id.unicode_keyword("hc")) {
    if (*hc == "h11") return 'K';
    if (*hc == "h12") return 'h';
    if (*hc == "h23") return 'H';
    if (*hc == "h24") return 'k';
  }
  std::string region = locale_region(id);
  std::optional<std::string_view> pref = date_global("hc/" + id.language + "-" + region);
  if (!pref) pref = date_global("hc/" + region);
  if (!pref) pref = date_global("hc/001");
  if (pref && !pref->empty()) return (*pref)[0];
  return 'H';
}

namespace {

// The numbering override of slot `slot` of a calendar's field-set patterns
// (the date formats are the year_month_day slots), "" for none.
std::string_view slot_numbering(const std::string& data_locale, const std::string& code, size_t slot) {
  auto rec = date_record(data_locale, code + "/N");
  if (!rec || rec->empty()) return {};
  std::string key = std::to_string(slot);
  for (auto [k, spec] : split_named_items(*rec))
    if (k == key) return spec;
  return {};
}

// The letters of the numeric date fields, which an override without a
// field letter ("hanidec") applies to; time fields keep the locale's
// digits.
bool is_date_number_letter(char c) {
  switch (c) {
    case 'y': case 'Y': case 'u': case 'r': case 'U': case 'M': case 'L': case 'd': case 'D': case 'F':
    case 'w': case 'W': case 'Q': case 'q': case 'c': case 'e': case 'g':
      return true;
    default:
      return false;
  }
}

bool algorithmic(FieldNumbering n) {
  return n != FieldNumbering::Locale && n != FieldNumbering::Digits;
}

void append_ascii_number(std::string& out, int64_t value, int min_digits) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (value < 0) out += '-';
  if (static_cast<int>(digits.size()) < min_digits) out.append(static_cast<size_t>(min_digits) - digits.size(), '0');
  out += digits;
}

// Lower-case Roman numerals, 1 to 3999.
void append_roman_lower(std::string& out, int64_t value) {
  static const char* const kOnes[] = {"", "i", "ii", "iii", "iv", "v", "vi", "vii", "viii", "ix"};
  static const char* const kTens[] = {"", "x", "xx", "xxx", "xl", "l", "lx", "lxx", "lxxx", "xc"};
  static const char* const kHundreds[] = {"", "c", "cc", "ccc", "cd", "d", "dc", "dcc", "dccc", "cm"};
  out.append(static_cast<size_t>(value / 1000), 'm');
  out += kHundreds[value / 100 % 10];
  out += kTens[value / 10 % 10];
  out += kOnes[value % 10];
}

// The Hebrew letters of 1 to 999, hundreds first; 15 and 16 are written
// 9+6 and 9+7, a few sums by their customary order, and 80 after the
// hundreds by the final pe.
void append_hebrew_letters(std::u32string& out, int64_t n) {
  switch (n) {
    case 298: out += U"\u05E8\u05D7\u05E6"; return;
    case 304: out += U"\u05D3\u05E9"; return;
    case 344: out += U"\u05E9\u05D3\u05DE"; return;
    case 698: out += U"\u05EA\u05E8\u05D7\u05E6"; return;
    case 744: out += U"\u05EA\u05E9\u05D3\u05DE"; return;
    default: break;
  }
  static const char32_t kOnes[] = {0x05D0, 0x05D1, 0x05D2, 0x05D3, 0x05D4, 0x05D5, 0x05D6, 0x05D7, 0x05D8};
  static const char32_t kTens[] = {0x05D9, 0x05DB, 0x05DC, 0x05DE, 0x05E0, 0x05E1, 0x05E2, 0x05E4, 0x05E6};
  static const char32_t* const kHundreds[] = {U"", U"\u05E7", U"\u05E8", U"\u05E9", U"\u05EA", U"\u05EA\u05E7",
                                              U"\u05EA\u05E8", U"\u05EA\u05E9", U"\u05EA\u05EA", U"\u05EA\u05EA\u05E7"};
  int64_t h = n / 100, rest = n % 100;
  out += kHundreds[h];
  if (rest == 15 || rest == 16) {
    out += 0x05D8;
    out += rest == 15 ? 0x05D5 : 0x05D6;
    return;
  }
  if (rest / 10) out += rest / 10 == 8 && rest % 10 == 0 && h ? char32_t{0x05E3} : kTens[rest / 10 - 1];
  if (rest % 10) out += kOnes[rest % 10 - 1];
}

// 1 to 999 with its mark: a geresh after a single letter, else a
// gershayim before the last one.
std::u32string hebrew_item(int64_t n) {
  std::u32string s;
  append_hebrew_letters(s, n);
  if (s.size() == 1) s += 0x05F3;
  else if (!s.empty()) s.insert(s.size() - 1, 1, 0x05F4);
  return s;
}

// A number in Hebrew numerals: thousands before a geresh, whole
// thousands as words, negative numbers after a minus sign.
std::u32string hebrew_number(int64_t n) {
  if (n < 0) {
    std::u32string s = hebrew_number(-n);
    s.insert(s.begin(), U'\u2212');
    return s;
  }
  if (n == 0) return U"\u05F4\u05F3";
  int64_t thousands = n / 1000, rest = n % 1000;
  if (thousands == 0) return hebrew_item(rest);
  if (rest == 0) {
    if (thousands == 1) return U"\u05D0\u05DC\u05E3";                    // one thousand
    if (thousands == 2) return U"\u05D0\u05DC\u05E4\u05D9\u05D9\u05DD";  // two thousand
    return hebrew_number(thousands) + U" \u05D0\u05DC\u05E4\u05D9\u05DD";
  }
  std::u32string s = hebrew_number(thousands);
  if (s.back() != 0x05F3) s += 0x05F3;
  return s + hebrew_item(rest);
}

// The days of a lunar month: 初一 to 初十, 十一 to 十九, 二十, 廿一 to 廿九,
// 三十.
void append_han_day(std::string& out, int64_t day) {
  static const char32_t kDigits[] = {0x4E00, 0x4E8C, 0x4E09, 0x56DB, 0x4E94, 0x516D, 0x4E03, 0x516B, 0x4E5D};
  constexpr char32_t kTen = 0x5341, kTwenty = 0x5EFF, kFirst = 0x521D;
  if (day == 10) {
    append_utf8(out, kFirst);
    append_utf8(out, kTen);
  } else if (day == 20 || day == 30) {
    append_utf8(out, kDigits[day / 10 - 1]);
    append_utf8(out, kTen);
  } else {
    append_utf8(out, day < 10 ? kFirst : day < 20 ? kTen : kTwenty);
    append_utf8(out, kDigits[day % 10 - 1]);
  }
}

}  // namespace

void TemporalFormatter::apply_numbering() {
  override_digits_.clear();
  std::string_view spec = numbering_;
  while (!spec.empty()) {
    size_t semi = spec.find(';');
    std::string_view part = spec.substr(0, semi);
    spec = semi == std::string_view::npos ? std::string_view() : spec.substr(semi + 1);
    // "system" for every numeric date field, "letter=system" for one field.
    char letter = 0;
    if (part.size() > 2 && part[1] == '=') {
      letter = part[0];
      part.remove_prefix(2);
    }
    FieldNumbering kind = FieldNumbering::Digits;
    if (part == "jpanyear") kind = FieldNumbering::JapaneseYear;
    else if (part == "romanlow") kind = FieldNumbering::RomanLower;
    else if (part == "hebr") kind = FieldNumbering::Hebrew;
    else if (part == "hanidays") kind = FieldNumbering::HanDays;
    uint8_t set = 0;
    if (kind == FieldNumbering::Digits) {
      auto digits = global_record("dg/" + std::string(part));
      if (!digits || override_digits_.size() >= 8) continue;
      std::array<std::string, 10> texts;
      size_t pos = 0;
      for (std::string& d : texts) {
        if (pos >= digits->size()) break;
        append_utf8(d, decode_utf8(*digits, pos));
      }
      if (texts[9].empty()) continue;
      set = static_cast<uint8_t>(override_digits_.size());
      override_digits_.push_back(std::move(texts));
    }
    for (PatternToken& t : tokens_) {
      if (letter ? t.letter != letter : !is_date_number_letter(t.letter)) continue;
      t.numbering = kind;
      t.digit_set = set;
    }
  }
}

void TemporalFormatter::append_overridden(std::string& out, const PatternToken& t, int64_t value,
                                          int min_digits) const {
  switch (t.numbering) {
    case FieldNumbering::Locale:
      break;
    case FieldNumbering::Digits: {
      const std::array<std::string, 10>& digits = override_digits_[t.digit_set];
      std::string ascii;
      append_ascii_number(ascii, value < 0 ? -value : value, min_digits);
      if (value < 0) out += minus_prefix_;
      for (char c : ascii) out += digits[static_cast<size_t>(c - '0')];
      if (value < 0) out += minus_suffix_;
      return;
    }
    case FieldNumbering::JapaneseYear:
      // Its other years are written in ASCII digits, as the numbering
      // system's rules say.
      if (value == 1) out += "\xE5\x85\x83";  // 元
      else append_ascii_number(out, value, min_digits);
      return;
    case FieldNumbering::RomanLower:
      if (value < 1 || value > 3999) break;
      append_roman_lower(out, value);
      return;
    case FieldNumbering::Hebrew:
      for (char32_t c : hebrew_number(value)) append_utf8(out, c);
      return;
    case FieldNumbering::HanDays:
      if (value < 1 || value > 30) break;
      append_han_day(out, value);
      return;
  }
  append_number(out, value, min_digits);
}

Result<TemporalFormatter, std::string> TemporalFormatter::base(const LocaleId& id) {
  TemporalFormatter f;
  f.calendar_ = resolve_calendar(id);
  f.code_ = std::string(calendar_data_code(f.calendar_));
  f.data_locale_ = date_data_locale(id);
  auto dec = build_decimal_formatter(id);
  if (!dec) return pass_error(dec);
  f.ascii_digits_ = true;
  for (int k = 0; k < 10; ++k) {
    f.digits_[k] = dec.value().data->digit_text[k];
    f.ascii_digits_ = f.ascii_digits_ && f.digits_[k].size() == 1 && f.digits_[k][0] == static_cast<char>('0' + k);
  }
  f.minus_prefix_ = dec.value().symbols().minus_prefix;
  f.minus_suffix_ = dec.value().symbols().minus_suffix;
  f.gmt_record_ = date_record(f.data_locale_, "zg");
  return f;
}

void TemporalFormatter::set_pattern(std::string pattern) {
  pattern_ = std::move(pattern);
  tokens_ = tokenize_pattern(pattern_);
  auto record = [&](std::string key) -> std::string_view {
    auto r = date_record(data_locale_, code_ + "/" + key);
    return r ? *r : std::string_view();
  };
  auto width = [](int count) -> char {
    if (count == 4) return 'w';
    if (count == 5) return 'n';
    if (count >= 6) return 's';
    return 'a';
  };
  for (PatternToken& t : tokens_) {
    int n = t.count;
    switch (t.letter) {
      case 'G':
        t.names = record(std::string("E") + era_width(n));
        break;
      case 'U':
        t.names = record("Y");
        break;
      case 'M':
      case 'L':
        if (n > 2) t.names = record(std::string("M") + (t.letter == 'M' ? 'f' : 's') + width(n));
        break;
      case 'E':
      case 'c':
      case 'e':
        t.names = record(std::string("D") + (t.letter == 'c' ? 's' : 'f') + width(n));
        break;
      case 'a':
      case 'b':
      case 'B':
        t.names = record(std::string("P") + (n == 4 ? 'w' : n == 5 ? 'n' : 'a'));
        break;
      default:
        break;
    }
    if (t.letter == 'G') {
      // Items of the form "index\x1ename", from the records of the width
      // and then of its fallbacks; the first item of each index in a record
      // is kept, and a name that an earlier record holds comes first.
      char w = era_width(n);
      std::string_view recs[4] = {t.names};
      size_t count = 1;
      bool japanese = calendar_ == CalendarKind::Japanese;
      if (japanese) recs[count++] = record(std::string("X") + w);
      if (w != 'a') {
        // Wide and narrow names fall back to the abbreviated ones.
        if (japanese) recs[count++] = record("Xa");
        recs[count++] = record("Ea");
      }
      std::vector<bool> seen;
      for (size_t r = 0; r < count; ++r) {
        seen.assign(t.era_names.size(), false);
        for (auto [k, name] : split_named_items(recs[r])) {
          bool ok = !k.empty() && k.size() < 5 && (k.size() == 1 || k[0] != '0');
          size_t index = 0;
          for (char c : k) {
            ok = ok && c >= '0' && c <= '9';
            index = index * 10 + static_cast<size_t>(c - '0');
          }
          if (!ok) continue;
          if (index >= t.era_names.size()) {
            t.era_names.resize(index + 1);
            seen.resize(index + 1, false);
          }
          if (!seen[index] && t.era_names[index].empty()) t.era_names[index] = name;
          seen[index] = true;
        }
      }
    } else if (!t.names.empty()) {
      t.items = split_items(t.names);
    }
  }
  apply_numbering();
}

namespace {

// The key of the formatters of a locale: the parts that choose data.
std::string formatter_key(const LocaleId& id, char kind, TemporalLength len, int extra) {
  std::string key = id.language;
  key += '-';
  key += id.script;
  key += '-';
  key += id.region;
  for (const std::string& v : id.variants) {
    key += '-';
    key += v;
  }
  for (const char* kw : {"ca", "nu", "hc"}) {
    key += '|';
    if (auto v = id.unicode_keyword(kw)) key += *v;
  }
  key += '|';
  key += kind;
  key += static_cast<char>('0' + static_cast<int>(len));
  key += static_cast<char>('0' + extra);
  return key;
}

using FormatterResult = Result<FormatterRef, std::string>;

template <class Make>
FormatterResult cached(const std::string& key, Make&& make) {
  static DerivedTable<FormatterResult> table;
  return table.get(key, [&]() -> FormatterResult {
    auto made = make();
    if (!made) return pass_error(made);
    return FormatterRef(std::make_shared<const TemporalFormatter>(std::move(made.value())));
  });
}

}  // namespace

std::string_view formatter_text_key(char (&buf)[kFormatterTextKeyBytes], char kind, TemporalLength len, int extra,
                                    std::string_view locale) {
  if (locale.size() + 4 > kFormatterTextKeyBytes) return {};
  buf[0] = kind;
  buf[1] = static_cast<char>('0' + static_cast<int>(len));
  buf[2] = static_cast<char>('0' + extra);
  buf[3] = '|';
  std::memcpy(buf + 4, locale.data(), locale.size());
  return std::string_view(buf, locale.size() + 4);
}

namespace {
DerivedTable<FormatterRef>& formatters_by_text() {
  static DerivedTable<FormatterRef> table;
  return table;
}
}  // namespace

FormatterRef known_temporal_formatter(std::string_view key) {
  if (key.empty()) return nullptr;
  auto found = formatters_by_text().find(key);
  return found ? std::move(*found) : nullptr;
}

void remember_temporal_formatter(std::string_view key, const FormatterRef& f) {
  if (!key.empty() && f) formatters_by_text().put(key, f);
}

Result<FormatterRef, std::string> TemporalFormatter::date(const LocaleId& id, DateFields fields, TemporalLength len) {
  return cached(formatter_key(id, 'd', len, static_cast<int>(fields)), [&] { return make_date(id, fields, len); });
}

Result<FormatterRef, std::string> TemporalFormatter::time(const LocaleId& id, TemporalLength len) {
  return cached(formatter_key(id, 't', len, 0), [&] { return make_time(id, len); });
}

Result<FormatterRef, std::string> TemporalFormatter::datetime(const LocaleId& id, TemporalLength len,
                                                              ZoneNameStyle zone) {
  return cached(formatter_key(id, 'z', len, static_cast<int>(zone)), [&] { return make_datetime(id, len, zone); });
}

Result<TemporalFormatter, std::string> TemporalFormatter::make_date(const LocaleId& id, DateFields fields,
                                                                    TemporalLength len) {
  auto r = base(id);
  if (!r) return r;
  TemporalFormatter f = std::move(r.value());
  size_t li = static_cast<size_t>(len);
  std::string_view pat;
  size_t slot = static_cast<size_t>(fields) * 3 + li;
  if (fields == DateFields::YearMonthDay) {
    auto fmt = date_record(f.data_locale_, f.code_ + "/F");
    if (fmt) pat = item(*fmt, li);
  } else {
    auto s = date_record(f.data_locale_, f.code_ + "/S");
    if (s) pat = item(*s, slot);
  }
  if (pat.empty()) return Err{std::string("no date pattern for the locale data ") + f.data_locale_};
  f.numbering_ = std::string(slot_numbering(f.data_locale_, f.code_, slot));
  f.set_pattern(std::string(pat));
  return f;
}

namespace {

// The time pattern of a length from a calendar's time record `key` (C/H,
// or C/V with the zone), in the locale's hour symbol; empty where the
// record has none.  Short lengths show hours and minutes, the others
// seconds too.
std::string time_pattern(const LocaleId& id, const std::string& data_locale, const std::string& code,
                         TemporalLength len, char key) {
  auto rec = date_record(data_locale, code + "/" + key);
  if (!rec) return {};
  char symbol = preferred_hour_symbol(id);
  bool twelve = symbol == 'h' || symbol == 'K';
  std::string_view pat = item(*rec, (len == TemporalLength::Short ? 0 : 2) + (twelve ? 0 : 1));
  return pat.empty() ? std::string() : with_hour_symbol(pat, symbol);
}

// A pattern with every zone field (outside quotes) written as `zone`.
std::string with_zone_field(std::string_view pattern, std::string_view zone) {
  std::string out;
  bool quoted = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\'') quoted = !quoted;
    if (quoted || (c != 'v' && c != 'z')) {
      out += c;
      continue;
    }
    while (i + 1 < pattern.size() && pattern[i + 1] == c) ++i;
    out += zone;
  }
  return out;
}

// The locale's time format with the zone (`format`, its long or full time
// format) as the time pattern `time` with the zone: taken when the format
// writes exactly `time` and one zone field before or after it, so that
// the zone comes with the literals that the locale puts around it there
// (zh "z HH:mm:ss", es "H:mm:ss (zzzz)"); empty otherwise.
std::string zone_time_format(std::string_view format, std::string_view time, std::string_view zone) {
  struct Run {
    size_t start, end;
    char letter;
  };
  std::vector<Run> runs;
  bool quoted = false;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c == '\'') {
      quoted = !quoted;
    } else if (!quoted && is_pattern_letter(c)) {
      size_t j = i;
      while (j + 1 < format.size() && format[j + 1] == c) ++j;
      runs.push_back({i, j + 1, c});
      i = j;
    }
  }
  size_t zones = 0;
  for (const Run& r : runs) zones += r.letter == 'z';
  if (zones != 1 || runs.size() < 2) return {};
  // The zone before the first other field, with nothing after the last,
  // or after the last one, with nothing before the first (nn's full time
  // format "'kl'. HH:mm:ss zzzz" would add a word to the time).
  size_t first = runs.front().letter == 'z' ? 1 : 0;
  size_t last = runs.back().letter == 'z' ? runs.size() - 2 : runs.size() - 1;
  if (last + 1 - first != runs.size() - 1) return {};
  if (first == 1 ? runs[last].end != format.size() : runs[first].start != 0) return {};
  // Day periods a, b and B are written alike (as AM and PM texts).
  auto plain = [](std::string_view p) {
    std::string out(p);
    bool in_quote = false;
    for (char& c : out) {
      if (c == '\'') in_quote = !in_quote;
      else if (!in_quote && (c == 'b' || c == 'B')) c = 'a';
    }
    return out;
  };
  if (plain(format.substr(runs[first].start, runs[last].end - runs[first].start)) != plain(time)) return {};
  const Run& z = runs[first == 1 ? 0 : runs.size() - 1];
  std::string out(format.substr(0, z.start));
  out += zone;
  out += format.substr(z.end);
  return out;
}

}  // namespace

Result<TemporalFormatter, std::string> TemporalFormatter::make_time(const LocaleId& id, TemporalLength len) {
  auto r = base(id);
  if (!r) return r;
  TemporalFormatter f = std::move(r.value());
  std::string pat = time_pattern(id, f.data_locale_, f.code_, len, 'H');
  if (pat.empty()) return Err{std::string("no time pattern for the locale data ") + f.data_locale_};
  f.set_pattern(std::move(pat));
  return f;
}

Result<TemporalFormatter, std::string> TemporalFormatter::make_datetime(const LocaleId& id, TemporalLength len,
                                                                        ZoneNameStyle zone) {
  auto d = make_date(id, DateFields::YearMonthDay, len);
  if (!d) return d;
  auto t = make_time(id, len);
  if (!t) return t;
  TemporalFormatter f = std::move(d.value());
  auto join = date_record(f.data_locale_, f.code_ + "/T");
  std::string_view j = join ? item(*join, static_cast<size_t>(len)) : std::string_view("{1} {0}");
  if (j.empty()) j = "{1} {0}";
  std::string time = t.value().pattern_;
  if (zone != ZoneNameStyle::None) {
    // The zone goes with the time, before the date joins it: the
    // calendar's time format with the zone where it writes this time,
    // else its time pattern with the zone, else the time with the zone
    // appended by its append item (zh "{1}{0}" puts the zone first, which
    // would glue it to the date's digits if it were appended to the whole
    // date-time).
    std::string_view field = zone == ZoneNameStyle::Long ? "zzzz" : "z";
    std::string zoned;
    if (len != TemporalLength::Short)
      if (auto w = date_record(f.data_locale_, f.code_ + "/W"))
        zoned = zone_time_format(with_hour_symbol(item(*w, zone == ZoneNameStyle::Long ? 1 : 0),
                                                  preferred_hour_symbol(id)),
                                 time, field);
    if (zoned.empty()) zoned = with_zone_field(time_pattern(id, f.data_locale_, f.code_, len, 'V'), field);
    if (!zoned.empty()) {
      time = std::move(zoned);
    } else {
      auto z = date_record(f.data_locale_, f.code_ + "/Z");
      std::string_view zp = z && !z->empty() ? *z : std::string_view("{0} {1}");
      time = join_pattern(zp, time, field);
    }
  }
  f.set_pattern(join_pattern(j, time, f.pattern_));
  return f;
}

void TemporalFormatter::append_number(std::string& out, int64_t value, int min_digits) const {
  char buf[32];
  uint64_t mag = value < 0 ? static_cast<uint64_t>(-(value + 1)) + 1 : static_cast<uint64_t>(value);
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + mag % 10);
    mag /= 10;
  } while (mag && n < 30);
  // A negative number (a year before its calendar's epoch) takes the
  // locale's minus sign, as its numbers do.
  if (value < 0) out += minus_prefix_;
  if (ascii_digits_) {
    if (n < min_digits) out.append(static_cast<size_t>(min_digits - n), '0');
    char text[32];
    for (int k = 0; k < n; ++k) text[k] = buf[n - 1 - k];
    out.append(text, static_cast<size_t>(n));
  } else {
    for (int k = n; k < min_digits; ++k) out += digits_[0];
    while (n > 0) out += digits_[buf[--n] - '0'];
  }
  if (value < 0) out += minus_suffix_;
}

FormattedTemporal TemporalFormatter::format(const TemporalValue& v, std::string_view zone_name) const {
  return format_calendar(iso_to_calendar(calendar_, v.year, v.month, v.day), v, zone_name);
}

FormattedTemporal TemporalFormatter::format_calendar(const CalendarDate& cd, const TemporalValue& v,
                                                     std::string_view zone_name) const {
  FormattedTemporal out;
  out.parts.reserve(8);
  write(cd, v, zone_name, out.text, &out.parts);
  return out;
}

std::string TemporalFormatter::format_text(const TemporalValue& v, std::string_view zone_name) const {
  std::string s;
  write(iso_to_calendar(calendar_, v.year, v.month, v.day), v, zone_name, s, nullptr);
  return s;
}

void TemporalFormatter::write(const CalendarDate& cd, const TemporalValue& v, std::string_view zone_name,
                              std::string& s, std::vector<TemporalPart>* parts) const {
  s.reserve(pattern_.size() * 3 + zone_name.size());
  for (const PatternToken& t : tokens_) {
    if (t.letter == 0) {
      s += t.literal;
      continue;
    }
    size_t start = s.size();
    std::string_view field;
    int n = t.count;
    switch (t.letter) {
      case 'G': {
        field = "era";
        // The era's name, else its index.
        std::string_view name;
        if (cd.era >= 0 && static_cast<size_t>(cd.era) < t.era_names.size()) name = t.era_names[static_cast<size_t>(cd.era)];
        if (name.empty()) append_number(s, cd.era, 1);
        else s += name;
        break;
      }
      case 'y':
      case 'u':
      case 'r': {
        field = "year";
        int64_t y = t.letter == 'y' ? cd.year : t.letter == 'u' ? cd.extended_year : cd.related_iso;
        // Hebrew numerals leave out the thousands of the current millennium.
        if (t.letter == 'y' && t.numbering == FieldNumbering::Hebrew && y > 5000 && y < 6000) y -= 5000;
        // Two letters y cut a year to its last two digits, a year before
        // the epoch after its minus sign; a numbering system without
        // digits writes the whole year.
        if (t.letter == 'y' && n == 2 && !algorithmic(t.numbering)) {
          if (y < 0) s += minus_prefix_;
          append_field(s, t, (y < 0 ? -y : y) % 100, 2);
          if (y < 0) s += minus_suffix_;
        } else {
          append_field(s, t, y, n);
        }
        break;
      }
      case 'U': {
        field = "yearName";
        // The year's place in the sixty-year cycle.  The Chinese and Dangi
        // calendars count their running years from different epochs (the
        // Dangi one from a year that is not a cycle's first), so the place
        // is their year of the cycle, 1 to 60, not the running year.
        bool cyclic = calendar_ == CalendarKind::Chinese || calendar_ == CalendarKind::Dangi;
        int64_t place = (cyclic ? cd.year : cd.extended_year) - 1;
        std::string_view name = item_at(t.items, static_cast<size_t>((place % 60 + 60) % 60));
        if (name.empty()) append_field(s, t, cd.extended_year, 1);
        else s += name;
        break;
      }
      case 'M':
      case 'L': {
        field = "month";
        if (n <= 2) {
          append_field(s, t, cd.month, n);
        } else {
          std::string_view name = item_at(t.items, cd.month_name);
          if (name.empty()) append_field(s, t, cd.month, 1);
          else s += name;
        }
        break;
      }
      case 'd':
        field = "day";
        append_field(s, t, cd.day, n);
        break;
      case 'E':
      case 'c':
      case 'e': {
        field = "weekday";
        if (t.letter != 'E' && n <= 2) {
          append_field(s, t, cd.weekday + 1, n);
          break;
        }
        s += item_at(t.items, cd.weekday);
        break;
      }
      case 'a':
      case 'b':
      case 'B': {
        field = "dayPeriod";
        s += !t.names.empty() ? item_at(t.items, v.hour >= 12 ? 1 : 0) : std::string_view(v.hour >= 12 ? "PM" : "AM");
        break;
      }
      case 'h':
        field = "hour";
        append_number(s, v.hour % 12 == 0 ? 12 : v.hour % 12, n);
        break;
      case 'H':
        field = "hour";
        append_number(s, v.hour, n);
        break;
      case 'K':
        field = "hour";
        append_number(s, v.hour % 12, n);
        break;
      case 'k':
        field = "hour";
        append_number(s, v.hour == 0 ? 24 : v.hour, n);
        break;
      case 'm':
        field = "minute";
        append_number(s, v.minute, n);
        break;
      case 's':
        field = "second";
        append_number(s, v.second, n);
        break;
      case 'S': {
        field = "fractionalSecond";
        uint32_t ns = v.nanosecond;
        char buf[10];
        for (int k = 8; k >= 0; --k) {
          buf[k] = static_cast<char>('0' + ns % 10);
          ns /= 10;
        }
        for (int k = 0; k < n && k < 9; ++k) s += digits_[buf[k] - '0'];
        break;
      }
      case 'z':
      case 'v':
      case 'V':
      case 'O':
      case 'Z':
      case 'X':
      case 'x':
        field = "timeZoneName";
        s += zone_name;
        break;
      default:
        // A field this formatter does not write: its letters as text.
        s.append(n, t.letter);
        continue;
    }
    if (parts && s.size() > start) parts->push_back(TemporalPart{start, s.size(), field});
  }
}

namespace {

// What names a zone ID: its CLDR zone id (an alias resolved), whether some
// locale gives that zone names of its own, and its metazone periods; read
// once per ID.  A period that CLDR leaves open starts at 1970-01-01 00:00
// and ends at 9999-12-31 23:59 UTC, as ICU reads the mapping: before 1970
// and after 9999 a zone has no metazone.  Where CLDR gives a period's
// standard and daylight offsets, they choose the form of its names.
struct MetazonePeriod {
  std::string_view metazone;
  int64_t from = 0, to = 0;
  bool has_offsets = false;
  int32_t standard_offset = 0, daylight_offset = 0;
};
struct ZoneNaming {
  std::string cldr_id;
  bool own_names = false;
  std::vector<MetazonePeriod> periods;
};
using ZoneNamingRef = std::shared_ptr<const ZoneNaming>;

constexpr int64_t kMetazoneStart = 0;             // 1970-01-01 00:00 UTC
constexpr int64_t kMetazoneEnd = 253402300740LL;  // 9999-12-31 23:59 UTC

ZoneNamingRef zone_naming(std::string_view zone_id) {
  static DerivedTable<ZoneNamingRef> table;
  if (auto found = table.find(zone_id)) return std::move(*found);
  auto naming = std::make_shared<ZoneNaming>();
  naming->cldr_id = std::string(zone_id);
  if (auto alias = date_global("za/" + naming->cldr_id)) naming->cldr_id = std::string(*alias);
  if (auto own = date_global("zo"))
    for (std::string_view z : split_items(*own)) naming->own_names = naming->own_names || z == naming->cldr_id;
  if (auto list = date_global("mz/" + naming->cldr_id)) {
    for (std::string_view p : split_items(*list)) {
      // "metazone\x1efrom\x1eto", then "\x1estandard\x1edaylight" offsets.
      std::vector<std::string_view> f;
      for (size_t at = 0;;) {
        size_t sep = p.find('\x1e', at);
        f.push_back(p.substr(at, sep == std::string_view::npos ? std::string_view::npos : sep - at));
        if (sep == std::string_view::npos) break;
        at = sep + 1;
      }
      if (f.size() != 3 && f.size() != 5) continue;
      auto number = [](std::string_view v) { return std::strtoll(std::string(v).c_str(), nullptr, 10); };
      MetazonePeriod m;
      m.metazone = f[0];
      m.from = f[1].empty() ? kMetazoneStart : number(f[1]);
      m.to = f[2].empty() ? kMetazoneEnd : number(f[2]);
      if (f.size() == 5) {
        m.has_offsets = true;
        m.standard_offset = static_cast<int32_t>(number(f[3]));
        m.daylight_offset = static_cast<int32_t>(number(f[4]));
      }
      naming->periods.push_back(m);
    }
  }
  ZoneNamingRef out(std::move(naming));
  table.put(zone_id, out);
  return out;
}

// A row of specific names ("zn/" a metazone's, "zo/" a zone's own) for a
// data locale, looked up once.
std::optional<std::string_view> specific_names(const std::string& data_locale, std::string_view prefix,
                                               std::string_view id) {
  static DerivedTable<std::optional<std::string_view>> table;
  char buf[DerivedTable<int>::kMaxKeyBytes];
  std::string_view key;
  if (data_locale.size() + 1 + prefix.size() + id.size() <= sizeof buf) {
    char* at = buf;
    std::memcpy(at, data_locale.data(), data_locale.size());
    at += data_locale.size();
    *at++ = '|';
    std::memcpy(at, prefix.data(), prefix.size());
    at += prefix.size();
    std::memcpy(at, id.data(), id.size());
    key = std::string_view(buf, static_cast<size_t>(at + id.size() - buf));
    if (auto found = table.find(key)) return *found;
  }
  std::string record(prefix);
  record += id;
  auto row = date_record(data_locale, record);
  if (!key.empty()) table.put(key, row);
  return row;
}

}  // namespace

std::string TemporalFormatter::zone_name(std::string_view zone_id, int zone, int32_t offset_seconds,
                                         int64_t epoch_seconds, bool long_form) const {
  // Standard or daylight time by the zone's standard offset at the instant,
  // in the positive sense (time_zone.h): Dublin's summer offset is daylight
  // time, named "Irish Standard Time" by the zone's own daylight name.  (The
  // tz generator gives every daylight state a standard offset other than
  // its own, so the zone's own offset is named as the data marks it.)
  ZoneState state = time_zone_state(zone, epoch_seconds);
  bool daylight = offset_seconds != state.standard_offset;
  size_t index = (long_form ? 0 : 2) + (daylight ? 1 : 0);
  ZoneNamingRef naming = zone_naming(zone_id);
  // The zone's own name of that kind, then its metazone's at the instant.
  if (naming->own_names)
    if (auto row = specific_names(data_locale_, "zo/", naming->cldr_id)) {
      std::string_view name = item(*row, index);
      if (!name.empty()) return std::string(name);
    }
  for (const MetazonePeriod& p : naming->periods) {
    if (epoch_seconds < p.from || epoch_seconds >= p.to) continue;
    size_t form = index;
    if (p.has_offsets && offset_seconds == p.daylight_offset) form = (long_form ? 0 : 2) + 1;
    else if (p.has_offsets && offset_seconds == p.standard_offset) form = long_form ? 0 : 2;
    if (auto row = specific_names(data_locale_, "zn/", p.metazone)) {
      std::string_view name = item(*row, form);
      if (!name.empty()) return std::string(name);
    }
    break;
  }
  // The localized GMT format of the offset.
  const std::optional<std::string_view>& g = gmt_record_;
  std::string_view hour_format = g ? item(*g, 0) : "+HH:mm;-HH:mm";
  std::string_view gmt = g ? item(*g, 1) : "GMT{0}";
  return join_pattern(gmt, offset_text(hour_format, offset_seconds, long_form), "");
}

std::string TemporalFormatter::offset_text(std::string_view hour_format, int32_t offset_seconds,
                                           bool long_form) const {
  // The hour format's positive or negative pattern; a zero offset is
  // written like any other ("+00:00", short "+0"), as ICU writes it, not as
  // the bare zero format ("GMT"), which would read as the GMT zone's name.
  size_t semi = hour_format.find(';');
  std::string_view hm = offset_seconds >= 0 ? hour_format.substr(0, semi)
                                            : (semi == std::string_view::npos ? hour_format : hour_format.substr(semi + 1));
  int64_t mag = offset_seconds < 0 ? -static_cast<int64_t>(offset_seconds) : offset_seconds;
  int hours = static_cast<int>(mag / 3600), minutes = static_cast<int>(mag / 60 % 60), seconds = static_cast<int>(mag % 60);
  // The pattern for the fields to show: with seconds, the seconds after the
  // minutes behind the separator that stands between hours and minutes;
  // the short form without minutes ends with the hour field.
  size_t mm = hm.find("mm");
  size_t h = mm == std::string_view::npos ? std::string_view::npos : hm.substr(0, mm).rfind('H');
  std::string pattern(hm);
  if (mm != std::string_view::npos && h != std::string_view::npos) {
    if (seconds != 0) {
      pattern = std::string(hm.substr(0, mm + 2));
      pattern += hm.substr(h + 1, mm - h - 1);
      pattern += "ss";
      pattern += hm.substr(mm + 2);
    } else if (!long_form && minutes == 0) {
      pattern = std::string(hm.substr(0, h + 1));
    }
  }
  // Hours with two digits in the long form and as few as they need in the
  // short one, whatever the pattern's count; minutes and seconds two.
  std::string text;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    size_t j = i;
    while (j < pattern.size() && pattern[j] == c) ++j;
    if (c == 'H') {
      append_number(text, hours, long_form ? 2 : 1);
    } else if (c == 'm' && j - i == 2) {
      append_number(text, minutes, 2);
    } else if (c == 's' && j - i == 2) {
      append_number(text, seconds, 2);
    } else {
      text.append(pattern, i, j - i);
    }
    i = j - 1;
  }
  return text;
}

// ---------------------------------------------------------------------------

namespace {

I18nFailure value_error(const char* code, const char* name, int64_t value, int64_t lo, int64_t hi) {
  return I18nFailure{code, "The " + std::string(name) + " = " + std::to_string(value) + " argument is out of range " +
                               std::to_string(lo) + "..=" + std::to_string(hi)};
}

std::optional<I18nFailure> check_date(const char* code, int32_t year, uint8_t month, uint8_t day) {
  if (year < -9999 || year > 9999) return value_error(code, "year", year, -9999, 9999);
  if (month < 1 || month > 12) return value_error(code, "month", month, 1, 12);
  int dim = iso_month_days(year, month);
  if (day < 1 || day > dim) return value_error(code, "day", day, 1, dim);
  return std::nullopt;
}

std::optional<I18nFailure> check_time(const char* code, uint8_t hour, uint8_t minute, uint8_t second,
                                      uint32_t nanosecond) {
  if (hour > 23) return value_error(code, "Hour", hour, 0, 23);
  if (minute > 59) return value_error(code, "Minute", minute, 0, 59);
  if (second > 60) return value_error(code, "Second", second, 0, 60);
  if (nanosecond > 999999999) return value_error(code, "Nanosecond", nanosecond, 0, 999999999);
  return std::nullopt;
}

}  // namespace

namespace {

// The formatter of a caller's locale text, with the steps in their order:
// the locale parse (skipped for a text met before), `check` (the value
// checks, which may fail), then the formatter made by `make`.
template <class Check, class Make>
Result<FormatterRef, I18nFailure> text_formatter(std::string_view locale, char kind, TemporalLength len, int extra,
                                                 const char* profile_kind, std::string_view profile, Check&& check,
                                                 Make&& make) {
  char buf[kFormatterTextKeyBytes];
  std::string_view key = formatter_text_key(buf, kind, len, extra, locale);
  if (FormatterRef known = known_temporal_formatter(key)) {
    if (std::optional<I18nFailure> e = check()) return pass_error(std::move(e));
    return known;
  }
  auto id = parse_format_locale(locale);
  if (!id) return pass_error(id);
  if (std::optional<I18nFailure> e = check()) return pass_error(std::move(e));
  Result<FormatterRef, std::string> made = make(id.value());
  if (!made) return Err{profile_data_error(profile_kind, profile, made.error())};
  remember_temporal_formatter(key, made.value());
  return made.value();
}

}  // namespace

Result<std::string, I18nFailure> format_date_core(std::string_view locale, std::string_view profile,
                                                  DateFields fields, TemporalLength len, int32_t year,
                                                  uint8_t month, uint8_t day) {
  auto f = text_formatter(
      locale, 'd', len, static_cast<int>(fields), "date", profile,
      [&] { return check_date("I18N_DATE_VALUE", year, month, day); },
      [&](const LocaleId& id) { return TemporalFormatter::date(id, fields, len); });
  if (!f) return pass_error(f);
  TemporalValue v;
  v.year = year;
  v.month = month;
  v.day = day;
  return f.value()->format_text(v);
}

Result<std::string, I18nFailure> format_time_core(std::string_view locale, std::string_view profile,
                                                  TemporalLength len, uint8_t hour, uint8_t minute,
                                                  uint8_t second, uint32_t nanosecond) {
  auto f = text_formatter(
      locale, 't', len, 0, "time", profile,
      [&] { return check_time("I18N_TIME_VALUE", hour, minute, second, nanosecond); },
      [&](const LocaleId& id) { return TemporalFormatter::time(id, len); });
  if (!f) return pass_error(f);
  TemporalValue v;
  v.hour = hour;
  v.minute = minute;
  v.second = second;
  v.nanosecond = nanosecond;
  return f.value()->format_text(v);
}

Result<std::string, I18nFailure> format_datetime_core(std::string_view locale, std::string_view profile,
                                                      TemporalLength len, ZoneNameStyle zone, int32_t year,
                                                      uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                                                      uint8_t second, uint32_t nanosecond,
                                                      std::string_view time_zone, int32_t offset_seconds,
                                                      int64_t epoch_seconds) {
  int zone_index = -1;
  auto checks = [&]() -> std::optional<I18nFailure> {
    if (auto e = check_date("I18N_DATETIME_VALUE", year, month, day)) return e;
    if (auto e = check_time("I18N_DATETIME_VALUE", hour, minute, second, nanosecond)) return e;
    if (zone == ZoneNameStyle::None) return std::nullopt;
    zone_index = find_time_zone(time_zone);
    if (zone_index < 0)
      return I18nFailure{"I18N_TIME_ZONE_DATA",
                         "time-zone data does not recognize the IANA time-zone ID " + quoted(time_zone)};
    if (offset_seconds < -64800 || offset_seconds > 64800)
      return I18nFailure{"I18N_TIME_ZONE_OFFSET",
                         "invalid UTC offset: The time zone offset was invalid. Must be within \xC2\xB1" "18:00:00."};
    return std::nullopt;
  };
  auto f = text_formatter(locale, 'z', len, static_cast<int>(zone), "datetime", profile, checks,
                          [&](const LocaleId& id) { return TemporalFormatter::datetime(id, len, zone); });
  if (!f) return pass_error(f);
  TemporalValue v;
  v.year = year;
  v.month = month;
  v.day = day;
  v.hour = hour;
  v.minute = minute;
  v.second = second;
  v.nanosecond = nanosecond;
  std::string name;
  if (zone != ZoneNameStyle::None)
    name = f.value()->zone_name(time_zone, zone_index, offset_seconds, epoch_seconds, zone == ZoneNameStyle::Long);
  return f.value()->format_text(v, name);
}

}  // namespace nv::locale

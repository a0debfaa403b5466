#include "locale/text_format.h"

#include "base/utf8.h"
#include "locale/data.h"
#include "locale/plural.h"

namespace nv::locale {

Result<ListPatterns, std::string> load_list_patterns(const LocaleId& id, ListKind kind, ListLength length) {
  std::string loc = data_locale_for(id);
  std::string key = kind == ListKind::And ? "ls/and/" : "ls/or/";
  key += length == ListLength::Wide ? "wide" : length == ListLength::Short ? "short" : "narrow";
  using Loaded = Result<std::shared_ptr<const ListPatternTexts>, std::string>;
  static DerivedTable<Loaded> table;
  Loaded r = table.get(loc + "|" + key, [&]() -> Loaded {
    auto v = locale_record(loc, key);
    if (!v) return Err{"no list patterns in the locale data for " + loc};
    auto items = split_items(*v);
    if (items.size() < 4) return Err{"malformed list patterns for " + loc};
    return std::make_shared<const ListPatternTexts>(ListPatternTexts{std::string(items[0]), std::string(items[1]),
                                                                     std::string(items[2]), std::string(items[3])});
  });
  if (!r) return Err{r.error()};
  ListPatterns p{r.value()};
  if (id.language == "es") p.variant = kind == ListKind::And ? ListPatterns::Variant::SpanishAnd
                                                              : ListPatterns::Variant::SpanishOr;
  if (id.language == "he" && kind == ListKind::And) p.variant = ListPatterns::Variant::Hebrew;
  return p;
}

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Spanish writes "e" for "y" before an "i" sound: a word that starts with
// "i", or with "hi" not followed by "a" or "e" (hielo keeps "y").
bool spanish_e(std::string_view next) {
  if (next.empty()) return false;
  char c0 = ascii_lower(next[0]);
  if (c0 == 'i') return true;
  if (c0 == 'h' && next.size() >= 2 && ascii_lower(next[1]) == 'i') {
    if (next.size() == 2) return true;
    char c2 = ascii_lower(next[2]);
    return c2 != 'a' && c2 != 'e';
  }
  return false;
}

// Spanish writes "u" for "o" before an "o" sound: o, ho, 8, and 11.
bool spanish_u(std::string_view next) {
  if (next.empty()) return false;
  char c0 = ascii_lower(next[0]);
  if (c0 == 'o' || c0 == '8') return true;
  if (c0 == 'h' && next.size() >= 2 && ascii_lower(next[1]) == 'o') return true;
  return next == "11";
}

// Hebrew joins "ו" to a Hebrew word and writes "ו-" before anything else.
bool hebrew_hyphen(std::string_view next) {
  if (next.empty()) return false;
  size_t pos = 0;
  char32_t cp = decode_utf8(next, pos);
  bool hebrew = (cp >= 0x0590 && cp <= 0x05FF) || (cp >= 0xFB1D && cp <= 0xFB4F);
  return !hebrew;
}

// The pattern to use before `next`: the data's own, or its variant.
struct ChosenPattern {
  std::string storage;
  std::string_view text;
};

ChosenPattern choose(const ListPatterns& p, const std::string& pattern, std::string_view next) {
  auto replace = [&](std::string_view from, std::string_view to) {
    ChosenPattern c{pattern, {}};
    size_t at = c.storage.find(from);
    if (at != std::string::npos) c.storage.replace(at, from.size(), to);
    c.text = c.storage;
    return c;
  };
  switch (p.variant) {
    case ListPatterns::Variant::SpanishAnd:
      if (spanish_e(next)) return replace(" y {1}", " e {1}");
      break;
    case ListPatterns::Variant::SpanishOr:
      if (spanish_u(next)) return replace(" o {1}", " u {1}");
      break;
    case ListPatterns::Variant::Hebrew:
      if (hebrew_hyphen(next)) return replace("\xD7\x95{1}", "\xD7\x95-{1}");
      break;
    case ListPatterns::Variant::None:
      break;
  }
  return ChosenPattern{{}, pattern};
}

std::string apply(const ChosenPattern& pattern, std::string_view a, std::string_view b) {
  std::string out;
  out.reserve(pattern.text.size() + a.size() + b.size());
  interpolate_template(out, pattern.text, a, b);
  return out;
}

}  // namespace

std::string join_list(const ListPatterns& p, const std::vector<std::string>& v) {
  const ListPatternTexts& t = *p.texts;
  size_t n = v.size();
  if (n == 0) return "";
  if (n == 1) return v[0];
  if (n == 2) return apply(choose(p, t.pair, v[1]), v[0], v[1]);
  // Built from the end, so each pattern sees the element that follows it.
  std::string tail = apply(choose(p, t.end, v[n - 1]), v[n - 2], v[n - 1]);
  for (size_t k = n - 2; k-- > 1;) tail = apply(choose(p, t.middle, v[k + 1]), v[k], tail);
  return apply(choose(p, t.start, v[1]), v[0], tail);
}

Result<std::string, I18nFailure> format_list_core(std::string_view locale, std::string_view profile, ListKind kind,
                                                  ListLength length, const std::vector<std::string>& values) {
  auto id = parse_format_locale(locale);
  if (!id) return Err{std::move(id).error()};
  auto p = load_list_patterns(id.value(), kind, length);
  if (!p) return Err{profile_data_error("list", profile, p.error())};
  return join_list(p.value(), values);
}

namespace {

// Picks the pattern of a count set: explicit 0 and 1 (integers only) when
// allowed, then the plural category, then "other".
std::string_view pick_count_pattern(std::string_view record, const ExactDecimal& abs, const PluralRules& rules,
                                    bool explicit_values) {
  auto items = split_named_items(record);
  if (explicit_values && abs.lower == 0) {
    std::string i = plural_operands(abs).i;
    std::string_view exact = i.empty() ? "0" : i == "1" ? "1" : "";
    if (!exact.empty())
      for (auto [name, text] : items)
        if (name == exact) return text;
  }
  const char* cat = plural_category(rules, plural_operands(abs));
  for (auto [name, text] : items)
    if (name == cat) return text;
  for (auto [name, text] : items)
    if (name == "other") return text;
  return items.empty() ? std::string_view() : items.back().second;
}

}  // namespace

Result<std::string, I18nFailure> format_unit_core(std::string_view locale, std::string_view profile,
                                                  UnitWidth width, std::string_view value, std::string_view unit) {
  bool ok = !unit.empty();
  for (char c : unit) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
  if (!ok)
    return Err{I18nFailure{"I18N_UNIT_ID",
                           "unit ID " + quoted(unit) + " must use lowercase ASCII letters, digits, and '-'"}};
  auto id = parse_format_locale(locale);
  if (!id) return Err{std::move(id).error()};
  auto d = parse_format_value(value);
  if (!d) return Err{std::move(d).error()};
  auto f = build_decimal_formatter(id.value());
  if (!f) return Err{profile_data_error("unit", profile, f.error())};
  auto rules = load_plural_rules(id.value(), false);
  if (!rules) return Err{profile_data_error("unit", profile, rules.error())};
  std::string ux = "ux/";
  ux += unit;
  std::string key = width == UnitWidth::Long ? "ul/" : width == UnitWidth::Short ? "us/" : "un/";
  key += unit;
  std::optional<std::string_view> rec;
  if (global_record(ux)) rec = locale_record(f.value().data_locale(), key);
  if (!rec) return Err{profile_data_error("unit", profile, "no display names for unit " + std::string(unit))};
  ExactDecimal abs = d.value();
  abs.sign = DecimalSign::None;
  std::string_view pattern = pick_count_pattern(*rec, abs, rules.value(), false);
  std::string out;
  interpolate_template(out, pattern, f.value().format(d.value()), "");
  return out;
}

Result<std::string, I18nFailure> format_relative_time_core(std::string_view locale, std::string_view profile,
                                                           std::string_view value, std::string_view unit) {
  if (unit != "day")
    return Err{I18nFailure{"I18N_RELATIVE_TIME_UNIT",
                           "relative-time profile " + quoted(profile) + " requires unit 'day'; got " + quoted(unit)}};
  auto id = parse_format_locale(locale);
  if (!id) return Err{std::move(id).error()};
  auto d = parse_format_value(value);
  if (!d) return Err{std::move(d).error()};
  auto rules = load_plural_rules(id.value(), false);
  if (!rules) return Err{profile_data_error("relative_time", profile, rules.error())};
  auto f = build_decimal_formatter(id.value());
  if (!f) return Err{profile_data_error("relative_time", profile, f.error())};
  bool negative = d.value().sign == DecimalSign::Minus;
  auto rec = locale_record(f.value().data_locale(), negative ? "rd/past" : "rd/future");
  if (!rec) return Err{profile_data_error("relative_time", profile, "no relative-day patterns in the locale data")};
  ExactDecimal abs = d.value();
  abs.sign = DecimalSign::None;
  std::string_view pattern = pick_count_pattern(*rec, abs, rules.value(), true);
  std::string out;
  interpolate_template(out, pattern, f.value().format(abs, false), "");
  return out;
}

}  // namespace nv::locale

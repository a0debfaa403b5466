#include "locale/text_format.h"

#include <array>
#include <cstring>

#include "base/utf8.h"
#include "locale/data.h"
#include "locale/plural.h"

namespace nv::locale {

namespace {

// A pattern "a{0}b{1}c" split at its placeholders; false when it is not of
// that shape.
bool split_pair_pattern(std::string_view pattern, std::string_view parts[3]) {
  size_t p0 = pattern.find("{0}");
  size_t p1 = pattern.find("{1}");
  if (p0 == std::string_view::npos || p1 == std::string_view::npos || p1 < p0 + 3) return false;
  if (pattern.find("{0}", p0 + 3) != std::string_view::npos || pattern.find("{1}", p1 + 3) != std::string_view::npos)
    return false;
  parts[0] = pattern.substr(0, p0);
  parts[1] = pattern.substr(p0 + 3, p1 - p0 - 3);
  parts[2] = pattern.substr(p1 + 3);
  return true;
}

void cut_list_patterns(ListPatternTexts& t) {
  const std::string* patterns[4] = {&t.start, &t.middle, &t.end, &t.pair};
  t.flat = true;
  for (int k = 0; k < 4 && t.flat; ++k) {
    std::string_view parts[3];
    t.flat = split_pair_pattern(*patterns[k], parts);
    for (int m = 0; m < 3 && t.flat; ++m) t.cut[k][m] = std::string(parts[m]);
  }
  if (!t.flat) return;
  t.start_middle = t.cut[0][1] + t.cut[1][0];
  t.start_end = t.cut[0][1] + t.cut[2][0];
  t.middle_middle = t.cut[1][1] + t.cut[1][0];
  t.middle_end = t.cut[1][1] + t.cut[2][0];
}

}  // namespace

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
    auto texts = std::make_shared<ListPatternTexts>(ListPatternTexts{std::string(items[0]), std::string(items[1]),
                                                                     std::string(items[2]), std::string(items[3])});
    cut_list_patterns(*texts);
    return std::shared_ptr<const ListPatternTexts>(std::move(texts));
  });
  if (!r) return pass_error(r);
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
  std::string storage;       // the variant, when one applies
  std::string_view original;  // the data's own pattern otherwise
  bool replaced = false;
  // Computed on use: a moved ChosenPattern keeps no view into its old
  // storage.
  std::string_view text() const { return replaced ? std::string_view(storage) : original; }
};

ChosenPattern choose(const ListPatterns& p, const std::string& pattern, std::string_view next) {
  auto replace = [&](std::string_view from, std::string_view to) {
    ChosenPattern c{pattern, {}, true};
    size_t at = c.storage.find(from);
    if (at != std::string::npos) c.storage.replace(at, from.size(), to);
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
  return ChosenPattern{{}, pattern, false};
}

std::string apply(const ChosenPattern& pattern, std::string_view a, std::string_view b) {
  std::string out;
  out.reserve(pattern.text().size() + a.size() + b.size());
  interpolate_template(out, pattern.text(), a, b);
  return out;
}

}  // namespace


namespace {

// True when the conjunction variant changes the pattern before `next`.
bool variant_applies(ListPatterns::Variant variant, std::string_view next) {
  switch (variant) {
    case ListPatterns::Variant::SpanishAnd: return spanish_e(next);
    case ListPatterns::Variant::SpanishOr: return spanish_u(next);
    case ListPatterns::Variant::Hebrew: return hebrew_hyphen(next);
    case ListPatterns::Variant::None: break;
  }
  return false;
}

}  // namespace

namespace {

// The values as owned strings or as views of the caller's texts; the list
// is appended to `out`.
template <class Text>
void join_list_into(std::string& out, const ListPatterns& p, const Text* v, size_t n) {
  const ListPatternTexts& t = *p.texts;
  if (n == 0) return;
  if (n == 1) {
    out += v[0];
    return;
  }
  bool plain = t.flat;
  if (p.variant != ListPatterns::Variant::None)
    for (size_t k = 1; k < n && plain; ++k) plain = !variant_applies(p.variant, v[k]);
  if (plain) {
    // The data's own patterns throughout: start(v0, middle(v1, ...
    // end(v[n-2], v[n-1]))) written front to back: the opening text, each
    // value followed by the joined texts up to the next value, the last
    // value and the closing texts in reverse order.
    const std::string(*cut)[3] = t.cut;
    auto joint = [&](size_t k) -> const std::string& {  // between v[k] and v[k + 1]
      if (n == 2) return cut[3][1];
      if (k + 2 == n) return cut[2][1];
      if (k == 0) return n == 3 ? t.start_end : t.start_middle;
      return k + 3 == n ? t.middle_end : t.middle_middle;
    };
    const std::string& opening = n == 2 ? cut[3][0] : cut[0][0];
    size_t size = opening.size();
    for (size_t k = 0; k < n; ++k) size += std::string_view(v[k]).size();
    for (size_t k = 0; k + 1 < n; ++k) size += joint(k).size();
    if (n == 2) {
      size += cut[3][2].size();
    } else {
      size += cut[2][2].size() + (n - 3) * cut[1][2].size() + cut[0][2].size();
    }
    size_t at = out.size();
    out.resize(at + size);
    char* d = out.data() + at;
    auto put = [&d](std::string_view text) {
      if (!text.empty()) std::memcpy(d, text.data(), text.size());
      d += text.size();
    };
    put(opening);
    for (size_t k = 0; k + 1 < n; ++k) {
      put(v[k]);
      put(joint(k));
    }
    put(v[n - 1]);
    if (n == 2) {
      put(cut[3][2]);
    } else {
      put(cut[2][2]);
      for (size_t k = 3; k < n; ++k) put(cut[1][2]);
      put(cut[0][2]);
    }
    return;
  }
  if (n == 2) {
    out += apply(choose(p, t.pair, v[1]), v[0], v[1]);
    return;
  }
  // start(v0, middle(v1, ... end(v[n-2], v[n-1]))): with every pattern of
  // the form a{0}b{1}c the nesting is written front to back, the closing
  // texts in reverse order, so a long list costs linear time.
  std::vector<ChosenPattern> chosen;
  chosen.reserve(n - 1);
  chosen.push_back(choose(p, t.start, v[1]));
  for (size_t k = 1; k + 2 < n; ++k) chosen.push_back(choose(p, t.middle, v[k + 1]));
  chosen.push_back(choose(p, t.end, v[n - 1]));
  std::vector<std::array<std::string_view, 3>> parts(chosen.size());
  bool flat = true;
  for (size_t k = 0; k < chosen.size() && flat; ++k) flat = split_pair_pattern(chosen[k].text(), parts[k].data());
  if (flat) {
    for (size_t k = 0; k < chosen.size(); ++k) {
      out += parts[k][0];
      out += v[k];
      out += parts[k][1];
    }
    out += v[n - 1];
    for (size_t k = chosen.size(); k-- > 0;) out += parts[k][2];
    return;
  }
  std::string tail = apply(chosen.back(), v[n - 2], v[n - 1]);
  for (size_t k = chosen.size() - 1; k-- > 0;) tail = apply(chosen[k], v[k], tail);
  out += tail;
}

}  // namespace

std::string join_list(const ListPatterns& p, const std::vector<std::string>& values) {
  std::string out;
  join_list_into(out, p, values.data(), values.size());
  return out;
}
std::string join_list_views(const ListPatterns& p, const std::vector<std::string_view>& values) {
  std::string out;
  join_list_into(out, p, values.data(), values.size());
  return out;
}

namespace {

KeptTable<ListPatterns>& list_patterns_by_text() {
  static KeptTable<ListPatterns> table;
  return table;
}

template <class Text>
Result<Unit, I18nFailure> append_list_of(std::string& out, std::string_view locale, std::string_view profile,
                                         ListKind kind, ListLength length, const Text* values, size_t n) {
  // The patterns depend on the locale text, kind and length alone: a text
  // seen before skips the parse and the lookup.
  KeptTable<ListPatterns>& by_text = list_patterns_by_text();
  char key_buf[KeptTable<ListPatterns>::kMaxKeyBytes];
  std::string_view key;
  if (locale.size() + 2 <= sizeof key_buf) {
    std::memcpy(key_buf, locale.data(), locale.size());
    key_buf[locale.size()] = static_cast<char>('0' + static_cast<int>(kind));
    key_buf[locale.size() + 1] = static_cast<char>('0' + static_cast<int>(length));
    key = std::string_view(key_buf, locale.size() + 2);
    if (const ListPatterns* known = by_text.find(key)) {
      join_list_into(out, *known, values, n);
      return Unit{};
    }
  }
  auto id = parse_format_locale(locale);
  NV_RETURN_IF_ERROR(id);
  auto p = load_list_patterns(id.value(), kind, length);
  if (!p) return Err{profile_data_error("list", profile, p.error())};
  if (!key.empty()) by_text.put(key, p.value());
  join_list_into(out, p.value(), values, n);
  return Unit{};
}

template <class Text>
Result<std::string, I18nFailure> format_list_of(std::string_view locale, std::string_view profile, ListKind kind,
                                                ListLength length, const std::vector<Text>& values) {
  std::string out;
  auto r = append_list_of(out, locale, profile, kind, length, values.data(), values.size());
  NV_RETURN_IF_ERROR(r);
  return out;
}

}  // namespace

Result<Unit, I18nFailure> append_list_views(std::string& out, std::string_view locale, std::string_view profile,
                                            ListKind kind, ListLength length,
                                            std::span<const std::string_view> values) {
  return append_list_of(out, locale, profile, kind, length, values.data(), values.size());
}

Result<std::string, I18nFailure> format_list_core(std::string_view locale, std::string_view profile, ListKind kind,
                                                  ListLength length, const std::vector<std::string>& values) {
  return format_list_of(locale, profile, kind, length, values);
}
Result<std::string, I18nFailure> format_list_views_core(std::string_view locale, std::string_view profile,
                                                        ListKind kind, ListLength length,
                                                        const std::vector<std::string_view>& values) {
  return format_list_of(locale, profile, kind, length, values);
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

namespace {

// What a unit text needs of a format locale text, width and unit ID, all
// from the compiled-in data: the number data, the cardinal rules and the
// unit's count patterns.
struct UnitForm {
  std::shared_ptr<const NumberData> data;
  PluralRules rules;
  std::string record;  // the unit's count set, as the data holds it
};

KeptTable<UnitForm>& unit_forms_by_text() {
  static KeptTable<UnitForm> table;
  return table;
}

void append_unit(std::string& out, const UnitForm& form, const ExactDecimal& value) {
  ExactDecimal abs = value;
  abs.sign = DecimalSign::None;
  std::string_view pattern = pick_count_pattern(form.record, abs, form.rules, false);
  DecimalFormatter f{std::shared_ptr<const NumberData>(std::shared_ptr<const NumberData>(), form.data.get())};
  size_t p0 = pattern.find("{0}");
  if (p0 != std::string_view::npos && pattern.find('{', p0 + 3) == std::string_view::npos &&
      pattern.substr(0, p0).find('{') == std::string_view::npos) {
    // One placeholder: the number is written in place.
    out.append(pattern.substr(0, p0));
    f.append(out, value);
    out.append(pattern.substr(p0 + 3));
    return;
  }
  interpolate_template(out, pattern, f.format(value), "");
}

}  // namespace

Result<Unit, I18nFailure> append_unit_text(std::string& out, std::string_view locale, std::string_view profile,
                                           UnitWidth width, std::string_view value, std::string_view unit) {
  bool ok = !unit.empty();
  for (char c : unit) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
  if (!ok)
    return Err{I18nFailure{"I18N_UNIT_ID",
                           "unit ID " + quoted(unit) + " must use lowercase ASCII letters, digits, and '-'"}};
  // A locale text, width and unit seen before: the locale parsed and its
  // data resolved then, so the check left is the value's.  The key is the
  // width, the locale's length, the locale and the unit.
  char key_buf[KeptTable<UnitForm>::kMaxKeyBytes];
  std::string_view key;
  if (locale.size() + unit.size() + 2 <= sizeof key_buf) {
    key_buf[0] = static_cast<char>('0' + static_cast<int>(width));
    key_buf[1] = static_cast<char>(locale.size());
    std::memcpy(key_buf + 2, locale.data(), locale.size());
    std::memcpy(key_buf + 2 + locale.size(), unit.data(), unit.size());
    key = std::string_view(key_buf, locale.size() + unit.size() + 2);
    if (const UnitForm* known = unit_forms_by_text().find(key)) {
      auto d = parse_format_value(value);
      NV_RETURN_IF_ERROR(d);
      append_unit(out, *known, d.value());
      return Unit{};
    }
  }
  auto id = parse_format_locale(locale);
  NV_RETURN_IF_ERROR(id);
  auto d = parse_format_value(value);
  NV_RETURN_IF_ERROR(d);
  auto f = build_decimal_formatter(id.value());
  if (!f) return Err{profile_data_error("unit", profile, f.error())};
  auto rules = load_plural_rules(id.value(), false);
  if (!rules) return Err{profile_data_error("unit", profile, rules.error())};
  std::string ux = "ux/";
  ux += unit;
  std::string rec_key = width == UnitWidth::Long ? "ul/" : width == UnitWidth::Short ? "us/" : "un/";
  rec_key += unit;
  std::optional<std::string_view> rec;
  if (global_record(ux)) rec = locale_record(f.value().data_locale(), rec_key);
  if (!rec) return Err{profile_data_error("unit", profile, "no display names for unit " + std::string(unit))};
  UnitForm form{f.value().data, rules.value(), std::string(*rec)};
  const UnitForm* kept = key.empty() ? nullptr : unit_forms_by_text().put(key, form);
  append_unit(out, kept ? *kept : form, d.value());
  return Unit{};
}

Result<std::string, I18nFailure> format_unit_core(std::string_view locale, std::string_view profile,
                                                  UnitWidth width, std::string_view value, std::string_view unit) {
  std::string out;
  auto r = append_unit_text(out, locale, profile, width, value, unit);
  NV_RETURN_IF_ERROR(r);
  return out;
}

Result<std::string, I18nFailure> format_relative_time_core(std::string_view locale, std::string_view profile,
                                                           std::string_view value, std::string_view unit) {
  if (unit != "day")
    return Err{I18nFailure{"I18N_RELATIVE_TIME_UNIT",
                           "relative-time profile " + quoted(profile) + " requires unit 'day'; got " + quoted(unit)}};
  auto id = parse_format_locale(locale);
  NV_RETURN_IF_ERROR(id);
  auto d = parse_format_value(value);
  NV_RETURN_IF_ERROR(d);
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

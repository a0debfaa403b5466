/*
 * Turns a locale text and an exact decimal text into localized number, percent and currency text.
 * A parsed locale is resolved through fallback lookups in the compiled-in records into one
 * immutable NumberData, which DecimalFormatter reads when it writes digits, separators and signs.
 * Results are kept in tables at two levels: by the parsed locale parts plus numbering system, and
 * by the raw locale text (with the currency code for currency forms), so repeated calls skip
 * parsing and lookup. The append functions write to the caller's buffer after their checks have
 * passed, and the core functions wrap them to return a string.
 */
#include "locale/number_format.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/unicode.h"
#include "base/utf8.h"
#include "locale/data.h"

namespace nv::locale {

I18nFailure unknown_profile_error(std::string_view kind, std::string_view profile) {
  std::string msg = "unknown ";
  msg += kind;
  msg += " format profile ";
  msg += quoted(profile);
  return {"I18N_FORMAT_PROFILE_UNKNOWN", std::move(msg)};
}

I18nFailure profile_data_error(std::string_view kind, std::string_view profile, std::string_view detail) {
  std::string msg = "could not construct ";
  msg += kind;
  msg += " profile ";
  msg += quoted(profile);
  msg += ": ";
  msg += detail;
  return {"I18N_FORMAT_DATA", std::move(msg)};
}

I18nFailure format_locale_error(std::string_view locale, LocaleParseError e) {
  std::string msg = "invalid format locale ";
  msg += quoted(locale);
  msg += ": ";
  msg += locale_error_text(e);
  return {"I18N_FORMAT_LOCALE", std::move(msg)};
}

I18nFailure number_value_error(std::string_view value, DecimalParseError e) {
  std::string msg = "invalid exact decimal ";
  msg += quoted(value);
  msg += ": ";
  msg += decimal_error_text(e);
  return {"I18N_FORMAT_NUMBER_VALUE", std::move(msg)};
}

Result<LocaleId, I18nFailure> parse_format_locale(std::string_view locale) {
  auto r = parse_locale(locale);
  if (!r) return Err{format_locale_error(locale, r.error())};
  return std::move(r).value();
}

Result<ExactDecimal, I18nFailure> parse_format_value(std::string_view value) {
  auto r = parse_exact_decimal(value);
  if (!r) return Err{number_value_error(value, r.error())};
  return std::move(r).value();
}

// ---------------------------------------------------------------------------

namespace {

// A locale without the keyword gives an empty string, which compute_number_data takes as "no
// system requested".
std::string nu_keyword(const LocaleId& id) {
  auto nu = id.unicode_keyword("nu");
  return nu ? *nu : std::string();
}

// The record holds the digits zero to nine as consecutive UTF-8 characters, and decode_utf8 moves
// `pos` past each one. A missing record or one that ends before the tenth digit gives false, and
// `out` may then be partly filled, so callers must test the result before using it.
bool read_digits(std::string_view nu, std::array<char32_t, 10>& out) {
  std::string key = "dg/";
  key += nu;
  auto v = global_record(key);
  if (!v) return false;
  size_t pos = 0;
  for (int k = 0; k < 10; ++k) {
    if (pos >= v->size()) return false;
    out[static_cast<size_t>(k)] = decode_utf8(*v, pos);
  }
  return true;
}

// `text` with every `c` replaced by `with`.
std::string replace_char_with_text(std::string_view text, char c, std::string_view with) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    size_t hit = text.find(c, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(with);
    // The search goes on in the source text behind the hit, so an inserted text that itself
    // contains `c` is not replaced again.
    pos = hit + 1;
  }
  out.append(text.substr(pos));
  return out;
}

// Reads the leading integer and ignores what follows it. Empty, non-numeric or overflowing text
// gives `dflt`, so a bad field in a record falls back instead of failing.
int to_int(std::string_view s, int dflt) {
  int v = dflt;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() ? v : dflt;
}

}  // namespace

namespace {

using NumberDataResult = Result<std::shared_ptr<const NumberData>, std::string>;

// A record of the numbering system `nu` along the locale's chain; where no
// locale of the chain has it, the latn one (CLDR's data of the other
// systems stands for the locale's own latn data).
std::optional<std::string_view> system_record(const std::string& loc, std::string_view kind, std::string_view nu) {
  std::string key(kind);
  key += nu;
  if (auto v = locale_record(loc, key)) return v;
  if (nu == "latn") return std::nullopt;
  // Cuts the key back to its prefix before trying latn: "gr/arab" becomes "gr/" and then
  // "gr/latn".
  key.resize(kind.size());
  key += "latn";
  return locale_record(loc, key);
}

// Resolves symbols first, because the system they come from (`sym_nu`) decides which grouping,
// percent and currency records are read afterwards. Missing symbols or digits fail the whole
// build. Missing percent or currency data does not: it is recorded in the result, so plain numbers
// still format and only the percent or currency call reports the gap.
NumberDataResult compute_number_data(const LocaleId& id, const std::string& nu) {
  auto owned = std::make_shared<NumberData>();
  NumberData& f = *owned;
  f.data_locale = data_locale_for(id);
  const std::string& loc = f.data_locale;

  // Decimal symbols: the requested numbering system along the fallback
  // chain (the root carries some systems of its own); a system with
  // digits but no symbols on the chain writes with the latn symbols, as
  // CLDR has it; any other request takes the locale's default symbols.
  std::array<char32_t, 10> nu_digits{};
  // Read before the symbols, since having digits decides whether a system without symbols falls
  // back to latn or to the locale's default system.
  const bool nu_has_digits = !nu.empty() && read_digits(nu, nu_digits);
  std::optional<std::string_view> sym;
  std::string sym_nu;
  if (!nu.empty()) {
    sym = locale_record(loc, "sy/" + nu);
    if (sym) {
      sym_nu = nu;
    } else if (nu_has_digits) {
      sym = locale_record(loc, "sy/latn");
      if (sym) sym_nu = "latn";
    }
  }
  // Reached when no system was requested, when the requested one has neither symbols nor digits,
  // and when the latn fallback found nothing.
  if (!sym) {
    auto def = locale_record(loc, "nu");
    if (!def) return Err{std::string("no default numbering system in the locale data for ") + loc};
    sym_nu = std::string(*def);
    sym = locale_record(loc, "sy/" + sym_nu);
    if (!sym) return Err{"no decimal symbols in the locale data for " + loc + " and numbering system " + sym_nu};
  }
  auto items = split_items(*sym);
  // The seven items are read by position: decimal, grouping, minus, plus, percent, approximately
  // and infinity. Further items are ignored.
  if (items.size() < 7) return Err{std::string("malformed decimal symbols for ") + loc};
  LocaleNumberSymbols& s = f.symbols;
  s.decimal = std::string(items[0]);
  s.grouping = std::string(items[1]);
  // The sign texts go into the prefixes; the suffix fields stay empty here, though the writers
  // still append them.
  s.minus_prefix = std::string(items[2]);
  s.plus_prefix = std::string(items[3]);
  s.numbering_system = sym_nu;
  const std::string_view percent_sign = items[4];
  const std::string_view approximately_sign = items[5];
  f.infinity = std::string(items[6]);

  // Digits: the requested system's when the data has them, else those of
  // the symbols' system.
  if (nu_has_digits) {
    s.digits = nu_digits;
  } else if (!read_digits(sym_nu, s.digits)) {
    return Err{"no decimal digits in the locale data for numbering system " + sym_nu};
  }

  // Grouping, percent and currency patterns: those of the symbols'
  // numbering system, each found as the symbols are.
  auto gr = system_record(loc, "gr/", sym_nu);
  int primary = 3, secondary = 0;
  // The record is "primary" or "primary,secondary". "3,2" gives groups of 3 and then 2; "3" gives
  // secondary 0, which is replaced by the primary size below, so groups are 3 throughout. Without
  // a record both are 3.
  if (gr) {
    size_t comma = gr->find(',');
    primary = to_int(gr->substr(0, comma), 3);
    secondary = comma == std::string_view::npos ? 0 : to_int(gr->substr(comma + 1), 0);
  }
  s.primary_group = static_cast<uint64_t>(primary);
  s.secondary_group = static_cast<uint64_t>(secondary == 0 ? primary : secondary);
  auto mg = locale_record(loc, "mg");
  f.min_grouping = static_cast<uint8_t>(mg ? to_int(*mg, 1) : 1);
  // Each digit is encoded once here, so DecimalFormatter::append only copies bytes.
  for (int k = 0; k < 10; ++k) append_utf8(f.digit_text[k], s.digits[static_cast<size_t>(k)]);
  // Has to come after the separators and digits are set, because the form is derived from both.
  f.plain_input = plain_input_form(s);

  // The percent templates hold "%" where the system's percent sign goes.
  if (auto pc = system_record(loc, "pc/", sym_nu)) {
    auto pi = split_items(*pc);
    // A short or missing record leaves `percent` empty and puts the reason in percent_error, which
    // percent_patterns hands back when a percent is asked for.
    if (pi.size() >= 2) {
      f.percent = PercentPatterns{replace_char_with_text(pi[0], '%', percent_sign),
                                  replace_char_with_text(pi[1], '%', percent_sign), s.minus_prefix, s.plus_prefix,
                                  std::string(approximately_sign)};
    } else {
      f.percent_error = "malformed percent patterns for " + loc;
    }
  } else {
    f.percent_error = "no percent patterns in the locale data for " + loc;
  }
  // A record with one item uses it for both patterns. Without a record both stay empty, which
  // append_currency_text reports as a data error.
  if (auto cu = system_record(loc, "cu/", sym_nu)) {
    auto ci = split_items(*cu);
    f.currency_standard = std::string(ci[0]);
    f.currency_alpha = std::string(ci.size() > 1 ? ci[1] : ci[0]);
  }
  return std::shared_ptr<const NumberData>(std::move(owned));
}

}  // namespace

namespace {

// One character of valid UTF-8.
bool single_char(std::string_view text) {
  // The length announced by the first byte must equal the whole size, which rules out a second
  // character; the validity check then covers the remaining bytes.
  return !text.empty() && text.size() == utf8_seq_len(static_cast<unsigned char>(text[0])) && utf8_valid(text);
}

}  // namespace

// Each early return hands back a form with `usable` false, possibly with other fields already
// filled, so a reader must test `usable` first.
PlainInputForm plain_input_form(const LocaleNumberSymbols& s) {
  PlainInputForm form;
  for (size_t k = 1; k < 10; ++k)
    if (s.digits[k] != s.digits[0] + k) return form;
  std::string d0, d9;
  append_utf8(d0, s.digits[0]);
  append_utf8(d9, s.digits[9]);
  // At most 4 bytes, because `lead` has room for the 3 bytes before the last one.
  if (d0.size() != d9.size() || d0.size() > 4 || !single_char(d0) || !single_char(d9)) return form;
  if (d0.compare(0, d0.size() - 1, d9, 0, d9.size() - 1) != 0) return form;
  // With the leading bytes equal and the code points consecutive, last bytes nine apart mean that
  // all ten digits differ there alone. ASCII runs from 0x30 to 0x39, and Arabic-Indic digits from
  // D9 A0 to D9 A9.
  if (static_cast<unsigned char>(d9.back()) != static_cast<unsigned char>(d0.back()) + 9) return form;
  form.digit_size = static_cast<uint8_t>(d0.size());
  for (size_t k = 0; k + 1 < d0.size(); ++k) form.lead[k] = d0[k];
  form.zero = static_cast<unsigned char>(d0.back());
  // Calls form.digit_at, so digit_size, lead and zero must be set before this is used.
  auto holds_digit = [&](std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i)
      if (form.digit_at(text, i) >= 0) return true;
    return false;
  };
  std::string_view dec = s.decimal.empty() ? std::string_view(".") : std::string_view(s.decimal);
  if (!single_char(dec) || holds_digit(dec)) return form;
  // A separator equal to the decimal one, or one containing a digit, would make a byte of the
  // input ambiguous. An empty grouping separator passes.
  if (!s.grouping.empty() && (!single_char(s.grouping) || s.grouping == dec || holds_digit(s.grouping)))
    return form;
  form.usable = true;
  return form;
}

// The key joins language, script, region and the requested system, so locales equal in these four
// parts share one NumberData. Language "de" with no script, region "CH" and no keyword gives
// "de--CH|".
Result<DecimalFormatter, std::string> build_decimal_formatter(const LocaleId& id) {
  static DerivedTable<NumberDataResult> table;
  std::string nu = nu_keyword(id);
  std::string key = id.language;
  key += '-';
  key += id.script;
  key += '-';
  key += id.region;
  key += '|';
  key += nu;
  NumberDataResult r = table.get(key, [&] {
    NumberDataResult made = compute_number_data(id, nu);
    // The object was created non-const and nothing else refers to it yet, so writing through the
    // cast is well defined. The key must be set here, before the table hands the data out as
    // shared and const.
    if (made) const_cast<NumberData&>(*made.value()).key = key;
    return made;
  });
  if (!r) return pass_error(r);
  return DecimalFormatter{r.value()};
}

namespace {
// Keyed by the locale text as the caller wrote it, unlike the table of build_decimal_formatter.
// Two spellings that parse to the same parts get separate entries that can point to the same data.
KeptTable<std::shared_ptr<const NumberData>>& formatters_by_text() {
  static KeptTable<std::shared_ptr<const NumberData>> table;
  return table;
}
}  // namespace

const NumberData* known_number_data(std::string_view locale) {
  const std::shared_ptr<const NumberData>* found = formatters_by_text().find(locale);
  return found ? found->get() : nullptr;
}

std::shared_ptr<const NumberData> known_formatter(std::string_view locale) {
  // The table keeps the data alive for the process: the pointer handed out
  // shares no ownership, so a call pays no reference counting.
  const NumberData* data = known_number_data(locale);
  // The aliasing constructor with an empty owner gives a pointer whose use count is 0 although
  // get() is not null. Test the pointer itself, not its count.
  return data ? std::shared_ptr<const NumberData>(std::shared_ptr<const NumberData>(), data) : nullptr;
}

// Call this only after the locale has parsed and its data resolved, because a later hit skips both
// steps and their errors.
void remember_formatter(std::string_view locale, const DecimalFormatter& f) { formatters_by_text().put(locale, f.data); }

// digits[0] stands at magnitude `upper`, and the loop goes down to `lower`, so `digits` must hold
// upper - lower + 1 characters. For 1234.5 the digits are "12345", upper is 3 and lower is -1;
// with groups of 3 and "," and "." as separators this writes "1,234.5".
void DecimalFormatter::append(std::string& out, const ExactDecimal& d, bool with_sign) const {
  const LocaleNumberSymbols& s = data->symbols;
  const std::string* digit_text = data->digit_text;
  if (with_sign) {
    if (d.sign == DecimalSign::Minus) out += s.minus_prefix;
    if (d.sign == DecimalSign::Plus) out += s.plus_prefix;
  }
  const int64_t primary = static_cast<int64_t>(s.primary_group);
  const int64_t secondary = static_cast<int64_t>(s.secondary_group ? s.secondary_group : s.primary_group);
  // With primary 3 and min_grouping 2 the threshold is upper >= 4: 1234 stays ungrouped, while
  // 12345 gets its separator. A primary size of 0 turns grouping off and also keeps the modulo
  // below from being evaluated.
  const bool grouping = primary > 0 && int64_t(d.upper) >= primary + int64_t(data->min_grouping) - 1;
  out.reserve(out.size() + d.digits.size() * digit_text[0].size() + 8);
  for (int32_t m = d.upper; m >= d.lower; --m) {
    // Written just before the first fraction digit, so a number with lower 0 gets no decimal
    // separator.
    if (m == -1) out += s.decimal;
    out += digit_text[d.digits[static_cast<size_t>(d.upper - m)] - '0'];
    // A separator follows the digit at magnitude `primary` and then at steps of `secondary` above
    // it. With sizes 3 and 2, 1234567 gets one after magnitudes 5 and 3, giving "12,34,567".
    if (grouping && m > 0 && m >= primary && (int64_t(m) - primary) % secondary == 0) out += s.grouping;
  }
  if (with_sign) {
    if (d.sign == DecimalSign::Minus) out += s.minus_suffix;
    if (d.sign == DecimalSign::Plus) out += s.plus_suffix;
  }
}

// A positive infinity gets no plus sign.
void DecimalFormatter::append_infinity(std::string& out, bool negative) const {
  const LocaleNumberSymbols& s = data->symbols;
  if (negative) out += s.minus_prefix;
  out += data->infinity;
  if (negative) out += s.minus_suffix;
}

Result<LocaleNumberSymbols, I18nFailure> load_number_parse_data(const LocaleId& id, std::string_view profile) {
  auto f = build_decimal_formatter(id);
  if (!f) return Err{profile_data_error("number parser", profile, f.error())};
  return f.value().symbols();
}

// The returned pointer refers into the formatter's NumberData and must not be used after that data
// is gone.
Result<const PercentPatterns*, std::string> percent_patterns(const DecimalFormatter& f) {
  if (!f.data->percent) return Err{f.data->percent_error};
  return &*f.data->percent;
}

// Text put in for a placeholder is not scanned again, so braces inside `text0` or `text1` come out
// unchanged.
void interpolate_template(std::string& out, std::string_view pattern, std::string_view text0,
                          std::string_view text1) {
  size_t pos = 0;
  while (pos < pattern.size()) {
    size_t open = pattern.find('{', pos);
    // The size test comes first so that the two characters after the brace can be read. A brace
    // that opens no {0} or {1} is copied as plain text and the scan resumes right behind it:
    // "{x{0}" gives "{x" and then `text0`.
    if (open == std::string_view::npos || open + 2 >= pattern.size() || pattern[open + 2] != '}' ||
        (pattern[open + 1] != '0' && pattern[open + 1] != '1')) {
      if (open == std::string_view::npos) {
        out.append(pattern.substr(pos));
        return;
      }
      out.append(pattern.substr(pos, open + 1 - pos));
      pos = open + 1;
      continue;
    }
    out.append(pattern.substr(pos, open - pos));
    out.append(pattern[open + 1] == '0' ? text0 : text1);
    pos = open + 3;
  }
}

std::string format_percent_value(const ExactDecimal& number, const PercentPatterns& patterns,
                                 PercentDisplay display, const DecimalFormatter& formatter) {
  std::string out;
  bool negative = number.sign == DecimalSign::Minus;
  // A negative number is written without its sign; an explicit plus keeps
  // the symbols' plus sign.
  std::string num;
  // The sign of a negative number comes from the signed pattern's {1} instead; writing it here too
  // would double it. With the signed pattern "{1}{0}%", -5 becomes "5" here and "-5%" in the
  // result.
  formatter.append(num, number, !negative);
  if (display == PercentDisplay::Standard && !negative) {
    interpolate_template(out, patterns.standard, num, "");
  } else {
    interpolate_template(out, patterns.signed_, num, negative ? patterns.minus_sign : patterns.plus_sign);
  }
  return out;
}

std::string replace_char_with_pair(std::string_view text, char c, std::string_view pair) {
  return replace_char_with_text(text, c, pair);
}

std::string arabic_percent_sign(std::string_view text, std::string_view numbering_system) {
  if (numbering_system == "arab" || numbering_system == "arabext")
    return replace_char_with_pair(text, '%', "\xD9\xAA");
  return std::string(text);
}

// ---------------------------------------------------------------------------

Result<Unit, I18nFailure> append_number_text(std::string& out, std::string_view locale, std::string_view profile,
                                             std::string_view value) {
  // A known text has already parsed, so the value is the one thing left to check. Nothing is
  // written to `out` before the value has parsed.
  if (auto known = known_formatter(locale)) {
    auto d = parse_format_value(value);
    NV_RETURN_IF_ERROR(d);
    DecimalFormatter{std::move(known)}.append(out, d.value());
    return Unit{};
  }
  auto id = parse_format_locale(locale);
  NV_RETURN_IF_ERROR(id);
  // The locale is checked before the value, so when both are bad the locale error is returned. The
  // known path above keeps that order.
  auto d = parse_format_value(value);
  NV_RETURN_IF_ERROR(d);
  auto f = build_decimal_formatter(id.value());
  if (!f) return Err{profile_data_error("number", profile, f.error())};
  remember_formatter(locale, f.value());
  f.value().append(out, d.value());
  return Unit{};
}

// The locale's decimal formatter, built from its data and remembered on
// first use; `kind` names the operation in a data error.
static Result<DecimalFormatter, I18nFailure> locale_formatter(std::string_view locale, std::string_view profile,
                                                              std::string_view kind) {
  DecimalFormatter formatter{known_formatter(locale)};
  // A text not seen before gives a null handle, and the locale is then parsed and its data built
  // below.
  if (formatter.data) return formatter;
  auto id = parse_format_locale(locale);
  NV_RETURN_IF_ERROR(id);
  auto f = build_decimal_formatter(id.value());
  if (!f) return Err{profile_data_error(kind, profile, f.error())};
  remember_formatter(locale, f.value());
  return f.value();
}

Result<Unit, I18nFailure> append_infinity_text(std::string& out, std::string_view locale, std::string_view profile,
                                               bool negative) {
  auto formatter = locale_formatter(locale, profile, "number");
  NV_RETURN_IF_ERROR(formatter);
  formatter.value().append_infinity(out, negative);
  return Unit{};
}

Result<std::string, I18nFailure> format_number_core(std::string_view locale, std::string_view profile,
                                                    std::string_view value) {
  std::string out;
  auto r = append_number_text(out, locale, profile, value);
  NV_RETURN_IF_ERROR(r);
  return out;
}

Result<Unit, I18nFailure> append_percent_text(std::string& out, std::string_view locale, std::string_view profile,
                                              std::string_view value) {
  // The number symbols (as load_number_parse_data gives them) and the
  // formatter come from the same resolved data.
  auto built = locale_formatter(locale, profile, "number parser");
  NV_RETURN_IF_ERROR(built);
  const DecimalFormatter& formatter = built.value();
  auto d = parse_format_value(value);
  NV_RETURN_IF_ERROR(d);
  ExactDecimal& v = d.value();
  // Multiplying by 100 raises `upper` by 2, so the limit is tested beforehand, in 64 bits to keep
  // the sum from overflowing. A zero of such magnitude is still zero and is rewritten as a plain
  // "0" rather than refused.
  if (int64_t(v.upper) + 2 > kMaxMagnitude) {
    if (!v.is_zero()) return Err{I18nFailure{"I18N_PERCENT_VALUE", "percent ratio is too large to multiply by 100"}};
    v.digits = "0";
    v.upper = 0;
    v.lower = 0;
  } else if (!multiply_pow10(v, 2)) {
    return Err{I18nFailure{"I18N_PERCENT_VALUE", "percent ratio is too large to multiply by 100"}};
  }
  auto patterns = percent_patterns(formatter);
  if (!patterns) return Err{profile_data_error("percent", profile, patterns.error())};
  // Marks where this call's text begins, so the percent-sign replacement below leaves the caller's
  // earlier content alone.
  size_t at = out.size();
  std::string_view standard = patterns.value()->standard;
  size_t p0 = standard.find("{0}");
  // Taken when {0} is the pattern's only brace group, which saves building the number in a
  // separate string. A negative number needs the signed pattern and goes through
  // format_percent_value.
  if (v.sign != DecimalSign::Minus && p0 != std::string_view::npos &&
      standard.substr(0, p0).find('{') == std::string_view::npos &&
      standard.find('{', p0 + 3) == std::string_view::npos) {
    // The standard pattern with its one placeholder: the number is written
    // in place (as format_percent_value writes it).
    out.append(standard.substr(0, p0));
    formatter.append(out, v, true);
    out.append(standard.substr(p0 + 3));
  } else {
    out += format_percent_value(v, *patterns.value(), PercentDisplay::Standard, formatter);
  }
  const std::string& nu = formatter.symbols().numbering_system;
  if (nu == "arab" || nu == "arabext") {
    // The replaced text is a separate string, made before `out` is cut back, because the view
    // passed in refers to the bytes of `out`.
    std::string text = arabic_percent_sign(std::string_view(out).substr(at), nu);
    out.resize(at);
    out += text;
  }
  return Unit{};
}

Result<std::string, I18nFailure> format_percent_core(std::string_view locale, std::string_view profile,
                                                     std::string_view value) {
  std::string out;
  auto r = append_percent_text(out, locale, profile, value);
  NV_RETURN_IF_ERROR(r);
  return out;
}

// The record is "digits" or "digits,rounding", and anything after a second comma is ignored. "0"
// gives 0 digits and no rounding increment, and a code without a record keeps the defaults of 2
// and 0.
CurrencyFraction currency_fraction(std::string_view code) {
  CurrencyFraction out;
  std::string key = "cf/";
  key += code;
  auto v = global_record(key);
  if (!v) return out;
  size_t c1 = v->find(',');
  out.digits = to_int(v->substr(0, c1), 2);
  if (c1 != std::string_view::npos) {
    size_t c2 = v->find(',', c1 + 1);
    out.rounding = to_int(v->substr(c1 + 1, c2 == std::string_view::npos ? std::string_view::npos : c2 - c1 - 1), 0);
  }
  return out;
}

namespace {

bool is_letter(char32_t cp) {
  switch (general_category(cp)) {
    case GeneralCategory::Lu:
    case GeneralCategory::Ll:
    case GeneralCategory::Lt:
    case GeneralCategory::Lm:
    case GeneralCategory::Lo:
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace {

// What a currency text needs of a format locale text and a currency code,
// all from the compiled-in data: the number data, the fraction, the symbol
// and the chosen pattern cut at its placeholders.
struct CurrencyForm {
  // Holds a share of the data so that the plain `data` pointer stays valid for as long as the
  // form, or a copy of it in the table, exists.
  std::shared_ptr<const NumberData> data_owner;
  const NumberData* data = nullptr;
  CurrencyFraction fraction;
  std::string symbol;
  std::string pattern;
  // The pattern as "a{0}b{1}c" (number first) or "a{1}b{0}c", when it has
  // exactly one of each; else it is interpolated.
  bool cut = false;
  bool number_first = true;
  std::string parts[3];
};

// The key is the locale text, a 0x1F byte and the three-letter code, as append_currency_text
// builds it.
KeptTable<CurrencyForm>& currency_forms_by_text() {
  static KeptTable<CurrencyForm> table;
  return table;
}

// Leaves `cut` false when a placeholder is missing or repeated, and append_currency then
// interpolates the pattern. "{0} {1}" is cut into "", " " and "" with the number first.
void cut_currency_pattern(CurrencyForm& form) {
  std::string_view p = form.pattern;
  size_t p0 = p.find("{0}"), p1 = p.find("{1}");
  if (p0 == std::string_view::npos || p1 == std::string_view::npos) return;
  if (p.find("{0}", p0 + 3) != std::string_view::npos || p.find("{1}", p1 + 3) != std::string_view::npos) return;
  form.number_first = p0 < p1;
  size_t a = std::min(p0, p1), b = std::max(p0, p1);
  if (b < a + 3) return;
  form.parts[0] = std::string(p.substr(0, a));
  form.parts[1] = std::string(p.substr(a + 3, b - a - 3));
  form.parts[2] = std::string(p.substr(b + 3));
  form.cut = true;
}

// Appends the currency text of the rounded value `v`.
void append_currency(std::string& out, const CurrencyForm& form, ExactDecimal& v) {
  // A handle without ownership: `f` lives within this call, and the form keeps the data alive.
  DecimalFormatter f{std::shared_ptr<const NumberData>(std::shared_ptr<const NumberData>(), form.data)};
  const LocaleNumberSymbols& s = form.data->symbols;
  DecimalSign sign = v.sign;
  if (sign == DecimalSign::Minus) out += s.minus_prefix;
  if (sign == DecimalSign::Plus) out += s.plus_prefix;
  // The sign stands outside the whole pattern, so it is cleared before the number is written. The
  // caller's value is changed by this and has lost its sign on return.
  v.sign = DecimalSign::None;
  if (form.cut) {
    out += form.parts[0];
    if (form.number_first) f.append(out, v, false); else out += form.symbol;
    out += form.parts[1];
    if (form.number_first) out += form.symbol; else f.append(out, v, false);
    out += form.parts[2];
  } else {
    interpolate_template(out, form.pattern, f.format(v, false), form.symbol);
  }
  if (sign == DecimalSign::Minus) out += s.minus_suffix;
  if (sign == DecimalSign::Plus) out += s.plus_suffix;
}

}  // namespace

// The checks run in a fixed order: currency code, locale, value, rounding increment, then locale
// data. A change to either path below must keep that order, or the same bad input would give
// different errors on a first and a repeated call.
Result<Unit, I18nFailure> append_currency_text(std::string& out, std::string_view locale, std::string_view profile,
                                               std::string_view value, std::string_view currency) {
  bool code_ok = currency.size() == 3;
  for (char c : currency) code_ok = code_ok && c >= 'A' && c <= 'Z';
  if (!code_ok)
    return Err{I18nFailure{"I18N_CURRENCY_CODE",
                           "currency code must be exactly three uppercase ASCII letters; got " + quoted(currency)}};
  auto rounding_error = [&](const CurrencyFraction& fr) {
    return I18nFailure{"I18N_CURRENCY_ROUNDING_UNRATIFIED", "currency " + quoted(currency) +
                                                                " requires rounding increment " +
                                                                std::to_string(fr.rounding) +
                                                                ", which is not checked yet"};
  };
  // A locale text and code seen before: the locale parsed and its data
  // resolved then, so the checks left are the value's and the rounding's,
  // in the same order.
  char key_buf[KeptTable<CurrencyForm>::kMaxKeyBytes];
  std::string_view key;
  // The 4 extra bytes are the separator and the three letters, a length the code check above
  // guarantees. A locale text too long for the buffer leaves `key` empty, and the form is then
  // neither looked up nor kept.
  if (locale.size() + 4 <= sizeof key_buf) {
    std::memcpy(key_buf, locale.data(), locale.size());
    key_buf[locale.size()] = '\x1f';
    std::memcpy(key_buf + locale.size() + 1, currency.data(), 3);
    key = std::string_view(key_buf, locale.size() + 4);
    if (const CurrencyForm* known = currency_forms_by_text().find(key)) {
      auto d = parse_format_value(value);
      NV_RETURN_IF_ERROR(d);
      if (known->fraction.rounding != 0) return Err{rounding_error(known->fraction)};
      round_to_fraction(d.value(), known->fraction.digits);
      append_currency(out, *known, d.value());
      return Unit{};
    }
  }
  auto id = parse_format_locale(locale);
  NV_RETURN_IF_ERROR(id);
  auto d = parse_format_value(value);
  NV_RETURN_IF_ERROR(d);
  CurrencyFraction fr = currency_fraction(currency);
  if (fr.rounding != 0) return Err{rounding_error(fr)};
  ExactDecimal& v = d.value();
  round_to_fraction(v, fr.digits);
  auto f = build_decimal_formatter(id.value());
  if (!f) return Err{profile_data_error("currency", profile, f.error())};
  const std::string& loc = f.value().data_locale();
  if (f.value().data->currency_standard.empty())
    return Err{profile_data_error("currency", profile, "no currency patterns in the locale data for " + loc)};
  std::string_view patterns[2] = {f.value().data->currency_standard, f.value().data->currency_alpha};
  std::string sym_key = "cs/";
  sym_key += currency;
  auto sym = locale_record(loc, sym_key);
  // A currency without a symbol record for this locale is shown by its code.
  std::string_view symbol = sym ? *sym : currency;
  std::string_view pattern = patterns[0];
  if (!symbol.empty()) {
    // The variant for letters applies when the symbol's character next to
    // the number is a letter.
    size_t p0 = pattern.find("{0}"), p1 = pattern.find("{1}");
    if (p0 != std::string_view::npos && p1 != std::string_view::npos) {
      char32_t adjacent;
      // With the symbol before the number its last character is the neighbour, otherwise its
      // first. Before the number, "US$" ends in "$" and keeps the standard pattern, while "CHF"
      // ends in a letter and takes the other one.
      if (p1 < p0) {
        size_t pos = symbol.size();
        adjacent = decode_utf8_before(symbol, pos);
      } else {
        size_t pos = 0;
        adjacent = decode_utf8(symbol, pos);
      }
      if (is_letter(adjacent)) pattern = patterns[1];
    }
  }
  CurrencyForm form;
  form.data_owner = f.value().data;
  form.data = form.data_owner.get();
  form.fraction = fr;
  // Symbol and pattern are views up to here; the form stores its own copies because it may outlive
  // this call in the table.
  form.symbol = std::string(symbol);
  form.pattern = std::string(pattern);
  cut_currency_pattern(form);
  remember_formatter(locale, f.value());
  // `put` can give null, for which the local form serves instead, so the text is written either
  // way.
  const CurrencyForm* kept = key.empty() ? nullptr : currency_forms_by_text().put(key, form);
  append_currency(out, kept ? *kept : form, v);
  return Unit{};
}

Result<std::string, I18nFailure> format_currency_core(std::string_view locale, std::string_view profile,
                                                      std::string_view value, std::string_view currency) {
  std::string out;
  auto r = append_currency_text(out, locale, profile, value, currency);
  NV_RETURN_IF_ERROR(r);
  return out;
}

}  // namespace nv::locale

// Locale number symbols, the decimal formatter, and percent and currency
// assembly over the compiled-in CLDR data.
#pragma once

#include <array>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "locale/decimal.h"
#include "locale/locale_id.h"

namespace nv::locale {

// A failure of the formatting and parsing cores: a stable code and a message.
struct I18nFailure {
  const char* code;
  std::string message;
};

// "unknown {kind} format profile {quoted name}".
I18nFailure unknown_profile_error(std::string_view kind, std::string_view profile);
// "could not construct {kind} profile {quoted name}: {detail}".
I18nFailure profile_data_error(std::string_view kind, std::string_view profile, std::string_view detail);
// "invalid format locale {quoted}: {parser text}".
I18nFailure format_locale_error(std::string_view locale, LocaleParseError e);
// "invalid exact decimal {quoted}: {parser text}".
I18nFailure number_value_error(std::string_view value, DecimalParseError e);

// Finds a profile by the exact bytes of its name in one map of the
// registry (kind word "number", "percent", ...); the first step of every
// formatting and parsing method.
template <class Map>
Result<const typename Map::mapped_type*, I18nFailure> lookup_profile(const Map& profiles, std::string_view kind,
                                                                      std::string_view name) {
  // A registry holds a few profiles of a kind: those are compared in
  // place, a larger map is searched.
  if (profiles.size() <= 8) {
    for (const auto& [key, profile] : profiles) {
      if (key.size() != name.size()) continue;
      size_t i = 0;
      while (i < name.size() && key[i] == name[i]) ++i;
      if (i == name.size()) return &profile;
    }
    return Err{unknown_profile_error(kind, name)};
  }
  auto it = profiles.find(typename Map::key_type(name));
  if (it == profiles.end()) return Err{unknown_profile_error(kind, name)};
  return &it->second;
}

// Parses a format locale strictly (no canonicalisation).
Result<LocaleId, I18nFailure> parse_format_locale(std::string_view locale);
// Parses a value text with the formatting grammar.
Result<ExactDecimal, I18nFailure> parse_format_value(std::string_view value);

struct LocaleNumberSymbols {
  std::string decimal;
  std::string grouping;
  std::string minus_prefix;
  std::string minus_suffix;
  std::string plus_prefix;
  std::string plus_suffix;
  std::string numbering_system;
  std::array<char32_t, 10> digits{};
  uint64_t primary_group = 0;
  uint64_t secondary_group = 0;
};

// The byte form of a locale's digits and separators that the one-pass
// road of the number input reads, worked out once with the symbols.  It
// is usable when the digits are ten consecutive characters whose UTF-8
// forms differ in their last byte only (every digit set of the data), and
// the decimal and grouping separators (grouping possibly empty) are single
// characters, different from each other and holding no digit.
struct PlainInputForm {
  bool usable = false;
  uint8_t digit_size = 0;  // bytes per digit
  char lead[3] = {};       // the bytes before the last one, shared by all ten
  unsigned char zero = 0;  // the last byte of the digit zero

  // The digit (0-9) at text[i], or -1.
  int digit_at(std::string_view text, size_t i) const {
    if (text.size() - i < digit_size) return -1;
    for (size_t k = 0; k + 1 < digit_size; ++k)
      if (text[i + k] != lead[k]) return -1;
    unsigned char last = static_cast<unsigned char>(text[i + digit_size - 1]);
    return last >= zero && last <= zero + 9 ? last - zero : -1;
  }
};
PlainInputForm plain_input_form(const LocaleNumberSymbols& symbols);

// The percent data of a locale, for the numbering system of its symbols.
struct PercentPatterns {
  std::string standard;  // "{0}%"
  std::string signed_;   // "{1}{0}%"
  std::string minus_sign;
  std::string plus_sign;
  std::string approximately_sign;
};

// The resolved number data of a locale and numbering-system keyword.
struct NumberData {
  std::string key;  // language-script-region|nu
  LocaleNumberSymbols symbols;
  PlainInputForm plain_input;  // of `symbols`
  std::string digit_text[10];
  uint8_t min_grouping = 1;
  std::string data_locale;  // the data locale found for the parsed locale
  std::string infinity;     // the infinity sign of the symbols' numbering system
  std::optional<PercentPatterns> percent;  // absent: percent_error says why
  std::string percent_error;
  std::string currency_standard, currency_alpha;  // empty: no currency data
};

// The decimal formatter of a locale: its symbols, digits and grouping.
struct DecimalFormatter {
  std::shared_ptr<const NumberData> data;

  const LocaleNumberSymbols& symbols() const { return data->symbols; }
  const std::string& data_locale() const { return data->data_locale; }

  // Writes the digits of every shown magnitude with separators; with
  // `with_sign` the sign texts stand around them.
  void append(std::string& out, const ExactDecimal& d, bool with_sign = true) const;
  std::string format(const ExactDecimal& d, bool with_sign = true) const {
    std::string out;
    append(out, d, with_sign);
    return out;
  }
  // Writes an infinite value: the locale's infinity sign, between the
  // minus-sign texts when `negative`.
  void append_infinity(std::string& out, bool negative) const;
};

// Builds the decimal formatter for a parsed locale; a data error is
// returned as its description text.
Result<DecimalFormatter, std::string> build_decimal_formatter(const LocaleId& id);

// The formatter of a format locale text that parsed and resolved before
// (the parse and the data depend on the text alone), so repeated calls skip
// both; nullptr for a text not seen yet or not kept.
std::shared_ptr<const NumberData> known_formatter(std::string_view locale);
void remember_formatter(std::string_view locale, const DecimalFormatter& f);
// The same without a handle: the data stays valid for the process.
const NumberData* known_number_data(std::string_view locale);

// load_number_parse_data: the symbols exactly as the formatter uses them.
Result<LocaleNumberSymbols, I18nFailure> load_number_parse_data(const LocaleId& id, std::string_view profile);

Result<const PercentPatterns*, std::string> percent_patterns(const DecimalFormatter& f);

enum class PercentDisplay : uint8_t { Standard, ExplicitSign };

// Writes an already scaled percent number.
std::string format_percent_value(const ExactDecimal& number, const PercentPatterns& patterns,
                                 PercentDisplay display, const DecimalFormatter& formatter);

// Replaces "%" by U+066A for the numbering systems arab and arabext.
std::string arabic_percent_sign(std::string_view text, std::string_view numbering_system);
std::string replace_char_with_pair(std::string_view text, char c, std::string_view pair);

// Appends a one- or two-placeholder template: {0} = number0, {1} = text1.
void interpolate_template(std::string& out, std::string_view pattern, std::string_view text0,
                          std::string_view text1);

// The steps after the profile lookup of the Python methods (the append_
// forms write into a caller's buffer, reused from call to call).
Result<Unit, I18nFailure> append_number_text(std::string& out, std::string_view locale, std::string_view profile,
                                             std::string_view value);
Result<Unit, I18nFailure> append_percent_text(std::string& out, std::string_view locale, std::string_view profile,
                                              std::string_view value);
Result<std::string, I18nFailure> format_number_core(std::string_view locale, std::string_view profile,
                                                    std::string_view value);
// The infinity of a format locale, as append_number_text writes a number
// (the same locale rule and failures, but no value to parse).
Result<Unit, I18nFailure> append_infinity_text(std::string& out, std::string_view locale, std::string_view profile,
                                               bool negative);
Result<std::string, I18nFailure> format_percent_core(std::string_view locale, std::string_view profile,
                                                     std::string_view value);
// `currency` is checked here (after the profile lookup, before the locale).
// The text is appended to `out` (a caller's buffer, reused from call to
// call); format_currency_core returns it.
Result<Unit, I18nFailure> append_currency_text(std::string& out, std::string_view locale, std::string_view profile,
                                               std::string_view value, std::string_view currency);
Result<std::string, I18nFailure> format_currency_core(std::string_view locale, std::string_view profile,
                                                      std::string_view value, std::string_view currency);

struct CurrencyFraction {
  int digits = 2;
  int rounding = 0;
};
CurrencyFraction currency_fraction(std::string_view code);

}  // namespace nv::locale

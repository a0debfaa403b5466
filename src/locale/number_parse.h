// Number and percent input parsing over a locale's number symbols, and the
// browser parser artifact built from the same data.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "locale/number_format.h"

namespace nv::locale {

enum class InputParseState : uint8_t { Valid, Incomplete, Invalid, Ambiguous };
const char* input_state_word(InputParseState s);

struct InputParseResult {
  std::optional<std::string> value;
  const char* error = nullptr;
  InputParseState state = InputParseState::Valid;

  static InputParseResult valid(std::string v) { return {std::move(v), nullptr, InputParseState::Valid}; }
  static InputParseResult fail(InputParseState s, const char* word) { return {std::nullopt, word, s}; }
};

enum class NumberNotation : uint8_t { Decimal, DecimalOrScientific };
enum class PercentAffixMode : uint8_t { Required, Omit };

// The outcome of a parse whose value went into a caller's buffer: `error`
// is null when the state is Valid.
struct ParseStatus {
  InputParseState state = InputParseState::Valid;
  const char* error = nullptr;
};

// Appends the value text ("-" digits ["." digits]) of a localized number
// to `value`; on a failure `value` is left as it was.  With the symbols'
// plain_input_form, the common case takes a one-pass road (same outcome).
ParseStatus read_localized_number(const LocaleNumberSymbols& symbols, std::string_view text, std::string& value,
                                  const PlainInputForm* form = nullptr);
InputParseResult parse_localized_number(const LocaleNumberSymbols& symbols, std::string_view text);
InputParseResult parse_number_input(const LocaleNumberSymbols& symbols, NumberNotation notation,
                                    std::string_view text);
std::string write_number_parse_json(const InputParseResult& r);

std::string strip_direction_marks(std::string_view text);

struct PercentAffixPattern {
  bool negative = false;
  std::string prefix;
  std::string suffix;
};

struct PercentParser {
  LocaleNumberSymbols numbers;
  PlainInputForm plain_input;  // of `numbers`
  std::array<PercentAffixPattern, 3> patterns;
};

Result<PercentParser, I18nFailure> parse_localized_percent(const LocaleId& id, std::string_view profile);
InputParseResult parse_percent_input(const PercentParser& parser, PercentAffixMode mode, std::string_view text);
InputParseResult percent_parse_value(const InputParseResult& number, bool negative);

// The parse methods after their profile lookup, appending the result JSON
// to `out` (a caller's buffer, reused from call to call).
Result<Unit, I18nFailure> append_parse_number_json(std::string& out, std::string_view locale,
                                                   std::string_view profile, NumberNotation notation,
                                                   std::string_view input);
Result<Unit, I18nFailure> append_parse_percent_json(std::string& out, std::string_view locale,
                                                    std::string_view profile, PercentAffixMode mode,
                                                    std::string_view input);
void append_number_parse_json(std::string& out, const InputParseResult& r);
// The same returning the JSON text.
Result<std::string, I18nFailure> parse_number_json_core(std::string_view locale, std::string_view profile,
                                                        NumberNotation notation, std::string_view input);
Result<std::string, I18nFailure> parse_percent_json_core(std::string_view locale, std::string_view profile,
                                                         PercentAffixMode mode, std::string_view input);

// The browser parser artifact: the registry's number and percent profiles
// (ordered by the bytes of their names).
Result<std::string, I18nFailure> build_browser_parser_artifact(
    std::string_view formats_revision, const std::map<std::string, NumberNotation>& number_profiles,
    const std::map<std::string, PercentAffixMode>& percent_profiles, std::string_view locale);

// Appends a JSON string with the minimal escapes.
void append_json_string(std::string& out, std::string_view text);

}  // namespace nv::locale

// CLDR plural rules on exact operands, the NUVIO_PLURAL selector and the
// canonical decimal literal.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "locale/decimal.h"
#include "locale/locale_id.h"

namespace nv::locale {

// Plural operands of the absolute value of an exact decimal (UTS #35):
// integer and fraction digits as digit texts, so no size limit applies.
struct PluralOperands {
  std::string i;  // integer digits without leading zeros ("" for 0)
  std::string f;  // visible fraction digits without leading zeros ("" for 0)
  std::string t;  // f without trailing zeros
  uint64_t v = 0;
  uint64_t w = 0;
  bool fraction_nonzero = false;
};
PluralOperands plural_operands(const ExactDecimal& d);

struct CompiledPluralRules;

struct PluralRules {
  // (category, condition) for zero, one, two, few, many as present;
  // shared and immutable.
  std::shared_ptr<const std::vector<std::pair<std::string, std::string>>> rules;
  // The same conditions read once (absent: they are read on every use).
  std::shared_ptr<const CompiledPluralRules> compiled;
};

Result<PluralRules, std::string> load_plural_rules(const LocaleId& id, bool ordinal);

// The two rule sets a message bundle loads for its locale, cardinal first:
// "I18N_PLURAL_DATA" "could not load cardinal plural rules for {locale}: {reason}"
// (and the ordinal twin) when the data has none.
struct PluralRuleFailure {
  const char* code;
  std::string message;
};
Result<std::pair<PluralRules, PluralRules>, PluralRuleFailure> load_bundle_plural_rules(const LocaleId& id,
                                                                                        std::string_view locale);
// "zero" ... "other".
const char* plural_category(const PluralRules& rules, const PluralOperands& ops);
// Rules with their conditions read once (the category is the same as the
// conditions' texts give).
PluralRules compile_plural_rules(std::shared_ptr<const std::vector<std::pair<std::string, std::string>>> rules);
// Evaluates one condition text; false for a condition it cannot read.
bool plural_condition_holds(std::string_view condition, const PluralOperands& ops);

// The text of a Fluent number: the shortest decimal that reads back as the
// same double, without exponent or trailing fraction zeros (2.5, 3,
// 1e21 as 1 and 21 zeros, 1e-7 as 0.0000001, negative zero as -0, NaN).
std::string fluent_number_text(double value);

bool is_canonical_decimal(std::string_view text);
std::optional<std::string> normalize_decimal_literal(std::string_view text);

// NUVIO_PLURAL: `value` is the text of the first positional argument
// (nothing when it has none or is missing: `has_positional` false);
// `named` the named arguments with their texts (nothing for a value
// without text).  Nothing is returned for the error value.
struct PluralNamedArg {
  std::string name;
  std::optional<std::string> text;
};
std::optional<std::string> nuvio_plural(const PluralRules& cardinal, const PluralRules& ordinal, bool has_positional,
                                        const std::optional<std::string>& value,
                                        const std::vector<PluralNamedArg>& named);
// The same selection over texts in place, for a positional text `value`
// and the texts of the first `exact` and `mode` options (null: not given):
// appends the key to `out` and returns true, or returns false where
// `nuvio_plural` gives nothing, and for values of more than 64 bytes,
// which it leaves to `nuvio_plural`.
bool nuvio_plural_into(const PluralRules& cardinal, const PluralRules& ordinal, std::string_view value,
                       const std::string_view* exact, const std::string_view* mode, std::string& out);

}  // namespace nv::locale

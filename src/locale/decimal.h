// The exact decimal: a sign, the shown digits from the highest to the
// lowest shown magnitude (leading and trailing zeros kept), never a binary
// floating-point value.  Magnitudes are signed 16-bit values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace nv::locale {

enum class DecimalSign : uint8_t { None, Minus, Plus };

enum class DecimalParseError : uint8_t { Syntax, Limit };
// "Failed to parse the input string" / "Magnitude or number of digits exceeded".
const char* decimal_error_text(DecimalParseError e);

inline constexpr int32_t kMaxMagnitude = 32767;
inline constexpr int32_t kMinMagnitude = -32768;
inline constexpr size_t kMaxSideDigits = 32768;

struct ExactDecimal {
  DecimalSign sign = DecimalSign::None;
  int32_t upper = 0;   // highest shown magnitude (>= 0)
  int32_t lower = 0;   // lowest shown magnitude (<= 0)
  std::string digits;  // ASCII digits for magnitudes upper..lower ("0" for zero)

  bool is_zero() const;
  bool negative() const { return sign == DecimalSign::Minus; }
  // The digit at magnitude m (0 outside the shown range).
  int digit_at(int32_t m) const;
  // Plain text: "-" for a minus sign, the digits, "." before magnitude -1.
  std::string plain_text() const;
};

// The formatting grammar: [sign] digits [. digits] [(e|E) [-] digits].
Result<ExactDecimal, DecimalParseError> parse_exact_decimal(std::string_view text);

// Multiplies by 10^e as the formatter's arithmetic does: the lowest shown
// magnitude moves (capped at 0), leading zeros are dropped.  False when a
// non-zero value leaves the 16-bit magnitudes (the value is then zero).
bool multiply_pow10(ExactDecimal& d, int32_t e);

// Moves every shown position by e (the input parsers' scaling: leading
// zeros move with the digits).  False when a position leaves its range;
// the value then becomes zero with both magnitudes 0, its sign kept.
bool scale_positions(ExactDecimal& d, int32_t e);

// Rounds half away from zero at `fraction_digits` and pads with zeros so
// that exactly that many fraction digits are shown.
void round_to_fraction(ExactDecimal& d, int fraction_digits);

// Reads an input-parser value text ("-" digits ["." digits]).
ExactDecimal decimal_from_plain(std::string_view text);

}  // namespace nv::locale

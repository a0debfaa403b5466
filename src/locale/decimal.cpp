/*
 * Holds decimal numbers as digit strings, so parsing, power-of-ten shifts and rounding are exact
 * with no binary floating point. The digit of magnitude m sits at index upper - m, which means
 * digits, upper and lower have to change together and the string has upper - lower + 1 characters.
 * Text enters through the strict parser, which applies its exponent with multiply_pow10, or
 * through the unchecked plain reader. The shifting and rounding functions then edit the value in
 * place, leaving the sign alone, and plain_text writes it back.
 */
#include "locale/decimal.h"

#include <algorithm>

namespace nv::locale {

const char* decimal_error_text(DecimalParseError e) {
  return e == DecimalParseError::Syntax ? "Failed to parse the input string"
                                        : "Magnitude or number of digits exceeded";
}

bool ExactDecimal::is_zero() const {
  return digits.find_first_not_of('0') == std::string::npos;
}

// Magnitudes outside the stored range read as 0, so callers may ask for a digit on either side
// without a bounds check.
int ExactDecimal::digit_at(int32_t m) const {
  if (m > upper || m < lower) return 0;
  return digits[static_cast<size_t>(upper - m)] - '0';
}

std::string ExactDecimal::plain_text() const {
  std::string out;
  out.reserve(digits.size() + 2);
  if (sign == DecimalSign::Minus) out += '-';
  for (int32_t m = upper; m >= lower; --m) {
    // The point goes in just before the tenths digit, so a value whose lower is 0 gets none. A
    // Plus sign is not written.
    if (m == -1) out += '.';
    out += digits[static_cast<size_t>(upper - m)];
  }
  return out;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Rebuilds the digits after the significant digits moved: `sig` holds the
// digits from the first to the last non-zero one, the first at magnitude
// `mag`.
void place(ExactDecimal& d, std::string_view sig, int32_t mag, int32_t upper, int32_t lower) {
  // The range upper..lower must cover all of `sig`, because the index below is unsigned and
  // unchecked. Positions that `sig` doesn't reach stay '0', which supplies the padding: "5" at
  // magnitude -2 in the range 0..-2 gives "005", or 0.05.
  std::string digits(static_cast<size_t>(upper - lower + 1), '0');
  for (size_t k = 0; k < sig.size(); ++k) {
    int32_t m = mag - static_cast<int32_t>(k);
    digits[static_cast<size_t>(upper - m)] = sig[k];
  }
  d.upper = upper;
  d.lower = lower;
  d.digits = std::move(digits);
}

}  // namespace

// Moves the value by e places and drops leading integer zeros, while zeros at the end of the
// fraction stay: 0.5 with e = 2 becomes 50, and 1.50 with e = 1 becomes 15.0. If the result leaves
// the magnitude limits, the number is reset to 0 and false is returned.
bool multiply_pow10(ExactDecimal& d, int32_t e) {
  if (e == 0) return true;
  size_t first = d.digits.find_first_not_of('0');
  // The sum is widened to 64 bits so that it can't overflow before the limits are checked. The cap
  // at 0 keeps the units position in the range.
  int64_t lower = std::min<int64_t>(int64_t(d.lower) + e, 0);
  // A zero has no significant digit to place, so it is rebuilt as one integer zero and the shifted
  // fraction zeros: 0.00 with e = 1 becomes 0.0.
  if (first == std::string::npos) {
    if (lower < kMinMagnitude) lower = kMinMagnitude;
    d.digits.assign(static_cast<size_t>(1 - lower), '0');
    d.upper = 0;
    d.lower = static_cast<int32_t>(lower);
    return true;
  }
  size_t last = d.digits.find_last_not_of('0');
  int64_t mag = int64_t(d.upper) - int64_t(first) + e;
  int64_t last_mag = int64_t(d.upper) - int64_t(last) + e;
  int64_t upper = std::max<int64_t>(mag, 0);
  if (upper > kMaxMagnitude || lower < kMinMagnitude || last_mag < kMinMagnitude) {
    d.digits = "0";
    d.upper = d.lower = 0;
    return false;
  }
  std::string sig = d.digits.substr(first, last - first + 1);
  place(d, sig, static_cast<int32_t>(mag), static_cast<int32_t>(upper), static_cast<int32_t>(lower));
  return true;
}

// Unlike multiply_pow10, this moves every stored position, leading zeros included: 0.5 with e = 2
// becomes 050, not 50. The new range is stretched to include magnitude 0, so 5 with e = -2 becomes
// 0.05.
bool scale_positions(ExactDecimal& d, int32_t e) {
  if (e == 0) return true;
  int64_t upper, lower;
  if (e > 0) {
    upper = int64_t(d.upper) + e;
    lower = std::min<int64_t>(0, int64_t(d.lower) + e);
  } else {
    lower = int64_t(d.lower) + e;
    upper = std::max<int64_t>(0, int64_t(d.upper) + e);
  }
  if (upper > kMaxMagnitude || lower < kMinMagnitude) {
    d.digits.assign(1, '0');
    d.upper = d.lower = 0;
    return false;
  }
  std::string digits(static_cast<size_t>(upper - lower + 1), '0');
  for (int64_t m = d.upper; m >= d.lower; --m) {
    int64_t nm = m + e;
    if (nm <= upper && nm >= lower) digits[static_cast<size_t>(upper - nm)] = d.digits[static_cast<size_t>(d.upper - m)];
  }
  d.upper = static_cast<int32_t>(upper);
  d.lower = static_cast<int32_t>(lower);
  d.digits = std::move(digits);
  return true;
}

// Rounds half away from zero, since the digits carry no sign, and pads with zeros when the
// fraction is shorter than asked.
void round_to_fraction(ExactDecimal& d, int fraction_digits) {
  int32_t target = -fraction_digits;
  if (d.lower >= target) {
    d.digits.append(static_cast<size_t>(d.lower - target), '0');
    d.lower = target;
    return;
  }
  // The first dropped digit alone decides, because the digits are exact: 1.005 to two places sees
  // the 5 and gives 1.01. It must be read before the resize removes it.
  bool up = d.digit_at(target - 1) >= 5;
  // Keep magnitudes upper..target.
  size_t keep = static_cast<size_t>(d.upper - target + 1);
  if (target > d.upper) {
    // Everything shown lies below the kept range (cannot happen for
    // upper >= 0 and target <= 0, kept for safety).
    keep = 0;
  }
  d.digits.resize(keep);
  d.lower = target;
  if (up) {
    size_t i = d.digits.size();
    while (i > 0) {
      --i;
      if (d.digits[i] == '9') {
        d.digits[i] = '0';
      } else {
        d.digits[i] = static_cast<char>(d.digits[i] + 1);
        return;
      }
    }
    // Reached only when the carry ran through every kept digit, all now '0'. Rounding 9.99 to one
    // place turns "99" into "00", then "100" with upper 1, which is 10.0.
    d.digits.insert(d.digits.begin(), '1');
    d.upper += 1;
  }
}

// Accepts an optional sign, digits with an optional point, and an exponent whose only permitted
// sign is '-'. So ".5" parses, while "1." and "1e+5" are syntax errors.
Result<ExactDecimal, DecimalParseError> parse_exact_decimal(std::string_view text) {
  using E = DecimalParseError;
  ExactDecimal d;
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    d.sign = text[i] == '-' ? DecimalSign::Minus : DecimalSign::Plus;
    ++i;
  }
  size_t int_start = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  std::string_view int_part = text.substr(int_start, i - int_start);
  std::string_view frac_part;
  bool has_point = false;
  if (i < text.size() && text[i] == '.') {
    has_point = true;
    ++i;
    size_t fs = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    frac_part = text.substr(fs, i - fs);
  }
  if (int_part.empty() && frac_part.empty()) return Err{E::Syntax};
  int64_t exponent = 0;
  bool exp_overflow = false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < text.size() && text[i] == '-') {
      neg = true;
      ++i;
    }
    size_t es = i;
    while (i < text.size() && is_digit(text[i])) {
      // Accumulation stops once the exponent has seven significant digits, so a very long exponent
      // can't overflow; the flag records that digits were skipped. Scanning continues so that bad
      // text after them is still found.
      if (exponent < 1000000) exponent = exponent * 10 + (text[i] - '0');
      else exp_overflow = true;
      ++i;
    }
    if (i == es) return Err{E::Syntax};
    if (neg) exponent = -exponent;
  } else if (has_point && frac_part.empty()) {
    return Err{E::Syntax};  // a trailing point
  }
  if (i != text.size()) return Err{E::Syntax};
  // Size limits are tested only after the whole text has matched, so malformed input reports
  // Syntax even when it is also too long.
  if (int_part.size() > kMaxSideDigits || frac_part.size() > kMaxSideDigits) return Err{E::Limit};
  if (int_part.empty()) {
    d.digits = "0";
    d.upper = 0;
  } else {
    d.digits.assign(int_part);
    d.upper = static_cast<int32_t>(int_part.size()) - 1;
  }
  d.digits.append(frac_part);
  d.lower = -static_cast<int32_t>(frac_part.size());
  if (exp_overflow || exponent > 65535 || exponent < -65535) return Err{E::Limit};
  // Without an exponent the digits stay as typed, leading zeros included: "007" keeps three
  // digits, but "007e1" becomes "70".
  if (exponent != 0 && !multiply_pow10(d, static_cast<int32_t>(exponent))) return Err{E::Limit};
  if (exponent != 0 && d.is_zero()) {
    // A zero moved beyond the magnitudes also exceeds them.
    if (int64_t(d.lower) + 0 < kMinMagnitude) return Err{E::Limit};
  }
  return d;
}

// Does no validation: the text must already be plain digits with an optional '-' and point, as
// plain_text writes them. A '+' or an exponent would be stored as if it were digits.
ExactDecimal decimal_from_plain(std::string_view text) {
  ExactDecimal d;
  size_t i = 0;
  if (!text.empty() && text[0] == '-') {
    d.sign = DecimalSign::Minus;
    i = 1;
  }
  size_t point = text.find('.', i);
  std::string_view ip = text.substr(i, point == std::string_view::npos ? std::string_view::npos : point - i);
  std::string_view fp = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  // An integer digit is always stored, which keeps upper at 0 or above: ".5" becomes "05" with
  // upper 0 and lower -1, and empty text becomes 0.
  if (ip.empty()) ip = "0";
  d.digits.assign(ip);
  d.digits.append(fp);
  d.upper = static_cast<int32_t>(ip.size()) - 1;
  d.lower = -static_cast<int32_t>(fp.size());
  return d;
}

}  // namespace nv::locale

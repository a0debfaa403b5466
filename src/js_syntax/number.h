// Numeric values of JavaScript literals, and numbers written the way the
// language's Number::toString writes them.
#pragma once

#include <string>
#include <string_view>

namespace nv::js {

// Value of a decimal literal given without separators ("1.5e3", ".5", "5.");
// correctly rounded; too large gives infinity, too small zero.
double decimal_literal_value(std::string_view digits);

// Value of the digits of a hexadecimal, octal or binary literal (no prefix,
// no separators), correctly rounded to the nearest double.
double radix_literal_value(std::string_view digits, int radix);

// Number::toString(x) with radix 10: "1e+21", "0.000001", "1e-7", "-0" as "0".
std::string number_to_string(double x);

// Decimal text of the value of a BigInt literal given as written without
// the "n" suffix (prefix and separators allowed): "0x1F" gives "31".
// Literals longer than `kBigIntDecimalLimit` digits in a base other than
// ten keep their written digits (lower-cased, separators dropped), so the
// conversion stays linear in practice.
std::string bigint_literal_text(std::string_view raw);
inline constexpr size_t kBigIntDecimalLimit = 100000;

}  // namespace nv::js

/*
 * Converts the text of numeric literals to doubles, prints doubles in the language's own notation
 * and rewrites BigInt literals in decimal. The functions share no state and do not call one
 * another. They trust the caller to pass well-formed digits, since no character is checked here.
 */
#include "js_syntax/number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace nv::js {

double decimal_literal_value(std::string_view s) {
  double d = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
  if (r.ec == std::errc()) return d;
  // Out of range: infinity or zero, from the decimal exponent of the first
  // non-zero digit.
  long long int_digits = 0, index = 0, first_nonzero = -1;
  bool point = false;
  size_t i = 0;
  for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
    if (s[i] == '.') {
      point = true;
      continue;
    }
    if (!point) ++int_digits;
    if (first_nonzero < 0 && s[i] != '0') first_nonzero = index;
    ++index;
  }
  if (first_nonzero < 0) return 0.0;
  long long exp = 0;
  if (i < s.size()) {
    ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    // Accumulation stops once the exponent reaches 100000000, so a very long exponent cannot
    // overflow; its size no longer matters by then.
    for (; i < s.size(); ++i)
      if (exp < 100000000) exp = exp * 10 + (s[i] - '0');
    if (neg) exp = -exp;
  }
  // "1e400" gives 1 - 0 + 400 = 401, hence infinity; "0.001e-400" gives 1 - 3 - 400 = -402, hence
  // zero.
  return int_digits - first_nonzero + exp > 0 ? HUGE_VAL : 0.0;
}

double radix_literal_value(std::string_view digits, int radix) {
  int bits = radix == 16 ? 4 : radix == 8 ? 3 : 1;
  uint64_t m = 0;
  int shift = 0;
  bool sticky = false;
  for (char c : digits) {
    uint64_t d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    if (m < (uint64_t(1) << (64 - bits))) {
      m = (m << bits) | d;
    } else {
      // `m` has no room for another digit: count its bits in the exponent and remember in `sticky`
      // whether anything non-zero was dropped.
      shift += bits;
      sticky |= d != 0;
    }
  }
  if (m == 0) return 0.0;
  int n = 64 - __builtin_clzll(m);
  if (n <= 53) return std::ldexp(static_cast<double>(m), shift);
  int k = n - 53;
  uint64_t low = m & ((uint64_t(1) << k) - 1);
  uint64_t half = uint64_t(1) << (k - 1);
  m >>= k;
  // Rounds to nearest, ties to even. For 2^53 + 1, `low` equals `half`, nothing was dropped and
  // the kept bits are even, so it rounds down to 2^53. An increment that carries to 2^53 is still
  // exact.
  if (low > half || (low == half && (sticky || (m & 1)))) ++m;
  return std::ldexp(static_cast<double>(m), shift + k);
}

std::string number_to_string(double x) {
  if (std::isnan(x)) return "NaN";
  if (x == 0) return "0";
  if (std::isinf(x)) return x < 0 ? "-Infinity" : "Infinity";
  std::string out;
  if (x < 0) {
    out.push_back('-');
    x = -x;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, r.ptr - buf);
  size_t e = sci.find('e');
  std::string digits;
  for (size_t i = 0; i < e; ++i)
    if (sci[i] != '.') digits.push_back(sci[i]);
  int exp10 = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp10);
  int k = static_cast<int>(digits.size());
  // `n` is the number of digits before the decimal point. 1500 prints as 1.5e+03, so the digits
  // are "15", k is 2, n is 4 and two zeros are appended.
  int n = exp10 + 1;
  if (k <= n && n <= 21) {
    out += digits;
    out.append(n - k, '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, n);
    out.push_back('.');
    out.append(digits, n, std::string::npos);
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(-n, '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits, 1, std::string::npos);
    }
    out.push_back('e');
    out.push_back(n - 1 >= 0 ? '+' : '-');
    out += std::to_string(n - 1 >= 0 ? n - 1 : -(n - 1));
  }
  return out;
}

std::string bigint_literal_text(std::string_view raw) {
  int radix = 10;
  size_t i = 0;
  if (raw.size() >= 2 && raw[0] == '0') {
    char p = raw[1] | 0x20;
    if (p == 'x') radix = 16;
    if (p == 'o') radix = 8;
    if (p == 'b') radix = 2;
    if (radix != 10) i = 2;
  }
  std::string digits;
  for (; i < raw.size(); ++i)
    if (raw[i] != '_') digits.push_back(static_cast<char>(raw[i] | (raw[i] >= 'A' ? 0x20 : 0)));
  size_t nz = digits.find_first_not_of('0');
  if (nz == std::string::npos) return "0";
  digits.erase(0, nz);
  if (radix == 10) return digits;
  if (digits.size() > kBigIntDecimalLimit) return std::string(raw.substr(0, 2)) + digits;
  // Repeated multiply-add into base 10^18 limbs, little-endian.
  constexpr uint64_t kBase = 1000000000000000000ull;
  std::vector<uint64_t> limbs{0};
  for (char c : digits) {
    unsigned d = c <= '9' ? c - '0' : c - 'a' + 10;
    unsigned __int128 carry = d;
    for (uint64_t& l : limbs) {
      // A limb below 10^18 times 16 does not fit in 64 bits, hence the 128-bit product.
      unsigned __int128 v = (unsigned __int128)l * radix + carry;
      l = static_cast<uint64_t>(v % kBase);
      carry = v / kBase;
    }
    if (carry) limbs.push_back(static_cast<uint64_t>(carry));
  }
  std::string out = std::to_string(limbs.back());
  char buf[24];
  for (size_t j = limbs.size() - 1; j-- > 0;) {
    // Lower limbs need their leading zeros, or limbs 1 and 5 would print as "15".
    std::snprintf(buf, sizeof buf, "%018llu", static_cast<unsigned long long>(limbs[j]));
    out += buf;
  }
  return out;
}

}  // namespace nv::js

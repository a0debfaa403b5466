/*
 * Respells Python number and string literals from their source text, with each function building a
 * new string from a view and keeping no state. The number and prefix functions work on short
 * tokens. The body function scans left to right, and its branches consume an escape as a unit, so
 * the character after a backslash is not read again as a quote, brace or new escape.
 */
#include "python_syntax/pyfmt_strings.h"

#include <cctype>
#include <cstring>

namespace nv::pysyn::fmt {

std::string normalize_number(std::string_view w) {
  std::string s(w);
  // Prefixed integers return early because a hex digit `E` would otherwise pass for an exponent:
  // `0x1e` must become `0x1E`.
  bool is_int_prefix = s.size() >= 2 && s[0] == '0' && std::strchr("xXoObB", s[1]) != nullptr;
  if (is_int_prefix) {
    s[1] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[1])));
    if (s[1] == 'x')
      for (size_t i = 2; i < s.size(); ++i) s[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
    return s;
  }
  bool is_float = s.find_first_of(".eEjJ") != std::string::npos;
  if (!is_float) return s;
  for (char& c : s)
    if (c == 'E' || c == 'J') c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // An exponent's plus sign goes: `1e+3` -> `1e3`.
  if (size_t e = s.find('e'); e != std::string::npos && e + 1 < s.size() && s[e + 1] == '+')
    s.erase(e + 1, 1);
  // A missing digit can be on either side: `.5` has dot 0 and gains a leading zero, while in
  // `1.e5` the character after the dot is `e`, giving `1.0e5`.
  size_t dot = s.find('.');
  if (dot == std::string::npos) return s;
  // A digit on both sides of the point.
  std::string out;
  out.reserve(s.size() + 2);
  if (dot == 0) out.push_back('0');
  out.append(s, 0, dot + 1);
  if (dot + 1 >= s.size() || !std::isdigit(static_cast<unsigned char>(s[dot + 1]))) out.push_back('0');
  out.append(s, dot + 1, std::string::npos);
  return out;
}

std::string normalize_prefix(std::string_view p) {
  std::string out;
  // Found in a pass of its own so that it can be written first, wherever it stood.
  char raw = 0;
  for (char c : p) {
    if (c == 'r' || c == 'R') raw = c;
  }
  if (raw) out.push_back(raw);
  for (char c : p) {
    if (c == 'r' || c == 'R' || c == 'u' || c == 'U') continue;
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

namespace {
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
}  // namespace

std::string normalize_body(std::string_view b, char quote, bool triple, bool raw, bool bytes,
                           bool escape_quote, bool escape_braces) {
  std::string out;
  out.reserve(b.size() + 2);
  char other = quote == '"' ? '\'' : '"';
  for (size_t i = 0; i < b.size(); ++i) {
    char c = b[i];
    if (c == '\r') {
      out.push_back('\n');
      if (i + 1 < b.size() && b[i + 1] == '\n') ++i;
      continue;
    }
    // The braces of a complete `\N{...}` in non-raw, non-bytes text never get here, since that
    // branch skips past the closing one.
    if (escape_braces && (c == '{' || c == '}')) {
      out.push_back(c);
      out.push_back(c);
      continue;
    }
    if (c == quote && escape_quote && !triple) {
      out.push_back('\\');
      out.push_back(c);
      continue;
    }
    // A backslash that ends the body is copied alone; below this point `b[i + 1]` exists.
    if (c != '\\' || i + 1 >= b.size()) {
      out.push_back(c);
      continue;
    }
    char n = b[i + 1];
    if (n == '\r') {
      // A backslash before a line break (of any kind): one line feed.
      out.push_back('\\');
      out.push_back('\n');
      if (i + 2 < b.size() && b[i + 2] == '\n') ++i;
      ++i;
      continue;
    }
    if (raw) {
      // A raw string keeps every backslash; the next character is never a
      // terminator, so copy both.
      out.push_back(c);
      out.push_back(n);
      ++i;
      continue;
    }
    if (n == other && !triple) {
      out.push_back(n);
      ++i;
      continue;
    }
    size_t digits = n == 'x' ? 2 : (!bytes && n == 'u') ? 4 : (!bytes && n == 'U') ? 8 : 0;
    if (digits && i + 1 + digits < b.size() + 0 && i + 2 + digits <= b.size()) {
      bool ok = true;
      for (size_t k = 0; k < digits; ++k) ok = ok && is_hex(b[i + 2 + k]);
      if (ok) {
        out.push_back('\\');
        out.push_back(n);
        for (size_t k = 0; k < digits; ++k)
          out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(b[i + 2 + k]))));
        // Stops on the last digit, as the loop adds one more: `\xAB` at 0 sets `i` to 3.
        i += 1 + digits;
        continue;
      }
    }
    if (!bytes && n == 'N' && i + 2 < b.size() && b[i + 2] == '{') {
      size_t close = b.find('}', i + 3);
      if (close != std::string_view::npos) {
        out.append("\\N{");
        for (size_t k = i + 3; k < close; ++k)
          out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(b[k]))));
        out.push_back('}');
        i = close;
        continue;
      }
    }
    // Copying the pair keeps `\\xAB` intact: its second backslash cannot start a hex escape.
    out.push_back(c);
    out.push_back(n);
    ++i;
  }
  return out;
}

}  // namespace nv::pysyn::fmt

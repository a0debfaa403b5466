/*
 * Reads JSON from a text in one forward pass, with typed readers for scalars, records and tagged
 * values that share the cursor pos_. A mismatch or syntax error is recorded once in the reader and
 * reported by a false or -1 result; error() later turns the stored byte index into a line and
 * column. Opening a container takes a level from depth_, the next_* functions step through it, and
 * end_seq or end_map must close it to give the level back. parse_value builds a Content tree for
 * values that cannot be typed yet, and ContentIn reads such a tree while reporting failures
 * through the same Reader.
 */
#include "json/reader.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "base/debug_quote.h"
#include "base/utf8.h"
#include "json/scan.h"

namespace nv::json {

namespace {

constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kExpectedValue = "expected value";

// Gives 0 to 15 for a hex digit of either case and -1 for other bytes, which decode_hex turns into
// an error.
int hex_val(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// U64 is spelled "usize" in messages. ContentIn::read_u64 writes the same word by hand, so change
// both together.
std::string int_kind_name(IntKind k) {
  switch (k) {
    case IntKind::U32: return "u32";
    case IntKind::I32: return "i32";
    case IntKind::U64: return "usize";
  }
  return "";
}

// The expected part of an invalid length message: one field gives "... with 1 element", three give
// "... with 3 elements".
std::string array_expecting(const RecordSpec& spec) {
  size_t n = spec.fields.size();
  return std::string(spec.expecting) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

}  // namespace

std::string Error::text() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// One name gives `a`, two give `a` or `b`, three give one of `a`, `b`, `c`. An empty list would
// leave a bare "one of ", so fail_unknown_field handles that case itself.
std::string one_of(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 1) {
    out += '`';
    out += names[0];
    out += '`';
  } else if (names.size() == 2) {
    out += '`';
    out += names[0];
    out += "` or `";
    out += names[1];
    out += '`';
  } else {
    out += "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) out += ", ";
      out += '`';
      out += names[i];
      out += '`';
    }
  }
  return out;
}

// `v` must be finite, since the text of an infinity or NaN has no exponent to split at.
// finish_float stores only finite values, so numbers read from text qualify.
std::string render_float(double v) {
  // -0.0 compares equal to 0, so the sign has to come from signbit.
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  // Shortest digits that read back, then Python's repr layout: positional
  // for decimal exponents from -4 up to 15, scientific otherwise.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, r.ptr - buf);
  bool neg = sci[0] == '-';
  if (neg) sci.remove_prefix(1);
  size_t e = sci.find('e');
  std::string digits;
  digits += sci[0];
  // An 'e' beyond index 1 means there is a decimal point to step over: "1.5e+03" yields the digits
  // "15" and "1e+03" just "1".
  if (e > 1) digits.append(sci.substr(2, e - 2));
  int exp = 0;
  // from_chars accepts a leading minus but not a plus, so the plus is skipped by hand.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  std::string out = neg ? "-" : "";
  if (exp >= -4 && exp < 16) {
    if (exp < 0) {
      out += "0.";
      // For 0.0015 the digits are "15" and exp is -3: two zeros after the point give "0.0015".
      out.append(static_cast<size_t>(-exp - 1), '0');
      out += digits;
    } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
      // For 1500 the digits are "15" and exp is 3: four places are needed, so two zeros are added,
      // then ".0" marks it as a float.
      out += digits;
      out.append(static_cast<size_t>(exp) + 1 - digits.size(), '0');
      out += ".0";
    } else {
      // For 12.5 the digits are "125" and exp is 1, so the point goes after the second digit.
      out += digits.substr(0, static_cast<size_t>(exp) + 1);
      out += '.';
      out += digits.substr(static_cast<size_t>(exp) + 1);
    }
    return out;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'e';
  if (exp < 0) {
    out += '-';
    exp = -exp;
  }
  // The exponent has at least two digits and no plus sign: 0.00001 becomes "1e-05" and 1e16
  // becomes "1e16".
  if (exp < 10) out += '0';
  out += std::to_string(exp);
  return out;
}

std::string render_string_unexpected(std::string_view s) {
  std::string out = "string ";
  append_debug_quoted(out, s);
  return out;
}

// Scalars are shown with their value, containers by kind alone. Both Reader and ContentIn use
// this, which keeps their type messages alike.
std::string render_unexpected(const Content& v) {
  switch (v.kind) {
    case Content::Kind::Null: return "null";
    case Content::Kind::Bool: return v.b ? "boolean `true`" : "boolean `false`";
    case Content::Kind::U64: return "integer `" + std::to_string(v.u) + "`";
    case Content::Kind::I64: return "integer `" + std::to_string(v.i) + "`";
    case Content::Kind::F64: return "floating point `" + render_float(v.f) + "`";
    case Content::Kind::String: return render_string_unexpected(v.s);
    case Content::Kind::Seq: return "sequence";
    case Content::Kind::Map: return "map";
  }
  return "";
}

// ---------------------------------------------------------------------------

Reader::Reader(std::string_view text) : p_(text.data()), len_(text.size()) {}

Error Reader::error() const {
  Error e;
  e.message = message_;
  if (!positioned_) return e;
  uint64_t line = 1;
  size_t line_start = 0;
  const char* base = p_;
  // An index past the end is clamped, which keeps the newline search inside the text.
  size_t limit = err_index_ < len_ ? err_index_ : len_;
  const void* hit;
  size_t from = 0;
  while (from < limit && (hit = std::memchr(base + from, '\n', limit - from)) != nullptr) {
    size_t at = static_cast<const char*>(hit) - base;
    ++line;
    line_start = at + 1;
    from = at + 1;
  }
  e.line = line;
  e.column = limit - line_start;
  return e;
}

// The first failure wins: later calls leave its message and position alone. The result is false in
// both cases, so a caller can fail and return in one statement.
bool Reader::fail_at(size_t index, std::string message) {
  if (failed_) return false;
  failed_ = true;
  positioned_ = true;
  err_index_ = index;
  message_ = std::move(message);
  return false;
}

// For failures found after the text was consumed, or in a Content tree. positioned_ stays false
// until fix_position is called, which end_seq, end_map and the integer readers do once they have
// moved past the value.
bool Reader::fail_unpositioned(std::string message) {
  if (failed_) return false;
  failed_ = true;
  positioned_ = false;
  message_ = std::move(message);
  return false;
}

bool Reader::fail_invalid_length(size_t n, const RecordSpec& spec) {
  return fail_unpositioned("invalid length " + std::to_string(n) + ", expected " + array_expecting(spec));
}

bool Reader::fail_unknown_field(std::string_view key, const RecordSpec& spec) {
  std::vector<std::string_view> names;
  for (const auto& f : spec.fields) names.push_back(f.name);
  std::string m = "unknown field `";
  m += key;
  // Without fields there is nothing for one_of to list, so the sentence ends differently.
  if (names.empty()) {
    m += "`, there are no fields";
  } else {
    m += "`, expected ";
    m += one_of(names);
  }
  return fail_unpositioned(std::move(m));
}

bool Reader::fail_duplicate_field(std::string_view name) {
  return fail_unpositioned("duplicate field `" + std::string(name) + "`");
}

bool Reader::fail_missing_field(std::string_view name) {
  return fail_unpositioned("missing field `" + std::string(name) + "`");
}

// To be called after the outermost value: only whitespace may follow it.
bool Reader::end() {
  skip_ws();
  if (pos_ < len_) return peek_error("trailing characters");
  return true;
}

// Literals ------------------------------------------------------------------

bool Reader::parse_ident(const char* rest) {
  // `rest` is the word without its first letter, which the caller has consumed: "ull" after an
  // 'n'. The byte after the word is not looked at, so in "nullx" the 'x' is left for whatever
  // reads next.
  for (; *rest; ++rest) {
    if (pos_ >= len_) return error_here(kEofValue);
    char c = p_[pos_++];
    if (c != *rest) return error_here("expected ident");
  }
  return true;
}

// Strings ---------------------------------------------------------------------

bool Reader::decode_hex(uint16_t& out) {
  // All four digits must be present before one is read. A short tail counts as an unfinished
  // string, with the cursor moved to the end of the text.
  if (len_ - pos_ < 4) {
    pos_ = len_;
    return error_here(kEofString);
  }
  unsigned n = 0;
  for (int k = 0; k < 4; ++k) {
    int v = hex_val(static_cast<unsigned char>(p_[pos_]));
    ++pos_;
    if (v < 0) return error_here("invalid escape");
    // Each digit adds four bits: "00e9" goes through 0, 0, 14 and ends at 14 * 16 + 9 = 233.
    n = (n << 4) | static_cast<unsigned>(v);
  }
  out = static_cast<uint16_t>(n);
  return true;
}

// The caller has consumed the backslash. Appends the decoded character to `out` as UTF-8, joining
// a surrogate pair into one code point.
bool Reader::parse_escape(std::string& out) {
  if (pos_ >= len_) return error_here(kEofString);
  char c = p_[pos_++];
  switch (c) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': written_ = false; out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return error_here("invalid escape");
  }
  uint16_t n1;
  // decode_hex moves the cursor, and the spelling test below needs to look back at the digits
  // themselves.
  size_t hex_at = pos_;
  if (!decode_hex(n1)) return false;
  // The writer escapes as \u00xx (lower case) only the controls that have
  // no short escape.
  if (n1 >= 0x20 || n1 == '\b' || n1 == '\t' || n1 == '\n' || n1 == '\f' || n1 == '\r' ||
      std::memcmp(p_ + hex_at, "00", 2) != 0 || (p_[hex_at + 3] >= 'A' && p_[hex_at + 3] <= 'F'))
    written_ = false;
  // A low surrogate can only be the second half of a pair, so it is refused when it comes first.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return error_here("lone leading surrogate in hex escape");
  // Anything outside the surrogate range is a whole character and needs no second escape.
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_utf8(out, n1);
    return true;
  }
  // A high surrogate must be followed by a second escape; the byte that
  // is not one is refused where it stands.
  if (pos_ >= len_) return error_here(kEofString);
  if (p_[pos_] != '\\') return peek_error("unexpected end of hex escape");
  ++pos_;
  if (pos_ >= len_) return error_here(kEofString);
  if (p_[pos_] != 'u') return peek_error("unexpected end of hex escape");
  ++pos_;
  uint16_t n2;
  if (!decode_hex(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return error_here("lone leading surrogate in hex escape");
  char32_t cp = 0x10000 + ((static_cast<char32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00));
  append_utf8(out, cp);
  return true;
}

// Returns the index of the first byte from `i` on that ends a plain run, or len_ if there is none.
// `ascii` is only ever cleared here, so a caller can carry it over several runs and must set it to
// true first.
size_t Reader::scan_plain(size_t i, bool& ascii) const {
  // Gathers the top bits of the whole words passed, so `ascii` is settled once at the end of the
  // run and not for each word.
  uint64_t high = 0;
  while (len_ - i >= 8) {
    uint64_t w = load_word(p_ + i);
    uint64_t stops = string_stops(w);
    if (stops) {
      size_t k = first_flagged(stops);
      // Only the bytes in front of the stop belong to the run. A non-ASCII byte later in the same
      // word must not count.
      if (bytes_before(w, k) & kByteHighBits) ascii = false;
      if (high) ascii = false;
      return i + k;
    }
    high |= w & kByteHighBits;
    i += 8;
  }
  if (high) ascii = false;
  // Fewer than eight bytes remain, too few to load a word, so they are tested one at a time.
  for (; i < len_; ++i) {
    unsigned char c = static_cast<unsigned char>(p_[i]);
    if (is_string_stop(c)) break;
    if (c >= 0x80) ascii = false;
  }
  return i;
}

// The opening quote has been consumed.
bool Reader::parse_str(std::string& out) {
  // Only text appended by this call is validated, so `out` may already hold something.
  size_t out_start = out.size();
  bool ascii = true;
  for (;;) {
    size_t run = pos_;
    pos_ = scan_plain(pos_, ascii);
    out.append(p_ + run, pos_ - run);
    if (pos_ >= len_) return error_here(kEofString);
    char c = p_[pos_];
    if (c == '"') {
      ++pos_;
      // UTF-8 is checked once, over the decoded text, and only if a raw byte was non-ASCII.
      // Escapes need no check of their own, because parse_escape refuses unpaired surrogates.
      if (!ascii && !utf8_valid(std::string_view(out).substr(out_start))) {
        return error_here("invalid unicode code point");
      }
      return true;
    }
    if (c == '\\') {
      ++pos_;
      if (!parse_escape(out)) return false;
      continue;
    }
    // With the end, the quote and the backslash dealt with, the stop can only be a raw control
    // character.
    ++pos_;
    return error_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// The opening quote has been consumed. The view points into the input when the key is plain ASCII
// without escapes, otherwise into scratch_, where the next string read through scratch_ overwrites
// it.
bool Reader::parse_key(std::string_view& out) {
  bool ascii = true;
  size_t run = pos_;
  size_t stop = scan_plain(pos_, ascii);
  // pos_ has not moved yet, so when this test fails parse_str scans the key again from its first
  // byte.
  if (stop < len_ && p_[stop] == '"' && ascii) {
    out = std::string_view(p_ + run, stop - run);
    pos_ = stop + 1;
    return true;
  }
  scratch_.clear();
  if (!parse_str(scratch_)) return false;
  out = scratch_;
  return true;
}

// Numbers ---------------------------------------------------------------------

// The cursor stands on the first digit (after the minus sign for a negative
// number); `start` is where the number's text begins.
bool Reader::parse_integer(bool positive, size_t start, Number& out) {
  if (pos_ >= len_) return error_here(kEofValue);
  char c = p_[pos_++];
  uint64_t significand = 0;
  bool overflow = false;
  bool any_nonzero = false;
  // A leading zero must be the whole integer part: 0, 0.5 and 0e1 go on, 01 is refused.
  if (c == '0') {
    int nx = peek();
    if (nx >= '0' && nx <= '9') return peek_error("invalid number");
  } else if (c >= '1' && c <= '9') {
    significand = static_cast<uint64_t>(c - '0');
    any_nonzero = true;
    while (pos_ < len_ && p_[pos_] >= '0' && p_[pos_] <= '9') {
      uint64_t d = static_cast<uint64_t>(p_[pos_] - '0');
      // Tests before multiplying, so significand cannot wrap. After 1844674407370955161 a 5 still
      // fits and gives 2^64 - 1, while a 6 sets overflow.
      if (!overflow && significand > (std::numeric_limits<uint64_t>::max() - d) / 10) overflow = true;
      if (!overflow) significand = significand * 10 + d;
      // Digits are consumed even after an overflow, because finish_float converts the whole text
      // from `start` to the cursor.
      ++pos_;
    }
  } else {
    return error_here("invalid number");
  }
  int nx = peek();
  if (nx == '.') {
    ++pos_;
    size_t digits = 0;
    while (pos_ < len_ && p_[pos_] >= '0' && p_[pos_] <= '9') {
      any_nonzero |= p_[pos_] != '0';
      ++pos_;
      ++digits;
    }
    // A point needs at least one digit after it. The message depends on whether the text ended or
    // another byte stands there.
    if (digits == 0) {
      if (pos_ < len_) return peek_error("invalid number");
      return peek_error(kEofValue);
    }
    nx = peek();
    if (nx == 'e' || nx == 'E') return parse_exponent(start, any_nonzero, out);
    return finish_float(start, out);
  }
  if (nx == 'e' || nx == 'E') return parse_exponent(start, any_nonzero, out);
  // An integer too large for 64 bits is not an error here: it becomes a floating point value.
  if (overflow) return finish_float(start, out);
  if (positive) {
    out.kind = Number::Kind::U64;
    out.u = significand;
  } else if (significand == 0 || significand > (uint64_t{1} << 63)) {
    // -0 keeps its sign only as a double, and a magnitude above 2^63 does not fit int64_t. So
    // Kind::I64 holds strictly negative values, which visit_int relies on.
    out.kind = Number::Kind::F64;
    out.f = -static_cast<double>(significand);
  } else {
    out.kind = Number::Kind::I64;
    // 2^63 has no positive int64_t counterpart to negate, so the minimum is written out directly.
    out.i = significand == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                                : -static_cast<int64_t>(significand);
  }
  return true;
}

// The cursor stands on the 'e'. The exponent's value is tracked only to catch a huge one;
// finish_float reads it again from the text.
bool Reader::parse_exponent(size_t start, bool any_nonzero, Number& out) {
  ++pos_;  // e or E
  bool positive_exp = true;
  int sg = peek();
  if (sg == '+' || sg == '-') {
    positive_exp = sg == '+';
    ++pos_;
  }
  if (pos_ >= len_) return error_here(kEofValue);
  char c = p_[pos_++];
  if (c < '0' || c > '9') return error_here("invalid number");
  int64_t exp = c - '0';
  while (pos_ < len_ && p_[pos_] >= '0' && p_[pos_] <= '9') {
    int64_t d = p_[pos_] - '0';
    ++pos_;
    // exp stays within int32_t, so this product cannot overflow int64_t. Past that limit,
    // 1e99999999999 is out of range, while 0e99999999999 and 1e-99999999999 are both zero.
    if (exp * 10 + d > std::numeric_limits<int32_t>::max()) {
      if (any_nonzero && positive_exp) return error_here("number out of range");
      while (pos_ < len_ && p_[pos_] >= '0' && p_[pos_] <= '9') ++pos_;
      out.kind = Number::Kind::F64;
      // The remaining digits have been skipped, so the cursor is past the number; a minus sign
      // survives as -0.0.
      out.f = p_[start] == '-' ? -0.0 : 0.0;
      return true;
    }
    exp = exp * 10 + d;
  }
  return finish_float(start, out);
}

// Converts the text from `start` to the cursor, which the callers have already checked against the
// JSON grammar.
bool Reader::finish_float(size_t start, Number& out) {
  const char* b = p_ + start;
  const char* e = p_ + pos_;
  double v = 0;
  auto r = std::from_chars(b, e, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow or underflow: tell them apart by the decimal exponent.
    const char* q = b;
    if (*q == '-') ++q;
    // mag is the power of ten that puts the point just before the first nonzero digit: 123.4 gives
    // 3 and 0.001 gives -2. Added to the written exponent, it shows the direction in which the
    // range was left.
    long mag = 0;
    bool seen_nonzero = false;
    for (; q < e && *q >= '0' && *q <= '9'; ++q) {
      if (*q != '0') seen_nonzero = true;
      if (seen_nonzero) ++mag;
    }
    if (q < e && *q == '.') {
      ++q;
      for (; q < e && *q >= '0' && *q <= '9'; ++q) {
        if (seen_nonzero) break;
        if (*q != '0') {
          seen_nonzero = true;
          break;
        }
        --mag;
      }
    }
    const char* ex = static_cast<const char*>(std::memchr(b, 'e', e - b));
    if (!ex) ex = static_cast<const char*>(std::memchr(b, 'E', e - b));
    long expv = 0;
    if (ex) {
      const char* s = ex + 1;
      // As in render_float, from_chars would stop at a plus sign.
      if (*s == '+') ++s;
      std::from_chars(s, e, expv);
    }
    // 1e400 gives 1 + 400 = 401 and is refused; 1e-400 gives 1 - 400 = -399 and falls through to a
    // zero with the number's sign.
    if (mag + expv > 0) return error_here("number out of range");
    v = b[0] == '-' ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || std::isinf(v)) {
    return error_here("number out of range");
  }
  out.kind = Number::Kind::F64;
  out.f = v;
  return true;
}

// The caller has seen a minus or a digit at the cursor, so that byte exists. A lone minus is
// refused in parse_integer.
bool Reader::parse_any_number(Number& out) {
  size_t start = pos_;
  bool positive = true;
  if (p_[pos_] == '-') {
    ++pos_;
    positive = false;
  }
  return parse_integer(positive, start, out);
}

// Checks a parsed number against the wanted type. Failures get no position here; the caller adds
// it. A non-negative number sets both `u` and `i`, a negative one only `i`.
bool Reader::visit_int(const Number& n, IntKind kind, uint64_t& u, int64_t& i) {
  // A number written as a float is refused even when it is whole, such as 1.0. So is -0, which
  // parse_integer stores as F64.
  if (n.kind == Number::Kind::F64) {
    return fail_unpositioned("invalid type: floating point `" + render_float(n.f) + "`, expected " +
                             int_kind_name(kind));
  }
  if (n.kind == Number::Kind::U64) {
    uint64_t max = kind == IntKind::U32   ? 0xFFFFFFFFull
                   : kind == IntKind::I32 ? 0x7FFFFFFFull
                                          : std::numeric_limits<uint64_t>::max();
    if (n.u > max)
      return fail_unpositioned("invalid value: integer `" + std::to_string(n.u) + "`, expected " +
                               int_kind_name(kind));
    u = n.u;
    // Above the int64_t range this wraps, but only for IntKind::U64, whose reader takes `u`.
    i = static_cast<int64_t>(n.u);
    return true;
  }
  // Kind::I64 is below zero, so the two unsigned targets refuse it whatever its size: -1 is an
  // invalid value for u32.
  if (kind != IntKind::I32 || n.i < std::numeric_limits<int32_t>::min()) {
    return fail_unpositioned("invalid value: integer `" + std::to_string(n.i) + "`, expected " +
                             int_kind_name(kind));
  }
  i = n.i;
  return true;
}

// Reports a value of the wrong type and returns false on all paths. A scalar is read to its end
// first, so a malformed one gives its own syntax error and a good one can be quoted: 12 read as a
// boolean gives "invalid type: integer `12`, expected a boolean".
bool Reader::peek_invalid_type(std::string_view expecting) {
  std::string found;
  int c = peek();
  switch (c) {
    case 'n':
      ++pos_;
      if (!parse_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      ++pos_;
      if (!parse_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      if (!parse_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '"':
      ++pos_;
      scratch_.clear();
      if (!parse_str(scratch_)) return false;
      found = render_string_unexpected(scratch_);
      break;
    case '[':
    case '{':
      // Refused on sight: the position is just after the bracket.
      return peek_error("invalid type: " + std::string(c == '[' ? "sequence" : "map") + ", expected " +
                        std::string(expecting));
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        if (!parse_any_number(n)) return false;
        Content v;
        v.kind = n.kind == Number::Kind::U64   ? Content::Kind::U64
                 : n.kind == Number::Kind::I64 ? Content::Kind::I64
                                               : Content::Kind::F64;
        v.u = n.u;
        v.i = n.i;
        v.f = n.f;
        found = render_unexpected(v);
        break;
      }
      // A byte that can start no value is a syntax error, not a type mismatch.
      return peek_error(kExpectedValue);
  }
  return error_here("invalid type: " + found + ", expected " + std::string(expecting));
}

// Scalars ---------------------------------------------------------------------

bool Reader::read_string(std::string& out) {
  if (failed_) return false;
  skip_ws();
  if (pos_ >= len_) return peek_error(kEofValue);
  if (p_[pos_] != '"') return peek_invalid_type("a string");
  ++pos_;
  // Cleared only after the type check, so a value of another type leaves `out` as it was; an error
  // inside the string can leave part of it.
  out.clear();
  return parse_str(out);
}

bool Reader::read_bool(bool& out) {
  if (failed_) return false;
  skip_ws();
  if (pos_ >= len_) return peek_error(kEofValue);
  char c = p_[pos_];
  if (c == 't') {
    ++pos_;
    // Set before the rest of the word is checked, so `out` counts only if the call returns true.
    out = true;
    return parse_ident("rue");
  }
  if (c == 'f') {
    ++pos_;
    out = false;
    return parse_ident("alse");
  }
  return peek_invalid_type("a boolean");
}

namespace {
// Receives both results of visit_int. The zeros keep the side it does not set defined.
struct IntOut {
  uint64_t u = 0;
  int64_t i = 0;
};
}  // namespace

// The whole body of an integer reader, with its early returns; ASSIGN copies the result out of
// `v`. visit_int fails after the number was consumed and without a position, so fix_position has
// to run before returning.
#define NV_JSON_READ_INT(KIND, ASSIGN)                               \
  if (failed_) return false;                                         \
  skip_ws();                                                         \
  if (pos_ >= len_) return peek_error(kEofValue);                    \
  int c = peek();                                                    \
  if (c != '-' && (c < '0' || c > '9')) return peek_invalid_type(int_kind_name(KIND)); \
  Number n;                                                          \
  if (!parse_any_number(n)) return false;                            \
  IntOut v;                                                          \
  if (!visit_int(n, KIND, v.u, v.i)) {                               \
    fix_position();                                                  \
    return false;                                                    \
  }                                                                  \
  ASSIGN;                                                            \
  return true;

bool Reader::read_u32(uint32_t& out) { NV_JSON_READ_INT(IntKind::U32, out = static_cast<uint32_t>(v.u)) }
bool Reader::read_i32(int32_t& out) { NV_JSON_READ_INT(IntKind::I32, out = static_cast<int32_t>(v.i)) }
bool Reader::read_u64(uint64_t& out) {
  if (!failed_) {
    // Up to 19 digits (below 2^64) with no fraction, exponent or leading
    // zero after them are the whole number; anything else takes the steps.
    skip_ws();
    auto digit = [&](size_t i) { return i < len_ && p_[i] >= '0' && p_[i] <= '9'; };
    // True when the number stops at `i`: no further digit, and no point or exponent that would
    // make it a float.
    auto ends = [&](size_t i) { return !digit(i) && (i >= len_ || (p_[i] != '.' && p_[i] != 'e' && p_[i] != 'E')); };
    size_t i = pos_;
    if (digit(i) && p_[i] != '0') {
      uint64_t v = 0;
      // At most 19 digits are taken, which is why the sum below needs no overflow test.
      size_t stop = len_ - i > 19 ? i + 19 : len_;
      for (; i < stop && digit(i); ++i) v = v * 10 + static_cast<uint64_t>(p_[i] - '0');
      // If the number goes on, as with a 20th digit or "12.5", pos_ is still at its start and the
      // general steps read it again.
      if (ends(i)) {
        pos_ = i;
        out = v;
        return true;
      }
    } else if (digit(i) && ends(i + 1)) {
      // A lone zero. "01" and "0.5" fail the test above and go to the general steps.
      pos_ = i + 1;
      out = 0;
      return true;
    }
  }
  NV_JSON_READ_INT(IntKind::U64, out = v.u)
}
#undef NV_JSON_READ_INT

// Not finding null is no failure: the result is true with is_null false, and the cursor waits on
// the value, past any whitespace. The same happens at the end of the text.
bool Reader::read_null(bool& is_null) {
  if (failed_) return false;
  skip_ws();
  is_null = false;
  if (pos_ < len_ && p_[pos_] == 'n') {
    ++pos_;
    is_null = true;
    return parse_ident("ull");
  }
  return true;
}

// The cursor stands on the opening quote. Words are compared exactly and the first match wins;
// `index` is a uint8_t, so a list may hold at most 256 words.
bool Reader::read_word_string(std::span<const std::string_view> words, uint8_t& index) {
  ++pos_;
  scratch_.clear();
  if (!parse_str(scratch_)) return false;
  for (size_t k = 0; k < words.size(); ++k) {
    if (words[k] == scratch_) {
      index = static_cast<uint8_t>(k);
      return true;
    }
  }
  return error_here("unknown variant `" + scratch_ + "`, expected " + one_of(words));
}

// Accepts a word in two forms, "name" and {"name": null}, and yields the same index for both. The
// object form clears written_ and takes a level of depth while it is open.
bool Reader::read_word(std::span<const std::string_view> words, uint8_t& index) {
  if (failed_) return false;
  skip_ws();
  if (pos_ >= len_) return peek_error(kEofValue);
  char c = p_[pos_];
  if (c == '"') return read_word_string(words, index);
  if (c != '{') return peek_error(kExpectedValue);
  written_ = false;
  if (--depth_ == 0) return peek_error("recursion limit exceeded");
  ++pos_;
  skip_ws();
  if (pos_ >= len_) return peek_error(kEofValue);
  if (p_[pos_] != '"') return peek_invalid_type("variant identifier");
  if (!read_word_string(words, index) || !colon()) return false;
  skip_ws();
  if (pos_ >= len_) return peek_error(kEofValue);
  if (p_[pos_] != 'n') return peek_invalid_type("unit");
  ++pos_;
  if (!parse_ident("ull")) return false;
  // The level is given back here because this object is closed by hand and not through end_map.
  ++depth_;
  skip_ws();
  if (pos_ >= len_) return error_here(kEofObject);
  if (p_[pos_] != '}') return peek_error(kExpectedValue);
  ++pos_;
  return true;
}

// Containers ------------------------------------------------------------------

int Reader::begin_container(char open, std::string_view expecting) {
  if (failed_) return -1;
  skip_ws();
  // These functions return an int, so the comma expression records the error and then yields -1.
  if (pos_ >= len_) return peek_error(kEofValue), -1;
  if (p_[pos_] != open) {
    peek_invalid_type(expecting);
    return -1;
  }
  // The level that would bring the budget to 0 is refused: with depth_ at 3, two nested containers
  // open and the third fails.
  if (--depth_ == 0) return peek_error("recursion limit exceeded"), -1;
  ++pos_;
  return 0;
}

// A record may be written as an object or as an array of its fields. Returns 0 for the object, 1
// for the array and -1 on failure, so the caller knows whether to step with keys or elements and
// which end function to use.
int Reader::begin_record(const RecordSpec& spec) {
  if (failed_) return -1;
  skip_ws();
  if (pos_ >= len_) return peek_error(kEofValue), -1;
  char c = p_[pos_];
  if (c != '{' && c != '[') {
    peek_invalid_type(spec.type_expecting.empty() ? spec.expecting : spec.type_expecting);
    return -1;
  }
  if (--depth_ == 0) return peek_error("recursion limit exceeded"), -1;
  ++pos_;
  return c == '[' ? 1 : 0;
}

// Returns 1 with the cursor at an element, 0 at the closing bracket and -1 on failure. The bracket
// is left for end_seq or parse_value to consume. `first` belongs to the caller and must start as
// true.
int Reader::next_element(bool& first) {
  if (failed_) return -1;
  skip_ws();
  if (pos_ >= len_) return peek_error(kEofList), -1;
  char c = p_[pos_];
  if (c == ']') return 0;
  if (c == ',' && !first) {
    ++pos_;
    skip_ws();
    if (pos_ >= len_) return peek_error(kEofValue), -1;
    if (p_[pos_] == ']') return peek_error("trailing comma"), -1;
    return 1;
  }
  if (!first) return peek_error("expected `,` or `]`"), -1;
  // Only the first element comes without a comma. For "[," the comma is still at the cursor, so
  // the value reader refuses it.
  first = false;
  return 1;
}

// The object counterpart of next_element, with the same results. On 1 the opening quote has been
// consumed, as parse_str and parse_key expect.
int Reader::key_start(bool& first) {
  if (failed_) return -1;
  skip_ws();
  if (pos_ >= len_) return peek_error(kEofObject), -1;
  char c = p_[pos_];
  if (c == '}') return 0;
  if (c == ',' && !first) {
    ++pos_;
    skip_ws();
    if (pos_ >= len_) return peek_error(kEofValue), -1;
    c = p_[pos_];
  } else if (!first) {
    return peek_error("expected `,` or `}`"), -1;
  } else {
    first = false;
  }
  if (c == '"') {
    ++pos_;
    return 1;
  }
  // An empty object returned 0 above, so a brace at this point can only follow a comma.
  if (c == '}') return peek_error("trailing comma"), -1;
  return peek_error("key must be a string"), -1;
}

int Reader::next_key(bool& first, std::string& key) {
  int r = key_start(first);
  if (r != 1) return r;
  key.clear();
  return parse_str(key) ? 1 : -1;
}

// Like next_key but without copying into the caller's string. The view has the limited lifetime
// described at parse_key, so use it before reading another string.
int Reader::next_key_view(bool& first, std::string_view& key) {
  int r = key_start(first);
  if (r != 1) return r;
  return parse_key(key) ? 1 : -1;
}

// Tries to match the exact bytes of a key with no whitespace, such as ,"id": and consumes them
// with the colon. A mismatch is no failure: the cursor stays put and the key can still be read the
// general way. `first` is passed by value, so the caller updates its own flag.
bool Reader::take_written_key(bool first, std::string_view name) {
  if (failed_) return false;
  size_t i = pos_;
  if (!first) {
    if (i >= len_ || p_[i] != ',') return false;
    ++i;
  }
  size_t n = name.size();
  // The 3 counts two quotes and the colon. Checking the length first keeps memcmp and the two
  // indexed bytes inside the text.
  if (len_ - i < n + 3 || p_[i] != '"' || std::memcmp(p_ + i + 1, name.data(), n) != 0 || p_[i + 1 + n] != '"' ||
      p_[i + 2 + n] != ':')
    return false;
  pos_ = i + n + 3;
  return true;
}

bool Reader::colon() {
  if (failed_) return false;
  skip_ws();
  if (pos_ >= len_) return peek_error(kEofObject);
  if (p_[pos_] != ':') return peek_error("expected `:`");
  ++pos_;
  return true;
}

// Closes an array opened by one of the begin functions; `ok` says whether its elements were read
// without failure. The level is given back either way.
bool Reader::end_seq(bool ok) {
  ++depth_;
  if (!ok) {
    // Only a failure still without a position is wound up. One that has its position must keep it.
    if (failed_ && !positioned_) {
      // Wind up as the container would: whitespace, then a closing bracket,
      // or a comma and the whitespace after it.
      skip_ws();
      if (pos_ < len_ && p_[pos_] == ']') {
        ++pos_;
      } else if (pos_ < len_ && p_[pos_] == ',') {
        ++pos_;
        skip_ws();
      }
      fix_position();
    }
    return false;
  }
  skip_ws();
  if (pos_ >= len_) return peek_error(kEofList);
  char c = p_[pos_];
  if (c == ']') {
    ++pos_;
    return true;
  }
  // The caller can stop before the array does, for instance after a fixed number of fields. A
  // comma then means either a trailing comma or elements nobody asked for.
  if (c == ',') {
    ++pos_;
    skip_ws();
    if (pos_ < len_ && p_[pos_] == ']') return peek_error("trailing comma");
    return peek_error("trailing characters");
  }
  return peek_error("trailing characters");
}

// The object counterpart of end_seq. After a failure it steps over a closing brace but, unlike
// end_seq, not over a comma.
bool Reader::end_map(bool ok) {
  ++depth_;
  if (!ok) {
    if (failed_ && !positioned_) {
      skip_ws();
      if (pos_ < len_ && p_[pos_] == '}') ++pos_;
      fix_position();
    }
    return false;
  }
  skip_ws();
  if (pos_ >= len_) return peek_error(kEofObject);
  char c = p_[pos_];
  if (c == '}') {
    ++pos_;
    return true;
  }
  if (c == ',') return peek_error("trailing comma");
  return peek_error("trailing characters");
}

// Whole values ------------------------------------------------------------------

bool Reader::parse_value(Content* out, bool budget) {
  // Reads one whole value into `out`, or only checks its syntax when `out` is null. Open
  // containers live on an explicit stack, so deep nesting does not use up the call stack. `budget`
  // says whether they count against depth_.
  if (failed_) return false;
  written_ = false;
  struct Frame {
    // Points into the parent's items. It stays valid because the parent gets its next item only
    // after this container is finished and popped.
    Content* node;
    bool is_map;
    bool first;
  };
  std::vector<Frame> stack;
  Content* target = out;
  std::string key;
  for (;;) {
    // One value into `target` (null when skipping).
    skip_ws();
    if (pos_ >= len_) return peek_error(kEofValue);
    char c = p_[pos_];
    switch (c) {
      case 'n':
        ++pos_;
        if (!parse_ident("ull")) return false;
        if (target) target->kind = Content::Kind::Null;
        break;
      case 't':
        ++pos_;
        if (!parse_ident("rue")) return false;
        if (target) {
          target->kind = Content::Kind::Bool;
          target->b = true;
        }
        break;
      case 'f':
        ++pos_;
        if (!parse_ident("alse")) return false;
        if (target) {
          target->kind = Content::Kind::Bool;
          target->b = false;
        }
        break;
      case '"':
        ++pos_;
        if (target) {
          target->kind = Content::Kind::String;
          if (!parse_str(target->s)) return false;
        } else {
          scratch_.clear();
          if (!parse_str(scratch_)) return false;
        }
        break;
      case '[':
      case '{':
        if (budget && --depth_ == 0) return peek_error("recursion limit exceeded");
        ++pos_;
        if (target) target->kind = c == '[' ? Content::Kind::Seq : Content::Kind::Map;
        // No value has been completed yet: the loop below either finds the first slot inside or
        // closes an empty container at once.
        stack.push_back({target, c == '{', true});
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          Number n;
          if (!parse_any_number(n)) return false;
          if (target) {
            target->kind = n.kind == Number::Kind::U64   ? Content::Kind::U64
                           : n.kind == Number::Kind::I64 ? Content::Kind::I64
                                                         : Content::Kind::F64;
            target->u = n.u;
            target->i = n.i;
            target->f = n.f;
          }
          break;
        }
        return peek_error(kExpectedValue);
    }
    // Find the next slot to fill, closing finished containers.
    for (;;) {
      // The outermost value is complete, and the cursor stands just after it.
      if (stack.empty()) return true;
      Frame& f = stack.back();
      int h = f.is_map ? next_key(f.first, key) : next_element(f.first);
      if (h < 0) return false;
      if (h == 0) {
        ++pos_;  // the closing bracket
        if (budget) ++depth_;
        // `f` refers to the popped frame, so the loop must start over before touching it. The
        // finished container was itself a value in the next frame, which is now asked for its next
        // slot.
        stack.pop_back();
        continue;
      }
      if (f.is_map) {
        if (!colon()) return false;
        if (f.node) {
          // Keys and items grow together, so keys[k] names items[k]. Duplicate keys are all kept,
          // in the order of the text.
          f.node->keys.push_back(std::move(key));
          f.node->items.emplace_back();
          target = &f.node->items.back();
        } else {
          target = nullptr;
        }
        key.clear();
      } else if (f.node) {
        f.node->items.emplace_back();
        target = &f.node->items.back();
      } else {
        target = nullptr;
      }
      break;
    }
  }
}

// Tagged enumerations -----------------------------------------------------------

namespace {
// Matches a tag value: a variant word or its index.  Returns false with the
// refusal text in `message`.
bool match_tag(const TaggedSpec& spec, const Content& v, size_t& tag, std::string& message) {
  // A variant can be given by name or by its position in spec.variants: for {a, b}, both "b" and 1
  // yield tag 1. Negative and floating point numbers are invalid types.
  if (v.kind == Content::Kind::String) {
    for (size_t k = 0; k < spec.variants.size(); ++k) {
      if (spec.variants[k] == v.s) {
        tag = k;
        return true;
      }
    }
    message = "unknown variant `" + v.s + "`, expected " + one_of(spec.variants);
    return false;
  }
  if (v.kind == Content::Kind::U64) {
    if (v.u < spec.variants.size()) {
      tag = static_cast<size_t>(v.u);
      return true;
    }
    message = "invalid value: integer `" + std::to_string(v.u) + "`, expected " + std::string(spec.index_expecting);
    return false;
  }
  message = "invalid type: " + render_unexpected(v) + ", expected variant identifier";
  return false;
}
}  // namespace

// The tag read straight from the text: a container is refused before it is
// read, a scalar after it.
bool Reader::read_tag_value(const TaggedSpec& spec, size_t& tag) {
  skip_ws();
  if (pos_ < len_ && (p_[pos_] == '[' || p_[pos_] == '{')) {
    return peek_error(std::string("invalid type: ") + (p_[pos_] == '[' ? "sequence" : "map") +
                      ", expected variant identifier");
  }
  Content t;
  // A container was turned away above, so the value is a scalar and the depth budget plays no
  // part.
  if (!parse_value(&t, false)) return false;
  std::string message;
  if (!match_tag(spec, t, tag, message)) return error_here(message);
  return true;
}

// Splits a tagged value into its variant and the rest. In an array the tag is the first element;
// in an object it is the member "type", wherever it stands. {"a":1,"type":"x"} leaves `rest` with
// the single key "a". `rest` is only appended to, so it should come in empty.
bool Reader::read_tagged(const TaggedSpec& spec, size_t& tag, Content& rest) {
  if (failed_) return false;
  skip_ws();
  if (pos_ >= len_) return peek_error(kEofValue);
  char c = p_[pos_];
  if (c != '{' && c != '[') return peek_invalid_type(spec.expecting);
  if (--depth_ == 0) return peek_error("recursion limit exceeded");
  ++pos_;
  bool first = true;
  bool ok = true;
  if (c == '[') {
    rest.kind = Content::Kind::Seq;
    int h = next_element(first);
    if (h == 0) {
      // An empty array has no place for the tag, so it gets the same message as an object without
      // "type".
      ok = fail_missing_field("type");
    } else if (h < 0) {
      ok = false;
    } else {
      ok = read_tag_value(spec, tag);
      while (ok) {
        h = next_element(first);
        if (h <= 0) {
          // 0 is the normal end of the array and keeps `ok` true; -1 means the reader has already
          // failed.
          ok = h == 0;
          break;
        }
        rest.items.emplace_back();
        if (!parse_value(&rest.items.back(), true)) ok = false;
      }
    }
    return end_seq(ok);
  }
  rest.kind = Content::Kind::Map;
  bool have_tag = false;
  std::string key;
  for (;;) {
    int h = next_key(first, key);
    if (h <= 0) {
      ok = h == 0;
      break;
    }
    if (key == "type") {
      // A second "type" is refused at its key, before its value is looked at.
      if (have_tag) {
        ok = fail_duplicate_field("type");
        place_after_key();
        break;
      }
      have_tag = true;
      if (!colon() || !read_tag_value(spec, tag)) {
        ok = false;
        break;
      }
      continue;
    }
    if (!colon()) {
      ok = false;
      break;
    }
    rest.keys.push_back(std::move(key));
    rest.items.emplace_back();
    // The string was moved from, so it is put back into a known state before it is used again.
    key.clear();
    if (!parse_value(&rest.items.back(), true)) {
      ok = false;
      break;
    }
  }
  // Can be decided only after the last member, since the tag may come last. end_map then supplies
  // the position.
  if (ok && !have_tag) ok = fail_missing_field("type");
  return end_map(ok);
}

// ---------------------------------------------------------------------------

bool ContentIn::invalid_type(std::string_view expecting) {
  // A Content node holds no text offset, so the failure goes to the shared reader without a
  // position.
  return r_.fail_unpositioned("invalid type: " + render_unexpected(v_) + ", expected " + std::string(expecting));
}

bool ContentIn::read_string(std::string& out) {
  if (v_.kind != Content::Kind::String) return invalid_type("a string");
  // Copies the text, so the tree can be read again.
  out = v_.s;
  return true;
}

bool ContentIn::read_bool(bool& out) {
  if (v_.kind != Content::Kind::Bool) return invalid_type("a boolean");
  out = v_.b;
  return true;
}

bool ContentIn::read_u64(uint64_t& out) {
  if (v_.kind == Content::Kind::U64) {
    out = v_.u;
    return true;
  }
  // I64 holds negative numbers, which have the right type but a bad value; hence the different
  // message. Floats, even whole ones, fall through to the type error.
  if (v_.kind == Content::Kind::I64) {
    return r_.fail_unpositioned("invalid value: integer `" + std::to_string(v_.i) + "`, expected usize");
  }
  return invalid_type("usize");
}

// Finds the tag in a tree already parsed. Unlike Reader::read_tagged it takes nothing out:
// seq_offset is 1 for an array, so fields start after the tag, and 0 for an object, where "type"
// remains among the keys.
bool ContentIn::read_tagged(const TaggedSpec& spec, size_t& tag, size_t& seq_offset) {
  std::string message;
  if (v_.kind == Content::Kind::Seq) {
    if (v_.items.empty()) return r_.fail_missing_field("type");
    if (!match_tag(spec, v_.items[0], tag, message)) return r_.fail_unpositioned(message);
    seq_offset = 1;
    return true;
  }
  if (v_.kind != Content::Kind::Map) return invalid_type(spec.expecting);
  bool have = false;
  for (size_t m = 0; m < v_.items.size(); ++m) {
    const Content& v = v_.items[m];
    // The loop goes on after a match to catch a second "type". An unknown variant in the first one
    // is reported before the duplicate is reached.
    if (v_.keys[m] != "type") continue;
    if (have) return r_.fail_duplicate_field("type");
    have = true;
    if (!match_tag(spec, v, tag, message)) return r_.fail_unpositioned(message);
  }
  if (!have) return r_.fail_missing_field("type");
  seq_offset = 0;
  return true;
}

}  // namespace nv::json

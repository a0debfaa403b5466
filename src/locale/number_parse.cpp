#include "locale/number_parse.h"

#include <cstring>

#include "base/digest.h"
#include "json/writer.h"
#include "locale/data.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace nv::locale {

const char* input_state_word(InputParseState s) {
  switch (s) {
    case InputParseState::Valid:
      return "valid";
    case InputParseState::Incomplete:
      return "incomplete";
    case InputParseState::Invalid:
      return "invalid";
    case InputParseState::Ambiguous:
      return "ambiguous";
  }
  return "invalid";
}

namespace {

using S = InputParseState;

// The affixes and separators compared here are a few bytes long: the
// comparisons and searches run in place rather than as library calls.
bool same_bytes(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}
bool starts_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && same_bytes(s.data(), p.data(), p.size());
}
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && same_bytes(s.data() + s.size() - p.size(), p.data(), p.size());
}
// s.find(p, from) for a non-empty p.
size_t find_text(std::string_view s, std::string_view p, size_t from = 0) {
  if (p.size() > s.size()) return std::string_view::npos;
  const char first = p[0];
  for (size_t i = from, last = s.size() - p.size(); i <= last; ++i)
    if (s[i] == first && same_bytes(s.data() + i + 1, p.data() + 1, p.size() - 1)) return i;
  return std::string_view::npos;
}

// Appends the ASCII digits of `part`; false on a character that is not one
// of the locale's digits.
bool map_digits(const LocaleNumberSymbols& sy, std::string_view part, std::string& out) {
  if (sy.digits[0] == U'0' && sy.digits[9] == U'9') {
    // ASCII digits: a byte test is enough (a multi-byte character never
    // holds an ASCII byte).
    for (char c : part)
      if (c < '0' || c > '9') return false;
    out.append(part);
    return true;
  }
  // Every digit set of the data is ten consecutive characters: a digit is
  // then its distance from zero (the first match of the search below).
  bool consecutive = true;
  for (size_t k = 1; k < 10 && consecutive; ++k) consecutive = sy.digits[k] == sy.digits[0] + k;
  const auto* s = reinterpret_cast<const unsigned char*>(part.data());
  size_t n = part.size();
  size_t pos = 0;
  while (pos < n) {
    char32_t cp;
    unsigned char c = s[pos];
    // Two- and three-byte characters read in place, as decode_utf8 reads
    // them; anything else through it.
    if (c >= 0xC0 && c < 0xE0 && pos + 2 <= n && (s[pos + 1] & 0xC0) == 0x80) {
      cp = (char32_t(c & 0x1F) << 6) | (s[pos + 1] & 0x3F);
      pos += 2;
    } else if (c >= 0xE0 && c < 0xF0 && pos + 3 <= n && (s[pos + 1] & 0xC0) == 0x80 &&
               (s[pos + 2] & 0xC0) == 0x80) {
      cp = (char32_t(c & 0x0F) << 12) | (char32_t(s[pos + 1] & 0x3F) << 6) | (s[pos + 2] & 0x3F);
      pos += 3;
    } else {
      cp = decode_utf8(part, pos);
    }
    int found = -1;
    if (consecutive) {
      if (cp >= sy.digits[0] && cp <= sy.digits[0] + 9) found = static_cast<int>(cp - sy.digits[0]);
    } else {
      for (int k = 0; k < 10; ++k)
        if (sy.digits[static_cast<size_t>(k)] == cp) {
          found = k;
          break;
        }
    }
    if (found < 0) return false;
    out += static_cast<char>('0' + found);
  }
  return true;
}

// Number of characters of a group (a few bytes), counted in place.
size_t group_chars(std::string_view g) {
  size_t n = 0;
  for (unsigned char c : g) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

namespace {

// White_Space at the first or last character: an ASCII byte is tested
// directly (9-13 and the space are the only ASCII White_Space characters).
bool white_space_at_ends(std::string_view text) {
  auto ascii_space = [](unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); };
  unsigned char b0 = static_cast<unsigned char>(text.front());
  if (b0 < 0x80) {
    if (ascii_space(b0)) return true;
  } else {
    size_t pos = 0;
    if (is_white_space(decode_utf8(text, pos))) return true;
  }
  unsigned char bn = static_cast<unsigned char>(text.back());
  if (bn < 0x80) return ascii_space(bn);
  size_t end = text.size();
  return is_white_space(decode_utf8_before(text, end));
}

}  // namespace

namespace {

// The common case in one pass: a body of the locale's digits, one-character
// grouping and decimal separators, every group of the right size and
// digits on both sides of the separator.  Appends the value and returns
// true only then (the text is then valid UTF-8 made of those characters,
// so its separators are where the general road finds them and its digits
// read as the general road reads them); anything else returns false with
// `value` untouched, and the general road decides.  `form` is that of `sy`.
template <size_t kDigitSize>
bool read_plain_number_of(const LocaleNumberSymbols& sy, const PlainInputForm& form, std::string_view body,
                          bool negative, std::string& value) {
  std::string_view dec = sy.decimal.empty() ? std::string_view(".") : std::string_view(sy.decimal);
  std::string_view grouping = sy.grouping;
  // At most one byte out per byte in, and the sign: the value is written
  // through a pointer into room made once.
  size_t start = value.size();
  value.resize(start + body.size() + 1);
  char* const out0 = value.data() + start;
  char* w = out0;
  auto give_up = [&] {
    value.resize(start);
    return false;
  };
  if (negative) *w++ = '-';
  const char* p = body.data();
  const char* const end = p + body.size();
  constexpr size_t digit_size = kDigitSize;
  const unsigned char zero = form.zero;
  // The digit at p (0-9), or -1.
  auto digit = [&]() -> int {
    if (static_cast<size_t>(end - p) < digit_size) return -1;
    for (size_t k = 0; k + 1 < digit_size; ++k)
      if (p[k] != form.lead[k]) return -1;
    unsigned d = static_cast<unsigned char>(p[digit_size - 1]) - unsigned{zero};
    return d <= 9 ? static_cast<int>(d) : -1;
  };
  auto at = [&](std::string_view sep) {
    return static_cast<size_t>(end - p) >= sep.size() && same_bytes(p, sep.data(), sep.size());
  };
  size_t run = 0, groups = 0, first = 0, int_digits = 0;
  bool fraction = false;
  while (p < end) {
    int d = digit();
    if (d >= 0) {
      *w++ = static_cast<char>('0' + d);
      ++run;
      p += digit_size;
      continue;
    }
    if (!grouping.empty() && at(grouping)) {
      if (run == 0) return give_up();
      if (groups == 0)
        first = run;
      else if (run != sy.secondary_group)
        return give_up();
      int_digits += run;
      run = 0;
      ++groups;
      p += grouping.size();
      continue;
    }
    if (at(dec)) {
      fraction = true;
      p += dec.size();
      break;
    }
    return give_up();
  }
  if (run == 0) return give_up();
  int_digits += run;
  if (groups > 0 && (sy.primary_group == 0 || sy.secondary_group == 0 || run != sy.primary_group ||
                     first > sy.secondary_group))
    return give_up();
  size_t frac_digits = 0;
  if (fraction) {
    if (p == end) return give_up();
    *w++ = '.';
    while (p < end) {
      int d = digit();
      if (d < 0) return give_up();
      *w++ = static_cast<char>('0' + d);
      ++frac_digits;
      p += digit_size;
    }
  }
  if (int_digits > kMaxSideDigits || frac_digits > kMaxSideDigits) return give_up();
  value.resize(start + static_cast<size_t>(w - out0));
  return true;
}

// read_plain_number_of for the form's digit size (the digits' bytes
// compared as constants).
bool read_plain_number(const LocaleNumberSymbols& sy, const PlainInputForm& form, std::string_view body,
                       bool negative, std::string& value) {
  switch (form.digit_size) {
    case 1: return read_plain_number_of<1>(sy, form, body, negative, value);
    case 2: return read_plain_number_of<2>(sy, form, body, negative, value);
    case 3: return read_plain_number_of<3>(sy, form, body, negative, value);
    case 4: return read_plain_number_of<4>(sy, form, body, negative, value);
    default: return false;
  }
}

}  // namespace

ParseStatus read_localized_number(const LocaleNumberSymbols& sy, std::string_view text, std::string& value,
                                  const PlainInputForm* form) {
  auto fail = [](S s, const char* word) { return ParseStatus{s, word}; };
  if (text.empty()) return fail(S::Incomplete, "empty");
  if (white_space_at_ends(text)) return fail(S::Invalid, "whitespace");
  bool negative = false;
  bool signed_form = false;
  std::string_view body = text;
  auto fits = [&](const std::string& pre, const std::string& suf) {
    if (pre.empty() && suf.empty()) return false;
    if (text.size() < pre.size()) return false;
    if (!starts_with(text, pre)) return false;
    std::string_view rest = text.substr(pre.size());
    if (rest.size() < suf.size() || !ends_with(rest, suf)) return false;
    body = rest.substr(0, rest.size() - suf.size());
    return true;
  };
  if (fits(sy.minus_prefix, sy.minus_suffix)) {
    negative = true;
    signed_form = true;
  } else if (fits(sy.plus_prefix, sy.plus_suffix)) {
    signed_form = true;
  } else if (text[0] == '+') {
    body = text.substr(1);
    signed_form = true;
  } else if (text[0] == '-') {
    body = text.substr(1);
    negative = true;
    signed_form = true;
  }
  if (signed_form && body.empty()) return fail(S::Incomplete, "sign_without_digits");
  if (form && form->usable && read_plain_number(sy, *form, body, negative, value))
    return ParseStatus{S::Valid, nullptr};

  std::string_view dec = sy.decimal.empty() ? std::string_view(".") : std::string_view(sy.decimal);
  size_t d1 = find_text(body, dec);
  if (d1 != std::string_view::npos && find_text(body, dec, d1 + dec.size()) != std::string_view::npos)
    return fail(S::Invalid, "multiple_decimal_separators");
  std::string_view int_part = body.substr(0, d1);
  if (int_part.empty()) return fail(S::Incomplete, "missing_integer_digits");
  bool has_fraction = d1 != std::string_view::npos;
  std::string_view fraction = has_fraction ? body.substr(d1 + dec.size()) : std::string_view();
  if (has_fraction && fraction.empty()) return fail(S::Incomplete, "missing_fraction_digits");

  // One pass over the groups: their digits are written as they come, and
  // what the checks below need is noted (the checks keep their order: the
  // shape of the groups before their digits).
  size_t start = value.size();
  if (negative) value += '-';
  size_t groups = 0;
  bool empty_group = false;
  bool middle_wrong = false;  // a group between the first and the last of the wrong size
  bool digits_ok = true;
  std::string_view first, previous;
  auto take = [&](std::string_view g) {
    if (++groups == 1) {
      first = g;
    } else if (groups >= 3 && !middle_wrong && group_chars(previous) != sy.secondary_group) {
      middle_wrong = true;
    }
    previous = g;
    if (g.empty()) empty_group = true;
    if (digits_ok) digits_ok = map_digits(sy, g, value);
  };
  if (sy.grouping.empty()) {
    take(int_part);
  } else {
    size_t pos = 0;
    for (;;) {
      size_t hit = find_text(int_part, sy.grouping, pos);
      if (hit == std::string_view::npos) {
        take(int_part.substr(pos));
        break;
      }
      take(int_part.substr(pos, hit - pos));
      pos = hit + sy.grouping.size();
    }
  }
  auto failed = [&](S st, const char* word) {
    value.resize(start);
    return ParseStatus{st, word};
  };
  if (empty_group) {
    if (previous.empty()) return failed(S::Incomplete, "unfinished_group");
    return failed(S::Invalid, "empty_group");
  }
  if (groups >= 2) {
    if (sy.primary_group == 0 || sy.secondary_group == 0) return failed(S::Invalid, "grouping_not_allowed");
    size_t last = group_chars(previous);
    if (last < sy.primary_group) return failed(S::Incomplete, "unfinished_group");
    if (last > sy.primary_group) return failed(S::Invalid, "wrong_primary_group");
    if (middle_wrong) return failed(S::Invalid, "wrong_secondary_group");
    if (group_chars(first) > sy.secondary_group) return failed(S::Invalid, "wrong_leading_group");
  }
  if (!digits_ok) return failed(S::Invalid, "foreign_or_invalid_digit");
  size_t int_digits = value.size() - start - (negative ? 1 : 0);
  size_t frac_digits = 0;
  if (has_fraction) {
    if (!sy.grouping.empty() && find_text(fraction, sy.grouping) != std::string_view::npos)
      return failed(S::Invalid, "grouping_in_fraction");
    value += '.';
    size_t before = value.size();
    if (!map_digits(sy, fraction, value)) return failed(S::Invalid, "foreign_or_invalid_digit");
    frac_digits = value.size() - before;
  }
  if (int_digits > kMaxSideDigits || frac_digits > kMaxSideDigits) return failed(S::Invalid, "number_out_of_range");
  return ParseStatus{S::Valid, nullptr};
}

InputParseResult parse_localized_number(const LocaleNumberSymbols& sy, std::string_view text) {
  std::string value;
  ParseStatus st = read_localized_number(sy, text, value);
  if (st.error) return InputParseResult::fail(st.state, st.error);
  return InputParseResult::valid(std::move(value));
}

InputParseResult parse_number_input(const LocaleNumberSymbols& sy, NumberNotation notation, std::string_view text) {
  if (notation == NumberNotation::Decimal) return parse_localized_number(sy, text);
  size_t mark = std::string_view::npos;
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == 'e' || text[i] == 'E') {
      if (count++ == 0) mark = i;
    }
  if (count == 0) return parse_localized_number(sy, text);
  if (count > 1) return InputParseResult::fail(S::Invalid, "multiple_exponents");
  InputParseResult mantissa = parse_localized_number(sy, text.substr(0, mark));
  if (mantissa.state != S::Valid) return mantissa;
  std::string_view exp = text.substr(mark + 1);
  if (exp.empty()) return InputParseResult::fail(S::Incomplete, "missing_exponent_digits");
  bool neg = false;
  if (exp[0] == '-' || exp[0] == '+') {
    neg = exp[0] == '-';
    exp.remove_prefix(1);
  }
  if (exp.empty()) return InputParseResult::fail(S::Incomplete, "missing_exponent_digits");
  std::string ascii;
  if (!map_digits(sy, exp, ascii)) return InputParseResult::fail(S::Invalid, "foreign_or_invalid_exponent_digit");
  int64_t e = 0;
  for (char c : ascii) {
    e = e * 10 + (c - '0');
    if (e > 32767) return InputParseResult::fail(S::Invalid, "exponent_out_of_range");
  }
  if (neg) e = -e;
  ExactDecimal d = decimal_from_plain(*mantissa.value);
  bool nonzero = !d.is_zero();
  if (!scale_positions(d, static_cast<int32_t>(e)) && nonzero)
    return InputParseResult::fail(S::Invalid, "number_out_of_range");
  return InputParseResult::valid(d.plain_text());
}

void append_json_string(std::string& out, std::string_view text) { json::write_string(out, text); }

void append_number_parse_json(std::string& out, const InputParseResult& r) {
  out += "{\"state\":";
  append_json_string(out, input_state_word(r.state));
  out += ",\"value\":";
  if (r.state == S::Valid && r.value)
    append_json_string(out, *r.value);
  else
    out += "null";
  out += ",\"error\":";
  if (r.state != S::Valid && r.error)
    append_json_string(out, r.error);
  else
    out += "null";
  out += '}';
}

std::string write_number_parse_json(const InputParseResult& r) {
  std::string out;
  out.reserve(80 + (r.value ? r.value->size() : 0));
  append_number_parse_json(out, r);
  return out;
}

std::string strip_direction_marks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    char32_t cp = decode_utf8(text, pos);
    if (cp == 0x200E || cp == 0x200F || cp == 0x061C) continue;
    out.append(text.substr(start, pos - start));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Percent input

namespace {

Result<PercentAffixPattern, I18nFailure> check_percent_roundtrip(std::string_view sample, std::string_view number,
                                                                 bool negative, std::string_view profile) {
  size_t at = sample.find(number);
  if (at == std::string_view::npos)
    return Err{I18nFailure{"I18N_PERCENT_PARSE_DATA",
                           "percent profile " + quoted(profile) + " did not preserve its localized number"}};
  return PercentAffixPattern{negative, strip_direction_marks(sample.substr(0, at)),
                             strip_direction_marks(sample.substr(at + number.size()))};
}

}  // namespace

namespace {

// The three affix patterns cut from the locale's formatted samples: a pure
// function of the resolved number data, kept per data key.  `failed` is
// set when a sample lost its localized number.
struct AffixSet {
  std::array<PercentAffixPattern, 3> patterns;
  bool failed = false;
  std::string data_error;
};

std::shared_ptr<const AffixSet> affix_set(const DecimalFormatter& f) {
  static DerivedTable<std::shared_ptr<const AffixSet>> table;
  return table.get(f.data->key, [&] {
    auto set = std::make_shared<AffixSet>();
    auto patterns = percent_patterns(f);
    if (!patterns) {
      set->data_error = patterns.error();
      return std::shared_ptr<const AffixSet>(set);
    }
    auto positive = parse_exact_decimal("1234567.89").value();
    auto negative_sample = parse_exact_decimal("-1234567.89").value();
    std::string number = f.format(positive);
    const std::string& nu = f.symbols().numbering_system;
    std::string s1 = arabic_percent_sign(
        format_percent_value(positive, *patterns.value(), PercentDisplay::Standard, f), nu);
    std::string s2 = arabic_percent_sign(
        format_percent_value(negative_sample, *patterns.value(), PercentDisplay::Standard, f), nu);
    std::string s3 = arabic_percent_sign(
        format_percent_value(positive, *patterns.value(), PercentDisplay::ExplicitSign, f), nu);
    const std::string* samples[3] = {&s2, &s3, &s1};
    for (size_t k = 0; k < 3; ++k) {
      auto cut = check_percent_roundtrip(*samples[k], number, k == 0, "");
      if (!cut) {
        set->failed = true;
        break;
      }
      set->patterns[k] = std::move(cut).value();
    }
    return std::shared_ptr<const AffixSet>(set);
  });
}

}  // namespace

Result<PercentParser, I18nFailure> parse_localized_percent(const LocaleId& id, std::string_view profile) {
  auto f = build_decimal_formatter(id);
  if (!f) return Err{profile_data_error("number parser", profile, f.error())};
  auto set = affix_set(f.value());
  if (!set->data_error.empty()) return Err{profile_data_error("percent parser", profile, set->data_error)};
  if (set->failed)
    return Err{I18nFailure{"I18N_PERCENT_PARSE_DATA",
                           "percent profile " + quoted(profile) + " did not preserve its localized number"}};
  PercentParser parser;
  parser.numbers = f.value().symbols();
  parser.plain_input = f.value().data->plain_input;
  parser.patterns = set->patterns;
  return parser;
}

InputParseResult percent_parse_value(const InputParseResult& number, bool negative) {
  if (number.state != S::Valid || !number.value) return number;
  std::string text = *number.value;
  if (negative && (text.empty() || text[0] != '-')) text.insert(text.begin(), '-');
  ExactDecimal d = decimal_from_plain(text);
  bool nonzero = !d.is_zero();
  if (!scale_positions(d, -2)) {
    if (nonzero) return InputParseResult::fail(S::Invalid, "number_out_of_range");
  }
  return InputParseResult::valid(d.plain_text());
}

InputParseResult parse_percent_input(const PercentParser& parser, PercentAffixMode mode, std::string_view text) {
  if (mode == PercentAffixMode::Omit) return percent_parse_value(parse_localized_number(parser.numbers, text), false);
  {
    size_t pos = 0;
    while (pos < text.size()) {
      char32_t cp = decode_utf8(text, pos);
      if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069))
        return InputParseResult::fail(S::Invalid, "bidi_control");
    }
  }
  std::string stripped = strip_direction_marks(text);
  std::string_view t = stripped;
  for (const PercentAffixPattern& p : parser.patterns) {
    if (!starts_with(t, p.prefix)) continue;
    std::string_view rest = t.substr(p.prefix.size());
    if (rest.size() < p.suffix.size() || !ends_with(rest, p.suffix)) continue;
    std::string_view number = rest.substr(0, rest.size() - p.suffix.size());
    return percent_parse_value(parse_localized_number(parser.numbers, number), p.negative);
  }
  if (t.find('%') != std::string_view::npos || t.find("\xD9\xAA") != std::string_view::npos)
    return InputParseResult::fail(S::Invalid, "wrong_percent_affix");
  return InputParseResult::fail(S::Incomplete, "missing_percent_affix");
}

namespace {

// The JSON of a valid result around its value text, which holds only
// ASCII digits, "-" and "." and so needs no escapes.
constexpr std::string_view kValidHead = "{\"state\":\"valid\",\"value\":\"";
constexpr std::string_view kValidTail = "\",\"error\":null}";

// Writes the result of a number input straight into `out`: the value
// goes in place after the JSON's head, a failure replaces the head.
void append_number_input_json(std::string& out, const NumberData& data, NumberNotation notation,
                              std::string_view input) {
  const LocaleNumberSymbols& sy = data.symbols;
  if (notation == NumberNotation::DecimalOrScientific &&
      input.find_first_of("eE") != std::string_view::npos) {
    append_number_parse_json(out, parse_number_input(sy, notation, input));
    return;
  }
  size_t at = out.size();
  out += kValidHead;
  ParseStatus st = read_localized_number(sy, input, out, &data.plain_input);
  if (st.error) {
    out.resize(at);
    append_number_parse_json(out, InputParseResult::fail(st.state, st.error));
    return;
  }
  out += kValidTail;
}

// Divides the value text written at out[at..] by 100 in place, as
// decimal_from_plain, scale_positions(-2) and plain_text do: every digit
// moves two places down and the integer part keeps at least one digit.
// False when the fraction would leave its range (the value is then
// rewritten as a signed zero when it is zero).
bool scale_percent_in_place(std::string& out, size_t at) {
  size_t digits = at + (at < out.size() && out[at] == '-' ? 1 : 0);
  size_t point = out.find('.', digits);
  size_t int_len = (point == std::string::npos ? out.size() : point) - digits;
  size_t frac_len = point == std::string::npos ? 0 : out.size() - point - 1;
  if (int_len == 0) {  // never from the parser; as decimal_from_plain reads it
    out.insert(digits, 1, '0');
    int_len = 1;
    if (point != std::string::npos) ++point;
  }
  if (frac_len + 2 > kMaxSideDigits) {
    bool zero = out.find_first_not_of("0.", digits) == std::string::npos;
    out.resize(digits);
    out += '0';
    return zero;
  }
  bool has_point = point != std::string::npos;
  if (int_len >= 3) {
    // The point moves two digits to the left: the two digits before it
    // step one place to the right (over the old point, or into one more
    // byte when there was none).
    if (!has_point) out += '.';
    char* d = out.data() + digits + int_len;
    d[0] = d[-1];
    d[-1] = d[-2];
    d[-2] = '.';
    return true;
  }
  // "0." (two digits) or "0.0" (one) before the integer digits, which
  // join the fraction.
  char head[5] = {'0', '.', '0'};
  size_t zeros = int_len == 2 ? 2 : 3;
  size_t head_len = zeros + int_len;
  for (size_t k = 0; k < int_len; ++k) head[zeros + k] = out[digits + k];
  size_t old_head = int_len + (has_point ? 1 : 0);
  size_t tail = out.size() - digits - old_head;
  out.resize(out.size() + head_len - old_head);
  char* d = out.data() + digits;
  std::memmove(d + head_len, d + old_head, tail);
  std::memcpy(d, head, head_len);
  return true;
}

// Writes the result of a percent input straight into `out`, as
// parse_percent_input and write_number_parse_json give it.
void append_percent_input_json(std::string& out, const PercentParser& parser, PercentAffixMode mode,
                               std::string_view text) {
  std::string_view number = text;
  bool negative = false;
  std::string stripped;
  if (mode == PercentAffixMode::Required) {
    // In valid UTF-8 the bidi controls (U+202A-U+202E, U+2066-U+2069) and
    // the direction marks (U+200E, U+200F, U+061C) are found by their
    // bytes, and a text without marks needs no stripped copy.  Text that is
    // not valid UTF-8, or holds a bidi control, takes the character-by-
    // character road (and its failure).
    if (!utf8_valid(text)) {
      append_number_parse_json(out, parse_percent_input(parser, mode, text));
      return;
    }
    size_t n = text.size();
    bool marks = false;
    for (size_t i = 0; i < n; ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == 0xD8 && static_cast<unsigned char>(text[i + 1]) == 0x9C) {
        marks = true;
      } else if (c == 0xE2) {
        unsigned char b1 = static_cast<unsigned char>(text[i + 1]), b2 = static_cast<unsigned char>(text[i + 2]);
        if ((b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9)) {
          append_number_parse_json(out, parse_percent_input(parser, mode, text));
          return;
        }
        if (b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F)) marks = true;
      }
    }
    if (marks) {
      stripped.reserve(n);
      for (size_t i = 0; i < n;) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t len = utf8_seq_len(c);
        bool mark = (c == 0xD8 && static_cast<unsigned char>(text[i + 1]) == 0x9C) ||
                    (c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                     (static_cast<unsigned char>(text[i + 2]) == 0x8E ||
                      static_cast<unsigned char>(text[i + 2]) == 0x8F));
        if (!mark) stripped.append(text.substr(i, len));
        i += len;
      }
    }
    std::string_view t = marks ? std::string_view(stripped) : text;
    number = t;
    const PercentAffixPattern* found = nullptr;
    for (const PercentAffixPattern& p : parser.patterns) {
      if (!starts_with(t, p.prefix)) continue;
      std::string_view rest = t.substr(p.prefix.size());
      if (rest.size() < p.suffix.size() || !ends_with(rest, p.suffix)) continue;
      number = rest.substr(0, rest.size() - p.suffix.size());
      found = &p;
      break;
    }
    if (!found) {
      append_number_parse_json(out, parse_percent_input(parser, mode, text));
      return;
    }
    negative = found->negative;
  }
  size_t at = out.size();
  out += kValidHead;
  size_t value_at = out.size();
  ParseStatus st = read_localized_number(parser.numbers, number, out, &parser.plain_input);
  if (st.error) {
    out.resize(at);
    append_number_parse_json(out, InputParseResult::fail(st.state, st.error));
    return;
  }
  if (negative && (out.size() == value_at || out[value_at] != '-')) out.insert(value_at, 1, '-');
  if (!scale_percent_in_place(out, value_at)) {
    out.resize(at);
    append_number_parse_json(out, InputParseResult::fail(S::Invalid, "number_out_of_range"));
    return;
  }
  out += kValidTail;
}

}  // namespace

Result<Unit, I18nFailure> append_parse_number_json(std::string& out, std::string_view locale,
                                                   std::string_view profile, NumberNotation notation,
                                                   std::string_view input) {
  // The symbols as load_number_parse_data gives them, without the copy.
  if (const NumberData* known = known_number_data(locale)) {
    append_number_input_json(out, *known, notation, input);
    return Unit{};
  }
  auto id = parse_format_locale(locale);
  NV_RETURN_IF_ERROR(id);
  auto f = build_decimal_formatter(id.value());
  if (!f) return Err{profile_data_error("number parser", profile, f.error())};
  remember_formatter(locale, f.value());
  append_number_input_json(out, *f.value().data, notation, input);
  return Unit{};
}

namespace {

// The percent parser of a format locale text: the locale parse, the number
// data and the affix patterns depend on the text alone.
KeptTable<PercentParser>& percent_parsers_by_text() {
  static KeptTable<PercentParser> table;
  return table;
}

}  // namespace

namespace {

// A locale text not kept yet: its parser is made (and kept while the table
// has room).
[[gnu::noinline]] Result<Unit, I18nFailure> append_parse_percent_json_made(std::string& out, std::string_view locale,
                                                                          std::string_view profile,
                                                                          PercentAffixMode mode,
                                                                          std::string_view input) {
  auto id = parse_format_locale(locale);
  NV_RETURN_IF_ERROR(id);
  auto made = parse_localized_percent(id.value(), profile);
  NV_RETURN_IF_ERROR(made);
  const PercentParser* parser = percent_parsers_by_text().put(locale, made.value());
  append_percent_input_json(out, parser ? *parser : made.value(), mode, input);
  return Unit{};
}

}  // namespace

Result<Unit, I18nFailure> append_parse_percent_json(std::string& out, std::string_view locale,
                                                    std::string_view profile, PercentAffixMode mode,
                                                    std::string_view input) {
  const PercentParser* parser = percent_parsers_by_text().find(locale);
  if (!parser) return append_parse_percent_json_made(out, locale, profile, mode, input);
  append_percent_input_json(out, *parser, mode, input);
  return Unit{};
}

namespace {

Result<std::string, I18nFailure> as_text(std::string out, Result<Unit, I18nFailure> r) {
  NV_RETURN_IF_ERROR(r);
  return out;
}

}  // namespace

Result<std::string, I18nFailure> parse_number_json_core(std::string_view locale, std::string_view profile,
                                                        NumberNotation notation, std::string_view input) {
  std::string out;
  auto r = append_parse_number_json(out, locale, profile, notation, input);
  return as_text(std::move(out), std::move(r));
}

Result<std::string, I18nFailure> parse_percent_json_core(std::string_view locale, std::string_view profile,
                                                         PercentAffixMode mode, std::string_view input) {
  std::string out;
  auto r = append_parse_percent_json(out, locale, profile, mode, input);
  return as_text(std::move(out), std::move(r));
}

// ---------------------------------------------------------------------------
// Browser parser artifact

namespace {

void write_number_parser_data(std::string& out, const LocaleNumberSymbols& s, NumberNotation notation) {
  out += "{\"decimal\":";
  append_json_string(out, s.decimal);
  out += ",\"digits\":[";
  for (size_t k = 0; k < 10; ++k) {
    if (k) out += ',';
    std::string d;
    append_utf8(d, s.digits[k]);
    append_json_string(out, d);
  }
  out += "],\"grouping\":";
  append_json_string(out, s.grouping);
  out += ",\"minus_prefix\":";
  append_json_string(out, s.minus_prefix);
  out += ",\"minus_suffix\":";
  append_json_string(out, s.minus_suffix);
  out += ",\"notation\":";
  out += notation == NumberNotation::DecimalOrScientific ? "\"decimal_or_scientific\"" : "\"decimal\"";
  out += ",\"plus_prefix\":";
  append_json_string(out, s.plus_prefix);
  out += ",\"plus_suffix\":";
  append_json_string(out, s.plus_suffix);
  out += ",\"primary_group\":";
  out += std::to_string(s.primary_group);
  out += ",\"secondary_group\":";
  out += std::to_string(s.secondary_group);
  out += '}';
}

}  // namespace

Result<std::string, I18nFailure> build_browser_parser_artifact(
    std::string_view formats_revision, const std::map<std::string, NumberNotation>& number_profiles,
    const std::map<std::string, PercentAffixMode>& percent_profiles, std::string_view locale) {
  auto id = parse_format_locale(locale);
  NV_RETURN_IF_ERROR(id);
  // std::map<std::string> orders by char_traits<char>::compare, which
  // compares as unsigned bytes: the order the artifact needs.
  std::string number = "{";
  bool first = true;
  for (const auto& [name, notation] : number_profiles) {
    auto sy = load_number_parse_data(id.value(), name);
    NV_RETURN_IF_ERROR(sy);
    if (!first) number += ',';
    first = false;
    append_json_string(number, name);
    number += ':';
    write_number_parser_data(number, sy.value(), notation);
  }
  number += '}';
  std::string percent = "{";
  first = true;
  for (const auto& [name, mode] : percent_profiles) {
    auto parser = parse_localized_percent(id.value(), name);
    NV_RETURN_IF_ERROR(parser);
    if (!first) percent += ',';
    first = false;
    append_json_string(percent, name);
    percent += ":{\"affix\":";
    percent += mode == PercentAffixMode::Omit ? "\"omit\"" : "\"required\"";
    percent += ",\"numbers\":";
    write_number_parser_data(percent, parser.value().numbers, NumberNotation::Decimal);
    percent += ",\"patterns\":[";
    for (size_t k = 0; k < 3; ++k) {
      const auto& p = parser.value().patterns[k];
      if (k) percent += ',';
      percent += "{\"negative\":";
      percent += p.negative ? "true" : "false";
      percent += ",\"prefix\":";
      append_json_string(percent, p.prefix);
      percent += ",\"suffix\":";
      append_json_string(percent, p.suffix);
      percent += '}';
    }
    percent += "]}";
  }
  percent += '}';
  std::string rev_input = "[1,";
  append_json_string(rev_input, locale);
  rev_input += ',';
  append_json_string(rev_input, formats_revision);
  rev_input += ',';
  rev_input += number;
  rev_input += ',';
  rev_input += percent;
  rev_input += ']';
  std::string revision = sha256_hex(rev_input);
  std::string out = "{\"formats_revision\":";
  append_json_string(out, formats_revision);
  out += ",\"locale\":";
  append_json_string(out, locale);
  out += ",\"number\":";
  out += number;
  out += ",\"percent\":";
  out += percent;
  out += ",\"revision\":";
  append_json_string(out, revision);
  out += ",\"schema_version\":1}";
  return out;
}

}  // namespace nv::locale

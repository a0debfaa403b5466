/*
 * Picks a plural category for a decimal by turning it into digit-text operands and testing them
 * against a locale's conditions. load_plural_rules fetches the conditions and compile_plural_rules
 * reads them once; plural_category then uses the compiled form, or the raw texts where there is
 * none. The two roads share Cursor and have to agree, so a change to the grammar in relation
 * belongs in read_relation and relation_holds as well. nuvio_plural and nuvio_plural_into put a
 * list of exact matches and a choice of cardinal or ordinal in front of the selection.
 */
#include "locale/plural.h"

#include <charconv>

#include "locale/data.h"

namespace nv::locale {

PluralOperands plural_operands(const ExactDecimal& d) {
  PluralOperands ops;
  std::string ip, fp;
  for (int32_t m = d.upper; m >= 0; --m) ip += static_cast<char>('0' + d.digit_at(m));
  for (int32_t m = -1; m >= d.lower; --m) fp += static_cast<char>('0' + d.digit_at(m));
  size_t nz = ip.find_first_not_of('0');
  ops.i = nz == std::string::npos ? "" : ip.substr(nz);
  ops.v = fp.size();
  size_t last = fp.find_last_not_of('0');
  std::string trimmed = last == std::string::npos ? "" : fp.substr(0, last + 1);
  ops.w = trimmed.size();
  size_t fnz = fp.find_first_not_of('0');
  ops.f = fnz == std::string::npos ? "" : fp.substr(fnz);
  size_t tnz = trimmed.find_first_not_of('0');
  ops.t = tnz == std::string::npos ? "" : trimmed.substr(tnz);
  ops.fraction_nonzero = !ops.f.empty();
  return ops;
}

// The memo key holds the ordinal flag and the language, script and region, so the two rule sets of
// one locale stay apart. The table's value is the whole Result, error text included.
Result<PluralRules, std::string> load_plural_rules(const LocaleId& id, bool ordinal) {
  using Loaded = Result<PluralRules, std::string>;
  static DerivedTable<Loaded> table;
  std::string memo_key = ordinal ? "o|" : "c|";
  memo_key += id.language;
  memo_key += '-';
  memo_key += id.script;
  memo_key += '-';
  memo_key += id.region;
  return table.get(memo_key, [&]() -> Loaded {
    std::string key = plural_locale_key(id, ordinal);
    auto v = global_record((ordinal ? "po/" : "pc/") + key);
    if (!v) return Err{std::string("no plural rules in the data for ") + key};
    // Names and conditions are copied into strings, so the shared vector owns its text.
    auto rules = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
    for (auto [cat, cond] : split_named_items(*v)) rules->emplace_back(std::string(cat), std::string(cond));
    return compile_plural_rules(std::move(rules));
  });
}

// The ordinal set is looked up after the cardinal one has loaded, so a locale that lacks both
// reports the cardinal failure.
Result<std::pair<PluralRules, PluralRules>, PluralRuleFailure> load_bundle_plural_rules(const LocaleId& id,
                                                                                        std::string_view locale) {
  auto cardinal = load_plural_rules(id, false);
  if (!cardinal)
    return Err{PluralRuleFailure{"I18N_PLURAL_DATA", "could not load cardinal plural rules for " + std::string(locale) +
                                                         ": " + cardinal.error()}};
  auto ordinal = load_plural_rules(id, true);
  if (!ordinal)
    return Err{PluralRuleFailure{"I18N_PLURAL_DATA", "could not load ordinal plural rules for " + std::string(locale) +
                                                         ": " + ordinal.error()}};
  return std::make_pair(std::move(cardinal).value(), std::move(ordinal).value());
}

namespace {

// An operand value: an integer as a digit text without leading zeros, and
// whether a non-zero fraction follows (only for n).
struct Value {
  // Empty for zero, as in PluralOperands.
  std::string digits;
  bool fraction = false;
};

// A reading position in a condition text. eat, eat_word and number skip spaces first and keep that
// skip even when they do not match, since blanks between tokens carry no meaning.
struct Cursor {
  std::string_view s;
  size_t p = 0;
  void ws() {
    while (p < s.size() && s[p] == ' ') ++p;
  }
  bool eat(std::string_view tok) {
    ws();
    if (s.substr(p, tok.size()) == tok) {
      p += tok.size();
      return true;
    }
    return false;
  }
  // The word has to be followed by a space or the end of the text, so "or" is not taken from the
  // front of a longer word.
  bool eat_word(std::string_view w) {
    ws();
    if (s.substr(p, w.size()) == w && (p + w.size() == s.size() || s[p + w.size()] == ' ')) {
      p += w.size();
      return true;
    }
    return false;
  }
  std::optional<uint64_t> number() {
    ws();
    size_t st = p;
    uint64_t v = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      // Tested before the multiplication: from at most 100000000000000000, one more digit gives at
      // most 1000000000000000009, well inside 64 bits. This is also the largest bound or modulus a
      // condition can hold.
      if (v > 100000000000000000ULL) return std::nullopt;
      v = v * 10 + uint64_t(s[p] - '0');
      ++p;
    }
    if (p == st) return std::nullopt;
    return v;
  }
};

// Takes the remainder digit by digit, so the length of the text does not matter: "1234" modulo 100
// goes 1, 12, 23, 34. m must not be zero. With a modulus from Cursor::number, r * 10 + 9 stays
// below the 64-bit limit.
uint64_t mod_digits(const std::string& digits, uint64_t m) {
  uint64_t r = 0;
  for (char c : digits) r = (r * 10 + uint64_t(c - '0')) % m;
  return r;
}

// Compares a digit text with a small integer: -1, 0, 1.
int compare(const std::string& digits, uint64_t n) {
  // Without leading zeros, 20 digits are more than the largest bound Cursor::number returns, so
  // the length decides before v could overflow.
  if (digits.size() > 19) return 1;
  uint64_t v = 0;
  for (char c : digits) {
    if (v > 1000000000000000000ULL) return 1;
    v = v * 10 + uint64_t(c - '0');
  }
  return v < n ? -1 : v > n ? 1 : 0;
}

// Counts of zero become an empty text, to fit the form without leading zeros. c and e read as 0,
// and an unknown letter makes the condition unreadable.
std::optional<Value> operand(char c, const PluralOperands& ops) {
  switch (c) {
    case 'n':
      // The flag travels beside the integer digits: 1.5 has the digits "1" but must not equal 1.
      return Value{ops.i, ops.fraction_nonzero};
    case 'i':
      return Value{ops.i, false};
    case 'v':
      return Value{ops.v ? std::to_string(ops.v) : "", false};
    case 'w':
      return Value{ops.w ? std::to_string(ops.w) : "", false};
    case 'f':
      return Value{ops.f, false};
    case 't':
      return Value{ops.t, false};
    case 'c':
    case 'e':
      return Value{"", false};
    default:
      return std::nullopt;
  }
}

// relation: operand ['%' m] ('='|'!=') range(','range)*
std::optional<bool> relation(Cursor& c, const PluralOperands& ops) {
  c.ws();
  if (c.p >= c.s.size()) return std::nullopt;
  auto val = operand(c.s[c.p], ops);
  if (!val) return std::nullopt;
  ++c.p;
  Value v = *val;
  if (c.eat("%")) {
    auto m = c.number();
    // A zero modulus is refused here, before mod_digits would divide by it.
    if (!m || *m == 0) return std::nullopt;
    // The remainder replaces the digits but leaves the fraction flag set, so for 11.5 the relation
    // n % 10 = 1 does not hold.
    uint64_t r = mod_digits(v.digits, *m);
    v.digits = r ? std::to_string(r) : "";
  }
  bool negate;
  if (c.eat("!="))
    negate = true;
  else if (c.eat("="))
    negate = false;
  else
    return std::nullopt;
  // The loop goes on after a hit because the rest of the list must still be read: a malformed
  // later range makes the condition unreadable. In "2..4,7" the ranges are 2 to 4 and 7 to 7, ends
  // included.
  bool hit = false;
  for (;;) {
    auto lo = c.number();
    if (!lo) return std::nullopt;
    uint64_t hi = *lo;
    if (c.eat("..")) {
      auto h = c.number();
      if (!h) return std::nullopt;
      hi = *h;
    }
    if (!v.fraction && compare(v.digits, *lo) >= 0 && compare(v.digits, hi) <= 0) hit = true;
    if (!c.eat(",")) break;
  }
  // A value with a fraction hits no range, so for 1.5 "n = 1" is false and "n != 1" is true.
  return negate ? !hit : hit;
}

// A condition read once: an "or" of "and"s of relations, each an operand,
// an optional modulus, "=" or "!=" and its ranges.  A condition the reader
// above would fail on (anywhere: every relation is read) never holds.
struct CompiledRelation {
  char operand = 'n';
  uint64_t modulus = 0;  // 0: none
  bool negate = false;
  // Bounds are inclusive; a single number such as 7 is stored as the pair 7, 7.
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
};
struct CompiledCondition {
  // Set once the last character has been read. Until then any_of may be partly filled and must not
  // be used.
  bool readable = false;
  std::vector<std::vector<CompiledRelation>> any_of;  // or of ands
};

// Follows the grammar of relation step by step but stores the parts instead of testing them.
std::optional<CompiledRelation> read_relation(Cursor& c) {
  c.ws();
  if (c.p >= c.s.size()) return std::nullopt;
  CompiledRelation r;
  r.operand = c.s[c.p];
  // These letters must match the cases of operand, or the two readers would disagree on which
  // conditions can be read.
  if (std::string_view("nivwftce").find(r.operand) == std::string_view::npos) return std::nullopt;
  ++c.p;
  if (c.eat("%")) {
    auto m = c.number();
    if (!m || *m == 0) return std::nullopt;
    r.modulus = *m;
  }
  if (c.eat("!="))
    r.negate = true;
  else if (c.eat("="))
    r.negate = false;
  else
    return std::nullopt;
  for (;;) {
    auto lo = c.number();
    if (!lo) return std::nullopt;
    uint64_t hi = *lo;
    if (c.eat("..")) {
      auto h = c.number();
      if (!h) return std::nullopt;
      hi = *h;
    }
    r.ranges.emplace_back(*lo, hi);
    if (!c.eat(",")) break;
  }
  return r;
}

// Fills the groups while reading: "i = 1 and v = 0 or n = 5" gives a group of two relations and a
// group of one. The early returns leave readable false, which also covers an empty condition and
// text left over at the end.
CompiledCondition compile_condition(std::string_view condition) {
  CompiledCondition out;
  Cursor c{condition};
  for (;;) {
    std::vector<CompiledRelation> all;
    for (;;) {
      auto r = read_relation(c);
      if (!r) return out;
      all.push_back(std::move(*r));
      if (!c.eat_word("and")) break;
    }
    out.any_of.push_back(std::move(all));
    if (!c.eat_word("or")) break;
  }
  c.ws();
  if (c.p != c.s.size()) return out;
  out.readable = true;
  return out;
}

// A digit text (no leading zeros) as compare() sees it: its value, or the
// largest value for more than 19 digits (greater than every bound).
uint64_t saturated(const std::string& digits) {
  // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits, so the loop needs no
  // check of its own.
  if (digits.size() > 19) return UINT64_MAX;
  uint64_t v = 0;
  for (char c : digits) v = v * 10 + uint64_t(c - '0');
  return v;
}

// The operand values of one selection, worked out once.
struct OperandValues {
  // A reference to the caller's operands, which have to outlive this struct.
  const PluralOperands& ops;
  uint64_t n_i, f, t;  // i (and n's integer part), f and t, saturated
};

bool relation_holds(const CompiledRelation& r, const OperandValues& ov) {
  const PluralOperands& ops = ov.ops;
  bool fraction = r.operand == 'n' && ops.fraction_nonzero;
  uint64_t value;
  const std::string* text = nullptr;
  switch (r.operand) {
    case 'n':
    case 'i': text = &ops.i; value = ov.n_i; break;
    case 'f': text = &ops.f; value = ov.f; break;
    case 't': text = &ops.t; value = ov.t; break;
    case 'v': value = ops.v; break;
    case 'w': value = ops.w; break;
    default: value = 0; break;  // c, e
  }
  // The remainder of i, f or t comes from the digit text, because a saturated value has lost its
  // digits. v and w are exact counts and c and e are 0, so a plain % is enough for them.
  if (r.modulus) value = text ? mod_digits(*text, r.modulus) : value % r.modulus;
  bool hit = false;
  if (!fraction)
    for (const auto& [lo, hi] : r.ranges)
      if (value >= lo && value <= hi) {
        // Stopping early loses nothing here, as the ranges were already read when the condition
        // was compiled.
        hit = true;
        break;
      }
  return r.negate ? !hit : hit;
}

bool condition_holds(const CompiledCondition& cond, const OperandValues& ov) {
  // Comes first because an unreadable condition can still have groups in any_of.
  if (!cond.readable) return false;
  for (const auto& all : cond.any_of) {
    bool every = true;
    for (const auto& r : all)
      if (!relation_holds(r, ov)) {
        every = false;
        break;
      }
    if (every) return true;
  }
  return false;
}

}  // namespace

// Positions in `rules` follow the listed order and in_order refers to them by index. An item named
// outside the five categories stays in `rules` but gets no entry in in_order.
struct CompiledPluralRules {
  std::vector<std::pair<std::string, CompiledCondition>> rules;  // as PluralRules::rules
  // The rules of the five categories in the order they are tried: by
  // category, then as listed (the category names are static texts).
  std::vector<std::pair<const char*, size_t>> in_order;  // (category, index in `rules`)
};

// Reads on after the outcome is settled, since a later unreadable relation or leftover text turns
// the answer to false even if an earlier group held.
bool plural_condition_holds(std::string_view condition, const PluralOperands& ops) {
  Cursor c{condition};
  bool any_or = false;
  for (;;) {
    bool all_and = true;
    for (;;) {
      auto r = relation(c, ops);
      if (!r) return false;
      all_and = all_and && *r;
      if (!c.eat_word("and")) break;
    }
    any_or = any_or || all_and;
    if (!c.eat_word("or")) break;
  }
  c.ws();
  if (c.p != c.s.size()) return false;
  return any_or;
}

// The first category whose condition holds wins, in the order of kOrder and not of the data.
// "other" is the answer when none holds and is not tested itself. The returned text is a static
// literal, so it does not depend on the lifetime of the rules.
const char* plural_category(const PluralRules& rules, const PluralOperands& ops) {
  static const char* const kOrder[] = {"zero", "one", "two", "few", "many"};
  if (rules.compiled) {
    OperandValues ov{ops, saturated(ops.i), saturated(ops.f), saturated(ops.t)};
    const auto& listed = rules.compiled->rules;
    for (const auto& [cat, at] : rules.compiled->in_order)
      if (condition_holds(listed[at].second, ov)) return cat;
    return "other";
  }
  for (const char* cat : kOrder)
    for (const auto& [name, cond] : *rules.rules)
      if (name == cat && plural_condition_holds(cond, ops)) return cat;
  return "other";
}

// `rules` must not be null, and it is read before it is moved into the result. For a list of many,
// then one, in_order becomes one at index 1, then many at index 0.
PluralRules compile_plural_rules(std::shared_ptr<const std::vector<std::pair<std::string, std::string>>> rules) {
  auto compiled = std::make_shared<CompiledPluralRules>();
  for (const auto& [name, cond] : *rules) compiled->rules.emplace_back(name, compile_condition(cond));
  static const char* const kOrder[] = {"zero", "one", "two", "few", "many"};
  for (const char* cat : kOrder)
    for (size_t at = 0; at < compiled->rules.size(); ++at)
      if (compiled->rules[at].first == cat) compiled->in_order.emplace_back(cat, at);
  return PluralRules{std::move(rules), std::move(compiled)};
}

std::string fluent_number_text(double value) {
  // NaN is the value that differs from itself; it leaves here, before the text is taken apart.
  if (value != value) return "NaN";
  char buf[64];
  // Scientific form: the shortest round-trip digits (the fixed form writes
  // a large integer exactly).
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  if (text == "inf" || text == "-inf") return std::string(text);
  std::string out;
  // Setting the sign aside keeps it for negative zero, whose digits end as "0" and whose result is
  // "-0".
  if (!text.empty() && text[0] == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  int exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view ex = text.substr(e + 1);
    bool neg = !ex.empty() && ex[0] == '-';
    // from_chars takes no plus sign, so the sign of "e+21" is removed by hand.
    if (!ex.empty() && (ex[0] == '-' || ex[0] == '+')) ex.remove_prefix(1);
    std::from_chars(ex.data(), ex.data() + ex.size(), exponent);
    if (neg) exponent = -exponent;
  }
  size_t point = mantissa.find('.');
  std::string digits(mantissa.substr(0, point));
  if (point != std::string_view::npos) digits.append(mantissa.substr(point + 1));
  // The value is 0.digits * 10^(int_len + exponent).
  int int_len = static_cast<int>(point == std::string_view::npos ? mantissa.size() : point) + exponent;
  std::string body;
  // Three places for the point. 1e-7 has digits "1" and int_len 1 - 7 = -6, so six zeros follow
  // "0."; 1e21 has int_len 22 and gets 21 zeros after the "1"; 2.5 has digits "25" and int_len 1,
  // so it is split after the "2".
  if (int_len <= 0) {
    body = "0.";
    body.append(static_cast<size_t>(-int_len), '0');
    body += digits;
  } else if (static_cast<size_t>(int_len) >= digits.size()) {
    body = digits;
    body.append(static_cast<size_t>(int_len) - digits.size(), '0');
  } else {
    body = digits.substr(0, static_cast<size_t>(int_len)) + "." + digits.substr(static_cast<size_t>(int_len));
  }
  // Trimming depends on the point, because the zeros of an integer such as 100 belong to its
  // value.
  if (body.find('.') != std::string::npos) {
    while (body.back() == '0') body.pop_back();
    if (body.back() == '.') body.pop_back();
  }
  // Leading zeros go, but one stays in front of a point, as in 0.5, and for a text made of zeros.
  size_t nz = body.find_first_not_of('0');
  if (nz == std::string::npos) {
    body = "0";
  } else if (body[nz] == '.') {
    body.erase(0, nz - 1);
  } else {
    body.erase(0, nz);
  }
  out += body;
  return out;
}

// Takes an optional minus, digits without a superfluous leading zero, and optionally a point with
// at least one digit after it. "-0" and "1.50" pass; "", "+1", "01", ".5" and "1." do not.
bool is_canonical_decimal(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  size_t st = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == st) return false;
  if (i - st > 1 && text[st] == '0') return false;
  if (i == text.size()) return true;
  if (text[i] != '.') return false;
  ++i;
  size_t fs = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  return i > fs && i == text.size();
}

// Makes equal values equal as texts: 1.50 becomes 1.5, 2.00 becomes 2 and -0.0 becomes 0. The
// canonical check also ensures that text[0] exists.
std::optional<std::string> normalize_decimal_literal(std::string_view text) {
  if (!is_canonical_decimal(text)) return std::nullopt;
  bool negative = false;
  if (text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  size_t point = text.find('.');
  std::string_view ip = text.substr(0, point);
  std::string_view fp = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  while (!fp.empty() && fp.back() == '0') fp.remove_suffix(1);
  bool zero = ip == "0" && fp.empty();
  std::string out;
  if (negative && !zero) out += '-';
  out.append(ip);
  if (!fp.empty()) {
    out += '.';
    out.append(fp);
  }
  return out;
}

std::optional<std::string> nuvio_plural(const PluralRules& cardinal, const PluralRules& ordinal, bool has_positional,
                                        const std::optional<std::string>& value,
                                        const std::vector<PluralNamedArg>& named) {
  for (const auto& a : named)
    if (a.name != "exact" && a.name != "mode") return std::nullopt;
  if (!has_positional || !value) return std::nullopt;
  std::optional<std::string> exact, mode;
  // Of repeated options the first that has a text counts; one without a text is passed over, and a
  // missing mode falls back to cardinal.
  for (const auto& a : named) {
    if (a.name == "exact" && !exact) exact = a.text;
    if (a.name == "mode" && !mode) mode = a.text;
  }
  std::string mode_text = mode ? *mode : "cardinal";
  auto norm = normalize_decimal_literal(*value);
  if (!norm) return std::nullopt;
  if (exact) {
    std::string_view list = *exact;
    size_t pos = 0;
    for (;;) {
      size_t comma = list.find(',', pos);
      std::string_view entry = list.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
      size_t colon = entry.find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      // Keys are compared in normalized form, so the key 1.0 matches the value 1. A key that is
      // not canonical is passed over, while an entry without a colon ends the selection with
      // nothing.
      auto key = normalize_decimal_literal(entry.substr(0, colon));
      if (key && *key == *norm) return std::string(entry.substr(colon + 1));
      if (comma == std::string_view::npos) break;
      pos = comma + 1;
    }
  }
  // Parsed from the original text and not from norm, because 1.0 has v 1 and 1 has v 0, and a
  // condition may tell them apart.
  auto d = parse_exact_decimal(*value);
  if (!d) return std::nullopt;
  const PluralRules* rules;
  // The mode is checked after the exact list, so an exact match wins even beside an unknown mode.
  if (mode_text == "ordinal")
    rules = &ordinal;
  else if (mode_text == "cardinal")
    rules = &cardinal;
  else
    return std::nullopt;
  return std::string(plural_category(*rules, plural_operands(d.value())));
}

}  // namespace nv::locale

namespace nv::locale {

namespace {

// A canonical decimal in the parts of its normalized literal: the sign
// (none for zero), the integer digits and the fraction digits without
// trailing zeros.  False for text that is not canonical.
struct DecimalParts {
  bool negative = false;
  // Views into the text given to decimal_parts, which must outlive them. fraction keeps its
  // trailing zeros for v and f; trimmed lacks them, for w, t and comparisons.
  std::string_view integer, fraction, trimmed;
};

bool decimal_parts(std::string_view text, DecimalParts& d) {
  if (!is_canonical_decimal(text)) return false;
  d.negative = text[0] == '-';
  if (d.negative) text.remove_prefix(1);
  size_t point = text.find('.');
  d.integer = text.substr(0, point);
  d.fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  d.trimmed = d.fraction;
  while (!d.trimmed.empty() && d.trimmed.back() == '0') d.trimmed.remove_suffix(1);
  // Zero loses its sign, as in normalize_decimal_literal, so -0.0 matches 0.
  if (d.integer == "0" && d.trimmed.empty()) d.negative = false;
  return true;
}

// Leaves out fraction, where 1.50 and 1.5 differ although they are the same value.
bool same_normalized(const DecimalParts& a, const DecimalParts& b) {
  return a.negative == b.negative && a.integer == b.integer && a.trimmed == b.trimmed;
}

std::string_view without_leading_zeros(std::string_view s) {
  size_t nz = s.find_first_not_of('0');
  return nz == std::string_view::npos ? std::string_view() : s.substr(nz);
}

}  // namespace

// Takes the steps of nuvio_plural in the same order but on views, without building normalized
// strings. `out` is appended to right before a true return, so a false return leaves it unchanged.
bool nuvio_plural_into(const PluralRules& cardinal, const PluralRules& ordinal, std::string_view value,
                       const std::string_view* exact, const std::string_view* mode, std::string& out) {
  if (value.size() > 64) return false;
  DecimalParts norm;
  if (!decimal_parts(value, norm)) return false;
  if (exact) {
    std::string_view list = *exact;
    size_t pos = 0;
    for (;;) {
      size_t comma = list.find(',', pos);
      std::string_view entry = list.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
      size_t colon = entry.find(':');
      if (colon == std::string_view::npos) return false;
      DecimalParts key;
      if (decimal_parts(entry.substr(0, colon), key) && same_normalized(key, norm)) {
        out += entry.substr(colon + 1);
        return true;
      }
      if (comma == std::string_view::npos) break;
      pos = comma + 1;
    }
  }
  const PluralRules* rules = &cardinal;
  if (mode) {
    if (*mode == "ordinal") rules = &ordinal;
    else if (*mode != "cardinal") return false;
  }
  // The operands of the absolute value, as plural_operands gives them for
  // the value's exact decimal.
  PluralOperands ops;
  // For -1.50 the sign plays no part: i is "1", v 2, w 1, f "50" and t "5".
  ops.i = without_leading_zeros(norm.integer);
  ops.v = norm.fraction.size();
  ops.w = norm.trimmed.size();
  ops.f = without_leading_zeros(norm.fraction);
  ops.t = without_leading_zeros(norm.trimmed);
  ops.fraction_nonzero = !ops.f.empty();
  out += plural_category(*rules, ops);
  return true;
}

}  // namespace nv::locale

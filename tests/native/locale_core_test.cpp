// Native tests of the locale cores: the strict parser and writer, the
// exact decimal, the input parser on synthetic symbols, and the en tables
// of the formatters.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "locale/data.h"
#include "locale/decimal.h"
#include "locale/locale_id.h"
#include "locale/number_format.h"
#include "locale/number_parse.h"
#include "locale/plural.h"
#include "locale/text_format.h"
#include "locale/time_zone.h"

namespace nv::locale {
namespace {

// The table puts both outcomes in one column: a parsed locale is compared as canonical text, a
// refused one as its error text. Canonical form fixes the letter case and sorts extension keys, so
// ca moves before nu. After x the rest is private, so the u in en-x-a-u-b opens no extension.
TEST(LocaleParser, ErrorKindsAndCanonicalForm) {
  struct Case {
    const char* text;
    const char* out;  // canonical form, or the error text
  } cases[] = {
      {"EN-latn-us", "en-Latn-US"},
      {"en-u-nu-latn-ca-buddhist", "en-u-ca-buddhist-nu-latn"},
      {"en-x-a-u-b", "en-x-a-u-b"},
      {"en_US", "The given language subtag is invalid"},
      {"root", "The given language subtag is invalid"},
      {"en-", "Invalid subtag"},
      {"en--US", "Invalid subtag"},
      {"en-u", "Invalid extension"},
      {"en-u-ca-buddhist-u-nu-latn", "Duplicated extension"},
  };
  for (const Case& c : cases) {
    auto r = parse_locale(c.text);
    std::string got = r ? write_locale(r.value()) : std::string(locale_error_text(r.error()));
    EXPECT_EQ(got, c.out) << c.text;
  }
}

// An alias may add a subtag: sh becomes sr-Latn. An empty text gets a message of its own.
TEST(LocaleParser, Aliases) {
  EXPECT_EQ(canonicalize_locale("sh").value(), "sr-Latn");
  EXPECT_EQ(canonicalize_locale("iw-IL").value(), "he-IL");
  EXPECT_EQ(canonicalize_locale("").error(), "locale must not be empty");
  EXPECT_STREQ(locale_direction("und-IL").value(), "rtl");
  // A locale without a known direction is a success holding a null pointer, not an error, so
  // callers have to check the pointer too.
  EXPECT_EQ(locale_direction("und").value(), nullptr);
}

// A digit must follow the point unless an exponent does: 1.e5 is accepted and 5. is not. An
// exponent may not carry a plus sign. plain_text never uses an exponent and keeps the sign of
// zero.
TEST(ExactDecimal, GrammarAndArithmetic) {
  EXPECT_EQ(parse_exact_decimal("1.5e3").value().plain_text(), "1500");
  EXPECT_EQ(parse_exact_decimal("-0").value().plain_text(), "-0");
  EXPECT_EQ(parse_exact_decimal(".5").value().plain_text(), "0.5");
  EXPECT_EQ(parse_exact_decimal("1.e5").value().plain_text(), "100000");
  for (const char* bad : {"5.", "e5", "1e", "1e+5", "+", "", "1e5e1", "1e-"})
    EXPECT_EQ(parse_exact_decimal(bad).error(), DecimalParseError::Syntax) << bad;
  // The grammar is fine here, the exponent is too large; that is a different error from bad
  // syntax.
  EXPECT_EQ(parse_exact_decimal("1e99999").error(), DecimalParseError::Limit);

  // Multiplying by a power of ten moves the point and keeps the trailing zeros: 0.2500 becomes
  // 25.00, not 25.
  ExactDecimal d = parse_exact_decimal("0.2500").value();
  ASSERT_TRUE(multiply_pow10(d, 2));
  EXPECT_EQ(d.plain_text(), "25.00");
  // scale_positions moves the point but keeps the leading zero as a digit, so 0.50 becomes 05.0.
  // For -0 it appends zeros and gives -000.
  d = decimal_from_plain("0.50");
  ASSERT_TRUE(scale_positions(d, 1));
  EXPECT_EQ(d.plain_text(), "05.0");
  d = decimal_from_plain("-0");
  ASSERT_TRUE(scale_positions(d, 2));
  EXPECT_EQ(d.plain_text(), "-000");
  // Ties round away from zero. In 9.995 the carry runs through all the nines and adds an integer
  // digit; -2.5 becomes -3.
  d = decimal_from_plain("9.995");
  round_to_fraction(d, 2);
  EXPECT_EQ(d.plain_text(), "10.00");
  d = decimal_from_plain("-2.5");
  round_to_fraction(d, 0);
  EXPECT_EQ(d.plain_text(), "-3");
}

// Symbols for grouping by three digits and then by twos, as in 12,34,567. The tests below take a
// copy and change one or two fields, so each refusal can be traced to that change.
LocaleNumberSymbols indian() {
  LocaleNumberSymbols s;
  s.decimal = ".";
  s.grouping = ",";
  s.minus_prefix = "-";
  s.plus_prefix = "+";
  s.numbering_system = "latn";
  // The digits are plain ASCII, in ascending order from 0.
  for (int k = 0; k < 10; ++k) s.digits[static_cast<size_t>(k)] = static_cast<char32_t>('0' + k);
  s.primary_group = 3;
  s.secondary_group = 2;
  return s;
}

TEST(NumberInput, GroupSizes) {
  LocaleNumberSymbols s = indian();
  EXPECT_EQ(write_number_parse_json(parse_localized_number(s, "12,34,567")),
            R"({"state":"valid","value":"1234567","error":null})");
  // After the last group of three the groups have two digits, so a leading group of 123 is too
  // long.
  EXPECT_STREQ(parse_localized_number(s, "123,456").error, "wrong_leading_group");
  EXPECT_EQ(*parse_localized_number(s, "1,234").value, "1234");
  // A primary group of 0 turns grouping off: a separator is refused, while the same digits without
  // one are read.
  s.primary_group = 0;
  EXPECT_STREQ(parse_localized_number(s, "1,234").error, "grouping_not_allowed");
  EXPECT_EQ(*parse_localized_number(s, "1234").value, "1234");
}

TEST(NumberInput, LocalizedSignsFirst) {
  LocaleNumberSymbols s = indian();
  s.minus_prefix = "\xE2\x88\x92";  // U+2212
  // The literal is split before the 5, because a hex escape would otherwise take the 5 as another
  // digit. The value comes back with an ASCII minus whatever sign the locale uses.
  EXPECT_EQ(*parse_localized_number(s, "\xE2\x88\x92" "5").value, "-5");
  // The ASCII minus is accepted even when the locale's own sign is another character.
  EXPECT_EQ(*parse_localized_number(s, "-5").value, "-5");
  // With an empty prefix the sign is looked for after the number, and it still ends up in front of
  // the value.
  s.minus_prefix = "";
  s.minus_suffix = "-";
  EXPECT_EQ(*parse_localized_number(s, "5-").value, "-5");
}

// The one-pass road of the number input decides exactly as the general
// road: random texts over each locale's own characters (digits, both
// separators, signs, stray bytes), read with and without the locale's
// plain form.
TEST(NumberInput, OnePassRoadAgreesWithTheGeneralRoad) {
  // A fixed seed, so a failing text comes up again on the next run.
  std::mt19937 rng(18);
  for (const char* tag : {"en", "de", "fr", "hi", "ar-EG", "fa", "bn", "de-CH", "en-u-nu-thai", "my", "sv",
                          "en-u-nu-arab", "en-u-nu-arabext", "fa-u-nu-thai"}) {
    auto f = build_decimal_formatter(parse_locale(tag).value());
    ASSERT_TRUE(f) << tag;
    const LocaleNumberSymbols& sy = f.value().symbols();
    const PlainInputForm& form = f.value().data->plain_input;
    // Without a usable form the comparison below would not reach the one-pass road.
    EXPECT_TRUE(form.usable) << tag;
    // Besides the locale's symbols there are ASCII signs and digits, which need not be the
    // locale's own, and the single bytes D9 and A0, which are broken UTF-8 when they stand alone.
    std::vector<std::string> pieces = {sy.decimal, sy.grouping, sy.minus_prefix, sy.plus_prefix, "-", "+", "1", "9",
                                       "0", "\xD9", "\xA0", " ", "e"};
    for (int k = 0; k < 10; ++k) pieces.push_back(f.value().data->digit_text[k]);
    // Twelve more random digits shift the odds towards digits, so that more of the texts look like
    // numbers.
    for (int k = 0; k < 12; ++k) pieces.push_back(f.value().data->digit_text[rng() % 10]);
    for (int round = 0; round < 4000; ++round) {
      std::string text;
      // Zero to eleven pieces, so the empty text is among the inputs.
      size_t n = rng() % 12;
      for (size_t k = 0; k < n; ++k) text += pieces[rng() % pieces.size()];
      // Each third text is replaced by a number the locale's own formatter wrote. Random pieces
      // seldom form correct grouping, and this makes sure that accepted texts are compared as
      // well.
      if (round % 3 == 0) text = f.value().format(decimal_from_plain(std::to_string(rng() % 100000000) + "." +
                                                                     std::to_string(rng() % 1000)));
      // one_pass starts with an x to show that the reader appends to its output and leaves what is
      // there. The last check of the round therefore expects x followed by the general result, for
      // refused texts too.
      std::string general, one_pass = "x";
      ParseStatus a = read_localized_number(sy, text, general);
      ParseStatus b = read_localized_number(sy, text, one_pass, &form);
      ASSERT_EQ(a.state, b.state) << tag << " " << text;
      // A null error is turned into an empty text first, as a std::string must not be built from a
      // null pointer.
      ASSERT_EQ(a.error ? std::string(a.error) : "", b.error ? std::string(b.error) : "") << tag << " " << text;
      ASSERT_EQ("x" + general, one_pass) << tag << " " << text;
    }
  }
}

// Only digit sets of ten consecutive characters sharing all but their
// last byte, and single-character separators, take the one-pass road.
TEST(NumberInput, PlainFormNeedsSimpleSymbols) {
  LocaleNumberSymbols s = indian();
  EXPECT_TRUE(plain_input_form(s).usable);
  // No grouping separator at all is simple enough; two characters, a separator equal to the
  // decimal one and a digit as separator are not.
  s.grouping = "";
  EXPECT_TRUE(plain_input_form(s).usable);
  s.grouping = "ab";
  EXPECT_FALSE(plain_input_form(s).usable);
  s.grouping = ".";
  EXPECT_FALSE(plain_input_form(s).usable);
  s.grouping = "7";
  EXPECT_FALSE(plain_input_form(s).usable);
  // Starts again from fresh symbols, so that the digit set is the only thing wrong in the next
  // check.
  s = indian();
  s.digits[4] = U'x';
  EXPECT_FALSE(plain_input_form(s).usable);
  s = indian();
  // Digits 0 to 4 take one byte in UTF-8, and digit 5 is U+0080, the first to take two, so the ten
  // no longer share all but their last byte.
  for (int k = 0; k < 10; ++k) s.digits[static_cast<size_t>(k)] = static_cast<char32_t>(0x7B + k);  // crosses U+0080
  EXPECT_FALSE(plain_input_form(s).usable);
  s = indian();
  std::string v;
  // A null form means the general road, which must read the text by itself.
  EXPECT_EQ(read_localized_number(s, "12,34,567.5", v, nullptr).error, nullptr);
  EXPECT_EQ(v, "1234567.5");
  // Four-byte digits (U+1D7CE-U+1D7D7) take the one-pass road too.
  for (int k = 0; k < 10; ++k) s.digits[static_cast<size_t>(k)] = static_cast<char32_t>(0x1D7CE + k);
  PlainInputForm form = plain_input_form(s);
  ASSERT_TRUE(form.usable);
  // The size counts the bytes of one digit, not characters.
  EXPECT_EQ(form.digit_size, 4);
  // The three texts are 1,234.9 in these digits, then 1,2 with a group that is too short, then an
  // ASCII 1 that is not one of the digits of s.
  for (std::string text : {"\xF0\x9D\x9F\x8F,\xF0\x9D\x9F\x90\xF0\x9D\x9F\x91\xF0\x9D\x9F\x92.\xF0\x9D\x9F\x97",
                           "\xF0\x9D\x9F\x8F,\xF0\x9D\x9F\x90", "1"}) {
    std::string general, one_pass;
    ParseStatus a = read_localized_number(s, text, general);
    ParseStatus b = read_localized_number(s, text, one_pass, &form);
    EXPECT_EQ(a.state, b.state) << text;
    EXPECT_EQ(general, one_pass) << text;
  }
  std::string bold;
  read_localized_number(s, "\xF0\x9D\x9F\x8F,\xF0\x9D\x9F\x90\xF0\x9D\x9F\x91\xF0\x9D\x9F\x92", bold, &form);
  // The value is given in ASCII digits, whatever digits the input used.
  EXPECT_EQ(bold, "1234");
}

// The lock-free table of the per-call roads: the first value kept for a
// key wins and stays where it is, long keys and a full table keep nothing,
// and threads racing on the same keys all see one value per key.
TEST(KeptTable, KeepsFirstValuesAndStaysBounded) {
  auto table = std::make_unique<KeptTable<std::string>>();
  // put returns the address of the value that is kept, or null when nothing can be kept.
  const std::string* a = table->put("en", "first");
  ASSERT_NE(a, nullptr);
  // A second put for the same key returns the address of the first value and drops its own.
  EXPECT_EQ(table->put("en", "second"), a);
  EXPECT_EQ(*table->find("en"), "first");
  // Keys match as a whole: e is not found although en is there, and neither is the empty key.
  EXPECT_EQ(table->find("e"), nullptr);
  EXPECT_EQ(table->find(""), nullptr);
  // Keys may have up to 64 bytes; one more and the value is not kept.
  EXPECT_EQ(table->put(std::string(65, 'x'), "long"), nullptr);
  EXPECT_NE(table->put(std::string(64, 'x'), "limit"), nullptr);
  // Two entries are present already, so the table fills before this loop ends and its last puts
  // keep nothing.
  for (size_t k = 0; k < KeptTable<std::string>::kMaxEntries; ++k) table->put("k" + std::to_string(k), "v");
  EXPECT_EQ(table->put("one more", "v"), nullptr);
  EXPECT_EQ(table->find("one more"), nullptr);
  // Filling the table must not move earlier entries, since callers hold on to the addresses they
  // were given.
  EXPECT_EQ(table->find("en"), a);
  EXPECT_EQ(*table->find("k17"), "v");

  // A new table for the race, because the first one is full.
  auto shared = std::make_unique<KeptTable<std::string>>();
  std::vector<std::thread> threads;
  std::vector<std::vector<const std::string*>> seen(4);
  for (size_t t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Each thread offers its own number as the value, so two kept values for a key would differ.
      // The addresses go to a vector used by this thread alone, which needs no lock.
      for (int k = 0; k < 500; ++k) seen[t].push_back(shared->put("key" + std::to_string(k), std::to_string(t)));
    });
  // The vectors may be read only after all threads have ended.
  for (auto& th : threads) th.join();
  for (int k = 0; k < 500; ++k) {
    const std::string* kept = shared->find("key" + std::to_string(k));
    ASSERT_NE(kept, nullptr);
    // Whichever thread came first, all four must have been handed the address that find gives now.
    for (size_t t = 0; t < 4; ++t) EXPECT_EQ(seen[t][static_cast<size_t>(k)], kept);
  }
}

// Every cardinal and ordinal rule set of the data selects with its
// conditions read once exactly as with their texts read on each use, over
// random exact decimals (long integer parts and fractions included) and
// malformed conditions.
TEST(Plural, CompiledRulesAgreeWithTheirTexts) {
  std::mt19937 rng(1801);
  auto random_decimal = [&] {
    std::string text;
    // About one draw in four allows up to 24 digits, more than a 64-bit integer holds; the others
    // stay within 4, where most rules make their distinctions.
    size_t int_len = 1 + rng() % (rng() % 4 == 0 ? 24 : 4);
    // The first digit is nonzero at least two times in three, which still leaves numbers with
    // leading zeros.
    for (size_t k = 0; k < int_len; ++k) text += static_cast<char>('0' + (k == 0 && rng() % 3 ? 1 + rng() % 9 : rng() % 10));
    if (rng() % 2) {
      text += '.';
      size_t frac_len = 1 + rng() % 4;
      // Fraction digits are mostly zeros, because rules tell 1.0 and 1.50 from 1 and 1.5 by their
      // trailing zeros.
      for (size_t k = 0; k < frac_len; ++k) text += static_cast<char>('0' + (rng() % 3 ? 0 : rng() % 10));
    }
    return parse_exact_decimal(text).value();
  };
  size_t sets = 0;
  for (const char* prefix : {"pc/", "po/"}) {
    for (const auto& [key, value] : global_records_with_prefix(prefix)) {
      auto texts = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
      for (auto [cat, cond] : split_named_items(value)) texts->emplace_back(std::string(cat), std::string(cond));
      // A null second member means that the conditions are read from the texts on each use. Both
      // rule sets share the same texts, so a difference can only come from the way they are read.
      PluralRules read_each_time{texts, nullptr};
      PluralRules compiled = compile_plural_rules(texts);
      ++sets;
      for (int round = 0; round < 300; ++round) {
        PluralOperands ops = plural_operands(random_decimal());
        ASSERT_STREQ(plural_category(read_each_time, ops), plural_category(compiled, ops)) << key;
      }
    }
  }
  // Guards against an empty data set, for which the loops above would run no comparison and still
  // pass.
  EXPECT_GT(sets, 200u);
  // A dangling and, an unknown operand, a remainder by zero and extra words at the end. No
  // particular category is expected for them, only the same one from both ways of reading.
  auto odd = std::make_shared<std::vector<std::pair<std::string, std::string>>>(
      std::vector<std::pair<std::string, std::string>>{{"one", "i = 1 and"}, {"two", "x = 2"}, {"few", "n % 0 = 1"},
                                                       {"many", "i = 5 extra"}, {"zero", "n != 0..2 or v = 0"}});
  PluralRules odd_each{odd, nullptr}, odd_compiled = compile_plural_rules(odd);
  for (const char* text : {"1", "2", "5", "0", "3.5", "12345678901234567890123", "0.0"}) {
    PluralOperands ops = plural_operands(parse_exact_decimal(text).value());
    EXPECT_STREQ(plural_category(odd_each, ops), plural_category(odd_compiled, ops)) << text;
  }
  // An integer part beyond 64 bits is larger than every bound (2^64 + 1
  // is not 1).
  auto english = std::make_shared<std::vector<std::pair<std::string, std::string>>>(
      std::vector<std::pair<std::string, std::string>>{{"one", "i = 1 and v = 0"}});
  // 18446744073709551617 is 2^64 + 1, which wraps to 1 in 64 bits and would then wrongly select
  // "one".
  PluralOperands big = plural_operands(parse_exact_decimal("18446744073709551617").value());
  EXPECT_STREQ(plural_category(compile_plural_rules(english), big), "other");
  EXPECT_STREQ(plural_category(PluralRules{english, nullptr}, big), "other");
}

TEST(Formatters, EnglishTables) {
  EXPECT_EQ(format_number_core("en", "n", "1234567.891").value(), "1,234,567.891");
  EXPECT_EQ(format_percent_core("en", "p", "-0.25").value(), "-25%");
  // The tie is rounded away from zero to two digits, and the minus stands before the currency
  // sign.
  EXPECT_EQ(format_currency_core("en", "c", "-0.005", "USD").value(), "-$0.01");
  // The yen has no fraction digits, so 1234.5 is rounded up to 1,235.
  EXPECT_EQ(format_currency_core("en", "c", "1234.5", "JPY").value(), "\xC2\xA5" "1,235");
  EXPECT_EQ(format_unit_core("en", "u", UnitWidth::Long, "1", "kilometer").value(), "1 kilometer");
  // The sign of zero picks the direction: -0 is in the past.
  EXPECT_EQ(format_relative_time_core("en", "r", "-0", "day").value(), "0 days ago");
  EXPECT_EQ(format_list_core("en", "l", ListKind::Or, ListLength::Wide, {"a", "b", "c"}).value(), "a, b, or c");
  EXPECT_EQ(format_number_core("en", "n", "x").error().code, std::string("I18N_FORMAT_NUMBER_VALUE"));
}

TEST(Plural, SelectorAndOperands) {
  auto id = parse_locale("en").value();
  PluralRules card = load_plural_rules(id, false).value();
  PluralRules ord = load_plural_rules(id, true).value();
  // Selection depends on the text, not just on the number: the written fraction digit in 1.0 makes
  // English choose "other", where 1 would be "one".
  EXPECT_EQ(*nuvio_plural(card, ord, true, std::string("1.0"), {}), "other");
  EXPECT_EQ(*nuvio_plural(card, ord, true, std::string("23"), {{"mode", std::string("ordinal")}}), "few");
  // An option name that is not known gives no result at all, instead of being ignored.
  EXPECT_FALSE(nuvio_plural(card, ord, true, std::string("1"), {{"type", std::string("x")}}));
  // The trailing zero tells the operands apart: those that keep it give 3 and 230, those that drop
  // it give 2 and 23.
  PluralOperands ops = plural_operands(decimal_from_plain("1.230"));
  EXPECT_EQ(ops.i, "1");
  EXPECT_EQ(ops.v, 3u);
  EXPECT_EQ(ops.w, 2u);
  EXPECT_EQ(ops.f, "230");
  EXPECT_EQ(ops.t, "23");
}

// The in-place selector against the general one: the same key, or false
// exactly where the general one gives nothing (and for long values, which
// it leaves to the general one).
TEST(Plural, InPlaceSelectorAgrees) {
  // Next to ordinary numbers there are spellings on the edge of the grammar, such as 1. and 01,
  // and texts that are no numbers. Only the last entry is longer than 64 bytes.
  const char* values[] = {"0",     "1",    "-1",   "1.0",  "1.50", "-0",  "-0.00", "0.0", "2",   "3",  "11",
                          "21",    "23",   "101",  "1000000", "0.5", "1.", "01",   "1e3", "",    "-",  "abc",
                          "123456789012345678901234567890", "2.000000000000000000001",
                          "1234567890123456789012345678901234567890123456789012345678901234567890"};
  // A null pointer means that the option is not passed. The empty text in the last entry is
  // passed, and is a different case.
  struct Options {
    const char* exact;
    const char* mode;
  } options[] = {{nullptr, nullptr},         {"0:zero-key", nullptr}, {"1.0:one-key,2:two-key", nullptr},
                 {"-0:neg-zero", nullptr},   {"x", nullptr},           {"0:z,bad", nullptr},
                 {"01:z,1.50:f", nullptr},   {nullptr, "ordinal"},     {nullptr, "cardinal"},
                 {nullptr, "other"},         {"1:k", "other"},         {"", nullptr}};
  for (const char* loc : {"en", "fr", "ru", "ar", "cy"}) {
    auto id = parse_locale(loc).value();
    PluralRules card = load_plural_rules(id, false).value();
    PluralRules ord = load_plural_rules(id, true).value();
    for (const char* value : values) {
      for (const Options& o : options) {
        std::vector<PluralNamedArg> named;
        if (o.exact) named.push_back({"exact", std::string(o.exact)});
        if (o.mode) named.push_back({"mode", std::string(o.mode)});
        auto general = nuvio_plural(card, ord, true, std::string(value), named);
        // Named variables, because the call below takes pointers to the views and they must live
        // until it returns.
        std::string_view exact = o.exact ? o.exact : "", mode = o.mode ? o.mode : "";
        // The leading < shows that the key is appended to what out already holds.
        std::string out = "<";
        bool taken = nuvio_plural_into(card, ord, value, o.exact ? &exact : nullptr, o.mode ? &mode : nullptr, out);
        std::string where = std::string(loc) + " " + value + " " + (o.exact ? o.exact : "-") + " " + (o.mode ? o.mode : "-");
        if (std::string_view(value).size() > 64) {
          // Too long for the in-place form, whatever the general selector says, so the results are
          // not compared.
          EXPECT_FALSE(taken) << where;
          continue;
        }
        // Both must agree on whether there is a result before the texts are compared.
        EXPECT_EQ(taken, general.has_value()) << where;
        if (taken && general) EXPECT_EQ(out, "<" + *general) << where;
      }
    }
  }
}

}  // namespace
}  // namespace nv::locale

namespace nv::locale {
namespace {

// The letter case counts, so A does not find a. The unknown name is quoted in the message with its
// quote and line feed escaped.
TEST(Profiles, LookupByExactBytes) {
  std::map<std::string, int> profiles{{"Z", 1}, {"a", 2}};
  EXPECT_EQ(*lookup_profile(profiles, "number", "a").value(), 2);
  auto missing = lookup_profile(profiles, "percent", "A\"\n");
  ASSERT_FALSE(missing);
  EXPECT_STREQ(missing.error().code, "I18N_FORMAT_PROFILE_UNKNOWN");
  EXPECT_EQ(missing.error().message, "unknown percent format profile \"A\\\"\\n\"");
  // A letter outside ASCII is left as it is in the message.
  EXPECT_EQ(profile_data_error("currency", "c\u00e9", "x").message, "could not construct currency profile \"c\u00e9\": x");
}

// A language without data, such as zz, must still load rules and not fail.
TEST(Plural, BundleRulesLoadForEveryLocale) {
  for (const char* text : {"en", "pt-PT", "kok-Latn", "zz", "und"}) {
    auto rules = load_bundle_plural_rules(parse_locale(text).value(), text);
    ASSERT_TRUE(rules) << text;
  }
}


// The view form of the list formatter writes what the string form writes,
// conjunction variants included.
TEST(LocaleListViews, SameAsOwnedStrings) {
  // The words are chosen for rules that look at the next item: Spanish changes y before hielo and
  // Irene, and o before otro; Hebrew joins differently before a word in another script. The empty
  // list, a single item and a pair have patterns of their own.
  const std::vector<std::vector<std::string>> lists = {
      {}, {"uno"}, {"agua", "hielo"}, {"a", "b", "Irene"}, {"x", "y", "z", "hijo", "otro"}, {"שלום", "abc", "דג"}};
  for (const char* locale : {"en", "es", "he", "de-CH", "ja"})
    for (ListKind kind : {ListKind::And, ListKind::Or})
      for (ListLength length : {ListLength::Wide, ListLength::Short, ListLength::Narrow})
        for (const auto& owned : lists) {
          // The views point into the strings of lists, which outlive both calls.
          std::vector<std::string_view> views(owned.begin(), owned.end());
          auto a = format_list_core(locale, "l", kind, length, owned);
          auto b = format_list_views_core(locale, "l", kind, length, views);
          ASSERT_TRUE(a && b) << locale;
          EXPECT_EQ(a.value(), b.value()) << locale;
        }
  // A locale that cannot be parsed must fail in both forms with the same message.
  auto bad = format_list_views_core("en_US", "l", ListKind::And, ListLength::Wide, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, format_list_core("en_US", "l", ListKind::And, ListLength::Wide, {}).error().message);
}

}  // namespace
}  // namespace nv::locale

// An instant anywhere in the 64-bit range is read by the zone rules without
// arithmetic past the range (the undefined-behaviour sanitizer build runs
// this), and a rule gives the same state 400 Gregorian years later.
TEST(TimeZones, RulesHoldAcrossTheWholeEpochRange) {
  using nv::locale::posix_rule_state;
  using nv::locale::time_zone_state;
  // The Gregorian calendar repeats after 400 years, which are 146,097 days of 86,400 seconds.
  constexpr int64_t kCycle = int64_t{146097} * 86400;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Different shapes of rule: daylight time within a year and across its end, a daylight offset
  // below the standard one, quoted numeric names, switches at hour 24 and 25, and days given by
  // number instead of by month and week.
  const char* rules[] = {"EST5EDT,M3.2.0,M11.1.0", "AEST-10AEDT,M10.1.0,M4.1.0/3", "IST-1GMT0,M10.5.0,M3.5.0/1",
                         "<-04>4<-03>,M9.1.6/24,M4.1.6/24", "XXX3YYY,J60/25,J300"};
  for (const char* text : rules) {
    auto rule = nv::locale::parse_posix_rule(text);
    ASSERT_TRUE(rule) << text;
    // The values near both ends lie within a day of the limit, where adding an offset or going to
    // the start of a day could overflow.
    for (int64_t t : {kMin, kMin + 1, kMin + 86399, kMax, kMax - 1, kMax - 86399, int64_t{0}, int64_t{-1}}) {
      // Brings t into 0 up to kCycle. The remainder of a negative number is negative or zero in
      // C++, hence the added cycle and the second remainder; -1 becomes kCycle - 1.
      const int64_t r = (t % kCycle + kCycle) % kCycle;
      // Two cycles are added to the reduced instant, which puts it far from both limits and leaves
      // its place in the calendar unchanged.
      const auto a = posix_rule_state(*rule, t), b = posix_rule_state(*rule, r + 2 * kCycle);
      EXPECT_EQ(a.utc_offset, b.utc_offset) << text << " at " << t;
      EXPECT_EQ(a.daylight, b.daylight) << text << " at " << t;
    }
    // A year's switches fall on the same instants of the cycle.
    for (int64_t t = 1'700'000'000; t < 1'700'000'000 + 366 * 86400; t += 3571) {
      // The step of 3,571 seconds is a little under an hour, so the samples drift through the hour
      // and no hour of the year is left out.
      const auto a = posix_rule_state(*rule, t), b = posix_rule_state(*rule, t + 7 * kCycle);
      EXPECT_EQ(a.daylight, b.daylight) << text << " at " << t;
      EXPECT_EQ(a.utc_offset, b.utc_offset) << text << " at " << t;
    }
  }
  for (const char* id : {"America/New_York", "Europe/Dublin", "Australia/Sydney", "America/Santiago", "UTC"}) {
    const int zone = nv::locale::find_time_zone(id);
    // A negative index means that the name was not found, and it must not be passed on.
    ASSERT_GE(zone, 0) << id;
    for (int64_t t : {kMin, kMin + 1, kMax, kMax - 1}) {
      const auto s = time_zone_state(zone, t);
      // At the ends of the range only plausible bounds are checked, not an exact offset: no more
      // than 18 hours either way.
      EXPECT_GE(s.utc_offset, -18 * 3600) << id;
      EXPECT_LE(s.utc_offset, 18 * 3600) << id;
    }
  }
}

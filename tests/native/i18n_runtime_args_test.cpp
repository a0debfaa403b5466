// Typed message arguments: the reader's texts, the literal rules, the
// character sets and the canonical writer.
#include <gtest/gtest.h>

#include "i18n/tagged_args.h"

using namespace nv::i18n;

// An argument may be an object with type and value in either order, or a two-element array with
// the type first. A repeated name is no error: the last text has n as "x" and then as "5", and one
// entry with "5" remains.
TEST(TaggedArgs, ReadsBothFormsAndLaterDuplicateWins) {
  auto empty = read_tagged_args(" {} ");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  for (const char* text : {R"({"n":{"type":"int","value":"5"}})", R"({"n":["int","5"]})",
                           R"({"n":{"value":"5","type":"int"}})", R"({"n":["str","x"],"n":["int","5"]})"}) {
    auto r = read_tagged_args(text);
    ASSERT_TRUE(r.ok()) << text;
    ASSERT_EQ(r->size(), 1u) << text;
    EXPECT_EQ(r->at("n"), (TaggedArg{"int", "5"})) << text;
  }
}

// Each message ends in a position, and the column is that of the character where reading stopped:
// in the first row the bare 5 is character 28. When both fields are missing, type is the one
// reported.
TEST(TaggedArgs, ReaderErrorTexts) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"n":{"type":"int","value":5}})", "invalid type: integer `5`, expected a string at line 1 column 28"},
      {R"({"n":{"type":"int"}})", "missing field `value` at line 1 column 19"},
      {R"({"n":{"value":"5"}})", "missing field `type` at line 1 column 18"},
      {R"({"n":{}})", "missing field `type` at line 1 column 7"},
      {R"({"n":{"type":"int","value":"5","kind":"x"}})",
       "unknown field `kind`, expected `type` or `value` at line 1 column 37"},
      {R"({"n":{"type":"int","type":"str"}})", "duplicate field `type` at line 1 column 25"},
      {R"({"n":["int"]})", "invalid length 1, expected struct TaggedArg with 2 elements at line 1 column 12"},
      {R"({"n":["int","5","x"]})", "trailing characters at line 1 column 17"},
      {R"({"n":5})", "invalid type: integer `5`, expected struct TaggedArg at line 1 column 6"},
      {R"({"n":{"type":"int","value":"5"}} x)", "trailing characters at line 1 column 34"},
      {"[]", "invalid type: sequence, expected a map at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto r = read_tagged_args(c.text);
    // Must stop the test on success, because error() is read next.
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().text(), c.message) << c.text;
  }
}

// Keys come out sorted whatever the insertion order, and type precedes value, so equal maps give
// equal text.
TEST(TaggedArgs, WriterIsCanonicalAndReadsBack) {
  TaggedArgs m;
  m["b"] = {"str", "x"};
  m["a"] = {"int", "1"};
  EXPECT_EQ(write_tagged_args_json(m), R"({"a":{"type":"int","value":"1"},"b":{"type":"str","value":"x"}})");
  EXPECT_EQ(write_tagged_args_json({}), "{}");
  // The length 6 is given explicitly and counts bytes: two control characters, a slash, the two
  // bytes of one accented letter and a backslash.
  m["c\"\n"] = {"str", std::string("\x01\x7f/\xc3\xa9\\", 6)};
  std::string text = write_tagged_args_json(m);
  // Only the escapes up to the first control character are compared as text; the read-back below
  // covers the remaining bytes.
  EXPECT_NE(text.find(R"("c\"\n":{"type":"str","value":"\u0001)"), std::string::npos) << text;
  auto back = read_tagged_args(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), m);
}

// One spelling per integer: no plus sign, leading zero or negative zero. The 25-digit row shows
// that the check works on the text and is not bound to a 64-bit range.
TEST(TaggedArgs, CanonicalIntegers) {
  for (const char* t : {"0", "7", "-7", "1000", "-1234567890123456789012345"}) EXPECT_TRUE(is_canonical_integer(t)) << t;
  // The last entry is a digit one from another script, as only ASCII digits count.
  for (const char* t : {"-0", "00", "007", "+7", "7.0", "1e3", "", "-", "1 ", " 1", "\xd9\xa1"})
    EXPECT_FALSE(is_canonical_integer(t)) << t;
}

// Looser than the integer rule: "-0" and trailing zeros as in "1.50" are kept, but a point needs
// digits on both sides and exponents are refused.
TEST(TaggedArgs, CanonicalDecimals) {
  for (const char* t : {"0", "-0", "0.5", "-0.5", "1.50", "10.0", "123", "-0.0"}) EXPECT_TRUE(is_canonical_decimal(t)) << t;
  for (const char* t : {"01", "00.5", ".5", "5.", "1.2.3", "-", "-.5", "+1", "1,5", "1e5", "", "--1",
                        "\xd9\xa0", "\xef\xbc\x91"})
    EXPECT_FALSE(is_canonical_decimal(t)) << t;
}

TEST(TaggedArgs, DatetimeRuleAndSplit) {
  // "TZ" passes, so the rule looks at the T and the zone at the end and not at whether the date
  // exists. "Z" alone fails for want of a T.
  for (const char* t : {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00+02:00", "2024-05-01T10:00:00-05:00", "TZ"})
    EXPECT_TRUE(satisfies_datetime_rule(t)) << t;
  for (const char* t : {"2024-05-01T10:00:00", "2024-05-01", "", "2024-05-01T10:00:00Z\xc3\xa9", "Z"})
    EXPECT_FALSE(satisfies_datetime_rule(t)) << t;
  // The cut is at the first T, which is dropped; later ones stay in the second half. Text without
  // a T gives no value.
  auto s = split_datetime_argument("aTbTc");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->first, "a");
  EXPECT_EQ(s->second, "bTc");
  EXPECT_FALSE(split_datetime_argument("abc"));
}

TEST(TaggedArgs, SlotShapeAndCharacterSets) {
  // The first text passes because the closing "__" may share an underscore with the prefix
  // "__NUVIO_SLOT_".
  for (const char* t : {"__NUVIO_SLOT__", "__NUVIO_SLOT_x__", "__NUVIO_SLOT___"}) EXPECT_TRUE(has_slot_marker_shape(t)) << t;
  for (const char* t : {"__NUVIO_SLOT_", "__NUVIO_SLOT_x_", "_NUVIO_SLOT_x__", ""}) EXPECT_FALSE(has_slot_marker_shape(t)) << t;
  for (const char* t : {"a\n", "\r", "\x1c", "\x1d", "\x1e", "x\xc2\x85", "\xe2\x80\xa9y"})
    EXPECT_TRUE(contains_paragraph_boundary(t)) << t;
  // U+2028 and the zero-width joiner share their first two bytes with the boundary U+2029, so the
  // third byte has to be compared as well.
  for (const char* t : {"\xe2\x80\xa8", "\x0b", "\x0c", "\t", "\xc2\xa0", "\xe2\x80\x8d", "plain"})
    EXPECT_FALSE(contains_paragraph_boundary(t)) << t;
  for (char32_t c : {0x0A, 0x0D, 0x1C, 0x1D, 0x1E, 0x85, 0x2029}) EXPECT_TRUE(is_paragraph_boundary(c));
  EXPECT_FALSE(is_paragraph_boundary(0x2028));
}

TEST(TaggedArgs, NameSets) {
  auto ok = read_name_set(R"( ["link","link","a"] )");
  ASSERT_TRUE(ok.ok());
  // Duplicates merge and names are sorted. The braces are a display form for messages: the reader
  // takes a JSON array and refuses "{}", as the last check shows.
  EXPECT_EQ(write_quoted_name_set(ok.value()), R"({"a", "link"})");
  EXPECT_EQ(write_quoted_name_set(std::set<std::string>{}), "{}");
  EXPECT_EQ(write_quoted_name_set(std::set<std::string>{"q\"\t\\"}), R"({"q\"\t\\"})");
  for (const char* t : {"{}", R"(["link", 5])", "[] x", ""}) EXPECT_FALSE(read_name_set(t).ok()) << t;
}

/*
 * Checks the JSON reader and writer against exact texts: error messages with their positions,
 * integer and float kinds, nesting limits, string escapes and the question whether a text is just
 * what the writer would produce. The table tests go through two helpers, one reading a fixed
 * record and one reading arbitrary JSON, which turn success into "ok" and failure into the error
 * text, so one string comparison covers both. Later tests drive a Reader directly, because they
 * ask it for its offset or its written-form note after the value has been read.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "json/reader.h"
#include "json/writer.h"

using namespace nv::json;

namespace {

// A record of three integer kinds, with the optional third field.
constexpr std::array<FieldSpec, 3> kIntFields = {{
    {"a", Presence::Required}, {"b", Presence::Required}, {"c", Presence::Optional}}};
// The final true makes an unknown field an error. The spec in DeepSkippedValueOutsideBudget passes
// false there, and its unknown field is skipped instead.
constexpr RecordSpec kInts{"struct Ints", kIntFields, true};

struct Ints {
  uint32_t a = 0;
  int32_t b = 0;
  // The reader's messages call this 64-bit kind usize.
  uint64_t c = 0;
};

// Only the outcome is returned, not the numbers read.
std::string read_ints(std::string_view text) {
  Ints v;
  Error e;
  bool ok = read_document(text, [&](Reader& r) {
    // The callback receives the index of the field in kIntFields, whatever the order in the text,
    // and has to consume exactly that field's value. It returns false to stop with the error
    // already set by the reader.
    return r.read_record(kInts, [&](size_t i, Reader& in) {
      if (i == 0) return in.read_u32(v.a);
      if (i == 1) return in.read_i32(v.b);
      // Field c may be null. read_null reports through its argument whether a null was taken,
      // while its return value tells whether reading went well; without a null the number is still
      // unread and goes to read_u64.
      bool null = false;
      if (!in.read_null(null)) return false;
      return null || in.read_u64(v.c);
    });
  }, e);
  return ok ? "ok" : e.text();
}

// read_content takes a value of whatever type, so only syntax and limits can fail here.
std::string read_any(std::string_view text) {
  Content c;
  Error e;
  bool ok = read_document(text, [&](Reader& r) { return r.read_content(c); }, e);
  return ok ? "ok" : e.text();
}

}  // namespace

TEST(JsonReader, SyntaxTexts) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"1e-400", "ok"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[,1]", "expected value at line 1 column 2"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}\nx", "trailing characters at line 2 column 1"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
      {"\"\\ud83d\\ude00\"", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_any(c.in), c.out) << c.in;
}

// 127 open arrays are allowed. The 128th bracket is refused at its own position, column 128,
// before any closing bracket is seen.
TEST(JsonReader, NestingBudget) {
  std::string ok(127, '[');
  ok += std::string(127, ']');
  EXPECT_EQ(read_any(ok), "ok");
  std::string bad(128, '[');
  bad += std::string(128, ']');
  EXPECT_EQ(read_any(bad), "recursion limit exceeded at line 1 column 128");
}

// Wrong kind and wrong range have different messages. -1 for a u32 is an integer with an invalid
// value, but -0 and whole numbers beyond 64 bits are read as floating point, so
// 18446744073709551616, which is 2^64, is an invalid type. Duplicate and unknown fields are
// reported after the key and the spaces behind it, before the colon. As an array the record needs
// all three elements, although c may be left out of an object.
TEST(JsonReader, IntegerKinds) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"{\"a\":1,\"b\":-1}", "ok"},
      {"{\"a\":-0,\"b\":1}", "invalid type: floating point `-0.0`, expected u32 at line 1 column 7"},
      {"{\"a\":1.5,\"b\":1}", "invalid type: floating point `1.5`, expected u32 at line 1 column 8"},
      {"{\"a\":-1,\"b\":1}", "invalid value: integer `-1`, expected u32 at line 1 column 7"},
      {"{\"a\":4294967296,\"b\":1}", "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
      {"{\"a\":18446744073709551616,\"b\":1}",
       "invalid type: floating point `1.8446744073709552e19`, expected u32 at line 1 column 25"},
      {"{\"a\":1e400,\"b\":1}", "number out of range at line 1 column 10"},
      {"{\"a\":01,\"b\":1}", "invalid number at line 1 column 7"},
      {"{\"a\":1,\"b\":-0}", "invalid type: floating point `-0.0`, expected i32 at line 1 column 13"},
      {"{\"a\":1,\"b\":4294967296}", "invalid value: integer `4294967296`, expected i32 at line 1 column 21"},
      {"{\"a\":1,\"b\":-2147483649}", "invalid value: integer `-2147483649`, expected i32 at line 1 column 22"},
      {"{\"a\":1,\"b\":-2147483648}", "ok"},
      {"{\"a\":1,\"b\":1,\"c\":-1}", "invalid value: integer `-1`, expected usize at line 1 column 19"},
      {"{\"a\":1,\"b\":1,\"c\":18446744073709551615}", "ok"},
      {"{\"a\":1,\"b\":1,\"c\":1234567890123456789}", "ok"},
      {"{\"a\":1,\"b\":1,\"c\":0}", "ok"},
      {"{\"a\":1,\"b\":1,\"c\":00}", "invalid number at line 1 column 19"},
      {"{\"a\":1,\"b\":1,\"c\":0.5}", "invalid type: floating point `0.5`, expected usize at line 1 column 20"},
      {"{\"a\":1,\"b\":1,\"c\":12e1}", "invalid type: floating point `120.0`, expected usize at line 1 column 21"},
      {"{\"a\":1,\"b\":1,\"c\":18446744073709551616}",
       "invalid type: floating point `1.8446744073709552e19`, expected usize at line 1 column 37"},
      {"{\"a\":1,\"b\":1,\"c\":1e-7}", "invalid type: floating point `1e-07`, expected usize at line 1 column 21"},
      {"{\"a\":1,\"b\":1,\"c\":1950.0}", "invalid type: floating point `1950.0`, expected usize at line 1 column 23"},
      {"{\"a\":\"x\\\"\\n\"}", "invalid type: string \"x\\\"\\n\", expected u32 at line 1 column 12"},
      {"{\"a\":[1]}", "invalid type: sequence, expected u32 at line 1 column 6"},
      {"{\"a\":true}", "invalid type: boolean `true`, expected u32 at line 1 column 9"},
      {"{\"a\":null}", "invalid type: null, expected u32 at line 1 column 9"},
      {"{}", "missing field `a` at line 1 column 2"},
      {"{\"a\":1}", "missing field `b` at line 1 column 7"},
      {"{\"a\":1 , \"a\" :2}", "duplicate field `a` at line 1 column 13"},
      {"{\"z\"  :1}", "unknown field `z`, expected one of `a`, `b`, `c` at line 1 column 6"},
      {"[1]", "invalid length 1, expected struct Ints with 3 elements at line 1 column 3"},
      {"[1,2]", "invalid length 2, expected struct Ints with 3 elements at line 1 column 5"},
      {"[1,2,null]", "ok"},
      {"[1,2,null,4]", "trailing characters at line 1 column 11"},
      {"[1,2,null,]", "trailing comma at line 1 column 11"},
      {"5", "invalid type: integer `5`, expected struct Ints at line 1 column 1"},
      {"\"s\"", "invalid type: string \"s\", expected struct Ints at line 1 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_ints(c.in), c.out) << c.in;
}

// A whole number keeps its .0 so that it still reads as a float. Exponent form begins at 1e16, and
// small values stay plain at least down to 0.0001. Negative exponents have at least two digits, as
// in 1e-07, and positive ones carry no plus sign.
TEST(JsonReader, FloatRendering) {
  EXPECT_EQ(render_float(1950.0), "1950.0");
  EXPECT_EQ(render_float(1.5), "1.5");
  EXPECT_EQ(render_float(1e-7), "1e-07");
  EXPECT_EQ(render_float(18446744073709551616.0), "1.8446744073709552e19");
  EXPECT_EQ(render_float(1e16), "1e16");
  EXPECT_EQ(render_float(0.0001), "0.0001");
  EXPECT_EQ(render_float(123456789012345680.0), "1.2345678901234568e17");
  EXPECT_EQ(render_float(-2.5e-300), "-2.5e-300");
}

TEST(JsonWriter, Escapes) {
  std::string out;
  // The length counts bytes: nine up to the tab, three for 01, 1b and 7f, and three for the last
  // character, 15 in all. The slash, 7f and the three-byte character are written unescaped.
  write_string(out, std::string("a\"\\/\b\f\n\r\t\x01\x1b\x7f\xe2\x80\xa8", 15));
  EXPECT_EQ(out, "\"a\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001b\x7f\xe2\x80\xa8\"");
}

// A million nested arrays under an unknown field are skipped without touching the limit of 127, so
// skipping cannot recurse once per level. Reading a afterwards shows that the cursor stands right
// behind the skipped value.
TEST(JsonReader, DeepSkippedValueOutsideBudget) {
  static constexpr std::array<FieldSpec, 1> f = {{{"a", Presence::Required}}};
  static constexpr RecordSpec spec{"struct A", f, false};
  std::string text = "{\"skip\":" + std::string(1000000, '[') + std::string(1000000, ']') + ",\"a\":1}";
  uint32_t a = 0;
  Error e;
  bool ok = read_document(text, [&](Reader& r) {
    // The spec has a single field, so the index is not looked at.
    return r.read_record(spec, [&](size_t, Reader& in) { return in.read_u32(a); });
  }, e);
  EXPECT_TRUE(ok) << e.text();
  EXPECT_EQ(a, 1u);
}

// Strings are scanned a word at a time, when read and when written: every
// stop byte, at every offset of a word, ends the plain run where it stands.
TEST(JsonReader, StopBytesAtEveryOffset) {
  // Besides the bytes that need an escape there are some that must pass unchanged: a space, 7f and
  // two multi-byte characters. The NUL is built with a count because the literal "\0" would
  // convert to an empty string.
  const std::string inserts[] = {"\"",   "\\",   "\n",  std::string(1, '\0'), "\x1f", "\x0b",
                                 "\"\\", " ",    "\x7f", "\xc3\xa9",           "\xe2\x80\xa8"};
  // Lengths up to 23 with an insertion at each position reach the start, the middle and the tail
  // of more than one eight-byte word.
  for (size_t len = 0; len < 24; ++len)
    for (size_t at = 0; at <= len; ++at)
      for (const std::string& ins : inserts) {
        std::string s(len, 'a');
        s.insert(at, ins);
        std::string text;
        write_string(text, s);
        std::string expected = "\"";
        // Unsigned, since with a signed char the bytes from 80 up would be negative and fall into
        // the branch for control characters.
        for (unsigned char c : s) {
          static const char* const kShort[] = {"\\b", "\\t", "\\n", nullptr, "\\f", "\\r"};
          if (c == '"' || c == '\\') {
            expected += '\\';
            expected += static_cast<char>(c);
          } else if (c >= 8 && c <= 13 && kShort[c - 8]) {
            expected += kShort[c - 8];
          } else if (c < 0x20) {
            expected += "\\u00";
            expected += "0123456789abcdef"[c >> 4];
            expected += "0123456789abcdef"[c & 15];
          } else {
            expected += static_cast<char>(c);
          }
        }
        expected += '"';
        EXPECT_EQ(text, expected);
        // The size must be known exactly without writing, quotes and escapes included.
        EXPECT_EQ(written_string_size(s), text.size());
        std::string back;
        Error e;
        Reader r(text);
        // end() must follow the read: it confirms that nothing is left behind the closing quote.
        ASSERT_TRUE(r.read_string(back) && r.end()) << text;
        EXPECT_EQ(back, s);
        // Whatever the writer produced must be recognised as written form.
        EXPECT_TRUE(r.written()) << text;
        // A lone continuation byte at the same place is refused after the
        // closing quote.
        std::string bad = "\"" + std::string(len, 'a') + "\x80" + std::string(at, 'b') + "\"";
        // The column equals the size of the text because the closing quote is its last byte. With
        // no letters around the bad byte the text has 3 bytes, so column 3.
        EXPECT_EQ(read_any(bad), "invalid unicode code point at line 1 column " + std::to_string(bad.size())) << len;
      }
}

// Whether a text is exactly what the writer writes for the values read.
TEST(JsonReader, WrittenForm) {
  // Returns the reader's note after a complete read. EXPECT is used because a failing ASSERT
  // returns without a value, which a lambda with a result cannot do.
  auto string_written = [](std::string_view text) {
    std::string out;
    Reader r(text);
    EXPECT_TRUE(r.read_string(out) && r.end()) << text;
    return r.written();
  };
  struct Case {
    const char* in;
    bool written;
  } strings[] = {
      {"\"a\\\"\\\\\\b\\f\\n\\r\\t\"", true}, {"\"\\u001f\\u0000\\u000b\"", true}, {"\"\\u001F\"", false},
      {"\"\\u0008\"", false},                   {"\"\\u000a\"", false},               {"\"\\/\"", false},
      {"\"\\u0041\"", false},                   {"\"\\ud83d\\ude00\"", false},        {"\"\xc3\xa9/\x7f\"", true},
      {" \"a\"", false},
  };
  for (const auto& c : strings) EXPECT_EQ(string_written(c.in), c.written) << c.in;
  auto record_written = [](std::string_view text) {
    Reader r(text);
    uint32_t a = 0;
    int32_t b = 0;
    bool ok = r.read_record(kInts, [&](size_t i, Reader& in) {
      if (i == 0) return in.read_u32(a);
      if (i == 1) return in.read_i32(b);
      // Reads c as null only, so the records below give it no other value.
      bool null = false;
      return in.read_null(null);
    });
    EXPECT_TRUE(ok && r.end()) << text;
    return r.written();
  };
  Case records[] = {
      {"{\"a\":1,\"b\":-2,\"c\":null}", true}, {"{\"b\":-2,\"a\":1,\"c\":null}", false},
      {"{\"a\":1,\"b\":-2}", false},           {"[1,-2,null]", false},
      {"{\"a\":1,\"b\":-2,\"c\":null }", false}, {"{\"\\u0061\":1,\"b\":-2,\"c\":null}", false},
  };
  for (const auto& c : records) EXPECT_EQ(record_written(c.in), c.written) << c.in;
}

// Stepping over a value checked by a reader of its own: only from where it
// starts, keeping that reader's written-form note; the rest of the text is
// read on as if the value had been read here.
TEST(JsonReader, StepOverValueCheckedApart) {
  const std::string text = "[[1,2],\"x\"]";
  // Reads the outer array and tries to step over its first element. The inner array [1,2] occupies
  // bytes 1 to 6, end excluded. The out parameter stepped tells whether the step was accepted.
  auto read_after_step = [&](size_t from, size_t to, bool written, bool& stepped) {
    Reader r(text);
    std::string s;
    bool ok = r.read_seq([&](Reader& in) {
      // Picks the first element by its offset; the string "x" starts at 7 and is read normally.
      if (in.value_start() == 1) {
        stepped = in.step_over(from, to, written);
        if (stepped) return true;
        // After a refused step the value is still unread and has to be consumed here, or the next
        // element would not be found.
        return in.skip_value();
      }
      return in.read_string(s);
    });
    EXPECT_TRUE(ok && r.end() && s == "x");
    return r.written();
  };
  bool stepped = false;
  // The text has no spaces, so with a true note the whole stays in written form.
  EXPECT_TRUE(read_after_step(1, 6, true, stepped));
  EXPECT_TRUE(stepped);
  // A false note from the other reader must carry over, although the bytes are the same as before.
  EXPECT_FALSE(read_after_step(1, 6, false, stepped));
  EXPECT_TRUE(stepped);
  // Not at the cursor, or ending past the text: nothing is stepped over.
  read_after_step(2, 6, true, stepped);
  EXPECT_FALSE(stepped);
  Reader r(text);
  EXPECT_FALSE(r.step_over(0, text.size() + 1, true));
  // A refused step moves nothing, which is what lets the same reader try again with a valid end.
  EXPECT_EQ(r.offset(), 0u);
  EXPECT_TRUE(r.step_over(0, text.size(), true));
  EXPECT_TRUE(r.end());
}

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html_transform/canonical_json.h"
#include "html_transform/scan.h"
#include "html_transform/transform.h"

namespace nv::html {
namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

TEST(FindTagEnd, Fields) {
  struct Case {
    std::string text;
    std::string wanted;
    std::string name;
    size_t insert_at, end;
    bool self_closing, framework;
    size_t value_begin = kNone, value_end = kNone;
  } cases[] = {
      {"<div>", "", "div", 4, 5, false, false},
      {"<br />", "", "br", 3, 6, true, false},
      {"<br/>x", "", "br", 3, 5, true, false},
      {"<a b='x>y' c>", "b", "a", 12, 13, false, false, 6, 9},
      {"<a B=\"1\" b=2 >", "b", "a", 12, 14, false, false, 11, 12},
      {"<a b>", "b", "a", 4, 5, false, false, 4, 4},
      {"<a b = x>", "b", "a", 8, 9, false, false, 7, 8},
      {"<a b=x/>", "", "a", 7, 8, false, false},
      {"<a / / >", "", "a", 2, 8, false, false},
      {"<a x-y>", "", "a", 6, 7, false, true},
      {"<a @>", "", "a", 4, 5, false, true},
      {"<a x>", "", "a", 4, 5, false, false},
      {"<a =v>", "", "a", 5, 6, false, false, 4, 5},
      // left open by the end of the input
      {"<div", "", "div", 4, 4, false, false},
      {"<div ", "", "div", 4, 5, false, false},
      {"<div a=\"x", "a", "div", 9, 9, false, false, 8, 9},
      {"<div a=", "a", "div", 7, 7, false, false, 7, 7},
      {"<div :a", "", "div", 7, 7, false, true},
  };
  for (const auto& c : cases) {
    StartTagScan s = find_tag_end(c.text, 0, c.wanted);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(s.tag_name.in(c.text), c.name);
    EXPECT_EQ(s.insert_at, c.insert_at);
    EXPECT_EQ(s.end, c.end);
    EXPECT_EQ(s.self_closing, c.self_closing);
    EXPECT_EQ(s.has_framework_attribute, c.framework);
    if (c.value_begin == kNone) {
      EXPECT_FALSE(s.wanted_value.has_value());
    } else {
      ASSERT_TRUE(s.wanted_value.has_value());
      EXPECT_EQ(*s.wanted_value, (ByteRange{c.value_begin, c.value_end}));
    }
  }
}

TEST(FindRawTextEnd, EndTags) {
  EXPECT_FALSE(find_raw_text_end("<p></p>", 3, "p").has_value());
  struct Case {
    std::string text;
    std::string name;
    size_t expected;
  } cases[] = {
      {"x</script>y", "script", 10},
      {"x</SCRIPT\t a>y", "script", 13},
      {"x</script/>", "script", 11},
      {"x</scripts></script>", "script", 20},
      {"x</script-a>", "script", 12},
      {"x</script", "script", 9},
      {"x</script ", "script", 10},
      {"</tit", "title", 5},
      {"", "style", 0},
  };
  for (const auto& c : cases) {
    auto end = find_raw_text_end(c.text, 0, c.name);
    ASSERT_TRUE(end.has_value()) << c.text;
    EXPECT_EQ(*end, c.expected) << c.text;
  }
}

TEST(ByteClasses, VoidAndRawNames) {
  for (const char* name : {"area", "BASE", "br", "col", "embed", "hr", "img", "input", "link",
                           "meta", "param", "source", "track", "WBR"})
    EXPECT_TRUE(is_void_element(name)) << name;
  for (const char* name : {"", "b", "brr", "template", "div", "keygen"})
    EXPECT_FALSE(is_void_element(name)) << name;
  EXPECT_TRUE(is_raw_text_element("TextArea"));
  EXPECT_FALSE(is_raw_text_element("xmp"));
  EXPECT_TRUE(equals_ignore_ascii_case("aBc", "AbC"));
  EXPECT_FALSE(equals_ignore_ascii_case("\xC3\xA9", "\xC3\x89"));  // only ASCII folds
  EXPECT_FALSE(is_space(0x0B));
  EXPECT_TRUE(is_space(0x0C));
  EXPECT_FALSE(is_reader_space(0x0C));
}

std::string events(std::string_view input, bool check = false) {
  EventReader reader(input, ReaderConfig{check});
  std::string out;
  for (;;) {
    auto ev = reader.next();
    if (!ev) {
      out.push_back('!');
      out.append(ev.error().message());
      return out;
    }
    static const char* kNames[] = {"S", "E", "/", "T", "C", "!", "?", "D", ""};
    if (ev->kind == EventKind::Eof) return out;
    out += kNames[static_cast<int>(ev->kind)];
    out.push_back('(');
    out.append(ev->content);
    out.push_back(')');
  }
}

TEST(EventReader, EventSequence) {
  EXPECT_EQ(events(""), "");
  EXPECT_EQ(events("\xEF\xBB\xBFx"), "T(x)");
  EXPECT_EQ(events("a<b c='>'>d</b >e<f/>"), "T(a)S(b c='>')T(d)/(b)T(e)E(f)");
  EXPECT_EQ(events("<!-- x --><![CDATA[<]]><?p q?><!doctype  h [<!x>]>"),
            "!( x )C(<)?(p q)D(h [<!x>])");
  EXPECT_EQ(events("<script>a</b><c></script><d>"), "S(script)T(a</b><c>)/(script)S(d)");
  EXPECT_EQ(events("<style></style>"), "S(style)/(style)");
  EXPECT_EQ(events("<style>x"), "S(style)T(x)");
  EXPECT_EQ(events("<a></b>"), "S(a)/(b)");
  EXPECT_EQ(events("<a></b>", true),
            "S(a)!ill-formed document: expected `</a>`, but `</b>` was found");
  EXPECT_EQ(events("x</a>"), "T(x)!ill-formed document: close tag `</a>` does not match any open tag");
}

TEST(StrictAttribute, Lookup) {
  struct Case {
    std::string attrs;
    const char* expected;  // null: not found
  } cases[] = {
      {" t=\"1\"", "1"},
      {" t = '1'", "1"},
      {" T=\"1\"", nullptr},
      {" t=1", nullptr},
      {" t", nullptr},
      {" t=", nullptr},
      {" t=\"1", nullptr},
      {" a t=\"2\"", "2"},
      {" a=x t=\"2\"", "2"},
      {" t=x t=\"2\"", nullptr},
      {" t=\"1\" t=\"2\"", "1"},
      {" a=\"t=\\\"3\\\"\" t=\"4\"", "4"},
  };
  for (const auto& c : cases) {
    auto got = find_strict_attribute(c.attrs, "t");
    if (!c.expected) {
      EXPECT_FALSE(got.has_value()) << c.attrs;
    } else {
      ASSERT_TRUE(got.has_value()) << c.attrs;
      EXPECT_EQ(*got, c.expected) << c.attrs;
    }
  }
}

std::string json_of(const std::u16string& s) {
  JsonBuffer out;
  write_json_string(out, CodePoints{s.data(), s.size(), 2});
  return std::string(out.view());
}

std::string json_of32(const std::u32string& s) {
  JsonBuffer out;
  write_json_string(out, CodePoints{s.data(), s.size(), 4});
  return std::string(out.view());
}

TEST(CanonicalJson, Escaping) {
  EXPECT_EQ(json_of(u""), "\"\"");
  EXPECT_EQ(json_of(u"\x1f\b\t\n\f\r\"\\/"), "\"\\u001f\\b\\t\\n\\f\\r\\\"\\\\/\"");
  EXPECT_EQ(json_of(u"\xDC00"), "\"\\udc00\"");
  EXPECT_EQ(json_of(u"\xD83D\xDE00"), "\"\xF0\x9F\x98\x80\"");
  EXPECT_EQ(json_of(u"\xD83D"), "\"\\ud83d\"");
  EXPECT_EQ(json_of(u"\xDE00\xD83D"), "\"\\ude00\\ud83d\"");
  EXPECT_EQ(json_of(u"\x2028\x7f\xe9"), "\"\xE2\x80\xA8\x7F\xC3\xA9\"");
  // Width 4: a supplementary code point, and a lone pair joined.
  EXPECT_EQ(json_of32(U"\U0001F600"), "\"\xF0\x9F\x98\x80\"");
  std::u32string pair = {0xD83D, 0xDE00, 0xD800, 0x10000};
  EXPECT_EQ(json_of32(pair), "\"\xF0\x9F\x98\x80\\ud800\xF0\x90\x80\x80\"");
  const unsigned char latin1[] = {'a', 0xE9, 0x00};
  JsonBuffer out;
  write_json_string(out, CodePoints{latin1, 3, 1});
  EXPECT_EQ(out.view(), "\"a\xC3\xA9\\u0000\"");
  write_json_uint(out, 9007199254740991ull);
  write_json_uint(out, 0);
  EXPECT_EQ(out.view(), "\"a\xC3\xA9\\u0000\"90071992547409910");
  for (uint64_t v : {1ull, 9ull, 10ull, 99ull, 100ull, 999ull, 1000ull, 9999ull, 10000ull,
                     12345678ull, 99999999ull, 100000000ull, 100000001ull, 1234567890123ull,
                     9999999999999999ull, 10000000000000000ull, 18446744073709551615ull}) {
    JsonBuffer digits;
    write_json_uint(digits, v);
    EXPECT_EQ(digits.view(), std::to_string(v));
  }
}

TEST(CanonicalJson, Utf16Order) {
  std::u32string emoji = U"\U0001F600";
  std::u16string halfwidth = u"\xFF61";
  CodePoints e{emoji.data(), emoji.size(), 4};
  CodePoints h{halfwidth.data(), halfwidth.size(), 2};
  EXPECT_LT(compare_utf16(e, h), 0);
  EXPECT_GT(compare_utf16(h, e), 0);
  std::u16string pair = u"\xD83D\xDE00";
  EXPECT_EQ(compare_utf16(e, CodePoints{pair.data(), pair.size(), 2}), 0);
  const char* ab = "ab";
  EXPECT_LT(compare_utf16(CodePoints{ab, 1, 1}, CodePoints{ab, 2, 1}), 0);
  EXPECT_EQ(compare_utf16(CodePoints{ab, 0, 1}, CodePoints{ab, 0, 1}), 0);
  std::u16string b16 = u"b";
  EXPECT_GT(compare_utf16(CodePoints{b16.data(), 1, 2}, CodePoints{ab, 2, 1}), 0);
}

TEST(CanonicalJson, Revision) {
  EXPECT_EQ(revision_of("{}"), "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
}

}  // namespace
}  // namespace nv::html

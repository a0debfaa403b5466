/*
 * Checks an HTML scanner, a tree builder, an event reader and a canonical JSON writer, mostly
 * through tables of literal inputs and the byte offsets or strings they must give. The helpers
 * bodies and events each run a whole input through stateful objects and boil the run down to one
 * short string, so a row compares a complete pass at once. In bodies the scanner and the tree
 * depend on each other: the tree's current element decides how the next piece is scanned, so
 * pieces must reach it in source order. Offsets count bytes from the start of the row's text, and
 * ends are exclusive.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html_transform/canonical_json.h"
#include "html_transform/scan.h"
#include "html_transform/tag_names.h"
#include "html_transform/transform.h"
#include "html_transform/tree_builder.h"

namespace nv::html {
namespace {

// Marks a row that expects no wanted value at all. That differs from an empty value, which has
// equal bounds such as 4 and 4.
constexpr size_t kNone = static_cast<size_t>(-1);

TEST(FindTagEnd, Fields) {
  struct Case {
    std::string text;
    std::string wanted;
    std::string name;
    // insert_at is where new attribute text would go, and end is one past the last byte read. In
    // "<br />" they are 3 and 6: the insertion point lies before the space and the slash, not
    // right before ">".
    size_t insert_at, end;
    bool self_closing, framework;
    // Rows that leave these out expect the attribute to be absent. A bare name still counts as
    // present: "<a b>" gives the empty range 4 to 4, at the end of the name.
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
      // a name may begin with "=" (and hold quotes): it ends at the first stop
      {"<a =v>", "=v", "a", 5, 6, false, false, 5, 5},
      {"<a =\"x>y\">", "", "a", 6, 7, false, false},
      {"<a =@x>", "", "a", 6, 7, false, false},
      {"<a b=x\"y>z\">", "b", "a", 8, 9, false, false, 5, 8},
      // a name and "=" before ">": the value is empty, and new attributes
      // go before that name
      {"<a b=>", "b", "a", 2, 6, false, false, 5, 5},
      {"<a c=1 b= \t>", "b", "a", 6, 12, false, false, 11, 11},
      // an unquoted value keeps a "/" before ">"
      {"<foo bar=qux/>", "bar", "foo", 13, 14, false, false, 9, 13},
      // end tags are read from their "/"
      {"</p a='>'>", "a", "p", 9, 10, false, false, 7, 8},
      // left open by the end of the input
      {"<div", "", "div", 4, 4, false, false},
      {"<div ", "", "div", 4, 5, false, false},
      {"<div a=\"x", "a", "div", 9, 9, false, false, 8, 9},
      {"<div a=", "a", "div", 7, 7, false, false, 7, 7},
      {"<div :a", "", "div", 7, 7, false, true},
  };
  for (const auto& c : cases) {
    // For an end tag the scan starts on the slash, which then stands where "<" stands for a start
    // tag, so the name begins one byte after start in both cases.
    const size_t start = c.text.starts_with("</") ? 1 : 0;
    // With B="1" followed by b=2, the expected range 11 to 12 is the 2 of the later attribute.
    StartTagScan s = find_tag_end(c.text, start, c.wanted);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(s.tag_name.in(c.text), c.name);
    EXPECT_EQ(s.insert_at, c.insert_at);
    EXPECT_EQ(s.end, c.end);
    // The row has no field for closed, so it is derived: the last byte read is ">" and the end
    // lies past "<" plus the name. "<div>" gives 5 > 4 and holds; "<div" ends in "v" and does not.
    // Each row's end is at least 4, so the subtraction cannot wrap.
    EXPECT_EQ(s.closed, c.text[c.end - 1] == '>' && c.end > c.name.size() + 1);
    EXPECT_EQ(s.self_closing, c.self_closing);
    EXPECT_EQ(s.has_framework_attribute, c.framework);
    if (c.value_begin == kNone) {
      EXPECT_FALSE(s.wanted_value.has_value());
    } else {
      // This must stop the test, because the next line dereferences the optional.
      ASSERT_TRUE(s.wanted_value.has_value());
      // The extra parentheses are needed: the preprocessor would otherwise split the macro
      // argument at the comma inside the braces.
      EXPECT_EQ(*s.wanted_value, (ByteRange{c.value_begin, c.value_end}));
    }
  }
}

// Both flags concern text placed directly before ">". After an unquoted value it would join that
// value, and after a dangling "=" it would become the value. A space before ">" ends the first
// state but not the second, and in "a=b/" the slash belongs to the value, so the first flag stays
// set.
TEST(FindTagEnd, HowTheTagEnds) {
  struct Case {
    std::string text;
    bool unquoted, awaiting;
  } cases[] = {
      {"<img src=a.png>", true, false}, {"<img src=a.png >", false, false},
      {"<img src='a'>", false, false},  {"<img a=>", false, true},
      {"<img a= >", false, true},       {"<img a b=c d>", false, false},
      {"<img a=b/>", true, false},      {"<img a=b />", false, false},
  };
  for (const auto& c : cases) {
    StartTagScan s = find_tag_end(c.text, 0, {});
    EXPECT_EQ(s.ends_in_unquoted_value, c.unquoted) << c.text;
    EXPECT_EQ(s.ends_awaiting_value, c.awaiting) << c.text;
  }
  std::vector<AttributeSpan> attrs;
  const std::string text = "<a b=1 c d='e' b>";
  // Given a vector, the scan lists the attributes in source order and keeps duplicates: b, c, d, b
  // makes four entries. The valueless c is listed with has_value false.
  find_tag_end(text, 0, {}, &attrs);
  // Stops the test on a short list, since the lines below index up to 3.
  ASSERT_EQ(attrs.size(), 4u);
  EXPECT_EQ(attrs[0].name.in(text), "b");
  EXPECT_EQ(attrs[0].value.in(text), "1");
  EXPECT_FALSE(attrs[1].has_value);
  EXPECT_EQ(attrs[2].value.in(text), "e");
  EXPECT_EQ(attrs[3].name.in(text), "b");
}

// The result is the offset just past the end tag, or the text's length if the tag is cut off or
// absent. In "x</script>y" the tag fills bytes 1 to 10, so 10 is expected. A longer name such as
// scripts or script-a does not end a script body.
TEST(FindRawTextEnd, EndTags) {
  // A p element holds markup, not raw text, so there is no result even though its end tag sits
  // right at offset 3.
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
      // the end tag is tokenized: a quoted value may hold ">"
      {"x</title a='>'>y", "title", 15},
      {"x</xmp>", "xmp", 7},
      {"x</noscript>", "noscript", 12},
      {"</plaintext>x", "plaintext", 13},
      // script data: "<!--" escapes, a nested "<script>" holds the end off
      {"<!--<script></script><p></script>x", "script", 33},
      {"<!--</script>x", "script", 13},
      {"<!-- --></script>", "script", 17},
      {"<!--<script>--></script>x", "script", 24},
      {"<!--<script>--><!-- </script>", "script", 29},
      {"<!--<scripts></script>", "script", 22},
      {"<!--<script </script>", "script", 21},
      {"<!--<script></script </script>", "script", 30},
  };
  for (const auto& c : cases) {
    auto end = find_raw_text_end(c.text, 0, c.name);
    ASSERT_TRUE(end.has_value()) << c.text;
    // A plaintext body has no end tag, so it runs to the end of the text: all 13 bytes of its row,
    // including what looks like its end tag.
    EXPECT_EQ(*end, c.name == "plaintext" ? c.text.size() : c.expected) << c.text;
  }
  const std::string t = "a</textarea >b";
  // This form takes the body kind from the caller and reports two offsets. The body is the single
  // byte "a", so it ends at 1; the end tag with its space is 12 bytes long, so it ends at 13. The
  // upper-case name still matches the lower-case tag.
  const RawTextEnd r = find_raw_text_body(t, 0, "TEXTAREA", TextBody::RcData);
  EXPECT_EQ(r.body_end, 1u);
  EXPECT_EQ(r.end, 13u);
}

// closed is false only where the input ran out before the construct was finished; end is then the
// text's length. Comments may close early, as in the 5-byte "<!-->", and a doctype ends at the
// first ">" even inside quotes, at 15 in its row.
TEST(ReadMarkup, WhatALessThanSignOpens) {
  struct Case {
    std::string text;
    MarkupKind kind;
    size_t end;
    bool closed;
    std::string data;
  } cases[] = {
      {"<", MarkupKind::Text, 1, true, ""},
      {"< a", MarkupKind::Text, 1, true, ""},
      {"<1", MarkupKind::Text, 1, true, ""},
      {"</", MarkupKind::Text, 2, true, ""},
      {"</>", MarkupKind::Nothing, 3, true, ""},
      {"</ x>", MarkupKind::BogusComment, 5, true, " x"},
      {"<?x?>", MarkupKind::BogusComment, 5, true, "?x?"},
      {"<!x", MarkupKind::BogusComment, 3, false, "x"},
      {"<!-x-->", MarkupKind::BogusComment, 7, true, "-x--"},
      {"<!-->", MarkupKind::Comment, 5, true, ""},
      {"<!--->", MarkupKind::Comment, 6, true, ""},
      {"<!---->", MarkupKind::Comment, 7, true, ""},
      {"<!-- a -->", MarkupKind::Comment, 10, true, " a "},
      {"<!-- a --!>", MarkupKind::Comment, 11, true, " a "},
      {"<!-- a --->", MarkupKind::Comment, 11, true, " a -"},
      {"<!-- a --!-->", MarkupKind::Comment, 13, true, " a --!"},
      {"<!-- a --", MarkupKind::Comment, 9, false, " a "},
      {"<!-- a --!", MarkupKind::Comment, 10, false, " a "},
      {"<!doctype html>", MarkupKind::Doctype, 15, true, " html"},
      {"<!DOCTYPE a \"b>c\">", MarkupKind::Doctype, 15, true, " a \"b"},
      {"<![CDATA[a>b]]>", MarkupKind::BogusComment, 11, true, "[CDATA[a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The false argument says CDATA sections are not recognized here, so the CDATA row is a bogus
    // comment that stops at its first ">", offset 11.
    const Markup m = read_markup(c.text, 0, false);
    EXPECT_EQ(m.kind, c.kind);
    if (c.kind == MarkupKind::StartTag || c.kind == MarkupKind::EndTag) continue;
    EXPECT_EQ(m.end, c.end);
    EXPECT_EQ(m.closed, c.closed);
    // Text and Nothing rows are checked by extent alone.
    if (c.kind != MarkupKind::Text && c.kind != MarkupKind::Nothing) {
      EXPECT_EQ(m.data.in(c.text), c.data);
    }
  }
  // One letter after "<" or "</" is enough to make it a tag, even if the input stops there.
  EXPECT_EQ(read_markup("<a", 0, false).kind, MarkupKind::StartTag);
  EXPECT_EQ(read_markup("</a", 0, false).kind, MarkupKind::EndTag);
  // The same bytes with CDATA allowed run to "]]>" at 15, so the inner ">" is data.
  const Markup cdata = read_markup("<![CDATA[a>b]]>", 0, true);
  EXPECT_EQ(cdata.kind, MarkupKind::CData);
  EXPECT_EQ(cdata.end, 15u);
  EXPECT_EQ(cdata.data.in("<![CDATA[a>b]]>"), "a>b");
}

// How each start tag of `html` has its body read, as a string of letters
// (m markup, r RCDATA, t RAWTEXT, s script data, p PLAINTEXT), in upper
// case where CDATA sections are read after it (an SVG or MathML element
// is the current one).
std::string bodies(std::string_view html) {
  TreeBuilder tree;
  std::string out;
  size_t pos = 0;
  while (pos < html.size()) {
    size_t lt = find_byte(html, pos, '<');
    if (lt == std::string_view::npos) break;
    // Text must reach the tree before the tag that follows it, because it can change what that tag
    // does: "x" ahead of a frameset start tag makes the following style read as raw text instead
    // of markup.
    tree.text(html.substr(pos, lt - pos));
    // foreign_content is asked anew for each piece, since an earlier tag may have opened or closed
    // an SVG or MathML element.
    const Markup m = read_markup(html, lt, tree.foreign_content());
    if (m.kind == MarkupKind::StartTag) {
      const StartTagScan s = find_tag_end(html, lt, {});
      const TextBody body = tree.start_tag(html, s, find_html_tag(html, s.tag_name)).body;
      // The letters follow the numeric order of the TextBody values, so a reordered or extended
      // enum needs this string changed too.
      char c = "mrtsp"[static_cast<int>(body)];
      // Asked after start_tag, so the new element counts: an svg start tag yields "M" itself,
      // while a self-closing svg is already closed again and yields "m". Subtracting 32 turns an
      // ASCII lower-case letter into upper case.
      out.push_back(tree.foreign_content() ? static_cast<char>(c - 32) : c);
      pos = s.end;
      // A text body is skipped as a whole; otherwise tags written inside a script or style would
      // be fed to the tree and add letters.
      if (body != TextBody::Markup) {
        const RawTextEnd r = find_raw_text_body(html, s.end, s.tag_name.in(html), body);
        // The body stops before the end of the input only when an end tag was found. That tag is
        // consumed here through r.end and never reaches end_tag, so this call closes the element
        // instead. With no end tag, pos becomes the input's length and the loop ends.
        if (r.body_end < html.size()) tree.text_body_end();
        pos = r.end;
      }
    } else if (m.kind == MarkupKind::EndTag) {
      const StartTagScan s = find_tag_end(html, lt + 1, {});
      tree.end_tag(html, s, find_html_tag(html, s.tag_name));
      pos = s.end;
    } else {
      // Comments, doctypes and stray signs are stepped over without telling the tree. Their end
      // lies past lt, so the loop moves forward.
      pos = m.end;
    }
  }
  return out;
}

// Each letter stands for one start tag read outside a text body. In the first SVG row, svg, style
// and title give "MMM"; the style inside title is HTML content again and gives "t", as does the
// one after the svg has closed.
TEST(TreeBuilder, TextBodiesAndForeignContent) {
  struct Case {
    std::string html;
    std::string bodies;
  } cases[] = {
      {"<p><textarea></textarea><title></title><style></style><script></script>", "mrrts"},
      {"<xmp></xmp><iframe></iframe><noembed></noembed><noframes></noframes><noscript>", "ttttt"},
      {"<plaintext>", "p"},
      {"<script/>", "s"},
      // SVG and MathML content: no text bodies, CDATA sections
      {"<svg><style></style><title><style></style></title></svg><style>", "MMMtt"},
      {"<svg><g/><script/><p><style>", "MMMmt"},
      {"<math><mi><style></style></mi><mglyph><annotation-xml><svg><style>", "MMtMMMM"},
      {"<math><annotation-xml encoding=Text/HTML><style>", "MMt"},
      {"<svg><font color=red><style>", "Mmt"},
      {"<svg><font><style>", "MMM"},
      {"<div><svg><g></div><style>", "mMMt"},
      {"<svg><foreignObject><div></svg><style>", "MMmt"},
      {"<svg></p><style>", "Mt"},
      {"<svg></br><style>", "Mt"},
      {"<svg/><style>", "mt"},
      // a select element holds ordinary content; a select or an input in
      // it closes it
      {"<select><style><svg><textarea></textarea><style>", "mt"},
      {"<select><svg><style></svg><style>", "mMMt"},
      {"<select><option><script></script><template><style>", "mmsmt"},
      {"<table><select><tr><style>", "mmmt"},
      {"<select></select><style>", "mt"},
      {"<select><div><select><svg><style>", "mmmMM"},
      {"<select><svg></svg><input><style>", "mMmt"},
      {"<select><b><select><plaintext>", "mmmp"},
      // a table in a table's row closes it; table parts outside a table
      // are dropped; a form's end tag leaves what it holds open
      {"<table><tr><table></table><select><table><style>", "mmmmmt"},
      {"<table><table></table><select><table><style>", "mmmmt"},
      {"<table><select><table><style>", "mmmt"},
      {"<svg><title><caption>", "MMM"},
      {"<template><tr><td><svg><title><caption><style>", "mmmMMmt"},
      {"<svg><title><table><caption>", "MMmm"},
      {"<form><math></form><mi></mi><style>", "mMMM"},
      {"<form><div></form></div><style>", "mmt"},
      // a col first in a template's contents opens nothing after it but
      // col and template elements
      {"<template><col><style><b></style><template><style>", "mmmmmt"},
      {"<template>x<col><style><svg><style>", "mmmmm"},
      {"<template><div></div><style>", "mmt"},
      // a frameset document reads text only in noframes
      {"<frameset><style><noframes></noframes>", "mmt"},
      {"<div><frameset><style>", "mmm"},
      {"x<frameset><style>", "mt"},
      {"<input type=hidden><frameset><style>", "mmm"},
      {"<input><frameset><style>", "mmt"},
  };
  for (const auto& c : cases) EXPECT_EQ(bodies(c.html), c.bodies) << c.html;
}

// Hundreds of open elements check that the lookup of an end tag's element does not depend on its
// distance. In the first case the svg and 600 g elements give 601 "M", and the final "t" shows
// that the svg's end tag closed them all.
TEST(TreeBuilder, EndTagsFindTheirElementAtAnyDepth) {
  const auto times = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  // The svg closes under 600 elements; stray end tags change nothing.
  EXPECT_EQ(bodies("<svg>" + times("<g>", 600) + times("</x>", 50) + "</svg><style>"),
            times("M", 601) + "t");
  // A p bounded by a button is out of scope however deep it lies.
  EXPECT_EQ(bodies("<p><button>" + times("<span>", 600) + "</p><svg><style>"),
            "mm" + times("m", 600) + "MM");
  // A form's end tag takes it out from under what it holds; the links of
  // the elements above it follow.
  EXPECT_EQ(bodies("<div><form>" + times("<i>", 300) + "<svg></svg></x></form>" +
                   "<math></math></i><svg></div><style>"),
            "mm" + times("m", 300) + "MMMt");
  // A form end tag met inside foreignObject must not disturb the svg: its own end tag still closes
  // it, so the last style is raw text.
  EXPECT_EQ(bodies("<form><svg><g><foreignObject></form></svg><style>"), "mMMMt");
}

TEST(ByteClasses, VoidAndRawNames) {
  for (const char* name : {"area", "BASE", "br", "col", "embed", "hr", "img", "input", "link",
                           "meta", "param", "source", "track", "WBR"})
    EXPECT_TRUE(is_void_element(name)) << name;
  // "b" and "brr" are one byte shorter and longer than a void name, so a match on a prefix would
  // fail here.
  for (const char* name : {"", "b", "brr", "template", "div", "keygen"})
    EXPECT_FALSE(is_void_element(name)) << name;
  EXPECT_EQ(text_body_of("TextArea"), TextBody::RcData);
  EXPECT_EQ(text_body_of("title"), TextBody::RcData);
  for (const char* name : {"style", "XMP", "iframe", "noembed", "noframes", "noscript"})
    EXPECT_EQ(text_body_of(name), TextBody::RawText) << name;
  EXPECT_EQ(text_body_of("script"), TextBody::ScriptData);
  EXPECT_EQ(text_body_of("plaintext"), TextBody::PlainText);
  for (const char* name : {"", "svg", "scripts", "textareas", "xm"})
    EXPECT_EQ(text_body_of(name), TextBody::Markup) << name;
  // The whole name counts: a NUL is a byte of it like any other, where
  // the lookup sees a name at the end of the text and where it can read
  // past the name.
  using namespace std::string_literals;
  // The s suffix keeps the NUL bytes. As a plain literal, "br\0" would become the string "br",
  // which is a void element, and the checks below would fail.
  for (const std::string& name : {"br\0"s, "b\0r"s, "script\0\0"s, "\0xmp"s, "plaintext\0"s,
                                  "textarea\0"s, "annotation-xml\0"s}) {
    EXPECT_FALSE(is_void_element(name)) << name.size();
    EXPECT_EQ(text_body_of(name), TextBody::Markup) << name.size();
    EXPECT_EQ(find_html_tag(name), nullptr) << name.size();
    for (const std::string& text : {"<" + name, "<" + name + "> and more than sixteen bytes"})
      EXPECT_EQ(find_html_tag(text, ByteRange{1, 1 + name.size()}), nullptr) << text.size();
  }
  // The same two layouts with a real name, in upper case: one with many bytes after it, one with a
  // single byte after it.
  EXPECT_EQ(id_of(find_html_tag("<BR> and more than sixteen bytes", ByteRange{1, 3})), TagId::Br);
  EXPECT_EQ(id_of(find_html_tag("<BR>", ByteRange{1, 3})), TagId::Br);
  EXPECT_TRUE(ascii_iequals("aBc", "AbC"));
  // The two UTF-8 sequences differ only in 0xA9 against 0x89, which is the bit 0x20 that separates
  // ASCII cases. Folding by that bit without checking for a letter would make them equal.
  EXPECT_FALSE(ascii_iequals("\xC3\xA9", "\xC3\x89"));  // only ASCII folds
  // Vertical tab is not a space. Form feed is one for is_space but not for is_reader_space, so the
  // two cannot replace each other.
  EXPECT_FALSE(is_space(0x0B));
  EXPECT_TRUE(is_space(0x0C));
  EXPECT_FALSE(is_reader_space(0x0C));
}

// Writes each event as a letter with its content in parentheses. An error ends the string with "!"
// and its message, after the events that came before it; "!" followed by a parenthesis is a
// comment event.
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
    // Indexed by the numeric value of EventKind, so the order must match that enum.
    static const char* kNames[] = {"S", "E", "/", "T", "C", "!", "?", "D", "B", ""};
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
  // A quoted ">" stays inside the tag's content, and the space after an end tag's name is dropped.
  EXPECT_EQ(events("a<b c='>'>d</b >e<f/>"), "T(a)S(b c='>')T(d)/(b)T(e)E(f)");
  // The doctype ends at the first ">", so its remaining "]>" comes out as text.
  EXPECT_EQ(events("<!-- x --><svg><![CDATA[<]]></svg><?p q?><!doctype  h [<!x>]>"),
            "!( x )S(svg)C(<)/(svg)?(?p q?)D(h [<!x)T(]>)");
  // Outside svg the content keeps the "[CDATA[" and "]]" that are stripped inside it.
  EXPECT_EQ(events("<![CDATA[<]]>"), "C([CDATA[<]])");
  EXPECT_EQ(events("<script>a</b><c></script><d>"), "S(script)T(a</b><c>)/(script)S(d)");
  // An empty body gives no text event.
  EXPECT_EQ(events("<style></style>"), "S(style)/(style)");
  EXPECT_EQ(events("<style>x"), "S(style)T(x)");
  EXPECT_EQ(events("<textarea><p></textarea>"), "S(textarea)T(<p>)/(textarea)");
  EXPECT_EQ(events("<a></b>"), "S(a)/(b)");
  EXPECT_EQ(events("a < b</>c</ d>"), "T(a < b)B()T(c)B( d)");
  // With checking on, tags must balance as in XML: even br needs its own end tag. Without it,
  // mismatched tags simply pass through.
  EXPECT_EQ(events("<p></br></p>", true),
            "S(p)S(br)!ill-formed document: expected `</br>`, but `</p>` was found");
  EXPECT_EQ(events("<a b=x/>"), "S(a b=x/)");
  EXPECT_EQ(events("<a></b>", true),
            "S(a)!ill-formed document: expected `</a>`, but `</b>` was found");
  EXPECT_EQ(events("x</a>"),
            "T(x)!ill-formed document: close tag `</a>` does not match any open tag");
}

// Only quoted values count, and names match by exact case. The first attribute named t decides: an
// unquoted one ends the search even if a quoted one follows, whereas an unquoted value on another
// attribute is passed over.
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

// The size given is a count of 16-bit units, not bytes; the last member is the width of a unit in
// bytes.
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

// Control characters use the short escape where JSON has one and lower-case hex otherwise. The
// slash, DEL and U+2028 are written as they are.
TEST(CanonicalJson, Escaping) {
  EXPECT_EQ(json_of(u""), "\"\"");
  EXPECT_EQ(json_of(u"\x1f\b\t\n\f\r\"\\/"), "\"\\u001f\\b\\t\\n\\f\\r\\\"\\\\/\"");
  // A lone surrogate has no UTF-8 form, so it is escaped. A proper pair is joined first: D83D and
  // DE00 give 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, written as four bytes. In reverse order
  // they are two lone surrogates.
  EXPECT_EQ(json_of(u"\xDC00"), "\"\\udc00\"");
  EXPECT_EQ(json_of(u"\xD83D\xDE00"), "\"\xF0\x9F\x98\x80\"");
  EXPECT_EQ(json_of(u"\xD83D"), "\"\\ud83d\"");
  EXPECT_EQ(json_of(u"\xDE00\xD83D"), "\"\\ude00\\ud83d\"");
  EXPECT_EQ(json_of(u"\x2028\x7f\xe9"), "\"\xE2\x80\xA8\x7F\xC3\xA9\"");
  // Width 4: a supplementary code point, and a lone pair joined.
  EXPECT_EQ(json_of32(U"\U0001F600"), "\"\xF0\x9F\x98\x80\"");
  std::u32string pair = {0xD83D, 0xDE00, 0xD800, 0x10000};
  // D83D and DE00 are joined at width 4 too. D800 stays alone because the 0x10000 after it is not
  // a low surrogate.
  EXPECT_EQ(json_of32(pair), "\"\xF0\x9F\x98\x80\\ud800\xF0\x90\x80\x80\"");
  const unsigned char latin1[] = {'a', 0xE9, 0x00};
  JsonBuffer out;
  // At width 1 each byte is a code point, not UTF-8, so E9 becomes C3 A9. The explicit length lets
  // the zero byte through.
  write_json_string(out, CodePoints{latin1, 3, 1});
  EXPECT_EQ(out.view(), "\"a\xC3\xA9\\u0000\"");
  // Writers append to the buffer without a separator, so the 0 written next lands directly after
  // the last digit.
  write_json_uint(out, 9007199254740991ull);
  write_json_uint(out, 0);
  EXPECT_EQ(out.view(), "\"a\xC3\xA9\\u0000\"90071992547409910");
  // The values lie on both sides of changes in digit count, such as 9999 and 10000, up to the
  // largest 64-bit value.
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
  // By code point U+1F600 is larger than U+FF61, but its first UTF-16 unit, D83D, is smaller than
  // FF61, so it sorts first.
  EXPECT_LT(compare_utf16(e, h), 0);
  EXPECT_GT(compare_utf16(h, e), 0);
  std::u16string pair = u"\xD83D\xDE00";
  EXPECT_EQ(compare_utf16(e, CodePoints{pair.data(), pair.size(), 2}), 0);
  const char* ab = "ab";
  // A string sorts after its own prefix.
  EXPECT_LT(compare_utf16(CodePoints{ab, 1, 1}, CodePoints{ab, 2, 1}), 0);
  EXPECT_EQ(compare_utf16(CodePoints{ab, 0, 1}, CodePoints{ab, 0, 1}), 0);
  std::u16string b16 = u"b";
  // The first differing unit decides before length does: "b" follows "ab" although it is shorter,
  // and the two widths differ.
  EXPECT_GT(compare_utf16(CodePoints{b16.data(), 1, 2}, CodePoints{ab, 2, 1}), 0);
}

TEST(CanonicalJson, Revision) {
  // Pins the exact result for the two bytes "{}", so any change to the digest or its hex form
  // shows up here.
  EXPECT_EQ(revision_of("{}"), "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
}

}  // namespace
}  // namespace nv::html

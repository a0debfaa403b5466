// Rendered text and diagnostic records of parse errors.
#include <gtest/gtest.h>

#include <string>

#include "template_parser/grammar.h"
#include "template_parser/parse_error.h"

namespace nv::tpl {
namespace {

const std::string LF = "\xE2\x90\x8A";  // the symbol shown for a line feed
const std::string CR = "\xE2\x90\x8D";  // the symbol shown for a carriage return

// A top-level grammar failure as the parse driver reports it.
ParseError grammar_failure(const std::string& text) {
  auto r = parse_grammar_rule(Rule::template_, text);
  // Reports an input that parses after all, since the error read below exists only on failure.
  EXPECT_FALSE(r) << text;
  // The failure has a position but no end, so it renders as a position, underlined with "^---".
  return ParseError::syntax_at(
      text, r.error().position,
      MessageCause{"Failed to parse template: " + describe_grammar_error(r.error())});
}

ParseError at(const std::string& text, size_t pos, std::string m = "m") {
  return ParseError::syntax_at(text, pos, MessageCause{std::move(m)});
}
// Offsets are bytes and the end is exclusive: 1 to 3 in "ab\ncd" covers the "b" and the line feed.
ParseError span(const std::string& text, size_t a, size_t b, std::string m = "m") {
  return ParseError::syntax_span(text, a, b, MessageCause{std::move(m)});
}

TEST(ParseError, RenderedText) {
  const std::string twelve = [] {
    std::string t;
    for (int i = 0; i < 11; ++i) t += "x\n";
    return t + "abcdef";
  }();
  const std::string nine = std::string(8, '\n') + "ab\ncd";
  // Columns are 1-based and count characters, while offsets count bytes. The margin is as wide as
  // the longest line number shown. Where the end column lies left of the start, the underline
  // covers both: for 4 to 9 in "abcdefg\nxyz" the start is column 5 and the exclusive end is
  // column 2, so the marks run from column 1 to column 5. An empty span gets a single mark, unlike
  // a position.
  struct Case {
    const char* what;
    ParseError error;
    std::string rendered;
  } cases[] = {
      {"unclosed comment", grammar_failure("<!--abc"),
       " --> 1:2\n"
       "  |\n"
       "1 | <!--abc\n"
       "  |  ^---\n"
       "  |\n"
       "  = Failed to parse template: expected html_raw_tag_name, html_script_tag_name, "
       "html_style_tag_name, html_textarea_tag_name, html_title_tag_name, or html_tag_name"},
      {"grammar failure at byte 4", grammar_failure("<div"),
       " --> 1:5\n"
       "  |\n"
       "1 | <div\n"
       "  |     ^---\n"
       "  |\n"
       "  = Failed to parse template: expected template_comment"},
      {"three-character span on line 12", span(twelve, 23, 26),
       "  --> 12:2\n"
       "   |\n"
       "12 | abcdef\n"
       "   |  ^-^\n"
       "   |\n"
       "   = m"},
      {"span ending after a line feed, more text follows", span("ab\ncd", 1, 3),
       " --> 1:2\n"
       "  |\n"
       "1 | ab" + LF + "\n"
       "1 | cd\n"
       "  |  ^^\n"
       "  |\n"
       "  = m"},
      {"span ending after the last line feed", span("ab\n", 1, 3),
       " --> 1:2\n"
       "  |\n"
       "1 | ab" + LF + "\n"
       "  |  ^^\n"
       "  |\n"
       "  = m"},
      {"span ending after a CR LF", span("ab\r\ncd", 1, 4),
       " --> 1:2\n"
       "  |\n"
       "1 | ab" + CR + LF + "\n"
       "1 | cd\n"
       "  |  ^-^\n"
       "  |\n"
       "  = m"},
      {"column after a two-byte character", at("\xC3\xA9x", 2),
       " --> 1:2\n"
       "  |\n"
       "1 | \xC3\xA9x\n"
       "  |  ^---\n"
       "  |\n"
       "  = m"},
      {"position on a line feed shows the breaks", at("ab\ncd", 2),
       " --> 1:3\n"
       "  |\n"
       "1 | ab" + LF + "\n"
       "  |   ^---\n"
       "  |\n"
       "  = m"},
      {"position on a carriage return", at("ab\r\ncd", 2),
       " --> 1:3\n"
       "  |\n"
       "1 | ab" + CR + LF + "\n"
       "  |   ^---\n"
       "  |\n"
       "  = m"},
      {"position elsewhere drops the breaks", at("ab\r\ncd", 1),
       " --> 1:2\n"
       "  |\n"
       "1 | ab\n"
       "  |  ^---\n"
       "  |\n"
       "  = m"},
      {"position on the second line", at("ab\ncd", 4),
       " --> 2:2\n"
       "  |\n"
       "2 | cd\n"
       "  |  ^---\n"
       "  |\n"
       "  = m"},
      {"tabs are kept in the underline", at("\tab", 2),
       " --> 1:3\n"
       "  |\n"
       "1 | \tab\n"
       "  | \t ^---\n"
       "  |\n"
       "  = m"},
      {"line numbers of two digits", at(std::string(9, '\n') + "x", 9),
       "  --> 10:1\n"
       "   |\n"
       "10 | x\n"
       "   | ^---\n"
       "   |\n"
       "   = m"},
      {"span over three lines", span("a\nb\nc", 0, 5),
       " --> 1:1\n"
       "  |\n"
       "1 | a\n"
       "  | ...\n"
       "3 | c\n"
       "  | ^\n"
       "  |\n"
       "  = m"},
      {"span whose end column is left of its start", span("abcdefg\nxyz", 4, 9),
       " --> 1:5\n"
       "  |\n"
       "1 | abcdefg\n"
       "2 | xyz\n"
       "  | ^---^\n"
       "  |\n"
       "  = m"},
      {"start line right-aligned to the end line's width", span(nine, 9, 12),
       "  --> 9:2\n"
       "   |\n"
       " 9 | ab\n"
       "10 | cd\n"
       "   |  ^\n"
       "   |\n"
       "   = m"},
      {"empty span at the end of the text", span("ab", 2, 2),
       " --> 1:3\n"
       "  |\n"
       "1 | \n"
       "  | ^\n"
       "  |\n"
       "  = m"},
      {"empty span in an empty text", span("", 0, 0),
       " --> 1:1\n"
       "  |\n"
       "1 | \n"
       "  | ^\n"
       "  |\n"
       "  = m"},
      {"rule mismatch cause", ParseError::syntax_at("x", 0, RuleMismatch{{Rule::EOI}, {}}),
       " --> 1:1\n"
       "  |\n"
       "1 | x\n"
       "  | ^---\n"
       "  |\n"
       "  = expected EOI"},
      {"value error", ParseError::value("Template is bad"), "Template is bad"},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the printed description tells which
  // one failed.
  for (const Case& c : cases) EXPECT_EQ(c.error.render(), c.rendered) << c.what;
}

TEST(ParseError, Diagnostics) {
  struct Case {
    const char* what;
    ParseError error;
    // After the code and message come the start and end byte offsets, then line and column of the
    // start, then of the end. A position repeats its start as its end. A span that ends just after
    // a line feed ends on the line it broke, so 1 to 3 in "ab\ncd" ends at 1:4 and not at 2:1. The
    // empty span at offset 0 ends one column past its start. A value error has no location, and
    // those fields keep their defaults.
    ParseDiagnostic expected;
  } cases[] = {
      {"position", grammar_failure("<div"),
       {"nuvio.parse.syntax",
        "Parse error:  --> 1:5\n  |\n1 | <div\n  |     ^---\n  |\n"
        "  = Failed to parse template: expected template_comment",
        4, 4, 1, 5, 1, 5}},
      {"span after a line feed", span("ab\ncd", 1, 3, "x"),
       {"nuvio.parse.syntax",
        "Parse error:  --> 1:2\n  |\n1 | ab" + LF + "\n1 | cd\n  |  ^^\n  |\n  = x", 1, 3, 1, 2,
        1, 4}},
      {"two-byte character", at("\xC3\xA9x", 2, "x"),
       {"nuvio.parse.syntax", "Parse error:  --> 1:2\n  |\n1 | \xC3\xA9x\n  |  ^---\n  |\n  = x", 2,
        2, 1, 2, 1, 2}},
      {"span ending at offset 0", span("", 0, 0, "x"),
       {"nuvio.parse.syntax", "Parse error:  --> 1:1\n  |\n1 | \n  | ^\n  |\n  = x", 0, 0, 1, 1,
        1, 2}},
      {"value", ParseError::value("M"), {"nuvio.parse.value", "Parse error: M"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_error_to_diagnostic(c.error), c.expected) << c.what;
    // Ties the message to render() for both kinds of error, apart from the literal texts in the
    // table.
    EXPECT_EQ(parse_error_to_diagnostic(c.error).message, "Parse error: " + c.error.render());
  }
}

TEST(ParseError, NestingLimitDiagnostic) {
  // Far more braces than the limit allows, so the parser has to stop at the limit instead of
  // recursing through them all.
  const std::string text = "{{" + std::string(200000, '{');
  ParseDiagnostic d = parse_error_to_diagnostic(grammar_failure(text));
  EXPECT_EQ(d.code, "nuvio.parse.syntax");
  // The two opening braces take offsets 0 and 1, and the next 256 fill the permitted levels at
  // offsets 2 to 257. The brace at offset 258 is the first one too deep, in column 259.
  EXPECT_EQ(d.start_index, 258u);
  EXPECT_EQ(d.start_column, 259u);
  // Only the beginning and the end are compared, because the message between them repeats the
  // whole source line of more than 200,000 braces. The 28 characters reach through the line feed
  // after the first empty margin line.
  EXPECT_EQ(d.message.substr(0, 28), "Parse error:  --> 1:259\n  |\n");
  const std::string tail =
      "  = Failed to parse template: braces nested more than 256 levels deep in a template "
      "expression";
  // Without this guard a shorter message would make the subtraction below wrap around, and substr
  // would throw instead of reporting a failed check.
  ASSERT_GE(d.message.size(), tail.size());
  EXPECT_EQ(d.message.substr(d.message.size() - tail.size()), tail);
}

TEST(ParseError, OffsetsOutsideTheTextAreClamped) {
  // The text is a single two-byte character. Offset 1 falls inside it and moves back to 0, and
  // offset 50 is cut to the length, 2.
  ParseError e = span("\xC3\xA9", 1, 50);
  EXPECT_EQ(e.syntax().start, 0u);
  EXPECT_EQ(e.syntax().end, 2u);
  // A position past the end moves to the end of the text.
  ParseError f = at("ab", 9);
  EXPECT_EQ(f.syntax().start, 2u);
  // An end before the start is raised to the start, which leaves an empty span at 2 that must
  // still render.
  ParseError g = span("abc", 2, 1);
  EXPECT_EQ(g.syntax().end, 2u);
  EXPECT_FALSE(g.render().empty());
}

}  // namespace
}  // namespace nv::tpl

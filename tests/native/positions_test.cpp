// Tokens, ranges, rule expectations, masking and quoted forms.
#include <gtest/gtest.h>

#include <string>

#include "template_parser/grammar.h"
#include "template_parser/positions.h"

namespace nv::tpl {
namespace {

SourceToken tok(std::string content, uint64_t start, uint64_t line, uint64_t col) {
  SourceToken t;
  t.start_index = start;
  t.end_index = start + content.size();
  t.content = std::move(content);
  t.line_col = {line, col};
  return t;
}

TEST(Positions, RootTokens) {
  const std::string two = "\xC3\xA9x";
  EXPECT_EQ(root_token_text(two, 0, 2).value(), tok("\xC3\xA9", 0, 1, 1));
  EXPECT_EQ(root_token_text(two, 2, 3).value(), tok("x", 2, 1, 2));
  const std::string crlf = "a\r\nb";
  EXPECT_EQ(root_token_text(crlf, 3, 4).value(), tok("b", 3, 2, 1));
  EXPECT_EQ(root_token_text(crlf, 2, 3).value(), tok("\n", 2, 1, 3));

  struct Bad {
    uint64_t start, end;
    const char* message;
  } bad[] = {
      {3, 2, "Invalid UTF-8 token range in root template: 3..2"},
      {0, 4, "Invalid UTF-8 token range in root template: 0..4"},
      {1, 3, "Invalid UTF-8 token range in root template: 1..3"},
      {0, 1, "Invalid UTF-8 token range in root template: 0..1"},
  };
  for (const Bad& b : bad) {
    auto r = root_token_text(two, b.start, b.end);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_value());
    EXPECT_EQ(r.error().render(), b.message);
  }
}

TEST(Positions, PairsInRootAndGrammarCoordinates) {
  // The grammar runs over a masked copy; tokens come from the root.
  const std::string root = "0123456789<b>x</b>";
  const std::string input = "<b>x</b>";
  auto r = parse_grammar_rule(Rule::template_, input);
  ASSERT_TRUE(r);
  GrammarPair element = r->pairs().front().inner().front();  // template_element <b>
  SourceToken t = pair_root_range(root, 10, element);
  EXPECT_EQ(t, tok("<b>", 10, 1, 11));
  EXPECT_EQ(line_col_at(element), tok("<b>", 0, 1, 1));

  // Content is cut from the root even where the grammar input differs.
  const std::string root2 = "ab\ncdPROVIDER";
  const std::string grammar_input = "        ";  // the masked span
  auto m = parse_grammar_rule(Rule::template_, grammar_input);
  ASSERT_TRUE(m);
  GrammarPair text = m->pairs().front().inner().front().inner().front();
  EXPECT_EQ(pair_root_range(root2, 5, text), tok("PROVIDER", 5, 2, 3));

  // A pair that cannot lie in the root breaks an invariant.
  EXPECT_THROW(pair_root_range("ab", 1, text), InvariantViolation);
}

TEST(Positions, SubTokens) {
  const SourceToken comment = tok("{# x #}", 20, 3, 5);
  EXPECT_EQ(sub_token(comment, 2, -2), tok(" x ", 22, 3, 7));
  const SourceToken delims = tok("{#", 20, 3, 5);
  EXPECT_EQ(sub_token(delims, 2, -2), delims);
  const SourceToken quoted = tok("\"a\nb\"", 4, 1, 5);
  EXPECT_EQ(sub_token(quoted, 1, -1), tok("a\nb", 5, 1, 6));
  // A head over a line feed moves to the next line.
  EXPECT_EQ(sub_token(tok("a\nbc", 0, 1, 1), 2, 0), tok("bc", 2, 2, 1));
  // Impossible cuts return the token unchanged.
  const SourceToken two = tok("\xC3\xA9z", 0, 1, 1);
  EXPECT_EQ(sub_token(two, 1, 0), two);         // inside a character
  EXPECT_EQ(sub_token(two, -1, 0), two);        // negative head
  EXPECT_EQ(sub_token(two, 0, 1), two);         // end past the content
  EXPECT_EQ(sub_token(two, 0, -4), two);        // end before 0
  EXPECT_EQ(sub_token(two, 0, INT64_MIN), two);
  EXPECT_EQ(sub_token(tok("ab", UINT64_MAX - 1, 1, 1), 1, 0), tok("ab", UINT64_MAX - 1, 1, 1));
}

TEST(Positions, RuleExpectations) {
  const std::string input = "x\nhello";
  auto r = parse_grammar_rule(Rule::template_, input);
  ASSERT_TRUE(r);
  GrammarPair text = r->pairs().front().inner().front().inner().front();
  ASSERT_EQ(text.rule(), Rule::text);
  EXPECT_TRUE(expect_rule(text, Rule::text));
  auto e = expect_rule(text, Rule::template_element);
  ASSERT_FALSE(e);
  ParseDiagnostic d = parse_error_to_diagnostic(e.error());
  EXPECT_EQ(d.start_index, 0u);  // grammar-input offsets, never moved
  EXPECT_EQ(d.end_index, 7u);
  EXPECT_EQ(d.end_line, 2u);
  EXPECT_NE(d.message.find("= Expected template_element, got text"), std::string::npos);

  EXPECT_TRUE(expect_one_of_rules(text, {Rule::html_tag, Rule::text}));
  auto f = expect_one_of_rules(text, {Rule::html_attribute_name, Rule::html_meta_attribute_name});
  ASSERT_FALSE(f);
  EXPECT_EQ(std::get<MessageCause>(f.error().syntax().cause).message,
            "Expected one of [html_attribute_name, html_meta_attribute_name], got text");
}

TEST(Positions, TagNamePair) {
  const std::string input = "<a x y>";
  auto r = parse_grammar_rule(Rule::template_, input);
  ASSERT_TRUE(r);
  GrammarPair start = r->pairs().front().inner().front().inner().front().inner().front();
  auto name = find_tag_name_pair(start.inner());
  ASSERT_TRUE(name);
  EXPECT_EQ(name->text(), "a");
  auto attrs = start.inner().to_vector();
  EXPECT_FALSE(find_tag_name_pair(std::span<const GrammarPair>(attrs).subspan(1)));
}

TEST(Positions, ErrorsAtRanges) {
  const std::string root = "ab\xC3\xA9";
  ParseError ok = error_at_root_range(root, 1, 4, "m");
  ASSERT_TRUE(ok.is_syntax());
  EXPECT_EQ(ok.syntax().start, 1u);
  EXPECT_EQ(ok.syntax().end, 4u);
  EXPECT_EQ(error_at_root_range(root, 1, 3, "m"), ParseError::value("m"));  // inside a character
  EXPECT_EQ(error_at_root_range(root, 3, 1, "m"), ParseError::value("m"));
  // Offsets move by the source offset, and an overflowing sum saturates.
  ParseError moved = error_at_source_range(root, 2, 0, 2, "m");
  ASSERT_TRUE(moved.is_syntax());
  EXPECT_EQ(moved.syntax().start, 2u);
  EXPECT_EQ(moved.syntax().start_lc.column, 3u);
  EXPECT_EQ(error_at_source_range(root, UINT64_MAX, 0, 1, "m"), ParseError::value("m"));
}

TEST(Positions, MaskingForeignSpans) {
  auto mask = [](std::vector<MaskSpan> spans, uint64_t start, std::string text) {
    auto r = mask_foreign_spans(spans, start, text);
    return r ? "ok:" + r.value() : "error:" + r.error().render();
  };
  EXPECT_EQ(mask({}, 10, "abc"), "ok:abc");
  EXPECT_EQ(mask({{11, 12, "p"}}, 10, "abc"), "ok:a c");
  EXPECT_EQ(mask({{9, 11, "p"}}, 10, "abc"),
            "error:Foreign span for provider \"p\" crosses a nested template boundary: 9..11 "
            "versus 10..13");
  EXPECT_EQ(mask({{12, 14, "q\""}}, 10, "abc"),
            "error:Foreign span for provider \"q\\\"\" crosses a nested template boundary: 12..14 "
            "versus 10..13");
  EXPECT_EQ(mask({{13, 15, "p"}}, 10, "abc"), "ok:abc");
  EXPECT_EQ(mask({{2, 5, "p"}, {11, 11, "p"}, {12, 13, "p"}}, 10, "abc"), "ok:ab ");
  EXPECT_EQ(mask({{1, 5, "p"}}, 0, "a\r\n\xC3\xA9z"), "ok:a\r\n  z");
}

TEST(Positions, QuotedForm) {
  EXPECT_EQ(quoted_form("js"), "\"js\"");
  EXPECT_EQ(quoted_form("a\"b\\c'"), "\"a\\\"b\\\\c'\"");
  EXPECT_EQ(quoted_form(std::string("\0\t\n\r", 4)), "\"\\0\\t\\n\\r\"");
  EXPECT_EQ(quoted_form("\x7F \xC2\xA0\xE2\x80\x8B\xCC\x81"), "\"\\u{7f} \\u{a0}\\u{200b}\\u{301}\"");
  EXPECT_EQ(quoted_form("\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"), "\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\"");
}

}  // namespace
}  // namespace nv::tpl

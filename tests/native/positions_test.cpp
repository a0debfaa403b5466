// Tokens, ranges, rule expectations, masking and quoted forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "template_parser/grammar.h"
#include "template_parser/parser_context.h"
#include "template_parser/positions.h"

namespace nv::tpl {
namespace {

// Builds the expected token from its content; the end is always the start plus the content's
// length in bytes, so cases need not state it.
Token tok(std::string content, uint64_t start, uint64_t line, uint64_t col) {
  Token t;
  t.start_index = start;
  // Must come before the content is moved away, since the size of a moved-from string is not to be
  // relied on.
  t.end_index = start + content.size();
  t.content = std::move(content);
  t.line_col = {line, col};
  return t;
}

// Offsets are bytes and columns are characters: x starts at byte 2 after a two-byte letter but in
// column 2. In a CR LF pair the line feed still belongs to the first line, at column 3, and the
// next line starts after it.
TEST(Positions, RootTokens) {
  const std::string two = "\xC3\xA9x";
  EXPECT_EQ(root_token_text(two, 0, 2).value(), tok("\xC3\xA9", 0, 1, 1));
  EXPECT_EQ(root_token_text(two, 2, 3).value(), tok("x", 2, 1, 2));
  const std::string crlf = "a\r\nb";
  EXPECT_EQ(root_token_text(crlf, 3, 4).value(), tok("b", 3, 2, 1));
  EXPECT_EQ(root_token_text(crlf, 2, 3).value(), tok("\n", 2, 1, 3));

  // The text has three bytes, the first two being one letter. The ranges are, in order, reversed,
  // past the end, starting inside the letter and ending inside it; none can be cut as text, so the
  // errors are value errors without a span.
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
  // The grammar's offset 0 is moved by 10, so the token starts at 10 in column 11. The call on the
  // next line keeps the grammar input's own coordinates for the same pair.
  Token t = pair_root_range(root, 10, element);
  EXPECT_EQ(t, tok("<b>", 10, 1, 11));
  EXPECT_EQ(line_col_at(element), tok("<b>", 0, 1, 1));

  // Content is cut from the root even where the grammar input differs.
  const std::string root2 = "ab\ncdPROVIDER";
  // Eight spaces, as long as the word PROVIDER that they stand for. Equal length is what lets a
  // pair's offsets, moved by 5, still fit the root.
  const std::string grammar_input = "        ";  // the masked span
  auto m = parse_grammar_rule(Rule::template_, grammar_input);
  ASSERT_TRUE(m);
  GrammarPair text = m->pairs().front().inner().front().inner().front();
  EXPECT_EQ(pair_root_range(root2, 5, text), tok("PROVIDER", 5, 2, 3));

  // A pair that cannot lie in the root breaks an invariant.
  EXPECT_THROW(pair_root_range("ab", 1, text), InvariantViolation);
}

// The second argument is the number of bytes cut from the front, the third an offset from the end,
// zero or negative. Cutting 2 and -2 from the comment at 20 leaves 22 as the start and moves the
// column from 5 to 7.
TEST(Positions, SubTokens) {
  const Token comment = tok("{# x #}", 20, 3, 5);
  EXPECT_EQ(sub_token(comment, 2, -2), tok(" x ", 22, 3, 7));
  const Token delims = tok("{#", 20, 3, 5);
  // The cuts would cross here, with a start of 2 and an end of 0, so the token comes back whole.
  EXPECT_EQ(sub_token(delims, 2, -2), delims);
  const Token quoted = tok("\"a\nb\"", 4, 1, 5);
  EXPECT_EQ(sub_token(quoted, 1, -1), tok("a\nb", 5, 1, 6));
  // A head over a line feed moves to the next line.
  EXPECT_EQ(sub_token(tok("a\nbc", 0, 1, 1), 2, 0), tok("bc", 2, 2, 1));
  // Impossible cuts return the token unchanged.
  const Token two = tok("\xC3\xA9z", 0, 1, 1);
  EXPECT_EQ(sub_token(two, 1, 0), two);         // inside a character
  EXPECT_EQ(sub_token(two, -1, 0), two);        // negative head
  EXPECT_EQ(sub_token(two, 0, 1), two);         // end past the content
  EXPECT_EQ(sub_token(two, 0, -4), two);        // end before 0
  // The most negative value checks that the end is worked out without signed overflow.
  EXPECT_EQ(sub_token(two, 0, INT64_MIN), two);
  // The cut would start at the largest 64-bit value and its one remaining byte would end beyond
  // it, so the token is left alone.
  EXPECT_EQ(sub_token(tok("ab", UINT64_MAX - 1, 1, 1), 1, 0), tok("ab", UINT64_MAX - 1, 1, 1));
}

TEST(Positions, RuleExpectations) {
  const std::string input = "x\nhello";
  auto r = parse_grammar_rule(Rule::template_, input);
  ASSERT_TRUE(r);
  // Goes down from template_ through template_element to the text pair, which covers all seven
  // bytes and both lines.
  GrammarPair text = r->pairs().front().inner().front().inner().front();
  ASSERT_EQ(text.rule(), Rule::text);
  EXPECT_TRUE(expect_rule(text, Rule::text));
  auto e = expect_rule(text, Rule::template_element);
  ASSERT_FALSE(e);
  ParseDiagnostic d = parse_error_to_diagnostic(e.error());
  EXPECT_EQ(d.start_index, 0u);  // grammar-input offsets, never moved
  EXPECT_EQ(d.end_index, 7u);
  EXPECT_EQ(d.end_line, 2u);
  // A search and not a comparison, because the rendered message holds more than this line.
  EXPECT_NE(d.message.find("= Expected template_element, got text"), std::string::npos);

  EXPECT_TRUE(expect_one_of_rules(text, {Rule::html_tag, Rule::text}));
  auto f = expect_one_of_rules(text, {Rule::html_attribute_name, Rule::html_meta_attribute_name});
  ASSERT_FALSE(f);
  // std::get throws when the cause is of another kind, so this line checks the kind of cause as
  // well as its message.
  EXPECT_EQ(std::get<MessageCause>(f.error().syntax().cause).message,
            "Expected one of [html_attribute_name, html_meta_attribute_name], got text");
}

TEST(Positions, TagNamePair) {
  const std::string input = "<a x y>";
  auto r = parse_grammar_rule(Rule::template_, input);
  ASSERT_TRUE(r);
  // The path runs through template_, template_element and html_tag to html_start_tag, whose
  // children begin with the name.
  GrammarPair start = r->pairs().front().inner().front().inner().front().inner().front();
  auto name = find_tag_name_pair(start.inner());
  ASSERT_TRUE(name);
  EXPECT_EQ(name->text(), "a");
  // Kept in a named vector because the span on the next line views it. Dropping the first child
  // leaves no tag name to find.
  auto attrs = start.inner().to_vector();
  EXPECT_FALSE(find_tag_name_pair(std::span<const GrammarPair>(attrs).subspan(1)));
}

// An error becomes a syntax error when its range can be cut from the root, and otherwise keeps its
// message as a value error. The root has four bytes with a two-byte letter at the end, so 1..4 is
// good while 1..3 ends inside the letter.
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
  // Spans are given in root offsets and start is where the text begins in the root, so with start
  // 10 the span 11..12 blanks the byte at index 1. The prefixes keep a result apart from an error
  // in one string.
  auto mask = [](std::vector<ForeignSpan> spans, uint64_t start, std::string text) {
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
  // A span that begins exactly where the text ends, at 13, shares no byte with it and is ignored
  // instead of being refused.
  EXPECT_EQ(mask({{13, 15, "p"}}, 10, "abc"), "ok:abc");
  // A span before the text and an empty one change nothing; 12..13 blanks the last byte.
  EXPECT_EQ(mask({{2, 5, "p"}, {11, 11, "p"}, {12, 13, "p"}}, 10, "abc"), "ok:ab ");
  // Line breaks survive masking and a two-byte letter becomes two spaces, so the masked text keeps
  // the byte length and the lines of the source.
  EXPECT_EQ(mask({{1, 5, "p"}}, 0, "a\r\n\xC3\xA9z"), "ok:a\r\n  z");
}

TEST(Positions, IntroducedAndUsedVariables) {
  // Makes a self-closing node when no body is given and a node with a body otherwise; an empty
  // body still counts as one.
  auto node = [](std::vector<Token> introduced, std::vector<HtmlAttr> attrs,
                 std::optional<std::vector<TemplateElement>> body) {
    HtmlStartTag start;
    start.attrs = std::move(attrs);
    if (!body) {
      NodeSelfClosing n;
      n.start_tag = std::move(start);
      n.introduced_variables = std::move(introduced);
      return TemplateElement(Node(std::move(n)));
    }
    NodeWithBody n;
    n.start_tag = std::move(start);
    n.introduced_variables = std::move(introduced);
    n.body.elements = std::move(*body);
    return TemplateElement(Node(std::move(n)));
  };
  HtmlAttr with_list;
  // Seven bytes from 40, so the attribute covers 40..47, the range under which its nested
  // variables are recorded below.
  with_list.token = tok("x='<b>'", 40, 1, 41);
  with_list.used_variables = {tok("u", 43, 1, 44), tok("u", 44, 1, 45)};
  HtmlAttr plain;
  plain.token = tok("y=1", 50, 1, 51);
  plain.used_variables = {tok("v", 52, 1, 53)};

  NestedVariables nested;
  record_nested_variables(nested, 40, 47, {tok("old", 0, 1, 1)});
  record_nested_variables(nested, 40, 47, {tok("L", 41, 1, 42)});  // replaces
  ASSERT_EQ(nested.size(), 1u);

  std::vector<TemplateElement> elements;
  elements.push_back(TemplateElement(Text{tok("t", 0, 1, 1)}));
  elements.push_back(node({tok("a", 1, 1, 2)}, {with_list, plain},
                          std::vector<TemplateElement>{node({tok("b", 9, 1, 10)}, {}, std::nullopt)}));
  elements.push_back(TemplateElement(Expr{}));
  elements.push_back(node({tok("c", 60, 1, 61)}, {}, std::nullopt));
  // The expected order is that of the source: a node's own variables, then those recorded for its
  // attributes, then its body, then the next sibling. That gives a, L, b, c; text and expressions
  // add nothing.
  std::vector<Token> got = collect_introduced_variables(elements, nested);
  std::vector<std::string> names;
  for (const Token& t : got) names.push_back(t.content.str());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "L", "b", "c"}));

  std::vector<Token> used = collect_attribute_used_variables({with_list, plain, with_list});
  // Two, one and two tokens: the repeated attribute is counted again and no name is merged, so
  // index 3 is the first token of its second copy.
  ASSERT_EQ(used.size(), 5u);
  EXPECT_EQ(used[2].content, "v");
  EXPECT_EQ(used[3].start_index, 43u);

  // A tree far deeper than any stack is walked all the same.
  std::vector<TemplateElement> deep;
  for (int i = 0; i < 100000; ++i) {
    std::vector<TemplateElement> inner;
    // Takes the tree built so far and leaves deep empty, so the push makes it the body of a single
    // new root, one level deeper each time.
    inner.swap(deep);
    deep.push_back(node({tok("v", 0, 1, 1)}, {}, std::move(inner)));
  }
  EXPECT_EQ(collect_introduced_variables(deep, nested).size(), 100000u);
}

// The parser's position index against the plain walk, on texts of newlines,
// ASCII and two- to four-byte characters (so that words of eight bytes and
// blocks of the index start inside characters and at newlines), asked in
// order (every offset, or forward by strides of up to 20), backwards and at
// random.
TEST(Positions, RootIndexMatchesThePlainWalk) {
  std::mt19937 rng(20261215);
  const char* const pieces[] = {"\n", "a", " ", "\r\n", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                "\n\n", "abcdefgh"};
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
  for (int round = 0; round < 200; ++round) {
    std::string text;
    // The length may be 0, which leaves an empty text with offset 0 as its one question.
    const size_t n = rng() % 400;
    while (text.size() < n) text += pieces[pick(rng)];
    std::vector<size_t> offsets;
    // Skips the continuation bytes of UTF-8, whose top two bits are 10, so the offsets asked for
    // are starts of characters and the end of the text.
    for (size_t i = 0; i <= text.size(); ++i)
      if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) offsets.push_back(i);
    std::vector<size_t> order = offsets;
    if (round % 4 == 1) std::reverse(order.begin(), order.end());
    if (round % 4 == 2) std::shuffle(order.begin(), order.end(), rng);
    // Strides are 1 to 20 entries. The end is appended even if the loop already reached it, so the
    // same offset may be asked twice in a row.
    if (round % 4 == 3) {
      std::vector<size_t> strided;
      for (size_t i = 0; i < offsets.size(); i += 1 + rng() % 20) strided.push_back(offsets[i]);
      strided.push_back(offsets.back());
      order = strided;
    }
    // One index answers all the questions of a round, so anything it keeps from one answer to the
    // next is tested by the order of the offsets.
    RootIndex index(text);
    for (size_t off : order) ASSERT_EQ(index.at(off), nv::line_col_at(text, off)) << round << " at " << off;
  }
}

}  // namespace
}  // namespace nv::tpl

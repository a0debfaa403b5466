// The builders' guards against pair trees that the grammar never produces:
// each is driven with a hand-made pair tree and must fail with its message
// at its pair (or, for the checks on records, at the record's range).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "template_parser/lang.h"
#include "template_parser/parser_internal.h"

namespace nv::tpl {
namespace {

// A pair tree written out: rule, span, inner pairs.
struct P {
  // A tree node of any rule can hold children of any rule, so a test can write shapes that the
  // grammar would reject.
  Rule rule;
  uint32_t start, end;
  // A vector of the still incomplete type P is allowed since C++17, which is what lets the struct
  // nest by value.
  std::vector<P> inner;
};

// Writes the tree in pre-order: a pair, then its whole subtree, then its next sibling. A pair's
// next is the index just past its last descendant, so a parent at 0 with one child at 1 gives both
// of them next 2.
void flatten(const P& p, std::vector<peg::PairEntry>& out) {
  const size_t i = out.size();
  // The subtree's end is unknown until the children are written, so next starts as 0 and is filled
  // in after the recursion.
  out.push_back({p.start, p.end, 0, static_cast<peg::RuleId>(p.rule)});
  for (const P& c : p.inner) flatten(c, out);
  // The entry is reached by index because the recursive push_backs may reallocate the vector; a
  // reference taken before the loop could dangle.
  out[i].next = static_cast<uint32_t>(out.size());
}

// The tops become siblings, written one after the other into a single entry list. Spans are copied
// as given and are not checked here against the text or against their parents, so a test must
// count its offsets itself.
GrammarParse make_parse(std::string_view text, const std::vector<P>& tops) {
  std::vector<peg::PairEntry> entries;
  for (const P& p : tops) flatten(p, entries);
  return GrammarParse(text, std::move(entries));
}

// Member order matters: text and rules are declared before state because state's constructor is
// handed both, and members are initialised in declaration order. The text is a view, so the string
// behind it must outlive the fixture, which is why the tests declare the string first.
struct Fixture {
  explicit Fixture(std::string_view text) : text(text), state(text, python_language(), rules) {}
  // The context points at this fixture's own state, so it must not be used after the fixture is
  // gone. Contexts from separate calls share that state.
  ParserContext ctx() { return ParserContext{&state, 0}; }
  std::string_view text;
  UserTagRules rules;
  ParseState state;
};

// The message of a syntax error, with its span; or the value error's text.
std::string describe(const ParseError& e) {
  // The prefix keeps the two kinds of error apart, so a syntax error that degrades into a value
  // error without a span fails the comparison even when its message is unchanged.
  if (e.is_value()) return "value: " + e.value_error().message;
  const auto& s = e.syntax();
  return std::to_string(s.start) + ".." + std::to_string(s.end) + ": " + cause_text(s.cause);
}

// Accepts any result that converts to bool and whose error() is a ParseError, so one helper serves
// builders with different value types. An unexpected success turns into a string that matches no
// expected message, and error() is never asked of a success.
template <class R>
std::string failure(const R& r) {
  if (r) return "no failure";
  return describe(r.error());
}

// Walks the driver's guards from the outside in: no pair at all, a wrong top rule, an element
// without content, an element with the wrong content, and a wrong child of template_.
TEST(ParserGuards, Driver) {
  Fixture f("ab");
  {
    // With no pair to point at, the error takes the whole input, 0..2, as its span.
    GrammarParse parse = make_parse(f.text, {});
    EXPECT_EQ(failure(build_template_from_pairs(parse, f.ctx())), "0..2: Template is empty");
  }
  {
    GrammarParse parse = make_parse(f.text, {{Rule::text, 0, 2, {}}});
    EXPECT_EQ(failure(build_template_from_pairs(parse, f.ctx())), "0..2: Expected template, got text");
  }
  {
    // The outer pairs are well formed here, so the driver gets as far as the element, whose empty
    // inner list is then the fault reported.
    GrammarParse parse = make_parse(
        f.text, {{Rule::template_, 0, 2, {{Rule::template_element, 0, 2, {}}, {Rule::EOI, 2, 2, {}}}}});
    EXPECT_EQ(failure(build_template_from_pairs(parse, f.ctx())),
              "0..2: template_element should always have an inner rule");
  }
  {
    // The bad inner pair is given the narrower span 1..2 on purpose: the expected range shows that
    // the error points at it and not at its element, 0..2.
    GrammarParse parse = make_parse(
        f.text, {{Rule::template_, 0, 2,
                  {{Rule::template_element, 0, 2, {{Rule::python_other_char, 1, 2, {}}}},
                   {Rule::EOI, 2, 2, {}}}}});
    EXPECT_EQ(failure(build_template_from_pairs(parse, f.ctx())),
              "1..2: Unexpected template element rule: python_other_char");
  }
  {
    GrammarParse parse =
        make_parse(f.text, {{Rule::template_, 0, 2, {{Rule::text, 0, 2, {}}, {Rule::EOI, 2, 2, {}}}}});
    EXPECT_EQ(failure(build_template_from_pairs(parse, f.ctx())),
              "0..2: Expected template_element, got text");
  }
}

// A missing child has no span of its own, so it is reported over the whole block, 0..16, while a
// child of the wrong rule is reported at its own span, as with the content pair at 7..8. The cases
// add one child at a time, so each gets past the check that stopped the case before it.
TEST(ParserGuards, RawBlocks) {
  const std::string text = "<n-raw>x</n-raw>";
  Fixture f(text);
  // Offsets follow the text: the start tag takes bytes 0 to 7 with the name n-raw at 1 to 6, the
  // body x is 7..8, and the end tag runs from 8 to 16.
  const P start{Rule::html_raw_start_tag, 0, 7, {{Rule::html_raw_tag_name, 1, 6, {}}}};
  const P content{Rule::html_raw_content, 7, 8, {}};
  struct Case {
    std::vector<P> inner;
    const char* expected;
  } cases[] = {
      {{}, "0..16: html_raw should contain html_raw_start_tag"},
      {{start}, "0..16: html_raw should contain html_raw_content"},
      {{start, content}, "0..16: html_raw should contain html_raw_end_tag"},
      {{content}, "7..8: Expected html_raw_start_tag, got html_raw_content"},
  };
  for (const Case& c : cases) {
    // The builder is called on the block's pair directly, without the template_ and
    // template_element levels that the driver would ask for.
    GrammarParse parse = make_parse(text, {{Rule::html_raw, 0, 16, c.inner}});
    EXPECT_EQ(failure(build_raw_element(f.ctx(), parse.pairs().front())), c.expected);
  }
}

// There is one more level than in a raw block: the container holds a tag-specific pair such as
// html_title, which holds the tags and the body. Both levels span 0..16 here, so the message and
// not the range tells which level failed.
TEST(ParserGuards, TextContainers) {
  const std::string text = "<title>x</title>";
  Fixture f(text);
  const P start{Rule::html_title_start_tag, 0, 7, {{Rule::html_title_tag_name, 1, 6, {}}}};
  const P content{Rule::html_title_content, 7, 8, {{Rule::html_title_text, 7, 8, {}}}};
  // Differs from content just in its inner rule. Its case also lacks an end tag, yet the body
  // error is expected, which fixes the order: the body is examined before the end tag is asked
  // for.
  const P bad_content{Rule::html_title_content, 7, 8, {{Rule::text, 7, 8, {}}}};
  struct Case {
    std::vector<P> inner;
    const char* expected;
  } cases[] = {
      {{}, "0..16: html_text_container should contain one tag-specific rule"},
      {{{Rule::text, 0, 16, {}}}, "0..16: Unexpected HTML text-container rule: text"},
      {{{Rule::html_title, 0, 16, {}}}, "0..16: HTML text container should contain a start tag"},
      {{{Rule::html_title, 0, 16, {start}}}, "0..16: HTML text container should contain a body"},
      {{{Rule::html_title, 0, 16, {start, content}}},
       "0..16: HTML text container should contain an end tag"},
      {{{Rule::html_title, 0, 16, {start, bad_content}}},
       "7..8: Unexpected HTML text-container body rule: text"},
  };
  for (const Case& c : cases) {
    GrammarParse parse = make_parse(text, {{Rule::html_text_container, 0, 16, c.inner}});
    EXPECT_EQ(failure(build_text_container(f.ctx(), parse.pairs().front())), c.expected);
  }
}

// Covers the wrapper html_tag first, then the three kinds of tag inside it. A start tag accepts
// six name rules, while a self-closing tag accepts html_tag_name alone, so a raw name is refused
// there.
TEST(ParserGuards, Tags) {
  const std::string text = "<a {#c#}>";
  Fixture f(text);
  // Spacing with a comment is legal inside a tag and is passed over in the search for the name.
  // The tag is therefore reported as nameless at 0..9, whereas a stray text pair is reported at
  // its own span, 1..2.
  const P comment{Rule::spacing, 3, 8, {{Rule::template_comment, 3, 8, {}}}};
  struct Case {
    P tag;
    const char* expected;
  } cases[] = {
      {{Rule::html_tag, 0, 9, {}}, "0..9: html_tag should contain a start, end, or self-closing tag"},
      {{Rule::html_tag, 0, 9, {{Rule::text, 0, 9, {}}}}, "0..9: Unexpected HTML tag rule: text"},
      {{Rule::html_tag, 0, 9, {{Rule::html_start_tag, 0, 9, {comment}}}},
       "0..9: html_start_tag should contain html_tag_name"},
      {{Rule::html_tag, 0, 9, {{Rule::html_self_closing_tag, 0, 9, {comment}}}},
       "0..9: html_self_closing_tag should contain html_tag_name"},
      {{Rule::html_tag, 0, 9, {{Rule::html_end_tag, 0, 9, {comment}}}},
       "0..9: html_end_tag should contain tag name"},
      {{Rule::html_tag, 0, 9, {{Rule::html_start_tag, 0, 9, {{Rule::text, 1, 2, {}}}}}},
       "1..2: Expected one of [html_tag_name, html_raw_tag_name, html_script_tag_name, "
       "html_style_tag_name, html_textarea_tag_name, html_title_tag_name], got text"},
      {{Rule::html_tag, 0, 9, {{Rule::html_self_closing_tag, 0, 9, {{Rule::html_raw_tag_name, 1, 2, {}}}}}},
       "1..2: Expected html_tag_name, got html_raw_tag_name"},
  };
  for (const Case& c : cases) {
    GrammarParse parse = make_parse(text, {c.tag});
    EXPECT_EQ(failure(build_html_tag(f.ctx(), parse.pairs().front())), c.expected);
  }
}

// In the text the attribute b=c is 3..6: the name is 3..4, and the value pair 4..6 takes in the
// equals sign, with c itself at 5..6. The cases expect the error at the innermost pair that is
// wrong, or at the parent when a child is missing.
TEST(ParserGuards, Attributes) {
  const std::string text = "<a b=c>";
  Fixture f(text);
  struct Case {
    P attr;
    const char* expected;
  } cases[] = {
      {{Rule::html_attribute, 3, 6, {}}, "3..6: html_attribute should contain html_attribute_name"},
      {{Rule::html_attribute, 3, 6, {{Rule::html_attribute_name, 3, 4, {}}, {Rule::html_attribute_value, 4, 6, {}}}},
       "4..6: html_attribute_value should contain double_quoted_value, single_quoted_value, or "
       "unquoted_value"},
      {{Rule::html_attribute, 3, 6,
        {{Rule::html_attribute_name, 3, 4, {}},
         {Rule::html_attribute_value, 4, 6, {{Rule::text, 5, 6, {{Rule::EOI, 6, 6, {}}}}}}}},
       "5..6: Expected double_quoted_value, single_quoted_value, or unquoted_value, got Pair { "
       "rule: text, span: 5..6, inner: [EOI] }"},
      {{Rule::html_attribute, 3, 6, {{Rule::text, 3, 4, {}}}},
       "3..4: Expected one of [html_attribute_name, html_meta_attribute_name], got text"},
      {{Rule::text, 3, 6, {}}, "3..6: Expected html_attribute, got text"},
  };
  for (const Case& c : cases) {
    GrammarParse parse = make_parse(text, {c.attr});
    // The builder takes a list of pairs, so the single attribute is wrapped in a vector. The last
    // case shows that the rule of the list's own entries is checked too.
    std::vector<GrammarPair> pairs{parse.pairs().front()};
    EXPECT_EQ(failure(build_attribute_list(f.ctx(), pairs)), c.expected);
  }
}

// One text holds three constructs side by side: the template comment at 0..3, the HTML comment at
// 3..10 and the empty expression at 10..14.
TEST(ParserGuards, CommentsAndExpressions) {
  const std::string text = "{#}<!---->{{}}";
  Fixture f(text);
  {
    // In the three bytes {#} the opening and closing delimiters would have to share the hash sign,
    // so there is no room for both and the comment is refused. The next block repeats this with
    // the comment under spacing, the other wrapper that split_comments looks into.
    GrammarParse parse = make_parse(text, {{Rule::template_element, 0, 3, {{Rule::template_comment, 0, 3, {}}}}});
    EXPECT_EQ(failure(split_comments(f.ctx(), parse.pairs())), "0..3: Invalid comment: too short ({#})");
  }
  {
    GrammarParse parse = make_parse(text, {{Rule::spacing, 0, 3, {{Rule::template_comment, 0, 3, {}}}}});
    EXPECT_EQ(failure(split_comments(f.ctx(), parse.pairs())), "0..3: Invalid comment: too short ({#})");
  }
  {
    GrammarParse parse = make_parse(text, {{Rule::html_comment, 3, 10, {}}});
    EXPECT_EQ(failure(build_html_comment(f.ctx(), parse.pairs().front())),
              "3..10: pair html_comment should contain a pair html_comment_content");
  }
  {
    // The wrong child has an empty span, 7..7, between the four-byte opener and the three-byte
    // closer, and the error keeps that empty range.
    GrammarParse parse = make_parse(text, {{Rule::html_comment, 3, 10, {{Rule::text, 7, 7, {}}}}});
    EXPECT_EQ(failure(build_html_comment(f.ctx(), parse.pairs().front())),
              "7..7: Expected html_comment_content, got text");
  }
  {
    GrammarParse parse = make_parse(text, {{Rule::template_expression, 10, 14, {}}});
    EXPECT_EQ(failure(build_template_expression(f.ctx(), parse.pairs().front())),
              "10..14: python_expr should contain python_expr");
  }
}

// Drives checks that take finished records instead of pairs, so the tokens are written by hand.
// Lines and columns count from 1, so on this single line a token's column is its start offset plus
// 1.
TEST(ParserGuards, RecordChecks) {
  const std::string text = "<div #n-foo>";
  Fixture f(text);
  HtmlStartTag tag;
  tag.token = {text, 0, 12, {1, 1}};
  tag.name = {"div", 1, 4, {1, 2}};
  HtmlAttr meta;
  // Token and key are the same because the attribute has no value: the key is the entire
  // attribute.
  meta.token = meta.key = {"#n-foo", 5, 11, {1, 6}};
  meta.kind = HtmlAttrKind::Meta;
  tag.attrs.push_back(meta);
  EXPECT_EQ(failure(check_meta_attribute_placement(tag, f.ctx())),
            "5..11: Internal error: unexpected '#n-*' attribute '#n-foo' reached placement "
            "validation.");

  // A span that a construct's range cuts through: the error covers the part
  // of the span inside the range.
  f.state.foreign_spans = {ForeignSpan{2, 8, "p", 0, false}};
  // One flag per foreign span, at the same index, so the two lists must be set together and have
  // the same length.
  f.state.claimed = {false};
  // The reported range is the overlap of both: from the larger start, max(0, 2) = 2, to the
  // smaller end, min(5, 8) = 5.
  EXPECT_EQ(failure(claim_foreign_spans(f.ctx(), 0, 5)),
            "2..5: FOREIGN_SPAN_UNSUPPORTED_POSITION: provider \"p\" span 2..8 crosses a Nuvio "
            "source boundary");
  EXPECT_EQ(failure(claim_foreign_spans(f.ctx(), 4, 12)),
            "4..8: FOREIGN_SPAN_UNSUPPORTED_POSITION: provider \"p\" span 2..8 crosses a Nuvio "
            "source boundary");
  // The two refused claims must have left the span unclaimed, or this one, whose range holds all
  // of 2..8, would come back empty.
  auto claimed = claim_foreign_spans(f.ctx(), 0, 12);
  ASSERT_TRUE(claimed);
  ASSERT_EQ(claimed.value().size(), 1u);
  // Bytes 2 to 8 of the text, cut without regard to the tag's structure: the token is the raw
  // source under the span.
  EXPECT_EQ(claimed.value()[0].token.content, "iv #n-");
  // A span is claimed once: the next construct over it skips it.
  EXPECT_TRUE(claim_foreign_spans(f.ctx(), 0, 12).value().empty());
}

}  // namespace
}  // namespace nv::tpl

// The template grammar: full pair trees and failures for the documented
// forms and their edge cases, remembered scans against the literal
// definitions, limits and growth on adversarial input.
#include <array>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "grammar_test_util.h"
#include "template_parser/grammar.h"

namespace nv::tpl {
namespace {

using testing::outcome;

// The two rules that parses in these tests start from, a whole template and a fill-data pattern.
// RuleTable shows that another rule, text, is turned down as a start.
constexpr Rule T = Rule::template_;
constexpr Rule F = Rule::fill_data_pattern;

// One parse and its full outcome. A success is written as rule@start..end(children), with byte
// offsets and an exclusive end, and the tree closes with an empty EOI pair: the input hello gives
// text@0..5 and EOI@5..5. A failure is written as the reported position and the rules expected
// there.
struct Case {
  // Printed when the row fails, so it should name the edge case that the row is for.
  const char* what;
  Rule start;
  std::string input;
  std::string expected;
};

// What could still follow inside an expression at the point where it breaks off. The text {{ a
// fails at 4, its end; {{ a } }} fails at 5, on the lone brace. In a script body with an unclosed
// {{ the failure is at 21, the end of the input, because the end tag is read as part of the
// expression.
const char* const kExpressionItems =
    "python_comment, python_str_triple_double, python_str_triple_single, python_str_double, "
    "python_str_single, or python_other_char";

// Many rows pin which alternative wins when the first one fails. An opened comment with a later
// --> ends at the first one. Without any, it falls back to a directive that ends at the first >,
// so <!-- a > b gives 0..8 and the rest is text. With neither closer, as in <!--abc, the tag
// alternatives fail as well and the error is at 1, just after the <.
std::vector<Case> cases() {
  // A std::string, because some rows append it to a literal, and two character pointers cannot be
  // added.
  const std::string items = kExpressionItems;
  // Some spans are easy to get wrong. In {{ a }} the space after the opening braces lies outside
  // python_expr and the one before the closing braces inside it, giving 3..5. A }} within a string
  // does not end an expression, but one after # does. Script tag names match in any case, whereas
  // n-raw closes only in lower case. A two-byte letter moves all later offsets by two.
  return {
      // ---- documents ----
      {"empty text", T, "", "ok: template@0..0(EOI@0..0)"},
      {"plain text", T, "hello", "ok: template@0..5(template_element@0..5(text@0..5) EOI@5..5)"},
      {"lone braces and closers are text", T, "a { b } }} #} > -->",
       "ok: template@0..19(template_element@0..19(text@0..19) EOI@19..19)"},
      {"< before space, digit, non-ASCII letter or the end is text", T, "a < b 1<2 <\xC3\xA9 x<",
       "ok: template@0..16(template_element@0..16(text@0..16) EOI@16..16)"},

      // ---- comments, directives, processing instructions ----
      {"empty comment", T, "<!---->",
       "ok: template@0..7(template_element@0..7(html_comment@0..7(html_comment_content@4..4)) "
       "EOI@7..7)"},
      {"comment content may hold --", T, "<!-- a -- b -->x",
       "ok: template@0..16(template_element@0..15(html_comment@0..15(html_comment_content@4..12)) "
       "template_element@15..16(text@15..16) EOI@16..16)"},
      {"the first --> closes a comment", T, "<!--a-->b-->",
       "ok: template@0..12(template_element@0..8(html_comment@0..8(html_comment_content@4..5)) "
       "template_element@8..12(text@8..12) EOI@12..12)"},
      {"<!--> is a directive", T, "<!-->x",
       "ok: template@0..6(template_element@0..5(html_directive@0..5) "
       "template_element@5..6(text@5..6) EOI@6..6)"},
      {"<!---> is a directive", T, "<!--->",
       "ok: template@0..6(template_element@0..6(html_directive@0..6) EOI@6..6)"},
      {"unclosed comment with a later > is a directive", T, "<!-- a > b",
       "ok: template@0..10(template_element@0..8(html_directive@0..8) "
       "template_element@8..10(text@8..10) EOI@10..10)"},
      {"CDATA ends at its first >", T, "<![CDATA[a>b]]>",
       "ok: template@0..15(template_element@0..11(html_directive@0..11) "
       "template_element@11..15(text@11..15) EOI@15..15)"},
      {"document type declaration", T, "<!DOCTYPE html>",
       "ok: template@0..15(template_element@0..15(html_directive@0..15) EOI@15..15)"},
      {"processing instruction ends at its first >", T, "<?php a > b ?>",
       "ok: template@0..14(template_element@0..9(html_processing_instruction@0..9) "
       "template_element@9..14(text@9..14) EOI@14..14)"},
      {"unclosed comment without >", T, "<!--abc",
       "error @1: expected html_raw_tag_name, html_script_tag_name, html_style_tag_name, "
       "html_textarea_tag_name, html_title_tag_name, or html_tag_name"},

      // ---- the raw element ----
      {"raw body is one run", T, "<n-raw>{{a}} {# c #} <b>x</b></n-raw>",
       "ok: template@0..37(template_element@0..37(html_raw@0..37(html_raw_start_tag@0..7("
       "html_raw_tag_name@1..6) html_raw_content@7..29 html_raw_end_tag@29..37("
       "html_raw_tag_name@31..36))) EOI@37..37)"},
      {"upper-case raw end tag does not close", T, "<n-raw>a</N-RAW>b</n-raw>",
       "ok: template@0..25(template_element@0..25(html_raw@0..25(html_raw_start_tag@0..7("
       "html_raw_tag_name@1..6) html_raw_content@7..17 html_raw_end_tag@17..25("
       "html_raw_tag_name@19..24))) EOI@25..25)"},
      {"raw end tag with whitespace before >", T, "<n-raw>a</n-raw >",
       "ok: template@0..17(template_element@0..17(html_raw@0..17(html_raw_start_tag@0..7("
       "html_raw_tag_name@1..6) html_raw_content@7..8 html_raw_end_tag@8..17("
       "html_raw_tag_name@10..15 spacing@15..16))) EOI@17..17)"},
      {"raw end tag closed by /> does not close", T, "<n-raw>a</n-raw/>b</n-raw>",
       "ok: template@0..26(template_element@0..26(html_raw@0..26(html_raw_start_tag@0..7("
       "html_raw_tag_name@1..6) html_raw_content@7..18 html_raw_end_tag@18..26("
       "html_raw_tag_name@20..25))) EOI@26..26)"},
      {"raw start tag with an attribute", T, "<n-raw x='1'>a</n-raw>",
       "ok: template@0..22(template_element@0..22(html_raw@0..22(html_raw_start_tag@0..13("
       "html_raw_tag_name@1..6 spacing_with_whitespace@6..7 html_attribute@7..12("
       "html_attribute_name@7..8 html_attribute_value@8..12(single_quoted_value@9..12))) "
       "html_raw_content@13..14 html_raw_end_tag@14..22(html_raw_tag_name@16..21))) "
       "EOI@22..22)"},
      {"raw element without end tag is a plain start tag", T, "<n-raw>a",
       "ok: template@0..8(template_element@0..7(html_tag@0..7(html_start_tag@0..7("
       "html_tag_name@1..6))) template_element@7..8(text@7..8) EOI@8..8)"},
      {"raw element whose only end tag is closed by />", T, "<n-raw>a</n-raw/>",
       "error @17: expected html_raw_end_tag"},

      // ---- text containers ----
      {"script in mixed case", T, "<ScRiPt>x</SCRIPT>",
       "ok: template@0..18(template_element@0..18(html_text_container@0..18(html_script@0..18("
       "html_script_start_tag@0..8(html_script_tag_name@1..7) html_script_content@8..9("
       "html_script_text@8..9) html_script_end_tag@9..18(html_script_tag_name@11..17)))) "
       "EOI@18..18)"},
      {"script body with < and single braces is one text", T, "<script>if(a<b){c}</script>",
       "ok: template@0..27(template_element@0..27(html_text_container@0..27(html_script@0..27("
       "html_script_start_tag@0..8(html_script_tag_name@1..7) html_script_content@8..18("
       "html_script_text@8..18) html_script_end_tag@18..27(html_script_tag_name@20..26)))) "
       "EOI@27..27)"},
      {"script ends at an end tag inside a string", T, "<script>x='</script>'</script>",
       "ok: template@0..30(template_element@0..20(html_text_container@0..20(html_script@0..20("
       "html_script_start_tag@0..8(html_script_tag_name@1..7) html_script_content@8..11("
       "html_script_text@8..11) html_script_end_tag@11..20(html_script_tag_name@13..19)))) "
       "template_element@20..21(text@20..21) template_element@21..30(html_tag@21..30("
       "html_end_tag@21..30(html_tag_name@23..29))) EOI@30..30)"},
      {"style body: expression, then text", T, "<style>{{ a }} b</style>",
       "ok: template@0..24(template_element@0..24(html_text_container@0..24(html_style@0..24("
       "html_style_start_tag@0..7(html_style_tag_name@1..6) html_style_content@7..16("
       "template_expression@7..14(python_expr@10..12(python_other_char@10..11 "
       "python_other_char@11..12)) html_style_text@14..16) html_style_end_tag@16..24("
       "html_style_tag_name@18..23)))) EOI@24..24)"},
      {"title body: text, comment, text", T, "<title>a{# c #}b</title>",
       "ok: template@0..24(template_element@0..24(html_text_container@0..24(html_title@0..24("
       "html_title_start_tag@0..7(html_title_tag_name@1..6) html_title_content@7..16("
       "html_title_text@7..8 template_comment@8..15 html_title_text@15..16) "
       "html_title_end_tag@16..24(html_title_tag_name@18..23)))) EOI@24..24)"},
      {"empty container body", T, "<textarea></textarea>",
       "ok: template@0..21(template_element@0..21(html_text_container@0..21(html_textarea@0..21("
       "html_textarea_start_tag@0..10(html_textarea_tag_name@1..9) "
       "html_textarea_content@10..10 html_textarea_end_tag@10..21("
       "html_textarea_tag_name@12..20)))) EOI@21..21)"},
      {"longer name is no container", T, "<scripts>x</scripts>",
       "ok: template@0..20(template_element@0..9(html_tag@0..9(html_start_tag@0..9("
       "html_tag_name@1..8))) template_element@9..10(text@9..10) template_element@10..20("
       "html_tag@10..20(html_end_tag@10..20(html_tag_name@12..19))) EOI@20..20)"},
      {"script closed by /> is no container", T, "<script/>",
       "ok: template@0..9(template_element@0..9(html_tag@0..9(html_self_closing_tag@0..9("
       "html_tag_name@1..7))) EOI@9..9)"},
      {"script body with {{ and no }} later", T, "<script>{{ a</script>",
       "error @21: expected " + items},

      // ---- tags ----
      {"worked example: start tag", T, "<a x=\"1\" {# c #}>",
       "ok: template@0..17(template_element@0..17(html_tag@0..17(html_start_tag@0..17("
       "html_tag_name@1..2 spacing_with_whitespace@2..3 html_attribute@3..8("
       "html_attribute_name@3..4 html_attribute_value@4..8(double_quoted_value@5..8)) "
       "spacing@8..9 spacing@9..16(template_comment@9..16)))) EOI@17..17)"},
      {"self-closing tag", T, "<br/>",
       "ok: template@0..5(template_element@0..5(html_tag@0..5(html_self_closing_tag@0..5("
       "html_tag_name@1..3))) EOI@5..5)"},
      {"whitespace between / and >", T, "<br/ >", "error @3: expected template_comment"},
      {"unquoted value takes the / before >", T, "<a x=1/>",
       "ok: template@0..8(template_element@0..8(html_tag@0..8(html_start_tag@0..8("
       "html_tag_name@1..2 spacing_with_whitespace@2..3 html_attribute@3..7("
       "html_attribute_name@3..4 html_attribute_value@4..7(unquoted_value@5..7))))) "
       "EOI@8..8)"},
      {"whitespace around =", T, "<a x = 'v'>",
       "ok: template@0..11(template_element@0..11(html_tag@0..11(html_start_tag@0..11("
       "html_tag_name@1..2 spacing_with_whitespace@2..3 html_attribute@3..10("
       "html_attribute_name@3..4 html_attribute_value@4..10(single_quoted_value@7..10))))) "
       "EOI@11..11)"},
      {"attributes without whitespace between", T, "<a x=\"1\"y>",
       "error @8: expected template_comment"},
      {"attributes with only a comment between", T, "<a x=\"1\"{#c#}y>",
       "error @13: expected template_comment"},
      {"attributes with whitespace and comments between", T, "<a x=\"1\"{#c#} {#d#}y>",
       "ok: template@0..21(template_element@0..21(html_tag@0..21(html_start_tag@0..21("
       "html_tag_name@1..2 spacing_with_whitespace@2..3 html_attribute@3..8("
       "html_attribute_name@3..4 html_attribute_value@4..8(double_quoted_value@5..8)) "
       "spacing_with_whitespace@8..19(template_comment@8..13 template_comment@14..19) "
       "html_attribute@19..20(html_attribute_name@19..20)))) EOI@21..21)"},
      {"#n- alone is a meta name", T, "<a #n->",
       "ok: template@0..7(template_element@0..7(html_tag@0..7(html_start_tag@0..7("
       "html_tag_name@1..2 spacing_with_whitespace@2..3 html_attribute@3..6("
       "html_meta_attribute_name@3..6)))) EOI@7..7)"},
      {"#N-, $n-props and n-if are plain names", T, "<a #N-x $n-props n-if>",
       "ok: template@0..22(template_element@0..22(html_tag@0..22(html_start_tag@0..22("
       "html_tag_name@1..2 spacing_with_whitespace@2..3 html_attribute@3..7("
       "html_attribute_name@3..7) spacing_with_whitespace@7..8 html_attribute@8..16("
       "html_attribute_name@8..16) spacing_with_whitespace@16..17 html_attribute@17..21("
       "html_attribute_name@17..21)))) EOI@22..22)"},
      {"trailing whitespace and comments give one spacing each", T, "<a x {#c#} >",
       "ok: template@0..12(template_element@0..12(html_tag@0..12(html_start_tag@0..12("
       "html_tag_name@1..2 spacing_with_whitespace@2..3 html_attribute@3..4("
       "html_attribute_name@3..4) spacing@4..5 spacing@5..10(template_comment@5..10) "
       "spacing@10..11))) EOI@12..12)"},
      {"end tag with attributes, whitespace and a comment", T, "</a x=\"1\" {#c#}>",
       "ok: template@0..16(template_element@0..16(html_tag@0..16(html_end_tag@0..16("
       "html_tag_name@2..3 spacing_with_whitespace@3..4 html_attribute@4..9("
       "html_attribute_name@4..5 html_attribute_value@5..9(double_quoted_value@6..9)) "
       "spacing@9..10 spacing@10..15(template_comment@10..15)))) EOI@16..16)"},
      {"= without a value", T, "<a x=>",
       "error @5: expected double_quoted_value, single_quoted_value, or unquoted_value"},
      {"unclosed quoted value", T, "<a x=\"1>",
       "error @5: expected double_quoted_value, single_quoted_value, or unquoted_value"},
      {"unclosed start tag", T, "<div", "error @4: expected template_comment"},
      {"form feed belongs to the tag name", T, "<a\fb>",
       "ok: template@0..5(template_element@0..5(html_tag@0..5(html_start_tag@0..5("
       "html_tag_name@1..4))) EOI@5..5)"},
      {"no-break space belongs to the tag name", T, "<a\xC2\xA0>",
       "ok: template@0..5(template_element@0..5(html_tag@0..5(html_start_tag@0..5("
       "html_tag_name@1..4))) EOI@5..5)"},
      {"tab ends the tag name", T, "<a\tb>",
       "ok: template@0..5(template_element@0..5(html_tag@0..5(html_start_tag@0..5("
       "html_tag_name@1..2 spacing_with_whitespace@2..3 html_attribute@3..4("
       "html_attribute_name@3..4)))) EOI@5..5)"},
      {"line feed ends the tag name", T, "<a\nb>",
       "ok: template@0..5(template_element@0..5(html_tag@0..5(html_start_tag@0..5("
       "html_tag_name@1..2 spacing_with_whitespace@2..3 html_attribute@3..4("
       "html_attribute_name@3..4)))) EOI@5..5)"},

      // ---- template expressions ----
      {"worked example: expression", T, "{{ a[\"}}\"] }}",
       "ok: template@0..13(template_element@0..13(template_expression@0..13(python_expr@3..11("
       "python_other_char@3..4 python_other_char@4..5 python_str_double@5..9 "
       "python_other_char@9..10 python_other_char@10..11))) EOI@13..13)"},
      {"empty expression", T, "{{}}",
       "ok: template@0..4(template_element@0..4(template_expression@0..4(python_expr@2..2)) "
       "EOI@4..4)"},
      {"blank expression", T, "{{ }}",
       "ok: template@0..5(template_element@0..5(template_expression@0..5(python_expr@3..3)) "
       "EOI@5..5)"},
      {"python_expr covers the space before }} only", T, "{{ a }}",
       "ok: template@0..7(template_element@0..7(template_expression@0..7(python_expr@3..5("
       "python_other_char@3..4 python_other_char@4..5))) EOI@7..7)"},
      {"}} inside a single-quoted string", T, "{{ '}}' }}",
       "ok: template@0..10(template_element@0..10(template_expression@0..10(python_expr@3..8("
       "python_str_single@3..7 python_other_char@7..8))) EOI@10..10)"},
      {"}} inside a triple-quoted string", T, "{{ \"\"\"}}\"\"\" }}",
       "ok: template@0..14(template_element@0..14(template_expression@0..14(python_expr@3..12("
       "python_str_triple_double@3..11 python_other_char@11..12))) EOI@14..14)"},
      {"}} after # ends the expression", T, "{{ a #c}}",
       "ok: template@0..9(template_element@0..9(template_expression@0..9(python_expr@3..7("
       "python_other_char@3..4 python_other_char@4..5 python_comment@5..7))) EOI@9..9)"},
      {"nested braces", T, "{{ {'a': {1}} }}",
       "ok: template@0..16(template_element@0..16(template_expression@0..16(python_expr@3..14("
       "python_expr@4..12(python_str_single@4..7 python_other_char@7..8 "
       "python_other_char@8..9 python_expr@10..11(python_other_char@10..11)) "
       "python_other_char@13..14))) EOI@16..16)"},
      {"lone } inside an expression", T, "{{ a } }}", "error @5: expected " + items},
      {"unclosed expression", T, "{{ a", "error @4: expected " + items},
      {"quote opening no string is an ordinary character", T, "{{ a'b }}",
       "ok: template@0..9(template_element@0..9(template_expression@0..9(python_expr@3..7("
       "python_other_char@3..4 python_other_char@4..5 python_other_char@5..6 "
       "python_other_char@6..7))) EOI@9..9)"},
      {"escaped quote inside a string", T, "{{ \"a\\\"}}\" }}",
       "ok: template@0..13(template_element@0..13(template_expression@0..13(python_expr@3..11("
       "python_str_double@3..10 python_other_char@10..11))) EOI@13..13)"},

      // ---- template comments ----
      {"template comments do not nest", T, "{# a {# b #} c #}",
       "ok: template@0..17(template_element@0..12(template_comment@0..12) "
       "template_element@12..17(text@12..17) EOI@17..17)"},
      {"unclosed template comment at the start", T, "{# x", "error @0: expected template"},
      {"unclosed template comment after text", T, "x{# y",
       "error @1: expected EOI or template_element"},

      // ---- fill-data patterns ----
      {"worked example: destructuring", F, "{ a, b as c, **rest }",
       "ok: fill_data_pattern@0..21(fill_data_destructure@0..21(fill_data_item@2..3("
       "fill_data_field@2..3(fill_data_identifier@2..3)) fill_data_item@5..11("
       "fill_data_field@5..11(fill_data_identifier@5..6 fill_data_identifier@10..11)) "
       "fill_data_item@13..19(fill_data_rest@13..19(fill_data_identifier@15..19))) "
       "EOI@21..21)"},
      {"one identifier with whitespace around", F, "  item  ",
       "ok: fill_data_pattern@0..8(fill_data_identifier@2..6 EOI@8..8)"},
      {"trailing comma", F, "{a,}",
       "ok: fill_data_pattern@0..4(fill_data_destructure@0..4(fill_data_item@1..2("
       "fill_data_field@1..2(fill_data_identifier@1..2))) EOI@4..4)"},
      {"whitespace between ** and the name", F, "{** r}",
       "ok: fill_data_pattern@0..6(fill_data_destructure@0..6(fill_data_item@1..5("
       "fill_data_rest@1..5(fill_data_identifier@4..5))) EOI@6..6)"},
      {"several spaces around as", F, "{a   as   b}",
       "ok: fill_data_pattern@0..12(fill_data_destructure@0..12(fill_data_item@1..11("
       "fill_data_field@1..11(fill_data_identifier@1..2 fill_data_identifier@10..11))) "
       "EOI@12..12)"},
      {"a field named as", F, "{as}",
       "ok: fill_data_pattern@0..4(fill_data_destructure@0..4(fill_data_item@1..3("
       "fill_data_field@1..3(fill_data_identifier@1..3))) EOI@4..4)"},
      {"identifier beginning with _", F, "_x",
       "ok: fill_data_pattern@0..2(fill_data_identifier@0..2 EOI@2..2)"},
      {"identifier beginning with a non-ASCII letter", F, "\xC3\xA9t\xC3\xA9",
       "ok: fill_data_pattern@0..5(fill_data_identifier@0..5 EOI@5..5)"},
      {"identifier beginning with a digit", F, "1a", "error @0: expected fill_data_pattern"},
      {"as without whitespace after it", F, "{a asb}", "error @1: expected fill_data_rest"},
      {"empty braces", F, "{}", "error @1: expected fill_data_item"},
      {"list beginning with a comma", F, "{,a}", "error @1: expected fill_data_item"},
      {"two identifiers without a comma", F, "{a b}", "error @1: expected fill_data_rest"},
      {"a second as", F, "{a as b as c}", "error @1: expected fill_data_rest"},
  };
}

TEST(Grammar, PairTreesAndFailures) {
  // A failed EXPECT does not end the loop, so one run reports every row that is wrong.
  for (const Case& c : cases()) {
    EXPECT_EQ(outcome(c.start, c.input), c.expected) << c.what << "\n  input: " << c.input;
    // The literal definitions give the same result.
    GrammarOptions literal;
    literal.remember_scans = false;
    EXPECT_EQ(outcome(c.start, c.input, literal), c.expected) << "literal: " << c.what;
  }
}

TEST(Grammar, PairViews) {
  // The string has to outlive the pairs: they hold views into it, as the comparison of data
  // pointers below shows.
  const std::string text = "<a x=\"1\">";
  auto r = parse_grammar_rule(Rule::template_, text);
  ASSERT_TRUE(r);
  GrammarPair root = r->pairs().front();
  EXPECT_EQ(root.rule(), Rule::template_);
  EXPECT_EQ(r->pairs().size(), 1u);
  auto inner = root.inner().to_vector();
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_EQ(inner[1].rule(), Rule::EOI);
  EXPECT_FALSE(inner[1].has_inner());
  // Goes from template_element through html_tag to html_start_tag, taking the first child each
  // time. All of them cover the same nine bytes, so only the rule tells them apart.
  GrammarPair tag = inner[0].inner().front().inner().front();  // html_start_tag
  EXPECT_EQ(tag.rule(), Rule::html_start_tag);
  EXPECT_EQ(tag.text(), text);
  EXPECT_EQ(tag.input().data(), text.data());
  auto parts = tag.inner().to_vector();
  // The tag name, the whitespace and the attribute. The whitespace is a pair of its own, which
  // puts the attribute at index 2.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].text(), "a");
  EXPECT_EQ(parts[2].text(), "x=\"1\"");
  // Views stay valid when the parse is moved.
  GrammarParse moved = std::move(r).value();
  // An attribute with a value holds a name pair and a value pair, and the value pair includes the
  // equals sign.
  EXPECT_EQ(parts[2].inner().to_vector()[1].text(), "=\"1\"");
  // Four nested pairs from template to html_start_tag, then the name, the whitespace, the
  // attribute with its name, value and quoted value, and last EOI: 4 + 1 + 1 + 4 + 1 = 11.
  EXPECT_EQ(moved.entries().size(), 11u);
}

TEST(Grammar, RuleTable) {
  EXPECT_EQ(rule_name(Rule::EOI), "EOI");
  // The enumerator ends in an underscore because template is a C++ keyword; the printed name does
  // not have it.
  EXPECT_EQ(rule_name(Rule::template_), "template");
  EXPECT_EQ(rule_name(Rule::WHITESPACE), "WHITESPACE");
  // Rules are also identified by number, and this test fixes some of the numbers. Adding or moving
  // a rule ahead of 38, 64 or 74 shifts them and fails here.
  EXPECT_EQ(rule_name(static_cast<Rule>(74)), "WHITESPACE");
  EXPECT_EQ(rule_name(Rule::html_title_tag_name), "html_title_tag_name");
  EXPECT_EQ(static_cast<int>(Rule::html_title_tag_name), 38);
  EXPECT_EQ(static_cast<int>(Rule::fill_data_pattern), 64);
  int silent = 0, compound = 0, atomic = 0;
  for (size_t i = 0; i < kRuleCount; ++i) {
    RuleKind k = rule_kind(static_cast<Rule>(i));
    // Each comparison adds 0 or 1. Kinds other than these three are not counted, so the totals
    // need not add up to kRuleCount.
    silent += k == RuleKind::Silent;
    compound += k == RuleKind::CompoundAtomic;
    atomic += k == RuleKind::Atomic;
  }
  EXPECT_EQ(silent, 5);    // python_esc, python_nested_curly, the two fill_data_ws, WHITESPACE
  EXPECT_EQ(compound, 9);
  EXPECT_EQ(atomic, 30);
  // A rule that may not start a parse is refused through limit_message, the same field that
  // reports the depth limit, and not through a list of expected rules.
  auto other = parse_grammar_rule(Rule::text, "x");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().limit_message, "rule text cannot start a parse");
}

TEST(Grammar, DescribesMismatches) {
  std::vector<Rule> e1 = {Rule::EOI};
  std::vector<Rule> e2 = {Rule::EOI, Rule::template_element};
  std::vector<Rule> e3 = {Rule::html_comment, Rule::text, Rule::spacing};
  // The first argument holds the expected rules and the second the unexpected ones. Two names are
  // joined by or; from three on there are commas, with one before the or. If both lists are
  // filled, the unexpected part comes first, and two empty lists give a fixed text.
  EXPECT_EQ(describe_rule_mismatch(e1, {}), "expected EOI");
  EXPECT_EQ(describe_rule_mismatch(e2, {}), "expected EOI or template_element");
  EXPECT_EQ(describe_rule_mismatch(e3, {}), "expected html_comment, text, or spacing");
  EXPECT_EQ(describe_rule_mismatch({}, e2), "unexpected EOI or template_element");
  EXPECT_EQ(describe_rule_mismatch(e1, e3),
            "unexpected html_comment, text, or spacing; expected EOI");
  EXPECT_EQ(describe_rule_mismatch({}, {}), "unknown parsing error");
}

// ---- limits ----

TEST(Grammar, DeepBracesEndWithTheLimit) {
  // The first two braces open the expression, and each of the 200000 after them opens one more
  // level without ever being closed.
  const std::string open = "{{" + std::string(200000, '{');
  auto r = parse_grammar_rule(Rule::template_, open);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().limit_message, kBraceDepthMessage);
  // The first nested brace is at offset 2 and is level 1, so level 256 is at 257 and the refused
  // one at 2 + 256 = 258. The parse stops there instead of going on through the remaining braces.
  EXPECT_EQ(r.error().position, 2u + kMaxExpressionBraceDepth);  // the brace one level too deep
  // A limit error is not a mismatch, so it lists no expected rules and its description is the
  // limit message alone.
  EXPECT_TRUE(r.error().expected.empty());
  EXPECT_EQ(describe_grammar_error(r.error()),
            "braces nested more than 256 levels deep in a template expression");

  // Inside a text container, and balanced: the limit holds all the same.
  const std::string balanced = "<script>{{" + std::string(300, '{') + std::string(300, '}') +
                               "}}</script>";
  auto b = parse_grammar_rule(Rule::template_, balanced);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().limit_message, kBraceDepthMessage);
  // The script tag takes 8 bytes and the opening braces 2, so nesting starts at 10 and the refused
  // brace is at 10 + 256 = 266. A depth of 300 is too much even though every brace is closed.
  EXPECT_EQ(b.error().position, 10u + kMaxExpressionBraceDepth);

  // At the limit itself the expression parses.
  const std::string deepest = "{{" + std::string(kMaxExpressionBraceDepth, '{') +
                              std::string(kMaxExpressionBraceDepth, '}') + "}}";
  EXPECT_TRUE(parse_grammar_rule(Rule::template_, deepest));
}

TEST(Grammar, ElementsDoNotNest) {
  // Elements form a flat list: many open tags are just many pairs.
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "<div>";
  auto r = parse_grammar_rule(Rule::template_, text);
  ASSERT_TRUE(r);
  // One child for each of the 100000 tags and one for EOI. None of the tags becomes a child of
  // another, because matching start tags with end tags is not part of the grammar.
  EXPECT_EQ(r->pairs().front().inner().size(), 100001u);
}

// ---- growth ----

uint64_t work(const std::string& text, Rule start = Rule::template_) {
  peg::Stats stats;
  // Counts rule calls and scanned bytes instead of time, so the result does not depend on the
  // speed of the machine. The outcome of the parse is dropped on purpose: many of the inputs fail,
  // and the work done before the failure is what matters.
  GrammarOptions o;
  o.stats = &stats;
  (void)parse_grammar_rule(start, text, o);
  return stats.rule_calls + stats.bytes_scanned;
}

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Grammar, WorkGrowsLinearly) {
  struct Input {
    const char* what;
    // Repeated n times, with tail added once at the end.
    std::string unit;
    std::string tail;
  };
  // Most units open something that never closes, or closes wrongly. Each opener then invites a
  // search through the rest of the text, and repeating that search for every opener would make the
  // work quadratic. The last rows are ordinary or well-formed input, held to the same bound.
  const Input inputs[] = {
      {"unclosed comments", "<!--", ""},
      {"comments that become directives", "<!--a>", "<!--"},
      {"script start tags without end tag", "<script>", ""},
      {"script start tags, then expressions", "<script>{{ a }}", ""},
      {"raw start tags without end tag", "<n-raw>", ""},
      {"raw end tags that never close", "<n-raw></n-raw a='x' ", ""},
      {"unclosed attribute quotes in script end tags", "<script></script x='", ""},
      {"expression strings that never close", "{{ '\\'\\'\\'", ""},
      {"template comments that never close", "x{#", ""},
      {"quotes in expressions", "{{ \"\"\" ''' \" ", ""},
      {"python comments", "{{ # a", ""},
      {"style bodies with braces", "<style>a{b} {c", "</style>"},
      {"plain markup", "<div class=\"a\" id=b>{{ x.y }} text {# c #}</div>\n", ""},
  };
  for (const Input& in : inputs) {
    const size_t n = 4000;
    const uint64_t small = work(repeat(in.unit, n) + in.tail);
    const uint64_t large = work(repeat(in.unit, 4 * n) + in.tail);
    // Four times the input may cost at most five times the work. Linear growth gives about 4 and
    // quadratic growth about 16, so the bound leaves some room and still tells the two apart.
    EXPECT_LE(large, 5 * small) << in.what << ": " << small << " -> " << large;
  }
}

TEST(Grammar, TwentyThousandUnclosedComments) {
  auto a = parse_grammar_rule(Rule::template_, repeat("<!--", 20000));
  ASSERT_FALSE(a);
  // As with a single unclosed comment, the error is just after the first <. The 19999 openers
  // behind it do not move it.
  EXPECT_EQ(a.error().position, 1u);
  auto b = parse_grammar_rule(Rule::template_, repeat("<!--a>", 20000) + "<!--");
  ASSERT_FALSE(b);
  // Without a --> anywhere, each six-byte unit becomes a directive ending at its >. Only the last
  // opener has no > either; it starts at 6 * 20000, and the failure is one byte further.
  EXPECT_EQ(b.error().position, 6u * 20000 + 1);
  const std::string directives = repeat("<!--a>", 20000);
  auto c = parse_grammar_rule(Rule::template_, directives);
  ASSERT_TRUE(c);
  // The 20000 directives and EOI.
  EXPECT_EQ(c->pairs().front().inner().size(), 20001u);
}

// ---- remembered scans against the literal definitions ----

// Random texts over fragments that open and close every construct, so that
// backtracking, unclosed forms and the failure record all get exercised.
std::string random_text(std::mt19937& rng, size_t fragments) {
  // Besides whole tags there are cut ones, such as a script or n-raw end tag without its >, and an
  // end tag in the wrong case. Joined at random they give near misses that a parser must back out
  // of. The two-byte letter is one fragment, so it is never split.
  static const char* const kFragments[] = {
      "<",         ">",          "/",         "/>",        "<!--",     "-->",     "<!",
      "<?",        "{{",         "}}",        "{#",        "#}",       "{",       "}",
      "\"",        "'",          "\"\"\"",    "'''",       "\\",       "#",       " ",
      "\n",        "\r",         "\t",        "a",         "x=",       "=",       "y",
      "<script>",  "</script>",  "</SCRIPT", "<script",   "<style>",  "</style >",
      "<n-raw>",   "</n-raw>",   "</n-raw",  "</n-raw x", "<title>",  "</title>",
      "<textarea>", "</textarea>", "\xC3\xA9", "<a ",      "<b>",      "</b>",    "n-if",
      "#n-key",    "{# c #}",    "{{ a }}",   "='v'",      "=\"v\"",   "</",      "<br/>",
  };
  // Both bounds of the distribution are inclusive, hence the minus one; without it the index could
  // run past the table.
  std::uniform_int_distribution<size_t> pick(0, std::size(kFragments) - 1);
  std::string out;
  for (size_t i = 0; i < fragments; ++i) out += kFragments[pick(rng)];
  return out;
}

TEST(Grammar, RememberedScansMatchLiteralDefinitions) {
  // The fixed seed gives the same texts on every run with the same standard library, so a failure
  // can be repeated. The library's distributions may turn the same random numbers into other texts
  // elsewhere.
  std::mt19937 rng(20240501);
  std::uniform_int_distribution<size_t> len(0, 40);
  GrammarOptions literal;
  literal.remember_scans = false;
  GrammarOptions eager;  // remembers every scan, however short
  eager.min_remembered_scan = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string text = random_text(rng, len(rng));
    // Odd rounds remember every scan and even rounds use the default threshold. Short scans would
    // otherwise seldom be remembered in texts of at most 40 fragments, and that path would hardly
    // be compared.
    auto fast = parse_grammar_rule(Rule::template_, text, i % 2 ? eager : GrammarOptions{});
    auto slow = parse_grammar_rule(Rule::template_, text, literal);
    ASSERT_EQ(fast.ok(), slow.ok()) << text;
    if (fast.ok()) {
      const auto& a = fast->entries();
      const auto& b = slow->entries();
      ASSERT_EQ(a.size(), b.size()) << text;
      for (size_t k = 0; k < a.size(); ++k) {
        ASSERT_EQ(a[k].rule, b[k].rule) << text;
        ASSERT_EQ(a[k].start, b[k].start) << text;
        ASSERT_EQ(a[k].end, b[k].end) << text;
        // next is the index just after the pair's subtree. With equal rules and spans alone, two
        // trees could still nest differently; equal next links rule that out.
        ASSERT_EQ(a[k].next, b[k].next) << text;
      }
    } else {
      // Failures have to agree completely, not just in that both parses failed.
      ASSERT_EQ(fast.error(), slow.error()) << text;
    }
  }
}

// A run without the failure record (the default first run) against one
// that keeps it throughout (as every run does when work counters are asked
// for): the same pairs, with or without remembered scans.
TEST(Grammar, RunsWithoutTheFailureRecordYieldTheSamePairs) {
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<size_t> len(0, 60);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = random_text(rng, len(rng));
    GrammarOptions plain;
    // Every third round goes without remembered scans, and odd rounds set the threshold to 0. Over
    // six rounds this covers both thresholds with and without remembering.
    plain.remember_scans = i % 3 != 0;
    if (i % 2) plain.min_remembered_scan = 0;
    GrammarOptions recorded = plain;
    peg::Stats stats;
    // Asking for counters is what makes this run keep the failure record. The options are copied
    // first, so the plain run stays without counters and the two differ in nothing else.
    recorded.stats = &stats;
    auto quick = parse_grammar_rule(Rule::template_, text, plain);
    auto full = parse_grammar_rule(Rule::template_, text, recorded);
    ASSERT_EQ(quick.ok(), full.ok()) << text;
    if (!quick.ok()) {
      // The quick run began without the record and still has to report the same error as the run
      // that kept it.
      ASSERT_EQ(quick.error(), full.error()) << text;
      continue;
    }
    const auto& a = quick->entries();
    const auto& b = full->entries();
    ASSERT_EQ(a.size(), b.size()) << text;
    for (size_t k = 0; k < a.size(); ++k) {
      ASSERT_EQ(a[k].rule, b[k].rule) << text;
      ASSERT_EQ(a[k].start, b[k].start) << text;
      ASSERT_EQ(a[k].end, b[k].end) << text;
      ASSERT_EQ(a[k].next, b[k].next) << text;
    }
  }
}

// Without the inner pairs of expressions: the pairs of a full run with every
// pair below a `python_expr` left out (the `next` links follow), and the
// same failures.
TEST(Grammar, ExpressionsWithoutInnerPairsDropOnlyTheirSubtrees) {
  std::mt19937 rng(20261216);
  std::uniform_int_distribution<size_t> len(0, 60);
  // Pairs as (rule, start, end, number of pairs in the subtree), with the
  // subtrees of python_expr pairs reduced to the pair itself.
  auto flatten = [](const std::vector<peg::PairEntry>& e) {
    // The fourth number is a subtree size and not the next index, because leaving out pairs shifts
    // every later index while sizes stay comparable.
    std::vector<std::array<uint32_t, 4>> out;
    // The ancestors of the current pair, outermost first. An entry is dropped once k reaches the
    // end of its subtree.
    std::vector<std::pair<size_t, uint32_t>> open;  // out index, end of subtree in e
    for (uint32_t k = 0; k < e.size();) {
      while (!open.empty() && open.back().second <= k) open.pop_back();
      const bool flat = e[k].rule == static_cast<peg::RuleId>(Rule::python_expr);
      // Whatever is still open contains this pair, so each of those sizes grows by one.
      for (auto& o : open) ++out[o.first][3];
      out.push_back({e[k].rule, e[k].start, e[k].end, 1});
      // For {{ a }} the input has seven entries: template, template_element, template_expression,
      // python_expr, its two characters and EOI. At python_expr, k is 3 and next is 6, so the pair
      // is recorded with size 1 and k jumps to 6. The result has five rows with sizes 5, 3, 2, 1
      // and 1.
      open.emplace_back(out.size() - 1, flat ? k + 1 : e[k].next);
      k = flat ? e[k].next : k + 1;
    }
    return out;
  };
  int with_expressions = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text = random_text(rng, len(rng));
    // Half of the texts start with an expression that has nested braces, a string holding the
    // closing braces, and a comment. Random fragments alone would seldom form one of this shape.
    // What follows it may still make the parse fail.
    if (i % 2) text = "{{ f({'a': [1, \"}}\"], 'b': {2}}) # c\n }}" + text;
    GrammarOptions plain;
    plain.remember_scans = i % 3 != 0;
    GrammarOptions flat = plain;
    flat.expression_inner_pairs = false;
    auto a = parse_grammar_rule(Rule::template_, text, plain);
    auto b = parse_grammar_rule(Rule::template_, text, flat);
    ASSERT_EQ(a.ok(), b.ok()) << text;
    if (!a.ok()) {
      ASSERT_EQ(a.error(), b.error()) << text;
      continue;
    }
    const auto fa = flatten(a->entries());
    // In the second list python_expr has nothing below it, so flattening changes none of its rows
    // there; the full list has to shrink to the same rows.
    ASSERT_EQ(fa, flatten(b->entries())) << text;
    for (const auto& f : fa) {
      if (f[0] == static_cast<peg::RuleId>(Rule::python_expr)) {
        ++with_expressions;
        // Counts texts with at least one expression, not the expressions themselves.
        break;
      }
    }
    for (const peg::PairEntry& e : b->entries()) {
      if (e.rule == static_cast<peg::RuleId>(Rule::python_expr)) {
        // The difference of the two pointers is the pair's own index, so next must be the entry
        // right after it, which means an empty subtree. This needs e to be a reference into the
        // vector; a copy would have an unrelated address.
        ASSERT_EQ(e.next, &e - b->entries().data() + 1) << text;
      }
    }
  }
  EXPECT_GT(with_expressions, 1000);  // the comparison met expressions
}

}  // namespace
}  // namespace nv::tpl

// The checks that decide whether a script or style body can move to column
// zero and back, and the move itself.
#include <gtest/gtest.h>

#include <string>

#include "template_formatter/embedded_body.h"

namespace nv::tfmt {
namespace {

// Runs tables of small bodies through the dedent function and the two yes-or-no checks, one table
// per test. The dedent rows give the exact text expected, the others a flag for CSS or JavaScript
// and the answer. The rows are independent and can stand in any order. A failing row prints its
// name and the loop goes on, so one run reports each failing row.
struct DedentCase {
  const char* name;
  std::string in;
  std::string out;
};

// The rows show three effects together: blank lines at both edges go, the smallest indentation of
// the lines with content is taken off each line, and line breaks become LF. White space at the end
// of a content line stays, as in `x = 1  `.
TEST(EmbeddedBody, Dedent) {
  // Indentation is counted in characters, not columns. In `tabs_count_as_one` the lines have two
  // tabs, and one tab plus two spaces: 2 and 3 characters. The common 2 are removed, which leaves
  // `a` and ` b`. In `crlf_and_lone_cr` both CRLF and a lone CR end a line, so `a` and `b` end up
  // joined by one LF.
  const DedentCase cases[] = {
      {"blank_edges_and_deeper_lines", "\n\n        a\n            b\n        c\n   \n", "a\n    b\nc"},
      {"worked_example", "\n    let a = 1;\n\n    f(a);\n  ", "let a = 1;\n\nf(a);"},
      {"blank_only", " \t\n\f\r\n  ", ""},
      {"empty", "", ""},
      {"crlf_and_lone_cr", "\r\n  a\r  b\r\n", "a\nb"},
      {"tabs_count_as_one", "\t\ta\n\t  b", "a\n b"},
      {"no_line_break", "   x = 1  ", "x = 1  "},
      // An inner blank line shorter than the indentation stays as it is, a
      // longer one loses the common indentation.
      {"short_blank_inner_line", "    a\n  \n    b", "a\n  \nb"},
      {"long_blank_inner_line", "    a\n      \n    b", "a\n  \nb"},
      {"form_feed_line_is_blank", "\f\n  a\n\f", "a"},
      {"no_final_lf_added", "a\n", "a"},
      {"non_ascii_content", "  é\n    ü", "é\n  ü"},
      // A line of non-ASCII white space is not blank and has no indent.
      {"nbsp_is_content", "  a\n\u00a0b", "  a\n\u00a0b"},
  };
  // The row name is streamed into the message because the line number is the same for each row.
  for (const auto& c : cases) EXPECT_EQ(dedent_embedded_body(c.in), c.out) << c.name;
}

// One row for either check below; both take a text and a language flag and return a bool.
struct TokenCase {
  const char* name;
  std::string text;
  // True reads the text as CSS, false as JavaScript. The same characters can give different
  // answers: U+2028 inside a string is a break in JavaScript and an ordinary character in CSS.
  bool css;
  // The expected answer. True means that the body has to stay as it is, false that this check does
  // not stand in the way of moving it.
  bool found;
};

// Reindenting adds or removes white space at line starts, which changes the value of a string,
// comment or template that runs over a break. Those rows expect true, and so do some one-line
// texts, such as a template nested in a substitution or a substitution that is never closed.
TEST(EmbeddedBody, MultilineSensitiveTokens) {
  // The slash rows depend on what comes before the slash. After `return`, `typeof` or an operator
  // it opens a regular expression, so the apostrophe in `/it's/` opens no string. After a word,
  // number, `)` or `]` it is division, and a quote or backtick later on that line gives true:
  // `total / count + ' items'`. With the quote on a later line, as in `division_at_line_end`, the
  // answer is false.
  const TokenCase cases[] = {
      // CSS strings and comments.
      {"css_plain", "a { color: red; }\nb { margin: 0 }", true, false},
      {"css_string_backslash_at_line_end", "a { content: \"x\\\ny\"; }", true, true},
      {"css_string_raw_break", "a { content: 'x\ny'; }", true, true},
      {"css_string_on_one_line", "a { content: \"x y\"; }\n", true, false},
      {"css_comment_two_lines", "/* one\ntwo */ a {}", true, true},
      {"css_comment_one_line", "/* one two */\na {}", true, false},
      {"css_comment_unterminated_one_line", "a {}\n/* open", true, false},
      {"css_comment_unterminated_over_break", "/* open\n", true, true},
      {"css_comment_short_tail", "a {}\n/*\n", true, false},
      {"css_escape_outside_string", "a\\\n{}", true, true},
      {"css_escape_cr", "a\\\r{}", true, true},
      {"css_escaped_quote", "a { content: \"\\\"\" }\nb {}", true, false},
      {"css_line_sep_is_not_a_break", "a { content: \"x\u2028y\" }", true, false},
      {"css_unterminated_string", "a { content: \"x", true, false},
      {"css_slash_is_not_division", "a { font: 1px/2 \"x\" }", true, false},
      // JavaScript strings, comments and breaks.
      {"js_plain", "let a = 1;\nf(a);", false, false},
      {"js_string_escape_break", "let s = 'a\\\nb';", false, true},
      {"js_string_line_separator", "let s = 'a\u2028b';", false, true},
      {"js_string_paragraph_separator", "let s = \"a\u2029b\";", false, true},
      {"js_block_comment_two_lines", "/*\n * doc\n */\nf();", false, true},
      {"js_block_comment_u2028", "/* a\u2028b */", false, true},
      {"js_block_comment_one_line", "/* doc */ f();\ng();", false, false},
      {"js_line_comment_quote", "f(); // it's fine\ng('x');", false, false},
      // Template literals.
      {"template_two_lines", "let t = `a\nb`;", false, true},
      {"template_one_line_substitution_string", "let t = `a ${f('x')} b`;\ng();", false, false},
      {"template_nested_in_substitution", "let t = `a ${`b`} c`;", false, true},
      {"template_substitution_line_break", "let t = `a ${\nx} c`;", false, true},
      {"template_substitution_line_comment", "let t = `a ${x // c", false, true},
      {"template_substitution_unterminated", "let t = `a ${x", false, true},
      {"template_substitution_braces", "let t = `${ {a: 1}.a } ${ {b: {c: 2}} }`;\nf();", false, false},
      {"template_substitution_block_comment_break", "let t = `${x /*\n*/}`;", false, true},
      {"template_substitution_regex", "let t = `${ /a'/.test(s) }`;\nf();", false, false},
      {"template_escape_break", "let t = `a\\\nb`;", false, true},
      {"template_escaped_backtick", "let t = `a\\`b`;\nf();", false, false},
      {"template_unterminated", "let t = `abc", false, false},
      {"two_templates_one_line", "f(`a`, `b`);\ng();", false, false},
      // Regular expressions versus division.
      {"return_regex_then_string", "return /re/.test(s) ? 'a' : 'b';", false, false},
      {"division_then_string", "let r = total / count + ' items';", false, true},
      {"division_then_backtick", "x = a / b + `c`;", false, true},
      {"division_at_line_end", "let r = total /\n  count;\nlog('x');", false, false},
      {"division_after_paren", "f = (a) / 2; g('x');", false, true},
      {"division_after_bracket", "f = a[0] / 2, 'x';", false, true},
      {"division_after_number", "f = 10 / 2 + \"x\";", false, true},
      {"apostrophe_in_regex", "let re = /it's/;\nf();", false, false},
      {"regex_class_with_slash", "let re = /[/']/g;\nf();", false, false},
      {"regex_escaped_slash", "let re = /a\\/'/;\nf();", false, false},
      {"regex_flags_then_division", "let x = /a/g / 2 + 'x';", false, true},
      {"regex_after_typeof", "typeof /a'/;", false, false},
      {"regex_after_operator", "x = y + /a'/.source;", false, false},
      {"regex_unterminated_at_break", "x = /abc\ny('q');", false, false},
      {"property_named_return", "x = a.return / 2 + 'q';", false, true},
      {"word_with_digits", "x = a1 / 2 + 'q';", false, true},
      {"dollar_word", "x = $ / 2 + 'q';", false, true},
      {"increment_keeps_division", "x = i++ / 2 + 'q';", false, true},
      {"increment_keeps_regex", "x = ++ /a'/.source;", false, false},
      {"private_name", "x = this.#n / 2 + 'q';", false, true},
      {"division_then_line_comment_quote", "x = a / b; // it's\n", false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(has_multiline_sensitive_token(c.text, c.css), c.found) << c.name;
}

// These markers count just at the very first byte, so text put in front of them would change their
// meaning. A byte order mark matters in both languages, `#!` in JavaScript and `@charset`, in any
// letter case, in CSS. `a{} @charset` is false because the rule is not at the start.
TEST(EmbeddedBody, PositionSensitiveSentinels) {
  // The byte order mark of `bom_css` is a literal of its own because a hex escape takes in all hex
  // digits that follow, and the `a` of `a{}` is one. The two rows with a non-ASCII byte after
  // `@charset` differ in where the cut at eight bytes falls: before a whole character it matches,
  // before a lone continuation byte it does not.
  const TokenCase cases[] = {
      {"bom_js", "\xEF\xBB\xBFlet a;", false, true},
      {"bom_css", "\xEF\xBB\xBF" "a{}", true, true},
      {"bom_alone", "\xEF\xBB\xBF", false, true},
      {"bom_prefix_only", "\xEF\xBB", true, false},
      {"shebang_js", "#!/usr/bin/env node\nf();", false, true},
      {"shebang_css", "#!x", true, false},
      {"charset_css_capitals", "@CHARSET \"utf-8\";", true, true},
      {"charset_css_exact_length", "@charset", true, true},
      {"charset_css_mixed", "@ChArSeT'x';", true, true},
      {"charset_js", "@charset \"utf-8\";", false, false},
      {"charset_short", "@charse", true, false},
      {"charset_later", "a{} @charset", true, false},
      {"charset_then_continuation_byte", "@charset\x80", true, false},
      {"charset_then_multibyte", "@charsetδ", true, true},
      {"hash_alone", "#", false, false},
      {"plain", "let a;", false, false},
      {"empty", "", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(has_position_sensitive_sentinel(c.text, c.css), c.found) << c.name;
}

}  // namespace
}  // namespace nv::tfmt

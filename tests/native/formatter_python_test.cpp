// The formatter's Python expression helpers: comment inventory, suppression
// classifier, re-indentation, comparable form and expression projection.
#include <gtest/gtest.h>

#include <string>

#include "python_syntax/format_support.h"

namespace nv::pysyn {
namespace {

std::string comparable(const std::string& text) {
  auto a = parse_authored_expression(text);
  EXPECT_TRUE(a.ok()) << text;
  if (!a) return "<error>";
  return python_comparable_form(a.value().tree->root, a.value().tree->source);
}

// Expected equality from CPython's ast.dump(..., include_attributes=False).
struct PairCase {
  const char* a;
  const char* b;
  bool equal;
};
const PairCase kPairs[] = {
    {"a+b", "a  +  b", true},
    {"(a)", "a", true},
    {"0x10", "16", true},
    {"0x10", "0o20", true},
    {"1_000", "1000", true},
    {"0", "00", true},
    {"0xFFFFFFFFFFFFFFFFFFFF", "1208925819614629174706175", true},
    {"1.0", "1.", true},
    {"1e3", "1000.0", true},
    {"1j", "1J", true},
    {"\"a\"", "'a'", true},
    {"u\"a\"", "\"a\"", false},
    {"\"a\" \"b\"", "\"ab\"", true},
    {"b\"a\"", "\"a\"", false},
    {"\"\\x41\"", "\"A\"", true},
    {"r\"\\n\"", "\"\\\\n\"", true},
    {"f\"{x}\" \"y\"", "f\"{x}y\"", true},
    {"f\"a\" \"b\"", "f\"ab\"", true},
    {"f\"{x=}\"", "f\"x={x!r}\"", true},
    {"f\"{x:>3}\"", "f\"{x:{'>3'}}\"", false},
    {"f\"\"", "\"\"", false},
    {"f\"{x!s:}\"", "f\"{x!s}\"", false},
    {"f(k=1, *a)", "f(*a, k=1)", true},
    {"f(a, b)", "f(b, a)", false},
    {"lambda a=1: a", "lambda a = 1: a", true},
    {"lambda *, a: a", "lambda *a: a", false},
    {"x[1:2]", "x[1:2:]", true},
    {"not a", "not (a)", true},
    {"a if b else c", "(a if b else c)", true},
    {"(a, b)", "a, b", true},
    {"[a for a in b]", "[a for a in (b)]", true},
    {"{**a, \"k\": 1}", "{**a, 'k': 1}", true},
    {"a < b < c", "a < b and b < c", false},
    {"-1", "- 1", true},
    {"...", "Ellipsis", false},
    {"a.b", "a . b", true},
    {"a\n  + b", "a + b", true},
    // CPython reads every line break of the source as a line feed, in the
    // text of a field written with `=` too.
    {"f'{a\r\n+ b=}'", "f'{a\n+ b=}'", true},
    {"f'{a\r+ b=}'", "f'{a\n+ b=}'", true},
    {"f'{a\n+ b=}'", "f'{a\n + b=}'", false},
    {"'''a\r\nb'''", "'''a\nb'''", true},
};

TEST(FormatterPython, ComparableFormMatchesCPythonAstDump) {
  for (const PairCase& c : kPairs)
    EXPECT_EQ(comparable(c.a) == comparable(c.b), c.equal) << c.a << " vs " << c.b;
}

// The formatter's proofs compare a form in which a `u` prefix (CPython's
// `kind`) does not count; everything else counts as in the form above.
TEST(FormatterPython, FormatComparableFormIgnoresOnlyTheUPrefix) {
  auto form = [](const std::string& text) {
    auto a = parse_authored_expression(text);
    EXPECT_TRUE(a.ok()) << text;
    return a ? python_format_comparable_form(a.value().tree->root, a.value().tree->source) : "<error>";
  };
  EXPECT_EQ(form("u\"a\""), form("\"a\""));
  EXPECT_EQ(form("[U'a', u'b' 'c']"), form("['a', 'bc']"));
  for (const PairCase& c : kPairs) {
    if (std::string_view(c.a).find('u') == 0) continue;
    EXPECT_EQ(form(c.a) == form(c.b), c.equal) << c.a << " vs " << c.b;
  }
}

TEST(FormatterPython, AuthoredTextIsReadInsideParentheses) {
  // An indented multi-line expression that eval mode refuses.
  auto a = parse_authored_expression("\n    a +\n  b\n");
  ASSERT_TRUE(a.ok());
  // The wrapper's parentheses are not among the tokens of the text.
  const AuthoredExpression& e = a.value();
  for (size_t i = e.first; i < e.last; ++i)
    EXPECT_FALSE(e.tree->tokens[i].kind == TokenKind::Op &&
                 (e.tree->tokens[i].op == Op::Lpar || e.tree->tokens[i].op == Op::Rpar));
  auto bad = parse_authored_expression("a +");
  ASSERT_FALSE(bad.ok());
  EXPECT_LE(bad.error().range.end, 3u);
}

std::vector<PythonCommentRecord> comments_of(const std::string& text) {
  auto a = parse_authored_expression(text);
  EXPECT_TRUE(a.ok()) << text;
  if (!a) return {};
  return extract_python_comments(a.value());
}

TEST(FormatterPython, CommentInventory) {
  EXPECT_TRUE(comments_of("a + b").empty());
  auto same = comments_of("a # note");
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0].body, "note");
  EXPECT_EQ(same[0].before, std::optional<std::string>("Name:a"));
  EXPECT_EQ(same[0].after, std::nullopt);
  EXPECT_TRUE(same[0].same_line);
  auto own = comments_of("a\n# note\n");
  ASSERT_EQ(own.size(), 1u);
  EXPECT_FALSE(own[0].same_line);
  auto first = comments_of("# lead\na");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].before, std::nullopt);
  EXPECT_FALSE(first[0].same_line);
  EXPECT_EQ(first[0].after, std::optional<std::string>("Name:a"));
  auto bare = comments_of("f(a, #\n b)");
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0].body, "");
  EXPECT_EQ(bare[0].before, std::optional<std::string>("Comma:,"));
  EXPECT_EQ(bare[0].after, std::optional<std::string>("Name:b"));
  auto spaced = comments_of("a  #   word  ");
  ASSERT_EQ(spaced.size(), 1u);
  EXPECT_EQ(spaced[0].body, "word");
  // Neighbours read without the `u` prefix and the exponent's `+`, which
  // the formatter drops, and a number as the formatter spells it.
  auto literals = comments_of("[u'a',  # c\n 1E+3 # d\n]");
  ASSERT_EQ(literals.size(), 2u);
  EXPECT_EQ(literals[0].before, std::optional<std::string>("Comma:,"));
  EXPECT_EQ(literals[0].after, std::optional<std::string>("Number:1e3"));
  EXPECT_EQ(literals[1].before, std::optional<std::string>("Number:1e3"));
  auto u = comments_of("[  # c\n U'a']");
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0].after, std::optional<std::string>("String:'a'"));
}

TEST(FormatterPython, SuppressionClassifier) {
  struct Case {
    const char* text;
    bool suppresses;
  };
  const Case cases[] = {
      {"# fmt: off", true},    {"# fmt: on", true},        {"# fmt: skip", true},
      {"# fmt:skip", true},    {"#fmt:  off", true},       {"# yapf: disable", true},
      {"# yapf: enable", true}, {"# noqa # fmt: skip", true}, {"# fmt: skip # noqa", true},
      {"# fmt: offline", false}, {"# fmt: skip please", false}, {"# FMT: OFF", false},
      {"# note", false},       {"# fmt: ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_suppression_comment(c.text), c.suppresses) << c.text;
  auto a = parse_authored_expression("a  # fmt: skip");
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(python_suppression_kind(a.value().tree->source, a.value().tree->tokens,
                                      a.value().first, a.value().last));
  auto b = parse_authored_expression("a");
  ASSERT_TRUE(b.ok());
  EXPECT_FALSE(python_suppression_kind(b.value().tree->source, b.value().tree->tokens,
                                       b.value().first, b.value().last));
}

TEST(FormatterPython, Reindent) {
  EXPECT_EQ(reindent_expression("\n\n    a\n      + b\n\n"), "a\n  + b");
  EXPECT_EQ(reindent_expression("    a\n\n      b"), "a\n\n  b");
  EXPECT_EQ(reindent_expression("    a\n  \n      b"), "a\n  \n  b");  // a short blank line stays
  EXPECT_EQ(reindent_expression("\t a\n  b"), "a\nb");                   // tab and space count one each
  EXPECT_EQ(reindent_expression("a\r\n  b\rc"), "a\n  b\nc");
  EXPECT_EQ(reindent_expression(""), "");
}

TEST(FormatterPython, ReindentLeavesLinesInsideLiterals) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      // Lines inside the string neither count towards the common indent
      // nor lose their blanks, whether deeper or shallower than the code.
      {"\n  f(\n    '''x\n  y''',\n    1,\n  )\n", "f(\n  '''x\n  y''',\n  1,\n)"},
      {"    '''a\n        b\n    '''", "'''a\n        b\n    '''"},
      {"    '''a\nb'''\n    + c", "'''a\nb'''\n+ c"},
      {"  g('''\n\n    \n''')", "g('''\n\n    \n''')"},  // blank lines of the value
      {"  [\n    b\"\"\"x\n  y\"\"\",\n  ]", "[\n  b\"\"\"x\n  y\"\"\",\n]"},
      {"  ('a\\\n   b')", "('a\\\n   b')"},  // a backslash continuation inside the string
      {"  a + \\\n      b", "a + \\\n    b"},  // outside a string: code
      {"  f'''{a}\n    m {b:>{w}}\n  e'''\n  + c", "f'''{a}\n    m {b:>{w}}\n  e'''\n+ c"},
      {"  '''a\r\n  b'''", "'''a\n  b'''"},
  };
  for (const Case& c : cases) EXPECT_EQ(reindent_expression(c.text), c.expected) << c.text;
}

TEST(FormatterPython, LineFeedsInsideLiterals) {
  using V = std::vector<bool>;
  EXPECT_EQ(line_feeds_inside_literals("a\n+ b"), V({false}));
  EXPECT_EQ(line_feeds_inside_literals("f(\n'''x\ny''',\n1)"), V({false, true, false}));
  EXPECT_EQ(line_feeds_inside_literals("'a\\\nb'\n+ c"), V({true, false}));
  // A field of an f-string that spans lines is code; its literal text and a
  // string nested in it are not.
  EXPECT_EQ(line_feeds_inside_literals("f'''x\n{a\n+ \"\"\"q\nr\"\"\"}\ny'''"), V({true, false, true, true}));
  EXPECT_EQ(line_feeds_inside_literals("t'''x\n{a}'''"), V({true}));
  // Quotes without a triple quote or a continuation: no literal spans a line.
  EXPECT_EQ(line_feeds_inside_literals("f('a',\n'b')"), V({false}));
  EXPECT_EQ(line_feeds_inside_literals("'''x'''"), V({}));
  // A t-string's fields and an f-string field written with `=` are part of
  // the value; any other field is code.
  EXPECT_EQ(line_feeds_inside_literals("t'{a\n+ b}'"), V({true}));
  EXPECT_EQ(line_feeds_inside_literals("f'{a\n+ b=}'"), V({true}));
  EXPECT_EQ(line_feeds_inside_literals("f'{a\n+ b}'"), V({false}));
  EXPECT_EQ(line_feeds_inside_literals("[t'x',\nf'{y}']"), V({false}));
  EXPECT_EQ(line_feeds_inside_literals("f'{t\"{a\n}\"}'\n+ c"), V({true, false}));
}

TEST(FormatterPython, ProjectExpression) {
  auto a = project_python_expression("a+b");
  auto b = project_python_expression("a  +  b");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a.value(), b.value());
  EXPECT_TRUE(a.value().comments.empty());
  auto c = project_python_expression("a # note");
  ASSERT_TRUE(c.ok());
  ASSERT_EQ(c.value().comments.size(), 1u);
  EXPECT_EQ(c.value().comments[0], "note|Some(\"Name:a\")|true|None");
  auto bad = project_python_expression("a +");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find(" at byte range "), std::string::npos);
}

// The contract projection reads "x " as "x" (a formatted interpolation's
// text); a text ending with a backslash is the one case a trailing space
// changes.
TEST(FormatterPython, ProjectionIgnoresOneTrailingSpace) {
  for (const char* text : {"a", "f(a, b=1)", "a # note", "x  # fmt: skip", "(\n  a +\n  b\n)",
                           "'s'", "f'{a!r:>{w}}'", "[i for i in xs]", "a \\\n  + b", "\"\"\"t\n\"\"\""}) {
    auto a = project_python_expression(text);
    auto b = project_python_expression(std::string(text) + " ");
    ASSERT_TRUE(a.ok()) << text;
    ASSERT_TRUE(b.ok()) << text;
    EXPECT_EQ(a.value(), b.value()) << text;
  }
  EXPECT_TRUE(project_python_expression("a \\").ok());
  EXPECT_FALSE(project_python_expression("a \\ ").ok());
}

}  // namespace
}  // namespace nv::pysyn

// The expression-language providers called directly: language names, the
// Python provider's expressions and loop clauses, the refusing providers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "template_parser/lang.h"

namespace nv::tpl {
namespace {

// Renders tokens as content@start..end(line:column), joined by spaces. Comparing one string then
// checks the number of tokens, their order, their byte offsets and their positions together.
std::string tokens(const std::vector<Token>& ts) {
  std::string out;
  for (const Token& t : ts) {
    if (!out.empty()) out += " ";
    out += t.content + "@" + std::to_string(t.start_index) + ".." + std::to_string(t.end_index) +
           "(" + std::to_string(t.line_col.line) + ":" + std::to_string(t.line_col.column) + ")";
  }
  return out;
}

// A missing name means Python, while an empty name is an error. Two spellings, js and javascript,
// lead to one language, and the provider found for a language must report that same language.
TEST(ParserLang, LanguageNames) {
  struct Case {
    std::optional<std::string_view> lang;
    TemplateLanguage expected;
  } cases[] = {
      {std::nullopt, TemplateLanguage::Python}, {"python", TemplateLanguage::Python},
      {"php", TemplateLanguage::Php},           {"js", TemplateLanguage::JavaScript},
      {"javascript", TemplateLanguage::JavaScript}, {"go", TemplateLanguage::Go},
      {"rust", TemplateLanguage::Rust},
  };
  for (const Case& c : cases) {
    auto r = parse_language_name(c.lang);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.value(), c.expected);
    EXPECT_EQ(language_provider(r.value())->language(), c.expected);
  }
  // Names are compared exactly: other case and a trailing line feed are refused, and the message
  // repeats the name as it was given.
  for (std::string_view bad : {"Python", "", "PHP", "python\n"}) {
    auto r = parse_language_name(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Unknown language: '" + std::string(bad) + "'. Supported: python, js, php, go, rust");
  }
  // Numbers outside the enumeration give the last provider.
  EXPECT_EQ(language_provider(static_cast<TemplateLanguage>(9))->language(), TemplateLanguage::Rust);
}

// Offsets count from the start of the given string, so the leading space puts a at 1 and not at 0.
// The attribute name c is no variable, so b alone is listed for b.c.
TEST(ParserLang, PythonExpressions) {
  const ExpressionLanguage& py = python_language();
  auto r = py.parse_expression(" a + b.c # note\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(tokens(r.value().used_variables), "a@1..2(1:2) b@5..6(1:6)");
  ASSERT_EQ(r.value().comments.size(), 1u);
  EXPECT_EQ(r.value().comments[0].token.content, "# note");
  EXPECT_TRUE(r.value().other_names.empty());
  EXPECT_FALSE(py.parse_expression("a +"));
  auto bare = py.parse_expression("item");
  ASSERT_TRUE(bare);
  EXPECT_EQ(tokens(bare.value().used_variables), "item@0..4(1:1)");
}

// Names bound by a clause are left out of the used ones from then on, but not in that clause's own
// first iterable. In "x in range(x)" the inner x is still free and is listed at 11..12, while in
// "x in xs for y in x" the second x is bound and is not.
TEST(ParserLang, LoopClauses) {
  const ExpressionLanguage& py = python_language();
  struct Case {
    const char* each;
    const char* loop;
    const char* used;
  } cases[] = {
      {"x in xs", "x@0..1(1:1)", "xs@5..7(1:6)"},
      {"(a, *rest) in pairs", "a@1..2(1:2) rest@5..9(1:6)", "pairs@14..19(1:15)"},
      {"x in xs if x > limit", "x@0..1(1:1)", "xs@5..7(1:6) limit@15..20(1:16)"},
      {"x in range(x)", "x@0..1(1:1)", "range@5..10(1:6) x@11..12(1:12)"},
      {"x in xs for y in x", "x@0..1(1:1) y@12..13(1:13)", "xs@5..7(1:6)"},
      {"x in xs # note", "x@0..1(1:1)", "xs@5..7(1:6)"},
      {"a in xs\nfor \xC3\xA9 in a.b if \xC3\xA9", "a@0..1(1:1) \xC3\xA9@12..14(2:5)", "xs@5..7(1:6)"},
      {"x in [y for y in x0]", "x@0..1(1:1)", "x0@17..19(1:18)"},
  };
  // The case with an accented letter checks both units: offsets are bytes, 12..14, while the
  // column counts characters, 5 on the second line.
  for (const Case& c : cases) {
    auto r = py.extract_for_loop_variables(c.each);
    ASSERT_TRUE(r) << c.each << ": " << r.error();
    EXPECT_EQ(tokens(r.value().loop_variables), c.loop) << c.each;
    EXPECT_EQ(tokens(r.value().used_variables), c.used) << c.each;
  }
  // The first entry closes a bracket and opens another, so inside enclosing brackets it would read
  // as two comprehensions joined by "or"; it must be refused as not being one comprehension. In
  // the last entry, 4..4 is the end of the four-byte text.
  struct Bad {
    const char* each;
    const char* message;
  } bad[] = {
      {"x in xs) or (None for y in ys",
       "Tag '<n-for>' 'each' attribute must be a comprehension expression (e.g., 'target in "
       "iterable' or 'x in range(3) for y in range(2) if x > y')."},
      {"() in xs",
       "Tag '<n-for>' 'each' attribute: each 'for ... in ...' clause must have at least one loop "
       "variable."},
      {"x in xs for () in x",
       "Tag '<n-for>' 'each' attribute: each 'for ... in ...' clause must have at least one loop "
       "variable."},
      {"a.b in xs",
       "Invalid expression type in loop variable: expected variable name, tuple, or starred "
       "expression, but found: 22 (Attribute)"},
      {"[a, b] in xs",
       "Invalid expression type in loop variable: expected variable name, tuple, or starred "
       "expression, but found: 26 (List)"},
      {"x in xs async for y in x",
       "Validation Error: Async comprehensions are not allowed for security reasons"},
      {"x in await y", "Validation Error: Unsupported expression: Await { range: 2..9, value: Name { range: 8..9, id: \"y\" } }"},
      {"x in", "Parse error: expected an expression, found end of expression at byte range 4..4"},
  };
  for (const Bad& b : bad) {
    auto r = py.extract_for_loop_variables(b.each);
    ASSERT_FALSE(r) << b.each;
    EXPECT_EQ(r.error(), b.message) << b.each;
  }
}

// Columns count characters: in the second line z is byte 3 but column 3, after a and a two-byte
// letter. An offset inside a character gives 1:1 and not the column of that character, and one
// past the end is treated as the end, so 99 in "ab" gives column 3.
TEST(ParserLang, LineColumnAt) {
  EXPECT_EQ(line_column_at("ab\ncd", 4), (LineCol{2, 2}));
  EXPECT_EQ(line_column_at("a\xC3\xA9z", 3), (LineCol{1, 3}));
  EXPECT_EQ(line_column_at("a\xC3\xA9z", 2), (LineCol{1, 1}));  // inside a character
  EXPECT_EQ(line_column_at("a\r\nb", 3), (LineCol{2, 1}));
  EXPECT_EQ(line_column_at("ab", 99), (LineCol{1, 3}));
}

}  // namespace
}  // namespace nv::tpl

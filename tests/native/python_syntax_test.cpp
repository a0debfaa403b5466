// Native tests of the Python expression library and the sandbox core: the
// limits that keep recursion bounded, and what Python cannot reach.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "python_syntax/parser.h"
#include "python_syntax/writer.h"
#include "safe_eval/positions.h"
#include "safe_eval/safe_eval.h"

namespace nv {
namespace {

using namespace nv::pysyn;

TEST(PythonSyntax, DeepParenthesesAreAParseError) {
  std::string text(100000, '(');
  text += "a";
  text += std::string(100000, ')');
  auto r = parse_expression(text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().description, "too many nested parentheses");
  EXPECT_EQ(r.error().range.start, kMaxBracketNesting);
}

TEST(PythonSyntax, DeepTreesAreAParseError) {
  std::string chain = "a";
  for (int i = 0; i < 5000; ++i) chain += ".b";
  auto r = parse_expression(chain);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().description, "expression is too deeply nested");

  std::string unary(5000, '-');
  unary += "x";
  auto u = parse_expression(unary);
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().description, "expression is too deeply nested");

  std::string ok = "a";
  for (int i = 0; i < 900; ++i) ok += ".b";
  EXPECT_TRUE(parse_expression(ok));
}

// Each `for` clause of a comprehension is a level of nesting: the clause that
// takes the tree past the bound is named, not the whole comprehension.
TEST(PythonSyntax, ComprehensionClausesCountAsLevels) {
  const auto clauses = [](const std::string& elt, int n) {
    std::string t = "[" + elt;
    for (int i = 0; i < n; ++i) t += " for x in y";
    return t + "]";
  };
  auto flat = parse_expression(clauses("x", 999));
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat.value()->root->depth, kMaxTreeDepth);
  auto over = parse_expression(clauses("x", 50000));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().description, kTooManyClauses);
  EXPECT_EQ(over.error().range, (Range{3 + 999 * 11, 3 + 999 * 11 + 10}));  // "for x in y"
  // A deeper element leaves room for fewer clauses.
  auto deep = parse_expression(clauses(std::string(500, '-') + "x", 500));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().range.start, 503u + 499 * 11);
  EXPECT_TRUE(parse_expression(clauses(std::string(500, '-') + "x", 499)));
}

TEST(PythonSyntax, RangesFollowCPython) {
  auto r = parse_expression("(a).b[c](d)");
  ASSERT_TRUE(r);
  const Expr* call = r.value()->root;
  EXPECT_EQ(call->kind, ExprKind::Call);
  EXPECT_EQ(call->range, (Range{0, 11}));
  const Expr* sub = static_cast<const Call*>(call)->func;
  EXPECT_EQ(sub->range, (Range{0, 8}));
  const Expr* name = static_cast<const Attribute*>(static_cast<const Subscript*>(sub)->value)->value;
  EXPECT_EQ(name->range, (Range{1, 2}));
  EXPECT_EQ(name->outer, (Range{0, 3}));
  EXPECT_EQ(name->parens, 1);
}

TEST(PythonSyntax, DescribeGivesTheRange) {
  auto r = parse_expression("1 +");
  ASSERT_FALSE(r);
  EXPECT_EQ(describe(r.error()), "expected an expression, found end of expression at byte range 3..3");
}

// A sealed stretch reads its brackets as the text on its own does: a closer
// that would close a bracket opened before the stretch is unmatched there;
// brackets the stretch opens itself, and closers outside it, read as ever.
TEST(PythonSyntax, SealedStretchClosesNoBracketOpenedBeforeIt) {
  struct Case {
    const char* text;
    Range sealed;
    const char* error;  // description, or null when the text parses
    Range at;
  };
  const Case cases[] = {
      {"(a)(b)", {1, 5}, "unmatched ')'", {2, 3}},
      {"(a)(b)", {0, 6}, nullptr, {}},
      {"(a)(b)", {}, nullptr, {}},
      {"((a)(b))", {1, 7}, nullptr, {}},
      {"[a](b)", {1, 5}, "unmatched ']'", {2, 3}},
      // A closer of the other kind is unmatched too, as the bare text reads it.
      {"(a](b)", {1, 5}, "unmatched ']'", {2, 3}},
      // Inside the stretch, a bracket of its own still gets the mismatch message.
      {"((a](b))", {1, 7}, "closing parenthesis ']' does not match opening parenthesis '('", {3, 4}},
      // Closers in strings and comments are no brackets.
      {"(')' # )\n)", {1, 8}, nullptr, {}},
      // The first closer to reach outside is the one reported.
      {"(f(x)) + (y)", {1, 11}, "unmatched ')'", {5, 6}},
      // A field's own closer is reported as the f-string's.
      {"(f'{a)}')", {1, 8}, "f-string: unmatched ')'", {5, 6}},
  };
  for (const Case& c : cases) {
    auto r = c.sealed.end ? parse_expression(c.text, Stretch{c.sealed}) : parse_expression(c.text);
    if (!c.error) {
      EXPECT_TRUE(r) << c.text << ": " << describe(r.error());
      continue;
    }
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().description, c.error) << c.text;
    EXPECT_EQ(r.error().range, c.at) << c.text;
  }
}

TEST(PythonSyntax, WrappedTextIsSealedInItsWrapping) {
  // Inside the wrapping the text may span lines and end with a comment...
  auto ok = parse_wrapped_expression("\n  a +\n b  # c");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok.value()->source, "(\n\n  a +\n b  # c\n)");
  // ...but its closer cannot close the wrapping's parenthesis.
  auto bad = parse_wrapped_expression("a # c\n) + (b");
  ASSERT_FALSE(bad);
  EXPECT_EQ(describe(bad.error()), "unmatched ')' at byte range 8..9");
  // A stretch narrows the sealed part to a text the text itself wraps: the
  // clause of a generator cannot close the generator's parenthesis.
  const std::string loop = "(None for x in a) or (b\n)";
  EXPECT_TRUE(parse_wrapped_expression(loop));
  auto clause = parse_wrapped_expression(loop, Range{10, 23});
  ASSERT_FALSE(clause);
  EXPECT_EQ(describe(clause.error()), "unmatched ')' at byte range 18..19");
  EXPECT_TRUE(parse_wrapped_expression("(None for x in (a) or (b)\n)", Range{10, 25}));
}

TEST(SafeEval, TextsThatCloseTheWrapperAreRefusedByBothEntries) {
  for (const char* text : {"a)(b", "1), (2", "x) if y else (z", "f)(*a"}) {
    auto full = safe_eval::transform_expression(text);
    auto only = safe_eval::analyze_expression(text);
    ASSERT_FALSE(full) << text;
    ASSERT_FALSE(only) << text;
    EXPECT_EQ(full.error(), "Parse error: unmatched ')' at byte range 1..2: ')'");
    EXPECT_EQ(only.error(), full.error());
  }
  // The template parser's loop clause reads its own wrapping, whose early
  // close the clause check refuses: the parse itself still succeeds.
  auto each = safe_eval::parse_python_expression("(None for x in xs) or (y\n)", "x in xs) or (y", 10);
  ASSERT_TRUE(each);
  EXPECT_EQ(each.value()->root->kind, ExprKind::BoolOp);
}

TEST(PythonSyntax, WriterQuoteRule) {
  std::string out;
  write_string_literal(out, "it's", '\'', false);
  EXPECT_EQ(out, "\"it's\"");
  out.clear();
  write_string_literal(out, "both ' \"", '\'', false);
  EXPECT_EQ(out, "'both \\' \"'");
  out.clear();
  write_string_literal(out, "say \"x\"", '"', false);
  EXPECT_EQ(out, "'say \"x\"'");
  out.clear();
  write_string_literal(out, std::string("\x00\x7f\n", 3), '\'', true);
  EXPECT_EQ(out, "b'\\x00\\x7f\\n'");
}

TEST(PythonSyntax, WriterKeepsTheSpellingOfNamesThatFoldToKeywords) {
  // Full-width letters fold (NFKC) to `if`, `None`, `is`: names to CPython,
  // keywords if written folded.  Soft keywords are written folded.
  const char* const cases[][2] = {
      {"lambda \uff49\uff46, *\uff2e\uff4f\uff4e\uff45: \uff49\uff46",
       "lambda \uff49\uff46, *\uff2e\uff4f\uff4e\uff45: \uff49\uff46"},
      {"f(\uff2e\uff4f\uff4e\uff45=1).\uff49\uff53", "f(\uff2e\uff4f\uff4e\uff45=1).\uff49\uff53"},
      {"[\uff49\uff46 for \uff49\uff46 in y]", "[\uff49\uff46 for \uff49\uff46 in y]"},
      {"lambda \uff4d\uff41\uff54\uff43\uff48: \uff58", "lambda match: x"},
  };
  for (const auto& c : cases) {
    auto r = parse_expression(c[0]);
    ASSERT_TRUE(r) << c[0];
    const std::string out = render_expression(r.value()->root);
    EXPECT_EQ(out, c[1]);
    EXPECT_TRUE(parse_expression(out)) << out;
  }
}

TEST(PythonSyntax, InvalidUtf8IsRefused) {
  auto r = parse_expression("'\xff'");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().description, "source is not valid UTF-8");
}

TEST(SafeEval, NonNameWalrusTargetIsRefused) {
  // The parser never builds such a node; a tree built by other means is
  // still refused.
  auto parsed = parse_expression("(\n(x := 1)\n)");
  ASSERT_TRUE(parsed);
  auto tree = std::move(parsed.value());
  auto* named = static_cast<NamedExpr*>(tree->root);
  ASSERT_EQ(named->kind, ExprKind::NamedExpr);
  auto* attr = tree->arena.make<Attribute>();
  attr->kind = ExprKind::Attribute;
  attr->value = named->target;
  attr->attr.name = attr->attr.written = "y";
  named->target = attr;
  auto r = safe_eval::transform_parsed(std::move(tree));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Validation Error: Named expression target must be a simple variable name");
}

TEST(SafeEval, UsedVariablesAndComments) {
  auto r = safe_eval::transform_expression("b +\r\n  a # c\n+ b");
  ASSERT_TRUE(r);
  const auto& used = r.value().used_variables;
  ASSERT_EQ(used.size(), 3u);
  EXPECT_EQ(used[0], (safe_eval::Token{"b", 0, 1, 1, 1}));
  EXPECT_EQ(used[1], (safe_eval::Token{"a", 7, 8, 2, 3}));
  EXPECT_EQ(used[2], (safe_eval::Token{"b", 15, 16, 3, 3}));
  ASSERT_EQ(r.value().comments.size(), 1u);
  EXPECT_EQ(r.value().comments[0].token, (safe_eval::Token{"# c", 9, 12, 2, 5}));
  EXPECT_EQ(r.value().comments[0].value, (safe_eval::Token{" c", 10, 12, 2, 6}));
}

TEST(SafeEval, LineColumnsCountCharactersAndAllLineEnds) {
  safe_eval::LineColumns lc("a\u00e9b\r\nc\rd\ne");
  uint64_t line, col;
  lc.at(3, line, col);
  EXPECT_EQ(line, 1u);
  EXPECT_EQ(col, 3u);
  lc.at(6, line, col);
  EXPECT_EQ(line, 2u);
  EXPECT_EQ(col, 1u);
  lc.at(8, line, col);
  EXPECT_EQ(line, 3u);
  lc.at(10, line, col);
  EXPECT_EQ(line, 4u);
  lc.at(0, line, col);  // going back restarts
  EXPECT_EQ(line, 1u);
  EXPECT_EQ(col, 1u);
}

TEST(SafeEval, ManyNamesOnOneLongLineStayLinear) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += i ? "+a" : "a";
  auto r = safe_eval::transform_expression(text);
  ASSERT_FALSE(r);  // deeper than the tree limit: still a fast, clean failure
  std::string flat = "[";
  for (int i = 0; i < 100000; ++i) flat += "a,";
  flat += "]";
  auto f = safe_eval::transform_expression(flat);
  ASSERT_TRUE(f);
  EXPECT_EQ(f.value().used_variables.size(), 100000u);
  EXPECT_EQ(f.value().used_variables.back().column, 2u * 99999 + 2);
}

TEST(SafeEval, ParseErrorExcerptStaysOnCharacterBoundaries) {
  // The error is at the two-byte character (wrapped 5..7); prefix 3 moves
  // its end into the middle of that character of the plain text (and, not
  // the prefix of the wrapping, leaves the parser no stretch to read: it
  // names the parenthesis it expects).
  auto r = safe_eval::parse_python_expression("(\nab \u00e9\n)", "ab \u00e9", 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Parse error: expected ')', found '\u00e9' at byte range 2..4");
  auto ok = safe_eval::parse_python_expression("(\nab \u00e9\n)", "ab \u00e9", 2);
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error(), "Parse error: invalid syntax at byte range 3..5: '\u00e9'");
}

// The arena serves its first bytes in place, then from chained blocks, a
// request larger than a block from a block of its own: every allocation
// keeps its alignment and its bytes.
TEST(PythonSyntax, ArenaKeepsEveryAllocation) {
  Arena arena;
  std::vector<std::pair<unsigned char*, size_t>> got;
  const size_t sizes[] = {1, 3, 8, 24, 64, 104, 700, 5000, 16 * 1024, 40000, 2};
  const size_t aligns[] = {1, 8, 16};
  size_t k = 0;
  for (int round = 0; round < 40; ++round)
    for (size_t n : sizes) {
      const size_t a = aligns[k++ % 3];
      auto* p = static_cast<unsigned char*>(arena.allocate(n, a));
      ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % a, 0u) << n << " " << a;
      std::memset(p, static_cast<int>(got.size() & 0xff), n);
      got.emplace_back(p, n);
    }
  for (size_t i = 0; i < got.size(); ++i)
    for (size_t j = 0; j < got[i].second; ++j)
      ASSERT_EQ(got[i].first[j], static_cast<unsigned char>(i & 0xff)) << i;
  const List<int> l = arena.list<int>({1, 2, 3});
  ASSERT_EQ(l.size, 3u);
  EXPECT_EQ(l[0] + l[1] + l[2], 6);
  EXPECT_EQ(arena.copy("abc"), "abc");
  EXPECT_TRUE(arena.copy("").empty());
}

// A tree whose tokens have comments or line breaks inside brackets reads
// the same as the one without them.
TEST(PythonSyntax, TriviaTokensDoNotChangeTheTree) {
  auto plain = parse_expression("f(a, b[1])");
  auto noted = parse_expression("f(a,  # n\n  b[\n1])  # end");
  ASSERT_TRUE(plain && noted);
  EXPECT_EQ(render_expression(plain.value()->root), render_expression(noted.value()->root));
  EXPECT_GT(noted.value()->tokens.size(), plain.value()->tokens.size());
}

}  // namespace
}  // namespace nv

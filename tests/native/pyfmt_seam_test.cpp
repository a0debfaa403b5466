// The embedded-Python steps of the template formatter: every verification
// failure through the test-only fault hooks, the attribute quoting check,
// and attribute dispatch on ASCII-case-insensitive names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "python_syntax/format_support.h"
#include "template_formatter/format_call.h"
#include "template_formatter/formatter.h"
#include "template_formatter/projection.h"
#include "template_formatter/python_format.h"
#include "template_formatter/test_hooks.h"
#include "template_formatter/walk.h"

namespace nv::tfmt {
namespace {

// `src` formatted by a call made with `hooks`.
FormatResult<std::string> format_with(const std::string& src, const PythonFormatHooks& hooks) {
  FormatCall call(TestHooks{{}, hooks});
  return format_template_source(call, src, tpl::ParseOptions{});
}

// The refusal of `src` by a call made with `hooks`.
std::string failure(const std::string& src, const PythonFormatHooks& hooks) {
  auto r = format_with(src, hooks);
  if (r) return "<ok> " + r.value();
  EXPECT_EQ(r.error().code(), std::string("nuvio.format.invariant"));
  EXPECT_FALSE(r.error().range.has_value());
  return r.error().message;
}

// The printing step lays out the wrapper's one argument as the expression
// the steps take out again: lines kept as written (the rest of an f-string
// part with a comment inside its field) start at its column.  A module of
// another shape is laid out as it stands.
TEST(PyfmtSeam, WrapperArgumentIsTheEmbeddedExpression) {
  const pysyn::FormatOptions options{80, "\n"};
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"x((\nf'{aaaa  # c\n}' 'bbbb'\n))\n", "x(\n  (\n    f'{aaaa  # c\n  }'\n    'bbbb'\n  )\n)\n"},
      {"x((\n[f'{aaaa  # c\n     }', 2]\n))\n", "x(\n  (\n    [\n      f'{aaaa  # c\n  }',\n      2,\n    ]\n  )\n)\n"},
      {"x(a, f'{aaaa  # c\n}')\n", "x(\n  a,\n  f'{aaaa  # c\n}',\n)\n"},
  };
  for (const auto& [text, expected] : cases) {
    auto m = pysyn::parse_expression_module(text);
    ASSERT_TRUE(m) << text;
    auto printed = print_python_wrapper(m.value(), options);
    ASSERT_TRUE(printed) << text;
    EXPECT_EQ(printed.value(), expected) << text;
  }
}

TEST(PyfmtSeam, ExpressionFailures) {
  const std::string src = "<p>{{ a+b }}</p>";
  {
    const PythonFormatHooks h({.wrapper = [](std::string& w) { w = "x((\n)\n"; }});
    EXPECT_EQ(failure(src, h).rfind("Python expression wrapper failed to parse: ", 0), 0u);
  }
  {
    const PythonFormatHooks h({.provider_error = [] { return std::optional<std::string>("broken printer"); }});
    EXPECT_EQ(failure(src, h), "Python provider failed: broken printer");
  }
  {
    const PythonFormatHooks h({.printed = [](std::string& p) { p = "y" + p; }});
    EXPECT_EQ(failure(src, h), "Python expression provider changed its wrapper structure");
  }
  {
    const PythonFormatHooks h({.printed = [](std::string& p) { p.pop_back(); }});
    EXPECT_EQ(failure(src, h), "Python expression provider changed its wrapper structure");
  }
  {
    const PythonFormatHooks h({.printed = [](std::string& p) { p = "x((a +))\n"; }});
    EXPECT_EQ(failure(src, h).rfind("Python expression provider returned invalid syntax: ", 0), 0u);
  }
  {
    const PythonFormatHooks h({.printed = [](std::string& p) { p = "x((a - b))\n"; }});
    EXPECT_EQ(failure(src, h), "Python expression provider changed the expression syntax tree");
  }
  {
    const PythonFormatHooks h({.printed = [](std::string& p) { p = "x((\n  a + b  # new\n))\n"; }});
    EXPECT_EQ(failure(src, h), "Python expression provider changed Python comments");
  }
  auto rejected = format_python_expression("a +", 40, "\n");
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().message.rfind(
                "Nuvio accepted a Python expression that the formatter provider rejected: ", 0),
            0u);
}

TEST(PyfmtSeam, LoopClauseFailures) {
  const std::string src = "<div n-for=\"x  in items\">{{ x }}</div>";
  struct Case {
    std::function<void(std::string&)> formatted;
    std::string message;
    bool prefix;
  };
  const std::vector<Case> cases = {
      {[](std::string& f) { f = "(None for"; }, "Python expression provider returned an invalid n-for wrapper: ", true},
      {[](std::string& f) { f = "[None, x, items]"; }, "Python provider removed the n-for keyword", false},
      {[](std::string& f) { f = "[None for x in items]"; }, "Python provider removed the n-for close", false},
      {[](std::string& f) { f = "(None) for x in items"; }, "Python provider returned invalid n-for token ranges", false},
      {[](std::string& f) { f = "[None for x in items] + (1)"; },
       "Python expression provider returned an invalid n-for clause: ", true},
      {[](std::string& f) { f = "(None for x in stuff)"; }, "Python expression provider changed the n-for syntax tree", false},
      {[](std::string& f) { f = "(None for x in items  # new\n)"; }, "Python expression provider changed n-for comments", false},
  };
  for (const Case& c : cases) {
    const PythonFormatHooks h({.loop_formatted = c.formatted});
    std::string m = failure(src, h);
    if (c.prefix) EXPECT_EQ(m.rfind(c.message, 0), 0u) << c.message << " / " << m;
    else EXPECT_EQ(m, c.message);
  }
  const PythonFormatHooks h({.loop_wrapper = [](std::string& w) { w += " +"; }});
  EXPECT_EQ(failure(src, h).rfind("Nuvio accepted a n-for clause that the formatter provider rejected: ", 0), 0u);
}

TEST(PyfmtSeam, QuotingCheck) {
  struct Case {
    const char* text;
    std::optional<char32_t> quote;
    bool fits;
  };
  const Case cases[] = {
      {"a + b", U'"', true},        {"f('a')", U'"', true},      {"f(\"a\")", U'"', false},
      {"f(\\\"a\\\")", U'"', false}, {"f(\\\\\"a\")", U'"', false}, {"f(\"a\")", U'\'', true},
      {"x['k']", U'\'', false},     {"", U'"', true},            {"", std::nullopt, true},
      {"a+b", std::nullopt, true},  {"a + b", std::nullopt, false}, {"a\tb", std::nullopt, false},
      {"a\nb", std::nullopt, false}, {"a\xc2\xa0" "b", std::nullopt, false},  // NO-BREAK SPACE
      {"a/b", std::nullopt, false}, {"a=b", std::nullopt, false}, {"a>b", std::nullopt, false},
      {"a<b", std::nullopt, true},  {"f(x)", std::nullopt, true},
  };
  for (const Case& c : cases) EXPECT_EQ(value_fits_quoting(c.text, c.quote), c.fits) << c.text;
}

tpl::Token tok(std::string text, uint64_t start) {
  tpl::Token t;
  t.content = std::move(text);
  t.start_index = start;
  t.end_index = start + t.content.size();
  return t;
}

TEST(PyfmtSeam, LoopAttributeNamesCompareInAsciiLowerCase) {
  // <n-for EACH="x  in items">: built by hand, the parser wants `each`.
  const std::string root = "<n-for EACH=\"x  in items\">";
  tpl::HtmlStartTag tag;
  tag.name = tok("n-for", 1);
  tpl::HtmlAttr attr;
  attr.key = tok("EACH", 7);
  attr.inner_value = tok("x  in items", 13);
  attr.quote_char = U'"';
  tag.attrs.push_back(attr);
  FormatCall call;
  const std::vector<tpl::ForeignSpan> no_spans;
  const std::vector<ProtectedRange> unprotected;
  PassState pass(call, root, no_spans, unprotected);
  std::vector<TextEdit> edits;
  ASSERT_TRUE(format_python_attributes(pass, 0, tag, 0, 0, edits));
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].text, "x in items");
  EXPECT_EQ(edits[0].start, 13u);
  EXPECT_EQ(edits[0].end, 24u);
  // Inside a protected range: no edit.
  edits.clear();
  const std::vector<ProtectedRange> skipped = {ProtectedRange{0, 30, ProtectedKind::Skipped}};
  PassState guarded(call, root, no_spans, skipped);
  ASSERT_TRUE(format_python_attributes(guarded, 0, tag, 0, 0, edits));
  EXPECT_TRUE(edits.empty());
  // The same attribute on an ordinary tag is not a loop clause.
  tag.name = tok("div", 1);
  ASSERT_TRUE(format_python_attributes(pass, 0, tag, 0, 0, edits));
  EXPECT_TRUE(edits.empty());
}

TEST(PyfmtSeam, ExpressionResults) {
  auto r = format_python_expression("foo(a, b,)", 40, "\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value(), "foo(\n  a,\n  b,\n)");
  auto skip = format_python_expression("  a+b  # fmt: skip\n", 40, "\n");
  ASSERT_TRUE(skip);
  EXPECT_EQ(skip.value(), "  a+b  # fmt: skip\n");
  auto zero = format_python_expression("a+b", 0, "\n");
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero.value(), "(\n  a\n  + b\n)");
  auto huge = format_python_expression("a+b", UINT64_MAX, "\n");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge.value(), "a + b");
}

TEST(PyfmtSeam, KeptResultsChangeNothing) {
  // One format call keeps the results of its Python steps; a hook that
  // changes nothing turns that off, and the output must be the same.  The
  // same expressions recur at other columns (other widths), after a
  // suppression comment, in loop clauses and in attribute values.
  std::string src = "<div>\n";
  for (int i = 0; i < 12; ++i) {
    src += std::string(static_cast<size_t>(i * 7), ' ') + "<p title={{a+b}}>{{ a+b }} {{items[0].name.upper()}}</p>\n";
    src += "<n-for each=\"x  in xs\"><i>{{x}}</i></n-for>\n";
    src += "<b>{{ [1,2,  3] # fmt: skip\n}}</b>\n";
  }
  src += "<p>" + std::string(60, 'w') + " {{ some_function(argument_one, argument_two, argument_three) }}</p>\n</div>\n";
  auto kept = format_template_source(src, tpl::ParseOptions{});
  ASSERT_TRUE(kept.ok()) << kept.error().message;
  auto fresh = format_with(src, {.printed = [](std::string&) {}});
  ASSERT_TRUE(fresh.ok()) << fresh.error().message;
  EXPECT_EQ(kept.value(), fresh.value());
  EXPECT_NE(kept.value(), src);
}

TEST(PyfmtSeam, KeptResultsOfBareTextsServeOnlySafePaddings) {
  // The answer kept for a bare expression is reused for the same text
  // between spaces; each row formats the bare text first and a padded form
  // after it in one call (as interpolations and as attribute values), and
  // must give what the call gives with nothing kept (success or the exact
  // failure).
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"a+b", " a+b "},
      {"a+b", "   a+b"},
      {"some_function(argument_one, argument_two, argument_three, argument_four)",
       " some_function(argument_one, argument_two, argument_three, argument_four) "},
      {"a \\", " a \\ "},             // the bare text joins the next line (the parser refuses the padded one)
      {"a \\", " a \\"},
      {"a+b", "\ta+b\t"},             // not plain spaces
      {"a+b", "\na+b\n"},
      {"a+b", "\xc2\xa0" "a+b "},     // Unicode white space
      {"a # note\n", " a # note\n "}, // comments
      {"[1,2,  3] # fmt: skip\n", " [1,2,  3] # fmt: skip\n"},
      {"[1,2,  3] # fmt: skip", " [1,2,  3] # fmt: skip "},  // kept as written
      {"[1,2,  3]  # fmt: skip", " [1,2,  3]  # fmt: skip"},
      {"f'{x = }'", " f'{x = }' "},
      {"f'{x = }'", " f'{x=}' "},
      {"'a' 'b'", " 'a' 'b' "},
      {"(a)", " (a) "},
      {"x[1:2]", " x[ 1 : 2 ] "},
  };
  for (const auto& [bare, padded] : rows) for (int in_attribute = 0; in_attribute < 2; ++in_attribute) {
    const std::string src =
        in_attribute ? "<div>\n<p n-x=\"" + bare + "\">x</p>\n<p n-x=\"" + padded + "\">x</p>\n</div>\n"
                     : "<div>\n<p>{{" + bare + "}}</p>\n<p>{{" + padded + "}}</p>\n</div>\n";
    auto kept = format_template_source(src, tpl::ParseOptions{});
    auto fresh = format_with(src, {.printed = [](std::string&) {}});
    const std::string fresh_text = fresh ? "<ok> " + fresh.value() : fresh.error().message;
    EXPECT_EQ(kept ? "<ok> " + kept.value() : kept.error().message, fresh_text) << src;
  }
}

// The expression step hands each text it reads to the call's projection
// memo, projected from that read: the same projection a fresh read of the
// text gives, also for texts the step rewrites, keeps as written
// (suppressed) or fails on after the read.
TEST(PyfmtSeam, ExpressionStepFillsProjectionMemo) {
  const char* const texts[] = {"a+b", "  a  ", "x # note\n", "f(a,  # c\n b)", "a  # fmt: skip\n",
                               "(\n  a +\n  b\n)", "[i for i in xs]", "'\u00e9' 'x'", "lambda: 1",
                               "a \\\n  + b", "f'{a!r:>{w}}'"};
  PythonProjectionMemo projections;
  std::string storage;
  {
    const PythonFormatHooks none;
    PythonSteps steps(none, projections);
    for (const char* t : texts) EXPECT_TRUE(steps.expression(t, 40, "\n", storage).ok()) << t;
    EXPECT_FALSE(steps.expression("a +", 40, "\n", storage).ok());
  }
  EXPECT_EQ(projections.entries.size(), std::size(texts));
  for (const char* t : texts) {
    auto it = projections.entries.find(std::string_view(t));
    ASSERT_NE(it, projections.entries.end()) << t;
    auto fresh = pysyn::project_python_expression(t);
    ASSERT_TRUE(fresh.ok()) << t;
    EXPECT_EQ(it->second.projection, fresh.value()) << t;
    EXPECT_FALSE(it->second.has_rendered);
  }
  // Under a test hook nothing is kept.
  PythonProjectionMemo untouched;
  {
    const PythonFormatHooks hooks{.printed = [](std::string&) {}};
    PythonSteps steps(hooks, untouched);
    EXPECT_TRUE(steps.expression("a+b", 40, "\n", storage).ok());
  }
  EXPECT_TRUE(untouched.entries.empty());
}

}  // namespace
}  // namespace nv::tfmt

// The Python formatter's document IR and printer, and the written forms of
// literals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "python_syntax/pyfmt.h"
#include "python_syntax/pyfmt_doc.h"
#include "python_syntax/pyfmt_strings.h"

namespace nv::pysyn::fmt {
namespace {

// "[" group(indent(soft, items joined by "," soft_or_space), soft) "]"
void list(Document& d, int n) {
  d.text("[");
  d.start_group();
  d.start_indent();
  d.soft_line();
  for (int i = 0; i < n; ++i) {
    if (i) {
      d.text(",");
      d.soft_line_or_space();
    }
    d.text("item" + std::to_string(i));
  }
  d.start_if_breaks();
  d.text(",");
  d.end_conditional();
  d.end_indent();
  d.soft_line();
  d.end_group();
  d.text("]");
}

std::string print(Document& d, uint32_t width, std::string_view nl = "\n") {
  EXPECT_TRUE(d.balanced());
  d.propagate_expand();
  return print_document(d, {width, 2, nl});
}

TEST(PyfmtPrinter, GroupsBreakOnlyWhenTheyDoNotFit) {
  Document a;
  list(a, 3);
  EXPECT_EQ(print(a, 80), "[item0, item1, item2]");
  Document b;
  list(b, 3);
  EXPECT_EQ(print(b, 10), "[\n  item0,\n  item1,\n  item2,\n]");
  Document c;  // the rest of the line counts
  list(c, 3);
  c.text(" + a_long_tail");
  EXPECT_EQ(print(c, 30), "[\n  item0,\n  item1,\n  item2,\n] + a_long_tail");
  Document e;
  list(e, 2);
  EXPECT_EQ(print(e, 12, "\r\n"), "[\r\n  item0,\r\n  item1,\r\n]");
}

TEST(PyfmtPrinter, ExpandParentAndHardLines) {
  Document d;
  d.start_group();
  d.text("a");
  d.soft_line_or_space();
  d.text("b");
  d.expand_parent();
  d.end_group();
  EXPECT_EQ(print(d, 80), "a\nb");
  Document m;  // a multi-line text expands its groups
  m.start_group();
  m.text("x");
  m.soft_line();
  m.text("'''1\n2'''");
  m.end_group();
  EXPECT_EQ(print(m, 80), "x\n'''1\n2'''");
}

// "(" group(indent(soft, content), soft) ")", with no trailing comma.
template <class F>
void parens(Document& d, F&& content) {
  d.text("(");
  d.start_group();
  d.start_indent();
  d.soft_line();
  content();
  d.end_indent();
  d.soft_line();
  d.end_group();
  d.text(")");
}

// "[" group(indent(soft, content "," soft_or_space "b" trailing comma), soft) "]"
template <class F>
void pair_list(Document& d, F&& content) {
  d.text("[");
  d.start_group();
  d.start_indent();
  d.soft_line();
  content();
  d.text(",");
  d.soft_line_or_space();
  d.text("b");
  d.start_trailing_comma();
  d.text(",");
  d.end_conditional();
  d.end_indent();
  d.soft_line();
  d.end_group();
  d.text("]");
}

TEST(PyfmtPrinter, ContentWithoutSoftLinesNeverBreaks) {
  struct Case {
    const char* name;
    bool magic;  // the list holds a magic trailing comma
    uint32_t width;
    const char* expected;
  };
  const Case cases[] = {
      // Soft lines go, a space stays for a soft line or space, the trailing
      // comma goes: nothing breaks, however narrow.
      {"narrow", false, 1, "f([item0, item1])"},
      {"wide", false, 80, "f([item0, item1])"},
      // The magic comma's expansion no longer reaches the groups of the
      // content itself.
      {"magic, narrow", true, 1, "f([item0, item1])"},
  };
  for (const Case& c : cases) {
    Document e;
    e.text("f");
    size_t at = e.size();
    parens(e, [&] {
      list(e, 2);
      if (c.magic) e.expand_parent();
    });
    e.remove_soft_lines(at);
    EXPECT_EQ(print(e, c.width), c.expected) << c.name;
  }
  Document flat;  // content printed only when flat stays
  size_t from = flat.size();
  flat.start_group();
  flat.start_if_flat();
  flat.text("joined");
  flat.end_conditional();
  flat.start_if_breaks();
  flat.text("apart");
  flat.end_conditional();
  flat.end_group();
  flat.remove_soft_lines(from);
  EXPECT_EQ(print(flat, 1), "joined");
}

TEST(PyfmtPrinter, ExpansionOfContentWithoutSoftLinesReachesTheNearestGroupWithATrailingComma) {
  // [( x(y) ), b]: the expansion that x's content asks for skips the
  // parentheses and expands the list, whose printed trailing comma then
  // keeps it expanded by itself.
  auto build = [](Document& d, bool expansion) {
    pair_list(d, [&] {
      parens(d, [&] {
        size_t from = d.size();
        d.text("x");
        parens(d, [&] {
          d.text("y");
          if (expansion) d.expand_parent();
        });
        d.remove_soft_lines(from);
      });
    });
  };
  Document plain;
  build(plain, false);
  EXPECT_EQ(print(plain, 80), "[(x(y)), b]");
  Document expanded;
  build(expanded, true);
  EXPECT_EQ(print(expanded, 80), "[\n  (x(y)),\n  b,\n]");
  // With no group with a trailing comma around it, nothing expands.
  Document alone;
  parens(alone, [&] {
    size_t from = alone.size();
    alone.text("x");
    parens(alone, [&] { alone.expand_parent(); });
    alone.remove_soft_lines(from);
  });
  EXPECT_EQ(print(alone, 80), "(x())");
  // A hard break still expands every group around it.
  Document hard;
  parens(hard, [&] {
    size_t from = hard.size();
    hard.text("'''1\n2'''");
    hard.remove_soft_lines(from);
  });
  EXPECT_EQ(print(hard, 80), "(\n  '''1\n2'''\n)");
}

TEST(PyfmtPrinter, LineSuffixesGoBeforeTheNextBreakAndReserveWidth) {
  Document d;
  d.start_group();
  d.text("f(");
  d.start_line_suffix(5);
  d.text("  # c");
  d.end_line_suffix();
  d.soft_line();
  d.text(")");
  d.end_group();
  // 3 + 5 > 6: breaks; the comment ends the first line.
  EXPECT_EQ(print(d, 6), "f(  # c\n)");
  Document b;  // a boundary with a pending suffix breaks the line
  b.text("a");
  b.start_line_suffix(0);
  b.text("  # c");
  b.end_line_suffix();
  b.line_suffix_boundary();
  b.text("b");
  EXPECT_EQ(print(b, 80), "a  # c\nb");
}

// The optional parentheses of group `id`: "(" and an indented soft line when
// the group breaks, nothing when it stays flat.
void open_optional_parens(Document& d, uint32_t id) {
  d.start_group(id);
  d.start_if_breaks(id);
  d.text("(");
  d.end_conditional();
  d.start_indent_if_breaks(id);
  d.soft_line();
}
// Their close; the group itself stays open.
void close_optional_parens(Document& d, uint32_t id) {
  d.end_indent_if_breaks();
  d.soft_line();
  d.start_if_breaks(id);
  d.text(")");
  d.end_conditional();
}

TEST(PyfmtPrinter, ConditionalContentFollowsItsGroup) {
  Document d;
  uint32_t id = d.new_group_id();
  open_optional_parens(d, id);
  d.text("aaaa + bbbb");
  close_optional_parens(d, id);
  d.start_if_flat(id);
  d.text(" flat");
  d.end_conditional();
  d.end_group();
  Document copy = d;
  EXPECT_EQ(print(d, 80), "aaaa + bbbb flat");
  EXPECT_EQ(print(copy, 5), "(\n  aaaa + bbbb\n)");
}

TEST(PyfmtPrinter, FitsExpandedMeasuresOnlyAroundItsBrackets) {
  // optional-parens group > "call(" fits-expanded{group(args)} ")"
  auto build = [](Document& d) {
    uint32_t id = d.new_group_id();
    open_optional_parens(d, id);
    d.text("call(");
    d.start_fits_expanded(id);
    d.start_group();
    d.start_indent();
    d.soft_line();
    d.text("argument_one, argument_two");
    d.end_indent();
    d.soft_line();
    d.end_group();
    d.end_fits_expanded(id);
    d.text(")");
    close_optional_parens(d, id);
    d.end_group();
  };
  Document a;
  build(a);
  EXPECT_EQ(print(a, 80), "call(argument_one, argument_two)");
  Document b;
  build(b);
  EXPECT_EQ(print(b, 20), "call(\n  argument_one, argument_two\n)");
  Document c;
  build(c);
  EXPECT_EQ(print(c, 3), "(\n  call(\n    argument_one, argument_two\n  )\n)");
}

// "(" fits-expanded{group(indent(soft, group(items, trailing comma)), soft)} ")",
// the brackets of one call in a chain under the optional parentheses `id`.
void call_arguments(Document& d, uint32_t id, const std::vector<std::string>& items) {
  d.text("(");
  d.start_fits_expanded(id);
  d.start_group();
  d.start_indent();
  d.soft_line();
  d.start_group();
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) {
      d.text(",");
      d.soft_line_or_space();
    }
    d.text(items[i]);
  }
  if (items.size() > 1) {
    d.start_trailing_comma();
    d.text(",");
    d.end_conditional();
  }
  d.end_group();
  d.end_indent();
  d.soft_line();
  d.end_group();
  d.end_fits_expanded(id);
  d.text(")");
}

// "lambda: f" and the links of a chain, in optional parentheses: a link
// is the arguments of a call, or an attribute (a single item that starts
// with a dot).
std::string lambda_chain(const std::vector<std::vector<std::string>>& links, uint32_t width) {
  Document d;
  uint32_t id = d.new_group_id();
  d.text("lambda: ");
  open_optional_parens(d, id);
  d.text("f");
  for (const auto& items : links) {
    if (items.size() == 1 && items[0][0] == '.') d.text(items[0]);
    else call_arguments(d, id, items);
  }
  close_optional_parens(d, id);
  d.end_group();
  return print(d, width);
}

TEST(PyfmtPrinter, ChainLinksAfterTheFirstMeasureToTheirFirstBreak) {
  // The first call stays on the line when the line up to the next call's
  // bracket fits: the last brackets break.
  EXPECT_EQ(lambda_chain({{"a"}, {"bbbbbbbbbb", "cccccccccc"}}, 20),
            "lambda: f(a)(\n  bbbbbbbbbb,\n  cccccccccc,\n)");
  EXPECT_EQ(lambda_chain({{"a"}, {"bbbbbbbbbb", "cccccccccc"}}, 40), "lambda: f(a)(bbbbbbbbbb, cccccccccc)");
  // Only the line before the first break has to fit: the parentheses come
  // when it does not, and not for a later line that runs over.
  EXPECT_EQ(lambda_chain({{"b"}, {"c"}}, 8), "lambda: (\n  f(b)(\n    c\n  )\n)");
  EXPECT_EQ(lambda_chain({{"b"}, {".attribute_name_xxxxxxxxxx"}, {"c"}}, 12),
            "lambda: f(\n  b\n).attribute_name_xxxxxxxxxx(\n  c\n)");
  // Once a call has printed a trailing comma (magic when read back), what
  // follows is measured flat, as it is when the result is formatted again.
  EXPECT_EQ(lambda_chain({{"aaaaaaaaaa", "bbbbbbbbbb"}, {"c"}, {"dddddddddd", "eeeeeeeeee"}}, 20),
            "lambda: f(\n  aaaaaaaaaa,\n  bbbbbbbbbb,\n)(\n  c\n)(\n  dddddddddd,\n  eeeeeeeeee,\n)");
  EXPECT_EQ(lambda_chain({{"a"}, {"c"}, {"dddddddddd", "eeeeeeeeee"}}, 20),
            "lambda: f(a)(c)(\n  dddddddddd,\n  eeeeeeeeee,\n)");
}

TEST(PyfmtPrinter, DeepDocumentsNeedNoRecursion) {
  Document d;
  const int depth = 200000;
  for (int i = 0; i < depth; ++i) {
    d.text("(");
    d.start_group();
    d.start_indent();
    d.soft_line();
  }
  d.text("x");
  for (int i = 0; i < depth; ++i) {
    d.end_indent();
    d.soft_line();
    d.end_group();
    d.text(")");
  }
  std::string out = print(d, 1000000000);
  EXPECT_EQ(out.size(), 2u * depth + 1);
}

TEST(PyfmtPrinter, UnbalancedTagsAreReported) {
  Document d;
  d.start_group();
  d.end_indent();
  EXPECT_FALSE(d.balanced());
}

TEST(PyfmtLiterals, Numbers) {
  const std::pair<const char*, const char*> cases[] = {
      {"0XABCDEF", "0xABCDEF"}, {"0xabc", "0xABC"}, {"0O17", "0o17"}, {"0B101", "0b101"},
      {"1E5", "1e5"},           {".5", "0.5"},      {"5.", "5.0"},   {"5.e3", "5.0e3"},
      {"10J", "10j"},           {"1_000", "1_000"}, {"1.5", "1.5"},  {"0", "0"},
      // An exponent's plus sign goes, a minus sign stays.
      {"1E+3", "1e3"},          {"1e+10J", "1e10j"}, {"1.5E+06", "1.5e06"}, {"1_0e+1_0", "1_0e1_0"},
      {".5e+3", "0.5e3"},       {"1e-3", "1e-3"},    {"5.E+3", "5.0e3"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(normalize_number(in), out) << in;
}

TEST(PyfmtLiterals, PrefixesAndBodies) {
  EXPECT_EQ(normalize_prefix("F"), "f");
  EXPECT_EQ(normalize_prefix("bR"), "Rb");
  EXPECT_EQ(normalize_prefix("Br"), "rb");
  // `u` changes nothing in Python 3: it goes.
  EXPECT_EQ(normalize_prefix("U"), "");
  EXPECT_EQ(normalize_prefix("u"), "");
  EXPECT_EQ(normalize_body("it\\'s \\\"x\\\"", '\'', false, false, false, false, false), "it\\'s \"x\"");
  EXPECT_EQ(normalize_body("\\xAB\\u00E9\\N{dash}", '"', false, false, false, false, false),
            "\\xab\\u00e9\\N{DASH}");
  EXPECT_EQ(normalize_body("\\xAB\\u00E9", '"', false, false, true, false, false), "\\xab\\u00E9");
  EXPECT_EQ(normalize_body("\\xAB\\\"", '\'', false, true, false, false, false), "\\xAB\\\"");
  EXPECT_EQ(normalize_body("a'b{c}", '\'', false, false, false, true, true), "a\\'b{{c}}");
  EXPECT_EQ(normalize_body("a\r\nb\rc", '"', true, false, false, false, false), "a\nb\nc");
}

TEST(PyfmtModule, ParsesOneExpressionStatementOnly) {
  EXPECT_TRUE(parse_expression_module("x((\na\n))\n"));
  EXPECT_FALSE(parse_expression_module("  x((a))\n"));
  EXPECT_FALSE(parse_expression_module("x((a))\ny\n"));
  auto r = format_module_text("x((\n[1,2,3]\n))\n", {13, "\n"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value(), "x(\n  ([1, 2, 3])\n)\n");
  auto crlf = format_module_text("x((\r\nf(a,)\r\n))\r\n", {80, "\r\n"});
  ASSERT_TRUE(crlf);
  EXPECT_EQ(crlf.value(), "x(\r\n  (\r\n    f(\r\n      a,\r\n    )\r\n  )\r\n)\r\n");
}

// A module built around an expression (the template formatter's wrapper)
// names it: lines kept as written (here the rest of an f-string part with
// a comment inside its field) start at its column, not at the module's.
TEST(PyfmtModule, EmbeddedExpressionIsWhereKeptLinesStart) {
  auto m = parse_expression_module("x((\nf'{aaaa  # c\n}' 'bbbb'\n))\n");
  ASSERT_TRUE(m);
  const Expr* root = m.value().expression->root;
  ASSERT_EQ(root->kind, ExprKind::Call);
  const Expr* arg = static_cast<const Call*>(root)->args[0].value;
  auto module = format_expression_module(m.value(), {80, "\n"});
  auto embedded = format_expression_module(m.value(), {80, "\n"}, arg);
  ASSERT_TRUE(module);
  ASSERT_TRUE(embedded);
  EXPECT_EQ(module.value(), "x(\n  (\n    f'{aaaa  # c\n}'\n    'bbbb'\n  )\n)\n");
  EXPECT_EQ(embedded.value(), "x(\n  (\n    f'{aaaa  # c\n  }'\n    'bbbb'\n  )\n)\n");
}

TEST(PyfmtModule, Identity) {
  std::string_view id = python_format_identity();
  ASSERT_EQ(id.size(), std::string_view("nuvio-python-format@1.1.4+").size() + 10);
  EXPECT_EQ(id.substr(0, 26), "nuvio-python-format@1.1.4+");
  for (char c : id.substr(26)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
}

}  // namespace
}  // namespace nv::pysyn::fmt

// The flat form of the layout contract against its tree: equal flat forms
// only for equal projections, and the same failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "template_formatter/formatter.h"
#include "template_formatter/projection.h"
#include "template_formatter/support.h"

namespace nv::tfmt {
namespace {

struct Projected {
  bool ok = false;
  std::string flat;
  std::string tree;  // one-line rendering
  std::string error;
};

// Flat forms are comparable when made with one memo.
Projected project(const std::string& src, ProjectionMemo& memo) {
  Projected p;
  auto tree = reparse_template(src, {});
  EXPECT_TRUE(tree.ok()) << src;
  if (!tree) return p;
  auto f = project_parsed_template_flat(src, tree.value(), memo);
  auto t = project_parsed_template(src, tree.value());
  EXPECT_EQ(f.ok(), t.ok()) << src;
  if (!f || !t) {
    if (!f && !t) {
      EXPECT_EQ(f.error().text, t.error().text);
    }
    p.error = !t ? t.error().text : "";
    return p;
  }
  p.ok = true;
  p.flat = f.value();
  p.tree = render_one_line(t.value());
  return p;
}

TEST(FormatterFlatProjection, EqualExactlyWhenTheTreesAre) {
  // Layout variants of one template, and texts that differ in what the
  // contract keeps (gaps, attribute order and quotes, comments, expressions,
  // self-closing, values, end tags, control groups, templates in values).
  const std::vector<std::string> fixtures = {
      "<div><p>x</p></div>",
      "<div>\n  <p>x</p>\n</div>\n",
      "<div>\n<p>x</p>\n</div>",
      "<div><p>y</p></div>",
      "<div><span> <b>x</b> </span></div>",
      "<div><span>  <b>x</b> </span></div>",
      "<div><span><b>x</b> </span></div>",
      "<p a=\"1\" b=\"2\">x</p>",
      "<p a=\"1\"  b=\"2\">x</p>",
      "<p b=\"2\" a=\"1\">x</p>",
      "<p a='1' b=\"2\">x</p>",
      "<p a=1 b=\"2\">x</p>",
      "<p a b=\"2\">x</p>",
      "<p a=\"{{x}}\">x</p>",
      "<p a=\"{{ x }}\">x</p>",
      "<p a=\"{{y}}\">x</p>",
      "<div>{# c #}<p>x</p></div>",
      "<div>{# d #}<p>x</p></div>",
      "<div><p>x</p>{# c #}</div>",
      "<div><!-- c --><p>x</p></div>",
      "<p>{{a+b}}</p>",
      "<p>{{ a + b }}</p>",
      "<p>{{a-b}}</p>",
      "<p>{{a + b # n\n}}</p>",
      "<p>{{a + b # m\n}}</p>",
      "<br/>",
      "<br>",
      "<n-if cond=\"a\"><p>x</p></n-if><n-else><p>y</p></n-else>",
      "<n-if cond=\"a\">\n  <p>x</p>\n</n-if>\n<n-else>\n  <p>y</p>\n</n-else>\n",
      "<n-for each=\"x in xs\"><li>{{x}}</li></n-for>",
      "<n-for each=\"y in xs\"><li>{{x}}</li></n-for>",
      "<pre> a </pre>",
      "<pre>a</pre>",
      "<p a=\"<><b>x</b></>\">t</p>",
      "<p a=\"<><b>y</b></>\">t</p>",
      "text only",
      "",
      // Template comments between the items of nested bodies.
      "<div>{# a #}<p>x</p>{# b #}<section>{# c #}<p>y</p>{# e #}</section></div>",
      "<div>{# a #}<p>x</p>{# d #}<section>{# c #}<p>y</p>{# e #}</section></div>",
      "<div>{# a #}<p>x</p><section>{# b #}{# c #}<p>y</p>{# e #}</section></div>",
      // Values the builder makes out of their records' order (a markup
      // prop's document before its suffix, a fill binding's parts, a
      // start-tag comment before the attributes), deep in nests.
      "<div><section><n-Card {# c #} a=\"1\" n-body=\"<><b>{{x}}</b> t</>\">c</n-Card></section></div>",
      "<div><section><n-Card {# c #}  a=\"1\"\n  n-body=\"<><b>{{ x }}</b> t</>\">c</n-Card></section></div>",
      "<div><section><n-Card {# d #} a=\"1\" n-body=\"<><b>{{x}}</b> t</>\">c</n-Card></section></div>",
      "<div><section><n-Card a=\"1\" {# c #} n-body=\"<><b>{{x}}</b> t</>\">c</n-Card></section></div>",
      "<n-Card n-body=\" <><b>x</b></> \">t</n-Card>",
      "<n-Card n-body=\"<><b>x</b></>\">t</n-Card>",
      "<n-Card><n-fill name=\"s\" data=\"{a, b as c}\">x</n-fill></n-Card>",
      "<n-Card><n-fill name=\"s\" data=\"{a, b as d}\">x</n-fill></n-Card>",
      "<n-Card><n-fill name=\"s\" data=\"{a, **rest}\">x</n-fill></n-Card>",
      "<n-Card><n-fill name=\"s\" data=\"whole\">x</n-fill></n-Card>",
      "<n-if cond=\"a\"><n-if cond=\"b\"><n-Card n-body=\"<><n-Card n-body='<>{{ y }}</>'></n-Card></>\">c</n-Card>"
      "<n-Card n-body=\"<><i>z</i></>\">d</n-Card></n-if></n-if>",
      "<n-if cond=\"a\"><n-if cond=\"b\"><n-Card n-body=\"<><n-Card n-body='<>{{ y }}</>'></n-Card></>\">c</n-Card>"
      "<n-Card n-body=\"<><i>w</i></>\">d</n-Card></n-if></n-if>",
  };
  ProjectionMemo memo;
  std::vector<Projected> p;
  for (const std::string& f : fixtures) p.push_back(project(f, memo));
  for (size_t i = 0; i < p.size(); ++i) {
    for (size_t j = 0; j < p.size(); ++j) {
      if (!p[i].ok || !p[j].ok) continue;
      if (p[i].flat == p[j].flat) {
        EXPECT_EQ(p[i].tree, p[j].tree) << fixtures[i] << " | " << fixtures[j];
      }
    }
  }
  EXPECT_NE(p[0].flat, p[3].flat);
  EXPECT_NE(p[4].flat, p[5].flat);
  EXPECT_NE(p[7].flat, p[9].flat);
  // (The fixtures above, from the first nested markup prop on.)
  const size_t props = 40;
  ASSERT_EQ(fixtures[props].substr(0, 14), "<div><section>");
  EXPECT_EQ(p[props].flat, p[props + 1].flat);
  for (size_t k : {2, 3}) EXPECT_NE(p[props].flat, p[props + k].flat) << fixtures[props + k];
  EXPECT_NE(p[props + 4].flat, p[props + 5].flat);
  for (size_t i = props + 6; i < props + 10; ++i)
    for (size_t j = i + 1; j < props + 10; ++j) EXPECT_NE(p[i].flat, p[j].flat) << fixtures[i];
  EXPECT_NE(p[props + 10].flat, p[props + 11].flat);
  // A template and its formatted text share a flat form (the fast path).
  for (size_t i = 0; i < fixtures.size(); ++i) {
    auto out = format_template_source_default(fixtures[i]);
    ASSERT_TRUE(out.ok()) << fixtures[i];
    Projected q = project(out.value(), memo);
    ASSERT_TRUE(q.ok && p[i].ok) << fixtures[i];
    EXPECT_EQ(q.tree, p[i].tree) << fixtures[i];
    EXPECT_EQ(q.flat, p[i].flat) << fixtures[i];
  }
}

}  // namespace
}  // namespace nv::tfmt

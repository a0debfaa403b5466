// The lowering driver: directive rewrite, lowering walk, merge; depth.
#include <gtest/gtest.h>

#include "compiler_test_util.h"
#include "template_compiler/lowering.h"

namespace nv::tplc {
namespace {

using testing::attrs;
using testing::compile_failure;
using testing::elems;
using testing::node_of;
using testing::program;
using testing::Src;
using testing::tmpl;
using testing::tok;
using tpl::HtmlAttrKind;

// Cuts the fixed function frame off a program and leaves the list literal. A program that does not
// start with the frame, or is too short to hold it, comes back whole, so the failed comparison
// shows all of it. The length check also keeps the subtraction below from wrapping around.
std::string body_of(const std::string& prog) {
  const std::string head = "def generate_template():\n    body = ";
  const std::string tail = "\n    return body\n";
  if (prog.rfind(head, 0) != 0 || prog.size() < head.size() + tail.size()) return prog;
  return prog.substr(head.size(), prog.size() - head.size() - tail.size());
}

TEST(CompilerDriver, WorkedExamples) {
  // The helper looks up each snippet in this text to get its span: the div is 0..26 and the n-if
  // 26..49, with its cond attribute at 32..40.
  Src s(R"(<div class="a">{{x}}</div><n-if cond="y">t</n-if>)");
  // A plain element has no node of its own: its tags and body join the surrounding list. The n-if
  // becomes an IfNode whose branch holds its span, its attributes and its own body list.
  auto t = tmpl(elems(s.node(R"(<div class="a">)", attrs(s.attr(R"(class="a")")), elems(s.expr("{{x}}", {"x"})), "</div>"),
                      s.node(R"(<n-if cond="y">)", attrs(s.attr(R"(cond="y")", HtmlAttrKind::Expression, {"y"})),
                             elems(s.txt("t")), "</n-if>")));
  EXPECT_EQ(program(std::move(t)),
            "def generate_template():\n"
            R"(    body = ["""<div class=\"a\">""", ExprNode(source, (15, 20,), """x""", ("x",)), """</div>""", IfNode(source, (((26, 49,), (ExprHtmlAttr(source, (32, 40,), """cond""", """y""", ("y",)),), ["""t""",], (),),), ("y",)),])"
            "\n    return body\n");

  // The same condition written as an attribute. It leaves the tag, is renamed to cond and keeps
  // its span 3..11, while the branch spans the whole element 0..17. The tags and the text then
  // merge into one literal.
  Src p(R"(<p n-if="y">t</p>)");
  auto t2 = tmpl(elems(p.node(R"(<p n-if="y">)", attrs(p.attr(R"(n-if="y")", HtmlAttrKind::Expression, {"y"})),
                              elems(p.txt("t")), "</p>")));
  EXPECT_EQ(program(std::move(t2)),
            "def generate_template():\n"
            R"(    body = [IfNode(source, (((0, 17,), (ExprHtmlAttr(source, (3, 11,), """cond""", """y""", ("y",)),), ["""<p>t</p>""",], (),),), ("y",)),])"
            "\n    return body\n");
}

TEST(CompilerDriver, EmptyTemplate) {
  EXPECT_EQ(program(tpl::Template{}), "def generate_template():\n    body = []\n    return body\n");
}

TEST(CompilerDriver, ExpressionsAndForeignElements) {
  Src s("{{x + x}}[[f]]");
  // The braces are cut off the expression, but its span 0..9 still covers them. The name x is
  // listed twice because it is stored twice.
  auto t = tmpl(elems(s.expr("{{x + x}}", {"x", "x"}), tpl::TemplateElement(s.part("[[f]]", "p"))));
  EXPECT_EQ(body_of(program(std::move(t))),
            R"([ExprNode(source, (0, 9,), """x + x""", ("x", "x",)), ForeignNode(source, (9, 14,), "p", 0, """[[f]]""", False),])");
}

TEST(CompilerDriver, GroupsAndWhitespace) {
  Src s(R"(<n-if cond="a">1</n-if> <n-elif cond="b">2</n-elif>
<n-else>3</n-else>  tail<n-if cond="c">4</n-if>x<n-else>5</n-else>)");
  // Builds the attribute list of one condition from its text as written and the one name it uses.
  auto cond = [&](const char* w, const char* u) { return attrs(s.attr(w, HtmlAttrKind::Expression, {u})); };
  // The two numbers after an end tag choose which occurrence of the start and the end tag is
  // meant, counted from 0. The last n-if has a start tag found once but the second "</n-if>",
  // hence 0, 1; without them its span would end at 23 instead of 99.
  auto t = tmpl(elems(s.node(R"(<n-if cond="a">)", cond(R"(cond="a")", "a"), elems(s.txt("1")), "</n-if>"),
                      s.txt(" "),
                      s.node(R"(<n-elif cond="b">)", cond(R"(cond="b")", "b"), elems(s.txt("2")), "</n-elif>"),
                      s.txt("\n"), s.node("<n-else>", {}, elems(s.txt("3")), "</n-else>"), s.txt("  "),
                      s.txt("tail"),
                      s.node(R"(<n-if cond="c">)", cond(R"(cond="c")", "c"), elems(s.txt("4")), "</n-if>", 0, 1),
                      s.txt("x"), s.node("<n-else>", {}, elems(s.txt("5")), "</n-else>", 1, 1)));
  // Whitespace between members vanishes, whitespace after the last member
  // stays and merges with the text after it; a text ends a group, and the
  // lone `n-else` is lowered as a component named "else".
  EXPECT_EQ(body_of(program(std::move(t))),
            R"([IfNode(source, (((0, 23,), (ExprHtmlAttr(source, (6, 14,), """cond""", """a""", ("a",)),), ["""1""",], (),), )"
            R"(((24, 51,), (ExprHtmlAttr(source, (32, 40,), """cond""", """b""", ("b",)),), ["""2""",], (),), )"
            R"(((52, 70,), (), ["""3""",], (),),), ("a", "b",)), """  tail""", )"
            R"(IfNode(source, (((76, 99,), (ExprHtmlAttr(source, (82, 90,), """cond""", """c""", ("c",)),), ["""4""",], (),),), ("c",)), )"
            R"("""x""", ComponentNode(source, (100, 118,), (), ["""5""",], (), """else""", False),])");
}

TEST(CompilerDriver, RawBlocks) {
  Src s("a<n-raw>{{b}}[[c]]</n-raw>d<n-raw/>e");
  // Inside the raw block the braces are held as text and stay literal, while the foreign part is
  // still lowered to a node.
  tpl::TemplateElement raw = s.node("<n-raw>", {}, elems(s.txt("{{b}}"), tpl::TemplateElement(s.part("[[c]]", "p"))), "</n-raw>");
  // The raw tags themselves leave no output, so "a" merges with the text inside the block. The
  // self-closing one has nothing to emit, and "d" and "e" become one text.
  auto t = tmpl(elems(s.txt("a"), std::move(raw), s.txt("d"), s.self_closing("<n-raw/>"), s.txt("e")));
  EXPECT_EQ(body_of(program(std::move(t))),
            R"(["""a{{b}}""", ForeignNode(source, (13, 18,), "p", 0, """[[c]]""", False), """de""",])");

  Src bad("<n-raw>{{b}}</n-raw>");
  // An expression element inside a raw block means that the tree is broken, so it is reported and
  // not rendered.
  auto t2 = tmpl(elems(bad.node("<n-raw>", {}, elems(bad.expr("{{b}}", {"b"})), "</n-raw>")));
  EXPECT_EQ(compile_failure(std::move(t2)), "value: Internal error: parsed Nuvio syntax reached a <n-raw> body");
}

TEST(CompilerDriver, DirectiveRewrite) {
  // `n-for` and `n-if` on one element, in either order: the IfNode's only
  // branch holds a ForNode around the element.  The loop's names move to
  // the loop; the names the directives read leave the element.
  for (bool for_first : {false, true}) {
    // Both texts are 40 bytes long with {{x}} at 30..35, so between the two orders just the spans
    // of the two directives change.
    std::string src = for_first ? R"(<li n-for="x in xs" n-if="ok">{{x}}</li>)" : R"(<li n-if="ok" n-for="x in xs">{{x}}</li>)";
    Src s(src);
    auto f = s.attr(R"(n-for="x in xs")", HtmlAttrKind::Expression, {"xs"});
    auto i = s.attr(R"(n-if="ok")", HtmlAttrKind::Expression, {"ok"});
    // The start tag is everything up to the first ">", which works because neither directive
    // contains one.
    auto e = s.node(src.substr(0, src.find('>') + 1), for_first ? attrs(f, i) : attrs(i, f), elems(s.expr("{{x}}", {"x"})), "</li>");
    // This refers into e, so both name lists have to be filled before e is moved into the template
    // below.
    tpl::Node& n = node_of(e);
    introduced_of(n).push_back(s.find("x"));
    // Occurrences count from 0: the x of "x in", the x of "xs", then the one in the braces.
    used_of(n).push_back(s.find("x", 2));  // {{x}}: x is local, but a stored name stays
    std::string out = body_of(program(tmpl(elems(std::move(e)))));
    // The directives are 15 and 9 bytes long, which gives the ends of the two spans in the
    // expected text.
    const uint64_t fs = s.pos(R"(n-for="x in xs")").first, is = s.pos(R"(n-if="ok")").first;
    EXPECT_EQ(out, "[IfNode(source, (((0, 40,), (ExprHtmlAttr(source, (" + std::to_string(is) + ", " +
                       std::to_string(is + 9) + R"(,), """cond""", """ok""", ("ok",)),), [ForNode(source, (((0, 40,), (ExprHtmlAttr(source, ()" +
                       std::to_string(fs) + ", " + std::to_string(fs + 15) +
                       R"(,), """each""", """x in xs""", ("xs",)),), ["""<li>""", ExprNode(source, (30, 35,), """x""", ("x",)), """</li>""",], ("x",),),), ("x", "xs",)),], (),),), ("xs", "x", "ok",)),])")
        << src;
  }

  // `n-else` / `n-empty` as attributes: wrappers without attributes.
  Src s(R"(<p n-if="a">1</p> <p n-else="">2</p><i n-for="x in y">3</i><i n-empty>4</i>)");
  // The blank between the two paragraphs disappears, as it does between element members of a
  // group. No introduced names are set on the loop here, so its branch lists none although the
  // text says "x in y": lowering takes them from the tree and not from the expression.
  auto t = tmpl(elems(
      s.node(R"(<p n-if="a">)", attrs(s.attr(R"(n-if="a")", HtmlAttrKind::Expression, {"a"})), elems(s.txt("1")), "</p>"),
      s.txt(" "), s.node(R"(<p n-else="">)", attrs(s.attr(R"(n-else="")")), elems(s.txt("2")), "</p>", 0, 1),
      s.node(R"(<i n-for="x in y">)", attrs(s.attr(R"(n-for="x in y")", HtmlAttrKind::Expression, {"y"})),
             elems(s.txt("3")), "</i>"),
      s.node("<i n-empty>", attrs(s.attr("n-empty")), elems(s.txt("4")), "</i>", 0, 1)));
  EXPECT_EQ(body_of(program(std::move(t))),
            R"([IfNode(source, (((0, 17,), (ExprHtmlAttr(source, (3, 11,), """cond""", """a""", ("a",)),), ["""<p>1</p>""",], (),), )"
            R"(((18, 36,), (), ["""<p>2</p>""",], (),),), ("a",)), )"
            R"(ForNode(source, (((36, 59,), (ExprHtmlAttr(source, (39, 53,), """each""", """x in y""", ("y",)),), ["""<i>3</i>""",], (),), )"
            R"(((59, 75,), (), ["""<i>4</i>""",], (),),), ("y",)),])");
}

TEST(CompilerDriver, DeepMarkupCompilesWithoutRecursion) {
  // 200000 nested elements: plain markup is walked with a heap stack and
  // compiles to one text.
  constexpr size_t kDepth = 200000;
  tpl::Template root;
  // The innermost text; the loop wraps the elements around it from the inside out.
  root.elements.emplace_back(tpl::Text{tok("x", 0, 1)});
  for (size_t i = 0; i < kDepth; ++i) {
    tpl::NodeWithBody n;
    n.start_tag.token = tok("<b>", 0, 3);
    n.start_tag.name = tok("b", 1, 2);
    n.end_tag.token = tok("</b>", 0, 4);
    // The tree so far moves into the new element, and root then gets a fresh template before it is
    // used again.
    n.body = std::move(root);
    root = tpl::Template();
    root.elements.emplace_back(tpl::Node(std::move(n)));
  }
  auto r = compile_elements(std::move(root));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  // Each level adds three bytes of start tag and four of end tag around the single x: 200000 * 7 +
  // 1 = 1400001 bytes.
  EXPECT_EQ((*r)[0].text.size(), kDepth * 7 + 1);
}

// Builds a chain of components from the inside out. The innermost one has an empty body, and a
// depth of 0 gives an empty template.
tpl::Template nested_components(size_t depth) {
  tpl::Template root;
  for (size_t i = 0; i < depth; ++i) {
    tpl::NodeWithBody n;
    n.start_tag.token = tok("<n-c>", 0, 5);
    n.start_tag.name = tok("n-c", 1, 4);
    n.end_tag.token = tok("</n-c>", 5, 11);
    n.body = std::move(root);
    root = tpl::Template();
    root.elements.emplace_back(tpl::Node(std::move(n)));
  }
  return root;
}

TEST(CompilerDriver, NestingLimit) {
  // Each component opens two brackets (the call and its body list); the
  // body list of the top level is the first.  99 nested components need
  // 199 levels, 100 would need 201.
  auto ok = compile_elements(nested_components(99));
  ASSERT_TRUE(ok);
  // The tree that passes the limit in lowering must also pass the renderer's own limit, so the two
  // have to count brackets alike.
  EXPECT_TRUE(render_python_program(std::move(*ok)));
  // The failure already comes from lowering, before anything is rendered, and carries the same
  // message as the renderer's.
  auto deep = compile_elements(nested_components(100));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, too_deep_message());
  // Far deeper trees stop at the limit instead of recursing.
  EXPECT_FALSE(compile_elements(nested_components(100000)));
}

}  // namespace
}  // namespace nv::tplc

// HTML element lowering.
#include <gtest/gtest.h>

#include "compiler_test_util.h"
#include "template_compiler/lowering.h"

namespace nv::tplc {
namespace {

using testing::attrs;
using testing::elems;
using testing::node_of;
using testing::py_items;
using testing::Src;
using tpl::HtmlAttrKind;

// The element's own items, its body's items and its tail, as the driver
// would splice them (before the driver's merge).
std::string items_of(tpl::TemplateElement e) {
  // compile_element hands the body back uncompiled and gives the text after it as the tail, so the
  // body is lowered here in a second step and put between the two.
  auto r = compile_element(std::move(node_of(e)));
  if (!r) return "error: " + r.error().message;
  std::string out = py_items(r->head);
  if (r->body) {
    auto b = compile_elements(std::move(*r->body));
    if (!b) return "error: " + b.error().message;
    // A body that lowers to nothing adds no separator.
    if (!b->empty()) out += " | " + py_items(*b);
  }
  // The tail is a plain string and not a code value, so the quotes are added by hand and nothing
  // in it is escaped.
  if (r->tail) out += " | \"\"\"" + *r->tail + "\"\"\"";
  return out;
}

// Goes through the whole driver, so neighbouring texts come out merged, unlike in items_of.
std::string joined(tpl::TemplateElement e) { return testing::program(testing::tmpl(elems(std::move(e)))); }

TEST(CompilerElement, WorkedExamples) {
  // A void element closes with "/>" even though the source has a plain ">", and alt="" shrinks to
  // the bare name.
  Src img(R"(<img src="a.png" alt="">)");
  EXPECT_EQ(joined(img.self_closing(img.text, attrs(img.attr(R"(src="a.png")"), img.attr(R"(alt="")")))),
            "def generate_template():\n    body = [\"\"\"<img src=\\\"a.png\\\" alt/>\"\"\",]\n    return body\n");

  // An element that is not void gets a separate end tag, since HTML ignores the slash of a
  // self-closing tag there.
  Src div("<div/>");
  EXPECT_EQ(items_of(div.self_closing("<div/>")), R"("""<div></div>""")");

  Src s(R"(<div class="a" :n-show="open" #n-key="item.id" #n-ignore>x</div>)");
  // The :n-show attribute needs the runtime, so the class goes into ElementAttrsNode with it. The
  // two meta attributes stay out of that node and follow it in written order: the key as a node
  // with an expression, the ignore mark as plain text joined to the closing ">".
  auto e = s.node(R"(<div class="a" :n-show="open" #n-key="item.id" #n-ignore>)",
                  attrs(s.attr(R"(class="a")"), s.attr(R"(:n-show="open")"),
                        s.attr(R"(#n-key="item.id")", HtmlAttrKind::Meta, {"item"}),
                        s.attr("#n-ignore", HtmlAttrKind::Meta)),
                  elems(s.txt("x")), "</div>");
  EXPECT_EQ(items_of(std::move(e)),
            R"("""<div""" | ElementAttrsNode(source, (0, 57,), (StaticHtmlAttr(source, (5, 14,), """class""", """a""", ()), StaticHtmlAttr(source, (15, 29,), """:n-show""", """open""", ()),), ()) | )"
            R"(ElementKeyNode(ExprHtmlAttr(source, (30, 46,), """#n-key""", """item.id""", ("item",))) | )"
            R"(""" data-nuvio-morph=\"ignore\">""" | """x""" | """</div>""")");
}

TEST(CompilerElement, VoidAndEndTags) {
  // The void check ignores case, as BR shows, but the name is written as it stands in the source.
  Src br("<br><BR/><span/>");
  EXPECT_EQ(items_of(br.self_closing("<br>")), R"("""<br/>""")");
  EXPECT_EQ(items_of(br.self_closing("<BR/>")), R"("""<BR/>""")");
  EXPECT_EQ(items_of(br.self_closing("<span/>")), R"("""<span></span>""")");
  // The end tag is formed from the start tag's name as written.
  Src d("<Div>t</div>");
  // The source closes with "</div>", yet the output closes with "</Div>".
  EXPECT_EQ(items_of(d.node("<Div>", {}, elems(d.txt("t")), "</div>")), R"("""<Div>""" | """t""" | """</Div>""")");
  // A void name with a body still closes with its end tag.
  Src b("<br>x</br>");
  EXPECT_EQ(items_of(b.node("<br>", {}, elems(b.txt("x")), "</br>")), R"("""<br>""" | """x""" | """</br>""")");
}

TEST(CompilerElement, StaticAttributesAsWritten) {
  Src p("<p hidden title='x' data=y alt=\"\">");
  // Static attributes keep their quotes, or the lack of them; the empty alt is the one that
  // changes.
  EXPECT_EQ(items_of(p.self_closing(p.text, attrs(p.attr("hidden"), p.attr("title='x'"), p.attr("data=y"),
                                                  p.attr("alt=\"\"")))),
            R"("""<p hidden title='x' data=y alt></p>""")");
}

TEST(CompilerElement, RuntimeAttributes) {
  // One expression attribute moves every attribute into ElementAttrsNode;
  // the names merge in NFKC form without duplicates.
  Src s("<a alt=\"\" href=\"{{u}}\" title=\"u\" x=\"\xEF\xBD\x95\">");
  // Spans count bytes: the fullwidth u takes three, so the last attribute is 33..40. Its own name
  // tuple keeps the name as stored, while the node's merged tuple lists a single "u" for all of
  // them.
  auto e = s.self_closing(s.text, attrs(s.attr("alt=\"\""), s.attr("href=\"{{u}}\"", HtmlAttrKind::Template, {"u"}),
                                        s.attr("title=\"u\"", HtmlAttrKind::Expression, {"u"}),
                                        s.attr("x=\"\xEF\xBD\x95\"", HtmlAttrKind::Expression, {"\xEF\xBD\x95"})));
  EXPECT_EQ(items_of(std::move(e)),
            R"("""<a""" | ElementAttrsNode(source, (0, 41,), (StaticHtmlAttr(source, (3, 9,), """alt""", True, ()), )"
            R"(TemplateHtmlAttr(source, (10, 22,), """href""", """{{u}}""", ("u",)), )"
            R"(ExprHtmlAttr(source, (23, 32,), """title""", """u""", ("u",)), )"
            "ExprHtmlAttr(source, (33, 40,), \"\"\"x\"\"\", \"\"\"\xEF\xBD\x95\"\"\", (\"\xEF\xBD\x95\",)),), (\"u\",)) | "
            R"("""></a>""")");

  struct Case {
    const char* name;
    bool runtime;
  };
  // The prefixes "@n-", ":n-" and "$n-" match by exact case, "data-nev-" in either case. The bare
  // prefix "data-nev-" is enough, but "data-ne" and "@n" stop short of one, and "n-x" has no
  // marker in front.
  const Case cases[] = {{"@n-click", true},  {":n-x", true},      {"$n-y", true},    {"DATA-NEV-click", true},
                        {"data-nev-", true}, {"@N-click", false}, {"data-ne", false}, {"@n", false},
                        {"n-x", false}};
  for (const Case& c : cases) {
    Src t(std::string("<b ") + c.name + ">");
    std::string out = items_of(t.self_closing(t.text, attrs(t.attr(c.name))));
    // The node's name in the output shows whether the attributes were left to the runtime.
    EXPECT_EQ(out.find("ElementAttrsNode") != std::string::npos, c.runtime) << c.name << ": " << out;
  }
  // Foreign parts on an attribute need the runtime too.
  Src f(R"(<b x="[[y]]">)");
  auto fa = f.attr(R"(x="[[y]]")");
  // The kind stays static; the part alone is enough to need the runtime.
  fa.foreign_parts.push_back(f.part("[[y]]", "p"));
  EXPECT_EQ(items_of(f.self_closing(f.text, attrs(std::move(fa)))),
            R"("""<b""" | ElementAttrsNode(source, (0, 13,), (ForeignHtmlAttr(source, (3, 12,), """x""", (ForeignNode(source, (6, 11,), "p", 0, """[[y]]""", False),), ()),), ()) | """></b>""")");
}

TEST(CompilerElement, MetaDirectives) {
  Src s(R"(<i #n-key="k" #n-ignore></i><i #n-ignore #n-key="k"></i><i #n-key="   "></i><i #n-foo></i>)");
  // nth chooses which occurrence in the source gives the span: the first key is at 3..13, the
  // second at 41..51.
  auto key = [&](size_t nth) { return s.attr(R"(#n-key="k")", HtmlAttrKind::Meta, {"k"}, nth); };
  auto ignore = [&](size_t nth) { return s.attr("#n-ignore", HtmlAttrKind::Meta, {}, nth); };
  EXPECT_EQ(items_of(s.node(R"(<i #n-key="k" #n-ignore>)", attrs(key(0), ignore(0)), {}, "</i>")),
            R"("""<i""" | ElementKeyNode(ExprHtmlAttr(source, (3, 13,), """#n-key""", """k""", ("k",))) | )"
            R"(""" data-nuvio-morph=\"ignore\">""" | """</i>""")");
  // Written order is kept. With the ignore mark first, its text joins "<i" and the ">" follows the
  // key node as a text of its own.
  EXPECT_EQ(items_of(s.node(R"(<i #n-ignore #n-key="k">)", attrs(ignore(1), key(1)), {}, "</i>", 0, 1)),
            R"("""<i data-nuvio-morph=\"ignore\"""" | ElementKeyNode(ExprHtmlAttr(source, (41, 51,), """#n-key""", """k""", ("k",))) | )"
            R"(""">""" | """</i>""")");
  // A key made up of blanks counts as missing and is an error, not an empty key.
  EXPECT_EQ(items_of(s.node(R"(<i #n-key="   ">)", attrs(s.attr(R"(#n-key="   ")", HtmlAttrKind::Meta)), {}, "</i>")),
            "error: Internal error: '#n-key' reached the compiler without its expression value");
  // A meta attribute with another name is refused and not passed through to the markup.
  EXPECT_EQ(items_of(s.node("<i #n-foo>", attrs(s.attr("#n-foo", HtmlAttrKind::Meta)), {}, "</i>")),
            "error: Internal error: unexpected '#n-*' attribute '#n-foo' reached the compiler (the parser "
            "accepts only '#n-key' and '#n-ignore')");
  // A repeated directive is emitted again.
  EXPECT_EQ(items_of(s.node(R"(<i #n-key="k" #n-ignore>)", attrs(ignore(0), ignore(1)), {}, "</i>")),
            R"("""<i data-nuvio-morph=\"ignore\" data-nuvio-morph=\"ignore\">""" | """</i>""")");
}

TEST(CompilerElement, ForeignStartTag) {
  // The tag's own part comes after the attribute's part in the text but
  // first in gathering order: the split follows positions.  A `#n-key` on
  // such a tag stays part of its text.
  Src s(R"(<div x="[[b]]" {{a}} #n-key="k">t</div >)");
  // The attribute's part is at 8..13 and the tag's own part at 15..20, both as source offsets.
  auto x = s.attr(R"(x="[[b]]")");
  x.foreign_parts.push_back(s.part("[[b]]", "q", 1));
  auto e = s.node(R"(<div x="[[b]]" {{a}} #n-key="k">)",
                  attrs(std::move(x), s.attr(R"(#n-key="k")", HtmlAttrKind::Meta, {"k"})),
                  elems(s.txt("t")), "</div >");
  // A part of the tag's own switches to copying the tag as written, cut around the parts, so
  // neither ElementAttrsNode nor ElementKeyNode appears. The end tag is then copied too, with its
  // blank: "</div >".
  start_tag_of(node_of(e)).foreign_parts = {s.part("{{a}}", "p", 0, true)};
  EXPECT_EQ(items_of(std::move(e)),
            R"("""<div x=\"""" | ForeignNode(source, (8, 13,), "q", 1, """[[b]]""", False) | """\" """ | )"
            R"(ForeignNode(source, (15, 20,), "p", 0, """{{a}}""", True) | """ #n-key=\"k\">""" | """t""" | """</div >""")");

  // Overlapping parts fail.
  Src o("<p [[ab]]>");
  auto oe = o.self_closing(o.text);
  // The parts are 3..9 and 5..9. The second starts before the first has ended, so it does not fit,
  // although both lie inside the tag at 0..10.
  start_tag_of(node_of(oe)).foreign_parts = {o.part("[[ab]]", "p"), o.part("ab]]", "p")};
  EXPECT_EQ(items_of(std::move(oe)), "error: Internal error: foreign source 5..9 does not fit token 0..10");

  // On a tag whose name begins with "n-" the tag's own parts play no part.
  Src n("<n-x [[a]]>");
  // items_of calls compile_element directly, so this name does not become a component as it would
  // in the driver.
  auto ne = n.self_closing(n.text);
  start_tag_of(node_of(ne)).foreign_parts = {n.part("[[a]]", "p")};
  start_tag_of(node_of(ne)).name.content = "n-x";
  EXPECT_EQ(items_of(std::move(ne)), R"("""<n-x></n-x>""")");
}

TEST(CompilerElement, WrittenValueMissing) {
  Src s(R"(<p a="b">)");
  auto a = s.attr(R"(a="b")");
  // The inner value stays set. A static attribute is written from its value with the quotes of the
  // source, which the inner value cannot supply, so the gap is an error.
  a.value.reset();
  EXPECT_EQ(items_of(s.self_closing(s.text, attrs(std::move(a)))),
            "error: Internal error: attribute 'a' has an inner value but no value as written");
}

}  // namespace
}  // namespace nv::tplc

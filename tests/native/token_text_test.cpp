// Token texts: what a copy holds, what a move keeps, and that a parsed tree
// (and any copy cut from it) reads its texts after the caller's source is
// gone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "template_parser/ast.h"
#include "template_parser/lang.h"
#include "template_parser/parser.h"

namespace nv::tpl {
namespace {

TEST(TokenText, CopiesHoldTheirBytesAndMovesKeepReferences) {
  // Both sides of the in-place limit (15 bytes), and a reference.
  for (const std::string text : {std::string(""), std::string("abc"), std::string(15, 'x'),
                                 std::string(16, 'y'), std::string(100, 'z')}) {
    auto source = std::make_unique<std::string>(text);
    TokenText held(*source);
    TokenText view = TokenText::borrowed(*source);
    EXPECT_FALSE(held.is_borrowed());
    EXPECT_TRUE(view.is_borrowed());
    TokenText copied(view);
    TokenText assigned;
    assigned = view;
    TokenText moved(std::move(view));
    EXPECT_FALSE(copied.is_borrowed());
    EXPECT_FALSE(assigned.is_borrowed());
    EXPECT_TRUE(moved.is_borrowed());
    EXPECT_TRUE(view.empty());  // a moved-from text is empty
    EXPECT_EQ(moved, text);
    // The source goes: the copies still read their own bytes.
    std::fill(source->begin(), source->end(), '#');
    source.reset();
    EXPECT_EQ(held, text);
    EXPECT_EQ(copied, text);
    EXPECT_EQ(assigned, text);
    TokenText moved_copy(std::move(copied));
    EXPECT_EQ(moved_copy, text);
    EXPECT_EQ(moved_copy.size(), text.size());
  }
}

TEST(TokenText, ReadsLikeAString) {
  const std::string long_text = "a longer text than fits in place";
  TokenText t = TokenText::borrowed(long_text);
  EXPECT_EQ(t, long_text);
  EXPECT_EQ(t, std::string_view(long_text));
  EXPECT_EQ(t, "a longer text than fits in place");
  EXPECT_NE(t, "a longer text");
  EXPECT_LT(t, "b");
  EXPECT_EQ("<" + t + ">", "<" + long_text + ">");
  EXPECT_EQ(t.substr(2, 6), "longer");
  EXPECT_EQ(t.find("text"), long_text.find("text"));
  EXPECT_TRUE(t.starts_with("a l"));
  EXPECT_EQ(std::string(t), long_text);
  EXPECT_EQ(t.compare(0, 1, "a"), 0);
  // Assigning a part of itself.
  t = t.view().substr(2, 6);
  EXPECT_EQ(t, "longer");
  TokenText h(long_text);
  h = h.view().substr(9);
  EXPECT_EQ(h, long_text.substr(9));
}

TEST(TokenText, ParsedTreeOutlivesItsSource) {
  auto source = std::make_unique<std::string>(
      "<section class=\"card card-long-class-name\">\n  <p title=\"a title longer than fifteen\">"
      "{{ items[0].title.upper() }} and some text that is long</p>\n</section>\n");
  auto parsed = parse_template_source(*source, python_language());
  ASSERT_TRUE(parsed);
  Template tree = std::move(parsed).value();
  const Template before = tree;  // a copy holds its own texts
  TemplateElement first = tree.elements[0];
  std::fill(source->begin(), source->end(), '#');
  source.reset();
  EXPECT_EQ(tree, before);
  EXPECT_EQ(first, before.elements[0]);
  const HtmlStartTag& tag = tree.elements[0].node()->start_tag();
  EXPECT_EQ(tag.name.content, "section");
  EXPECT_EQ(tag.token.content, "<section class=\"card card-long-class-name\">");
  EXPECT_EQ(tag.attrs[0].inner_value->content, "card card-long-class-name");
  // The tree moved elsewhere keeps its source.
  Template moved = std::move(tree);
  EXPECT_EQ(moved, before);
}

}  // namespace
}  // namespace nv::tpl

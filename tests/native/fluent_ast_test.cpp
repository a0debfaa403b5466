#include <gtest/gtest.h>

#include "fluent/ast.h"

using namespace nv::fluent;

TEST(FluentAst, SourceRangeTextSlicesSharedText) {
  const std::string text = "key = h\xc3\xa9llo";
  const std::string* src = &text;
  TextPieces store;
  SourceRangeText v = SourceRangeText::slice(src, 6, 12);
  EXPECT_TRUE(v.valid());
  EXPECT_EQ(v.view(), "h\xc3\xa9llo");
  EXPECT_EQ(v, SourceRangeText::owned("h\xc3\xa9llo", 6, store));
  // Inside the two bytes of U+00E9: no character boundary.
  EXPECT_FALSE(SourceRangeText::slice(src, 6, 8).valid());
  EXPECT_FALSE(SourceRangeText::slice(src, 6, 20).valid());
  EXPECT_FALSE(SourceRangeText::slice(src, 5, 4).valid());
  EXPECT_FALSE(SourceRangeText::slice(src, 3, 4, 4).valid());
}

TEST(FluentAst, DeepPlaceableChainIsDestroyedWithoutRecursion) {
  // { { { ... "x" ... } } } nested a million times.
  TextPieces store;
  Expression inner{InlineExpression{StringLiteral{SourceRangeText::owned("x", 0, store)}}};
  ExpressionPtr e = make_expression(std::move(inner));
  for (int i = 0; i < 1000000; ++i) {
    Expression outer{InlineExpression{Placeable{std::move(e)}}};
    e = make_expression(std::move(outer));
  }
  e.reset();
  SUCCEED();
}

TEST(FluentAst, RecordsCopyDeeply) {
  TextPieces store;
  Message m;
  m.id.name = SourceRangeText::owned("m", 0, store);
  Pattern p;
  p.elements.push_back(Placeable{make_expression(Expression{InlineExpression{VariableReference{
      Identifier{SourceRangeText::owned("x", 5, store)}}}})});
  m.value = std::move(p);
  Message c = m;
  auto* a = std::get<Placeable>(m.value->elements[0]).expression.get();
  auto* b = std::get<Placeable>(c.value->elements[0]).expression.get();
  EXPECT_NE(a, b);
  EXPECT_EQ(std::get<VariableReference>(std::get<InlineExpression>(b->value).value).id.name.view(), "x");
}

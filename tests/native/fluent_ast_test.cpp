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

TEST(FluentAst, WideAndDeepTreesAreDestroyedWhole) {
  // A select of 200 variants, each with 3 placeables over chains of 40
  // nested placeables: many more expressions wait at once than the
  // deleter keeps on its stack.  (The sanitizer builds check that each is
  // freed once.)
  TextPieces store;
  auto chain = [&](int depth) {
    ExpressionPtr e = make_expression(Expression{InlineExpression{StringLiteral{SourceRangeText::owned("x", 0, store)}}});
    for (int i = 0; i < depth; ++i) e = make_expression(Expression{InlineExpression{Placeable{std::move(e)}}});
    return e;
  };
  SelectExpression select;
  select.selector = InlineExpression{VariableReference{Identifier{SourceRangeText::owned("n", 0, store)}}};
  for (int v = 0; v < 200; ++v) {
    Variant variant;
    variant.key = VariantKeyIdentifier{SourceRangeText::owned("k", 0, store)};
    for (int p = 0; p < 3; ++p) variant.value.elements.push_back(Placeable{chain(40)});
    select.variants.push_back(std::move(variant));
  }
  ExpressionPtr root = make_expression(Expression{std::move(select)});
  ExpressionPtr copy = root;  // a deep copy, destroyed on its own
  root.reset();
  EXPECT_TRUE(copy);
  copy.reset();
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

/*
 * Checks that template syntax trees copy, compare, move, print and get destroyed correctly, at
 * great depth, at great width and through payloads held behind pointers. Small builders make
 * tokens, start tags and nested trees by hand, so no parser runs here. A typical test builds a
 * tree, copies it, changes the copy through its accessors and then compares the two. The later
 * tests compare quoted strings, quoted characters and printed forms with exact expected text, so a
 * change in spacing or field order fails them.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/debug_quote.h"
#include "template_parser/ast.h"
#include "template_parser/ast_print.h"

namespace nv::tpl {
namespace {

// Offsets are half open, so "hi" at 0 has end 2. They are taken as given and not checked against
// the content: the wide tree below gives "102" the range 0 to 1.
Token tok(std::string content, uint64_t start, uint64_t end, uint64_t line = 1, uint64_t col = 1) {
  return Token{std::move(content), start, end, LineCol{line, col}};
}

// Offsets follow from the name's length: "div" gives the token "<div>" at 0 to 5 and the name at 1
// to 4, in column 2 because "<" takes column 1.
HtmlStartTag start_tag(const std::string& name) {
  HtmlStartTag t;
  std::string text = "<";
  text += name;
  text += '>';
  t.token = tok(text, 0, name.size() + 2);
  t.name = tok(name, 1, name.size() + 1, 1, 2);
  return t;
}

// A chain of `depth` nested `<div>` nodes with a text at the bottom.
Template deep_tree(size_t depth) {
  Template root;
  root.elements.emplace_back(Text{tok("leaf", 0, 4)});
  // Each round wraps the tree built so far in one more node, so round 0 makes the innermost div
  // and the last round the outermost.
  for (size_t i = 0; i < depth; ++i) {
    NodeWithBody n;
    n.start_tag = start_tag("div");
    n.end_tag.token = tok("</div>", 0, 6);
    n.end_tag.name = tok("div", 2, 5);
    n.contains_fills = (i % 2) == 0;
    n.body = std::move(root);
    // The move above leaves root's contents unreliable, so it is reset before it becomes the new
    // outer level.
    root = Template();
    root.elements.emplace_back(Node(std::move(n)));
    // The offsets differ from level to level, so a copy that mixed up two levels would not compare
    // equal.
    root.used_variables.push_back(tok("x", i, i + 1));
  }
  return root;
}

// Follows the first element down the given number of bodies. The node and body pointers are not
// checked for null, so levels must not exceed the nesting depth; a value equal to the depth
// reaches the template that holds the leaf.
const Template* body_at(const Template& t, size_t levels) {
  const Template* cur = &t;
  for (size_t i = 0; i < levels; ++i) cur = &cur->elements.at(0).node()->with_body()->body;
  return cur;
}

TEST(Ast, DeepTreeCopiesComparesAndDestroysWithoutRecursion) {
  // Deep enough that one stack frame per level would be likely to exhaust a usual thread stack, so
  // a recursive copy, comparison or destructor would crash the test.
  constexpr size_t kDepth = 100000;
  Template a = deep_tree(kDepth);
  Template b = a;  // deep copy
  EXPECT_TRUE(a == b);
  EXPECT_EQ(body_at(b, kDepth)->elements.at(0).text()->token.content, "leaf");
  // Copies are independent: change the innermost leaf of the copy.
  const_cast<Template*>(body_at(b, kDepth))->elements[0] = TemplateElement(Text{tok("LEAF", 0, 4)});
  EXPECT_FALSE(a == b);
  Template c;
  c = a;  // copy assignment
  EXPECT_TRUE(c == a);
  // A difference in a flag deep down is found too.
  auto* n = const_cast<NodeWithBody*>(body_at(c, kDepth - 1)->elements[0].node()->with_body());
  // Stopping one level short of the leaf yields the node made in round 0, whose flag was true
  // because 0 is even.
  n->contains_fills = !n->contains_fills;
  EXPECT_FALSE(c == a);
  // Copying one element (as a getter does) copies its whole subtree.
  TemplateElement e = a.elements[0];
  EXPECT_TRUE(e == a.elements[0]);
  Node node = *a.elements[0].node();
  EXPECT_EQ(node.name(), "div");
  // Moves leave the source empty and keep the tree.
  Template moved = std::move(c);
  EXPECT_TRUE(c.elements.empty());
  // The printable form of a deep tree is written without recursion.
  std::string text = call_form(a);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("Template(elements=[Node(WithBody { start_tag: ", 0), 0u);
  EXPECT_NE(text.find("Text(Text { token: Token { content: \"leaf\""), std::string::npos);
  // a, b, moved, e, node are destroyed here, each 100,000 levels deep.
}

TEST(Ast, EqualityIsFieldByField) {
  Token t = tok("hi", 0, 2);
  EXPECT_EQ(t, tok("hi", 0, 2));
  // Content is equal here and only the offsets differ; the next check changes nothing but the
  // column.
  EXPECT_NE(t, tok("hi", 1, 3));
  EXPECT_NE(t, tok("hi", 0, 2, 1, 2));
  HtmlAttr a;
  a.token = t;
  a.key = t;
  HtmlAttr b = a;
  EXPECT_EQ(a, b);
  b.quote_char = U'"';
  EXPECT_NE(a, b);
  b = a;
  b.fill_data_pattern = FillDataPattern{t, std::nullopt, {}, std::nullopt};
  EXPECT_NE(a, b);

  Template x, y;
  x.elements.emplace_back(Text{t});
  y.elements.emplace_back(Expr{t, t, {}, {}});
  EXPECT_FALSE(x == y);  // another variant
  NodeSelfClosing sc;
  sc.start_tag = start_tag("img");
  NodeWithBody wb;
  wb.start_tag = sc.start_tag;
  Template p, q;
  p.elements.emplace_back(Node(sc));
  q.elements.emplace_back(Node(wb));
  // Both nodes share the same start tag, so only their kind tells them apart. The comparison is
  // made in both directions because the left operand could decide which fields are looked at.
  EXPECT_FALSE(p == q);
  EXPECT_FALSE(q == p);
  Template q2 = q;
  EXPECT_TRUE(q == q2);
  q2.slots.push_back(StaticNamedSlot{t, std::nullopt});
  EXPECT_FALSE(q == q2);
}

// Payloads held behind a pointer (nodes, expressions, foreign parts, fill
// patterns) copy deeply: changing a copy leaves the original alone.
TEST(Ast, HeldPayloadsCopyDeeplyAndClear) {
  Token t = tok("hi", 0, 2);
  TemplateElement ex(Expr{t, t, {t}, {}});
  TemplateElement ex2 = ex;
  ex2.expr()->used_variables.clear();
  EXPECT_EQ(ex.expr()->used_variables.size(), 1u);
  EXPECT_FALSE(ex == ex2);
  TemplateElement fp(ForeignSourcePart{t, "js", 3, true});
  TemplateElement fp2;
  fp2 = fp;
  fp2.foreign()->provider = "py";
  EXPECT_EQ(fp.foreign()->provider, "js");
  EXPECT_EQ(fp2.kind(), TemplateElement::Kind::Foreign);
  EXPECT_EQ(fp.expr(), nullptr);
  fp2 = fp2;  // self-assignment keeps the value
  EXPECT_EQ(fp2.foreign()->provider, "py");
  // The typed accessor yields a pointer when the held type matches and null otherwise, as the next
  // check shows.
  EXPECT_EQ(fp.payload<ForeignSourcePart>()->ordinal, 3u);
  EXPECT_EQ(fp.payload<Text>(), nullptr);

  HtmlAttr a;
  a.fill_data_pattern = FillDataPattern{t, t, {FillDataField{t, t}}, std::nullopt};
  HtmlAttr b = a;
  b.fill_data_pattern->fields.clear();
  EXPECT_EQ(a.fill_data_pattern->fields.size(), 1u);
  EXPECT_NE(a, b);
  b.fill_data_pattern = std::nullopt;
  EXPECT_FALSE(b.fill_data_pattern.has_value());
  // Refills the pattern so that the second way of clearing it, from an empty optional instead of
  // nullopt, again has a value to remove.
  b = a;
  EXPECT_EQ(a, b);
  b.fill_data_pattern = std::optional<FillDataPattern>();
  EXPECT_FALSE(b.fill_data_pattern);
  HtmlAttr c;
  EXPECT_EQ(b, c);  // absent equals absent
}

// Each round adds a node and then a text, so the node of round i sits at index 2i. Index 20 is
// therefore round 10, named "p10", and its third child holds 10 * 10 + 2 = "102".
TEST(Ast, WideTreeCopyKeepsOrder) {
  Template root;
  for (int i = 0; i < 50; ++i) {
    NodeWithBody n;
    std::string name = "p";
    name += std::to_string(i);
    n.start_tag = start_tag(name);
    for (int j = 0; j < 3; ++j) n.body.elements.emplace_back(Text{tok(std::to_string(i * 10 + j), 0, 1)});
    n.body.comments.push_back(Comment{tok("{#c#}", 0, 5), tok("c", 2, 3)});
    root.elements.emplace_back(Node(std::move(n)));
    root.elements.emplace_back(Text{tok("t", 0, 1)});
  }
  Template copy = root;
  ASSERT_TRUE(copy == root);
  EXPECT_EQ(copy.elements[20].node()->name(), "p10");
  EXPECT_EQ(copy.elements[20].node()->with_body()->body.elements[2].text()->token.content, "102");
  EXPECT_EQ(copy.elements[20].node()->with_body()->body.comments.size(), 1u);
}

// Printable text stays as it is, while control, invisible, private-use and unassigned characters
// become hex escapes. A combining accent is escaped even after its base letter. The string with a
// NUL needs its explicit length, or it would end at the first byte.
TEST(DebugQuote, Strings) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"hi", "\"hi\""},
      {"a'b", "\"a'b\""},
      {"q\"b\\s", "\"q\\\"b\\\\s\""},
      {std::string("\0\t\n\r", 4), "\"\\0\\t\\n\\r\""},
      {"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80\""},
      {"\x7F", "\"\\u{7f}\""},
      {"\xC2\xA0", "\"\\u{a0}\""},
      {"\xE2\x80\x8B", "\"\\u{200b}\""},
      {"e\xCC\x81", "\"e\\u{301}\""},
      {"\xE2\x80\x8D", "\"\\u{200d}\""},
      {"\xEF\xB8\x8F", "\"\\u{fe0f}\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u{2028}\\u{2029}\""},
      {"\xEE\x80\x80", "\"\\u{e000}\""},          // private use
      {"\xF0\x90\xA5\x80", "\"\xF0\x90\xA5\x80\""},  // U+10940, assigned in 17.0
      {"\xF0\x90\xA5\xA0", "\"\\u{10960}\""},        // unassigned
      {"\xFF", "\"\xEF\xBF\xBD\""},                  // malformed: U+FFFD
  };
  for (const auto& c : cases) {
    std::string out;
    append_debug_quoted(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// Quoting mirrors the string form: here the single quote is escaped and the double quote is not. A
// char32_t can also hold a lone surrogate or a value above 0x10FFFF, and these come out as hex
// escapes, not as U+FFFD.
TEST(DebugQuote, Chars) {
  struct Case {
    char32_t in;
    std::string out;
  } cases[] = {{U'"', "'\"'"}, {U'\'', "'\\''"}, {U'a', "'a'"}, {0x301, "'\\u{301}'"},
               {0xD800, "'\\u{d800}'"}, {0x110000, "'\\u{110000}'"}, {U'\n', "'\\n'"}};
  for (const auto& c : cases) {
    std::string out;
    append_debug_quoted_char(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// The outermost object prints in call style with name=value, and structs nested in it print in
// brace style. The same token thus shows its content in single quotes on its own and in double
// quotes inside a Text.
TEST(AstPrint, Forms) {
  Token hi = tok("hi", 0, 2);
  EXPECT_EQ(call_form(hi), "Token(content='hi', start_index=0, end_index=2, line_col=(1, 1))");
  EXPECT_EQ(call_form(Text{hi}),
            "Text(token=Token { content: \"hi\", start_index: 0, end_index: 2, line_col: (1, 1) })");
  Template t;
  t.elements.emplace_back(Text{hi});
  EXPECT_EQ(call_form(t.elements[0]),
            "TemplateElement::Text(Text { token: Token { content: \"hi\", start_index: 0, "
            "end_index: 2, line_col: (1, 1) } })");
  EXPECT_EQ(call_form(t),
            "Template(elements=[Text(Text { token: Token { content: \"hi\", start_index: 0, "
            "end_index: 2, line_col: (1, 1) } })], used_variables=[], slots=[])");
  ParseOptions po;
  EXPECT_EQ(call_form(po), "ParseOptions(foreign_spans=[], source_offset=0, root_source=None)");
  TagRules r;
  EXPECT_EQ(call_form(r),
            "TagRules(allowed_attrs=None, required_attrs=[], allowed_slots=None, "
            "required_slots=[], slot_data_fields={})");
  // Inserted as "b" before "a", yet expected in the output with "a" first: fields print in key
  // order.
  r.slot_data_fields["b"] = {"x"};
  r.slot_data_fields["a"] = {};
  r.allowed_attrs = std::vector<std::vector<std::string>>{{"id", "n-id"}};
  EXPECT_EQ(call_form(r),
            "TagRules(allowed_attrs=Some([[\"id\", \"n-id\"]]), required_attrs=[], "
            "allowed_slots=None, required_slots=[], slot_data_fields={\"a\": [], \"b\": [\"x\"]})");
  // The message "msg" does not appear in the expected form, which goes straight from the code to
  // the positions.
  ParseDiagnostic d{kCodeSyntax, "msg", 3, 3, 1, 4, 1, 4};
  EXPECT_EQ(call_form(d),
            "ParseDiagnostic(code=\"nuvio.parse.syntax\", start_index=Some(3), end_index=Some(3), "
            "start_line=Some(1), start_column=Some(4), end_line=Some(1), end_column=Some(4))");
  EXPECT_EQ(call_form(HtmlAttrKind::Meta), "HtmlAttrKind::Meta");
}

}  // namespace
}  // namespace nv::tpl

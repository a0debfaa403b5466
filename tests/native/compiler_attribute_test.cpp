// Attribute lowering.
#include <gtest/gtest.h>

#include "compiler_test_util.h"

namespace nv::tplc {
namespace {

using testing::py;
using testing::py_items;
using testing::tok;
using tpl::FillDataField;
using tpl::FillDataPattern;
using tpl::ForeignSourcePart;
using tpl::HtmlAttr;
using tpl::HtmlAttrKind;
using tpl::Token;

// An attribute with the given span; the inner value (when given) sits at
// the end of the span, inside quotes.
HtmlAttr mk(std::string key, uint64_t s, uint64_t e, std::optional<std::string> inner,
            HtmlAttrKind kind = HtmlAttrKind::Static, std::vector<std::string> used = {}) {
  // The token carries the attribute's whole span but only the key as its text; the expected
  // strings below take just the span from it.
  HtmlAttr a;
  a.token = tok(key, s, e);
  a.key = tok(key, s, s + key.size());
  a.kind = kind;
  if (inner) {
    // The closing quote is the last byte of the span. For "card" in 5..17 the inner value is
    // 12..16 and the quoted value 11..17. The span must have room for the inner text and both
    // quotes, or the unsigned subtraction wraps around.
    uint64_t ie = e - 1, is = ie - inner->size();
    a.inner_value = tok(*inner, is, ie);
    a.value = tok("\"" + *inner + "\"", is - 1, e);
  }
  // The names all start at the attribute's own start; the expected output shows their text and not
  // their position.
  for (const std::string& u : used) a.used_variables.push_back(tok(u, s, s + u.size()));
  return a;
}

// Success and failure both come back as a string, so a test can compare either one with a literal
// and a mismatch prints the message.
std::string lowered(const HtmlAttr& a) {
  auto r = compile_attribute(a);
  return r ? py(*r) : "error: " + r.error().message;
}

TEST(CompilerAttribute, WorkedExamples) {
  // The arguments are the source name, the span, the key, the value and the tuple of used names. A
  // static attribute with a missing or an empty value gets True instead of a text, as the two
  // "disabled" cases show.
  EXPECT_EQ(lowered(mk("class", 5, 17, "card")),
            R"(StaticHtmlAttr(source, (5, 17,), """class""", """card""", ()))");
  EXPECT_EQ(lowered(mk("disabled", 18, 26, std::nullopt)),
            R"(StaticHtmlAttr(source, (18, 26,), """disabled""", True, ()))");
  EXPECT_EQ(lowered(mk("disabled", 18, 26, "")),
            R"(StaticHtmlAttr(source, (18, 26,), """disabled""", True, ()))");
  EXPECT_EQ(lowered(mk("title", 27, 49, "user.name", HtmlAttrKind::Expression, {"user"})),
            R"(ExprHtmlAttr(source, (27, 49,), """title""", """user.name""", ("user",)))");

  HtmlAttr data = mk("data", 9, 36, std::nullopt);
  FillDataPattern p;
  // In each field the first token is the source and the second the target, so the next field
  // renders as the pair b, c. The rest name becomes the second argument of the binding.
  p.fields.push_back(FillDataField{tok("a", 0, 1), tok("a", 0, 1)});
  p.fields.push_back(FillDataField{tok("b", 0, 1), tok("c", 0, 1)});
  p.rest = tok("more", 0, 4);
  data.fill_data_pattern = p;
  EXPECT_EQ(lowered(data),
            R"(StaticHtmlAttr(source, (9, 36,), """data""", FillDataBinding((("""a""", """a""",), ("""b""", """c""",),), """more"""), ()))");
  // Starting from a fresh pattern drops the fields and the rest name set above. With a whole name
  // set, the value is that name as plain text and no binding is built.
  data.fill_data_pattern = FillDataPattern{};
  data.fill_data_pattern->whole = tok("props", 0, 5);
  EXPECT_EQ(lowered(data), R"(StaticHtmlAttr(source, (9, 36,), """data""", """props""", ()))");
  // A pattern with nothing in it still gives a binding: an empty tuple of fields and an empty text
  // for the rest.
  data.fill_data_pattern = FillDataPattern{};
  EXPECT_EQ(lowered(data),
            R"(StaticHtmlAttr(source, (9, 36,), """data""", FillDataBinding((), """"""), ()))");

  // href="/u/[[x]]/v" at 3..20, inner value at 9..19, one part at 12..17.
  HtmlAttr href;
  href.token = tok("href=\"/u/[[x]]/v\"", 3, 20);
  href.key = tok("href", 3, 7);
  href.inner_value = tok("/u/[[x]]/v", 9, 19);
  href.value = tok("\"/u/[[x]]/v\"", 8, 20);
  // Part positions are offsets into the source, not into the value. The inner value starts at 9,
  // so the literals around the part are 9..12 ("/u/") and 17..19 ("/v").
  href.foreign_parts.push_back(ForeignSourcePart{tok("[[x]]", 12, 17), "tpl", 0, false});
  EXPECT_EQ(lowered(href),
            R"(ForeignHtmlAttr(source, (3, 20,), """href""", ("""/u/""", ForeignNode(source, (12, 17,), "tpl", 0, """[[x]]""", False), """/v""",), ()))");
}

TEST(CompilerAttribute, ValuesByKind) {
  // A missing value depends on the kind: an expression gets True, while a template gets the empty
  // text.
  EXPECT_EQ(lowered(mk("x", 0, 3, std::nullopt, HtmlAttrKind::Expression)),
            R"(ExprHtmlAttr(source, (0, 3,), """x""", True, ()))");
  EXPECT_EQ(lowered(mk("x", 0, 3, std::nullopt, HtmlAttrKind::Template)),
            R"(TemplateHtmlAttr(source, (0, 3,), """x""", """""", ()))");
  EXPECT_EQ(lowered(mk("x", 0, 3, "", HtmlAttrKind::Template)),
            R"(TemplateHtmlAttr(source, (0, 3,), """x""", """""", ()))");
  // Values are not trimmed; used names stay as stored, duplicates kept.
  EXPECT_EQ(lowered(mk("t", 0, 12, " x + x ", HtmlAttrKind::Expression, {"x", "x"})),
            R"(ExprHtmlAttr(source, (0, 12,), """t""", """ x + x """, ("x", "x",)))");
  // The pattern decides the value whatever the kind.
  HtmlAttr e = mk("data", 0, 10, "{a}", HtmlAttrKind::Expression);
  e.fill_data_pattern = FillDataPattern{};
  e.fill_data_pattern->whole = tok("\xEF\xBD\x90", 0, 3);  // fullwidth p -> p
  EXPECT_EQ(lowered(e), R"(ExprHtmlAttr(source, (0, 10,), """data""", """p""", ()))");
  // Sources stay as written, targets and rest are normalised.
  HtmlAttr f = mk("data", 0, 10, std::nullopt);
  f.fill_data_pattern = FillDataPattern{};
  f.fill_data_pattern->fields.push_back(FillDataField{tok("\xEF\xAC\x81", 0, 3), tok("\xEF\xAC\x81", 0, 3)});
  f.fill_data_pattern->rest = tok("\xE2\x84\x8C", 0, 3);  // black-letter H -> H
  EXPECT_EQ(lowered(f),
            "StaticHtmlAttr(source, (0, 10,), \"\"\"data\"\"\", FillDataBinding(((\"\"\"\xEF\xAC\x81\"\"\", "
            "\"\"\"fi\"\"\",),), \"\"\"H\"\"\"), ())");
  // Meta attributes are not lowered here. One that arrives anyway is reported by its key instead
  // of being rendered.
  HtmlAttr m = mk("#n-key", 0, 10, "k", HtmlAttrKind::Meta);
  EXPECT_EQ(lowered(m), "error: Internal error: '#n-*' attribute '#n-key' reached ordinary attribute compilation");
}

TEST(CompilerAttribute, TemplateFragments) {
  // Two blanks, "<>", the text, "</>", two blanks.
  HtmlAttr a = mk("label", 0, 30, "  <>Hi {{ n }}</>  ", HtmlAttrKind::Template, {"n"});
  EXPECT_EQ(lowered(a), R"(TemplateHtmlAttr(source, (0, 30,), """label""", """Hi {{ n }}""", ("n",)))");
  // Without the closing "</>" the value is no fragment, so the opening "<>" stays in the text.
  a = mk("label", 0, 30, "<>Hi", HtmlAttrKind::Template);
  EXPECT_EQ(lowered(a), R"(TemplateHtmlAttr(source, (0, 30,), """label""", """<>Hi""", ()))");
  // The shortest fragment is these five characters, and its text is empty.
  a = mk("label", 0, 30, "<></>", HtmlAttrKind::Template);
  EXPECT_EQ(lowered(a), R"(TemplateHtmlAttr(source, (0, 30,), """label""", """""", ()))");
  a = mk("label", 0, 30, "<>/>", HtmlAttrKind::Template);  // too short to be a fragment
  EXPECT_EQ(lowered(a), R"(TemplateHtmlAttr(source, (0, 30,), """label""", """<>/>""", ()))");
  // Unicode white space (U+3000) around the fragment is trimmed too.
  EXPECT_EQ(fragment_of("\xE3\x80\x80<>x</>\n")->inner_start, 5u);
  // Both offsets count bytes of the value: U+3000 takes 0..3, "<>" takes 3..5 and the x is 5..6.
  // The newline after the fragment is trimmed as well.
  EXPECT_EQ(fragment_of("\xE3\x80\x80<>x</>\n")->inner_end, 6u);
}

TEST(CompilerAttribute, TemplateForeignParts) {
  // Inner value `<>[[a]]</> [[b]]` at 10..26: one part inside the fragment
  // (12..17), one outside (21..26).
  HtmlAttr a;
  a.token = tok("x", 4, 27);
  a.key = tok("label", 4, 9);
  a.kind = HtmlAttrKind::Template;
  // In source offsets "<>" is 10..12, the first part 12..17, "</>" 17..20, a blank 20..21 and the
  // second part 21..26.
  a.inner_value = tok("<>[[a]]</> [[b]]", 10, 26);
  a.foreign_parts.push_back(ForeignSourcePart{tok("[[a]]", 12, 17), "p", 0, true});
  a.foreign_parts.push_back(ForeignSourcePart{tok("[[b]]", 21, 26), "p", 1, false});
  // Not a fragment (the value does not end with "</>"): both parts count
  // and the range is the whole inner value.
  EXPECT_EQ(lowered(a),
            R"(TemplateHtmlAttr(source, (4, 27,), """label""", """<>[[a]]</> [[b]]""", (), ((12, 17, "p", 0, True,), (21, 26, "p", 1, False,),), 10))");
  // Now the value is a fragment whose text is 12..17. The part at 21..26 falls outside and is
  // dropped, and the last argument becomes 10 + 2 = 12, the source offset at which the rendered
  // text starts.
  a.inner_value = tok("<>[[a]]</>", 10, 20);
  a.foreign_parts[1].token = tok("[[b]]", 21, 26);
  EXPECT_EQ(lowered(a),
            R"(TemplateHtmlAttr(source, (4, 27,), """label""", """[[a]]""", (), ((12, 17, "p", 0, True,),), 12))");
  // A template attribute without parts has exactly five arguments.
  a.foreign_parts.clear();
  EXPECT_EQ(lowered(a), R"(TemplateHtmlAttr(source, (4, 27,), """label""", """[[a]]""", ()))");
}

TEST(CompilerAttribute, BrokenTreesFailAsValueErrors) {
  // A template without a value is accepted when it has no parts, but a part needs a value to be
  // placed in, so this combination is an error.
  HtmlAttr a = mk("label", 0, 10, std::nullopt, HtmlAttrKind::Template);
  a.foreign_parts.push_back(ForeignSourcePart{tok("x", 2, 3), "p", 0, false});
  EXPECT_EQ(lowered(a), "error: Internal error: template attribute 'label' has no inner value");

  // A static attribute with a part is split around that part, which needs the value's text and
  // span.
  HtmlAttr f = mk("href", 0, 10, std::nullopt);
  f.foreign_parts.push_back(ForeignSourcePart{tok("x", 2, 3), "p", 0, false});
  EXPECT_EQ(lowered(f), "error: Internal error: foreign attribute 'href' has no value");

  // A fragment whose absolute end does not fit in 64 bits.
  HtmlAttr big;
  big.key = tok("v", 0, 1);
  big.kind = HtmlAttrKind::Template;
  // The value starts at 2^64 - 3. The fragment's text starts two bytes in, at 2^64 - 1, which
  // still fits, but it ends three bytes in, at 2^64, which does not. The sum has to be checked
  // before use, or it would wrap to 0.
  big.inner_value = Token{"<>x</>", 18446744073709551613ull, 18446744073709551615ull, {}};
  big.foreign_parts.push_back(ForeignSourcePart{tok("x", 2, 3), "p", 0, false});
  EXPECT_EQ(lowered(big), "error: Internal error: template attribute 'v' has a value beyond the largest offset");
  auto r = compile_attribute(big);
  // The kind is checked apart from the text, since lowered() returns just the message.
  EXPECT_EQ(r.error().kind, CompileError::Kind::Value);
}

// Renders the pieces of a split token in order, separated by " | ", or gives the error message in
// the same form as lowered().
std::string parts_of(const Token& t, std::vector<ForeignSourcePart> parts) {
  auto r = compile_attribute_parts(t, parts);
  return r ? py_items(*r) : "error: " + r.error().message;
}

TEST(CompilerAttribute, SplittingAroundParts) {
  const Token t = tok("[[a]]-[[b]][[c]]", 10, 26);
  // Builds a part from its text and its source span; the provider text, index and flag are the
  // same for each part in this test.
  auto p = [](std::string s, uint64_t a, uint64_t b) { return ForeignSourcePart{tok(s, a, b), "p", 0, false}; };
  // Parts at the very start and end, and two adjacent: no empty pieces.
  EXPECT_EQ(parts_of(t, {p("[[a]]", 10, 15), p("[[b]]", 16, 21), p("[[c]]", 21, 26)}),
            R"(ForeignNode(source, (10, 15,), "p", 0, """[[a]]""", False) | """-""" | )"
            R"(ForeignNode(source, (16, 21,), "p", 0, """[[b]]""", False) | )"
            R"(ForeignNode(source, (21, 26,), "p", 0, """[[c]]""", False))");
  // The second part starts at 14, before the first one ends at 15. Overlap is reported with the
  // same message as a part that leaves the token, like the one ending at 27 below.
  EXPECT_EQ(parts_of(t, {p("[[a]]", 10, 15), p("x", 14, 17)}),
            "error: Internal error: foreign source 14..17 does not fit token 10..26");
  EXPECT_EQ(parts_of(t, {p("x", 20, 27)}), "error: Internal error: foreign source 20..27 does not fit token 10..26");
  // Offsets that do not match the token's text.
  const Token e = tok("\xC3\xA9xyz", 0, 5);  // "é" takes two bytes
  // A part at 1..2 would leave the literal 0..1, which is half of the two-byte character, so the
  // cut is refused.
  EXPECT_EQ(parts_of(e, {p("x", 1, 2)}), "error: Internal error: literal source range 0..1 is not valid UTF-8");
  // Here the cuts fall between characters: the literal 0..3 holds the two-byte character and the
  // x, and 4..5 holds the z.
  EXPECT_EQ(parts_of(e, {p("y", 3, 4)}),
            R"("""éx""" | ForeignNode(source, (3, 4,), "p", 0, """y""", False) | """z""")");
  // The literal after the part would be 2..9, but the text has just two bytes. A range beyond the
  // text gives the same message as a cut inside a character.
  const Token shorter = tok("ab", 0, 9);  // the text is shorter than its span
  EXPECT_EQ(parts_of(shorter, {p("b", 1, 2)}), "error: Internal error: literal source range 2..9 is not valid UTF-8");
  // The end lies before the start, so no part can fit and the range check reports it before any
  // text is cut.
  const Token reversed = tok("abc", 5, 2);
  EXPECT_EQ(parts_of(reversed, {p("b", 6, 7)}), "error: Internal error: foreign source 6..7 does not fit token 5..2");
}

TEST(CompilerAttribute, NameLists) {
  // The third name is a fullwidth x and the fourth the U+FB01 ligature. In NFKC form they equal
  // "x" and "fi", so six names become three, each kept where it first appears.
  std::vector<Token> names = {tok("x", 0, 1), tok("x", 5, 6), tok("\xEF\xBD\x98", 9, 12), tok("\xEF\xAC\x81", 0, 3),
                              tok("fi", 0, 2), tok("b", 0, 1)};
  EXPECT_EQ(normalize_name_list(names), (std::vector<std::string>{"x", "fi", "b"}));
  EXPECT_TRUE(normalize_name_list({}).empty());
}

}  // namespace
}  // namespace nv::tplc

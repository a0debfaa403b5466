// Source positions, diagnostic builders, expression ranges, the decoded
// literal bidi check and the diagnostic JSON text of the catalog compiler.
#include <gtest/gtest.h>

#include <string>

#include "fluent/parser.h"
#include "i18n/catalog/catalog_bidi.h"
#include "i18n/catalog/catalog_diagnostic.h"
#include "i18n/catalog/catalog_parse.h"
#include "i18n/catalog/catalog_ranges.h"
#include "i18n/catalog/catalog_records.h"
#include "i18n/link_unit.h"

namespace {

using namespace nv::fluent;
using namespace nv::i18n;

// Offsets count bytes from 0, while lines and columns count from 1 and columns count characters:
// in the last case offset 5 follows a three-byte and a two-byte character, so the column is 3. A
// CRLF pair ends one line, and an offset past the end, such as 99 in a five-byte text, gives the
// position of the end.
TEST(SourceLineColumn, Examples) {
  struct Case {
    std::string text;
    uint64_t offset, line, column;
  } cases[] = {
      {"", 0, 1, 1},
      {"ab\ncd", 3, 2, 1},
      {"ab\ncd", 5, 2, 3},
      {"\xc3\xa9=", 2, 1, 2},
      {"a\r\nb", 1, 1, 2},
      {"a\r\nb", 3, 2, 1},
      {"ab\ncd", 99, 2, 3},
      {"a\r\nb\r\nc", 6, 3, 1},
      {"\xe2\x82\xac\xc3\xa9x", 5, 1, 3},
  };
  for (const Case& c : cases) {
    SourceLineColumn lc = source_line_column(c.text, c.offset);
    EXPECT_EQ(lc.line, c.line) << c.text << " @" << c.offset;
    EXPECT_EQ(lc.column, c.column) << c.text << " @" << c.offset;
  }
  // Offset 1 lies between the two bytes of one character, so it has no column; the call throws
  // instead of rounding to a neighbour.
  EXPECT_THROW(source_line_column("\xc3\xa9", 1), CatalogInvariantError);
}

// Neither the index nor the pointer to a parse is set here, so a definition lookup on the result
// scans the source lines until a test fills in one of them.
CatalogSpec catalog(std::string source) {
  CatalogSpec c;
  c.path = "p.ftl";
  c.source = std::move(source);
  return c;
}

TEST(Diagnostics, AtDefinition) {
  CatalogSpec c = catalog("x = 1\ny = 2\nz = 3\nmsg = 4\n");
  auto parsed = parse_catalog_source(c);
  ASSERT_TRUE(parsed.ok());
  c.definition_index = index_catalog_entries(parsed.value());
  I18nDiagnostic d = diagnostic_at_definition("I18N_X", "m", c, "msg");
  EXPECT_EQ(*d.line, 4u);
  EXPECT_EQ(*d.column, 1u);
  EXPECT_EQ(*d.message_id, "msg");
  EXPECT_EQ(*d.path, "p.ftl");

  // Fallback without the index.
  CatalogSpec f = catalog("msg-x = 1\nmsgy = 2\nmsg\nmsg   = 3\n");
  d = diagnostic_at_definition("I18N_X", "m", f, "msg");
  EXPECT_EQ(*d.start, 23u);
  EXPECT_EQ(*d.end, 26u);
  EXPECT_EQ(*d.line, 4u);
  CatalogSpec none = catalog("other = 1\n");
  // A key that no line defines still gets a position: the span starts at byte 0 and is as long as
  // the key, here 3 bytes.
  d = diagnostic_at_definition("I18N_X", "m", none, "msg");
  EXPECT_EQ(*d.start, 0u);
  EXPECT_EQ(*d.end, 3u);
  EXPECT_EQ(*d.line, 1u);
  EXPECT_EQ(*d.column, 1u);
}

// A compile places diagnostics through the parse itself instead of a built
// index; both give the same spans, for messages and "-"-prefixed terms, and
// a key defined in neither falls back to the line scan.
TEST(Diagnostics, AtDefinitionThroughTheParse) {
  CatalogSpec c = catalog("x = 1\n-brand = B\nmsg = 4\n-t = T\n");
  auto parsed = parse_catalog_source(c);
  ASSERT_TRUE(parsed.ok());
  // The copy is taken before c gets its pointer to the parse, so the two specs reach a definition
  // by different roads. That pointer does not own the catalog, so parsed has to outlive the
  // lookups through c.
  CatalogSpec indexed = c;
  indexed.definition_index = index_catalog_entries(parsed.value());
  c.definitions = &parsed.value();
  // "brand" and "-msg" carry the name of an existing entry of the other kind. Messages and terms
  // are separate namespaces, so neither key may match.
  for (std::string_view key : {"msg", "-brand", "-t", "x", "brand", "-msg", "nothing"}) {
    I18nDiagnostic a = diagnostic_at_definition("I18N_X", "m", c, key);
    I18nDiagnostic b = diagnostic_at_definition("I18N_X", "m", indexed, key);
    EXPECT_EQ(write_error_document(a), write_error_document(b)) << key;
  }
  I18nDiagnostic d = diagnostic_at_definition("I18N_X", "m", c, "-brand");
  // The span of a term leaves out its dash: the first line takes bytes 0 to 5, the dash is byte 6
  // and "brand" is 7..12.
  EXPECT_EQ(*d.start, 7u);
  EXPECT_EQ(*d.end, 12u);
  EXPECT_EQ(*d.line, 2u);
}

// The later span wins as a whole: the second call overwrites both the path and the offsets that
// the first one stored.
TEST(Diagnostics, SetSpanReplacesPath) {
  I18nDiagnostic d = I18nDiagnostic::simple("I18N_X", "m");
  d = set_diagnostic_span(std::move(d), "a", "xy", 1, 2);
  d = set_diagnostic_span(std::move(d), "b", "xy", 0, 1);
  EXPECT_EQ(*d.path, "b");
  EXPECT_EQ(*d.start, 0u);
}


// The first entry of src has to be a message that has a value; other entries are ignored.
std::vector<std::string> vars(const std::string& src) {
  ParseResult r = parse_resource(src);
  EXPECT_TRUE(r.errors.empty()) << src;
  auto set = pattern_variable_set(*std::get<Message>(r.resource.body[0]).value);
  return std::vector<std::string>(set.begin(), set.end());
}

// A selector counts as well as the variants, and so do positional arguments of functions and
// terms. Named arguments add nothing because their values are literals, and a reference such as
// other is not followed to the variables of its target.
TEST(Diagnostics, PatternVariableSet) {
  using V = std::vector<std::string>;
  EXPECT_EQ(vars("m = { $a } { $b } { $a }"), (V{"a", "b"}));
  EXPECT_EQ(vars("m = { $count ->\n *[x] { $name }\n}"), (V{"count", "name"}));
  EXPECT_EQ(vars("m = { NUMBER($n, digits: 2) }"), (V{"n"}));
  EXPECT_EQ(vars("m = { -t(case: \"a\") }"), V{});
  EXPECT_EQ(vars("m = { -t($case) }"), (V{"case"}));
  EXPECT_EQ(vars("m = { other } text"), V{});
}

// The text is compared byte for byte, so the order of the keys is part of the contract. Optional
// fields that are unset appear as null, and an empty related list as [], so a reader finds the
// same keys each time.
TEST(DiagnosticJson, ExactText) {
  I18nDiagnostic d = I18nDiagnostic::simple("I18N_COMPILER_POISONED", "i18n compiler state mutex is poisoned");
  EXPECT_EQ(write_error_document(d),
            "{\"code\":\"I18N_COMPILER_POISONED\",\"message\":\"i18n compiler state mutex is poisoned\","
            "\"path\":null,\"start\":null,\"end\":null,\"line\":null,\"column\":null,\"message_id\":null,"
            "\"related\":[]}");
  I18nDiagnostic e = I18nDiagnostic::simple("I18N_X", "q\"b\\n\n\x01 \xc3\xa9\xe2\x81\xa8");
  e.path = "p";
  e.start = 0;
  e.end = 3;
  e.line = 1;
  e.column = 1;
  e.message_id = "m";
  e.related.push_back({"r1", "p", 1, 2, 1, 2});
  e.related.push_back({"r2", "p", 3, 4, 1, 4});
  EXPECT_EQ(write_error_document(e),
            "{\"code\":\"I18N_X\",\"message\":\"q\\\"b\\\\n\\n\\u0001 \xc3\xa9\xe2\x81\xa8\",\"path\":\"p\","
            "\"start\":0,\"end\":3,\"line\":1,\"column\":1,\"message_id\":\"m\",\"related\":["
            "{\"message\":\"r1\",\"path\":\"p\",\"start\":1,\"end\":2,\"line\":1,\"column\":2},"
            "{\"message\":\"r2\",\"path\":\"p\",\"start\":3,\"end\":4,\"line\":1,\"column\":4}]}");
}

// The range of the first placeable's inline expression of message m.
nv::Result<ByteSpan, I18nDiagnostic> range_of(const std::string& src, size_t element = 0) {
  ParseResult r = parse_resource(src);
  EXPECT_TRUE(r.errors.empty()) << src;
  // The element index counts text elements too, so the default 0 fits only patterns that begin
  // with a placeable.
  const Pattern& p = *std::get<Message>(r.resource.body[0]).value;
  const Expression& e = *std::get<Placeable>(p.elements[element]).expression;
  // Ranges are offsets into the parsed text, so the tree and src have to belong together.
  return select_source_range(e, src);
}

// Ends are exclusive. A call runs to its own closing parenthesis, not to one inside a string or an
// inner call: in the FUNC case with "a)" the parenthesis at byte 14 is skipped and the one at 19
// closes, giving 20. A nested placeable yields the range of its inner expression, 8..10. A select
// runs from its selector to the end of the last variant's content, leaving out the closing brace.
TEST(ExpressionRanges, Table) {
  struct Case {
    std::string src;
    uint64_t start, end;
  } cases[] = {
      {"m = { \"abcde\" }", 6, 13},
      {"m = { 12.5 }", 6, 10},
      {"m = { $count }", 6, 12},
      {"m = { -brand }", 6, 12},
      {"m = { -brand.attr ->\n *[a] A\n}", 6, 28},
      {"m = { other.attr }", 6, 16},
      {"m = { FUNC (\"a)\", 1) }", 6, 20},
      {"m = { FUNC(G(1), H()) }", 6, 21},
      {"m = { FUNC(\n   1) }", 6, 17},
      {"m = { -t(a: 1) }", 6, 14},
      {"m = { { $x } }", 8, 10},
      {"m = { $x ->\n *[a] text\n}", 6, 22},
      {"m = { $x ->\n *[a] { \"lit\" }\n}", 6, 24},
  };
  for (const Case& c : cases) {
    auto r = range_of(c.src);
    ASSERT_TRUE(r.ok()) << c.src << ": " << r.error().message;
    EXPECT_EQ(r.value().start, c.start) << c.src;
    EXPECT_EQ(r.value().end, c.end) << c.src;
  }
}

TEST(ExpressionRanges, Failures) {
  // After the given offset only whitespace may come before the opening parenthesis, so the "x"
  // stops the search. The message repeats the offset that was passed in, not the place where the
  // search stopped.
  EXPECT_EQ(call_end_offset("F x(", 1).error().message, "expected call parenthesis after byte 1");
  EXPECT_EQ(call_end_offset("F", 5).error().message, "expected call parenthesis after byte 5");
  EXPECT_EQ(call_end_offset("F(a(", 1).error().message, "unterminated call after byte 1");
  // The escaped quote does not close the string, so the parenthesis after it is still string
  // content and the call has no end.
  EXPECT_EQ(call_end_offset("F(\"a\\\")\"", 1).error().message, "unterminated call after byte 1");
  EXPECT_EQ(call_end_offset("F(1)", 1).value(), 4u);
  // CR, LF, space and tab are all skipped: the parenthesis opens at byte 5 and closes at 7, so the
  // result is 8, one past it.
  EXPECT_EQ(call_end_offset("F\r\n \t(1)", 1).value(), 8u);
  EXPECT_EQ(unbalanced_call_diagnostic().message, "unbalanced call parenthesis");
  EXPECT_EQ(unbalanced_call_diagnostic().code, "I18N_INTERNAL_SOURCE_MAP");

  // A tree against the wrong text: the end runs past it.
  ParseResult r = parse_resource("m = { $abcdef }");
  const Pattern& p = *std::get<Message>(r.resource.body[0]).value;
  const Expression& e = *std::get<Placeable>(p.elements[0]).expression;
  // The variable covers 6..13 in its own source, but this text has 5 bytes. The error has no path
  // because the function receives just a tree and a text.
  auto bad = select_source_range(e, "m = {");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "invalid operation range 6..13");
  EXPECT_FALSE(bad.error().path.has_value());
}

// This is a quick test on the raw literal and may answer true too often: an escaped backslash
// followed by "u202E" decodes to plain text, yet it counts as a hit. Neighbours of the control
// ranges, an escape with too few digits, a surrogate and a value above U+10FFFF are not hits.
TEST(LiteralBidi, MayHold) {
  struct Case {
    const char* raw;
    bool hit;
  } cases[] = {
      {"plain", false},      {"\\u0041\\u00e9", false}, {"\\u202E", true},   {"\\u202e", true},
      {"\\U002067", true},   {"\\u061C", true},         {"\\u202F", false},  {"\\u2065", false},
      {"\\\\u202E", true},   {"\xe2\x80\xae", true},    {"\\u202", false},   {"\\uD800", false},
      {"\\U110000", false},
  };
  for (const Case& c : cases) EXPECT_EQ(literal_may_hold_bidi(c.raw), c.hit) << c.raw;
}

// The selector is walked before the variants, so its literal is reported although a variant holds
// the same escape. The span includes both quotes: 6..14 for a six-character escape.
TEST(LiteralBidi, FirstLiteralOfTheWalk) {
  CatalogSpec c = catalog("m = { \"\\u202e\" ->\n  [a] A\n *[b] { \"\\u202e\" }\n}\n");
  ParseResult r = parse_resource(c.source);
  ASSERT_TRUE(r.errors.empty());
  auto d = check_decoded_literal_bidi(*std::get<Message>(r.resource.body[0]).value, c, "m");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*d->start, 6u);
  EXPECT_EQ(*d->end, 14u);
  EXPECT_EQ(*d->column, 7u);
  EXPECT_EQ(*d->message_id, "m");

  // Named arguments are searched too: the literal after "x:" opens at byte 11 and comes before the
  // one in the term call.
  CatalogSpec n = catalog("m = { F(x: \"\\u202e\") } { -t(\"\\u202e\") }\n");
  ParseResult rn = parse_resource(n.source);
  auto dn = check_decoded_literal_bidi(*std::get<Message>(rn.resource.body[0]).value, n, "m");
  ASSERT_TRUE(dn.has_value());
  EXPECT_EQ(*dn->start, 11u);

  CatalogSpec ok = catalog("m = { \"\\u0041\" } { 1 }\n");
  ParseResult ro = parse_resource(ok.source);
  EXPECT_FALSE(check_decoded_literal_bidi(*std::get<Message>(ro.resource.body[0]).value, ok, "m").has_value());
}

TEST(SourceSlices, SubSliceKeepsTheSharedText) {
  const std::string text = "0123456789abcdefgh";
  const std::string* src = &text;
  SourceSlice outer = SourceSlice::slice(src, 10, 18);
  // The bounds are relative to the outer slice, so 2..4 within a slice starting at 10 becomes
  // 12..14 of the whole text.
  SourceSlice inner = sub_slice(outer, 2, 4);
  EXPECT_EQ(inner.start, 12u);
  EXPECT_EQ(inner.end, 14u);
  EXPECT_EQ(inner.text, src);
  EXPECT_EQ(inner.view(), "cd");
}

TEST(ParseErrors, DescribedForErrorLists) {
  ParseResult r = parse_resource("key");
  ASSERT_EQ(r.errors.size(), 1u);
  // The first range is the error itself, empty here because the input ends at byte 3 where "=" was
  // due; the second is the entry that holds it.
  EXPECT_EQ(describe_parse_error(r.errors[0]), "3..3 (entry 0..3): Expected a token starting with \"=\"");
}

// An absent attribute sorts before a present one, so a message's own value comes ahead of its
// attributes, which follow in text order.
TEST(OutputKeys, OrderAndText) {
  OutputKey m{"m", std::nullopt}, aria{"m", "aria"}, title{"m", "title"};
  EXPECT_TRUE(m < aria);
  EXPECT_TRUE(aria < title);
  EXPECT_FALSE(title < m);
  EXPECT_EQ(title.text(), "m.title");
  EXPECT_EQ(m.text(), "m");
}

TEST(ParsedCatalog, SharesOneSourceCopy) {
  CatalogSpec c = catalog("a = x { $y }\n-t = z\n");
  auto parsed = parse_catalog_source(c);
  ASSERT_TRUE(parsed.ok());
  const Message& a = parsed.value().messages.at("a");
  const Term& t = parsed.value().terms.at("t");
  // Equal pointers show that both names view one string instead of holding copies. Terms are keyed
  // without their dash, and their name starts after it: 13 bytes of the first line, then the dash,
  // give 14.
  EXPECT_EQ(a.id.name.text, t.id.name.text);
  // The catalog keeps the text its trees view.
  EXPECT_EQ(parsed.value().texts.get(), static_cast<const void*>(a.id.name.text));
  EXPECT_EQ(a.id.name.base, 0u);
  EXPECT_EQ(t.id.name.start, 14u);
}

}  // namespace

namespace {

// A message attribute holding a placeable with `calls` nested calls, each
// the positional argument of the next beside a named literal: 1 + calls
// levels.  (A named argument's value is a literal, so calls nest only as
// positional arguments.)
std::string call_chain(int calls, const char* innermost) {
  std::string inner = innermost;
  // Wrapping runs from the inside out, so F0 ends up outermost: two calls around 1 give F0(F1(1,
  // a: 1), a: 1).
  for (int i = calls - 1; i >= 0; --i) inner = "F" + std::to_string(i) + "(" + inner + ", a: 1)";
  return "m = x\n    .attr = {" + inner + "}\n-t = y\n    .attr = {" + inner + "}\n";
}

// Parses with the caller's own nesting limit, writes the result as a link unit and reads it back.
// True means that the text could be read again; the contents are not compared.
bool link_unit_round_trip(const std::string& source, uint32_t nesting, std::string* error) {
  ParseResult pr = parse_resource(source, ParseOptions{nesting});
  if (!pr.errors.empty()) {
    *error = parse_error_message(pr.errors.front());
    return false;
  }
  LinkCatalog cat;
  cat.path = "deep.ftl";
  // The trees moved in below view this text, so the catalog has to hold it with them.
  cat.parsed.texts = pr.resource.source;
  for (Entry& e : pr.resource.body) {
    // The key is built as its own string before emplace moves the message away, so it does not
    // depend on the moved tree.
    if (auto* m = std::get_if<Message>(&e)) cat.parsed.messages.emplace(std::string(m->id.name.view()), std::move(*m));
    if (auto* t = std::get_if<Term>(&e)) cat.parsed.terms.emplace(std::string(t->id.name.view()), std::move(*t));
  }
  LinkUnit unit;
  unit.catalogs.push_back(std::move(cat));
  std::string text;
  if (!write_link_unit_json(unit, text)) {
    *error = "write failed";
    return false;
  }
  LinkUnit back;
  nv::json::Error err;
  if (!read_link_unit(text, back, err)) {
    *error = err.message;
    return false;
  }
  return true;
}

TEST(NestingLimit, DeepestAuthoredCatalogFitsALinkUnit) {
  for (const char* innermost : {"1", "\"s\"", "b", "b.c"}) {
    // The innermost expression is a level itself, so one call fewer than the limit lands exactly
    // on it.
    std::string src = call_chain(kAuthoredNestingLimit - 1, innermost);
    CatalogSpec c = catalog(src);
    ASSERT_TRUE(parse_catalog_source(c).ok()) << innermost;
    std::string error;
    EXPECT_TRUE(link_unit_round_trip(src, kAuthoredNestingLimit, &error)) << innermost << ": " << error;
    // One level more is refused by the catalog parse...
    std::string deeper = call_chain(kAuthoredNestingLimit, innermost);
    auto refused = parse_catalog_source(catalog(deeper));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "Expressions are nested too deeply");
  }
  // ...and a chain nine levels deeper than the limit would not fit the
  // JSON reader's 127 levels: the limit leaves room.
  std::string error;
  // The parser gets a limit of 64 here so that it accepts the chain and the refusal comes from
  // reading the JSON.
  EXPECT_FALSE(link_unit_round_trip(call_chain(kAuthoredNestingLimit + 9, "b.c"), 64, &error));
  EXPECT_EQ(error, "recursion limit exceeded");
}

}  // namespace

// The first bidi control of a text, at every alignment within ASCII runs,
// beside look-alikes of the same lead bytes and malformed bytes.
TEST(BidiControls, FoundAtEveryOffset) {
  // The look-alikes share one or two leading bytes with a control, so a search that stops at the
  // lead byte would report them.
  const std::string controls[] = {"\xD8\x9C", "\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xAA", "\xE2\x80\xAE",
                                  "\xE2\x81\xA6", "\xE2\x81\xA9"};
  const std::string lookalikes[] = {"\xE2\x82\xAC", "\xD8\xA7", "\xE2\x80\x94", "\xC3\xA9", "\xF0\x9F\x98\x80"};
  for (const std::string& c : controls) {
    for (size_t pad = 0; pad < 20; ++pad) {
      std::string text(pad, 'a');
      EXPECT_FALSE(find_bidi_control(text).has_value());
      // A second control follows after a varying gap to show that the first is the one returned:
      // with a pad of 10 the controls sit at 10 and, one "b" later, further on, and the answer is
      // 10.
      text += c + std::string(pad % 9, 'b') + c;
      ASSERT_EQ(find_bidi_control(text), std::optional<size_t>(pad)) << pad;
      for (const std::string& l : lookalikes) {
        std::string before = std::string(pad, 'x') + l + std::string(pad % 7, 'y');
        EXPECT_FALSE(find_bidi_control(before).has_value());
        EXPECT_EQ(find_bidi_control(before + c), std::optional<size_t>(before.size())) << pad;
      }
    }
  }
  // Bytes of a control inside a longer (malformed) sequence are stepped
  // over with it; a stray continuation byte is a character of its own.
  EXPECT_FALSE(find_bidi_control("abcdefgh\xF0\xE2\x80\x8E").has_value());
  EXPECT_EQ(find_bidi_control("abcdefgh\x80\xE2\x80\x8E"), std::optional<size_t>(9));
  // The length is given because the text holds a NUL byte, at which a plain C string would end.
  // The NUL counts as a character, so the control is at 8.
  EXPECT_EQ(find_bidi_control(std::string_view("abcdefg\0\xD8\x9C", 10)), std::optional<size_t>(8));
}

// The JavaScript front end: numbers, lexing decisions, spans, decoded
// values, static names, nesting bounds and scope resolution.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "js_syntax/number.h"
#include "js_syntax/parser.h"
#include "js_syntax/regexp.h"
#include "js_syntax/scope.h"
#include "js_syntax/static_name.h"
#include "js_syntax/visit.h"

namespace nv::js {
namespace {

// Nodes of one kind, in walk order.
struct Collect {
  // Comes first because nodes_of fills the struct by position, as Collect c{k, {}}.
  Kind kind;
  std::vector<Node*> found;
  // Returns true for a match as well, so the walk goes on below a node that was just recorded.
  // That is why ((a)) yields two ParenthesizedExpression nodes, the outer one first.
  bool enter(Node* n) {
    if (n->kind == kind) found.push_back(n);
    return true;
  }
  // Nothing is recorded here; appending on entry alone is what puts a parent before its children
  // in found.
  void leave(Node*) {}
};

// Runs Collect over the whole tree from m.program. The result holds pointers to the module's own
// nodes, not copies, so m has to stay alive while they are used.
std::vector<Node*> nodes_of(ParsedModule& m, Kind k) {
  Collect c{k, {}};
  walk(m.program, c);
  return c.found;
}

// Cuts the node's text out of the source by its half-open byte range: start is the first byte, end
// is one past the last. The text comes back as written, with escapes undecoded, whereas str on a
// node holds the decoded value.
std::string text_of(const ParsedModule& m, const Node* n) {
  return std::string(m.source.substr(n->start, n->end - n->start));
}

TEST(JsNumber, ToStringLikeJavaScript) {
  // Expected texts are what V8 prints for String(x).
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"}, {-0.0, "0"}, {1, "1"}, {-1.5, "-1.5"}, {100, "100"},
      {1e20, "100000000000000000000"}, {1e21, "1e+21"}, {1.5e21, "1.5e+21"},
      {0.000001, "0.000001"}, {1e-7, "1e-7"}, {1.2e-7, "1.2e-7"}, {123e-20, "1.23e-18"},
      {0.1 + 0.2, "0.30000000000000004"}, {9007199254740992.0, "9007199254740992"},
      {1.7976931348623157e308, "1.7976931348623157e+308"}, {5e-324, "5e-324"},
      {123456789012345680000.0, "123456789012345680000"}, {0.5, "0.5"},
      {INFINITY, "Infinity"}, {-INFINITY, "-Infinity"}, {NAN, "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(number_to_string(c.value), c.text) << c.text;
}

// Values out of range are no parse errors: 1e400 becomes Infinity and 1e-400 becomes 0. The long
// hex literals are exact ties. 0x20000000000001 is 2^53 + 1, halfway between 2^53 and 2^53 + 2,
// and goes down to the even 2^53; 0x20000000000003 is 2^53 + 3 and goes up to 2^53 + 4. The last
// one is 2^65 - 2^11, where doubles are 2^12 apart, so it goes up to 2^65.
TEST(JsNumber, LiteralValues) {
  struct Case {
    const char* src;
    double value;
  } cases[] = {
      {"x = 0x10", 16}, {"x = 0o17", 15}, {"x = 0b101", 5}, {"x = 1_000.5_5", 1000.55},
      {"x = .5e1", 5}, {"x = 5.", 5}, {"x = 1e400", INFINITY}, {"x = 1e-400", 0},
      // Round to nearest even above 2^53.
      {"x = 0x20000000000001", 9007199254740992.0}, {"x = 0x20000000000003", 9007199254740996.0},
      {"x = 0x1FFFFFFFFFFFFF800", 36893488147419103232.0},
  };
  for (const Case& c : cases) {
    ParsedModule m;
    ASSERT_TRUE(parse_module(c.src, m)) << c.src;
    auto nums = nodes_of(m, Kind::NumericLiteral);
    // Guards the index below: with no literal found, nums[0] would read past the end of an empty
    // vector.
    ASSERT_EQ(nums.size(), 1u);
    // An exact comparison on purpose, since a result one rounding step away is the very error the
    // tie cases look for.
    EXPECT_EQ(nums[0]->num, c.value) << c.src;
  }
  // BigInt texts are converted digit by digit in full precision and given without the n suffix.
  // The twenty F digits stand for 2^80 - 1, far more than a double or a 64-bit integer holds
  // exactly. Leading zeros and separators vanish, but 000 still leaves one 0.
  EXPECT_EQ(bigint_literal_text("0x1F"), "31");
  EXPECT_EQ(bigint_literal_text("0b1_0000"), "16");
  EXPECT_EQ(bigint_literal_text("000"), "0");
  EXPECT_EQ(bigint_literal_text("0xFFFFFFFFFFFFFFFFFFFF"), "1208925819614629174706175");
  EXPECT_EQ(bigint_literal_text("1_2_3"), "123");
}

// A slash after a complete value divides; where a value is still expected it opens a regular
// expression. The token before it is not enough to decide: the closing parenthesis of an if head
// and that of (a) differ, as do the closing brace of a block and that of an object literal, and
// return is a plain name in a.return. A line break changes nothing, so a\n/b/g is two divisions.
TEST(JsLexer, RegExpOrDivisionByContext) {
  struct Case {
    const char* src;
    // Zero means that each slash in src was read as part of an operator.
    size_t regexps;
  } cases[] = {
      {"a / b / c", 0}, {"x = /a/g", 1}, {"x = a\n/b/g", 0}, {"f(/=/)", 1},
      {"a /= 2", 0}, {"if (x) /re/.test(y)", 1}, {"x = y++ / 2", 0},
      {"x = `${a}` / 2", 0}, {"x = {} / 1", 0}, {"{} /1/", 1}, {"return_ = a / 1", 0},
      {"function f(){ return /x/ }", 1}, {"x = (a) / 2", 0}, {"x = [/[/]/]", 1},
      {"x = typeof /a/", 1}, {"x = a in /b/", 1}, {"x = this / 2", 0}, {"x = a.return / 2", 0},
  };
  for (const Case& c : cases) {
    ParsedModule m;
    // A failed parse may come with an empty error list as far as this message is concerned, hence
    // the check before errors[0].
    ASSERT_TRUE(parse_module(c.src, m)) << c.src << ": " << (m.errors.empty() ? "" : m.errors[0].message);
    EXPECT_EQ(nodes_of(m, Kind::RegExpLiteral).size(), c.regexps) << c.src;
  }
}

TEST(JsLexer, DecodedValuesAndByteSpans) {
  // Identifiers are decoded; spans cover the text as written, in bytes.
  std::string src = "'é'; \\u0061b\\u{63} + 日本 + x";
  ParsedModule m;
  ASSERT_TRUE(parse_module(src, m));
  auto ids = nodes_of(m, Kind::IdentifierReference);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0]->str, "abc");
  EXPECT_EQ(text_of(m, ids[0]), "\\u0061b\\u{63}");
  // Byte count: one quote, two bytes for the letter, one quote, a semicolon and a space make 6.
  // Counted in characters it would be 5.
  EXPECT_EQ(ids[0]->start, 6u);  // after the two-byte é
  EXPECT_EQ(ids[1]->str, "日本");
  // Two characters of three bytes each.
  EXPECT_EQ(ids[1]->end - ids[1]->start, 6u);
  EXPECT_EQ(ids[2]->start, src.size() - 1);

  struct Case {
    const char* src;
    // A std::string rather than a pointer, because the '\0' case expects a single NUL byte, which
    // a C string comparison would take for an empty text.
    std::string value;
    bool lone;
  } strings[] = {
      {"x = 'a\\x41\\u0042\\u{1F600}'", "aAB\xF0\x9F\x98\x80", false},
      {"x = '\\ud83d\\ude00'", "\xF0\x9F\x98\x80", false},
      {"x = '\\ud800'", "\xED\xA0\x80", true},
      {"x = 'a\\\nb'", "ab", false},
      {"x = '\\0'", std::string("\0", 1), false},
  };
  for (const Case& c : strings) {
    ParsedModule s;
    ASSERT_TRUE(parse_module(c.src, s)) << c.src;
    auto lits = nodes_of(s, Kind::StringLiteral);
    ASSERT_EQ(lits.size(), 1u);
    // The view is copied with its length, so the NUL byte takes part in the comparison.
    EXPECT_EQ(std::string(lits[0]->str), c.value) << c.src;
    EXPECT_EQ(lits[0]->has(F_LONE_SURROGATE), c.lone) << c.src;
  }
}

// The first template gives two elements, one on each side of ${b}, and the tagged one gives the
// third. A bad escape is tolerated only under a tag, where the element is marked F_NO_COOKED; the
// same text without a tag fails to parse.
TEST(JsLexer, TemplatesCookedAndTagged) {
  ParsedModule m;
  ASSERT_TRUE(parse_module("x = `a\\n${b}c\r\nd`; tag`\\unicode`", m));
  auto els = nodes_of(m, Kind::TemplateElement);
  ASSERT_EQ(els.size(), 3u);
  EXPECT_EQ(els[0]->str, "a\n");
  // The span still covers the backslash and the n, although str already holds the line feed.
  EXPECT_EQ(text_of(m, els[0]), "a\\n");
  // A CR LF pair in a template counts as a single LF in the cooked value.
  EXPECT_EQ(els[1]->str, "c\nd");
  EXPECT_TRUE(els[2]->has(F_NO_COOKED));
  ParsedModule bad;
  EXPECT_FALSE(parse_module("x = `\\unicode`", bad));
}

// Two groups may share a name only if no match can pass through both. (?<a>x)|((?<a>y)|(?<a>z))
// keeps all three apart, while in (?<a>x)((?<a>y)|(?<a>z)) the first group runs together with
// either of the others. A modifier may be named once, on one side of the minus, and at least one
// is needed. Property values are case sensitive, and a property that matches strings cannot be
// negated in a class.
TEST(JsRegExp, PatternsOfTheCurrentEdition) {
  // Cases V8 of Node 20 cannot judge: pattern modifiers and duplicate
  // group names in different alternatives.
  struct Case {
    const char* pattern;
    const char* flags;
    bool ok;
  } cases[] = {
      {"(?i:a)", "", true}, {"(?-i:a)", "", true}, {"(?i-ms:a)", "u", true}, {"(?ii:a)", "", false},
      {"(?i-i:a)", "", false}, {"(?-:a)", "", false}, {"(?x:a)", "", false},
      {"(?<a>x)|(?<a>y)", "", true}, {"(?<a>x)(?<a>y)", "", false},
      {"(?<a>x)((?<a>y)|(?<a>z))", "", false}, {"(?<a>x)|((?<a>y)|(?<a>z))", "", true},
      {"(?<a>(?<a>x))", "", false}, {"(?:(?<a>x)|(?<a>y))\\k<a>", "", true},
      {"((?<a>x)|(?<b>y))|(?<a>z)(?<b>w)", "u", true}, {"(?<a>x)|(?<b>y)(?<a>z)", "", true},
      {"[\\p{L}--\\p{Lu}]", "v", true}, {"[^\\p{RGI_Emoji}]", "v", false},
      {"\\p{Script=Greek}", "u", true}, {"\\p{Script=greek}", "u", false},
  };
  for (const Case& c : cases) {
    std::string message;
    // Only the verdict is compared; the message text is left open.
    EXPECT_EQ(validate_regexp(c.pattern, c.flags, message), c.ok) << "/" << c.pattern << "/" << c.flags;
  }
}

// Each pair of parentheses is a node of its own, so ((a)) gives two spans.
TEST(JsParser, SpansKeepParenthesesAndMethods) {
  std::string src = "x = ((a)); o = { m(p) { } }; c = a?.b.c";
  ParsedModule m;
  ASSERT_TRUE(parse_module(src, m));
  auto parens = nodes_of(m, Kind::ParenthesizedExpression);
  ASSERT_EQ(parens.size(), 2u);
  EXPECT_EQ(text_of(m, parens[0]), "((a))");
  EXPECT_EQ(text_of(m, parens[1]), "(a)");
  auto fns = nodes_of(m, Kind::FunctionExpression);
  ASSERT_EQ(fns.size(), 1u);
  // The function of a method begins at its parameter list; the name m is outside its span.
  EXPECT_EQ(text_of(m, fns[0]), "(p) { }");
  auto chains = nodes_of(m, Kind::ChainExpression);
  ASSERT_EQ(chains.size(), 1u);
  // One ChainExpression wraps the whole chain, including the .c that follows the optional link.
  EXPECT_EQ(text_of(m, chains[0]), "a?.b.c");
}

// Numeric keys are named by value, not by spelling: 1.50 gives 1.5 and 0x10 gives 16. A computed
// key has a name when it is null, a regular expression or a template without substitutions;
// identifiers, true and templates with ${} have none.
TEST(JsParser, StaticNames) {
  std::string src =
      "x = { a: 1, 'b': 1, 1.50: 1, 0x10: 1, 10n: 1, [null]: 1, [/r/gi]: 1, [`t`]: 1, "
      "[`u${v}`]: 1, [k]: 1, [true]: 1, if: 1, '\\u0061': 1 }";
  ParsedModule m;
  ASSERT_TRUE(parse_module(src, m));
  std::vector<std::string> names;
  for (Node* p : nodes_of(m, Kind::Property)) {
    auto n = static_name(p->a);
    // A key without a name still takes a place in the list, which keeps the names aligned with the
    // properties of the source.
    names.push_back(n ? *n : "<none>");
  }
  std::vector<std::string> expected = {"a", "b", "1.5", "16", "10", "null", "/r/gi", "t",
                                       "<none>", "<none>", "<none>", "if", "a"};
  EXPECT_EQ(names, expected);
}

// Deep input has to end in one reported error instead of exhausting the stack. The inputs cover
// parentheses, arrays, prefix operators and blocks, with closed and unclosed forms.
TEST(JsParser, NestingIsBounded) {
  for (std::string src : {std::string(100000, '('), std::string(100000, '[') + std::string(100000, ']'),
                          std::string(50000, '!') + "a", std::string(50000, '{')}) {
    ParsedModule m;
    EXPECT_FALSE(parse_module(src, m));
    // Exactly one error: the unclosed brackets must not add syntax errors of their own after the
    // depth error.
    ASSERT_EQ(m.errors.size(), 1u);
    EXPECT_EQ(m.errors[0].message, kTooDeepMessage);
  }
  // Right-nested operators are nesting: a `**` chain is bounded.
  std::string power = "a";
  for (int i = 0; i < 5000; ++i) power += "**a";
  ParsedModule m;
  EXPECT_FALSE(parse_module(power, m));
  // The other side of the bound: 300 nested parentheses must still parse, so the limit cannot be
  // lowered below what they need.
  std::string ok = std::string(300, '(') + "a" + std::string(300, ')');
  ParsedModule m2;
  EXPECT_TRUE(parse_module(ok, m2));
}

// Left-associative operator chains and member, call and tagged-template
// chains are no nesting: 100,000 links parse, and the scope analysis and
// the generic walk go through them without deep recursion (this test runs
// on the main thread's stack, a recursive walk of such a tree would
// overflow it under the sanitizers and be slow without).
TEST(JsParser, ChainsOfAnyLength) {
  const int n = 100000;
  // Builds head followed by count copies of link. Reserving the full length first avoids repeated
  // reallocation for texts of several hundred thousand bytes.
  auto repeat = [](const std::string& head, const std::string& link, int count) {
    std::string s = head;
    s.reserve(head.size() + link.size() * count);
    for (int i = 0; i < count; ++i) s += link;
    return s;
  };
  struct Case {
    std::string src;
    // Nothing is declared, so each name that is read stays unresolved. x and the first a make 2,
    // and each link adds the names it reads: +a adds one, .b adds none because a property name is
    // no reference. For .b(c) + d with 25,000 links that is 2 + 2 * 25,000 = 50,002.
    size_t unresolved;
  } cases[] = {
      {repeat("x = a", "+a", n), 2 + size_t(n)},
      {repeat("x = a", "&&a", n), 2 + size_t(n)},
      {repeat("x = a", ".b", n), 2},
      {repeat("x = a", "?.b", n), 2},
      {repeat("x = a", "(c)", n), 2 + size_t(n)},
      {repeat("x = a", "[c]", n), 2 + size_t(n)},
      {repeat("x = a", "`t`", n), 2},
      {repeat("x = a", ".b(c) + d", n / 4), 2 + 2 * size_t(n / 4)},
      {repeat("x = a", "?.b.c?.(d)", n / 4), 2 + size_t(n / 4)},
      {repeat("f(", "a.b || ", n) + "z)", 2 + size_t(n)},
  };
  for (Case& c : cases) {
    ParsedModule m;
    ScopeTables st;
    // The label is cut to 40 characters, otherwise a failure would print the whole chain.
    ASSERT_TRUE(parse_and_analyze(c.src, m, st)) << c.src.substr(0, 40);
    EXPECT_EQ(st.unresolved.size(), c.unresolved) << c.src.substr(0, 40);
    // The generic walk reaches every identifier reference.
    EXPECT_EQ(nodes_of(m, Kind::IdentifierReference).size(), st.references.size()) << c.src.substr(0, 40);
    // The same source again with parsing and scope analysis as separate calls, which must find as
    // many references as the combined call.
    ParsedModule m2;
    ScopeTables st2;
    ASSERT_TRUE(parse_module(c.src, m2) && analyze_scopes(m2, st2));
    EXPECT_EQ(st2.references.size(), st.references.size());
  }
}

// The byte FF occurs in no UTF-8 text. It is refused even inside a string literal, where any valid
// character would do.
TEST(JsParser, RefusesTextsThatAreNotUtf8) {
  ParsedModule m;
  EXPECT_FALSE(parse_module("x = '\xFF'", m));
}

struct ScopeCase {
  const char* src;
  std::vector<std::string> unresolved;  // names, in walk order
};

// Unresolved names are listed once per use, so o.p; o[q] reports o twice. An ordinary function
// binds arguments and an arrow function does not. Names of function and class expressions are
// visible inside them, even in the extends clause, and a function declared in a block ends with
// the block.
TEST(JsScope, ResolvesReferences) {
  ScopeCase cases[] = {
      {"let a; a; b", {"b"}},
      {"function f(p) { p; q; arguments } f", {"q"}},
      {"const g = () => arguments", {"arguments"}},
      {"(function h() { h })", {}},
      {"class C { m() { C } } C", {}},
      {"x = class D extends D {}", {"x"}},
      {"{ let i } i", {"i"}},
      {"{ function fb() {} } fb", {"fb"}},
      {"for (let i of list) i; i", {"list", "i"}},
      {"try {} catch (e) { e } e", {"e"}},
      // Parameter expressions do not see the body's declarations.
      {"function d(a = b) { var b }", {"b"}},
      {"function d(a = b) { let b; b }", {"b"}},
      {"function d(a = b, c = a) { function b() {} b; a }", {"b"}},
      {"(({ [k]: v }) => { var k; k })", {"k"}},
      {"(function n(a = n, b = arguments) { var n; n })", {}},
      {"function d(a = b) { var a; a }", {"b"}},
      {"function d(a) { var b } b", {"b"}},
      {"import z from 'm'; z", {}},
      {"export { y }; var y", {}},
      {"label: for (;;) { break label }", {}},
      {"o.p; o[q]; ({ r, s: t, [u]: v })", {"o", "o", "q", "r", "t", "u", "v"}},
      {"({ a = dflt } = src)", {"a", "dflt", "src"}},
      {"var { k = w } = {}", {"w"}},
  };
  for (const ScopeCase& c : cases) {
    ParsedModule m;
    ASSERT_TRUE(parse_module(c.src, m)) << c.src;
    ScopeTables st;
    // The message is built only on failure, and then relies on a failed analysis having left at
    // least one error.
    ASSERT_TRUE(analyze_scopes(m, st)) << c.src << ": " << st.errors[0].message;
    std::vector<std::string> names;
    // Entries of unresolved are indices into st.references, and the name is reached through the
    // reference's node.
    for (uint32_t r : st.unresolved) names.push_back(std::string(st.references[r].node->str));
    EXPECT_EQ(names, c.unresolved) << c.src;
  }
}

// The declaration itself is no reference, so seven flags remain, in source order. Compound
// assignment and ++ read as well as write; the destructuring targets and the for-of target only
// write.
TEST(JsScope, WriteFlagsAndReferencesOfSymbols) {
  ParsedModule m;
  ASSERT_TRUE(parse_module("let a = 1; a; a = 2; a += 3; a++; [a] = []; ({ a } = {}); for (a of []);", m));
  ScopeTables st;
  ASSERT_TRUE(analyze_scopes(m, st));
  auto binding = nodes_of(m, Kind::BindingIdentifier);
  // Names inside assignment patterns such as [a] = [] are references, so the let is the only
  // binding.
  ASSERT_EQ(binding.size(), 1u);
  uint32_t sym = ScopeTables::declared_symbol(binding[0]);
  std::vector<int> flags;
  for (uint32_t r : st.references_of(sym)) flags.push_back(st.references[r].flags);
  std::vector<int> expected = {kRead, kWrite, kRead | kWrite, kRead | kWrite, kWrite, kWrite, kWrite};
  EXPECT_EQ(flags, expected);
}

// Redeclaration is judged by the scope analysis, not by the parser. A function at module level
// clashes with a var of the same name, but inside a function body both may stand. A var may repeat
// a catch parameter that is a plain name, not one from a pattern. The cases of a switch share one
// scope, and a let in the body clashes with a parameter even when parameters have defaults.
TEST(JsScope, DeclarationErrors) {
  struct Case {
    const char* src;
    bool ok;
  } cases[] = {
      {"let a; let a", false},         {"var a; var a", true},
      {"let a; var a", false},         {"var a; function a() {}", false},
      {"function f() { var a; function a() {} }", true},
      {"{ function a() {} function a() {} }", false},
      {"function f(a, a) {}", false},  {"(a, a) => 1", false},
      {"function f(a) { let a }", false}, {"function f(a) { var a }", true},
      {"try {} catch (e) { var e }", true}, {"try {} catch ([e]) { var e }", false},
      {"try {} catch (e) { let e }", false}, {"for (let i;;) { var i }", false},
      {"switch (x) { case 1: let a; case 2: let a }", false},
      {"export { a }", false},         {"import a from 'm'; let a", false},
      {"x = class { static { var a; var a } }", true},
      {"x = function f() { let f }", true},
      {"function f(a = 1) { let a }", false}, {"(a = 1) => { const a = 1 }", false},
      {"function f({a} = {}) { class a {} }", false}, {"function f(a = 1) { var a }", true},
      {"function f(a = 1) { function a() {} }", true}, {"function f(a = 1) { { var a } }", true},
      {"function f(a = 1) { var b; let b }", false}, {"function f(x = 1) { let f }", true},
  };
  for (const Case& c : cases) {
    ParsedModule m;
    // Each source must parse, including those expected to fail, so that a false below can come
    // only from analyze_scopes.
    ASSERT_TRUE(parse_module(c.src, m)) << c.src;
    ScopeTables st;
    EXPECT_EQ(analyze_scopes(m, st), c.ok) << c.src;
  }
}

}  // namespace
}  // namespace nv::js

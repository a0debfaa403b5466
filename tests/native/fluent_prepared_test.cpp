// Prepared patterns against the general resolver: for every pattern and
// argument list of a table, a prepared pattern either formats exactly the
// text that `format_pattern` gives without errors, or declines exactly
// when `format_pattern` reports errors.
#include <gtest/gtest.h>

#include "fluent/parser.h"
#include "fluent/resolver.h"

using namespace nv::fluent;

namespace {

// A bundle with test functions and one parsed resource. The functions show their arguments in
// their results or fail in a chosen way, so a difference between the two formatting roads becomes
// visible in the text or in the errors.
struct Fixture {
  Bundle bundle{LanguageIdentifier{"en", "", "", {}}};
  std::shared_ptr<const Resource> resource;

  explicit Fixture(const std::string& ftl) {
    // Isolation has to be off, since prepare_pattern gives null for a bundle that isolates
    // placeables.
    bundle.set_use_isolating(false);
    // F(x, ...): "F(" + positional texts + ";" + named "k=v" + ")".
    bundle.add_function("F", [](const std::vector<Value>& p, const NamedValues& n) {
      std::string s = "F(";
      // A comma follows each item, even the last, and a value without text shows as "?". F(1.50)
      // therefore gives "F(1.5,;)".
      for (const Value& v : p) s += value_text(v).value_or("?") + ",";
      s += ";";
      for (const auto& [k, v] : n) s += k + "=" + value_text(v).value_or("?") + ",";
      return Value::of_string(s + ")");
    });
    bundle.add_function("NONE", [](const std::vector<Value>&, const NamedValues&) { return Value{}; });
    // Turns its argument's text into a number, so that a select can be tested on a number although
    // the argument is a string. Text that is no number, such as "one", gives an error value.
    bundle.add_function("NUM", [](const std::vector<Value>& p, const NamedValues&) {
      if (p.empty()) return Value::error();
      auto t = value_text(p[0]);
      auto v = t ? parse_number_literal(*t) : std::nullopt;
      return v ? *v : Value::error();
    });
    bundle.add_function("FAIL", [](const std::vector<Value>&, const NamedValues&) { return Value::error(); });
    // W with an in-place form that declines "decline" after writing part
    // of its text, and "bad", which the function refuses.
    bundle.add_function(
        "W",
        [](const std::vector<Value>& p, const NamedValues& n) {
          auto t = p.empty() ? std::nullopt : value_text(p[0]);
          if (!t || *t == "bad") return Value::error();
          return Value::of_string("w-" + *t + (n.empty() ? "" : "+"));
        },
        [](std::span<const Value* const> p, const NamedValues& n, std::string& out) {
          // Only strings are written in place. A number, as in W(7), is declined here and gets its
          // text from the general form above, "w-7".
          if (p.empty() || p[0]->kind != Value::Kind::String) return false;
          out += "w-";
          // The prefix is already in out at this point, so the caller has to drop what was
          // appended when the result is false. For "decline" the general form then supplies
          // "w-decline"; for "bad" it fails too, and the whole pattern declines.
          if (p[0]->string == "decline" || p[0]->string == "bad") return false;
          out += p[0]->string;
          if (!n.empty()) out += '+';
          return true;
        });
    auto parsed = parse_resource(ftl);
    // A non-fatal check is used because the fatal ones return from the function, which a
    // constructor does not allow.
    EXPECT_TRUE(parsed.errors.empty()) << ftl;
    resource = std::make_shared<const Resource>(std::move(parsed.resource));
    bundle.add_resource(resource);
  }
};

}  // namespace

TEST(PreparedPattern, AgreesWithTheResolver) {
  Fixture f(
      "text = just text\n"
      "var = a {$x} b {$y}\n"
      "lits = {\"q\\u0041\"} {42} {1.50} {-0}\n"
      "call = {F($x, \"lit\", 3, b: \"2\", a: 1.0)}\n"
      "none = x {NONE()} y\n"
      "fail = x {FAIL()} y\n"
      "missing = {$nope}\n"
      "callmissing = {F($nope)}\n"
      "sel = {$x ->\n  [one] One {$y}\n  [two] Two\n *[other] Other {F($x)}\n}\n"
      "numsel = {NUM($x) ->\n  [1] exactly one\n  [1.0] never\n  [one] identifier\n *[other] {$x} items\n}\n"
      "litsel = {\"two\" ->\n  [two] picked\n *[other] not\n}\n"
      "nodefault = {NONE() ->\n  [a] A\n *[b] B\n}\n"
      "nested = {$x ->\n  [a] {$y ->\n    [b] AB\n   *[c] AC {$y}\n  }\n *[z] Z\n}\n"
      "failsel = {FAIL() ->\n *[a] A\n}\n"
      "write = <{W($x)}|{W(7)}|{W($y, k: 1)}>\n"
      "writesel = {W($x) ->\n  [w-one] One\n  [w-decline] Declined\n  [1] never\n *[other] Other {W($y)}\n}\n"
      "writemissing = {W($nope)}\n"
      "unknownfn = {NOPE($x)}\n"
      "msgref = {text}\n"
      "inner = {{$x}}\n"
      "-term = T\n"
      "termref = {-term}\n");
  // The flag tells whether the pattern can be prepared at all, which depends on its structure and
  // not on arguments. An unknown function, a message or term reference and a nested placeable are
  // refused up front; a missing variable or a failing function is found only while formatting.
  struct Case {
    const char* id;
    bool prepared;
  } cases[] = {
      {"var", true},        {"lits", true},     {"call", true},      {"none", true},       {"fail", true},
      {"missing", true},    {"callmissing", true}, {"sel", true},    {"numsel", true},     {"litsel", true},
      {"nodefault", true},  {"nested", true},   {"failsel", true},   {"unknownfn", false}, {"msgref", false},
      {"inner", false},     {"termref", false}, {"text", true},      {"write", true},      {"writesel", true},
      {"writemissing", true},
  };
  // The sets steer the selects and failures. In nested, x "a" with y "b" gives "AB" and with y "q"
  // gives "AC q", while x "1.0" without y gives "Z" with no error, because the branch that needs y
  // is not taken. "1" as a string and 1 as a number are both present because variant keys can be
  // identifiers or numbers.
  std::vector<Arguments> arg_sets = {
      {},
      {{"x", Value::of_string("one")}, {"y", Value::of_string("Y")}},
      {{"x", Value::of_string("two")}, {"y", Value::of_string("b")}},
      {{"x", Value::of_string("1")}, {"y", Value::of_string("c")}},
      {{"x", Value::of_string("1.0")}},
      {{"x", Value::of_string("a")}, {"y", Value::of_string("b")}},
      {{"x", Value::of_string("a")}, {"y", Value::of_string("q")}},
      {{"x", Value::of_string("7")}, {"y", Value::of_string("")}},
      {{"x", Value::of_string("decline")}, {"y", Value::of_string("decline")}},
      {{"x", Value::of_string("one")}, {"y", Value::of_string("bad")}},
      {{"x", Value::of_string("bad")}, {"y", Value::of_string("z")}},
      {{"x", Value::of_number(1)}, {"y", Value::of_string("z")}},
  };
  for (const Case& k : cases) {
    const Message* m = f.bundle.get_message(k.id);
    ASSERT_TRUE(m && m->value) << k.id;
    auto prepared = prepare_pattern(f.bundle, *m->value);
    EXPECT_EQ(prepared != nullptr, k.prepared) << k.id;
    if (!prepared) continue;
    for (const Arguments& args : arg_sets) {
      std::vector<std::string> errors;
      std::string expected = f.bundle.format_pattern(*m->value, &args, errors);
      std::vector<ArgumentEntry> list;
      for (const auto& [name, v] : args) list.push_back({name, v});
      std::string got;
      bool ok = format_prepared(*prepared, ArgumentList(list), got);
      // Declining has to coincide with errors in both directions: a prepared pattern may neither
      // hide a failure nor give up where the resolver succeeds. The text is compared only on
      // success, as a declined format promises no output.
      EXPECT_EQ(ok, errors.empty()) << k.id << " " << join_errors(errors);
      if (ok) EXPECT_EQ(got, expected) << k.id;
      // The list form of the general resolver agrees with the map form.
      std::vector<std::string> list_errors;
      // Here text and errors have to match even when formatting fails, since both calls go through
      // the resolver and should report alike.
      EXPECT_EQ(f.bundle.format_pattern(*m->value, ArgumentList(list), list_errors), expected) << k.id;
      EXPECT_EQ(list_errors, errors) << k.id;
    }
  }
  // A bundle that isolates placeables is never prepared.
  Fixture iso("m = a {$x} b\n");
  iso.bundle.set_use_isolating(true);
  EXPECT_EQ(prepare_pattern(iso.bundle, *iso.bundle.get_message("m")->value), nullptr);
  // Past the placeable limit the resolver reports, so nothing is prepared.
  std::string many = "big =";
  // The loop includes its upper bound, so the pattern holds kMaxPlaceables + 1 placeables, the
  // smallest number over the limit.
  for (size_t i = 0; i <= kMaxPlaceables; ++i) many += " {$x}";
  Fixture big(many + "\n");
  EXPECT_EQ(prepare_pattern(big.bundle, *big.bundle.get_message("big")->value), nullptr);
}

// A bundle's writer of number literals writes every number literal
// placeable, on both roads; selectors and call arguments still take the
// literal's value, and a literal that the writer declines is an error.
TEST(PreparedPattern, NumberLiteralWriter) {
  Fixture f(
      "lits = <{1000}|{-3.50}|{ 0.0 }>\n"
      "nested = { { 0.0 } }\n"
      "viaref = {1000} {text}\n"
      "text = t\n"
      "arg = {F(1.50)}\n"
      "sel = {1 ->\n  [1] one {7}\n *[other] other\n}\n"
      "decline = a {12} b\n");
  // The writer receives the literal as written in the source, without the blanks around it, so
  // "-3.50" keeps its last zero. For "12" it appends text before declining, which shows that a
  // partial result must not reach the output.
  f.bundle.set_number_literal_writer([](std::string_view literal, std::string& out) {
    if (literal == "12") {
      out += "partial";
      return false;
    }
    out += "#";
    out += literal;
    return true;
  });
  // In arg and in the selector of sel the literal is a value, so F sees 1.5 and key 1 matches
  // without the "#" of the writer; the 7 inside the chosen variant is a placeable and does get it.
  // A declined literal falls back to its plain text with one error, "a 12 b", and keeps the
  // pattern from being prepared.
  struct Case {
    const char* id;
    const char* text;
    bool prepared;
    size_t errors;
  } cases[] = {
      {"lits", "<#1000|#-3.50|#0.0>", true, 0}, {"nested", "#0.0", false, 0}, {"viaref", "#1000 t", false, 0},
      {"arg", "F(1.5,;)", true, 0},             {"sel", "one #7", true, 0},
      {"decline", "a 12 b", false, 1},
  };
  for (const Case& k : cases) {
    const Message* m = f.bundle.get_message(k.id);
    ASSERT_TRUE(m && m->value) << k.id;
    std::vector<std::string> errors;
    EXPECT_EQ(f.bundle.format_pattern(*m->value, nullptr, errors), k.text) << k.id;
    EXPECT_EQ(errors.size(), k.errors) << k.id;
    auto prepared = prepare_pattern(f.bundle, *m->value);
    EXPECT_EQ(prepared != nullptr, k.prepared) << k.id;
    if (!prepared) continue;
    std::string got;
    // An empty argument list is enough, as none of these patterns uses a variable.
    EXPECT_TRUE(format_prepared(*prepared, ArgumentList{}, got)) << k.id;
    EXPECT_EQ(got, k.text) << k.id;
  }
  // Without a writer a literal writes its value's shortest text.
  Fixture plain("lits = {1000} {-3.50} {0.0}\n");
  std::vector<std::string> errors;
  // The source spelling is lost on this road: "-3.50" comes out as "-3.5" and "0.0" as "0".
  EXPECT_EQ(plain.bundle.format_pattern(*plain.bundle.get_message("lits")->value, nullptr, errors), "1000 -3.5 0");
}

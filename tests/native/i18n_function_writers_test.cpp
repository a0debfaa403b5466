// The in-place forms of the message functions against the functions
// themselves, as a compiled bundle registers both: for every call of a
// table, a form that takes the call writes exactly the text of the
// function's string value, and a call the function refuses is never taken.
#include <gtest/gtest.h>

#include "fluent/resolver.h"
#include "i18n/compiled_catalog.h"
#include "locale/locale_id.h"

using nv::fluent::NamedValues;
using nv::fluent::Value;

namespace {

// One row of the table. The arguments are held by value, because the function takes the vector
// itself while the writer takes pointers into it.
struct Call {
  const char* function;
  std::vector<Value> positional;
  NamedValues named;
};

Value s(const char* text) { return Value::of_string(text); }

}  // namespace

TEST(MessageFunctionWriters, AgreeWithTheFunctions) {
  // The loop looks both forms of a function up by name in this one bundle, so they share the same
  // locale and formats.
  nv::fluent::Bundle bundle(nv::fluent::LanguageIdentifier{"en", "", "", {}});
  nv::i18n::FormatRegistrySpec formats;
  // "plain" is the one number profile registered here, so the rows that name "other" ask for a
  // profile the registry lacks.
  formats.number["plain"] = {};
  auto id = nv::locale::parse_locale("en").value();
  ASSERT_TRUE(nv::i18n::build_verification_bundle(bundle, id, "F", formats));
  // Same layout as make_slot_marker gives: 32 hex digits for 16 random bytes, then the 64 hex
  // digits of a SHA-256, so 13 + 32 + 1 + 64 + 2 = 112 characters.
  const std::string marker = "__NUVIO_SLOT_" + std::string(32, 'a') + "_" + std::string(64, 'b') + "__";
  // Two key and text pairs. The rows below probe them with 0, 1.5 against the key 1.50, -0, and 2,
  // which has no pair.
  const std::string exact = "0:exact-zero,1.50:exact-one-fifty";
  std::vector<Call> calls = {
      {"NUVIO_TEXT", {s("Ada")}, {}},
      {"NUVIO_TEXT", {s("")}, {}},
      {"NUVIO_TEXT", {s("caf\xC3\xA9 \xE2\x82\xAC")}, {}},
      {"NUVIO_TEXT", {s("line\xE2\x80\xA8sep")}, {}},
      {"NUVIO_TEXT", {s("a\nb")}, {}},
      {"NUVIO_TEXT", {s("a\xE2\x80\x8F")}, {}},
      {"NUVIO_TEXT", {s("a\xC2\x85")}, {}},
      {"NUVIO_TEXT", {Value::of_number(2.5)}, {}},
      {"NUVIO_TEXT", {}, {}},
      {"NUVIO_TEXT", {s("x")}, {{"k", s("v")}}},
      {"SLOT", {Value::of_string(marker)}, {}},
      {"SLOT", {s("__NUVIO_SLOT__")}, {}},
      {"SLOT", {s("no marker")}, {}},
      {"SLOT", {Value::of_number(1)}, {}},
      {"SLOT", {Value::of_string(marker)}, {{"k", s("v")}}},
      {"NUMBER", {s("1234567")}, {{"profile", s("plain")}}},
      {"NUMBER", {s("-0.50")}, {{"profile", s("plain")}}},
      {"NUMBER", {s("x")}, {{"profile", s("plain")}}},
      {"NUMBER", {s("1")}, {{"profile", s("other")}}},
      {"NUMBER", {s("1")}, {}},
      {"NUMBER", {s("1")}, {{"profile", s("plain")}, {"style", s("x")}}},
      {"NUMBER", {Value::of_number(3)}, {{"profile", s("plain")}}},
      {"NUMBER", {s("1")}, {{"profile", Value::of_number(1)}}},
      {"NUVIO_PLURAL", {s("1")}, {}},
      {"NUVIO_PLURAL", {s("0")}, {{"exact", Value::of_string(exact)}}},
      {"NUVIO_PLURAL", {s("1.5")}, {{"exact", Value::of_string(exact)}}},
      {"NUVIO_PLURAL", {s("-0")}, {{"exact", Value::of_string(exact)}}},
      {"NUVIO_PLURAL", {s("2")}, {{"exact", Value::of_string(exact)}}},
      {"NUVIO_PLURAL", {s("2")}, {{"exact", s("bad")}}},
      {"NUVIO_PLURAL", {s("3")}, {{"mode", s("ordinal")}}},
      {"NUVIO_PLURAL", {s("3")}, {{"mode", s("other")}}},
      {"NUVIO_PLURAL", {s("1")}, {{"exact", s("1:first")}, {"exact", s("1:second")}}},
      {"NUVIO_PLURAL", {s("1")}, {{"type", s("x")}}},
      {"NUVIO_PLURAL", {s("1.")}, {}},
      {"NUVIO_PLURAL", {Value::of_number(1)}, {}},
      {"NUVIO_PLURAL", {}, {}},
  };
  for (const Call& c : calls) {
    const nv::fluent::Function* fn = bundle.get_function(c.function);
    const nv::fluent::FunctionWriter* writer = bundle.get_function_writer(c.function);
    ASSERT_TRUE(fn && writer) << c.function;
    Value expected = (*fn)(c.positional, c.named);
    // The pointers refer to c.positional, which must stay unchanged until the writer has run.
    std::vector<const Value*> ptrs;
    for (const Value& v : c.positional) ptrs.push_back(&v);
    // The leading "<" shows that a writer appends: for "Ada" the result must be "<Ada", so one
    // that cleared or overwrote the buffer would fail.
    std::string out = "<";
    bool taken = (*writer)(std::span<const Value* const>(ptrs.data(), ptrs.size()), c.named, out);
    std::string what = std::string(c.function) + "(" +
                       (c.positional.empty() ? "" : nv::fluent::value_text(c.positional[0]).value_or("?")) + ")";
    // Three outcomes are possible. An error must not be taken, and a taken call must match the
    // string value. A call that is refused although the function has a value passes unchecked,
    // since a writer may decline.
    if (expected.kind == Value::Kind::Error) {
      EXPECT_FALSE(taken) << what;
    } else if (taken) {
      ASSERT_EQ(expected.kind, Value::Kind::String) << what;
      EXPECT_EQ(out, "<" + expected.string) << what;
    }
  }
  // The usual calls are taken in place.
  for (size_t i : {0u, 10u, 15u, 24u}) {
    // The numbers are positions in the table: 0 is the text "Ada", 10 the full marker, 15 the
    // number 1234567 and 24 the plural of 0 with exact texts. New rows belong at the end, or these
    // must be renumbered.
    const Call& c = calls[i];
    std::vector<const Value*> ptrs;
    for (const Value& v : c.positional) ptrs.push_back(&v);
    std::string out;
    EXPECT_TRUE((*bundle.get_function_writer(c.function))(std::span<const Value* const>(ptrs.data(), ptrs.size()),
                                                           c.named, out))
        << c.function;
  }
}

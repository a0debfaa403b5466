// Message and rich resolution over a hand-made catalog view: the check
// order of resolve_message, the rich steps with a replaceable random
// source, and split_rich_segments.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "base/digest.h"
#include "fluent/parser.h"
#include "fluent/resolver.h"
#include "i18n/resolve.h"

using namespace nv::i18n;

namespace {

// A catalog built by hand that owns all a CatalogView refers to: the manifest, the texts, their
// joined form and the compiled bundles. Add bundles and outputs first and take the view
// afterwards.
struct TestCatalog {
  Manifest manifest;
  StringMap artifacts;
  std::string sources;
  // The transparent comparison lets find_bundle search with a string_view without building a
  // string.
  std::map<std::string, std::unique_ptr<nv::fluent::Bundle>, std::less<>> bundles;

  // Stores the text, compiles it and rebuilds the joined sources. Using a key again replaces both
  // its text and its bundle, which later tests rely on.
  void add_bundle(const std::string& key, const std::string& ftl) {
    artifacts[key] = ftl;
    auto b = std::make_unique<nv::fluent::Bundle>(nv::fluent::LanguageIdentifier{"en", "", "", {}});
    // Fluent otherwise wraps each placeable in invisible isolation marks, and the exact texts
    // expected below would not match.
    b->set_use_isolating(false);
    // Returns the marker unchanged, so that it lands in the formatted text where the rich steps
    // can find it. Named arguments, a missing argument or a non-string give an error value.
    b->add_function("SLOT", [](const std::vector<nv::fluent::Value>& p, const nv::fluent::NamedValues& n) {
      if (p.empty() || !n.empty() || p[0].kind != nv::fluent::Value::Kind::String) return nv::fluent::Value::error();
      return nv::fluent::Value::of_string(p[0].string);
    });
    auto parsed = nv::fluent::parse_resource(ftl);
    // A typing error in a test's Fluent text shows up here and not as a puzzling resolution
    // failure later.
    EXPECT_TRUE(parsed.errors.empty()) << ftl;
    b->add_resource(std::make_shared<const nv::fluent::Resource>(std::move(parsed.resource)));
    bundles[key] = std::move(b);
    // Rebuilt from scratch in key order, so a replaced text leaves nothing behind. Slot markers
    // are tested for collisions against this text.
    sources.clear();
    for (const auto& [k, t] : artifacts) {
      if (!sources.empty()) sources += '\n';
      sources += t;
    }
  }
  // Locale and bundle are separate arguments so that fallback can be modelled: "en-GB" pointing to
  // bundle "en" is an output served from another locale.
  void add_output(const std::string& locale, const std::string& output, const std::string& bundle,
                  const std::string& internal, StringMap contract) {
    ManifestEntry e;
    e.owner = "app";
    e.owner_source_locale = "en";
    e.bundle_locale = bundle;
    e.internal_id = internal;
    e.contract = std::move(contract);
    e.selected_layer = "base";
    e.selected_path = "app/en.ftl";
    manifest[locale][output] = std::move(e);
  }
  // The joined sources are set at the time of the call, so a bundle added later needs a new view.
  CatalogView view() const {
    CatalogView v;
    v.revision = "R";
    v.formats_revision = "F";
    v.manifest = &manifest;
    v.artifacts = &artifacts;
    v.artifact_sources = sources;
    // The context is this object's address, so the catalog must neither move nor die while the
    // view is in use.
    v.bundle_ctx = this;
    v.find_bundle = [](const void* ctx, std::string_view key) -> const nv::fluent::Bundle* {
      const auto& m = static_cast<const TestCatalog*>(ctx)->bundles;
      auto it = m.find(key);
      // Null for an unknown key is what leads to the I18N_ARTIFACT_BUNDLE error.
      return it == m.end() ? nullptr : it->second.get();
    };
    return v;
  }
};

// Besides the good messages it holds entries that each fail at a different step: a bundle that
// does not exist, a message that is absent, one with only an attribute, and one that calls an
// unregistered function.
TestCatalog sample() {
  TestCatalog c;
  c.add_bundle("en",
               "plain = Hello\n"
               "two = {$a} and {$b}\n"
               "typed = {$v}\n"
               "link = Read {SLOT($link)} now\n"
               "pair = {SLOT($a)}{SLOT($b)}\n"
               "swap = {SLOT($b)} then {SLOT($a)}\n"
               "choose = {$n ->\n  [one] just text\n *[other] go {SLOT($link)}\n}\n"
               "broken = {MISSING()}\n"
               "novalue =\n    .a = x\n");
  c.add_bundle("de", "plain = Hallo\n");
  c.add_output("en", "plain", "en", "plain", {});
  c.add_output("en-GB", "plain", "en", "plain", {});
  c.add_output("en", "two", "en", "two", {{"a", "str"}, {"b", "int"}});
  // One message under seven contract types, so that the rows differ only in the type rule applied
  // to $v.
  for (const char* t : {"str", "int", "Decimal", "datetime", "scalar", "Slot", "float"})
    c.add_output("en", std::string("t_") + t, "en", "typed", {{"v", t}});
  c.add_output("en", "link", "en", "link", {{"link", "Slot"}});
  c.add_output("en", "pair", "en", "pair", {{"a", "Slot"}, {"b", "Slot"}});
  c.add_output("en", "swap", "en", "swap", {{"a", "Slot"}, {"b", "Slot"}});
  c.add_output("en", "choose", "en", "choose", {{"link", "Slot"}, {"n", "str"}});
  c.add_output("en", "broken", "en", "broken", {});
  c.add_output("en", "nobundle", "xx", "plain", {});
  c.add_output("en", "nomessage", "en", "absent", {});
  c.add_output("en", "novalue", "en", "novalue", {});
  // An attribute output is an ordinary entry whose name has a dot; it is found by joining "m" and
  // "title".
  c.add_output("en", "m.title", "en", "plain", {});
  return c;
}

// Goes through the canonical writer so that newlines and quotes in a test value are escaped
// properly.
std::string args1(const char* type, const std::string& value) {
  TaggedArgs m;
  m["v"] = {type, value};
  return write_tagged_args_json(m);
}

}  // namespace

// Many rows carry more than one fault, and the one reported shows which check runs first. A
// missing output wins over broken JSON, a wrong tag over the newline in "1\n", a bidi control over
// a paragraph boundary, and $a is reported before $b.
TEST(ResolveMessage, FailuresInStepOrder) {
  TestCatalog c = sample();
  CatalogView v = c.view();
  struct Case {
    const char* locale;
    const char* id;
    std::string args;
    const char* code;
    const char* message;
  } cases[] = {
      {"fr", "plain", "not json", "I18N_OUTPUT_MISSING", R"(no compiled output "plain" for "fr")"},
      {"EN", "plain", "{}", "I18N_OUTPUT_MISSING", R"(no compiled output "plain" for "EN")"},
      {"en", "plain", "[]", "I18N_ARGUMENT_JSON", "invalid message args: invalid type: sequence, expected a map at line 1 column 1"},
      {"en", "plain", R"({"x":["str","1"]})", "I18N_ARGUMENT_SET", R"(message "plain" expected args {}, got {"x"})"},
      {"en", "two", "{}", "I18N_ARGUMENT_SET", R"(message "two" expected args {"a", "b"}, got {})"},
      {"en", "two", R"({"a":["int","x"],"b":["str","y"]})", "I18N_ARGUMENT_TAG", R"($a expects wire type "str", got "int")"},
      {"en", "t_int", args1("str", "1\n"), "I18N_ARGUMENT_TAG", R"($v expects wire type "int", got "str")"},
      {"en", "t_str", args1("str", "a\xe2\x80\x8f\nb"), "I18N_ARGUMENT_BIDI", "$v contains a prohibited bidi-control character"},
      {"en", "t_str", args1("str", "a\nb"), "I18N_ARGUMENT_PARAGRAPH", "$v contains a paragraph boundary"},
      {"en", "t_int", args1("int", "-0"), "I18N_ARGUMENT_VALUE", "$v has an invalid int wire value"},
      {"en", "t_int", args1("int", "007"), "I18N_ARGUMENT_VALUE", "$v has an invalid int wire value"},
      {"en", "t_Decimal", args1("decimal", "1."), "I18N_ARGUMENT_VALUE", "$v has an invalid Decimal wire value"},
      {"en", "t_Decimal", args1("Decimal", "1"), "I18N_ARGUMENT_TAG", R"($v expects wire type "decimal", got "Decimal")"},
      {"en", "t_scalar", args1("datetime", "2024-05-01T10:00:00Z"), "I18N_ARGUMENT_TAG",
       R"($v expects a safe scalar wire type, got "datetime")"},
      {"en", "t_scalar", args1("int", "01"), "I18N_ARGUMENT_VALUE", "$v has an invalid scalar wire value"},
      {"en", "t_datetime", args1("datetime", "2024-05-01T10:00:00"), "I18N_ARGUMENT_VALUE", "$v has an invalid datetime wire value"},
      {"en", "t_datetime", args1("datetime", "2024-05-01"), "I18N_ARGUMENT_VALUE", "$v has an invalid datetime wire value"},
      {"en", "t_Slot", args1("slot", "__NUVIO_SLOT_x_"), "I18N_ARGUMENT_VALUE", "$v has an invalid Slot wire value"},
      {"en", "t_float", args1("float", "1"), "I18N_ARGUMENT_TYPE_UNSUPPORTED", R"(unsupported source type "float" for $v)"},
      {"en", "nobundle", "{}", "I18N_ARTIFACT_BUNDLE", "manifest points to a missing bundle"},
      {"en", "nomessage", "{}", "I18N_ARTIFACT_MESSAGE", "manifest points to a missing message"},
      {"en", "novalue", "{}", "I18N_ARTIFACT_VALUE", "linked internal message has no value"},
      {"en", "broken", "{}", "I18N_FORMAT", "message format failed: [Unknown function: MISSING()]"},
  };
  for (const auto& k : cases) {
    auto r = resolve_message(v, k.locale, k.id, k.args, std::nullopt);
    ASSERT_FALSE(r.ok()) << k.id << " " << k.args;
    EXPECT_EQ(r.error().code, k.code) << k.id << " " << k.args;
    EXPECT_EQ(r.error().message, k.message) << k.id << " " << k.args;
    // These errors carry a code and a message only; the source position fields must stay empty.
    EXPECT_FALSE(r.error().path || r.error().start || r.error().line || r.error().message_id);
  }
  auto attr = resolve_message(v, "en", "plain", "{}", std::string_view("title"));
  ASSERT_FALSE(attr.ok());
  EXPECT_EQ(attr.error().message, R"(no compiled output "plain.title" for "en")");
  // An empty attribute is not the same as none: the dot is still added, giving "m.".
  auto empty_attr = resolve_message(v, "en", "m", "{}", std::string_view(""));
  EXPECT_EQ(empty_attr.error().message, R"(no compiled output "m." for "en")");
}

// Each value goes through a message that is nothing but {$v}, so the text must equal the wire
// value exactly: "2.50" keeps its zero, "-0" its sign, and the line separator is let through.
TEST(ResolveMessage, ValuesThatPass) {
  TestCatalog c = sample();
  CatalogView v = c.view();
  struct Case {
    const char* id;
    std::string args;
  } cases[] = {
      {"t_str", args1("str", "line\xe2\x80\xa8sep")}, {"t_Decimal", args1("decimal", "-0")},
      {"t_scalar", args1("decimal", "2.50")},         {"t_datetime", args1("datetime", "2024-05-01T10:00:00+02:00")},
      {"t_int", args1("int", "-12")},                 {"t_Slot", args1("slot", "__NUVIO_SLOT__")},
  };
  for (const auto& k : cases) {
    auto r = resolve_message(v, "en", k.id, k.args, std::nullopt);
    ASSERT_TRUE(r.ok()) << k.id << " " << r.error().message;
    EXPECT_EQ(r->text, read_tagged_args(k.args)->at("v").value);
  }
  // The arguments arrive in reverse order and in both forms, and are matched by name.
  auto two = resolve_message(v, "en", "two", R"({"b":["int","2"],"a":{"value":"x\"","type":"str"}})", std::nullopt);
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->text, "x\" and 2");
  EXPECT_FALSE(two->used_fallback);
  EXPECT_EQ(write_resolution_json(two.value()),
            R"({"text":"x\" and 2","requested_locale":"en","selected_locale":"en","owner":"app",)"
            R"("owner_source_locale":"en","selected_layer":"base","selected_path":"app/en.ftl","used_fallback":false})");
  // The entry for "en-GB" points to bundle "en", so the selected locale differs from the requested
  // one and the fallback flag is set.
  auto gb = resolve_message(v, "en-GB", "plain", "{}", std::nullopt);
  ASSERT_TRUE(gb.ok());
  EXPECT_TRUE(gb->used_fallback);
  EXPECT_EQ(gb->selected_locale, "en");
  EXPECT_EQ(gb->requested_locale, "en-GB");
}

TEST(SplitRichSegments, CutsAtMarkers) {
  // Maps each slot name to its marker; short markers are enough because the splitter takes them
  // from this map.
  SlotMap slots{{"a", "<A>"}, {"b", "<B>"}};
  auto seg = [](bool slot, const char* t) { return RichSegment{slot, t}; };
  // A slot may occur more than once, and the two adjacent markers have no empty text segment
  // between them.
  auto r = split_rich_segments("x<B>y<A><A>", slots);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), (std::vector<RichSegment>{seg(false, "x"), seg(true, "b"), seg(false, "y"), seg(true, "a"),
                                                 seg(true, "a")}));
  auto only = split_rich_segments("<A><B>", slots);
  EXPECT_EQ(only.value(), (std::vector<RichSegment>{seg(true, "a"), seg(true, "b")}));
  // With no slots and no text the list is empty; it does not hold one empty segment.
  auto none = split_rich_segments("", {});
  EXPECT_TRUE(none->empty());
  auto text = split_rich_segments("just text", {});
  EXPECT_EQ(text.value(), (std::vector<RichSegment>{seg(false, "just text")}));
  // Every slot in the map has to appear at least once, so leaving out a is an error even though b
  // was found.
  auto missing = split_rich_segments("x<B>", slots);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "I18N_REQUIRED_SLOT_MISSING");
  EXPECT_EQ(missing.error().message, "resolved rich message omitted required Slot $a");
  // The marker of a is a prefix of the marker of b, so both match at position 0.
  SlotMap overlap{{"a", "<X"}, {"b", "<X>"}};
  // Equal starts: the smaller name wins, so b is never cut out.
  EXPECT_EQ(split_rich_segments("<X>", overlap).error().message, "resolved rich message omitted required Slot $b");
}

TEST(RichResolution, MarkersAndSteps) {
  TestCatalog c = sample();
  CatalogView v = c.view();
  std::vector<std::string> seen_args;
  RandomSource os = os_random_bytes;
  auto r = resolve_rich_message(v, "en", "link", "{}", " [ ] ", std::nullopt, os);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "I18N_SLOT_SET");
  EXPECT_EQ(r.error().message, R"(message "link" expected Slots {"link"}, got {})");
  // The names are read as a set, so the repeated "link" counts once.
  auto ok = resolve_rich_message(v, "en", "link", "{}", R"(["link","link"])", std::nullopt, os);
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  EXPECT_EQ(ok.value(),
            R"({"segments":[{"type":"text","value":"Read "},{"type":"slot","name":"link"},{"type":"text","value":" now"}],)"
            R"("requested_locale":"en","selected_locale":"en","owner":"app","owner_source_locale":"en",)"
            R"("selected_layer":"base","selected_path":"app/en.ftl","used_fallback":false})");
  // The order in which the caller lists the slots has no effect; the segments follow the order in
  // the message.
  auto pair = resolve_rich_message(v, "en", "pair", "{}", R"(["b","a"])", std::nullopt, os);
  ASSERT_TRUE(pair.ok());
  EXPECT_NE(pair->find(R"("segments":[{"type":"slot","name":"a"},{"type":"slot","name":"b"}])"), std::string::npos);
  auto swap = resolve_rich_message(v, "en", "swap", "{}", R"(["a","b"])", std::nullopt, os);
  EXPECT_NE(swap->find(R"({"type":"slot","name":"b"},{"type":"text","value":" then "},{"type":"slot","name":"a"})"),
            std::string::npos);
  // With n as "one" the chosen variant has no slot. The catalog entry is valid, but this result
  // lacks a required slot and is refused.
  auto skipped = resolve_rich_message(v, "en", "choose", R"({"n":["str","one"]})", R"(["link"])", std::nullopt, os);
  ASSERT_FALSE(skipped.ok());
  EXPECT_EQ(skipped.error().message, "resolved rich message omitted required Slot $link");
  // Again the first fault wins: output, slot name JSON, slot set, argument JSON, a caller's own
  // value for a slot, then the argument tags. The first row is wrong in all three inputs and still
  // reports the missing output.
  struct Case {
    const char* id;
    const char* args;
    const char* slots;
    const char* code;
  } cases[] = {
      {"nope", "x", "x", "I18N_OUTPUT_MISSING"},
      {"link", "x", "{}", "I18N_SLOT_NAMES_JSON"},
      {"link", "x", R"(["link", 5])", "I18N_SLOT_NAMES_JSON"},
      {"link", "x", R"([] x)", "I18N_SLOT_NAMES_JSON"},
      {"plain", "x", R"(["link"])", "I18N_SLOT_SET"},
      {"link", "x", R"(["link"])", "I18N_ARGUMENT_JSON"},
      {"link", R"({"link":["slot","__NUVIO_SLOT__"]})", R"(["link"])", "I18N_SLOT_ARGUMENT_COLLISION"},
      {"choose", R"({"n":["int","1"]})", R"(["link"])", "I18N_ARGUMENT_TAG"},
  };
  for (const auto& k : cases) {
    auto e = resolve_rich_message(v, "en", k.id, k.args, k.slots, std::nullopt, os);
    ASSERT_FALSE(e.ok()) << k.id << k.slots;
    EXPECT_EQ(e.error().code, k.code) << k.id << k.slots << e.error().message;
  }
  auto plain = resolve_rich_message(v, "en", "plain", "{}", "[]", std::nullopt, os);
  // The literal is 53 characters long and stops inside the next field name, which shows that the
  // text is the one segment. The number must follow any change to the literal.
  EXPECT_EQ(plain->substr(0, 53), R"({"segments":[{"type":"text","value":"Hello"}],"reques)");
}

TEST(RichResolution, RandomSourceFailuresAndCollisions) {
  TestCatalog c = sample();
  int calls = 0;
  // Reports failure with its own text, which must appear at the end of the error message.
  RandomSource failing = [&](uint8_t*, size_t, std::string& error) {
    ++calls;
    error = "no entropy";
    return false;
  };
  auto r = resolve_rich_message(c.view(), "en", "link", "{}", R"(["link"])", std::nullopt, failing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "I18N_RANDOM");
  EXPECT_EQ(r.error().message, "could not create a Slot marker: no entropy");
  // A source that fails is not asked again; only collisions lead to another draw.
  EXPECT_EQ(calls, 1);
  // A constant source whose marker is in the catalog text collides every time.
  uint8_t zero[16] = {};
  // Sixteen zero bytes become 32 zeros, followed by the digest of the slot name. The same bytes
  // therefore give different markers for different slots.
  std::string marker = make_slot_marker(zero, "link");
  EXPECT_EQ(marker.size(), kSlotMarkerLength);
  EXPECT_EQ(marker, "__NUVIO_SLOT_00000000000000000000000000000000_" + nv::sha256_hex("link") + "__");
  // The marker is put in a bundle that the requested message does not use, so the test covers the
  // texts of the whole catalog.
  c.add_bundle("zz", "hold = " + marker + "\n");
  calls = 0;
  RandomSource zeros = [&](uint8_t* out, size_t n, std::string&) {
    ++calls;
    std::memset(out, 0, n);
    return true;
  };
  auto col = resolve_rich_message(c.view(), "en", "link", "{}", R"(["link"])", std::nullopt, zeros);
  ASSERT_FALSE(col.ok());
  EXPECT_EQ(col.error().code, "I18N_SLOT_MARKER_COLLISION");
  EXPECT_EQ(col.error().message, "could not create a collision-free Slot marker");
  // One draw for each attempt, and the attempts stop at 32, so a source that keeps repeating
  // itself cannot loop forever.
  EXPECT_EQ(calls, 32);
  // The marker of a later slot is tested against the earlier slot's marker
  // and the caller's values too: here the scalar value holds it.
  TestCatalog d = sample();
  // The new catalog does not contain this marker, so the collision can come only from the value of
  // $n.
  std::string a_marker = make_slot_marker(zero, "link");
  calls = 0;
  auto in_value = resolve_rich_message(d.view(), "en", "choose", write_tagged_args_json({{"n", {"str", a_marker}}}),
                                       R"(["link"])", std::nullopt, zeros);
  EXPECT_EQ(in_value.error().code, "I18N_SLOT_MARKER_COLLISION");
  // Collides once, then a fresh draw passes.
  calls = 0;
  // The first draw is all zeros, which collides with the text held in c; the second is all ones
  // and is accepted, hence two calls.
  RandomSource once = [&](uint8_t* out, size_t n, std::string&) {
    std::memset(out, calls++ == 0 ? 0 : 1, n);
    return true;
  };
  auto second = resolve_rich_message(c.view(), "en", "link", "{}", R"(["link"])", std::nullopt, once);
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_EQ(calls, 2);
}

// Two honest 16-byte draws are equal with a chance of 1 in 2^128, so a failure here means that the
// source is broken.
TEST(RichResolution, OsRandomBytesDiffer) {
  uint8_t a[16], b[16];
  std::string e;
  ASSERT_TRUE(os_random_bytes(a, 16, e));
  ASSERT_TRUE(os_random_bytes(b, 16, e));
  EXPECT_NE(std::memcmp(a, b, 16), 0);
}

// The output index with the arguments read in place must give exactly what
// the map-based steps give, for every input: the same text and fields, or
// the same first failure.
TEST(ResolveMessage, IndexedRoadAgreesWithMaps) {
  TestCatalog c = sample();
  // Replaces the "en" bundle, which is why the sample's messages are repeated before the new ones.
  c.add_bundle("en",
               "plain = Hello\n"
               "two = {$a} and {$b}\n"
               "typed = {$v}\n"
               "link = Read {SLOT($link)} now\n"
               "pair = {SLOT($a)}{SLOT($b)}\n"
               "swap = {SLOT($b)} then {SLOT($a)}\n"
               "choose = {$n ->\n  [one] just text\n *[other] go {SLOT($link)}\n}\n"
               "broken = {MISSING()}\n"
               "novalue =\n    .a = x\n"
               "lit = {\"quoted\"} text\n"
               "many = {$a}{$b}{$c}{$d}{$e}{$f}\n");
  // Six arguments, more than any message of the sample takes.
  StringMap six;
  for (const char* n : {"a", "b", "c", "d", "e", "f"}) six[n] = "str";
  c.add_output("en", "many", "en", "many", six);
  c.add_output("en", "lit", "en", "lit", {});
  CatalogView maps = c.view();
  // The two views differ only in the index pointer, so any difference in results comes from the
  // road taken. The index must outlive the view that points to it.
  OutputIndex index(maps);
  CatalogView indexed = maps;
  indexed.index = &index;
  struct Case {
    const char* locale;
    const char* id;
    std::string args;
    // No value and an empty string are different requests, and both occur below.
    std::optional<std::string_view> attribute = std::nullopt;
  };
  // Covers spacing, order, both argument forms, escapes, repeated names, broken UTF-8, control
  // characters and malformed arrays. The two roads must agree even on which error comes first.
  std::vector<Case> cases = {
      {"en", "plain", "{}"},
      {"en", "plain", " { } "},
      {"en", "plain", "{}x"},
      {"en", "plain", "not json"},
      {"fr", "plain", "{}"},
      {"EN", "plain", "{}"},
      {"en-GB", "plain", "{}"},
      {"en", "m", "{}", std::string_view("title")},
      {"en", "m", "{}", std::string_view("")},
      {"en", "plain", "{}", std::string_view("title")},
      {"en", "lit", "{}"},
      {"en", "two", R"({"a":["str","x"],"b":["int","5"]})"},
      {"en", "two", R"({"b":["int","5"],"a":["str","x"]})"},
      {"en", "two", R"( { "a" : { "type" : "str" , "value" : "x" } , "b" : [ "int" , "5" ] } )"},
      {"en", "two", R"({"a":{"value":"x","type":"str"},"b":["int","5"]})"},
      {"en", "two", R"({"a":["str","x\u0041\n"],"b":["int","5"]})"},
      {"en", "two", R"({"a":["str","x"],"a":["str","y"],"b":["int","5"]})"},
      {"en", "two", R"({"a":["str","x"],"b":["int","5"],"b":["int","6"]})"},
      {"en", "two", R"({"a":["str","é\u00e9"],"b":["int","5"]})"},
      {"en", "two", "{\"a\":[\"str\",\"\xff\"],\"b\":[\"int\",\"5\"]}"},
      {"en", "two", "{\"a\":[\"str\",\"\xe2\x80\x8f\"],\"b\":[\"int\",\"5\"]}"},
      {"en", "two", "{\"a\":[\"str\",\"a\tb\"],\"b\":[\"int\",\"5\"]}"},
      {"en", "two", R"({"a":["str","x"],"b":["int","05"]})"},
      {"en", "two", R"({"a":["str","x"],"b":["int"]})"},
      {"en", "two", R"({"a":["str","x"],"b":["int","5","6"]})"},
      {"en", "two", R"({"a":["str","x"],"b":{"type":"int","value":"5","kind":"x"}})"},
      {"en", "two", R"({"a":["str","x"],"b":["int",5]})"},
      {"en", "two", R"({"a":["str","x"],"b":["int","5"],})"},
      {"en", "two", R"({"a":["str","x"]})"},
      {"en", "two", R"({"a":["str","x"],"b":["int","5"],"c":["str","z"]})"},
      {"en", "many", R"({"a":["str","1"],"b":["str","2"],"c":["str","3"],"d":["str","4"],"e":["str","5"],"f":["str","6"]})"},
      {"en", "t_scalar", args1("decimal", "2.50")},
      {"en", "t_scalar", args1("datetime", "2024-05-01T10:00:00Z")},
      {"en", "t_datetime", args1("datetime", "2024-05-01T10:00:00+02:00")},
      {"en", "t_float", args1("float", "1")},
      {"en", "t_Slot", args1("slot", "__NUVIO_SLOT_x__")},
      {"en", "nobundle", "{}"},
      {"en", "nomessage", "{}"},
      {"en", "novalue", "{}"},
      {"en", "broken", "{}"},
  };
  // Builds {"0":["str","v"],"1":...} up to "16", seventeen arguments for a message that takes
  // none, so both roads must refuse the set with the same text.
  std::string seventeen = "{";
  for (int i = 0; i < 17; ++i) seventeen += (i ? ",\"" : "\"") + std::to_string(i) + "\":[\"str\",\"v\"]";
  cases.push_back({"en", "plain", seventeen + "}"});
  for (const Case& k : cases) {
    auto a = resolve_message(maps, k.locale, k.id, k.args, k.attribute);
    auto b = resolve_message(indexed, k.locale, k.id, k.args, k.attribute);
    // Has to stop the test on a mismatch, since the code below reads both results as the same
    // kind.
    ASSERT_EQ(a.ok(), b.ok()) << k.id << " " << k.args;
    if (!a.ok()) {
      EXPECT_EQ(a.error().code, b.error().code) << k.id << " " << k.args;
      EXPECT_EQ(a.error().message, b.error().message) << k.id << " " << k.args;
      continue;
    }
    EXPECT_EQ(write_resolution_json(a.value()), write_resolution_json(b.value())) << k.id << " " << k.args;
    // The borrowed form is compared only where the first two succeed, and must give the same text.
    auto borrowed = resolve_message_borrowed(indexed, k.locale, k.id, k.args, k.attribute);
    EXPECT_EQ(borrowed->text_view(), a->text);
  }

  // Rich resolution: a counting source gives the same bytes whether they
  // are drawn per slot or all at once.
  uint8_t counter = 0;
  // Hands out consecutive bytes, so two draws of 16 and one draw of 32 both yield 0 to 31.
  RandomSource counting = [&](uint8_t* out, size_t n, std::string&) {
    for (size_t i = 0; i < n; ++i) out[i] = counter++;
    return true;
  };
  struct RichCase {
    const char* id;
    std::string args;
    std::string slots;
  };
  std::vector<RichCase> rich = {
      {"link", "{}", R"(["link"])"},
      {"pair", "{}", R"(["b","a","a"])"},
      {"pair", "{}", R"( [ "a" , "b" ] )"},
      {"pair", "{}", R"(["a"])"},
      {"pair", "{}", R"(["a","b"]x)"},
      {"pair", "{}", R"(["a","\u0062"])"},
      {"swap", "{}", R"(["a","b"])"},
      {"choose", R"({"n":["str","one"]})", R"(["link"])"},
      {"choose", R"({"n":["str","two"]})", R"(["link"])"},
      {"choose", R"({"n":["int","1"]})", R"(["link"])"},
      {"choose", R"({"n":["str","x"],"link":["slot","__NUVIO_SLOT___"]})", R"(["link"])"},
      {"choose", "[]", R"(["link"])"},
      {"plain", "{}", "[]"},
      {"plain", "{}", R"(["x"])"},
  };
  for (const RichCase& k : rich) {
    counter = 0;
    auto a = resolve_rich_message(maps, "en", k.id, k.args, k.slots, std::nullopt, counting);
    // Without this reset the second road would start from the bytes the first one left off at, and
    // the two would not get the same markers.
    counter = 0;
    auto b = resolve_rich_message(indexed, "en", k.id, k.args, k.slots, std::nullopt, counting);
    ASSERT_EQ(a.ok(), b.ok()) << k.id << " " << k.args << " " << k.slots;
    if (a.ok()) {
      EXPECT_EQ(a.value(), b.value()) << k.id;
    } else {
      EXPECT_EQ(a.error().code, b.error().code) << k.id << " " << k.slots;
      EXPECT_EQ(a.error().message, b.error().message) << k.id << " " << k.slots;
    }
  }
  // A failing source fails on the first draw on both roads; with two slots
  // the indexed road asks once for both and then once for the first.
  int calls = 0;
  RandomSource failing = [&](uint8_t*, size_t, std::string& error) {
    ++calls;
    error = "no entropy";
    return false;
  };
  // One slot takes one call. Two slots take two, the batch and then the single retry, so the total
  // is three.
  for (const char* id : {"link", "pair"}) {
    auto r = resolve_rich_message(indexed, "en", id, "{}", id == std::string("link") ? R"(["link"])" : R"(["a","b"])",
                                  std::nullopt, failing);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "could not create a Slot marker: no entropy");
  }
  EXPECT_EQ(calls, 3);
  // A constant source whose marker the catalog text holds collides 32 times.
  uint8_t zero[16] = {};
  // The "x" in front puts the marker inside a longer word, so it is found only by a substring
  // search.
  c.add_bundle("zz", "hold = x" + make_slot_marker(zero, "a") + "\n");
  // A new index is needed, since the earlier one was built before this bundle was added.
  OutputIndex held(c.view());
  CatalogView held_view = c.view();
  held_view.index = &held;
  calls = 0;
  RandomSource zeros = [&](uint8_t* out, size_t n, std::string&) {
    ++calls;
    std::memset(out, 0, n);
    return true;
  };
  // The first call asks for the bytes of both slots at once. The marker for a collides, and 31
  // single draws follow before the limit is reached; b is never settled.
  auto col = resolve_rich_message(held_view, "en", "pair", "{}", R"(["a","b"])", std::nullopt, zeros);
  ASSERT_FALSE(col.ok());
  EXPECT_EQ(col.error().code, "I18N_SLOT_MARKER_COLLISION");
  EXPECT_EQ(calls, 32);  // the first candidate came with the batch
}

// An output's value pattern is looked through when the output is first
// looked up, once, whichever thread asks first; every thread then reads the
// same fields, equal to an index whose outputs were all looked up in turn.
TEST(ResolveMessage, OutputsLookedThroughOnceAcrossThreads) {
  // Two indexes are built over one view. One is read from this thread alone and the other is
  // shared by eight threads, and their outputs must end up equal.
  TestCatalog c = sample();
  std::string many;
  // The remainder by 3 picks the kind of message: a single line of text, text with a placeable, or
  // text over two lines. Only the middle kind declares an argument.
  for (int i = 0; i < 200; ++i) {
    std::string id = "m" + std::to_string(i);
    many += id + (i % 3 == 0 ? " = text " + std::to_string(i) + "\n" : i % 3 == 1 ? " = a {$a} b\n" : " = x\n  y\n");
    c.add_output("de", id, "de", id, i % 3 == 1 ? StringMap{{"a", "str"}} : StringMap{});
  }
  // Must come before the view is taken, so that the view carries the new text.
  c.add_bundle("de", many);
  CatalogView view = c.view();
  OutputIndex serial(view);
  OutputIndex shared(view);
  ASSERT_EQ(serial.size(), shared.size());
  // The keys are copied into strings before the threads start and are only read after that.
  std::vector<std::pair<std::string, std::string>> keys;
  for (size_t i = 0; i < serial.size(); ++i) {
    const IndexedOutput& o = serial.at(i);
    keys.emplace_back(o.locale, o.output_id);
  }
  // Each thread appends to its own inner vector, and the outer one is never resized, so no lock is
  // needed.
  std::vector<std::vector<const IndexedOutput*>> seen(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t) {
    // The thread number is captured by value because the loop changes it. Everything else is
    // captured by reference and must live until the joins.
    threads.emplace_back([&, t] {
      for (size_t k = 0; k < keys.size(); ++k) {
        // Thread 0 steps by 1, thread 1 by 3, thread 2 by 5 and so on, so different threads are
        // the first to reach different outputs.
        const auto& [locale, id] = keys[(k * (2 * t + 1)) % keys.size()];
        // Undoes the join of message and attribute: "m.title" becomes "m" with "title". An id
        // without a dot passes a null attribute pointer.
        size_t dot = id.find('.');
        std::string_view attribute = dot == std::string::npos ? std::string_view() : std::string_view(id).substr(dot + 1);
        seen[t].push_back(shared.find(locale, std::string_view(id).substr(0, dot),
                                      dot == std::string::npos ? nullptr : &attribute));
      }
    });
  }
  // All threads must finish before their results or the index fields are read.
  for (auto& t : threads) t.join();
  for (size_t t = 1; t < seen.size(); ++t)
    for (size_t k = 0; k < keys.size(); ++k) ASSERT_NE(seen[t][k], nullptr) << keys[k].second;
  for (size_t i = 0; i < serial.size(); ++i) {
    const IndexedOutput& a = serial.at(i);
    const IndexedOutput& b = shared.at(i);
    EXPECT_EQ(a.text_only, b.text_only) << a.output_id;
    EXPECT_EQ(a.text, b.text) << a.output_id;
    // Each index makes its own prepared object, so only whether there is one can be compared, not
    // the pointers.
    EXPECT_EQ(static_cast<bool>(a.prepared), static_cast<bool>(b.prepared)) << a.output_id;
    EXPECT_EQ(a.flat, b.flat) << a.output_id;
    EXPECT_EQ(a.flat_pieces.size(), b.flat_pieces.size()) << a.output_id;
  }
  // The outputs as first made: text, placeables, text of several lines.
  const IndexedOutput* t0 = shared.find("de", "m0", nullptr);
  const IndexedOutput* t1 = shared.find("de", "m1", nullptr);
  const IndexedOutput* t2 = shared.find("de", "m2", nullptr);
  ASSERT_TRUE(t0 && t1 && t2);
  EXPECT_TRUE(t0->text_only);
  EXPECT_EQ(t0->text, "text 0");
  EXPECT_FALSE(t1->text_only);
  EXPECT_TRUE(t1->prepared);
  EXPECT_TRUE(t2->text_only);
  // Fluent removes the common indent of continuation lines, so "x" followed by an indented "y"
  // becomes "x\ny".
  EXPECT_EQ(t2->text, "x\ny");
  // A second lookup returns the same object, which shows that the prepared form is kept and not
  // made again.
  EXPECT_EQ(shared.find("de", "m1", nullptr)->prepared.get(), t1->prepared.get());
}

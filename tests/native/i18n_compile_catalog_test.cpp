// The custom message functions of compiled bundles, the read-back checks
// of a compile result, and the string-literal and lowering helpers.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "base/digest.h"
#include "i18n/compile/bundle_literals.h"
#include "i18n/compile/compile_driver.h"
#include "i18n/compile/internal_ids.h"
#include "i18n/compiled_catalog.h"
#include "i18n/result.h"

using namespace nv::i18n;
using nv::fluent::Value;

namespace {

// Drives compile results through their written form and back into a catalog that can format
// messages. Most catalog tests fill a CompileResult by hand, set its revision last because that
// digest covers the other contents, write it as JSON text or as a seal, and compare the catalog,
// revision or error code that comes back. The plain writer and compile_result_revision serve as
// the reference for the sealed, shared and digested-in-pieces routes. Other tests run a whole
// compile request through run_catalog_compile and a SourceCache, or call the text, number, literal
// and id helpers directly. The fixtures hold no shared state, so each test can run alone.
const std::string kOpen = "\xE2\x81\xA8";
// Closes the isolate that U+2068 above opens. Expected texts are built with both marks as raw
// UTF-8, so a missing or doubled mark fails the byte comparison.
const std::string kClose = "\xE2\x81\xA9";

Value str(std::string s) { return Value::of_string(std::move(s)); }

// The message functions report bad input as a value of kind Error rather than by throwing, so the
// tests look at the kind and not at the string.
bool is_error(const Value& v) { return v.kind == Value::Kind::Error; }

// A compile result for one artifact and optional manifest entry, with its
// revisions recomputed.
CompileResult one_artifact(std::string key, std::string text) {
  CompileResult r;
  r.artifacts.emplace(std::move(key), std::move(text));
  // An empty registry spec is compiled so that the registry and its revision agree. The result's
  // own revision stays empty here: a caller fills it in after its last change, or goes through
  // build_error or a seal.
  auto f = compile_format_profiles(FormatRegistrySpec{});
  r.formats = f.value().registry;
  r.formats_revision = f.value().formats_revision;
  return r;
}

// Fills the ownership fields that the read-back demands. The definition covers bytes 0 to 1
// because an empty span is refused, and contract and interface both stay empty, which counts as
// agreement. The bundle and id need not exist, so tests can point an entry at nothing.
ManifestEntry entry(std::string bundle, std::string id) {
  ManifestEntry e;
  e.owner = "app";
  e.owner_source_locale = "en";
  e.definition_path = "en.ftl";
  e.definition_start = 0;
  e.definition_end = 1;
  e.bundle_locale = std::move(bundle);
  e.internal_id = std::move(id);
  e.selected_layer = "base";
  e.selected_path = "en.ftl";
  return e;
}

std::string build_error(CompileResult r) {
  // The result is taken by value, so the fresh revision lands in a copy. Without this step a
  // result edited by a test would stop at the revision check and the fault under test would not be
  // reached.
  r.revision = compile_result_revision(r);
  auto c = build_compiled_catalog(write_compile_result(r));
  if (c) return "ok";
  return c.error().code + ": " + c.error().message;
}

// The same through a seal (the text is the same).
std::string sealed_build_error(const CompileResult& r) {
  // No revision is set first: sealing digests the contents itself and pays no heed to the field,
  // so the caller's result can stay const.
  auto c = build_compiled_catalog(seal_compile_result(r));
  if (c) return "ok";
  return c.error().code + ": " + c.error().message;
}

}  // namespace

// One positional string or number and no named argument gives the text between the isolate marks.
// Paragraph breaks are refused because a paragraph's end also ends an open isolate, which would
// leave the closing mark without its partner; a direction mark within the text is refused too.
TEST(CompiledFunctions, NuvioText) {
  EXPECT_EQ(nuvio_text_function({str("abc")}, {}).string, kOpen + "abc" + kClose);
  EXPECT_EQ(nuvio_text_function({Value::of_number(2)}, {}).string, kOpen + "2" + kClose);
  EXPECT_TRUE(is_error(nuvio_text_function({str("a\xE2\x80\x8F")}, {})));  // U+200F
  EXPECT_TRUE(is_error(nuvio_text_function({str("a\nb")}, {})));
  EXPECT_TRUE(is_error(nuvio_text_function({str("a\xE2\x80\xA9")}, {})));  // U+2029
  EXPECT_TRUE(is_error(nuvio_text_function({str("a\xC2\x85")}, {})));      // U+0085
  // U+2028 is no paragraph separator: isolated as usual.
  EXPECT_EQ(nuvio_text_function({str("a\xE2\x80\xA8")}, {}).string, kOpen + "a\xE2\x80\xA8" + kClose);
  // The text is acceptable here, so the named argument alone causes the error. The next two cases
  // cover a missing argument and an argument that is already an error, which must not be turned
  // into text.
  EXPECT_TRUE(is_error(nuvio_text_function({str("abc")}, {{"x", str("1")}})));
  EXPECT_TRUE(is_error(nuvio_text_function({}, {})));
  EXPECT_TRUE(is_error(nuvio_text_function({Value::error()}, {})));
}

TEST(CompiledFunctions, Slot) {
  // The shared prefix is not enough. This string ends in one underscore, while both accepted
  // tokens end in two. An accepted token comes back byte for byte with no isolate marks, unlike
  // the text function's result.
  EXPECT_TRUE(is_error(slot_function({str("__NUVIO_SLOT_")}, {})));
  EXPECT_EQ(slot_function({str("__NUVIO_SLOT__")}, {}).string, "__NUVIO_SLOT__");
  EXPECT_EQ(slot_function({str("__NUVIO_SLOT_1_2__")}, {}).string, "__NUVIO_SLOT_1_2__");
  EXPECT_TRUE(is_error(slot_function({Value::of_number(2)}, {})));
  EXPECT_TRUE(is_error(slot_function({str("__NUVIO_SLOT_1_2__")}, {{"a", str("b")}})));
  EXPECT_TRUE(is_error(slot_function({}, {})));
}

TEST(CompiledFunctions, Number) {
  FormatRegistrySpec formats;
  formats.number.emplace("plain", NumberProfile{});
  // The profile argument is a name looked up in the registry passed in, so it must be present
  // there. A string holding a number is parsed like a number value, and the result carries both
  // the locale's grouping and the isolate marks.
  auto r = number_function(formats, "en", {str("1234.5")}, {{"profile", str("plain")}});
  ASSERT_FALSE(is_error(r));
  EXPECT_EQ(r.string, kOpen + "1,234.5" + kClose);
  EXPECT_EQ(number_function(formats, "en", {Value::of_number(2)}, {{"profile", str("plain")}}).string,
            kOpen + "2" + kClose);
  EXPECT_TRUE(is_error(number_function(formats, "en", {str("1")}, {})));
  // A valid profile does not excuse an extra name: the call takes profile and nothing else. The
  // cases after it keep the arguments in shape and vary the value: an unknown profile, text that
  // is no number, and no value at all.
  EXPECT_TRUE(is_error(number_function(formats, "en", {str("1")}, {{"profile", str("plain")}, {"x", str("y")}})));
  EXPECT_TRUE(is_error(number_function(formats, "en", {str("1")}, {{"profile", str("nope")}})));
  EXPECT_TRUE(is_error(number_function(formats, "en", {str("abc")}, {{"profile", str("plain")}})));
  EXPECT_TRUE(is_error(number_function(formats, "en", {}, {{"profile", str("plain")}})));
}

// Number literal placeables are written as the browser runtime shows them
// (node's Intl.NumberFormat of parseFloat, fraction digits as written).
TEST(CompiledFunctions, NumberLiteralWriter) {
  // 401 nines lie far beyond the largest double, about 1.8e308, so parsing gives infinity and the
  // locale's infinity text is expected.
  const std::string big(401, '9');
  // The value goes through a double, while the count of fraction digits comes from the literal.
  // 9007199254740993 is 2^53 + 1, which no double holds, so it shows as ...992; -007.50 loses its
  // leading zeros but keeps two fraction digits. The count is checked even when the value is
  // infinite: 401 nines with .25 are written as infinity, but with 21 zeros after the point they
  // are declined.
  struct Case {
    std::string locale, literal;
    std::optional<std::string> text;  // nothing: declined
  } cases[] = {
      {"en", "9007199254740993", "9,007,199,254,740,992"},
      {"en", "1.0000000000000001", "1.0000000000000000"},
      {"en", "12345678901234567890", "12,345,678,901,234,567,000"},
      {"en", "-007.50", "-7.50"},
      {"en", "-0", "-0"},
      {"en", "-0.00", "-0.00"},
      {"en", "0.99999999999999999999", "1.00000000000000000000"},
      {"en", "123456789.12345678901", "123,456,789.12345679000"},
      {"en", "10000000000000000000000", "10,000,000,000,000,000,000,000"},
      {"en", big, "\xE2\x88\x9E"},
      {"en", "-" + big, "-\xE2\x88\x9E"},
      {"en", big + ".25", "\xE2\x88\x9E"},  // no fraction digits for an infinity
      {"fi", "-" + big, "\xE2\x88\x92\xE2\x88\x9E"},
      {"ps", "-" + big, "\xE2\x80\x8E-\xE2\x80\x8E\xE2\x88\x9E"},
      {"ar-EG", "-" + big, "\xD8\x9C-\xE2\x88\x9E"},
      {"ar-EG", "-1.5", "\xD8\x9C-\xD9\xA1\xD9\xAB\xD9\xA5"},
      {"dz", big, "\xE0\xBD\x82\xE0\xBE\xB2\xE0\xBD\x84\xE0\xBD\xA6\xE0\xBC\x8B\xE0\xBD\x98\xE0\xBD\xBA\xE0\xBD\x91"},
      {"dz-u-nu-latn", "-" + big, "-\xE2\x88\x9E"},
      // More fraction digits than the browser's Intl takes.
      {"en", "1.000000000000000000001", std::nullopt},
      {"en", "0." + std::string(400, '0') + "1", std::nullopt},
      {"en", big + "." + std::string(21, '0'), std::nullopt},
  };
  for (const Case& c : cases) {
    // Starting from a non-empty string shows that the writer appends to out and leaves what is
    // already there. For a declined literal the content of out is not checked.
    std::string out = "<";
    bool ok = write_number_literal(c.locale, c.literal, out);
    EXPECT_EQ(ok, c.text.has_value()) << c.locale << " " << c.literal;
    if (ok && c.text) EXPECT_EQ(out, "<" + *c.text) << c.locale << " " << c.literal;
  }
}

TEST(CompiledCatalogBuild, SealedDocumentIsThePlainOneWithItsRevision) {
  CompileResult r = one_artifact("de", "a = x\n");
  r.artifacts.emplace("en", "b = \"y\"\n");
  r.manifest["de"].emplace("a", entry("de", "a"));
  SourceMapEntry m;
  m.output = "a";
  m.internal_id = "a";
  m.detail = "d\u00e9";
  r.source_maps.push_back(m);
  CompilerDiagnostic w;
  w.code = "nuvio.i18n.missing-param-type";
  w.message = "x";
  r.diagnostics.push_back(w);
  // A wrong revision is planted on purpose. The sealed writer must put in the digest of the
  // contents, so its text equals the plain writer's only after the field is set properly two lines
  // further down.
  r.revision = "stale";
  std::string sealed = write_sealed_compile_result(r);
  r.revision = compile_result_revision(r);
  EXPECT_EQ(sealed, write_compile_result(r));
  EXPECT_TRUE(build_compiled_catalog(sealed));
  // Read back as a seal, the revision digested while writing is the one of
  // the values read.
  SealedResult seal = seal_compile_result(r);
  EXPECT_EQ(seal.text(), sealed);
  EXPECT_EQ(seal.revision(), r.revision);
  CompileResult back;
  std::string revision;
  nv::json::Error error;
  // The reader hands back the revision it worked out as well as the values, so the comparison that
  // follows tests the digest itself and not a copy of the stored field.
  ASSERT_TRUE(read_sealed_compile_result(seal, back, revision, error));
  EXPECT_EQ(revision, r.revision);
  EXPECT_TRUE(build_compiled_catalog(seal));
  // The document is counted before it is written: every escape, number and
  // optional member counts.
  r.manifest["de"]["a"].interface["p\"\x01"] =
      ParameterMetadata{"\\t\n", true, {{"p\x1f", 12345, 0, 7, 18446744073709551615ull, "q\r", false}}};
  // Control characters and quotes need escapes in keys as well as in values, so a count that
  // handled values alone would come out short. The entry above also holds 18446744073709551615,
  // the largest 64-bit unsigned value, with 20 digits.
  r.manifest["de"]["a"].contract["p\"\x01"] = "\\t\n";
  r.source_maps.push_back(m);
  // The same source map entry now stands in the list once with a detail and once without, so both
  // the string and the null form of an optional member are counted.
  r.source_maps.back().detail.reset();
  // The explicit length of 6 keeps the zero byte: built from the literal alone, the string would
  // stop after the first letter. The bytes are a, zero, b, 0x7f and the two bytes of one accented
  // letter.
  r.source_maps.back().authored_path = std::string("a\0b\x7f\xc3\xa9", 6);
  r.stats.linked_outputs = 10;
  // Quotes and backslashes must be escaped in JSON, so the written text is longer than the
  // artifact, and the size cannot be taken from string lengths.
  r.artifacts["en"] = std::string(70, '"') + "\b\f" + std::string(9, '\\');
  EXPECT_EQ(written_compile_result_size(r), write_compile_result(r).size());
  // The digest taken in pieces, over a text longer than one piece.
  r.artifacts["en"] = std::string(200000, 'x');
  // Hashing the whole written input in one go is the reference. result_revision must reach the
  // same digest without depending on where its pieces are cut.
  EXPECT_EQ(result_revision(r.compiler_version, r.artifacts, r.manifest, r.source_maps, r.diagnostics, r.formats,
                            r.formats_revision),
            nv::sha256_hex(write_result_revision_input(r.compiler_version, r.artifacts, r.manifest, r.source_maps,
                                                       r.diagnostics, r.formats, r.formats_revision)));
}

TEST(CompiledCatalogBuild, EmptyResultAndJoinedArtifacts) {
  CompileResult r = one_artifact("de", "a = x\n");
  r.artifacts.emplace("en", "b = y\n");
  r.revision = compile_result_revision(r);
  auto c = build_compiled_catalog(write_compile_result(r));
  ASSERT_TRUE(c);
  // Artifacts are joined in key order with one extra newline between them. Each text already ends
  // in a newline, so a blank line separates the two, and nothing is added after the last.
  EXPECT_EQ(c.value().joined_artifacts, "a = x\n\nb = y\n");
  EXPECT_EQ(c.value().fluent_bundles.size(), 2u);
  // The helper is called for its matching formats and formats revision; the artifact is then
  // dropped. A result with no artifacts is valid and gives an empty joined text.
  CompileResult empty = one_artifact("x", "");
  empty.artifacts.clear();
  empty.revision = compile_result_revision(empty);
  auto e = build_compiled_catalog(write_compile_result(empty));
  ASSERT_TRUE(e);
  EXPECT_EQ(e.value().joined_artifacts, "");
}

TEST(CompiledCatalogBuild, ReadBackChecksInOrder) {
  EXPECT_EQ(build_compiled_catalog("").error().message,
            "invalid compiled artifact: EOF while parsing a value at line 1 column 0");
  CompileResult r = one_artifact("en", "a = x\n");
  // Two faults are set at once. The schema version must be the one reported, which shows that it
  // is checked before the compiler version; putting it back to 1 then brings out the second fault.
  r.schema_version = 2;
  r.compiler_version = "0.1";
  EXPECT_EQ(build_error(r), "I18N_ARTIFACT_VERSION: expected compiled schema 1, got 2");
  r.schema_version = 1;
  EXPECT_EQ(build_error(r),
            "I18N_COMPILER_VERSION: artifact compiler version \"0.1\" does not match runtime version \"0.1.0\"");
  r.compiler_version = "0.1.0";
  // build_error digests the result with this wrong value in it, so the overall revision matches
  // and only the comparison of the registry with its own revision can fail.
  r.formats_revision = "x";
  EXPECT_EQ(build_error(r), "I18N_FORMAT_REVISION: compiled format registry revision does not match its contents");
  r = one_artifact("en", "a = x\n");
  std::string text = write_compile_result(r);  // revision left empty
  EXPECT_EQ(build_compiled_catalog(text).error().code, "I18N_ARTIFACT_REVISION");
}

TEST(CompiledCatalogBuild, ManifestAndArtifactChecks) {
  CompileResult r = one_artifact("en", "a = x\n");
  // Indexing creates an empty output map under this key. No entry is needed, as the spelling of
  // the locale key alone is refused.
  r.manifest["en-us"];
  EXPECT_EQ(build_error(r), "I18N_LOCALE_NONCANONICAL: artifact manifest locale must use canonical locale "
                            "\"en-US\", got \"en-us\"");
  r = one_artifact("en", "a = x\n");
  // The output sits under en but names bundle de, and the result has no artifact for de. The
  // entries that follow are replaced one by one, so that each build fails for a single reason.
  r.manifest["en"].emplace("greeting", entry("de", "a"));
  EXPECT_EQ(build_error(r), "I18N_ARTIFACT_MANIFEST: manifest output \"greeting\" selects missing bundle \"de\"");
  r.manifest["en"]["greeting"] = entry("en", "a");
  // The contract now names a parameter that the interface does not have. The two must describe the
  // same parameters with the same types.
  r.manifest["en"]["greeting"].contract.emplace("n", "str");
  EXPECT_EQ(build_error(r), "I18N_ARTIFACT_INTERFACE: manifest output \"greeting\" has conflicting contract metadata");
  r.manifest["en"]["greeting"] = entry("en", "a");
  // Start and end are now both 0, so the definition span is empty and the entry counts as lacking
  // its ownership data.
  r.manifest["en"]["greeting"].definition_end = 0;
  EXPECT_EQ(build_error(r),
            "I18N_ARTIFACT_MANIFEST: manifest output \"greeting\" has incomplete ownership metadata");
  r.manifest["en"]["greeting"] = entry("en", "zz");
  EXPECT_EQ(build_error(r), "I18N_ARTIFACT_MANIFEST: manifest output \"greeting\" for \"en\" selects missing "
                            "internal message \"zz\"");
  r.manifest["en"]["greeting"] = entry("en", "a");
  // The output name greeting appears nowhere in the artifact. Only the internal id has to be a
  // message of the selected bundle, so the two names are free to differ.
  EXPECT_EQ(build_error(r), "ok");
  // Only the start of the message is compared, which leaves the parser's own wording after it free
  // to change.
  EXPECT_EQ(build_error(one_artifact("en", "a = {\n")).substr(0, 44), "I18N_ARTIFACT_SOURCE: invalid linked artifac");
  EXPECT_EQ(build_error(one_artifact("en", "a = x\na = y\n")).substr(0, 22), "I18N_ARTIFACT_CONFLICT");
  EXPECT_EQ(build_error(one_artifact("", "a = x\n")).substr(0, 20), "I18N_ARTIFACT_LOCALE");
}

TEST(CompileHelpers, StringLiteralBodies) {
  EXPECT_TRUE(string_body_well_formed("a\\\"b"));
  EXPECT_TRUE(string_body_well_formed("\\u0041\\U01F600\\{\\\\"));
  EXPECT_FALSE(string_body_well_formed("a\"b"));
  EXPECT_FALSE(string_body_well_formed("\\x"));
  EXPECT_FALSE(string_body_well_formed("\\u00"));
  EXPECT_FALSE(string_body_well_formed("a\\"));
  EXPECT_FALSE(string_body_well_formed("a\nb"));
}

// The browser runtime's line rules that every bundle text must keep.
TEST(CompileHelpers, BundleLinesSound) {
  // White space other than plain spaces is allowed inside a line but not at its start. A tab or
  // U+3000 after the equals sign passes, a line of plain spaces passes, and a tab written as an
  // escape is ordinary text to this check.
  for (const char* ok : {"a = x\n    y\n", "a = x\ty\n", "a = \xe3\x80\x80x\n", "a =\n    \n    y\n",
                         "a = x\n    { \"\\u0009\" }y\n", ""})
    EXPECT_TRUE(bundle_lines_sound(ok)) << ok;
  // Carriage return, U+2028 and U+2029 are refused wherever they stand. The other cases put odd
  // white space at the start of a line, also after some plain spaces, on the very first line, on a
  // line with nothing else, and on a last line without a newline.
  for (const char* bad : {"a = x\ry\n", "a = x\xe2\x80\xa8y\n", "a = x\xe2\x80\xa9\n", "a = x\n    \ty\n",
                          "a = x\n\xe3\x80\x80y\n", "a = x\n      \xc2\xa0y\n", "\ta = x\n", "a = x\n \x0b\n",
                          "a = x\n  \xef\xbb\xbfy\n", "a = x\n  \xe2\x80\x8ay\n", "a = x\n\xe1\x9a\x80"})
    EXPECT_FALSE(bundle_lines_sound(bad)) << bad;
  // Characters next to the white space ones are not white space.
  EXPECT_TRUE(bundle_lines_sound("a = x\n    \xe2\x80\x8by\n    \xe2\x80\xaay\n    \xc2\xa1\n"));
}

// String literals of a bundle: only escapes that every reader takes to
// the module's value.
TEST(CompileHelpers, LiteralEscapesSound) {
  // The accepted code points run right up to the limits: U+D7FF and U+E000 on either side of the
  // surrogates, and U+10FFFF at the top. Escapes are read from left to right, so an escaped
  // backslash followed by uD800 is a backslash and plain letters, not a surrogate escape.
  for (const char* ok : {"", "a", "\\\\", "\\\"", "\\u0041\\U01F600\\U10FFFF", "\\uD7FF\\uE000", "{",
                         "\\\\{", "\\\\u", "\\\\uD800", "\xef\xbf\xbd", "\t\x01"})
    EXPECT_TRUE(literal_escapes_sound(ok)) << ok;
  // The refused set starts one step beyond those limits, with U+D800 and U+110000, and adds short
  // or non-hex digits and raw line breaks. In the last case the first two backslashes pair up,
  // which leaves the third one to escape the brace.
  for (const char* bad : {"\\{", "a\\{", "\\uD800", "\\udfff", "\\U00DC00", "\\U110000", "\\UFFFFFF",
                          "\\x", "\\", "\\u004", "\\u00G1", "a\r", "a\n", "\xe2\x80\xa8", "x\xe2\x80\xa9",
                          "\\\\\\{"})
    EXPECT_FALSE(literal_escapes_sound(bad)) << bad;
}

TEST(CompileHelpers, BundleLiteralsSound) {
  // Only quoted literals within placeables are examined. A backslash in plain message text has no
  // special meaning and passes, even before uD800. Text that does not parse also passes, since
  // syntax faults are reported by another check of the catalog build.
  for (const char* ok : {"", "a = x\\{y\n", "a = { \"\\\\{\" }\n", "a = { \"\\u0041\" } \\uD800\n",
                         "a = { \"\\\\\" }\n    .b = { \"\\\"\" }\n", "a = { $x ->\n    [k] \\{\n   *[o] y\n}\n",
                         "a = {\n"})
    EXPECT_TRUE(bundle_literals_sound(ok)) << ok;
  // The same few bad escapes are placed wherever a literal can hide: positional and named function
  // arguments, term arguments, a selector, a variant, nested placeables, an attribute and a term.
  // A walk that skipped one of these places would let its case through.
  for (const char* bad :
       {"a = { \"\\{\" }\n", "a = x\nb = { \"\\U110000\" }\n", "a = { F(\"\\uD800\") }\n",
        "a = { F(x: \"\\{\") }\n", "a = { -t(x: \"\\{\") }\n", "a = { \"\\{\" ->\n   *[o] y\n}\n",
        "a = { $x ->\n    [k] { \"\\{\" }\n   *[o] y\n}\n", "a = { { { \"\\UFFFFFF\" } } }\n",
        "a = A\n    .b = { \"\\{\" }\n", "-t = { \"\\{\" }\n"})
    EXPECT_FALSE(bundle_literals_sound(bad)) << bad;
}

TEST(CompileHelpers, InternalIds) {
  CatalogSpec c;
  c.package = "app";
  c.layer = "base";
  c.path = "app/de.ftl";
  // The ids are pinned as literal text, so any change in how they are derived fails here. Compiled
  // artifacts and manifests refer to each other through such ids.
  EXPECT_EQ(output_internal_id("de", OutputKey{"greeting", std::nullopt}, c), "nuvio-6a7a8648afab3a7670ca");
  EXPECT_EQ(term_internal_id("de", "brand", c), "nuvio-term-c27caa517fd968aa65be");
  EXPECT_EQ(exact_key_name("0"), "exact-5feceb66ffc86f38d952786c6d696c79c2dbc239dd4e91b46729d73a27fb57e9");
  // The literal is split after the third zero byte because \0 followed directly by the digit 0
  // would be read as one octal escape and lose the digit. The length of 25 keeps the zero bytes:
  // 12 for the first part, 3 up to the path and 10 for app/de.ftl.
  EXPECT_EQ(catalog_cache_key(c), std::string("v1\0app\0base\0" "0\0\0app/de.ftl", 25));
}

TEST(CompiledCatalogBuild, CompiledBundlesResolveWithTheirFunctions) {
  // The source is pasted into a JSON string below, so its newlines and quotes carry a JSON escape
  // on top of the C++ one. The request reader turns them back into real newlines and quotes.
  const char* src =
      "# @param {str} $name\\n"
      "greeting = Hello, { $name }!\\n"
      "# @param {int} $n\\n"
      "items = { $n ->\\n    [0] none\\n    [one] one item\\n   *[other] { NUMBER($n, profile: \\\"plain\\\") } items\\n}\\n"
      "# @param {int} $p\\n"
      "place = { NUMBER($p, type: \\\"ordinal\\\") ->\\n    [one] {\\\"st\\\"}\\n    [two] nd\\n   *[other] th\\n}\\n";
  std::string text = std::string(R"({"schema_version":1,"active_locales":["en"],"fallbacks":{},)"
                                 R"("packages":[{"name":"app","source_locale":"en","exports":[]}],)"
                                 R"("catalogs":[{"path":"en.ftl","package":"app","layer":"base","precedence":0,)"
                                 R"("locale":"en","source":")") +
                     src + R"(","missing_param_type":"warning"}],"link_units":[],)"
                           R"("formats":{"number":{"plain":{"input":{"notation":"decimal"}}}}})";
  CompileRequest request;
  nv::json::Error error;
  ASSERT_TRUE(read_compile_request(text, request, error)) << error.text();
  SourceCache cache;
  auto r = run_catalog_compile(cache, std::move(request));
  ASSERT_TRUE(r) << r.error().message;
  auto c = build_compiled_catalog(write_sealed_compile_result(r.value()));
  ASSERT_TRUE(c) << c.error().message;
  const CompiledCatalog& cat = c.value();
  const auto& bundle = *cat.fluent_bundles.at("en");
  // An output name is not a message id of the bundle. The manifest gives the internal id, and the
  // bundle is asked for that. Any error noted during formatting replaces the text, so a fallback
  // text cannot pass for a result.
  auto format = [&](const std::string& output, nv::fluent::Arguments args) {
    const auto& e = cat.manifest.at("en").at(output);
    const auto* m = bundle.get_message(e.internal_id);
    std::vector<std::string> errors;
    std::string s = bundle.format_pattern(*m->value, &args, errors);
    return errors.empty() ? s : "error";
  };
  EXPECT_EQ(format("greeting", {{"name", str("Ann")}}), "Hello, " + kOpen + "Ann" + kClose + "!");
  // Zero falls in the English plural category other, so the expected text shows that the exact key
  // [0] is tried before the category.
  EXPECT_EQ(format("items", {{"n", Value::of_number(0)}}), "none");
  EXPECT_EQ(format("items", {{"n", Value::of_number(1)}}), "one item");
  // A numeric string is accepted for the int parameter. It selects the default variant, and the
  // plain profile then gives the grouped number between isolate marks.
  EXPECT_EQ(format("items", {{"n", str("1234")}}), kOpen + "1,234" + kClose + " items");
  EXPECT_EQ(format("place", {{"p", Value::of_number(2)}}), "nd");
  EXPECT_EQ(format("place", {{"p", Value::of_number(4)}}), "th");
  // Ordinal rules put 21 in category one, which gives st. Cardinal rules would put it in other and
  // give th, so this case shows that the type argument takes effect.
  EXPECT_EQ(format("place", {{"p", Value::of_number(21)}}), "st");
}

namespace {

// Replaces the one occurrence of `from` in `text`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // A second match would make it unclear which member was edited. When nothing is found, at + 1
  // wraps round to 0 and this search finds nothing either, so the check above is the one that
  // fails, and the text comes back unchanged.
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

// The revision read back is the one of the values read, whether a member
// stands in the written form (digested in place) or not (written again).
TEST(CompiledCatalogBuild, RevisionOfValuesInAnyForm) {
  // The slash and the accented letter are there for the edits below: JSON lets a slash be written
  // with or without a backslash, and the letter is what one of the value changes replaces.
  CompileResult r = one_artifact("de", "a = x/y\nb = \xc3\xa9\n");
  ManifestEntry e = entry("de", "a");
  e.contract = {{"m", "str"}, {"n", "int"}};
  e.interface["m"] = ParameterMetadata{"str", true, {{"en.ftl", 1, 2, 1, 2, std::nullopt, true}}};
  e.interface["n"] = ParameterMetadata{"int", false, {{"en.ftl", 3, 4, 1, 4, "d", false}}};
  r.manifest["de"].emplace("a", e);
  SourceMapEntry m;
  m.output = "a";
  m.internal_id = "a";
  m.kind = "scalar";
  r.source_maps.push_back(m);
  m.kind = "plural";
  m.detail = "d\xc3\xa9";
  r.source_maps.push_back(m);
  std::string sealed = write_sealed_compile_result(r);
  // Each pair respells one part of the document without changing the values read: added blanks,
  // other escapes, members in another order, a repeated key whose last value wins, a null member
  // left out, and an unknown member that is ignored.
  struct Form {
    const char* from;
    const char* to;
  } forms[] = {
      {"", ""},
      {"\"artifacts\":{\"de\":", "\"artifacts\":{ \"de\" :"},
      {"x/y", "x\\/y"},
      {"x/y\\n", "x/y\\u000a"},
      {"{\"owner\":\"app\",\"owner_source_locale\":\"en\",", "{\"owner_source_locale\":\"en\",\"owner\":\"app\","},
      {"\"contract\":{\"m\":\"str\",\"n\":\"int\"}", "\"contract\":{\"n\":\"int\",\"m\":\"str\"}"},
      {"\"contract\":{\"m\":\"str\",", "\"contract\":{\"m\":\"zzz\",\"m\":\"str\","},
      {"\"description\":null", "\"description\": null"},
      {"\"kind\":\"scalar\",\"detail\":null}", "\"kind\":\"scalar\"}"},
      {"[{\"output\":\"a\",", "[{\"extra\":[1,{\"x\":2}],\"output\":\"a\","},
      {"},{\"output\"", "}, {\"output\""},
  };
  // These edits change a value, in an artifact, a manifest entry and a source map. The stored
  // revision then no longer fits, however the rest of the document is spelled.
  struct Change {
    const char* from;
    const char* to;
  } changes[] = {
      {"b = \xc3\xa9", "b = e"},
      {"\"selected_path\":\"en.ftl\"", "\"selected_path\":\"fr.ftl\""},
      {"\"kind\":\"plural\"", "\"kind\":\"plurals\""},
  };
  for (const Form& f : forms) {
    // The first form is the untouched document. It must bypass replaced, because an empty search
    // string matches at every position and would fail the check for a single occurrence.
    std::string text = *f.from ? replaced(sealed, f.from, f.to) : sealed;
    CompileResult read;
    nv::json::Error error;
    ASSERT_TRUE(read_compile_result(text, read, error)) << error.text();
    CompileResult checked;
    std::string revision;
    // The first reader returns the revision as stored, while this one works it out from what it
    // reads. The checks below compare that result with a digest of the parsed values and with the
    // stored field.
    ASSERT_TRUE(read_compile_result_with_revision(text, checked, revision, error)) << error.text();
    EXPECT_EQ(revision, compile_result_revision(read)) << f.to;
    EXPECT_EQ(revision, read.revision) << f.to;
    // This reader digests the source maps but does not keep them, so code that needs them has to
    // use read_compile_result.
    EXPECT_TRUE(checked.source_maps.empty());
    EXPECT_TRUE(build_compiled_catalog(text)) << f.to;
    for (const Change& c : changes) {
      auto built = build_compiled_catalog(replaced(text, c.from, c.to));
      ASSERT_FALSE(built) << f.to << " / " << c.to;
      EXPECT_EQ(built.error().code, "I18N_ARTIFACT_REVISION");
    }
  }
}

// The outputs of one message share one contract and interface across
// locales, in memory and when read back; sharing never changes a byte
// written or a value read, whatever form each locale's copy has.
TEST(CompiledCatalogBuild, SharedContractsAndInterfaces) {
  CompileResult r = one_artifact("de", "a = x\nb = y\n");
  r.artifacts.emplace("en", "a = x\nb = y\n");
  r.artifacts.emplace("fr", "a = x\nb = y\n");
  ManifestEntry a = entry("de", "a");
  a.contract = {{"m", "str"}, {"n", "int"}};
  a.interface["m"] = ParameterMetadata{"str", true, {{"en.ftl", 1, 2, 1, 2, std::nullopt, true}}};
  a.interface["n"] = ParameterMetadata{"int", false, {{"en.ftl", 3, 4, 1, 4, "d\"", false}}};
  ManifestEntry b = entry("de", "b");
  for (const char* loc : {"de", "en", "fr"}) {
    a.bundle_locale = b.bundle_locale = loc;
    r.manifest[loc].emplace("a", a);  // copies share a's maps
    r.manifest[loc].emplace("b", b);
  }
  ASSERT_EQ(r.manifest["de"]["a"].contract.identity(), r.manifest["fr"]["a"].contract.identity());
  // Written as the same entries held apart.
  CompileResult apart = r;
  // Copying each map out and assigning it back gives every locale storage of its own with equal
  // contents. The same result then exists in a shared and an unshared form.
  for (auto& [loc, outputs] : apart.manifest) {
    StringMap c = outputs["a"].contract;
    ParameterInterface i = outputs["a"].interface;
    outputs["a"].contract = std::move(c);
    outputs["a"].interface = std::move(i);
  }
  // Guards the comparisons below: if the copies still shared storage, equal output would prove
  // nothing about sharing.
  ASSERT_NE(apart.manifest["de"]["a"].contract.identity(), apart.manifest["fr"]["a"].contract.identity());
  std::string sealed = write_sealed_compile_result(r);
  EXPECT_EQ(sealed, write_sealed_compile_result(apart));
  EXPECT_EQ(written_compile_result_size(r), write_compile_result(r).size());
  std::string one;
  write_manifest_entries(r.manifest, one);
  std::string two;
  write_manifest_entries(apart.manifest, two);
  EXPECT_EQ(one, two);

  CompileResult back;
  nv::json::Error error;
  ASSERT_TRUE(read_compile_result(sealed, back, error)) << error.text();
  EXPECT_EQ(back.manifest, r.manifest);
  // Sharing is not recorded in the text, so the reader has to find equal copies again and let the
  // locales hold one map.
  EXPECT_EQ(back.manifest["de"]["a"].interface.identity(), back.manifest["fr"]["a"].interface.identity());
  EXPECT_EQ(back.manifest["de"]["b"].contract.identity(), nullptr);  // nothing held for "{}"
  // One locale's copy in another form or with other values: read as it
  // stands, the others unchanged.
  const std::string c = R"("contract":{"m":"str","n":"int"})";
  // Entries are written in locale order, so the three matches belong to de, en and fr. Message b
  // has an empty contract and does not match.
  size_t de = sealed.find(c), en = sealed.find(c, de + 1), fr = sealed.find(c, en + 1);
  ASSERT_NE(fr, std::string::npos);
  struct Case {
    size_t at;
    std::string to;
    bool same;  // the values are a's
  } cases[] = {
      {de, R"("contract":{"n":"int","m":"str"})", true},
      {en, R"("contract":{ "m":"str","n":"int"})", true},
      {en, R"("contract": {"m":"str","n":"int"})", true},
      {en, R"("contract":{"m":"str","n":"Int"})", false},
      {fr, R"("contract":{"m":"str","n":"int","o":"x"})", false},
  };
  for (const Case& k : cases) {
    std::string text = sealed;
    // The offsets were measured in sealed, so each case starts from a fresh copy. Editing one text
    // repeatedly would shift the later positions.
    text.replace(k.at, c.size(), k.to);
    CompileResult got;
    ASSERT_TRUE(read_compile_result(text, got, error)) << error.text();
    for (const char* loc : {"de", "en", "fr"}) {
      bool changed = (k.at == de && std::string(loc) == "de") || (k.at == en && std::string(loc) == "en") ||
                     (k.at == fr && std::string(loc) == "fr");
      // Unless k.same is false and this is the edited locale, the contract must still equal a's. A
      // reader that reused its neighbour's map without comparing the values would fail here.
      EXPECT_EQ(got.manifest[loc]["a"].contract == a.contract, !changed || k.same) << k.to << " " << loc;
      EXPECT_EQ(got.manifest[loc]["a"].interface == a.interface, true) << k.to << " " << loc;
    }
    // The revision read back is the one of the values read.
    CompileResult checked;
    std::string revision;
    ASSERT_TRUE(read_compile_result_with_revision(text, checked, revision, error)) << error.text();
    EXPECT_EQ(revision, compile_result_revision(got)) << k.to;
    // The stored revision is still that of the sealed text. A respelled copy digests to the same
    // value and builds, whereas other values digest differently and are refused.
    EXPECT_EQ(static_cast<bool>(build_compiled_catalog(text)), k.same) << k.to;
  }
}

// A long document is digested while it is written: the seal's text and
// revision are still those of the plain writer and of the values.
TEST(CompiledCatalogBuild, LongSealedDocument) {
  // One run of letters is no valid message, which does not matter here: the result is sealed and
  // read back but not built into a catalog. It makes the first member alone longer than 1 MiB.
  CompileResult r = one_artifact("de", std::string(1 << 20, 'x') + "\n");
  r.artifacts.emplace("en", "a = \"\\u00e9\"\n");
  ManifestEntry e = entry("de", "a");
  e.contract = StringMap{{"n", "int"}};
  e.interface["n"] = ParameterMetadata{"int", true, {{"en.ftl", 3, 4, 1, 4, "d", true}}};
  SourceMapEntry m;
  m.internal_id = "a";
  m.kind = "plural";
  for (int i = 0; i < 20000; ++i) {
    std::string name = "m" + std::to_string(i);
    r.manifest["de"].emplace(name, e);
    r.manifest["en"].emplace(name, e);
    m.output = name;
    m.authored_start = i;
    r.source_maps.push_back(m);
  }
  CompilerDiagnostic w;
  w.code = "nuvio.i18n.missing-param-type";
  w.message = "x";
  r.diagnostics.push_back(w);
  SealedResult seal = seal_compile_result(r);
  // Makes sure the document really is long, above 2 MiB, so that a smaller fixture cannot quietly
  // turn this into another short-document test.
  ASSERT_GT(seal.text().size(), 2u << 20);
  r.revision = compile_result_revision(r);
  EXPECT_EQ(seal.revision(), r.revision);
  EXPECT_EQ(seal.text(), write_compile_result(r));
  CompileResult back;
  std::string revision;
  nv::json::Error error;
  ASSERT_TRUE(read_sealed_compile_result(seal, back, revision, error)) << error.text();
  EXPECT_EQ(revision, r.revision);
  EXPECT_EQ(back.manifest, r.manifest);
  // Every member of a long document stands where the seal says.
  auto span_text = [&](const SealedResult::Span& s) { return seal.text().substr(s.from, s.to - s.from); };
  // The parts are written separately by the plain writers and compared with the slices the seal
  // marks, so a span that is off by a single byte fails. The span of the formats revision includes
  // its quotes.
  std::string manifest, maps, diagnostics;
  write_manifest_entries(r.manifest, manifest);
  write_source_map_entries(r.source_maps, maps);
  write_compiler_diagnostics(r.diagnostics, diagnostics);
  EXPECT_EQ(span_text(seal.spans().manifest), manifest);
  EXPECT_EQ(span_text(seal.spans().source_maps), maps);
  EXPECT_EQ(span_text(seal.spans().diagnostics), diagnostics);
  EXPECT_EQ(span_text(seal.spans().formats_revision), "\"" + r.formats_revision + "\"");
}

// Long artifacts are checked in key order, each artifact's checks in their
// own order.
TEST(CompiledCatalogBuild, LongArtifactsCheckedInKeyOrder) {
  std::string many;
  for (int i = 0; i < 12000; ++i) many += "m" + std::to_string(i) + " = text " + std::to_string(i) + "\n";
  CompileResult r = one_artifact("de", many);
  r.artifacts.emplace("en", many);
  r.artifacts.emplace("fr", many + "a = x\n");
  // Keeps the three artifacts together above 256 KiB, so the test cannot shrink to a small input
  // unnoticed.
  ASSERT_GT(many.size() * 3, size_t{1} << 18);
  r.manifest["fr"].emplace("m7", entry("fr", "m11999"));
  EXPECT_EQ(build_error(r), "ok");
  r.revision = compile_result_revision(r);
  auto built = build_compiled_catalog(write_compile_result(r));
  ASSERT_TRUE(built);
  EXPECT_EQ(built.value().fluent_bundles.size(), 3u);
  EXPECT_NE(built.value().fluent_bundles.at("en")->get_message("m11999"), nullptr);
  EXPECT_NE(built.value().fluent_bundles.at("fr")->get_message("a"), nullptr);
  EXPECT_EQ(sealed_build_error(r), "ok");
  // Two artifacts are bad in different ways: en does not parse and fr defines m0 twice. The first
  // key in order decides, so the source error is expected, and the conflict shows once en is whole
  // again.
  r.artifacts["en"] = many + "a = {\n";
  r.artifacts["fr"] = many + "m0 = again\n";
  EXPECT_EQ(build_error(r).substr(0, 42), "I18N_ARTIFACT_SOURCE: invalid linked artif");
  EXPECT_EQ(sealed_build_error(r), build_error(r));
  r.artifacts["en"] = many;
  EXPECT_EQ(build_error(r).substr(0, 22), "I18N_ARTIFACT_CONFLICT");
  EXPECT_EQ(sealed_build_error(r), build_error(r));
  r.artifacts["en"] = many + "a = {\n";
  // The empty key sorts before de, so its locale error must win over the faults in en and fr,
  // although its text is fine.
  r.artifacts.emplace("", many);  // a bad key before both
  EXPECT_EQ(build_error(r).substr(0, 20), "I18N_ARTIFACT_LOCALE");
  EXPECT_EQ(sealed_build_error(r), build_error(r));
  // A manifest fault comes before any artifact's.
  r.manifest["fr"].emplace("m8", entry("xx", "m1"));
  EXPECT_EQ(build_error(r).substr(0, 22), "I18N_ARTIFACT_MANIFEST");
  EXPECT_EQ(sealed_build_error(r), build_error(r));
}

// Many outputs each get their own bundle's message, and the first output
// in manifest order that misses one is the one named.
TEST(CompiledCatalogBuild, ManyOutputsLookedUpInOrder) {
  std::string many;
  for (int i = 0; i < 6000; ++i) many += "m" + std::to_string(i) + " = text " + std::to_string(i) + "\n";
  CompileResult r = one_artifact("de", many);
  r.artifacts.emplace("en", many + "only-en = x\n");
  for (const char* loc : {"de", "de-AT", "en"})
    for (int i = 0; i < 6000; ++i) {
      // de-AT takes its bundle from de and en in turn, in runs.
      std::string bundle = std::string(loc) == "de-AT" ? ((i / 100) % 2 ? "en" : "de") : loc;
      // Output numbers run against message numbers: o0 selects m5999 and o5999 selects m0. A
      // lookup that paired outputs and messages by position would give the wrong message.
      r.manifest[loc].emplace("o" + std::to_string(i), entry(bundle, "m" + std::to_string(5999 - i)));
    }
  ASSERT_EQ(build_error(r), "ok");
  r.revision = compile_result_revision(r);
  auto built = build_compiled_catalog(write_compile_result(r));
  ASSERT_TRUE(built);
  const CompiledCatalog& c = built.value();
  ASSERT_EQ(c.output_messages.size(), 18000u);
  // output_messages is a flat list in manifest order, locales first and then names, so one running
  // index pairs it with the nested loops. Each item holds the bundle and message found during the
  // build, compared here by address.
  size_t i = 0;
  for (const auto& [loc, outputs] : c.manifest)
    for (const auto& [name, e] : outputs) {
      const nv::fluent::Bundle* b = c.fluent_bundles.at(e.bundle_locale).get();
      EXPECT_EQ(c.output_messages[i].first, b) << loc << " " << name;
      EXPECT_EQ(c.output_messages[i].second, b->get_message(e.internal_id)) << loc << " " << name;
      ++i;
    }
  // Two outputs miss their message: the first of them in order is named.
  r.manifest["en"]["o5990"].internal_id = "gone-late";
  r.manifest["de-AT"]["o1234"].internal_id = "only-en";  // in en, not in de (o1234 reads de)
  EXPECT_EQ(build_error(r), "I18N_ARTIFACT_MANIFEST: manifest output \"o1234\" for \"de-AT\" selects missing "
                            "internal message \"only-en\"");
  // With de-AT whole again, the later fault in en is the one reported. m0 exists in both bundles,
  // so it is valid whichever one the output reads.
  r.manifest["de-AT"]["o1234"].internal_id = "m0";
  EXPECT_EQ(build_error(r), "I18N_ARTIFACT_MANIFEST: manifest output \"o5990\" for \"en\" selects missing "
                            "internal message \"gone-late\"");
}

// A document text holds exactly the bytes written, whether on the heap or
// mapped (from 4 MiB on), through moves, growth (keeping what stands in it)
// and cuts.
TEST(CompiledCatalogBuild, DocumentTextSizes) {
  for (size_t size : {size_t{0}, size_t{1}, (size_t{4} << 20) - 1, size_t{4} << 20, (size_t{4} << 20) + 3,
                      (size_t{9} << 20) + 4097}) {
    DocumentText t(size);
    ASSERT_EQ(t.size(), size);
    // The pattern repeats every 23 bytes, which does not divide any power of two, so a block moved
    // or repeated at a page boundary would show up as a mismatch.
    for (size_t i = 0; i < size; ++i) t.data()[i] = static_cast<char>('a' + i % 23);
    DocumentText moved(std::move(t));
    // A text that was moved from must report size 0. This is a promise of DocumentText itself, so
    // reading it after the move is intended.
    EXPECT_EQ(t.size(), 0u);
    // The target already owns 3 bytes, so the move assignment has to replace a held text and not
    // just fill an empty one.
    DocumentText assigned(3);
    assigned = std::move(moved);
    ASSERT_EQ(assigned.size(), size);
    std::string_view v = assigned.view();
    bool same = true;
    for (size_t i = 0; i < size && same; ++i) same = v[i] == static_cast<char>('a' + i % 23);
    EXPECT_TRUE(same) << size;
    // Grown to twice and then to 11 MiB, cut back to half: the first bytes
    // stay.
    for (size_t grown : {2 * size + 1, std::max(2 * size + 1, size_t{11} << 20)}) {
      // The second argument is how many leading bytes must survive. For the largest size, 2 * size
      // + 1 is already above 11 MiB, so the second round asks for the size already held.
      assigned.grow(grown, size);
      ASSERT_EQ(assigned.size(), grown);
      // Writes to all the new bytes to show that they are usable. The letter z lies outside the
      // pattern, which runs from a to w, so it cannot be mistaken for kept content.
      for (size_t i = size; i < grown; ++i) assigned.data()[i] = 'z';
    }
    assigned.cut(size / 2);
    ASSERT_EQ(assigned.size(), size / 2);
    v = assigned.view();
    for (size_t i = 0; i < size / 2 && same; ++i) same = v[i] == static_cast<char>('a' + i % 23);
    EXPECT_TRUE(same) << size;
  }
}

// A seal whose document outgrows the room first made for it (texts of
// escapes, entries with long contracts) grows it, on the heap, across to a
// mapping and as a mapping: the text and revision are those of the plain
// writer and of the values.
TEST(CompiledCatalogBuild, SealGrowsPastItsFirstRoom) {
  // The counts steer how far the text outgrows its source. A 0x01 byte takes six characters as a
  // JSON escape, so 1 << 20 of them give about 6 MiB. With 20000 entries, half carry 40 parameters
  // of roughly 20 bytes each, about 8 MiB in contracts.
  struct Case {
    size_t escapes, entries, params;
  };
  for (Case k : {Case{0, 0, 0}, Case{3000, 0, 0}, Case{1 << 20, 0, 0}, Case{0, 300, 40}, Case{0, 20000, 40},
                 Case{1 << 19, 20000, 40}}) {
    CompileResult r = one_artifact("de", std::string(k.escapes, '\x01') + "a = x\n");
    StringMap contract;
    for (size_t p = 0; p < k.params; ++p) contract.emplace("parameter_" + std::to_string(p), "str");
    for (size_t i = 0; i < k.entries; ++i) {
      ManifestEntry e = entry("de", "a");
      if (i % 2) e.contract = contract;  // every other one: no shape shared with the one before
      r.manifest["de"].emplace("m" + std::to_string(i), e);
    }
    SealedResult seal = seal_compile_result(r);
    r.revision = compile_result_revision(r);
    EXPECT_EQ(seal.revision(), r.revision) << k.escapes << " " << k.entries;
    EXPECT_EQ(seal.text(), write_compile_result(r)) << k.escapes << " " << k.entries;
    EXPECT_EQ(seal.text().size(), written_compile_result_size(r)) << k.escapes << " " << k.entries;
  }
}

// A result given away to the seal is freed once written and digested: the
// text and revision are those of a result kept.
TEST(CompiledCatalogBuild, SealOfResultGivenAway) {
  // Runs once with a tiny result and once with a large one, whose artifact alone is 600000
  // letters, so both short and long documents go through the route that frees its input.
  for (int outputs : {3, 30000}) {
    CompileResult r = one_artifact("de", std::string(size_t(outputs) * 20, 'x') + "\n");
    SourceMapEntry m;
    m.internal_id = "a";
    m.kind = "scalar";
    for (int i = 0; i < outputs; ++i) {
      std::string name = "m" + std::to_string(i);
      r.manifest["de"].emplace(name, entry("de", name));
      m.output = name;
      r.source_maps.push_back(m);
    }
    SealedResult kept = seal_compile_result(r);
    CompileResult given = r;
    SealedResult sealed = seal_compile_result(std::move(given));
    EXPECT_EQ(sealed.text(), kept.text()) << outputs;
    EXPECT_EQ(sealed.revision(), kept.revision()) << outputs;
    // A moved-from object is normally left in an unspecified state. Here the emptiness is part of
    // what the seal does with a result given to it, so the members are checked after the move.
    EXPECT_TRUE(given.manifest.empty() && given.source_maps.empty() && given.artifacts.empty()) << outputs;
  }
}

namespace {

// A request of five locales with large catalogs; `extra` is appended to the
// catalogs of the locales named in it.
std::string large_request(const std::map<std::string, std::string>& extra = {}) {
  std::string text = R"({"schema_version":1,"active_locales":["de","en","es","fr","it"],)"
                     R"("fallbacks":{"de":["en"]},"packages":[{"name":"app","source_locale":"en","exports":[]}],)"
                     R"("catalogs":[)";
  bool first = true;
  for (std::string locale : {"it", "fr", "es", "en", "de"}) {  // load order sorts them
    std::string src = "-brand = Nuvio\\n";
    for (int i = 0; i < 3000; ++i) {
      std::string id = "m" + std::to_string(i);
      // Each third message refers to the one before it, for example m2 to m1, and to the brand
      // term. The target is always a message of the other branch, so references never chain.
      if (i % 3 == 2)
        src += id + " = See { m" + std::to_string(i - 1) + " } and { -brand }\\n";
      else
        src += id + " = [" + locale + "] message " + std::to_string(i) + "\\n    .title = T\\n";
    }
    // The extra text goes straight into a JSON string, so the caller must pass it already escaped.
    if (auto e = extra.find(locale); e != extra.end()) src += e->second;
    if (!first) text += ',';
    first = false;
    text += R"({"path":"app/)" + locale + R"(.ftl","package":"app","layer":"base","precedence":0,"locale":")" +
            locale + R"(","source":")" + src + R"(","missing_param_type":"warning"})";
  }
  text += R"(],"link_units":[],"formats":{}})";
  return text;
}

nv::Result<CompileResult, I18nDiagnostic> compile_text(SourceCache& cache, const std::string& text) {
  CompileRequest request;
  nv::json::Error error;
  // A fatal gtest assertion returns without a value and cannot stand in a function that returns
  // one, so a request that fails to read is recorded here and the compile still runs.
  EXPECT_TRUE(read_compile_request(text, request, error)) << error.text();
  return run_catalog_compile(cache, std::move(request));
}

}  // namespace

// Large catalogs compile to the same result on every run, the first faulty
// catalog in load order is the one reported, and the catalogs before it
// stay cached.
TEST(CatalogCompileDriver, LargeCatalogsInLoadOrder) {
  SourceCache cache;
  auto a = compile_text(cache, large_request());
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(a.value().artifacts.size(), 5u);
  // There are 3000 messages, and the 2000 that do not refer to another one also have a title
  // attribute. Each attribute is an output of its own, which makes 5000.
  EXPECT_EQ(a.value().manifest.at("es").size(), 5000u);
  EXPECT_EQ(a.value().stats.parsed_catalogs, 5u);
  // A second, empty cache makes the run parse everything again. With the first cache, the
  // comparison would partly test reuse and not repeatability.
  SourceCache other;
  auto b = compile_text(other, large_request());
  ASSERT_TRUE(b);
  EXPECT_EQ(seal_compile_result(a.value()).revision(), seal_compile_result(b.value()).revision());

  SourceCache broken;
  // Both it and es are broken. Load order is de, en, es, fr, it, so the duplicate in es must be
  // reported although it stands first in the request.
  auto f = compile_text(broken, large_request({{"it", "x = {\\n"}, {"es", "m0 = again\\n"}}));
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().code, "I18N_DUPLICATE_MESSAGE");
  EXPECT_EQ(f.error().path, std::optional<std::string>("app/es.ftl"));
  EXPECT_EQ(broken.size(), 2u);  // de and en
  auto g = compile_text(broken, large_request());
  ASSERT_TRUE(g);
  // The failed run left de and en in this cache. The whole request reuses those two and parses the
  // other three, and the result must have the same revision as a run from an empty cache.
  EXPECT_EQ(g.value().stats.reused_catalogs, 2u);
  EXPECT_EQ(g.value().stats.parsed_catalogs, 3u);
  EXPECT_EQ(seal_compile_result(g.value()).revision(), seal_compile_result(a.value()).revision());
}

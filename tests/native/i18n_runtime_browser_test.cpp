// The browser bundle closure and the browser message artifact.
#include <gtest/gtest.h>

#include "base/digest.h"
#include "i18n/browser_artifact.h"

using namespace nv::i18n;

// The result holds the needed messages and whatever they refer to, directly or through others, in
// source order with their text unchanged. In the first row b is needed and refers to a, so a stays
// and c is cut. References count in every variant, in attributes and in positional arguments, and
// the two messages that refer to each other show that a cycle ends.
TEST(BrowserBundle, ClosureAndCutting) {
  struct Case {
    const char* text;
    // The starting ids only; messages reached through references are left for the renderer to
    // find.
    IdSet needed;
    const char* out;
  } cases[] = {
      {"a = A\nb = {a} B\nc = C\n", {"b"}, "a = A\nb = {a} B\n"},
      {"a = A\nb = B\n\n\nc = C", {"c"}, "c = C"},
      {"a = A\nb = B\n\n# about c\nc = C", {"a", "b", "c"}, "a = A\nb = B\n\n# about c\nc = C"},
      {"a = A\n# about b\nb = B\n", {"a"}, "a = A\n# about b\n"},
      {"x = {$n ->\n [one] {y}\n *[other] z\n}\ny = Y\nz = Z\n", {"x"}, "x = {$n ->\n [one] {y}\n *[other] z\n}\ny = Y\n"},
      // A named argument's value is a literal: its text names no message.
      {"x = {F(y, z, k: \"w\")}\ny = Y\nz = Z\nw = W\n", {"x"}, "x = {F(y, z, k: \"w\")}\ny = Y\nz = Z\n"},
      {"x = {-t(y)}\ny = Y\n", {"x"}, "x = {-t(y)}\ny = Y\n"},
      {"x = {NUVIO_PLURAL($n, exact: \"y\") ->\n *[other] {z}\n}\ny = Y\nz = Z\n", {"x"},
       "x = {NUVIO_PLURAL($n, exact: \"y\") ->\n *[other] {z}\n}\nz = Z\n"},
      {"x = {y.title}\ny = Y\n    .title = T\nq = Q\n", {"x"}, "x = {y.title}\ny = Y\n    .title = T\n"},
      {"x = X\n    .a = {y}\ny = {x}\n", {"y"}, "x = X\n    .a = {y}\ny = {x}\n"},
      {"x = {{y}}\ny = Y\n", {"x"}, "x = {{y}}\ny = Y\n"},
  };
  for (const auto& c : cases) {
    auto r = render_browser_bundle(c.text, c.needed);
    ASSERT_TRUE(r.ok()) << c.text << r.error().message;
    // Compares the whole text, so blank lines and comments around a cut are pinned down too.
    EXPECT_EQ(r.value(), c.out) << c.text;
  }
}

// When several ids are missing the last one is named: "zz" out of b and zz, and "r" out of {q}
// {r}. Terms, group comments and free-standing comments are refused even if nothing refers to
// them, whereas a comment directly above a message is part of it.
TEST(BrowserBundle, Failures) {
  struct Case {
    const char* text;
    IdSet needed;
    const char* message;
  } cases[] = {
      {"a = A\n", {"b", "zz"}, R"(browser bundle closure refers to missing internal message "zz")"},
      {"", {"a", "b"}, R"(browser bundle closure refers to missing internal message "b")"},
      {"a = {q} {r}\n", {"a"}, R"(browser bundle closure refers to missing internal message "r")"},
      {"a = A\n-t = T\n", {"a"}, "checked browser bundle contains a non-message entry"},
      {"## group\na = A\n", {"a"}, "checked browser bundle contains a non-message entry"},
      {"# loose\n\na = A\n", {"a"}, "checked browser bundle contains a non-message entry"},
  };
  for (const auto& c : cases) {
    auto r = render_browser_bundle(c.text, c.needed);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().code, "I18N_BROWSER_BUNDLE");
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
  // An unclosed placeable. Only the start of the message is compared, since the parser's own error
  // list follows the bracket.
  auto junk = render_browser_bundle("a = {\n", {"a"});
  ASSERT_FALSE(junk.ok());
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(junk.error().message.rfind("could not parse checked browser bundle: [", 0), 0u) << junk.error().message;
}

// Both copies of a stay in the output, but only the references of the later one are followed: c is
// kept and b is cut.
TEST(BrowserBundle, RepeatedIdFollowsTheLaterMessage) {
  auto r = render_browser_bundle("a = {b}\nb = B\na = {c}\nc = C\n", {"a"});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r.value(), "a = {b}\na = {c}\nc = C\n");
}

namespace {

// Owns the manifest and the texts that view() points to, so it must outlive each view taken from
// it. Every test keeps it as a local for that reason.
struct Fixture {
  Manifest manifest;
  StringMap artifacts;
  Fixture() {
    // n-mt refers to n-x, and nothing refers to n-mx. A request that reaches n-mt must therefore
    // bring n-x along and leave n-mx out.
    artifacts["en"] = "n-m = M\nn-mt = {n-x} T\nn-mx = MX\nn-x = X\n";
    // Holds "</script>" and "<!--", which would end or disturb an inline script if they reached a
    // page unescaped.
    artifacts["en-x"] = "o = </script><!-- {$v}\n";
    // Registers an output under "en" only; the bundle it points to may belong to another locale,
    // as "other" does with "en-x".
    auto add = [&](const char* out, const char* bundle, const char* internal, StringMap contract = {}) {
      ManifestEntry e;
      e.bundle_locale = bundle;
      e.internal_id = internal;
      e.contract = std::move(contract);
      manifest["en"][out] = e;
    };
    add("m", "en", "n-m");
    add("m.title", "en", "n-mt");
    add("mx", "en", "n-mx");
    add("other", "en-x", "o", {{"v", "str"}});
    // No artifact has the key "gone", so this entry gets past selection and fails when its bundle
    // is fetched.
    add("lost", "gone", "o");
    // The bare index creates "fr" with no outputs. It still counts as a compiled locale, so an
    // empty request for it succeeds.
    manifest["fr"];
  }
  CatalogView view() const {
    CatalogView v;
    v.revision = "C";
    v.formats_revision = "F";
    v.manifest = &manifest;
    v.artifacts = &artifacts;
    return v;
  }
};

}  // namespace

TEST(BrowserArtifact, EmptyRequestAndRevision) {
  Fixture f;
  // Both forms of the request, with the lists left out or empty, mean the same thing and must give
  // the same artifact.
  for (const char* req : {"{}", " [] ", "[[]]", R"({"outputs":[]})"}) {
    auto r = build_browser_artifact(f.view(), "fr", req);
    ASSERT_TRUE(r.ok()) << req << r.error().message;
    // The digest covers a JSON array in a fixed order: schema version, runtime, catalog revision,
    // formats revision, locale, messages and bundles. A change in any of them changes the
    // revision.
    std::string input = R"([1,"@fluent/bundle@0.19.1","C","F","fr",{},{}])";
    EXPECT_EQ(r.value(), R"({"schema_version":1,"runtime":"@fluent/bundle@0.19.1","catalog_revision":"C",)"
                         R"("formats_revision":"F","requested_locale":"fr","messages":{},"bundles":{},"revision":")" +
                             nv::sha256_hex(input) + "\"}");
  }
  // Pins one digest to a literal, because the checks above compute both sides with the same helper
  // and would not notice if it changed.
  EXPECT_EQ(nv::sha256_hex(R"([1,"@fluent/bundle@0.19.1","C","F","en",{},{}])"),
            "2c1949280f04497602361210bae45108faa5deafe09a0544af40cb7c47b3f0d3");
}

TEST(BrowserArtifact, SelectionAndEscape) {
  Fixture f;
  auto r = build_browser_artifact(f.view(), "en", R"({"messages":["m"],"outputs":["m.title"]})");
  ASSERT_TRUE(r.ok()) << r.error().message;
  // The expected text spans the whole messages and bundles objects, so extra entries would break
  // the match: mx must stay out although its name begins with m.
  EXPECT_NE(r->find(R"("messages":{"m":{"bundle_locale":"en","internal_id":"n-m","contract":{}},)"
                    R"("m.title":{"bundle_locale":"en","internal_id":"n-mt","contract":{}}},)"
                    R"("bundles":{"en":"n-m = M\nn-mt = {n-x} T\nn-x = X\n"})"),
            std::string::npos)
      << r.value();
  // The array form is positional, with outputs first and messages second; a missing tail counts as
  // empty.
  auto o = build_browser_artifact(f.view(), "en", R"([["other"]])");
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->find('<'), std::string::npos);
  EXPECT_NE(o->find(R"("o = \u003c/script>\u003c!-- {$v}\n")"), std::string::npos) << o.value();
  // The revision digests the text without the escape.
  std::string input = R"([1,"@fluent/bundle@0.19.1","C","F","en",{"other":{"bundle_locale":"en-x","internal_id":"o",)"
                      R"("contract":{"v":"str"}}},{"en-x":"o = </script><!-- {$v}\n"}])";
  EXPECT_NE(o->find("\"revision\":\"" + nv::sha256_hex(input) + "\"}"), std::string::npos);
}

// Rows with two faults fix the order of the checks. The request is parsed before the locale is
// looked up, since "xx" with null gives the JSON error. Empty or repeated names come before
// unknown ones, unknown messages before unknown outputs, and missing bundles last.
TEST(BrowserArtifact, FailuresInStepOrder) {
  Fixture f;
  struct Case {
    const char* locale;
    const char* req;
    const char* code;
    const char* message;
  } cases[] = {
      {"xx", "null", "I18N_BROWSER_REQUEST_JSON",
       "invalid browser artifact request: invalid type: null, expected struct BrowserArtifactRequest at line 1 column 4"},
      {"en", R"({"output":[]})", "I18N_BROWSER_REQUEST_JSON",
       "invalid browser artifact request: unknown field `output`, expected `outputs` or `messages` at line 1 column 9"},
      {"en", R"({"outputs":null})", "I18N_BROWSER_REQUEST_JSON",
       "invalid browser artifact request: invalid type: null, expected a sequence at line 1 column 15"},
      {"en", R"([[],[],[]])", "I18N_BROWSER_REQUEST_JSON", nullptr},
      {"en", R"({"outputs":[],"outputs":[]})", "I18N_BROWSER_REQUEST_JSON", nullptr},
      {"EN", "{}", "I18N_BROWSER_LOCALE", R"(browser artifact locale "EN" is not compiled)"},
      {"en", R"({"outputs":["zz","m","m"],"messages":[""]})", "I18N_BROWSER_OUTPUT",
       R"(browser output "m" is empty or repeated)"},
      {"en", R"({"outputs":[""]})", "I18N_BROWSER_OUTPUT", R"(browser output "" is empty or repeated)"},
      {"en", R"({"outputs":["zz"],"messages":["m","m"]})", "I18N_BROWSER_MESSAGE",
       R"(browser message "m" is empty or repeated)"},
      {"en", R"({"outputs":["zz"],"messages":["mt"]})", "I18N_BROWSER_MESSAGE",
       R"(unknown browser message "mt" for locale "en")"},
      {"en", R"([["zz","yy"]])", "I18N_BROWSER_OUTPUT", R"(unknown browser output "yy" for locale "en")"},
      {"en", R"([["lost"]])", "I18N_BROWSER_BUNDLE", R"(browser partition refers to missing bundle "gone")"},
  };
  for (const auto& c : cases) {
    auto r = build_browser_artifact(f.view(), c.locale, c.req);
    ASSERT_FALSE(r.ok()) << c.req;
    EXPECT_EQ(r.error().code, c.code) << c.req;
    // A null message means that only the code is compared for that row.
    if (c.message) {
      EXPECT_EQ(r.error().message, c.message) << c.req;
    }
  }
  // Asking for the attribute output alone does not bring in its parent m.
  auto sel = build_browser_artifact(f.view(), "en", R"([[],["m.title"]])");
  ASSERT_TRUE(sel.ok());
  EXPECT_EQ(sel->find("\"m\":"), std::string::npos);
  EXPECT_NE(sel->find("\"m.title\":"), std::string::npos);
}

/*
 * Pins the JSON texts, revisions and error messages of the i18n code literally, so that a change
 * of a single byte shows. Each test builds its input in memory and shares no state with the
 * others.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/digest.h"
#include "i18n/diagnostic.h"
#include "i18n/fluent_json.h"
#include "i18n/link_unit.h"
#include "i18n/profiles.h"
#include "i18n/request.h"
#include "i18n/result.h"

using namespace nv::i18n;

// Empty input has a revision too. The text that goes into the link unit revision is checked beside
// it, which helps to tell a changed input from a changed digest.
TEST(JsonDocuments, EmptyRegistryAndLinkUnitRevisions) {
  auto c = compile_format_profiles(FormatRegistrySpec{});
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.value().formats_revision, "76fea0a6e5ec9b50e86e2442808194247ae49094aaefa7e3233336b1e69ee57b");
  std::string input;
  ASSERT_TRUE(write_link_unit_revision_input({}, {}, input));
  EXPECT_EQ(input, "[\"0.1.0\",[],[]]");
  EXPECT_EQ(link_unit_revision({}, {}), "aaed5c2302195ce1f22f88db5677a23ba7ddc40d3a986be67a5bbfcaa6045734");
}

// Both ends of the range, 1 and 9900, are accepted, and so is a missing start.
TEST(JsonDocuments, RegistryWindowAndNames) {
  struct Case {
    std::optional<int32_t> start;
    bool ok;
  } cases[] = {{0, false}, {-5, false}, {9901, false}, {1, true}, {9900, true}, {std::nullopt, true}};
  for (const auto& c : cases) {
    FormatRegistrySpec reg;
    DateProfile d;
    d.input = DateInputProfile{TemporalInputMode::Segments, c.start};
    reg.date["d"] = d;
    auto r = compile_format_profiles(reg);
    EXPECT_EQ(r.ok(), c.ok);
    if (!r.ok()) {
      EXPECT_EQ(r.error().code, "I18N_FORMAT_PROFILE");
      EXPECT_EQ(r.error().message, "date format profile \"d\" has two_digit_year_start outside 1 through 9900");
    }
  }
  // Both names are bad; the number profile is reported although percent was filled first.
  FormatRegistrySpec reg;
  reg.percent["b c"] = {};
  reg.number["é"] = {};
  auto r = compile_format_profiles(reg);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "I18N_FORMAT_PROFILE_NAME");
  EXPECT_EQ(r.error().message, "number format profile name \"é\" must use only ASCII letters, digits, '-' and '_'");
}

TEST(JsonDocuments, ErrorDocumentAndFallback) {
  I18nDiagnostic d = I18nDiagnostic::simple("I18N_REQUEST_JSON", "invalid compile request: \"x\"");
  // Zero must be written as 0, while the unset positions become null.
  d.start = 0;
  EXPECT_EQ(write_error_document(d),
            "{\"code\":\"I18N_REQUEST_JSON\",\"message\":\"invalid compile request: \\\"x\\\"\",\"path\":null,"
            "\"start\":0,\"end\":null,\"line\":null,\"column\":null,\"message_id\":null,\"related\":[]}");
  // The fallback keeps the message but replaces the code and drops the other fields.
  EXPECT_EQ(error_document_fallback(d),
            "{\"code\":\"I18N_INTERNAL_JSON\",\"message\":\"invalid compile request: \\\"x\\\"\"}");
}

TEST(JsonDocuments, SourceRangeWriterRefusesBrokenInvariant) {
  const std::string text = "h\xc3\xa9";
  const std::string* src = &text;
  std::string out;
  EXPECT_TRUE(write_source_range_text(out, nv::fluent::SourceRangeText::slice(src, 1, 3)));
  EXPECT_EQ(out, "[\"\xc3\xa9\",1,3]");
  out.clear();
  // The range 1 to 2 cuts the two-byte character in half, so the writer refuses.
  EXPECT_FALSE(write_source_range_text(out, nv::fluent::SourceRangeText::slice(src, 1, 2)));
}

// Replacements keep their byte length: a letter becomes one space, the four-byte character another
// of four bytes.
TEST(JsonDocuments, LayoutCopyKeepsOffsets) {
  EXPECT_EQ(diagnostic_layout("a(\"b\")\\\r\n\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"),
            " (\" \")\\\r\n" "\xc3\xa9\xe2\x82\xac\xf0\x90\x80\x80");
  EXPECT_EQ(diagnostic_layout("a(\"b\")"), " (\" \")");
}

// The embedded-format plan over hand-built plans and bodies: the body
// checks of the preparation, the reply shapes, the region processing, the
// replacement text and the composition, including the guards that plans
// made by the preparation never reach.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "template_formatter/embedded_plan.h"
#include "template_formatter/embedded_steps.h"

namespace nv::tfmt {
namespace {

using Status = EmbeddedResultStatus;
using L = EmbeddedLanguage;
using RK = EmbeddedRegionKind;

// Exercises the steps of embedded formatting one by one on hand-made input.
// `collect_embedded_regions` turns bodies into requests and notices, `make_embedded_result` checks
// the fields of a reply, `compose_embedded_plan` puts the replies into the formatted source, and
// `finish_embedded_plan` also validates the composed text. The helpers `body`, `region`, `reply`
// and `two_body_plan` build the input, and their byte offsets have to match the source strings
// beside them. A reply is tied to its request by plan id and region id, so both must agree. The
// last test runs the whole path from preparation to finish.
TEST(EmbeddedPlan, IdIsTheDigestOfMarkerZeroAndText) {
  // Digests from hashlib.sha256(b"nuvio-embedded-format-plan-v1\0" + text).
  EXPECT_EQ(embedded_plan_id(""),
            "sha256:5e37cedbfdcd2245d48db1bd77d47cb79bde39416f8774e5c04083bb8e97f8f8");
  EXPECT_EQ(embedded_plan_id("abc"),
            "sha256:12f09ee5fe0e40f6c879f0b11ffb4f3bb667895cad24717abfc48ce64bbd85d9");
  EXPECT_EQ(embedded_plan_id("<p>\xC3\xA9</p>\n"),
            "sha256:f85dd0252d7dd938e17247575b0cb2f33f273dea21f322dcad873f150832c751");
  // 7 characters of `sha256:` and 64 hex digits make 71.
  EXPECT_EQ(embedded_plan_id("abc").size(), 71u);
}

// ---------------------------------------------------------------- body checks

struct BodyCase {
  const char* name;
  std::string source;
  // In source order: the position in this list becomes the number in the region id, also when an
  // earlier body yields nothing.
  std::vector<EmbeddedBody> bodies;
  // Half-open byte ranges of the same source, in any order.
  std::vector<ProtectedRange> protected_ranges;
  // One line per body that yields something: "request <id>" or
  // "notice <id> <language> <code> | <message>".
  std::vector<std::string> expected;
};

// Flattens a plan into lines that can be compared with one `EXPECT_EQ`. Requests come before
// notices whatever their order in the source. The language is printed as its enum number, which
// the rows show as 0 for JavaScript, 1 for CSS and 2 for unsupported, so reordering that enum
// changes the expected text.
std::vector<std::string> describe(const EmbeddedFormatPlan& plan) {
  std::vector<std::string> out;
  for (const auto& r : plan.requests) out.push_back("request " + r.id);
  for (const auto& n : plan.notices)
    out.push_back("notice " + n.region_id.value_or("-") + " " + std::to_string(static_cast<int>(n.language)) + " " +
                  std::string(n.code) + " | " + n.message);
  return out;
}

// The defaults describe a plain script. `indent` is the last parameter here but the third member
// of the record, so the brace list below is not in parameter order.
EmbeddedBody body(uint64_t start, uint64_t end, L language = L::JavaScript, RK kind = RK::Script,
                  bool template_syntax = false, uint64_t indent = 0) {
  return EmbeddedBody{start, end, indent, language, kind, template_syntax};
}

// A body gets at most one notice, from the first check that objects.
// `suppressed_wins_over_interpolation` has both a protected range and `{{`, and just the
// protection is reported.
TEST(EmbeddedPlan, BodyChecksInOrder) {
  const std::string js = "<script>\n  f();\n</script>";  // body 8..16
  // This and the next four strings hold the code and message as `describe` joins them, so a row
  // adds just the region id and the language number in front.
  const std::string kSuppressed =
      "nuvio.format.embedded-suppressed | embedded body is protected by a formatter directive";
  const std::string kAlternate =
      "nuvio.format.embedded-language-unsupported | embedded body has an alternate or dynamic "
      "language";
  const std::string kInterpolation =
      "nuvio.format.embedded-interpolation-unsupported | embedded body contains Nuvio "
      "interpolation or comment syntax without a context-safe placeholder adapter";
  const std::string kMultiline =
      "nuvio.format.embedded-language-unsupported | embedded body contains a multiline "
      "whitespace-sensitive token that cannot be reindented safely";
  const std::string kSentinel =
      "nuvio.format.embedded-language-unsupported | embedded body starts with a "
      "position-sensitive language sentinel that cannot be reframed safely";
  // A range suppresses a body when it starts before the body's end and ends after its start. For
  // body 8..16, the ranges 0..8 and 16..20 merely touch and do not count. The empty range 10..10
  // lies inside and counts, while 8..8 does not, as its end is not past 8. The two unsorted rows
  // show that the answer does not depend on the order of the ranges.
  const BodyCase cases[] = {
      {"request", js, {body(8, 16)}, {}, {"request script-body-0"}},
      {"style_request", "<style>a{}</style>", {body(7, 10, L::Css, RK::Style)}, {}, {"request style-body-0"}},
      {"suppressed_wins_over_interpolation", "<script>{{ x }}</script>", {body(8, 15)},
       {{0, 24, ProtectedKind::Disabled}}, {"notice script-body-0 0 " + kSuppressed}},
      {"suppressed_keeps_language", "<style>a{}</style>", {body(7, 10, L::Css, RK::Style)},
       {{9, 10, ProtectedKind::Skipped}}, {"notice style-body-0 1 " + kSuppressed}},
      {"range_touching_start_is_not_suppressed", js, {body(8, 16)},
       {{0, 8, ProtectedKind::Disabled}}, {"request script-body-0"}},
      {"range_touching_end_is_not_suppressed", js, {body(8, 16)},
       {{16, 20, ProtectedKind::Disabled}}, {"request script-body-0"}},
      {"unsorted_ranges_one_overlaps", js, {body(8, 16)},
       {{30, 40, ProtectedKind::Disabled}, {0, 8, ProtectedKind::Disabled},
        {15, 16, ProtectedKind::Skipped}},
       {"notice script-body-0 0 " + kSuppressed}},
      {"unsorted_ranges_none_overlaps", js, {body(8, 16)},
       {{30, 40, ProtectedKind::Disabled}, {16, 20, ProtectedKind::Disabled},
        {0, 8, ProtectedKind::Disabled}, {2, 5, ProtectedKind::Disabled}, {8, 8, ProtectedKind::Disabled}},
       {"request script-body-0"}},
      {"empty_range_inside", js, {body(8, 16)}, {{10, 10, ProtectedKind::Disabled}},
       {"notice script-body-0 0 " + kSuppressed}},
      {"alternate_language", js, {body(8, 16, L::Unsupported)}, {}, {"notice script-body-0 2 " + kAlternate}},
      {"interpolation_flag", js, {body(8, 16, L::JavaScript, RK::Script, true)}, {},
       {"notice script-body-0 0 " + kInterpolation}},
      {"comment_opener_in_string", "<script>f('{#');</script>", {body(8, 16)}, {},
       {"notice script-body-0 0 " + kInterpolation}},
      {"blank_body_takes_its_index", "<script> \n\t</script><style>a{}</style>",
       {body(8, 11), body(27, 30, L::Css, RK::Style)}, {}, {"request style-body-1"}},
      {"empty_body", "<script></script>", {body(8, 8)}, {}, {}},
      {"multiline_token", "<script>`a\nb`</script>", {body(8, 13)}, {},
       {"notice script-body-0 0 " + kMultiline}},
      {"shebang", "<script>\n  #!x\n</script>", {body(8, 15)}, {},
       {"notice script-body-0 0 " + kSentinel}},
      {"charset_capitals", "<style>\n  @CHARSET 'x';\n</style>", {body(7, 24, L::Css, RK::Style)}, {},
       {"notice style-body-0 1 " + kSentinel}},
      {"charset_in_script_is_fine", "<script>@charset</script>", {body(8, 16)}, {},
       {"request script-body-0"}},
      {"byte_order_mark", "<style>\xEF\xBB\xBF" "a{}</style>", {body(7, 13, L::Css, RK::Style)}, {},
       {"notice style-body-0 1 " + kSentinel}},
  };
  for (const auto& c : cases) {
    // A new plan for each row, since the call writes into the plan it is given and earlier
    // requests would show up in `describe`.
    EmbeddedFormatPlan plan;
    auto r = collect_embedded_regions(c.source, c.bodies, c.protected_ranges, plan);
    // A failed call leaves nothing useful to compare, so the test stops here instead of reporting
    // a second mismatch.
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message;
    EXPECT_EQ(describe(plan), c.expected) << c.name;
  }
}

TEST(EmbeddedPlan, RequestFields) {
  const std::string src = "<div>\r\n  <script>\r\n    let a = 1;\r\n\r\n    f(a);\r\n  </script>\r\n</div>";
  // Starting at 10 skips the `>` of `<div>` at offset 4. The script tag covers 9..17, so its `>`
  // is at 16 and the body starts at 17.
  size_t start = src.find('>', 10) + 1;
  size_t end = src.find("</script>");
  EmbeddedFormatPlan plan;
  // The final 2 is the indentation of the script tag in the source.
  ASSERT_TRUE(collect_embedded_regions(src, {body(start, end, L::JavaScript, RK::Script, false, 2)}, {}, plan).ok());
  ASSERT_EQ(plan.requests.size(), 1u);
  const EmbeddedRegion& r = plan.requests[0];
  // `text` keeps the bytes of the body with their CRLF breaks, while `normalized_text` is dedented
  // and uses LF. The original break is kept apart in `newline`, so that the replacement can be
  // written with it again.
  EXPECT_EQ(r.text, src.substr(start, end - start));
  EXPECT_EQ(r.normalized_text, "let a = 1;\n\nf(a);");
  EXPECT_EQ(r.newline, "\r\n");
  // Two more than the 2 passed in, which puts the content one step deeper than its tag.
  EXPECT_EQ(r.indent, 4u);
  EXPECT_EQ(r.start, start);
  EXPECT_EQ(r.end, end);
}

// The two bytes of `é` fill 8..10. The three bad bodies start inside that character, end before
// they start, and run past the end of the source.
TEST(EmbeddedPlan, BodyOffCharactersFailsTheCall) {
  const std::string src = "<script>\xC3\xA9</script>";
  for (EmbeddedBody b : {body(9, 10), body(10, 8), body(8, 99)}) {
    EmbeddedFormatPlan plan;
    // The good body comes first, so the failure shows that one bad body fails the whole call even
    // after another has been accepted.
    auto r = collect_embedded_regions(src, {body(8, 10), b}, {}, plan);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, FormatErrorKind::Invariant);
    EXPECT_EQ(r.error().message, "embedded body is not valid UTF-8 source");
    // The error carries the offsets exactly as given, even the reversed pair 10, 8.
    EXPECT_EQ(r.error().range, (ByteRange{b.start, b.end}));
  }
}

// ---------------------------------------------------------------- replies

TEST(EmbeddedPlan, ReplyShapes) {
  using O = std::optional<std::string>;
  // Optional because absent and empty differ: a formatted reply with text `""` is accepted and one
  // without text is refused. In the same way an empty message is enough for `unavailable`, yet too
  // much for `unchanged`.
  struct Case {
    const char* status;
    O text, identity, message;
    const char* refusal;  // null: accepted
  };
  // Rows that break two rules fix which one is reported. A formatted reply with a message and no
  // text is refused for the message; an error reply with text and no message is refused for the
  // text. Status names are case sensitive, so `Formatted` is unknown, and the message repeats the
  // name as it was given.
  const Case cases[] = {
      {"formatted", "x", "p", {}, nullptr},
      {"formatted", "", {}, {}, nullptr},
      {"formatted", "x", {}, "m", "a formatted embedded result cannot carry an error message"},
      {"formatted", {}, {}, "m", "a formatted embedded result cannot carry an error message"},
      {"formatted", {}, "p", {}, "a formatted embedded result requires text"},
      {"unchanged", {}, {}, {}, nullptr},
      {"unchanged", "", {}, {}, "an unchanged embedded result cannot carry output fields"},
      {"unchanged", {}, "p", {}, "an unchanged embedded result cannot carry output fields"},
      {"unchanged", {}, {}, "", "an unchanged embedded result cannot carry output fields"},
      {"unavailable", {}, {}, "", nullptr},
      {"unavailable", "x", {}, "m", "an unavailable embedded result cannot carry formatted output"},
      {"unavailable", {}, "p", {}, "an unavailable embedded result cannot carry formatted output"},
      {"unavailable", {}, {}, {}, "an unavailable embedded result requires a message"},
      {"error", {}, {}, "m", nullptr},
      {"error", "x", {}, {}, "an error embedded result cannot carry formatted output"},
      {"error", {}, "p", "m", "an error embedded result cannot carry formatted output"},
      {"error", {}, {}, {}, "an error embedded result requires a message"},
      {"Formatted", "x", {}, {}, "unknown embedded result status Formatted"},
      {"", {}, {}, {}, "unknown embedded result status "},
  };
  for (const auto& c : cases) {
    auto r = make_embedded_result(c.status, "plan", "region", c.text, c.identity, c.message);
    if (c.refusal) {
      ASSERT_FALSE(r.ok()) << c.status;
      // Here the error is the message string itself, not a record with a kind and a range as in
      // the other steps.
      EXPECT_EQ(r.error(), c.refusal);
    } else {
      ASSERT_TRUE(r.ok()) << c.status << ": " << r.error();
    }
  }
  // The loop looks just at acceptance; these calls check that the arguments land in the right
  // fields.
  auto f = make_embedded_result("formatted", "p", "r", "t", "id", {});
  EXPECT_EQ(f->status, Status::Formatted);
  EXPECT_EQ(f->text, "t");
  EXPECT_EQ(f->provider_identity, "id");
  auto u = make_embedded_result("unavailable", "p", "r", {}, {}, "why");
  EXPECT_EQ(u->status, Status::Unavailable);
  EXPECT_EQ(u->message, "why");
}

// ---------------------------------------------------------------- replacement

TEST(EmbeddedPlan, ReplacementTextWorkedExample) {
  // The middle line is empty, to show that blank lines get the indentation as well.
  const std::string d = "X\n\nY";
  struct Case {
    uint64_t indent;
    const char* newline;
    std::string expected;
  };
  // The result is a line break, each line behind `indent` spaces, another break, and `indent - 2`
  // spaces for the closing tag. With 4 that leaves two spaces at the end, with 3 one, and with 2,
  // 1 or 0 none: the subtraction stops at zero and must not wrap. The LF breaks inside the text
  // are replaced by `newline` too, as the CRLF and CR rows show.
  const Case cases[] = {
      {4, "\n", "\n    X\n    \n    Y\n  "},
      {4, "\r\n", "\r\n    X\r\n    \r\n    Y\r\n  "},
      {2, "\n", "\n  X\n  \n  Y\n"},
      {2, "\r\n", "\r\n  X\r\n  \r\n  Y\r\n"},
      {1, "\n", "\n X\n \n Y\n"},
      {0, "\n", "\nX\n\nY\n"},
      {0, "\r", "\rX\r\rY\r"},
      {3, "\n", "\n   X\n   \n   Y\n "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(embedded_replacement_text(d, c.indent, c.newline), c.expected)
        << c.indent << " " << c.newline;
  // Empty text gives no breaks at all, so the opening and closing tags end up side by side.
  EXPECT_EQ(embedded_replacement_text("", 4, "\n"), "");
  EXPECT_EQ(embedded_replacement_text("a", 4, "\n"), "\n    a\n  ");
}

// ---------------------------------------------------------------- composition

EmbeddedRegion region(std::string id, uint64_t start, uint64_t end, uint64_t indent = 2,
                      L language = L::JavaScript, RK kind = RK::Script, std::string newline = "\n") {
  // The text fields keep their defaults, because composition works from the offsets, indentation,
  // language and newline set here.
  EmbeddedRegion r;
  r.id = std::move(id);
  r.start = start;
  r.end = end;
  r.indent = indent;
  r.language = language;
  r.region_kind = kind;
  r.newline = std::move(newline);
  return r;
}

// `text` serves two purposes: it is the output of a formatted reply and the message of each other
// status, for which `identity` is dropped. The default plan id is that of `two_body_plan`. The
// record is filled directly, without the field checks of `make_embedded_result`.
EmbeddedResult reply(Status status, std::string region_id, std::string text = {},
                     std::optional<std::string> identity = {}, std::string plan_id = "P") {
  EmbeddedResult r;
  r.status = status;
  r.plan_id = std::move(plan_id);
  r.region_id = std::move(region_id);
  if (status == Status::Formatted) {
    r.text = std::move(text);
    r.provider_identity = std::move(identity);
  } else {
    r.message = std::move(text);
  }
  return r;
}

// "<script>a</script><style>b</style>": script body 8..9, style body 25..26.
EmbeddedFormatPlan two_body_plan() {
  EmbeddedFormatPlan p;
  p.id = "P";
  p.formatted_source = "<script>a</script><style>b</style>";
  // The first element is 8 + 1 + 9 = 18 bytes long and `<style>` takes 7 more, which gives 25 for
  // the second body.
  p.requests = {region("script-body-0", 8, 9), region("style-body-1", 25, 26, 2, L::Css, RK::Style)};
  // A notice the plan already holds, for a body that has no request. It does not count towards the
  // number of replies, and later tests look for it ahead of the notices added by composition.
  p.notices = {make_embedded_notice(kNoticeSuppressed, "m", "script-body-2", L::JavaScript)};
  return p;
}

// The number of replies is checked first. Then each reply is checked for its plan, its region and
// a duplicate, and after that the regions are processed with their reply texts. An early failure
// hides the later ones, so each row reaches just the check it is named after.
TEST(EmbeddedPlan, CompositionFailuresInCheckOrder) {
  const EmbeddedFormatPlan plan = two_body_plan();
  // Failures tied to one region report the range of its request in the formatted source, not a
  // position in the reply.
  const ByteRange script{8, 9};
  const ByteRange style{25, 26};
  struct Case {
    const char* name;
    std::vector<EmbeddedResult> replies;
    std::string message;
    // Empty when the failure concerns the set of replies and no single region.
    std::optional<ByteRange> range;
  };
  auto ok = [](const char* id) { return reply(Status::Unchanged, id); };
  // Some rows hold two faults to fix the order. `identity_checks_per_reply` reports the unknown
  // region of the first reply before the wrong plan of the second, so replies are checked one at a
  // time. In `error_reply` the style reply is listed first and holds `</style>`, yet the script
  // fails, since regions go in plan order. In `double_brace_first` the text has `{#` before `{{`,
  // but `{{` is searched for first.
  const Case cases[] = {
      {"count", {ok("script-body-0")}, "embedded result count 1 does not match request count 2", {}},
      {"count_before_identity", {reply(Status::Unchanged, "x", {}, {}, "Q")},
       "embedded result count 1 does not match request count 2", {}},
      {"other_plan", {ok("script-body-0"), reply(Status::Unchanged, "style-body-1", {}, {}, "Q")},
       "embedded result belongs to a different plan", {}},
      {"unknown_region", {ok("script-body-0"), ok("style-body-9")},
       "unknown embedded region ID style-body-9", {}},
      {"identity_checks_per_reply", {ok("nope"), reply(Status::Unchanged, "x", {}, {}, "Q")},
       "unknown embedded region ID nope", {}},
      {"duplicate", {ok("style-body-1"), ok("style-body-1")},
       "duplicate embedded result for style-body-1", {}},
      {"error_reply", {reply(Status::Formatted, "style-body-1", "</style>"),
                       reply(Status::Error, "script-body-0", "boom")},
       "provider failed for script-body-0: boom", script},
      {"script_delimiter_upper_case", {reply(Status::Formatted, "script-body-0", "x = '</SCRIPT>'"),
                                       ok("style-body-1")},
       "provider output for script-body-0 contains forbidden delimiter </script", script},
      {"style_delimiter_mixed_case", {ok("script-body-0"),
                                      reply(Status::Formatted, "style-body-1", "a{} </StYlE")},
       "provider output for style-body-1 contains forbidden delimiter </style", style},
      {"double_brace_first", {reply(Status::Formatted, "script-body-0", "'{#' + '{{'"),
                              ok("style-body-1")},
       "provider output for script-body-0 contains forbidden Nuvio delimiter {{", script},
      {"comment_opener", {ok("script-body-0"),
                          reply(Status::Formatted, "style-body-1", "/* {# */ a{}")},
       "provider output for style-body-1 contains forbidden Nuvio delimiter {#", style},
      {"multiline_token", {reply(Status::Formatted, "script-body-0", "`a\nb`"), ok("style-body-1")},
       "provider output for script-body-0 contains language bytes that cannot be reframed safely",
       script},
      {"shebang", {reply(Status::Formatted, "script-body-0", "\n  #!node\n"), ok("style-body-1")},
       "provider output for script-body-0 contains language bytes that cannot be reframed safely",
       script},
      {"charset", {ok("script-body-0"), reply(Status::Formatted, "style-body-1", "@CHARSET 'x';")},
       "provider output for style-body-1 contains language bytes that cannot be reframed safely",
       style},
      {"byte_order_mark", {reply(Status::Formatted, "script-body-0", "\xEF\xBB\xBF" "f()"),
                           ok("style-body-1")},
       "provider output for script-body-0 contains language bytes that cannot be reframed safely",
       script},
  };
  for (const auto& c : cases) {
    auto r = compose_embedded_plan(plan, c.replies);
    ASSERT_FALSE(r.ok()) << c.name;
    // Each row expects this one kind, also a wrong count or plan id: all of these are treated as
    // errors of the provider.
    EXPECT_EQ(r.error().kind, FormatErrorKind::ProviderInvalid) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
    EXPECT_EQ(r.error().range, c.range) << c.name;
    // No diagnostic is attached, so kind, message and range are all that a caller gets.
    EXPECT_FALSE(r.error().diagnostic.has_value()) << c.name;
  }
}

TEST(EmbeddedPlan, CompositionResult) {
  const EmbeddedFormatPlan plan = two_body_plan();
  // Replies in any order; identities B, A, B give A, B; unavailable notices
  // follow the plan's.
  EmbeddedFormatPlan three = plan;
  three.formatted_source = "<script>a</script><style>b</style><script>c</script>";
  // The style body ends at 26, `</style>` at 34 and the next `<script>` at 42, so `c` is 42..43.
  three.requests.push_back(region("script-body-3", 42, 43));
  // The replies are in reverse plan order; they are matched by region id, not by position.
  auto r = compose_embedded_plan(three, {reply(Status::Formatted, "script-body-3", "z()", "B"),
                                         reply(Status::Formatted, "style-body-1", "b{}\n", "A"),
                                         reply(Status::Formatted, "script-body-0", "y()", "B")});
  ASSERT_TRUE(r.ok()) << r.error().message;
  // With indentation 2 the content gets two spaces and the closing tag none. The LF at the end of
  // `b{}` adds no blank line, because the reply is normalized before it is framed.
  EXPECT_EQ(r->text, "<script>\n  y()\n</script><style>\n  b{}\n</style><script>\n  z()\n</script>");
  EXPECT_EQ(r->provider_identities, (std::vector<std::string>{"A", "B"}));
  // Just the notice of the plan itself: a formatted reply adds none.
  EXPECT_EQ(r->notices.size(), 1u);

  // The style reply comes first here, while the notices below come out with the script first, in
  // the order of the plan's requests.
  auto u = compose_embedded_plan(plan, {reply(Status::Unavailable, "style-body-1", "no css"),
                                        reply(Status::Unavailable, "script-body-0", "no js")});
  ASSERT_TRUE(u.ok());
  // An unavailable reply is no failure: the body keeps its bytes and the reason becomes a notice.
  EXPECT_EQ(u->text, plan.formatted_source);
  ASSERT_EQ(u->notices.size(), 3u);
  EXPECT_EQ(u->notices[0].region_id, "script-body-2");
  EXPECT_EQ(u->notices[1].region_id, "script-body-0");
  EXPECT_EQ(u->notices[1].message, "no js");
  EXPECT_EQ(u->notices[1].code, kNoticeProviderUnavailable);
  // Replies carry no language; the notice takes it from the request.
  EXPECT_EQ(u->notices[1].language, L::JavaScript);
  EXPECT_EQ(u->notices[2].region_id, "style-body-1");
  EXPECT_EQ(u->notices[2].language, L::Css);
  EXPECT_TRUE(u->provider_identities.empty());

  // An empty or blank reply empties the body.
  auto e = compose_embedded_plan(plan, {reply(Status::Formatted, "script-body-0", ""),
                                        reply(Status::Formatted, "style-body-1", " \n\t\n")});
  ASSERT_TRUE(e.ok());
  // The blank reply is dedented to nothing, and empty text is framed without line breaks, so
  // neither body keeps any white space.
  EXPECT_EQ(e->text, "<script></script><style></style>");

  // No request and no reply.
  EmbeddedFormatPlan none;
  none.id = "P";
  none.formatted_source = "<p></p>";
  // With nothing to replace, zero replies match zero requests and the source passes through.
  auto n = compose_embedded_plan(none, {});
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n->text, "<p></p>");
}

// Part of this calls the inner steps directly, because `compose_embedded_plan` would refuse such
// input before it got that far.
TEST(EmbeddedPlan, GuardsThatPreparedPlansNeverReach) {
  const EmbeddedFormatPlan plan = two_body_plan();
  std::vector<EmbeddedResult> replies = {reply(Status::Unchanged, "script-body-0")};
  // Maps a region id to the position of its reply. It is built by hand with one entry for two
  // requests; through the composition call the count check would fail first.
  EmbeddedReplyIndex index{{replies[0].region_id, 0}};
  EmbeddedComposition out;
  std::vector<EmbeddedReplacement> replacements;
  auto missing = process_embedded_regions(plan, replies, index, out, replacements);
  ASSERT_FALSE(missing.ok());
  // The script region passes with its unchanged reply, and the loop then finds no entry for the
  // style region.
  EXPECT_EQ(missing.error().message, "missing result for style-body-1");
  EXPECT_EQ(missing.error().range, std::nullopt);

  // Overlapping request ranges in a hand-built plan; touching ones pass.
  EmbeddedFormatPlan overlap = plan;
  // 8..12 and 10..14 share the bytes 10 and 11. Writing both replacements would drop or repeat
  // text, so the call has to fail.
  overlap.requests = {region("script-body-0", 8, 12), region("script-body-1", 10, 14)};
  auto o = compose_embedded_plan(overlap, {reply(Status::Formatted, "script-body-1", "x"),
                                           reply(Status::Formatted, "script-body-0", "y")});
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error().message, "embedded replacement ranges overlap");
  EXPECT_EQ(o.error().range, std::nullopt);
  // Given out of order and joined by start: `01`, then `A` for 2..4, `B` for 4..6, `C` inserted at
  // 6, then `6789`. A range may start exactly where the one before it ends.
  std::vector<EmbeddedReplacement> touching = {{4, 6, "B"}, {2, 4, "A"}, {6, 6, "C"}};
  auto t = compose_embedded_replacements("0123456789", touching);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t.value(), "01AB" "C" "6789");

  // Equal starts keep plan order.
  std::vector<EmbeddedReplacement> inserts = {{3, 3, "x"}, {3, 3, "y"}};
  // Both are insertions at 3, giving `abc`, `x`, `y`, `def`. The order by start has to be stable,
  // or the two could change places.
  EXPECT_EQ(compose_embedded_replacements("abcdef", inserts).value(), "abcxydef");

  // A range off the text is a fault of the program, not a reply error.
  std::vector<EmbeddedReplacement> outside = {{2, 40, "x"}};
  // The end 40 lies past the three bytes of the text. This throws instead of returning an error,
  // since no reply can cause it.
  EXPECT_THROW((void)compose_embedded_replacements("abc", outside), std::logic_error);
  // The text is one character of two bytes, and offset 1 falls between them, so a cut there would
  // leave broken UTF-8.
  std::vector<EmbeddedReplacement> split = {{1, 2, "x"}};
  EXPECT_THROW((void)compose_embedded_replacements("\xC3\xA9", split), std::logic_error);
}

TEST(EmbeddedPlan, ComposedErrors) {
  // Stands for the error the formatter gives for a composed text. Its kind differs from the
  // expected one, to show that the kind is replaced.
  FormatError inner;
  inner.message = "inner";
  inner.range = ByteRange{3, 4};
  inner.kind = FormatErrorKind::Syntax;
  FormatError e = composed_validation_error(inner);
  EXPECT_EQ(e.kind, FormatErrorKind::ProviderInvalid);
  // The wrapper puts a prefix in front of the inner message and keeps the inner range, which
  // refers to the composed text.
  EXPECT_EQ(e.message, "composed embedded output failed Nuvio validation: inner");
  EXPECT_EQ(e.range, inner.range);
  EXPECT_FALSE(e.diagnostic.has_value());
  FormatError l = composed_layout_error("m");
  EXPECT_EQ(l.kind, FormatErrorKind::ProviderInvalid);
  // A changed layout is found by comparing whole texts, so there is no single place to point at.
  EXPECT_EQ(l.range, std::nullopt);
}

}  // namespace
}  // namespace nv::tfmt

namespace nv::tfmt {
namespace {

TEST(EmbeddedPlan, RevalidationOfHandBuiltPlans) {
  // A text that is not a fixed point of the formatter, and one that does
  // not parse: plans from the preparation never hold either.
  EmbeddedFormatPlan changed;
  changed.id = "P";
  // The extra spaces and mixed quotes would be rewritten by the formatter, so formatting this text
  // does not give it back.
  changed.formatted_source = "<div><p   class='x'   id=\"y\">t</p></div>\n";
  // No requests and no replies: composition returns the source as it is, and the failure can come
  // just from the validation that follows.
  auto c = finish_embedded_plan(changed, {});
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().kind, FormatErrorKind::ProviderInvalid);
  EXPECT_EQ(c.error().message, "composed embedded output changed the stable outer Nuvio layout");
  EXPECT_EQ(c.error().range, std::nullopt);

  EmbeddedFormatPlan broken;
  broken.id = "P";
  // The `div` is never closed.
  broken.formatted_source = "<div>\n<p>x</p>\n";
  // The formatter's own error for the same text is taken as the expected value, so the test does
  // not depend on its wording or range.
  auto inner = format_template_source_default(broken.formatted_source);
  ASSERT_FALSE(inner.ok());
  auto b = finish_embedded_plan(broken, {});
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().kind, FormatErrorKind::ProviderInvalid);
  EXPECT_EQ(b.error().message,
            "composed embedded output failed Nuvio validation: " + inner.error().message);
  // Nothing was replaced, so the composed text equals the source and both ranges refer to the same
  // bytes.
  EXPECT_EQ(b.error().range, inner.error().range);
  EXPECT_FALSE(b.error().diagnostic.has_value());

  // A reply that changes the composed layout: the body of a hand-built
  // request that spans an end tag.
  EmbeddedFormatPlan spanning;
  spanning.id = "P";
  spanning.formatted_source = "<script>a()</script>\n<p>x</p>\n";
  // `a()` is 8..11, `</script>` 11..20 and `</p>` 25..29, so the range ends inside the last tag.
  // Replacing it gives `<script>`, a line with `b()`, and the rest `p>`: the script is no longer
  // closed and the composed text does not parse.
  spanning.requests = {region("script-body-0", 8, 27)};
  auto s = finish_embedded_plan(spanning, {reply(Status::Formatted, "script-body-0", "b()")});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind, FormatErrorKind::ProviderInvalid);
  // `rfind` with position 0 matches just at the start, so this checks the prefix and leaves the
  // parser's message open.
  EXPECT_EQ(s.error().message.rfind("composed embedded output failed Nuvio validation: ", 0), 0u);
}

TEST(EmbeddedPlan, PrepareAndFinish) {
  // The script stands at column zero inside the `div`, so the preparation has to lay out the outer
  // markup before it takes offsets.
  auto plan = prepare_embedded_plan("<div>\n<script>\n  f( 1 );\n</script>\n</div>\n");
  ASSERT_TRUE(plan.ok()) << plan.error().message;
  ASSERT_EQ(plan->requests.size(), 1u);
  // The id covers the formatted source, not the text passed in, because the request offsets refer
  // to the formatted one.
  EXPECT_EQ(plan->id, embedded_plan_id(plan->formatted_source));
  // The reply needs the real plan id here; with the default `P` it would be refused as belonging
  // to a different plan.
  auto done = finish_embedded_plan(*plan, {reply(Status::Formatted, "script-body-0", "f(1);\n", {},
                                                 plan->id)});
  ASSERT_TRUE(done.ok()) << done.error().message;
  // The finished text must be a fixed point: formatting it once more changes nothing.
  EXPECT_EQ(format_template_source_default(done->text).value(), done->text);
  // The script tag sits at 2 inside the `div`, so the content is at 4 and the closing tag back at
  // 2. The LF at the end of the reply leaves no blank line before it.
  EXPECT_NE(done->text.find("\n    f(1);\n  </script>"), std::string::npos) << done->text;
}

}  // namespace
}  // namespace nv::tfmt

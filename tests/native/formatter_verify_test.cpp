// The driver's verification: every refusal message, reached through the
// test-only fault hooks, the pass limit, and the layout-contract projection
// with both renderings.
#include <gtest/gtest.h>

#include <string>

#include "template_formatter/format_call.h"
#include "template_formatter/formatter.h"
#include "template_formatter/projection.h"
#include "template_formatter/support.h"
#include "template_formatter/test_hooks.h"

namespace nv::tfmt {
namespace {

// Replaces the first occurrence only and leaves a text without the pattern alone; without the npos
// test, replace would throw std::out_of_range. A hook built on it can run on every application and
// act only where its pattern occurs.
void replace_once(std::string& text, const std::string& from, const std::string& to) {
  size_t p = text.find(from);
  if (p != std::string::npos) text.replace(p, from.size(), to);
}

// The refusal of `src` by a call made with `hooks`.
FormatError refusal(const std::string& src, const FaultHooks& hooks) {
  FormatCall call(TestHooks{hooks, {}});
  auto r = format_template_source(call, src, tpl::ParseOptions{});
  // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. If
  // formatting succeeds after all, the failure is recorded with the output, and an empty error
  // goes back so that the caller's own checks fail instead of reading an error that is not there.
  EXPECT_FALSE(r.ok()) << src << " -> " << (r ? r.value() : "");
  if (r) return {};
  return r.error();
}

TEST(FormatterVerify, ExactGapChangedBreaksTheContract) {
  // Widens one space to two next to inline content, where the gap is kept byte for byte. The
  // change is the same in every run, so the runs agree with each other and only the comparison
  // with the source fails.
  const FaultHooks h({[](std::string& t, uint64_t) { replace_once(t, "<span> <b>", "<span>  <b>"); }, {}});
  FormatError e = refusal("<div><span> <b>x</b> </span></div>", h);
  EXPECT_EQ(e.kind, FormatErrorKind::Verification);
  EXPECT_EQ(e.code(), std::string("nuvio.format.invariant"));
  const std::string prefix =
      "formatted template changed the structural layout contract: formatter contract projection "
      "changed\nbefore: DocumentProjection {\n    body: BodyProjection {\n";
  EXPECT_EQ(e.message.substr(0, prefix.size()), prefix);
  EXPECT_NE(e.message.find("\nafter: DocumentProjection {\n"), std::string::npos);
  EXPECT_NE(e.message.find("Exact(\n"), std::string::npos);
  EXPECT_NE(e.message.find("\"  \""), std::string::npos);  // the changed gap, after
  EXPECT_EQ(e.range, std::nullopt);
  EXPECT_EQ(e.diagnostic, std::nullopt);
}

TEST(FormatterVerify, SwappedAttributesBreakTheContract) {
  // The source has two spaces between the attributes and the pattern has one, so the swap can
  // happen only in text whose gap has already been collapsed.
  const FaultHooks h({[](std::string& t, uint64_t) { replace_once(t, "a=\"1\" b=\"2\"", "b=\"2\" a=\"1\""); }, {}});
  FormatError e = refusal("<p a=\"1\"  b=\"2\">x</p>", h);
  // With position 0, rfind can match only at the start, so a result of 0 means that the message
  // begins with this text.
  EXPECT_EQ(e.message.rfind("formatted template changed the structural layout contract: ", 0), 0u);
}

TEST(FormatterVerify, DroppedCommentBreaksTheContract) {
  const FaultHooks h({[](std::string& t, uint64_t) { replace_once(t, "{# c #}", ""); }, {}});
  FormatError e = refusal("<div>{# c #}<p>x</p></div>", h);
  EXPECT_EQ(e.message.rfind("formatted template changed the structural layout contract: ", 0), 0u);
  EXPECT_NE(e.message.find("CommentProjection"), std::string::npos);
}

TEST(FormatterVerify, CommentInventoryOfTheOutput) {
  const std::string src = "<div>{# c #}<p>x</p></div>";
  // Alters the plan and leaves the text alone, so the layout contract still holds and the separate
  // inventory check is reached. The source's own plan must keep its inventory, or nothing would
  // differ. This works only because formatting changes the one-line source.
  const FaultHooks h({{}, [&](std::string_view text, EditPlan& plan) {
                 if (text != src) plan.comment_inventory.clear();
               }});
  FormatError e = refusal(src, h);
  EXPECT_EQ(e.message, "formatted template changed the canonical markup comment inventory:");
}

TEST(FormatterVerify, ProtectedBytesChanged) {
  // A Structural gap inside a disabled region: the contract cannot see it.
  const FaultHooks h({[](std::string& t, uint64_t) { replace_once(t, "{# fmt: off #}\n<p>", "{# fmt: off #}\n   <p>"); }, {}});
  FormatError e = refusal("<div>\n{# fmt: off #}\n<p>x</p>\n{# fmt: on #}\n</div>", h);
  EXPECT_EQ(e.message, "formatted template changed protected suppression bytes");
}

TEST(FormatterVerify, VerbatimBodyChanged) {
  const std::string src = "<div><pre> a </pre></div>";
  const FaultHooks h({{}, [&](std::string_view text, EditPlan& plan) {
                 // The body recorded for the source stays as it was, so only the output's record
                 // differs. The emptiness test has to come before the access to element 0.
                 if (text != src && !plan.verbatim_bodies.empty()) plan.verbatim_bodies[0] += "!";
               }});
  FormatError e = refusal(src, h);
  EXPECT_EQ(e.message, "formatted template changed a verbatim body");
}

TEST(FormatterVerify, NonDeterministicPlan) {
  bool fired = false;
  // Only the first application turns x into y; fired is set there whether or not the pattern was
  // found. The verification run then arrives at x against y. Texts that differ in this way have
  // different projections too, so the message shows that the runs are compared with each other
  // before the layout contract is checked.
  const FaultHooks h({[&](std::string& t, uint64_t) {
                 if (!fired) replace_once(t, "<p>x</p>", "<p>y</p>");
                 fired = true;
               },
               {}});
  FormatError e = refusal("<div><p>x</p></div>", h);
  EXPECT_EQ(e.message, "formatted template does not match the deterministic structural edit plan");
}

TEST(FormatterVerify, OscillatingLayoutDoesNotConverge) {
  const FaultHooks h({[](std::string& t, uint64_t) {
                 // Each application flips the paragraph between x and y, so no pass ends with the
                 // text it began with and only the limit can stop the run. Without the else, both
                 // replacements would cancel out within one application.
                 if (t.find("<p>x</p>") != std::string::npos) replace_once(t, "<p>x</p>", "<p>y</p>");
                 else replace_once(t, "<p>y</p>", "<p>x</p>");
               },
               {}});
  // 3 start tags and 2 line breaks give a limit of 3 + 2 + 2 = 7.
  const std::string src = "<div><p>x</p></div>";
  auto plan_src = reparse_template(src, {});
  ASSERT_TRUE(plan_src.ok());
  FormatError e = refusal(src, h);
  EXPECT_EQ(e.message.rfind("formatter did not converge after ", 0), 0u);
}

TEST(FormatterVerify, PassLimitCountsTheFirstPlan) {
  // Two start tags, three line breaks, no text edits: the limit is 7.
  const FaultHooks h({[](std::string& t, uint64_t) {
                 if (t.find("<p>x</p>") != std::string::npos) replace_once(t, "<p>x</p>", "<p>y</p>");
                 else replace_once(t, "<p>y</p>", "<p>x</p>");
               },
               {}});
  FormatCall call(TestHooks{h, {}});
  // Drives a single run directly, so its error arrives without the wrapping that verification
  // adds. The limit is 2 start tags plus 3 line breaks plus a constant 2, which is 7; that
  // constant is the whole limit when the first plan has no entries.
  auto run = run_format_passes(call, "<div><p>x</p></div>\n", {});
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().message, "formatter did not converge after 7 passes");
}

// The hook's number counts applications over the whole call, from 0. For this source the first run
// takes 0 and 1, the verification run 2 and 3, and the pass over the formatted text starts at 4.
// Spoiling one chosen number spoils one chosen run, and the start of the message tells which.
TEST(FormatterVerify, RunFailuresAreWrapped) {
  const std::string src = "<div><p>x</p></div>";
  {
    // The second run's first application produces text that does not parse.
    const FaultHooks h({[](std::string& t, uint64_t n) { if (n == 2) t = "</x>"; }, {}});
    FormatError e = refusal(src, h);
    EXPECT_EQ(e.message.rfind("formatter could not reproduce its edit plan during verification: "
                              "an intermediate formatter pass did not reparse: Parse error: ",
                              0),
              0u);
  }
  {
    const FaultHooks h({[](std::string& t, uint64_t n) { if (n == 4) t = "</x>"; }, {}});
    FormatError e = refusal(src, h);
    EXPECT_EQ(e.message.rfind("formatted template failed its second pass: an intermediate formatter "
                              "pass did not reparse: Parse error: ",
                              0),
              0u);
  }
  {
    // The added line feed still parses, so the pass over the formatted text completes and only the
    // comparison of bytes can refuse it.
    const FaultHooks h({[](std::string& t, uint64_t n) { if (n == 4) t += "\n"; }, {}});
    FormatError e = refusal(src, h);
    EXPECT_EQ(e.message, "formatted template was not byte-idempotent");
  }
  {
    // A failure in the first run is reported without a prefix, since no verification has begun.
    const FaultHooks h({[](std::string& t, uint64_t n) { if (n == 0) t = "</x>"; }, {}});
    FormatError e = refusal(src, h);
    EXPECT_EQ(e.message.rfind("an intermediate formatter pass did not reparse: Parse error: ", 0), 0u);
  }
}

TEST(FormatterVerify, ConvergedInputIsReturnedUnchanged) {
  for (const char* src : {"", "x", "<div>\n  <p>a</p>\n</div>\n", "{{ x }}", "<br/>"}) {
    auto r = format_template_source_default(src);
    ASSERT_TRUE(r.ok()) << src;
    EXPECT_EQ(r.value(), src);
  }
  // A first plan without entries: one pass, limit 2.
  FormatCall call;
  auto run = run_format_passes(call, "text only", {});
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run.value().text, "text only");
}

TEST(FormatterVerify, SpanBeforeTheSourceOffsetIsAGuard) {
  tpl::ParseOptions o;
  o.source_offset = 10;
  // Ten filler bytes put the template at offsets 10 to 19 of the root. The bracketed part is at
  // 2..7 in the template and therefore at 12..17 in the root, which is how foreign spans are
  // counted.
  o.root_source = std::string(10, '0') + "ab[[x]]cd";
  o.foreign_spans.push_back(tpl::ForeignSpan{12, 17, "p", 0, false});
  auto r = format_template_source("ab[[x]]cd", o);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r.value(), "ab[[x]]cd");
  // 5..8 ends before offset 10, so it has no place in the template: 5 - 10 would be negative. The
  // refusal is a Syntax error with a diagnostic, unlike the verification errors above.
  o.foreign_spans[0] = tpl::ForeignSpan{5, 8, "p", 0, false};
  auto bad = format_template_source("ab[[x]]cd", o);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, FormatErrorKind::Syntax);
  ASSERT_TRUE(bad.error().diagnostic.has_value());
}

// ---------------------------------------------------------------- projection

std::string one_line(const std::string& src) {
  // Two failed projections would both give an empty string and compare equal, so the failure
  // recorded here is what reveals them.
  auto p = build_contract_projection(src, {});
  EXPECT_TRUE(p.ok()) << src;
  return p ? render_one_line(p.value()) : "";
}

TEST(FormatterProjection, RenderingsOfOneFixture) {
  const std::string src = "<div a=\"q\\\"\" {# c #}>\n  {{x # n\n}}</div>";
  auto p = build_contract_projection("<p a='x\"y'>\t{{a+b}}</p>{# t #}", {});
  ASSERT_TRUE(p.ok());
  // A body has one gap more than it has items: before, between and after them. The paragraph has
  // one item and two gaps, a tab and nothing; the top level has two items and three empty gaps.
  // The expression is a rendered syntax string inside another string, so the quotes around a and b
  // are escaped twice.
  EXPECT_EQ(render_one_line(p.value()),
            "DocumentProjection { body: BodyProjection { items: [Node(NodeProjection { start_tag: "
            "StartTagProjection { name: \"p\", attrs: [AttrProjection { key: \"a\", kind: Static, "
            "quote_char: Some('\\''), value: Exact(\"x\\\"y\") }], item_order: [Attr(\"a\")], "
            "is_self_closing: false, foreign_source: None }, end_tag: Some(EndTagProjection { name: "
            "\"p\", source: \"</p>\", comments: [] }), body: Some(BodyProjection { items: "
            "[Expr(\"Python { syntax: \\\"BinOp(Name(\\\\\\\"a\\\\\\\"),Add,Name(\\\\\\\"b\\\\\\\"))\\\", "
            "comments: [] }\")], gaps: [Exact(\"\\t\"), Exact(\"\")] }) }), TemplateComment(\"{# t #}\")], "
            "gaps: [Exact(\"\"), Exact(\"\"), Exact(\"\")] }, comments: [CommentProjection { kind: "
            "Template, content: \"{# t #}\" }] }");
  const std::string multi = render_multi_line(p.value());
  EXPECT_EQ(multi.rfind("DocumentProjection {\n    body: BodyProjection {\n        items: [\n"
                        "            Node(\n                NodeProjection {\n",
                        0),
            0u);
  EXPECT_NE(multi.find("comments: [],\n"), std::string::npos);  // an empty list stays on one line
  EXPECT_NE(multi.find("Some(\n"), std::string::npos);
  EXPECT_EQ(multi.substr(multi.size() - 2), "\n}");
  (void)src;
}

TEST(FormatterProjection, GapsAndEquality) {
  // Structural gaps in a block container; Exact ones next to inline content.
  EXPECT_NE(one_line("<div>\n  <p>a</p>\n  <p>b</p>\n</div>").find("gaps: [Structural, Structural, Structural]"),
            std::string::npos);
  EXPECT_NE(one_line("<div>x<p>a</p></div>").find("gaps: [Exact(\"\"), Exact(\"\"), Exact(\"\")]"),
            std::string::npos);
  // Inside a block container an empty gap and an indented line break are both Structural, and
  // Structural carries no bytes, so the two layouts project alike.
  EXPECT_EQ(one_line("<div><p>a</p></div>"), one_line("<div>\n  <p>a</p>\n</div>"));
  EXPECT_NE(one_line("<p>a</p>"), one_line("\n<p>a</p>"));  // the empty first gap is Exact at top level
  EXPECT_EQ(one_line("<!DOCTYPE html>\n<html></html>\n"), one_line("<!DOCTYPE html>\n\n<html></html>\n"));
  // Expressions compare by syntax, so their spacing is free. In the checks below, attribute case,
  // attribute order and the spaces inside a value all count.
  EXPECT_EQ(one_line("{{a+b}}"), one_line("{{ a  +  b }}"));
  EXPECT_NE(one_line("<p A=\"1\"></p>"), one_line("<p a=\"1\"></p>"));
  EXPECT_NE(one_line("<p a b></p>"), one_line("<p b a></p>"));
  EXPECT_NE(one_line("<p class=\"a b\"></p>"), one_line("<p class=\"a  b\"></p>"));
  EXPECT_EQ(one_line("<p>x</p>{# c #}"), one_line("<p>x</p>{# c #}"));
  const std::string py = one_line("{{ x  #   word  \n}}");
  EXPECT_NE(py.find("content: \"word\""), std::string::npos);
}

TEST(FormatterProjection, Failures) {
  auto bad = build_contract_projection("</p>", {});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text.rfind("Nuvio parse failed while building the formatter contract projection: Parse error: ", 0),
            0u);
  DocumentProjection a = build_contract_projection("<p>a</p>", {}).value();
  DocumentProjection b = build_contract_projection("<p>b</p>", {}).value();
  EXPECT_FALSE(document_projections_equal(a, b));
  ProjectionError changed = projection_changed(a, b);
  EXPECT_EQ(changed.text, "formatter contract projection changed\nbefore: " + render_multi_line(a) +
                              "\nafter: " + render_multi_line(b));
}

// A token whose span does not hold its content, or lies outside the text,
// fails both projections with the same message.
TEST(FormatterProjection, SpanFailures) {
  const std::string src = "<p>ab</p>";
  auto parsed = reparse_template(src, tpl::ParseOptions{});
  ASSERT_TRUE(parsed.ok());
  struct Case {
    const char* expected;
    ProjectionError::Kind kind;
    void (*mutate)(tpl::NodeWithBody&);
  };
  const Case cases[] = {
      {"start tag name span 1..2 does not match its token content", ProjectionError::Kind::SpanMismatch,
       [](tpl::NodeWithBody& n) { n.start_tag.name.content = "q"; }},
      {"invalid text span 3..40 for a 9-byte source", ProjectionError::Kind::InvalidSpan,
       [](tpl::NodeWithBody& n) { n.body.elements[0].text()->token.end_index = 40; }},
      {"end tag span 5..9 does not match its token content", ProjectionError::Kind::SpanMismatch,
       [](tpl::NodeWithBody& n) { n.end_tag.token.content = "</q>"; }},
  };
  for (const Case& c : cases) {
    // Each case damages its own copy of the tree and uses a new memo, so nothing carries over to
    // the next case.
    tpl::Template t = parsed.value();
    c.mutate(std::get<tpl::NodeWithBody>(t.elements[0].node()->v));
    auto tree = project_parsed_template(src, t);
    ProjectionMemo memo;
    auto flat = project_parsed_template_flat(src, t, memo);
    ASSERT_FALSE(tree.ok()) << c.expected;
    ASSERT_FALSE(flat.ok()) << c.expected;
    EXPECT_EQ(tree.error().text, c.expected);
    EXPECT_EQ(flat.error().text, c.expected);
    EXPECT_EQ(tree.error().kind, c.kind);
    EXPECT_EQ(flat.error().kind, c.kind);
  }
}

// A tree that keeps its own copy of the source still has every token
// checked that is not borrowed from that copy at its span, and a text other
// than the copy has every token compared.
TEST(FormatterProjection, SpanChecksBeyondTheBorrowedSpan) {
  const std::string src = "<p>ab</p>";
  auto expect_mismatch = [&](std::string_view text, const tpl::Template& t, const char* expected) {
    auto tree = project_parsed_template(text, t);
    ProjectionMemo memo;
    auto flat = project_parsed_template_flat(text, t, memo);
    ASSERT_FALSE(tree.ok()) << expected;
    ASSERT_FALSE(flat.ok()) << expected;
    EXPECT_EQ(tree.error().text, expected);
    EXPECT_EQ(flat.error().text, expected);
    EXPECT_EQ(tree.error().kind, ProjectionError::Kind::SpanMismatch);
    EXPECT_EQ(flat.error().kind, ProjectionError::Kind::SpanMismatch);
  };
  // The explicit return type keeps the reference. With plain deduction the lambda would return a
  // copy, and the changes below would never reach the tree.
  auto node = [](tpl::Template& t) -> tpl::NodeWithBody& {
    return std::get<tpl::NodeWithBody>(t.elements[0].node()->v);
  };
  {  // owned, same length, owner kept
    auto parsed = reparse_template(src, tpl::ParseOptions{});
    ASSERT_TRUE(parsed.ok());
    tpl::Template& t = parsed.value();
    ASSERT_TRUE(t.text_owner);
    // Same length as ab, so comparing lengths is not enough: the bytes at 3..5 have to be compared
    // although the tree holds its source.
    node(t).body.elements[0].text()->token.content = "ac";
    expect_mismatch(src, t, "text span 3..5 does not match its token content");
  }
  {  // borrowed from the owner at another place, same length
    auto parsed = reparse_template(src, tpl::ParseOptions{});
    ASSERT_TRUE(parsed.ok());
    tpl::Template& t = parsed.value();
    // The token now points at the owner's first four bytes, while its span still says 5..9. Being
    // borrowed from the right string does not suffice; the place within it must match the span as
    // well.
    node(t).end_tag.token.content = tpl::TokenText::borrowed(std::string_view(t.text_owner->data(), 4));
    expect_mismatch(src, t, "end tag span 5..9 does not match its token content");
  }
  {  // a text of the same length other than the owner's
    auto parsed = reparse_template(src, tpl::ParseOptions{});
    ASSERT_TRUE(parsed.ok());
    // The tree is untouched here. Its text token holds ab, but the text passed in has ac at 3..5.
    expect_mismatch("<p>ac</p>", parsed.value(), "text span 3..5 does not match its token content");
  }
}

}  // namespace
}  // namespace nv::tfmt

// The formatter cores: source edits and spans, newlines, layout records,
// tag classes, script/style classification, walk support, comment
// association and the pass's plan.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/html_elements.h"
#include "base/utf8.h"
#include "template_formatter/edit_plan.h"
#include "template_formatter/format_call.h"
#include "template_formatter/layout.h"
#include "template_formatter/protected_index.h"
#include "template_formatter/support.h"
#include "template_formatter/tag_classes.h"
#include "template_formatter/walk.h"
#include "template_parser/parser.h"

namespace nv::tfmt {
namespace {

using Side = LayoutSide;
using Control = ControlKind;
using Placement = CommentPlacement;

// One pass in a call of its own.
FormatResult<EditPlan> pass_of(std::string_view text, const tpl::Template& tree) {
  FormatCall call;
  return format_pass(call, text, tree, {});
}

tpl::Template parse(const std::string& src) {
  auto t = reparse_template(src, tpl::ParseOptions{});
  EXPECT_TRUE(t.ok()) << src;
  if (!t) return {};
  return std::move(t.value());
}

EditPlan plan_of(const std::string& src) {
  tpl::Template t = parse(src);
  auto p = pass_of(src, t);
  EXPECT_TRUE(p.ok()) << src << ": " << (p ? "" : p.error().message);
  if (!p) return {};
  return std::move(p.value());
}

const ProtectedRange kR{10, 20, ProtectedKind::Disabled};
const ProtectedRange kRSkip{10, 20, ProtectedKind::Skipped};

// ---------------------------------------------------------------- source edits

TEST(FormatterEdits, PushSourceEditAgainstProtectedRange) {
  const std::string text(30, 'x');
  struct Case {
    uint64_t start, end;
    ProtectedKind kind;
    bool recorded;
  };
  const Case cases[] = {
      {10, 10, ProtectedKind::Disabled, false}, {15, 15, ProtectedKind::Disabled, false},
      {20, 20, ProtectedKind::Disabled, false}, {20, 20, ProtectedKind::Skipped, true},
      {9, 9, ProtectedKind::Disabled, true},    {5, 10, ProtectedKind::Disabled, true},
      {20, 25, ProtectedKind::Disabled, true},  {5, 11, ProtectedKind::Disabled, false},
      {19, 25, ProtectedKind::Skipped, false},
  };
  for (const Case& c : cases) {
    std::vector<TextEdit> edits;
    auto s = push_source_edit(text, {ProtectedRange{10, 20, c.kind}}, edits, c.start, c.end, "yy");
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(edits.size(), c.recorded ? 1u : 0u) << c.start << ".." << c.end;
  }
}

TEST(FormatterEdits, NoOpAndBoundaryEdits) {
  std::vector<TextEdit> edits;
  ASSERT_TRUE(push_source_edit("abc", {}, edits, 1, 2, "b").ok());
  ASSERT_TRUE(push_source_edit("abc", {}, edits, 1, 1, "").ok());
  EXPECT_TRUE(edits.empty());
  const std::string e_acute = "a\xC3\xA9z";
  auto bad = push_source_edit(e_acute, {}, edits, 2, 3, "x");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "formatter source span is not on UTF-8 boundaries");
  EXPECT_EQ(bad.error().kind, FormatErrorKind::Invariant);
  EXPECT_EQ(bad.error().range, (ByteRange{2, 3}));
  auto reversed = push_source_edit("abc", {}, edits, 2, 1, "x");
  ASSERT_FALSE(reversed.ok());
  EXPECT_EQ(reversed.error().range, (ByteRange{2, 1}));
}

TEST(FormatterEdits, ValidateEdits) {
  const std::string text(30, 'x');
  auto v = [&](std::vector<TextEdit> e, std::vector<ProtectedRange> r = {}) {
    sort_source_edits(e);
    return validate_source_edits(text, e, r);
  };
  EXPECT_TRUE(v({{"a", 0, 3}, {"b", 3, 5}}).ok());
  EXPECT_TRUE(v({{"a", 7, 7}, {"b", 7, 7}}).ok());
  auto overlap = v({{"a", 0, 4}, {"b", 3, 5}});
  ASSERT_FALSE(overlap.ok());
  EXPECT_EQ(overlap.error().message, "formatter produced overlapping source edits");
  EXPECT_EQ(overlap.error().kind, FormatErrorKind::Verification);
  EXPECT_EQ(overlap.error().range, std::nullopt);
  auto prot = v({{"a", 12, 12}}, {kR});
  ASSERT_FALSE(prot.ok());
  EXPECT_EQ(prot.error().message, "formatter edit intersects a protected suppression range");
  EXPECT_TRUE(v({{"a", 20, 20}}, {kRSkip}).ok());
  EXPECT_TRUE(v({}).ok());
}

TEST(FormatterEdits, ShiftForeignSpans) {
  const tpl::ForeignSpan span{10, 20, "p", 3, true};
  auto shift = [&](std::vector<TextEdit> edits) { return shift_foreign_spans(span, edits); };
  auto a = shift({{"0123456789", 0, 4}});
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value(), (tpl::ForeignSpan{16, 26, "p", 3, true}));
  auto b = shift({{"", 5, 10}});
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b.value().start_byte, 5u);
  EXPECT_EQ(b.value().end_byte, 15u);
  auto ins = shift({{"abc", 2, 2}, {"zz", 25, 26}});
  ASSERT_TRUE(ins.ok());
  EXPECT_EQ(ins.value().start_byte, 13u);
  auto at_end = shift({{"abc", 20, 20}});
  ASSERT_TRUE(at_end.ok());
  EXPECT_EQ(at_end.value().start_byte, 10u);
  // An edit over the span's own bytes is a broken plan, not a silent move.
  auto over = shift({{"x", 15, 30}});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind, FormatErrorKind::Invariant);
  EXPECT_EQ(over.error().message, "formatter edit overlaps a foreign span");
  EXPECT_EQ(over.error().range, (ByteRange{15, 30}));
  auto inside = shift({{"x", 12, 12}});
  ASSERT_FALSE(inside.ok());
}

TEST(FormatterEdits, RenderStartTagItems) {
  const std::string text = "<p a = \"1\" b {# c #}>";
  StartTagRecord r;
  r.token_end = text.size();
  r.name_start = 1;
  r.name_end = 2;
  r.items.push_back(StartTagItem{StartTagItemKind::ValuedAttribute, 7, 10, 3, 10, 3, 4});
  r.items.push_back(StartTagItem{StartTagItemKind::BareAttribute, 0, 0, 11, 12, 11, 12});
  r.items.push_back(StartTagItem{StartTagItemKind::Comment, 13, 20, 0, 0, 0, 0});
  auto items = render_start_tag_items(text, {}, r);
  ASSERT_TRUE(items.ok());
  EXPECT_EQ(items.value(), (std::vector<std::string>{"a=\"1\"", "b", "{# c #}"}));
  auto protected_gap = render_start_tag_items(text, {{4, 6, ProtectedKind::Disabled}}, r);
  ASSERT_TRUE(protected_gap.ok());
  EXPECT_EQ(protected_gap.value()[0], "a = \"1\"");
}

TEST(FormatterEdits, MergeProtectedRanges) {
  using K = ProtectedKind;
  auto m = merge_protected_ranges({{0, 5, K::Disabled}, {5, 8, K::Skipped}});
  EXPECT_EQ(m, (std::vector<ProtectedRange>{{0, 8, K::Skipped}}));
  m = merge_protected_ranges({{0, 8, K::Skipped}, {2, 8, K::Disabled}});
  EXPECT_EQ(m, (std::vector<ProtectedRange>{{0, 8, K::Disabled}}));
  m = merge_protected_ranges({{0, 8, K::Skipped}, {2, 8, K::Skipped}});
  EXPECT_EQ(m, (std::vector<ProtectedRange>{{0, 8, K::Skipped}}));
  m = merge_protected_ranges({{0, 8, K::Disabled}, {2, 4, K::Skipped}, {9, 10, K::Skipped}});
  EXPECT_EQ(m, (std::vector<ProtectedRange>{{0, 8, K::Disabled}, {9, 10, K::Skipped}}));
}

TEST(FormatterEdits, ApplyPlanStartTagLayouts) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"<div  class=\"a\"   id=\"b\" ></div>", "<div class=\"a\" id=\"b\"></div>"},
      {"<input type = \"text\">", "<input type=\"text\">"},
      {"<br />", "<br/>"},
  };
  for (const Case& c : cases) {
    EditPlan p = plan_of(c.in);
    auto a = apply_edit_plan(c.in, p, "\n", {});
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.value().text, c.out);
  }
  // A line break that already reads newline + indent is a no-op.
  EditPlan p;
  p.line_breaks.push_back(LineBreak{1, 4, 2});
  auto a = apply_edit_plan("a\n  b", p, "\n", {});
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value().text, "a\n  b");
  // An insertion right after a Skipped range is applied, after Disabled dropped.
  p = EditPlan{};
  p.text_edits.push_back(TextEdit{"!", 3, 3});
  p.protected_ranges.push_back(ProtectedRange{0, 3, ProtectedKind::Skipped});
  EXPECT_EQ(apply_edit_plan("abcdef", p, "\n", {}).value().text, "abc!def");
  p.protected_ranges[0].kind = ProtectedKind::Disabled;
  EXPECT_EQ(apply_edit_plan("abcdef", p, "\n", {}).value().text, "abcdef");
}

TEST(FormatterEdits, StartTagWidthFromItsLeadLayoutAtItsColumn) {
  // A tag whose lead (what counts against it before it on its line) is
  // small stays on one line whatever its column; one that breaks puts its
  // items at column + 2 and its delimiter at column.
  const std::string text = "<a b=\"1\" c=\"2\"></a>";
  EditPlan p = plan_of(text);
  ASSERT_EQ(p.start_tags.size(), 1u);
  p.start_tags[0].column = 95;
  p.start_tags[0].lead = 3;
  EXPECT_EQ(apply_edit_plan(text, p, "\n", {}).value().text, text);
  EXPECT_TRUE(start_tag_breaks(text, p.start_tags[0]).ok());
  EXPECT_FALSE(start_tag_breaks(text, p.start_tags[0]).value());
  p.start_tags[0].column = 4;
  p.start_tags[0].lead = 90;
  EXPECT_TRUE(start_tag_breaks(text, p.start_tags[0]).value());
  EXPECT_EQ(apply_edit_plan(text, p, "\n", {}).value().text,
            "<a\n      b=\"1\"\n      c=\"2\"\n    ></a>");
  // Without a lead, the column is the lead.
  p.start_tags[0].lead.reset();
  p.start_tags[0].column = 90;
  EXPECT_TRUE(start_tag_breaks(text, p.start_tags[0]).value());
  // A self-closing tag after an unquoted value keeps its blank (and counts it).
  const std::string unquoted = "<img src=x.png   />";
  p = plan_of(unquoted);
  EXPECT_EQ(apply_edit_plan(unquoted, p, "\n", {}).value().text, "<img src=x.png />");
}

TEST(FormatterEdits, SizeBudgetRoomGrowsWithNestingDepth) {
  // 20,000 line breaks indented by 1,000 columns write about 20 MB over a
  // 40 KB text: more than eight times the text and 8 MB.  A plan whose walk
  // went 250 levels deep may indent that far on every line; a shallow one
  // may not.
  std::string text;
  EditPlan p;
  for (uint64_t i = 0; i < 20000; ++i) {
    p.line_breaks.push_back(LineBreak{text.size() + 1, text.size() + 2, 1000});
    text += "x\n";
  }
  p.depth = 250;
  auto deep = apply_edit_plan(text, p, "\n", {});
  ASSERT_TRUE(deep.ok());
  EXPECT_EQ(deep.value().text.size(), text.size() + 20000 * 1000);
  p.depth = 3;
  auto shallow = apply_edit_plan(text, p, "\n", {});
  ASSERT_FALSE(shallow.ok());
  EXPECT_EQ(shallow.error().message, "formatter output exceeds its size budget");
  EXPECT_EQ(shallow.error().kind, FormatErrorKind::Verification);
}

TEST(FormatterEdits, ApplyPlanMovesSpans) {
  EditPlan p;
  p.text_edits.push_back(TextEdit{"xyz", 1, 1});
  auto a = apply_edit_plan("ab[[c]]d", p, "\n", {tpl::ForeignSpan{2, 7, "p", 0, false}});
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value().text, "axyzb[[c]]d");
  EXPECT_EQ(a.value().foreign_spans[0].start_byte, 5u);
  EXPECT_EQ(a.value().foreign_spans[0].end_byte, 10u);
}

TEST(FormatterEdits, IndexedQueriesAgreeWithScans) {
  // Ranges appended while queries run, as the walk does; and the sorted
  // merged list apply_edit_plan searches.
  uint64_t seed = 12345;
  auto next = [&](uint64_t m) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % m;
  };
  std::vector<ProtectedRange> ranges;
  ProtectedIndex index(ranges);
  for (int i = 0; i < 3000; ++i) {
    if (next(3) == 0) {
      uint64_t a = next(500), b = a + next(12);
      ranges.push_back({a, b, next(2) ? ProtectedKind::Disabled : ProtectedKind::Skipped});
    }
    uint64_t s = next(520), e = s + next(8);
    bool overlap = false, contain = false, edge = false;
    for (const ProtectedRange& r : ranges) {
      if (r.start < e && s < r.end) overlap = true;
      if (r.start <= s && r.end >= e) contain = true;
      if ((r.start <= s && s < r.end) || (s == r.end && r.kind == ProtectedKind::Disabled)) edge = true;
    }
    ASSERT_EQ(index.overlaps(s, e), overlap) << i;
    ASSERT_EQ(index.contains(s, e), contain) << i;
    ASSERT_EQ(index.touches_edge(s), edge) << i;
  }
  std::vector<ProtectedRange> sorted = ranges;
  std::stable_sort(sorted.begin(), sorted.end(), [](const ProtectedRange& a, const ProtectedRange& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  sorted = merge_protected_ranges(sorted);
  const std::string text(600, 'x');
  for (int i = 0; i < 3000; ++i) {
    uint64_t s = next(520), e = s + (next(2) ? 0 : next(8));
    std::vector<TextEdit> one = {{"yz", s, e}};
    // validate_source_edits searches sorted lists; the scan is the reference.
    EXPECT_EQ(validate_source_edits(text, one, sorted).ok(), !edit_touches_protected(sorted, s, e));
  }
}

TEST(FormatterEdits, AppliedSpanShiftsAgreeWithShiftForeignSpans) {
  // apply_edit_plan moves many spans through many edits at once; each span
  // must land where shift_foreign_spans puts it, and an edit over a span's
  // bytes must fail as it does there (the first such edit, in order).
  uint64_t seed = 99;
  auto next = [&](uint64_t m) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % m;
  };
  const std::string text(400, 'x');
  int failures = 0, successes = 0;
  for (int round = 0; round < 300; ++round) {
    EditPlan plan;
    uint64_t at = next(5);
    while (at < text.size()) {
      const uint64_t len = next(3) == 0 ? 0 : next(6);
      const uint64_t end = std::min<uint64_t>(at + len, text.size());
      std::string repl(next(5), 'y');
      if (repl != text.substr(at, end - at)) plan.text_edits.push_back(TextEdit{repl, at, end});
      at = end + 1 + next(30);
    }
    // Half the rounds place the spans in the gaps between edits only.
    const bool clear = round % 2 == 0;
    std::vector<tpl::ForeignSpan> spans;
    for (int k = 0; k < 20; ++k) {
      uint64_t a = next(text.size() - 1), b = a + 1 + next(4);
      if (clear) {
        bool hit = false;
        for (const TextEdit& e : plan.text_edits) hit = hit || (e.start < b && e.end > a);
        if (hit) continue;
      }
      spans.push_back(tpl::ForeignSpan{a, b, "p", static_cast<uint64_t>(k), false});
    }
    std::vector<TextEdit> sorted = plan.text_edits;
    sort_source_edits(sorted);
    auto applied = apply_edit_plan(text, plan, "\n", spans);
    std::optional<FormatError> expected_error;
    std::vector<tpl::ForeignSpan> expected;
    for (const tpl::ForeignSpan& sp : spans) {
      auto moved = shift_foreign_spans(sp, sorted);
      if (!moved) {
        expected_error = moved.error();
        break;
      }
      expected.push_back(moved.value());
    }
    (expected_error ? failures : successes) += 1;
    if (expected_error) {
      ASSERT_FALSE(applied.ok()) << round;
      EXPECT_EQ(applied.error(), *expected_error) << round;
    } else {
      ASSERT_TRUE(applied.ok()) << round;
      EXPECT_EQ(applied.value().foreign_spans, expected) << round;
    }
  }
  EXPECT_GT(failures, 20);
  EXPECT_GT(successes, 20);
}

// ---------------------------------------------------------------- format_pass

TEST(FormatterPass, InventoryAndOrdering) {
  EditPlan p = plan_of("{# a #}<div>{# b #}<p>x</p></div><!-- h -->");
  EXPECT_EQ(p.comment_inventory.size(), 3u);
  for (const auto& [k, e] : p.comment_inventory) {
    if (e.kind == CommentKind::Template) {
      EXPECT_TRUE(e.associated);
      EXPECT_NE(e.placement, Placement::Pending);
    } else {
      EXPECT_EQ(e.kind, CommentKind::Html);
      EXPECT_EQ(e.placement, Placement::NotPlaced);  // HTML comments need no placement
    }
  }
  for (size_t i = 1; i < p.line_breaks.size(); ++i)
    EXPECT_LE(p.line_breaks[i - 1].start, p.line_breaks[i].start);
}

TEST(FormatterPass, UnplacedTemplateCommentFails) {
  // A comment in the parser's inventory that no walk reaches.
  const std::string src = "<p>x</p>";
  tpl::Template t = parse(src);
  tpl::Comment c;
  c.token = tpl::Token{"<p>", 0, 3, {}};
  c.token.content = "<p>";
  t.comments.push_back(c);
  t.comments.back().token.content = "<p>";
  // A comment of another kind is never required; a template comment is.
  auto ok = pass_of(src, t);
  ASSERT_TRUE(ok.ok());
  const std::string src2 = "{# a #}";
  tpl::Template t2 = parse(src2);
  t2.elements.clear();
  tpl::Text text;
  text.token = tpl::Token{"{# a #}", 0, 7, {}};
  t2.elements.push_back(text);  // the comment now lies inside an element
  auto bad = pass_of(src2, t2);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "formatter could not associate 1 template comment(s)");
}

TEST(FormatterPass, CommentMismatchIsAnInvariant) {
  const std::string src = "{# a #}";
  tpl::Template t = parse(src);
  t.comments[0].token.content = "{# b #}";
  auto bad = pass_of(src, t);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "comment span does not match its source content");
  EXPECT_EQ(bad.error().range, (ByteRange{0, 7}));
}

// Each token the walk reads must hold the bytes of its span; the first that
// does not names itself and its span.
TEST(FormatterPass, TokenMismatchIsAnInvariant) {
  const std::string src = "<p class=\"a\">{{ x }} t</p>";
  using Mutate = std::function<const tpl::Token&(tpl::NodeWithBody&)>;
  const std::pair<const char*, Mutate> cases[] = {
      {"start tag", [](tpl::NodeWithBody& n) -> const tpl::Token& {
         n.start_tag.token.content = n.start_tag.token.content.str() + " ";
         return n.start_tag.token;
       }},
      {"start tag name", [](tpl::NodeWithBody& n) -> const tpl::Token& {
         n.start_tag.name.content = "q";
         return n.start_tag.name;
       }},
      {"attribute key", [](tpl::NodeWithBody& n) -> const tpl::Token& {
         n.start_tag.attrs[0].key.content = "klass";
         return n.start_tag.attrs[0].key;
       }},
      {"expression value", [](tpl::NodeWithBody& n) -> const tpl::Token& {
         n.body.elements[0].expr()->value.content = "y";
         return n.body.elements[0].expr()->value;
       }},
      {"text", [](tpl::NodeWithBody& n) -> const tpl::Token& {
         n.body.elements[1].text()->token.content = " u";
         return n.body.elements[1].text()->token;
       }},
      {"end tag name", [](tpl::NodeWithBody& n) -> const tpl::Token& {
         n.end_tag.name.content = "q";
         return n.end_tag.name;
       }},
  };
  ASSERT_TRUE(pass_of(src, parse(src)).ok());
  for (const auto& [label, mutate] : cases) {
    tpl::Template t = parse(src);
    auto& n = std::get<tpl::NodeWithBody>(t.elements[0].node()->v);
    ASSERT_EQ(n.body.elements.size(), 2u);
    const tpl::Token& changed = mutate(n);
    auto bad = pass_of(src, t);
    ASSERT_FALSE(bad.ok()) << label;
    EXPECT_EQ(bad.error().code(), std::string("nuvio.format.invariant")) << label;
    EXPECT_EQ(bad.error().message, std::string(label) + " span does not match its source content");
    EXPECT_EQ(bad.error().range, (ByteRange{changed.start_index, changed.end_index})) << label;
  }
}

// The pass need not compare a token whose text is borrowed from the tree's
// own copy of the source at the token's span; any other text is compared,
// whatever its length, and a pass over a text other than the owner's
// compares every token.
TEST(FormatterPass, TokenChecksBeyondTheBorrowedSpan) {
  const std::string src = "<p class=\"a\">{# c #}{{ x }} t</p>";
  ASSERT_TRUE(pass_of(src, parse(src)).ok());
  auto node = [](tpl::Template& t) -> tpl::NodeWithBody& {
    return std::get<tpl::NodeWithBody>(t.elements[0].node()->v);
  };
  {  // an owned text of the same length, in a tree that keeps its owner
    tpl::Template t = parse(src);
    ASSERT_TRUE(t.text_owner);
    ASSERT_TRUE(node(t).start_tag.attrs[0].key.content.is_borrowed());
    node(t).start_tag.attrs[0].key.content = "klass";
    auto bad = pass_of(src, t);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "attribute key span does not match its source content");
    EXPECT_EQ(bad.error().range, (ByteRange{3, 8}));
  }
  {  // a text borrowed from the owner, of the span's length, at another place
    tpl::Template t = parse(src);
    tpl::Token& name = node(t).start_tag.name;
    name.content = tpl::TokenText::borrowed(std::string_view(t.text_owner->data() + 4, 1));  // "l"
    auto bad = pass_of(src, t);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "start tag name span does not match its source content");
    EXPECT_EQ(bad.error().range, (ByteRange{1, 2}));
  }
  {  // the same for a comment of the inventory
    tpl::Template t = parse(src);
    ASSERT_EQ(t.comments.size(), 1u);
    tpl::Token& c = t.comments[0].token;
    ASSERT_TRUE(c.content.is_borrowed());
    c.content = tpl::TokenText::borrowed(std::string_view(t.text_owner->data() + c.start_index + 1, 7));
    auto bad = pass_of(src, t);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "comment span does not match its source content");
    EXPECT_EQ(bad.error().range, (ByteRange{c.start_index, c.end_index}));
  }
  {  // a text of the same length that differs from the owner's in one byte
    std::string other = src;
    other[other.size() - 5] = 'u';  // " t" -> " u"
    auto bad = pass_of(other, parse(src));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "text span does not match its source content");
    auto ok = pass_of(src, parse(other));
    ASSERT_FALSE(ok.ok());
    EXPECT_EQ(ok.error().message, "text span does not match its source content");
  }
}

bool same_plan(const EditPlan& a, const EditPlan& b) {
  return a.start_tags == b.start_tags && a.line_breaks == b.line_breaks && a.text_edits == b.text_edits &&
         a.protected_ranges == b.protected_ranges && a.embedded_bodies == b.embedded_bodies &&
         a.verbatim_bodies == b.verbatim_bodies && a.comment_inventory == b.comment_inventory &&
         a.depth == b.depth;
}

TEST(FormatterPass, StateKeptByTheCallChangesNoPlan) {
  // A call keeps its walks' working lists and its Python steps' answers
  // for its later passes: a pass in a call that has made passes over other
  // texts (deeper and shallower, with the same expressions at other widths)
  // makes the plan a pass in a fresh call makes.
  const std::string texts[] = {
      "<p>{{a+b}} {{a+b}} {{x}}</p>",
      "<p>" + std::string(95, 't') + "{{a+b}} {{a+b}}</p>\n{{\nb\n}} {{\nc\n}}",
      "<div>\n  <p>x {{ a }} {{ f(aaaaaaaaaaaaaaaaaaaa, bbbbbbbbbbbbbbbbbbbbbbbbbbbbb, cccccccccccccccccccccccccccccc, d) }}</p>\n</div>",
      "<span>{{\na\n}}</span><n-Card n-t=\"<>{{ b }} {{c}}</>\">{{ d }}</n-Card>\xC3\xA9{{e}}",
      "<pre>{{ a }}</pre>{{\n" + std::string(100, 'z') + "\n}}",
      "<div>{# fmt: off #}<p  a='1'>{{a+b}}</p>{# fmt: on #}<n-for each=\"x  in xs\"><i>{{x}}</i></n-for>"
      "<section><div><p {# c #} b=\"{{ a+b }}\">t</p></div></section></div>",
  };
  FormatCall shared;
  for (int round = 0; round < 2; ++round)
    for (const std::string& text : texts) {
      const tpl::Template tree = parse(text);
      auto fresh = pass_of(text, tree);
      auto again = format_pass(shared, text, tree, {});
      ASSERT_TRUE(fresh.ok() && again.ok()) << text;
      EXPECT_TRUE(same_plan(fresh.value(), again.value())) << round << ": " << text;
      EXPECT_FALSE(fresh.value().text_edits.empty()) << text;
    }
}

TEST(FormatterPass, CommentPlacements) {
  const std::string src = "<div>\n  <p>a</p> {# note #}\n  {# lead #}\n  <p>b</p>\n {# alone #}\n\n</div>";
  EditPlan p = plan_of(src);
  auto placement = [&](const char* text) {
    for (const auto& [k, e] : p.comment_inventory)
      if (e.text == text) return std::optional<Placement>(e.placement);
    return std::optional<Placement>();
  };
  EXPECT_EQ(placement("{# note #}"), Placement::BodyTrailing);
  EXPECT_EQ(placement("{# lead #}"), Placement::BodyLeading);
  EXPECT_EQ(placement("{# alone #}"), Placement::BodyStandalone);
  EditPlan q = plan_of("<div {# lead #}\n a=\"1\" {# trail #}\n {# alone #}\n></div>");
  auto placement_q = [&](const char* text) {
    for (const auto& [k, e] : q.comment_inventory)
      if (e.text == text) return std::optional<Placement>(e.placement);
    return std::optional<Placement>();
  };
  EXPECT_EQ(placement_q("{# lead #}"), Placement::TagLeading);
  EXPECT_EQ(placement_q("{# trail #}"), Placement::TagTrailing);
  EXPECT_EQ(placement_q("{# alone #}"), Placement::TagStandalone);
  EditPlan r = plan_of("<div></div {# e #}>");
  EXPECT_EQ(r.comment_inventory.begin()->second.placement, Placement::EndTag);
}

TEST(FormatterPass, WalkedExampleRecordsLineBreaks) {
  EditPlan p = plan_of("<div>\n<p>a</p>\n\n\n<p>b</p></div>\n");
  std::vector<LineBreak> expected = {{5, 6, 2}, {14, 17, 2}, {25, 25, 0}, {31, 32, 0}};
  EXPECT_EQ(p.line_breaks, expected);
}

TEST(FormatterPass, EmbeddedAndVerbatimBodies) {
  EditPlan p = plan_of("<div>\n<script type=\"module\">a {{x}}</script><style>b</style><pre> c </pre></div>");
  ASSERT_EQ(p.embedded_bodies.size(), 2u);
  EXPECT_EQ(p.embedded_bodies[0].language, EmbeddedLanguage::JavaScript);
  EXPECT_EQ(p.embedded_bodies[0].region_kind, EmbeddedRegionKind::Script);
  EXPECT_TRUE(p.embedded_bodies[0].has_template_syntax);
  EXPECT_EQ(p.embedded_bodies[0].indent, 2u);
  EXPECT_EQ(p.embedded_bodies[1].language, EmbeddedLanguage::Css);
  EXPECT_EQ(p.embedded_bodies[1].region_kind, EmbeddedRegionKind::Style);
  EXPECT_FALSE(p.embedded_bodies[1].has_template_syntax);
  EXPECT_EQ(p.verbatim_bodies, (std::vector<std::string>{"a {{x}}", "b", " c "}));
  // Nothing inside a verbatim body is reformatted.
  for (const TextEdit& e : p.text_edits) EXPECT_EQ(e.text.find("{{ x }}"), std::string::npos);
}

TEST(FormatterPass, SuppressionRanges) {
  const std::string src = "<p a=\"1\"></p>{# fmt: off #}<p  b=\"2\"></p>";
  EditPlan p = plan_of(src);
  ASSERT_FALSE(p.protected_ranges.empty());
  bool attr_covered = false;
  for (const ProtectedRange& r : p.protected_ranges) {
    EXPECT_GE(r.start, 27u);
    EXPECT_LE(r.end, src.size());
    EXPECT_EQ(r.kind, ProtectedKind::Disabled);
    if (r.start <= 29 && r.end >= 36) attr_covered = true;  // the gap and b="2"
  }
  EXPECT_TRUE(attr_covered);
  for (size_t i = 1; i < p.protected_ranges.size(); ++i)
    EXPECT_LT(p.protected_ranges[i - 1].end, p.protected_ranges[i].start);  // merged
  // A disabled start tag without items protects name end .. delimiter.
  EditPlan q = plan_of("{# fmt: off #}<br  >");
  bool found = false;
  for (const ProtectedRange& r : q.protected_ranges)
    if (r.start <= 17 && r.end >= 19) found = true;
  EXPECT_TRUE(found);
}

// ---------------------------------------------------------------- newlines

TEST(FormatterNewlines, DetectAndNormalize) {
  EXPECT_EQ(detect_newline("a\r\nb\nc"), "\r\n");
  EXPECT_EQ(detect_newline("a\nb\r\n"), "\n");
  EXPECT_EQ(detect_newline("abc\r"), "\r");
  EXPECT_EQ(detect_newline("a\rb"), "\r");
  EXPECT_EQ(detect_newline(""), "\n");
  EXPECT_EQ(normalize_newlines("a\r\r\nb\rc"), "a\n\nb\nc");
  EXPECT_EQ(normalize_newlines("a\nb"), "a\nb");
  EXPECT_TRUE(contains_line_break("a\rb"));
  EXPECT_FALSE(contains_line_break("ab"));
}

// The scans read eight bytes at a time: every length up to a few words,
// with the byte of interest at every position (and in the tail), against the
// byte-by-byte definitions.  Bytes next to CR/LF (0x0B, 0x0C, 0x0E, 0x8A) and
// multibyte leads/continuations catch a wrong mask or a borrow counted as a hit.
TEST(FormatterNewlines, WordScansMatchByteScans) {
  const std::vector<std::string> fills = {"a", "\x0b", "\x0c", "\x0e", "\x09", "\x8a", "\xc3", "\xff"};
  const std::vector<std::string> marks = {"\n", "\r", "\xc3\xa9", "\xe2\x80\x94", "\xf0\x9f\x98\x80", "\x80", "x"};
  auto byte_breaks = [](std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return c == '\n' || c == '\r'; });
  };
  for (const std::string& fill : fills)
    for (size_t len = 0; len <= 27; ++len) {
      std::string base;
      while (base.size() < len) base += fill;
      base.resize(len);
      for (const std::string& mark : marks)
        for (size_t at = 0; at <= len; ++at) {
          std::string s = base.substr(0, at) + mark + base.substr(at);
          const TextMeasure m = measure_text(s);
          EXPECT_EQ(m.chars, count_chars(s)) << len << " " << at;
          EXPECT_EQ(m.line_break, byte_breaks(s)) << len << " " << at;
          EXPECT_EQ(contains_line_break(s), byte_breaks(s)) << len << " " << at;
        }
      EXPECT_EQ(measure_text(base).chars, count_chars(base));
      EXPECT_EQ(contains_line_break(base), byte_breaks(base));
    }
}

// Token checks compare texts in words of 8, 4 and 2 bytes: one differing
// byte at every position of every length up to past the library cut-over.
TEST(FormatterNewlines, SameTextFindsEveryDifferingByte) {
  for (size_t len = 0; len <= 70; ++len) {
    std::string a;
    for (size_t i = 0; i < len; ++i) a += static_cast<char>('a' + i % 26);
    EXPECT_TRUE(same_text(a, std::string(a))) << len;
    EXPECT_FALSE(same_text(a, a + "x")) << len;
    for (size_t at = 0; at < len; ++at)
      for (char c : {'\0', 'A', '\xff'}) {
        std::string b = a;
        b[at] = c;
        EXPECT_FALSE(same_text(a, b)) << len << " " << at;
      }
  }
}

// White-space runs are read eight spaces at a time: a non-space byte (or
// another white-space byte) at every position of runs around the word size.
TEST(FormatterNewlines, AllAsciiWsAtEveryPosition) {
  for (size_t len = 0; len <= 26; ++len) {
    const std::string spaces(len, ' ');
    EXPECT_TRUE(all_ascii_ws(spaces)) << len;
    for (size_t at = 0; at < len; ++at)
      for (char c : {'x', '\0', '\x0b', '\xa0', '\t', '\n', '\f', '\r'}) {
        std::string s = spaces;
        s[at] = c;
        const bool ws = c == '\t' || c == '\n' || c == '\f' || c == '\r';
        EXPECT_EQ(all_ascii_ws(s), ws) << len << " " << at << " " << int(c);
      }
  }
}

// The plain scans that ColumnIndex answers as: the column (characters since
// the last CR or LF) of an offset, and the characters from it to the next
// CR or LF (or the end).
FormatResult<uint64_t> scan_column(std::string_view source, uint64_t offset) {
  if (offset > source.size() || !is_char_boundary(source, offset))
    return Err{invariant_error("layout position is not valid UTF-8 source", ByteRange{offset, offset})};
  size_t start = offset;
  while (start > 0 && source[start - 1] != '\n' && source[start - 1] != '\r') --start;
  return static_cast<uint64_t>(count_chars(source.substr(start, offset - start)));
}

FormatResult<uint64_t> scan_suffix(std::string_view source, uint64_t offset) {
  if (offset > source.size() || !is_char_boundary(source, offset))
    return Err{invariant_error("expression suffix is not valid UTF-8 source", ByteRange{offset, offset})};
  size_t end = offset;
  while (end < source.size() && source[end] != '\n' && source[end] != '\r') ++end;
  return static_cast<uint64_t>(count_chars(source.substr(offset, end - offset)));
}

uint64_t column_of(std::string_view text, uint64_t offset) { return ColumnIndex(text).column(offset).value(); }

TEST(FormatterNewlines, ColumnsAndInterpolationText) {
  EXPECT_EQ(column_of("ab\ncd\xC3\xA9x", 7), 3u);
  EXPECT_EQ(column_of("ab\rcd", 5), 2u);
  EXPECT_EQ(column_of("abc", 0), 0u);
  auto bad = ColumnIndex("a\xC3\xA9").column(2);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "layout position is not valid UTF-8 source");
  EXPECT_EQ(bad.error().range, (ByteRange{2, 2}));
  EXPECT_FALSE(ColumnIndex("abc").column(4).ok());
  EXPECT_EQ(ColumnIndex("ab}}cd\ne").suffix(4).value(), 2u);
  EXPECT_EQ(ColumnIndex("ab").suffix(2).value(), 0u);
  auto bad_suffix = ColumnIndex("a\xC3\xA9").suffix(2);
  ASSERT_FALSE(bad_suffix.ok());
  EXPECT_EQ(bad_suffix.error().message, "expression suffix is not valid UTF-8 source");
  EXPECT_EQ(interpolation_text(" x ", 0, "\n", false), "{{ x }}");
  EXPECT_EQ(interpolation_text("user.name", 4, "\n", true), "{{\n      user.name\n    }}");
  EXPECT_EQ(interpolation_text("a\n\nb", 0, "\r\n", false), "{{\r\n  a\r\n  \r\n  b\r\n}}");
  // Lines inside a string literal keep their blanks, empty ones included.
  EXPECT_EQ(interpolation_text("f(\n  '''x\n\n y''',\n)", 4, "\r\n", true),
            "{{\r\n      f(\r\n        '''x\r\n\r\n y''',\r\n      )\r\n    }}");
}

TEST(FormatterNewlines, ColumnIndexAgreesWithTheScans) {
  // Short lines with multi-byte characters; then all-ASCII text (the index
  // keeps no counts for it) and lines longer than the direct scan reaches,
  // with and without multi-byte characters.
  std::vector<std::string> texts(4);
  for (int i = 0; i < 300; ++i) {
    texts[0] += (i % 7 == 0) ? "\xC3\xA9" : (i % 11 == 0) ? "\r\n" : (i % 13 == 0) ? "\r" : (i % 17 == 0) ? "\n" : "x";
    if (i % 29 == 0) texts[0] += "\xF0\x9F\x98\x80";
  }
  for (int i = 0; i < 2000; ++i) {
    texts[1] += (i % 37 == 0) ? "\n" : (i % 41 == 0) ? "\r" : "a";
    texts[2] += (i == 700 || i == 1500) ? "\r\n" : "b";
    texts[3] += (i == 900) ? "\n" : (i % 9 == 0) ? "\xE2\x82\xAC" : "c";
  }
  // Breaks side by side and bytes one bit from CR or LF (0x0B, 0x0C, 0x0E,
  // and continuation bytes 0x8A, 0x8D), at every offset within a word.
  const char* pieces[] = {"\n", "\r", "\r\n", "\n\n", "\x0b", "\x0c", "\x0e", "\xC3\x8A", "\xC3\x8D", "d", "ee"};
  texts.emplace_back();
  for (int i = 0; i < 400; ++i) texts.back() += pieces[(i * 7 + i / 11) % 11];
  for (const std::string& text : texts) {
    const ColumnIndex index(text);
    for (uint64_t p = 0; p <= text.size() + 1; ++p) {
      auto a = scan_column(text, p);
      auto b = index.column(p);
      ASSERT_EQ(a.ok(), b.ok()) << p;
      if (a) ASSERT_EQ(a.value(), b.value()) << p;
      else EXPECT_EQ(a.error(), b.error());
      auto c = scan_suffix(text, p);
      auto d = index.suffix(p);
      ASSERT_EQ(c.ok(), d.ok()) << p;
      if (c) ASSERT_EQ(c.value(), d.value()) << p;
      else EXPECT_EQ(c.error(), d.error());
    }
    // Line breaks between two positions, characters between them and the
    // indentation of a position's line, against plain scans.
    auto is_break = [](char c) { return c == '\n' || c == '\r'; };
    for (uint64_t a = 0; a <= text.size(); a += 1 + a % 13) {
      if (!is_char_boundary(text, a)) continue;
      uint64_t line = a;
      while (line > 0 && !is_break(text[line - 1])) --line;
      uint64_t indent = line;
      while (indent < a && (text[indent] == ' ' || text[indent] == '\t')) ++indent;
      EXPECT_EQ(index.line_indent(a), indent - line) << a;
      for (uint64_t b = a; b <= text.size() && b < a + 300; b += 1 + b % 7) {
        if (!is_char_boundary(text, b)) continue;
        const std::string_view between = std::string_view(text).substr(a, b - a);
        EXPECT_EQ(index.breaks_between(a, b), contains_line_break(between)) << a << " " << b;
        EXPECT_EQ(index.chars(a, b), count_chars(between)) << a << " " << b;
      }
    }
    // The index remembers its last answer: positions asked backwards, in
    // jumps and repeated give the same columns as in order.
    const ColumnIndex jumping(text);
    std::vector<uint64_t> order;
    for (uint64_t p = text.size() + 1; p-- > 0;) order.push_back(p);
    for (uint64_t k = 0; k <= text.size(); k += 1 + k % 5) order.push_back((k * 7919) % (text.size() + 1));
    for (uint64_t p : order) {
      auto a = scan_column(text, p);
      auto b = jumping.column(p);
      ASSERT_EQ(a.ok(), b.ok()) << p;
      if (a) ASSERT_EQ(a.value(), b.value()) << p;
    }
  }
}

// ---------------------------------------------------------------- classes

// Whether the element table holds `name` (ASCII case ignored) as a
// block-level element, as the formatter's layout reads it.
bool is_block_level(std::string_view name) {
  return (nv::html::flags_of(nv::html::find_html_tag(name)) & nv::html::kBlockLevel) != 0;
}

TEST(FormatterClasses, TagLayoutClassAndControlKind) {
  using C = LayoutClass;
  EXPECT_EQ(tag_layout_class("N-IF"), C::Inline);
  EXPECT_EQ(tag_layout_class("n-if"), C::Block);
  EXPECT_EQ(tag_layout_class("DIV"), C::Block);
  EXPECT_EQ(tag_layout_class("Select"), C::Block);
  EXPECT_EQ(tag_layout_class("TextArea"), C::Verbatim);
  EXPECT_EQ(tag_layout_class("n-raw"), C::Verbatim);
  EXPECT_EQ(tag_layout_class("N-RAW"), C::Inline);
  EXPECT_EQ(tag_layout_class("span"), C::Inline);
  EXPECT_EQ(tag_layout_class("n-fill"), C::Block);
  EXPECT_EQ(tag_layout_class("BlockQuote"), C::Block);
  EXPECT_EQ(tag_layout_class("figcaptions"), C::Inline);  // longer than every name of the lists
  EXPECT_EQ(tag_layout_class("h7"), C::Inline);
  EXPECT_EQ(tag_layout_class("\xC3\x89m"), C::Inline);
  EXPECT_TRUE(is_block_level("ADDRESS"));
  EXPECT_TRUE(is_block_level("ul"));
  EXPECT_FALSE(is_block_level("u"));
  EXPECT_FALSE(is_block_level(""));
  EXPECT_EQ(control_kind_of("n-else"), Control::Else);
  EXPECT_EQ(control_kind_of("n-Else"), Control::Other);
  EXPECT_EQ(control_kind_of("n-elseif"), Control::Other);
  EXPECT_EQ(control_kind_of("n-empty"), Control::Empty);
}

// Every name of the block-level and preserved lists, in three cases, and
// never a longer name or the name with a NUL byte after it; names the
// element table holds for other reasons lay out inline.
TEST(FormatterClasses, LayoutClassOfEveryListedName) {
  using C = LayoutClass;
  const std::string_view block[] = {
      "address", "article", "aside", "blockquote", "body", "caption", "colgroup", "dd", "details",
      "dialog", "dir", "div", "dl", "dt", "fieldset", "figcaption", "figure", "footer", "form",
      "h1", "h2", "h3", "h4", "h5", "h6", "head", "header", "hgroup", "hr", "html", "li", "main",
      "menu", "nav", "ol", "p", "search", "section", "summary", "table", "tbody", "td", "tfoot",
      "th", "thead", "tr", "ul", "select", "optgroup"};
  const std::string_view preserved[] = {"pre", "script", "style", "textarea"};
  const std::string_view inline_names[] = {
      "a", "span", "button", "option", "center", "listing", "xmp", "plaintext", "template",
      "title", "iframe", "noscript", "frameset", "math", "svg", "input", "col", "rtc", "u"};
  auto spellings = [](std::string_view n) {
    std::string upper(n), mixed(n);
    for (char& c : upper) c = static_cast<char>(c - 32 * (c >= 'a' && c <= 'z'));
    for (size_t i = 0; i < mixed.size(); i += 2) mixed[i] = upper[i];
    return std::vector<std::string>{std::string(n), upper, mixed};
  };
  auto check = [&](std::string_view n, C expected) {
    for (const std::string& s : spellings(n)) {
      EXPECT_EQ(tag_layout_class(s), expected) << s;
      EXPECT_EQ(tag_layout_class(s + std::string(1, '\0')), C::Inline) << s << " + NUL";
      EXPECT_EQ(tag_layout_class(s + "x"), C::Inline) << s << "x";
    }
  };
  for (std::string_view n : block) check(n, C::Block);
  for (std::string_view n : preserved) check(n, C::Verbatim);
  for (std::string_view n : inline_names) check(n, C::Inline);
  // select and optgroup lay out as blocks without being block-level.
  EXPECT_TRUE(is_block_level("PRE"));
  EXPECT_FALSE(is_block_level("select"));
  EXPECT_FALSE(is_block_level("textarea"));
}

EmbeddedClass classify_src(const std::string& src) {
  tpl::Template t = parse(src);
  const tpl::Node* n = t.elements.at(0).node();
  return classify_embedded_body(n->start_tag().attrs, n->name());
}

TEST(FormatterClasses, ScriptAndStyleTypes) {
  using L = EmbeddedLanguage;
  constexpr auto kScript = EmbeddedRegionKind::Script, kStyle = EmbeddedRegionKind::Style;
  struct Case {
    const char* src;
    std::optional<EmbeddedRegionKind> region;
    L language;
  };
  const Case cases[] = {
      {"<script></script>", kScript, L::JavaScript},
      {"<script type=\"\"></script>", kScript, L::JavaScript},
      {"<script type></script>", kScript, L::JavaScript},
      {"<script TYPE=\" Text/JavaScript \"></script>", kScript, L::JavaScript},
      {"<script type=\"text/javascript; charset=utf-8\"></script>", kScript, L::Unsupported},
      {"<script type=\"module\"></script>", kScript, L::JavaScript},
      {"<script type=\"text/javascript1.5\"></script>", kScript, L::JavaScript},
      {"<script type=\"text/javascript1.6\"></script>", kScript, L::Unsupported},
      {"<script n-type=\"x\"></script>", kScript, L::JavaScript},
      {"<style type=\"text/less\"></style>", kStyle, L::Unsupported},
      {"<STYLE></STYLE>", kStyle, L::Css},
      {"<style type=\"TEXT/CSS\"></style>", kStyle, L::Css},
      {"<template></template>", std::nullopt, L::JavaScript},
  };
  {
    tpl::Template t = parse("<script type=\"text/javascript\"></script>");
    std::vector<tpl::HtmlAttr> two = t.elements[0].node()->start_tag().attrs;
    two.push_back(two[0]);
    EXPECT_EQ(classify_embedded_body(two, "script").language, L::Unsupported);
  }
  for (const Case& c : cases) {
    EmbeddedClass e = classify_src(c.src);
    EXPECT_EQ(e.region_kind, c.region) << c.src;
    if (c.region) {
      EXPECT_EQ(e.language, c.language) << c.src;
    }
  }
}

std::vector<LayoutRecord> layout_of(const std::string& src) {
  tpl::Template t = parse(src);
  return layout_control_tag(t.elements, nullptr);
}

TEST(FormatterClasses, LayoutControlTag) {
  using R = LayoutRecord;
  EXPECT_TRUE(layout_control_tag({}, nullptr).empty());
  EXPECT_EQ(layout_of("<n-if cond='a'><div>x</div></n-if><n-else><div>y</div></n-else>"),
            (std::vector<R>{{true, Side::Block, Side::Block, Control::If},
                            {true, Side::Block, Side::Block, Control::Else}}));
  EXPECT_EQ(layout_of("<n-if cond='a'><div>x</div></n-if>"),
            (std::vector<R>{{true, Side::Inline, Side::Inline, Control::If}}));
  EXPECT_EQ(layout_of("<div n-if='a'>x</div><p n-else>y</p>"),
            (std::vector<R>{{false, Side::Block, Side::Block, Control::If},
                            {false, Side::Block, Side::Block, Control::Else}}));
  EXPECT_EQ(layout_of("<ul><li n-for='i in items' n-if='ok'>x</li></ul>").size(), 1u);
  {
    tpl::Template t = parse("<ul><li n-for='i in items' n-if='ok'>x</li></ul>");
    const tpl::TokenText ul = "ul";
    auto kids = layout_control_tag(t.elements[0].node()->with_body()->body.elements, &ul);
    EXPECT_EQ(kids, (std::vector<R>{{false, Side::Inline, Side::Inline, Control::If}}));
  }
  EXPECT_EQ(layout_of("<!DOCTYPE html>")[0].before, Side::Block);
  {
    std::vector<tpl::TemplateElement> els;
    tpl::Text t;
    t.token.content = "<!DOCTYPE html>\n";
    els.push_back(t);
    EXPECT_EQ(layout_control_tag(els, nullptr)[0].before, Side::Inline);
  }
  EXPECT_EQ(layout_of("x")[0], (R{false, Side::Inline, Side::Inline, Control::Other}));
  EXPECT_EQ(layout_of("<n-if cond='a'>\n {# c #}\n</n-if>")[0],
            (R{true, Side::Inline, Side::Inline, Control::If}));
  EXPECT_EQ(layout_of("<n-if cond='a'><div>x</div></n-if><n-else/>"),
            (std::vector<R>{{true, Side::Inline, Side::Inline, Control::If},
                            {true, Side::Inline, Side::Inline, Control::Else}}));
  {
    tpl::Template t = parse("<select><option>a</option></select><span><option>b</option></span>");
    const tpl::TokenText sel = "SELECT", span = "span";
    EXPECT_EQ(layout_control_tag(t.elements[0].node()->with_body()->body.elements, &sel)[0].before,
              Side::Block);
    EXPECT_EQ(layout_control_tag(t.elements[1].node()->with_body()->body.elements, &span)[0].before,
              Side::Inline);
  }
}

// Every body of a tree laid out from the outside in, as the walk does it,
// with one memo for the tree: each body's records equal those made with a
// memo of their own, and a control tag's body is laid out for the memo only
// once.
void layout_bodies(const std::vector<tpl::TemplateElement>& els, const tpl::TokenText* parent,
                   ControlLayoutMemo* memo, std::vector<std::vector<LayoutRecord>>& out) {
  std::vector<LayoutRecord> recs;
  if (memo) layout_control_tag(els, parent, recs, *memo);
  else recs = layout_control_tag(els, parent);
  out.push_back(recs);
  for (const tpl::TemplateElement& el : els)
    if (const tpl::Node* n = el.node())
      if (const tpl::NodeWithBody* wb = n->with_body())
        layout_bodies(wb->body.elements, &n->name(), memo, out);
}

TEST(FormatterClasses, LayoutWithAMemoAgrees) {
  const std::vector<std::string> sources = {
      "<n-if cond='a'><div>x</div></n-if><n-elif cond='b'>{{ y }}</n-elif>"
      "<n-else><n-for each='i in xs'><p>i</p></n-for><n-empty>-</n-empty></n-else>",
      "<div><n-for each='i in xs'><n-if cond='i'><li>a</li></n-if><n-else/></n-for></div>",
      "<n-if cond='a'>\n {# c #}\n</n-if><n-if cond='b'><span>x</span></n-if><n-else><p>y</p></n-else>",
      "<ul><li n-for='i in items' n-if='ok'>x</li><n-if cond='c'><li>z</li></n-if></ul>",
  };
  std::string deep;
  for (int i = 0; i < 120; ++i)
    deep += (i % 2 ? "<n-if cond='c" : "<n-for each='x") + std::to_string(i) + (i % 2 ? "'>" : " in xs'>");
  deep += "{{ a }}<div>b</div>";
  for (int i = 119; i >= 0; --i) deep += i % 2 ? "</n-if>" : "</n-for>";
  std::vector<std::string> all = sources;
  all.push_back(deep);
  for (const std::string& src : all) {
    tpl::Template t = parse(src);
    std::vector<std::vector<LayoutRecord>> plain, memoized;
    layout_bodies(t.elements, nullptr, nullptr, plain);
    ControlLayoutMemo memo;
    layout_bodies(t.elements, nullptr, &memo, memoized);
    EXPECT_EQ(memoized, plain) << src;
    EXPECT_FALSE(memo.sides.empty()) << src;
  }
  // In the nest, each of the 120 structural tags has one entry.
  tpl::Template t = parse(deep);
  ControlLayoutMemo memo;
  std::vector<std::vector<LayoutRecord>> memoized;
  layout_bodies(t.elements, nullptr, &memo, memoized);
  EXPECT_EQ(memo.sides.size(), 120u);
}

// ---------------------------------------------------------------- walk support

TEST(FormatterSupport, TemplateValueInner) {
  TemplateValueInner a = template_value_inner("  <></>  ");
  EXPECT_TRUE(a.wrapped);
  EXPECT_EQ(a.text, "");
  EXPECT_EQ(a.offset, 4u);
  TemplateValueInner b = template_value_inner("<>x");
  EXPECT_FALSE(b.wrapped);
  EXPECT_EQ(b.text, "<>x");
  TemplateValueInner c = template_value_inner(" <><p>x</p></> ");
  EXPECT_EQ(c.text, "<p>x</p>");
  EXPECT_EQ(c.offset, 3u);
}

TEST(FormatterSupport, NestedForeignSpans) {
  std::vector<tpl::ForeignSpan> spans = {{5, 10, "p", 0, false}, {12, 14, "q", 1, true}, {20, 22, "r", 2, false}};
  auto r = nested_foreign_spans(spans, 10, 10);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value().foreign_spans.size(), 1u);
  EXPECT_EQ(r.value().foreign_spans[0], (tpl::ForeignSpan{2, 4, "q", 1, true}));
  auto cross = nested_foreign_spans({{8, 12, "p", 0, false}}, 10, 10);
  ASSERT_FALSE(cross.ok());
  EXPECT_EQ(cross.error().message, "foreign span crosses a nested template boundary");
  EXPECT_EQ(cross.error().range, (ByteRange{8, 12}));
  auto overflow = nested_foreign_spans({}, UINT64_MAX, 2);
  ASSERT_FALSE(overflow.ok());
  EXPECT_EQ(overflow.error().message, "nested template range overflows source offsets");
}

TEST(FormatterSupport, ErrorsAndCodes) {
  EXPECT_STREQ(format_error_code(FormatErrorKind::Syntax), "nuvio.format.syntax");
  EXPECT_STREQ(format_error_code(FormatErrorKind::Suppression), "nuvio.format.suppression");
  EXPECT_STREQ(format_error_code(FormatErrorKind::Invariant), "nuvio.format.invariant");
  EXPECT_STREQ(format_error_code(FormatErrorKind::Verification), "nuvio.format.invariant");
  EXPECT_STREQ(format_error_code(FormatErrorKind::ProviderInvalid), "nuvio.format.provider-invalid");
  auto e = from_parse_error(tpl::ParseError::value("boom"));
  EXPECT_EQ(e.kind, FormatErrorKind::Syntax);
  EXPECT_EQ(e.range, std::nullopt);
  ASSERT_TRUE(e.diagnostic.has_value());
  EXPECT_EQ(e.diagnostic->message, e.message);
  EXPECT_EQ(parse_failure_text(tpl::ParseError::value("boom")), "Parse error: boom");
}

}  // namespace
}  // namespace nv::tfmt

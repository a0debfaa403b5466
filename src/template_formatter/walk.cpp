// The element walk of one formatting pass: per body the suppression scan,
// the comment association, the gap layout and the element columns, then one
// handler per element (text, foreign source, interpolation, node), which
// walks element bodies and template-valued attributes again.  The walk
// records decisions in the plan; it never writes text.
//
// Recursion follows the nesting of elements and attribute templates; it is
// bounded by kMaxWalkDepth.
#include "template_formatter/walk.h"

#include <algorithm>
#include <memory>

#include "base/utf8.h"
#include "template_formatter/layout.h"
#include "template_formatter/python_format.h"
#include "template_formatter/support.h"
#include "template_formatter/tag_classes.h"

namespace nv::tfmt {

namespace {

using tpl::Comment;
using tpl::TemplateElement;
using tpl::Token;

// Bodies and attribute templates nest at most this deep in one walk (the
// parser's element nesting bound, with room for attribute templates).
constexpr uint32_t kMaxWalkDepth = 600;

ByteRange shifted(uint64_t a, uint64_t b, uint64_t off) { return ByteRange{a + off, b + off}; }

// The span of a body item: a node with a body runs from its start tag to
// the end of its end tag.
ByteRange element_span(const TemplateElement& el) {
  if (const tpl::Node* n = el.node()) {
    if (const tpl::NodeWithBody* wb = n->with_body())
      return ByteRange{wb->start_tag.token.start_index, wb->end_tag.token.end_index};
    return ByteRange{n->start_tag().token.start_index, n->start_tag().token.end_index};
  }
  if (const tpl::Expr* e = el.expr()) return ByteRange{e->token.start_index, e->token.end_index};
  if (const tpl::Text* t = el.text()) return ByteRange{t->token.start_index, t->token.end_index};
  const tpl::ForeignSourcePart* f = el.foreign();
  return ByteRange{f->token.start_index, f->token.end_index};
}

bool is_ws_text(const TemplateElement& el) {
  const tpl::Text* t = el.text();
  return t && all_ascii_ws(t->token.content);
}

std::vector<const Comment*> sort_comments(const tpl::CommentList& cs) {
  std::vector<const Comment*> out;
  out.reserve(cs.size());
  for (const Comment& c : cs) out.push_back(&c);
  stable_sort_in_place(out.begin(), out.end(), [](const Comment* a, const Comment* b) {
    return a->token.start_index < b->token.start_index;
  });
  return out;
}

// ---------------------------------------------------------------- the line chain

// The breakable items of one walk (the items whose layout may take several
// lines in the middle of a line: interpolations, and start tags with
// attributes or comments that the pass lays out), in the order the walk
// meets them, which is source order, and the output line they leave.  Two
// rules keep a line of many such items from becoming a staircase (each one
// broken and pushed further right by the one before):
//
// - Width.  What counts against an item on its line stops at its breakable
//   neighbours there: before it, the text since the end of the previous
//   breakable item on its output line (where there is none, its column, as
//   for any item); after an interpolation, the text up to the start of the
//   next breakable item on its line (where there is none, the rest of the
//   line; a start tag counts nothing after it but an end tag that directly
//   follows).  A line that holds one breakable item keeps the plain rule.
//   So the width of each one depends only on the text between it and its
//   neighbours, which no pass changes.
// - Placement.  An element or interpolation is laid out, when it takes
//   several lines, at the indentation of its output line: the column of the
//   previous item's closing line when that one takes several lines (the
//   line of a broken start tag's delimiter, of an interpolation's closing
//   braces, or the line break the pass puts before an element's end tag),
//   else the indentation of the line on which the run begins.  Its closing
//   line then never lies further right than the one before.  The closing
//   line of an element's body counts as the end of a breakable item for
//   what follows it on that line.  The same holds for the first one after
//   plain text on its line: what stands before it counts against its
//   one-line width (its lead is its column in the output), but its broken
//   layout, its body, its attribute templates and the continuation lines of
//   its Python values go to the line's indentation, so the length of the
//   text never shifts what follows.
// - Python widths.  A value or expression laid out at the line's
//   indentation gets the width it has there once broken; the lead only
//   decides whether it stays on one line.  Where the lead is the smaller of
//   the two (a follower close to the item before it), the lead gives the
//   width, as for one line.
//
// The width of an interpolation is known once the next breakable item is met
// (or the walk ends), so its formatting waits until then ("pending").
struct LineChain {
  // The end of the last breakable item (or closing line) met, when it lies
  // on the current output line.
  bool has_last = false;
  uint64_t last_end = 0;
  // The indentation of the output line from `line_pos` on, where the pass
  // itself starts that line (a line break it records, or the closing line
  // of an item it lays out on several lines), up to the next line break of
  // the source; else the source line's own indentation holds.
  bool line_known = false;
  uint64_t line_pos = 0;
  uint64_t line_indent = 0;
  uint64_t lines_started = 0;  // how many lines the pass has started so far
  bool has_pending = false;
  struct Pending {
    uint64_t start = 0, end = 0;  // the interpolation's root span
    std::string_view value;       // its expression (root-source bytes)
    bool source_multiline = false;
    uint64_t lead = 0;    // the characters before it that count against it
    uint64_t column = 0;  // the column its multi-line form is laid out at
    uint64_t lines_started = 0;  // of the chain when it was met
    EditPlan* plan = nullptr;
  } pending;

  // The pass starts an output line at `pos` indented by `indent`; a closing
  // line (one before an end tag, or a broken item's last line) ends a
  // breakable item there.
  void start_line(uint64_t pos, uint64_t indent, bool closing) {
    begin_line(pos, indent);
    has_last = closing;
    last_end = pos;
  }
  // The same, for a line that ends no item (the last line of an
  // interpolation formatted after the items that follow it were met).
  void begin_line(uint64_t pos, uint64_t indent) {
    ++lines_started;
    line_known = true;
    line_pos = pos;
    line_indent = indent;
  }
};

// ---------------------------------------------------------------- working lists

struct TagItemRef {
  uint64_t start, end;
  const tpl::HtmlAttr* attr;  // null for a comment
  size_t attr_index;
  const Comment* comment;
};

struct ElementSlot {
  uint64_t column = 0;
  // The column is the element's column in the text (not one the layout
  // gives it), which a line started by this pass moves (see LineChain).
  bool column_in_text = true;
  bool layout = true;
  bool enabled = true;
};

// The element index of an item that is a body-level comment.
constexpr int kCommentItem = -1;

// One item of the suppression scan and of the entry list.
struct BodyItem {
  uint64_t start, end;   // template-source positions
  int element;           // index, or kCommentItem
  const Comment* comment;
};

// One entry of the gap layout.
struct Entry {
  int element;          // index, or kCommentItem
  uint64_t start, end;  // root positions
  LayoutSide before, after;
};

// How a gap between the entries of a body is laid out.
enum class GapKind : uint8_t {
  Verbatim,    // inside a verbatim body: as written
  Exact,       // next to inline content: as written
  Structural,  // between blocks: a line break, where the body may break
};

// The working lists of one body walk.  A walk keeps one set per nesting
// depth and reuses it for every body at that depth (bodies at one depth are
// walked one after another), so a call allocates them a few times instead
// of once per body.
struct BodyScratch {
  std::vector<ByteRange> spans, taken, significant;
  std::vector<const Comment*> body_comments;
  std::vector<BodyItem> items;
  std::vector<ElementSlot> slots;
  std::vector<size_t> next_target;
  std::vector<LayoutRecord> layout;
  std::vector<Entry> entries;
  std::vector<GapKind> gaps;
  std::vector<int> next_sig;
  // Per element: a text of ASCII white space only.
  std::vector<uint8_t> ws_text;
  // Of the start tags of this body's nodes, one tag at a time.
  std::vector<bool> attr_flags;
  // The line breaks recorded for this body's gaps, in order: where each
  // ends, its indentation, and whether it is the body's last gap (the line
  // of what closes the body).
  struct GapBreak {
    uint64_t end, indent;
    bool closing;
  };
  std::vector<GapBreak> breaks_here;
};

}  // namespace

struct WalkScratch {
  std::vector<std::unique_ptr<BodyScratch>> levels;
  // The items of one start tag at a time (nothing walks further while
  // they are in use).
  std::vector<TagItemRef> tag_items;
};

void WalkScratchDeleter::operator()(WalkScratch* s) const { delete s; }
std::unique_ptr<WalkScratch, WalkScratchDeleter> make_walk_scratch() {
  return std::unique_ptr<WalkScratch, WalkScratchDeleter>(new WalkScratch);
}

PassState::PassState(FormatCall& c, std::string_view text,
                     const std::vector<tpl::ForeignSpan>& spans,
                     const std::vector<ProtectedRange>& protected_ranges)
    : call(c),
      root_source(text),
      newline(detect_newline(text)),
      foreign_spans(spans),
      columns(text),
      protected_index(protected_ranges) {}

namespace {

// What a body walk reads.  The pass, its line chain and its working lists
// serve every body of the pass; the rest belongs to the body's tree (the
// pass's template, or a template-valued attribute reparsed on its own) and
// to the body.
struct BodyContext {
  PassState& pass;
  LineChain& chain;
  WalkScratch& scratch;
  // Of the tree being walked.
  ControlLayoutMemo& layout_memo;
  // The tree's comments ordered by token start (stable).
  const std::vector<const Comment*>& sorted_comments;
  std::string_view template_source;
  // The bytes of the tree's `text_owner` when they equal `template_source`
  // and this is the root walk (offset 0, `template_source` is the pass's
  // text); else null.  A borrowed token text that starts at owner +
  // start_index with the span's length is that span's source.
  const char* owner_text = nullptr;
  uint64_t offset = 0;  // of `template_source` in the pass's text
  std::optional<uint64_t> base_column;
  std::optional<uint64_t> closing_indent;
  bool layout_allowed = true;
  bool format_expressions = true;
  uint32_t depth = 0;  // nesting of bodies and attribute templates walked so far

  std::string_view root() const { return pass.root_source; }
};

struct ParentInfo {
  const tpl::TokenText* name = nullptr;  // absent at top level
  // Where the element is laid out: the indentation of its output line.
  uint64_t parent_column = 0;
  // tag_layout_class(*name); TopLevel without a name.
  LayoutClass layout_class = LayoutClass::TopLevel;
  // The column at which the element stands in the output (after the text
  // before it on its line): what counts against an interpolation that opens
  // its body.
  uint64_t parent_stand = 0;
};

FormatResult<bool> walk_body(const BodyContext& ctx, const tpl::Template& body, uint64_t body_start,
                             uint64_t body_end, const ParentInfo& parent, bool enabled,
                             EditPlan& plan);

// ---------------------------------------------------------------- token checks

// Whether a token's span holds its content, in the body's text and (when
// the body is a part of the root text) in the root.  The walk asks this of
// every token it reads, so the answer is a plain flag and the error is made
// apart, only on failure.
[[gnu::noinline]] bool token_span_compared(const BodyContext& ctx, const Token& t) {
  if (!valid_slice(ctx.template_source, t.start_index, t.end_index)) return false;
  if (!same_text(ctx.template_source.substr(t.start_index, t.end_index - t.start_index), t.content))
    return false;
  // At the top level both texts are one: the second test would repeat the first.
  const std::string_view root = ctx.root();
  if (ctx.offset == 0 && ctx.template_source.data() == root.data() &&
      ctx.template_source.size() == root.size())
    return true;
  const uint64_t a = t.start_index + ctx.offset, b = t.end_index + ctx.offset;
  return valid_slice(root, a, b) && same_text(root.substr(a, b - a), t.content);
}

// A text that refers to the owner's bytes at exactly its span is the
// span's source (the owner equals both texts here): nothing to compare.
// This is the usual case, so it is made in place and the rest apart.
[[gnu::always_inline]] inline bool token_span_ok(const BodyContext& ctx, const Token& t) {
  if (borrowed_at(ctx.owner_text, t) && valid_slice(ctx.template_source, t.start_index, t.end_index))
    [[likely]]
    return true;
  return token_span_compared(ctx, t);
}

[[gnu::cold, gnu::noinline]] FormatError token_span_error(const BodyContext& ctx, const Token& t,
                                                          const char* label) {
  return invariant_error(std::string(label) + " span does not match its source content",
                         shifted(t.start_index, t.end_index, ctx.offset));
}

void protect(EditPlan& plan, uint64_t start, uint64_t end, ProtectedKind kind) {
  plan.protected_ranges.push_back(ProtectedRange{start, end, kind});
}

// ---------------------------------------------------------------- comments

std::string_view directive_text(const Comment& c) { return nv::trim_white_space(c.value.content); }

FormatStatus record_comment_association(CommentInventory& inv, const Comment& c, uint64_t offset,
                                        CommentPlacement placement, uint64_t body_start,
                                        uint64_t body_end, std::optional<ByteRange> anchor) {
  CommentKey key{c.token.start_index + offset, c.token.end_index + offset,
                 comment_kind_of(c.token.content)};
  auto it = inv.find(key);
  if (it == inv.end())
    return Err{verification_error("formatter comment association did not match the parser inventory")};
  it->second.associated = true;
  it->second.body_start = body_start;
  it->second.body_end = body_end;
  it->second.anchor = anchor;
  it->second.placement = placement;
  return Unit{};
}

// ---------------------------------------------------------------- suppression

FormatResult<bool> apply_suppression_comment(const Comment& c, uint64_t offset, bool state) {
  std::string_view d = directive_text(c);
  const ByteRange range = shifted(c.token.start_index, c.token.end_index, offset);
  if (d == "fmt: off") {
    if (!state)
      return Err{suppression_error(
          "nested 'fmt: off' directives are not allowed in an inherited disabled scope", range)};
    return false;
  }
  if (d == "fmt: on") {
    if (state)
      return Err{suppression_error(
          "'fmt: on' has no matching or inherited 'fmt: off' in this formatter scope", range)};
    return true;
  }
  return state;
}

bool inside_attr(const tpl::HtmlStartTag& tag, const Comment& c) {
  for (const tpl::HtmlAttr& a : tag.attrs)
    if (a.token.start_index <= c.token.start_index && c.token.end_index <= a.token.end_index)
      return true;
  return false;
}

// The comments that stand between the items of a start tag.  Comments
// written inside an attribute belong to that attribute, not to the tag's
// item sequence.
std::vector<const Comment*> tag_level_comments(const tpl::HtmlStartTag& tag) {
  std::vector<const Comment*> out;
  for (const Comment& c : tag.comments)
    if (!inside_attr(tag, c)) out.push_back(&c);
  return out;
}

// `flags` receives, per attribute, the formatting state in force at it.
FormatStatus check_suppression_scope(const BodyContext& ctx, const tpl::HtmlStartTag& tag,
                                     bool state, EditPlan& plan, std::vector<bool>& flags) {
  const uint64_t off = ctx.offset;
  std::vector<TagItemRef>& items = ctx.scratch.tag_items;
  items.clear();
  for (size_t i = 0; i < tag.attrs.size(); ++i)
    items.push_back({tag.attrs[i].token.start_index, tag.attrs[i].token.end_index, &tag.attrs[i], i,
                     nullptr});
  for (const Comment* c : tag_level_comments(tag))
    items.push_back({c->token.start_index, c->token.end_index, nullptr, 0, c});
  stable_sort_in_place(items.begin(), items.end(), [](const TagItemRef& a, const TagItemRef& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  flags.assign(tag.attrs.size(), state);
  uint64_t prev = tag.name.end_index;
  const uint64_t tag_end = tag.token.end_index;
  const uint64_t dlen = tag.is_self_closing ? 2 : 1;
  const uint64_t delim = tag_end >= dlen ? tag_end - dlen : 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const TagItemRef& it = items[i];
    if (it.attr) {
      flags[it.attr_index] = state;
      if (!state) {
        protect(plan, prev + off, it.start + off, ProtectedKind::Disabled);
        const tpl::HtmlAttr& a = *it.attr;
        if (a.kind == tpl::HtmlAttrKind::Template && a.inner_value) {
          TemplateValueInner in = template_value_inner(a.inner_value->content);
          const uint64_t is = a.inner_value->start_index + in.offset;
          const uint64_t ie = is + in.text.size();
          protect(plan, it.start + off, is + off, ProtectedKind::Disabled);
          protect(plan, ie + off, it.end + off, ProtectedKind::Disabled);
        } else {
          protect(plan, it.start + off, it.end + off, ProtectedKind::Disabled);
        }
      }
      prev = it.end;
      continue;
    }
    const Comment& c = *it.comment;
    if (!state) protect(plan, prev + off, it.start + off, ProtectedKind::Disabled);
    std::string_view d = directive_text(c);
    if (d == "fmt: off" || d == "fmt: on") {
      auto next = apply_suppression_comment(c, off, state);
      NV_RETURN_IF_ERROR(next);
      state = next.value();
    } else if (d == "fmt: skip") {
      const TagItemRef* target = nullptr;
      for (size_t j = i + 1; j < items.size(); ++j)
        if (items[j].attr) {
          target = &items[j];
          break;
        }
      if (!target)
        return Err{suppression_error("'fmt: skip' inside a start tag must be followed by an attribute",
                                     shifted(it.start, it.end, off))};
      protect(plan, target->start + off, target->end + off, ProtectedKind::Skipped);
    } else if (!state) {
      protect(plan, it.start + off, it.end + off, ProtectedKind::Disabled);
    }
    prev = it.end;
  }
  if (!state) protect(plan, prev + off, delim + off, ProtectedKind::Disabled);
  return Unit{};
}

FormatStatus check_end_tag_suppression(const BodyContext& ctx, const tpl::HtmlEndTag& tag,
                                       bool state, EditPlan& plan) {
  const uint64_t off = ctx.offset;
  std::vector<const Comment*> cs;
  for (const Comment& c : tag.comments) cs.push_back(&c);
  stable_sort_in_place(cs.begin(), cs.end(), [](const Comment* a, const Comment* b) {
    return a->token.start_index != b->token.start_index ? a->token.start_index < b->token.start_index
                                                        : a->token.end_index < b->token.end_index;
  });
  uint64_t prev = tag.name.end_index;
  const uint64_t delim = tag.token.end_index >= 1 ? tag.token.end_index - 1 : 0;
  for (const Comment* c : cs) {
    if (!state) protect(plan, prev + off, c->token.start_index + off, ProtectedKind::Disabled);
    std::string_view d = directive_text(*c);
    const ByteRange range = shifted(c->token.start_index, c->token.end_index, off);
    if (d == "fmt: off" || d == "fmt: on") {
      auto next = apply_suppression_comment(*c, off, state);
      NV_RETURN_IF_ERROR(next);
      state = next.value();
    } else if (d == "fmt: skip") {
      return Err{suppression_error("'fmt: skip' inside an end tag has no formatting target", range)};
    } else if (!state) {
      protect(plan, range.first, range.second, ProtectedKind::Disabled);
    }
    prev = c->token.end_index;
  }
  if (!state) protect(plan, prev + off, delim + off, ProtectedKind::Disabled);
  return Unit{};
}

// ---------------------------------------------------------------- tag comments

FormatStatus associate_start_tag_comments(const BodyContext& ctx, const tpl::HtmlStartTag& tag,
                                          EditPlan& plan) {
  const uint64_t off = ctx.offset;
  std::string_view root = ctx.root();
  const ByteRange tag_span = shifted(tag.token.start_index, tag.token.end_index, off);
  for (const Comment* cp : tag_level_comments(tag)) {
    const Comment& c = *cp;
    const uint64_t cs = c.token.start_index + off, ce = c.token.end_index + off;
    CommentPlacement placement = CommentPlacement::TagStandalone;
    std::optional<ByteRange> anchor;
    const tpl::HtmlAttr* prev = nullptr;
    for (const tpl::HtmlAttr& a : tag.attrs)
      if (a.token.end_index + off <= cs) prev = &a;
    bool done = false;
    if (prev) {
      const uint64_t pe = prev->token.end_index + off;
      if (valid_slice(root, pe, cs) && !contains_line_break(root.substr(pe, cs - pe))) {
        placement = CommentPlacement::TagTrailing;
        anchor = shifted(prev->token.start_index, prev->token.end_index, off);
        done = true;
      }
    }
    if (!done) {
      const tpl::HtmlAttr* next = nullptr;
      for (const tpl::HtmlAttr& a : tag.attrs)
        if (a.token.start_index + off >= ce) {
          next = &a;
          break;
        }
      if (next) {
        const uint64_t ns = next->token.start_index + off;
        if (valid_slice(root, ce, ns) && all_ascii_ws(root.substr(ce, ns - ce))) {
          placement = CommentPlacement::TagLeading;
          anchor = shifted(next->token.start_index, next->token.end_index, off);
        }
      }
    }
    if (auto s = record_comment_association(plan.comment_inventory, c, off, placement,
                                            tag_span.first, tag_span.second, anchor);
        !s)
      return s;
  }
  for (const tpl::HtmlAttr& a : tag.attrs) {
    for (const Comment& c : a.comments) {
      if (c.token.content.size() < 2 || c.token.content.substr(0, 2) != "{#") continue;
      CommentKey key{c.token.start_index + off, c.token.end_index + off, CommentKind::Template};
      auto it = plan.comment_inventory.find(key);
      if (it == plan.comment_inventory.end())
        return Err{verification_error("formatter attribute comment did not match the parser inventory")};
      if (!it->second.associated) {
        const ByteRange span = shifted(a.token.start_index, a.token.end_index, off);
        it->second.associated = true;
        it->second.body_start = span.first;
        it->second.body_end = span.second;
        it->second.anchor = span;
        it->second.placement = CommentPlacement::Attribute;
      }
    }
  }
  return Unit{};
}

FormatStatus associate_end_tag_comments(const BodyContext& ctx, const tpl::HtmlEndTag& tag,
                                        EditPlan& plan) {
  const uint64_t off = ctx.offset;
  const ByteRange span = shifted(tag.token.start_index, tag.token.end_index, off);
  const ByteRange name = shifted(tag.name.start_index, tag.name.end_index, off);
  for (const Comment& c : tag.comments)
    if (auto s = record_comment_association(plan.comment_inventory, c, off, CommentPlacement::EndTag,
                                            span.first, span.second, name);
        !s)
      return s;
  return Unit{};
}

// ---------------------------------------------------------------- line chain queries

bool root_breaks_between(const BodyContext& ctx, uint64_t a, uint64_t b) {
  return ctx.pass.columns.breaks_between(a, b);
}

uint64_t root_chars(const BodyContext& ctx, uint64_t a, uint64_t b) {
  return ctx.pass.columns.chars(a, b);
}

// Formats the pending interpolation, whose next neighbour starts at `next`
// (none: the walk ended), and records its edit.
FormatStatus flush_pending(PassState& pass, LineChain& chain, std::optional<uint64_t> next) {
  if (!chain.has_pending) return Unit{};
  chain.has_pending = false;
  const LineChain::Pending p = chain.pending;
  uint64_t suffix;
  if (next && *next >= p.end && !pass.columns.breaks_between(p.end, *next)) {
    suffix = pass.columns.chars(p.end, *next);
  } else {
    auto s = pass.columns.suffix(p.end);
    NV_RETURN_IF_ERROR(s);
    suffix = s.value();
  }
  auto width_from = [&](uint64_t lead) -> uint64_t {
    const uint64_t used = lead + suffix + 6;
    return used >= 100 ? 0 : 100 - used;
  };
  const std::string_view newline = pass.newline;
  std::string storage;
  PythonSteps& python = pass.call.python;
  auto formatted = python.expression(p.value, width_from(p.lead), newline, storage);
  NV_RETURN_IF_ERROR(formatted);
  const bool multiline = p.source_multiline || contains_line_break(formatted.value());
  // Where it does not keep one line and stands further right than its
  // multi-line form goes, it is formatted for the width it has there.
  if (multiline && p.column < p.lead) {
    formatted = python.expression(p.value, width_from(p.column), newline, storage);
    NV_RETURN_IF_ERROR(formatted);
  }
  std::string text = interpolation_text(formatted.value(), p.column, newline, multiline);
  // A follower of this one starts on its closing line when it has several
  // (unless the pass started another line after it meanwhile).
  if (multiline && chain.lines_started == p.lines_started) chain.begin_line(p.end, p.column);
  p.plan->text_edits.push_back(TextEdit{std::move(text), p.start, p.end});
  return Unit{};
}

// Whether an item starting at `start` follows a breakable item on its
// output line.
bool follows_on_line(const BodyContext& ctx, uint64_t start) {
  const LineChain& chain = ctx.chain;
  return chain.has_last && chain.last_end <= start && !root_breaks_between(ctx, chain.last_end, start);
}

// Whether `start` lies on the last line the pass started (a line break it
// records, the closing line of an item it lays out on several lines).
bool on_started_line(const BodyContext& ctx, uint64_t start) {
  const LineChain& chain = ctx.chain;
  return chain.line_known && chain.line_pos <= start && !root_breaks_between(ctx, chain.line_pos, start);
}

// The column that `start`, whose column in the text is `in_text`, has in
// the output of this pass: on a line the pass started, the line's
// indentation and the characters from the line's start; elsewhere its
// column in the text.
uint64_t output_column(const BodyContext& ctx, uint64_t start, uint64_t in_text) {
  return on_started_line(ctx, start) ? ctx.chain.line_indent + root_chars(ctx, ctx.chain.line_pos, start)
                                     : in_text;
}

// The indentation of the output line on which `start` lies.
uint64_t output_line_indent(const BodyContext& ctx, uint64_t start) {
  return on_started_line(ctx, start) ? ctx.chain.line_indent : ctx.pass.columns.line_indent(start);
}

// ---------------------------------------------------------------- interpolations

FormatStatus handle_expr(const BodyContext& ctx, const tpl::Expr& e, uint64_t body_start,
                         const ParentInfo& parent, EditPlan& plan) {
  if (!token_span_ok(ctx, e.token)) return Err{token_span_error(ctx, e.token, "expression")};
  if (!token_span_ok(ctx, e.value)) return Err{token_span_error(ctx, e.value, "expression value")};
  LineChain& chain = ctx.chain;
  const uint64_t start = e.token.start_index + ctx.offset, end = e.token.end_index + ctx.offset;
  // The previous interpolation's width waits for this one's start.
  if (auto s = flush_pending(ctx.pass, chain, start); !s) return s;
  const bool follower = follows_on_line(ctx, start);
  const uint64_t previous_end = chain.last_end;
  const bool source_multiline = contains_line_break(e.token.content);
  // This one is the last one met from here on.  (One written as it stands,
  // not formatted below, leaves the line its source leaves.)
  chain.has_last = true;
  chain.last_end = end;
  if (!ctx.format_expressions) return Unit{};
  if (ctx.pass.protected_index.overlaps(start, end)) return Unit{};
  if (expression_has_suppression_comment(e.value.content)) return Unit{};
  auto column = ctx.pass.columns.column(start);
  NV_RETURN_IF_ERROR(column);
  LineChain::Pending& p = chain.pending;
  p.start = start;
  p.end = end;
  p.value = ctx.root().substr(e.value.start_index + ctx.offset, e.value.end_index - e.value.start_index);
  p.source_multiline = source_multiline;
  p.plan = &plan;
  p.lines_started = chain.lines_started;
  if (follower) {
    p.lead = root_chars(ctx, previous_end, start);
    p.column = output_line_indent(ctx, start);
  } else if (parent.name && e.token.start_index == body_start) {
    // One that opens its parent's body counts from where the parent stands
    // and is laid out where the parent is.
    p.lead = parent.parent_stand;
    p.column = parent.parent_column;
  } else {
    p.lead = output_column(ctx, start, column.value());
    p.column = output_line_indent(ctx, start);
  }
  chain.has_pending = true;
  return Unit{};
}

// ---------------------------------------------------------------- nodes

FormatStatus check_start_tag_record(std::string_view root, const StartTagRecord& r) {
  if (!(r.name_start >= r.token_start && r.name_end <= r.token_end &&
        r.name_end <= r.delimiter_start && r.delimiter_start >= r.token_start &&
        r.delimiter_start <= r.token_end && r.name_start <= r.name_end))
    return Err{invariant_error("start tag child span lies outside its tag",
                               ByteRange{r.token_start, r.token_end})};
  uint64_t prev = r.name_end;
  for (const StartTagItem& it : r.items) {
    const uint64_t s = it.item_start(), e = it.item_end();
    if (s < prev || e > r.delimiter_start || s > e)
      return Err{invariant_error("start tag items overlap or are out of order", ByteRange{s, e})};
    if (!valid_slice(root, prev, s) || !all_ascii_ws(root.substr(prev, s - prev)))
      return Err{invariant_error("start tag item gap contains non-whitespace source",
                                 ByteRange{prev, s})};
    prev = e;
  }
  if (!valid_slice(root, prev, r.delimiter_start) ||
      !all_ascii_ws(root.substr(prev, r.delimiter_start - prev)))
    return Err{invariant_error("start tag delimiter gap contains non-whitespace source",
                               ByteRange{prev, r.delimiter_start})};
  return Unit{};
}

// The foreign source of a start tag is protected; the tag's own tokens are
// checked against their spans.
FormatStatus check_start_tag_tokens(const BodyContext& ctx, const tpl::HtmlStartTag& tag,
                                    EditPlan& plan) {
  const uint64_t off = ctx.offset;
  for (const tpl::ForeignSourcePart& f : tag.foreign_parts) {
    if (!token_span_ok(ctx, f.token))
      return Err{token_span_error(ctx, f.token, "foreign start-tag source")};
    protect(plan, f.token.start_index + off, f.token.end_index + off, ProtectedKind::Disabled);
  }
  for (const tpl::HtmlAttr& a : tag.attrs)
    for (const tpl::ForeignSourcePart& f : a.foreign_parts) {
      if (!token_span_ok(ctx, f.token))
        return Err{token_span_error(ctx, f.token, "foreign start-tag source")};
      protect(plan, f.token.start_index + off, f.token.end_index + off, ProtectedKind::Disabled);
    }
  if (!token_span_ok(ctx, tag.token)) return Err{token_span_error(ctx, tag.token, "start tag")};
  if (!token_span_ok(ctx, tag.name)) return Err{token_span_error(ctx, tag.name, "start tag name")};
  return Unit{};
}

// The record of a start tag without foreign source: its name, delimiter and
// items in source order, with an end tag that directly follows.
FormatStatus build_start_tag_record(const BodyContext& ctx, const tpl::HtmlStartTag& tag,
                                    const tpl::NodeWithBody* wb, uint64_t column, StartTagRecord& r) {
  const uint64_t off = ctx.offset;
  const std::string_view root = ctx.root();
  r.token_start = tag.token.start_index + off;
  r.token_end = tag.token.end_index + off;
  r.name_start = tag.name.start_index + off;
  r.name_end = tag.name.end_index + off;
  r.column = column;
  const uint64_t dlen = tag.is_self_closing ? 2 : 1;
  if (r.token_end < r.token_start || r.token_end - r.token_start < dlen)
    return Err{invariant_error("start tag is shorter than its delimiter",
                               ByteRange{r.token_start, r.token_end})};
  r.delimiter_start = r.token_end - dlen;
  r.delimiter_end = r.token_end;
  r.items.reserve(tag.attrs.size() + tag.comments.size());
  if (!valid_slice(root, r.delimiter_start, r.delimiter_end) ||
      root.substr(r.delimiter_start, dlen) != (tag.is_self_closing ? "/>" : ">"))
    return Err{invariant_error("start tag delimiter does not match its parser flag",
                               ByteRange{r.delimiter_start, r.delimiter_end})};
  for (const tpl::HtmlAttr& a : tag.attrs) {
    if (!token_span_ok(ctx, a.token)) return Err{token_span_error(ctx, a.token, "attribute")};
    if (!token_span_ok(ctx, a.key)) return Err{token_span_error(ctx, a.key, "attribute key")};
    if (a.value)
      if (!token_span_ok(ctx, *a.value))
        return Err{token_span_error(ctx, *a.value, "attribute value")};
    if (a.inner_value)
      if (!token_span_ok(ctx, *a.inner_value))
        return Err{token_span_error(ctx, *a.inner_value, "attribute inner value")};
    StartTagItem it;
    it.kind = a.value ? StartTagItemKind::ValuedAttribute : StartTagItemKind::BareAttribute;
    if (a.value) {
      it.value_start = a.value->start_index + off;
      it.value_end = a.value->end_index + off;
    }
    it.token_start = a.token.start_index + off;
    it.token_end = a.token.end_index + off;
    it.key_start = a.key.start_index + off;
    it.key_end = a.key.end_index + off;
    r.items.push_back(it);
  }
  std::vector<ByteRange> seen;
  for (const Comment* c : tag_level_comments(tag)) {
    if (!token_span_ok(ctx, c->token))
      return Err{token_span_error(ctx, c->token, "start tag comment")};
    const ByteRange span = shifted(c->token.start_index, c->token.end_index, off);
    if (std::find(seen.begin(), seen.end(), span) != seen.end()) continue;
    seen.push_back(span);
    StartTagItem it;
    it.kind = StartTagItemKind::Comment;
    it.value_start = span.first;
    it.value_end = span.second;
    r.items.push_back(it);
  }
  stable_sort_in_place(r.items.begin(), r.items.end(), [](const StartTagItem& a, const StartTagItem& b) {
    return a.item_start() < b.item_start();
  });
  if (auto s = check_start_tag_record(root, r); !s) return s;
  if (wb && wb->start_tag.token.end_index == wb->end_tag.token.start_index)
    r.end_tag = shifted(wb->end_tag.token.start_index, wb->end_tag.token.end_index, off);
  return Unit{};
}

// Where an element stands in the output (`stand`), where it is laid out
// (`column`: the indentation of its output line) and what counts against
// its start tag's width (`lead`): where it stands, or for a follower of a
// breakable item on its output line the text since that item's end (see
// LineChain).
struct TagPlace {
  uint64_t stand, column, lead;
};

TagPlace place_start_tag(const BodyContext& ctx, uint64_t tag_start, const ElementSlot& slot) {
  TagPlace at;
  at.stand = slot.column_in_text ? output_column(ctx, tag_start, slot.column) : slot.column;
  at.column = at.stand;
  at.lead = at.stand;
  if (follows_on_line(ctx, tag_start)) {
    at.lead = root_chars(ctx, ctx.chain.last_end, tag_start);
    at.column = output_line_indent(ctx, tag_start);
  } else if (slot.column_in_text) {
    at.column = output_line_indent(ctx, tag_start);
  }
  return at;
}

// Walks the template-valued attributes of a start tag, each one reparsed
// as a template of its own.  (Apart from handle_node, whose frame every
// level of a nest keeps on the stack, while these locals live only here.)
[[gnu::noinline]] FormatStatus walk_attribute_templates(const BodyContext& ctx,
                                                        const tpl::HtmlStartTag& tag,
                                                        uint64_t column,
                                                        const std::vector<bool>& flags,
                                                        EditPlan& plan) {
  const uint64_t off = ctx.offset;
  for (size_t k = 0; k < tag.attrs.size(); ++k) {
    const tpl::HtmlAttr& a = tag.attrs[k];
    if (a.kind != tpl::HtmlAttrKind::Template || !a.inner_value || !a.foreign_parts.empty()) continue;
    TemplateValueInner in = template_value_inner(a.inner_value->content);
    const uint64_t root_pos = off + a.inner_value->start_index + in.offset;
    auto opts = nested_foreign_spans(ctx.pass.foreign_spans, root_pos, in.text.size());
    NV_RETURN_IF_ERROR(opts);
    auto parsed = reparse_template(in.text, opts.value());
    if (!parsed)
      return Err{verification_error("nested template parsed in the outer document but not in the formatter: " +
                                    parse_failure_text(parsed.error()))};
    const tpl::Template& nested = parsed.value();
    const std::vector<const Comment*> sorted = sort_comments(nested.comments);
    ControlLayoutMemo nested_memo;
    const BodyContext nctx{
        .pass = ctx.pass,
        .chain = ctx.chain,
        .scratch = ctx.scratch,
        .layout_memo = nested_memo,
        .sorted_comments = sorted,
        .template_source = in.text,
        .owner_text = nullptr,  // (offsets into the root: every token is compared)
        .offset = root_pos,
        .base_column = column + (in.wrapped ? 4 : 2),
        .closing_indent = in.wrapped ? std::optional<uint64_t>(column + 2) : std::nullopt,
        .layout_allowed = ctx.layout_allowed,
        .format_expressions = ctx.format_expressions,
        .depth = ctx.depth + 1,
    };
    auto walked = walk_body(nctx, nested, 0, in.text.size(), ParentInfo{}, flags[k], plan);
    NV_RETURN_IF_ERROR(walked);
  }
  return Unit{};
}

// The start tag's layout, suppression, comments and Python values: a tag
// the pass lays out with attributes or comments is itself a breakable item,
// and what follows it on its line follows it (after a tag laid out on
// several lines, on the line of its delimiter).  `flags` receives, per
// attribute, the formatting state in force at it.
FormatStatus lay_out_start_tag(const BodyContext& ctx, const tpl::HtmlStartTag& tag,
                               std::optional<StartTagRecord>& record, const ElementSlot& slot,
                               const TagPlace& at, std::vector<bool>& flags, EditPlan& plan) {
  const uint64_t tag_start = tag.token.start_index + ctx.offset, tag_end = tag.token.end_index + ctx.offset;
  const bool breakable = record && ctx.layout_allowed && !record->items.empty();
  if (auto s = check_suppression_scope(ctx, tag, slot.enabled, plan, flags); !s) return s;
  if (auto s = associate_start_tag_comments(ctx, tag, plan); !s) return s;
  // Whether the pass lays the tag out on several lines (a tag that touches
  // a protected range keeps its lines as written).
  bool tag_breaks_here = false;
  if (breakable) {
    ProtectedIndex& index = ctx.pass.protected_index;
    const bool guarded = index.overlaps(tag_start, tag_end) || index.touches_edge(tag_start);
    if (!guarded) {
      auto b = start_tag_breaks(ctx.root(), *record);
      NV_RETURN_IF_ERROR(b);
      tag_breaks_here = b.value();
    }
  }
  if (record && ctx.layout_allowed) plan.start_tags.push_back(std::move(*record));
  if (ctx.format_expressions)
    if (auto s = format_python_attributes(ctx.pass, ctx.offset, tag, at.column, std::min(at.lead, at.column),
                                          plan.text_edits);
        !s)
      return s;

  if (auto s = walk_attribute_templates(ctx, tag, at.column, flags, plan); !s) return s;
  if (breakable) {
    if (tag_breaks_here) ctx.chain.start_line(tag_end, at.column, true);
    ctx.chain.has_last = true;
    ctx.chain.last_end = tag_end;
  }
  return Unit{};
}

// What an element's body is besides its items: a script or style body for
// an outside provider, a body kept verbatim.
FormatStatus record_element_body(const BodyContext& ctx, const tpl::HtmlStartTag& tag,
                                 const tpl::NodeWithBody& wb, uint64_t column, LayoutClass klass,
                                 EditPlan& plan) {
  const uint64_t off = ctx.offset;
  const uint64_t inner_start = tag.token.end_index, inner_end = wb.end_tag.token.start_index;
  const EmbeddedClass cls = classify_embedded_body(tag.attrs, tag.name.content);
  if (cls.region_kind) {
    EmbeddedBody b;
    b.start = inner_start + off;
    b.end = inner_end + off;
    b.indent = column;
    b.language = cls.language;
    b.region_kind = *cls.region_kind;
    for (const TemplateElement& el : wb.body.elements)
      if (el.expr()) b.has_template_syntax = true;
    plan.embedded_bodies.push_back(b);
  }
  if (klass == LayoutClass::Verbatim) {
    const uint64_t a = inner_start + off, b = inner_end + off;
    if (!valid_slice(ctx.root(), a, b))
      return Err{invariant_error("verbatim body is not valid UTF-8 source", ByteRange{a, b})};
    plan.verbatim_bodies.emplace_back(ctx.root().substr(a, b - a));
  }
  return Unit{};
}

FormatStatus handle_node(const BodyContext& ctx, const tpl::Node& node, const ElementSlot& slot,
                         EditPlan& plan) {
  const uint64_t off = ctx.offset;
  const tpl::HtmlStartTag& tag = node.start_tag();
  if (auto s = check_start_tag_tokens(ctx, tag, plan); !s) return s;

  const tpl::NodeWithBody* wb = node.with_body();
  std::optional<StartTagRecord> record;
  if (tag.foreign_parts.empty())
    if (auto s = build_start_tag_record(ctx, tag, wb, slot.column, record.emplace()); !s) return s;

  const uint64_t tag_start = tag.token.start_index + off;
  const bool breakable = record && ctx.layout_allowed && !record->items.empty();
  if (breakable)
    if (auto s = flush_pending(ctx.pass, ctx.chain, tag_start); !s) return s;
  const TagPlace at = place_start_tag(ctx, tag_start, slot);
  if (record) {
    record->column = at.column;
    record->lead = at.lead;
  }

  BodyScratch& sc = *ctx.scratch.levels[ctx.depth];
  if (auto s = lay_out_start_tag(ctx, tag, record, slot, at, sc.attr_flags, plan); !s) return s;
  if (!wb) return Unit{};

  const tpl::HtmlEndTag& end = wb->end_tag;
  if (!token_span_ok(ctx, end.token)) return Err{token_span_error(ctx, end.token, "end tag")};
  if (!token_span_ok(ctx, end.name)) return Err{token_span_error(ctx, end.name, "end tag name")};
  if (auto s = associate_end_tag_comments(ctx, end, plan); !s) return s;
  const LayoutClass klass = tag_layout_class(tag.name.content);
  if (auto s = record_element_body(ctx, tag, *wb, at.column, klass, plan); !s) return s;
  BodyContext bctx = ctx;
  bctx.base_column.reset();
  bctx.closing_indent.reset();
  bctx.layout_allowed = ctx.layout_allowed && slot.layout && klass != LayoutClass::Verbatim;
  bctx.format_expressions = ctx.format_expressions && klass != LayoutClass::Verbatim;
  bctx.depth = ctx.depth + 1;
  const ParentInfo p{&tag.name.content, at.column, klass, at.stand};
  auto state = walk_body(bctx, wb->body, tag.token.end_index, end.token.start_index, p, slot.enabled, plan);
  NV_RETURN_IF_ERROR(state);
  return check_end_tag_suppression(ctx, end, state.value(), plan);
}

// ---------------------------------------------------------------- bodies

// The working lists of the body at the walk's depth.
BodyScratch& body_scratch(const BodyContext& ctx) {
  auto& levels = ctx.scratch.levels;
  while (levels.size() <= ctx.depth) levels.push_back(std::make_unique<BodyScratch>());
  return *levels[ctx.depth];
}

// The elements' spans, each on the characters of the body's text, and
// which elements are white space only.
FormatStatus read_element_spans(const BodyContext& ctx, const std::vector<TemplateElement>& els,
                                BodyScratch& sc) {
  std::vector<ByteRange>& spans = sc.spans;
  spans.clear();
  spans.reserve(els.size());
  std::vector<uint8_t>& ws_text = sc.ws_text;
  ws_text.clear();
  ws_text.reserve(els.size());
  for (const TemplateElement& el : els) {
    ws_text.push_back(is_ws_text(el));
    ByteRange s = element_span(el);
    if (!valid_slice(ctx.template_source, s.first, s.second))
      return Err{invariant_error("template element span is not valid UTF-8 source",
                                 shifted(s.first, s.second, ctx.offset))};
    spans.push_back(s);
  }
  return Unit{};
}

// Body-level template comments: in the body's range, inside no element.
void collect_body_comments(const BodyContext& ctx, uint64_t body_start, uint64_t body_end,
                           BodyScratch& sc) {
  const std::vector<const Comment*>& sorted = ctx.sorted_comments;
  std::vector<const Comment*>& body_comments = sc.body_comments;
  body_comments.clear();
  auto lo = std::lower_bound(sorted.begin(), sorted.end(), body_start,
                             [](const Comment* c, uint64_t v) { return c->token.start_index < v; });
  // Element spans are ordered and disjoint: a moving index finds the one
  // that could contain each comment.
  std::vector<ByteRange>& taken = sc.taken;
  taken.clear();
  for (auto it = lo; it != sorted.end(); ++it) {
    const Comment& c = **it;
    if (c.token.start_index > body_end) break;
    const tpl::TokenText& t = c.token.content;
    if (t.size() < 2 || t.compare(0, 2, "{#") != 0) continue;
    if (c.token.end_index > body_end || c.token.start_index > c.token.end_index) continue;
    if (inside_any_span(sc.spans, c.token.start_index, c.token.end_index)) continue;
    ByteRange span{c.token.start_index, c.token.end_index};
    // Comments arrive by start, so a repeated span is among the taken
    // spans with the same start, at the end of the list.
    bool repeated = false;
    for (size_t k = taken.size(); k > 0 && taken[k - 1].first == span.first; --k)
      if (taken[k - 1] == span) repeated = true;
    if (repeated) continue;
    taken.push_back(span);
    body_comments.push_back(&c);
  }
}

// The suppression scan over the body's elements and comments in source
// order: protected ranges where formatting is off and at "fmt: skip"
// targets, and each element's state.  Gives the state at the body's end.
FormatResult<bool> scan_body_suppression(const BodyContext& ctx, const std::vector<TemplateElement>& els,
                                         uint64_t body_start, uint64_t body_end, bool enabled,
                                         BodyScratch& sc, EditPlan& plan) {
  const uint64_t off = ctx.offset;
  std::vector<BodyItem>& items = sc.items;
  items.clear();
  items.reserve(els.size() + sc.body_comments.size());
  for (size_t i = 0; i < els.size(); ++i)
    items.push_back({sc.spans[i].first, sc.spans[i].second, static_cast<int>(i), nullptr});
  for (const Comment* c : sc.body_comments)
    items.push_back({c->token.start_index, c->token.end_index, kCommentItem, c});
  stable_sort_in_place(items.begin(), items.end(), [](const BodyItem& a, const BodyItem& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  std::vector<ElementSlot>& slots = sc.slots;
  slots.assign(els.size(), ElementSlot{});
  for (ElementSlot& s : slots) s.enabled = enabled;
  // next_target[i]: the first item at or after i that can be a skip target.
  std::vector<size_t>& next_target = sc.next_target;
  next_target.assign(items.size() + 1, items.size());
  for (size_t i = items.size(); i > 0; --i) {
    const BodyItem& it = items[i - 1];
    const bool target = it.element != kCommentItem && !sc.ws_text[it.element];
    next_target[i - 1] = target ? i - 1 : next_target[i];
  }
  bool state = enabled;
  uint64_t prev = body_start;
  for (size_t i = 0; i < items.size(); ++i) {
    const BodyItem& it = items[i];
    if (!state) protect(plan, prev + off, it.start + off, ProtectedKind::Disabled);
    if (it.element != kCommentItem) {
      slots[it.element].enabled = state;
      if (!state && !els[it.element].node())
        protect(plan, it.start + off, it.end + off, ProtectedKind::Disabled);
    } else {
      std::string_view d = directive_text(*it.comment);
      if (d == "fmt: off" || d == "fmt: on") {
        auto next = apply_suppression_comment(*it.comment, off, state);
        NV_RETURN_IF_ERROR(next);
        state = next.value();
      } else if (d == "fmt: skip") {
        size_t t = next_target[i + 1];
        while (t < items.size() && items[t].start <= it.start) t = next_target[t + 1];
        if (t >= items.size())
          return Err{suppression_error(
              "'fmt: skip' must be followed by a node, expression, or rendered text",
              shifted(it.start, it.end, off))};
        protect(plan, items[t].start + off, items[t].end + off, ProtectedKind::Skipped);
      } else if (!state) {
        protect(plan, it.start + off, it.end + off, ProtectedKind::Disabled);
      }
    }
    prev = it.end;
  }
  if (!state) protect(plan, prev + off, body_end + off, ProtectedKind::Disabled);
  return state;
}

// Places each body-level comment against the significant items (root
// positions) around it: trailing the item before it on its line, leading
// the item right after it, or standalone.
FormatStatus associate_body_comments(const BodyContext& ctx, uint64_t body_start, uint64_t body_end,
                                     BodyScratch& sc, EditPlan& plan) {
  const uint64_t off = ctx.offset;
  const std::string_view root = ctx.root();
  std::vector<ByteRange>& significant = sc.significant;
  significant.clear();
  for (const ByteRange& span : sc.spans) {
    const uint64_t a = span.first + off, b = span.second + off;
    if (!valid_slice(root, a, b)) continue;
    if (!all_ascii_ws(root.substr(a, b - a))) significant.push_back(ByteRange{a, b});
  }
  for (const Comment* c : sc.body_comments) {
    const uint64_t cs = c->token.start_index + off, ce = c->token.end_index + off;
    auto next_it = std::lower_bound(significant.begin(), significant.end(), ce,
                                    [](const ByteRange& s, uint64_t v) { return s.first < v; });
    const ByteRange* prev = nullptr;
    for (auto k = next_it; k != significant.begin();) {
      --k;
      if (k->second <= cs) {
        prev = &*k;
        break;
      }
    }
    const ByteRange* next = next_it != significant.end() ? &*next_it : nullptr;
    CommentPlacement placement = CommentPlacement::BodyStandalone;
    std::optional<ByteRange> anchor;
    if (prev) {
      if (!valid_slice(root, prev->second, cs))
        return Err{invariant_error("body comment gap is not valid UTF-8 source", ByteRange{prev->second, cs})};
      if (!contains_line_break(root.substr(prev->second, cs - prev->second))) {
        placement = CommentPlacement::BodyTrailing;
        anchor = *prev;
      }
    }
    if (placement == CommentPlacement::BodyStandalone && next) {
      if (!valid_slice(root, ce, next->first))
        return Err{invariant_error("body comment gap is not valid UTF-8 source", ByteRange{ce, next->first})};
      if (all_ascii_ws(root.substr(ce, next->first - ce))) {
        placement = CommentPlacement::BodyLeading;
        anchor = *next;
      }
    }
    if (auto s = record_comment_association(plan.comment_inventory, *c, off, placement,
                                            body_start + off, body_end + off, anchor);
        !s)
      return pass_error(std::move(s));
  }
  return Unit{};
}

// The entries of the gap layout (the items but white-space text, root
// positions, with their layout sides), in order inside the body.
FormatStatus collect_entries(const BodyContext& ctx, const std::vector<TemplateElement>& els,
                             const ParentInfo& parent, uint64_t body_start, uint64_t body_end,
                             BodyScratch& sc) {
  const uint64_t off = ctx.offset;
  layout_control_tag(els, parent.name, sc.layout, ctx.layout_memo);
  std::vector<Entry>& entries = sc.entries;
  entries.clear();
  entries.reserve(sc.items.size());
  for (const BodyItem& it : sc.items) {
    if (it.element != kCommentItem) {
      if (sc.ws_text[it.element]) continue;
      const LayoutRecord& r = sc.layout[it.element];
      entries.push_back({it.element, it.start + off, it.end + off, r.before, r.after});
    } else {
      entries.push_back({kCommentItem, it.start + off, it.end + off, LayoutSide::Neutral, LayoutSide::Neutral});
    }
  }
  uint64_t prev = body_start + off;
  for (const Entry& e : entries) {
    if (e.start < prev || e.end > body_end + off)
      return Err{invariant_error("body items overlap or lie outside their body", ByteRange{e.start, e.end})};
    if (!valid_slice(ctx.root(), e.start, e.end))
      return Err{invariant_error("body item is not valid UTF-8 source", ByteRange{e.start, e.end})};
    prev = e.end;
  }
  return Unit{};
}

// Whether a control tag lays out as an inline unit (its group or its body
// is not a block on both sides).
bool inline_control(const LayoutRecord& r) {
  return r.is_control_tag && !(r.before == LayoutSide::Block && r.after == LayoutSide::Block);
}

// Where a body's gaps may become line breaks.
struct BodyBreaks {
  // The body may take line breaks at all: layout is allowed, no item joins
  // its neighbours inline, and a body whose items are all protected does
  // not touch a protected range at its edges.
  bool may_break = false;
  // Some significant item lies outside every protected range: the inner
  // gaps may break too, not only the first and the last.
  bool unprotected = false;
};

BodyBreaks decide_body_breaks(const BodyContext& ctx, uint64_t body_start, uint64_t body_end,
                              const BodyScratch& sc, const EditPlan& plan) {
  const uint64_t off = ctx.offset;
  ProtectedIndex& index = ctx.pass.protected_index;
  BodyBreaks out;
  out.may_break = ctx.layout_allowed;
  for (const LayoutRecord& r : sc.layout) {
    if (r.before == LayoutSide::Inline || (r.before != LayoutSide::Neutral && r.after == LayoutSide::Inline))
      out.may_break = false;
    if (inline_control(r)) out.may_break = false;
  }
  bool any_significant = false, all_protected = true;
  for (const Entry& e : sc.entries) {
    if (e.before == LayoutSide::Neutral) continue;
    any_significant = true;
    if (!index.contains(e.start, e.end)) all_protected = false;
    if (!all_protected) break;
  }
  if (out.may_break && all_protected && !plan.protected_ranges.empty() &&
      (index.touches_edge(body_start + off) || index.touches_edge(body_end + off)))
    out.may_break = false;
  out.unprotected = sc.entries.empty() || !any_significant || !all_protected;
  return out;
}

// The columns of a body: where its items go when the pass breaks a line
// before them, and where its closing line goes.
struct BodyColumns {
  uint64_t child_indent = 0;
  uint64_t closing_indent = 0;
  LayoutClass parent_class = LayoutClass::TopLevel;
};

BodyColumns body_columns(const BodyContext& ctx, const ParentInfo& parent, const BodyScratch& sc) {
  uint64_t base_column = 0;
  if (ctx.base_column) {
    base_column = *ctx.base_column;
  } else if (!sc.entries.empty()) {
    auto c = ctx.pass.columns.column(sc.entries.front().start);
    base_column = c ? c.value() : 0;
  }
  BodyColumns out;
  const bool has_parent = parent.name != nullptr;
  out.child_indent = has_parent ? parent.parent_column + 2 : base_column;
  out.closing_indent =
      has_parent ? parent.parent_column : (ctx.closing_indent ? *ctx.closing_indent : base_column);
  out.parent_class = has_parent ? parent.layout_class : LayoutClass::TopLevel;
  return out;
}

// The kind of each gap of the body (the one before each entry and the last
// one), by the enclosing element's class and the sides of the significant
// entries around the gap; the structural gaps that may break become line
// breaks.  The line breaks recorded here start output lines that the items
// of the body meet in source order (see LineChain).
FormatStatus lay_out_gaps(const BodyContext& ctx, uint64_t body_start, uint64_t body_end,
                          const BodyBreaks& breaks, const BodyColumns& cols, BodyScratch& sc,
                          EditPlan& plan) {
  const uint64_t off = ctx.offset;
  const std::string_view root = ctx.root();
  const std::vector<Entry>& entries = sc.entries;
  std::vector<BodyScratch::GapBreak>& breaks_here = sc.breaks_here;
  breaks_here.clear();
  const size_t n = entries.size();
  std::vector<GapKind>& gaps = sc.gaps;
  gaps.assign(n + 1, GapKind::Exact);
  std::vector<int>& next_sig = sc.next_sig;
  next_sig.assign(n + 1, -1);
  for (size_t g = n; g > 0; --g)
    next_sig[g - 1] = entries[g - 1].before != LayoutSide::Neutral ? static_cast<int>(g - 1) : next_sig[g];
  int prev_sig = -1;
  for (size_t g = 0; g <= n; ++g) {
    const uint64_t gs = g == 0 ? body_start + off : entries[g - 1].end;
    const uint64_t ge = g == n ? body_end + off : entries[g].start;
    if (!valid_slice(root, gs, ge))
      return Err{invariant_error("structural body gap is not valid UTF-8 source", ByteRange{gs, ge})};
    if (!all_ascii_ws(root.substr(gs, ge - gs)))
      return Err{invariant_error("body gap contains non-whitespace source", ByteRange{gs, ge})};
    if (g > 0 && entries[g - 1].before != LayoutSide::Neutral && entries[g - 1].after != LayoutSide::Neutral)
      prev_sig = static_cast<int>(g - 1);
    const Entry* pe = prev_sig >= 0 ? &entries[prev_sig] : nullptr;
    const Entry* ne = next_sig[g] >= 0 ? &entries[next_sig[g]] : nullptr;
    GapKind kind;
    if (cols.parent_class == LayoutClass::Verbatim) {
      kind = GapKind::Verbatim;
    } else if (cols.parent_class == LayoutClass::Inline) {
      kind = GapKind::Exact;
    } else {
      // At the top level an empty gap next to one block stays as written.
      const bool empty = gs == ge;
      const bool need_nonempty = cols.parent_class == LayoutClass::TopLevel;
      bool structural;
      if (!pe && !ne) structural = false;
      else if (!pe) structural = ne->before == LayoutSide::Block && !(need_nonempty && empty);
      else if (!ne) structural = pe->after == LayoutSide::Block && !(need_nonempty && empty);
      else structural = pe->after == LayoutSide::Block && ne->before == LayoutSide::Block;
      kind = structural ? GapKind::Structural : GapKind::Exact;
    }
    gaps[g] = kind;
    if (kind == GapKind::Structural && breaks.may_break && (g == 0 || g == n || breaks.unprotected)) {
      const uint64_t indent = g == n ? cols.closing_indent : cols.child_indent;
      plan.line_breaks.push_back(LineBreak{gs, ge, indent});
      breaks_here.push_back({ge, indent, g == n});
    }
  }
  return Unit{};
}

// Each element's column: its column in the text, or the child indentation
// where a line break is put before it (or the body is an attribute
// template's); and whether its own body may be laid out.
void place_elements(const BodyContext& ctx, const ParentInfo& parent, const BodyBreaks& breaks,
                    const BodyColumns& cols, BodyScratch& sc) {
  const uint64_t off = ctx.offset;
  for (size_t i = 0; i < sc.slots.size(); ++i) {
    auto c = ctx.pass.columns.column(sc.spans[i].first + off);
    sc.slots[i].column = c ? c.value() : cols.child_indent;
    sc.slots[i].column_in_text = c.ok();
    sc.slots[i].layout = true;
  }
  const bool has_parent = parent.name != nullptr;
  for (size_t e = 0; e < sc.entries.size(); ++e) {
    if (sc.entries[e].element == kCommentItem) continue;
    ElementSlot& s = sc.slots[sc.entries[e].element];
    if ((!has_parent && ctx.base_column) ||
        (breaks.may_break && sc.gaps[e] == GapKind::Structural && (e == 0 || breaks.unprotected))) {
      s.column = cols.child_indent;
      s.column_in_text = false;
    }
    if (inline_control(sc.layout[sc.entries[e].element])) s.layout = false;
  }
}

// Everything about a body that its items' handlers need, decided before
// the first of them runs: the suppression state of each element, the
// comment placements, the gap layout and the element columns.  Gives the
// state at the body's end.  (Apart from walk_body, whose frame every level
// of a nest keeps on the stack, while these locals live only here.)
[[gnu::noinline]] FormatResult<bool> prepare_body(const BodyContext& ctx, const tpl::Template& body,
                                                  uint64_t body_start, uint64_t body_end,
                                                  const ParentInfo& parent, bool enabled,
                                                  BodyScratch& sc, EditPlan& plan) {
  const std::vector<TemplateElement>& els = body.elements;
  if (auto s = read_element_spans(ctx, els, sc); !s) return pass_error(std::move(s));
  collect_body_comments(ctx, body_start, body_end, sc);
  auto end_state = scan_body_suppression(ctx, els, body_start, body_end, enabled, sc, plan);
  if (!end_state) return end_state;
  if (auto s = associate_body_comments(ctx, body_start, body_end, sc, plan); !s)
    return pass_error(std::move(s));
  if (auto s = collect_entries(ctx, els, parent, body_start, body_end, sc); !s)
    return pass_error(std::move(s));
  const BodyBreaks breaks = decide_body_breaks(ctx, body_start, body_end, sc, plan);
  const BodyColumns cols = body_columns(ctx, parent, sc);
  if (auto s = lay_out_gaps(ctx, body_start, body_end, breaks, cols, sc, plan); !s)
    return pass_error(std::move(s));
  place_elements(ctx, parent, breaks, cols, sc);
  return end_state;
}

// Walks one body and records into `plan`; the formatting state at its end.
FormatResult<bool> walk_body(const BodyContext& ctx, const tpl::Template& body, uint64_t body_start,
                             uint64_t body_end, const ParentInfo& parent, bool enabled,
                             EditPlan& plan) {
  const uint64_t off = ctx.offset;
  plan.depth = std::max(plan.depth, ctx.depth + 1);
  if (ctx.depth > kMaxWalkDepth)
    return Err{invariant_error("template nesting is too deep to format",
                               shifted(body_start, body_end, off))};
  if (!valid_slice(ctx.template_source, body_start, body_end))
    return Err{invariant_error("template body span is not valid UTF-8 source",
                               shifted(body_start, body_end, off))};
  BodyScratch& sc = body_scratch(ctx);
  auto end_state = prepare_body(ctx, body, body_start, body_end, parent, enabled, sc, plan);
  if (!end_state) return end_state;

  // Handlers.  (`breaks_here` and `slots` belong to this depth's scratch,
  // which the bodies walked below do not use.)
  const std::vector<TemplateElement>& els = body.elements;
  LineChain& chain = ctx.chain;
  size_t next_break = 0;
  auto meet_breaks_up_to = [&](uint64_t pos) {
    for (; next_break < sc.breaks_here.size() && sc.breaks_here[next_break].end <= pos; ++next_break) {
      const BodyScratch::GapBreak& lb = sc.breaks_here[next_break];
      chain.start_line(lb.end, lb.indent, lb.closing);
    }
  };
  for (size_t i = 0; i < els.size(); ++i) {
    meet_breaks_up_to(sc.spans[i].first + off);
    const TemplateElement& el = els[i];
    if (const tpl::Text* t = el.text()) {
      if (!token_span_ok(ctx, t->token)) return Err{token_span_error(ctx, t->token, "text")};
    } else if (const tpl::ForeignSourcePart* f = el.foreign()) {
      if (!token_span_ok(ctx, f->token))
        return Err{token_span_error(ctx, f->token, "foreign source")};
      protect(plan, f->token.start_index + off, f->token.end_index + off, ProtectedKind::Disabled);
    } else if (const tpl::Expr* x = el.expr()) {
      if (auto s = handle_expr(ctx, *x, body_start, parent, plan); !s) return pass_error(std::move(s));
    } else if (const tpl::Node* nd = el.node()) {
      if (auto s = handle_node(ctx, *nd, sc.slots[i], plan); !s) return pass_error(std::move(s));
    }
  }
  meet_breaks_up_to(body_end + off);
  return end_state;
}

// The walk of the pass's template: the breakable items start here, and the
// last interpolation is formatted once the walk is over.  When the walk
// fails, the one still waiting is formatted first: its failure came first
// in the source.
FormatStatus walk_document(PassState& pass, const tpl::Template& tree, const char* owner,
                           EditPlan& plan) {
  const std::vector<const Comment*> sorted = sort_comments(tree.comments);
  ControlLayoutMemo layout_memo;
  LineChain chain;
  const BodyContext ctx{
      .pass = pass,
      .chain = chain,
      .scratch = pass.call.walk_scratch(),
      .layout_memo = layout_memo,
      .sorted_comments = sorted,
      .template_source = pass.root_source,
      .owner_text = owner,
  };
  auto walked = walk_body(ctx, tree, 0, pass.root_source.size(), ParentInfo{}, true, plan);
  if (auto s = flush_pending(pass, chain, std::nullopt); !s) return pass_error(std::move(s));
  NV_RETURN_IF_ERROR(walked);
  return Unit{};
}

}  // namespace

FormatResult<EditPlan> format_pass(FormatCall& call, std::string_view text, const tpl::Template& tree,
                                   const std::vector<tpl::ForeignSpan>& foreign_spans,
                                   size_t start_tags_hint) {
  EditPlan plan;
  plan.start_tags.reserve(start_tags_hint);
  plan.comment_inventory.reserve(tree.comments.size());
  const char* owner = owner_matching(tree, text);
  for (const tpl::Comment& c : tree.comments) {
    const tpl::Token& t = c.token;
    if (!valid_slice(text, t.start_index, t.end_index) ||
        (!borrowed_at(owner, t) &&
         !same_text(text.substr(t.start_index, t.end_index - t.start_index), t.content)))
      return Err{invariant_error("comment span does not match its source content",
                                 ByteRange{t.start_index, t.end_index})};
    const CommentKind kind = comment_kind_of(t.content);
    CommentKey key{t.start_index, t.end_index, kind};
    if (plan.comment_inventory.count(key)) continue;
    CommentEntry entry;
    entry.text = t.content;
    entry.kind = kind;
    entry.placement = kind == CommentKind::Template ? CommentPlacement::Pending : CommentPlacement::NotPlaced;
    plan.comment_inventory.emplace(key, std::move(entry));
  }

  {
    PassState pass(call, text, foreign_spans, plan.protected_ranges);
    if (auto walked = walk_document(pass, tree, owner, plan); !walked) return pass_error(std::move(walked));
  }

  uint64_t unplaced = 0;
  for (const auto& [key, entry] : plan.comment_inventory)
    if (entry.placement == CommentPlacement::Pending) ++unplaced;
  if (unplaced)
    return Err{verification_error("formatter could not associate " + std::to_string(unplaced) +
                                  " template comment(s)")};

  stable_sort_in_place(plan.start_tags.begin(), plan.start_tags.end(),
                       [](const StartTagRecord& a, const StartTagRecord& b) {
                         return a.token_start < b.token_start;
                       });
  stable_sort_in_place(plan.line_breaks.begin(), plan.line_breaks.end(),
                       [](const LineBreak& a, const LineBreak& b) { return a.start < b.start; });
  stable_sort_in_place(plan.text_edits.begin(), plan.text_edits.end(),
                       [](const TextEdit& a, const TextEdit& b) { return a.start < b.start; });
  stable_sort_in_place(plan.protected_ranges.begin(), plan.protected_ranges.end(),
                       [](const ProtectedRange& a, const ProtectedRange& b) {
                         return a.start != b.start ? a.start < b.start : a.end < b.end;
                       });
  plan.protected_ranges = merge_protected_ranges(plan.protected_ranges);
  call.after_pass(text, plan);
  return plan;
}

}  // namespace nv::tfmt

// The element walk of one formatting pass: per body the suppression scan,
// the comment association, the gap layout and the element columns, then one
// handler per element (text, foreign source, interpolation, node), which
// walks element bodies and template-valued attributes again.  The walk
// records decisions in the plan; it never writes text.
//
// Recursion follows the nesting of elements and attribute templates; it is
// bounded by kMaxWalkDepth.
#include <algorithm>
#include <memory>

#include "base/utf8.h"
#include "template_formatter/formatter.h"
#include "template_formatter/internal.h"

namespace nv::tfmt {

namespace {

using tpl::Comment;
using tpl::TemplateElement;
using tpl::Token;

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

// Whether a token's span holds its content, in the body's text and (when
// the body is a part of the root text) in the root.  The walk asks this of
// every token it reads, so the answer is a plain flag and the error is made
// apart, only on failure.
[[gnu::noinline]] bool token_span_compared(const BodyContext& ctx, const Token& t) {
  if (!valid_slice(ctx.template_source, t.start_index, t.end_index)) return false;
  if (!same_text(ctx.template_source.substr(t.start_index, t.end_index - t.start_index), t.content))
    return false;
  // At the top level both texts are one: the second test would repeat the first.
  if (ctx.offset == 0 && ctx.template_source.data() == ctx.root_source.data() &&
      ctx.template_source.size() == ctx.root_source.size())
    return true;
  const uint64_t a = t.start_index + ctx.offset, b = t.end_index + ctx.offset;
  return valid_slice(ctx.root_source, a, b) && same_text(ctx.root_source.substr(a, b - a), t.content);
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

std::string_view directive_text(const Comment& c) { return trim_unicode(c.value.content); }

FormatStatus record_comment_association(CommentInventory& inv, const Comment& c, uint64_t offset,
                                        uint8_t placement, uint64_t body_start, uint64_t body_end,
                                        std::optional<ByteRange> anchor) {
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

// One item of the suppression scan and of the entry list.
struct BodyItem {
  uint64_t start, end;   // template-source positions
  int element;           // index, or -1 for a comment
  const Comment* comment;
};

// One entry of the gap layout.
struct Entry {
  int element;
  uint64_t start, end;  // root positions
  uint8_t before, after;
};

// The working lists of one body walk.  A pass keeps one set per nesting
// depth and reuses it for every body at that depth (bodies at one depth are
// walked one after another), so a pass allocates them a few times instead
// of once per body.
struct BodyScratch {
  std::vector<ByteRange> spans, taken, significant;
  std::vector<const Comment*> local_sorted, body_comments;
  std::vector<BodyItem> items;
  std::vector<ElementSlot> slots;
  std::vector<size_t> next_target;
  std::vector<LayoutRecord> layout;
  std::vector<Entry> entries;
  std::vector<uint8_t> codes;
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
};

namespace {

// `flags` receives, per attribute, the formatting state in force at it.
FormatStatus check_suppression_scope(const BodyContext& ctx, const tpl::HtmlStartTag& tag,
                                     bool state, EditPlan& plan, std::vector<bool>& flags) {
  const uint64_t off = ctx.offset;
  // Nothing here walks further, so one list per thread serves every tag.
  thread_local std::vector<TagItemRef> items;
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
      if (!next) return Err{std::move(next.error())};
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
      if (!next) return Err{std::move(next.error())};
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
  std::string_view root = ctx.root_source;
  const ByteRange tag_span = shifted(tag.token.start_index, tag.token.end_index, off);
  for (const Comment* cp : tag_level_comments(tag)) {
    const Comment& c = *cp;
    const uint64_t cs = c.token.start_index + off, ce = c.token.end_index + off;
    uint8_t placement = 8;
    std::optional<ByteRange> anchor;
    const tpl::HtmlAttr* prev = nullptr;
    for (const tpl::HtmlAttr& a : tag.attrs)
      if (a.token.end_index + off <= cs) prev = &a;
    bool done = false;
    if (prev) {
      const uint64_t pe = prev->token.end_index + off;
      if (valid_slice(root, pe, cs) && !contains_line_break(root.substr(pe, cs - pe))) {
        placement = 7;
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
          placement = 6;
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
      CommentKey key{c.token.start_index + off, c.token.end_index + off, 0};
      auto it = plan.comment_inventory.find(key);
      if (it == plan.comment_inventory.end())
        return Err{verification_error("formatter attribute comment did not match the parser inventory")};
      if (!it->second.associated) {
        const ByteRange span = shifted(a.token.start_index, a.token.end_index, off);
        it->second.associated = true;
        it->second.body_start = span.first;
        it->second.body_end = span.second;
        it->second.anchor = span;
        it->second.placement = 10;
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
    if (auto s = record_comment_association(plan.comment_inventory, c, off, 9, span.first,
                                            span.second, name);
        !s)
      return s;
  return Unit{};
}

// ---------------------------------------------------------------- start tags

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


}  // namespace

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

namespace {

bool root_breaks_between(const BodyContext& ctx, uint64_t a, uint64_t b) {
  if (ctx.columns) return ctx.columns->breaks_between(a, b);
  return contains_line_break(ctx.root_source.substr(a, b - a));
}

uint64_t root_chars(const BodyContext& ctx, uint64_t a, uint64_t b) {
  if (ctx.columns) return ctx.columns->chars(a, b);
  return count_chars(ctx.root_source.substr(a, b - a));
}

uint64_t root_line_indent(const BodyContext& ctx, uint64_t offset) {
  if (ctx.columns) return ctx.columns->line_indent(offset);
  std::string_view root = ctx.root_source;
  uint64_t line = offset;
  while (line > 0 && root[line - 1] != '\n' && root[line - 1] != '\r') --line;
  uint64_t i = line;
  while (i < offset && (root[i] == ' ' || root[i] == '\t')) ++i;
  return i - line;
}

// Formats the pending interpolation, whose next neighbour starts at `next`
// (none: the walk ended), and records its edit.
FormatStatus flush_pending(const BodyContext& ctx, LineChain& chain,
                           std::optional<uint64_t> next) {
  if (!chain.has_pending) return Unit{};
  chain.has_pending = false;
  const LineChain::Pending p = chain.pending;
  uint64_t suffix;
  if (next && *next >= p.end && !root_breaks_between(ctx, p.end, *next)) {
    suffix = root_chars(ctx, p.end, *next);
  } else {
    auto s = ctx.columns ? ctx.columns->suffix(p.end) : line_suffix_chars(ctx.root_source, p.end);
    if (!s) return Err{std::move(s.error())};
    suffix = s.value();
  }
  auto width_from = [&](uint64_t lead) -> uint64_t {
    const uint64_t used = lead + suffix + 6;
    return used >= 100 ? 0 : 100 - used;
  };
  const std::string_view newline = ctx.newline.empty() ? detect_newline(ctx.root_source) : ctx.newline;
  std::string storage;
  auto formatted = format_python_expression_view(p.value, width_from(p.lead), newline, storage);
  if (!formatted) return Err{std::move(formatted.error())};
  const bool multiline = p.source_multiline || contains_line_break(formatted.value());
  // Where it does not keep one line and stands further right than its
  // multi-line form goes, it is formatted for the width it has there.
  if (multiline && p.column < p.lead) {
    formatted = format_python_expression_view(p.value, width_from(p.column), newline, storage);
    if (!formatted) return Err{std::move(formatted.error())};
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
bool follows_on_line(const BodyContext& ctx, const LineChain& chain, uint64_t start) {
  return chain.has_last && chain.last_end <= start && !root_breaks_between(ctx, chain.last_end, start);
}

// Whether `start` lies on the last line the pass started (a line break it
// records, the closing line of an item it lays out on several lines).
bool on_started_line(const BodyContext& ctx, const LineChain& chain, uint64_t start) {
  return chain.line_known && chain.line_pos <= start && !root_breaks_between(ctx, chain.line_pos, start);
}

// The column that `start`, whose column in the text is `in_text`, has in
// the output of this pass: on a line the pass started, the line's
// indentation and the characters from the line's start; elsewhere its
// column in the text.
uint64_t output_column(const BodyContext& ctx, const LineChain& chain, uint64_t start,
                       uint64_t in_text) {
  return on_started_line(ctx, chain, start) ? chain.line_indent + root_chars(ctx, chain.line_pos, start)
                                            : in_text;
}

// The indentation of the output line on which `start` lies.
uint64_t output_line_indent(const BodyContext& ctx, const LineChain& chain, uint64_t start) {
  return on_started_line(ctx, chain, start) ? chain.line_indent : root_line_indent(ctx, start);
}

FormatStatus handle_expr(const BodyContext& ctx, const tpl::Expr& e, uint64_t body_start,
                         const ParentInfo& parent, EditPlan& plan) {
  if (!token_span_ok(ctx, e.token)) return Err{token_span_error(ctx, e.token, "expression")};
  if (!token_span_ok(ctx, e.value)) return Err{token_span_error(ctx, e.value, "expression value")};
  LineChain& chain = *ctx.line_chain;
  const uint64_t start = e.token.start_index + ctx.offset, end = e.token.end_index + ctx.offset;
  // The previous interpolation's width waits for this one's start.
  if (auto s = flush_pending(ctx, chain, start); !s) return s;
  const bool follower = follows_on_line(ctx, chain, start);
  const uint64_t previous_end = chain.last_end;
  const bool source_multiline = contains_line_break(e.token.content);
  // This one is the last one met from here on.  (One written as it stands,
  // not formatted below, leaves the line its source leaves.)
  chain.has_last = true;
  chain.last_end = end;
  if (!ctx.format_expressions) return Unit{};
  if (ctx.protected_index) {
    if (ctx.protected_index->overlaps(start, end)) return Unit{};
  } else {
    for (const ProtectedRange& r : plan.protected_ranges)
      if (r.start < end && start < r.end) return Unit{};
  }
  if (expression_has_suppression_comment(e.value.content)) return Unit{};
  auto column = ctx.columns ? ctx.columns->column(start) : layout_column(ctx.root_source, start);
  if (!column) return Err{std::move(column.error())};
  LineChain::Pending& p = chain.pending;
  p.start = start;
  p.end = end;
  p.value = ctx.root_source.substr(e.value.start_index + ctx.offset,
                                   e.value.end_index - e.value.start_index);
  p.source_multiline = source_multiline;
  p.plan = &plan;
  p.lines_started = chain.lines_started;
  if (follower) {
    p.lead = root_chars(ctx, previous_end, start);
    p.column = output_line_indent(ctx, chain, start);
  } else if (parent.name && e.token.start_index == body_start) {
    // One that opens its parent's body counts from where the parent stands
    // and is laid out where the parent is.
    p.lead = parent.parent_stand;
    p.column = parent.parent_column;
  } else {
    p.lead = output_column(ctx, chain, start, column.value());
    p.column = output_line_indent(ctx, chain, start);
  }
  chain.has_pending = true;
  return Unit{};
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
    static const std::vector<tpl::ForeignSpan> kNoSpans;
    auto opts = nested_foreign_spans(ctx.foreign_spans ? *ctx.foreign_spans : kNoSpans, root_pos,
                                     in.text.size());
    if (!opts) return Err{std::move(opts.error())};
    auto parsed = reparse_template(in.text, opts.value());
    if (!parsed)
      return Err{verification_error("nested template parsed in the outer document but not in the formatter: " +
                                    parse_failure_text(parsed.error()))};
    const tpl::Template& nested = parsed.value();
    std::vector<const Comment*> sorted = sort_comments(nested.comments);
    ControlLayoutMemo nested_memo;
    BodyContext nctx = ctx;
    nctx.owner_text = nullptr;  // (offsets into the root: every token is compared)
    nctx.layout_memo = ctx.layout_memo ? &nested_memo : nullptr;
    nctx.template_source = in.text;
    nctx.comments = &nested.comments;
    nctx.sorted_comments = &sorted;
    nctx.offset = root_pos;
    nctx.base_column = column + (in.wrapped ? 4 : 2);
    nctx.closing_indent = in.wrapped ? std::optional<uint64_t>(column + 2) : std::nullopt;
    nctx.depth = ctx.depth + 1;
    ParentInfo none;
    auto walked = format_elements(nctx, nested, 0, in.text.size(), none, flags[k], plan);
    if (!walked) return Err{std::move(walked.error())};
  }
  return Unit{};
}

FormatStatus handle_node(const BodyContext& ctx, const tpl::Node& node, const ElementSlot& slot,
                         EditPlan& plan) {
  const uint64_t off = ctx.offset;
  const tpl::HtmlStartTag& tag = node.start_tag();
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

  const tpl::NodeWithBody* wb = node.with_body();
  std::optional<StartTagRecord> record;
  if (tag.foreign_parts.empty()) {
    StartTagRecord& r = record.emplace();
    r.token_start = tag.token.start_index + off;
    r.token_end = tag.token.end_index + off;
    r.name_start = tag.name.start_index + off;
    r.name_end = tag.name.end_index + off;
    r.column = slot.column;
    const uint64_t dlen = tag.is_self_closing ? 2 : 1;
    if (r.token_end < r.token_start || r.token_end - r.token_start < dlen)
      return Err{invariant_error("start tag is shorter than its delimiter",
                                 ByteRange{r.token_start, r.token_end})};
    r.delimiter_start = r.token_end - dlen;
    r.delimiter_end = r.token_end;
    r.items.reserve(tag.attrs.size() + tag.comments.size());
    if (!valid_slice(ctx.root_source, r.delimiter_start, r.delimiter_end) ||
        ctx.root_source.substr(r.delimiter_start, dlen) != (tag.is_self_closing ? "/>" : ">"))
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
      it.kind = a.value ? 1 : 0;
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
      it.kind = 2;
      it.value_start = span.first;
      it.value_end = span.second;
      r.items.push_back(it);
    }
    stable_sort_in_place(r.items.begin(), r.items.end(), [](const StartTagItem& a, const StartTagItem& b) {
      return a.item_start() < b.item_start();
    });
    if (auto s = check_start_tag_record(ctx.root_source, r); !s) return s;
    if (wb && wb->start_tag.token.end_index == wb->end_tag.token.start_index)
      r.end_tag = shifted(wb->end_tag.token.start_index, wb->end_tag.token.end_index, off);
  }

  // Where the element stands in the output (`stand`), where it is laid out
  // (`column`: the indentation of its output line) and what counts against
  // its start tag's width (`lead`): where it stands, or for a follower of a
  // breakable item on its output line the text since that item's end (see
  // LineChain).  A start tag the pass lays out with attributes or comments
  // is itself a breakable item.
  LineChain& chain = *ctx.line_chain;
  const uint64_t tag_start = tag.token.start_index + off, tag_end = tag.token.end_index + off;
  const bool breakable = record && ctx.layout_allowed && !record->items.empty();
  if (breakable)
    if (auto s = flush_pending(ctx, chain, tag_start); !s) return s;
  const uint64_t stand =
      slot.column_in_text ? output_column(ctx, chain, tag_start, slot.column) : slot.column;
  uint64_t column = stand;
  uint64_t lead = stand;
  if (follows_on_line(ctx, chain, tag_start)) {
    lead = root_chars(ctx, chain.last_end, tag_start);
    column = output_line_indent(ctx, chain, tag_start);
  } else if (slot.column_in_text) {
    column = output_line_indent(ctx, chain, tag_start);
  }
  if (record) {
    record->column = column;
    record->lead = lead;
  }

  std::optional<std::vector<bool>> own_flags;
  std::vector<bool>& flags = ctx.scratch && ctx.depth < ctx.scratch->levels.size()
                                 ? ctx.scratch->levels[ctx.depth]->attr_flags
                                 : own_flags.emplace();
  if (auto s = check_suppression_scope(ctx, tag, slot.enabled, plan, flags); !s) return s;
  if (auto s = associate_start_tag_comments(ctx, tag, plan); !s) return s;
  // Whether the pass lays the tag out on several lines (a tag that touches
  // a protected range keeps its lines as written).
  bool tag_breaks_here = false;
  if (breakable) {
    const bool guarded = ctx.protected_index
                             ? ctx.protected_index->overlaps(tag_start, tag_end) ||
                                   ctx.protected_index->touches_edge(tag_start)
                             : edit_touches_protected(plan.protected_ranges, tag_start, tag_end);
    if (!guarded) {
      auto b = start_tag_breaks(ctx.root_source, *record);
      if (!b) return Err{std::move(b.error())};
      tag_breaks_here = b.value();
    }
  }
  if (record && ctx.layout_allowed) plan.start_tags.push_back(std::move(*record));
  if (ctx.format_expressions)
    if (auto s = format_python_attributes(ctx, tag, column, plan.protected_ranges, plan.text_edits,
                                          std::min(lead, column));
        !s)
      return s;

  if (auto s = walk_attribute_templates(ctx, tag, column, flags, plan); !s) return s;
  // What follows the tag on its line follows it; after a tag laid out on
  // several lines, on the line of its delimiter.
  if (breakable) {
    if (tag_breaks_here) chain.start_line(tag_end, column, true);
    chain.has_last = true;
    chain.last_end = tag_end;
  }
  if (!wb) return Unit{};

  const tpl::HtmlEndTag& end = wb->end_tag;
  if (!token_span_ok(ctx, end.token)) return Err{token_span_error(ctx, end.token, "end tag")};
  if (!token_span_ok(ctx, end.name)) return Err{token_span_error(ctx, end.name, "end tag name")};
  if (auto s = associate_end_tag_comments(ctx, end, plan); !s) return s;
  const uint64_t inner_start = tag.token.end_index, inner_end = end.token.start_index;
  const EmbeddedClass cls = classify_embedded_body(tag.attrs, tag.name.content);
  if (cls.region_kind <= 1) {
    EmbeddedBody b;
    b.start = inner_start + off;
    b.end = inner_end + off;
    b.indent = column;
    b.language = cls.language;
    b.region_kind = cls.region_kind;
    for (const TemplateElement& el : wb->body.elements)
      if (el.expr()) b.has_template_syntax = 1;
    plan.embedded_bodies.push_back(b);
  }
  const uint8_t klass = tag_layout_class(tag.name.content);
  if (klass == 3) {
    const uint64_t a = inner_start + off, b = inner_end + off;
    if (!valid_slice(ctx.root_source, a, b))
      return Err{invariant_error("verbatim body is not valid UTF-8 source", ByteRange{a, b})};
    plan.verbatim_bodies.emplace_back(ctx.root_source.substr(a, b - a));
  }
  BodyContext bctx = ctx;
  bctx.base_column.reset();
  bctx.closing_indent.reset();
  bctx.layout_allowed = ctx.layout_allowed && slot.layout && klass != 3;
  bctx.format_expressions = ctx.format_expressions && klass != 3;
  bctx.depth = ctx.depth + 1;
  ParentInfo p{&tag.name.content, column, klass, stand};
  auto state = format_elements(bctx, wb->body, inner_start, inner_end, p, slot.enabled, plan);
  if (!state) return Err{std::move(state.error())};
  return check_end_tag_suppression(ctx, end, state.value(), plan);
}




bool range_inside_protected(const std::vector<ProtectedRange>& ranges, uint64_t s, uint64_t e) {
  for (const ProtectedRange& r : ranges)
    if (r.start <= s && r.end >= e) return true;
  return false;
}

bool edge_protected(const std::vector<ProtectedRange>& ranges, uint64_t p) {
  for (const ProtectedRange& r : ranges) {
    if (r.start <= p && p < r.end) return true;
    if (p == r.end && r.kind == ProtectedKind::Disabled) return true;
  }
  return false;
}

}  // namespace

void WalkScratchDeleter::operator()(WalkScratch* s) const { delete s; }
std::unique_ptr<WalkScratch, WalkScratchDeleter> make_walk_scratch() {
  return std::unique_ptr<WalkScratch, WalkScratchDeleter>(new WalkScratch);
}

namespace {
FormatResult<bool> walk_body(const BodyContext& ctx, const tpl::Template& body, uint64_t body_start,
                             uint64_t body_end, const ParentInfo& parent, bool enabled,
                             EditPlan& plan);
FormatResult<bool> walk_outermost(const BodyContext& ctx, const tpl::Template& body,
                                  uint64_t body_start, uint64_t body_end, const ParentInfo& parent,
                                  bool enabled, EditPlan& plan);
}  // namespace

FormatResult<bool> format_elements(const BodyContext& ctx, const tpl::Template& body,
                                   uint64_t body_start, uint64_t body_end,
                                   const ParentInfo& parent, bool enabled, EditPlan& plan) {
  if (ctx.line_chain) return walk_body(ctx, body, body_start, body_end, parent, enabled, plan);
  return walk_outermost(ctx, body, body_start, body_end, parent, enabled, plan);
}

namespace {
// The outermost body of a walk: the breakable items start here, and the
// last interpolation is formatted once the walk is over.  When the walk
// fails, the one still waiting is formatted first: its failure came first
// in the source.  (Apart from format_elements, which every level of a nest
// passes through: its frame stays small.)
[[gnu::noinline]] FormatResult<bool> walk_outermost(const BodyContext& ctx, const tpl::Template& body,
                                                    uint64_t body_start, uint64_t body_end,
                                                    const ParentInfo& parent, bool enabled,
                                                    EditPlan& plan) {
  LineChain chain;
  BodyContext outer = ctx;
  outer.line_chain = &chain;
  auto walked = walk_body(outer, body, body_start, body_end, parent, enabled, plan);
  if (auto s = flush_pending(outer, chain, std::nullopt); !s) return Err{std::move(s.error())};
  return walked;
}

FormatResult<bool> walk_body(const BodyContext& ctx, const tpl::Template& body, uint64_t body_start,
                             uint64_t body_end, const ParentInfo& parent, bool enabled,
                             EditPlan& plan) {
  const uint64_t off = ctx.offset;
  std::string_view root = ctx.root_source;
  plan.depth = std::max(plan.depth, ctx.depth + 1);
  if (ctx.depth > kMaxWalkDepth)
    return Err{invariant_error("template nesting is too deep to format",
                               shifted(body_start, body_end, off))};
  if (!valid_slice(ctx.template_source, body_start, body_end))
    return Err{invariant_error("template body span is not valid UTF-8 source",
                               shifted(body_start, body_end, off))};
  const std::vector<TemplateElement>& els = body.elements;
  std::optional<BodyScratch> own_scratch;
  BodyScratch* scratch_ptr = nullptr;
  if (ctx.scratch) {
    auto& levels = ctx.scratch->levels;
    while (levels.size() <= ctx.depth) levels.push_back(std::make_unique<BodyScratch>());
    scratch_ptr = levels[ctx.depth].get();
  } else {
    scratch_ptr = &own_scratch.emplace();
  }
  BodyScratch& sc = *scratch_ptr;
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
                                 shifted(s.first, s.second, off))};
    spans.push_back(s);
  }

  // Body-level template comments: in the body's range, inside no element.
  std::vector<const Comment*>& local_sorted = sc.local_sorted;
  const std::vector<const Comment*>* sorted = ctx.sorted_comments;
  if (!sorted) {
    static const tpl::CommentList kNone;
    local_sorted = sort_comments(ctx.comments ? *ctx.comments : kNone);
    sorted = &local_sorted;
  }
  std::vector<const Comment*>& body_comments = sc.body_comments;
  body_comments.clear();
  {
    auto lo = std::lower_bound(sorted->begin(), sorted->end(), body_start,
                               [](const Comment* c, uint64_t v) { return c->token.start_index < v; });
    // Element spans are ordered and disjoint: a moving index finds the one
    // that could contain each comment.
    std::vector<ByteRange>& taken = sc.taken;
    taken.clear();
    for (auto it = lo; it != sorted->end(); ++it) {
      const Comment& c = **it;
      if (c.token.start_index > body_end) break;
      const tpl::TokenText& t = c.token.content;
      if (t.size() < 2 || t.compare(0, 2, "{#") != 0) continue;
      if (c.token.end_index > body_end || c.token.start_index > c.token.end_index) continue;
      if (inside_any_span(spans, c.token.start_index, c.token.end_index)) continue;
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

  // Suppression scan.
  std::vector<BodyItem>& items = sc.items;
  items.clear();
  items.reserve(els.size() + body_comments.size());
  for (size_t i = 0; i < els.size(); ++i)
    items.push_back({spans[i].first, spans[i].second, static_cast<int>(i), nullptr});
  for (const Comment* c : body_comments)
    items.push_back({c->token.start_index, c->token.end_index, -1, c});
  stable_sort_in_place(items.begin(), items.end(), [](const BodyItem& a, const BodyItem& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  std::vector<ElementSlot>& slots = sc.slots;
  slots.assign(els.size(), ElementSlot{});
  for (ElementSlot& s : slots) s.enabled = enabled;
  {
    // next_target[i]: the first item at or after i that can be a skip target.
    std::vector<size_t>& next_target = sc.next_target;
    next_target.assign(items.size() + 1, items.size());
    for (size_t i = items.size(); i > 0; --i) {
      const BodyItem& it = items[i - 1];
      const bool target = it.element >= 0 && !ws_text[it.element];
      next_target[i - 1] = target ? i - 1 : next_target[i];
    }
    bool state = enabled;
    uint64_t prev = body_start;
    for (size_t i = 0; i < items.size(); ++i) {
      const BodyItem& it = items[i];
      if (!state) protect(plan, prev + off, it.start + off, ProtectedKind::Disabled);
      if (it.element >= 0) {
        slots[it.element].enabled = state;
        if (!state && !els[it.element].node())
          protect(plan, it.start + off, it.end + off, ProtectedKind::Disabled);
      } else {
        std::string_view d = directive_text(*it.comment);
        if (d == "fmt: off" || d == "fmt: on") {
          auto next = apply_suppression_comment(*it.comment, off, state);
          if (!next) return Err{std::move(next.error())};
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
    enabled = state;  // the state in force at the end of the body
  }

  // Significant spans (root positions) for the comment association.
  std::vector<ByteRange>& significant = sc.significant;
  significant.clear();
  for (size_t i = 0; i < els.size(); ++i) {
    const uint64_t a = spans[i].first + off, b = spans[i].second + off;
    if (!valid_slice(root, a, b)) continue;
    if (!all_ascii_ws(root.substr(a, b - a))) significant.push_back(ByteRange{a, b});
  }
  for (const Comment* c : body_comments) {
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
    uint8_t placement = 5;
    std::optional<ByteRange> anchor;
    if (prev) {
      if (!valid_slice(root, prev->second, cs))
        return Err{invariant_error("body comment gap is not valid UTF-8 source", ByteRange{prev->second, cs})};
      if (!contains_line_break(root.substr(prev->second, cs - prev->second))) {
        placement = 4;
        anchor = *prev;
      }
    }
    if (placement == 5 && next) {
      if (!valid_slice(root, ce, next->first))
        return Err{invariant_error("body comment gap is not valid UTF-8 source", ByteRange{ce, next->first})};
      if (all_ascii_ws(root.substr(ce, next->first - ce))) {
        placement = 3;
        anchor = *next;
      }
    }
    if (auto s = record_comment_association(plan.comment_inventory, *c, off, placement,
                                            body_start + off, body_end + off, anchor);
        !s)
      return Err{std::move(s.error())};
  }

  std::vector<LayoutRecord>& layout_out = sc.layout;
  layout_control_tag(els, parent.name, layout_out, ctx.layout_memo);
  const std::vector<LayoutRecord>& layout = layout_out;

  // Entries.
  std::vector<Entry>& entries = sc.entries;
  entries.clear();
  entries.reserve(items.size());
  for (const BodyItem& it : items) {
    if (it.element >= 0) {
      if (ws_text[it.element]) continue;
      const LayoutRecord& r = layout[it.element];
      entries.push_back({it.element, it.start + off, it.end + off, r.before, r.after});
    } else {
      entries.push_back({-1, it.start + off, it.end + off, 3, 3});
    }
  }
  {
    uint64_t prev = body_start + off;
    for (const Entry& e : entries) {
      if (e.start < prev || e.end > body_end + off)
        return Err{invariant_error("body items overlap or lie outside their body", ByteRange{e.start, e.end})};
      if (!valid_slice(root, e.start, e.end))
        return Err{invariant_error("body item is not valid UTF-8 source", ByteRange{e.start, e.end})};
      prev = e.end;
    }
  }

  // Layout decision.
  const std::vector<ProtectedRange>& pr = plan.protected_ranges;
  bool may_break = ctx.layout_allowed;
  for (const LayoutRecord& r : layout) {
    if (r.before == 1 || (r.before != 3 && r.after == 1)) may_break = false;
    if (r.is_control_tag && !(r.before == 0 && r.after == 0)) may_break = false;
  }
  bool any_significant = false, all_protected = true;
  for (const Entry& e : entries) {
    if (e.before == 3) continue;
    any_significant = true;
    const bool inside = ctx.protected_index ? ctx.protected_index->contains(e.start, e.end)
                                            : range_inside_protected(pr, e.start, e.end);
    if (!inside) all_protected = false;
    if (!all_protected) break;
  }
  if (may_break && all_protected && !pr.empty() &&
      (ctx.protected_index ? (ctx.protected_index->touches_edge(body_start + off) ||
                              ctx.protected_index->touches_edge(body_end + off))
                           : (edge_protected(pr, body_start + off) || edge_protected(pr, body_end + off))))
    may_break = false;
  const bool unprotected = entries.empty() || !any_significant || !all_protected;

  // Columns.
  uint64_t base_column = 0;
  if (ctx.base_column) {
    base_column = *ctx.base_column;
  } else if (!entries.empty()) {
    auto c = ctx.columns ? ctx.columns->column(entries.front().start)
                         : layout_column(root, entries.front().start);
    base_column = c ? c.value() : 0;
  }
  const bool has_parent = parent.name != nullptr;
  const uint64_t child_indent = has_parent ? parent.parent_column + 2 : base_column;
  const uint64_t closing_indent =
      has_parent ? parent.parent_column : (ctx.closing_indent ? *ctx.closing_indent : base_column);
  const uint8_t parent_class =
      !has_parent ? 0 : parent.layout_class != 255 ? parent.layout_class : tag_layout_class(*parent.name);

  // Gaps.  The line breaks recorded here start output lines that the items
  // of the body meet in source order (see LineChain).
  std::vector<BodyScratch::GapBreak>& breaks_here = sc.breaks_here;
  breaks_here.clear();
  const size_t n = entries.size();
  std::vector<uint8_t>& codes = sc.codes;
  codes.assign(n + 1, 1);
  {
    std::vector<int>& next_sig = sc.next_sig;
    next_sig.assign(n + 1, -1);
    for (size_t g = n; g > 0; --g)
      next_sig[g - 1] = entries[g - 1].before != 3 ? static_cast<int>(g - 1) : next_sig[g];
    int prev_sig = -1;
    for (size_t g = 0; g <= n; ++g) {
      const uint64_t gs = g == 0 ? body_start + off : entries[g - 1].end;
      const uint64_t ge = g == n ? body_end + off : entries[g].start;
      if (!valid_slice(root, gs, ge))
        return Err{invariant_error("structural body gap is not valid UTF-8 source", ByteRange{gs, ge})};
      if (!all_ascii_ws(root.substr(gs, ge - gs)))
        return Err{invariant_error("body gap contains non-whitespace source", ByteRange{gs, ge})};
      if (g > 0 && entries[g - 1].before != 3 && entries[g - 1].after != 3)
        prev_sig = static_cast<int>(g - 1);
      const Entry* pe = prev_sig >= 0 ? &entries[prev_sig] : nullptr;
      const Entry* ne = next_sig[g] >= 0 ? &entries[next_sig[g]] : nullptr;
      uint8_t code;
      if (parent_class == 3) {
        code = 0;
      } else if (parent_class == 2) {
        code = 1;
      } else {
        const bool empty = gs == ge;
        const bool need_nonempty = parent_class == 0;
        if (!pe && !ne) code = 1;
        else if (!pe) code = (ne->before == 0 && !(need_nonempty && empty)) ? 2 : 1;
        else if (!ne) code = (pe->after == 0 && !(need_nonempty && empty)) ? 2 : 1;
        else code = (pe->after == 0 && ne->before == 0) ? 2 : 1;
      }
      codes[g] = code;
      if (code == 2 && may_break && (g == 0 || g == n || unprotected)) {
        plan.line_breaks.push_back(LineBreak{gs, ge, g == n ? closing_indent : child_indent});
        breaks_here.push_back({ge, g == n ? closing_indent : child_indent, g == n});
      }
    }
  }

  // Element slots.
  for (size_t i = 0; i < els.size(); ++i) {
    auto c = ctx.columns ? ctx.columns->column(spans[i].first + off)
                         : layout_column(root, spans[i].first + off);
    slots[i].column = c ? c.value() : child_indent;
    slots[i].column_in_text = c.ok();
    slots[i].layout = true;
  }
  for (size_t e = 0; e < n; ++e) {
    if (entries[e].element < 0) continue;
    ElementSlot& s = slots[entries[e].element];
    if ((!has_parent && ctx.base_column) ||
        (may_break && codes[e] == 2 && (e == 0 || unprotected))) {
      s.column = child_indent;
      s.column_in_text = false;
    }
    const LayoutRecord& r = layout[entries[e].element];
    if (r.is_control_tag && !(r.before == 0 && r.after == 0)) s.layout = false;
  }

  // Handlers.  (`breaks_here` belongs to this depth's scratch, which the
  // bodies walked below do not use; it is read up to `next_break`.)
  LineChain& chain = *ctx.line_chain;
  size_t next_break = 0;
  auto meet_breaks_up_to = [&](uint64_t pos) {
    for (; next_break < breaks_here.size() && breaks_here[next_break].end <= pos; ++next_break) {
      const BodyScratch::GapBreak& lb = breaks_here[next_break];
      chain.start_line(lb.end, lb.indent, lb.closing);
    }
  };
  for (size_t i = 0; i < els.size(); ++i) {
    meet_breaks_up_to(spans[i].first + off);
    const TemplateElement& el = els[i];
    if (const tpl::Text* t = el.text()) {
      if (!token_span_ok(ctx, t->token)) return Err{token_span_error(ctx, t->token, "text")};
    } else if (const tpl::ForeignSourcePart* f = el.foreign()) {
      if (!token_span_ok(ctx, f->token))
        return Err{token_span_error(ctx, f->token, "foreign source")};
      protect(plan, f->token.start_index + off, f->token.end_index + off, ProtectedKind::Disabled);
    } else if (const tpl::Expr* x = el.expr()) {
      if (auto s = handle_expr(ctx, *x, body_start, parent, plan); !s) return Err{std::move(s.error())};
    } else if (const tpl::Node* nd = el.node()) {
      if (auto s = handle_node(ctx, *nd, slots[i], plan); !s) return Err{std::move(s.error())};
    }
  }
  meet_breaks_up_to(body_end + off);
  return enabled;
}
}  // namespace

}  // namespace nv::tfmt

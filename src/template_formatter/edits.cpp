// The edit plan of one pass turned into concrete source edits, validated
// and applied in one sweep, and the foreign spans moved through them.
#include "template_formatter/edit_plan.h"

#include <algorithm>
#include <iterator>

#include "base/utf8.h"
#include "python_syntax/parser.h"
#include "template_formatter/support.h"

namespace nv::tfmt {

CommentKind comment_kind_of(std::string_view t) {
  if (t.size() >= 2 && t.substr(0, 2) == "{#") return CommentKind::Template;
  if (t.size() >= 4 && t.substr(0, 4) == "<!--") return CommentKind::Html;
  return CommentKind::Python;
}

namespace {

const char kOffBoundary[] = "formatter source span is not on UTF-8 boundaries";

// The protection test over a plan's ranges: by binary search when they are
// sorted by start and disjoint (what format_pass leaves), else by a scan.
struct RangeQuery {
  const std::vector<ProtectedRange>& ranges;
  bool sorted = true;

  explicit RangeQuery(const std::vector<ProtectedRange>& r) : ranges(r) {
    for (size_t i = 1; i < r.size(); ++i)
      if (!(r[i].start > r[i - 1].end)) sorted = false;
    for (const ProtectedRange& x : r)
      if (x.start > x.end) sorted = false;
  }

  bool touches(uint64_t start, uint64_t end) const {
    if (ranges.empty()) return false;
    if (!sorted) return edit_touches_protected(ranges, start, end);
    // The first range that ends at or after the start: ends increase.
    auto it = std::lower_bound(ranges.begin(), ranges.end(), start,
                               [](const ProtectedRange& r, uint64_t v) { return r.end < v; });
    for (; it != ranges.end() && it->start <= end; ++it) {
      const ProtectedRange& r = *it;
      if (start == end) {
        if (r.start <= start && start < r.end) return true;
        if (start == r.end && r.kind == ProtectedKind::Disabled) return true;
      } else if (r.start < end && start < r.end) {
        return true;
      }
    }
    return false;
  }
};

}  // namespace

bool edit_touches_protected(const std::vector<ProtectedRange>& ranges, uint64_t start,
                            uint64_t end) {
  for (const ProtectedRange& r : ranges) {
    if (start == end) {
      if (r.start <= start && start < r.end) return true;
      if (start == r.end && r.kind == ProtectedKind::Disabled) return true;
    } else if (r.start < end && start < r.end) {
      return true;
    }
  }
  return false;
}

FormatStatus push_source_edit(std::string_view text, const std::vector<ProtectedRange>& ranges,
                              std::vector<TextEdit>& edits, uint64_t start, uint64_t end,
                              std::string_view replacement) {
  if (!valid_slice(text, start, end)) return Err{invariant_error(kOffBoundary, ByteRange{start, end})};
  if (text.substr(start, end - start) == replacement) return Unit{};
  if (!ranges.empty() && edit_touches_protected(ranges, start, end)) return Unit{};
  edits.push_back(TextEdit{std::string(replacement), start, end});
  return Unit{};
}

namespace {

// One edit of an application: its text is a view of the plan's own text or
// of the application's indentation buffer, both alive while it is applied.
struct EditView {
  std::string_view text;
  uint64_t start, end;
};

FormatStatus push_edit(std::string_view text, const RangeQuery& q, std::vector<EditView>& edits,
                       uint64_t start, uint64_t end, std::string_view replacement) {
  if (!valid_slice(text, start, end)) return Err{invariant_error(kOffBoundary, ByteRange{start, end})};
  if (same_text(text.substr(start, end - start), replacement)) return Unit{};
  if (q.touches(start, end)) return Unit{};
  edits.push_back(EditView{replacement, start, end});
  return Unit{};
}

bool edit_less(const EditView& a, const EditView& b) {
  return a.start != b.start ? a.start < b.start : a.end < b.end;
}

}  // namespace

void sort_source_edits(std::vector<TextEdit>& edits) {
  stable_sort_in_place(edits.begin(), edits.end(), [](const TextEdit& a, const TextEdit& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
}

namespace {
template <class Edit>
FormatStatus validate_edits(std::string_view text, const std::vector<Edit>& sorted,
                            const RangeQuery& q) {
  uint64_t prev_end = 0;
  bool first = true;
  for (const Edit& e : sorted) {
    if (!valid_slice(text, e.start, e.end))
      return Err{invariant_error(kOffBoundary, ByteRange{e.start, e.end})};
    if (!first && e.start < prev_end)
      return Err{verification_error("formatter produced overlapping source edits")};
    if (q.touches(e.start, e.end))
      return Err{verification_error("formatter edit intersects a protected suppression range")};
    prev_end = e.end;
    first = false;
  }
  return Unit{};
}
}  // namespace

FormatStatus validate_source_edits(std::string_view text, const std::vector<TextEdit>& sorted,
                                   const std::vector<ProtectedRange>& ranges) {
  return validate_edits(text, sorted, RangeQuery(ranges));
}

// `span` moved by `shift` bytes, refused when it would leave the byte range.
static FormatResult<tpl::ForeignSpan> moved_span(const tpl::ForeignSpan& span, __int128 shift) {
  const __int128 s = static_cast<__int128>(span.start_byte) + shift;
  const __int128 t = static_cast<__int128>(span.end_byte) + shift;
  const __int128 max = static_cast<__int128>(UINT64_MAX);
  if (s < 0 || t < 0 || s > max || t > max)
    return Err{verification_error("formatter edit moved a foreign span out of bounds")};
  tpl::ForeignSpan out = span;
  out.start_byte = static_cast<uint64_t>(s);
  out.end_byte = static_cast<uint64_t>(t);
  return out;
}

FormatResult<tpl::ForeignSpan> shift_foreign_spans(const tpl::ForeignSpan& span,
                                                   const std::vector<TextEdit>& sorted) {
  __int128 shift = 0;
  bool moving = true;
  for (const TextEdit& e : sorted) {
    // An edit over the span's own bytes would leave the span on changed
    // text; the walk protects foreign source, so this is a broken plan.
    if (e.start < span.end_byte && e.end > span.start_byte)
      return Err{invariant_error("formatter edit overlaps a foreign span", ByteRange{e.start, e.end})};
    if (!moving) continue;
    if (e.end > span.start_byte) {
      moving = false;
      continue;
    }
    shift += static_cast<__int128>(e.text.size()) - static_cast<__int128>(e.end - e.start);
  }
  return moved_span(span, shift);
}

namespace {

// shift_foreign_spans over edits that are sorted and disjoint, with the
// running sums of their length changes.
template <class Edit>
FormatResult<tpl::ForeignSpan> shift_span(const tpl::ForeignSpan& span,
                                          const std::vector<Edit>& sorted,
                                          const std::vector<__int128>& shift_before) {
  const auto first_after = std::partition_point(
      sorted.begin(), sorted.end(), [&](const Edit& e) { return e.end <= span.start_byte; });
  for (auto it = first_after; it != sorted.end() && it->start < span.end_byte; ++it)
    if (it->end > span.start_byte)
      return Err{invariant_error("formatter edit overlaps a foreign span", ByteRange{it->start, it->end})};
  const __int128 shift = shift_before[static_cast<size_t>(first_after - sorted.begin())];
  return moved_span(span, shift);
}

FormatResult<std::vector<std::string>> render_items(std::string_view text, const RangeQuery& q,
                                                    const StartTagRecord& record) {
  std::vector<std::string> out;
  out.reserve(record.items.size());
  auto slice_into = [&](uint64_t a, uint64_t b, std::string& dst) -> bool {
    if (!valid_slice(text, a, b)) return false;
    dst.append(text.substr(a, b - a));
    return true;
  };
  for (const StartTagItem& it : record.items) {
    std::string s;
    if (it.kind == StartTagItemKind::BareAttribute) {
      if (!slice_into(it.token_start, it.token_end, s))
        return Err{invariant_error(kOffBoundary, ByteRange{it.token_start, it.token_end})};
    } else if (it.kind == StartTagItemKind::Comment) {
      if (!slice_into(it.value_start, it.value_end, s))
        return Err{invariant_error(kOffBoundary, ByteRange{it.value_start, it.value_end})};
    } else {
      const bool gap_protected = it.key_end <= it.value_start && q.touches(it.key_end, it.value_start);
      if (gap_protected || it.key_end > it.value_start) {
        if (!slice_into(it.token_start, it.token_end, s))
          return Err{invariant_error(kOffBoundary, ByteRange{it.token_start, it.token_end})};
      } else {
        if (!slice_into(it.key_start, it.key_end, s))
          return Err{invariant_error(kOffBoundary, ByteRange{it.key_start, it.key_end})};
        s += '=';
        if (!slice_into(it.value_start, it.value_end, s))
          return Err{invariant_error(kOffBoundary, ByteRange{it.value_start, it.value_end})};
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}
}  // namespace

FormatResult<std::vector<std::string>> render_start_tag_items(
    std::string_view text, const std::vector<ProtectedRange>& ranges,
    const StartTagRecord& record) {
  return render_items(text, RangeQuery(ranges), record);
}

namespace {

const char kSizeBudget[] = "formatter output exceeds its size budget";

// The bytes one application may write.  Indentation follows columns, and
// the column of an element far along a long line is large: a plan may not
// turn a text into one that is many times its size.  Indentation by depth
// is what the layout is for, though: every line break written brings room
// for the deepest indentation a sound layout gives a line of this plan, four
// columns per level of bodies and attribute templates the walk entered (a
// wrapped attribute template is indented by four), two per bracket level of
// an embedded Python expression, and a few for start-tag items and an
// interpolation's delimiters.  So a template of any size whose lines are
// indented by their depth is formatted, and growth with the length of a
// line is still refused.
uint64_t size_budget(std::string_view text) { return 8 * static_cast<uint64_t>(text.size()) + (8u << 20); }
uint64_t line_break_room(const EditPlan& plan) {
  return 4 * static_cast<uint64_t>(plan.depth) + 2 * pysyn::kMaxBracketNesting + 10;
}

// The line breaks of a text: LF, CR LF and a lone CR each count once.
uint64_t count_line_breaks(std::string_view s) {
  uint64_t n = 0;
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '\n' || (s[i] == '\r' && (i + 1 == s.size() || s[i + 1] != '\n'))) ++n;
  return n;
}

// What an application has written so far, against its budget.
struct SizeBudget {
  uint64_t base;
  uint64_t room;  // per line break
  uint64_t added = 0;
  uint64_t line_breaks = 0;
  bool add(uint64_t bytes, uint64_t breaks) {
    added += bytes;
    line_breaks += breaks;
    return added <= base + line_breaks * room;
  }
};

// The characters and the line-break presence of one item's one-line text
// (what render_items would make of it), read from the slices it is made of.
struct ItemMeasure {
  uint64_t chars = 0;
  bool line_break = false;
};

FormatResult<ItemMeasure> measure_item(std::string_view text, const RangeQuery& q,
                                       const StartTagItem& it) {
  ItemMeasure m;
  auto add = [&](uint64_t a, uint64_t b) -> bool {
    if (!valid_slice(text, a, b)) return false;
    const std::string_view s = text.substr(a, b - a);
    const TextMeasure t = measure_text(s);
    m.chars += t.chars;
    m.line_break = m.line_break || t.line_break;
    return true;
  };
  if (it.kind == StartTagItemKind::BareAttribute) {
    if (!add(it.token_start, it.token_end))
      return Err{invariant_error(kOffBoundary, ByteRange{it.token_start, it.token_end})};
  } else if (it.kind == StartTagItemKind::Comment) {
    if (!add(it.value_start, it.value_end))
      return Err{invariant_error(kOffBoundary, ByteRange{it.value_start, it.value_end})};
  } else {
    const bool gap_protected = it.key_end <= it.value_start && q.touches(it.key_end, it.value_start);
    if (gap_protected || it.key_end > it.value_start) {
      if (!add(it.token_start, it.token_end))
        return Err{invariant_error(kOffBoundary, ByteRange{it.token_start, it.token_end})};
    } else {
      if (!add(it.key_start, it.key_end))
        return Err{invariant_error(kOffBoundary, ByteRange{it.key_start, it.key_end})};
      m.chars += 1;  // "="
      if (!add(it.value_start, it.value_end))
        return Err{invariant_error(kOffBoundary, ByteRange{it.value_start, it.value_end})};
    }
  }
  return m;
}

// Whether the tag closes with "/>" right after an attribute value written
// without quotes.
bool closes_after_unquoted_value(std::string_view text, const StartTagRecord& r) {
  if (r.items.empty() || r.delimiter_end - r.delimiter_start != 2) return false;
  const StartTagItem& last = r.items.back();
  if (last.kind != StartTagItemKind::ValuedAttribute || last.value_end <= last.value_start ||
      last.value_start >= text.size())
    return false;
  const char c = text[last.value_start];
  return c != '"' && c != '\'';
}

// Whether the tag is laid out on several lines: an item text holds a line
// break; or the tag has two or more items and one of them is longer than 50
// characters; or its one-line width passes 100.  The one-line width starts
// from the tag's lead (what stands before it on its line and counts against
// it: its column, or for a tag that follows another breakable item on its
// line the text since that item's end; see LineChain in walk.cpp).
FormatResult<bool> tag_breaks(std::string_view text, const RangeQuery& pr, const StartTagRecord& r) {
  // The item texts are only measured: their characters and line breaks
  // decide the layout, and the edits write the gaps between them.
  bool multi = false;
  bool long_item = false;
  uint64_t item_chars = 0;
  for (const StartTagItem& it : r.items) {
    auto m = measure_item(text, pr, it);
    NV_RETURN_IF_ERROR(m);
    if (m.value().line_break) multi = true;
    if (m.value().chars > 50) long_item = true;
    item_chars += m.value().chars;
  }
  if (!multi && r.items.size() >= 2 && long_item) multi = true;
  if (!multi) {
    auto chars = [&](uint64_t a, uint64_t b, uint64_t& n) -> bool {
      if (!valid_slice(text, a, b)) return false;
      n += measure_text(text.substr(a, b - a)).chars;
      return true;
    };
    uint64_t width = r.lead.value_or(r.column) + r.items.size() + item_chars +
                     (closes_after_unquoted_value(text, r) ? 1 : 0);
    if (!chars(r.token_start, r.name_end, width))
      return Err{invariant_error(kOffBoundary, ByteRange{r.token_start, r.name_end})};
    if (!chars(r.delimiter_start, r.delimiter_end, width))
      return Err{invariant_error(kOffBoundary, ByteRange{r.delimiter_start, r.delimiter_end})};
    if (r.end_tag && !chars(r.end_tag->first, r.end_tag->second, width))
      return Err{invariant_error(kOffBoundary, *r.end_tag)};
    if (width > 100) multi = true;
  }
  return multi;
}

// `pad`: the template's newline followed by at least `r.column + 2` spaces
// whenever the tag's columns are within the size budget.
FormatStatus start_tag_candidates(std::string_view text, const RangeQuery& pr,
                                  const StartTagRecord& r, std::string_view newline,
                                  std::string_view pad, std::vector<EditView>& edits,
                                  SizeBudget& budget) {
  auto breaks = tag_breaks(text, pr, r);
  NV_RETURN_IF_ERROR(breaks);
  const bool multi = breaks.value();
  // A self-closing tag whose last item is an unquoted value keeps one blank
  // before "/>": written against it, the slash would read as the value's
  // last character and the tag would no longer close itself.
  const bool blank_before_close = closes_after_unquoted_value(text, r);
  for (const StartTagItem& it : r.items) {
    if (it.kind != StartTagItemKind::ValuedAttribute) continue;
    if (auto s = push_edit(text, pr, edits, it.key_end, it.value_start, "="); !s)
      return s;
  }
  if (r.items.empty()) {
    return push_edit(text, pr, edits, r.name_end, r.delimiter_start, "");
  }
  std::string_view sep = " ";
  std::string_view closing = blank_before_close ? " " : "";
  if (multi) {
    if (!budget.add((r.items.size() + 1) * (newline.size() + r.column + 2), r.items.size() + 1))
      return Err{verification_error(kSizeBudget)};
    sep = pad.substr(0, newline.size() + r.column + 2);
    closing = pad.substr(0, newline.size() + r.column);
  }
  uint64_t prev = r.name_end;
  for (const StartTagItem& it : r.items) {
    if (auto s = push_edit(text, pr, edits, prev, it.item_start(), sep); !s) return s;
    prev = it.item_end();
  }
  return push_edit(text, pr, edits, prev, r.delimiter_start, closing);
}

}  // namespace

FormatResult<bool> start_tag_breaks(std::string_view text, const StartTagRecord& record) {
  static const std::vector<ProtectedRange> kNone;
  return tag_breaks(text, RangeQuery(kNone), record);
}

FormatResult<AppliedPlan> apply_edit_plan(std::string_view text, const EditPlan& plan,
                                          std::string_view newline,
                                          const std::vector<tpl::ForeignSpan>& foreign_spans) {
  std::vector<EditView> edits;
  edits.reserve(plan.line_breaks.size() + plan.text_edits.size() + 4 * plan.start_tags.size());
  const RangeQuery pr(plan.protected_ranges);
  SizeBudget budget{size_budget(text), line_break_room(plan)};
  // Every line break and start-tag separator is the newline and a run of
  // spaces: all are views of one buffer, as long as the longest run.  (A
  // run longer than the whole budget is refused before it is written, so
  // the buffer never holds more.)
  uint64_t most_breaks = plan.line_breaks.size();
  for (const TextEdit& e : plan.text_edits) most_breaks += count_line_breaks(e.text);
  for (const StartTagRecord& r : plan.start_tags) most_breaks += r.items.size() + 1;
  const uint64_t most = budget.base + most_breaks * budget.room;
  uint64_t longest = 0;
  for (const LineBreak& lb : plan.line_breaks)
    if (lb.indent <= most) longest = std::max(longest, lb.indent);
  for (const StartTagRecord& r : plan.start_tags)
    if (r.column <= most) longest = std::max(longest, r.column + 2);
  std::string pad(newline);
  pad.append(longest, ' ');
  for (const LineBreak& lb : plan.line_breaks) {
    if (!budget.add(newline.size() + lb.indent, 1)) return Err{verification_error(kSizeBudget)};
    if (auto s = push_edit(text, pr, edits, lb.start, lb.end,
                           std::string_view(pad).substr(0, newline.size() + lb.indent));
        !s)
      return pass_error(std::move(s));
  }
  const size_t text_from = edits.size();
  for (const TextEdit& e : plan.text_edits) {
    if (!budget.add(e.text.size(), count_line_breaks(e.text))) return Err{verification_error(kSizeBudget)};
    if (auto s = push_edit(text, pr, edits, e.start, e.end, e.text); !s)
      return pass_error(std::move(s));
  }
  const size_t tags_from = edits.size();
  for (const StartTagRecord& r : plan.start_tags)
    if (auto s = start_tag_candidates(text, pr, r, newline, pad, edits, budget); !s)
      return pass_error(std::move(s));
  // A stable sort by (start, end).  The three groups (line breaks, text
  // edits, start-tag edits) mostly arrive each in order; then two stable
  // merges give the same order.
  {
    const auto g0 = edits.begin(), g1 = g0 + static_cast<ptrdiff_t>(text_from),
               g2 = g0 + static_cast<ptrdiff_t>(tags_from), g3 = edits.end();
    if (std::is_sorted(g0, g1, edit_less) && std::is_sorted(g1, g2, edit_less) &&
        std::is_sorted(g2, g3, edit_less)) {
      if (!std::is_sorted(g0, g3, edit_less)) {
        std::vector<EditView> merged;
        merged.reserve(edits.size());
        std::merge(g0, g1, g1, g2, std::back_inserter(merged), edit_less);
        std::vector<EditView> all;
        all.reserve(edits.size());
        std::merge(merged.begin(), merged.end(), g2, g3, std::back_inserter(all), edit_less);
        edits = std::move(all);
      }
    } else {
      std::stable_sort(edits.begin(), edits.end(), edit_less);
    }
  }
  if (auto s = validate_edits(text, edits, pr); !s) return pass_error(std::move(s));

  int64_t delta = 0;
  for (const EditView& e : edits)
    delta += static_cast<int64_t>(e.text.size()) - static_cast<int64_t>(e.end - e.start);
  AppliedPlan out;
  out.text.reserve(static_cast<size_t>(static_cast<int64_t>(text.size()) + delta));
  uint64_t cursor = 0;
  for (const EditView& e : edits) {
    if (cursor > e.start || !valid_slice(text, cursor, e.start))
      return Err{invariant_error("formatter edit does not fall on UTF-8 source boundaries",
                                 ByteRange{e.start, e.end})};
    out.text.append(text.substr(cursor, e.start - cursor));
    out.text.append(e.text);
    cursor = e.end;
  }
  if (cursor > text.size() || !is_char_boundary(text, cursor))
    return Err{invariant_error("formatter edit cursor does not fall on a UTF-8 source boundary",
                               ByteRange{cursor, cursor})};
  out.text.append(text.substr(cursor));

  // The edits are sorted and disjoint here, so their ends rise too: the
  // edits that end at or before a span's start are a prefix, found by binary
  // search, and the first edit after that prefix is the only one that can
  // overlap the span.  The shifts of all prefixes are summed once.
  out.foreign_spans.reserve(foreign_spans.size());
  if (!foreign_spans.empty()) {
    std::vector<__int128> shift_before(edits.size() + 1, 0);
    for (size_t i = 0; i < edits.size(); ++i)
      shift_before[i + 1] = shift_before[i] + static_cast<__int128>(edits[i].text.size()) -
                            static_cast<__int128>(edits[i].end - edits[i].start);
    for (const tpl::ForeignSpan& s : foreign_spans) {
      auto moved = shift_span(s, edits, shift_before);
      NV_RETURN_IF_ERROR(moved);
      out.foreign_spans.push_back(std::move(moved.value()));
    }
  }
  return out;
}

std::vector<ProtectedRange> merge_protected_ranges(const std::vector<ProtectedRange>& sorted) {
  std::vector<ProtectedRange> merged;
  merged.reserve(sorted.size());
  for (const ProtectedRange& r : sorted) {
    if (merged.empty() || r.start > merged.back().end) {
      merged.push_back(r);
      continue;
    }
    ProtectedRange& l = merged.back();
    if (r.end > l.end) {
      l.end = r.end;
      l.kind = r.kind;
    } else if (r.end == l.end) {
      l.kind = (l.kind == ProtectedKind::Skipped && r.kind == ProtectedKind::Skipped)
                   ? ProtectedKind::Skipped
                   : ProtectedKind::Disabled;
    }
  }
  return merged;
}

}  // namespace nv::tfmt

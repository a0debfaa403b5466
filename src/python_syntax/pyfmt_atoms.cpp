// Literals in the expression layout: constants, strings and f-strings in
// their normalised written forms, implicit concatenations (joined when they
// fit), and parts kept as written.
#include <algorithm>

#include "base/newlines.h"
#include "python_syntax/format_support.h"
#include "python_syntax/pyfmt_layout.h"
#include "python_syntax/pyfmt_strings.h"

namespace nv::pysyn::fmt {

namespace {

size_t quote_len(const StringPart& p) { return (p.flags & kTriple) ? 3 : 1; }

// True when `body` ends with an octal escape of fewer than three digits.
bool ends_in_short_octal_escape(std::string_view body) {
  for (size_t i = 0; i < body.size();) {
    if (body[i] != '\\' || i + 1 == body.size()) {
      ++i;
      continue;
    }
    size_t digits = 0;
    while (digits < 3 && i + 1 + digits < body.size() && body[i + 1 + digits] >= '0' && body[i + 1 + digits] <= '7')
      ++digits;
    if (digits > 0 && digits < 3 && i + 1 + digits == body.size()) return true;
    i += 1 + std::max<size_t>(digits, 1);
  }
  return false;
}

}  // namespace

bool FormatCall::inside_value(uint32_t pos) {
  if (!values_known_) {
    values_known_ = true;
    values_ = value_text_ranges(parse);
    reach_.reserve(values_.size());
    for (const Range& r : values_) reach_.push_back(std::max(reach_.empty() ? 0 : reach_.back(), r.end));
  }
  auto it = std::upper_bound(values_.begin(), values_.end(), pos,
                             [](uint32_t v, const Range& r) { return v < r.start; });
  return it != values_.begin() && pos < reach_[static_cast<size_t>(it - values_.begin()) - 1];
}

[[gnu::noinline]] void ExprLayout::constant(Constant* c) {
  switch (c->ckind) {
    case ConstKind::None: d_.text("None"); return;
    case ConstKind::True: d_.text("True"); return;
    case ConstKind::False: d_.text("False"); return;
    case ConstKind::Ellipsis: d_.text("..."); return;
    case ConstKind::Int: case ConstKind::Float: case ConstKind::Complex:
      d_.text(normalize_number(text(c->range)));
      return;
    case ConstKind::Str: case ConstKind::Bytes:
      strings(c);
      return;
  }
}

std::vector<ExprLayout::PartView> ExprLayout::parts_of(Expr* e) const {
  std::vector<PartView> out;
  if (e->kind == ExprKind::Constant) {
    for (const StringPart& p : static_cast<Constant*>(e)->parts) out.push_back({p, nullptr, &p});
  } else {
    for (const FStringPart& p : static_cast<JoinedStr*>(e)->parts)
      out.push_back({p.literal, p.is_interpolated ? &p : nullptr, &p});
  }
  return out;
}

std::string_view ExprLayout::body_of(const StringPart& p) const {
  std::string_view t = text(p.range);
  size_t q = quote_len(p);
  return t.substr(p.prefix.size() + q, t.size() - p.prefix.size() - 2 * q);
}

// One part in its normalised written form; `merge_quote` re-quotes the
// body for a merged string.
std::string ExprLayout::part_text(const PartView& v, char merge_quote, bool merged_f, bool with_quotes) {
  const StringPart& p = v.lit;
  bool triple = p.flags & kTriple;
  bool raw = p.flags & kRaw;
  bool bytes = p.flags & kBytes;
  char q = merge_quote ? merge_quote : p.quote;
  bool requote = merge_quote && merge_quote != p.quote;
  std::string out;
  if (with_quotes) {
    out = normalize_prefix(p.prefix);
    out.append(triple ? 3 : 1, q);
  }
  if (!v.fpart) {
    out += normalize_body(body_of(p), q, triple, raw, bytes, requote, merged_f);
  } else {
    out += fstring_body(v, q, requote);
  }
  if (with_quotes) out.append(triple ? 3 : 1, q);
  return out;
}

bool ExprLayout::fields_multiline(const FStringPart& fp) const {
  for (const FStringElement& el : fp.elements) {
    if (!el.is_field) continue;
    std::string_view t = text(el.field->range);
    if (t.find('\n') != std::string_view::npos || t.find('\r') != std::string_view::npos) return true;
  }
  return false;
}

std::string ExprLayout::fstring_body(const PartView& v, char q, bool requote) {
  const FStringPart& fp = *v.fpart;
  bool triple = v.lit.flags & kTriple;
  bool raw = v.lit.flags & kRaw;
  std::string out;
  // Fields that span lines are laid out flat like any other, unless a
  // comment inside needs its line: then the part stays as written.
  if (fields_multiline(fp) && comments_in(v.lit.range)) {
    const uint32_t start = v.lit.range.start + static_cast<uint32_t>(v.lit.prefix.size() + quote_len(v.lit));
    return verbatim(Range{start, start + static_cast<uint32_t>(body_of(v.lit).size())});
  }
  for (const FStringElement& el : fp.elements) {
    if (!el.is_field) {
      out += normalize_body(text(el.range), q, triple, raw, false, requote, false);
      continue;
    }
    out += field_text(el.field, v.lit.flags & kTemplate);
  }
  return out;
}

std::string ExprLayout::field_text(const FStringField* f, bool template_str) {
  std::string_view written = text(f->range);
  // The text of a field written with `=` is part of the f-string's value,
  // and the text of a t-string's field is its interpolation's expression:
  // both stay as written, their lines included.
  if (f->debug || template_str)
    return written.find('\r') == std::string_view::npos ? std::string(written) : verbatim(f->range);
  // The expression, laid out flat, between the braces.
  std::string inner = flat_text(f->value);
  std::string out = "{";
  // Text starting with a brace would read as an escaped brace.
  bool brace = !inner.empty() && inner[0] == '{';
  if (brace) out += " ";
  out += inner;
  if (brace) out += " ";
  if (f->conversion) {
    out += "!";
    out.push_back(f->conversion);
  }
  if (f->has_format_spec) {
    // The spec: its literal text as written, its fields formatted; as
    // written when its parts do not tile it.
    size_t colon = spec_start(f);
    if (colon != std::string::npos) {
      Range whole{static_cast<uint32_t>(colon), f->range.end - 1};
      // Its line breaks reach the layout as line feeds, as the printer
      // writes every line break: a carriage return would not count as a
      // break when the layout is chosen.
      std::string spec = ":", lf;
      uint32_t at = whole.start + 1;
      bool tiles = true;
      for (const FStringElement& el : f->format_spec) {
        if (el.range.start != at) tiles = false;
        at = el.range.end;
        if (!tiles) break;
        if (el.is_field) spec += field_text(el.field, false);
        else spec += newlines_to_lf(text(el.range), lf);
      }
      if (at != whole.end) tiles = false;
      if (tiles) out += spec;
      else out += newlines_to_lf(text(whole), lf);
    }
  }
  out += "}";
  return out;
}

size_t ExprLayout::spec_start(const FStringField* f) const {
  const Token* t = toks_.next(f->value->outer.end);
  while (t && t->range.end <= f->range.end) {
    if (t->op == Op::Colon) return t->range.start;
    t = toks_.next(t->range.end);
  }
  return std::string::npos;
}

std::string ExprLayout::flat_text(Expr* e) {
  Document sub;
  ExprLayout b(call_, sub);
  b.no_magic_ = true;
  b.expr(e);
  sub.propagate_expand();
  PrintOptions o;
  o.line_width = 0xFFFFFFF;
  std::string s = print_document(sub, o);
  return s;
}

// The concatenation joined into one string, or empty when it cannot be
// joined (triple-quoted or raw parts, comments, multi-line fields, debug
// fields or quotes inside fields).
std::string ExprLayout::merged_text(Expr* e, const std::vector<PartView>& parts) {
  if (any_comments_inside(e)) return {};
  bool any_f = false;
  auto has_break = [](std::string_view t) {
    return t.find('\n') != std::string_view::npos || t.find('\r') != std::string_view::npos;
  };
  for (const PartView& v : parts) {
    if (v.lit.flags & (kTriple | kRaw)) return {};
    if (!v.fpart) {
      if (has_break(text(v.lit.range))) return {};  // a line continuation inside the part
      continue;
    }
    any_f = true;
    for (const FStringElement& el : v.fpart->elements) {
      if (!el.is_field) {
        if (has_break(text(el.range))) return {};
      } else if (el.field->debug || quoted_inside(el.field->range) ||
                 (e->kind == ExprKind::TemplateStr && has_break(text(el.field->range)))) {
        return {};
      }
    }
  }
  char q = parts[0].lit.quote;
  // A comment beside the concatenation keeps its neighbour only when the
  // joined string starts (ends) with the same token as its first (last)
  // part: an f-string's opening (its closing quote).
  if (any_comments_) {
    const Token* prev = toks_.prev(e->range.start);
    const Token* next = toks_.next(e->range.end);
    bool before = cm_.any_in(prev ? prev->range.end : 0, e->range.start);
    bool after = cm_.any_in(e->range.end, next ? next->range.start : UINT32_MAX);
    if (before && (!any_f || !parts[0].fpart)) return {};
    if (after && (!any_f || !parts.back().fpart || parts.back().lit.quote != q)) return {};
  }
  bool bytes = parts[0].lit.flags & kBytes;
  bool tstr = e->kind == ExprKind::TemplateStr;
  const char* prefix = bytes ? "b" : any_f ? (tstr ? "t" : "f") : "";
  std::string merged;
  merged.append(prefix);
  merged.push_back(q);
  // An octal escape of one or two digits at the end of a part would take
  // the next part's leading octal digits into it ('\1' '2' is not '\12'):
  // such parts stay apart.
  bool short_octal_before = false;
  for (const PartView& v : parts) {
    std::string piece = part_text(v, q, any_f && !v.fpart, false);
    if (piece.empty()) continue;
    if (short_octal_before && piece[0] >= '0' && piece[0] <= '7') return {};
    short_octal_before = ends_in_short_octal_escape(piece);
    merged += piece;
  }
  merged.push_back(q);
  return merged;
}

// The parts one per line, or joined when the enclosing group is flat.
void ExprLayout::concatenation_parts(Expr* e) {
  std::vector<PartView> parts = parts_of(e);
  std::string merged = merged_text(e, parts);
  bool comments_inside = any_comments_inside(e);
  if (!merged.empty()) {
    d_.start_if_flat();
    d_.text(merged);
    d_.end_conditional();
    d_.start_if_breaks();
  } else {
    // Parts that cannot be joined keep their lines when written on
    // several.
    std::string_view t = text(e->range);
    if (t.find('\n') != std::string_view::npos || t.find('\r') != std::string_view::npos) d_.expand_parent();
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) d_.soft_line_or_space();
    const NodeComments* pc = comments(parts[i].key);
    if (pc) {
      d_.line_suffix_boundary();
      leading_comments(pc->leading);
    }
    if (parts[i].fpart && comments_inside) kept(parts[i].lit.range);
    else d_.text(part_text(parts[i], 0, false, true));
    if (pc) trailing_comments(pc->trailing);
  }
  if (!merged.empty()) d_.end_conditional();
}

[[gnu::noinline]] void ExprLayout::strings(Expr* e) {
  std::vector<PartView> parts = parts_of(e);
  if (parts.size() == 1) {
    const PartView& v = parts[0];
    if (v.fpart && any_comments_inside(e)) kept(e->range);
    else d_.text(part_text(v, 0, false, true));
    return;
  }
  // Implicit concatenation: joined into one string when that fits,
  // else one part per line.
  d_.start_group();
  concatenation_parts(e);
  d_.end_group();
}

// Whether an f-string field holds a string literal (whose quotes a merge
// could clash with).
bool ExprLayout::quoted_inside(Range r) const {
  std::string_view t = text(r);
  return t.find('"') != std::string_view::npos || t.find('\'') != std::string_view::npos;
}

// Walks the text of r: each character that is not a line break goes to
// on_char; each line break (CR LF counted once) goes to on_break, told
// whether it lies inside a literal.  Outside a literal the blanks after
// the break are skipped, as they only repeat where the part stood.
template <class OnChar, class OnBreak>
void ExprLayout::split_kept_lines(Range r, OnChar on_char, OnBreak on_break) const {
  std::string_view t = text(r);
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '\r' && t[i] != '\n') {
      on_char(t[i]);
      continue;
    }
    const uint32_t at = r.start + static_cast<uint32_t>(i);
    if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ++i;
    const bool in_literal = call_.inside_value(at);
    on_break(in_literal);
    if (in_literal) continue;
    while (i + 1 < t.size() && (t[i + 1] == ' ' || t[i + 1] == '\t' || t[i + 1] == '\f')) ++i;
  }
}

// A part kept as written.  A line that starts between tokens (inside an
// f-string's replacement field) starts at the expression's own first
// column: the indentation it was read with comes from where the part
// stood, so keeping it would move the line again on every pass.  Line
// breaks inside a value (FormatCall::inside_value) stay in the text with the
// indentation after them, which belongs to the value.
void ExprLayout::kept(Range r) {
  std::string piece;
  split_kept_lines(r, [&](char c) { piece.push_back(c); }, [&](bool in_literal) {
    if (in_literal) {
      piece.push_back('\n');
      return;
    }
    d_.text(piece);
    piece.clear();
    d_.kept_line();
  });
  d_.text(piece);
}

// The same text as a string, its line breaks as LF, a line that starts
// between tokens at column 0.
std::string ExprLayout::verbatim(Range r) const {
  std::string out;
  split_kept_lines(r, [&](char c) { out.push_back(c); }, [&](bool) { out.push_back('\n'); });
  return out;
}

}  // namespace nv::pysyn::fmt

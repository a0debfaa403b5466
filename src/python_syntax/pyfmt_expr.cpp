// Expression style of the built-in Python formatter: builds the document
// of a one-statement module from its syntax tree and placed comments.  This
// file holds the entry points, grouping parentheses and the dispatch over
// the kinds of expression; pyfmt_layout.h lists the files of the layouts.
#include "python_syntax/pyfmt.h"
#include "python_syntax/pyfmt_layout.h"

namespace nv::pysyn {

namespace fmt {

void ExprLayout::expr(Expr* e, Parens mode, Chain chain) {
  // Lines of text kept as written start where the expression itself does.
  if (e == embedded_) d_.mark_base();
  const NodeComments* nc = comments(e);
  bool paren = mode == Parens::Always || (mode == Parens::Preserve && e->parens > 0);
  const bool skip = context_.leading_printed == e;
  if (!paren) {
    if (nc && !skip) leading_comments(nc->leading);
    inner(e, chain);
    if (nc) trailing_comments(nc->trailing);
    if (nc && !prints_dangling(e)) trailing_comments(nc->dangling);
    return;
  }
  parenthesized_expr(e, chain, nc, skip);
}

// The node inside its grouping parentheses: comments outside them lead
// or trail them, those inside stay inside.  (Kept out of line, like the
// other layouts, so that the frames of deep trees stay small.)
[[gnu::noinline]] void ExprLayout::parenthesized_expr(Expr* e, Chain chain, const NodeComments* nc, bool skip) {
  std::vector<uint32_t> lead_out, lead_in, trail_in, trail_out;
  if (nc) {
    for (uint32_t i : nc->leading)
      (cm_.comments[i].range.start < e->outer.start ? lead_out : lead_in).push_back(i);
    for (uint32_t i : nc->trailing)
      (cm_.comments[i].range.start >= e->outer.end ? trail_out : trail_in).push_back(i);
  }
  if (!skip) leading_comments(lead_out);
  if (nc && any_comments_ && e->parens >= 2 && nested_parentheses(e, chain, *nc, lead_in, trail_in)) {
    trailing_comments(trail_out);
    return;
  }
  d_.text("(");
  {
    ContextScope scope = own_brackets();
    const uint32_t optional = scope.outer().optional_parentheses;
    if (optional) d_.start_fits_expanded(optional);
    d_.start_group();
    if (nc) open_comments(nc->paren_open);
    soft_block_indent([&] {
      leading_comments(lead_in);
      inner(e, chain);
      trailing_comments(trail_in);
      if (nc && !prints_dangling(e)) trailing_comments(nc->dangling);
    });
    d_.end_group();
    if (optional) d_.end_fits_expanded(optional);
  }
  d_.text(")");
  trailing_comments(trail_out);
}

// Grouping parentheses with comments between them: each pair is written,
// one inside the other, with the comments of its own level (one pair for
// all of them would change their neighbours).  False, with nothing
// written, when no comment lies between two pairs.
bool ExprLayout::nested_parentheses(Expr* e, Chain chain, const NodeComments& nc,
                                    const std::vector<uint32_t>& lead_in, const std::vector<uint32_t>& trail_in) {
  const size_t n = e->parens;
  std::vector<const Token*> opens, closes;  // outermost first
  opens.reserve(n);
  closes.assign(n, nullptr);
  uint32_t at = e->outer.start;
  for (size_t k = 0; k < n; ++k) {
    const Token* t = toks_.next(at);
    if (!t || t->op != Op::Lpar || t->range.start >= e->range.start) return false;
    opens.push_back(t);
    at = t->range.end;
  }
  at = e->range.end;
  for (size_t k = n; k-- > 0;) {
    const Token* t = toks_.next(at);
    if (!t || t->op != Op::Rpar || t->range.end > e->outer.end) return false;
    closes[k] = t;
    at = t->range.end;
  }
  // One pair keeps a comment's neighbours when the node itself starts
  // (ends) with a parenthesis where the comment had one.  Not so for the
  // embedded expression: its outermost pair is the wrapper's, which the
  // caller takes off again.
  const Token* first = toks_.next(e->range.start);
  const Token* last = toks_.prev(e->range.end);
  const bool embedded = e == embedded_;
  if (!(cm_.any_in(opens[0]->range.end, opens[n - 1]->range.start) &&
        (embedded || (first && first->op != Op::Lpar))) &&
      !(cm_.any_in(closes[n - 1]->range.end, closes[0]->range.start) &&
        (embedded || (last && last->op != Op::Rpar))))
    return false;
  // The level of a comment: the innermost pair that opens before it (or,
  // after the node, the innermost that has not closed yet).
  auto head_level = [&](uint32_t pos) {
    size_t k = 0;
    while (k + 1 < n && opens[k + 1]->range.start < pos) ++k;
    return k;
  };
  auto tail_level = [&](uint32_t pos) {
    size_t k = n - 1;
    while (k > 0 && closes[k]->range.end <= pos) --k;
    return k;
  };
  std::vector<std::vector<uint32_t>> open(n), lead(n), trail(n);
  for (uint32_t i : nc.paren_open) open[head_level(cm_.comments[i].range.start)].push_back(i);
  for (uint32_t i : lead_in) lead[head_level(cm_.comments[i].range.start)].push_back(i);
  for (uint32_t i : trail_in) trail[tail_level(cm_.comments[i].range.start)].push_back(i);
  ContextScope scope = own_brackets();
  const uint32_t optional = scope.outer().optional_parentheses;
  for (size_t k = 0; k < n; ++k) {
    d_.text("(");
    if (k == 0 && optional) d_.start_fits_expanded(optional);
    d_.start_group();
    open_comments(open[k]);
    d_.start_indent();
    d_.soft_line();
    leading_comments(lead[k]);
  }
  inner(e, chain);
  if (!prints_dangling(e)) trailing_comments(nc.dangling);
  for (size_t k = n; k-- > 0;) {
    trailing_comments(trail[k]);
    d_.end_indent();
    d_.soft_line();
    d_.end_group();
    if (k == 0 && optional) d_.end_fits_expanded(optional);
    d_.text(")");
  }
  return true;
}

// Whether the node's own layout prints its dangling comments (inside
// its brackets).
bool ExprLayout::prints_dangling(const Expr* e) {
  switch (e->kind) {
    case ExprKind::List: case ExprKind::Set: case ExprKind::Dict: case ExprKind::ListComp:
    case ExprKind::SetComp: case ExprKind::DictComp: case ExprKind::Call: case ExprKind::Subscript:
      return true;
    case ExprKind::Tuple: return static_cast<const Tuple*>(e)->parenthesized;
    case ExprKind::GeneratorExp: return true;
    default: return false;
  }
}

void ExprLayout::inner(Expr* e, Chain chain) {
  switch (e->kind) {
    case ExprKind::BoolOp: case ExprKind::BinOp: case ExprKind::Compare: binary(e); break;
    case ExprKind::NamedExpr: named(static_cast<NamedExpr*>(e)); break;
    case ExprKind::UnaryOp: unary(static_cast<UnaryOp*>(e)); break;
    case ExprKind::Lambda: lambda(static_cast<Lambda*>(e)); break;
    case ExprKind::IfExp:
      d_.start_group();
      if_exp(static_cast<IfExp*>(e));
      d_.end_group();
      break;
    case ExprKind::Dict: dict(static_cast<Dict*>(e)); break;
    case ExprKind::Set: sequence(static_cast<Sequence*>(e), "{", "}"); break;
    case ExprKind::List: sequence(static_cast<Sequence*>(e), "[", "]"); break;
    case ExprKind::Tuple: tuple(static_cast<Tuple*>(e), false); break;
    case ExprKind::ListComp: case ExprKind::SetComp: case ExprKind::DictComp:
    case ExprKind::GeneratorExp:
      comprehension(static_cast<Comp*>(e));
      break;
    case ExprKind::Await: {
      Expr* v = static_cast<ValueExpr*>(e)->value;
      spaced(e->range.start, "await ", v);
      expr(v);
      break;
    }
    case ExprKind::Yield: {
      Expr* v = static_cast<ValueExpr*>(e)->value;
      if (v) {
        spaced(e->range.start, "yield ", v);
        // (A one-element tuple is written `(a,)`: its comma is not a
        // magic trailing comma.)
        if (v->kind == ExprKind::Tuple && !static_cast<Tuple*>(v)->parenthesized && v->parens == 0 &&
            static_cast<Tuple*>(v)->elts.size > 1 && !comments(v) && !commented_around(v)) {
          parenthesize_if_expands([&] { tuple_items(static_cast<Tuple*>(v)); });
        } else {
          expr(v);
        }
      } else {
        token(any_comments_ ? next_token(e->range.start) : nullptr, "yield");
      }
      break;
    }
    case ExprKind::YieldFrom: {
      Expr* v = static_cast<ValueExpr*>(e)->value;
      if (!any_comments_) {
        d_.text("yield from ");
      } else {
        const Token* y = next_token(e->range.start);
        const Token* from = y ? next_token(y->range.end) : nullptr;
        bool broke = token(y, "yield");
        if (!broke && !(from && breaks_before(from->range.start))) d_.space();
        space_before(token(from, "from"), v);
      }
      expr(v);
      break;
    }
    case ExprKind::Call: call(static_cast<Call*>(e), chain); break;
    case ExprKind::Attribute: attribute(static_cast<Attribute*>(e), chain); break;
    case ExprKind::Subscript: subscript(static_cast<Subscript*>(e), chain); break;
    case ExprKind::Starred:
      token(any_comments_ ? next_token(e->range.start) : nullptr, "*");
      expr(static_cast<Starred*>(e)->value);
      break;
    case ExprKind::Name: d_.text(static_cast<Name*>(e)->id.written); break;
    case ExprKind::Slice: slice(static_cast<Slice*>(e)); break;
    case ExprKind::Constant: constant(static_cast<Constant*>(e)); break;
    case ExprKind::JoinedStr: case ExprKind::TemplateStr:
      strings(e);
      break;
    case ExprKind::FormattedValue: case ExprKind::Interpolation:
      d_.text(text(e->range));
      break;
  }
}

}  // namespace fmt

Result<ParsedModule, ParseError> parse_expression_module(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\f')) ++i;
  if (i > 0 && i < text.size() && text[i] != '\n' && text[i] != '\r' && text[i] != '#')
    return Err{ParseError{"unexpected indent", {0, static_cast<uint32_t>(i)}}};
  auto r = parse_expression(text);
  NV_RETURN_IF_ERROR(r);
  ParsedModule m;
  m.expression = std::move(r.value());
  return m;
}

Result<std::string, std::string> format_expression_module(const ParsedModule& module,
                                                          const FormatOptions& options,
                                                          const Expr* embedded) {
  const ParsedExpression& p = *module.expression;
  if (!p.root) return Err{std::string("empty module")};
  fmt::FormatCall call(p);
  fmt::Document d;
  // A few elements per token (texts, spaces, line breaks, group tags), and
  // about the source's text.
  d.reserve(4 * p.tokens.size() + 16, p.source.size() + 16);
  fmt::ExprLayout layout(call, d, embedded);
  layout.module(p.root);
  if (!d.balanced()) return Err{std::string("unbalanced document")};
  d.propagate_expand();
  fmt::PrintOptions o;
  o.line_width = options.line_width;
  o.indent_width = 2;
  o.line_ending = options.line_ending;
  return fmt::print_document(d, o);
}

Result<std::string, std::string> format_module_text(std::string_view text, const FormatOptions& options) {
  auto m = parse_expression_module(text);
  if (!m) return Err{describe(m.error())};
  return format_expression_module(m.value(), options);
}

}  // namespace nv::pysyn

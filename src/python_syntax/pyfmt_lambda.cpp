// Lambdas in the expression layout: the head (with comments among its
// parameters, token by token), and the body, whose grouping parentheses
// go and come back only when it breaks.
#include "python_syntax/pyfmt_layout.h"

namespace nv::pysyn::fmt {

namespace {
// The deepest the source's brackets and the parentheses a commented lambda
// chain adds may nest together: the parser reads 200, and the template
// formatter's own wrappers take a few of them.
constexpr uint32_t kMaxAddedBracketDepth = 190;
}  // namespace

void ExprLayout::param(const Param& p, const char* prefix) {
  d_.text(prefix);
  d_.text(p.name.written);
  if (p.default_value) {
    d_.text("=");
    unbroken_default(p.default_value);
  }
}

// A default never breaks: the head stays on the line of `lambda` however
// long it is, and the body gets parentheses instead.  Its magic trailing
// commas go with its line breaks.  Only the outermost default strips its
// elements, those of the lambdas inside it with them, so that nested
// defaults are walked once.
void ExprLayout::unbroken_default(Expr* value) {
  ContextScope scope = own_brackets();
  if (inside_unbroken_default_) {
    expr(value);
    return;
  }
  size_t from = d_.size();
  inside_unbroken_default_ = true;
  expr(value);
  inside_unbroken_default_ = false;
  d_.remove_soft_lines(from);
}

[[gnu::noinline]] void ExprLayout::lambda(Lambda* l) {
  ParamItems items;
  bool slash = false;
  for (const Param& p : l->posonly) items.push_back({&p, ""});
  if (!l->posonly.empty()) slash = true;
  size_t slash_at = items.size();
  for (const Param& p : l->args) items.push_back({&p, ""});
  size_t star_at = items.size();
  if (l->vararg) items.push_back({l->vararg, "*"});
  for (const Param& p : l->kwonly) items.push_back({&p, ""});
  if (l->kwarg) items.push_back({l->kwarg, "**"});
  bool any = !items.empty() || slash || l->bare_star;
  if (any_comments_) {
    lambda_head_with_comments(l, items, slash ? slash_at : SIZE_MAX, star_at);
  } else {
    d_.text("lambda");
    if (any) {
      d_.space();
      bool first = true;
      auto sep = [&] {
        if (!first) d_.text(", ");
        first = false;
      };
      for (size_t i = 0; i <= items.size(); ++i) {
        if (slash && i == slash_at) {
          sep();
          d_.text("/");
        }
        if (l->bare_star && !l->vararg && i == star_at) {
          sep();
          d_.text("*");
        }
        if (i == items.size()) break;
        sep();
        param(*items[i].first, items[i].second);
      }
    }
    d_.text(": ");
  }
  Expr* b = l->body;
  if (inherits_closing_ == l) {
    inherits_closing_ = nullptr;
    body_with_closing_comment(l, *inherited_closing_, false, inherits_silently_);
    return;
  }
  if (const std::vector<uint32_t>* closing = comment_closing_lambda(l)) {
    body_with_closing_comment(l, *closing, true, false);
    return;
  }
  // Grouping parentheses of the body go (they come back when it breaks),
  // except where the body needs them.
  bool bare = !comments(b) && b->kind != ExprKind::Yield && b->kind != ExprKind::YieldFrom &&
              b->kind != ExprKind::NamedExpr && b->kind != ExprKind::Starred && !commented_around(b);
  if (bare && own_brackets_last(b)) {
    // Parentheses only when even the body's own brackets cannot make
    // the line before them fit.
    uint32_t id = d_.new_group_id();
    d_.start_group(id);
    d_.start_if_breaks(id);
    d_.text("(");
    d_.end_conditional();
    d_.start_indent_if_breaks(id);
    d_.soft_line();
    {
      ContextScope scope(context_, {id, context_.leading_printed});
      expr(b, Parens::Never);
    }
    d_.end_indent_if_breaks();
    d_.soft_line();
    d_.start_if_breaks(id);
    d_.text(")");
    d_.end_conditional();
    d_.end_group();
  } else if (bare && lambda_body_needs_parens(b)) {
    parenthesize_if_expands([&] { expr(b, Parens::Never); });
  } else if (bare) {
    expr(b, Parens::Never);
  } else {
    expr(b);
  }
}

// The comment that ends the lambda's line, after its body, when the body
// may get parentheses that keep the comment between the tokens it was
// written between.  A body that ends in a closing parenthesis of its own
// has the comment after the parentheses it gets: its neighbours are a
// closing parenthesis and the closing bracket (or end) after it, either
// way.  Any other body has the comment after its last token, inside them,
// where a closing parenthesis must follow it.  Null for every other lambda,
// which keeps its body where it is.
const std::vector<uint32_t>* ExprLayout::comment_closing_lambda(Lambda* l) const {
  if (!any_comments_ || inside_unbroken_default_) return nullptr;
  // In parentheses of the lambda's own (the wrapper's, for the embedded
  // expression), the comment must lie inside them.
  const NodeComments* nc = comments(l);
  if (!nc || nc->trailing.empty()) return nullptr;
  const std::vector<uint32_t>* cs = &nc->trailing;
  for (uint32_t i : *cs)
    if (cm_.comments[i].own_line || (l->parens > 0 && cm_.comments[i].range.start >= l->outer.end)) return nullptr;
  if (!body_takes_closing_comment(l)) return nullptr;
  // Each lambda of a chain whose innermost body takes the comment gets
  // parentheses of its own.  Near the parser's bracket limit the text
  // would no longer read, so such a chain keeps its body on the line.
  uint32_t chain = 1;
  for (Expr* b = l->body; b->kind == ExprKind::Lambda && body_takes_closing_comment(static_cast<Lambda*>(b));
       b = static_cast<Lambda*>(b)->body)
    ++chain;
  if (toks_.max_bracket_depth() + chain > kMaxAddedBracketDepth) return nullptr;
  // The wrapper's own parenthesis is no neighbour of the expression's
  // comments.
  const Token* close = toks_.next(cm_.comments[cs->back()].range.end);
  const bool wrapper = !close || (embedded_ && close->range.end >= embedded_->outer.end);
  if (ends_in_parenthesis(l->body)) {
    if (wrapper || close->op == Op::Rpar || close->op == Op::Rsqb || close->op == Op::Rbrace) return cs;
    return nullptr;
  }
  return !wrapper && close->op == Op::Rpar ? cs : nullptr;
}

bool ExprLayout::ends_in_parenthesis(const Expr* b) const {
  const Token* last = toks_.prev(b->outer.end);
  return last && last->op == Op::Rpar;
}

// Whether the lambda's body may take the comment that follows it into
// parentheses of its own: a body without comments, written without
// parentheses, that is no display (which keeps its own brackets, the
// comment after them) and needs none of its own.
bool ExprLayout::body_takes_closing_comment(Lambda* l) const {
  Expr* b = l->body;
  if (b->parens > 0 || comments(b) || b->kind == ExprKind::Yield || b->kind == ExprKind::YieldFrom ||
      b->kind == ExprKind::NamedExpr || b->kind == ExprKind::Starred)
    return false;
  if (!lambda_body_needs_parens(b) && !own_brackets_last(b)) return false;
  const Token* colon = toks_.prev(b->outer.start);
  return colon && !cm_.any_in(colon->range.end, b->outer.end);
}

// The body as a body without comments is laid out (parentheses when it
// breaks, or, for a call or subscript, only when its own brackets cannot
// make the line fit), with the comment after the body's last token: a line
// suffix that reserves its width but does not expand the parentheses, so
// the body stays on the lambda's line while the line fits, comment and
// all.  The groups around expand for it as for any comment that ends a
// line.  A body that is a lambda itself hands the comment on to its own
// body, so that the innermost body breaks where the line does not fit with
// it.  Only the outermost parentheses ask the groups around to expand.  A
// body that ends in a closing parenthesis has the comment after the
// parentheses instead (see comment_closing_lambda); a lambda in it lays its
// body out the same way, `silent`, leaving the comment to them.
void ExprLayout::body_with_closing_comment(Lambda* l, const std::vector<uint32_t>& cs, bool outermost,
                                           bool silent) {
  Expr* b = l->body;
  const bool own = own_brackets_last(b);
  const uint32_t id = d_.new_group_id();
  d_.start_group(id);
  d_.start_if_breaks(id);
  d_.text("(");
  d_.end_conditional();
  if (own) d_.start_indent_if_breaks(id);
  else d_.start_indent();
  d_.soft_line();
  const bool after_parentheses = outermost && ends_in_parenthesis(b);
  const bool handed_on = b->kind == ExprKind::Lambda && body_takes_closing_comment(static_cast<Lambda*>(b));
  if (handed_on) {
    inherits_closing_ = b;
    inherited_closing_ = &cs;
    inherits_silently_ = silent || after_parentheses;
  }
  if (printed_early_.empty()) printed_early_.assign(cm_.comments.size(), false);
  for (uint32_t i : cs) printed_early_[i] = true;
  if (own) {
    ContextScope scope(context_, {id, context_.leading_printed});
    expr(b, Parens::Never);
  } else {
    expr(b, Parens::Never);
  }
  auto comment = [&] {
    for (uint32_t i : cs) {
      d_.start_line_suffix(comment_width(cm_.text(i)));
      d_.text("  ");
      comment_text(i);
      d_.end_line_suffix();
    }
  };
  if (!handed_on && !after_parentheses && !silent) comment();
  if (own) d_.end_indent_if_breaks();
  else d_.end_indent();
  d_.soft_line();
  d_.start_if_breaks(id);
  d_.text(")");
  d_.end_conditional();
  d_.end_group();
  if (after_parentheses) comment();
  if (outermost) d_.expand_parent();
  if (outermost && !after_parentheses) {
    closing_comment_at_ = b->outer.end;
    closing_comment_group_ = id;
  }
}

// `lambda`, its parameters and the colon, token by token in source order
// with the comments beside them (a line broken after a token gets no
// space); then the space before the body unless it starts a line.
void ExprLayout::lambda_head_with_comments(Lambda* l, const ParamItems& items, size_t slash_at, size_t star_at) {
  uint32_t cur = l->range.start;
  auto word = [&](std::string_view text) {
    const Token* t = toks_.next(cur);
    bool broke = token(t, text);
    if (t) cur = t->range.end;
    return broke;
  };
  auto gap = [&](bool broke) {
    if (!broke && !line_breaks_before(toks_.next(cur))) d_.space();
  };
  // The parameters go one per line when a comment lies among them.
  const Token* head = toks_.next(cur);
  const Token* after_head = head ? toks_.next(head->range.end) : nullptr;
  const Token* colon = toks_.prev(l->body->outer.start);
  while (colon && colon->op != Op::Colon && colon->range.start > l->range.start) colon = toks_.prev(colon->range.start);
  const bool one_per_line = after_head && colon && cm_.any_in(after_head->range.start, colon->range.start);
  // Defaults keep their own line breaks only when comments are among the
  // parameters or on lines of their own before the first.
  const bool breakable_defaults =
      one_per_line || (after_head && after_head != colon && breaks_before(after_head->range.start));
  bool broke = word("lambda");
  bool first = true;
  auto sep = [&] {
    if (first) {
      gap(broke);
    } else if (!word(",")) {
      if (one_per_line) d_.hard_line();
      else gap(false);
    }
    first = false;
  };
  for (size_t i = 0; i <= items.size(); ++i) {
    if (i == slash_at) {
      sep();
      word("/");
    }
    if (l->bare_star && !l->vararg && i == star_at) {
      sep();
      word("*");
    }
    if (i == items.size()) break;
    sep();
    const Param& p = *items[i].first;
    if (*items[i].second) word(items[i].second);
    word(p.name.written);
    if (p.default_value) {
      word("=");
      if (breakable_defaults) expr(p.default_value);
      else unbroken_default(p.default_value);
      cur = p.default_value->outer.end;
    }
  }
  // A trailing comma stays when a comment is beside it.
  if (const Token* t = toks_.next(cur); t && t->op == Op::Comma) {
    const Token* c = toks_.next(t->range.end);
    if (cm_.any_in(cur, c ? c->range.start : t->range.end)) word(",");
    else cur = t->range.end;
  }
  broke = word(":");
  if (!broke && !leads_with_comments(l->body)) d_.space();
}

// A call or subscript that is not a fluent chain.
bool ExprLayout::own_brackets_last(Expr* b) const {
  if (b->kind != ExprKind::Call && b->kind != ExprKind::Subscript) return false;
  return chain_layout(b) != Chain::Fluent;
}

// Every body but a bracketed display gets parentheses when it breaks.
bool ExprLayout::lambda_body_needs_parens(const Expr* b) {
  switch (b->kind) {
    case ExprKind::List: case ExprKind::Set: case ExprKind::Dict: case ExprKind::ListComp:
    case ExprKind::SetComp: case ExprKind::DictComp:
      return false;
    case ExprKind::Tuple: return !static_cast<const Tuple*>(b)->parenthesized;
    case ExprKind::GeneratorExp: return !static_cast<const Comp*>(b)->parenthesized;
    default:
      return true;
  }
}

}  // namespace nv::pysyn::fmt

// Internals of the Python formatter's expression layout: the state of one
// format call, the layout context that enclosing layouts hand down, and the
// builder that turns a syntax tree and its placed comments into a document.
//
// The builder's layouts are split by what they lay out:
//   pyfmt_expr.cpp            the entry points, grouping parentheses and
//                             the dispatch over expression kinds
//   pyfmt_layout_comments.cpp comments before, beside and after tokens
//   pyfmt_operators.cpp       operator chains, conditional expressions,
//                             unary operators and named expressions
//   pyfmt_lambda.cpp          lambdas
//   pyfmt_brackets.cpp        displays, tuples, comprehensions
//   pyfmt_calls.cpp           calls, attributes and subscripts (and
//                             their chains), arguments, slices
//   pyfmt_atoms.cpp           constants, strings and f-strings, text kept
//                             as written
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "python_syntax/ast.h"
#include "python_syntax/parser.h"
#include "python_syntax/pyfmt_comments.h"
#include "python_syntax/pyfmt_doc.h"

namespace nv::pysyn::fmt {

enum class Parens { Preserve, Always, Never };
enum class Chain { Default, Fluent, NonFluent };
// Operator precedence as the layout splits chains (pyfmt_operators.cpp).
enum class Prec : uint8_t;

// What one format call reads: the parse, its significant tokens and its
// placed comments, and what is worked out from them on demand.  Made once
// by format_expression_module and shared by every layout of the call (the
// module's and those of the f-string fields laid out flat inside it).
class FormatCall {
 public:
  explicit FormatCall(const ParsedExpression& p)
      : parse(p), tokens(p.tokens), comments(p, tokens), any_comments(!comments.comments.empty()) {}
  FormatCall(const FormatCall&) = delete;
  FormatCall& operator=(const FormatCall&) = delete;

  const ParsedExpression& parse;
  const TokenIndex tokens;
  const CommentMap comments;
  const bool any_comments;

  // Whether the byte at `pos` lies inside text that is part of a value: a
  // string literal, the literal text of an f-string or t-string, a
  // t-string's field, an f-string field written with `=`
  // (value_text_ranges).  There a line's indentation is part of the value.
  bool inside_value(uint32_t pos);

 private:
  bool values_known_ = false;  // the value text ranges, once asked for
  std::vector<Range> values_;
  std::vector<uint32_t> reach_;  // reach_[i]: the furthest end of values_[0..i]
};

// What the enclosing layouts tell the one being built.
struct LayoutContext {
  // The optional parentheses the content sits in (their group id, 0 for
  // none): the first brackets of the content are measured expanded while
  // those parentheses are flat.  Brackets end their reach.
  uint32_t optional_parentheses = 0;
  // The node whose leading comments before its grouping parentheses the
  // caller has printed already.
  const Expr* leading_printed = nullptr;
};

// Sets the layout context for the extent of a scope and puts back the one
// in effect before when the scope ends.
class ContextScope {
 public:
  ContextScope(LayoutContext& context, LayoutContext inner) : context_(context), outer_(context) {
    context = inner;
  }
  ~ContextScope() { context_ = outer_; }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

  // The context in effect around the scope.
  const LayoutContext& outer() const { return outer_; }

 private:
  LayoutContext& context_;
  const LayoutContext outer_;
};

// Builds the document of one expression.
class ExprLayout {
 public:
  // `embedded`: the node that the caller takes out of the printed module
  // again (see format_expression_module), or null.
  ExprLayout(FormatCall& call, Document& d, const Expr* embedded = nullptr)
      : call_(call), p_(call.parse), src_(call.parse.source), d_(d), cm_(call.comments),
        toks_(call.tokens), any_comments_(call.any_comments), embedded_(embedded) {}

  // The statement: the whole expression, then the line break.
  void module(Expr* root) {
    expr(root, Parens::Preserve);
    d_.hard_line();
  }

 private:
  // ---- helpers (pyfmt_layout_comments.cpp) ----------------------------
  std::string_view text(Range r) const { return p_.text(r); }
  const NodeComments* comments(const void* key) const { return cm_.find(key); }
  // The first significant token at or after `pos`.
  const Token* next_token(uint32_t pos) const { return toks_.next(pos); }

  // The comment's text, `#comment` written as `# comment`.
  void comment_text(uint32_t i);
  // The width a comment that ends a line reserves.
  uint32_t comment_width(std::string_view t) const;

  // Comments on lines of their own, the first starting a new line.
  void leading_comments(const std::vector<uint32_t>& cs) {
    if (!cs.empty()) own_line_comments(cs);
  }
  // Comments inside brackets after the last child (or with none), each on
  // a line of its own.
  void dangling_block(const std::vector<uint32_t>& cs) { leading_comments(cs); }
  void own_line_comments(const std::vector<uint32_t>& cs);
  // Comments after a node, at the end of its line (or on lines of their
  // own from the first that had one).
  void trailing_comments(const std::vector<uint32_t>& cs) {
    if (!cs.empty() && (printed_early_.empty() || !printed_early_[cs[0]])) end_of_line_comments(cs);
  }
  void end_of_line_comments(const std::vector<uint32_t>& cs);
  // End-of-line comments after an opening bracket.
  void open_comments(const std::vector<uint32_t>& cs);

  // ---- comments beside a node's own tokens ---------------------------
  // Before the source token at `pos`: a comment that ends the line of the
  // token before it ends that line here (the token starts the next one),
  // and comments on lines of their own before it keep them.
  // True when the line breaks before the token.
  bool before_token(uint32_t pos) { return any_comments_ && before_commented_token(pos); }
  bool before_commented_token(uint32_t pos);
  // After the source token at `pos`: the comment that ends its line, after
  // which the line breaks.  True when there is one.
  bool after_token(uint32_t pos) { return any_comments_ && after_commented_token(pos); }
  bool after_commented_token(uint32_t pos);

  // The node's own token(s) from `first` to `last` written as `text`, with
  // the comments beside them.  True when the line breaks after them.
  bool token(uint32_t first, uint32_t last, std::string_view text) {
    before_token(first);
    d_.text(text);
    return after_token(last);
  }
  bool token(const Token* t, std::string_view text) {
    if (!t) {
      d_.text(text);
      return false;
    }
    return token(t->range.start, t->range.start, text);
  }

  // Whether `e` starts with comments on lines of their own (so the line
  // breaks before it and no space goes there).
  bool leads_with_comments(Expr* e) const { return any_comments_ && leads_with_own_line_comments(e); }
  bool leads_with_own_line_comments(Expr* e) const;
  // Whether the line breaks before the token `t` for a comment.
  bool line_breaks_before(const Token* t) const;
  // Whether a comment on a line of its own comes just before the token at
  // `pos` (the line breaks before it).
  bool breaks_before(uint32_t pos) const;
  // Whether a comment ends the line of token `t`.
  bool comments_after_token(const Token* t) const;
  // Whether a comment sits next to `e` or between it and its parentheses.
  bool commented_around(const Expr* e) const { return any_comments_ && cm_.around(e->outer, e->range); }
  // Whether a comment follows `pos` before the next token.
  bool comment_after(uint32_t pos) const;
  // Comments are in source order: one binary search.
  bool comments_in(Range r) const;
  bool any_comments_inside(Expr* e) const { return comments_in(e->range); }

  // A space before `next`, unless the line broke or `next` starts on a
  // line of its own.
  void space_before(bool broke, Expr* next) {
    if (!broke && !leads_with_comments(next)) d_.space();
  }
  // A keyword or operator of the node, the first token at or after `from`,
  // written as `spaced` (the word and one space) before `next`.
  void spaced(uint32_t from, std::string_view spaced_text, Expr* next) {
    if (!any_comments_) {
      d_.text(spaced_text);
      return;
    }
    space_before(token(next_token(from), spaced_text.substr(0, spaced_text.size() - 1)), next);
  }

  // ---- brackets (shared by every bracketed layout) -------------------
  // Nothing at all when the content is empty.
  template <class F>
  void soft_block_indent(F&& content) {
    size_t before = d_.size();
    d_.start_indent();
    d_.soft_line();
    size_t mid = d_.size();
    content();
    if (d_.size() == mid) {
      d_.rollback(before, 1);
      return;
    }
    d_.end_indent();
    d_.soft_line();
  }

  // Brackets of the node's own end the reach of the optional parentheses
  // around it (their content no longer sits in them): the scope sets the
  // context for what is inside, and hands back the parentheses that were in
  // effect, whose fit the brackets are measured for.
  ContextScope own_brackets() { return ContextScope(context_, {0, context_.leading_printed}); }

  // "(" group(soft_block_indent(content)) ")", with comments after the
  // opening bracket.
  template <class F>
  void parenthesized(std::string_view left, F&& content, std::string_view right,
                     const std::vector<uint32_t>* open = nullptr, uint32_t left_pos = UINT32_MAX) {
    if (left_pos != UINT32_MAX) before_token(left_pos);
    d_.text(left);
    {
      ContextScope scope = own_brackets();
      const uint32_t optional = scope.outer().optional_parentheses;
      if (optional) d_.start_fits_expanded(optional);
      d_.start_group();
      if (open) open_comments(*open);
      soft_block_indent(content);
      d_.end_group();
      if (optional) d_.end_fits_expanded(optional);
    }
    d_.text(right);
  }

  void empty_parenthesized(std::string_view left, std::string_view right, const NodeComments* nc,
                           uint32_t left_pos = UINT32_MAX);

  bool magic_comma(uint32_t last_end, uint32_t seq_end) const {
    const Token* t = toks_.next(last_end);
    return t && t->op == Op::Comma && t->range.start < seq_end;
  }

  // Elements joined by "," and soft line breaks, with the trailing comma
  // when the group breaks (and always kept when written).  `end_of(i)` is
  // the source end of element i, where the comma after it is looked for.
  // No comma is added after a last element that a comment follows: the
  // comment keeps the element and the closing bracket as its neighbours.
  template <class F, class E>
  void join_comma_separated(size_t n, F&& item, E&& end_of, uint32_t seq_end) {
    for (size_t i = 0; i < n; ++i) {
      if (i) {
        const Token* comma = any_comments_ ? next_token(end_of(i - 1)) : nullptr;
        token(comma && comma->op == Op::Comma ? comma : nullptr, ",");
        d_.soft_line_or_space();
      }
      item(i);
    }
    if (n == 0) return;
    uint32_t last_end = end_of(n - 1);
    bool magic = !no_magic_ && magic_comma(last_end, seq_end);
    if (magic || n > 1) {
      if (magic) {
        d_.start_trailing_comma();
        token(next_token(last_end), ",");
        d_.end_conditional();
      } else if (!any_comments_ || !comment_after(last_end)) {
        d_.start_trailing_comma();
        d_.text(",");
        d_.end_conditional();
      } else if (closing_comment_at_ == last_end && closing_comment_group_) {
        // The comment went inside the parentheses of a lambda's body
        // (body_with_closing_comment): when they break, the comma follows
        // them as it follows any element.
        d_.start_if_breaks(closing_comment_group_);
        d_.text(",");
        d_.end_conditional();
      }
    }
    if (magic) d_.expand_parent();
  }

  // Parentheses that are there only when the content breaks.
  template <class F>
  void parenthesize_if_expands(F&& content) {
    d_.start_group();
    d_.start_if_breaks();
    d_.text("(");
    d_.end_conditional();
    d_.start_indent();
    d_.soft_line();
    content();
    d_.end_indent();
    d_.soft_line();
    d_.start_if_breaks();
    d_.text(")");
    d_.end_conditional();
    d_.end_group();
  }

  // ---- expressions (pyfmt_expr.cpp) ----------------------------------
  void expr(Expr* e, Parens mode = Parens::Preserve, Chain chain = Chain::Default);
  void parenthesized_expr(Expr* e, Chain chain, const NodeComments* nc, bool skip);
  bool nested_parentheses(Expr* e, Chain chain, const NodeComments& nc, const std::vector<uint32_t>& lead_in,
                          const std::vector<uint32_t>& trail_in);
  static bool prints_dangling(const Expr* e);
  void inner(Expr* e, Chain chain);

  // ---- operators (pyfmt_operators.cpp) -------------------------------
  struct Flat;
  void named(NamedExpr* n);
  void unary(UnaryOp* u);
  bool joins_chain(const Expr* e, Prec prec) const;
  void flatten(Expr* e, Flat& f, bool top, Prec prec);
  bool op_token(const Flat& f, size_t k);
  bool is_concatenation(const Expr* e) const;
  void binary(Expr* e);
  void after_operand(const Flat& f, size_t i);
  void operand(const Flat& f, size_t i);
  void operand_group(const Flat& f, size_t lo, size_t hi);
  void binary_slice(const Flat& f, size_t lo, size_t hi);
  void if_exp(IfExp* n);

  // ---- lambda (pyfmt_lambda.cpp) -------------------------------------
  using ParamItems = std::vector<std::pair<const Param*, const char*>>;
  void param(const Param& p, const char* prefix);
  void unbroken_default(Expr* value);
  void lambda(Lambda* l);
  void lambda_head_with_comments(Lambda* l, const ParamItems& items, size_t slash_at, size_t star_at);
  bool own_brackets_last(Expr* b) const;
  static bool lambda_body_needs_parens(const Expr* b);
  const std::vector<uint32_t>* comment_closing_lambda(Lambda* l) const;
  bool body_takes_closing_comment(Lambda* l) const;
  bool ends_in_parenthesis(const Expr* b) const;
  void body_with_closing_comment(Lambda* l, const std::vector<uint32_t>& cs, bool outermost, bool silent);

  // ---- collections (pyfmt_brackets.cpp) ------------------------------
  void sequence(Sequence* s, std::string_view l, std::string_view r);
  void tuple_items(Tuple* t);
  void tuple(Tuple* t, bool preserve);
  void target(Expr* e);
  void dict(Dict* dct);
  void expr_without_leading(Expr* e);
  void leading_outside(Expr* e, const std::vector<uint32_t>& leading);
  void unpacked(std::string_view prefix, const Token* last, Expr* value);
  void comprehension(Comp* c);

  // ---- calls, attributes, subscripts (pyfmt_calls.cpp) ---------------
  static bool chain_link(const Expr* e);
  Chain chain_layout(Expr* e) const;
  void chain_value(Expr* v, Chain layout);
  bool is_base_ten_int(const Expr* e) const;
  template <class F>
  void chain_root(Chain given, Chain layout, F&& body);
  void attribute(Attribute* a, Chain given);
  void call(Call* c, Chain given);
  void argument(const Arg& a, bool sole);
  void arguments(Call* c);
  bool hugs(Expr* v);
  void subscript(Subscript* s, Chain given);
  void slice(Slice* s);

  // ---- literals (pyfmt_atoms.cpp) ------------------------------------
  struct PartView {
    StringPart lit;
    const FStringPart* fpart;  // null for plain parts
    const void* key;           // comments between parts are keyed on the part
  };
  void constant(Constant* c);
  std::vector<PartView> parts_of(Expr* e) const;
  std::string_view body_of(const StringPart& p) const;
  std::string part_text(const PartView& v, char merge_quote, bool merged_f, bool with_quotes);
  bool fields_multiline(const FStringPart& fp) const;
  std::string fstring_body(const PartView& v, char q, bool requote);
  std::string field_text(const FStringField* f, bool template_str);
  // The expression laid out flat, as one line (an f-string's field).
  std::string flat_text(Expr* e);
  size_t spec_start(const FStringField* f) const;
  std::string merged_text(Expr* e, const std::vector<PartView>& parts);
  void concatenation_parts(Expr* e);
  void strings(Expr* e);
  bool quoted_inside(Range r) const;
  void kept(Range r);
  std::string verbatim(Range r) const;
  template <class OnChar, class OnBreak>
  void split_kept_lines(Range r, OnChar on_char, OnBreak on_break) const;

  FormatCall& call_;
  const ParsedExpression& p_;
  std::string_view src_;
  Document& d_;
  const CommentMap& cm_;
  const TokenIndex& toks_;
  const bool any_comments_;
  const Expr* const embedded_;
  bool no_magic_ = false;
  bool inside_unbroken_default_ = false;  // laying out a lambda's default (unbroken_default)
  // Comments that a layout printed before the node they trail would (a
  // lambda's closing comment, inside the parentheses its body got), by
  // index; empty until there is one.  The node's own printing of a list
  // that starts with one is skipped.
  std::vector<bool> printed_early_;
  // Where the last lambda whose closing comment went inside its body's
  // parentheses ends, and the group of those parentheses.
  uint32_t closing_comment_at_ = UINT32_MAX;
  uint32_t closing_comment_group_ = 0;
  // A lambda that is the body of one whose closing comment it takes over,
  // with that comment.
  const Expr* inherits_closing_ = nullptr;
  const std::vector<uint32_t>* inherited_closing_ = nullptr;
  bool inherits_silently_ = false;  // the comment goes after an outer lambda's parentheses
  LayoutContext context_;
};

}  // namespace nv::pysyn::fmt

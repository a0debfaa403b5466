// Comments in the expression layout: the text of a comment, comments on
// lines of their own and at the ends of lines, and comments beside a
// node's own tokens.
#include <algorithm>
#include <cstring>

#include "base/utf8.h"
#include "python_syntax/pyfmt_layout.h"

namespace nv::pysyn::fmt {

namespace {

// `#comment` gets a space after the hash; `#!`, `#:` and friends stay.
bool space_after_hash(std::string_view t) { return t.size() > 1 && t[0] == '#' && !std::strchr(" !:#'", t[1]); }

// Tool pragmas (`# noqa` in any case, `# nosec`, `# type: ...` and the
// like) reserve no width: they cannot move anyway.
bool is_pragma(std::string_view t) {
  t.remove_prefix(1);
  while (!t.empty() && (t[0] == ' ' || t[0] == '\t' || t[0] == '\f')) t.remove_prefix(1);
  if (t.size() >= 4) {
    bool noqa = true;
    for (size_t i = 0; i < 4; ++i) noqa = noqa && (t[i] | 0x20) == "noqa"[i];
    if (noqa) return true;
  }
  if (t.substr(0, 5) == "nosec") return true;
  size_t colon = t.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view head = t.substr(0, colon);
  for (const char* p : {"isort", "type", "pyright", "pylint", "flake8", "ruff"})
    if (head == p) return true;
  return false;
}

}  // namespace

void ExprLayout::comment_text(uint32_t i) {
  std::string_view t = cm_.text(i);
  if (space_after_hash(t)) {
    d_.text("# ");
    d_.text(t.substr(1));
  } else {
    d_.text(t);
  }
}

// The two spaces before the comment and the comment as written.
uint32_t ExprLayout::comment_width(std::string_view t) const {
  if (is_pragma(t)) return 0;
  return static_cast<uint32_t>(2 + count_chars(t) + (space_after_hash(t) ? 1 : 0));
}

void ExprLayout::own_line_comments(const std::vector<uint32_t>& cs) {
  d_.hard_line();
  for (uint32_t i : cs) {
    comment_text(i);
    d_.hard_line();
  }
}

void ExprLayout::end_of_line_comments(const std::vector<uint32_t>& cs) {
  bool own = false;
  for (uint32_t i : cs) {
    own = own || cm_.comments[i].own_line;
    if (own) {
      d_.start_line_suffix(0);
      d_.hard_line();
      comment_text(i);
      d_.end_line_suffix();
    } else {
      d_.start_line_suffix(comment_width(cm_.text(i)));
      d_.text("  ");
      comment_text(i);
      d_.end_line_suffix();
    }
    d_.expand_parent();
  }
}

void ExprLayout::open_comments(const std::vector<uint32_t>& cs) {
  for (uint32_t i : cs) {
    d_.start_line_suffix(0);
    d_.text("  ");
    comment_text(i);
    d_.end_line_suffix();
    d_.expand_parent();
  }
}

bool ExprLayout::before_commented_token(uint32_t pos) {
  const TokenComments* tc = cm_.at_token(pos);
  if (tc && !tc->before.empty()) {
    leading_comments(tc->before);  // (its line break ends that comment's line too)
    return true;
  }
  if (cm_.eol_before(pos)) {
    // (Nothing when the comment's line has ended already.)
    d_.line_suffix_boundary_ending_line();
    return true;
  }
  return false;
}

bool ExprLayout::after_commented_token(uint32_t pos) {
  const TokenComments* tc = cm_.at_token(pos);
  if (!tc || tc->after.empty()) return false;
  trailing_comments(tc->after);
  d_.hard_line();
  return true;
}

bool ExprLayout::leads_with_own_line_comments(Expr* e) const {
  const NodeComments* nc = comments(e);
  if (!nc) return false;
  for (uint32_t i : nc->leading)
    if (e->parens == 0 || cm_.comments[i].range.start < e->outer.start) return true;
  return false;
}

bool ExprLayout::line_breaks_before(const Token* t) const {
  if (!any_comments_ || !t) return false;
  if (cm_.eol_before(t->range.start)) return true;
  const TokenComments* tc = cm_.at_token(t->range.start);
  return tc && !tc->before.empty();
}

bool ExprLayout::breaks_before(uint32_t pos) const {
  if (!any_comments_) return false;
  const TokenComments* tc = cm_.at_token(pos);
  return tc && !tc->before.empty();
}

bool ExprLayout::comments_after_token(const Token* t) const {
  const TokenComments* tc = t ? cm_.at_token(t->range.start) : nullptr;
  return tc && !tc->after.empty();
}

bool ExprLayout::comment_after(uint32_t pos) const {
  const Token* t = toks_.next(pos);
  return cm_.any_in(pos, t ? t->range.start : UINT32_MAX);
}

bool ExprLayout::comments_in(Range r) const {
  const auto& cs = cm_.comments;
  auto it = std::lower_bound(cs.begin(), cs.end(), r.start,
                             [](const Comment& c, uint32_t pos) { return c.range.start < pos; });
  return it != cs.end() && it->range.end <= r.end;
}

}  // namespace nv::pysyn::fmt

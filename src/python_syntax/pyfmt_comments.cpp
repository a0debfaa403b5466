#include "python_syntax/pyfmt_comments.h"

#include <algorithm>

#include "base/unicode.h"
#include "base/utf8.h"

namespace nv::pysyn::fmt {

namespace {

using Child = CommentMap::Child;

bool trivia(TokenKind k) {
  switch (k) {
    case TokenKind::Comment: case TokenKind::NonLogicalNewline: case TokenKind::Newline:
    case TokenKind::Indent: case TokenKind::Dedent: case TokenKind::EndOfFile:
      return true;
    default:
      return false;
  }
}


void children(Expr* e, std::vector<Child>& out) {
  out.clear();
  if (e->kind == ExprKind::Call) {
    auto* c = static_cast<Call*>(e);
    out.push_back({c->func->outer, c->func});
    for (Arg& a : c->args) {
      Range r = a.range;
      r.start = std::min(r.start, a.value->outer.start);
      r.end = std::max(r.end, a.value->outer.end);
      out.push_back({r, a.value});
    }
    return;
  }
  if (e->kind == ExprKind::JoinedStr || e->kind == ExprKind::TemplateStr) return;
  for_each_child(e, [&](Expr*& c) { out.push_back({c->outer, c}); });
}

bool within(Range inner, Range outer) { return outer.start <= inner.start && inner.end <= outer.end; }

}  // namespace

TokenIndex::TokenIndex(const std::vector<Token>& tokens) {
  sig_.reserve(tokens.size());
  for (const Token& t : tokens)
    if (!trivia(t.kind)) sig_.push_back(&t);
  max_depth_ = static_cast<uint32_t>(bracket_nesting(tokens, 0).deepest);
}

const Token* TokenIndex::next(uint32_t pos) const {
  auto it = std::lower_bound(sig_.begin(), sig_.end(), pos,
                             [](const Token* t, uint32_t p) { return t->range.start < p; });
  return it == sig_.end() ? nullptr : *it;
}

const Token* TokenIndex::prev(uint32_t pos) const {
  auto it = std::upper_bound(sig_.begin(), sig_.end(), pos,
                             [](uint32_t p, const Token* t) { return p < t->range.end; });
  return it == sig_.begin() ? nullptr : *(it - 1);
}

CommentMap::CommentMap(const ParsedExpression& p, const TokenIndex& tokens) : p_(p), tokens_(tokens) {
  std::string_view src = p.source;
  for (const Token& t : p.tokens) {
    if (t.kind != TokenKind::Comment) continue;
    size_t i = t.range.start;
    bool own = true;
    while (i > 0) {
      char ch = src[i - 1];
      if (ch == '\n' || ch == '\r') break;
      if (ch != ' ' && ch != '\t' && ch != '\f') {
        own = false;
        break;
      }
      --i;
    }
    comments.push_back({t.range, own});
  }
  for (uint32_t i = 0; i < comments.size(); ++i) place(i);
}

std::string_view CommentMap::text(uint32_t i) const {
  // A comment runs to the line break, so white space of any kind can end
  // it (a vertical tab, U+0085, U+2028, a no-break space...).  Printed
  // without it, as the comment comparison and the final trim of the
  // formatted text read it: the width a comment is measured with is then
  // the width it keeps.  (Separators U+001C..U+001F are no White_Space and
  // stay.)
  std::string_view t = p_.text(comments[i].range);
  size_t end = t.size();
  while (end > 0) {
    size_t before = end;
    if (!is_white_space(decode_utf8_before(t, before))) break;
    end = before;
  }
  return t.substr(0, end);
}

// The opening bracket of a node whose children sit inside brackets, or
// UINT32_MAX.
static uint32_t opening_bracket(Expr* e, const TokenIndex& tokens) {
  switch (e->kind) {
    case ExprKind::List: case ExprKind::Set: case ExprKind::Dict: case ExprKind::ListComp:
    case ExprKind::SetComp: case ExprKind::DictComp:
      return e->range.start;
    case ExprKind::Tuple:
      return static_cast<Tuple*>(e)->parenthesized ? e->range.start : UINT32_MAX;
    case ExprKind::GeneratorExp:
      // (A call's sole generator starts at the call's parenthesis.)
      return e->range.start;
    case ExprKind::Call: {
      const Token* t = tokens.next(static_cast<Call*>(e)->func->outer.end);
      return t ? t->range.start : UINT32_MAX;
    }
    case ExprKind::Subscript: {
      const Token* t = tokens.next(static_cast<Subscript*>(e)->value->outer.end);
      return t ? t->range.start : UINT32_MAX;
    }
    default:
      return UINT32_MAX;
  }
}

void CommentMap::place(uint32_t index) {
  const Comment& c = comments[index];
  Expr* node = p_.root;
  if (!node || !within(c.range, node->outer)) {
    // Before or after the whole expression: attach to the root.
    if (node) (c.range.start < node->outer.start ? at(node).leading : at(node).trailing).push_back(index);
    return;
  }
  std::vector<Child> kids;
  for (;;) {
    // Inside the node's own grouping parentheses but outside its range.
    if (c.range.end <= node->range.start) {
      const Token* before = tokens_.prev(c.range.start);
      bool after_paren = before && before->op == Op::Lpar && before->range.start >= node->outer.start;
      if (!c.own_line && after_paren) at(node).paren_open.push_back(index);
      else at(node).leading.push_back(index);
      return;
    }
    if (c.range.start >= node->range.end) {
      at(node).trailing.push_back(index);
      return;
    }
    if (node->kind == ExprKind::JoinedStr || node->kind == ExprKind::TemplateStr ||
        node->kind == ExprKind::Constant) {
      // Inside a part it travels with the part's text; between the parts
      // of a concatenation it trails the part before it (or leads the
      // part after it when on a line of its own).
      auto cached = parts_.find(node);
      if (cached == parts_.end()) {
        std::vector<std::pair<Range, const void*>> parts;
        if (node->kind == ExprKind::Constant) {
          for (StringPart& sp : static_cast<Constant*>(node)->parts) parts.push_back({sp.range, &sp});
        } else {
          for (FStringPart& fp : static_cast<JoinedStr*>(node)->parts) parts.push_back({fp.literal.range, &fp});
        }
        cached = parts_.emplace(node, std::move(parts)).first;
      }
      const auto& parts = cached->second;
      size_t idx = std::upper_bound(parts.begin(), parts.end(), c.range.start,
                                    [](uint32_t pos, const std::pair<Range, const void*>& p) {
                                      return pos < p.first.end;
                                    }) -
                   parts.begin();
      if (idx < parts.size() && within(c.range, parts[idx].first)) return;
      const void* before = idx > 0 ? parts[idx - 1].second : nullptr;
      const void* after = idx < parts.size() ? parts[idx].second : nullptr;
      if (c.own_line && after) at(after).leading.push_back(index);
      else if (before) at(before).trailing.push_back(index);
      else if (after) at(after).leading.push_back(index);
      else at(node).trailing.push_back(index);
      return;
    }
    // Children are disjoint and in source order: binary searches.
    auto cached = kids_.find(node);
    if (cached == kids_.end()) {
      children(node, kids);
      cached = kids_.emplace(node, kids).first;
    }
    const std::vector<Child>& ks = cached->second;
    size_t idx = std::upper_bound(ks.begin(), ks.end(), c.range.start,
                                  [](uint32_t pos, const Child& k) { return pos < k.r.end; }) -
                 ks.begin();
    const Child* inside = idx < ks.size() && within(c.range, ks[idx].r) ? &ks[idx] : nullptr;
    // The significant tokens around the comment; both lie inside `node`
    // (its first token comes before the comment, its last after it).
    const Token* before = tokens_.prev(c.range.start);
    const Token* after = tokens_.next(c.range.end);
    if (inside) {
      Expr* e = inside->e;
      if (within(c.range, e->outer)) {
        node = e;
        continue;
      }
      // Between an argument's own tokens (`k`, `=`, `**`) and its value.
      if (!c.own_line && before) tokens_at_[before->range.start].after.push_back(index);
      else if (c.own_line && after && after->range.start != e->outer.start)
        tokens_at_[after->range.start].before.push_back(index);
      else
        (c.range.start < e->outer.start ? at(e).leading : at(e).trailing).push_back(index);
      return;
    }
    uint32_t bracket = opening_bracket(node, tokens_);
    const Child* preceding = nullptr;
    const Child* following = nullptr;
    if (idx > 0 && (bracket == UINT32_MAX || ks[idx - 1].r.start > bracket)) preceding = &ks[idx - 1];
    if (idx < ks.size() && ks[idx].r.start >= c.range.end) following = &ks[idx];
    if (!c.own_line) {
      if (bracket != UINT32_MAX && bracket < c.range.start && !preceding) {
        if (before && before->range.start == bracket) {
          at(node).open.push_back(index);
          return;
        }
      }
      // At the end of a child's line it trails the child; after one of the
      // node's own tokens it stays beside that token.
      const Child* last = idx > 0 ? &ks[idx - 1] : nullptr;
      if (last && before && before->range.end == last->r.end) at(last->e).trailing.push_back(index);
      else if (before) tokens_at_[before->range.start].after.push_back(index);
      else if (preceding) at(preceding->e).trailing.push_back(index);
      else if (following) at(following->e).leading.push_back(index);
      else at(node).dangling.push_back(index);
      return;
    }
    // On a line of its own: before the child that follows, when the next
    // token is that child's first; before the node's closing bracket it is
    // the last thing inside; before any other token of the node it stays
    // beside that token.
    if (following && (bracket == UINT32_MAX || following->r.start > bracket) &&
        (!after || after->range.start == following->r.start)) {
      at(following->e).leading.push_back(index);
      return;
    }
    bool closing = after && bracket != UINT32_MAX && after->range.end == node->range.end &&
                   (after->op == Op::Rpar || after->op == Op::Rsqb || after->op == Op::Rbrace);
    if (after && !closing) {
      tokens_at_[after->range.start].before.push_back(index);
      return;
    }
    // Before the closing bracket: after the last child's own last token it
    // trails the child; after a comma (or the opening bracket) it is the
    // node's, printed after its children.
    if (following && (bracket == UINT32_MAX || following->r.start > bracket))
      at(following->e).leading.push_back(index);
    else if (preceding && before && before->range.end == preceding->r.end) at(preceding->e).trailing.push_back(index);
    else if (preceding && !closing) at(preceding->e).trailing.push_back(index);
    else at(node).dangling.push_back(index);
    return;
  }
}

bool CommentMap::eol_before(uint32_t pos) const {
  if (comments.empty()) return false;
  const Token* prev = tokens_.prev(pos);
  uint32_t from = prev ? prev->range.end : 0;
  auto it = std::lower_bound(comments.begin(), comments.end(), from,
                             [](const Comment& c, uint32_t p) { return c.range.start < p; });
  return it != comments.end() && it->range.start < pos && !it->own_line && prev;
}

bool CommentMap::any_in(uint32_t start, uint32_t end) const {
  auto it = std::lower_bound(comments.begin(), comments.end(), start,
                             [](const Comment& c, uint32_t p) { return c.range.start < p; });
  return it != comments.end() && it->range.start < end;
}

bool CommentMap::around(Range outer, Range inner) const {
  if (comments.empty()) return false;
  const Token* prev = tokens_.prev(outer.start);
  const Token* next = tokens_.next(outer.end);
  return any_in(prev ? prev->range.end : 0, inner.start) ||
         any_in(inner.end, next ? next->range.start : UINT32_MAX);
}

}  // namespace nv::pysyn::fmt

// Template comments ({# ... #}) taken out of pair sequences, and HTML
// comments (<!-- ... -->), which stay in the tree as text.
#include "template_parser/parser_internal.h"

namespace nv::tpl {
namespace {

// The comments inside one spacing pair, at any depth of `spacing` pairs.
// Spacing pairs nest at most one level (a `spacing` holds a comment or
// whitespace), so the walk keeps its own small stack.
Result<Unit, ParseError> collect_spacing_comments(const ParserContext& ctx, PairRange pairs,
                                                  std::vector<Comment>& out) {
  // Each entry holds a resume position and an end, so when an inner range runs out the walk
  // continues after the `spacing` pair that opened it. Comments are therefore appended in source
  // order.
  std::vector<std::pair<PairRange::iterator, PairRange::iterator>> stack{{pairs.begin(), pairs.end()}};
  while (!stack.empty()) {
    auto& [it, end] = stack.back();
    if (it == end) {
      stack.pop_back();
      continue;
    }
    GrammarPair p = *it;
    // Step forward before the push below: `push_back` may reallocate the stack and leave `it` and
    // `end` dangling, and the parent must not visit this pair again.
    ++it;
    if (p.rule() == Rule::template_comment) {
      auto c = build_spacing_comment(ctx, p);
      NV_RETURN_IF_ERROR(c);
      out.push_back(std::move(c).value());
    } else if (p.rule() == Rule::spacing) {
      PairRange inner = p.inner();
      stack.push_back({inner.begin(), inner.end()});
    }
  }
  return Unit{};
}

}  // namespace

// Starts from empty lists and returns them only on success, so a failing comment discards whatever
// was gathered before it.
Result<SplitPairs, ParseError> split_comments(const ParserContext& ctx, PairRange pairs) {
  SplitPairs out;
  if (auto ok = split_comments_into(ctx, pairs, out); !ok) return pass_error(std::move(ok));
  return out;
}

// Appends to `out` without clearing it. Order is kept within `comments` and within `others`, but
// not between the two. On error, entries added earlier stay in `out`.
Result<Unit, ParseError> split_comments_into(const ParserContext& ctx, PairRange pairs,
                                             SplitPairs& out) {
  for (GrammarPair p : pairs) {
    const Rule r = p.rule();
    if (r == Rule::spacing || r == Rule::spacing_with_whitespace) {
      if (!p.has_inner()) continue;  // white space alone
      auto c = collect_spacing_comments(ctx, p.inner(), out.comments);
      NV_RETURN_IF_ERROR(c);
      continue;
    }
    // Only the first inner pair decides; `has_inner()` must be tested before `front()`.
    if (r == Rule::template_element && p.has_inner() &&
        p.inner().front().rule() == Rule::template_comment) {
      auto c = build_spacing_comment(ctx, p.inner().front());
      NV_RETURN_IF_ERROR(c);
      out.comments.push_back(std::move(c).value());
      continue;
    }
    out.others.push_back(p);
  }
  return Unit{};
}

Result<Comment, ParseError> build_spacing_comment(const ParserContext& ctx, const GrammarPair& pair) {
  Token token = ctx.pair_token(pair);
  // Two characters come off each end, so four is the minimum: "{##}" passes, while in "{#}" the
  // two cuts would overlap.
  if (token.content.size() < 4)
    return Err{ctx.error_at_pair(pair, "Invalid comment: too short (" + token.content + ")")};
  Token value = sub_token(token, 2, -2);
  return Comment{std::move(token), std::move(value)};
}

// Unlike `build_spacing_comment`, this cannot return an error; a token that is too short gets an
// empty value placed at its start.
Comment build_template_comment(const ParserContext& ctx, const GrammarPair& pair) {
  Token token = ctx.pair_token(pair);
  Token value;
  if (token.content.size() >= 4) {
    // For "{# a #}" the size is 7, so this takes 3 characters from offset 2, giving " a ". The
    // size check above keeps the unsigned subtraction from wrapping.
    value.content = token.content.substr(2, token.content.size() - 4);
    value.start_index = token.start_index + 2;
    value.end_index = token.end_index - 2;
  } else {
    value.start_index = value.end_index = token.start_index;  // the grammar never makes one
  }
  value.line_col = {token.line_col.line, token.line_col.column + 2};
  return Comment{std::move(token), std::move(value)};
}

Result<HtmlCommentParts, ParseError> build_html_comment(const ParserContext& ctx,
                                                        const GrammarPair& pair) {
  Token token = ctx.pair_token(pair);
  if (!pair.has_inner()) {
    return Err{ParseError::syntax_span(
        pair.input(), pair.start(), pair.end(),
        MessageCause{"pair " + std::string(rule_name(pair.rule())) + " should contain a pair " +
                     std::string(rule_name(Rule::html_comment_content))})};
  }
  GrammarPair content = pair.inner().front();
  auto ok = expect_rule(content, Rule::html_comment_content);
  NV_RETURN_IF_ERROR(ok);
  // `token` is copied here because the result needs it twice; the move has to wait until the next
  // line.
  Comment comment{token, ctx.pair_token(content)};
  return HtmlCommentParts{std::move(token), std::move(comment)};
}

}  // namespace nv::tpl

// The checks that connect the tree builders to the expression-language
// provider, and template expressions ({{ ... }}).
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/nfkc.h"
#include "safe_eval/safe_eval.h"
#include "template_parser/lang_python.h"
#include "template_parser/parser.h"
#include "template_parser/parser_context.h"
#include "template_parser/parser_internal.h"

namespace nv::tpl {

struct ExpressionCheckMemo {
  std::unordered_map<std::string, Result<ParsedExpression, std::string>, NameHash, std::equal_to<>>
      expressions;
  // The limits its answers were checked against (those of the first Python
  // provider that used it).
  std::optional<safe_eval::HostLimits> limits;
};

namespace {

thread_local ExpressionCheckMemo* g_expression_memo = nullptr;

// The bare text's answer for the text `by` spaces further right: offsets
// move by `by`, and so do the columns of names on the first line.
ParsedExpression moved_answer(const ParsedExpression& bare, uint64_t by) {
  ParsedExpression out = bare;
  const auto move = [by](Token& t) {
    t.start_index += by;
    t.end_index += by;
    if (t.line_col.line == 1) t.line_col.column += by;
  };
  for (Token& t : out.used_variables) move(t);
  for (Token& t : out.other_names) move(t);
  return out;
}

}  // namespace

ExpressionCheckMemoScope::ExpressionCheckMemoScope()
    : saved_(g_expression_memo), memo_(new ExpressionCheckMemo) {
  g_expression_memo = memo_;
}

ExpressionCheckMemoScope::~ExpressionCheckMemoScope() {
  g_expression_memo = saved_;
  delete memo_;
}

void move_into_root(Token& t, const Token& piece, const ParserContext& ctx) {
  const bool first_line = t.line_col.line == 1;
  t.start_index = saturating_add(t.start_index, piece.start_index);
  t.end_index = saturating_add(t.end_index, piece.start_index);
  // The provider counts lines as its language does (Python also ends a line
  // at a lone carriage return); the tree's positions follow the root's rule,
  // so a token that lies in the root takes the root's line and column.  The
  // two agree wherever the piece has no lone carriage return.
  if (is_valid_root_range(ctx.root(), t.start_index, t.end_index)) {
    t.line_col = ctx.state->index.at(t.start_index);
    return;
  }
  if (first_line) t.line_col.column = saturating_add(t.line_col.column, piece.line_col.column - 1);
  t.line_col.line = saturating_add(t.line_col.line, piece.line_col.line - 1);
}

namespace {

void move_all(std::vector<Token>& tokens, const Token& piece, const ParserContext& ctx) {
  for (Token& t : tokens) move_into_root(t, piece, ctx);
}

void move_all(std::vector<Comment>& comments, const Token& piece, const ParserContext& ctx) {
  for (Comment& c : comments) {
    move_into_root(c.token, piece, ctx);
    move_into_root(c.value, piece, ctx);
  }
}

}  // namespace

Result<EmbeddedExpression, ParseError> check_embedded_expression(const Token& piece,
                                                                 std::optional<GrammarSpan> span,
                                                                 const ParserContext& ctx) {
  // The thread's shared answers serve the Python providers only; any other
  // provider keeps its answers within the parse.
  // Python providers with the same limits answer the same (their code
  // renderers aside), whichever parse made them.
  const auto* python = dynamic_cast<const PythonLanguage*>(&ctx.language());
  bool shared = false;
  if (g_expression_memo && python) {
    if (!g_expression_memo->limits) g_expression_memo->limits = python->limits();
    shared = *g_expression_memo->limits == python->limits();
  }
  auto& memo = shared ? g_expression_memo->expressions : ctx.state->expressions;
  auto hit = memo.find(std::string_view(piece.content));
  if (hit == memo.end() && python) {
    // The output of a formatter writes `{{x}}` as `{{ x }}`: an answer kept
    // for the bare text serves the padded one.
    if (auto core = safe_eval::space_padded_core(piece.content)) {
      const size_t by = static_cast<size_t>(core->data() - piece.content.data());
      if (auto bare = memo.find(*core); bare != memo.end() && bare->second.ok())
        hit = memo.emplace(piece.content, moved_answer(bare->second.value(), by)).first;
    }
  }
  if (hit == memo.end())
    hit = memo.emplace(piece.content, ctx.language().parse_expression(piece.content)).first;
  const Result<ParsedExpression, std::string>& r = hit->second;
  if (!r) {
    std::string message = "Failed to parse expression: " + r.error();
    if (span) {
      return Err{ctx.error_at(saturating_add(ctx.source_offset, span->start),
                              saturating_add(ctx.source_offset, span->end), std::move(message))};
    }
    return Err{ctx.error_at_token(piece, std::move(message))};
  }
  EmbeddedExpression out{r.value().used_variables, r.value().comments};
  move_all(out.used_variables, piece, ctx);
  move_all(out.comments, piece, ctx);
  return out;
}

Result<EmbeddedExpression, ParseError> check_loop_attribute_expression(const Token& piece,
                                                                       const ParserContext& ctx) {
  auto r = ctx.language().parse_loop_clause_as_expression(piece.content);
  if (!r) return Err{ctx.error_at_token(piece, "Failed to parse expression: " + r.error())};
  EmbeddedExpression out{std::move(r.value().used_variables), std::move(r.value().comments)};
  move_all(out.used_variables, piece, ctx);
  move_all(out.comments, piece, ctx);
  return out;
}

Result<LoopVariables, ParseError> check_for_each_attribute(const Token& piece,
                                                           const ParserContext& ctx) {
  auto r = ctx.language().extract_for_loop_variables(piece.content);
  if (!r) return Err{ctx.error_at_token(piece, "Failed to parse 'each' attribute: " + r.error())};
  LoopVariables out = std::move(r).value();
  move_all(out.loop_variables, piece, ctx);
  std::unordered_set<std::string> names;
  for (const Token& v : out.loop_variables) {
    if (!names.insert(nfkc(v.content)).second) {
      return Err{ctx.error_at_token(
          v, "Cannot define variable '" + v.content +
                 "' more than once in a '<n-for>' clause. Use a distinct name for each loop "
                 "target.")};
    }
  }
  move_all(out.used_variables, piece, ctx);
  return out;
}

Result<Unit, ParseError> check_python_expression(const Token& piece, const ParserContext& ctx) {
  auto r = python_language().parse_expression(piece.content);
  const bool ok = r && r.value().used_variables.size() == 1 &&
                  r.value().used_variables[0].content == piece.content &&
                  r.value().used_variables[0].start_index == 0 &&
                  r.value().used_variables[0].end_index == piece.content.size() &&
                  r.value().other_names.empty() && r.value().comments.empty();
  if (ok) return Unit{};
  return Err{ctx.error_at_token(
      piece, "<n-fill> data bindings require valid Python identifiers, got " + piece.content + ".")};
}

Result<Expr, ParseError> build_template_expression(const ParserContext& ctx,
                                                   const GrammarPair& pair) {
  Token token = ctx.pair_token(pair);
  SplitPairs split;
  if (auto ok = split_comments_into(ctx, pair.inner(), split); !ok) return pass_error(std::move(ok));
  if (split.others.empty())
    return Err{ctx.error_at_pair(pair, "python_expr should contain python_expr")};
  const GrammarPair& value_pair = split.others.front();
  Token value = ctx.pair_token(value_pair);
  auto checked = check_embedded_expression(value, GrammarSpan{value_pair.start(), value_pair.end()}, ctx);
  NV_RETURN_IF_ERROR(checked);
  Expr e;
  e.token = std::move(token);
  e.value = std::move(value);
  e.used_variables = std::move(checked.value().used_variables);
  e.comments = std::move(split.comments);
  for (Comment& c : checked.value().comments) e.comments.push_back(std::move(c));
  return e;
}

}  // namespace nv::tpl

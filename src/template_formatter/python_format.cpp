// Embedded Python through the built-in Python formatter: one expression in
// its wrapper module, proven to keep its syntax tree and comments; and the
// Python-valued attributes of a start tag (loop clauses, data patterns,
// expression values) with the quoting check of their placement.
#include <algorithm>
#include <unordered_map>

#include "base/ascii.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "python_syntax/format_support.h"
#include "python_syntax/pyfmt.h"
#include "safe_eval/safe_eval.h"
#include "template_formatter/python_format.h"
#include "template_formatter/support.h"
#include "template_formatter/test_hooks.h"
#include "template_formatter/walk.h"

namespace nv::tfmt {

namespace {

std::string_view printer_line_ending(std::string_view newline) {
  if (newline == "\r\n") return "\r\n";
  if (newline == "\r") return "\r";
  return "\n";
}

uint32_t python_line_width(uint64_t width) {
  return width >= UINT32_MAX - 2 ? UINT32_MAX : static_cast<uint32_t>(width + 2);
}

bool comments_equal(const std::vector<pysyn::PythonCommentRecord>& a,
                    const std::vector<pysyn::PythonCommentRecord>& b) {
  return a.size() == b.size() && pysyn::python_comments_equal(a, b);
}

// Where a loop wrapper, "(None for " + clause + ..., holds the clause.
pysyn::Range clause_stretch(std::string_view wrapper, size_t clause_size) {
  constexpr size_t kAt = 10;  // "(None for "
  const size_t end = std::min(wrapper.size(), kAt + clause_size);
  return pysyn::Range{static_cast<uint32_t>(std::min(kAt, end)), static_cast<uint32_t>(end)};
}

// The character at [pos] starts a UTF-8 sequence (or is the end).
bool char_boundary(std::string_view s, size_t pos) {
  return pos == s.size() || (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80);
}

// The kept answers' key of one question, written into `key` (whose storage is
// reused: a lookup that finds its answer allocates nothing).
void memo_key(std::string& key, std::string_view text, uint64_t width, std::string_view newline) {
  char head[9];
  for (int i = 0; i < 8; ++i) head[i] = static_cast<char>((width >> (8 * i)) & 0xff);
  head[8] = static_cast<char>(newline.size());
  const size_t n = sizeof head + newline.size() + text.size();
  if (key.capacity() < n) key.reserve(n);
  key.assign(head, sizeof head);
  key.append(newline);
  key.append(text);
}

// One expression formatted for `width`; with `projections`, its read is
// projected there too.
FormatResult<std::string> format_python_expression_uncached(std::string_view expression,
                                                            uint64_t width,
                                                            std::string_view newline,
                                                            const PythonFormatHooks& hooks,
                                                            PythonProjectionMemo* projections,
                                                            bool reformatted = false);

}  // namespace

Result<std::string, std::string> print_python_wrapper(const pysyn::ParsedModule& wrapper,
                                                      const pysyn::FormatOptions& options) {
  // The wrapper is a call of one argument: the expression, which the steps
  // take out of the printed wrapper again.
  const pysyn::Expr* root = wrapper.expression->root;
  const pysyn::Expr* expression = nullptr;
  if (root && root->kind == pysyn::ExprKind::Call && static_cast<const pysyn::Call*>(root)->args.size == 1)
    expression = static_cast<const pysyn::Call*>(root)->args[0].value;
  return pysyn::format_expression_module(wrapper, options, expression);
}

PythonSteps::PythonSteps(const PythonFormatHooks& hooks, PythonProjectionMemo& projections)
    : hooks_(hooks), projections_(projections), keep_(!hooks.any()) {}

// The kept answer of one question, or null.
const std::string* PythonSteps::kept_answer(std::string_view expression, uint64_t width,
                                            std::string_view newline) {
  memo_key(key_, expression, width, newline);
  if (auto it = expressions_.find(std::string_view(key_)); it != expressions_.end())
    return &it->second;
  // The formatted template writes `{{x}}` as `{{ x }}`, so the output's
  // expressions are the input's between spaces: where the spaces cannot
  // change what the steps see, the answer kept for the bare text is the
  // answer.
  if (auto core = safe_eval::space_padded_core(expression)) {
    memo_key(key_, *core, width, newline);
    if (auto it = expressions_.find(std::string_view(key_)); it != expressions_.end())
      return &it->second;
  }
  return nullptr;
}

// Keeps a new answer; returns the kept copy.
const std::string& PythonSteps::keep_answer(std::string_view expression, uint64_t width,
                                            std::string_view newline, std::string answer) {
  memo_key(key_, expression, width, newline);
  return expressions_.emplace(key_, std::move(answer)).first->second;
}

FormatResult<std::string> format_python_expression(std::string_view expression, uint64_t width,
                                                   std::string_view newline) {
  static const PythonFormatHooks kNoHooks;
  return format_python_expression_uncached(expression, width, newline, kNoHooks, nullptr);
}

FormatResult<std::string_view> PythonSteps::expression(std::string_view expression, uint64_t width,
                                                       std::string_view newline, std::string& storage) {
  if (!keep_) {
    auto r = format_python_expression_uncached(expression, width, newline, hooks_, nullptr);
    NV_RETURN_IF_ERROR(r);
    storage = std::move(r.value());
    return std::string_view(storage);
  }
  if (const std::string* kept = kept_answer(expression, width, newline)) return std::string_view(*kept);
  auto r = format_python_expression_uncached(expression, width, newline, hooks_, &projections_);
  NV_RETURN_IF_ERROR(r);
  return std::string_view(keep_answer(expression, width, newline, std::move(r.value())));
}

namespace {

// Whether `text`, read as a template reads an expression (which refuses a
// text that closes a bracket it does not open), has the syntax tree whose
// comparable form is `form` and the comment records `comments`.
bool keeps_tree_and_comments(std::string_view text, const std::string& form,
                             const std::vector<pysyn::PythonCommentRecord>& comments) {
  auto read = pysyn::parse_authored_expression(text);
  if (!read) return false;
  const pysyn::ParsedExpression& tree = *read.value().tree;
  return pysyn::python_format_comparable_form(tree.root, tree.source) == form &&
         comments_equal(comments, pysyn::extract_python_comments(read.value()));
}

// Steps 4 to 10: `expression` through the printed wrapper module.  The
// result is the printed text less the wrapper, dedented (T), or T less one
// enclosing pair of parentheses where that still parses on its own (C);
// `other` is the choice not made, and `plain` the parse of C when chosen.
struct WrapperPrint {
  std::string result;
  std::string other;
  bool has_other = false;
  std::unique_ptr<pysyn::ParsedExpression> plain;
};

FormatResult<WrapperPrint> print_in_wrapper(std::string_view expression, uint64_t width,
                                            std::string_view newline, const PythonFormatHooks& hooks) {
  // 4-5: the wrapper module, a call of `x` with the parenthesised
  // expression as its argument.
  std::string wrapper = "x((";
  wrapper.append(newline);
  wrapper.append(expression);
  wrapper.append(newline);
  wrapper += "))";
  wrapper.append(newline);
  if (hooks.wrapper) hooks.wrapper(wrapper);
  auto module = pysyn::parse_expression_module(wrapper);
  if (!module)
    return Err{verification_error("Python expression wrapper failed to parse: " +
                                  pysyn::describe(module.error()))};

  // 6-7: comment placement, formatting and printing.
  pysyn::FormatOptions options;
  options.line_width = python_line_width(width);
  options.line_ending = printer_line_ending(newline);
  auto printed = print_python_wrapper(module.value(), options);
  if (hooks.provider_error)
    if (auto e = hooks.provider_error()) printed = Err{*e};
  if (!printed) return Err{verification_error("Python provider failed: " + printed.error())};
  std::string& text = printed.value();
  if (hooks.printed) hooks.printed(text);

  // 8: the wrapper must still be there.
  std::string suffix = ")";
  suffix.append(newline);
  if (text.size() < 2 + suffix.size() || text.compare(0, 2, "x(") != 0 ||
      text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
    return Err{verification_error("Python expression provider changed its wrapper structure")};
  std::string_view inner = std::string_view(text).substr(2, text.size() - 2 - suffix.size());

  // 9-10: dedent; drop one enclosing pair of parentheses when the rest
  // still parses on its own.
  WrapperPrint out;
  std::string t(nv::trim_white_space(pysyn::reindent_expression(inner)));
  out.result = t;
  if (t.size() >= 2 && t.front() == '(' && t.back() == ')') {
    std::string c(nv::trim_white_space(pysyn::reindent_expression(std::string_view(t).substr(1, t.size() - 2))));
    out.has_other = true;
    if (auto p = pysyn::parse_expression(c)) {
      out.result = std::move(c);
      out.other = std::move(t);
      out.plain = std::move(p.value());
    } else {
      out.other = std::move(c);
    }
  }
  return out;
}

// Steps 4 to 10 for `expression` without the proofs or hooks: the text the
// printed wrapper gives, or nothing when the wrapper does not parse or print.
std::optional<std::string> printed_expression(std::string_view expression, uint64_t width) {
  auto printed = print_in_wrapper(expression, width, "\n", PythonFormatHooks{});
  if (!printed) return std::nullopt;
  return std::move(printed.value().result);
}

// `text` (line feeds only, trimmed) with the indentation of its closing
// line taken off every line after the first, which must all have it: the
// text as the formatter printed it, wherever a template has put its lines
// since.  Nothing when a line lacks that indentation or is blank.
std::optional<std::string> unindented_from_closing_line(std::string_view text) {
  const size_t last = text.rfind('\n');
  if (last == std::string_view::npos) return std::nullopt;
  const size_t k = text.size() - last - 2;  // the closing line: k spaces and ")"
  std::string out(text.substr(0, text.find('\n')));
  size_t at = out.size();
  while (at < text.size()) {
    const size_t next = std::min(text.find('\n', at + 1), text.size());
    std::string_view line = text.substr(at + 1, next - at - 1);
    if (line.size() <= k || line.find_first_not_of(' ') < k) return std::nullopt;
    out += '\n';
    out.append(line.substr(k));
    at = next;
  }
  return out;
}

// A tuple or generator written without brackets of its own that breaks
// comes back in parentheses, `(`, its items one level in, `)`: read again,
// those parentheses are its own and put it one level deeper in the wrapper,
// where its items may no longer fit the lines they had.  Such a text keeps
// the layout it came back with.  The text kept: `text` as the formatter
// printed it (unindented_from_closing_line), when it is a tuple or
// generator in parentheses of its own, nothing but a line break follows the
// opening one and comes before the closing one, no token spans lines, and
// the text between them, formatted as the bare tuple or generator it holds,
// comes back as that same text; otherwise nothing.  (Only a text already
// laid out that way passes, so a tuple written in parentheses is laid out
// as any bracketed text is.)
std::optional<std::string> bare_layout_kept(std::string_view text, const pysyn::ParsedExpression& read,
                                            uint64_t width) {
  const pysyn::Expr* root = read.root;
  if (!root || root->range.start < pysyn::kWrapPrefix || root->parens != 1) return std::nullopt;
  if (root->kind == pysyn::ExprKind::Tuple) {
    if (!static_cast<const pysyn::Tuple*>(root)->parenthesized) return std::nullopt;
  } else if (root->kind == pysyn::ExprKind::GeneratorExp) {
    if (!static_cast<const pysyn::Comp*>(root)->parenthesized) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // (A string's lines are its value: the template does not move them as it
  // moves the code's.)
  using pysyn::TokenKind;
  int inside_string = 0;  // f- and t-strings open
  for (const pysyn::Token& t : read.tokens) {
    if (t.kind == TokenKind::FStringStart || t.kind == TokenKind::TStringStart) ++inside_string;
    else if ((t.kind == TokenKind::FStringEnd || t.kind == TokenKind::TStringEnd) && inside_string > 0) --inside_string;
    const bool breaks = read.source.substr(t.range.start, t.range.end - t.range.start).find_first_of("\r\n") !=
                        std::string_view::npos;
    if (breaks && (inside_string > 0 || t.kind == TokenKind::String)) return std::nullopt;
  }
  const std::string trimmed(nv::trim_white_space(pysyn::reindent_expression(text)));
  if (trimmed.size() < 4 || trimmed.compare(0, 2, "(\n") != 0 || trimmed.back() != ')') return std::nullopt;
  auto n = unindented_from_closing_line(trimmed);
  if (!n || n->compare(n->size() - 2, 2, "\n)") != 0) return std::nullopt;
  auto again = printed_expression(std::string_view(*n).substr(1, n->size() - 2), width);
  if (!again || *again != *n) return std::nullopt;
  return n;
}

FormatResult<std::string> format_python_expression_uncached(std::string_view expression,
                                                            uint64_t width,
                                                            std::string_view newline,
                                                            const PythonFormatHooks& hooks,
                                                            PythonProjectionMemo* projections,
                                                            bool reformatted) {
  // 1-3: the expression as the template parser reads it (text like `a)(b`,
  // which reads as an expression only inside the parentheses it is read
  // in, is refused), its comments, and the suppression test.
  auto parsed = pysyn::parse_authored_expression(expression);
  if (!parsed)
    return Err{verification_error(
        "Nuvio accepted a Python expression that the formatter provider rejected: " +
        pysyn::describe(parsed.error()))};
  const pysyn::AuthoredExpression& in = parsed.value();
  const std::vector<pysyn::PythonCommentRecord> in_comments = pysyn::extract_python_comments(in);
  // The contract projection reads the text as step 1 did: it is made from
  // this read.
  if (projections && projections->entries.find(expression) == projections->entries.end())
    projections->entries.emplace(std::string(expression),
                                 PythonProjectionMemo::Entry{pysyn::project_authored_expression(in, in_comments), {}, false});
  if (pysyn::python_suppression_kind(in.tree->source, in.tree->tokens, in.first, in.last))
    return std::string(expression);

  std::string result;
  std::string other;  // the choice not made: T for a chosen C, C for a kept T
  bool has_other = false;
  std::unique_ptr<pysyn::ParsedExpression> plain;  // the parse of C, when chosen
  // A tuple or generator that came back in parentheses of its own keeps
  // the layout it came back with (bare_layout_kept): nothing to print.
  if (auto kept = bare_layout_kept(expression, *in.tree, width)) {
    result = std::move(*kept);
  } else {
    auto printed = print_in_wrapper(expression, width, newline, hooks);
    NV_RETURN_IF_ERROR(printed);
    WrapperPrint& w = printed.value();
    result = std::move(w.result);
    other = std::move(w.other);
    has_other = w.has_other;
    plain = std::move(w.plain);
  }
  // The input's own text, trimmed: the same tokens, so the same tree and
  // comments; nothing to prove.
  if (result == nv::trim_white_space(expression)) return result;

  // 11-13: the proofs.  A chosen C has been parsed already; read on its own
  // or inside the reading parentheses it is the same expression.
  std::unique_ptr<pysyn::ParsedExpression> tree;
  size_t first = 0, last = 0;
  if (plain) {
    tree = std::move(plain);
    last = tree->tokens.size();
  } else {
    auto again = pysyn::parse_authored_expression(result);
    if (!again)
      return Err{verification_error("Python expression provider returned invalid syntax: " +
                                    pysyn::describe(again.error()))};
    first = again.value().first;
    last = again.value().last;
    tree = std::move(again.value().tree);
  }
  const std::string in_form = pysyn::python_format_comparable_form(in.tree->root, in.tree->source);
  if (in_form != pysyn::python_format_comparable_form(tree->root, tree->source))
    return Err{verification_error("Python expression provider changed the expression syntax tree")};
  if (!comments_equal(in_comments, pysyn::extract_python_comments(tree->source, tree->tokens, first, last))) {
    // The enclosing parentheses of the printed wrapper belong to the
    // expression only when it was written with them: a comment at either
    // end of the expression keeps its neighbours with the other choice.
    // (C is then read as every expression of a template is, inside
    // parentheses.)
    if (!has_other || !keeps_tree_and_comments(other, in_form, in_comments))
      return Err{verification_error("Python expression provider changed Python comments")};
    result = std::move(other);
  }
  // A tuple or generator written without brackets of its own comes back in
  // parentheses that are its own: read again, it sits one level deeper in
  // the wrapper.  Its layout is the one that such a bracketed text gets, so
  // that formatting the result again changes nothing.
  const pysyn::Expr* root = in.tree->root;
  // When that text, read again, keeps the layout it has (bare_layout_kept),
  // it is the result as it is: the items stay on the lines they were given
  // one level less deep.
  if (!reformatted && !result.empty() && result.front() == '(' && root->range.start < pysyn::kWrapPrefix &&
      (root->kind == pysyn::ExprKind::Tuple || root->kind == pysyn::ExprKind::GeneratorExp)) {
    if (auto again = pysyn::parse_authored_expression(result))
      if (bare_layout_kept(result, *again.value().tree, width)) return result;
    return format_python_expression_uncached(result, width, newline, hooks, projections, true);
  }
  return result;
}

uint64_t attribute_width(uint64_t column, std::string_view name) {
  const uint64_t used = column + 5 + count_chars(name);
  return used >= 100 ? 0 : 100 - used;
}

}  // namespace

bool value_fits_quoting(std::string_view text, const std::optional<char32_t>& quote) {
  if (quote) {
    for (char c : text)
      if (static_cast<char32_t>(static_cast<unsigned char>(c)) == *quote) return false;
    return true;
  }
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp = decode_utf8(text, i);
    if (is_white_space(cp) || cp == '/' || cp == '=' || cp == '>') return false;
  }
  return true;
}

namespace {

// For each line feed of a loop clause (line feeds only), whether the line
// after it begins inside a value.  The clause is read where it stands, as
// the `for` part of a generator: on its own, a clause such as `x in not y`
// or `x in xs if c` is no expression, and its tokens alone show neither a
// t-string's fields nor an f-string's fields written with `=` as values.
// (The generator adds no line feed before the clause's own.)
std::vector<bool> clause_line_feeds_inside_literals(std::string_view clause) {
  std::string generator = "(None for ";
  generator.append(clause);
  generator += "\n)";
  std::vector<bool> in_literal = pysyn::line_feeds_inside_literals(generator);
  in_literal.pop_back();  // the generator's own line feed
  return in_literal;
}

// Appends the edit that writes `text` into the value: continuation lines
// at column + 2 (those that begin inside a value as they are), joined
// with the template's newline.
void place_value(std::string_view text, const tpl::HtmlAttr& attr, uint64_t column,
                 std::string_view newline, uint64_t offset, bool loop_clause,
                 std::vector<TextEdit>& edits) {
  if (!contains_line_break(text)) {  // one line: written as it is
    edits.push_back(TextEdit{std::string(text), attr.inner_value->start_index + offset,
                             attr.inner_value->end_index + offset});
    return;
  }
  std::string norm = normalize_newlines(text);
  std::string out;
  if (loop_clause)
    append_python_lines(out, norm, column + 2, newline, false, clause_line_feeds_inside_literals(norm));
  else
    append_python_lines(out, norm, column + 2, newline, false);
  edits.push_back(TextEdit{std::move(out), attr.inner_value->start_index + offset,
                           attr.inner_value->end_index + offset});
}

}  // namespace

FormatResult<std::optional<std::string>> PythonSteps::loop_clause(std::string_view clause, uint64_t width,
                                                                  std::string_view newline) {
  if (!keep_) return format_loop_clause(clause, width, newline);
  memo_key(key_, clause, width, newline);
  if (auto it = clauses_.find(std::string_view(key_)); it != clauses_.end()) return it->second;
  std::string key = key_;
  auto r = format_loop_clause(clause, width, newline);
  if (r) clauses_.emplace(std::move(key), r.value());
  return r;
}

FormatResult<std::optional<std::string>> PythonSteps::format_loop_clause(std::string_view clause,
                                                                         uint64_t width,
                                                                         std::string_view newline) {
  std::string wrapper = "(None for ";
  wrapper.append(clause);
  wrapper.append(newline);
  wrapper += ")";
  if (hooks_.loop_wrapper) hooks_.loop_wrapper(wrapper);
  // The clause, after "(None for ", is sealed in the generator's parentheses.
  auto parsed = pysyn::parse_authored_expression(wrapper, clause_stretch(wrapper, clause.size()));
  if (parsed && pysyn::python_suppression_kind(parsed.value().tree->source, parsed.value().tree->tokens,
                                               parsed.value().first, parsed.value().last))
    return std::optional<std::string>{};
  if (!parsed)
    return Err{verification_error("Nuvio accepted a n-for clause that the formatter provider rejected: " +
                                  pysyn::describe(parsed.error()))};
  const std::vector<pysyn::PythonCommentRecord> comments = pysyn::extract_python_comments(parsed.value());
  std::string storage;
  auto formatted = expression(wrapper, width, newline, storage);
  NV_RETURN_IF_ERROR(formatted);
  std::string f(formatted.value());
  if (hooks_.loop_formatted) hooks_.loop_formatted(f);
  auto fparsed = pysyn::parse_authored_expression(f);
  if (!fparsed)
    return Err{verification_error("Python expression provider returned an invalid n-for wrapper: " +
                                  pysyn::describe(fparsed.error()))};
  const pysyn::AuthoredExpression& fe = fparsed.value();
  const pysyn::Token* for_tok = nullptr;
  const pysyn::Token* close = nullptr;
  for (size_t i = fe.first; i < fe.last; ++i) {
    const pysyn::Token& t = fe.tree->tokens[i];
    if (!for_tok && t.kind == pysyn::TokenKind::Name && fe.tree->text(t.range) == "for") for_tok = &t;
    if (t.kind == pysyn::TokenKind::Op && t.op == pysyn::Op::Rpar) close = &t;
  }
  if (!for_tok) return Err{verification_error("Python provider removed the n-for keyword")};
  if (!close) return Err{verification_error("Python provider removed the n-for close")};
  // Token ranges count from the authored wrapper's prefix.
  const uint64_t from = for_tok->range.end - pysyn::kWrapPrefix;
  const uint64_t to = close->range.start - pysyn::kWrapPrefix;
  if (from > to || to > f.size() || !char_boundary(f, from) || !char_boundary(f, to))
    return Err{verification_error("Python provider returned invalid n-for token ranges")};
  std::string_view cut = std::string_view(f).substr(from, to - from);
  std::string_view trimmed = nv::trim_white_space(cut);
  std::string new_clause(trimmed);
  // A comment that starts the clause on a line of its own keeps that line:
  // the clause then starts with the line break before it.
  if (!trimmed.empty() && trimmed.front() == '#') {
    const size_t lead = static_cast<size_t>(trimmed.data() - cut.data());
    const size_t nl = cut.substr(0, lead).rfind('\n');
    if (nl != std::string_view::npos)
      new_clause = "\n" + std::string(cut.substr(nl + 1, lead + trimmed.size() - nl - 1));
  }
  std::string check = "(None for " + new_clause + "\n)";
  auto checked = pysyn::parse_authored_expression(check, clause_stretch(check, new_clause.size()));
  if (!checked)
    return Err{verification_error("Python expression provider returned an invalid n-for clause: " +
                                  pysyn::describe(checked.error()))};
  if (pysyn::python_format_comparable_form(parsed.value().tree->root, parsed.value().tree->source) !=
      pysyn::python_format_comparable_form(checked.value().tree->root, checked.value().tree->source))
    return Err{verification_error("Python expression provider changed the n-for syntax tree")};
  if (!comments_equal(comments, pysyn::extract_python_comments(checked.value())))
    return Err{verification_error("Python expression provider changed n-for comments")};
  return std::optional<std::string>{std::move(new_clause)};
}

namespace {

// The data pattern of an `n-fill`, rebuilt in canonical form.
std::string format_data_pattern(const tpl::FillDataPattern& p, uint64_t width) {
  if (p.whole) return p.whole->content.str();
  std::vector<std::string> entries;
  for (const tpl::FillDataField& f : p.fields)
    entries.push_back(f.source.content == f.target.content ? f.source.content.str()
                                                           : f.source.content + " as " + f.target.content);
  if (p.rest) entries.push_back("**" + p.rest->content);
  std::string one = "{";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) one += ", ";
    one += entries[i];
  }
  one += "}";
  if (count_chars(one) <= width) return one;
  std::string multi = "{\n  ";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) multi += ",\n  ";
    multi += entries[i];
  }
  multi += ",\n}";
  return multi;
}

}  // namespace

FormatStatus format_python_attributes(PassState& pass, uint64_t offset, const tpl::HtmlStartTag& tag,
                                      uint64_t column, uint64_t width_lead,
                                      std::vector<TextEdit>& text_edits) {
  const bool tag_for = ascii_iequals(tag.name.content, "n-for");
  const bool tag_fill = ascii_iequals(tag.name.content, "n-fill");
  const std::string_view newline = pass.newline;
  for (const tpl::HtmlAttr& attr : tag.attrs) {
    if (!attr.inner_value) continue;
    const std::string_view key = attr.key.content;
    const bool loop = ascii_iequals(key, "n-for") || (tag_for && ascii_iequals(key, "each"));
    const bool fill = !loop && tag_fill && ascii_iequals(key, "data");
    const bool expression =
        !loop && !fill && (attr.kind == tpl::HtmlAttrKind::Expression || ascii_iequals(key, "#n-key"));
    if (!loop && !fill && !expression) continue;  // a value no Python formatting touches
    const uint64_t vs = attr.inner_value->start_index + offset;
    const uint64_t ve = attr.inner_value->end_index + offset;
    if (pass.protected_index.overlaps(vs, ve)) continue;
    const uint64_t width = attribute_width(width_lead, key);
    std::string storage;
    std::string_view value;
    if (loop) {
      auto clause = pass.call.python.loop_clause(attr.inner_value->content, width, newline);
      NV_RETURN_IF_ERROR(clause);
      if (!clause.value()) continue;
      storage = std::move(*clause.value());
      value = storage;
    } else if (fill) {
      if (!attr.fill_data_pattern) continue;
      storage = format_data_pattern(*attr.fill_data_pattern, width);
      value = storage;
    } else {
      if (expression_has_suppression_comment(attr.inner_value->content)) continue;
      auto formatted = pass.call.python.expression(attr.inner_value->content, width, newline, storage);
      NV_RETURN_IF_ERROR(formatted);
      value = formatted.value();
    }
    if (!value_fits_quoting(value, attr.quote_char)) continue;
    place_value(value, attr, column, newline, offset, loop, text_edits);
  }
  return Unit{};
}

}  // namespace nv::tfmt

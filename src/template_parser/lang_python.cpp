// The Python expression provider.
#include "template_parser/lang_python.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "base/nfkc.h"
#include "python_syntax/ast.h"
#include "safe_eval/safe_eval.h"

namespace nv::tpl {
namespace {

constexpr size_t kLoopPrefix = 10;  // "(None for "

Token from_sandbox(safe_eval::Token&& t) {
  Token out;
  out.content = std::move(t.content);
  out.start_index = t.start_index;
  out.end_index = t.end_index;
  out.line_col = {t.line, t.column};
  return out;
}

// `line_column_at` for queries that mostly come in increasing order: a cursor
// that only walks forward (and restarts when asked for an earlier offset), so
// mapping every token of a clause is linear in the clause's length.
class ColumnCursor {
 public:
  explicit ColumnCursor(std::string_view text) : text_(text) {}

  LineCol at(size_t offset) {
    const size_t p = offset < text_.size() ? offset : text_.size();
    if (p < pos_) {
      pos_ = 0;
      line_ = 1;
      line_start_ = 0;
    }
    for (; pos_ < p; ++pos_) {
      if (text_[pos_] == '\n') {
        ++line_;
        line_start_ = pos_ + 1;
      }
    }
    if (!is_char_boundary(text_, line_start_) || !is_char_boundary(text_, p)) return {line_, 1};
    // Columns restart at every line; count from the line's start, or from
    // the last counted point on the same line.
    if (count_line_ != line_ || count_pos_ > p) {
      count_line_ = line_;
      count_pos_ = line_start_;
      count_ = 0;
    }
    count_ += count_chars(text_.substr(count_pos_, p - count_pos_));
    count_pos_ = p;
    return {line_, 1 + count_};
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  uint64_t line_ = 1;
  size_t line_start_ = 0;
  uint64_t count_line_ = 0;
  size_t count_pos_ = 0;
  uint64_t count_ = 0;
};

std::string kind_text(const pysyn::Expr* e) {
  return std::to_string(static_cast<unsigned>(e->kind)) + " (" + pysyn::expr_kind_name(e->kind) +
         ")";
}

// Calls `on_name` for each name a loop target binds, left to right (a
// starred item binds its value's); the walk keeps its own stack.  Returns
// the first part that is neither a name nor a tuple, or null.
template <class OnName>
const pysyn::Expr* for_each_target_name(const pysyn::Expr* target, OnName on_name) {
  std::vector<const pysyn::Expr*> stack{target};
  while (!stack.empty()) {
    const pysyn::Expr* t = stack.back();
    stack.pop_back();
    while (t->kind == pysyn::ExprKind::Starred) t = static_cast<const pysyn::Starred*>(t)->value;
    if (t->kind == pysyn::ExprKind::Name) {
      on_name(static_cast<const pysyn::Name*>(t));
      continue;
    }
    if (t->kind == pysyn::ExprKind::Tuple) {
      const auto& elts = static_cast<const pysyn::Tuple*>(t)->elts;
      for (uint32_t i = elts.size; i > 0; --i) stack.push_back(elts[i - 1]);
      continue;
    }
    return t;
  }
  return nullptr;
}

// The names a loop target binds, as tokens of the template's text.
Result<Unit, std::string> collect_for_target_names(const pysyn::Expr* target,
                                                   std::string_view wrapped, ColumnCursor& cols,
                                                   std::vector<Token>& out) {
  const pysyn::Expr* other = for_each_target_name(target, [&](const pysyn::Name* name) {
    const pysyn::Range r = name->range;
    Token tok;
    tok.content = std::string(wrapped.substr(r.start, r.end - r.start));
    tok.start_index = r.start > kLoopPrefix ? r.start - kLoopPrefix : 0;
    tok.end_index = r.end > kLoopPrefix ? r.end - kLoopPrefix : 0;
    tok.line_col = cols.at(tok.start_index);
    out.push_back(std::move(tok));
  });
  if (other) {
    return Err{std::string(
                   "Invalid expression type in loop variable: expected variable name, tuple, or "
                   "starred expression, but found: ") +
               kind_text(other)};
  }
  return Unit{};
}

// A host evaluates a loop clause as the list comprehension
// `[(names,) for CLAUSE\n]`, which safe_eval rewrites whole: the names as
// the template compiler hands them to it (normalised, each once), the
// clause on a line of its own so that a comment may end it.  `clause_at` is
// where the clause begins in it.
struct HostComprehension {
  std::string text;
  size_t clause_at = 0;
};
HostComprehension host_comprehension(std::string_view each, const std::vector<Token>& names) {
  HostComprehension out;
  out.text = "[(";
  std::unordered_set<std::string> seen;
  for (const Token& t : names) {
    std::string name = nfkc(t.content);
    if (!seen.insert(name).second) continue;
    out.text += name;
    out.text += ", ";
  }
  if (out.text.size() > 2) out.text.resize(out.text.size() - 2);
  out.text += ",) for ";
  out.clause_at = out.text.size();
  out.text.append(each);
  out.text += "\n]";
  return out;
}

// The clause is refused where the host's comprehension is: what safe_eval
// refuses in that text, with its targets bound as the host binds them
// (starred items too), is refused here with the same message, its byte
// ranges those of the clause.
Result<Unit, std::string> check_in_host(std::string_view each, const std::vector<Token>& names,
                                        const safe_eval::HostLimits& limits) {
  const HostComprehension host = host_comprehension(each, names);
  safe_eval::Surroundings around;
  around.host_comprehension = true;
  around.quoted = safe_eval::MessageFrame{each, -static_cast<int64_t>(host.clause_at)};
  auto r = safe_eval::analyze_expression(host.text, limits, around);
  if (!r) return Err{std::move(r.error())};
  return Unit{};
}

// Each iterable and condition is read for its names as that part of the
// host's comprehension: inside it the names of the clause's targets are
// bound in every part but the first iterable, every part but the first
// iterable is one comprehension deeper, and an assignment expression in an
// iterable is refused.  The host's text is checked whole, its nesting with
// it, so a part's own is not measured.
enum class LoopPart { FirstIterable, LaterIterable, Condition };
safe_eval::Surroundings loop_part_surroundings(
    LoopPart part, const std::unordered_set<std::string_view>& target_names) {
  safe_eval::Surroundings around;
  around.comprehension_iterable = part != LoopPart::Condition;
  around.measure_nesting = false;
  if (part != LoopPart::FirstIterable) {
    around.comprehensions = 1;
    around.bound_names = &target_names;
  }
  return around;
}
constexpr std::string_view kTooManyLoopClauses =
    "Parse error: comprehension is too deeply nested: each 'for' clause is one level deeper, and a "
    "loop clause nests at most 999 levels deep, leaving one to the comprehension that evaluates it";
static_assert(pysyn::kMaxTreeDepth == 1000);

// The names one iterable or condition reads, less those in `bound`, moved
// from the wrapped text into the `each` text.
Result<Unit, std::string> map_for_variable_ranges(const pysyn::Expr* node, std::string_view wrapped,
                                                  std::string_view each,
                                                  const std::unordered_set<std::string>& bound,
                                                  safe_eval::Surroundings around,
                                                  const safe_eval::HostLimits& limits,
                                                  ColumnCursor& cols, std::vector<Token>& out) {
  const size_t s = node->range.start;
  const size_t e = node->range.end;
  if (s < kLoopPrefix || e > wrapped.size() || s > e)
    return Err{std::string("Internal error while mapping for-loop variable ranges.")};
  // A message's ranges are those of the clause, which the part lies in.
  around.quoted = safe_eval::MessageFrame{each, static_cast<int64_t>(s - kLoopPrefix)};
  auto parsed = safe_eval::analyze_expression(wrapped.substr(s, e - s), limits, around);
  NV_RETURN_IF_ERROR(parsed);
  for (safe_eval::Token& t : parsed.value().used_variables) {
    if (bound.count(t.content)) continue;
    Token moved;
    moved.content = std::move(t.content);
    moved.start_index = (s - kLoopPrefix) + t.start_index;
    moved.end_index = (s - kLoopPrefix) + t.end_index;
    moved.line_col = cols.at(moved.start_index);
    out.push_back(std::move(moved));
  }
  return Unit{};
}

// The names a target binds as the sandbox reads them (normalised), for the
// parts of the host's comprehension that see them.
void collect_bound_names(const pysyn::Expr* target, std::unordered_set<std::string_view>& out) {
  // The targets were read by collect_for_target_names already: nothing else is left in them.
  for_each_target_name(target, [&](const pysyn::Name* name) { out.insert(name->id.name); });
}

ParsedExpression from_analysis(safe_eval::ExpressionAnalysis&& r) {
  ParsedExpression out;
  out.used_variables.reserve(r.used_variables.size());
  for (safe_eval::Token& t : r.used_variables) out.used_variables.push_back(from_sandbox(std::move(t)));
  out.comments.reserve(r.comments.size());
  for (safe_eval::Comment& c : r.comments)
    out.comments.push_back(Comment{from_sandbox(std::move(c.token)), from_sandbox(std::move(c.value))});
  return out;
}

}  // namespace

Result<ParsedExpression, std::string> PythonLanguage::parse_expression(
    std::string_view text) const {
  // Only the names and comments are kept, so the sandbox runs its checks
  // without building the rewritten tree.
  auto r = safe_eval::analyze_expression(text, limits_);
  NV_RETURN_IF_ERROR(r);
  return from_analysis(std::move(r).value());
}

Result<ParsedExpression, std::string> PythonLanguage::parse_loop_clause_as_expression(
    std::string_view text) const {
  // Read as an expression, a clause of several `for`s is a generator whose
  // clauses are the loop's later ones, with the targets the host binds.
  safe_eval::Surroundings around;
  around.measure_nesting = false;
  around.host_comprehension = true;
  auto r = safe_eval::analyze_expression(text, limits_, around);
  NV_RETURN_IF_ERROR(r);
  return from_analysis(std::move(r).value());
}

Result<LoopVariables, std::string> PythonLanguage::extract_for_loop_variables(
    std::string_view each) const {
  std::string wrapped;
  wrapped.reserve(each.size() + kLoopPrefix + 2);
  wrapped += "(None for ";
  wrapped.append(each);
  wrapped += "\n)";
  auto parsed = safe_eval::parse_python_expression(wrapped, each, kLoopPrefix);
  NV_RETURN_IF_ERROR(parsed);
  const pysyn::ParsedExpression& tree = *parsed.value();
  const std::string_view w(tree.source);
  // A clause that closes the generator's parenthesis itself (`x in xs) or
  // (y`) reads as some other expression, never as the generator: it is
  // refused here, so the clause needs no sealing in its wrapping.
  if (!tree.root || tree.root->kind != pysyn::ExprKind::GeneratorExp) {
    return Err{std::string(
        "Tag '<n-for>' 'each' attribute must be a comprehension expression (e.g., 'target in "
        "iterable' or 'x in range(3) for y in range(2) if x > y').")};
  }
  const auto* gen = static_cast<const pysyn::Comp*>(tree.root);
  if (gen->depth >= pysyn::kMaxTreeDepth) return Err{std::string(kTooManyLoopClauses)};
  // The clause is checked as a whole: the sandbox refuses asynchronous
  // comprehensions, and so does a loop clause.
  for (const pysyn::Comprehension& g : gen->generators) {
    if (g.is_async)
      return Err{std::string(
          "Validation Error: Async comprehensions are not allowed for security reasons")};
  }

  LoopVariables out;
  ColumnCursor cols(each);
  std::vector<size_t> clause_ends;  // end of each clause's names in loop_variables
  for (const pysyn::Comprehension& g : gen->generators) {
    const size_t before = out.loop_variables.size();
    auto r = collect_for_target_names(g.target, w, cols, out.loop_variables);
    NV_RETURN_IF_ERROR(r);
    if (out.loop_variables.size() == before) {
      return Err{std::string(
          "Tag '<n-for>' 'each' attribute: each 'for ... in ...' clause must have at least one "
          "loop variable.")};
    }
    clause_ends.push_back(out.loop_variables.size());
  }

  std::unordered_set<std::string_view> target_names;  // every clause's, for the host's comprehension
  for (const pysyn::Comprehension& g : gen->generators) collect_bound_names(g.target, target_names);
  std::unordered_set<std::string> bound;
  size_t name_index = 0;
  size_t clause = 0;
  for (const pysyn::Comprehension& g : gen->generators) {
    const LoopPart part = clause == 0 ? LoopPart::FirstIterable : LoopPart::LaterIterable;
    auto r = map_for_variable_ranges(g.iter, w, each, bound, loop_part_surroundings(part, target_names),
                                     limits_, cols, out.used_variables);
    NV_RETURN_IF_ERROR(r);
    for (; name_index < clause_ends[clause]; ++name_index)
      bound.insert(out.loop_variables[name_index].content.str());
    for (const pysyn::Expr* cond : g.ifs) {
      auto c = map_for_variable_ranges(cond, w, each, bound,
                                       loop_part_surroundings(LoopPart::Condition, target_names),
                                       limits_, cols, out.used_variables);
      NV_RETURN_IF_ERROR(c);
    }
    ++clause;
  }
  // What no part refuses alone (a target the host cannot bind, the nesting
  // of the whole comprehension) is refused as the host's text is.
  auto in_host = check_in_host(each, out.loop_variables, limits_);
  NV_RETURN_IF_ERROR(in_host);
  return out;
}

Result<std::string, std::string> PythonLanguage::generate_code(CodeValueList&& values) const {
  if (!renderer_) return Err{std::string(kNoPythonRenderer)};
  return renderer_(std::move(values));
}

}  // namespace nv::tpl

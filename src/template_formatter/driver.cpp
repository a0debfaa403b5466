// The format driver: the pass loop, and the verification that the result
// changed nothing but layout before it is returned.
#include <algorithm>
#include <memory>
#include <optional>

#include "template_formatter/format_call.h"
#include "template_formatter/formatter.h"
#include "template_formatter/projection.h"
#include "template_formatter/support.h"
#include "template_formatter/walk.h"
#include "template_parser/parser.h"

namespace nv::tfmt {

std::shared_ptr<const ParseResult> ParseMemo::get(std::string_view text,
                                                  const tpl::ParseOptions& options) {
  for (const Entry& e : entries_)
    if (e.text.size() == text.size() && e.text == text && e.options == options) return e.tree;
  auto tree = std::make_shared<const ParseResult>(reparse_template(text, options));
  if (entries_.size() < kCapacity) entries_.push_back(Entry{std::string(text), options, tree});
  return tree;
}

void ParseMemo::forget(std::string_view text) {
  std::erase_if(entries_, [&](const Entry& e) { return e.text == text; });
}

FormatCall::FormatCall(TestHooks h)
    : hooks(std::move(h)), python(hooks.python, projections.python), walk_scratch_(make_walk_scratch()) {}

namespace {

tpl::ParseOptions local_options(std::vector<tpl::ForeignSpan> spans) {
  tpl::ParseOptions o;
  o.foreign_spans = std::move(spans);
  return o;
}

// The plan of a run's last pass (the one whose application changed
// nothing), with the spans it was made for.
struct LastPass {
  EditPlan plan;
  std::vector<tpl::ForeignSpan> spans;
};

// The pass loop from `text`.  With `seed`, the loop starts from that plan of
// `text` (made by format_pass over the tree of `text` and `local`) instead
// of making it again; the run's `plan` is then left empty.  With `last`, the
// plan of the last pass is handed out.  With `release_start`, the tree of
// `text` leaves the memo once the first application has moved away from
// `text` (before the next text is parsed).
FormatResult<FormatRun> run_passes(FormatCall& call, std::string_view text, const tpl::ParseOptions& local,
                                   const EditPlan* seed = nullptr, LastPass* last = nullptr,
                                   bool release_start = false) {
  ParseMemo& memo = call.parses;
  FormatRun run;
  if (!seed) {
    const auto tree_holder = memo.get(text, local);
    const ParseResult& tree = *tree_holder;
    if (!tree) return Err{from_parse_error(tree.error())};
    auto first = format_pass(call, text, tree.value(), local.foreign_spans);
    NV_RETURN_IF_ERROR(first);
    run.plan = std::move(first.value());
  }
  const EditPlan& first_plan = seed ? *seed : run.plan;
  const uint64_t limit =
      first_plan.start_tags.size() + first_plan.line_breaks.size() + first_plan.text_edits.size() + 2;

  // Every pass reparses the whole text, so the bytes all passes produce are
  // bounded, so that no input makes the loop quadratic.  The bound follows
  // the size of the layout, not of the input: eight passes over the largest
  // text of the run (the input, or a pass's output: deep nesting indented by
  // its depth makes the output many times the input, which the size budget
  // of an application allows for), and 8 MiB.  A layout converges in a few
  // passes (within a pass, what a decision moves on its line is known before
  // the next decision is made), so this refuses only a layout that keeps
  // changing.
  uint64_t largest = text.size();
  auto work_budget = [&] { return 8 * largest + (8u << 20); };
  uint64_t produced = 0;
  // The first pass's plan is applied where the run keeps it; later plans
  // are the loop's own.
  EditPlan later;
  const EditPlan* plan = &first_plan;
  std::string current(text);
  std::vector<tpl::ForeignSpan> spans = local.foreign_spans;
  for (uint64_t c = 0;; ++c) {
    const std::string_view newline = detect_newline(current);
    auto applied = apply_edit_plan(current, *plan, newline, spans);
    NV_RETURN_IF_ERROR(applied);
    AppliedPlan& next = applied.value();
    call.after_apply(next.text);
    if (next.text == current) {
      if (last) {
        // (Two statements: a conditional of `std::move(later)` and
        // `*plan` is a const prvalue, which would be copy-assigned.)
        if (plan == &later) last->plan = std::move(later);
        else last->plan = *plan;
        last->spans = std::move(spans);
      }
      run.text = std::move(next.text);
      run.options = local_options(std::move(next.foreign_spans));
      return run;
    }
    if (c == 0 && release_start) memo.forget(text);
    produced += next.text.size();
    largest = std::max<uint64_t>(largest, next.text.size());
    if (produced > work_budget())
      return Err{verification_error("formatter did not converge within its work budget after " +
                                    std::to_string(c + 1) + " passes")};
    const tpl::ParseOptions opts = local_options(next.foreign_spans);
    const auto reparsed_holder = memo.get(next.text, opts);
    const ParseResult& reparsed = *reparsed_holder;
    if (!reparsed)
      return Err{verification_error("an intermediate formatter pass did not reparse: " +
                                    parse_failure_text(reparsed.error()))};
    auto p = format_pass(call, next.text, reparsed.value(), next.foreign_spans, plan->start_tags.size());
    if (!p)
      return Err{verification_error("an intermediate formatter pass failed source validation: " +
                                    p.error().message)};
    later = std::move(p.value());
    plan = &later;
    current = std::move(next.text);
    spans = std::move(next.foreign_spans);
    if (c + 1 >= limit)
      return Err{verification_error("formatter did not converge after " + std::to_string(limit) +
                                    " passes")};
  }
}

// The (kind, text) pairs of the plan's template and HTML comments, sorted.
std::vector<std::pair<CommentKind, std::string>> canonical_comment_inventory(const EditPlan& plan) {
  std::vector<std::pair<CommentKind, std::string>> out;
  for (const auto& [key, entry] : plan.comment_inventory)
    if (entry.kind != CommentKind::Python) out.emplace_back(entry.kind, entry.text);
  std::sort(out.begin(), out.end());
  return out;
}

FormatResult<std::vector<std::string>> protected_range_texts(
    const std::vector<ProtectedRange>& ranges, std::string_view text) {
  std::vector<std::string> out;
  out.reserve(ranges.size());
  for (const ProtectedRange& r : ranges) {
    if (!valid_slice(text, r.start, r.end))
      return Err{invariant_error("protected formatter range is not valid UTF-8 source",
                                 ByteRange{r.start, r.end})};
    out.emplace_back(text.substr(r.start, r.end - r.start));
  }
  return out;
}

}  // namespace

FormatResult<FormatRun> run_format_passes(FormatCall& call, std::string_view text,
                                          const tpl::ParseOptions& local) {
  return run_passes(call, text, local);
}

FormatResult<std::string> format_template_source(std::string_view text,
                                                 const tpl::ParseOptions& options) {
  FormatCall call;
  return format_template_source(call, text, options);
}

FormatResult<std::string> format_template_source(FormatCall& call, std::string_view text,
                                                 const tpl::ParseOptions& options) {
  EditPlan unused;
  return format_template_source(call, text, options, unused);
}

FormatResult<std::string> format_template_source(FormatCall& call, std::string_view text,
                                                 const tpl::ParseOptions& options,
                                                 EditPlan& output_plan) {
  auto projected = tpl::project_foreign_spans(options, text);
  if (!projected) return Err{from_parse_error(projected.error())};
  std::vector<tpl::ForeignSpan> spans;
  spans.reserve(projected.value().foreign_spans.size());
  for (tpl::ForeignSpan s : projected.value().foreign_spans) {
    if (s.start_byte < options.source_offset)
      return Err{from_parse_error(tpl::ParseError::value("Foreign span starts before its projected source"))};
    if (s.end_byte < options.source_offset)
      return Err{from_parse_error(tpl::ParseError::value("Foreign span ends before its projected source"))};
    s.start_byte -= options.source_offset;
    s.end_byte -= options.source_offset;
    spans.push_back(std::move(s));
  }
  const tpl::ParseOptions local = local_options(std::move(spans));

  ParseMemo& memo = call.parses;
  tpl::ExpressionCheckMemoScope expression_memo;
  const char kContract[] = "formatted template changed the structural layout contract: ";

  // The tree of the input serves the first pass of each run and the input's
  // contract projection.  All three are made first, so that the tree is
  // released before the first run parses its output; their failures are
  // reported where each step stands.
  EditPlan first1, first2;
  std::optional<FormatError> first2_error;
  std::optional<Result<std::string, ProjectionError>> input_flat;
  {
    const auto input_holder = memo.get(text, local);
    const ParseResult& input_tree = *input_holder;
    if (!input_tree) return Err{from_parse_error(input_tree.error())};
    auto p1 = format_pass(call, text, input_tree.value(), local.foreign_spans);
    NV_RETURN_IF_ERROR(p1);
    first1 = std::move(p1.value());
    auto p2 = format_pass(call, text, input_tree.value(), local.foreign_spans, first1.start_tags.size());
    if (p2) first2 = std::move(p2.value());
    else first2_error = std::move(p2.error());
    input_flat.emplace(project_parsed_template_flat(text, input_tree.value(), call.projections));
    // Kept until the output's form is made: without the slack of its growth.
    if (*input_flat) input_flat->value().shrink_to_fit();
  }

  LastPass last1;
  auto r1 = run_passes(call, text, local, &first1, &last1, true);
  NV_RETURN_IF_ERROR(r1);
  r1.value().plan = std::move(first1);
  const FormatRun& run1 = r1.value();

  if (first2_error)
    return Err{verification_error("formatter could not reproduce its edit plan during verification: " +
                                  first2_error->message)};
  auto r2 = run_passes(call, text, local, &first2, nullptr, true);
  if (!r2)
    return Err{verification_error("formatter could not reproduce its edit plan during verification: " +
                                  r2.error().message)};
  if (r2.value().text != run1.text || r2.value().options != run1.options)
    return Err{verification_error("formatted template does not match the deterministic structural edit plan")};
  first2 = EditPlan{};

  // The output's projection, the reparse check and the pass over the output
  // read the tree of the output.
  const auto tree_holder = memo.get(run1.text, run1.options);
  const ParseResult& tree = *tree_holder;
  {
    // The projections are compared in their flat form, where equal forms
    // are equal projections; the trees are built (and compared, and
    // rendered for the message) only when the forms differ.
    const auto& a = *input_flat;
    if (!a) return Err{verification_error(kContract + a.error().text)};
    if (!tree) return Err{verification_error(kContract + projection_parse_error(tree.error()).text)};
    auto b = project_parsed_template_flat(run1.text, tree.value(), call.projections,
                                          a.value().size() + 64);
    if (!b) return Err{verification_error(kContract + b.error().text)};
    if (a.value() != b.value()) {
      // The input's tree was released; a parse is a pure function of the
      // text and options, so it is parsed again for the message.
      const auto input_holder = memo.get(text, local);
      const ParseResult& input_tree = *input_holder;
      if (!input_tree)
        return Err{verification_error(kContract + projection_parse_error(input_tree.error()).text)};
      auto ta = project_parsed_template(text, input_tree.value());
      if (!ta) return Err{verification_error(kContract + ta.error().text)};
      auto tb = project_parsed_template(run1.text, tree.value());
      if (!tb) return Err{verification_error(kContract + tb.error().text)};
      if (!document_projections_equal(ta.value(), tb.value()))
        return Err{verification_error(kContract + projection_changed(ta.value(), tb.value()).text)};
    }
  }
  if (!tree)
    return Err{verification_error("formatted template did not reparse: " + parse_failure_text(tree.error()))};
  // The pass over the output: the first run ended with this very pass (the
  // output, its tree and its spans), so its plan is taken unless the spans
  // it saw differ from the output's.
  FormatResult<EditPlan> q = std::move(last1.plan);
  if (last1.spans != run1.options.foreign_spans)
    q = format_pass(call, run1.text, tree.value(), run1.options.foreign_spans, run1.plan.start_tags.size());
  NV_RETURN_IF_ERROR(q);

  if (canonical_comment_inventory(run1.plan) != canonical_comment_inventory(q.value()))
    return Err{verification_error("formatted template changed the canonical markup comment inventory:")};

  auto t1 = protected_range_texts(run1.plan.protected_ranges, text);
  NV_RETURN_IF_ERROR(t1);
  auto t2 = protected_range_texts(q.value().protected_ranges, run1.text);
  NV_RETURN_IF_ERROR(t2);
  if (t1.value() != t2.value())
    return Err{verification_error("formatted template changed protected suppression bytes")};

  if (run1.plan.verbatim_bodies != q.value().verbatim_bodies)
    return Err{verification_error("formatted template changed a verbatim body")};

  // The idempotence run over the output starts from the plan of the pass
  // over the output.
  auto r3 = run_passes(call, run1.text, run1.options, &q.value());
  if (!r3)
    return Err{verification_error("formatted template failed its second pass: " + r3.error().message)};
  if (r3.value().text != run1.text || r3.value().options != run1.options)
    return Err{verification_error("formatted template was not byte-idempotent")};
  output_plan = std::move(q.value());
  return run1.text;
}

FormatResult<std::string> format_template_source_default(std::string_view text) {
  return format_template_source(text, tpl::ParseOptions{});
}

}  // namespace nv::tfmt

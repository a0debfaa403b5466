// The analysis-only entry: the sandbox's parse and validation walk with the
// rewrite switched off.  Sharing the walk keeps the set of refused inputs
// and every message identical to transform_expression's.
#include "safe_eval/safe_eval.h"

namespace nv::safe_eval {
Result<ExpressionAnalysis, std::string> analyze_expression(std::string_view text,
                                                          const HostLimits& limits,
                                                          const Surroundings& around) {
  auto parsed = parse_expression_text(text, around);
  if (!parsed) return Err<std::string>{std::move(parsed.error())};
  // Checks of the whole rewritten tree (the nesting of the text it would
  // render) need the hook calls themselves, unless the tree is shallow
  // enough to keep inside those bounds whatever they add.
  const bool shallow = !around.measure_nesting || !parsed.value()->root ||
                       far_within_nesting_bounds(parsed.value()->root->depth);
  auto walked = transform_parsed_as(std::move(parsed.value()), !shallow, limits, around);
  if (!walked) return Err<std::string>{std::move(walked.error())};
  ExpressionAnalysis out;
  out.used_variables = std::move(walked.value().used_variables);
  out.comments = std::move(walked.value().comments);
  return out;
}

}  // namespace nv::safe_eval

// The analysis-only entry: the sandbox's parse and validation walk with the
// rewrite switched off.  Sharing the walk keeps the set of refused inputs
// and every message identical to transform_expression's.
#include "safe_eval/safe_eval.h"

namespace nv::safe_eval {
namespace {

// Checks of the whole rewritten tree (such as the bracket nesting of the
// text it would render) need the hook calls themselves.  Each level of the
// parsed tree adds at most a few levels of brackets to the rewritten text
// (a hook call, the tuple of a replacement field, its format spec, a
// grouping parenthesis), so a tree at most this deep stays far below
// CPython's 200 nested brackets; deeper trees take the full rewrite.
constexpr uint32_t kMaxDepthWithoutRewrite = 32;

}  // namespace

Result<ExpressionAnalysis, std::string> analyze_expression(std::string_view text,
                                                          const HostLimits& limits,
                                                          const Surroundings& around) {
  auto parsed = parse_expression_text(text);
  if (!parsed) return Err<std::string>{std::move(parsed.error())};
  const bool shallow = (!parsed.value()->root || parsed.value()->root->depth <= kMaxDepthWithoutRewrite) &&
                       around.brackets == 0 && around.parser_levels == 0;
  auto walked = transform_parsed_as(std::move(parsed.value()), !shallow, limits, around);
  if (!walked) return Err<std::string>{std::move(walked.error())};
  ExpressionAnalysis out;
  out.used_variables = std::move(walked.value().used_variables);
  out.comments = std::move(walked.value().comments);
  return out;
}

}  // namespace nv::safe_eval

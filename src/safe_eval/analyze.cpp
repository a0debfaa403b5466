// The analysis-only entry: the sandbox's parse and validation walk with the
// rewrite switched off.  Sharing the walk keeps the set of refused inputs
// and every message identical to transform_expression's.
#include "safe_eval/safe_eval.h"

namespace nv::safe_eval {

Result<ExpressionAnalysis, std::string> analyze_expression(std::string_view text) {
  constexpr uint64_t kPrefix = 2;  // "(\n", as transform_expression wraps
  std::string wrapped;
  wrapped.reserve(text.size() + 4);
  wrapped += "(\n";
  wrapped.append(text);
  wrapped += "\n)";
  auto parsed = parse_python_expression(wrapped, text, kPrefix);
  if (!parsed) return Err<std::string>{std::move(parsed.error())};
  auto walked = transform_parsed_as(std::move(parsed.value()), false);
  if (!walked) return Err<std::string>{std::move(walked.error())};
  ExpressionAnalysis out;
  out.used_variables = std::move(walked.value().used_variables);
  out.comments = std::move(walked.value().comments);
  return out;
}

}  // namespace nv::safe_eval

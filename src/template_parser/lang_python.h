// The Python expression provider: every text goes to the expression sandbox
// (src/safe_eval); loop clauses are parsed as the body of a generator
// expression and read from the Python syntax tree.
#pragma once

#include "template_parser/lang.h"

namespace nv::tpl {

class PythonLanguage final : public ExpressionLanguage {
 public:
  PythonLanguage(CodeRenderer renderer, const safe_eval::HostLimits& limits)
      : renderer_(renderer), limits_(limits) {}

  TemplateLanguage language() const override { return TemplateLanguage::Python; }
  // The text as written, through the sandbox's checks (`analyze_expression`:
  // the same refusals and names as `transform_expression`, without the rewrite).
  Result<ParsedExpression, std::string> parse_expression(std::string_view text) const override;
  // As parse_expression, but the nesting of the rewritten text is not
  // measured, and a generator at the root takes the targets the host binds
  // (starred items too).
  Result<ParsedExpression, std::string> parse_loop_clause_as_expression(
      std::string_view text) const override;
  // `each` parsed as "(None for " + each + "\n)", and checked as the host's
  // comprehension `[(names,) for EACH\n]`.
  Result<LoopVariables, std::string> extract_for_loop_variables(
      std::string_view each) const override;
  // The template compiler's renderer, or kNoPythonRenderer without one.
  Result<std::string, std::string> generate_code(CodeValueList&& values) const override;
  const safe_eval::HostLimits& limits() const { return limits_; }

 private:
  CodeRenderer renderer_;
  safe_eval::HostLimits limits_;
};

}  // namespace nv::tpl

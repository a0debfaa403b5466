// The suppression test of embedded Python expressions, shared by the walk
// and the expression formatter.
#include "python_syntax/format_support.h"
#include "template_formatter/python_format.h"

namespace nv::tfmt {

bool expression_has_suppression_comment(std::string_view expression) {
  // Without a "#" there is no comment to classify.
  if (expression.find('#') == std::string_view::npos) return false;
  auto parsed = pysyn::parse_authored_expression(expression);
  if (!parsed) return false;
  const pysyn::AuthoredExpression& e = parsed.value();
  return pysyn::python_suppression_kind(e.tree->source, e.tree->tokens, e.first, e.last);
}

}  // namespace nv::tfmt

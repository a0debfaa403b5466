// The embedded-Python step of the walk, until the Python expression
// formatter takes its place: an expression is parsed as the template
// parser reads it, left as written when it carries a suppression comment,
// and otherwise re-indented and trimmed, provided that keeps its syntax tree
// and comments; Python-valued attributes get no edit.
#include "python_syntax/format_support.h"
#include "template_formatter/formatter.h"
#include "template_formatter/internal.h"

namespace nv::tfmt {

namespace {

// The template parser hands over interpolation text without its leading
// white space, so the first line has lost the indentation the other lines
// still carry: the common indentation is taken from the lines after it.
std::string interim_layout(std::string_view expression) {
  std::string norm = normalize_newlines(trim_unicode(expression));
  const size_t nl = norm.find('\n');
  if (nl == std::string::npos) return norm;
  std::string out = norm.substr(0, nl);
  std::string rest = pysyn::reindent_expression(std::string_view(norm).substr(nl + 1));
  out += '\n';
  out += rest;
  return std::string(trim_unicode(out));
}

}  // namespace

FormatResult<std::string> format_python_expression(std::string_view expression, uint64_t width,
                                                   std::string_view newline) {
  (void)width;
  (void)newline;
  auto parsed = pysyn::parse_authored_expression(expression);
  if (!parsed)
    return Err{verification_error(
        "Nuvio accepted a Python expression that the formatter provider rejected: " +
        pysyn::describe(parsed.error()))};
  const pysyn::AuthoredExpression& in = parsed.value();
  if (pysyn::python_suppression_kind(in.tree->source, in.tree->tokens, in.first, in.last))
    return std::string(expression);
  std::string result = interim_layout(expression);
  auto again = pysyn::parse_authored_expression(result);
  if (!again)
    return Err{verification_error("Python expression provider returned invalid syntax: " +
                                  pysyn::describe(again.error()))};
  const pysyn::AuthoredExpression& out = again.value();
  if (pysyn::python_comparable_form(in.tree->root, in.tree->source) !=
          pysyn::python_comparable_form(out.tree->root, out.tree->source) ||
      !pysyn::python_comments_equal(pysyn::extract_python_comments(in),
                                    pysyn::extract_python_comments(out))) {
    // Re-indenting would change a value that spans lines (a string
    // literal); keep the lines as written.
    return std::string(trim_ascii_ws(expression));
  }
  return result;
}

FormatStatus format_python_attributes(const BodyContext& ctx, const tpl::HtmlStartTag& tag,
                                      uint64_t column,
                                      const std::vector<ProtectedRange>& protected_ranges,
                                      std::vector<TextEdit>& text_edits) {
  (void)ctx;
  (void)tag;
  (void)column;
  (void)protected_ranges;
  (void)text_edits;
  return Unit{};
}

}  // namespace nv::tfmt

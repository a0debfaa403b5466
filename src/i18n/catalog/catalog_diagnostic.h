// The failure record of the catalog compiler, `I18nDiagnostic`, the rule
// by which a byte offset becomes a line and a column, the builders that
// place a diagnostic at a span or at a definition, the variable names of a
// pattern, and the diagnostic's JSON text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fluent/ast.h"
#include "i18n/catalog/catalog_records.h"
#include "i18n/diagnostic.h"

namespace nv::i18n {

struct SourceLineColumn {
  uint64_t line = 1;
  uint64_t column = 1;
};

// 1 + the line feeds before `offset`; 1 + the characters since the last
// one.  Offsets past the end are clamped; an offset inside a character is
// a CatalogInvariantError.
SourceLineColumn source_line_column(std::string_view text, uint64_t offset);

I18nDiagnostic set_diagnostic_span(I18nDiagnostic d, std::string_view path, std::string_view source,
                                   uint64_t start, uint64_t end);
I18nDiagnostic set_diagnostic_message_id(I18nDiagnostic d, std::string_view id);
I18nDiagnostic push_diagnostic_related(I18nDiagnostic d, RelatedLocation r);
I18nDiagnostic diagnostic_at_span(std::string code, std::string message, const CatalogSpec& catalog,
                                  const fluent::Message& message_node, uint64_t start, uint64_t end);
// Placed at the definition of `key` (message id or "-" + term id): its
// indexed span, else the first source line that starts with the key, blanks
// and "=", else 0 to the key's length.
I18nDiagnostic diagnostic_at_definition(std::string code, std::string message, const CatalogSpec& catalog,
                                        std::string_view key);

// Variable names of a pattern in walk order, with repeats.
std::vector<std::string> collect_pattern_variables(const fluent::Pattern& p);
// The same names, each handed to `visit` as a view into the tree.
using VariableVisitor = std::function<void(std::string_view)>;
void visit_pattern_variables(const fluent::Pattern& p, const VariableVisitor& visit);
void collect_expression_variables(const fluent::InlineExpression& e, std::vector<std::string>& out);
// The names, each once, ordered by bytes.
std::set<std::string> pattern_variable_set(const fluent::Pattern& p);


// Walks over trees stop descending past this depth; trees that the parser
// or the link-unit intake accept stay far below it.
inline constexpr uint32_t kMaxTreeWalkDepth = 256;

}  // namespace nv::i18n

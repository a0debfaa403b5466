// The byte range that an expression occupies in its catalog source,
// rebuilt from the spans of its identifiers and literals (which leave out
// quotes, "$", "-" and call arguments) and from the source text.
// Inconsistencies between tree and source are "I18N_INTERNAL_SOURCE_MAP"
// diagnostics carrying only code and message.
#pragma once

#include <string_view>

#include "base/result.h"
#include "fluent/ast.h"
#include "i18n/catalog/catalog_diagnostic.h"

namespace nv::i18n {

Result<ByteSpan, I18nDiagnostic> expression_source_range(const fluent::InlineExpression& e, std::string_view source);
// The range of a placeable's content: an inline expression or a select.
Result<ByteSpan, I18nDiagnostic> select_source_range(const fluent::Expression& e, std::string_view source);
// Just past the ")" that closes the call whose name ends at `offset`.
Result<uint64_t, I18nDiagnostic> call_end_offset(std::string_view source, uint64_t offset);
// The end of an expression without its closing quote or call arguments.
uint64_t expression_end_offset(const fluent::InlineExpression& e);
I18nDiagnostic unbalanced_call_diagnostic();

}  // namespace nv::i18n

// Source analysis of one catalog text: its definitions (messages, message
// attributes, terms) and its references to messages and terms, with byte
// spans, after the checks of a single catalog and of its `@param` lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "fluent/ast.h"
#include "i18n/catalog/catalog_diagnostic.h"

namespace nv::i18n {

struct AnalysisEntry {
  std::string kind;  // "message", "attribute" or "term"
  std::string token;
  uint64_t start = 0;
  uint64_t end = 0;
};

void walk_pattern_references(const fluent::Pattern& p, std::vector<AnalysisEntry>& out);
void walk_expression_references(const fluent::InlineExpression& e, std::vector<AnalysisEntry>& out);
// By start, then end, then token bytes; kind is not compared.
bool analysis_entry_before(const AnalysisEntry& a, const AnalysisEntry& b);
// Appends `"key":[...]` (no leading comma).
void write_source_analysis(std::string& out, std::string_view key, const std::vector<AnalysisEntry>& entries);

// The analysis document, or the one diagnostic that ended the analysis.
Result<std::string, I18nDiagnostic> analyze_catalog_source(std::string_view path, std::string_view source);

}  // namespace nv::i18n

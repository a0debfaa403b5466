/*
 * Checks one catalog source and reports, as JSON, where its messages, attributes and terms are
 * defined and where messages and terms are referenced. analyze_catalog_source parses the text,
 * checks each message's parameters, collects both lists, sorts them by position and writes them
 * out. The walk_ functions find the references by descending through patterns, selects, call
 * arguments and nested placeables, all appending to one vector and passing a depth along.
 */
#include "i18n/catalog/catalog_analysis.h"

#include <algorithm>

#include "json/writer.h"

#include "i18n/catalog/catalog_params.h"
#include "i18n/catalog/catalog_parse.h"

namespace nv::i18n {

using namespace nv::fluent;

namespace {

void walk_pattern(const Pattern& p, std::vector<AnalysisEntry>& out, uint32_t depth);
void walk_inline(const InlineExpression& e, std::vector<AnalysisEntry>& out, uint32_t depth);

// Beyond kMaxTreeWalkDepth the walk returns without an error and adds nothing from deeper down.
// Each step costs a level: from a pattern at 0, a select is at 1, its variant's pattern at 2 and a
// placeable's expression in there at 3.
void walk_expr(const Expression& e, std::vector<AnalysisEntry>& out, uint32_t depth) {
  if (depth > kMaxTreeWalkDepth) return;
  if (auto* s = std::get_if<SelectExpression>(&e.value)) {
    walk_inline(s->selector, out, depth + 1);
    for (const Variant& v : s->variants) walk_pattern(v.value, out, depth + 1);
  } else {
    walk_inline(std::get<InlineExpression>(e.value), out, depth + 1);
  }
}

// Has no depth check of its own; walk_inline makes it for each argument.
void walk_args(const CallArguments& a, std::vector<AnalysisEntry>& out, uint32_t depth) {
  for (const InlineExpression& p : a.positional) walk_inline(p, out, depth + 1);
  for (const NamedArgument& n : a.named) walk_inline(n.value, out, depth + 1);
}

void walk_inline(const InlineExpression& e, std::vector<AnalysisEntry>& out, uint32_t depth) {
  if (depth > kMaxTreeWalkDepth) return;
  switch (e.kind()) {
    case InlineKind::MessageReference: {
      const auto& m = std::get<MessageReference>(e.value);
      std::string token(m.id.name.view());
      uint64_t end = m.id.name.end;
      // A reference to attribute `title` of `menu` becomes one entry, `menu.title`, whose span
      // runs from the start of `menu` to the end of `title`.
      if (m.attribute) {
        token += ".";
        token += m.attribute->name.view();
        end = m.attribute->name.end;
      }
      out.push_back(AnalysisEntry{"message", std::move(token), m.id.name.start, end});
      break;
    }
    case InlineKind::TermReference: {
      const auto& t = std::get<TermReference>(e.value);
      std::string token(1, '-');
      token += t.id.name.view();
      // The token gains a leading "-", which keeps a term apart from a message of the same name,
      // while the offsets are those of the name.
      out.push_back(AnalysisEntry{"term", std::move(token), t.id.name.start, t.id.name.end});
      if (t.arguments) walk_args(*t.arguments, out, depth);
      break;
    }
    case InlineKind::FunctionReference:
      // The function's name is not recorded, only the references within its arguments.
      walk_args(std::get<FunctionReference>(e.value).arguments, out, depth);
      break;
    case InlineKind::Placeable:
      walk_expr(*std::get<Placeable>(e.value).expression, out, depth + 1);
      break;
    default:
      break;
  }
}

void walk_pattern(const Pattern& p, std::vector<AnalysisEntry>& out, uint32_t depth) {
  if (depth > kMaxTreeWalkDepth) return;
  for (const PatternElement& el : p.elements)
    if (auto* pl = std::get_if<Placeable>(&el)) walk_expr(*pl->expression, out, depth + 1);
}

}  // namespace

void walk_pattern_references(const Pattern& p, std::vector<AnalysisEntry>& out) { walk_pattern(p, out, 0); }
void walk_expression_references(const InlineExpression& e, std::vector<AnalysisEntry>& out) {
  walk_inline(e, out, 0);
}

// Orders by start, then end, then token. The kind is not compared, so entries equal in all three
// keep their order only through a stable sort.
bool analysis_entry_before(const AnalysisEntry& a, const AnalysisEntry& b) {
  if (a.start != b.start) return a.start < b.start;
  if (a.end != b.end) return a.end < b.end;
  return a.token < b.token;
}

// Writes one member, `"key":[...]`, without braces around it; the caller adds those and the comma
// between members.
void write_source_analysis(std::string& out, std::string_view key, const std::vector<AnalysisEntry>& entries) {
  nv::json::write_string(out, key);
  out += ":[";
  for (size_t i = 0; i < entries.size(); ++i) {
    const AnalysisEntry& e = entries[i];
    if (i) out += ',';
    out += "{\"kind\":";
    nv::json::write_string(out, e.kind);
    out += ",\"token\":";
    nv::json::write_string(out, e.token);
    out += ",\"start\":" + std::to_string(e.start) + ",\"end\":" + std::to_string(e.end) + "}";
  }
  out += ']';
}

Result<std::string, I18nDiagnostic> analyze_catalog_source(std::string_view path, std::string_view source) {
  CatalogSpec catalog;
  catalog.path = std::string(path);
  catalog.package = "nuvio-editor";
  catalog.layer = "nuvio-editor";
  catalog.locale = "en-US";
  catalog.precedence = 0;
  catalog.missing_param_type = MissingParamType::Warning;
  catalog.source = std::string(source);
  auto parsed = parse_catalog_source(catalog);
  NV_RETURN_IF_ERROR(parsed);
  const ParsedCatalog& pc = parsed.value();
  // Filled from the parse before the loop hands `catalog` to the parameter checks.
  catalog.definition_index = index_catalog_entries(pc);
  std::vector<AnalysisEntry> defs, refs;
  for (const auto& [id, m] : pc.messages) {
    auto declared = collect_parameter_declarations(m, catalog);
    NV_RETURN_IF_ERROR(declared);
    // The first message that fails a check ends the analysis, and its diagnostic is returned
    // instead of any JSON.
    if (auto d = check_unused_parameters(m, declared.value(), catalog)) return pass_error(std::move(d));
    defs.push_back(AnalysisEntry{"message", id, m.id.name.start, m.id.name.end});
    if (m.value) walk_pattern_references(*m.value, refs);
    for (const Attribute& a : m.attributes) {
      // The token names the message too, as in `menu.title`, but the span covers just the
      // attribute's name, unlike that of a reference.
      defs.push_back(AnalysisEntry{"attribute", id + "." + std::string(a.id.name.view()), a.id.name.start,
                                   a.id.name.end});
      walk_pattern_references(a.value, refs);
    }
  }
  for (const auto& [id, t] : pc.terms) {
    defs.push_back(AnalysisEntry{"term", "-" + id, t.id.name.start, t.id.name.end});
    walk_pattern_references(t.value, refs);
    // Attributes of a term are searched for references but get no definition entry of their own.
    for (const Attribute& a : t.attributes) walk_pattern_references(a.value, refs);
  }
  // Definitions were gathered by kind, terms after all messages; sorting puts both kinds in source
  // order.
  std::stable_sort(defs.begin(), defs.end(), analysis_entry_before);
  std::stable_sort(refs.begin(), refs.end(), analysis_entry_before);
  std::string out = "{\"schema_version\":1,";
  write_source_analysis(out, "definitions", defs);
  out += ',';
  write_source_analysis(out, "references", refs);
  out += '}';
  return out;
}

}  // namespace nv::i18n

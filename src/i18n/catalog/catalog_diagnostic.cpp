/*
 * Builds the catalog compiler's diagnostics and collects the variable names of patterns. The
 * builders take a diagnostic by value and return it changed, so they chain: a span first, which
 * also derives path, line and column from the source, then the message id. Placement at a
 * definition looks the key up in the parsed catalog or the definition index and scans the source
 * text only when that gives nothing. The variable walk is one set of mutually recursive templates
 * that feeds either a vector or a callback.
 */
#include "i18n/catalog/catalog_diagnostic.h"

#include <algorithm>

#include "base/utf8.h"
#include "i18n/link_unit.h"

namespace nv::i18n {

using namespace nv::fluent;

SourceLineColumn source_line_column(std::string_view text, uint64_t offset) {
  size_t p = static_cast<size_t>(std::min<uint64_t>(offset, text.size()));
  if (!is_char_boundary(text, p)) throw CatalogInvariantError("source offset inside a character");
  SourceLineColumn lc;
  size_t line_start = 0;
  for (size_t i = 0; i < p; ++i) {
    if (text[i] == '\n') {
      ++lc.line;
      line_start = i + 1;
    }
  }
  // Columns count characters, not bytes. In "ab\ncd" offset 4 passes the line feed at 2, so the
  // line is 2, line_start is 3 and the column is 1 + 1 = 2.
  lc.column = 1 + count_chars(text.substr(line_start, p - line_start));
  return lc;
}

// Line and column describe the start only. The start must lie on a character boundary, or
// source_line_column throws; the end is stored as given.
I18nDiagnostic set_diagnostic_span(I18nDiagnostic d, std::string_view path, std::string_view source,
                                   uint64_t start, uint64_t end) {
  SourceLineColumn lc = source_line_column(source, start);
  d.path = std::string(path);
  d.start = start;
  d.end = end;
  d.line = lc.line;
  d.column = lc.column;
  return d;
}

I18nDiagnostic set_diagnostic_message_id(I18nDiagnostic d, std::string_view id) {
  d.message_id = std::string(id);
  return d;
}

I18nDiagnostic push_diagnostic_related(I18nDiagnostic d, RelatedLocation r) {
  d.related.push_back(std::move(r));
  return d;
}

I18nDiagnostic diagnostic_at_span(std::string code, std::string message, const CatalogSpec& catalog,
                                  const Message& message_node, uint64_t start, uint64_t end) {
  I18nDiagnostic d = set_diagnostic_span(I18nDiagnostic::simple(std::move(code), std::move(message)), catalog.path,
                                         catalog.source, start, end);
  return set_diagnostic_message_id(std::move(d), message_node.id.name.view());
}

I18nDiagnostic diagnostic_at_definition(std::string code, std::string message, const CatalogSpec& catalog,
                                        std::string_view key) {
  ByteSpan span{0, key.size()};
  std::optional<ByteSpan> defined;
  // A parsed catalog takes precedence: when it is present the definition index is not consulted,
  // even if the key is missing from it. The term map is keyed without the hyphen, while the index
  // keeps it in the key.
  if (const ParsedCatalog* p = catalog.definitions) {
    // Identifiers start with a letter, so "-" marks a term.
    if (!key.empty() && key[0] == '-') {
      auto t = p->terms.find(std::string(key.substr(1)));
      if (t != p->terms.end()) defined = ByteSpan{t->second.id.name.start, t->second.id.name.end};
    } else {
      auto m = p->messages.find(std::string(key));
      if (m != p->messages.end()) defined = ByteSpan{m->second.id.name.start, m->second.id.name.end};
    }
  } else if (auto it = catalog.definition_index.find(key); it != catalog.definition_index.end()) {
    defined = it->second;
  }
  if (defined) {
    span = *defined;
  } else {
    std::string_view src = catalog.source;
    size_t line = 0;
    while (line < src.size()) {
      size_t nl = src.find('\n', line);
      // The line feed belongs to its line, so even an empty line moves the scan forward by one
      // byte and the loop ends.
      size_t line_end = nl == std::string_view::npos ? src.size() : nl + 1;
      std::string_view l = src.substr(line, line_end - line);
      if (l.substr(0, key.size()) == key) {
        size_t i = key.size();
        while (i < l.size() && (l[i] == ' ' || l[i] == '\t')) ++i;
        // Demanding "=" after the blanks keeps a key from matching a longer id that starts with
        // it: for "save", the line "save-all = x" fails at "-", while "save  = x" matches and
        // gives a span of four bytes.
        if (i < l.size() && l[i] == '=') {
          span = ByteSpan{line, line + key.size()};
          break;
        }
      }
      line = line_end;
    }
  }
  I18nDiagnostic d = set_diagnostic_span(I18nDiagnostic::simple(std::move(code), std::move(message)), catalog.path,
                                         catalog.source, span.start, span.end);
  return set_diagnostic_message_id(std::move(d), key);
}

namespace {

// The walks below hand every variable name, in pattern order, to `out`
// (a vector of names, or a visitor called with each name's view).
void put(std::vector<std::string>& out, std::string_view name) { out.emplace_back(name); }
void put(const VariableVisitor& out, std::string_view name) { out(name); }

// The three templates call one another in a cycle, so these two are declared ahead of the first
// body.
template <class Out>
void collect_pattern(const Pattern& p, Out& out, uint32_t depth);

template <class Out>
void collect_expr(const Expression& e, Out& out, uint32_t depth);

template <class Out>
void collect_inline(const InlineExpression& e, Out& out, uint32_t depth) {
  // Past the limit the subtree is skipped silently, so names below it are missing from the result
  // instead of raising an error.
  if (depth > kMaxTreeWalkDepth) return;
  auto args = [&](const CallArguments& a) {
    for (const InlineExpression& p : a.positional) collect_inline(p, out, depth + 1);
    // Only the value of a named argument is walked; its name is not a variable.
    for (const NamedArgument& n : a.named) collect_inline(n.value, out, depth + 1);
  };
  switch (e.kind()) {
    case InlineKind::VariableReference:
      put(out, std::get<VariableReference>(e.value).id.name.view());
      break;
    case InlineKind::FunctionReference:
      args(std::get<FunctionReference>(e.value).arguments);
      break;
    case InlineKind::TermReference:
      if (const auto& a = std::get<TermReference>(e.value).arguments) args(*a);
      break;
    case InlineKind::Placeable:
      collect_expr(*std::get<Placeable>(e.value).expression, out, depth + 1);
      break;
    default:
      break;
  }
}

template <class Out>
void collect_expr(const Expression& e, Out& out, uint32_t depth) {
  if (depth > kMaxTreeWalkDepth) return;
  if (auto* s = std::get_if<SelectExpression>(&e.value)) {
    collect_inline(s->selector, out, depth + 1);
    for (const Variant& v : s->variants) collect_pattern(v.value, out, depth + 1);
  } else {
    collect_inline(std::get<InlineExpression>(e.value), out, depth + 1);
  }
}

template <class Out>
void collect_pattern(const Pattern& p, Out& out, uint32_t depth) {
  if (depth > kMaxTreeWalkDepth) return;
  for (const PatternElement& el : p.elements)
    if (auto* pl = std::get_if<Placeable>(&el)) collect_expr(*pl->expression, out, depth + 1);
}

}  // namespace

std::vector<std::string> collect_pattern_variables(const Pattern& p) {
  std::vector<std::string> out;
  collect_pattern(p, out, 0);
  return out;
}

// Out is deduced here as a const VariableVisitor, which selects the callback overload of `put`.
// The views handed out are valid only as long as the pattern's text is.
void visit_pattern_variables(const Pattern& p, const VariableVisitor& visit) { collect_pattern(p, visit, 0); }

void collect_expression_variables(const InlineExpression& e, std::vector<std::string>& out) {
  collect_inline(e, out, 0);
}

std::set<std::string> pattern_variable_set(const Pattern& p) {
  std::vector<std::string> names = collect_pattern_variables(p);
  return std::set<std::string>(names.begin(), names.end());
}

}  // namespace nv::i18n

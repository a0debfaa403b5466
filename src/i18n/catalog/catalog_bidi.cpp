/*
 * Finds a string literal in a Fluent pattern whose text, written directly or through an escape,
 * may hold a prohibited bidi control, and turns it into a diagnostic. The walk recurses through
 * placeables, select expressions and call arguments, and all its steps share one result slot that
 * stops further descent once it is filled. The literal's range is computed from the catalog text,
 * so the pattern must have been parsed from that same source.
 */
#include "i18n/catalog/catalog_bidi.h"

#include <cstdint>

#include "base/utf8.h"
#include "i18n/catalog/catalog_ranges.h"

namespace nv::i18n {

using namespace nv::fluent;

bool literal_may_hold_bidi(std::string_view raw) {
  if (contains_bidi_control(raw)) return true;
  size_t i = 0;
  while (i + 1 < raw.size()) {
    size_t n = 0;
    if (raw[i] == '\\' && raw[i + 1] == 'u') n = 4;
    else if (raw[i] == '\\' && raw[i + 1] == 'U') n = 6;
    if (n == 0) {
      ++i;
      continue;
    }
    if (i + 2 + n > raw.size()) break;
    bool hex = is_char_boundary(raw, i + 2 + n);
    uint32_t v = 0;
    for (size_t k = 0; hex && k < n; ++k) {
      char d = raw[i + 2 + k];
      if (d >= '0' && d <= '9') v = v * 16 + (d - '0');
      else if (d >= 'a' && d <= 'f') v = v * 16 + (d - 'a' + 10);
      else if (d >= 'A' && d <= 'F') v = v * 16 + (d - 'A' + 10);
      else hex = false;
    }
    // Six digits can reach 0xFFFFFF, so values above 0x10FFFF and the surrogates, neither of which
    // are characters, are ruled out before the cast.
    if (hex && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF) && is_bidi_control(static_cast<char32_t>(v)))
      return true;
    i += 2 + n;
  }
  return false;
}

namespace {

struct Walk {
  std::string_view source;
  std::optional<ByteSpan> found;

  void pattern(const Pattern& p, uint32_t depth) {
    if (depth > kMaxTreeWalkDepth) return;
    for (const PatternElement& el : p.elements) {
      if (found) return;
      if (auto* pl = std::get_if<Placeable>(&el)) expression(*pl->expression, depth + 1);
    }
  }
  void expression(const Expression& e, uint32_t depth) {
    if (found || depth > kMaxTreeWalkDepth) return;
    if (auto* s = std::get_if<SelectExpression>(&e.value)) {
      // The selector comes before the variants to keep the walk in source order.
      inline_expr(s->selector, depth + 1);
      for (const Variant& v : s->variants) pattern(v.value, depth + 1);
    } else {
      inline_expr(std::get<InlineExpression>(e.value), depth + 1);
    }
  }
  void args(const CallArguments& a, uint32_t depth) {
    for (const InlineExpression& p : a.positional) inline_expr(p, depth + 1);
    for (const NamedArgument& n : a.named) inline_expr(n.value, depth + 1);
  }
  void inline_expr(const InlineExpression& e, uint32_t depth) {
    if (found || depth > kMaxTreeWalkDepth) return;
    switch (e.kind()) {
      case InlineKind::StringLiteral:
        if (literal_may_hold_bidi(std::get<StringLiteral>(e.value).value.view())) {
          auto r = expression_source_range(e, source);
          if (r) found = r.value();
        }
        break;
      case InlineKind::FunctionReference:
        args(std::get<FunctionReference>(e.value).arguments, depth);
        break;
      case InlineKind::TermReference:
        if (const auto& a = std::get<TermReference>(e.value).arguments) args(*a, depth);
        break;
      case InlineKind::Placeable:
        expression(*std::get<Placeable>(e.value).expression, depth + 1);
        break;
      // Numbers, variables and message references hold no literal of their own, and a reference is
      // not followed to its target.
      default:
        break;
    }
  }
};

}  // namespace

std::optional<I18nDiagnostic> check_decoded_literal_bidi(const Pattern& pattern, const CatalogSpec& catalog,
                                                         std::string_view message_id) {
  Walk w{catalog.source, std::nullopt};
  w.pattern(pattern, 0);
  if (!w.found) return std::nullopt;
  I18nDiagnostic d = I18nDiagnostic::simple("I18N_BIDI_CONTROL_CATALOG",
                                          "decoded Fluent string contains a prohibited bidi-control character");
  d = set_diagnostic_span(std::move(d), catalog.path, catalog.source, w.found->start, w.found->end);
  return set_diagnostic_message_id(std::move(d), message_id);
}

}  // namespace nv::i18n

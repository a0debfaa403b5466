/*
 * Maps expression nodes back to byte ranges of the source they were parsed from. Nodes record only
 * the spans of names and literal contents, so the range functions add quotes, "$" and "-" by
 * arithmetic and find the closing parenthesis of a call by scanning the text. A second group
 * computes only an end offset from the tree, without the source, and returns 0 when there is none.
 * A select range combines the two: its start comes from the selector's range, its end from the
 * last variant.
 */
#include "i18n/catalog/catalog_ranges.h"

#include "base/utf8.h"

namespace nv::i18n {

using namespace nv::fluent;

namespace {

// Failures here share this code, and the message text tells them apart. They mean that the tree
// and the source do not fit together.
constexpr const char* kCode = "I18N_INTERNAL_SOURCE_MAP";

I18nDiagnostic source_map_error(std::string message) { return I18nDiagnostic::simple(kCode, std::move(message)); }

uint64_t pattern_end(const Pattern& p, uint32_t depth);

uint64_t select_end(const SelectExpression& s, uint32_t depth) {
  if (s.variants.empty() || s.variants.back().value.elements.empty()) return 0;
  return pattern_end(s.variants.back().value, depth + 1);
}

uint64_t expression_end(const Expression& e, uint32_t depth) {
  if (depth > kMaxTreeWalkDepth) return 0;
  if (auto* s = std::get_if<SelectExpression>(&e.value)) return select_end(*s, depth);
  const InlineExpression& inl = std::get<InlineExpression>(e.value);
  // Nested placeables are unwrapped here with the running depth. Passing one to
  // `expression_end_offset` would restart the count at 1 and defeat the limit.
  if (auto* pl = std::get_if<Placeable>(&inl.value)) return expression_end(*pl->expression, depth + 1);
  return expression_end_offset(inl);
}

// The end of the last element of a non-empty pattern.
uint64_t pattern_end(const Pattern& p, uint32_t depth) {
  if (depth > kMaxTreeWalkDepth || p.elements.empty()) return 0;
  const PatternElement& last = p.elements.back();
  if (auto* t = std::get_if<TextElement>(&last)) return t->value.end;
  return expression_end(*std::get<Placeable>(last).expression, depth + 1);
}

Result<ByteSpan, I18nDiagnostic> inline_range(const InlineExpression& e, std::string_view source, uint32_t depth);

Result<ByteSpan, I18nDiagnostic> select_range(const Expression& e, std::string_view source, uint32_t depth) {
  // A plain inline expression is accepted as well and gets its ordinary range.
  if (auto* inl = std::get_if<InlineExpression>(&e.value)) return inline_range(*inl, source, depth + 1);
  const SelectExpression& s = std::get<SelectExpression>(e.value);
  auto sel = inline_range(s.selector, source, depth + 1);
  NV_RETURN_IF_ERROR(sel);
  if (s.variants.empty() || s.variants.back().value.elements.empty())
    return Err{source_map_error("select has no variants")};
  // The end is that of the last variant's last element as the tree records it, so a closing quote,
  // a call's parentheses or the closing braces after it are not included.
  return ByteSpan{sel.value().start, pattern_end(s.variants.back().value, depth + 1)};
}

Result<ByteSpan, I18nDiagnostic> inline_range(const InlineExpression& e, std::string_view source, uint32_t depth) {
  if (depth > kMaxTreeWalkDepth) return Err{source_map_error("expression nested too deeply")};
  ByteSpan r;
  switch (e.kind()) {
    case InlineKind::StringLiteral: {
      const auto& v = std::get<StringLiteral>(e.value).value;
      // The slice excludes the quotes, so contents at 5..10 give the range 4..11. The offsets are
      // unsigned, and a start of 0 would wrap around in the subtraction.
      if (v.start == 0) return Err{source_map_error("string literal has no opening quote")};
      r = ByteSpan{v.start - 1, v.end + 1};
      break;
    }
    case InlineKind::NumberLiteral: {
      const auto& v = std::get<NumberLiteral>(e.value).value;
      r = ByteSpan{v.start, v.end};
      break;
    }
    case InlineKind::FunctionReference: {
      const auto& f = std::get<FunctionReference>(e.value);
      // In `NUMBER($n)` at byte 0 the name ends at 6 and the scan returns 10, just past the
      // parenthesis, so the range is 0..10.
      auto end = call_end_offset(source, f.id.name.end);
      NV_RETURN_IF_ERROR(end);
      r = ByteSpan{f.id.name.start, end.value()};
      break;
    }
    case InlineKind::MessageReference: {
      const auto& m = std::get<MessageReference>(e.value);
      r = ByteSpan{m.id.name.start, m.attribute ? m.attribute->name.end : m.id.name.end};
      break;
    }
    case InlineKind::TermReference: {
      const auto& t = std::get<TermReference>(e.value);
      if (t.id.name.start == 0) return Err{source_map_error("term has no leading hyphen")};
      uint64_t end = t.attribute ? t.attribute->name.end : t.id.name.end;
      if (t.arguments) {
        // The scan starts after the attribute when there is one, since the arguments follow it.
        auto ce = call_end_offset(source, end);
        NV_RETURN_IF_ERROR(ce);
        end = ce.value();
      }
      r = ByteSpan{t.id.name.start - 1, end};
      break;
    }
    case InlineKind::VariableReference: {
      const auto& v = std::get<VariableReference>(e.value).id.name;
      if (v.start == 0) return Err{source_map_error("variable has no dollar sign")};
      r = ByteSpan{v.start - 1, v.end};
      break;
    }
    case InlineKind::Placeable: {
      // The range is that of the inner expression, without the braces around it.
      auto s = select_range(*std::get<Placeable>(e.value).expression, source, depth + 1);
      if (!s) return s;
      r = s.value();
      break;
    }
  }
  // Callers can cut the source at these offsets: both lie on character boundaries, in order and
  // within the text. An end of 0 from the tree walk is caught here too when the start is above 0.
  if (r.start > r.end || r.end > source.size() || !is_char_boundary(source, r.start) ||
      !is_char_boundary(source, r.end))
    return Err{source_map_error("invalid operation range " + std::to_string(r.start) + ".." +
                                std::to_string(r.end))};
  return r;
}

}  // namespace

I18nDiagnostic unbalanced_call_diagnostic() { return source_map_error("unbalanced call parenthesis"); }

// Returns the offset just past the parenthesis that closes the call. Blanks and line breaks may
// stand between `offset` and the opening parenthesis; anything else there is an error.
Result<uint64_t, I18nDiagnostic> call_end_offset(std::string_view source, uint64_t offset) {
  size_t i = offset;
  while (i < source.size() && (source[i] == ' ' || source[i] == '\t' || source[i] == '\n' || source[i] == '\r')) ++i;
  if (offset > source.size() || i >= source.size() || source[i] != '(')
    return Err{source_map_error("expected call parenthesis after byte " + std::to_string(offset))};
  int64_t depth = 0;
  bool in_string = false;
  for (; i < source.size(); ++i) {
    char c = source[i];
    if (in_string) {
      // Skips the escaped character, so `\"` does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    // Parentheses inside strings must not count. In `F(")")` scanned from 1, the one at 3 is
    // passed over and the one at 5 closes the call, giving 6.
    if (c == '"') {
      in_string = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 0) return Err{unbalanced_call_diagnostic()};
      if (--depth == 0) return static_cast<uint64_t>(i + 1);
    }
  }
  return Err{source_map_error("unterminated call after byte " + std::to_string(offset))};
}

// Gives the end of the recorded name or contents, so it stops before a closing quote and before a
// call's arguments. Use `expression_source_range` where the full extent is needed.
uint64_t expression_end_offset(const InlineExpression& e) {
  switch (e.kind()) {
    case InlineKind::StringLiteral: return std::get<StringLiteral>(e.value).value.end;
    case InlineKind::NumberLiteral: return std::get<NumberLiteral>(e.value).value.end;
    case InlineKind::VariableReference: return std::get<VariableReference>(e.value).id.name.end;
    case InlineKind::MessageReference: {
      const auto& m = std::get<MessageReference>(e.value);
      return m.attribute ? m.attribute->name.end : m.id.name.end;
    }
    case InlineKind::TermReference: {
      const auto& t = std::get<TermReference>(e.value);
      return t.attribute ? t.attribute->name.end : t.id.name.end;
    }
    case InlineKind::FunctionReference: return std::get<FunctionReference>(e.value).id.name.end;
    case InlineKind::Placeable: return expression_end(*std::get<Placeable>(e.value).expression, 1);
  }
  return 0;
}

Result<ByteSpan, I18nDiagnostic> expression_source_range(const InlineExpression& e, std::string_view source) {
  return inline_range(e, source, 0);
}

Result<ByteSpan, I18nDiagnostic> select_source_range(const Expression& e, std::string_view source) {
  return select_range(e, source, 0);
}

}  // namespace nv::i18n

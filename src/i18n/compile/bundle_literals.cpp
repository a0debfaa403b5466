/*
 * Checks compiled bundle text by scanning bytes and, where escapes occur, by parsing. Two scanners
 * judge one raw literal body; the second is stricter, refusing \{ and code points that are not
 * Unicode scalar values. For a whole bundle, the text is cut into entries, those with a backslash
 * are parsed, and a walk of each tree hands its string literals to the stricter scanner. A
 * separate pass looks at line starts and line breaks without parsing. write_artifacts runs that
 * pass first, then the literal check, and throws when either fails.
 */
#include "i18n/compile/bundle_literals.h"

#include <algorithm>
#include <memory>

#include "base/utf8.h"
#include "fluent/parser.h"
#include "i18n/catalog/catalog_diagnostic.h"

namespace nv::i18n {

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Every string literal of a parsed bundle, at any depth.  The parser
// bounds the nesting of what it gives.
struct LiteralWalk {
  // Cleared by the first bad literal and never set again, so the rest of the walk returns early.
  bool sound = true;

  void pattern(const fluent::Pattern& p, uint32_t depth) {
    for (const fluent::PatternElement& el : p.elements)
      if (auto* pl = std::get_if<fluent::Placeable>(&el)) expression(*pl->expression, depth + 1);
  }
  void expression(const fluent::Expression& e, uint32_t depth) {
    if (!sound) return;
    // A tree past the limit counts as unsound, because its deeper literals would go unchecked.
    if (depth > kMaxTreeWalkDepth) {
      sound = false;
      return;
    }
    if (auto* s = std::get_if<fluent::SelectExpression>(&e.value)) {
      inline_expr(s->selector, depth + 1);
      // Every variant is walked, since which one is shown is known only at run time.
      for (const fluent::Variant& v : s->variants) pattern(v.value, depth + 1);
    } else {
      inline_expr(std::get<fluent::InlineExpression>(e.value), depth + 1);
    }
  }
  void args(const fluent::CallArguments& a, uint32_t depth) {
    for (const fluent::InlineExpression& p : a.positional) inline_expr(p, depth + 1);
    for (const fluent::NamedArgument& n : a.named) inline_expr(n.value, depth + 1);
  }
  void inline_expr(const fluent::InlineExpression& e, uint32_t depth) {
    if (!sound) return;
    switch (e.kind()) {
      case fluent::InlineKind::StringLiteral:
        if (!literal_escapes_sound(std::get<fluent::StringLiteral>(e.value).value.view())) sound = false;
        break;
      case fluent::InlineKind::FunctionReference:
        args(std::get<fluent::FunctionReference>(e.value).arguments, depth);
        break;
      case fluent::InlineKind::TermReference:
        if (const auto& a = std::get<fluent::TermReference>(e.value).arguments) args(*a, depth);
        break;
      case fluent::InlineKind::Placeable:
        expression(*std::get<fluent::Placeable>(e.value).expression, depth + 1);
        break;
      default:
        break;
    }
  }
};

}  // namespace

bool string_body_well_formed(std::string_view raw, bool allow_cr) {
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '"' || c == '\n' || (c == '\r' && !allow_cr)) return false;
    if (c != '\\') continue;
    if (i + 1 >= raw.size()) return false;
    char e = raw[i + 1];
    if (e == '\\' || e == '"' || e == '{') {
      ++i;
      continue;
    }
    size_t n = e == 'u' ? 4 : e == 'U' ? 6 : 0;
    if (n == 0 || i + n + 2 > raw.size()) return false;
    for (size_t k = 0; k < n; ++k)
      if (!is_hex_digit(raw[i + 2 + k])) return false;
    i += n + 1;
  }
  // The byte scan above can run before this check because it compares only ASCII characters, which
  // never occur inside a multi-byte UTF-8 sequence.
  return utf8_valid(raw);
}

bool literal_escapes_sound(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c == '\n' || c == '\r') return false;
    // E2 80 A8 and E2 80 A9 are the UTF-8 forms of U+2028 and U+2029.
    if (c == 0xE2 && i + 2 < raw.size() && static_cast<unsigned char>(raw[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(raw[i + 2]) == 0xA8 || static_cast<unsigned char>(raw[i + 2]) == 0xA9))
      return false;
    if (c != '\\') continue;
    if (i + 1 >= raw.size()) return false;
    char e = raw[i + 1];
    if (e == '\\' || e == '"') {
      ++i;
      continue;
    }
    size_t n = e == 'u' ? 4 : e == 'U' ? 6 : 0;
    if (n == 0 || i + 2 + n > raw.size()) return false;
    std::string_view digits = raw.substr(i + 2, n);
    if (!std::all_of(digits.begin(), digits.end(), is_hex_digit)) return false;
    if (!is_scalar_value(escape_value(digits))) return false;
    i += 1 + n;
  }
  return true;
}

bool bundle_literals_sound(std::string_view text) {
  // Only a literal with a backslash can hold an escape.  Entries begin at
  // the line starts with a letter (every other line of a bundle entry is
  // indented), and each entry that holds a backslash is parsed alone, as
  // the whole text would parse it: most bundles need no parse, and none
  // more than one.
  if (text.find('\\') == std::string_view::npos) return true;
  fluent::ParseOptions options;
  options.max_nesting = fluent::kBundleNestingLimit;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  for (size_t start = 0; start < text.size();) {
    size_t end = start;
    for (;;) {
      size_t nl = text.find('\n', end);
      end = nl == std::string_view::npos ? text.size() : nl + 1;
      // In "a = x\n    y\nb = z\n" the blank at 6 continues the entry and the "b" at 12 ends it,
      // giving bytes 0 to 12. A line starting with "-" stays in the same piece, so one parse can
      // yield several entries.
      if (end >= text.size() || letter(text[end])) break;
    }
    std::string_view entry = text.substr(start, end - start);
    start = end;
    // Raw line separators in a skipped entry are left to bundle_lines_sound.
    if (entry.find('\\') == std::string_view::npos) continue;
    fluent::ParseResult parsed = fluent::parse_resource(std::make_shared<const std::string>(entry), options);
    LiteralWalk walk;
    for (const fluent::Entry& e : parsed.resource.body) {
      if (auto* m = std::get_if<fluent::Message>(&e)) {
        // A message may have attributes and no value.
        if (m->value) walk.pattern(*m->value, 0);
        for (const fluent::Attribute& a : m->attributes) walk.pattern(a.value, 0);
      } else if (auto* t = std::get_if<fluent::Term>(&e)) {
        walk.pattern(t->value, 0);
        for (const fluent::Attribute& a : t->attributes) walk.pattern(a.value, 0);
      }
      if (!walk.sound) return false;
    }
  }
  return true;
}

bool bundle_lines_sound(std::string_view text) {
  bool line_start = true;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      line_start = true;
      continue;
    }
    // Blanks leave line_start set, so a tab after indentation is still refused, while one after
    // text, as in "a\tb", passes.
    if (c == ' ') continue;
    if (c == '\r') return false;
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
      return false;
    if (line_start && js_space_at(text, i)) return false;
    line_start = false;
  }
  return true;
}

}  // namespace nv::i18n

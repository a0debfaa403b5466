#include "i18n/compile/link_intake.h"

#include <optional>
#include <string_view>
#include <variant>

#include "base/quoted.h"
#include "base/utf8.h"
#include "fluent/parser.h"
#include "i18n/catalog/catalog_bidi.h"
#include "i18n/catalog/catalog_diagnostic.h"
#include "i18n/catalog/catalog_ranges.h"
#include "i18n/compile/bundle_literals.h"
#include "i18n/compile/compile_context.h"
#include "i18n/link_unit.h"

namespace nv::i18n::compile {

namespace {

// A linked tree must be one the parser could have produced over a source
// with the given layout: every text inside the layout, on its character
// boundaries and agreeing with it, identifiers and literals of the parsed
// forms, patterns made of the lines the parser delimits, nesting within
// the authored limit, and every source range that the compile takes of an
// expression there in the layout.
class LinkedTreeCheck {
 public:
  explicit LinkedTreeCheck(std::string_view layout) : layout_(layout) {}

  bool message(const fluent::Message& m) {
    if (!identifier(m.id)) return false;
    if (m.value && !pattern(*m.value, 0)) return false;
    for (const auto& a : m.attributes)
      if (!identifier(a.id) || !pattern(a.value, 0)) return false;
    return comment(m.comment);
  }
  bool term(const fluent::Term& t) {
    if (!identifier(t.id) || !pattern(t.value, 0)) return false;
    for (const auto& a : t.attributes)
      if (!identifier(a.id) || !pattern(a.value, 0)) return false;
    return comment(t.comment);
  }

 private:
  static bool kept(char c) { return c == '\n' || c == '\r' || c == '"' || c == '(' || c == ')' || c == '\\'; }

  // The text lies inside the layout, on its boundaries, and agrees with it.
  bool range(const fluent::SourceRangeText& r) {
    if (!r.valid()) return false;
    if (r.end > layout_.size()) return false;
    if (!is_char_boundary(layout_, r.start) || !is_char_boundary(layout_, r.end)) return false;
    std::string_view t = r.view();
    size_t pos = 0;
    while (pos < t.size()) {
      unsigned char c = static_cast<unsigned char>(t[pos]);
      size_t n = utf8_seq_len(c);
      if (n == 0 || pos + n > t.size()) return false;
      uint64_t at = r.start + pos;
      unsigned char l = static_cast<unsigned char>(layout_[at]);
      if (n == 1) {
        if (kept(static_cast<char>(c))) {
          if (l != c) return false;
        } else if (l != ' ') {
          return false;
        }
      } else if (utf8_seq_len(l) != n) {
        return false;
      }
      pos += n;
    }
    return true;
  }
  static bool ident_text(std::string_view s) {
    if (s.empty()) return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(s[0])) return false;
    for (char c : s)
      if (!alpha(c) && !(c >= '0' && c <= '9') && c != '_' && c != '-') return false;
    return true;
  }
  bool identifier(const fluent::Identifier& id) { return range(id.name) && ident_text(id.name.view()); }
  bool comment(const std::optional<fluent::Comment>& c) {
    if (!c) return true;
    for (const auto& line : c->content)
      if (!range(line)) return false;
    return true;
  }
  static bool number_text(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && s[i] == '-') ++i;
    size_t d = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == d) return false;
    if (i < s.size() && s[i] == '.') {
      size_t f = ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
      if (i == f) return false;
    }
    return i == s.size();
  }
  // The lines of a pattern as the parser delimits them.  Lowering writes
  // the texts of a pattern as they stand, each line after a line feed
  // indented, so a line that the parser would not have given turns into
  // syntax of the compiled bundle or is lost there:
  //   - a text holds a line feed only as its last character (the parser
  //     ends a text at each line feed);
  //   - no line after a line feed starts, after its blanks, with ".", "["
  //     or "*": it would read as an attribute, a variant key or the
  //     default variant's marker ("}" and "{" are refused in every text);
  //   - the first line is not blank (the parser skips blank lines before
  //     a value), and when it starts with blanks (a value on a line of its
  //     own) it does not go on with ".", "[" or "*" either;
  //   - a pattern without placeables holds more than blanks and line
  //     feeds, or nothing at all (the parser gives no such value);
  //   - a pattern does not end with a carriage return: the parser takes
  //     it off the end, as it does blanks, and lowering would write it
  //     raw before the line end that follows, where the two pair into one
  //     (the value loses it, or is empty and does not parse).
  // And the blanks of a pattern are the parser's: the compiled entry is
  // read back by the parser's dedent, so blanks that no source gives would
  // be lost there, and the compiled text would differ from the tree's:
  //   - no line after a line feed holds blanks only (the parser gives such
  //     a line its line end only);
  //   - when the first line starts with blanks, some later line starts
  //     without any (the parser takes the blanks that all lines of a
  //     value in block form begin with as its indentation).  A pattern
  //     that ends with a line feed has such a line: lowering ends it with
  //     an empty literal (as any pattern that ends with blanks or line
  //     feeds, which the parser would trim off the end of the entry).
  static bool lines(const Pattern& p) {
    enum class At : uint8_t { FirstLine, FirstIndented, LineStart, LineBlanks, InLine } at = At::FirstLine;
    bool placeable = false, blank = false, other = false, cr_last = false;
    bool first_indented = false, flush_line = false;
    for (const auto& el : p.elements) {
      auto* t = std::get_if<fluent::TextElement>(&el);
      if (!t) {
        placeable = true;
        cr_last = false;
        if (at == At::LineStart) flush_line = true;
        at = At::InLine;
        continue;
      }
      std::string_view v = t->value.view();
      for (size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        cr_last = c == '\r';
        if (c == '\n') {
          if (i + 1 != v.size() || at == At::FirstLine || at == At::FirstIndented || at == At::LineBlanks)
            return false;
          at = At::LineStart;
          blank = true;
        } else if (c == ' ') {
          if (at == At::FirstLine) {
            at = At::FirstIndented;
            first_indented = true;
          } else if (at == At::LineStart) {
            at = At::LineBlanks;
          }
          blank = true;
        } else if (c == '\r') {
          // Text to the parser, which starts no line.  Lowering writes it
          // as a literal, so that it pairs with no line feed into one
          // line end, and the parser gives values of carriage returns and
          // line feeds only.
          if (at == At::LineStart) flush_line = true;
          other = true;
          at = At::InLine;
        } else {
          if ((at == At::LineStart || at == At::LineBlanks || at == At::FirstIndented) &&
              (c == '.' || c == '[' || c == '*'))
            return false;
          if (at == At::LineStart) flush_line = true;
          at = At::InLine;
          other = true;
        }
      }
    }
    if (cr_last) return false;
    if (first_indented && !flush_line && at != At::LineStart) return false;
    return placeable || other || !blank;
  }

  bool pattern(const Pattern& p, uint32_t depth) {
    if (!lines(p)) return false;
    for (const auto& el : p.elements) {
      if (auto* t = std::get_if<fluent::TextElement>(&el)) {
        if (!range(t->value)) return false;
        std::string_view v = t->value.view();
        if (v.find_first_of("{}") != std::string_view::npos) return false;
      } else {
        const auto& pl = std::get<fluent::Placeable>(el);
        if (!pl.expression || !expression(*pl.expression, depth + 1)) return false;
        if (!in_call_ && !placed(*pl.expression)) return false;
      }
    }
    return true;
  }

  // The source ranges of a placeable's content, as lowering and the Slot
  // checks take them for source maps and diagnostics (the expression, each
  // nested placeable's, each selector, each variable given to a call),
  // must be found in the layout: a string literal's opening quote, the "$"
  // of a variable and the "-" of a term before their names, the
  // parentheses of a call's arguments, and every range inside the layout
  // on its character boundaries.  The inner placeable is taken first, so
  // that its calls are counted before the outer range scans them again.
  bool placed(const fluent::Expression& e) {
    if (auto* s = std::get_if<fluent::SelectExpression>(&e.value)) return ranged(s->selector);
    const auto& inl = std::get<fluent::InlineExpression>(e.value);
    if (auto* p = std::get_if<fluent::Placeable>(&inl.value))
      if (!placed(*p->expression)) return false;
    return ranged(inl);
  }
  bool ranged(const fluent::InlineExpression& e) {
    std::optional<uint64_t> call_at;
    if (auto* f = std::get_if<fluent::FunctionReference>(&e.value)) {
      call_at = f->id.name.end;
      for (const auto& a : f->arguments.positional)
        if (a.kind() == fluent::InlineKind::VariableReference && !expression_source_range(a, layout_)) return false;
      for (const auto& n : f->arguments.named)
        if (n.value.kind() == fluent::InlineKind::VariableReference && !expression_source_range(n.value, layout_))
          return false;
    } else if (auto* t = std::get_if<fluent::TermReference>(&e.value); t && t->arguments) {
      call_at = t->attribute ? t->attribute->name.end : t->id.name.end;
    }
    // A call's range ends at the ")" that closes its arguments, found by
    // scanning the layout from the name.  In a parsed catalog these calls
    // never overlap, so together they scan at most the layout; a tree
    // whose calls share one long argument list would be scanned again for
    // each of them, once here and again by every lowering.
    if (call_at) {
      auto end = call_end_offset(layout_, *call_at);
      if (!end) return false;
      call_bytes_ += end.value() - *call_at;
      if (call_bytes_ > layout_.size()) return false;
    }
    return static_cast<bool>(expression_source_range(e, layout_));
  }
  bool expression(const fluent::Expression& e, uint32_t depth) {
    if (depth > fluent::kAuthoredNestingLimit) return false;
    if (auto* s = std::get_if<fluent::SelectExpression>(&e.value)) {
      // A select is a nesting level of its own, as the parser counts it.
      if (++depth > fluent::kAuthoredNestingLimit) return false;
      if (!inline_expr(s->selector, depth)) return false;
      if (s->variants.empty()) return false;
      size_t defaults = 0;
      for (const auto& v : s->variants) {
        if (v.is_default) ++defaults;
        if (auto* k = std::get_if<fluent::VariantKeyIdentifier>(&v.key)) {
          if (!range(k->name) || !ident_text(k->name.view())) return false;
        } else {
          const auto& n = std::get<fluent::NumberLiteral>(v.key);
          if (!range(n.value) || !number_text(n.value.view())) return false;
        }
        if (!pattern(v.value, depth)) return false;
      }
      return defaults == 1;
    }
    return inline_expr(std::get<fluent::InlineExpression>(e.value), depth);
  }
  bool call(const fluent::CallArguments& a, uint32_t depth) {
    if (depth + 1 > fluent::kAuthoredNestingLimit) return false;
    // Nothing inside a call's arguments is lowered or placed on its own.
    bool outer = in_call_;
    in_call_ = true;
    bool ok = true;
    for (const auto& p : a.positional)
      if (ok && !inline_expr(p, depth + 1)) ok = false;
    for (const auto& n : a.named)
      if (ok && (!identifier(n.name) || !inline_expr(n.value, depth + 1))) ok = false;
    in_call_ = outer;
    return ok;
  }
  bool inline_expr(const fluent::InlineExpression& e, uint32_t depth) {
    switch (e.kind()) {
      case fluent::InlineKind::StringLiteral: {
        const auto& s = std::get<fluent::StringLiteral>(e.value);
        return range(s.value) && string_body_well_formed(s.value.view(), true);
      }
      case fluent::InlineKind::NumberLiteral: {
        const auto& n = std::get<fluent::NumberLiteral>(e.value);
        return range(n.value) && number_text(n.value.view());
      }
      case fluent::InlineKind::FunctionReference: {
        const auto& f = std::get<fluent::FunctionReference>(e.value);
        return identifier(f.id) && call(f.arguments, depth);
      }
      case fluent::InlineKind::MessageReference: {
        const auto& m = std::get<fluent::MessageReference>(e.value);
        return identifier(m.id) && (!m.attribute || identifier(*m.attribute));
      }
      case fluent::InlineKind::TermReference: {
        const auto& t = std::get<fluent::TermReference>(e.value);
        if (!identifier(t.id) || (t.attribute && !identifier(*t.attribute))) return false;
        return !t.arguments || call(*t.arguments, depth);
      }
      case fluent::InlineKind::VariableReference:
        return identifier(std::get<fluent::VariableReference>(e.value).id);
      case fluent::InlineKind::Placeable: {
        const auto& p = std::get<fluent::Placeable>(e.value);
        return p.expression && expression(*p.expression, depth + 1);
      }
    }
    return false;
  }

  std::string_view layout_;
  uint64_t call_bytes_ = 0;  // scanned for the calls of the catalog so far
  bool in_call_ = false;      // walking the arguments of a call
};

// Bidi controls in a linked catalog's patterns: the texts of the pattern in
// element order, each select's variants completely at its place, then the
// decoded string literals of the whole pattern.
std::optional<Diag> linked_pattern_bidi(const Pattern& p, const LoadedCatalog& c, std::string_view key) {
  for (const auto& el : p.elements) {
    if (auto* t = std::get_if<fluent::TextElement>(&el)) {
      if (contains_bidi_control(t->value.view())) {
        Diag d = set_diagnostic_span(
            simple("I18N_BIDI_CONTROL_CATALOG", "compiled Fluent text contains a prohibited bidi-control character"),
            c.spec.path, c.spec.source, t->value.start, t->value.end);
        return set_diagnostic_message_id(std::move(d), key);
      }
      continue;
    }
    const fluent::Expression& e = *std::get<fluent::Placeable>(el).expression;
    if (auto* s = std::get_if<fluent::SelectExpression>(&e.value))
      for (const auto& v : s->variants)
        if (auto d = linked_pattern_bidi(v.value, c, key)) return d;
  }
  return check_decoded_literal_bidi(p, c.spec, key);
}

std::optional<Diag> index_linked_catalog(const LoadedCatalog& c) {
  for (const auto& [id, m] : c.parsed->messages) {
    if (m.value)
      if (auto d = linked_pattern_bidi(*m.value, c, id)) return d;
    for (const auto& a : m.attributes)
      if (auto d = linked_pattern_bidi(a.value, c, id)) return d;
  }
  for (const auto& [id, t] : c.parsed->terms) {
    std::string key = "-" + id;
    if (auto d = linked_pattern_bidi(t.value, c, key)) return d;
    for (const auto& a : t.attributes)
      if (auto d = linked_pattern_bidi(a.value, c, key)) return d;
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<LoadedCatalog>, Diag> take_link_units(CompileRequest& request) {
  std::vector<LoadedCatalog> loaded;
  std::vector<LinkUnitInput> units = std::move(request.link_units);
  request.link_units.clear();
  for (auto& u : units) {
    LinkUnit unit;
    json::Error error;
    if (!read_link_unit(u.artifact_json, unit, error))
      return Err{simple("I18N_LINK_UNIT_JSON", "invalid compiled link unit: " + error.text())};
    if (unit.schema_version != 1)
      return Err{simple("I18N_LINK_UNIT_SCHEMA",
                        "expected link-unit schema 1, got " + std::to_string(unit.schema_version))};
    if (unit.compiler_version != "0.1.0")
      return Err{simple("I18N_LINK_UNIT_COMPILER", "link unit uses compiler " + quoted(unit.compiler_version) +
                                                       ", expected " + quoted("0.1.0"))};
    std::string revision = link_unit_revision(unit.packages, unit.catalogs);
    if (revision.empty())
      return Err{simple("I18N_LINK_UNIT_JSON", "link-unit revision input could not be written")};
    if (revision != unit.revision)
      return Err{simple("I18N_LINK_UNIT_REVISION", "link-unit semantic revision does not match its contents")};
    std::vector<LoadedCatalog> mine;
    for (auto& k : unit.catalogs) {
      if (k.source_digest != k.parsed.digest)
        return Err{simple("I18N_LINK_UNIT_SOURCE_DIGEST",
                          "link catalog " + quoted(k.path) + " has inconsistent source digests")};
      LinkedTreeCheck check(k.diagnostic_layout);
      // The compiled catalog names the file that defines each message, so
      // a catalog with messages has a path: an empty one leaves every
      // output of it without its definition.
      if (k.path.empty() && !k.parsed.messages.empty())
        return Err{simple("I18N_LINK_UNIT_MESSAGE_ID",
                          "link catalog " + quoted(k.path) + " has inconsistent message metadata")};
      for (const auto& [id, m] : k.parsed.messages)
        if (m.id.name.view() != id || !m.id.name.valid() || !check.message(m))
          return Err{simple("I18N_LINK_UNIT_MESSAGE_ID",
                            "link catalog " + quoted(k.path) + " has inconsistent message metadata")};
      for (const auto& [id, t] : k.parsed.terms)
        if (t.id.name.view() != id || !t.id.name.valid() || !check.term(t))
          return Err{simple("I18N_LINK_UNIT_TERM_ID",
                            "link catalog " + quoted(k.path) + " has inconsistent term metadata")};
      LoadedCatalog lc;
      lc.spec.path = k.path;
      lc.spec.package = k.package;
      lc.spec.layer = u.layer;
      lc.spec.precedence = u.precedence;
      lc.spec.locale = k.locale;
      lc.spec.source = std::move(k.diagnostic_layout);
      lc.spec.missing_param_type = k.missing_param_type;
      auto parsed = std::make_shared<ParsedCatalog>(std::move(k.parsed));
      lc.spec.definitions = parsed.get();
      lc.parsed = std::move(parsed);
      if (auto d = index_linked_catalog(lc)) return pass_error(std::move(d));
      mine.push_back(std::move(lc));
    }
    for (auto& p : unit.packages) request.packages.push_back(std::move(p));
    for (auto& c : mine) loaded.push_back(std::move(c));
  }
  return loaded;
}

}  // namespace nv::i18n::compile

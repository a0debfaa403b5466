// The compile driver: intake, then the phases (compile_phases.h).
#include "i18n/compile/compile_driver.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>

#include "base/digest.h"
#include "base/quoted.h"
#include "base/utf8.h"
#include "fluent/parser.h"
#include "i18n/catalog/catalog_bidi.h"
#include "i18n/catalog/catalog_diagnostic.h"
#include "i18n/catalog/catalog_params.h"
#include "i18n/catalog/catalog_parse.h"
#include "i18n/catalog/catalog_ranges.h"
#include "i18n/compile/compile_phases.h"
#include "locale/locale_id.h"

namespace nv::i18n {

namespace {

using fluent::Pattern;
using Diag = I18nDiagnostic;

Diag simple(std::string code, std::string message) { return Diag::simple(std::move(code), std::move(message)); }

std::string precedence_text(int32_t p) { return std::to_string(p); }

}  // namespace

std::string catalog_cache_key(const CatalogSpec& s) {
  std::string k = "v1";
  for (const std::string* part : {&s.package, &s.layer}) {
    k += '\0';
    k += *part;
  }
  k += '\0';
  k += precedence_text(s.precedence);
  k += '\0';
  k += s.locale;
  k += '\0';
  k += s.path;
  return k;
}

// ---------------------------------------------------------------------------
// Link units.

Result<LinkCatalog, Diag> lookup_link_unit_cache(const SourceCache& cache, CatalogSpec spec) {
  auto it = cache.find(catalog_cache_key(spec));
  // The entry must also be the parse of this very source: two catalogs can
  // share a key (equal fields, or fields that run into each other across a
  // NUL), and a link unit must never pair one catalog's layout with
  // another's parse.
  if (it == cache.end() || it->second->digest != sha256_hex(spec.source))
    return Err{simple("I18N_LINK_UNIT_CACHE", "checked catalog " + quoted(spec.path) + " was not retained")};
  LinkCatalog lc;
  lc.path = std::move(spec.path);
  lc.package = std::move(spec.package);
  lc.locale = std::move(spec.locale);
  lc.source_digest = it->second->digest;
  lc.diagnostic_layout = diagnostic_layout(spec.source);
  lc.missing_param_type = spec.missing_param_type;
  lc.parsed = *it->second;
  return lc;
}

Result<std::vector<LinkCatalog>, Diag> assemble_link_catalogs(const SourceCache& cache,
                                                              std::vector<CatalogSpec> specs) {
  std::vector<std::pair<std::string, size_t>> order;
  order.reserve(specs.size());
  for (size_t i = 0; i < specs.size(); ++i) order.emplace_back(catalog_cache_key(specs[i]), i);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<LinkCatalog> out;
  out.reserve(specs.size());
  for (const auto& [key, i] : order) {
    auto r = lookup_link_unit_cache(cache, std::move(specs[i]));
    if (!r) return Err{std::move(r).error()};
    out.push_back(std::move(r).value());
  }
  return out;
}

namespace {

// ---- checks of a linked catalog's trees -------------------------------------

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
      if (auto d = index_linked_catalog(lc)) return Err{std::move(*d)};
      mine.push_back(std::move(lc));
    }
    for (auto& p : unit.packages) request.packages.push_back(std::move(p));
    for (auto& c : mine) loaded.push_back(std::move(c));
  }
  return loaded;
}

// ---- locales -----------------------------------------------------------------

std::optional<Diag> check_locale(std::string_view locale, std::string_view context) {
  if (auto d = locale::validate_locale(locale, context)) return simple(d->code, d->message);
  return std::nullopt;
}

std::optional<Diag> check_locales(const CompileRequest& request, const std::vector<LoadedCatalog>& linked) {
  std::set<std::string, std::less<>> declared, active;
  for (const auto& l : request.active_locales) {
    if (auto d = check_locale(l, "active_locales")) return d;
    if (!active.insert(l).second)
      return simple("I18N_ACTIVE_LOCALE_DUPLICATE", "active locale " + quoted(l) + " is declared more than once");
    declared.insert(l);
  }
  for (const auto& p : request.packages) {
    if (auto d = check_locale(p.source_locale, "package " + quoted(p.name) + " source_locale")) return d;
    declared.insert(p.source_locale);
  }
  for (const auto& c : request.catalogs) {
    if (auto d = check_locale(c.locale, "catalog " + quoted(c.path) + " locale")) return d;
    declared.insert(c.locale);
  }
  for (const auto& c : linked) {
    if (auto d = check_locale(c.spec.locale, "catalog " + quoted(c.spec.path) + " locale")) return d;
    declared.insert(c.spec.locale);
  }
  for (const auto& [key, targets] : request.fallbacks) {
    if (auto d = check_locale(key, "fallback locale")) return d;
    if (!declared.count(key))
      return simple("I18N_FALLBACK_UNKNOWN_LOCALE", "fallback graph names undeclared locale " + quoted(key));
    std::set<std::string, std::less<>> seen;
    for (const auto& t : targets) {
      if (auto d = check_locale(t, "fallbacks[" + quoted(key) + "]")) return d;
      if (!declared.count(t))
        return simple("I18N_FALLBACK_UNKNOWN_LOCALE", "fallback graph names undeclared locale " + quoted(t));
      if (!seen.insert(t).second)
        return simple("I18N_FALLBACK_DUPLICATE", "fallback " + quoted(t) + " is repeated for " + quoted(key));
    }
  }
  return std::nullopt;
}

bool spec_load_less(const CatalogSpec& a, const CatalogSpec& b) {
  if (a.package != b.package) return a.package < b.package;
  if (a.locale != b.locale) return a.locale < b.locale;
  if (a.precedence != b.precedence) return a.precedence < b.precedence;
  if (a.layer != b.layer) return a.layer < b.layer;
  return a.path < b.path;
}

}  // namespace

// ---------------------------------------------------------------------------

Result<CompileResult, Diag> run_catalog_compile(SourceCache& cache, CompileRequest request) {
  // 1-2. Schema and active locales.
  if (request.schema_version != 1)
    return Err{simple("I18N_SCHEMA_VERSION",
                      "expected schema_version 1, got " + std::to_string(request.schema_version))};
  if (request.active_locales.empty())
    return Err{simple("I18N_NO_ACTIVE_LOCALES", "active_locales must not be empty")};
  // 3. Link units.
  auto linked = take_link_units(request);
  if (!linked) return Err{std::move(linked).error()};
  std::vector<LoadedCatalog> loaded = std::move(linked).value();
  // 4. Locales and fallbacks.
  if (auto d = check_locales(request, loaded)) return Err{std::move(*d)};
  // 5. Format profiles.
  auto formats = compile_format_profiles(request.formats);
  if (!formats) return Err{std::move(formats).error()};
  CompileStats stats;
  // 6. Eviction.
  {
    std::set<std::string> keys;
    for (const auto& c : request.catalogs) keys.insert(catalog_cache_key(c));
    for (auto it = cache.begin(); it != cache.end();) {
      if (!keys.count(it->first)) {
        it = cache.erase(it);
        ++stats.evicted_catalogs;
      } else {
        ++it;
      }
    }
  }
  // 7. Loading in a stable order.
  {
    std::vector<CatalogSpec> specs = std::move(request.catalogs);
    request.catalogs.clear();
    std::stable_sort(specs.begin(), specs.end(), spec_load_less);
    loaded.reserve(loaded.size() + specs.size());
    for (auto& spec : specs) {
      std::string key = catalog_cache_key(spec);
      std::shared_ptr<const ParsedCatalog> parsed;
      auto it = cache.find(key);
      // A kept parse is reused when it is of the same source; a fresh parse
      // carries the digest of its source.
      if (it != cache.end() && it->second->digest == sha256_hex(spec.source)) {
        parsed = it->second;
        ++stats.reused_catalogs;
      } else {
        if (it != cache.end()) ++stats.invalidated_catalogs;
        auto r = parse_catalog_source(spec);
        if (!r) return Err{std::move(r).error()};
        auto fresh = std::make_shared<ParsedCatalog>(std::move(r).value());
        parsed = fresh;
        cache.insert_or_assign(key, parsed);
        ++stats.parsed_catalogs;
      }
      spec.definitions = parsed.get();
      loaded.push_back(LoadedCatalog{std::move(spec), std::move(parsed)});
    }
  }
  auto compiled = run_compile_phases(std::move(request), std::move(loaded), std::move(formats).value(), stats);
  if (!compiled) return Err{std::move(compiled).error()};
  return std::move(compiled).value();
}

}  // namespace nv::i18n

#include "i18n/compile/lowering.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <map>
#include <set>

#include "base/quoted.h"
#include "base/utf8.h"
#include "fluent/parser.h"
#include "i18n/catalog/catalog_bidi.h"
#include "i18n/catalog/catalog_ranges.h"
#include "i18n/compile/bundle_literals.h"
#include "locale/plural.h"

namespace nv::i18n::compile {

void splice_lowered(LoweredText& parent, LoweredText child) {
  uint64_t base = parent.text.size();
  parent.text += child.text;
  for (auto& s : child.segments) {
    s.generated_start += base;
    s.generated_end += base;
    parent.segments.push_back(std::move(s));
  }
}

namespace {

// Appends the concatenation of `parts` as one segment.
void append_with_segment(LoweredText& t, std::initializer_list<std::string_view> parts, const char* kind,
                         std::optional<std::string> detail, ByteSpan authored) {
  SourceSegment s;
  s.generated_start = t.text.size();
  for (std::string_view p : parts) t.text += p;
  s.generated_end = t.text.size();
  s.kind = kind;
  s.detail = std::move(detail);
  s.authored_start = authored.start;
  s.authored_end = authored.end;
  t.segments.push_back(std::move(s));
}

void append_with_segment(LoweredText& t, std::string text, const char* kind, std::optional<std::string> detail,
                         ByteSpan authored) {
  append_with_segment(t, {std::string_view(text)}, kind, std::move(detail), authored);
}

bool valid_profile(std::string_view p) {
  if (p.empty()) return false;
  for (char c : p)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

// The bytes that may begin a line feed, a carriage return, U+2028 or U+2029.
constexpr auto kMayBreak = [] {
  std::array<bool, 256> t{};
  t['\n'] = t['\r'] = t[0xE2] = true;
  return t;
}();

size_t utf8_length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// A character of a text written as a string-literal placeable.  Every
// character that needs it lies in the Basic Multilingual Plane.
void append_escaped_char(std::string& out, char32_t cp) {
  static const char hex[] = "0123456789ABCDEF";
  out += "{ \"\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 0xF];
  out += "\" }";
}

// A decoded literal value written back as a literal body.
std::string literal_body(std::string_view value) {
  std::string out;
  size_t pos = 0;
  while (pos < value.size()) {
    size_t at = pos;
    char32_t cp = decode_utf8(value, pos);
    if (pos == at) break;
    if (cp == '"') {
      out += "\\\"";
    } else if (cp == '\\') {
      out += "\\\\";
    } else if (cp < 0x20 || cp == 0x7F || cp == 0x2028 || cp == 0x2029) {
      static const char hex[] = "0123456789ABCDEF";
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 0xF];
    } else {
      out.append(value.substr(at, pos - at));
    }
  }
  return out;
}

// A well-formed literal body written so that every reader of the bundle
// takes it to the value the module resolves.  The browser runtime knows
// the escapes \\, \", \uXXXX and \UXXXXXX only (anything else skips the
// entry), reads a surrogate escape as U+FFFD and throws for a \U escape
// past U+10FFFF, which loses every message of the bundle; fluent.syntax
// reads a surrogate escape as the lone surrogate.  So \{ goes as the "{"
// it stands for, and a surrogate or out-of-range escape as U+FFFD, the
// character the module resolves it to.  U+2028 and U+2029 start a line for
// the runtime's entry search (a literal holds no line feed or carriage
// return): they go as escapes.  Every other byte stays as written.
void append_literal_raw(std::string& out, std::string_view raw) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  size_t from = 0;
  for (size_t i = 0; i < raw.size();) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c == 0xE2 && i + 2 < raw.size() && static_cast<unsigned char>(raw[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(raw[i + 2]) == 0xA8 || static_cast<unsigned char>(raw[i + 2]) == 0xA9)) {
      out.append(raw.substr(from, i - from));
      out += static_cast<unsigned char>(raw[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 3;
      from = i;
      continue;
    }
    if (c != '\\' || i + 1 >= raw.size()) {
      ++i;
      continue;
    }
    char e = raw[i + 1];
    size_t n = e == 'u' ? 4 : e == 'U' ? 6 : 0;
    if (e == '{') {
      out.append(raw.substr(from, i - from));
      out += '{';
      i += 2;
      from = i;
    } else if (n != 0 && i + 2 + n <= raw.size() && !is_scalar_value(escape_value(raw.substr(i + 2, n)))) {
      out.append(raw.substr(from, i - from));
      out += kReplacement;
      i += 2 + n;
      from = i;
    } else {
      // \\, \" and the escapes of scalar values stay.
      i += 2 + n;
    }
  }
  out.append(raw.substr(from));
}

// A written pattern that would not read back inline: its first line
// starts with a blank, or every continuation line (blank lines aside) does.
bool needs_block_form(const std::string& text, const std::vector<size_t>& line_starts) {
  bool any = false, all = true;
  for (size_t at : line_starts) {
    char c = at < text.size() ? text[at] : '\n';
    if (c == '\n' || c == '\r') continue;  // a blank line
    any = true;
    if (c != ' ') all = false;
  }
  return (!text.empty() && text[0] == ' ') || (any && all);
}

// An empty literal put at the start of each continuation line of `out`
// that starts with a blank, in one pass: the literals go in where the
// lines start (ascending), and each segment moves by those at or before
// its start.
void literals_before_indented_lines(LoweredText& out, const std::vector<size_t>& line_starts) {
  static constexpr std::string_view kEmpty = "{ \"\" }";
  std::vector<size_t> at;
  for (size_t l : line_starts)
    if (l < out.text.size() && out.text[l] == ' ') at.push_back(l);
  if (at.empty()) return;
  std::string text;
  text.reserve(out.text.size() + at.size() * kEmpty.size());
  size_t from = 0;
  for (size_t l : at) {
    text.append(out.text, from, l - from);
    text += kEmpty;
    from = l;
  }
  text.append(out.text, from, std::string::npos);
  out.text = std::move(text);
  for (auto& seg : out.segments) {
    uint64_t moved =
        static_cast<uint64_t>(std::upper_bound(at.begin(), at.end(), seg.generated_start) - at.begin()) * kEmpty.size();
    seg.generated_start += moved;
    seg.generated_end += moved;
  }
}

// The white-space character at `first_space` (its offset in `out`'s text
// and the character), which begins the first line after its blanks, put
// in a literal.  Only blanks come before it, so every segment lies after
// it.
void escape_first_space(LoweredText& out, std::pair<size_t, char32_t> first_space) {
  auto [pos, cp] = first_space;
  size_t n = utf8_length(cp);
  std::string escaped;
  append_escaped_char(escaped, cp);
  out.text.replace(pos, n, escaped);
  for (auto& seg : out.segments) {
    seg.generated_start += escaped.size() - n;
    seg.generated_end += escaped.size() - n;
  }
}

struct Lowering {
  const CompileContext& ctx;
  const OutputKey& key;
  size_t catalog;
  LocaleGraph& g;
  const TypeMap& contract;

  const LoadedCatalog& cat() const { return ctx.cat(catalog); }
  Diag at(std::string code, std::string message, ByteSpan span) const {
    return placed(std::move(code), std::move(message), cat(), span, key.message_id);
  }

  // Continuation lines get four blanks, so that the parser's dedent
  // leaves each line's own leading blanks.  Written inline, the first line
  // takes no part in the common indentation; a pattern whose every
  // continuation line starts with a blank (the authored value was in block
  // form) is therefore written in block form too.
  //
  // The browser runtime reads bundle texts by looser line rules than
  // Fluent's: an entry may start after a carriage return, U+2028 or U+2029
  // as after a line feed, a text run ends at a carriage return, and at a
  // line start it skips every JavaScript white-space character before it
  // tells a variant, an attribute or a closing brace from text (and a line
  // whose indentation ends in anything but a blank ends the pattern).  So
  // no text is written with a carriage return, U+2028 or U+2029, nor with
  // another white-space character than the blank first on a line after
  // its blanks: each such character goes in a string literal, which
  // resolves to the same text (the bundles isolate nothing on their own).
  // Any other text keeps its bytes.
  Result<LoweredText, Diag> pattern(const Pattern& p) {
    LoweredText out;
    TextState st;
    for (const auto& el : p.elements) {
      if (auto* t = std::get_if<fluent::TextElement>(&el)) {
        if (auto d = text(*t, st, out)) return pass_error(std::move(d));
        continue;
      }
      st.at_line_start = st.at_first_line = st.tail_open = false;
      const fluent::Expression& e = *std::get<fluent::Placeable>(el).expression;
      out.text += "{ ";
      if (auto d = placeable(e, out)) return pass_error(std::move(d));
      out.text += " }";
    }
    out.needs_block = needs_block_form(out.text, st.line_starts);
    // In block form the first line is an indented line, which cannot start
    // like a variant or an attribute.  Such a value stays inline, and each
    // continuation line that starts with a blank begins with an empty
    // literal instead: the literal stands right after the four blanks that
    // every continuation line gets, so the common indentation is those four
    // and the line's own blanks, behind the literal, stay.
    if (out.needs_block && !out.text.empty() && (out.text[0] == '[' || out.text[0] == '*' || out.text[0] == '.')) {
      out.needs_block = false;
      literals_before_indented_lines(out, st.line_starts);
    }
    // The parser trims blanks and line feeds off the end of an entry; an
    // empty literal after them keeps them in the value.
    if (st.tail_open) out.text += "{ \"\" }";
    // In block form the first line stands on a line of its own.
    if (out.needs_block && st.first_space) escape_first_space(out, *st.first_space);
    // The parser gives an empty text for a value made of a lone carriage
    // return; written as nothing, the entry would have no value.
    if (out.text.empty()) out.text = "{ \"\" }";
    return out;
  }

  // Where the writing of a pattern's text stands between its elements.
  struct TextState {
    // Where each continuation line starts in the text written.
    std::vector<size_t> line_starts;
    // Only blanks written since the last line start of the pattern (a
    // continuation line), or since its start (its first line).
    bool at_line_start = false, at_first_line = true;
    // A white-space character that begins the first line after its blanks:
    // it stands first on a line only when the value goes in block form.
    std::optional<std::pair<size_t, char32_t>> first_space;
    // The text written since the last placeable ends with a blank or a
    // line feed.
    bool tail_open = false;
  };

  // Text element `t` appended to `out`: its line feeds indented, and the
  // characters that the browser runtime would read otherwise in literals.
  std::optional<Diag> text(const fluent::TextElement& t, TextState& st, LoweredText& out) const {
    std::string_view v = t.value.view();
    if (contains_bidi_control(v))
      return at("I18N_BIDI_CONTROL_CATALOG", "decoded catalog text contains a prohibited bidi-control character",
                ByteSpan{t.value.start, t.value.end});
    if (!v.empty()) st.tail_open = v.back() == ' ' || v.back() == '\n';
    size_t run = 0;  // start of the bytes not yet appended
    for (size_t i = 0; i < v.size();) {
      if (!st.at_line_start && !st.at_first_line) {
        // Inside a line only line breaks matter: skip to the next byte
        // that may begin one.
        while (i < v.size() && !kMayBreak[static_cast<unsigned char>(v[i])]) ++i;
        if (i == v.size()) break;
      }
      unsigned char c = static_cast<unsigned char>(v[i]);
      if (c == ' ') {
        ++i;
        continue;
      }
      if (c == '\n') {
        // Continuation lines are indented so that the entry reads back
        // to the same text.
        out.text.append(v.substr(run, i - run));
        out.text += "\n    ";
        st.line_starts.push_back(out.text.size());
        run = ++i;
        st.at_line_start = true;
        st.at_first_line = false;
        continue;
      }
      size_t n = 1;
      char32_t cp = c;
      if (c >= 0x80) {
        // Only these lead bytes begin a white-space character.
        if (c != 0xC2 && c != 0xE1 && c != 0xE2 && c != 0xE3 && c != 0xEF) {
          st.at_line_start = st.at_first_line = false;
          size_t len = utf8_seq_len(c);
          i += len ? len : 1;
          continue;
        }
        size_t pos = i;
        cp = decode_utf8(v, pos);
        n = pos > i ? pos - i : 1;
      }
      bool line_start = st.at_line_start;
      st.at_line_start = false;
      bool first = st.at_first_line;
      st.at_first_line = false;
      bool breaks = cp == '\r' || cp == 0x2028 || cp == 0x2029;
      if (!breaks && !(is_js_space(cp) && (line_start || first))) {
        i += n;
        continue;
      }
      out.text.append(v.substr(run, i - run));
      if (breaks || line_start) {
        append_escaped_char(out.text, cp);
      } else {
        st.first_space.emplace(out.text.size(), cp);
        out.text.append(v.substr(i, n));
      }
      i += n;
      run = i;
    }
    out.text.append(v.substr(run));
    return std::nullopt;
  }

  // The placeable's content, appended to `out` (its segments placed in
  // `out`'s text); the diagnostic when it cannot be lowered.
  std::optional<Diag> placeable(const fluent::Expression& e, LoweredText& out) {
    if (auto* s = std::get_if<fluent::SelectExpression>(&e.value)) return select(*s, out);
    return inline_expr(std::get<fluent::InlineExpression>(e.value), out);
  }

  std::optional<Diag> inline_expr(const fluent::InlineExpression& e, LoweredText& out) {
    auto span = expression_source_range(e, cat().spec.source);
    if (!span) return std::move(span).error();
    ByteSpan r = span.value();
    switch (e.kind()) {
      case fluent::InlineKind::StringLiteral: {
        std::string_view raw = std::get<fluent::StringLiteral>(e.value).value.view();
        if (literal_may_hold_bidi(raw))
          return at("I18N_BIDI_CONTROL_CATALOG",
                        "decoded Fluent string contains a prohibited bidi-control character", r);
        out.text += '"';
        if (string_body_well_formed(raw))
          append_literal_raw(out.text, raw);
        else
          out.text += literal_body(fluent::unescape_string_literal(raw));
        out.text += '"';
        return std::nullopt;
      }
      case fluent::InlineKind::NumberLiteral:
        out.text += std::get<fluent::NumberLiteral>(e.value).value.view();
        return std::nullopt;
      case fluent::InlineKind::VariableReference: {
        std::string name(std::get<fluent::VariableReference>(e.value).id.name.view());
        auto it = contract.find(name);
        if (it == contract.end()) return simple("I18N_INTERNAL_CONTRACT", "no source type for $" + name);
        if (it->second == "str" || it->second == "scalar") {
          append_with_segment(out, {"NUVIO_TEXT($", name, ")"}, "scalar", name, r);
        } else if (it->second == "Slot") {
          append_with_segment(out, {"SLOT($", name, ")"}, "slot", name, r);
        } else {
          return at("I18N_FORMAT_REQUIRED",
                        "$" + name + " has type " + it->second + " and must use NUMBER or DATETIME", r);
        }
        return std::nullopt;
      }
      case fluent::InlineKind::TermReference: {
        const auto& t = std::get<fluent::TermReference>(e.value);
        if (t.attribute || t.arguments)
          return at("I18N_PHASE0_SUBSET_EXPRESSION",
                        "term attributes and term arguments are outside this compiler slice", r);
        std::string id(t.id.name.view());
        append_with_segment(out, term_internal_id(g.locale, id, cat().spec), "private-term", "-" + id, r);
        return std::nullopt;
      }
      case fluent::InlineKind::MessageReference: {
        OutputKeyView k = key_view(std::get<fluent::MessageReference>(e.value));
        std::string name(k.message_id);
        if (k.has_attribute) {
          name += '.';
          name += k.attribute;
        }
        GraphNode* n = g.defined(k);
        if (!n) return simple("I18N_INTERNAL_GRAPH", "linked graph omitted public reference " + quoted(name));
        append_with_segment(out, {g.internal_id(ctx, *n)}, "public-reference", std::move(name), r);
        return std::nullopt;
      }
      case fluent::InlineKind::FunctionReference: {
        const auto& f = std::get<fluent::FunctionReference>(e.value);
        std::string fn(f.id.name.view());
        if (fn != "NUMBER" && fn != "DATETIME")
          return at("I18N_FUNCTION_UNSUPPORTED", "authored function " + fn + " is not supported", r);
        if (f.arguments.positional.size() != 1 ||
            f.arguments.positional[0].kind() != fluent::InlineKind::VariableReference)
          return at("I18N_FORMAT_OPERAND", fn + " requires exactly one variable operand", r);
        std::string name(std::get<fluent::VariableReference>(f.arguments.positional[0].value).id.name.view());
        auto it = contract.find(name);
        std::string type = it == contract.end() ? std::string() : it->second;
        bool ok = fn == "NUMBER" ? (type == "int" || type == "Decimal") : type == "datetime";
        if (!ok) return at("I18N_FORMAT_TYPE", fn + " cannot format $" + name + " with type " + type, r);
        if (f.arguments.named.size() != 1)
          return at("I18N_FORMAT_PROFILE", fn + " requires one literal profile and no other options", r);
        const auto& named = f.arguments.named[0];
        if (named.name.name.view() != "profile")
          return at("I18N_FORMAT_PROFILE", fn + " requires a literal profile", r);
        if (named.value.kind() != fluent::InlineKind::StringLiteral)
          return at("I18N_FORMAT_PROFILE", fn + " profile must be a string literal", r);
        std::string profile(std::get<fluent::StringLiteral>(named.value.value).value.view());
        if (!valid_profile(profile))
          return at("I18N_FORMAT_PROFILE", "invalid formatter profile " + quoted(profile), r);
        append_with_segment(out, {fn, "($", name, ", profile: \"", profile, "\")"},
                            fn == "NUMBER" ? "number" : "datetime", profile, r);
        return std::nullopt;
      }
      case fluent::InlineKind::Placeable: {
        out.text += "{ ";
        if (auto d = placeable(*std::get<fluent::Placeable>(e.value).expression, out)) return d;
        out.text += " }";
        return std::nullopt;
      }
    }
    throw CatalogInvariantError("unknown expression form");
  }

  static ByteSpan key_span(const fluent::VariantKey& k) {
    if (auto* id = std::get_if<fluent::VariantKeyIdentifier>(&k)) return ByteSpan{id->name.start, id->name.end};
    const auto& n = std::get<fluent::NumberLiteral>(k);
    return ByteSpan{n.value.start, n.value.end};
  }

  std::optional<Diag> variants(LoweredText& out, const fluent::SelectExpression& s,
                               const std::map<std::string, std::string>* exact) {
    for (const auto& v : s.variants) {
      out.text += "\n    ";
      if (v.is_default) out.text += '*';
      out.text += '[';
      if (auto* id = std::get_if<fluent::VariantKeyIdentifier>(&v.key)) {
        out.text += id->name.view();
      } else {
        if (!exact) throw CatalogInvariantError("number key of a string selector");
        auto canon = locale::normalize_decimal_literal(std::get<fluent::NumberLiteral>(v.key).value.view());
        auto it = canon ? exact->find(*canon) : exact->end();
        if (it == exact->end()) throw CatalogInvariantError("number key missing from the exact table");
        out.text += it->second;
      }
      out.text += ']';
      auto r = pattern(v.value);
      if (!r) return std::move(r).error();
      out.text += r.value().needs_block ? "\n    " : " ";
      splice_lowered(out, std::move(r).value());
    }
    out.text += '\n';
    return std::nullopt;
  }

  std::optional<Diag> select(const fluent::SelectExpression& s, LoweredText& out) {
    auto span = expression_source_range(s.selector, cat().spec.source);
    if (!span) return std::move(span).error();
    ByteSpan r = span.value();
    {
      std::set<std::string_view> seen;
      for (const auto& v : s.variants)
        if (auto* id = std::get_if<fluent::VariantKeyIdentifier>(&v.key))
          if (!seen.insert(id->name.view()).second)
            return at("I18N_SELECTOR_VARIANT_DUPLICATE",
                          "selector variant " + quoted(id->name.view()) + " is declared more than once",
                          key_span(v.key));
    }
    std::string var;
    bool ordinal = false;
    auto type_of = [&](const std::string& n) {
      auto it = contract.find(n);
      return it == contract.end() ? std::string() : it->second;
    };
    if (auto* v = std::get_if<fluent::VariableReference>(&s.selector.value)) {
      var = std::string(v->id.name.view());
      std::string type = type_of(var);
      if (type == "str") {
        for (const auto& vr : s.variants)
          if (std::holds_alternative<fluent::NumberLiteral>(vr.key))
            return at("I18N_STRING_SELECTOR_NUMBER_VARIANT",
                          "string selector $" + var + " cannot use numeric variants", r);
        out.text += '$';
        out.text += var;
        out.text += " ->";
        return variants(out, s, nullptr);
      }
      if (type != "int" && type != "Decimal")
        return at("I18N_SELECTOR_TYPE", "selector $" + var + " must have type int or Decimal", r);
    } else if (auto* f = std::get_if<fluent::FunctionReference>(&s.selector.value);
               f && f->id.name.view() == "NUMBER") {
      if (f->arguments.positional.size() != 1 ||
          f->arguments.positional[0].kind() != fluent::InlineKind::VariableReference)
        return at("I18N_ORDINAL_SELECTOR", "ordinal selector requires exactly one variable", r);
      const auto& named = f->arguments.named;
      if (named.size() != 1 || named[0].name.name.view() != "type" ||
          named[0].value.kind() != fluent::InlineKind::StringLiteral ||
          std::get<fluent::StringLiteral>(named[0].value.value).value.view() != "ordinal")
        return at("I18N_SELECTOR_UNSUPPORTED", "NUMBER selector must use the literal option type: \"ordinal\"", r);
      var = std::string(std::get<fluent::VariableReference>(f->arguments.positional[0].value).id.name.view());
      ordinal = true;
      std::string type = type_of(var);
      if (type != "int" && type != "Decimal")
        return at("I18N_SELECTOR_TYPE", "selector $" + var + " must have type int or Decimal", r);
    } else {
      return at("I18N_SELECTOR_UNSUPPORTED",
                    "selector must be a numeric variable or NUMBER($value, type: \"ordinal\")", r);
    }
    std::vector<std::pair<std::string, std::string>> table;
    std::map<std::string, std::string> exact;
    for (const auto& v : s.variants) {
      auto* n = std::get_if<fluent::NumberLiteral>(&v.key);
      if (!n) continue;
      auto canon = locale::normalize_decimal_literal(n->value.view());
      if (!canon)
        return at("I18N_EXACT_SELECTOR_VALUE",
                      "exact selector value " + quoted(n->value.view()) + " is not canonical numeric input",
                      key_span(v.key));
      if (exact.count(*canon))
        return at("I18N_EXACT_SELECTOR_DUPLICATE",
                      "exact selector value " + quoted(*canon) + " is declared more than once", key_span(v.key));
      std::string name = exact_key_name(*canon);
      exact.emplace(*canon, name);
      table.emplace_back(*canon, std::move(name));
    }
    static const std::set<std::string_view> kCategories = {"zero", "one", "two", "few", "many", "other"};
    for (const auto& v : s.variants)
      if (auto* id = std::get_if<fluent::VariantKeyIdentifier>(&v.key))
        if (!kCategories.count(id->name.view()))
          return at("I18N_SELECTOR_VARIANT", "unsupported plural category " + quoted(id->name.view()),
                        key_span(v.key));
    std::string call = "NUVIO_PLURAL($" + var;
    std::optional<std::string> detail;
    if (!table.empty()) {
      call += ", exact: \"";
      std::string joined;
      for (size_t i = 0; i < table.size(); ++i) {
        if (i) {
          call += ',';
          joined += ',';
        }
        call += table[i].first + ":" + table[i].second;
        joined += table[i].first;
      }
      call += '"';
      detail = std::move(joined);
    }
    if (ordinal) call += ", mode: \"ordinal\"";
    call += ')';
    append_with_segment(out, std::move(call), ordinal ? "ordinal-selector" : "plural-selector", std::move(detail), r);
    out.text += " ->";
    return variants(out, s, &exact);
  }
};

}  // namespace

Result<LoweredText, Diag> lower_fluent_pattern(const CompileContext& ctx, const OutputKey& key, size_t catalog,
                                               LocaleGraph& g, const TypeMap& contract, const Pattern& p) {
  return Lowering{ctx, key, catalog, g, contract}.pattern(p);
}

}  // namespace nv::i18n::compile

// libFuzzer target for the FTL parser, the catalog checks and the resolver.
// Each input is a catalog source:
//   - the parse (bundle nesting limit) must give texts that are the
//     source's bytes at their absolute ranges (walked with a heap stack),
//     every named argument's value a string or number literal, and errors
//     whose ranges lie inside the source;
//   - the source analysis (parse checks, @param lines, references) must
//     return a document or one diagnostic whose span lies in the source;
//   - every pattern's last text ends in something other than a space, a
//     line feed or a carriage return, and no text is empty;
//   - every message value and attribute formats within the resolver's
//     limits, with a function that echoes and one that fails;
//   - with the compiled catalogs' writer of number literals (fa: other
//     digits, bidi marks), every literal with at most 20 fraction digits
//     is written and every longer one declined; in en its text reads back
//     (grouping removed) as the literal's nearest double, with at most 17
//     significant digits and exactly the literal's fraction digits, or is
//     the infinity sign of an infinite one; and a prepared pattern that
//     formats gives the general resolver's text.
// A broken invariant (CatalogInvariantError) is a crash.
//
// An input that starts with the byte 0x01 is instead a recipe for one
// multi-line pattern (see `check_indentation`): lines of text and
// placeables at random depths, blank lines, zero-indent placeable lines,
// an inline or block first line, LF or CRLF.  The parse must give the
// value that the common-indent rule of Fluent gives, computed here on the
// recipe's lines, and the resolver must give that value's text.
//
// Build and run: tests/fuzz/run.sh fluent [seconds]
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "fluent/parser.h"
#include "fluent/resolver.h"
#include "i18n/catalog/catalog_analysis.h"
#include "i18n/compiled_catalog.h"

namespace {

using namespace nv::fluent;

// A number literal's text as the compiled catalogs write it in en, checked
// against strtod rather than against the writer's own conversion.
void check_literal_text(std::string_view literal) {
  const size_t point = literal.find('.');
  const size_t fraction = point == std::string_view::npos ? 0 : literal.size() - point - 1;
  std::string out;
  const bool written = nv::i18n::write_number_literal("en", literal, out);
  if (written != (fraction <= 20)) std::abort();
  if (!written) return;
  const double want = std::strtod(std::string(literal).c_str(), nullptr);
  if (std::isinf(want)) {
    if (out != (want < 0 ? "-\xE2\x88\x9E" : "\xE2\x88\x9E")) std::abort();
    return;
  }
  std::string plain;
  for (char c : out)
    if (c != ',') plain += c;
  const double got = std::strtod(plain.c_str(), nullptr);
  if (got != want || std::signbit(got) != std::signbit(want)) std::abort();
  const size_t got_point = plain.find('.');
  if ((got_point == std::string::npos ? 0 : plain.size() - got_point - 1) != fraction) std::abort();
  std::string digits;
  for (char c : plain)
    if (c >= '0' && c <= '9') digits += c;
  const size_t first = digits.find_first_not_of('0');
  const size_t last = digits.find_last_not_of('0');
  if (first != std::string::npos && last - first + 1 > 17) std::abort();
}

struct TextChecker {
  std::string_view src;
  void text(const SourceSlice& s) const {
    if (s.start > s.end || s.end > src.size()) std::abort();
    if (src.substr(s.start, s.end - s.start) != s.view()) std::abort();
  }
};

// Visits every text of an entry without recursion.
void check_texts(const TextChecker& c, const Pattern& root) {
  std::vector<const Pattern*> patterns{&root};
  std::vector<const Expression*> exprs;
  std::vector<const InlineExpression*> inl;
  while (!patterns.empty() || !exprs.empty() || !inl.empty()) {
    if (!patterns.empty()) {
      const Pattern* p = patterns.back();
      patterns.pop_back();
      if (!p->elements.empty()) {
        if (auto* t = std::get_if<TextElement>(&p->elements.back())) {
          std::string_view v = t->value.view();
          if (!v.empty() && (v.back() == ' ' || v.back() == '\n' || v.back() == '\r')) std::abort();
        }
      }
      for (const PatternElement& el : p->elements) {
        if (auto* t = std::get_if<TextElement>(&el); t && t->value.view().empty()) std::abort();
        if (auto* t = std::get_if<TextElement>(&el)) c.text(t->value);
        else exprs.push_back(std::get<Placeable>(el).expression.get());
      }
    } else if (!exprs.empty()) {
      const Expression* e = exprs.back();
      exprs.pop_back();
      if (auto* s = std::get_if<SelectExpression>(&e->value)) {
        inl.push_back(&s->selector);
        for (const Variant& v : s->variants) patterns.push_back(&v.value);
      } else {
        inl.push_back(&std::get<InlineExpression>(e->value));
      }
    } else {
      const InlineExpression* e = inl.back();
      inl.pop_back();
      auto args = [&](const CallArguments& a) {
        for (const InlineExpression& x : a.positional) inl.push_back(&x);
        for (const NamedArgument& n : a.named) {
          c.text(n.name.name);
          // A named argument's value is a literal, as Fluent reads it.
          if (n.value.kind() != InlineKind::StringLiteral && n.value.kind() != InlineKind::NumberLiteral)
            std::abort();
          inl.push_back(&n.value);
        }
      };
      switch (e->kind()) {
        case InlineKind::StringLiteral: c.text(std::get<StringLiteral>(e->value).value); break;
        case InlineKind::NumberLiteral: c.text(std::get<NumberLiteral>(e->value).value); break;
        case InlineKind::FunctionReference:
          c.text(std::get<FunctionReference>(e->value).id.name);
          args(std::get<FunctionReference>(e->value).arguments);
          break;
        case InlineKind::MessageReference: c.text(std::get<MessageReference>(e->value).id.name); break;
        case InlineKind::TermReference:
          c.text(std::get<TermReference>(e->value).id.name);
          if (const auto& a = std::get<TermReference>(e->value).arguments) args(*a);
          break;
        case InlineKind::VariableReference: c.text(std::get<VariableReference>(e->value).id.name); break;
        case InlineKind::Placeable: exprs.push_back(std::get<Placeable>(e->value).expression.get()); break;
      }
    }
  }
}

// ---- the indentation recipe ---------------------------------------------

struct Recipe {
  const uint8_t* p;
  size_t n;
  size_t i = 0;
  uint8_t next() { return i < n ? p[i++] : 0; }
  bool more() const { return i < n; }
};

// One piece of an expected value: a text, or the placeable { "pK" }.
struct Piece {
  bool text;
  std::string chars;  // the text, or the literal's value
};

void add_text(std::vector<Piece>& out, std::string_view t) {
  if (t.empty()) return;
  if (!out.empty() && out.back().text) {
    out.back().chars += t;
  } else {
    out.push_back({true, std::string(t)});
  }
}

struct Line {
  bool blank = false;
  size_t indent = 0;    // blanks in front of the content (of a blank line: all it has)
  std::string source;   // the content as written
  std::vector<Piece> pieces;
};

// The content of one line: texts that start with a letter (so that no line
// reads as an attribute, a variant or the end of a placeable) and string
// literal placeables, each with a value of its own.
void make_content(Recipe& r, Line& line, size_t& literal) {
  static constexpr std::string_view kInner = "ab z\t.[*]";
  size_t items = 1 + r.next() % 4;
  for (size_t k = 0; k < items; ++k) {
    uint8_t b = r.next();
    if (b % 3 == 0) {
      std::string value = "p" + std::to_string(literal++);
      line.source += (b & 8) ? "{ \"" + value + "\" }" : "{\"" + value + "\"}";
      line.pieces.push_back({false, value});
      continue;
    }
    std::string t(1, static_cast<char>('a' + b % 26));
    size_t len = (b >> 5) % 6;
    for (size_t c = 0; c < len; ++c) {
      uint8_t x = r.next() % 10;
      if (x == 9) {
        t += "\u00e9";  // é, in its two bytes
      } else if (x == 1) {
        t += '\t';
      } else {
        t += kInner[x];
      }
    }
    line.source += t;
    add_text(line.pieces, t);
  }
}

void check_indentation(const uint8_t* data, size_t size) {
  Recipe r{data, size};
  const uint8_t head = r.next();
  const bool inline_first = head & 1;
  const std::string eol = (head & 2) ? "\r\n" : "\n";
  const bool attribute = head & 4;
  const bool next_message = head & 8;
  const size_t trailing_blank = (head >> 4) % 3;

  size_t literal = 0;
  std::optional<Line> first;
  if (inline_first) {
    first.emplace();
    make_content(r, *first, literal);
  }
  std::vector<Line> lines;
  while (r.more() && lines.size() < 12) {
    uint8_t b = r.next();
    Line line;
    switch (b % 8) {
      case 0:
        line.blank = true;
        line.indent = (b >> 3) % 9;
        break;
      case 1:
        // A placeable at the very start of a line continues the pattern.
        line.indent = 0;
        line.source = "{\"p" + std::to_string(literal) + "\"}";
        line.pieces.push_back({false, "p" + std::to_string(literal++)});
        if (b & 8) make_content(r, line, literal);
        break;
      default:
        line.indent = 1 + (b >> 3) % 8;
        if (b & 0x80) {
          // Starts with a placeable after its blanks.
          line.source = "{ \"p" + std::to_string(literal) + "\" }";
          line.pieces.push_back({false, "p" + std::to_string(literal++)});
          if (b & 0x40) make_content(r, line, literal);
        } else {
          make_content(r, line, literal);
        }
        break;
    }
    lines.push_back(std::move(line));
  }

  std::string src = "m =";
  if (first) src += " " + first->source;
  for (const Line& l : lines) src += eol + std::string(l.indent, ' ') + l.source;
  for (size_t k = 0; k < trailing_blank; ++k) src += eol;
  if (attribute) src += eol + "    .attr = x";
  if (next_message) src += eol + "n = y";
  src += eol;

  // The rule: leading blank lines of a block value are dropped; the common
  // indent is the least indent of the non-blank lines after the first one
  // (an inline first line takes no part); every line keeps what lies beyond
  // it; a blank line is its line end alone; trailing blanks and line ends
  // of the value are trimmed.
  size_t from = 0;
  if (!first)
    while (from < lines.size() && lines[from].blank) ++from;
  std::optional<size_t> common;
  for (size_t k = from; k < lines.size(); ++k)
    if (!lines[k].blank && (!common || lines[k].indent < *common)) common = lines[k].indent;
  std::vector<Piece> expected;
  bool any_line = false;
  if (first) {
    for (const Piece& pc : first->pieces) pc.text ? add_text(expected, pc.chars) : expected.push_back(pc);
    any_line = true;
  }
  for (size_t k = from; k < lines.size(); ++k) {
    if (any_line) add_text(expected, "\n");
    any_line = true;
    if (lines[k].blank) continue;
    add_text(expected, std::string(lines[k].indent - *common, ' '));
    for (const Piece& pc : lines[k].pieces) pc.text ? add_text(expected, pc.chars) : expected.push_back(pc);
  }
  if (!expected.empty() && expected.back().text) {
    std::string& t = expected.back().chars;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\n' || t.back() == '\r')) t.pop_back();
    if (t.empty()) expected.pop_back();
  }
  if (expected.empty()) return;  // no value: not a recipe of this check

  ParseResult parsed = parse_resource(src);
  if (!parsed.errors.empty()) std::abort();
  auto resource = std::make_shared<const Resource>(std::move(parsed.resource));
  const Message* m = nullptr;
  size_t messages = 0;
  for (const Entry& e : resource->body) {
    if (auto* msg = std::get_if<Message>(&e)) {
      if (!m) m = msg;
      ++messages;
    }
  }
  if (!m || !m->value || messages != (next_message ? 2u : 1u) || m->attributes.size() != (attribute ? 1u : 0u))
    std::abort();
  std::vector<Piece> got;
  for (const PatternElement& el : m->value->elements) {
    if (auto* t = std::get_if<TextElement>(&el)) {
      if (t->value.view().empty()) std::abort();  // no empty texts in a tree
      add_text(got, t->value.view());
      continue;
    }
    const Expression& ex = *std::get<Placeable>(el).expression;
    const auto* in = std::get_if<InlineExpression>(&ex.value);
    const auto* lit = in ? std::get_if<StringLiteral>(&in->value) : nullptr;
    if (!lit) std::abort();
    got.push_back({false, std::string(lit->value.view())});
  }
  if (got.size() != expected.size()) std::abort();
  std::string text;
  for (size_t k = 0; k < got.size(); ++k) {
    if (got[k].text != expected[k].text || got[k].chars != expected[k].chars) std::abort();
    text += expected[k].chars;
  }
  Bundle bundle(parse_language_identifier("en").value());
  bundle.set_use_isolating(false);
  (void)bundle.add_resource(resource);
  std::vector<std::string> errors;
  if (bundle.format_pattern(*m->value, nullptr, errors) != text || !errors.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0 && data[0] == 0x01) {
    check_indentation(data + 1, size - 1);
    return 0;
  }
  std::string_view src(reinterpret_cast<const char*>(data), size);
  if (!nv::utf8_valid(src)) return 0;  // catalogs arrive as Python str
  TextChecker c{src};

  ParseResult r = parse_resource(src, ParseOptions{kBundleNestingLimit});
  for (const ParseError& e : r.errors) {
    if (e.start > e.end || e.end > src.size() || e.junk_start >= e.junk_end || e.junk_end > src.size())
      std::abort();
    if (!nv::is_char_boundary(src, e.start) || !nv::is_char_boundary(src, e.end)) std::abort();
    (void)parse_error_message(e);
  }
  auto resource = std::make_shared<const Resource>(std::move(r.resource));
  for (const Entry& e : resource->body) {
    if (auto* m = std::get_if<Message>(&e)) {
      c.text(m->id.name);
      if (m->value) check_texts(c, *m->value);
      for (const Attribute& a : m->attributes) check_texts(c, a.value);
    } else if (auto* t = std::get_if<Term>(&e)) {
      c.text(t->id.name);
      check_texts(c, t->value);
    } else if (auto* j = std::get_if<Junk>(&e)) {
      c.text(j->content);
    }
  }

  auto analysis = nv::i18n::analyze_catalog_source("fuzz.ftl", src);
  if (!analysis.ok()) {
    const auto& d = analysis.error();
    if (d.start && (*d.start > *d.end || *d.end > src.size())) std::abort();
  }

  Bundle bundle(parse_language_identifier("en").value());
  bundle.add_function("ECHO", [](const std::vector<Value>& p, const NamedValues&) {
    return p.empty() ? Value::error() : p[0];
  });
  bundle.add_function("FAIL", [](const std::vector<Value>&, const NamedValues&) { return Value::error(); });
  (void)bundle.add_resource(resource);
  Arguments args;
  args.emplace("x", Value::of_string("one"));
  args.emplace("n", Value::of_number(1));
  Bundle plain(parse_language_identifier("fa").value());
  plain.set_use_isolating(false);
  plain.set_number_literal_writer([](std::string_view literal, std::string& out) {
    check_literal_text(literal);
    const size_t point = literal.find('.');
    const bool writable = point == std::string_view::npos || literal.size() - point - 1 <= 20;
    if (nv::i18n::write_number_literal("fa", literal, out) != writable) std::abort();
    return writable;
  });
  plain.add_function("ECHO", [](const std::vector<Value>& p, const NamedValues&) {
    return p.empty() ? Value::error() : p[0];
  });
  (void)plain.add_resource(resource);
  const ArgumentEntry list[] = {{"n", Value::of_number(1)}, {"x", Value::of_string("one")}};
  for (const Entry& e : resource->body) {
    const auto* m = std::get_if<Message>(&e);
    if (!m) continue;
    std::vector<std::string> errors;
    if (m->value) (void)bundle.format_pattern(*m->value, &args, errors);
    for (const Attribute& a : m->attributes) (void)bundle.format_pattern(a.value, &args, errors);
    if (!m->value) continue;
    errors.clear();
    std::string general = plain.format_pattern(*m->value, ArgumentList(list), errors);
    if (auto prepared = prepare_pattern(plain, *m->value)) {
      std::string out;
      if (format_prepared(*prepared, ArgumentList(list), out) && (out != general || !errors.empty())) std::abort();
    }
  }
  return 0;
}

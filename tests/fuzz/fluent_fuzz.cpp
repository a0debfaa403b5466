// libFuzzer target for the FTL parser, the catalog checks and the resolver.
// Each input is a catalog source:
//   - the parse (bundle nesting limit) must give texts that are the
//     source's bytes at their absolute ranges (walked with a heap stack),
//     and errors whose ranges lie inside the source;
//   - the source analysis (parse checks, @param lines, references) must
//     return a document or one diagnostic whose span lies in the source;
//   - every message value and attribute formats within the resolver's
//     limits, with a function that echoes and one that fails.
// A broken invariant (CatalogInvariantError) is a crash.
//
// Build and run: tests/fuzz/run.sh fluent [seconds]
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "fluent/parser.h"
#include "fluent/resolver.h"
#include "i18n/catalog_analysis.h"

namespace {

using namespace nv::fluent;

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
      for (const PatternElement& el : p->elements) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
  for (const Entry& e : resource->body) {
    const auto* m = std::get_if<Message>(&e);
    if (!m) continue;
    std::vector<std::string> errors;
    if (m->value) (void)bundle.format_pattern(*m->value, &args, errors);
    for (const Attribute& a : m->attributes) (void)bundle.format_pattern(a.value, &args, errors);
  }
  return 0;
}

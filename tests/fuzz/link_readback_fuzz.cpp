// libFuzzer target for what linked catalogs write into a compiled bundle.
// A link unit is outside input: anyone can edit its trees and recompute its
// revision.  Whatever tree intake accepts, every entry that lowering writes
// for it must read back, when the bundle is parsed again, to the pattern of
// the tree: the same placeables, select expressions, variant keys and
// default markers, and the same text, so that no text of the tree turns
// into syntax of the bundle (a variant, an attribute, another entry).
//
// Nor may a linked tree reach an internal failure: a compile of linked
// input ends in its result or in a diagnostic of the input, never in an
// "I18N_INTERNAL_..." code, an artifact that does not read back
// ("I18N_ARTIFACT_..."), or a broken invariant.
//
// The first byte picks the mode:
//   - "{": the whole input is a link-unit document (seeds: units that
//     compile_link_unit wrote); it is read, resealed with a recomputed
//     revision and compiled, so that every change the fuzzer makes to its
//     trees, layouts, offsets, names and literals reaches the checks;
//   - "~": the rest is a link-unit document as above, whose trees are
//     laid over a new source that holds their texts with the syntax around
//     them before it is resealed, so that changes to the kinds, keys, names
//     and literals of its trees keep ranges that agree with the layout and
//     reach the later checks and lowering;
//   - other even bytes: the rest of the input drives a generator of linked
//     trees whose texts are made of pieces rich in line starts ("\n",
//     blanks, "[", "*[", ".", "}", "\r" and plain letters), laid over a
//     synthetic source that holds exactly those bytes, sealed into a unit
//     with a recomputed revision and compiled;
//   - other odd bytes: the rest is the source of an authored catalog,
//     compiled into a link unit that a second compile takes in.
// On success every bundle entry is parsed again and compared with the tree
// of its output or term, and the sealed result must build a compiled
// catalog; any difference, an entry that belongs to no output or term, or
// a bundle that does not parse cleanly, is a crash.
//
// Build and run: tests/fuzz/run.sh link_readback [seconds]
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/digest.h"
#include "fluent/parser.h"
#include "i18n/compile/compile_driver.h"
#include "i18n/compile/internal_ids.h"
#include "i18n/compiled_catalog.h"
#include "i18n/link_unit.h"
#include "i18n/request.h"
#include "i18n/result.h"
#include "json/writer.h"
#include "locale/plural.h"

namespace {

using namespace nv::i18n;
namespace fl = nv::fluent;

[[noreturn]] void fail(const std::string& what, const std::string& bundle) {
  std::fprintf(stderr, "read-back differs: %s\n--- bundle ---\n%s\n", what.c_str(), bundle.c_str());
  std::abort();
}

std::string json_string(std::string_view s) {
  std::string out;
  nv::json::write_string(out, s);
  return out;
}

// ---- comparing a tree pattern with the pattern read back --------------------

// A pattern as a list of text runs and placeables: adjacent texts merged,
// string literals taken as the text they resolve to (lowering may write a
// text as a literal, and writes an empty value as an empty literal).
struct Item {
  std::string text;
  const fl::Expression* expression = nullptr;
};

void flatten(const fl::Pattern& p, std::vector<Item>& out) {
  for (const auto& el : p.elements) {
    std::string_view text;
    std::string decoded;
    const fl::Expression* e = nullptr;
    if (auto* t = std::get_if<fl::TextElement>(&el)) {
      text = t->value.view();
    } else {
      e = std::get<fl::Placeable>(el).expression.get();
      if (auto* i = std::get_if<fl::InlineExpression>(&e->value)) {
        if (auto* s = std::get_if<fl::StringLiteral>(&i->value)) {
          decoded = fl::unescape_string_literal(s->value.view());
          text = decoded;
          e = nullptr;
        }
      }
    }
    if (e) {
      out.push_back(Item{{}, e});
    } else if (!out.empty() && !out.back().expression) {
      out.back().text += text;
    } else {
      out.push_back(Item{std::string(text), nullptr});
    }
  }
  // An empty text is no item.
  std::vector<Item> kept;
  for (auto& i : out)
    if (i.expression || !i.text.empty()) kept.push_back(std::move(i));
  out = std::move(kept);
}

std::string quote(std::string_view s) { return json_string(s); }

// Texts compare exactly: the blanks that begin a line and those at the end
// of a value included, so that lowering loses no text of a tree that
// intake accepts.
struct Comparer {
  std::string diff;

  bool no(std::string what) {
    if (diff.empty()) diff = std::move(what);
    return false;
  }

  bool pattern(const fl::Pattern& tree, const fl::Pattern& back) {
    std::vector<Item> a, b;
    flatten(tree, a);
    flatten(back, b);
    if (a.size() != b.size()) return no("pattern has " + std::to_string(a.size()) + " items, read back " +
                                        std::to_string(b.size()));
    for (size_t i = 0; i < a.size(); ++i) {
      if (!a[i].expression != !b[i].expression) return no("text and placeable at item " + std::to_string(i));
      if (!a[i].expression) {
        if (a[i].text != b[i].text) return no("text " + quote(a[i].text) + " read back as " + quote(b[i].text));
        continue;
      }
      if (!expression(*a[i].expression, *b[i].expression)) return false;
    }
    return true;
  }

  static const fl::VariableReference* variable(const fl::InlineExpression& e) {
    return std::get_if<fl::VariableReference>(&e.value);
  }

  bool expression(const fl::Expression& tree, const fl::Expression& back) {
    if (auto* s = std::get_if<fl::SelectExpression>(&tree.value)) {
      auto* t = std::get_if<fl::SelectExpression>(&back.value);
      if (!t) return no("select read back as an inline expression");
      return select(*s, *t);
    }
    auto* i = std::get_if<fl::InlineExpression>(&back.value);
    if (!i) return no("inline expression read back as a select");
    return inline_expr(std::get<fl::InlineExpression>(tree.value), *i);
  }

  bool select(const fl::SelectExpression& s, const fl::SelectExpression& t) {
    // The selector: a string variable stays, a number goes through
    // NUVIO_PLURAL on the same variable.
    const fl::VariableReference* want = variable(s.selector);
    if (auto* f = std::get_if<fl::FunctionReference>(&s.selector.value))
      if (!f->arguments.positional.empty()) want = variable(f->arguments.positional[0]);
    const fl::VariableReference* got = variable(t.selector);
    if (auto* f = std::get_if<fl::FunctionReference>(&t.selector.value)) {
      if (f->id.name.view() != "NUVIO_PLURAL" || f->arguments.positional.size() != 1)
        return no("selector function " + std::string(f->id.name.view()));
      got = variable(f->arguments.positional[0]);
    }
    if (!want || !got || want->id.name.view() != got->id.name.view()) return no("selector variable differs");
    if (s.variants.size() != t.variants.size())
      return no("select has " + std::to_string(s.variants.size()) + " variants, read back " +
                std::to_string(t.variants.size()));
    for (size_t i = 0; i < s.variants.size(); ++i) {
      const auto& a = s.variants[i];
      const auto& b = t.variants[i];
      if (a.is_default != b.is_default) return no("default marker of variant " + std::to_string(i));
      auto* bk = std::get_if<fl::VariantKeyIdentifier>(&b.key);
      if (!bk) return no("numeric key in the bundle");
      std::string key;
      if (auto* ak = std::get_if<fl::VariantKeyIdentifier>(&a.key)) {
        key = std::string(ak->name.view());
      } else {
        auto canon = nv::locale::normalize_decimal_literal(std::get<fl::NumberLiteral>(a.key).value.view());
        if (!canon) return no("non-canonical number key was compiled");
        key = exact_key_name(*canon);
      }
      if (bk->name.view() != key) return no("variant key " + quote(key) + " read back as " + quote(bk->name.view()));
      if (!pattern(a.value, b.value)) return false;
    }
    return true;
  }

  bool inline_expr(const fl::InlineExpression& a, const fl::InlineExpression& b) {
    switch (a.kind()) {
      case fl::InlineKind::StringLiteral: {
        auto* s = std::get_if<fl::StringLiteral>(&b.value);
        if (!s) return no("string literal read back as another expression");
        std::string x = fl::unescape_string_literal(std::get<fl::StringLiteral>(a.value).value.view());
        std::string y = fl::unescape_string_literal(s->value.view());
        return x == y || no("literal " + quote(x) + " read back as " + quote(y));
      }
      case fl::InlineKind::NumberLiteral: {
        auto* n = std::get_if<fl::NumberLiteral>(&b.value);
        if (!n || n->value.view() != std::get<fl::NumberLiteral>(a.value).value.view())
          return no("number literal differs");
        return true;
      }
      case fl::InlineKind::VariableReference: {
        auto* f = std::get_if<fl::FunctionReference>(&b.value);
        if (!f || (f->id.name.view() != "NUVIO_TEXT" && f->id.name.view() != "SLOT") ||
            f->arguments.positional.size() != 1 || !f->arguments.named.empty())
          return no("variable not read back as NUVIO_TEXT or SLOT");
        auto* v = variable(f->arguments.positional[0]);
        if (!v || v->id.name.view() != std::get<fl::VariableReference>(a.value).id.name.view())
          return no("variable name differs");
        return true;
      }
      case fl::InlineKind::TermReference:
      case fl::InlineKind::MessageReference: {
        auto* m = std::get_if<fl::MessageReference>(&b.value);
        std::string_view prefix = a.kind() == fl::InlineKind::TermReference ? "nuvio-term-" : "nuvio-";
        if (!m || m->attribute || m->id.name.view().substr(0, prefix.size()) != prefix)
          return no("reference not read back as an internal id");
        return true;
      }
      case fl::InlineKind::FunctionReference: {
        const auto& f = std::get<fl::FunctionReference>(a.value);
        auto* g = std::get_if<fl::FunctionReference>(&b.value);
        if (!g || g->id.name.view() != f.id.name.view()) return no("function differs");
        if (g->arguments.positional.size() != 1 || g->arguments.named.size() != 1) return no("call arguments");
        auto* v = variable(g->arguments.positional[0]);
        auto* w = variable(f.arguments.positional[0]);
        if (!v || !w || v->id.name.view() != w->id.name.view()) return no("call operand differs");
        auto* p = std::get_if<fl::StringLiteral>(&g->arguments.named[0].value.value);
        auto* q = std::get_if<fl::StringLiteral>(&f.arguments.named[0].value.value);
        if (!p || !q || p->value.view() != q->value.view()) return no("profile differs");
        return true;
      }
      case fl::InlineKind::Placeable: {
        auto* p = std::get_if<fl::Placeable>(&b.value);
        if (!p) return no("nested placeable read back as another expression");
        return expression(*std::get<fl::Placeable>(a.value).expression, *p->expression);
      }
    }
    return no("unknown expression");
  }
};

// Parses every bundle and compares each entry with the tree of its output
// (in the catalog that the manifest names) or term; every entry must have
// one.
void check_result(const CompileResult& r, const std::vector<LinkCatalog>& cats, const std::string& layer) {
  for (const auto& artifact : r.artifacts) {
    const std::string& locale = artifact.first;
    const std::string& bundle = artifact.second;
    fl::ParseOptions options;
    options.max_nesting = fl::kBundleNestingLimit;
    fl::ParseResult parsed = fl::parse_resource(bundle, options);
    if (!parsed.errors.empty())
      fail("the bundle does not parse: " + fl::describe_parse_error(parsed.errors[0]), bundle);
    std::map<std::string, const fl::Pattern*> entries;
    for (const auto& e : parsed.resource.body) {
      auto* m = std::get_if<fl::Message>(&e);
      if (!m) fail("an entry that is not a message", bundle);
      if (!m->value || !m->attributes.empty()) fail("an entry with attributes or without a value", bundle);
      if (!entries.emplace(std::string(m->id.name.view()), &*m->value).second) fail("an entry twice", bundle);
    }
    std::set<std::string> seen;
    auto compare = [&](const std::string& id, const fl::Pattern& tree, const std::string& what) {
      auto it = entries.find(id);
      if (it == entries.end()) return;
      seen.insert(id);
      Comparer c;
      if (!c.pattern(tree, *it->second)) fail(what + ": " + c.diff, bundle);
    };
    auto man = r.manifest.find(locale);
    if (man != r.manifest.end()) {
      for (const auto& [name, entry] : man->second) {
        const LinkCatalog* cat = nullptr;
        for (const auto& c : cats)
          if (c.path == entry.selected_path && c.locale == entry.bundle_locale) cat = &c;
        if (!cat) continue;
        size_t dot = name.find('.');
        auto m = cat->parsed.messages.find(name.substr(0, dot));
        if (m == cat->parsed.messages.end()) continue;
        const fl::Pattern* tree = nullptr;
        if (dot == std::string::npos) {
          if (m->second.value) tree = &*m->second.value;
        } else {
          // An attribute named twice compiles from its first definition.
          for (const auto& at : m->second.attributes)
            if (at.id.name.view() == std::string_view(name).substr(dot + 1)) {
              tree = &at.value;
              break;
            }
        }
        if (tree) compare(entry.internal_id, *tree, name);
      }
    }
    for (const auto& cat : cats) {
      CatalogSpec spec;
      spec.path = cat.path;
      spec.package = cat.package;
      spec.layer = layer;
      for (const auto& [id, t] : cat.parsed.terms) compare(term_internal_id(locale, id, spec), t.value, "-" + id);
    }
    for (const auto& [id, p] : entries)
      if (!seen.count(id)) fail("entry " + id + " belongs to no output or term", bundle);
  }
}

// A failure of a compile must be the input's, and a success must read back
// as a compiled catalog.
void check_outcome(const nv::Result<CompileResult, I18nDiagnostic>& r, const std::string& what) {
  if (!r) {
    const std::string& code = r.error().code;
    if (code.rfind("I18N_INTERNAL", 0) == 0 || code.rfind("I18N_ARTIFACT", 0) == 0) {
      std::fprintf(stderr, "%s ended in %s: %s\n", what.c_str(), code.c_str(), r.error().message.c_str());
      std::abort();
    }
    return;
  }
  if (!build_compiled_catalog(write_sealed_compile_result(r.value()))) {
    std::fprintf(stderr, "%s gave a result that does not read back\n", what.c_str());
    std::abort();
  }
}

std::string unit_request(const std::string& unit, const std::set<std::string>& locales = {"en"}) {
  std::string active;
  for (const auto& l : locales) active += (active.empty() ? "" : ",") + json_string(l);
  return R"({"schema_version":1,"active_locales":[)" + active + R"(],"fallbacks":{},"packages":[],"catalogs":[],)"
         R"("link_units":[{"artifact_json":)" +
         json_string(unit) +
         R"(,"layer":"vendor","precedence":0}],)"
         R"("formats":{"number":{"plain":{"input":{"notation":"decimal"}}}}})";
}

// Compiles the unit for the locales of its catalogs; a success must read
// back.
void compile_unit(const LinkUnit& unit) {
  std::string text;
  if (!write_link_unit_json(unit, text)) std::abort();
  std::set<std::string> locales = {"en"};
  for (const auto& c : unit.catalogs) locales.insert(c.locale);
  CompileRequest request;
  nv::json::Error error;
  if (!read_compile_request(unit_request(text, locales), request, error)) std::abort();
  SourceCache cache;
  auto r = run_catalog_compile(cache, std::move(request));
  check_outcome(r, "a linked compile");
  if (r) check_result(r.value(), unit.catalogs, "vendor");
}

// ---- generated linked trees ----------------------------------------------------

constexpr const char* kIds[] = {"a", "b", "c"};

class Generator {
 public:
  explicit Generator(std::string_view in) : in_(in) {}

  LinkCatalog catalog() {
    LinkCatalog c;
    c.path = "lib/en.ftl";
    c.package = "lib";
    c.locale = "en";
    c.missing_param_type = MissingParamType::Ignore;
    auto store = std::make_shared<fl::TextPieces>();
    store_ = store.get();
    c.parsed.texts = store;
    messages_ = 1 + byte() % 3;
    for (size_t i = 0; i < messages_; ++i) {
      message_ = i;
      fl::Message m;
      vars_.clear();
      m.id.name = text(kIds[i]);
      if (byte() % 5 != 0) m.value = pattern(0);
      size_t attributes = byte() % 3;
      static const char* kAttrs[] = {"x", "title"};
      for (size_t k = 0; k < attributes; ++k) {
        fl::Attribute a;
        a.id.name = text(kAttrs[k]);
        a.value = pattern(0);
        m.attributes.push_back(std::move(a));
      }
      if (!m.value && m.attributes.empty()) m.value = pattern(0);
      if (!vars_.empty()) {
        fl::Comment comment;
        for (const auto& [name, type] : vars_) comment.content.push_back(text("@param {" + type + "} $" + name));
        m.comment = std::move(comment);
      }
      c.parsed.messages.emplace(kIds[i], std::move(m));
    }
    if (byte() % 2) {
      fl::Term t;
      t.id.name = text("t");
      in_term_ = true;
      t.value = pattern(0);
      in_term_ = false;
      c.parsed.terms.emplace("t", std::move(t));
    }
    c.source_digest = c.parsed.digest = nv::sha256_hex(source_);
    c.diagnostic_layout = diagnostic_layout(source_);
    return c;
  }

 private:
  uint8_t byte() { return pos_ < in_.size() ? static_cast<uint8_t>(in_[pos_++]) : 0; }

  // A text of the tree, over a fresh stretch of the synthetic source.
  fl::SourceRangeText text(std::string chars) {
    uint64_t start = source_.size();
    source_ += chars;
    source_ += '\n';
    return fl::SourceRangeText::owned(std::move(chars), start, *store_);
  }

  std::string random_text() {
    // Braces are refused in every text: rare, so that most trees get
    // as far as lowering.
    static const char* kPieces[] = {"\n", " ", "    ", "[", "*[", "*", ".", "x", "other", "] ", " =", "\r",
                                    "\r\n", "\xc3\xa9", "\"", "-", "#", "\t", "1", "y z", "\n\n", "  ", ".a =",
                                    "\n    ", "\n  [", "\n*[", "\n.", "}", "{"};
    constexpr size_t n = sizeof(kPieces) / sizeof(kPieces[0]);
    std::string out;
    size_t count = 1 + byte() % 6;
    for (size_t i = 0; i < count; ++i) {
      size_t k = byte() % n;
      if (k >= n - 2 && byte() % 8) k = 0;
      out += kPieces[k];
    }
    return out;
  }

  fl::Identifier ident(const std::string& s) {
    fl::Identifier id;
    id.name = text(s);
    return id;
  }

  fl::InlineExpression var(const std::string& name, const std::string& type) {
    if (!in_term_) vars_[name] = type;
    return fl::InlineExpression{fl::VariableReference{ident(name)}};
  }

  fl::InlineExpression inline_expr(uint32_t depth) {
    switch (byte() % 8) {
      case 0: {
        // Escapes that some reader of a bundle takes otherwise than the
        // module when written as they stand (\{, surrogates, past U+10FFFF).
        static const char* kLiterals[] = {"",       "x",       "[a] b",     "\\u000A[a]", "a\\\"b",
                                          "\\\\", "\\{", "\\U110000", "\\uD800",    "\\\\{\\UFFFFFF"};
        return fl::InlineExpression{fl::StringLiteral{text(kLiterals[byte() % 10])}};
      }
      case 1: return fl::InlineExpression{fl::NumberLiteral{text(byte() % 2 ? "3.50" : "-1")}};
      case 2: return in_term_ ? fl::InlineExpression{fl::StringLiteral{text("s")}} : var("s", "str");
      case 3: return fl::InlineExpression{fl::TermReference{ident("t"), std::nullopt, std::nullopt}};
      case 4:
        // A message defined after the one being made, so no cycle.
        if (message_ + 1 < messages_)
          return fl::InlineExpression{fl::MessageReference{ident(kIds[messages_ - 1]), std::nullopt}};
        return fl::InlineExpression{fl::NumberLiteral{text("4")}};
      case 5: {
        if (in_term_) return fl::InlineExpression{fl::NumberLiteral{text("2")}};
        // The source holds the call's parentheses, as source ranges need.
        fl::FunctionReference f;
        f.id = ident("NUMBER");
        source_ += '(';
        f.arguments.positional.push_back(var("n", "int"));
        f.arguments.named.push_back(fl::NamedArgument{ident("profile"),
                                                      fl::InlineExpression{fl::StringLiteral{text("plain")}}});
        source_ += ')';
        return fl::InlineExpression{std::move(f)};
      }
      default:
        if (depth < 3) return fl::InlineExpression{fl::Placeable{fl::make_expression(expression(depth + 1))}};
        return fl::InlineExpression{fl::StringLiteral{text("deep")}};
    }
  }

  fl::Expression select(uint32_t depth) {
    fl::SelectExpression s;
    bool plural = byte() % 2;
    if (in_term_) return fl::Expression{inline_expr(depth)};
    s.selector = plural ? var("n", "int") : var("g", "str");
    static const char* kStrKeys[] = {"male", "female", "other", "x-y"};
    static const char* kPluralKeys[] = {"one", "other", "few", "0", "1.5", "7"};
    size_t count = 1 + byte() % 3;
    size_t def = byte() % count;
    std::set<std::string> used;
    for (size_t i = 0; i < count; ++i) {
      std::string key = plural ? kPluralKeys[byte() % 6] : kStrKeys[byte() % 4];
      if (!used.insert(key).second) continue;
      fl::Variant v;
      if (key[0] >= '0' && key[0] <= '9')
        v.key = fl::NumberLiteral{text(key)};
      else
        v.key = fl::VariantKeyIdentifier{text(key)};
      v.value = pattern(depth + 1);
      v.is_default = i == def;
      s.variants.push_back(std::move(v));
    }
    return fl::Expression{std::move(s)};
  }

  fl::Expression expression(uint32_t depth) {
    if (depth < 3 && byte() % 3 == 0) return select(depth);
    return fl::Expression{inline_expr(depth)};
  }

  fl::Pattern pattern(uint32_t depth) {
    fl::Pattern p;
    size_t count = 1 + byte() % 5;
    for (size_t i = 0; i < count; ++i) {
      if (depth < 3 && byte() % 3 == 0) {
        p.elements.emplace_back(fl::Placeable{fl::make_expression(expression(depth))});
      } else {
        p.elements.emplace_back(fl::TextElement{text(random_text())});
      }
    }
    return p;
  }

  std::string_view in_;
  size_t pos_ = 0;
  std::string source_;
  fl::TextPieces* store_ = nullptr;
  std::map<std::string, std::string> vars_;
  bool in_term_ = false;
  size_t messages_ = 0, message_ = 0;
};

void run_generated(std::string_view input) {
  Generator g(input);
  LinkUnit unit;
  unit.packages.push_back(PackageSpec{"lib", "en", {}});
  unit.catalogs.push_back(g.catalog());
  unit.revision = link_unit_revision(unit.packages, unit.catalogs);
  if (unit.revision.empty()) std::abort();
  compile_unit(unit);
}

// ---- authored catalogs ---------------------------------------------------------

void run_authored(std::string_view source) {
  std::string text =
      R"({"schema_version":1,"active_locales":["en"],"fallbacks":{},)"
      R"("packages":[{"name":"lib","source_locale":"en","exports":[]}],"catalogs":[)"
      R"({"path":"lib/en.ftl","package":"lib","layer":"base","precedence":0,"locale":"en","source":)" +
      json_string(source) +
      R"(,"missing_param_type":"ignore"}],"link_units":[],)"
      R"("formats":{"number":{"plain":{"input":{"notation":"decimal"}}}}})";
  CompileRequest request;
  nv::json::Error error;
  if (!read_compile_request(text, request, error)) return;
  SourceCache cache;
  std::vector<CatalogSpec> specs = request.catalogs;
  std::vector<PackageSpec> packages = request.packages;
  auto r = run_catalog_compile(cache, std::move(request));
  check_outcome(r, "an authored compile");
  if (!r) return;
  auto catalogs = assemble_link_catalogs(cache, specs);
  if (!catalogs) std::abort();
  check_result(r.value(), catalogs.value(), "base");
  LinkUnit unit;
  unit.packages = packages;
  unit.catalogs = std::move(catalogs).value();
  unit.revision = link_unit_revision(unit.packages, unit.catalogs);
  std::string unit_text;
  if (!write_link_unit_json(unit, unit_text)) std::abort();
  CompileRequest again;
  if (!read_compile_request(unit_request(unit_text), again, error)) std::abort();
  SourceCache second;
  auto back = run_catalog_compile(second, std::move(again));
  check_outcome(back, "the compile of a written unit");
  if (!back) {
    if (back.error().code.rfind("I18N_LINK_UNIT", 0) == 0) std::abort();  // a unit the compiler wrote
    return;
  }
  check_result(back.value(), unit.catalogs, "vendor");
}

// ---- link-unit documents -------------------------------------------------------

void run_unit(std::string_view text) {
  LinkUnit unit;
  nv::json::Error error;
  if (!read_link_unit(text, unit, error)) return;
  unit.schema_version = 1;
  unit.compiler_version = "0.1.0";
  unit.revision = link_unit_revision(unit.packages, unit.catalogs);
  if (unit.revision.empty()) return;
  compile_unit(unit);
}

// ---- link-unit documents laid over a new source ------------------------------

// Lays every text of a catalog's trees over a new source that holds the
// text with the syntax around it ("$" before a variable, "-" before a
// term, quotes around a literal, the parentheses of a call, braces around
// a placeable), so that a tree the fuzzer changed in its kinds, keys,
// names or literals keeps ranges that agree with its layout and reaches
// the checks after the range checks, and lowering.
class Relayer {
 public:
  // The new texts are kept next to the old ones, which stay alive with
  // them.
  explicit Relayer(LinkCatalog& c) : c_(c) {
    auto kept = std::make_shared<std::pair<std::shared_ptr<const void>, fl::TextPieces>>();
    kept->first = std::move(c.parsed.texts);
    store_ = &kept->second;
    c.parsed.texts = std::move(kept);
  }

  void run() {
    for (auto& [id, m] : c_.parsed.messages) {
      comment(m.comment);
      put(m.id.name);
      emit(" = ");
      if (m.value) pattern(*m.value);
      attributes(m.attributes);
      emit("\n");
    }
    for (auto& [id, t] : c_.parsed.terms) {
      comment(t.comment);
      emit("-");
      put(t.id.name);
      emit(" = ");
      pattern(t.value);
      attributes(t.attributes);
      emit("\n");
    }
    c_.diagnostic_layout = diagnostic_layout(source_);
    c_.source_digest = c_.parsed.digest = nv::sha256_hex(source_);
  }

 private:
  void emit(std::string_view s) { source_ += s; }
  void put(fl::SourceRangeText& r) {
    std::string chars(r.view());
    uint64_t start = source_.size();
    source_ += chars;
    r = fl::SourceRangeText::owned(std::move(chars), start, *store_);
  }
  void comment(std::optional<fl::Comment>& c) {
    if (!c) return;
    for (auto& line : c->content) {
      emit("# ");
      put(line);
      emit("\n");
    }
  }
  void attributes(std::vector<fl::Attribute>& as) {
    for (auto& a : as) {
      emit("\n    .");
      put(a.id.name);
      emit(" = ");
      pattern(a.value);
    }
  }
  void pattern(fl::Pattern& p) {
    for (auto& el : p.elements) {
      if (auto* t = std::get_if<fl::TextElement>(&el)) {
        put(t->value);
      } else if (auto& e = std::get<fl::Placeable>(el).expression) {
        emit("{ ");
        expression(*e);
        emit(" }");
      }
    }
  }
  void expression(fl::Expression& e) {
    if (auto* s = std::get_if<fl::SelectExpression>(&e.value)) {
      inline_expr(s->selector);
      emit(" ->");
      for (auto& v : s->variants) {
        emit(v.is_default ? "\n   *[" : "\n    [");
        if (auto* k = std::get_if<fl::VariantKeyIdentifier>(&v.key))
          put(k->name);
        else
          put(std::get<fl::NumberLiteral>(v.key).value);
        emit("] ");
        pattern(v.value);
      }
      emit("\n");
    } else {
      inline_expr(std::get<fl::InlineExpression>(e.value));
    }
  }
  void call(fl::CallArguments& a) {
    emit("(");
    for (auto& p : a.positional) {
      inline_expr(p);
      emit(", ");
    }
    for (auto& n : a.named) {
      put(n.name.name);
      emit(": ");
      inline_expr(n.value);
      emit(", ");
    }
    emit(")");
  }
  void inline_expr(fl::InlineExpression& e) {
    std::visit(
        [&](auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, fl::StringLiteral>) {
            emit("\"");
            put(x.value);
            emit("\"");
          } else if constexpr (std::is_same_v<T, fl::NumberLiteral>) {
            put(x.value);
          } else if constexpr (std::is_same_v<T, fl::VariableReference>) {
            emit("$");
            put(x.id.name);
          } else if constexpr (std::is_same_v<T, fl::FunctionReference>) {
            put(x.id.name);
            call(x.arguments);
          } else if constexpr (std::is_same_v<T, fl::MessageReference> || std::is_same_v<T, fl::TermReference>) {
            if constexpr (std::is_same_v<T, fl::TermReference>) emit("-");
            put(x.id.name);
            if (x.attribute) {
              emit(".");
              put(x.attribute->name);
            }
            if constexpr (std::is_same_v<T, fl::TermReference>)
              if (x.arguments) call(*x.arguments);
          } else {
            emit("{ ");
            if (x.expression) expression(*x.expression);
            emit(" }");
          }
        },
        e.value);
  }

  LinkCatalog& c_;
  fl::TextPieces* store_ = nullptr;
  std::string source_;
};

void run_relaid(std::string_view text) {
  LinkUnit unit;
  nv::json::Error error;
  if (!read_link_unit(text, unit, error)) return;
  unit.schema_version = 1;
  unit.compiler_version = "0.1.0";
  for (auto& c : unit.catalogs) Relayer(c).run();
  unit.revision = link_unit_revision(unit.packages, unit.catalogs);
  if (unit.revision.empty()) return;
  compile_unit(unit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    if (data[0] == '{')
      run_unit(std::string_view(reinterpret_cast<const char*>(data), size));
    else if (data[0] == '~')
      run_relaid(input);
    else if (data[0] % 2 == 0)
      run_generated(input);
    else
      run_authored(input);
  } catch (const std::exception&) {
    std::abort();
  }
  return 0;
}

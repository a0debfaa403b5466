// The phases of a compile after intake.  Reference walks that follow
// message and term references (interfaces, candidate graphs, slot counts)
// run on explicit heap stacks, so a long chain of references cannot
// exhaust the C stack; walks inside one pattern are bounded by the
// parser's nesting limit.  Interfaces, each locale's candidate graph and
// its slot counts are kept for the length of one compile: a shared
// reference is computed once, and the work per locale stays linear in the
// project.
#include "i18n/compile/compile_phases.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/digest.h"
#include "base/quoted.h"
#include "base/utf8.h"
#include "fluent/parser.h"
#include "i18n/compile/bundle_literals.h"
#include "i18n/catalog/catalog_bidi.h"
#include "i18n/catalog/catalog_diagnostic.h"
#include "i18n/catalog/catalog_params.h"
#include "i18n/catalog/catalog_ranges.h"
#include "i18n/compile/internal_ids.h"
#include "locale/plural.h"

namespace nv::i18n {

bool string_body_well_formed(std::string_view raw, bool allow_cr) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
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
      if (!hex(raw[i + 2 + k])) return false;
    i += n + 1;
  }
  return utf8_valid(raw);
}

namespace {

using fluent::Pattern;
using Diag = I18nDiagnostic;
using TypeMap = std::map<std::string, std::string>;
using TermNode = std::pair<size_t, std::string>;

Diag simple(std::string code, std::string message) { return Diag::simple(std::move(code), std::move(message)); }

// ---- positions ----------------------------------------------------------------

class LineIndex {
 public:
  explicit LineIndex(std::string_view text) : text_(text) {
    starts_.push_back(0);
    const char* begin = text.data();
    const char* end = begin + text.size();
    for (const char* p = begin; p < end;) {
      const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
      if (nl == nullptr) break;
      p = static_cast<const char*>(nl) + 1;
      starts_.push_back(static_cast<uint64_t>(p - begin));
    }
  }
  SourceLineColumn at(uint64_t offset) const {
    if (offset > text_.size()) offset = text_.size();
    auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    size_t line = static_cast<size_t>(it - starts_.begin());
    uint64_t from = starts_[line - 1];
    if (offset - from <= 2 * kStep) return SourceLineColumn{line, leads(from, offset) + 1};
    return SourceLineColumn{line, leads_before(offset) - leads_before(from) + 1};
  }

 private:
  // Columns on a long line (one message with thousands of placeables, a
  // bundle entry written on one line) are counted from the nearest mark,
  // so that asking for every position on the line stays linear.
  static constexpr uint64_t kStep = 128;

  // The characters (bytes that start one) in [from, to).
  uint64_t leads(uint64_t from, uint64_t to) const {
    uint64_t n = 0;
    for (uint64_t i = from; i < to; ++i)
      if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++n;
    return n;
  }
  // The characters before `offset`; the marks are made on first use.
  uint64_t leads_before(uint64_t offset) const {
    if (marks_.empty()) {
      marks_.reserve(text_.size() / kStep + 1);
      uint64_t n = 0;
      for (uint64_t at = 0; at <= text_.size(); at += kStep) {
        marks_.push_back(n);
        n += leads(at, std::min<uint64_t>(at + kStep, text_.size()));
      }
    }
    uint64_t k = offset / kStep;
    return marks_[k] + leads(k * kStep, offset);
  }

  std::string_view text_;
  std::vector<uint64_t> starts_;
  // marks_[k]: the characters before byte k * kStep.
  mutable std::vector<uint64_t> marks_;
};

// ---- walks inside one pattern -------------------------------------------------

template <class F>
void walk_inline(const fluent::InlineExpression& e, F& f);

template <class F>
void walk_expression(const fluent::Expression& e, F& f) {
  if (auto* s = std::get_if<fluent::SelectExpression>(&e.value)) {
    walk_inline(s->selector, f);
    for (const auto& v : s->variants)
      for (const auto& el : v.value.elements)
        if (auto* p = std::get_if<fluent::Placeable>(&el)) walk_expression(*p->expression, f);
    return;
  }
  walk_inline(std::get<fluent::InlineExpression>(e.value), f);
}

template <class F>
void walk_args(const fluent::CallArguments& a, F& f) {
  for (const auto& p : a.positional) walk_inline(p, f);
  for (const auto& n : a.named) walk_inline(n.value, f);
}

template <class F>
void walk_inline(const fluent::InlineExpression& e, F& f) {
  f(e);
  switch (e.kind()) {
    case fluent::InlineKind::FunctionReference:
      walk_args(std::get<fluent::FunctionReference>(e.value).arguments, f);
      break;
    case fluent::InlineKind::TermReference: {
      const auto& t = std::get<fluent::TermReference>(e.value);
      if (t.arguments) walk_args(*t.arguments, f);
      break;
    }
    case fluent::InlineKind::Placeable:
      walk_expression(*std::get<fluent::Placeable>(e.value).expression, f);
      break;
    default:
      break;
  }
}

template <class F>
void walk_pattern(const Pattern& p, F&& f) {
  for (const auto& el : p.elements)
    if (auto* pl = std::get_if<fluent::Placeable>(&el)) walk_expression(*pl->expression, f);
}

std::vector<OutputKey> pattern_message_keys(const Pattern& p) {
  std::vector<OutputKey> out;
  walk_pattern(p, [&](const fluent::InlineExpression& e) {
    if (auto* m = std::get_if<fluent::MessageReference>(&e.value)) {
      OutputKey k{std::string(m->id.name.view()), std::nullopt};
      if (m->attribute) k.attribute = std::string(m->attribute->name.view());
      out.push_back(std::move(k));
    }
  });
  return out;
}

std::vector<std::string> pattern_term_ids(const Pattern& p) {
  std::vector<std::string> out;
  walk_pattern(p, [&](const fluent::InlineExpression& e) {
    if (auto* t = std::get_if<fluent::TermReference>(&e.value)) out.emplace_back(t->id.name.view());
  });
  return out;
}

void find_variable_span(const Pattern& p, std::string_view name, std::optional<ByteSpan>& found) {
  walk_pattern(p, [&](const fluent::InlineExpression& e) {
    if (found) return;
    if (auto* v = std::get_if<fluent::VariableReference>(&e.value))
      if (v->id.name.view() == name) found = ByteSpan{v->id.name.start, v->id.name.end};
  });
}

// ---- catalogs and owners ----------------------------------------------------

const fluent::Message* find_message(const LoadedCatalog& c, std::string_view id) {
  auto it = c.parsed->messages.find(id);
  return it == c.parsed->messages.end() ? nullptr : &it->second;
}

// a greater than b in (precedence, layer, path).
bool ranks_above(const CatalogSpec& a, const CatalogSpec& b) {
  if (a.precedence != b.precedence) return a.precedence > b.precedence;
  if (a.layer != b.layer) return a.layer > b.layer;
  return a.path > b.path;
}

// An output key as views into a tree, to look a referenced key up
// without copying its names.
struct OutputKeyView {
  std::string_view message_id;
  bool has_attribute = false;
  std::string_view attribute;
};
inline OutputKeyView key_view(const OutputKey& k) {
  return k.attribute ? OutputKeyView{k.message_id, true, *k.attribute} : OutputKeyView{k.message_id};
}
inline OutputKeyView key_view(const fluent::MessageReference& m) {
  return m.attribute ? OutputKeyView{m.id.name.view(), true, m.attribute->name.view()}
                     : OutputKeyView{m.id.name.view()};
}
inline OutputKey owned_key(const OutputKeyView& k) {
  OutputKey o{std::string(k.message_id), std::nullopt};
  if (k.has_attribute) o.attribute = std::string(k.attribute);
  return o;
}

// Hashes a key and its view alike (the hashes of a string and of its view
// are equal).
struct OutputKeyHash {
  using is_transparent = void;
  size_t operator()(const OutputKeyView& k) const {
    size_t h = std::hash<std::string_view>()(k.message_id);
    if (k.has_attribute) h ^= std::hash<std::string_view>()(k.attribute) * 0x9E3779B97F4A7C15ull + 1;
    return h;
  }
  size_t operator()(const OutputKey& k) const { return (*this)(key_view(k)); }
};
struct OutputKeyEqual {
  using is_transparent = void;
  static bool same(const OutputKeyView& a, const OutputKeyView& b) {
    return a.message_id == b.message_id && a.has_attribute == b.has_attribute && a.attribute == b.attribute;
  }
  bool operator()(const OutputKey& a, const OutputKey& b) const { return a == b; }
  bool operator()(const OutputKeyView& a, const OutputKey& b) const { return same(a, key_view(b)); }
  bool operator()(const OutputKey& a, const OutputKeyView& b) const { return same(key_view(a), b); }
};

struct LocaleGraph;

struct Context {
  PackageResolution res;
  std::unordered_map<OutputKey, ParameterInterface, OutputKeyHash> interfaces;
  std::map<TermNode, ParameterInterface> term_interfaces;
  std::unordered_map<OutputKey, TypeMap, OutputKeyHash> type_maps;
  std::unordered_map<const std::string*, std::unique_ptr<LineIndex>> lines;
  // Last, so that the graphs go before the tables their nodes point at.
  std::map<std::string, std::unique_ptr<LocaleGraph>> graphs;

  // The catalogs of each package and locale, in catalog order (the keys
  // view the catalogs' own fields), and, for a group of many catalogs, once
  // asked, the catalogs of the group that define each message id: a
  // project of many catalog files per locale is then not searched file by
  // file for every message.
  struct CatalogGroup {
    using Index = std::unordered_map<std::string_view, std::vector<std::pair<size_t, const fluent::Message*>>>;
    std::vector<size_t> catalogs;
    mutable std::unique_ptr<Index> by_id;
  };
  std::map<std::pair<std::string_view, std::string_view>, CatalogGroup> by_package_locale;
  // The catalogs of each locale, in catalog order.
  std::map<std::string_view, std::vector<size_t>> by_locale;

  const LoadedCatalog& cat(size_t i) const {
    if (i >= res.catalogs.size()) throw CatalogInvariantError("catalog index out of range");
    return res.catalogs[i];
  }
  void index_catalogs() {
    for (size_t i = 0; i < res.catalogs.size(); ++i) {
      by_package_locale[{res.catalogs[i].spec.package, res.catalogs[i].spec.locale}].catalogs.push_back(i);
      by_locale[res.catalogs[i].spec.locale].push_back(i);
    }
  }
  const std::vector<size_t>& catalogs_in(std::string_view locale) const {
    static const std::vector<size_t> kNone;
    auto it = by_locale.find(locale);
    return it == by_locale.end() ? kNone : it->second;
  }
  const std::vector<size_t>& catalogs_of(std::string_view package, std::string_view locale) const {
    static const std::vector<size_t> kNone;
    auto it = by_package_locale.find({package, locale});
    return it == by_package_locale.end() ? kNone : it->second.catalogs;
  }
  // Calls `f` with each catalog of `package` and `locale` that defines
  // message `id`, in catalog order, and that catalog's message.
  template <class F>
  void for_each_defining(std::string_view package, std::string_view locale, const std::string& id, F&& f) const {
    auto it = by_package_locale.find({package, locale});
    if (it == by_package_locale.end()) return;
    const CatalogGroup& g = it->second;
    constexpr size_t kSearched = 8;  // groups up to this size are searched directly
    if (g.catalogs.size() <= kSearched) {
      for (size_t i : g.catalogs) {
        const auto& messages = res.catalogs[i].parsed->messages;
        if (auto m = messages.find(id); m != messages.end()) f(i, m->second);
      }
      return;
    }
    if (!g.by_id) {
      g.by_id = std::make_unique<CatalogGroup::Index>();
      for (size_t i : g.catalogs)
        for (const auto& entry : res.catalogs[i].parsed->messages)
          (*g.by_id)[entry.first].emplace_back(i, &entry.second);
    }
    auto d = g.by_id->find(id);
    if (d == g.by_id->end()) return;
    for (const auto& [i, m] : d->second) f(i, *m);
  }
  SourceLineColumn position(const std::string& text, uint64_t offset) {
    auto& slot = lines[&text];
    if (!slot) slot = std::make_unique<LineIndex>(text);
    return slot->at(offset);
  }

  // What every output of a message asks of it again, made once per
  // message, so that a message with thousands of attributes (or
  // parameters) is not searched whole once per output: the first
  // attribute of each name, and the first reference of each variable in
  // the value and then the attributes.
  struct MessageFacts {
    std::unique_ptr<std::unordered_map<std::string_view, const fluent::Attribute*>> attributes;
    std::unique_ptr<std::unordered_map<std::string_view, ByteSpan>> variable_spans;
  };
  mutable std::unordered_map<const fluent::Message*, MessageFacts> message_facts;
  // The `@param` declarations of a message and the check that each is
  // used, by message and catalog.
  struct MessageParams {
    Result<ParamDeclarations, Diag> decls = ParamDeclarations{};
    std::optional<Diag> unused;
  };
  std::map<std::pair<const fluent::Message*, const CatalogSpec*>, MessageParams> message_params;

  // The first attribute of `m` named `name`, if any.
  const fluent::Attribute* attribute(const fluent::Message& m, std::string_view name) const {
    constexpr size_t kSearched = 8;  // attribute lists up to this size are searched directly
    if (m.attributes.size() <= kSearched) {
      for (const auto& a : m.attributes)
        if (a.id.name.view() == name) return &a;
      return nullptr;
    }
    auto& index = message_facts[&m].attributes;
    if (!index) {
      index = std::make_unique<std::unordered_map<std::string_view, const fluent::Attribute*>>();
      index->reserve(m.attributes.size());
      for (const auto& a : m.attributes) index->emplace(a.id.name.view(), &a);
    }
    auto it = index->find(name);
    return it == index->end() ? nullptr : it->second;
  }
  // The span of the first reference of variable `name` in the value of
  // `m`, then in its attributes in order; none when nothing uses it.
  std::optional<ByteSpan> first_variable_span(const fluent::Message& m, std::string_view name) const {
    auto& spans = message_facts[&m].variable_spans;
    if (!spans) {
      spans = std::make_unique<std::unordered_map<std::string_view, ByteSpan>>();
      auto note = [&](const fluent::InlineExpression& e) {
        if (auto* v = std::get_if<fluent::VariableReference>(&e.value))
          spans->emplace(v->id.name.view(), ByteSpan{v->id.name.start, v->id.name.end});
      };
      if (m.value) walk_pattern(*m.value, note);
      for (const auto& a : m.attributes) walk_pattern(a.value, note);
    }
    auto it = spans->find(name);
    if (it == spans->end()) return std::nullopt;
    return it->second;
  }
  // The `@param` declarations of `m` in catalog `c`, with the result of
  // the unused-declaration check when they could be read.
  const MessageParams& params(const fluent::Message& m, const CatalogSpec& c) {
    auto [it, fresh] = message_params.try_emplace({&m, &c});
    MessageParams& p = it->second;
    if (fresh) {
      p.decls = parse_param_comment(m, c);
      if (p.decls) {
        DeclaredTypes types;
        for (const auto& [n, d] : p.decls.value()) types.emplace_hint(types.end(), n, d.type_name);
        p.unused = check_unused_parameters(m, types, c);
      }
    }
    return p;
  }
};

// The pattern of `key` in message `m` (which has the key's id), if any.
const Pattern* message_key_pattern(const Context& ctx, const fluent::Message* m, const OutputKey& key) {
  if (!m) return nullptr;
  if (!key.attribute) return m->value ? &*m->value : nullptr;
  const fluent::Attribute* a = ctx.attribute(*m, *key.attribute);
  return a ? &a->value : nullptr;
}

// The span of the identifier that defines `key` in catalog `c`: the
// attribute's name, or the message id when the message lacks the attribute.
ByteSpan key_definition_span(const Context& ctx, const LoadedCatalog& c, const OutputKey& key) {
  const fluent::Message* m = find_message(c, key.message_id);
  if (!m) throw CatalogInvariantError("definition of a selected key is missing");
  if (key.attribute)
    if (const fluent::Attribute* a = ctx.attribute(*m, *key.attribute)) return ByteSpan{a->id.name.start, a->id.name.end};
  return ByteSpan{m->id.name.start, m->id.name.end};
}

// The best-ranked catalog of `package` and `locale` that defines message
// `id` and satisfies `defines` (given the catalog's message); its message
// goes to `message` when asked for.
template <class Pred>
std::optional<size_t> select_catalog(const Context& ctx, std::string_view package, std::string_view locale,
                                     const std::string& id, Pred&& defines,
                                     const fluent::Message** message = nullptr) {
  std::optional<size_t> best;
  const fluent::Message* best_message = nullptr;
  ctx.for_each_defining(package, locale, id, [&](size_t i, const fluent::Message& m) {
    const LoadedCatalog& c = ctx.res.catalogs[i];
    if (!defines(m)) return;
    if (!best || !ranks_above(ctx.res.catalogs[*best].spec, c.spec)) {
      best = i;
      best_message = &m;
    }
  });
  if (message) *message = best_message;
  return best;
}

const PackageSpec& owner_package(const Context& ctx, const std::string& owner) {
  auto it = ctx.res.packages.find(owner);
  if (it == ctx.res.packages.end()) throw CatalogInvariantError("owner package is missing");
  return it->second;
}

// The owner source of an output (and, when asked for, its message there).
Result<size_t, Diag> resolve_output_owner_source(const Context& ctx, const OutputKey& key,
                                                 const fluent::Message** message = nullptr) {
  auto o = ctx.res.owners.find(key.message_id);
  if (o == ctx.res.owners.end())
    return Err{simple("I18N_UNKNOWN_PUBLIC_MESSAGE", "message " + key.message_id + " has no defining package")};
  const PackageSpec& p = owner_package(ctx, o->second);
  auto k = select_catalog(
      ctx, p.name, p.source_locale, key.message_id,
      [&](const fluent::Message& m) { return message_key_pattern(ctx, &m, key) != nullptr; }, message);
  if (!k) return Err{simple("I18N_OWNER_SOURCE_OUTPUT_MISSING", "owner source is missing output " + key.text())};
  return *k;
}

Result<size_t, Diag> resolve_message_owner_source(const Context& ctx, const std::string& id,
                                                  const fluent::Message** message = nullptr) {
  auto o = ctx.res.owners.find(id);
  if (o == ctx.res.owners.end())
    return Err{simple("I18N_UNKNOWN_PUBLIC_MESSAGE", "message " + id + " has no defining package")};
  const PackageSpec& p = owner_package(ctx, o->second);
  auto k = select_catalog(
      ctx, p.name, p.source_locale, id, [](const fluent::Message&) { return true; }, message);
  if (!k) return Err{simple("I18N_OWNER_SOURCE_MISSING", "owner source is missing message " + id)};
  return *k;
}

Diag placed(std::string code, std::string message, const LoadedCatalog& c, ByteSpan span, std::string_view id) {
  Diag d = set_diagnostic_span(simple(std::move(code), std::move(message)), c.spec.path, c.spec.source, span.start,
                               span.end);
  return set_diagnostic_message_id(std::move(d), id);
}

// ---- packages, owners and layers ------------------------------------------

std::optional<Diag> resolve_packages_and_layers(Context& ctx, const std::vector<PackageSpec>& list) {
  auto& res = ctx.res;
  // 1. Packages and owners.
  for (const auto& p : list) {
    if (!res.packages.emplace(p.name, p).second)
      return simple("I18N_DUPLICATE_PACKAGE", "package " + p.name + " is declared more than once");
    if (!p.exports.empty()) {
      for (const auto& e : p.exports) {
        auto [it, fresh] = res.owners.emplace(e, p.name);
        if (!fresh)
          return simple("I18N_DUPLICATE_OWNER",
                        "message " + e + " is exported by both " + it->second + " and " + p.name);
      }
    } else {
      // Every id the source catalogs define (an id taken before keeps its
      // owner); each catalog's ids come in order, so each goes in at the end.
      for (size_t i : ctx.catalogs_of(p.name, p.source_locale))
        for (const auto& [id, m] : res.catalogs[i].parsed->messages)
          res.owners.emplace_hint(res.owners.end(), id, p.name);
    }
  }
  // 2. Catalog packages.
  for (const auto& c : res.catalogs)
    if (!res.packages.count(c.spec.package))
      return simple("I18N_UNKNOWN_PACKAGE", "catalog " + c.spec.path + " names unknown package " + c.spec.package);
  // 3. Fallback cycles, depth first on a heap stack.
  {
    std::set<std::string> done;
    for (const auto& [start, _] : res.fallbacks) {
      std::set<std::string> visiting;
      struct Frame {
        std::string locale;
        size_t next = 0;
      };
      std::vector<Frame> stack;
      auto enter = [&](const std::string& l) -> std::optional<Diag> {
        if (visiting.count(l))
          return simple("I18N_FALLBACK_CYCLE", "fallback graph contains a cycle through " + l);
        if (done.count(l)) return std::nullopt;
        visiting.insert(l);
        stack.push_back(Frame{l, 0});
        return std::nullopt;
      };
      if (auto d = enter(start)) return d;
      while (!stack.empty()) {
        Frame& f = stack.back();
        auto it = res.fallbacks.find(f.locale);
        if (it != res.fallbacks.end() && f.next < it->second.size()) {
          std::string next = it->second[f.next++];
          if (auto d = enter(next)) return d;
          continue;
        }
        visiting.erase(f.locale);
        done.insert(f.locale);
        stack.pop_back();
      }
    }
  }
  // 5. Layer outputs: message ids by (locale, precedence, layer), checked
  // in catalog and id order.  A catalog alone in its layer cannot repeat an
  // id (its messages are keyed by id), so only shared layers are indexed.
  {
    using LayerKey = std::tuple<std::string_view, int32_t, std::string_view>;
    std::map<LayerKey, size_t> sharing;
    for (const LoadedCatalog& c : res.catalogs) ++sharing[LayerKey{c.spec.locale, c.spec.precedence, c.spec.layer}];
    std::map<LayerKey, std::unordered_map<std::string_view, size_t>> taken;
    for (size_t i = 0; i < res.catalogs.size(); ++i) {
      const LoadedCatalog& c = res.catalogs[i];
      LayerKey layer{c.spec.locale, c.spec.precedence, c.spec.layer};
      if (sharing[layer] < 2) continue;
      auto& ids = taken[layer];
      ids.reserve(ids.size() + c.parsed->messages.size());
      for (const auto& [id, m] : c.parsed->messages) {
        auto [it, fresh] = ids.emplace(std::string_view(id), i);
        if (fresh) continue;
        const LoadedCatalog& j = res.catalogs[it->second];
        Diag d = placed("I18N_DUPLICATE_LAYER_OUTPUT",
                        "message " + id + " is defined more than once in locale " + c.spec.locale + ", layer " +
                            c.spec.layer + ", precedence " + std::to_string(c.spec.precedence),
                        c, ByteSpan{m.id.name.start, m.id.name.end}, id);
        const fluent::Message* pm = find_message(j, id);
        RelatedLocation r;
        r.message = "previous definition is here";
        r.path = j.spec.path;
        r.start = pm->id.name.start;
        r.end = pm->id.name.end;
        SourceLineColumn lc = source_line_column(j.spec.source, r.start);
        r.line = lc.line;
        r.column = lc.column;
        return push_diagnostic_related(std::move(d), std::move(r));
      }
    }
  }
  // 6. Owner sources.
  for (const auto& entry : res.owners) {
    const std::string& id = entry.first;
    const std::string& owner = entry.second;
    const PackageSpec& p = owner_package(ctx, owner);
    auto k = select_catalog(ctx, owner, p.source_locale, id, [](const fluent::Message&) { return true; });
    if (!k)
      return simple("I18N_OWNER_SOURCE_MISSING", "owner " + owner + " does not define exported message " + id +
                                                     " in source locale " + p.source_locale);
  }
  // 7. Placement of @param declarations.
  for (size_t i = 0; i < res.catalogs.size(); ++i) {
    const LoadedCatalog& c = res.catalogs[i];
    for (const auto& [id, m] : c.parsed->messages) {
      auto d = collect_parameter_declarations(m, c.spec);
      if (!d) return std::move(d).error();
      if (d.value().empty()) continue;
      const fluent::Message* om = nullptr;
      auto k = resolve_message_owner_source(ctx, id, &om);
      if (!k) return std::move(k).error();
      if (k.value() == i) continue;
      const PackageSpec& p = owner_package(ctx, res.owners.at(id));
      const LoadedCatalog& o = res.catalogs[k.value()];
      auto e = collect_parameter_declarations(*om, o.spec);
      if (!e) return std::move(e).error();
      if (c.spec.locale == p.source_locale && d.value() == e.value()) continue;
      return placed("I18N_TRANSLATION_PARAM_DECLARATION",
                    "only the defining owner's source message or an exact source-locale override may declare "
                    "@param values for " +
                        id,
                    c, ByteSpan{m.id.name.start, m.id.name.end}, id);
    }
  }
  return std::nullopt;
}

// ---- owner-source warnings ----------------------------------------------------

Result<std::vector<CompilerDiagnostic>, Diag> resolve_owner_sources(Context& ctx) {
  std::vector<CompilerDiagnostic> out;
  for (const auto& [id, owner] : ctx.res.owners) {
    const fluent::Message* found = nullptr;
    auto k = resolve_message_owner_source(ctx, id, &found);
    if (!k) return Err{std::move(k).error()};
    const LoadedCatalog& c = ctx.cat(k.value());
    if (c.spec.missing_param_type != MissingParamType::Warning) continue;
    const fluent::Message& m = *found;
    auto d = collect_parameter_declarations(m, c.spec);
    if (!d) return Err{std::move(d).error()};
    std::set<std::string> used;
    if (m.value) used = pattern_variable_set(*m.value);
    for (const auto& a : m.attributes)
      for (auto& n : pattern_variable_set(a.value)) used.insert(n);
    for (const auto& v : used) {
      if (d.value().count(v)) continue;
      std::optional<ByteSpan> span = ctx.first_variable_span(m, v);
      ByteSpan s = span ? *span : ByteSpan{m.id.name.start, m.id.name.end};
      SourceLineColumn lc = ctx.position(c.spec.source, s.start);
      CompilerDiagnostic w;
      w.code = "nuvio.i18n.missing-param-type";
      w.severity = "warning";
      w.message = "Message " + id + " uses $" + v + " without an @param type declaration.";
      w.path = c.spec.path;
      w.start = s.start;
      w.end = s.end;
      w.line = lc.line;
      w.column = lc.column;
      w.message_id = id;
      out.push_back(std::move(w));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const CompilerDiagnostic& a, const CompilerDiagnostic& b) {
    if (a.path != b.path) return a.path < b.path;
    if (a.start != b.start) return a.start < b.start;
    return a.message_id < b.message_id;
  });
  return out;
}

std::vector<OutputKey> collect_owner_outputs(const Context& ctx) {
  std::set<OutputKey> keys;
  for (const auto& entry : ctx.res.owners) {
    const std::string& id = entry.first;
    const std::string& owner = entry.second;
    const PackageSpec& p = owner_package(ctx, owner);
    ctx.for_each_defining(owner, p.source_locale, id, [&](size_t, const fluent::Message& found) {
      const fluent::Message* m = &found;
      if (m->value) keys.insert(OutputKey{id, std::nullopt});
      for (const auto& a : m->attributes) keys.insert(OutputKey{id, std::string(a.id.name.view())});
    });
  }
  return {keys.begin(), keys.end()};
}

// ---- interfaces -----------------------------------------------------------------

bool declaration_less(const ParameterDeclarationMetadata& a, const ParameterDeclarationMetadata& b) {
  if (a.path != b.path) return a.path < b.path;
  if (a.start != b.start) return a.start < b.start;
  if (a.end != b.end) return a.end < b.end;
  if (a.description.has_value() != b.description.has_value()) return !a.description.has_value();
  return a.description && *a.description < *b.description;
}

std::optional<Diag> check_transitive_types(ParameterInterface& iface, const std::string& name, ParameterMetadata md,
                                           const LoadedCatalog& blame, std::string_view blame_id) {
  auto it = iface.find(name);
  if (it == iface.end()) {
    iface.emplace(name, std::move(md));
    return std::nullopt;
  }
  if (it->second.type_name != md.type_name)
    return diagnostic_at_definition("I18N_TRANSITIVE_TYPE_CONFLICT",
                                    "$" + name + " is inherited as both " + it->second.type_name + " and " +
                                        md.type_name,
                                    blame.spec, blame_id);
  // The declarations are put in order once the interface is complete
  // (`order_declarations`): sorting after every merge would make an
  // output that references thousands of messages quadratic.
  ParameterMetadata& e = it->second;
  e.direct = e.direct || md.direct;
  for (auto& d : md.declarations) e.declarations.push_back(std::move(d));
  return std::nullopt;
}

// Sorts each parameter's declarations (stably) and drops each one equal to
// the one before it.  Merged lists are only appended to until then: within
// one sort key the records keep the order in which they were added either
// way, and a record meets the same predecessor, so this gives the list
// that sorting after each merge would.
void order_declarations(ParameterInterface& iface) {
  for (auto& [name, md] : iface) {
    auto& d = md.declarations;
    if (d.size() < 2) continue;
    std::stable_sort(d.begin(), d.end(), declaration_less);
    d.erase(std::unique(d.begin(), d.end()), d.end());
  }
}

struct InterfaceFrame {
  bool term = false;
  OutputKey key;
  TermNode node;          // term frames
  size_t catalog = 0;     // owner source (key) or term catalog
  std::string blame_id;   // key id, or the message that started a term chain
  ParameterInterface iface;
  std::vector<OutputKey> keys;
  std::vector<std::string> terms;
  size_t next = 0;
};

Result<InterfaceFrame, Diag> key_interface_frame(Context& ctx, const OutputKey& key) {
  InterfaceFrame f;
  f.key = key;
  f.blame_id = key.message_id;
  const fluent::Message* m = nullptr;
  auto o = resolve_output_owner_source(ctx, key, &m);
  if (!o) return Err{std::move(o).error()};
  f.catalog = o.value();
  const LoadedCatalog& c = ctx.cat(f.catalog);
  const Pattern* p = message_key_pattern(ctx, m, key);
  if (!p || !m) throw CatalogInvariantError("owner source pattern is missing");
  const Context::MessageParams& params = ctx.params(*m, c.spec);
  if (!params.decls) return Err{params.decls.error()};
  if (params.unused) return Err{*params.unused};
  const ParamDeclarations& declared = params.decls.value();
  for (const auto& name : pattern_variable_set(*p)) {
    ParameterMetadata md;
    md.direct = true;
    ParameterDeclarationMetadata rec;
    rec.path = c.spec.path;
    auto d = declared.find(name);
    if (d != declared.end()) {
      md.type_name = d->second.type_name;
      rec.start = d->second.start;
      rec.end = d->second.end;
      rec.description = d->second.description;
      rec.annotated = true;
    } else if (c.spec.missing_param_type == MissingParamType::Error) {
      return Err{diagnostic_at_definition("I18N_PARAM_MISSING",
                                          "message " + key.message_id + " uses $" + name +
                                              " without an @param declaration",
                                          c.spec, key.message_id)};
    } else {
      std::optional<ByteSpan> span = ctx.first_variable_span(*m, name);
      ByteSpan s = span ? *span : ByteSpan{m->id.name.start, m->id.name.end};
      md.type_name = "scalar";
      rec.start = s.start;
      rec.end = s.end;
    }
    SourceLineColumn lc = ctx.position(c.spec.source, rec.start);
    rec.line = lc.line;
    rec.column = lc.column;
    md.declarations.push_back(std::move(rec));
    f.iface.emplace(name, std::move(md));
  }
  f.keys = pattern_message_keys(*p);
  f.terms = pattern_term_ids(*p);
  return f;
}

Result<InterfaceFrame, Diag> term_interface_frame(Context& ctx, size_t catalog, const std::string& id,
                                                 const std::string& referrer) {
  InterfaceFrame f;
  f.term = true;
  f.node = TermNode{catalog, id};
  f.catalog = catalog;
  f.blame_id = referrer;
  const LoadedCatalog& c = ctx.cat(catalog);
  auto t = c.parsed->terms.find(id);
  if (t == c.parsed->terms.end())
    return Err{diagnostic_at_definition("I18N_OWNER_SOURCE_OUTPUT_MISSING",
                                        "source message references missing private term -" + id, c.spec, referrer)};
  if (!pattern_variable_set(t->second.value).empty())
    return Err{diagnostic_at_definition(
        "I18N_UNSUPPORTED_TERM_VARIABLE",
        "private term -" + id + " uses variables; parameterized private terms are not supported yet", c.spec,
        referrer)};
  f.keys = pattern_message_keys(t->second.value);
  f.terms = pattern_term_ids(t->second.value);
  return f;
}

Result<const ParameterInterface*, Diag> output_interface(Context& ctx, const OutputKey& root) {
  if (auto it = ctx.interfaces.find(root); it != ctx.interfaces.end()) return &it->second;
  std::set<OutputKey> keys_on_path;
  std::set<TermNode> terms_on_path;
  std::vector<InterfaceFrame> stack;
  auto r = key_interface_frame(ctx, root);
  if (!r) return Err{std::move(r).error()};
  keys_on_path.insert(root);
  stack.push_back(std::move(r).value());
  auto merge = [&](InterfaceFrame& into, const ParameterInterface& child) -> std::optional<Diag> {
    for (const auto& [name, md] : child) {
      ParameterMetadata copy = md;
      copy.direct = false;
      if (auto d = check_transitive_types(into.iface, name, std::move(copy), ctx.cat(into.catalog), into.blame_id))
        return d;
    }
    return std::nullopt;
  };
  while (true) {
    InterfaceFrame& f = stack.back();
    if (f.next < f.keys.size()) {
      OutputKey k = f.keys[f.next++];
      if (keys_on_path.count(k))
        return Err{simple("I18N_REFERENCE_CYCLE", "public reference cycle reaches " + k.text())};
      if (auto it = ctx.interfaces.find(k); it != ctx.interfaces.end()) {
        if (auto d = merge(f, it->second)) return Err{std::move(*d)};
        continue;
      }
      auto child = key_interface_frame(ctx, k);
      if (!child) return Err{std::move(child).error()};
      keys_on_path.insert(k);
      stack.push_back(std::move(child).value());
      continue;
    }
    if (f.next < f.keys.size() + f.terms.size()) {
      std::string t = f.terms[f.next++ - f.keys.size()];
      TermNode node{f.catalog, t};
      if (terms_on_path.count(node))
        return Err{simple("I18N_REFERENCE_CYCLE", "message/term reference cycle reaches -" + t)};
      if (auto it = ctx.term_interfaces.find(node); it != ctx.term_interfaces.end()) {
        if (auto d = merge(f, it->second)) return Err{std::move(*d)};
        continue;
      }
      auto child = term_interface_frame(ctx, f.catalog, t, f.blame_id);
      if (!child) return Err{std::move(child).error()};
      terms_on_path.insert(node);
      stack.push_back(std::move(child).value());
      continue;
    }
    InterfaceFrame done = std::move(stack.back());
    stack.pop_back();
    order_declarations(done.iface);
    const ParameterInterface* stored;
    if (done.term) {
      terms_on_path.erase(done.node);
      stored = &ctx.term_interfaces.insert_or_assign(done.node, std::move(done.iface)).first->second;
    } else {
      keys_on_path.erase(done.key);
      stored = &ctx.interfaces.insert_or_assign(done.key, std::move(done.iface)).first->second;
    }
    if (stack.empty()) return stored;
    if (auto d = merge(stack.back(), *stored)) return Err{std::move(*d)};
  }
}

TypeMap type_map(const ParameterInterface& iface) {
  TypeMap m;
  for (const auto& [n, md] : iface) m.emplace(n, md.type_name);
  return m;
}

Result<const TypeMap*, Diag> declared_parameter_types(Context& ctx, const OutputKey& key) {
  if (auto it = ctx.type_maps.find(key); it != ctx.type_maps.end()) return &it->second;
  auto r = output_interface(ctx, key);
  if (!r) return Err{std::move(r).error()};
  return &ctx.type_maps.emplace(key, type_map(*r.value())).first->second;
}

// ---- candidate graphs --------------------------------------------------------
//
// One reference graph per locale, shared by every output whose candidates
// are looked up in that locale.  A key's node is its best definition in
// the locale (any package); a term's node lives in the catalog of the
// pattern that references it.  The walk from an output is a depth-first
// walk that stops at the first failure; its outcome from a node that lies
// on no cycle does not depend on where the walk came from (a finished node
// reaches no failure and no cycle, and no node on the path above can be
// reached again), so such outcomes are kept: a finished node is complete,
// and a node left by an incomplete locale keeps that failure.  A node on a
// cycle keeps such a failure too, used only when no node of its component
// is on the path (see GraphNode::entry_failure).  Every output's walk then
// costs only its own new nodes, and the whole compile stays linear in the
// project.

using SlotCounts = std::map<std::string, uint64_t>;
using SlotResult = Result<SlotCounts, Diag>;

// The fields a walk reads sit together in a small node; what few nodes
// need (failures, Slot counts) is behind one pointer, and internal ids are
// kept by the graph, beside the nodes.
struct GraphNodeRare {
  std::shared_ptr<const Diag> incomplete;
  std::shared_ptr<const Diag> entry_failure;
  std::unique_ptr<SlotResult> slots;  // once counted (only outputs with Slot parameters)
};

struct GraphNode {
  // The node's key or term, owned by the graph's node maps (whose
  // elements never move).
  union {
    const OutputKey* key_ = nullptr;  // key nodes
    const TermNode* tnode_;           // term nodes
  };
  const OutputKey& key() const { return *key_; }
  const TermNode& tnode() const { return *tnode_; }
  const Pattern* pattern = nullptr;
  std::vector<uint32_t> edges;  // message references, then term references, in pattern order
  const TypeMap* own_types = nullptr;
  // The declared types of every key the node reaches, itself included
  // (null when none); `reach_conflict`: one name with two types there.
  std::shared_ptr<const TypeMap> reach;
  std::unique_ptr<GraphNodeRare> rare_;
  uint32_t catalog = 0;  // the selected definition (key), the referencing catalog (term)
  // Once cycles are known: the node's strongly connected component (see
  // `entry_failure`).
  uint32_t component = UINT32_MAX;
  uint32_t mark = 0;
  enum class State : uint8_t { Fresh, Complete, Incomplete } state = State::Fresh;
  bool term = false;
  bool missing = false;
  bool expanded = false;
  bool on_path = false;
  bool on_cycle = false;
  bool emitted = false;
  bool reach_conflict = false;

  GraphNodeRare& rare() {
    if (!rare_) rare_ = std::make_unique<GraphNodeRare>();
    return *rare_;
  }
  // The failure of an incomplete node.
  const std::shared_ptr<const Diag>& incomplete() const { return rare_ ? rare_->incomplete : kNoDiag; }
  // For a node on a cycle that lay on a walk stopped by a missing
  // translation, that failure.  The walk from the node met no node of the
  // path above it (it would have stopped on a cycle), so a walk that
  // reaches the node with none of its component on the path (as the root,
  // or from outside the component, whose path the node cannot reach) takes
  // the same steps to the same failure.
  const std::shared_ptr<const Diag>& entry_failure() const { return rare_ ? rare_->entry_failure : kNoDiag; }
  const SlotResult* slots() const { return rare_ ? rare_->slots.get() : nullptr; }

 private:
  static inline const std::shared_ptr<const Diag> kNoDiag;
};

struct GeneratedEntry {
  std::string id;
  size_t text_start = 0;  // the entry's text in its bundle's pool
  size_t text_size = 0;
  uint64_t offset = 0;  // in the written bundle
  size_t order = 0;     // position among all entries, by locale then id
};
// Entries by internal id: an open-addressing table of (hash, entry) slots
// side by side, so that looking up a fresh id mostly reads the table alone.
class EntryIndex {
 public:
  void reserve(size_t n) {
    if (n * 2 > slots_.size()) rehash(n * 2);
  }
  GeneratedEntry* find(std::string_view id) const {
    if (slots_.empty()) return nullptr;
    uint64_t h = hash(id);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (!s.entry) return nullptr;
      if (s.hash == h && s.entry->id == id) return s.entry;
    }
  }
  // `e`'s id is not in the table yet.
  void insert(GeneratedEntry* e) {
    if ((size_ + 1) * 2 > slots_.size()) rehash(std::max<size_t>(64, slots_.size() * 2));
    place(Slot{hash(e->id), e});
    ++size_;
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    GeneratedEntry* entry = nullptr;
  };
  static uint64_t hash(std::string_view id) { return std::hash<std::string_view>()(id); }
  void place(Slot s) {
    size_t i = s.hash & mask_;
    while (slots_[i].entry) i = (i + 1) & mask_;
    slots_[i] = s;
  }
  void rehash(size_t want) {
    size_t n = 64;
    while (n < want) n *= 2;
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(n, Slot{});
    mask_ = n - 1;
    for (const Slot& s : old)
      if (s.entry) place(s);
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

// One bundle's entries in the order made (their addresses never change),
// their texts side by side in one pool, and their index by internal id.
struct BundleEntries {
  std::deque<GeneratedEntry> entries;
  std::string pool;
  EntryIndex by_id;
};

// One step of a candidate walk (see candidate_closure).
struct ClosureFrame {
  uint32_t node;
  size_t next;
  const std::string* referrer;
};

struct LocaleGraph {
  std::string locale;
  std::vector<GraphNode> nodes;
  // Every key the locale defines has its node from the start (its best
  // definition in any package); a key it lacks gets a missing node when
  // first referenced.
  std::unordered_map<OutputKey, uint32_t, OutputKeyHash, OutputKeyEqual> key_nodes;
  std::map<TermNode, uint32_t> term_nodes;
  size_t defined_keys = 0;
  bool cycles_known = false;
  uint32_t stamp = 0;
  std::vector<uint32_t> walk;          // the stack of `reachable`, reused
  std::vector<ClosureFrame> closure;   // the stack of `candidate_closure`, reused
  BundleEntries* bundle = nullptr;  // the locale's bundle entries, once made
  mutable std::vector<std::string> internal_ids;  // by node, once asked

  uint32_t key_node(const Context&, const OutputKey& k) {
    auto [it, fresh] = key_nodes.try_emplace(k, static_cast<uint32_t>(nodes.size()));
    if (fresh) {
      GraphNode n;
      n.key_ = &it->first;
      n.missing = true;
      nodes.push_back(std::move(n));
    }
    return it->second;
  }
  // The node of `k`, made missing when the locale lacks it.
  uint32_t key_node(const OutputKeyView& k) {
    if (auto it = key_nodes.find(k); it != key_nodes.end()) return it->second;
    auto it = key_nodes.emplace(owned_key(k), static_cast<uint32_t>(nodes.size())).first;
    GraphNode n;
    n.key_ = &it->first;
    n.missing = true;
    nodes.push_back(std::move(n));
    return it->second;
  }
  // The node of the definition of `k` in this locale, if any.
  GraphNode* defined(const OutputKeyView& k) {
    auto it = key_nodes.find(k);
    if (it == key_nodes.end() || nodes[it->second].missing) return nullptr;
    return &nodes[it->second];
  }
  // The internal id of key node `n`, made once.
  const std::string& internal_id(const Context& ctx, const GraphNode& n) const {
    size_t idx = static_cast<size_t>(&n - nodes.data());
    if (idx >= internal_ids.size()) internal_ids.resize(nodes.size());
    std::string& id = internal_ids[idx];
    if (id.empty()) id = output_internal_id(locale, n.key(), ctx.cat(n.catalog).spec);
    return id;
  }
  uint32_t term_node(const Context& ctx, const TermNode& t) {
    if (auto it = term_nodes.find(t); it != term_nodes.end()) return it->second;
    GraphNode n;
    n.term = true;
    n.catalog = static_cast<uint32_t>(t.first);
    const LoadedCatalog& c = ctx.cat(t.first);
    auto d = c.parsed->terms.find(t.second);
    if (d == c.parsed->terms.end())
      n.missing = true;
    else
      n.pattern = &d->second.value;
    uint32_t idx = static_cast<uint32_t>(nodes.size());
    nodes.push_back(std::move(n));
    nodes[idx].tnode_ = &term_nodes.emplace(t, idx).first->first;
    return idx;
  }
  void expand(const Context& ctx, uint32_t idx) {
    if (nodes[idx].expanded) return;
    nodes[idx].expanded = true;
    if (nodes[idx].missing) return;
    // Message references in walk order, then term references in walk order.
    const Pattern& p = *nodes[idx].pattern;
    size_t catalog = nodes[idx].catalog;
    std::vector<uint32_t> edges;
    bool any_term = false;
    walk_pattern(p, [&](const fluent::InlineExpression& e) {
      if (auto* m = std::get_if<fluent::MessageReference>(&e.value))
        edges.push_back(key_node(key_view(*m)));
      else if (e.kind() == fluent::InlineKind::TermReference)
        any_term = true;
    });
    if (any_term)
      walk_pattern(p, [&](const fluent::InlineExpression& e) {
        if (auto* t = std::get_if<fluent::TermReference>(&e.value))
          edges.push_back(term_node(ctx, TermNode{catalog, std::string(t->id.name.view())}));
      });
    nodes[idx].edges = std::move(edges);  // `nodes` may have grown
  }
};

LocaleGraph make_locale_graph(const Context& ctx, const std::string& locale) {
  LocaleGraph g;
  g.locale = locale;
  const std::vector<size_t>& catalogs = ctx.catalogs_in(locale);
  size_t keys = 0;
  for (size_t i : catalogs)
    for (const auto& [id, m] : ctx.res.catalogs[i].parsed->messages) keys += 1 + m.attributes.size();
  g.nodes.reserve(keys + keys / 8 + 16);
  g.key_nodes.reserve(keys);
  for (size_t i : catalogs) {
    const LoadedCatalog& c = ctx.res.catalogs[i];
    auto offer = [&](OutputKey k, const Pattern* p) {
      auto [it, fresh] = g.key_nodes.try_emplace(std::move(k), static_cast<uint32_t>(g.nodes.size()));
      if (fresh) {
        GraphNode n;
        n.key_ = &it->first;
        n.catalog = static_cast<uint32_t>(i);
        n.pattern = p;
        g.nodes.push_back(std::move(n));
        return;
      }
      GraphNode& n = g.nodes[it->second];
      if (n.catalog != i && !ranks_above(ctx.res.catalogs[n.catalog].spec, c.spec)) {
        n.catalog = static_cast<uint32_t>(i);
        n.pattern = p;
      }
    };
    // The first attribute of a name is the one a key finds: a repeated
    // name finds the node that the first one made or kept, in this same
    // catalog, and leaves it as it is.
    for (const auto& [id, m] : c.parsed->messages) {
      if (m.value) offer(OutputKey{id, std::nullopt}, &*m.value);
      for (const auto& a : m.attributes) offer(OutputKey{id, std::string(a.id.name.view())}, &a.value);
    }
  }
  g.defined_keys = g.nodes.size();
  return g;
}

// Marks the nodes that lie on a cycle (Tarjan's components on a heap
// stack), over every node the locale's definitions reach.
void find_cycles(const Context& ctx, LocaleGraph& g) {
  if (g.cycles_known) return;
  g.cycles_known = true;
  std::vector<uint32_t> roots;
  for (uint32_t i = 0; i < g.defined_keys; ++i) roots.push_back(i);
  constexpr uint32_t kUnseen = UINT32_MAX;
  std::vector<uint32_t> index, low;
  std::vector<char> on_stack;
  std::vector<uint32_t> comp;
  struct Frame {
    uint32_t node;
    size_t next;
  };
  std::vector<Frame> stack;
  uint32_t counter = 0;
  uint32_t components = 0;
  auto grow = [&] {
    index.resize(g.nodes.size(), kUnseen);
    low.resize(g.nodes.size(), 0);
    on_stack.resize(g.nodes.size(), 0);
  };
  auto visit = [&](uint32_t v) {
    g.expand(ctx, v);
    grow();
    index[v] = low[v] = counter++;
    comp.push_back(v);
    on_stack[v] = 1;
    stack.push_back(Frame{v, 0});
  };
  for (uint32_t r : roots) {
    grow();
    if (index[r] != kUnseen) continue;
    visit(r);
    while (!stack.empty()) {
      Frame& f = stack.back();
      uint32_t v = f.node;
      if (f.next < g.nodes[v].edges.size()) {
        uint32_t w = g.nodes[v].edges[f.next++];
        if (w == v) g.nodes[v].on_cycle = true;
        grow();
        if (index[w] == kUnseen) {
          visit(w);
        } else if (on_stack[w]) {
          low[v] = std::min(low[v], index[w]);
        }
        continue;
      }
      stack.pop_back();
      if (!stack.empty()) low[stack.back().node] = std::min(low[stack.back().node], low[v]);
      if (low[v] != index[v]) continue;
      size_t from = comp.size();
      while (true) {
        --from;
        if (comp[from] == v) break;
      }
      bool cyclic = comp.size() - from > 1;
      uint32_t id = components++;
      for (size_t i = from; i < comp.size(); ++i) {
        on_stack[comp[i]] = 0;
        g.nodes[comp[i]].component = id;
        if (cyclic) g.nodes[comp[i]].on_cycle = true;
      }
      comp.resize(from);
    }
  }
}

LocaleGraph& locale_graph(Context& ctx, const std::string& locale) {
  auto& slot = ctx.graphs[locale];
  if (!slot) slot = std::make_unique<LocaleGraph>(make_locale_graph(ctx, locale));
  return *slot;
}

// The checks made on entering a node; `referrer` is the message whose
// pattern started the current run of term references.
std::optional<Diag> enter_checks(Context& ctx, LocaleGraph& g, GraphNode& n, const std::string& referrer,
                                 const TypeMap* known_types) {
  if (n.term) {
    const LoadedCatalog& c = ctx.cat(n.catalog);
    if (n.missing)
      return simple("I18N_CANDIDATE_INCOMPLETE",
                    "locale " + g.locale + " layer " + c.spec.layer + " is missing private term -" + n.tnode().second);
    if (!collect_pattern_variables(*n.pattern).empty())
      return diagnostic_at_definition(
          "I18N_UNSUPPORTED_TERM_VARIABLE",
          "private term -" + n.tnode().second + " uses variables; parameterized private terms are not supported yet",
          c.spec, referrer);
    return std::nullopt;
  }
  if (n.missing) return simple("I18N_CANDIDATE_INCOMPLETE", "locale " + g.locale + " is missing " + n.key().text());
  const LoadedCatalog& c = ctx.cat(n.catalog);
  if (!known_types) {
    auto types = declared_parameter_types(ctx, n.key());
    if (!types) return std::move(types).error();
    known_types = types.value();
  }
  n.own_types = known_types;
  // The first undeclared name in name order, if any.
  struct {
    const TypeMap* types;
    bool any = false;
    std::string probe, first;
  } look{known_types};
  visit_pattern_variables(*n.pattern, [p = &look](std::string_view v) {
    p->probe.assign(v);
    if (!p->types->count(p->probe) && (!p->any || p->probe < p->first)) {
      p->first = p->probe;
      p->any = true;
    }
  });
  if (look.any) {
    const std::string& name = look.first;
    std::optional<ByteSpan> span;
    find_variable_span(*n.pattern, name, span);
    ByteSpan s = span ? *span : key_definition_span(ctx, c, n.key());
    return placed("I18N_TRANSLATION_VARIABLE_ADDED",
                  "translation of " + n.key().text() + " introduces undeclared variable $" + name, c, s,
                  n.key().message_id);
  }
  return std::nullopt;
}

// The declared types a finished node reaches: its own and its children's,
// sharing a child's table when nothing is added to it.
void finish_reach(LocaleGraph& g, uint32_t idx) {
  GraphNode& n = g.nodes[idx];
  const TypeMap* own = n.own_types && !n.own_types->empty() ? n.own_types : nullptr;
  std::shared_ptr<const TypeMap> base;
  bool conflict = false;
  for (uint32_t e : n.edges) {
    const GraphNode& c = g.nodes[e];
    conflict = conflict || c.reach_conflict;
    if (!base && c.reach) base = c.reach;
  }
  auto covered = [&](const TypeMap& m) {
    for (const auto& [name, type] : m) {
      auto it = base->find(name);
      if (it == base->end() || it->second != type) return false;
    }
    return true;
  };
  bool reuse = static_cast<bool>(base);
  if (reuse && own) reuse = covered(*own);
  for (uint32_t e : n.edges) {
    if (!reuse) break;
    const auto& r = g.nodes[e].reach;
    if (r && r != base) reuse = covered(*r);
  }
  if (reuse) {
    n.reach = std::move(base);
  } else if (own && !base) {
    // The node's own table alone: shared without a copy (the tables of
    // declared types outlive every graph of the compile).
    n.reach = std::shared_ptr<const TypeMap>(std::shared_ptr<const TypeMap>(), own);
  } else if (own || base) {
    auto m = std::make_shared<TypeMap>();
    auto add = [&](const TypeMap& from) {
      for (const auto& [name, type] : from) {
        auto [it, fresh] = m->emplace(name, type);
        if (!fresh && it->second != type) conflict = true;
      }
    };
    if (own) add(*own);
    for (uint32_t e : n.edges)
      if (g.nodes[e].reach) add(*g.nodes[e].reach);
    n.reach = std::move(m);
  }
  n.reach_conflict = conflict;
}

// The walk of one output's candidates in one locale: the root's node when
// every node it reaches is complete, else the first failure.
Result<uint32_t, Diag> candidate_closure(Context& ctx, LocaleGraph& g, const OutputKey& root,
                                         const TypeMap* root_types) {
  using State = GraphNode::State;
  uint32_t r = g.key_node(ctx, root);
  if (g.nodes[r].state == State::Complete) return r;
  if (g.nodes[r].state == State::Incomplete) return Err{Diag(*g.nodes[r].incomplete())};
  if (const auto& f = g.nodes[r].entry_failure()) return Err{Diag(*f)};
  using Frame = ClosureFrame;
  std::vector<Frame>& stack = g.closure;
  stack.clear();
  auto leave = [&](Diag d, bool keep) -> Result<uint32_t, Diag> {
    if (keep) {
      find_cycles(ctx, g);
      auto shared = std::make_shared<const Diag>(d);
      for (const auto& f : stack) {
        GraphNode& n = g.nodes[f.node];
        if (!n.on_cycle) {
          n.state = State::Incomplete;
          n.rare().incomplete = shared;
        } else {
          n.rare().entry_failure = shared;
        }
      }
    }
    for (const auto& f : stack) g.nodes[f.node].on_path = false;
    return Err{std::move(d)};
  };
  // Enters a fresh node; false with `failure` set when a check fails.
  std::optional<Diag> failure;
  auto enter = [&](uint32_t idx, const std::string& referrer, const TypeMap* known_types) {
    GraphNode& n = g.nodes[idx];
    failure = enter_checks(ctx, g, n, referrer, known_types);
    if (failure) {
      if (failure->code == "I18N_CANDIDATE_INCOMPLETE") {
        n.state = State::Incomplete;
        n.rare().incomplete = std::make_shared<const Diag>(*failure);
      }
      return false;
    }
    g.expand(ctx, idx);
    g.nodes[idx].on_path = true;
    const std::string* ref = g.nodes[idx].term ? &referrer : &g.nodes[idx].key().message_id;
    stack.push_back(Frame{idx, 0, ref});
    return true;
  };
  if (!enter(r, root.message_id, root_types)) {
    Diag d = std::move(*failure);
    return Err{std::move(d)};
  }
  while (!stack.empty()) {
    Frame& f = stack.back();
    const GraphNode& n = g.nodes[f.node];
    if (f.next < n.edges.size()) {
      uint32_t c = n.edges[f.next++];
      const std::string* referrer = f.referrer;
      GraphNode& child = g.nodes[c];
      if (child.on_path) {
        std::string text = child.term ? "message/term reference cycle reaches -" + child.tnode().second
                                      : "public reference cycle reaches " + child.key().text();
        return leave(simple("I18N_REFERENCE_CYCLE", std::move(text)), false);
      }
      if (child.state == State::Complete) continue;
      if (child.state == State::Incomplete) return leave(Diag(*child.incomplete()), true);
      // Entering the child's component from outside it (the path's nodes
      // of one component are contiguous, so it holds none of the component
      // when its top does not).
      if (const auto& ef = child.entry_failure(); ef && n.component != child.component) return leave(Diag(*ef), true);
      if (!enter(c, child.term ? *referrer : child.key().message_id, nullptr)) {
        Diag d = std::move(*failure);
        bool keep = d.code == "I18N_CANDIDATE_INCOMPLETE";
        return leave(std::move(d), keep);
      }
      continue;
    }
    uint32_t done = f.node;
    stack.pop_back();
    g.nodes[done].on_path = false;
    g.nodes[done].state = State::Complete;
    finish_reach(g, done);
  }
  return r;
}

// Every node a complete node reaches; with `skip_emitted`, only those not
// yet written into the bundle (the emitted ones reach only emitted ones).
// `out` is cleared first (its storage is reused).
void reachable(LocaleGraph& g, uint32_t root, bool skip_emitted, std::vector<uint32_t>& out) {
  out.clear();
  if (skip_emitted && g.nodes[root].emitted) return;
  uint32_t stamp = ++g.stamp;
  std::vector<uint32_t>& stack = g.walk;
  stack.clear();
  stack.push_back(root);
  g.nodes[root].mark = stamp;
  while (!stack.empty()) {
    uint32_t v = stack.back();
    stack.pop_back();
    out.push_back(v);
    for (uint32_t w : g.nodes[v].edges) {
      GraphNode& n = g.nodes[w];
      if ((skip_emitted && n.emitted) || n.mark == stamp) continue;
      n.mark = stamp;
      stack.push_back(w);
    }
  }
}

struct Candidates {
  LocaleGraph* graph;
  uint32_t root;
};

// The locales whose graphs an output's candidates are looked up in: the
// locale, its fallbacks, then the owner's source locale.  Graphs are made
// when first walked.
struct LocaleChain {
  std::vector<std::string> locales;
  std::vector<LocaleGraph*> graphs;
};

LocaleChain locale_chain(const Context& ctx, const std::string& locale, const std::string& source_locale) {
  LocaleChain chain;
  // The locales taken, as views of the texts they were copied from.
  std::unordered_set<std::string_view> taken;
  auto take = [&](const std::string& l) {
    if (taken.insert(l).second) chain.locales.push_back(l);
  };
  take(locale);
  if (auto f = ctx.res.fallbacks.find(locale); f != ctx.res.fallbacks.end())
    for (const auto& l : f->second) take(l);
  take(source_locale);
  chain.graphs.assign(chain.locales.size(), nullptr);
  return chain;
}

// `types`: the key's declared parameter types, already known.
Result<Candidates, Diag> check_candidates(Context& ctx, LocaleChain& chain, const OutputKey& key,
                                         const TypeMap* types) {
  std::optional<Diag> remembered;
  for (size_t i = 0; i < chain.locales.size(); ++i) {
    if (!chain.graphs[i]) chain.graphs[i] = &locale_graph(ctx, chain.locales[i]);
    LocaleGraph& g = *chain.graphs[i];
    auto r = candidate_closure(ctx, g, key, types);
    if (r) return Candidates{&g, r.value()};
    if (r.error().code != "I18N_CANDIDATE_INCOMPLETE") return Err{std::move(r).error()};
    remembered = std::move(r).error();
  }
  return Err{std::move(*remembered)};
}

// The first key of the graph, in key order, whose declared types the
// output's do not cover.  The types a node reaches settle most graphs at
// once; only a graph that fails is listed key by key.
std::optional<Diag> check_reference_interfaces(Context& ctx, const OutputKey& o, const Candidates& cand,
                                               const TypeMap& types) {
  LocaleGraph& g = *cand.graph;
  const GraphNode& root = g.nodes[cand.root];
  if (!root.reach_conflict) {
    bool covered = true;
    if (root.reach)
      for (const auto& [name, type] : *root.reach) {
        auto it = types.find(name);
        if (it == types.end() || it->second != type) {
          covered = false;
          break;
        }
      }
    if (covered) return std::nullopt;
  }
  std::map<OutputKey, uint32_t> keys;
  std::vector<uint32_t> reached;
  reachable(g, cand.root, false, reached);
  for (uint32_t v : reached)
    if (!g.nodes[v].term) keys.emplace(g.nodes[v].key(), v);
  for (const auto& [k, v] : keys) {
    auto iface = declared_parameter_types(ctx, k);
    if (!iface) return std::move(iface).error();
    const LoadedCatalog& c = ctx.cat(g.nodes[v].catalog);
    for (const auto& [name, type] : *iface.value()) {
      auto it = types.find(name);
      if (it == types.end())
        return diagnostic_at_definition("I18N_TRANSLATION_REFERENCE_ARGUMENT_ADDED",
                                        "translation graph for " + o.text() + " introduces $" + name +
                                            " through public reference " + k.text(),
                                        c.spec, k.message_id);
      if (it->second != type)
        return diagnostic_at_definition("I18N_TRANSLATION_REFERENCE_TYPE_CONFLICT",
                                        "translation graph for " + o.text() + " needs $" + name + " as " + type +
                                            ", but its source interface declares " + it->second,
                                        c.spec, k.message_id);
    }
  }
  return std::nullopt;
}

// ---- slots ---------------------------------------------------------------------
//
// A key's Slot counts depend on its own pattern and the counts of the keys
// it references.  Once the reference checks hold, every variable of a
// reached pattern has the same type in the output's table as in the key's
// own, so each key's counts are computed once, with its own types.

struct SlotWalk {
  const LocaleGraph& g;
  const TypeMap& types;
  const LoadedCatalog& cat;
  const OutputKey& key;
  bool is_slot(const fluent::InlineExpression& e) const {
    auto* v = std::get_if<fluent::VariableReference>(&e.value);
    if (!v) return false;
    auto it = types.find(std::string(v->id.name.view()));
    return it != types.end() && it->second == "Slot";
  }
  Diag at(const char* code, const char* message, Result<ByteSpan, Diag> span) const {
    if (!span) return std::move(span).error();
    return placed(code, message, cat, span.value(), key.message_id);
  }
  static void add(SlotCounts& into, const SlotCounts& more) {
    for (const auto& [n, c] : more) into[n] += c;
  }
  SlotResult pattern(const Pattern& p) const {
    SlotCounts total;
    for (const auto& el : p.elements) {
      auto* pl = std::get_if<fluent::Placeable>(&el);
      if (!pl) continue;
      auto r = expression(*pl->expression);
      if (!r) return r;
      add(total, r.value());
    }
    return total;
  }
  SlotResult expression(const fluent::Expression& e) const {
    if (auto* s = std::get_if<fluent::SelectExpression>(&e.value)) {
      if (is_slot(s->selector))
        return Err{at("I18N_SLOT_SELECTOR", "Slot values cannot be selectors",
                      expression_source_range(s->selector, cat.spec.source))};
      std::vector<SlotCounts> per;
      for (const auto& v : s->variants) {
        auto r = pattern(v.value);
        if (!r) return r;
        per.push_back(std::move(r).value());
      }
      SlotCounts out;
      if (per.empty()) return out;
      std::set<std::string> names;
      for (const auto& m : per)
        for (const auto& [n, c] : m) names.insert(n);
      for (const auto& n : names) {
        uint64_t least = UINT64_MAX;
        for (const auto& m : per) {
          auto it = m.find(n);
          least = std::min<uint64_t>(least, it == m.end() ? 0 : it->second);
        }
        out[n] = least;
      }
      return out;
    }
    return inline_expr(std::get<fluent::InlineExpression>(e.value));
  }
  SlotResult inline_expr(const fluent::InlineExpression& e) const {
    switch (e.kind()) {
      case fluent::InlineKind::FunctionReference: {
        const auto& f = std::get<fluent::FunctionReference>(e.value);
        for (const auto& a : f.arguments.positional)
          if (is_slot(a))
            return Err{at("I18N_SLOT_FUNCTION", "Slot values cannot be passed to authored Fluent functions",
                          expression_source_range(a, cat.spec.source))};
        for (const auto& a : f.arguments.named)
          if (is_slot(a.value))
            return Err{at("I18N_SLOT_FUNCTION", "Slot values cannot be passed to authored Fluent functions",
                          expression_source_range(a.value, cat.spec.source))};
        return SlotCounts{};
      }
      case fluent::InlineKind::MessageReference: {
        auto it = g.key_nodes.find(key_view(std::get<fluent::MessageReference>(e.value)));
        if (it == g.key_nodes.end() || !g.nodes[it->second].slots())
          throw CatalogInvariantError("slot count of a reference is missing");
        return *g.nodes[it->second].slots();
      }
      case fluent::InlineKind::VariableReference:
        if (is_slot(e)) return SlotCounts{{std::string(std::get<fluent::VariableReference>(e.value).id.name.view()), 1}};
        return SlotCounts{};
      case fluent::InlineKind::Placeable: {
        const auto& inner = *std::get<fluent::Placeable>(e.value).expression;
        auto r = expression(inner);
        if (!r) return r;
        for (const auto& [n, c] : r.value())
          if (c != 0)
            return Err{at("I18N_SLOT_NESTED", "Slot values must be direct standalone placeables",
                          select_source_range(inner, cat.spec.source))};
        return SlotCounts{};
      }
      default:
        return SlotCounts{};
    }
  }
};

std::optional<Diag> check_required_slots(const Context& ctx, const OutputKey& out, const Candidates& cand,
                                         const TypeMap& types) {
  std::vector<std::string> required;
  for (const auto& [n, t] : types)
    if (t == "Slot") required.push_back(n);
  if (required.empty()) return std::nullopt;
  LocaleGraph& g = *cand.graph;
  // Post-order over the message references (a complete graph has no
  // cycles), so that a key's pattern finds the counts of every message it
  // references.
  struct Frame {
    uint32_t node;
    size_t next;
  };
  std::vector<Frame> stack;
  if (!g.nodes[cand.root].slots()) stack.push_back(Frame{cand.root, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    const GraphNode& n = g.nodes[f.node];
    if (f.next < n.edges.size()) {
      const GraphNode& c = g.nodes[n.edges[f.next++]];
      if (c.term || c.slots()) continue;
      if (c.state != GraphNode::State::Complete) throw CatalogInvariantError("slot walk left the graph");
      stack.push_back(Frame{n.edges[f.next - 1], 0});
      continue;
    }
    uint32_t v = f.node;
    stack.pop_back();
    GraphNode& k = g.nodes[v];
    if (!k.own_types) throw CatalogInvariantError("slot walk reached an unchecked key");
    SlotWalk w{g, *k.own_types, ctx.cat(k.catalog), k.key()};
    k.rare().slots = std::make_unique<SlotResult>(w.pattern(*k.pattern));
  }
  const GraphNode& root = g.nodes[cand.root];
  const SlotResult& r = *root.slots();
  if (!r) return r.error();
  for (const auto& n : required) {
    auto it = r.value().find(n);
    if (it == r.value().end() || it->second == 0)
      return diagnostic_at_definition("I18N_REQUIRED_SLOT_MISSING",
                                      "translation of " + out.text() + " omits required Slot $" + n +
                                          " on a reachable path",
                                      ctx.cat(root.catalog).spec, out.message_id);
  }
  return std::nullopt;
}

// ---- lowering --------------------------------------------------------------------

void splice(LoweredText& parent, LoweredText child) {
  uint64_t base = parent.text.size();
  parent.text += child.text;
  for (auto& s : child.segments) {
    s.generated_start += base;
    s.generated_end += base;
    parent.segments.push_back(std::move(s));
  }
}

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

// JavaScript's white space other than the blank and the line feed: what
// the browser runtime skips at a line start besides them (its `\s`).
bool is_js_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0B: case 0x0C: case 0x0D: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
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

// The byte length of the white-space character (is_js_space) at `pos`, or 0.
size_t js_space_at(std::string_view s, size_t pos) {
  unsigned char c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) return c == 0x09 || c == 0x0B || c == 0x0C || c == 0x0D ? 1 : 0;
  if (c != 0xC2 && c != 0xE1 && c != 0xE2 && c != 0xE3 && c != 0xEF) return 0;
  size_t at = pos;
  char32_t cp = decode_utf8(s, at);
  return at > pos && is_js_space(cp) ? at - pos : 0;
}

}  // namespace

// The line rules of the browser runtime (see Lowering::pattern): no
// carriage return, U+2028 or U+2029 anywhere, and no line whose blanks
// are followed by another white-space character than the line feed.
bool bundle_lines_sound(std::string_view text) {
  bool line_start = true;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      line_start = true;
      continue;
    }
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

namespace {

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

struct Lowering {
  Context& ctx;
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
    for (const auto& el : p.elements) {
      if (auto* t = std::get_if<fluent::TextElement>(&el)) {
        std::string_view v = t->value.view();
        if (contains_bidi_control(v))
          return Err{at("I18N_BIDI_CONTROL_CATALOG",
                        "decoded catalog text contains a prohibited bidi-control character",
                        ByteSpan{t->value.start, t->value.end})};
        if (!v.empty()) tail_open = v.back() == ' ' || v.back() == '\n';
        size_t run = 0;  // start of the bytes not yet appended
        for (size_t i = 0; i < v.size();) {
          if (!at_line_start && !at_first_line) {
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
            line_starts.push_back(out.text.size());
            run = ++i;
            at_line_start = true;
            at_first_line = false;
            continue;
          }
          size_t n = 1;
          char32_t cp = c;
          if (c >= 0x80) {
            // Only these lead bytes begin a white-space character.
            if (c != 0xC2 && c != 0xE1 && c != 0xE2 && c != 0xE3 && c != 0xEF) {
              at_line_start = at_first_line = false;
              size_t len = utf8_seq_len(c);
              i += len ? len : 1;
              continue;
            }
            size_t pos = i;
            cp = decode_utf8(v, pos);
            n = pos > i ? pos - i : 1;
          }
          bool line_start = at_line_start;
          at_line_start = false;
          bool first = at_first_line;
          at_first_line = false;
          bool breaks = cp == '\r' || cp == 0x2028 || cp == 0x2029;
          if (!breaks && !(is_js_space(cp) && (line_start || first))) {
            i += n;
            continue;
          }
          out.text.append(v.substr(run, i - run));
          if (breaks || line_start) {
            append_escaped_char(out.text, cp);
          } else {
            first_space.emplace(out.text.size(), cp);
            out.text.append(v.substr(i, n));
          }
          i += n;
          run = i;
        }
        out.text.append(v.substr(run));
        continue;
      }
      at_line_start = at_first_line = tail_open = false;
      const fluent::Expression& e = *std::get<fluent::Placeable>(el).expression;
      out.text += "{ ";
      if (auto d = placeable(e, out)) return Err{std::move(*d)};
      out.text += " }";
    }
    bool any = false, all = true;
    for (size_t at : line_starts) {
      char c = at < out.text.size() ? out.text[at] : '\n';
      if (c == '\n' || c == '\r') continue;  // a blank line
      any = true;
      if (c != ' ') all = false;
    }
    out.needs_block = (!out.text.empty() && out.text[0] == ' ') || (any && all);
    // In block form the first line is an indented line, which cannot start
    // like a variant or an attribute.  Such a value stays inline, and each
    // continuation line that starts with a blank begins with an empty
    // literal instead: the literal stands right after the four blanks that
    // every continuation line gets, so the common indentation is those four
    // and the line's own blanks, behind the literal, stay.
    if (out.needs_block && !out.text.empty() && (out.text[0] == '[' || out.text[0] == '*' || out.text[0] == '.')) {
      out.needs_block = false;
      static constexpr std::string_view kEmpty = "{ \"\" }";
      // In one pass: the literals go in where the lines start (ascending),
      // and each segment moves by those at or before its start.
      std::vector<size_t> at;
      for (size_t l : line_starts)
        if (l < out.text.size() && out.text[l] == ' ') at.push_back(l);
      if (!at.empty()) {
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
          uint64_t moved = static_cast<uint64_t>(std::upper_bound(at.begin(), at.end(), seg.generated_start) - at.begin()) *
                           kEmpty.size();
          seg.generated_start += moved;
          seg.generated_end += moved;
        }
      }
    }
    // The parser trims blanks and line feeds off the end of an entry; an
    // empty literal after them keeps them in the value.
    if (tail_open) out.text += "{ \"\" }";
    // In block form the first line stands on a line of its own.  Only
    // blanks come before its white-space character, so every segment lies
    // after it.
    if (out.needs_block && first_space) {
      auto [pos, cp] = *first_space;
      size_t n = utf8_length(cp);
      std::string escaped;
      append_escaped_char(escaped, cp);
      out.text.replace(pos, n, escaped);
      for (auto& seg : out.segments) {
        seg.generated_start += escaped.size() - n;
        seg.generated_end += escaped.size() - n;
      }
    }
    // The parser gives an empty text for a value made of a lone carriage
    // return; written as nothing, the entry would have no value.
    if (out.text.empty()) out.text = "{ \"\" }";
    return out;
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
      splice(out, std::move(r).value());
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

// ---- the bundles --------------------------------------------------------------

struct GeneratedOperation {
  std::string output;
  GeneratedEntry* entry = nullptr;
  size_t catalog = 0;
  const std::string* generated_locale = nullptr;
  std::optional<std::string> detail;
  const char* kind = "";
  bool term = false;
  uint64_t authored_start = 0, authored_end = 0, pattern_start = 0, pattern_end = 0;
};

// Lines and columns of offsets into one text asked in ascending order, as
// LineIndex gives them, found by stepping from the offset asked before: a
// run of such questions reads the text once.  An offset before the last
// one is asked of the text's LineIndex.
class LineSweep {
 public:
  // `index` holds the text's LineIndex, made when first needed.
  LineSweep(std::string_view text, std::unique_ptr<LineIndex>& index) : text_(text), index_(index) {}
  SourceLineColumn at(uint64_t offset) {
    if (offset > text_.size()) offset = text_.size();
    if (offset < at_) {
      if (!index_) index_ = std::make_unique<LineIndex>(text_);
      return index_->at(offset);
    }
    const char* p = text_.data() + at_;
    const char* end = text_.data() + offset;
    while (const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
      ++line_;
      chars_ = 0;
      p = static_cast<const char*>(nl) + 1;
    }
    for (; p < end; ++p)
      if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) ++chars_;
    at_ = offset;
    return SourceLineColumn{line_, chars_ + 1};
  }

 private:
  std::string_view text_;
  std::unique_ptr<LineIndex>& index_;
  uint64_t at_ = 0;
  uint64_t line_ = 1;
  uint64_t chars_ = 0;  // characters from the start of the line to `at_`
};

// Stores the entry "{id} = {pattern}\n"; a pattern that needs it goes on
// its own indented line (the segments of `lowered` shift with it).  An id
// stored before must come with the same text.
Result<GeneratedEntry*, Diag> store_entry(BundleEntries& bundle, const std::string& id, LoweredText& lowered,
                                                bool term) {
  if (lowered.needs_block) {
    LoweredText block;
    block.text = "\n    ";
    splice(block, std::move(lowered));
    lowered = std::move(block);
  }
  std::string& pool = bundle.pool;
  size_t start = pool.size();
  pool += id;
  pool += " = ";
  pool += lowered.text;
  pool += '\n';
  size_t size = pool.size() - start;
  GeneratedEntry* found = bundle.by_id.find(id);
  if (!found) {
    GeneratedEntry& e = bundle.entries.emplace_back();
    e.id = id;
    e.text_start = start;
    e.text_size = size;
    bundle.by_id.insert(&e);
    return &e;
  }
  GeneratedEntry& before = *found;
  bool same = std::string_view(pool).substr(start) == std::string_view(pool).substr(before.text_start, before.text_size);
  pool.resize(start);
  if (!same)
    return Err{simple("I18N_INTERNAL_ID_COLLISION", term ? "internal term ID " + quoted(id) + " identifies different terms"
                                                         : "internal ID " + quoted(id) + " identifies different messages")};
  return &before;
}

// The lowered text is spent here: each segment's detail moves into its
// operation, and the output name into the last of them.
void add_operations(std::vector<GeneratedOperation>& ops, LoweredText&& l, std::string output,
                    GeneratedEntry* entry, size_t catalog, const std::string& locale, bool term) {
  const size_t n = l.segments.size();
  for (size_t i = 0; i < n; ++i) {
    SourceSegment& s = l.segments[i];
    GeneratedOperation& op = ops.emplace_back();
    if (i + 1 == n)
      op.output = std::move(output);
    else
      op.output = output;
    op.entry = entry;
    op.catalog = catalog;
    op.generated_locale = &locale;
    op.detail = std::move(s.detail);
    op.kind = s.kind;
    op.term = term;
    op.authored_start = s.authored_start;
    op.authored_end = s.authored_end;
    op.pattern_start = s.generated_start;
    op.pattern_end = s.generated_end;
  }
}

std::optional<Diag> ratify(const FormatRegistrySpec& formats, std::string_view kind,
                           const std::optional<std::string>& detail) {
  if (kind == "datetime")
    return simple("I18N_FORMAT_UNRATIFIED",
                  "DATETIME in Fluent messages is not available until time-zone conversion and browser parity are "
                  "checked");
  if (kind == "number") {
    if (!detail) return simple("I18N_FORMAT_PROFILE", "number operation omitted its profile");
    if (!formats.number.count(*detail))
      return simple("I18N_FORMAT_PROFILE_UNKNOWN", "unknown number format profile " + quoted(*detail));
  }
  return std::nullopt;
}

}  // namespace

Result<CompileResult, Diag> run_compile_phases(CompileRequest request, std::vector<LoadedCatalog> loaded,
                                               CompiledRegistry formats, CompileStats stats) {
  Context ctx;
  ctx.res.catalogs = std::move(loaded);
  ctx.index_catalogs();
  ctx.res.fallbacks = request.fallbacks;
  if (auto d = resolve_packages_and_layers(ctx, request.packages)) return Err{std::move(*d)};
  auto warnings = resolve_owner_sources(ctx);
  if (!warnings) return Err{std::move(warnings).error()};
  std::vector<OutputKey> outputs = collect_owner_outputs(ctx);
  std::vector<std::string> locales = request.active_locales;
  std::stable_sort(locales.begin(), locales.end());
  locales.erase(std::unique(locales.begin(), locales.end()), locales.end());

  // Bundle entries by locale and internal id; an operation names its
  // entry, whose offset is known once the bundle is written.
  std::map<std::string, BundleEntries> bundles;
  std::vector<GeneratedOperation> ops;
  // Per output, where its owner source defines it (the same in every locale).
  struct OwnerDefinition {
    bool known = false;
    size_t catalog = 0;
    ByteSpan span;
    SourceLineColumn lc;
  };
  std::vector<OwnerDefinition> owner_defs(outputs.size());
  std::vector<const ParameterInterface*> owner_ifaces(outputs.size(), nullptr);
  std::vector<const TypeMap*> owner_types(outputs.size(), nullptr);
  CompileResult result;
  // Per output, its owner package.
  std::vector<std::pair<const std::string*, const PackageSpec*>> owners(outputs.size());
  for (size_t oi = 0; oi < outputs.size(); ++oi) {
    auto o = ctx.res.owners.find(outputs[oi].message_id);
    if (o == ctx.res.owners.end()) throw CatalogInvariantError("output without owner");
    owners[oi] = {&o->second, &owner_package(ctx, o->second)};
  }
  // Output names in name order, in which each locale's manifest is filled
  // (the outputs themselves run in key order).
  std::vector<std::string> output_texts(outputs.size());
  std::vector<uint32_t> text_order(outputs.size());
  for (size_t oi = 0; oi < outputs.size(); ++oi) {
    output_texts[oi] = outputs[oi].text();
    text_order[oi] = static_cast<uint32_t>(oi);
  }
  std::sort(text_order.begin(), text_order.end(),
            [&](uint32_t a, uint32_t b) { return output_texts[a] < output_texts[b]; });
  // Per output, its entry in the manifest of the locale being linked.
  std::vector<ManifestEntry*> entries(outputs.size());
  // Per output, its contract and interface, shared by its entries.
  std::vector<std::pair<Shared<StringMap>, Shared<ParameterInterface>>> entry_shapes(outputs.size());
  std::vector<uint32_t> reached, fresh_keys, fresh_terms;  // reused by every output
  for (const auto& L : locales) {
    std::map<std::string, LocaleChain> chains;  // by source locale
    // The locale's manifest is laid out first, in name order, and each
    // entry written in place (output names are distinct).
    auto& lmap = result.manifest[L];
    for (uint32_t oi : text_order) entries[oi] = &lmap.emplace_hint(lmap.end(), output_texts[oi], ManifestEntry{})->second;
    for (size_t oi = 0; oi < outputs.size(); ++oi) {
      const OutputKey& O = outputs[oi];
      const std::string& owner = *owners[oi].first;
      const PackageSpec& pkg = *owners[oi].second;
      if (!owner_ifaces[oi]) {
        auto iface = output_interface(ctx, O);
        if (!iface) return Err{std::move(iface).error()};
        auto declared = declared_parameter_types(ctx, O);
        if (!declared) return Err{std::move(declared).error()};
        owner_ifaces[oi] = iface.value();
        owner_types[oi] = declared.value();
      }
      const ParameterInterface& owner_iface = *owner_ifaces[oi];
      const TypeMap& types = *owner_types[oi];
      auto chain = chains.find(pkg.source_locale);
      if (chain == chains.end())
        chain = chains.emplace(pkg.source_locale, locale_chain(ctx, L, pkg.source_locale)).first;
      auto cand = check_candidates(ctx, chain->second, O, &types);
      if (!cand) return Err{std::move(cand).error()};
      LocaleGraph& g = *cand.value().graph;
      if (auto d = check_reference_interfaces(ctx, O, cand.value(), types)) return Err{std::move(*d)};
      if (auto d = check_required_slots(ctx, O, cand.value(), types)) return Err{std::move(*d)};
      if (!g.bundle) {
        auto& made = bundles[g.locale];
        made.by_id.reserve(g.nodes.size());
        g.bundle = &made;
      }
      BundleEntries& bundle = *g.bundle;
      // Each locale graph's node is lowered once, by the first output that
      // reaches it (the same node always lowers to the same text): keys in
      // key order, then terms in (catalog, id) order.
      fresh_keys.clear();
      fresh_terms.clear();
      reachable(g, cand.value().root, true, reached);
      for (uint32_t v : reached) {
        g.nodes[v].emitted = true;
        (g.nodes[v].term ? fresh_terms : fresh_keys).push_back(v);
      }
      std::sort(fresh_keys.begin(), fresh_keys.end(),
                [&](uint32_t a, uint32_t b) { return g.nodes[a].key() < g.nodes[b].key(); });
      std::sort(fresh_terms.begin(), fresh_terms.end(),
                [&](uint32_t a, uint32_t b) { return g.nodes[a].tnode() < g.nodes[b].tnode(); });
      for (uint32_t v : fresh_keys) {
        GraphNode& n = g.nodes[v];
        const OutputKey& k = n.key();
        size_t idx = n.catalog;
        if (!n.own_types) throw CatalogInvariantError("lowering reached an unchecked key");
        Lowering lw{ctx, k, idx, g, *n.own_types};
        auto lowered = lw.pattern(*n.pattern);
        if (!lowered) return Err{std::move(lowered).error()};
        const std::string& id = g.internal_id(ctx, n);
        auto stored = store_entry(bundle, id, lowered.value(), false);
        if (!stored) return Err{std::move(stored).error()};
        add_operations(ops, std::move(lowered).value(), k.text(), stored.value(), idx, g.locale, false);
      }
      for (uint32_t v : fresh_terms) {
        const GraphNode& n = g.nodes[v];
        size_t idx = n.catalog;
        const std::string& tid = n.tnode().second;
        const LoadedCatalog& c = ctx.cat(idx);
        TypeMap empty;
        Lowering lw{ctx, O, idx, g, empty};
        auto lowered = lw.pattern(*n.pattern);
        if (!lowered) return Err{std::move(lowered).error()};
        std::string id = term_internal_id(g.locale, tid, c.spec);
        auto stored = store_entry(bundle, id, lowered.value(), true);
        if (!stored) return Err{std::move(stored).error()};
        add_operations(ops, std::move(lowered).value(), output_texts[oi], stored.value(), idx, g.locale, true);
      }
      // Manifest entry.
      GraphNode& selected_node = g.nodes[cand.value().root];
      const LoadedCatalog& selected = ctx.cat(selected_node.catalog);
      OwnerDefinition& od = owner_defs[oi];
      if (!od.known) {
        auto src = resolve_output_owner_source(ctx, O);
        if (!src) return Err{std::move(src).error()};
        od.catalog = src.value();
        od.span = key_definition_span(ctx, ctx.cat(od.catalog), O);
        od.lc = ctx.position(ctx.cat(od.catalog).spec.source, od.span.start);
        od.known = true;
      }
      const LoadedCatalog& oc = ctx.cat(od.catalog);
      ManifestEntry& e = *entries[oi];
      e.owner = owner;
      e.owner_source_locale = pkg.source_locale;
      e.definition_path = oc.spec.path;
      e.definition_start = od.span.start;
      e.definition_end = od.span.end;
      e.definition_line = od.lc.line;
      e.definition_column = od.lc.column;
      e.bundle_locale = g.locale;
      e.internal_id = g.internal_id(ctx, selected_node);
      auto& shape = entry_shapes[oi];
      if (!shape.first.identity() && !types.empty()) shape.first = types;
      if (!shape.second.identity() && !owner_iface.empty()) shape.second = owner_iface;
      e.contract = shape.first;
      e.interface = shape.second;
      e.selected_layer = selected.spec.layer;
      e.selected_path = selected.spec.path;
      ++stats.linked_outputs;
    }
  }
  // Artifacts, with the offset of every entry.
  size_t order = 0;
  for (auto& [locale, entries] : bundles) {
    // Sorted by id through a copy of each id's first bytes kept beside the
    // entry, so that most comparisons touch no entry.
    struct ById {
      std::array<char, 16> head;
      GeneratedEntry* entry;
    };
    std::vector<ById> sorted;
    sorted.reserve(entries.entries.size());
    for (GeneratedEntry& e : entries.entries) {
      ById k{{}, &e};
      std::copy_n(e.id.data(), std::min(e.id.size(), k.head.size()), k.head.data());
      sorted.push_back(k);
    }
    // Zero-padded heads order as the ids do, up to ties, which the ids settle.
    std::sort(sorted.begin(), sorted.end(), [](const ById& a, const ById& b) {
      int c = std::memcmp(a.head.data(), b.head.data(), a.head.size());
      if (c != 0) return c < 0;
      return a.entry->id < b.entry->id;
    });
    // Every stored text is in the bundle, so the bundle is as long as the pool.
    std::string text;
    text.reserve(entries.pool.size());
    for (const ById& k : sorted) {
      GeneratedEntry* e = k.entry;
      e->order = order++;
      e->offset = text.size();
      text.append(entries.pool, e->text_start, e->text_size);
    }
    std::string().swap(entries.pool);
    // Lowering writes no text that the browser runtime reads by other
    // lines than the module does.
    if (!bundle_lines_sound(text))
      throw CatalogInvariantError("bundle text of " + quoted(locale) + " breaks the browser runtime's line rules");
    // Nor a string literal that a reader of the bundle takes to another
    // value than the module (or, in the browser, to none).
    if (!bundle_literals_sound(text))
      throw CatalogInvariantError("bundle text of " + quoted(locale) +
                                  " holds a string literal that the browser runtime reads otherwise");
    result.artifacts.emplace(locale, std::move(text));
  }
  // Ratification and source maps: checked in the order the operations were
  // made, then sorted.  Only term entries can be lowered twice (two
  // catalogs whose terms get one internal id and one text); their repeated
  // operations are dropped.
  {
    using Seen = std::tuple<std::string, std::string, std::string, std::string, uint64_t, uint64_t, uint64_t,
                            uint64_t>;
    std::set<Seen> seen;
    std::vector<uint32_t> kept;
    kept.reserve(ops.size());
    std::unordered_map<std::string, std::unique_ptr<LineIndex>> bundle_lines;
    // The bundle text of a generated locale; operations come in runs of one
    // locale, so the last one found is kept.
    const std::string* last_locale = nullptr;
    const std::string* last_bundle = nullptr;
    auto bundle_of = [&](const std::string* locale) -> const std::string& {
      if (locale != last_locale) {
        auto b = result.artifacts.find(*locale);
        if (b == result.artifacts.end()) throw CatalogInvariantError("generated locale without bundle");
        last_locale = locale;
        last_bundle = &b->second;
      }
      return *last_bundle;
    };
    for (uint32_t i = 0; i < ops.size(); ++i) {
      GeneratedOperation& op = ops[i];
      if (auto d = ratify(formats.registry, op.kind, op.detail)) return Err{std::move(*d)};
      const LoadedCatalog& c = ctx.cat(op.catalog);
      if (op.term && !seen.emplace(op.entry->id, c.spec.path, *op.generated_locale, op.kind, op.authored_start,
                                   op.authored_end, op.pattern_start, op.pattern_end)
                          .second)
        continue;
      const std::string& B = bundle_of(op.generated_locale);
      uint64_t V = op.entry->offset + op.entry->id.size() + 3;
      uint64_t gs = V + op.pattern_start, ge = V + op.pattern_end;
      if (!(gs <= ge && ge <= B.size()) || !is_char_boundary(B, gs) || !is_char_boundary(B, ge))
        return Err{simple("I18N_INTERNAL_SOURCE_MAP", "generated operation range " + std::to_string(gs) + ".." +
                                                          std::to_string(ge) + " is invalid")};
      op.pattern_start = gs;
      op.pattern_end = ge;
      kept.push_back(i);
    }
    // Ordered by entry (entries by locale, then internal id), authored path,
    // authored start and generated start; ties keep the order of making.
    // The keys sit side by side, so the sort reads no operation.
    struct OpKey {
      size_t order;
      uint64_t authored_start;
      uint64_t pattern_start;
      size_t catalog;
      uint32_t op;
    };
    std::vector<OpKey> keys;
    keys.reserve(kept.size());
    for (uint32_t i : kept)
      keys.push_back(OpKey{ops[i].entry->order, ops[i].authored_start, ops[i].pattern_start, ops[i].catalog, i});
    std::sort(keys.begin(), keys.end(), [&](const OpKey& a, const OpKey& b) {
      if (a.order != b.order) return a.order < b.order;
      if (a.catalog != b.catalog) {
        int c = ctx.cat(a.catalog).spec.path.compare(ctx.cat(b.catalog).spec.path);
        if (c != 0) return c < 0;
      }
      if (a.authored_start != b.authored_start) return a.authored_start < b.authored_start;
      if (a.pattern_start != b.pattern_start) return a.pattern_start < b.pattern_start;
      return a.op < b.op;
    });
    // The authored positions, found catalog by catalog in ascending order
    // of offset.
    std::vector<SourceLineColumn> authored(keys.size());
    {
      std::vector<uint32_t> by_offset(keys.size());
      for (uint32_t j = 0; j < keys.size(); ++j) by_offset[j] = j;
      std::sort(by_offset.begin(), by_offset.end(), [&](uint32_t a, uint32_t b) {
        if (keys[a].catalog != keys[b].catalog) return keys[a].catalog < keys[b].catalog;
        return keys[a].authored_start < keys[b].authored_start;
      });
      std::optional<LineSweep> sweep;
      size_t sweep_catalog = 0;
      for (uint32_t j : by_offset) {
        const size_t catalog = keys[j].catalog;
        if (!sweep || sweep_catalog != catalog) {
          const std::string& text = ctx.cat(catalog).spec.source;
          sweep.emplace(text, ctx.lines[&text]);
          sweep_catalog = catalog;
        }
        authored[j] = sweep->at(keys[j].authored_start);
      }
    }
    result.source_maps.reserve(keys.size());
    // The operations are read in entry order, far from the order made:
    // each is fetched a few steps ahead, and its entry one step later.  The
    // generated positions come in ascending order within each bundle.
    constexpr size_t kAhead = 8;
    std::optional<LineSweep> generated;
    const std::string* generated_locale = nullptr;
    for (size_t j = 0; j < keys.size(); ++j) {
      if (j + kAhead < keys.size()) __builtin_prefetch(&ops[keys[j + kAhead].op]);
      if (j + kAhead / 2 < keys.size()) __builtin_prefetch(ops[keys[j + kAhead / 2].op].entry);
      const OpKey& key = keys[j];
      GeneratedOperation& op = ops[key.op];
      const LoadedCatalog& c = ctx.cat(op.catalog);
      if (!generated || generated_locale != op.generated_locale) {
        generated.emplace(bundle_of(op.generated_locale), bundle_lines[*op.generated_locale]);
        generated_locale = op.generated_locale;
      }
      SourceMapEntry m;
      m.output = std::move(op.output);
      // An entry's operations sit side by side here; the last of them takes
      // the entry's id, which nothing reads after this loop.
      if (j + 1 == keys.size() || keys[j + 1].order != key.order)
        m.internal_id = std::move(op.entry->id);
      else
        m.internal_id = op.entry->id;
      m.authored_path = c.spec.path;
      m.authored_start = op.authored_start;
      m.authored_end = op.authored_end;
      m.authored_line = authored[j].line;
      m.authored_column = authored[j].column;
      m.generated_locale = *op.generated_locale;
      m.generated_start = op.pattern_start;
      m.generated_end = op.pattern_end;
      SourceLineColumn glc = generated->at(op.pattern_start);
      m.generated_line = glc.line;
      m.generated_column = glc.column;
      m.kind = op.kind;
      m.detail = std::move(op.detail);
      result.source_maps.push_back(std::move(m));
    }
  }
  result.stats = stats;
  result.formats = std::move(formats.registry);
  result.formats_revision = std::move(formats.formats_revision);
  result.diagnostics = std::move(warnings).value();
  // The revision is sealed when the document is written
  // (write_sealed_compile_result), from the very texts it covers.
  return result;
}

}  // namespace nv::i18n

// What the phases of one compile after intake (packages, interfaces,
// candidate graphs, slots, lowering, bundles) share, in three parts that
// a phase's signature names apart:
//  - `CompileContext`, what every phase after the packages only reads: the
//    package resolution (catalogs, packages, owners, fallbacks) and the
//    catalogs grouped by package and locale (`CatalogGroups`, which the
//    package phase reads before the resolution is complete);
//  - `SourceLookups`, the indexes into the catalogs' trees and texts that
//    are built when first asked (line indexes, a message's attributes and
//    first variable references, its `@param` declarations, the catalogs of
//    a large group by message id), each by the one function that answers
//    from it;
//  - what a phase makes is its own result (the interfaces phase's table is
//    in interfaces.h), passed on to the phases that use it.
//
// Reference walks that follow message and term references (interfaces,
// candidate graphs, slot counts) run on explicit heap stacks, so a long
// chain of references cannot exhaust the C stack; walks inside one pattern
// are bounded by the parser's nesting limit.  Interfaces, each locale's
// candidate graph and its slot counts are kept for the length of one
// compile: a shared reference is computed once, and the work per locale
// stays linear in the project.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "fluent/ast.h"
#include "i18n/catalog/catalog_diagnostic.h"
#include "i18n/catalog/catalog_params.h"
#include "i18n/catalog/catalog_records.h"
#include "i18n/compile/line_index.h"
#include "i18n/result.h"

namespace nv::i18n::compile {

using fluent::Pattern;
using Diag = I18nDiagnostic;
// Parameter name to type name.
using TypeMap = std::map<std::string, std::string>;
// A private term: the catalog whose pattern references it, and its id.
using TermNode = std::pair<size_t, std::string>;

inline Diag simple(std::string code, std::string message) {
  return Diag::simple(std::move(code), std::move(message));
}

inline const fluent::Message* find_message(const LoadedCatalog& c, std::string_view id) {
  auto it = c.parsed->messages.find(id);
  return it == c.parsed->messages.end() ? nullptr : &it->second;
}

// a greater than b in (precedence, layer, path).
inline bool ranks_above(const CatalogSpec& a, const CatalogSpec& b) {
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

// The catalogs of each package and locale, in catalog order, and of each
// locale.  The keys view the catalogs' own fields: the catalogs outlive
// the groups and stay in place (a vector moved keeps its elements).
class CatalogGroups {
 public:
  // One package and locale: its catalogs, and its number among the groups
  // (what a lookup kept per group is found by).
  struct Group {
    std::vector<size_t> catalogs;
    size_t number = 0;
  };

  explicit CatalogGroups(const std::vector<LoadedCatalog>& catalogs);
  const std::vector<size_t>& in(std::string_view locale) const {
    static const std::vector<size_t> kNone;
    auto it = by_locale_.find(locale);
    return it == by_locale_.end() ? kNone : it->second;
  }
  const Group* group(std::string_view package, std::string_view locale) const {
    auto it = by_package_locale_.find({package, locale});
    return it == by_package_locale_.end() ? nullptr : &it->second;
  }
  const std::vector<size_t>& of(std::string_view package, std::string_view locale) const {
    static const std::vector<size_t> kNone;
    const Group* g = group(package, locale);
    return g ? g->catalogs : kNone;
  }
  size_t size() const { return by_package_locale_.size(); }

 private:
  std::map<std::pair<std::string_view, std::string_view>, Group> by_package_locale_;
  std::map<std::string_view, std::vector<size_t>> by_locale_;
};

// What every phase after the packages reads, made once the package phase
// has resolved the packages and owners; no phase changes it.
struct CompileContext {
  PackageResolution res;
  CatalogGroups groups;

  const LoadedCatalog& cat(size_t i) const {
    if (i >= res.catalogs.size()) throw CatalogInvariantError("catalog index out of range");
    return res.catalogs[i];
  }
  const std::vector<size_t>& catalogs_in(std::string_view locale) const { return groups.in(locale); }
  const std::vector<size_t>& catalogs_of(std::string_view package, std::string_view locale) const {
    return groups.of(package, locale);
  }
};

// The lookups into the catalogs of one compile that are indexed when first
// asked, so that a project of many catalogs per locale, or a message with
// thousands of attributes (or parameters), is not searched whole for every
// question; each index is filled only by the function that answers from it.
class SourceLookups {
 public:
  // The `@param` declarations of a message and the check that each is used.
  struct MessageParams {
    Result<ParamDeclarations, Diag> decls = ParamDeclarations{};
    std::optional<Diag> unused;
  };

  // Calls `f` with each catalog of `package` and `locale` that defines
  // message `id`, in catalog order, and that catalog's message.
  template <class F>
  void for_each_defining(const CompileContext& ctx, std::string_view package, std::string_view locale,
                         const std::string& id, F&& f) {
    const CatalogGroups::Group* g = ctx.groups.group(package, locale);
    if (!g) return;
    constexpr size_t kSearched = 8;  // groups up to this size are searched directly
    if (g->catalogs.size() <= kSearched) {
      for (size_t i : g->catalogs) {
        const auto& messages = ctx.res.catalogs[i].parsed->messages;
        if (auto m = messages.find(id); m != messages.end()) f(i, m->second);
      }
      return;
    }
    const DefinitionsById& by_id = definitions(ctx, *g);
    auto d = by_id.find(id);
    if (d == by_id.end()) return;
    for (const auto& [i, m] : d->second) f(i, *m);
  }
  // The line and column of `offset` in `text` (a catalog source), through
  // the text's line index, made when first asked.
  SourceLineColumn position(const std::string& text, uint64_t offset);
  // A sweep over `text` (a catalog source) for offsets asked in ascending
  // order, which falls back on the text's line index.
  LineSweep sweep(const std::string& text) { return LineSweep(text, lines_[&text]); }
  // The first attribute of `m` named `name`, if any.
  const fluent::Attribute* attribute(const fluent::Message& m, std::string_view name) {
    constexpr size_t kSearched = 8;  // attribute lists up to this size are searched directly
    if (m.attributes.size() <= kSearched) {
      for (const auto& a : m.attributes)
        if (a.id.name.view() == name) return &a;
      return nullptr;
    }
    auto& index = message_facts_[&m].attributes;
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
  std::optional<ByteSpan> first_variable_span(const fluent::Message& m, std::string_view name);
  // The `@param` declarations of `m` in catalog `c`, with the result of
  // the unused-declaration check when they could be read.
  const MessageParams& params(const fluent::Message& m, const CatalogSpec& c);

 private:
  using DefinitionsById =
      std::unordered_map<std::string_view, std::vector<std::pair<size_t, const fluent::Message*>>>;
  // The catalogs of group `g` that define each message id.
  const DefinitionsById& definitions(const CompileContext& ctx, const CatalogGroups::Group& g);

  std::unordered_map<const std::string*, std::unique_ptr<LineIndex>> lines_;
  // By group number, for the groups of many catalogs once asked.
  std::vector<std::unique_ptr<DefinitionsById>> definitions_;
  // What every output of a message asks of it again, made once per
  // message: the first attribute of each name, and the first reference of
  // each variable in the value and then the attributes.
  struct MessageFacts {
    std::unique_ptr<std::unordered_map<std::string_view, const fluent::Attribute*>> attributes;
    std::unique_ptr<std::unordered_map<std::string_view, ByteSpan>> variable_spans;
  };
  std::unordered_map<const fluent::Message*, MessageFacts> message_facts_;
  // By message and catalog.
  std::map<std::pair<const fluent::Message*, const CatalogSpec*>, MessageParams> message_params_;
};

// The pattern of `key` in message `m` (which has the key's id), if any.
inline const Pattern* message_key_pattern(SourceLookups& look, const fluent::Message* m, const OutputKey& key) {
  if (!m) return nullptr;
  if (!key.attribute) return m->value ? &*m->value : nullptr;
  const fluent::Attribute* a = look.attribute(*m, *key.attribute);
  return a ? &a->value : nullptr;
}

// The span of the identifier that defines `key` in catalog `c`: the
// attribute's name, or the message id when the message lacks the attribute.
ByteSpan key_definition_span(SourceLookups& look, const LoadedCatalog& c, const OutputKey& key);

// The best-ranked catalog of `package` and `locale` that defines message
// `id` and satisfies `defines` (given the catalog's message); its message
// goes to `message` when asked for.
template <class Pred>
std::optional<size_t> select_catalog(const CompileContext& ctx, SourceLookups& look, std::string_view package,
                                     std::string_view locale, const std::string& id, Pred&& defines,
                                     const fluent::Message** message = nullptr) {
  std::optional<size_t> best;
  const fluent::Message* best_message = nullptr;
  look.for_each_defining(ctx, package, locale, id, [&](size_t i, const fluent::Message& m) {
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

inline const PackageSpec& owner_package(const CompileContext& ctx, const std::string& owner) {
  auto it = ctx.res.packages.find(owner);
  if (it == ctx.res.packages.end()) throw CatalogInvariantError("owner package is missing");
  return it->second;
}

// The owner source of an output (and, when asked for, its message there).
Result<size_t, Diag> resolve_output_owner_source(const CompileContext& ctx, SourceLookups& look, const OutputKey& key,
                                                 const fluent::Message** message = nullptr);
// The owner source of a message (and, when asked for, the message there).
Result<size_t, Diag> resolve_message_owner_source(const CompileContext& ctx, SourceLookups& look,
                                                  const std::string& id, const fluent::Message** message = nullptr);

// A diagnostic placed at `span` of catalog `c`, with `id` as its message id.
Diag placed(std::string code, std::string message, const LoadedCatalog& c, ByteSpan span, std::string_view id);

}  // namespace nv::i18n::compile

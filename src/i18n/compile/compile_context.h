// The state of one compile after intake, shared by its phases (packages,
// interfaces, candidate graphs, slots, lowering, bundles): the package
// resolution, the catalogs indexed by package and locale, what the phases
// compute once per compile (interfaces, type maps, `@param` declarations,
// line indexes), and the lookups on them that several phases make.
// One compile makes one context and passes it down to every phase.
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

struct CompileContext {
  PackageResolution res;
  std::unordered_map<OutputKey, ParameterInterface, OutputKeyHash> interfaces;
  std::map<TermNode, ParameterInterface> term_interfaces;
  std::unordered_map<OutputKey, TypeMap, OutputKeyHash> type_maps;
  std::unordered_map<const std::string*, std::unique_ptr<LineIndex>> lines;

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

  const LoadedCatalog& cat(size_t i) const {
    if (i >= res.catalogs.size()) throw CatalogInvariantError("catalog index out of range");
    return res.catalogs[i];
  }
  // Fills `by_package_locale` and `by_locale` from the resolution's catalogs.
  void index_catalogs();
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
  // The line and column of `offset` in `text` (a catalog source), through
  // the text's line index, made when first asked.
  SourceLineColumn position(const std::string& text, uint64_t offset);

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
  std::optional<ByteSpan> first_variable_span(const fluent::Message& m, std::string_view name) const;
  // The `@param` declarations of `m` in catalog `c`, with the result of
  // the unused-declaration check when they could be read.
  const MessageParams& params(const fluent::Message& m, const CatalogSpec& c);
};

// The pattern of `key` in message `m` (which has the key's id), if any.
inline const Pattern* message_key_pattern(const CompileContext& ctx, const fluent::Message* m, const OutputKey& key) {
  if (!m) return nullptr;
  if (!key.attribute) return m->value ? &*m->value : nullptr;
  const fluent::Attribute* a = ctx.attribute(*m, *key.attribute);
  return a ? &a->value : nullptr;
}

// The span of the identifier that defines `key` in catalog `c`: the
// attribute's name, or the message id when the message lacks the attribute.
ByteSpan key_definition_span(const CompileContext& ctx, const LoadedCatalog& c, const OutputKey& key);

// The best-ranked catalog of `package` and `locale` that defines message
// `id` and satisfies `defines` (given the catalog's message); its message
// goes to `message` when asked for.
template <class Pred>
std::optional<size_t> select_catalog(const CompileContext& ctx, std::string_view package, std::string_view locale,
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

inline const PackageSpec& owner_package(const CompileContext& ctx, const std::string& owner) {
  auto it = ctx.res.packages.find(owner);
  if (it == ctx.res.packages.end()) throw CatalogInvariantError("owner package is missing");
  return it->second;
}

// The owner source of an output (and, when asked for, its message there).
Result<size_t, Diag> resolve_output_owner_source(const CompileContext& ctx, const OutputKey& key,
                                                 const fluent::Message** message = nullptr);
// The owner source of a message (and, when asked for, the message there).
Result<size_t, Diag> resolve_message_owner_source(const CompileContext& ctx, const std::string& id,
                                                  const fluent::Message** message = nullptr);

// A diagnostic placed at `span` of catalog `c`, with `id` as its message id.
Diag placed(std::string code, std::string message, const LoadedCatalog& c, ByteSpan span, std::string_view id);

}  // namespace nv::i18n::compile

#include "i18n/compile/bundles.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>
#include <unordered_map>

#include "base/quoted.h"
#include "base/utf8.h"
#include "i18n/compile/bundle_literals.h"
#include "i18n/compile/lowering.h"

namespace nv::i18n::compile {

namespace {

// Stores the entry "{id} = {pattern}\n"; a pattern that needs it goes on
// its own indented line (the segments of `lowered` shift with it).  An id
// stored before must come with the same text.
Result<GeneratedEntry*, Diag> store_entry(BundleEntries& bundle, const std::string& id, LoweredText& lowered,
                                                bool term) {
  if (lowered.needs_block) {
    LoweredText block;
    block.text = "\n    ";
    splice_lowered(block, std::move(lowered));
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

std::optional<Diag> ratify_format_profiles(const FormatRegistrySpec& formats, std::string_view kind,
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

std::optional<Diag> BundleAssembly::lower_reached(const CompileContext& ctx, LocaleGraph& g, uint32_t root,
                                                  const OutputKey& output, const std::string& output_name) {
  if (!g.bundle) {
    auto& made = bundles_[g.locale];
    made.by_id.reserve(g.nodes.size());
    g.bundle = &made;
  }
  BundleEntries& bundle = *g.bundle;
  fresh_keys_.clear();
  fresh_terms_.clear();
  reachable(g, root, true, reached_);
  for (uint32_t v : reached_) {
    g.nodes[v].emitted = true;
    (g.nodes[v].term ? fresh_terms_ : fresh_keys_).push_back(v);
  }
  std::sort(fresh_keys_.begin(), fresh_keys_.end(),
            [&](uint32_t a, uint32_t b) { return g.nodes[a].key() < g.nodes[b].key(); });
  std::sort(fresh_terms_.begin(), fresh_terms_.end(),
            [&](uint32_t a, uint32_t b) { return g.nodes[a].tnode() < g.nodes[b].tnode(); });
  for (uint32_t v : fresh_keys_) {
    GraphNode& n = g.nodes[v];
    const OutputKey& k = n.key();
    size_t idx = n.catalog;
    if (!n.own_types) throw CatalogInvariantError("lowering reached an unchecked key");
    auto lowered = lower_fluent_pattern(ctx, k, idx, g, *n.own_types, *n.pattern);
    if (!lowered) return std::move(lowered).error();
    const std::string& id = g.internal_id(ctx, n);
    auto stored = store_entry(bundle, id, lowered.value(), false);
    if (!stored) return std::move(stored).error();
    add_operations(ops_, std::move(lowered).value(), k.text(), stored.value(), idx, g.locale, false);
  }
  for (uint32_t v : fresh_terms_) {
    const GraphNode& n = g.nodes[v];
    size_t idx = n.catalog;
    const std::string& tid = n.tnode().second;
    const LoadedCatalog& c = ctx.cat(idx);
    TypeMap empty;
    auto lowered = lower_fluent_pattern(ctx, output, idx, g, empty, *n.pattern);
    if (!lowered) return std::move(lowered).error();
    std::string id = term_internal_id(g.locale, tid, c.spec);
    auto stored = store_entry(bundle, id, lowered.value(), true);
    if (!stored) return std::move(stored).error();
    add_operations(ops_, std::move(lowered).value(), output_name, stored.value(), idx, g.locale, true);
  }
  return std::nullopt;
}

void BundleAssembly::write_artifacts(StringMap& artifacts) {
  size_t order = 0;  // of every entry, by locale then id
  for (auto& [locale, entries] : bundles_) {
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
    artifacts.emplace(locale, std::move(text));
  }
}

std::optional<Diag> BundleAssembly::write_source_maps(const CompileContext& ctx, SourceLookups& look,
                                                      const FormatRegistrySpec& formats, const StringMap& artifacts,
                                                      std::vector<SourceMapEntry>& out) {
  // Ratification and source maps: checked in the order the operations were
  // made, then sorted.  Only term entries can be lowered twice (two
  // catalogs whose terms get one internal id and one text); their repeated
  // operations are dropped.
  using Seen = std::tuple<std::string, std::string, std::string, std::string, uint64_t, uint64_t, uint64_t,
                          uint64_t>;
  std::set<Seen> seen;
  std::vector<uint32_t> kept;
  kept.reserve(ops_.size());
  std::unordered_map<std::string, std::unique_ptr<LineIndex>> bundle_lines;
  // The bundle text of a generated locale; operations come in runs of one
  // locale, so the last one found is kept.
  const std::string* last_locale = nullptr;
  const std::string* last_bundle = nullptr;
  auto bundle_of = [&](const std::string* locale) -> const std::string& {
    if (locale != last_locale) {
      auto b = artifacts.find(*locale);
      if (b == artifacts.end()) throw CatalogInvariantError("generated locale without bundle");
      last_locale = locale;
      last_bundle = &b->second;
    }
    return *last_bundle;
  };
  for (uint32_t i = 0; i < ops_.size(); ++i) {
    GeneratedOperation& op = ops_[i];
    if (auto d = ratify_format_profiles(formats, op.kind, op.detail)) return d;
    const LoadedCatalog& c = ctx.cat(op.catalog);
    if (op.term && !seen.emplace(op.entry->id, c.spec.path, *op.generated_locale, op.kind, op.authored_start,
                                 op.authored_end, op.pattern_start, op.pattern_end)
                        .second)
      continue;
    const std::string& B = bundle_of(op.generated_locale);
    uint64_t V = op.entry->offset + op.entry->id.size() + 3;
    uint64_t gs = V + op.pattern_start, ge = V + op.pattern_end;
    if (!(gs <= ge && ge <= B.size()) || !is_char_boundary(B, gs) || !is_char_boundary(B, ge))
      return simple("I18N_INTERNAL_SOURCE_MAP",
                    "generated operation range " + std::to_string(gs) + ".." + std::to_string(ge) + " is invalid");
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
    keys.push_back(OpKey{ops_[i].entry->order, ops_[i].authored_start, ops_[i].pattern_start, ops_[i].catalog, i});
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
        sweep.emplace(look.sweep(ctx.cat(catalog).spec.source));
        sweep_catalog = catalog;
      }
      authored[j] = sweep->at(keys[j].authored_start);
    }
  }
  out.reserve(keys.size());
  // The operations are read in entry order, far from the order made:
  // each is fetched a few steps ahead, and its entry one step later.  The
  // generated positions come in ascending order within each bundle.
  constexpr size_t kAhead = 8;
  std::optional<LineSweep> generated;
  const std::string* generated_locale = nullptr;
  for (size_t j = 0; j < keys.size(); ++j) {
    if (j + kAhead < keys.size()) __builtin_prefetch(&ops_[keys[j + kAhead].op]);
    if (j + kAhead / 2 < keys.size()) __builtin_prefetch(ops_[keys[j + kAhead / 2].op].entry);
    const OpKey& key = keys[j];
    GeneratedOperation& op = ops_[key.op];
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
    out.push_back(std::move(m));
  }
  return std::nullopt;
}

}  // namespace nv::i18n::compile

// The bundles of one compile: each bundle locale's entries ("id = pattern"
// lines) as the outputs lower them, the generated operations of every
// lowered pattern, and at the end the bundle texts in internal-id order,
// the ratification of the formatting calls and the source maps.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/compile/candidate_graph.h"
#include "i18n/profiles.h"
#include "i18n/result.h"

namespace nv::i18n::compile {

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

// One rewritten piece of a lowered pattern (SourceSegment), held until
// its entry has a place in the bundle text.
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

// The bundles and operations of one compile, made output by output and
// written once every output is linked.
class BundleAssembly {
 public:
  // Lowers into the bundle of `g`'s locale every node reached from `root`
  // that no output lowered before (each node of a locale graph always
  // lowers to the same text): keys in key order, then terms in (catalog,
  // id) order.  `output` is the output being linked; the operations of
  // the terms carry its name, `output_name`.
  std::optional<Diag> lower_reached(const CompileContext& ctx, LocaleGraph& g, uint32_t root, const OutputKey& output,
                                    const std::string& output_name);
  // The bundle texts by locale, each entry placed in its text; a text
  // that the browser runtime would read otherwise than the module is a
  // CatalogInvariantError.
  void write_artifacts(StringMap& artifacts);
  // Ratifies the operations against the registry in the order they were
  // made and maps each (a repeated term operation once) to its authored
  // and generated positions, sorted; `artifacts` as write_artifacts left
  // them.
  std::optional<Diag> write_source_maps(const CompileContext& ctx, SourceLookups& look,
                                        const FormatRegistrySpec& formats, const StringMap& artifacts,
                                        std::vector<SourceMapEntry>& out);

 private:
  std::map<std::string, BundleEntries> bundles_;
  std::vector<GeneratedOperation> ops_;
  // Scratch of lower_reached, reused by every output.
  std::vector<uint32_t> reached_, fresh_keys_, fresh_terms_;
};

}  // namespace nv::i18n::compile

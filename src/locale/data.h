// The compiled-in CLDR data (cldr_data.inc, written by tools/gen_cldr.py).
//
// Global records come from the supplemental data; locale records are stored
// as each locale's difference from its parent, so a lookup walks the
// locale's data parents up to the root "und".
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nv::locale {

// One compiled table in the record format the generators write, one record
// a line: "V\t" version, "G\t" key "\t" value (global), "L\t" locale "\t"
// parent (starts that locale's records), "K\t" key "\t" value.  Views point
// into the table's text, which must outlive it.
struct RecordLocale {
  std::string_view parent;
  std::unordered_map<std::string_view, std::string_view> records;
};
struct RecordTable {
  std::string_view version;
  std::unordered_map<std::string_view, std::string_view> globals;
  std::vector<std::pair<std::string_view, std::string_view>> global_list;  // in table order
  std::unordered_map<std::string_view, RecordLocale> locales;

  // `key` for the data locale `locale`, then along its parents.
  std::optional<std::string_view> locale_record(std::string_view locale, std::string_view key) const;
};
RecordTable read_record_table(std::string_view text);

// The CLDR release of the compiled data ("48.2.0").
std::string_view cldr_version();

// A global record ("lk/en", "dg/latn", ...).
std::optional<std::string_view> global_record(std::string_view key);

// Every global record whose key starts with `prefix`, in table order.
std::vector<std::pair<std::string_view, std::string_view>> global_records_with_prefix(std::string_view prefix);

// True when the data has records for exactly this locale key.
bool has_data_locale(std::string_view locale);
// The data parent of a data locale ("" for "und" and for unknown keys).
std::string_view data_parent(std::string_view locale);

// Looks `key` up for the data locale `locale`, then along its parents.
std::optional<std::string_view> locale_record(std::string_view locale, std::string_view key);

// Splits a record value at U+001F.
std::vector<std::string_view> split_items(std::string_view value);
// Splits "name\x1etext" items into (name, text); items without U+001E are
// skipped.
std::vector<std::pair<std::string_view, std::string_view>> split_named_items(std::string_view value);

// Values derived from the compiled-in data alone (a resolved fallback
// chain, the resolved number data of a locale), kept once made.  Keys come
// from caller input, so long keys are never kept and the table stops
// growing at a fixed size; such keys are recomputed on every call.
// Hashes std::string keys and string_view probes alike, so a lookup by a
// caller's text needs no key copy.
struct TextKeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

template <class V>
class DerivedTable {
 public:
  static constexpr size_t kMaxKeyBytes = 64;

  // The kept value of `key`, if any (never for a key over the size limit).
  std::optional<V> find(std::string_view key) {
    if (key.size() > kMaxKeyBytes) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }
  // Keeps `value` for `key` while the table has room.
  void put(std::string_view key, const V& value) {
    if (key.size() > kMaxKeyBytes) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (map_.size() < kMaxEntries) map_.emplace(std::string(key), value);
  }

  template <class Make>
  V get(const std::string& key, Make&& make) {
    if (key.size() > kMaxKeyBytes) return make();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = map_.find(std::string_view(key));
      if (it != map_.end()) return it->second;
    }
    V value = make();
    std::lock_guard<std::mutex> lock(mutex_);
    if (map_.size() < kMaxEntries) map_.emplace(key, value);
    return value;
  }

 private:
  static constexpr size_t kMaxEntries = 4096;
  std::mutex mutex_;
  std::unordered_map<std::string, V, TextKeyHash, std::equal_to<>> map_;
};

// Values derived from the compiled-in data, kept for the life of the
// process under short caller texts (the same limits as DerivedTable), for
// the per-call roads: a lookup takes no lock and hands out a pointer that
// stays valid (entries are never replaced or removed), so callers copy
// nothing.  An open-addressing table of atomic pointers to immutable
// nodes; an insert claims an empty slot with a compare-and-swap, and the
// first value kept for a key wins.
template <class V>
class KeptTable {
 public:
  static constexpr size_t kMaxKeyBytes = 64;
  static constexpr size_t kMaxEntries = 4096;

  KeptTable() = default;
  KeptTable(const KeptTable&) = delete;
  KeptTable& operator=(const KeptTable&) = delete;
  ~KeptTable() {
    for (auto& slot : slots_) delete slot.load(std::memory_order_relaxed);
  }

  const V* find(std::string_view key) const {
    if (key.size() > kMaxKeyBytes) return nullptr;
    for (size_t i = hash(key) & kMask, probes = 0; probes < kSlots; i = (i + 1) & kMask, ++probes) {
      const Node* n = slots_[i].load(std::memory_order_acquire);
      if (!n) return nullptr;
      if (same_text(n->key, key)) return &n->value;
    }
    return nullptr;
  }

  // Keeps `value` for `key` and returns the kept value (an earlier one for
  // the same key when another thread was first); nullptr when the key is
  // too long or the table is full, and then nothing is kept.
  const V* put(std::string_view key, V value) {
    if (key.size() > kMaxKeyBytes) return nullptr;
    if (const V* known = find(key)) return known;
    if (count_.fetch_add(1, std::memory_order_relaxed) >= kMaxEntries) {
      count_.fetch_sub(1, std::memory_order_relaxed);
      return nullptr;
    }
    auto node = std::make_unique<Node>(Node{std::string(key), std::move(value)});
    for (size_t i = hash(key) & kMask;; i = (i + 1) & kMask) {
      const Node* seen = nullptr;
      if (slots_[i].compare_exchange_strong(seen, node.get(), std::memory_order_acq_rel, std::memory_order_acquire))
        return &node.release()->value;
      if (same_text(seen->key, key)) {
        count_.fetch_sub(1, std::memory_order_relaxed);
        return &seen->value;
      }
    }
  }

 private:
  struct Node {
    std::string key;
    V value;
  };
  // At most half the slots are ever used, so a probe always meets an
  // empty slot or its key.
  static constexpr size_t kSlots = 2 * kMaxEntries;
  static constexpr size_t kMask = kSlots - 1;

  // Keys are a few bytes: compared in place rather than by a library call.
  static bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) return false;
    return true;
  }

  static size_t hash(std::string_view key) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a: keys are short tags
    for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
    return static_cast<size_t>(h ^ (h >> 29));
  }

  std::atomic<const Node*> slots_[kSlots] = {};
  std::atomic<size_t> count_{0};
};

}  // namespace nv::locale

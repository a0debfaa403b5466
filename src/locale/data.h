// The compiled-in CLDR data (cldr_data.inc, written by tools/gen_cldr.py).
//
// Global records come from the supplemental data; locale records are stored
// as each locale's difference from its parent, so a lookup walks the
// locale's data parents up to the root "und".
#pragma once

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

}  // namespace nv::locale

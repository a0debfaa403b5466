// Hash sets and maps keyed by 64-bit values, for the retirement library.
//
// Open addressing with linear probing over a power-of-two table, insertion
// only (the library never removes a key).  Every container remembers its
// keys in insertion order, and that is the only order it hands out, so no
// result of the library depends on hash order.  Each container mixes its
// keys with a seed of its own, so that keys chosen by a caller cannot be
// lined up to collide.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace nv::ownership {

namespace detail {

inline uint64_t mix64(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// A seed that differs from container to container and from run to run.
inline uint64_t fresh_seed(const void* self) {
  auto ticks = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return mix64(ticks ^ mix64(reinterpret_cast<uintptr_t>(self)));
}

}  // namespace detail

// Map from 64-bit key to V.  `keys()` lists the keys in insertion order.
template <class V>
class U64Map {
 public:
  U64Map() = default;

  size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }
  const std::vector<uint64_t>& keys() const { return keys_; }

  void reserve(size_t n) {
    if (n * 2 > slots_.size()) rehash(capacity_for(n));
  }

  // Pointer to the value under `key`, or null.
  const V* find(uint64_t key) const {
    if (keys_.empty()) return nullptr;
    size_t mask = slots_.size() - 1;
    for (size_t i = slot_of(key); ; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (s.key == key) return &s.value;
    }
  }
  V* find(uint64_t key) {
    return const_cast<V*>(static_cast<const U64Map*>(this)->find(key));
  }
  bool contains(uint64_t key) const { return find(key) != nullptr; }

  // Inserts `value` under `key` unless present.  Returns the stored value
  // and whether it was inserted.
  std::pair<V*, bool> try_emplace(uint64_t key, V value) {
    grow_for_one();
    size_t mask = slots_.size() - 1;
    for (size_t i = slot_of(key); ; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (!s.used) {
        s.used = true;
        s.key = key;
        s.value = std::move(value);
        keys_.push_back(key);
        return {&s.value, true};
      }
      if (s.key == key) return {&s.value, false};
    }
  }

  // Inserts or replaces.
  void assign(uint64_t key, V value) {
    auto [slot, inserted] = try_emplace(key, value);
    if (!inserted) *slot = std::move(value);
  }

 private:
  struct Slot {
    uint64_t key = 0;
    V value{};
    bool used = false;
  };

  static size_t capacity_for(size_t n) {
    size_t cap = 16;
    while (cap < n * 2) cap *= 2;
    return cap;
  }

  size_t slot_of(uint64_t key) const {
    return static_cast<size_t>(detail::mix64(key ^ seed_)) & (slots_.size() - 1);
  }

  void grow_for_one() {
    if ((keys_.size() + 1) * 2 > slots_.size()) rehash(capacity_for(keys_.size() + 1));
  }

  void rehash(size_t cap) {
    if (seed_ == 0) seed_ = detail::fresh_seed(this) | 1;
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(cap, Slot{});
    size_t mask = cap - 1;
    for (Slot& s : old) {
      if (!s.used) continue;
      size_t i = slot_of(s.key);
      while (slots_[i].used) i = (i + 1) & mask;
      slots_[i] = std::move(s);
    }
  }

  std::vector<Slot> slots_;
  std::vector<uint64_t> keys_;
  uint64_t seed_ = 0;
};

// Set of 64-bit values; `items()` lists them in insertion order.
class U64Set {
 public:
  U64Set() = default;
  U64Set(std::initializer_list<uint64_t> init) {
    for (uint64_t v : init) insert(v);
  }

  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  bool contains(uint64_t v) const { return map_.contains(v); }
  // True when `v` was not yet in the set.
  bool insert(uint64_t v) { return map_.try_emplace(v, Empty{}).second; }
  void reserve(size_t n) { map_.reserve(n); }
  const std::vector<uint64_t>& items() const { return map_.keys(); }

 private:
  struct Empty {};
  U64Map<Empty> map_;
};

// Key -> list of values, built in one forward pass over a list of entries
// (so each list keeps the entries' order).  Stored as one flat array.
class GroupIndex {
 public:
  // `key_of(i, &key)` returns false for an entry that is not indexed;
  // `value_of(i)` gives the value stored for entry i.
  template <class KeyOf, class ValueOf>
  void build(size_t count, KeyOf&& key_of, ValueOf&& value_of) {
    groups_ = U64Map<size_t>();
    starts_.clear();
    values_.clear();
    if (count == 0) return;
    std::vector<size_t> group_of(count, kNone);
    std::vector<size_t> sizes;
    for (size_t i = 0; i < count; ++i) {
      uint64_t key;
      if (!key_of(i, &key)) continue;
      auto [g, inserted] = groups_.try_emplace(key, sizes.size());
      if (inserted) sizes.push_back(0);
      ++sizes[*g];
      group_of[i] = *g;
    }
    starts_.assign(sizes.size() + 1, 0);
    for (size_t g = 0; g < sizes.size(); ++g) starts_[g + 1] = starts_[g] + sizes[g];
    values_.assign(starts_.back(), 0);
    std::vector<size_t> fill(starts_.begin(), starts_.end() - 1);
    for (size_t i = 0; i < count; ++i)
      if (group_of[i] != kNone) values_[fill[group_of[i]]++] = value_of(i);
  }

  // The values under `key` (empty when there are none).
  std::span<const uint64_t> find(uint64_t key) const {
    if (groups_.empty()) return {};
    const size_t* g = groups_.find(key);
    if (!g) return {};
    return {values_.data() + starts_[*g], starts_[*g + 1] - starts_[*g]};
  }
  bool empty() const { return groups_.empty(); }

 private:
  static constexpr size_t kNone = ~size_t{0};
  U64Map<size_t> groups_;
  std::vector<size_t> starts_;
  std::vector<uint64_t> values_;
};

}  // namespace nv::ownership

// The summary lists of templates and nodes (used variables, comments, slots).
//
// A template lists every comment, used variable and slot of its whole
// subtree, and a node lists those of its body and tags, so a tree held its
// items once per enclosing level: memory grew as items times depth.  A parse
// instead appends each item once to a store of its own, in the order in
// which the lists read, and every list of the parse is a stretch of that
// store: the lists of a subtree lie inside the stretch of its template.
//
// Used variables are the one list that is not a plain stretch: a node that
// introduces names (a loop) drops the uses of those names from its own list
// and so from every list above it.  Each stored item therefore carries a
// reach, the lowest level whose lists still hold it (levels count from the
// root template at 0, a node one more than its template, a body one more than
// its node), and a list at level L holds the items of its stretch whose reach
// is at most L.  Reading such a list skips the dropped items; nothing is
// copied.
//
// A list is a value: copying shares the store of a parse (which never
// changes once the parse is done) and copies a list of its own; any change
// (`edit`) first gives the list a vector of its own.  Reads look like those
// of a `const std::vector<T>`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace nv::tpl {

// The items of one parse, appended as the parse goes.
template <class T>
struct ListStore {
  std::vector<T> items;
  // Empty while no item was dropped; else one reach per item.
  std::vector<uint32_t> reach;
  // The source that borrowed token texts of the items refer to.
  std::shared_ptr<const std::string> text_owner;
};

template <class T>
class TreeList {
  static constexpr uint32_t kOwn = UINT32_MAX;  // `level_` of a list with a vector of its own

 public:
  using value_type = T;
  using size_type = size_t;
  using Store = ListStore<T>;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    reference operator*() const { return *p_; }
    pointer operator->() const { return p_; }
    const_iterator& operator++() {
      ++p_;
      skip();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.p_ == b.p_; }

   private:
    friend class TreeList;
    // Over [p, end) of the items at `base`; with `reach`, only the items
    // whose reach is at most `level`.
    const_iterator(const T* p, const T* end, const T* base, const uint32_t* reach, uint32_t level)
        : p_(p), end_(end), base_(base), reach_(reach), level_(level) {
      skip();
    }
    void skip() {
      if (!reach_) return;
      while (p_ != end_ && reach_[p_ - base_] > level_) ++p_;
    }
    const T* p_ = nullptr;
    const T* end_ = nullptr;
    const T* base_ = nullptr;
    const uint32_t* reach_ = nullptr;
    uint32_t level_ = 0;
  };

  TreeList() noexcept = default;
  TreeList(std::vector<T> items) { adopt(std::move(items)); }
  TreeList(std::initializer_list<T> items) { adopt(std::vector<T>(items)); }
  // The items of `store` in [lo, hi) that a list at `level` holds, `count`
  // of them.
  TreeList(std::shared_ptr<const Store> store, size_t lo, size_t hi, uint32_t level, size_t count) {
    if (count == 0) return;
    if (hi >= kOwn || level >= kOwn) {
      // (Beyond what a stretch can address: a list of its own.)
      std::vector<T> v;
      v.reserve(count);
      for (size_t i = lo; i < hi; ++i)
        if (store->reach.empty() || store->reach[i] <= level) v.push_back(store->items[i]);
      adopt(std::move(v));
      return;
    }
    store_ = std::move(store);
    lo_ = static_cast<uint32_t>(lo);
    hi_ = static_cast<uint32_t>(hi);
    level_ = level;
    count_ = static_cast<uint32_t>(count);
  }
  TreeList(const TreeList& o) { copy_from(o); }
  TreeList(TreeList&& o) noexcept { take(o); }
  TreeList& operator=(const TreeList& o) {
    if (this != &o) {
      TreeList copy(o);
      take(copy);
    }
    return *this;
  }
  TreeList& operator=(TreeList&& o) noexcept {
    if (this != &o) take(o);
    return *this;
  }
  TreeList& operator=(std::vector<T> items) {
    TreeList fresh(std::move(items));
    take(fresh);
    return *this;
  }
  TreeList& operator=(std::initializer_list<T> items) { return *this = std::vector<T>(items); }

  size_t size() const noexcept {
    if (level_ == kOwn) return store_ ? store_->items.size() : 0;
    return count_;
  }
  bool empty() const noexcept { return size() == 0; }
  // True when the items lie next to each other (`data()` is usable).
  bool contiguous() const noexcept {
    return level_ == kOwn || count_ == static_cast<size_t>(hi_ - lo_) || store_->reach.empty();
  }

  const_iterator begin() const {
    if (!store_) return const_iterator();
    const T* b = store_->items.data() + first();
    const T* e = store_->items.data() + last();
    if (contiguous()) return const_iterator(b, e, nullptr, nullptr, 0);
    return const_iterator(b, e, store_->items.data(), store_->reach.data(), level_);
  }
  const_iterator end() const {
    if (!store_) return const_iterator();
    const T* e = store_->items.data() + last();
    return const_iterator(e, e, nullptr, nullptr, 0);
  }
  // The items, when `contiguous()`.
  const T* data() const { return store_ ? store_->items.data() + first() : nullptr; }
  const T& operator[](size_t i) const {
    if (contiguous()) return data()[i];
    auto it = begin();
    while (i--) ++it;
    return *it;
  }
  const T& front() const { return *begin(); }
  const T& back() const { return (*this)[size() - 1]; }

  std::vector<T> to_vector() const {
    std::vector<T> out;
    out.reserve(size());
    for (const T& x : *this) out.push_back(x);
    return out;
  }
  operator std::vector<T>() const { return to_vector(); }

  // The list as a vector of its own, to change in place.  (Token texts
  // that refer to the parse's source keep referring to it: the new vector's
  // store keeps the source alive.)
  std::vector<T>& edit() {
    if (level_ != kOwn) {
      std::vector<T> v;
      v.reserve(size());
      for (const T& x : *this) v.push_back(copy_keeping_borrows(x));
      std::shared_ptr<const std::string> owner = store_ ? store_->text_owner : nullptr;
      TreeList fresh(std::move(v));
      take(fresh);
      if (store_) const_cast<Store&>(*store_).text_owner = std::move(owner);
    } else if (!store_) {
      adopt(std::vector<T>());
    }
    return mutable_items();
  }
  // Vector-like changes, through `edit()`.
  void push_back(const T& x) { edit().push_back(x); }
  void push_back(T&& x) { edit().push_back(std::move(x)); }
  template <class... A>
  T& emplace_back(A&&... args) {
    return edit().emplace_back(std::forward<A>(args)...);
  }
  void clear() { *this = TreeList(); }
  T& operator[](size_t i) { return edit()[i]; }
  T& back() { return edit().back(); }

  friend bool operator==(const TreeList& a, const TreeList& b) {
    if (a.size() != b.size()) return false;
    if (a.store_ == b.store_ && a.lo_ == b.lo_ && a.hi_ == b.hi_ && a.level_ == b.level_) return true;
    auto x = a.begin();
    for (const T& y : b) {
      if (!(*x == y)) return false;
      ++x;
    }
    return true;
  }
  friend bool operator==(const TreeList& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return false;
    size_t i = 0;
    for (const T& x : a)
      if (!(x == b[i++])) return false;
    return true;
  }

 private:
  size_t first() const { return level_ == kOwn ? 0 : lo_; }
  size_t last() const { return level_ == kOwn ? store_->items.size() : hi_; }
  void adopt(std::vector<T> items) {
    auto s = std::make_shared<Store>();
    s->items = std::move(items);
    store_ = std::move(s);
    lo_ = hi_ = count_ = 0;
    level_ = kOwn;
  }
  // (Only on a list of its own: its store was made here, non-const, and is
  // shared with no one.)
  std::vector<T>& mutable_items() { return const_cast<Store&>(*store_).items; }
  void copy_from(const TreeList& o) {
    if (o.level_ == kOwn) {
      if (o.store_ && !o.store_->items.empty()) adopt(o.store_->items);
      return;
    }
    store_ = o.store_;
    lo_ = o.lo_;
    hi_ = o.hi_;
    level_ = o.level_;
    count_ = o.count_;
  }
  void take(TreeList& o) noexcept {
    store_ = std::move(o.store_);
    lo_ = o.lo_;
    hi_ = o.hi_;
    level_ = o.level_;
    count_ = o.count_;
    o.lo_ = o.hi_ = o.count_ = 0;
    o.level_ = kOwn;
  }

  std::shared_ptr<const Store> store_;
  uint32_t lo_ = 0, hi_ = 0;
  uint32_t level_ = kOwn;
  uint32_t count_ = 0;
};

}  // namespace nv::tpl

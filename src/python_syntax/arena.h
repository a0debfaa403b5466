// Bump allocator owning every node and string of one parsed expression.
//
// Everything allocated here is trivially destructible: nodes refer to each
// other by raw pointers and to text by string views, and the arena frees its
// blocks in one sweep.  So releasing a tree never recurses, however deep it
// is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <vector>

namespace nv::pysyn {

// A fixed-size array living in an arena.
template <class T>
struct List {
  T* data = nullptr;
  uint32_t size = 0;

  T* begin() const { return data; }
  T* end() const { return data + size; }
  T& operator[](size_t i) const { return data[i]; }
  bool empty() const { return size == 0; }
};

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() { release(); }

  void* allocate(size_t size, size_t align) {
    size_t p = (used_ + align - 1) & ~(align - 1);
    if (p + size > capacity_) [[unlikely]]
      return grow(size, align);
    used_ = p + size;
    return base_ + p;
  }

  template <class T, class... A>
  T* make(A&&... args) {
    static_assert(std::is_trivially_destructible_v<T>);
    return new (allocate(sizeof(T), alignof(T))) T{std::forward<A>(args)...};
  }

  std::string_view copy(std::string_view s) {
    if (s.empty()) return {};
    char* p = static_cast<char*>(allocate(s.size(), 1));
    std::memcpy(p, s.data(), s.size());
    return {p, s.size()};
  }

  template <class T>
  List<T> list(const T* items, size_t n) {
    static_assert(std::is_trivially_destructible_v<T>);
    List<T> out;
    if (n == 0) return out;
    out.data = static_cast<T*>(allocate(sizeof(T) * n, alignof(T)));
    for (size_t i = 0; i < n; ++i) new (out.data + i) T(items[i]);
    out.size = static_cast<uint32_t>(n);
    return out;
  }

  template <class T>
  List<T> list(const std::vector<T>& items) {
    return list(items.data(), items.size());
  }

  template <class T>
  List<T> list(std::initializer_list<T> items) {
    return list(items.begin(), items.size());
  }

 private:
  static constexpr size_t kBlock = 16 * 1024;
  // The first bytes live in the arena itself: most expressions of a
  // template need no more (and the tree that holds the arena is then one
  // allocation of the allocator's small sizes).
  static constexpr size_t kInline = 896;
  // Further blocks are chained through a header at their start, newest
  // first; the payload starts after the header, aligned for any
  // fundamental type.
  struct alignas(std::max_align_t) Block {
    Block* next;
    std::byte* bytes() { return reinterpret_cast<std::byte*>(this + 1); }
  };
  alignas(std::max_align_t) std::byte inline_[kInline];
  std::byte* base_ = inline_;
  Block* head_ = nullptr;
  size_t used_ = 0;
  size_t capacity_ = kInline;

  [[gnu::noinline]] void* grow(size_t size, size_t align) {
    const size_t cap = size + align > kBlock ? size + align : kBlock;
    void* raw = ::operator new(sizeof(Block) + cap);
    head_ = new (raw) Block{head_};
    base_ = head_->bytes();
    capacity_ = cap;
    used_ = size;
    return base_;
  }
  void release() {
    while (head_) {
      Block* next = head_->next;
      ::operator delete(static_cast<void*>(head_));
      head_ = next;
    }
  }
};

}  // namespace nv::pysyn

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
  Arena(Arena&&) noexcept = default;
  Arena& operator=(Arena&&) noexcept = default;

  void* allocate(size_t size, size_t align) {
    size_t p = (used_ + align - 1) & ~(align - 1);
    if (blocks_.empty() || p + size > capacity_) {
      size_t cap = size + align > kBlock ? size + align : kBlock;
      blocks_.emplace_back(new std::byte[cap]);
      capacity_ = cap;
      used_ = 0;
      p = 0;
      // new[] of std::byte is aligned for any fundamental type.
    }
    used_ = p + size;
    return blocks_.back().get() + p;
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
  List<T> list(const std::vector<T>& items) {
    static_assert(std::is_trivially_destructible_v<T>);
    List<T> out;
    if (items.empty()) return out;
    out.data = static_cast<T*>(allocate(sizeof(T) * items.size(), alignof(T)));
    for (size_t i = 0; i < items.size(); ++i) new (out.data + i) T(items[i]);
    out.size = static_cast<uint32_t>(items.size());
    return out;
  }

  template <class T>
  List<T> list(std::initializer_list<T> items) {
    return list(std::vector<T>(items));
  }

 private:
  static constexpr size_t kBlock = 16 * 1024;
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  size_t used_ = 0;
  size_t capacity_ = 0;
};

}  // namespace nv::pysyn

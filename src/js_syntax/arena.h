// A bump allocator for the syntax tree of one parse.  Everything allocated
// here must be trivially destructible: the arena frees its blocks without
// running destructors, so dropping a tree of any depth never recurses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>

namespace nv::js {

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    Block* b = head_;
    while (b) {
      Block* next = b->next;
      release(b);
      b = next;
    }
  }

  void* alloc(size_t size, size_t align) {
    uintptr_t p = (reinterpret_cast<uintptr_t>(cur_) + (align - 1)) & ~(uintptr_t)(align - 1);
    if (p + size > reinterpret_cast<uintptr_t>(end_)) return grow(size, align);
    cur_ = reinterpret_cast<char*>(p + size);
    return reinterpret_cast<void*>(p);
  }

  template <class T, class... A>
  T* make(A&&... args) {
    static_assert(std::is_trivially_destructible_v<T>);
    return new (alloc(sizeof(T), alignof(T))) T{static_cast<A&&>(args)...};
  }

  template <class T>
  T* array(size_t n) {
    static_assert(std::is_trivially_destructible_v<T>);
    if (n == 0) return nullptr;
    return static_cast<T*>(alloc(sizeof(T) * n, alignof(T)));
  }

  std::string_view copy(std::string_view s) {
    if (s.empty()) return {};
    char* p = static_cast<char*>(alloc(s.size(), 1));
    std::memcpy(p, s.data(), s.size());
    return {p, s.size()};
  }

  // Bytes handed out so far (for tests and benchmarks).
  size_t bytes_reserved() const { return reserved_; }

 private:
  struct Block {
    Block* next;
    size_t size;
  };

  // Freed full-size blocks are kept per thread, up to kCacheBlocks, and
  // reused by the next parse on the thread: fresh memory costs a page fault
  // per page, which would dominate the parse of a large text.
  struct BlockCache {
    Block* head = nullptr;
    size_t count = 0;
    ~BlockCache() {
      while (head) {
        Block* next = head->next;
        std::free(head);
        head = next;
      }
    }
  };
  static constexpr size_t kCacheBlocks = 256;  // 16 MiB of 64 KiB blocks
  static BlockCache& cache() {
    thread_local BlockCache c;
    return c;
  }
  static void release(Block* b) {
    BlockCache& c = cache();
    if (b->size == kMaxBlock && c.count < kCacheBlocks) {
      b->next = c.head;
      c.head = b;
      ++c.count;
      return;
    }
    std::free(b);
  }

  void* grow(size_t size, size_t align) {
    size_t need = size + align + sizeof(Block);
    BlockCache& c = cache();
    Block* b;
    size_t bsize;
    if (need <= kMaxBlock && c.head) {
      b = c.head;
      c.head = b->next;
      --c.count;
      bsize = kMaxBlock;
      next_size_ = kMaxBlock;
    } else {
      bsize = next_size_ < need ? need : next_size_;
      if (next_size_ < kMaxBlock) next_size_ *= 2;
      b = static_cast<Block*>(std::malloc(bsize));
      if (!b) throw std::bad_alloc();
    }
    b->next = head_;
    b->size = bsize;
    head_ = b;
    reserved_ += bsize;
    cur_ = reinterpret_cast<char*>(b + 1);
    end_ = reinterpret_cast<char*>(b) + bsize;
    return alloc(size, align);
  }

  // Blocks stay below the allocator's mapping threshold, so the memory of
  // one parse is reused by the next instead of being mapped and unmapped.
  static constexpr size_t kMaxBlock = 64 * 1024;
  Block* head_ = nullptr;
  char* cur_ = nullptr;
  char* end_ = nullptr;
  size_t next_size_ = 16 * 1024;
  size_t reserved_ = 0;
};

}  // namespace nv::js

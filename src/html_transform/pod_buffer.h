// A growable array of trivially copyable records whose growth does not
// hold the old and the new block at once.
//
// The tree builder's stack records grow with the nesting of the input, so
// a deeply nested page makes them large.  A std::vector grows by copying
// into a block twice the size while the old one is still held, which at
// its peak keeps three times the records' bytes; here a large block grows
// in place where the system can move its pages (mremap on Linux), and the
// part of a block not written yet costs no memory, so the peak stays near
// the bytes in use.
//
// Internal to the HTML scanners.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace nv::html {

template <class T>
class PodBuffer {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  PodBuffer() = default;
  PodBuffer(const PodBuffer&) = delete;
  PodBuffer& operator=(const PodBuffer&) = delete;
  ~PodBuffer() { release(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }

  // Appends a value-initialised record.
  T& emplace_back() {
    if (size_ == capacity_) [[unlikely]]
      grow(size_ + 1);
    return *new (data_ + size_++) T{};
  }
  // Appends a record that the caller writes in full.
  [[gnu::always_inline]] T& append_unwritten() {
    if (size_ == capacity_) [[unlikely]]
      grow(size_ + 1);
    return data_[size_++];
  }
  void push_back(const T& x) {
    if (size_ == capacity_) [[unlikely]]
      grow(size_ + 1);
    data_[size_++] = x;
  }
  void pop_back() { --size_; }
  // Grows with value-initialised records, or shrinks.
  void resize(size_t n, const T& fill = T{}) {
    if (n > capacity_) grow(n);
    for (size_t i = size_; i < n; ++i) data_[i] = fill;
    size_ = n;
  }
  // Empties it, keeping the memory.
  void clear() { size_ = 0; }

 private:
  // Blocks of at least this many bytes are mapped pages of their own.
  static constexpr size_t kMapped = size_t{1} << 20;

  [[gnu::noinline]] void grow(size_t want) {
    size_t cap = capacity_ ? capacity_ : 16;
    while (cap < want) cap *= 2;
    const size_t old_bytes = capacity_ * sizeof(T), bytes = cap * sizeof(T);
    void* p = nullptr;
#if defined(__linux__)
    if (bytes >= kMapped) {
      if (mapped_) {
        p = mremap(data_, old_bytes, bytes, MREMAP_MAYMOVE);
      } else {
        p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED && data_) std::memcpy(p, data_, size_ * sizeof(T));
        if (p != MAP_FAILED) std::free(data_);
      }
      if (p == MAP_FAILED) throw std::bad_alloc();
      mapped_ = true;
      data_ = static_cast<T*>(p);
      capacity_ = cap;
      return;
    }
#endif
    (void)old_bytes;
    p = std::realloc(data_, bytes);
    if (!p) throw std::bad_alloc();
    data_ = static_cast<T*>(p);
    capacity_ = cap;
  }

  void release() {
#if defined(__linux__)
    if (mapped_) {
      munmap(data_, capacity_ * sizeof(T));
      return;
    }
#endif
    std::free(data_);
  }

  T* data_ = nullptr;
  size_t size_ = 0, capacity_ = 0;
  bool mapped_ = false;
};

}  // namespace nv::html

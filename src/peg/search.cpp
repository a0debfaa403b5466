/*
 * Finds the first place a byte string starts within [from, limit), and reports a miss as `limit`,
 * the form `ForwardMemo::find` expects from its scans.
 */
#include "peg/search.h"

#include <algorithm>
#include <cstring>

namespace nv::peg {

size_t find_literal(std::string_view text, std::string_view pattern, size_t from, size_t limit) {
  const size_t n = text.size();
  const size_t m = pattern.size();
  // The n - from < m test also keeps n - m + 1 below from wrapping.
  if (from >= limit || from >= n || m == 0 || n - from < m) return limit;
  // An occurrence that starts before `limit` may run past it.
  const size_t stop = limit >= n - m + 1 ? n : limit + m - 1;
  const char* base = text.data();
  const void* hit;
  if (m == 1) {
    hit = std::memchr(base + from, pattern[0], stop - from);
  } else {
    hit = memmem(base + from, stop - from, pattern.data(), m);
  }
  if (!hit) return limit;
  size_t at = static_cast<size_t>(static_cast<const char*>(hit) - base);
  return at < limit ? at : limit;
}

}  // namespace nv::peg

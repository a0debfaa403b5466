// Running one job per index on a few threads at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace nv {

// Calls `job(i)` once for every i in [0, n), on the calling thread and on up
// to `threads - 1` helper threads, and returns when every call has returned.
// The indexes are handed out in order, so which thread runs one is left
// open.  `job` must not throw: a job that can fail keeps its own failure for
// the caller to raise in index order.  When a helper cannot be started, the
// threads already running do its share.
template <class Job>
void for_each_index_on_threads(size_t n, size_t threads, Job&& job) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) job(i);
  };
  std::vector<std::thread> helpers;
  const size_t wanted = std::min(n, threads);
  for (size_t t = 1; t < wanted; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (...) {
      break;
    }
  }
  work();
  for (std::thread& t : helpers) t.join();
}

}  // namespace nv

/*
 * Answers overlap, containment and edge queries over a range list that may grow between queries.
 * Each query first calls refresh, which moves newly appended ranges into sorted runs, then asks
 * each non-empty run for the largest end among ranges starting before a bound. That one end
 * settles the run, since no other candidate reaches further.
 */
#include <algorithm>

#include "template_formatter/protected_index.h"

namespace nv::tfmt {

// Needs ranges already sorted by start; ends 5, 9, 7 give max_ends 5, 9, 9.
void ProtectedIndex::Run::finish() {
  max_ends.clear();
  disabled_ends.clear();
  max_ends.reserve(ranges.size());
  uint64_t m = 0;
  for (const ProtectedRange& r : ranges) {
    m = std::max(m, r.end);
    max_ends.push_back(m);
    if (r.kind == ProtectedKind::Disabled) disabled_ends.push_back(r.end);
  }
  std::sort(disabled_ends.begin(), disabled_ends.end());
}

bool ProtectedIndex::Run::max_end_before(uint64_t bound, bool strict, uint64_t& out) const {
  auto by_start = [](const ProtectedRange& r, uint64_t v) { return r.start < v; };
  auto it = strict ? std::lower_bound(ranges.begin(), ranges.end(), bound, by_start)
                   : std::upper_bound(ranges.begin(), ranges.end(), bound,
                                      [](uint64_t v, const ProtectedRange& r) { return v < r.start; });
  if (it == ranges.begin()) return false;
  out = max_ends[static_cast<size_t>(it - ranges.begin()) - 1];
  return true;
}

void ProtectedIndex::refresh() {
  // Entries below indexed_ are not read again, so the list must only be appended to.
  for (; indexed_ < ranges_.size(); ++indexed_) {
    std::vector<ProtectedRange> carry{ranges_[indexed_]};
    size_t k = 0;
    // Works like a binary carry: with runs_[0] and runs_[1] full, a new range merges through both
    // and lands in runs_[2] as four.
    for (;; ++k) {
      if (k == runs_.size()) runs_.emplace_back();
      Run& run = runs_[k];
      if (run.ranges.empty()) break;
      std::vector<ProtectedRange> merged;
      merged.reserve(run.ranges.size() + carry.size());
      std::merge(run.ranges.begin(), run.ranges.end(), carry.begin(), carry.end(),
                 std::back_inserter(merged),
                 [](const ProtectedRange& a, const ProtectedRange& b) { return a.start < b.start; });
      carry = std::move(merged);
      run.ranges.clear();
      run.max_ends.clear();
      run.disabled_ends.clear();
    }
    runs_[k].ranges = std::move(carry);
    runs_[k].finish();
  }
}

// Both comparisons are strict, so [3, 5) does not overlap [5, 8).
bool ProtectedIndex::overlaps(uint64_t s, uint64_t e) {
  refresh();
  uint64_t m;
  for (const Run& run : runs_)
    if (!run.ranges.empty() && run.max_end_before(e, true, m) && m > s) return true;
  return false;
}

bool ProtectedIndex::contains(uint64_t s, uint64_t e) {
  refresh();
  uint64_t m;
  for (const Run& run : runs_)
    if (!run.ranges.empty() && run.max_end_before(s, false, m) && m >= e) return true;
  return false;
}

bool ProtectedIndex::touches_edge(uint64_t p) {
  refresh();
  uint64_t m;
  for (const Run& run : runs_) {
    if (run.ranges.empty()) continue;
    if (run.max_end_before(p, false, m) && m > p) return true;
    // A range ending exactly at p fails m > p, so Disabled ends need this separate lookup.
    if (std::binary_search(run.disabled_ends.begin(), run.disabled_ends.end(), p)) return true;
  }
  return false;
}

}  // namespace nv::tfmt

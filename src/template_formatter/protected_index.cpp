#include <algorithm>
#include <cmath>

#include "template_formatter/internal.h"

namespace nv::tfmt {

void ProtectedIndex::refresh() {
  const size_t n = ranges_.size();
  const size_t tail = n - indexed_;
  if (tail <= 16 + static_cast<size_t>(std::sqrt(static_cast<double>(indexed_)))) return;
  std::vector<const ProtectedRange*> order;
  order.reserve(n);
  for (const ProtectedRange& r : ranges_) order.push_back(&r);
  std::sort(order.begin(), order.end(),
            [](const ProtectedRange* a, const ProtectedRange* b) { return a->start < b->start; });
  starts_.clear();
  max_ends_.clear();
  disabled_ends_.clear();
  uint64_t m = 0;
  for (const ProtectedRange* r : order) {
    m = std::max(m, r->end);
    starts_.push_back(r->start);
    max_ends_.push_back(m);
    if (r->kind == ProtectedKind::Disabled) disabled_ends_.push_back(r->end);
  }
  std::sort(disabled_ends_.begin(), disabled_ends_.end());
  indexed_ = n;
}

bool ProtectedIndex::max_end_before(uint64_t bound, bool strict, uint64_t& out) const {
  auto it = strict ? std::lower_bound(starts_.begin(), starts_.end(), bound)
                   : std::upper_bound(starts_.begin(), starts_.end(), bound);
  if (it == starts_.begin()) return false;
  out = max_ends_[static_cast<size_t>(it - starts_.begin()) - 1];
  return true;
}

bool ProtectedIndex::overlaps(uint64_t s, uint64_t e) {
  refresh();
  uint64_t m;
  if (max_end_before(e, true, m) && m > s) return true;
  for (size_t i = indexed_; i < ranges_.size(); ++i)
    if (ranges_[i].start < e && s < ranges_[i].end) return true;
  return false;
}

bool ProtectedIndex::contains(uint64_t s, uint64_t e) {
  refresh();
  uint64_t m;
  if (max_end_before(s, false, m) && m >= e) return true;
  for (size_t i = indexed_; i < ranges_.size(); ++i)
    if (ranges_[i].start <= s && ranges_[i].end >= e) return true;
  return false;
}

bool ProtectedIndex::touches_edge(uint64_t p) {
  refresh();
  uint64_t m;
  if (max_end_before(p, false, m) && m > p) return true;
  if (std::binary_search(disabled_ends_.begin(), disabled_ends_.end(), p)) return true;
  for (size_t i = indexed_; i < ranges_.size(); ++i) {
    const ProtectedRange& r = ranges_[i];
    if (r.start <= p && p < r.end) return true;
    if (p == r.end && r.kind == ProtectedKind::Disabled) return true;
  }
  return false;
}

}  // namespace nv::tfmt

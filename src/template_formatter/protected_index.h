// Queries over the protected ranges of a plan while the walk still adds to
// them.
#pragma once

#include <cstdint>
#include <vector>

#include "template_formatter/edit_plan.h"

namespace nv::tfmt {

// Queries over a list of protected ranges that grows while they are asked.
// The ranges seen so far are kept in a few sorted runs whose sizes are
// distinct powers of two (a new range is a run of one; two runs of equal
// size merge), each run with the running maximum of its ends and its sorted
// Disabled ends.  A range is merged O(log n) times and a query looks at
// O(log n) runs, so n appends and queries cost about n log^2 n.
class ProtectedIndex {
 public:
  explicit ProtectedIndex(const std::vector<ProtectedRange>& ranges) : ranges_(ranges) {}
  // Some range overlaps [s, e) (range start < e and s < range end).
  bool overlaps(uint64_t s, uint64_t e);
  // Some range contains [s, e) (range start <= s, range end >= e).
  bool contains(uint64_t s, uint64_t e);
  // Some range has start <= p < end, or ends at p and is Disabled.
  bool touches_edge(uint64_t p);
  bool empty() const { return ranges_.empty(); }

 private:
  struct Run {
    std::vector<ProtectedRange> ranges;  // sorted by start
    std::vector<uint64_t> max_ends;      // max end of ranges[0..i]
    std::vector<uint64_t> disabled_ends; // sorted
    // The largest end among ranges with start <= bound (strict: < bound).
    bool max_end_before(uint64_t bound, bool strict, uint64_t& out) const;
    void finish();
  };
  void refresh();
  const std::vector<ProtectedRange>& ranges_;
  size_t indexed_ = 0;
  std::vector<Run> runs_;  // runs_[k] holds 2^k ranges or none
};

}  // namespace nv::tfmt

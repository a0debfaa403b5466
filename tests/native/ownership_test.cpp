/*
 * Checks the hash containers and the retirement planner that is built on them. Most tests fill an
 * OwnershipTables by hand and index it, then either take a closure of handles or expand the kept
 * sets and plan the retirement. Indexing comes first because the later steps are run on indexed
 * tables, and a table changed afterwards is indexed again. Plans name rows by their position in
 * the tables, not by their IDs, so the order in which a test lists its rows matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ownership/hash.h"
#include "ownership/retirement.h"

namespace nv::ownership {
namespace {

// Sorts a copy of the items, for checks where membership matters and the set's insertion order
// does not.
std::vector<uint64_t> sorted(const U64Set& s) {
  std::vector<uint64_t> v = s.items();
  std::sort(v.begin(), v.end());
  return v;
}

InvocationEntry inv(uint64_t id, uint64_t order, Handle owner, std::optional<Handle> render = {},
                    std::optional<uint64_t> region = {}) {
  InvocationEntry e;
  e.invocation_id = id;
  e.order = order;
  e.owner_id = owner;
  e.render_id = render;
  e.region_id = region;
  return e;
}

// The selectors of all invocations share one array, and an entry holds the half-open range of its
// own. Two calls with three handles and then one give the ranges 0..3 and 3..4. Call this before
// the entry is copied into the table, because it changes only the entry passed in.
void add_selectors(OwnershipTables& t, InvocationEntry& e, std::vector<Handle> ids) {
  e.selector_begin = t.selector_render_ids.size();
  t.selector_render_ids.insert(t.selector_render_ids.end(), ids.begin(), ids.end());
  e.selector_end = t.selector_render_ids.size();
}

// Runs the whole sequence with the same output, cutoff and kept handles in both later steps. It
// indexes on each call, so a test may run the same tables twice.
RetirementPlan run(OwnershipTables& t, Handle output, uint64_t cutoff, HandleSet kept = {},
                   U64Set kept_regions = {}, std::vector<Handle> extra = {}) {
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns a plan.
  EXPECT_FALSE(index_ownership_tables(t).has_value());
  ExpandedSets x = expand_retirement_sets(t, output, cutoff, kept, std::move(kept_regions));
  return plan_retirement(t, output, cutoff, kept, x, std::move(extra));
}

TEST(OwnershipHash, SetKeepsInsertionOrderAndExtremeKeys) {
  U64Set s;
  // The smallest and largest keys are ordinary members, so the set cannot reserve either value as
  // a mark for an empty slot.
  std::vector<uint64_t> keys = {0, UINT64_MAX, 1, 1ull << 63};
  // The round i = 0 yields key 0 again, so the first pass already meets a duplicate.
  for (uint64_t i = 0; i < 5000; ++i) keys.push_back(i * 0x9E3779B97F4A7C15ull);
  std::vector<uint64_t> expected;
  // The return value of insert tells whether the key was new, so this records the order of first
  // insertions.
  for (uint64_t k : keys)
    if (s.insert(k)) expected.push_back(k);
  // A second pass finds only duplicates, and must leave the items and their order as they were.
  for (uint64_t k : keys) EXPECT_FALSE(s.insert(k));
  EXPECT_EQ(s.items(), expected);
  EXPECT_TRUE(s.contains(UINT64_MAX));
  EXPECT_FALSE(s.contains(2));
}

TEST(OwnershipHash, GroupIndexKeepsEntryOrder) {
  std::vector<uint64_t> keys = {5, 7, 5, 0, 7, 5};
  GroupIndex g;
  // The first callback supplies the key and returns false to leave an entry out; the second
  // supplies the stored value. Key 5 stands at positions 0, 2 and 5, which gives 0, 20 and 50.
  // Position 3 is left out, so key 0 has no group.
  g.build(
      keys.size(), [&](size_t i, uint64_t* k) { *k = keys[i]; return i != 3; },
      [](size_t i) { return i * 10; });
  auto five = g.find(5);
  EXPECT_EQ(std::vector<uint64_t>(five.begin(), five.end()), (std::vector<uint64_t>{0, 20, 50}));
  EXPECT_TRUE(g.find(0).empty());
  EXPECT_TRUE(g.find(9).empty());
}

TEST(OwnershipIndex, DuplicatesInOrderInvocationsFillsRegions) {
  OwnershipTables t;
  // All three tables start with a duplicate. Removing one at a time shows which check comes first,
  // and that indexing can be repeated after a failure.
  t.invocations = {inv(1, 0, 0), inv(1, 0, 0)};
  t.regions = {RegionEntry{7, 0, 0, {}, {}, false}, RegionEntry{7, 0, 0, {}, {}, false}};
  t.fills = {FillEntry{3, 0, {}, {}}, FillEntry{3, 0, {}, {}}};
  EXPECT_EQ(index_ownership_tables(t), "duplicate invocation ID");
  t.invocations.pop_back();
  EXPECT_EQ(index_ownership_tables(t), "duplicate fill ID");
  t.fills.pop_back();
  EXPECT_EQ(index_ownership_tables(t), "duplicate region ID");
  t.regions.pop_back();
  EXPECT_FALSE(index_ownership_tables(t).has_value());
}

TEST(OwnershipClosure, LinksRendersEdgesAndCycles) {
  OwnershipTables t;
  // Links: 1 -> 2 and 2 -> 1 (a cycle); two records for 3, the later wins;
  // a record of 4 without link_id leaves 4's earlier link in place.
  t.links = {LinkEntry{0, 1, 2, true}, LinkEntry{0, 2, 1, true}, LinkEntry{0, 3, 10, true},
             LinkEntry{0, 3, 11, true}, LinkEntry{0, 4, 12, true}, LinkEntry{0, 4, {}, true}};
  InvocationEntry renders = inv(1, 0, /*owner*/ 20, /*render*/ 5);
  // Handle 21 is listed twice but may appear only once in the closure.
  add_selectors(t, renders, {21, 22, 21});
  InvocationEntry lists_only = inv(2, 0, 30, 6);
  // This row only lists 5 as a selector and renders 6, so a closure from 5 must not pick up 6 or
  // the owner 30.
  add_selectors(t, lists_only, {5});
  t.invocations = {renders, lists_only};
  t.edges = {EdgeEntry{0, 0, 40, 22}, EdgeEntry{0, 0, 41, 40}};
  ASSERT_FALSE(index_ownership_tables(t).has_value());

  EXPECT_TRUE(ownership_closure(t, {}).empty());
  // A handle that no table mentions still belongs to its own closure.
  EXPECT_EQ(sorted(ownership_closure(t, {99})), (std::vector<uint64_t>{99}));
  EXPECT_EQ(sorted(ownership_closure(t, {1})), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(sorted(ownership_closure(t, {3})), (std::vector<uint64_t>{3, 11}));
  EXPECT_EQ(sorted(ownership_closure(t, {4})), (std::vector<uint64_t>{4, 12}));
  // Rendering 5 brings in the owner 20 and the selectors 21 and 22. The edges then lead from 22 to
  // 40 and from 40 to 41, so an edge is followed from its last field to the one before.
  EXPECT_EQ(sorted(ownership_closure(t, {5})), (std::vector<uint64_t>{5, 20, 21, 22, 40, 41}));
}

TEST(OwnershipClosure, LongChainsNeedNoNativeStack) {
  OwnershipTables t;
  const Handle n = 1'000'000;
  t.links.reserve(n);
  // One chain from 0 to n, hence n + 1 handles. A walk that recursed once per link would run out
  // of stack here.
  for (Handle h = 0; h < n; ++h) t.links.push_back(LinkEntry{0, h, h + 1, true});
  ASSERT_FALSE(index_ownership_tables(t).has_value());
  EXPECT_EQ(ownership_closure(t, {0}).size(), n + 1);
}

TEST(OwnershipExpand, KeptRegionsOutletsAndAncestors) {
  OwnershipTables t;
  t.regions = {
      RegionEntry{100, 1, 0, /*outlet*/ 7, {}, true},
      RegionEntry{101, 9, 0, /*outlet*/ 8, /*parent*/ 100, true},  // newer than the cutoff
      RegionEntry{102, 1, 0, {}, /*parent*/ 101, true},
  };
  ASSERT_FALSE(index_ownership_tables(t).has_value());
  ExpandedSets x = expand_retirement_sets(t, /*output*/ 50, /*cutoff*/ 5, {}, {102, 555});
  // Region 102 keeps its ancestors whatever their orders; 555 names no region.
  EXPECT_EQ(sorted(x.kept_region_ids), (std::vector<uint64_t>{100, 101, 102, 555}));
  EXPECT_TRUE(x.live_ids.empty());  // 102 has no outlet

  ExpandedSets y = expand_retirement_sets(t, 50, 5, {}, {101});
  EXPECT_TRUE(y.live_ids.empty());  // 101 is newer: its outlet is not kept alive
  EXPECT_EQ(sorted(y.kept_region_ids), (std::vector<uint64_t>{100, 101}));
  EXPECT_EQ(sorted(y.output_ids), (std::vector<uint64_t>{50}));

  // Region 100 has order 1, within the cutoff of 5, so its outlet 7 is kept alive.
  ExpandedSets z = expand_retirement_sets(t, 50, 5, {}, {100});
  EXPECT_EQ(sorted(z.live_ids), (std::vector<uint64_t>{7}));
}

TEST(OwnershipExpand, LiveRenderersKeepTheirRegions) {
  OwnershipTables t;
  // Both rows render the live handle 9, but the second has order 8, past the cutoff of 5, so
  // region 301 is not kept.
  t.invocations = {inv(1, 1, 0, /*render*/ 9, /*region*/ 300), inv(2, 8, 0, 9, 301)};
  ASSERT_FALSE(index_ownership_tables(t).has_value());
  ExpandedSets x = expand_retirement_sets(t, 50, 5, {9}, {});
  EXPECT_EQ(sorted(x.kept_region_ids), (std::vector<uint64_t>{300}));  // no regions list: no widening
}

TEST(OwnershipPlan, EmptyOutput) {
  OwnershipTables t;
  RetirementPlan p = run(t, 1, 10);
  EXPECT_TRUE(p.invocations.empty() && p.links.empty() && p.edges.empty() && p.fills.empty() &&
              p.regions.empty() && p.fill_rebinds.empty() && p.region_rebinds.empty());
}

TEST(OwnershipPlan, ExtraOutputsAreWalkedFirstLastFirst) {
  const Handle o = 0, a = 1, b = 2;
  OwnershipTables t;
  t.invocations = {inv(10, 0, o), inv(11, 0, a), inv(12, 0, b)};
  RetirementPlan p = run(t, o, 5, {}, {}, {a, b});
  // Compared unsorted, since the order is the point: the last extra output b comes first, then a,
  // then the main output.
  EXPECT_EQ(p.invocations, (std::vector<size_t>{2, 1, 0}));
}

TEST(OwnershipPlan, CutoffAndRenderedOutputs) {
  const Handle o = 0, r = 1, s = 2, live = 3;
  OwnershipTables t;
  t.invocations = {
      inv(1, 5, o, r),     // order equals the cutoff: retired; r becomes retired
      inv(2, 6, o, s),     // one greater: stays, and s is not followed
      inv(3, 1, r),        // owned by r
      inv(4, 1, 9, r),     // another renderer of r
      inv(5, 1, s),        // reached only through row 1
      inv(6, 1, o, live),  // renders a live output: stays
      inv(7, 1, 9, o),     // rendered the output itself: not retired for that
  };
  t.links = {LinkEntry{0, r, {}, true}, LinkEntry{0, o, {}, true}};
  RetirementPlan p = run(t, o, 5, {live});
  std::vector<size_t> got = p.invocations;
  std::sort(got.begin(), got.end());
  // Positions, not IDs: row 0 retires and makes r retired, which brings in rows 2 and 3. Row 4
  // stays because nothing retired s.
  EXPECT_EQ(got, (std::vector<size_t>{0, 2, 3}));
  EXPECT_EQ(p.links, (std::vector<size_t>{0}));  // r's link; the output's own stays
}

TEST(OwnershipPlan, FillsRebindToTheLaterActiveLink) {
  const Handle o = 0, l = 5;
  OwnershipTables t;
  t.links = {LinkEntry{0, l, {}, true}, LinkEntry{0, l, {}, true}, LinkEntry{0, o, {}, false}};
  t.fills = {FillEntry{100, 1, o, l}, FillEntry{101, 1, o, {}}};
  // The regions have order 9, past the cutoff, so they outlive this plan and need rebinding. The
  // last one differs from the second only in its ID and its false flag, and gets no rebind.
  t.regions = {RegionEntry{200, 9, 100, 77, {}, true}, RegionEntry{201, 9, 101, {}, {}, true},
               RegionEntry{202, 9, 101, {}, {}, false}};
  RetirementPlan p = run(t, o, 5);
  ASSERT_EQ(p.fill_rebinds.size(), 2u);
  EXPECT_EQ(p.fill_rebinds[0].owner_id, l);
  // Handle l has two active links, at positions 0 and 1, and the later one is chosen.
  EXPECT_EQ(p.fill_rebinds[0].link_index, std::optional<size_t>(1));
  EXPECT_EQ(p.fill_rebinds[1].owner_id, o);
  EXPECT_FALSE(p.fill_rebinds[1].link_index.has_value());  // o's link is not active
  ASSERT_EQ(p.region_rebinds.size(), 2u);
  EXPECT_EQ(p.region_rebinds[0].region_index, 0u);
  EXPECT_EQ(p.region_rebinds[1].region_index, 1u);
  EXPECT_TRUE(p.fills.empty() && p.regions.empty());
}

TEST(OwnershipPlan, LongRegionChainsNeedNoNativeStack) {
  const Handle o = 0;
  OwnershipTables t;
  const uint64_t n = 300'000;
  // Only the first region has the output as its outlet. Each further region is reached through its
  // parent alone, so retirement has to travel the full chain.
  t.regions.push_back(RegionEntry{0, 1, 0, o, {}, false});
  for (uint64_t r = 1; r < n; ++r) t.regions.push_back(RegionEntry{r, 1, 0, {}, r - 1, false});
  // Owner 99 is unrelated to the output, so this row can retire only because its region, the
  // deepest one, does.
  t.invocations = {inv(1, 1, 99, {}, n - 1)};
  RetirementPlan p = run(t, o, 5);
  EXPECT_EQ(p.regions.size(), n);
  EXPECT_EQ(p.invocations, (std::vector<size_t>{0}));
  // Keeping the deepest region keeps every ancestor.
  RetirementPlan kept = run(t, o, 5, {}, {n - 1});
  EXPECT_TRUE(kept.regions.empty() && kept.invocations.empty());
}

}  // namespace
}  // namespace nv::ownership

/*
 * Works out what goes when a rendered output is retired, in three steps over one OwnershipTables.
 * Indexing fills the lookups that the later walks read, so it has to succeed first. Expansion
 * closes the caller's keep sets over links, renders, edges and region parents, and planning treats
 * the results as barriers while it spreads out from the output. Only indexing writes to the
 * tables. The plan names rows by position, so the entry lists must keep their order until it has
 * been applied.
 */
#include "ownership/retirement.h"

namespace nv::ownership {

std::optional<std::string_view> index_ownership_tables(OwnershipTables& t) {
  // Duplicates first: a refused table is discarded by the caller, so the
  // indexes need not be built before the checks.
  {
    U64Set seen;
    seen.reserve(t.invocations.size());
    for (const auto& e : t.invocations)
      if (!seen.insert(e.invocation_id)) return "duplicate invocation ID";
  }
  {
    U64Set seen;
    seen.reserve(t.fills.size());
    for (const auto& f : t.fills)
      if (!seen.insert(f.fill_id)) return "duplicate fill ID";
  }
  // Replaced, not added to: entries left from an earlier indexing would be reported as duplicates.
  // This map doubles as the duplicate check for regions.
  t.region_position_by_id = U64Map<size_t>();
  t.region_position_by_id.reserve(t.regions.size());
  for (size_t p = 0; p < t.regions.size(); ++p)
    if (!t.region_position_by_id.try_emplace(t.regions[p].region_id, p).second)
      return "duplicate region ID";

  // A record without a link_id is passed over and does not clear an earlier one: 5 -> 7 followed
  // by 5 -> none leaves 5 -> 7.
  t.link_by_id = U64Map<Handle>();
  for (const auto& l : t.links)
    if (l.link_id) t.link_by_id.assign(l.id, *l.link_id);

  const auto& inv = t.invocations;
  auto position = [](size_t i) { return static_cast<uint64_t>(i); };
  // Stores row positions, not invocation IDs. Owners 7, 9, 7 give 7 -> {0, 2} and 9 -> {1}.
  t.invocations_by_owner.build(
      inv.size(), [&](size_t i, uint64_t* k) { *k = inv[i].owner_id; return true; }, position);
  // Rows without a render_id stay out of the index, so a walk by render never meets them. The
  // optional keys below work the same way.
  t.invocations_by_render.build(
      inv.size(),
      [&](size_t i, uint64_t* k) {
        if (!inv[i].render_id) return false;
        *k = *inv[i].render_id;
        return true;
      },
      position);
  t.invocations_by_region.build(
      inv.size(),
      [&](size_t i, uint64_t* k) {
        if (!inv[i].region_id) return false;
        *k = *inv[i].region_id;
        return true;
      },
      position);

  const auto& edges = t.edges;
  t.edge_children_by_parent.build(
      edges.size(), [&](size_t i, uint64_t* k) { *k = edges[i].parent_id; return true; },
      [&](size_t i) { return edges[i].child_id; });

  const auto& regions = t.regions;
  t.regions_by_fill.build(
      regions.size(), [&](size_t i, uint64_t* k) { *k = regions[i].fill_id; return true; },
      position);
  t.regions_by_outlet.build(
      regions.size(),
      [&](size_t i, uint64_t* k) {
        if (!regions[i].outlet_id) return false;
        *k = *regions[i].outlet_id;
        return true;
      },
      position);
  t.regions_by_parent.build(
      regions.size(),
      [&](size_t i, uint64_t* k) {
        if (!regions[i].parent_region_id) return false;
        *k = *regions[i].parent_region_id;
        return true;
      },
      position);
  return std::nullopt;
}

// A handle goes on the stack only when it is new to the set, so each is expanded once and cycles
// end. Orders are not looked at here: links, invocations and edges newer than a cutoff count too.
HandleSet ownership_closure(const OwnershipTables& t, HandleSet seed) {
  if (seed.empty()) return seed;
  HandleSet& result = seed;
  // The stack is a copy because insert may reallocate the list behind items().
  std::vector<Handle> stack(result.items().begin(), result.items().end());
  auto reach = [&](Handle n) {
    if (result.insert(n)) stack.push_back(n);
  };
  while (!stack.empty()) {
    Handle x = stack.back();
    stack.pop_back();
    if (!t.link_by_id.empty())
      if (const Handle* link = t.link_by_id.find(x)) reach(*link);
    for (uint64_t p : t.invocations_by_render.find(x)) {
      const InvocationEntry& e = t.invocations[p];
      reach(e.owner_id);
      for (Handle s : t.selectors_of(e)) reach(s);
    }
    for (uint64_t child : t.edge_children_by_parent.find(x)) reach(child);
  }
  return seed;
}

// Order matters here: outlets of kept regions join the live set before its closure, and the closed
// live set then adds regions. Those added regions do not feed their outlets back into the live
// set.
ExpandedSets expand_retirement_sets(const OwnershipTables& t, Handle output_id,
                                    uint64_t cutoff_order, const HandleSet& kept_ids,
                                    U64Set kept_region_ids) {
  HandleSet live = kept_ids;
  for (uint64_t r : kept_region_ids.items()) {
    const size_t* pos = t.region_position_by_id.find(r);
    // A kept ID with no region entry adds nothing here but remains in the set.
    if (!pos) continue;
    const RegionEntry& region = t.regions[*pos];
    if (region.order <= cutoff_order && region.outlet_id) live.insert(*region.outlet_id);
  }
  live = ownership_closure(t, std::move(live));

  if (!t.invocations_by_render.empty()) {
    for (Handle x : live.items()) {
      for (uint64_t p : t.invocations_by_render.find(x)) {
        const InvocationEntry& e = t.invocations[p];
        if (e.order <= cutoff_order && e.region_id) kept_region_ids.insert(*e.region_id);
      }
    }
  }

  // A kept region keeps its ancestors, whatever their orders.
  if (!t.regions.empty()) {
    std::vector<uint64_t> stack(kept_region_ids.items().begin(), kept_region_ids.items().end());
    while (!stack.empty()) {
      uint64_t top = stack.back();
      const size_t* pos = t.region_position_by_id.find(top);
      if (pos) {
        const auto& parent = t.regions[*pos].parent_region_id;
        if (parent && kept_region_ids.insert(*parent)) {
          // The parent takes its child's place, so the climb goes on from there. It stops at a
          // region with no parent or one already kept, whose own climb is done or still on the
          // stack. With 9 under 4 under 1, keeping 9 also keeps 4 and 1.
          stack.back() = *parent;
          continue;
        }
      }
      stack.pop_back();
    }
  }

  ExpandedSets out;
  out.live_ids = std::move(live);
  out.output_ids = ownership_closure(t, HandleSet{output_id});
  out.kept_region_ids = std::move(kept_region_ids);
  return out;
}

RetirementPlan plan_retirement(const OwnershipTables& t, Handle output_id, uint64_t cutoff,
                               const HandleSet& kept_ids, const ExpandedSets& expanded,
                               std::vector<Handle> extra_output_ids) {
  RetirementPlan plan;
  const HandleSet& live = expanded.live_ids;
  const U64Set& kept_regions = expanded.kept_region_ids;

  HandleSet retired_outputs;
  // output_id itself is not entered. It joins retired_outputs only if an invocation that rendered
  // it is retired, which is why the fill phase compares against it separately.
  for (Handle h : extra_output_ids) retired_outputs.insert(h);
  U64Set retired_invocations, retired_regions, retired_fills;

  std::vector<Handle> output_stack;
  output_stack.reserve(extra_output_ids.size() + 1);
  output_stack.push_back(output_id);
  output_stack.insert(output_stack.end(), extra_output_ids.begin(), extra_output_ids.end());
  // The move must come after the copy into output_stack above, as it empties the parameter.
  std::vector<Handle> render_stack = std::move(extra_output_ids);
  std::vector<uint64_t> region_stack;
  HandleSet outputs_seen, renders_seen;
  U64Set regions_seen;

  // A kept or newer region is not entered, so the walk does not reach its children or invocations
  // through it.
  auto consider_region = [&](uint64_t pos) {
    const RegionEntry& r = t.regions[pos];
    if (kept_regions.contains(r.region_id) || r.order > cutoff) return;
    if (retired_regions.insert(r.region_id)) region_stack.push_back(r.region_id);
  };
  auto retire_invocation = [&](uint64_t i) {
    const InvocationEntry& e = t.invocations[i];
    if (e.order > cutoff) return;
    if (!e.render_id) {
      if (retired_invocations.insert(e.invocation_id)) plan.invocations.push_back(i);
      return;
    }
    Handle rendered = *e.render_id;
    // Tested before the insert, so an invocation that rendered a live output is neither marked nor
    // followed.
    if (live.contains(rendered)) return;
    if (!retired_invocations.insert(e.invocation_id)) return;
    plan.invocations.push_back(i);
    // Outputs already retired are on the stacks or were expanded before. If two invocations
    // rendered 5, the first pushes 5 and the render walk then finds the second.
    if (retired_outputs.insert(rendered)) {
      output_stack.push_back(rendered);
      render_stack.push_back(rendered);
    }
  };

  // Phase 1: the depth-first worklist.
  while (!output_stack.empty() || !render_stack.empty() || !region_stack.empty()) {
    while (!output_stack.empty()) {
      Handle x = output_stack.back();
      output_stack.pop_back();
      if (!outputs_seen.insert(x)) continue;
      for (uint64_t pos : t.regions_by_outlet.find(x)) consider_region(pos);
      for (uint64_t i : t.invocations_by_owner.find(x)) retire_invocation(i);
    }
    while (!render_stack.empty()) {
      Handle y = render_stack.back();
      render_stack.pop_back();
      if (!renders_seen.insert(y)) continue;
      for (uint64_t i : t.invocations_by_render.find(y)) retire_invocation(i);
    }
    while (!region_stack.empty()) {
      uint64_t z = region_stack.back();
      region_stack.pop_back();
      if (!regions_seen.insert(z)) continue;
      for (uint64_t pos : t.regions_by_parent.find(z)) consider_region(pos);
      for (uint64_t i : t.invocations_by_region.find(z)) retire_invocation(i);
    }
  }

  // Phase 2: links.
  U64Map<size_t> active_link_by_id;
  for (size_t j = 0; j < t.links.size(); ++j) {
    const LinkEntry& l = t.links[j];
    if (l.order <= cutoff && retired_outputs.contains(l.id))
      plan.links.push_back(j);
    else if (l.active)
      active_link_by_id.assign(l.id, j);
  }

  // Phase 3: edges.
  for (size_t k = 0; k < t.edges.size(); ++k) {
    const EdgeEntry& e = t.edges[k];
    // Needs the finished sets of phase 1, since either the invocation or the parent output can
    // condemn an edge.
    if (e.order <= cutoff && (retired_invocations.contains(e.invocation_id) ||
                              retired_outputs.contains(e.parent_id)))
      plan.edges.push_back(k);
  }

  // Phase 4: fills.
  auto is_active_link = [&](const std::optional<Handle>& h) {
    return h && active_link_by_id.contains(*h);
  };
  std::vector<uint64_t> newer;
  for (size_t i = 0; i < t.fills.size(); ++i) {
    const FillEntry& f = t.fills[i];
    if (f.order > cutoff) continue;
    std::span<const uint64_t> regions = t.regions_by_fill.find(f.fill_id);
    newer.clear();
    for (uint64_t p : regions) {
      const RegionEntry& r = t.regions[p];
      if (r.order > cutoff && r.captured) newer.push_back(p);
    }
    // A captured region newer than the cutoff still uses the fill, so the fill is handed on
    // instead of retired. The new owner is the fill's outlet if actively linked, else the first
    // such outlet among the newer regions, else output_id. With cutoff 10, a fill of order 4 with
    // a captured region of order 12 is rebound.
    if (!newer.empty()) {
      Handle owner = output_id;
      if (is_active_link(f.outlet_id)) {
        owner = *f.outlet_id;
      } else {
        for (uint64_t p : newer) {
          if (is_active_link(t.regions[p].outlet_id)) {
            owner = *t.regions[p].outlet_id;
            break;
          }
        }
      }
      FillRebind rebind{i, owner, std::nullopt};
      // Stays empty when the fallback output_id has no active link.
      if (const size_t* link = active_link_by_id.find(owner)) rebind.link_index = *link;
      plan.fill_rebinds.push_back(rebind);
      for (uint64_t p : newer)
        if (!is_active_link(t.regions[p].outlet_id))
          plan.region_rebinds.push_back({static_cast<size_t>(p), owner});
      continue;
    }
    bool keeps_region = false;
    for (uint64_t p : regions)
      if (kept_regions.contains(t.regions[p].region_id)) {
        keeps_region = true;
        break;
      }
    if (keeps_region) continue;
    // Looks at the caller's kept_ids, not the wider live set.
    if (regions.empty() && f.outlet_id && kept_ids.contains(*f.outlet_id)) continue;
    bool owned = (f.owner_id && (*f.owner_id == output_id || retired_outputs.contains(*f.owner_id))) ||
                 (f.outlet_id && retired_outputs.contains(*f.outlet_id));
    if (owned) {
      plan.fills.push_back(i);
      retired_fills.insert(f.fill_id);
    }
  }

  // Phase 5: regions.
  for (size_t r = 0; r < t.regions.size(); ++r) {
    const RegionEntry& region = t.regions[r];
    if (region.order <= cutoff && (retired_regions.contains(region.region_id) ||
                                   retired_fills.contains(region.fill_id)))
      plan.regions.push_back(r);
  }
  return plan;
}

}  // namespace nv::ownership

// The retirement library: which invocations, links, edges, logical fills and
// slot regions one rendered output owned, and which fills and regions pass
// to a surviving owner.
//
// Pure computation on 64-bit values.  The caller (the `Journal.retire_output`
// binding) copies journal rows and record tables into the entry lists below,
// turning each relationship ID string into a small integer handle (equal
// strings give equal handles) and each record number into a u64, then calls,
// in this order:
//
//   index_ownership_tables   -> refuses duplicate invocation, fill, region IDs
//   expand_retirement_sets   -> widens the caller's keep sets
//   plan_retirement          -> the RetirementPlan to write back
//
// An entry whose order is greater than the cutoff order is newer than the
// retirement and is never retired.  No result depends on hash order: every
// list is produced by walking stacks, index lists or entry positions.
// Every walk uses explicit stacks, so chains and cycles of any length are
// handled in bounded native stack space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ownership/hash.h"

namespace nv::ownership {

// Stands for one relationship ID within one retirement.
using Handle = uint64_t;
using HandleSet = U64Set;

// One journal row.
struct InvocationEntry {
  uint64_t invocation_id = 0;
  uint64_t order = 0;
  Handle owner_id = 0;                 // the output that owns the invocation
  std::optional<Handle> render_id;     // the output that the invocation rendered
  std::optional<uint64_t> region_id;   // the slot region it was captured in
  // Render IDs added by selector binds: positions [begin, end) of
  // OwnershipTables::selector_render_ids, in tuple order, repeats kept.
  size_t selector_begin = 0;
  size_t selector_end = 0;
};

// One record of the link table.
struct LinkEntry {
  uint64_t order = 0;
  Handle id = 0;
  std::optional<Handle> link_id;
  bool active = false;
};

// One record of the edge table.
struct EdgeEntry {
  uint64_t order = 0;
  uint64_t invocation_id = 0;
  Handle child_id = 0;
  Handle parent_id = 0;
};

// One logical fill.
struct FillEntry {
  uint64_t fill_id = 0;
  uint64_t order = 0;
  std::optional<Handle> owner_id;
  std::optional<Handle> outlet_id;
};

// One slot region.
struct RegionEntry {
  uint64_t region_id = 0;
  uint64_t order = 0;
  uint64_t fill_id = 0;
  std::optional<Handle> outlet_id;         // the output the region is placed in
  std::optional<uint64_t> parent_region_id;
  bool captured = false;
};

// The library's input: five entry lists (an entry's position is the index
// of its row or record) and the indexes built over them.
struct OwnershipTables {
  std::vector<InvocationEntry> invocations;
  std::vector<Handle> selector_render_ids;  // pooled, see InvocationEntry
  std::vector<LinkEntry> links;
  std::vector<EdgeEntry> edges;
  std::vector<FillEntry> fills;
  std::vector<RegionEntry> regions;

  // Filled by index_ownership_tables.  Position lists are ascending.
  U64Map<Handle> link_by_id;               // id -> link_id (last record wins)
  GroupIndex invocations_by_owner;         // owner_id -> invocation positions
  GroupIndex invocations_by_render;        // render_id -> invocation positions
  GroupIndex invocations_by_region;        // region_id -> invocation positions
  GroupIndex edge_children_by_parent;      // parent_id -> child_id values
  GroupIndex regions_by_outlet;            // outlet_id -> region positions
  GroupIndex regions_by_parent;            // parent_region_id -> region positions
  GroupIndex regions_by_fill;              // fill_id -> region positions
  U64Map<size_t> region_position_by_id;    // region_id -> region position

  std::span<const Handle> selectors_of(const InvocationEntry& e) const {
    return {selector_render_ids.data() + e.selector_begin, e.selector_end - e.selector_begin};
  }
};

// Builds the nine indexes.  Returns the message of the first duplicate ID
// ("duplicate invocation ID", "duplicate fill ID", "duplicate region ID",
// checked in this order), or nothing on success.
std::optional<std::string_view> index_ownership_tables(OwnershipTables& tables);

// The smallest superset of `seed` closed under: a handle's link (link_by_id),
// the owner and selector render IDs of every invocation that rendered it,
// and its edge children.
HandleSet ownership_closure(const OwnershipTables& tables, HandleSet seed);

struct ExpandedSets {
  HandleSet live_ids;            // what stays alive
  HandleSet output_ids;          // what the retired output owns
  U64Set kept_region_ids;        // regions that stay, with their ancestors
};

ExpandedSets expand_retirement_sets(const OwnershipTables& tables, Handle output_id,
                                    uint64_t cutoff_order, const HandleSet& kept_ids,
                                    U64Set kept_region_ids);

struct FillRebind {
  size_t fill_index = 0;
  Handle owner_id = 0;
  std::optional<size_t> link_index;  // the active link record whose id is owner_id
};

struct RegionRebind {
  size_t region_index = 0;
  Handle owner_id = 0;
};

struct RetirementPlan {
  std::vector<size_t> invocations;   // journal rows, in order of retirement
  std::vector<size_t> links;         // ascending
  std::vector<size_t> edges;         // ascending
  std::vector<size_t> fills;         // ascending
  std::vector<size_t> regions;       // ascending
  std::vector<FillRebind> fill_rebinds;      // ascending fill position
  std::vector<RegionRebind> region_rebinds;  // by fill, then region position
};

// `extra_output_ids`: further outputs to retire, in the order given (the
// caller passes those in neither live_ids nor output_ids).
RetirementPlan plan_retirement(const OwnershipTables& tables, Handle output_id,
                               uint64_t cutoff_order, const HandleSet& kept_ids,
                               const ExpandedSets& expanded,
                               std::vector<Handle> extra_output_ids);

}  // namespace nv::ownership

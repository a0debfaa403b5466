"""A plain-Python model of Journal.retire_output, used as the oracle of the
randomised agreement test.

It works on Python values directly: relationship IDs stay strings (equal
strings are the same relationship), record numbers stay ints.  The model is
written from the rules of retirement, not from the native code: index the
entries, widen the keep sets by closure, walk the outputs, render IDs and
regions depth first, then sweep links, edges, fills and regions.
"""
from collections import defaultdict


class ModelError(Exception):
    """What the native call is expected to raise: (type, message)."""

    def __init__(self, kind, message):
        super().__init__(kind, message)
        self.kind = kind
        self.message = message


def closure(seed, link_by_id, inv_by_render, inv, edge_children):
    result = set(seed)
    stack = list(seed)
    while stack:
        x = stack.pop()
        neighbours = []
        if x in link_by_id:
            neighbours.append(link_by_id[x])
        for p in inv_by_render.get(x, ()):
            neighbours.append(inv[p]["owner"])
            neighbours.extend(inv[p]["selectors"])
        neighbours.extend(edge_children.get(x, ()))
        for n in neighbours:
            if n not in result:
                result.add(n)
                stack.append(n)
    return result


def plan(rows, links, edges, fills, regions, inputs, journal_active, captured_state):
    """The retirement plan: dict of the seven lists, plus the sets the caller needs."""
    output_id, cutoff, extra_requested, kept_ids, kept_region_ids = inputs
    inv = [
        {
            "id": f[0],
            "order": f[1],
            "owner": f[2],
            "render": f[9],
            "region": f[10],
            "selectors": list(f[12]),
        }
        for f in rows
    ]
    link_e = [{"order": l[0], "id": l[1], "link_id": l[5], "active": bool(l[7] == journal_active)} for l in links]
    edge_e = [{"order": e[0], "inv": e[1], "child": e[2], "parent": e[3]} for e in edges]
    fill_e = [{"id": f[0], "order": f[1], "owner": f[5], "outlet": f[9]} for f in fills]
    region_e = [
        {
            "id": r[0],
            "order": r[1],
            "fill": r[2],
            "outlet": r[3],
            "parent": r[7],
            "captured": bool(r[10] == captured_state),
        }
        for r in regions
    ]

    seen = set()
    for e in inv:
        if e["id"] in seen:
            raise ModelError(ValueError, "duplicate invocation ID")
        seen.add(e["id"])
    seen = set()
    for f in fill_e:
        if f["id"] in seen:
            raise ModelError(ValueError, "duplicate fill ID")
        seen.add(f["id"])
    region_pos = {}
    for p, r in enumerate(region_e):
        if r["id"] in region_pos:
            raise ModelError(ValueError, "duplicate region ID")
        region_pos[r["id"]] = p

    link_by_id = {}
    for l in link_e:
        if l["link_id"] is not None:
            link_by_id[l["id"]] = l["link_id"]
    inv_by_owner, inv_by_render, inv_by_region = defaultdict(list), defaultdict(list), defaultdict(list)
    for p, e in enumerate(inv):
        inv_by_owner[e["owner"]].append(p)
        if e["render"] is not None:
            inv_by_render[e["render"]].append(p)
        if e["region"] is not None:
            inv_by_region[e["region"]].append(p)
    edge_children = defaultdict(list)
    for e in edge_e:
        edge_children[e["parent"]].append(e["child"])
    regions_by_outlet, regions_by_parent, regions_by_fill = defaultdict(list), defaultdict(list), defaultdict(list)
    for p, r in enumerate(region_e):
        regions_by_fill[r["fill"]].append(p)
        if r["outlet"] is not None:
            regions_by_outlet[r["outlet"]].append(p)
        if r["parent"] is not None:
            regions_by_parent[r["parent"]].append(p)

    # Widen the keep sets.
    kept_regions = set(kept_region_ids)
    seed = set(kept_ids)
    for rid in kept_regions:
        if rid in region_pos:
            r = region_e[region_pos[rid]]
            if r["order"] <= cutoff and r["outlet"] is not None:
                seed.add(r["outlet"])
    live = closure(seed, link_by_id, inv_by_render, inv, edge_children)
    for x in live:
        for p in inv_by_render.get(x, ()):
            if inv[p]["order"] <= cutoff and inv[p]["region"] is not None:
                kept_regions.add(inv[p]["region"])
    if region_e:
        stack = list(kept_regions)
        while stack:
            top = stack[-1]
            if top in region_pos:
                parent = region_e[region_pos[top]]["parent"]
                if parent is not None and parent not in kept_regions:
                    kept_regions.add(parent)
                    stack[-1] = parent
                    continue
            stack.pop()
    owned = closure({output_id}, link_by_id, inv_by_render, inv, edge_children)

    candidates = extra_requested.copy().difference(set(live)).difference(set(owned))
    extra = list(candidates)

    # Phase 1: the worklist.
    out = {k: [] for k in ("invocations", "links", "edges", "fills", "regions", "fill_rebinds", "region_rebinds")}
    retired_outputs = set(extra)
    retired_inv, retired_regions, retired_fills = set(), set(), set()
    output_stack = [output_id] + extra
    render_stack = list(extra)
    region_stack = []
    seen_out, seen_render, seen_region = set(), set(), set()

    def consider_region(p):
        r = region_e[p]
        if r["id"] in kept_regions or r["order"] > cutoff:
            return
        if r["id"] not in retired_regions:
            retired_regions.add(r["id"])
            region_stack.append(r["id"])

    def retire_invocation(p):
        e = inv[p]
        if e["order"] > cutoff:
            return
        if e["render"] is None:
            if e["id"] not in retired_inv:
                retired_inv.add(e["id"])
                out["invocations"].append(p)
            return
        if e["render"] in live:
            return
        if e["id"] in retired_inv:
            return
        retired_inv.add(e["id"])
        out["invocations"].append(p)
        if e["render"] not in retired_outputs:
            retired_outputs.add(e["render"])
            output_stack.append(e["render"])
            render_stack.append(e["render"])

    while output_stack or render_stack or region_stack:
        while output_stack:
            x = output_stack.pop()
            if x in seen_out:
                continue
            seen_out.add(x)
            for p in regions_by_outlet.get(x, ()):
                consider_region(p)
            for p in inv_by_owner.get(x, ()):
                retire_invocation(p)
        while render_stack:
            y = render_stack.pop()
            if y in seen_render:
                continue
            seen_render.add(y)
            for p in inv_by_render.get(y, ()):
                retire_invocation(p)
        while region_stack:
            z = region_stack.pop()
            if z in seen_region:
                continue
            seen_region.add(z)
            for p in regions_by_parent.get(z, ()):
                consider_region(p)
            for p in inv_by_region.get(z, ()):
                retire_invocation(p)

    active_link = {}
    for j, l in enumerate(link_e):
        if l["order"] <= cutoff and l["id"] in retired_outputs:
            out["links"].append(j)
        elif l["active"]:
            active_link[l["id"]] = j

    for k, e in enumerate(edge_e):
        if e["order"] <= cutoff and (e["inv"] in retired_inv or e["parent"] in retired_outputs):
            out["edges"].append(k)

    for i, f in enumerate(fill_e):
        if f["order"] > cutoff:
            continue
        rs = regions_by_fill.get(f["id"], [])
        newer = [p for p in rs if region_e[p]["order"] > cutoff and region_e[p]["captured"]]
        if newer:
            if f["outlet"] is not None and f["outlet"] in active_link:
                owner = f["outlet"]
            else:
                owner = output_id
                for p in newer:
                    o = region_e[p]["outlet"]
                    if o is not None and o in active_link:
                        owner = o
                        break
            out["fill_rebinds"].append((i, owner, active_link.get(owner)))
            for p in newer:
                o = region_e[p]["outlet"]
                if not (o is not None and o in active_link):
                    out["region_rebinds"].append((p, owner))
            continue
        if any(region_e[p]["id"] in kept_regions for p in rs):
            continue
        if not rs and f["outlet"] is not None and f["outlet"] in kept_ids:
            continue
        if (
            (f["owner"] is not None and (f["owner"] == output_id or f["owner"] in retired_outputs))
            or (f["outlet"] is not None and f["outlet"] in retired_outputs)
        ):
            out["fills"].append(i)
            retired_fills.add(f["id"])

    for p, r in enumerate(region_e):
        if r["order"] <= cutoff and (r["id"] in retired_regions or r["fill"] in retired_fills):
            out["regions"].append(p)
    return out, inv


def apply(rows, queues, links, edges, fills, regions, inputs, order, states, journal_active):
    """Expected effects of retire_output on copies of the data.

    rows: list of 14-field lists; queues: list of 6-item lists (the queue
    records); tables: lists of lists.  Returns the expected result tuple and
    changes the lists in place.
    """
    p, inv = plan(rows, links, edges, fills, regions, inputs, journal_active, states[0])
    by_id = {}
    ids = set()
    for r in p["invocations"]:
        ids.add(inv[r]["id"])
        by_id[inv[r]["id"]] = r
    current = order
    for iid in ids:
        r = by_id[iid]
        rows[r][13] = states[1]
        if queues[r][5] == states[3]:
            continue
        current = current + 1
        queues[r][4] = current
        queues[r][5] = states[2]
    for r in p["links"]:
        links[r][7] = states[1]
    for r in p["edges"]:
        edges[r][4] = states[1]
    result_list = []
    for fill_index, owner, link_index in p["fill_rebinds"]:
        f = fills[fill_index]
        result_list.append((owner, f[3], f[0]))
        f[9] = owner
        f[10] = links[link_index][2] if link_index is not None else None
        f[12] = journal_active
    for region_index, owner in p["region_rebinds"]:
        r = regions[region_index]
        if r[7] is None:
            r[8] = owner
        r[3] = owner
    for r in p["fills"]:
        fills[r][12] = states[1]
    for r in p["regions"]:
        regions[r][10] = states[4]
    return (result_list, current, bool(p["region_rebinds"])), p

/*
 * Counts, for each Slot variable, how many placeables of it a pattern is sure to show whichever
 * variants are taken, and reports a required one whose count is zero. check_required_slots walks
 * the candidate graph from its root, references before the keys that use them, and has SlotWalk
 * count one pattern at a time. Each result, counts or error, is stored in its graph node, where
 * SlotWalk finds it for message references and later calls find it again.
 */
#include "i18n/compile/slots.h"

#include <algorithm>
#include <set>

#include "i18n/catalog/catalog_ranges.h"

namespace nv::i18n::compile {

namespace {

// A key's Slot counts depend on its own pattern and the counts of the keys
// it references.  Once the reference checks hold, every variable of a
// reached pattern has the same type in the output's table as in the key's
// own, so each key's counts are computed once, with its own types.

struct SlotWalk {
  const LocaleGraph& g;
  const TypeMap& types;
  const LoadedCatalog& cat;
  const OutputKey& key;
  bool is_slot(const fluent::InlineExpression& e) const {
    auto* v = std::get_if<fluent::VariableReference>(&e.value);
    if (!v) return false;
    auto it = types.find(std::string(v->id.name.view()));
    // A variable with no entry in the types is treated as no Slot; this walk does not report it.
    return it != types.end() && it->second == "Slot";
  }
  // If the source range could not be found, that error is returned in place of the Slot
  // diagnostic.
  Diag at(const char* code, const char* message, Result<ByteSpan, Diag> span) const {
    if (!span) return std::move(span).error();
    return placed(code, message, cat, span.value(), key.message_id);
  }
  static void add(SlotCounts& into, const SlotCounts& more) {
    for (const auto& [n, c] : more) into[n] += c;
  }
  // All elements of a pattern are shown together, so their counts add up. The first error in
  // source order ends the count.
  SlotResult pattern(const Pattern& p) const {
    SlotCounts total;
    for (const auto& el : p.elements) {
      auto* pl = std::get_if<fluent::Placeable>(&el);
      if (!pl) continue;
      auto r = expression(*pl->expression);
      if (!r) return r;
      add(total, r.value());
    }
    return total;
  }
  SlotResult expression(const fluent::Expression& e) const {
    if (auto* s = std::get_if<fluent::SelectExpression>(&e.value)) {
      if (is_slot(s->selector))
        return Err{at("I18N_SLOT_SELECTOR", "Slot values cannot be selectors",
                      expression_source_range(s->selector, cat.spec.source))};
      std::vector<SlotCounts> per;
      for (const auto& v : s->variants) {
        auto r = pattern(v.value);
        if (!r) return r;
        per.push_back(std::move(r).value());
      }
      SlotCounts out;
      if (per.empty()) return out;
      std::set<std::string> names;
      for (const auto& m : per)
        for (const auto& [n, c] : m) names.insert(n);
      // Only one variant is shown, so a name counts for the least that any variant gives it, and a
      // variant without it gives 0. Variants with icon 1, link 2 and with icon 1 alone yield icon
      // 1, link 0.
      for (const auto& n : names) {
        uint64_t least = UINT64_MAX;
        for (const auto& m : per) {
          auto it = m.find(n);
          least = std::min<uint64_t>(least, it == m.end() ? 0 : it->second);
        }
        out[n] = least;
      }
      return out;
    }
    return inline_expr(std::get<fluent::InlineExpression>(e.value));
  }
  SlotResult inline_expr(const fluent::InlineExpression& e) const {
    switch (e.kind()) {
      case fluent::InlineKind::FunctionReference: {
        const auto& f = std::get<fluent::FunctionReference>(e.value);
        for (const auto& a : f.arguments.positional)
          if (is_slot(a))
            return Err{at("I18N_SLOT_FUNCTION", "Slot values cannot be passed to authored Fluent functions",
                          expression_source_range(a, cat.spec.source))};
        for (const auto& a : f.arguments.named)
          if (is_slot(a.value))
            return Err{at("I18N_SLOT_FUNCTION", "Slot values cannot be passed to authored Fluent functions",
                          expression_source_range(a.value, cat.spec.source))};
        return SlotCounts{};
      }
      case fluent::InlineKind::MessageReference: {
        // The referenced message must have been counted before this pattern, so a missing result
        // is a broken invariant and not an authoring error.
        auto it = g.key_nodes.find(key_view(std::get<fluent::MessageReference>(e.value)));
        if (it == g.key_nodes.end() || !g.nodes[it->second].slots())
          throw CatalogInvariantError("slot count of a reference is missing");
        // A stored error is passed on as well, so a misplaced Slot in a referenced message reaches
        // the root's result.
        return *g.nodes[it->second].slots();
      }
      case fluent::InlineKind::VariableReference:
        if (is_slot(e)) return SlotCounts{{std::string(std::get<fluent::VariableReference>(e.value).id.name.view()), 1}};
        return SlotCounts{};
      case fluent::InlineKind::Placeable: {
        const auto& inner = *std::get<fluent::Placeable>(e.value).expression;
        auto r = expression(inner);
        if (!r) return r;
        // Entries with a count of 0 are skipped, since a select keeps names that some variant
        // lacks.
        for (const auto& [n, c] : r.value())
          if (c != 0)
            return Err{at("I18N_SLOT_NESTED", "Slot values must be direct standalone placeables",
                          select_source_range(inner, cat.spec.source))};
        return SlotCounts{};
      }
      default:
        return SlotCounts{};
    }
  }
};

}  // namespace

std::optional<Diag> check_required_slots(const CompileContext& ctx, const OutputKey& out, const Candidates& cand,
                                         const TypeMap& types) {
  std::vector<std::string> required;
  for (const auto& [n, t] : types)
    if (t == "Slot") required.push_back(n);
  if (required.empty()) return std::nullopt;
  LocaleGraph& g = *cand.graph;
  // Post-order over the message references (a complete graph has no
  // cycles), so that a key's pattern finds the counts of every message it
  // references.
  struct Frame {
    uint32_t node;
    size_t next;
  };
  std::vector<Frame> stack;
  // The root already has a result if an earlier call on this graph counted it; the walk is then
  // skipped.
  if (!g.nodes[cand.root].slots()) stack.push_back(Frame{cand.root, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    const GraphNode& n = g.nodes[f.node];
    if (f.next < n.edges.size()) {
      const GraphNode& c = g.nodes[n.edges[f.next++]];
      // Terms are passed over because inline_expr adds no counts for a term reference. A counted
      // message is not walked twice.
      if (c.term || c.slots()) continue;
      if (c.state != GraphNode::State::Complete) throw CatalogInvariantError("slot walk left the graph");
      stack.push_back(Frame{n.edges[f.next - 1], 0});
      continue;
    }
    // The node number is copied out because the pop leaves f dangling.
    uint32_t v = f.node;
    stack.pop_back();
    GraphNode& k = g.nodes[v];
    if (!k.own_types) throw CatalogInvariantError("slot walk reached an unchecked key");
    SlotWalk w{g, *k.own_types, ctx.cat(k.catalog), k.key()};
    // An error is stored like any counts, which marks the key as done. The pattern is counted with
    // the key's own types and catalog, so ranges refer to the source it was written in.
    k.rare().slots = std::make_unique<SlotResult>(w.pattern(*k.pattern));
  }
  const GraphNode& root = g.nodes[cand.root];
  const SlotResult& r = *root.slots();
  if (!r) return r.error();
  for (const auto& n : required) {
    auto it = r.value().find(n);
    // Absent and 0 mean the same here, and more than one use is accepted. A pattern with $icon in
    // plain view and $link in one of two variants counts icon 1, link 0, so link is reported if it
    // is required.
    if (it == r.value().end() || it->second == 0)
      return diagnostic_at_definition("I18N_REQUIRED_SLOT_MISSING",
                                      "translation of " + out.text() + " omits required Slot $" + n +
                                          " on a reachable path",
                                      ctx.cat(root.catalog).spec, out.message_id);
  }
  return std::nullopt;
}

}  // namespace nv::i18n::compile

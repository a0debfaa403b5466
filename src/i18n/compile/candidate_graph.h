// Candidate graphs: for an output and an active locale, the locale whose
// translation serves it (the locale, its fallbacks, then the owner's
// source locale), with every definition that translation reaches, each
// checked against the declared parameters; and the check of the graph's
// public references against the output's declared types.
//
// One reference graph per locale, shared by every output whose candidates
// are looked up in that locale.  A key's node is its best definition in
// the locale (any package); a term's node lives in the catalog of the
// pattern that references it.  The walk from an output is a depth-first
// walk that stops at the first failure; its outcome from a node that lies
// on no cycle does not depend on where the walk came from (a finished node
// reaches no failure and no cycle, and no node on the path above can be
// reached again), so such outcomes are kept: a finished node is complete,
// and a node left by an incomplete locale keeps that failure.  A node on a
// cycle keeps such a failure too, used only when no node of its component
// is on the path (see GraphNode::entry_failure).  Every output's walk then
// costs only its own new nodes, and the whole compile stays linear in the
// project.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "i18n/compile/compile_context.h"
#include "i18n/compile/interfaces.h"
#include "i18n/compile/internal_ids.h"

namespace nv::i18n::compile {

// Slot parameter name to the times a pattern places it.
using SlotCounts = std::map<std::string, uint64_t>;
using SlotResult = Result<SlotCounts, Diag>;

struct BundleEntries;  // i18n/compile/bundles.h

// The fields a walk reads sit together in a small node; what few nodes
// need (failures, Slot counts) is behind one pointer, and internal ids are
// kept by the graph, beside the nodes.
struct GraphNodeRare {
  std::shared_ptr<const Diag> incomplete;
  std::shared_ptr<const Diag> entry_failure;
  std::unique_ptr<SlotResult> slots;  // once counted (only outputs with Slot parameters)
};

struct GraphNode {
  // The node's key or term, owned by the graph's node maps (whose
  // elements never move).
  union {
    const OutputKey* key_ = nullptr;  // key nodes
    const TermNode* tnode_;           // term nodes
  };
  const OutputKey& key() const { return *key_; }
  const TermNode& tnode() const { return *tnode_; }
  const Pattern* pattern = nullptr;
  std::vector<uint32_t> edges;  // message references, then term references, in pattern order
  const TypeMap* own_types = nullptr;
  // The declared types of every key the node reaches, itself included
  // (null when none); `reach_conflict`: one name with two types there.
  std::shared_ptr<const TypeMap> reach;
  std::unique_ptr<GraphNodeRare> rare_;
  uint32_t catalog = 0;  // the selected definition (key), the referencing catalog (term)
  // Once cycles are known: the node's strongly connected component (see
  // `entry_failure`).
  uint32_t component = UINT32_MAX;
  uint32_t mark = 0;
  enum class State : uint8_t { Fresh, Complete, Incomplete } state = State::Fresh;
  bool term = false;
  bool missing = false;
  bool expanded = false;
  bool on_path = false;
  bool on_cycle = false;
  bool emitted = false;
  bool reach_conflict = false;

  GraphNodeRare& rare() {
    if (!rare_) rare_ = std::make_unique<GraphNodeRare>();
    return *rare_;
  }
  // The failure of an incomplete node.
  const std::shared_ptr<const Diag>& incomplete() const { return rare_ ? rare_->incomplete : kNoDiag; }
  // For a node on a cycle that lay on a walk stopped by a missing
  // translation, that failure.  The walk from the node met no node of the
  // path above it (it would have stopped on a cycle), so a walk that
  // reaches the node with none of its component on the path (as the root,
  // or from outside the component, whose path the node cannot reach) takes
  // the same steps to the same failure.
  const std::shared_ptr<const Diag>& entry_failure() const { return rare_ ? rare_->entry_failure : kNoDiag; }
  const SlotResult* slots() const { return rare_ ? rare_->slots.get() : nullptr; }

 private:
  static inline const std::shared_ptr<const Diag> kNoDiag;
};

// One step of a candidate walk (see candidate_closure).
struct ClosureFrame {
  uint32_t node;
  size_t next;
  const std::string* referrer;
};

struct LocaleGraph {
  std::string locale;
  std::vector<GraphNode> nodes;
  // Every key the locale defines has its node from the start (its best
  // definition in any package); a key it lacks gets a missing node when
  // first referenced.
  std::unordered_map<OutputKey, uint32_t, OutputKeyHash, OutputKeyEqual> key_nodes;
  std::map<TermNode, uint32_t> term_nodes;
  size_t defined_keys = 0;
  bool cycles_known = false;
  uint32_t stamp = 0;
  std::vector<uint32_t> walk;          // the stack of `reachable`, reused
  std::vector<ClosureFrame> closure;   // the stack of `candidate_closure`, reused
  BundleEntries* bundle = nullptr;  // the locale's bundle entries, once made
  std::vector<std::string> internal_ids;  // by node, filled by internal_id

  // The node of `k`, made missing when the locale lacks it (a view is
  // copied into the key maps only then).
  uint32_t key_node(const CompileContext&, const OutputKey& k);
  uint32_t key_node(const OutputKeyView& k);
  // The node of the definition of `k` in this locale, if any.
  GraphNode* defined(const OutputKeyView& k) {
    auto it = key_nodes.find(k);
    if (it == key_nodes.end() || nodes[it->second].missing) return nullptr;
    return &nodes[it->second];
  }
  // The internal id of key node `n`, made once.
  const std::string& internal_id(const CompileContext& ctx, const GraphNode& n) {
    size_t idx = static_cast<size_t>(&n - nodes.data());
    if (idx >= internal_ids.size()) internal_ids.resize(nodes.size());
    std::string& id = internal_ids[idx];
    if (id.empty()) id = output_internal_id(locale, n.key(), ctx.cat(n.catalog).spec);
    return id;
  }
  // The node of term `t`, made when first referenced (missing when its
  // catalog lacks the term).
  uint32_t term_node(const CompileContext& ctx, const TermNode& t);
  // Gives node `idx` its edges, once: message references in walk order,
  // then term references in walk order.
  void expand(const CompileContext& ctx, uint32_t idx);
};

// Each locale's candidate graph, made when first walked and kept for the
// length of the compile (its nodes point into the context's catalogs and
// the interface table's declared types, so the store goes before both).
class LocaleGraphs {
 public:
  LocaleGraph& of(const CompileContext& ctx, const std::string& locale);

 private:
  std::map<std::string, std::unique_ptr<LocaleGraph>> graphs_;
};

// The candidate of one output in one locale: the graph of the locale that
// serves it and the output's node there, complete.
struct Candidates {
  LocaleGraph* graph;
  uint32_t root;
};

// The locales whose graphs an output's candidates are looked up in: the
// locale, its fallbacks, then the owner's source locale.  Graphs are made
// when first walked.
struct LocaleChain {
  std::vector<std::string> locales;
  std::vector<LocaleGraph*> graphs;
};

LocaleChain locale_chain(const CompileContext& ctx, const std::string& locale, const std::string& source_locale);

// The first locale of `chain` whose translation of `key` is complete, or
// the first failure that is not a missing translation, or (when every
// locale misses one) the last locale's "I18N_CANDIDATE_INCOMPLETE".
// `types`: the key's declared parameter types, already known; the other
// keys' come from `interfaces`.
Result<Candidates, Diag> check_candidates(const CompileContext& ctx, SourceLookups& look, InterfaceTable& interfaces,
                                         LocaleGraphs& graphs, LocaleChain& chain, const OutputKey& key,
                                         const TypeMap* types);

// The first key of the graph, in key order, whose declared types the
// output's do not cover.
std::optional<Diag> check_reference_interfaces(const CompileContext& ctx, SourceLookups& look,
                                               InterfaceTable& interfaces, const OutputKey& o, const Candidates& cand,
                                               const TypeMap& types);

// Every node a complete node reaches; with `skip_emitted`, only those not
// yet written into the bundle (the emitted ones reach only emitted ones).
// `out` is cleared first (its storage is reused).
void reachable(LocaleGraph& g, uint32_t root, bool skip_emitted, std::vector<uint32_t>& out);

}  // namespace nv::i18n::compile

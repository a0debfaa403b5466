/*
 * Finds, for an output key, the first locale in a chain whose translation is complete, by walking
 * reference graphs whose nodes are message keys and private terms. `check_candidates` runs
 * `candidate_closure` in each locale's graph; the walk checks a node on entry, gives it its edges,
 * and merges the declared types on the way back with `finish_reach`. `reachable` and
 * `check_reference_interfaces` then work on nodes that walk completed. Nodes are addressed by
 * index because expanding one can grow `nodes`, so a node reference must not be used after
 * `expand`.
 */
#include "i18n/compile/candidate_graph.h"

#include <algorithm>
#include <unordered_set>

#include "i18n/compile/interfaces.h"
#include "i18n/compile/pattern_walk.h"

namespace nv::i18n::compile {

// The index is taken from `nodes.size()` before the push, so each new map entry must be followed
// at once by its node. Since `make_locale_graph` enters every defined key first, a key not found
// here is one the locale lacks.
uint32_t LocaleGraph::key_node(const CompileContext&, const OutputKey& k) {
  auto [it, fresh] = key_nodes.try_emplace(k, static_cast<uint32_t>(nodes.size()));
  if (fresh) {
    GraphNode n;
    n.key_ = &it->first;
    n.missing = true;
    nodes.push_back(std::move(n));
  }
  return it->second;
}

uint32_t LocaleGraph::key_node(const OutputKeyView& k) {
  if (auto it = key_nodes.find(k); it != key_nodes.end()) return it->second;
  auto it = key_nodes.emplace(owned_key(k), static_cast<uint32_t>(nodes.size())).first;
  GraphNode n;
  n.key_ = &it->first;
  n.missing = true;
  nodes.push_back(std::move(n));
  return it->second;
}

uint32_t LocaleGraph::term_node(const CompileContext& ctx, const TermNode& t) {
  if (auto it = term_nodes.find(t); it != term_nodes.end()) return it->second;
  GraphNode n;
  n.term = true;
  n.catalog = static_cast<uint32_t>(t.first);
  const LoadedCatalog& c = ctx.cat(t.first);
  // The term is looked up in the referencing catalog alone, so the same term in another catalog of
  // the locale does not help.
  auto d = c.parsed->terms.find(t.second);
  if (d == c.parsed->terms.end())
    n.missing = true;
  else
    n.pattern = &d->second.value;
  uint32_t idx = static_cast<uint32_t>(nodes.size());
  nodes.push_back(std::move(n));
  // The pointer is set last, through the index, because `n` was moved into the vector and the map
  // entry it must point to exists only now.
  nodes[idx].tnode_ = &term_nodes.emplace(t, idx).first->first;
  return idx;
}

void LocaleGraph::expand(const CompileContext& ctx, uint32_t idx) {
  if (nodes[idx].expanded) return;
  nodes[idx].expanded = true;
  // A missing node has a null pattern, so it must leave here, before the pattern is dereferenced.
  if (nodes[idx].missing) return;
  // Message references in walk order, then term references in walk order.
  const Pattern& p = *nodes[idx].pattern;
  // Copied out, like the local `edges`, because `key_node` and `term_node` may reallocate `nodes`
  // during the walks. The pattern itself belongs to the catalog and stays put.
  size_t catalog = nodes[idx].catalog;
  std::vector<uint32_t> edges;
  bool any_term = false;
  walk_pattern(p, [&](const fluent::InlineExpression& e) {
    if (auto* m = std::get_if<fluent::MessageReference>(&e.value))
      edges.push_back(key_node(key_view(*m)));
    else if (e.kind() == fluent::InlineKind::TermReference)
      any_term = true;
  });
  // A second walk puts the terms after the messages: a pattern with -brand, then hello, gets the
  // edges hello, -brand. A target referenced twice gets two edges.
  if (any_term)
    walk_pattern(p, [&](const fluent::InlineExpression& e) {
      if (auto* t = std::get_if<fluent::TermReference>(&e.value))
        edges.push_back(term_node(ctx, TermNode{catalog, std::string(t->id.name.view())}));
    });
  nodes[idx].edges = std::move(edges);  // `nodes` may have grown
}

namespace {

void find_variable_span(const Pattern& p, std::string_view name, std::optional<ByteSpan>& found) {
  walk_pattern(p, [&](const fluent::InlineExpression& e) {
    // The walk goes on after a match, so this test keeps the first span from being overwritten by
    // a later use.
    if (found) return;
    if (auto* v = std::get_if<fluent::VariableReference>(&e.value))
      if (v->id.name.view() == name) found = ByteSpan{v->id.name.start, v->id.name.end};
  });
}

LocaleGraph make_locale_graph(const CompileContext& ctx, const std::string& locale) {
  LocaleGraph g;
  g.locale = locale;
  const std::vector<size_t>& catalogs = ctx.catalogs_in(locale);
  // An upper estimate: a message counts one even without a value, and a key defined in several
  // catalogs counts each time. With 80 keys the nodes reserve 80 + 10 + 16 = 106 places, leaving
  // some room for terms and missing keys.
  size_t keys = 0;
  for (size_t i : catalogs)
    for (const auto& [id, m] : ctx.res.catalogs[i].parsed->messages) keys += 1 + m.attributes.size();
  g.nodes.reserve(keys + keys / 8 + 16);
  g.key_nodes.reserve(keys);
  for (size_t i : catalogs) {
    const LoadedCatalog& c = ctx.res.catalogs[i];
    auto offer = [&](OutputKey k, const Pattern* p) {
      auto [it, fresh] = g.key_nodes.try_emplace(std::move(k), static_cast<uint32_t>(g.nodes.size()));
      if (fresh) {
        GraphNode n;
        n.key_ = &it->first;
        n.catalog = static_cast<uint32_t>(i);
        n.pattern = p;
        g.nodes.push_back(std::move(n));
        return;
      }
      GraphNode& n = g.nodes[it->second];
      // Another catalog's definition takes over unless the held one ranks above it, so on a tie
      // the later catalog wins. Swapping catalog and pattern in place is enough because no node
      // has edges yet.
      if (n.catalog != i && !ranks_above(ctx.res.catalogs[n.catalog].spec, c.spec)) {
        n.catalog = static_cast<uint32_t>(i);
        n.pattern = p;
      }
    };
    // The first attribute of a name is the one a key finds: a repeated
    // name finds the node that the first one made or kept, in this same
    // catalog, and leaves it as it is.
    for (const auto& [id, m] : c.parsed->messages) {
      // A message without a value gets no node for its bare key, so a reference to that key later
      // makes a missing node.
      if (m.value) offer(OutputKey{id, std::nullopt}, &*m.value);
      for (const auto& a : m.attributes) offer(OutputKey{id, std::string(a.id.name.view())}, &a.value);
    }
  }
  // Nodes below this index are the defined keys; terms and missing keys are appended after them.
  // `find_cycles` takes its roots from this range.
  g.defined_keys = g.nodes.size();
  return g;
}

// Marks the nodes that lie on a cycle (Tarjan's components on a heap
// stack), over every node the locale's definitions reach.
void find_cycles(const CompileContext& ctx, LocaleGraph& g) {
  if (g.cycles_known) return;
  g.cycles_known = true;
  std::vector<uint32_t> roots;
  for (uint32_t i = 0; i < g.defined_keys; ++i) roots.push_back(i);
  constexpr uint32_t kUnseen = UINT32_MAX;
  std::vector<uint32_t> index, low;
  std::vector<char> on_stack;
  std::vector<uint32_t> comp;
  struct Frame {
    uint32_t node;
    size_t next;
  };
  std::vector<Frame> stack;
  uint32_t counter = 0;
  uint32_t components = 0;
  // Expanding a node can append others, so the side tables are stretched to match `nodes`; entries
  // already filled keep their values.
  auto grow = [&] {
    index.resize(g.nodes.size(), kUnseen);
    low.resize(g.nodes.size(), 0);
    on_stack.resize(g.nodes.size(), 0);
  };
  auto visit = [&](uint32_t v) {
    // Expansion comes before `grow`, so that the nodes it adds have entries in the tables before
    // their indexes are read.
    g.expand(ctx, v);
    grow();
    index[v] = low[v] = counter++;
    comp.push_back(v);
    on_stack[v] = 1;
    stack.push_back(Frame{v, 0});
  };
  for (uint32_t r : roots) {
    grow();
    if (index[r] != kUnseen) continue;
    visit(r);
    while (!stack.empty()) {
      Frame& f = stack.back();
      uint32_t v = f.node;
      if (f.next < g.nodes[v].edges.size()) {
        uint32_t w = g.nodes[v].edges[f.next++];
        // A node that references itself forms a component of one, which the size test below would
        // not count as a cycle.
        if (w == v) g.nodes[v].on_cycle = true;
        grow();
        if (index[w] == kUnseen) {
          visit(w);
        } else if (on_stack[w]) {
          // A target already off the component stack belongs to a finished component; using its
          // index would wrongly join the two.
          low[v] = std::min(low[v], index[w]);
        }
        continue;
      }
      stack.pop_back();
      if (!stack.empty()) low[stack.back().node] = std::min(low[stack.back().node], low[v]);
      // Equality means `v` was the first node seen of its component, which is `v` and all above it
      // in `comp`. For a -> b -> a with indexes 0 and 1, b ends with low 0 and is passed over; a
      // has low 0 and index 0, so both are taken together, size 2, a cycle.
      if (low[v] != index[v]) continue;
      size_t from = comp.size();
      while (true) {
        --from;
        if (comp[from] == v) break;
      }
      bool cyclic = comp.size() - from > 1;
      uint32_t id = components++;
      for (size_t i = from; i < comp.size(); ++i) {
        on_stack[comp[i]] = 0;
        g.nodes[comp[i]].component = id;
        if (cyclic) g.nodes[comp[i]].on_cycle = true;
      }
      comp.resize(from);
    }
  }
}

// The checks made on entering a node; `referrer` is the message whose
// pattern started the current run of term references.
std::optional<Diag> enter_checks(const CompileContext& ctx, SourceLookups& look, InterfaceTable& interfaces,
                                 LocaleGraph& g, GraphNode& n, const std::string& referrer,
                                 const TypeMap* known_types) {
  // A term returns before `own_types` is set, so it adds no declared types of its own. A missing
  // term lets the next locale be tried, while a term with variables ends the whole search.
  if (n.term) {
    const LoadedCatalog& c = ctx.cat(n.catalog);
    if (n.missing)
      return simple("I18N_CANDIDATE_INCOMPLETE",
                    "locale " + g.locale + " layer " + c.spec.layer + " is missing private term -" + n.tnode().second);
    if (!collect_pattern_variables(*n.pattern).empty())
      return diagnostic_at_definition(
          "I18N_UNSUPPORTED_TERM_VARIABLE",
          "private term -" + n.tnode().second + " uses variables; parameterized private terms are not supported yet",
          c.spec, referrer);
    return std::nullopt;
  }
  if (n.missing) return simple("I18N_CANDIDATE_INCOMPLETE", "locale " + g.locale + " is missing " + n.key().text());
  const LoadedCatalog& c = ctx.cat(n.catalog);
  // Only the root comes with its types already known; the other keys are looked up by their own
  // declaration.
  if (!known_types) {
    auto types = interfaces.declared_parameter_types(ctx, look, n.key());
    if (!types) return std::move(types).error();
    known_types = types.value();
  }
  n.own_types = known_types;
  // The first undeclared name in name order, if any.
  struct {
    const TypeMap* types;
    bool any = false;
    std::string probe, first;
  } undeclared{known_types};
  visit_pattern_variables(*n.pattern, [p = &undeclared](std::string_view v) {
    p->probe.assign(v);
    // Keeping the smallest name makes the report independent of where the variables stand: with $b
    // then $a undeclared, `first` is b, then a.
    if (!p->types->count(p->probe) && (!p->any || p->probe < p->first)) {
      p->first = p->probe;
      p->any = true;
    }
  });
  if (undeclared.any) {
    const std::string& name = undeclared.first;
    std::optional<ByteSpan> span;
    find_variable_span(*n.pattern, name, span);
    // If the walk meets no use of the name, the diagnostic points at the key's definition instead.
    ByteSpan s = span ? *span : key_definition_span(look, c, n.key());
    return placed("I18N_TRANSLATION_VARIABLE_ADDED",
                  "translation of " + n.key().text() + " introduces undeclared variable $" + name, c, s,
                  n.key().message_id);
  }
  return std::nullopt;
}

// The declared types a finished node reaches: its own and its children's,
// sharing a child's table when nothing is added to it.
void finish_reach(LocaleGraph& g, uint32_t idx) {
  // The children must be complete already, which holds because the walk finishes a node after its
  // last edge. Nothing here adds nodes, so references into `nodes` stay valid.
  GraphNode& n = g.nodes[idx];
  const TypeMap* own = n.own_types && !n.own_types->empty() ? n.own_types : nullptr;
  std::shared_ptr<const TypeMap> base;
  bool conflict = false;
  for (uint32_t e : n.edges) {
    const GraphNode& c = g.nodes[e];
    conflict = conflict || c.reach_conflict;
    if (!base && c.reach) base = c.reach;
  }
  // True when `base` has every name of `m` with the same type. It dereferences `base`, so it is
  // called only while `reuse` holds, which requires a base.
  auto covered = [&](const TypeMap& m) {
    for (const auto& [name, type] : m) {
      auto it = base->find(name);
      if (it == base->end() || it->second != type) return false;
    }
    return true;
  };
  bool reuse = static_cast<bool>(base);
  if (reuse && own) reuse = covered(*own);
  for (uint32_t e : n.edges) {
    if (!reuse) break;
    const auto& r = g.nodes[e].reach;
    if (r && r != base) reuse = covered(*r);
  }
  if (reuse) {
    n.reach = std::move(base);
  } else if (own && !base) {
    // The node's own table alone: shared without a copy (the tables of
    // declared types outlive every graph of the compile).
    n.reach = std::shared_ptr<const TypeMap>(std::shared_ptr<const TypeMap>(), own);
  } else if (own || base) {
    auto m = std::make_shared<TypeMap>();
    auto add = [&](const TypeMap& from) {
      for (const auto& [name, type] : from) {
        auto [it, fresh] = m->emplace(name, type);
        // The first type added stays and a different one only raises the flag: own {n: A} with a
        // child's {n: B} gives {n: A} and a conflict. Readers must therefore test `reach_conflict`
        // before relying on `reach`.
        if (!fresh && it->second != type) conflict = true;
      }
    };
    if (own) add(*own);
    for (uint32_t e : n.edges)
      if (g.nodes[e].reach) add(*g.nodes[e].reach);
    n.reach = std::move(m);
  }
  n.reach_conflict = conflict;
}

// The walk of one output's candidates in one locale: the root's node when
// every node it reaches is complete, else the first failure.
Result<uint32_t, Diag> candidate_closure(const CompileContext& ctx, SourceLookups& look, InterfaceTable& interfaces,
                                         LocaleGraph& g, const OutputKey& root, const TypeMap* root_types) {
  using State = GraphNode::State;
  uint32_t r = g.key_node(ctx, root);
  if (g.nodes[r].state == State::Complete) return r;
  if (g.nodes[r].state == State::Incomplete) return Err{Diag(*g.nodes[r].incomplete())};
  // A root has no path above it, so a failure kept for a node on a cycle can be used here without
  // comparing components.
  if (const auto& f = g.nodes[r].entry_failure()) return Err{Diag(*f)};
  using Frame = ClosureFrame;
  std::vector<Frame>& stack = g.closure;
  // A failed walk leaves its frames behind, so the shared stack has to be emptied before use.
  stack.clear();
  auto leave = [&](Diag d, bool keep) -> Result<uint32_t, Diag> {
    if (keep) {
      // Cycles must be known before `on_cycle` is read below, and this also sets the components
      // compared when an entry failure is reused. It may move the nodes, so callers pass the
      // diagnostic as a copy.
      find_cycles(ctx, g);
      auto shared = std::make_shared<const Diag>(d);
      for (const auto& f : stack) {
        GraphNode& n = g.nodes[f.node];
        if (!n.on_cycle) {
          n.state = State::Incomplete;
          n.rare().incomplete = shared;
        } else {
          n.rare().entry_failure = shared;
        }
      }
    }
    // Marks left set would make a later walk report a cycle that is not there.
    for (const auto& f : stack) g.nodes[f.node].on_path = false;
    return Err{std::move(d)};
  };
  // Enters a fresh node; false with `failure` set when a check fails.
  std::optional<Diag> failure;
  auto enter = [&](uint32_t idx, const std::string& referrer, const TypeMap* known_types) {
    GraphNode& n = g.nodes[idx];
    failure = enter_checks(ctx, look, interfaces, g, n, referrer, known_types);
    if (failure) {
      // The failing node is not on the stack yet, so `leave` would miss it and its state is
      // recorded here. After other failures it stays fresh and is checked again by the next walk.
      if (failure->code == "I18N_CANDIDATE_INCOMPLETE") {
        n.state = State::Incomplete;
        n.rare().incomplete = std::make_shared<const Diag>(*failure);
      }
      return false;
    }
    g.expand(ctx, idx);
    g.nodes[idx].on_path = true;
    // Terms hand on the message that led to them; keys start a new run. The pointer is to a string
    // owned by the key map, so it survives growth of `nodes` and of the stack.
    const std::string* ref = g.nodes[idx].term ? &referrer : &g.nodes[idx].key().message_id;
    stack.push_back(Frame{idx, 0, ref});
    return true;
  };
  if (!enter(r, root.message_id, root_types)) {
    Diag d = std::move(*failure);
    return Err{std::move(d)};
  }
  while (!stack.empty()) {
    // Both references may dangle once `enter` has pushed a frame or grown `nodes`, so the loop
    // starts over right after it.
    Frame& f = stack.back();
    const GraphNode& n = g.nodes[f.node];
    if (f.next < n.edges.size()) {
      uint32_t c = n.edges[f.next++];
      const std::string* referrer = f.referrer;
      GraphNode& child = g.nodes[c];
      if (child.on_path) {
        std::string text = child.term ? "message/term reference cycle reaches -" + child.tnode().second
                                      : "public reference cycle reaches " + child.key().text();
        // Not kept, because the text depends on the starting point: in a -> b -> a, a walk from a
        // names a, and one from b names b.
        return leave(simple("I18N_REFERENCE_CYCLE", std::move(text)), false);
      }
      // A complete child is not walked again; its `reach` is ready for `finish_reach` of this
      // node.
      if (child.state == State::Complete) continue;
      if (child.state == State::Incomplete) return leave(Diag(*child.incomplete()), true);
      // Entering the child's component from outside it (the path's nodes
      // of one component are contiguous, so it holds none of the component
      // when its top does not).
      if (const auto& ef = child.entry_failure(); ef && n.component != child.component) return leave(Diag(*ef), true);
      if (!enter(c, child.term ? *referrer : child.key().message_id, nullptr)) {
        Diag d = std::move(*failure);
        bool keep = d.code == "I18N_CANDIDATE_INCOMPLETE";
        return leave(std::move(d), keep);
      }
      continue;
    }
    // The index is copied before the pop invalidates `f`. Every edge has led to a complete child
    // by now, as any other outcome has already left the walk.
    uint32_t done = f.node;
    stack.pop_back();
    g.nodes[done].on_path = false;
    g.nodes[done].state = State::Complete;
    finish_reach(g, done);
  }
  return r;
}

}  // namespace

// The graph sits behind a pointer, so the returned reference stays good when other locales are
// added; `LocaleChain` relies on this.
LocaleGraph& LocaleGraphs::of(const CompileContext& ctx, const std::string& locale) {
  auto& slot = graphs_[locale];
  if (!slot) slot = std::make_unique<LocaleGraph>(make_locale_graph(ctx, locale));
  return *slot;
}

void reachable(LocaleGraph& g, uint32_t root, bool skip_emitted, std::vector<uint32_t>& out) {
  out.clear();
  if (skip_emitted && g.nodes[root].emitted) return;
  // A new stamp makes all old marks stale without clearing them; `mark` starts at 0 and the first
  // stamp is 1.
  uint32_t stamp = ++g.stamp;
  std::vector<uint32_t>& stack = g.walk;
  stack.clear();
  stack.push_back(root);
  // Nodes are marked when pushed, so each is listed once. For a -> b, a -> c, b -> d, c -> d, the
  // output is a, c, d, b.
  g.nodes[root].mark = stamp;
  while (!stack.empty()) {
    uint32_t v = stack.back();
    stack.pop_back();
    out.push_back(v);
    for (uint32_t w : g.nodes[v].edges) {
      GraphNode& n = g.nodes[w];
      if ((skip_emitted && n.emitted) || n.mark == stamp) continue;
      n.mark = stamp;
      stack.push_back(w);
    }
  }
}

LocaleChain locale_chain(const CompileContext& ctx, const std::string& locale, const std::string& source_locale) {
  LocaleChain chain;
  // The locales taken, as views of the texts they were copied from.
  std::unordered_set<std::string_view> taken;
  // Repeats are dropped and the first place counts: de-AT with fallbacks de, en and source en
  // gives de-AT, de, en. The views refer to the arguments and the fallback list, since strings
  // inside `chain.locales` can move as it grows.
  auto take = [&](const std::string& l) {
    if (taken.insert(l).second) chain.locales.push_back(l);
  };
  take(locale);
  if (auto f = ctx.res.fallbacks.find(locale); f != ctx.res.fallbacks.end())
    for (const auto& l : f->second) take(l);
  take(source_locale);
  // Kept parallel to `locales`; `check_candidates` fills a slot on first use, so later keys with
  // the same chain skip the lookup.
  chain.graphs.assign(chain.locales.size(), nullptr);
  return chain;
}

Result<Candidates, Diag> check_candidates(const CompileContext& ctx, SourceLookups& look, InterfaceTable& interfaces,
                                         LocaleGraphs& graphs, LocaleChain& chain, const OutputKey& key,
                                         const TypeMap* types) {
  std::optional<Diag> remembered;
  for (size_t i = 0; i < chain.locales.size(); ++i) {
    if (!chain.graphs[i]) chain.graphs[i] = &graphs.of(ctx, chain.locales[i]);
    LocaleGraph& g = *chain.graphs[i];
    auto r = candidate_closure(ctx, look, interfaces, g, key, types);
    if (r) return Candidates{&g, r.value()};
    // Only a missing translation moves on to the next locale; any other failure ends the search,
    // even if a fallback would have been complete.
    if (r.error().code != "I18N_CANDIDATE_INCOMPLETE") return pass_error(std::move(r));
    remembered = std::move(r).error();
  }
  return pass_error(std::move(remembered));
}

// The types a node reaches settle most graphs at once; only a graph that
// fails is listed key by key.
std::optional<Diag> check_reference_interfaces(const CompileContext& ctx, SourceLookups& look,
                                               InterfaceTable& interfaces, const OutputKey& o, const Candidates& cand,
                                               const TypeMap& types) {
  LocaleGraph& g = *cand.graph;
  const GraphNode& root = g.nodes[cand.root];
  // A name with two types in the graph can match `types` for at most one of them, so a conflict
  // goes straight to the listing.
  if (!root.reach_conflict) {
    bool covered = true;
    if (root.reach)
      for (const auto& [name, type] : *root.reach) {
        auto it = types.find(name);
        if (it == types.end() || it->second != type) {
          covered = false;
          break;
        }
      }
    if (covered) return std::nullopt;
  }
  // Sorting by key makes the reported failure the same whatever order the references have in the
  // patterns.
  std::map<OutputKey, uint32_t> keys;
  std::vector<uint32_t> reached;
  // Emitted nodes are included, because being written for another output says nothing about this
  // output's types.
  reachable(g, cand.root, false, reached);
  for (uint32_t v : reached)
    if (!g.nodes[v].term) keys.emplace(g.nodes[v].key(), v);
  for (const auto& [k, v] : keys) {
    auto iface = interfaces.declared_parameter_types(ctx, look, k);
    if (!iface) return std::move(iface).error();
    const LoadedCatalog& c = ctx.cat(g.nodes[v].catalog);
    for (const auto& [name, type] : *iface.value()) {
      auto it = types.find(name);
      if (it == types.end())
        return diagnostic_at_definition("I18N_TRANSLATION_REFERENCE_ARGUMENT_ADDED",
                                        "translation graph for " + o.text() + " introduces $" + name +
                                            " through public reference " + k.text(),
                                        c.spec, k.message_id);
      if (it->second != type)
        return diagnostic_at_definition("I18N_TRANSLATION_REFERENCE_TYPE_CONFLICT",
                                        "translation graph for " + o.text() + " needs $" + name + " as " + type +
                                            ", but its source interface declares " + it->second,
                                        c.spec, k.message_id);
    }
  }
  return std::nullopt;
}

}  // namespace nv::i18n::compile

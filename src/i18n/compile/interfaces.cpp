/*
 * Finds the parameters of one public output by walking the references of its pattern depth first,
 * on an explicit stack instead of recursion. A message frame starts with the variables of its own
 * pattern; each frame then takes in the interfaces of the message outputs it references, and after
 * them those of the private terms. A finished frame has its declarations ordered, is stored in the
 * table's maps and is merged into the frame below it. Later requests, and other outputs that reach
 * the same node, read the stored result. The first failure ends the walk, leaving only finished
 * interfaces stored.
 */
#include "i18n/compile/interfaces.h"

#include <algorithm>
#include <set>

#include "i18n/compile/pattern_walk.h"

namespace nv::i18n::compile {

namespace {

// Repeated references stay in the list, so one child may be merged twice; order_declarations later
// drops the doubled records.
std::vector<OutputKey> pattern_message_keys(const Pattern& p) {
  std::vector<OutputKey> out;
  walk_pattern(p, [&](const fluent::InlineExpression& e) {
    if (auto* m = std::get_if<fluent::MessageReference>(&e.value)) {
      OutputKey k{std::string(m->id.name.view()), std::nullopt};
      if (m->attribute) k.attribute = std::string(m->attribute->name.view());
      out.push_back(std::move(k));
    }
  });
  return out;
}

std::vector<std::string> pattern_term_ids(const Pattern& p) {
  std::vector<std::string> out;
  walk_pattern(p, [&](const fluent::InlineExpression& e) {
    if (auto* t = std::get_if<fluent::TermReference>(&e.value)) out.emplace_back(t->id.name.view());
  });
  return out;
}

// Orders by path, start and end, then puts records without a description before those with one.
// Line, column and the annotated flag are not compared, so records that differ only there keep the
// order in which they were added.
bool declaration_less(const ParameterDeclarationMetadata& a, const ParameterDeclarationMetadata& b) {
  if (a.path != b.path) return a.path < b.path;
  if (a.start != b.start) return a.start < b.start;
  if (a.end != b.end) return a.end < b.end;
  if (a.description.has_value() != b.description.has_value()) return !a.description.has_value();
  return a.description && *a.description < *b.description;
}

// Merges one parameter as well as checking it: a new name takes md whole, a known one must have
// the same type name. On a conflict iface is left as it was, and the diagnostic points at blame_id
// in the blame catalog.
std::optional<Diag> check_transitive_types(ParameterInterface& iface, const std::string& name, ParameterMetadata md,
                                           const LoadedCatalog& blame, std::string_view blame_id) {
  auto it = iface.find(name);
  if (it == iface.end()) {
    iface.emplace(name, std::move(md));
    return std::nullopt;
  }
  if (it->second.type_name != md.type_name)
    return diagnostic_at_definition("I18N_TRANSITIVE_TYPE_CONFLICT",
                                    "$" + name + " is inherited as both " + it->second.type_name + " and " +
                                        md.type_name,
                                    blame.spec, blame_id);
  // The declarations are put in order once the interface is complete
  // (`order_declarations`): sorting after every merge would make an
  // output that references thousands of messages quadratic.
  ParameterMetadata& e = it->second;
  // Stays true once the pattern itself uses the variable, since inherited copies arrive with
  // direct cleared.
  e.direct = e.direct || md.direct;
  for (auto& d : md.declarations) e.declarations.push_back(std::move(d));
  return std::nullopt;
}

// Sorts each parameter's declarations (stably) and drops each one equal to
// the one before it.  Merged lists are only appended to until then: within
// one sort key the records keep the order in which they were added either
// way, and a record meets the same predecessor, so this gives the list
// that sorting after each merge would.
void order_declarations(ParameterInterface& iface) {
  for (auto& [name, md] : iface) {
    auto& d = md.declarations;
    if (d.size() < 2) continue;
    std::stable_sort(d.begin(), d.end(), declaration_less);
    d.erase(std::unique(d.begin(), d.end()), d.end());
  }
}

// A node whose references are still being visited. next runs over keys and then terms as one
// sequence: with 2 keys and 3 terms, 0 and 1 pick keys, 2 to 4 pick terms, and 5 means the frame
// is finished.
struct InterfaceFrame {
  bool term = false;
  OutputKey key;
  TermNode node;          // term frames
  size_t catalog = 0;     // owner source (key) or term catalog
  std::string blame_id;   // key id, or the message that started a term chain
  ParameterInterface iface;
  std::vector<OutputKey> keys;
  std::vector<std::string> terms;
  size_t next = 0;
};

Result<InterfaceFrame, Diag> key_interface_frame(const CompileContext& ctx, SourceLookups& look, const OutputKey& key) {
  InterfaceFrame f;
  f.key = key;
  f.blame_id = key.message_id;
  const fluent::Message* m = nullptr;
  auto o = resolve_output_owner_source(ctx, look, key, &m);
  NV_RETURN_IF_ERROR(o);
  f.catalog = o.value();
  const LoadedCatalog& c = ctx.cat(f.catalog);
  const Pattern* p = message_key_pattern(look, m, key);
  // The owner source was just resolved for this key, so a missing pattern is a broken invariant
  // and throws instead of becoming a diagnostic.
  if (!p || !m) throw CatalogInvariantError("owner source pattern is missing");
  const SourceLookups::MessageParams& params = look.params(*m, c.spec);
  if (!params.decls) return pass_error(params.decls);
  if (params.unused) return Err{*params.unused};
  const ParamDeclarations& declared = params.decls.value();
  for (const auto& name : pattern_variable_set(*p)) {
    ParameterMetadata md;
    md.direct = true;
    ParameterDeclarationMetadata rec;
    rec.path = c.spec.path;
    auto d = declared.find(name);
    if (d != declared.end()) {
      md.type_name = d->second.type_name;
      rec.start = d->second.start;
      rec.end = d->second.end;
      rec.description = d->second.description;
      rec.annotated = true;
    } else if (c.spec.missing_param_type == MissingParamType::Error) {
      return Err{diagnostic_at_definition("I18N_PARAM_MISSING",
                                          "message " + key.message_id + " uses $" + name +
                                              " without an @param declaration",
                                          c.spec, key.message_id)};
    } else {
      // Without a declaration the record points at the variable's first use in the message or,
      // when no span is found, at the message id.
      std::optional<ByteSpan> span = look.first_variable_span(*m, name);
      ByteSpan s = span ? *span : ByteSpan{m->id.name.start, m->id.name.end};
      md.type_name = "scalar";
      rec.start = s.start;
      rec.end = s.end;
    }
    SourceLineColumn lc = look.position(c.spec.source, rec.start);
    rec.line = lc.line;
    rec.column = lc.column;
    md.declarations.push_back(std::move(rec));
    f.iface.emplace(name, std::move(md));
  }
  f.keys = pattern_message_keys(*p);
  f.terms = pattern_term_ids(*p);
  return f;
}

// referrer is the message that began the term chain: if message a uses -b and -b uses -c, a
// failure at -c is still reported at a.
Result<InterfaceFrame, Diag> term_interface_frame(const CompileContext& ctx, size_t catalog, const std::string& id,
                                                 const std::string& referrer) {
  InterfaceFrame f;
  f.term = true;
  f.node = TermNode{catalog, id};
  f.catalog = catalog;
  f.blame_id = referrer;
  const LoadedCatalog& c = ctx.cat(catalog);
  auto t = c.parsed->terms.find(id);
  if (t == c.parsed->terms.end())
    return Err{diagnostic_at_definition("I18N_OWNER_SOURCE_OUTPUT_MISSING",
                                        "source message references missing private term -" + id, c.spec, referrer)};
  // Refusing variables here means that a term frame starts with an empty interface and gains
  // parameters only through what it references.
  if (!pattern_variable_set(t->second.value).empty())
    return Err{diagnostic_at_definition(
        "I18N_UNSUPPORTED_TERM_VARIABLE",
        "private term -" + id + " uses variables; parameterized private terms are not supported yet", c.spec,
        referrer)};
  f.keys = pattern_message_keys(t->second.value);
  f.terms = pattern_term_ids(t->second.value);
  return f;
}

TypeMap type_map(const ParameterInterface& iface) {
  TypeMap m;
  for (const auto& [n, md] : iface) m.emplace(n, md.type_name);
  return m;
}

}  // namespace

// The returned pointer stays valid as more outputs are asked for, because inserting into these
// maps does not move the elements already there.
Result<const ParameterInterface*, Diag> InterfaceTable::output_interface(const CompileContext& ctx, SourceLookups& look,
                                                                         const OutputKey& root) {
  if (auto it = interfaces_.find(root); it != interfaces_.end()) return &it->second;
  // Holds just the nodes on the stack, not all those visited. Two branches that reach the same
  // message are therefore no cycle, while a referencing b and b referencing a fails when a is met
  // again.
  std::set<OutputKey> keys_on_path;
  std::set<TermNode> terms_on_path;
  std::vector<InterfaceFrame> stack;
  auto r = key_interface_frame(ctx, look, root);
  NV_RETURN_IF_ERROR(r);
  keys_on_path.insert(root);
  stack.push_back(std::move(r).value());
  auto merge = [&](InterfaceFrame& into, const ParameterInterface& child) -> std::optional<Diag> {
    for (const auto& [name, md] : child) {
      ParameterMetadata copy = md;
      copy.direct = false;
      if (auto d = check_transitive_types(into.iface, name, std::move(copy), ctx.cat(into.catalog), into.blame_id))
        return d;
    }
    return std::nullopt;
  };
  while (true) {
    // Taken anew on each pass, since push_back may move the frames; each push below is followed by
    // continue, so the old reference is not used again.
    InterfaceFrame& f = stack.back();
    if (f.next < f.keys.size()) {
      OutputKey k = f.keys[f.next++];
      if (keys_on_path.count(k))
        return Err{simple("I18N_REFERENCE_CYCLE", "public reference cycle reaches " + k.text())};
      if (auto it = interfaces_.find(k); it != interfaces_.end()) {
        if (auto d = merge(f, it->second)) return pass_error(std::move(d));
        continue;
      }
      auto child = key_interface_frame(ctx, look, k);
      NV_RETURN_IF_ERROR(child);
      keys_on_path.insert(k);
      stack.push_back(std::move(child).value());
      continue;
    }
    if (f.next < f.keys.size() + f.terms.size()) {
      std::string t = f.terms[f.next++ - f.keys.size()];
      // A term is looked up in the catalog of the frame that references it, so the node pairs that
      // catalog with the id; the same id in another catalog is a different node.
      TermNode node{f.catalog, t};
      if (terms_on_path.count(node))
        return Err{simple("I18N_REFERENCE_CYCLE", "message/term reference cycle reaches -" + t)};
      if (auto it = term_interfaces_.find(node); it != term_interfaces_.end()) {
        if (auto d = merge(f, it->second)) return pass_error(std::move(d));
        continue;
      }
      auto child = term_interface_frame(ctx, f.catalog, t, f.blame_id);
      NV_RETURN_IF_ERROR(child);
      terms_on_path.insert(node);
      stack.push_back(std::move(child).value());
      continue;
    }
    InterfaceFrame done = std::move(stack.back());
    stack.pop_back();
    // Must come before storing, as parents and callers read the declarations from the stored
    // interface.
    order_declarations(done.iface);
    const ParameterInterface* stored;
    if (done.term) {
      terms_on_path.erase(done.node);
      stored = &term_interfaces_.insert_or_assign(done.node, std::move(done.iface)).first->second;
    } else {
      keys_on_path.erase(done.key);
      stored = &interfaces_.insert_or_assign(done.key, std::move(done.iface)).first->second;
    }
    if (stack.empty()) return stored;
    if (auto d = merge(stack.back(), *stored)) return pass_error(std::move(d));
  }
}

// Built from the interface on the first request. A failed interface stores no type map, so asking
// again repeats the walk.
Result<const TypeMap*, Diag> InterfaceTable::declared_parameter_types(const CompileContext& ctx, SourceLookups& look,
                                                                      const OutputKey& key) {
  if (auto it = type_maps_.find(key); it != type_maps_.end()) return &it->second;
  auto r = output_interface(ctx, look, key);
  NV_RETURN_IF_ERROR(r);
  return &type_maps_.emplace(key, type_map(*r.value())).first->second;
}

}  // namespace nv::i18n::compile

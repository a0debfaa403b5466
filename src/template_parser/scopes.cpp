// Variable scopes: the used variables of every node and template, and the
// check that no introduced name collides with a name in use.
//
// Names compare after NFKC normalisation.  The walks recurse into bodies;
// their depth is bounded by the element nesting limit of the driver.
#include <unordered_map>
#include <unordered_set>

#include "base/nfkc.h"
#include "template_parser/names.h"
#include "template_parser/parser_internal.h"

namespace nv::tpl {
namespace {

// The cast matters where char is signed: bytes from 0x80 up would be negative there and pass as
// ASCII.
bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Whether the set holds the normalised form of `name` (ASCII names are their
// own form, so most lookups copy nothing).
bool has_name(const NameSet& set, std::string_view name) {
  // The set must already hold NFKC forms, as normalised() builds it; the full-width letter U+FF41
  // is then found as "a". The test for an empty set spares the normalisation where nothing was
  // introduced.
  if (set.empty()) return false;
  if (is_ascii(name)) return set.find(name) != set.end();
  return set.find(nfkc(name)) != set.end();
}

// The values of these attributes count as outside the node's own scope: a name used there is kept
// as a use even when the node introduces the same name.
bool is_control_attribute(std::string_view key) {
  return key == "n-if" || key == "n-elif" || key == "n-else" || key == "n-for" || key == "n-empty";
}

// A node whose other attributes are evaluated inside its own loop.
bool repeats_attributes(const Node& node, const std::vector<Token>& introduced) {
  // An element with an n-for attribute that introduces x qualifies, so an x in its class attribute
  // means the loop variable. The n-for and n-fill tags themselves do not qualify, nor does a node
  // that introduces nothing.
  const TokenText& name = node.name();
  if (name == "n-for" || name == "n-fill" || introduced.empty()) return false;
  for (const HtmlAttr& a : node.start_tag().attrs)
    if (a.key.content == "n-for") return true;
  return false;
}

const std::vector<Token>& introduced_of(const Node& n) {
  if (const NodeWithBody* b = n.with_body()) return b->introduced_variables;
  return n.self_closing()->introduced_variables;
}

// Keeps order and duplicates of the tokens that remain. `names` must hold normalised names, while
// the tokens are normalised by has_name as needed.
template <class List>
std::vector<Token> without(const List& tokens, const NameSet& names) {
  std::vector<Token> out;
  out.reserve(tokens.size());
  for (const Token& t : tokens)
    if (!has_name(names, t.content)) out.push_back(t);
  return out;
}

template <class List>
NameSet normalised(const List& names) {
  NameSet set;
  for (const Token& t : names) set.insert(nfkc(t.content));
  return set;
}

std::string taken_message(const Token& v, std::string_view where) {
  return "Cannot define variable '" + v.content + "' in " + std::string(where) +
         " - variable name is already taken. Variable shadowing is not allowed, use a different "
         "name.";
}

// A scope: the normalised names introduced by the enclosing nodes, as a
// multiset so that leaving a node's scope is cheap.
class Scope {
 public:
  bool contains(const std::string& n) const { return counts_.count(n) && counts_.at(n) > 0; }
  void add(const std::vector<std::string>& names) {
    for (const std::string& n : names) ++counts_[n];
  }
  // Must undo an earlier add of the same names. For a name that is not in the map, the decrement
  // would wrap from 0 to the largest value and leave the name in scope.
  void remove(const std::vector<std::string>& names) {
    for (const std::string& n : names)
      if (--counts_[n] == 0) counts_.erase(n);
  }

 private:
  std::unordered_map<std::string, size_t> counts_;
};

// Checks the nodes of one template and recurses into bodies. `taken` stays the same throughout,
// while `scope` holds a node's names only during its repeated attributes and its body. Two sibling
// loops may therefore both introduce x, but a loop inside another loop's body may not introduce x
// again.
Result<Unit, ParseError> check_scope_bindings(const Template& t, const NameSet& taken,
                                              Scope& scope, const ParserContext& ctx) {
  for (const TemplateElement& e : t.elements) {
    const Node* node = e.node();
    if (!node) continue;
    const std::vector<Token>& introduced = introduced_of(*node);
    // Duplicates inside one node, then collisions with names in use or in
    // the enclosing scope.
    if (!introduced.empty()) {
      const std::string where = "tag '<" + node->name() + ">'";
      NameSet seen;
      for (const Token& v : introduced) {
        std::string name = nfkc(v.content);
        // Compared in normalised form, so two spellings with one NFKC form are duplicates; the
        // message shows the spelling as written.
        if (!seen.insert(name).second) {
          return Err{ctx.error_at_token(v, "Cannot define variable '" + v.content +
                                               "' more than once in " + where +
                                               ". Use a distinct name for each binding.")};
        }
        if (taken.count(name) || scope.contains(name))
          return Err{ctx.error_at_token(v, taken_message(v, where))};
      }
    }
    std::vector<std::string> own;
    own.reserve(introduced.size());
    for (const Token& v : introduced) own.push_back(nfkc(v.content));
    const bool repeats = repeats_attributes(*node, introduced);
    const NestedVariables& nested = ctx.state->nested_variables;
    for (const HtmlAttr& a : node->start_tag().attrs) {
      if (nested.empty()) break;
      auto found = nested.find({a.token.start_index, a.token.end_index});
      if (found == nested.end()) continue;
      // Variables of a nested template in an ordinary attribute of a repeated node must also
      // differ from the loop's own names. Control attributes are checked without those names.
      const bool inner_scope = repeats && !is_control_attribute(a.key.content);
      if (inner_scope) scope.add(own);
      for (const Token& v : found->second) {
        std::string name = nfkc(v.content);
        if (taken.count(name) || scope.contains(name)) {
          // Each return after an add first takes the names out again, so the caller gets its scope
          // back unchanged on failure too.
          if (inner_scope) scope.remove(own);
          return Err{ctx.error_at_token(v, taken_message(v, "nested template attribute"))};
        }
      }
      if (inner_scope) scope.remove(own);
    }
    if (const NodeWithBody* b = node->with_body()) {
      // Bodies are recognised by the address of their element storage. A body that is not in the
      // set is skipped with everything below it, so reallocating the elements after they were
      // recorded would lose the check.
      if (!ctx.state->binding_bodies.count(b->body.elements.data())) continue;
      scope.add(own);
      auto ok = check_scope_bindings(b->body, taken, scope, ctx);
      scope.remove(own);
      if (!ok) return ok;
    }
  }
  return Unit{};
}

}  // namespace

std::vector<Token> remove_introduced_names(std::vector<Token> tokens,
                                           const std::vector<Token>& names) {
  if (names.empty()) return tokens;
  return without(tokens, normalised(names));
}

// Notes where the three shared stores end now. What is appended between this call and close_lists
// with the same marks becomes the template's lists, so templates must be opened and closed in
// nested order.
ListMarks open_lists(const ParserContext& ctx, uint32_t level) {
  const BuildLists& l = ctx.lists();
  ListMarks m;
  m.level = level;
  m.uses_lo = l.uses->items.size();
  m.comments_lo = l.comments->items.size();
  m.slots_lo = l.slots->items.size();
  return m;
}

// The lists are ranges of the shared stores, not copies. A range of uses may contain entries
// hidden from this level, so its count comes from the marks: a range 4..9 can have a count of 3.
// For comments and slots the count is simply the length of the range.
void close_lists(const ParserContext& ctx, const ListMarks& marks, Template& t) {
  const BuildLists& l = ctx.lists();
  const size_t uses_hi = l.uses->items.size();
  const size_t comments_hi = l.comments->items.size();
  const size_t slots_hi = l.slots->items.size();
  t.used_variables = TokenList(l.uses, marks.uses_lo, uses_hi, marks.level, marks.uses_count);
  t.comments = CommentList(l.comments, marks.comments_lo, comments_hi, 0, comments_hi - marks.comments_lo);
  t.slots = SlotList(l.slots, marks.slots_lo, slots_hi, 0, slots_hi - marks.slots_lo);
}

// (Texts that refer to the source stay references: the stores keep it.)
void append_comment(const ParserContext& ctx, const Comment& c) {
  ctx.lists().comments->items.push_back(copy_keeping_borrows(c));
}

void append_comments(const ParserContext& ctx, const std::vector<Comment>& cs) {
  std::vector<Comment>& items = ctx.lists().comments->items;
  for (const Comment& c : cs) items.push_back(copy_keeping_borrows(c));
}

void append_uses(const ParserContext& ctx, ListMarks& marks, const std::vector<Token>& uses) {
  BuildLists& l = ctx.lists();
  for (const Token& t : uses) l.push_use(t);
  // Must grow along with the store, since close_lists takes the count from here and not from the
  // range.
  marks.uses_count += uses.size();
}

// Appends behind the body's comments, which must already be in the store from body_comments_lo on.
// With two body comments from 3, one on the end tag and one on the start tag, the node's list is
// 3..7, and the body's own range is a prefix of it.
void place_node_comments(const ParserContext& ctx, NodeWithBody& node, size_t body_comments_lo) {
  append_comments(ctx, node.end_tag.comments);
  for (const HtmlAttr& a : node.start_tag.attrs) append_comments(ctx, a.comments);
  append_comments(ctx, node.start_tag.comments);
  const BuildLists& l = ctx.lists();
  const size_t hi = l.comments->items.size();
  node.comments = CommentList(l.comments, body_comments_lo, hi, 0, hi - body_comments_lo);
}

// Builds the node's list as the body's range extended by the attribute uses, then adds its count
// to the parent's marks. It must run once per node, after the body's uses are stored and before
// anything else is appended, or foreign entries would fall into the range. Without a body the
// range starts at the current end of the store.
void place_node_uses(const ParserContext& ctx, Node& node, const ListMarks* body, ListMarks& parent) {
  BuildLists& l = ctx.lists();
  ListStore<Token>& store = *l.uses;
  NodeWithBody* with_body = std::get_if<NodeWithBody>(&node.v);
  const std::vector<Token>& introduced = introduced_of(node);
  const NameSet own = introduced.empty() ? NameSet{} : normalised(introduced);
  const size_t lo = body ? body->uses_lo : store.items.size();
  size_t count = body ? body->uses_count : 0;
  if (body && !own.empty() && count > 0) {
    // The body's list keeps the uses of the names the node introduces; the
    // node's list, and every list above it, drops them.
    if (store.reach.empty()) store.reach.assign(store.items.size(), 0);
    // Runs before the attribute uses are pushed, so it hides body uses only. A list sees an entry
    // whose reach is not above its own level: with the parent at level 0, the node's list at 1 and
    // the body at 2, a reach of 2 leaves the entry visible to the body alone. An entry with a
    // higher reach was already hidden from this body by a deeper node and must not be subtracted
    // twice.
    for (size_t i = lo; i < store.items.size(); ++i) {
      if (store.reach[i] > body->level || !has_name(own, store.items[i].content)) continue;
      store.reach[i] = body->level;
      --count;
    }
  }
  const bool repeats = repeats_attributes(node, introduced);
  for (const HtmlAttr& a : node.start_tag().attrs) {
    const bool filtered = repeats && !is_control_attribute(a.key.content);
    for (const Token& t : a.used_variables) {
      // Such a use refers to the node's own loop variable. No list built here needs it, so it is
      // left out of the store instead of being hidden.
      if (filtered && has_name(own, t.content)) continue;
      l.push_use(t);
      ++count;
    }
  }
  TokenList list(l.uses, lo, store.items.size(), parent.level + 1, count);
  if (with_body)
    with_body->used_variables = std::move(list);
  else
    std::get<NodeSelfClosing>(node.v).used_variables = std::move(list);
  parent.uses_count += count;
}

// Leaves end_tag alone, so a caller that has one must set it itself, as assemble_node_with_body
// does.
void assemble_node_with_body_into(NodeWithBody& node, HtmlStartTag&& start, Template&& body,
                                  std::vector<Token>&& introduced) {
  node.start_tag = std::move(start);
  node.body = std::move(body);
  node.introduced_variables = std::move(introduced);
  node.contains_fills = false;
  // used_variables stay empty until the final pass computes them.
}

NodeWithBody assemble_node_with_body(HtmlStartTag start, HtmlEndTag end, Template body,
                                     std::vector<Token> introduced) {
  NodeWithBody node;
  node.end_tag = std::move(end);
  assemble_node_with_body_into(node, std::move(start), std::move(body), std::move(introduced));
  return node;
}

// Joins the lists of the template's direct expressions and nodes in element order, duplicates
// kept. It does not descend, so the lists of child nodes must be finished first.
const TokenList& collect_level_used_variables(Template& t) {
  // The first pass only adds up sizes, so that the second fills the vector without reallocating.
  size_t total = 0;
  for (const TemplateElement& e : t.elements) {
    if (const Expr* x = e.expr()) total += x->used_variables.size();
    else if (const Node* n = e.node())
      total += n->with_body() ? n->with_body()->used_variables.size()
                              : n->self_closing()->used_variables.size();
  }
  std::vector<Token> result;
  result.reserve(total);
  for (const TemplateElement& e : t.elements) {
    if (const Expr* x = e.expr()) {
      result.insert(result.end(), x->used_variables.begin(), x->used_variables.end());
      continue;
    }
    const Node* node = e.node();
    if (!node) continue;
    const TokenList& list = node->with_body() ? node->with_body()->used_variables
                                              : node->self_closing()->used_variables;
    result.insert(result.end(), list.begin(), list.end());
  }
  t.used_variables = std::move(result);
  return t.used_variables;
}

// Computes the node's list as the body's uses without the introduced names, followed by the
// attribute uses. For a repeated element that introduces x, with xs used in n-for, x in class and
// x, y in the body, the result is y, xs. The body keeps x, y as its own list. Nodes inside the
// body must be finished before this call.
void finish_node_used_variables(Node& node) {
  NodeWithBody* body = std::get_if<NodeWithBody>(&node.v);
  NodeSelfClosing* closed = std::get_if<NodeSelfClosing>(&node.v);
  const std::vector<Token>& introduced = body ? body->introduced_variables : closed->introduced_variables;
  std::vector<Token> list;
  const NameSet own = introduced.empty() ? NameSet{} : normalised(introduced);
  const bool repeats = repeats_attributes(node, introduced);
  size_t attr_count = 0;
  for (const HtmlAttr& a : node.start_tag().attrs) attr_count += a.used_variables.size();
  if (body) {
    const TokenList& inner = collect_level_used_variables(body->body);
    if (introduced.empty()) {
      list.reserve(inner.size() + attr_count);
      list.assign(inner.begin(), inner.end());
    } else {
      list = without(inner, own);
    }
  }
  list.reserve(list.size() + attr_count);
  for (const HtmlAttr& a : node.start_tag().attrs) {
    if (repeats && !is_control_attribute(a.key.content)) {
      for (const Token& t : a.used_variables)
        if (!has_name(own, t.content)) list.push_back(t);
    } else {
      list.insert(list.end(), a.used_variables.begin(), a.used_variables.end());
    }
  }
  if (body)
    body->used_variables = std::move(list);
  else
    closed->used_variables = std::move(list);
}

const TokenList& recompute_used_variables(Template& t) {
  // Bottom-up with a stack of (template, next element) frames, so that any
  // depth is walked on a small native stack.
  struct Open {
    Template* t;
    size_t next;
  };
  std::vector<Open> stack{{&t, 0}};
  while (!stack.empty()) {
    Open& top = stack.back();
    // A frame is seen again only after a body was pushed from it, so next - 1 is the node whose
    // body has just been completed. Nodes without a body were finished in the loop below.
    if (top.next > 0) {
      // The element before `next` was entered: its body is finished now.
      if (Node* n = top.t->elements[top.next - 1].node()) finish_node_used_variables(*n);
    }
    bool entered = false;
    while (top.next < top.t->elements.size()) {
      TemplateElement& e = top.t->elements[top.next++];
      Node* n = e.node();
      if (!n) continue;
      if (NodeWithBody* b = std::get_if<NodeWithBody>(&n->v)) {
        // The push may move the frames and leave `top` dangling, hence the break at once and the
        // fresh stack.back() further down.
        stack.push_back(Open{&b->body, 0});
        entered = true;
        break;
      }
      finish_node_used_variables(*n);
    }
    if (entered) continue;
    // Reached when the elements of this level are all finished. For the root this is the only
    // place where its list is set, as no node owns it.
    collect_level_used_variables(*stack.back().t);
    stack.pop_back();
  }
  return t.used_variables;
}

// Expects t.used_variables to be computed already. With neither bindings nor nested variables
// there is no name that could collide, so the walk is skipped.
Result<Unit, ParseError> check_variable_shadowing(const Template& t, const ParserContext& ctx) {
  if (!ctx.state->has_bindings && ctx.state->nested_variables.empty()) return Unit{};
  // The root's list lacks names that an enclosing node supplies. An x used only inside the loop
  // that introduces it is thus not taken, but an x also used outside that loop is, and the loop is
  // then rejected.
  const NameSet taken = normalised(t.used_variables);
  Scope scope;
  return check_scope_bindings(t, taken, scope, ctx);
}

}  // namespace nv::tpl

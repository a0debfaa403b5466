// The stack of open elements of HTML tree construction.
//
// The standard's stack grows downwards: "above" an element is nearer the
// html element at the bottom, "below" it nearer the current node.  The
// code says "older" and "newer" for the two directions.
//
// Every question that the tree-construction rules ask of the stack costs
// the same whatever its depth:
// - Each open element is linked to the next older and newer open element
//   of its name (and namespace family: HTML, or SVG and MathML together),
//   so the innermost element of a name is one lookup.
// - The special elements (every element that bounds a scope or decides the
//   insertion mode is one) form a stack of their own, and so do, per kind
//   of scope, the elements that bound it; every element knows how many
//   special elements stand at or below it.  An element is in scope exactly
//   when the innermost bound of the scope is not newer than it, and the
//   furthest block of the adoption agency is the special element that
//   follows those at or below the formatting element.
// - Each element carries an order label, so that two elements compare by
//   their place in one step, and knows the innermost HTML element at or
//   below it (for an end tag in foreign content).
//
// The rules take elements out of the middle of the stack (the adoption
// agency's nodes and formatting element, a form or the head element that
// is not the current node) and put one in (the adoption agency's new
// element, just newer than its furthest block); the links, labels and
// bounds stay right through both.  The new element is never special, and
// the only special elements taken out of the middle are a form or head
// element, which costs the elements newer than it: a form is taken out
// only through the form element pointer, which holds one form at a time
// and none that a later form is older than, and the head only while what
// the head rules just inserted stands above it, so each element pays for
// at most one.
//
// Internal to the HTML scanners.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/html_elements.h"
#include "html_transform/pod_buffer.h"

namespace nv::html {

inline constexpr uint32_t kNone = UINT32_MAX;

enum class Namespace : uint8_t { Html, Svg, MathMl };

// The kinds of scope a special element can bound, and the elements that
// "reset the insertion mode appropriately" stops at.
enum class Scope : uint8_t {
  Default,   // "in scope"
  ListItem,  // "in list item scope"
  Button,    // "in button scope"
  Table,     // "in table scope"
  Mode,      // td, th, tr, tbody, thead, tfoot, caption, colgroup, table,
             // template, head, body, frameset, html
  ListWalk,  // the special elements but address, div and p: where the walk
             // of an li, dd or dt start tag stops
  kCount,
};

// What one element is, as the rules read it.
struct ElementKind {
  const HtmlTag* tag = nullptr;  // the entry of its (lower-case) name, any namespace
  TagId id = TagId::Other;       // id_of(tag), meaningful with `ns`
  Namespace ns = Namespace::Html;
  uint32_t key = 0;  // its name within its namespace family (see TreeBuilder::key_of)
  // An HTML integration point: SVG foreignObject, desc and title, and a
  // MathML annotation-xml whose encoding is text/html or
  // application/xhtml+xml.
  bool html_integration_point = false;
  // Set by classify(), from the fields above: the special category, the
  // scopes it bounds (one bit per Scope), and whether it is html, head or
  // body.
  bool is_special = false;
  uint8_t bound_scopes = 0;
  bool document_element = false;  // an HTML html, head or body element

  bool is(TagId want) const { return ns == Namespace::Html && id == want; }
  bool is_html() const { return ns == Namespace::Html; }
  // mi, mo, mn, ms and mtext of MathML.
  bool mathml_text_integration_point() const {
    return ns == Namespace::MathMl && is_mathml_text_integration_point(id);
  }
  bool special() const { return is_special; }
  bool bounds(Scope scope) const { return bound_scopes & (1u << static_cast<unsigned>(scope)); }
  // Fills in is_special and bound_scopes; every kind is classified once
  // it is made.
  void classify();
};

// A stack of indexes whose push is a store unless it must grow (the
// stack's own stacks are pushed and popped with every special element).
class IndexStack {
 public:
  bool empty() const { return data_.empty(); }
  size_t size() const { return data_.size(); }
  uint32_t back() const { return data_.back(); }
  uint32_t operator[](size_t i) const { return data_[i]; }
  [[gnu::always_inline]] void push(uint32_t x) { data_.append_unwritten() = x; }
  uint32_t pop() {
    const uint32_t x = data_.back();
    data_.pop_back();
    return x;
  }
  void clear() { data_.clear(); }
  // Takes out the entry at `i`, the later ones moving down.
  void erase(size_t i) {
    for (size_t j = i + 1; j < data_.size(); ++j) data_[j - 1] = data_[j];
    data_.pop_back();
  }

 private:
  PodBuffer<uint32_t> data_;
};

struct OpenElement {
  // What it is: an entry of the builder's kinds, which outlive the stack.
  const ElementKind* kind = nullptr;
  uint32_t older = kNone, newer = kNone;            // neighbours on the stack
  // Neighbours of the same name; the innermost of a name keeps no newer one
  // (its newer_same is stale once that one has popped).
  uint32_t older_same = kNone, newer_same = kNone;
  uint32_t specials_below = 0;  // how many special elements stand at or below it
  uint32_t html_below = kNone;  // the innermost HTML element at or below
  uint64_t order = 0;        // older elements have smaller labels
  uint32_t serial = 0;       // which element it is (TreeBuilder numbers them)
  uint32_t entry = kNone;    // its entry in the list of active formatting elements
  uint32_t ticket = kNone;   // its placement, while undecided (see TreeBuilder)
  bool children_at_root = false;  // what goes straight into it stands at root level
  // Where it went: the element it went into (by serial), and whether what
  // goes straight in there stands at root level.  Foster parenting puts
  // nodes there, before an open table.
  uint32_t parent = kNone;
  bool parent_root = false;
  bool open = false;
};

class OpenElements {
 public:
  static constexpr size_t kScopes = static_cast<size_t>(Scope::kCount);
  // Empties the stack, keeping the memory.
  void clear();

  bool empty() const { return newest_ == kNone; }
  size_t size() const { return size_; }
  // The current node, and the bottom of the stack (the html element).
  uint32_t current() const { return newest_; }
  uint32_t bottom() const { return oldest_; }
  OpenElement& operator[](uint32_t n) { return nodes_[n]; }
  const OpenElement& operator[](uint32_t n) const { return nodes_[n]; }

  // Pushes an element (it becomes the current node).  `kind` must outlive
  // the element's record: the stack keeps its address.
  inline uint32_t push(const ElementKind& kind, uint32_t serial, uint32_t parent = kNone, bool parent_root = false);
  // Puts an element in just newer than `older` (the adoption agency's new
  // element below its furthest block).
  uint32_t insert_newer_than(uint32_t older, const ElementKind& kind, uint32_t serial);
  // Pops the current node / takes `n` out wherever it stands.  The record
  // keeps its `older` link (the adoption agency walks on from a node it
  // took out) until release_removed().
  inline void pop();
  void remove(uint32_t n) { if (n == newest_) pop(); else remove_older(n); }
  void release_removed();
  // While held, taken-out records are not reused (the adoption agency).
  void hold(bool on) { hold_ = on; if (!on) release_removed(); }

  // The innermost open element with this key, or kNone.
  uint32_t innermost(uint32_t key) const { return key < heads_.size() ? heads_[key] : kNone; }
  // Whether `n` is in the given scope, and whether an element of `key` is.
  bool in_scope(uint32_t n, Scope scope) const {
    const uint32_t b = bound_node(scope);
    return b == kNone || nodes_[b].order <= nodes_[n].order;
  }
  bool has_in_scope(uint32_t key, Scope scope) const {
    const uint32_t n = innermost(key);
    return n != kNone && in_scope(n, scope);
  }
  // The innermost open element that bounds `scope`, or kNone.
  uint32_t bound_node(Scope scope) const {
    const IndexStack& b = bounds_[static_cast<size_t>(scope)];
    return b.empty() ? kNone : b.back();
  }
  // The oldest special element newer than `n` (which is not special), or
  // kNone: the furthest block of the adoption agency.
  uint32_t special_newer_than(uint32_t n) const {
    const uint32_t i = nodes_[n].specials_below;
    return i < specials_.size() ? specials_[i] : kNone;
  }
  // Whether no special element is newer than `n`.
  bool no_special_newer_than(uint32_t n) const { return nodes_[n].specials_below == specials_.size(); }
  // The innermost HTML element on the stack.
  uint32_t innermost_html() const { return newest_ == kNone ? kNone : nodes_[newest_].html_below; }
  bool older(uint32_t a, uint32_t b) const { return nodes_[a].order < nodes_[b].order; }
  // The element just older than `n` on the stack (for a taken-out `n`,
  // the one that was just older than it when it was taken out).
  uint32_t older_than(uint32_t n) const { return nodes_[n].older; }

 private:
  [[gnu::always_inline]] inline uint32_t allocate();
  [[gnu::always_inline]] void release(uint32_t n) {
    if (hold_) [[unlikely]]
      removed_.push(n);
    else
      put_free(n);
  }
  [[gnu::always_inline]] void put_free(uint32_t n) {
    nodes_[n].newer = free_;
    free_ = n;
  }
  // Links `n` among the open elements of its name by its order label: the
  // newest of them when just pushed.
  void link_same(uint32_t n);
  // Takes out an element that is not the current node.
  void remove_older(uint32_t n);
  // A special element leaves the stacks of special elements and bounds.
  [[gnu::always_inline]] void pop_special(const ElementKind& kind) {
    specials_.pop();
    for (unsigned bits = kind.bound_scopes; bits != 0; bits &= bits - 1)
      bounds_[static_cast<size_t>(__builtin_ctz(bits))].pop();
  }
  void unlink_same(uint32_t n);
  // A special element taken out of the middle of the stack.
  void remove_special(uint32_t n);
  uint64_t label_between(uint32_t older, uint32_t newer);

  PodBuffer<OpenElement> nodes_;
  // Records off the stack, to be reused: linked through `newer`, which no
  // rule reads of an element that is not open.  Those taken out while held
  // wait in removed_.
  uint32_t free_ = kNone;
  IndexStack removed_;
  IndexStack specials_;                   // the special elements, oldest first
  std::array<IndexStack, kScopes> bounds_;  // per scope: the elements that bound it
  std::vector<uint32_t> heads_;  // per key: the innermost open element
  uint32_t newest_ = kNone, oldest_ = kNone;
  size_t size_ = 0;
  uint64_t pushes_ = 0;
  bool hold_ = false;
};

// Pushing and popping the current node are what almost every token does:
// they are inline, and do only what holds at the newest end.
// (push writes every field of the record.)
[[gnu::always_inline]] inline uint32_t OpenElements::allocate() {
  if (free_ != kNone) {
    const uint32_t n = free_;
    free_ = nodes_[n].newer;
    return n;
  }
  nodes_.append_unwritten();
  return static_cast<uint32_t>(nodes_.size() - 1);
}

[[gnu::always_inline]] inline uint32_t OpenElements::push(const ElementKind& kind, uint32_t serial, uint32_t parent,
                                                         bool parent_root) {
  const uint32_t n = allocate();
  OpenElement& e = nodes_[n];
  const uint32_t older = newest_;
  e.kind = &kind;
  e.older = older;
  e.newer = kNone;
  e.serial = serial;
  e.order = (++pushes_) << 20;
  e.entry = kNone;
  e.ticket = kNone;
  e.children_at_root = false;
  e.parent = parent;
  e.parent_root = parent_root;
  e.open = true;
  if (older != kNone) nodes_[older].newer = n; else oldest_ = n;
  newest_ = n;
  ++size_;
  // The newest of its name: nothing of the name is newer.
  const uint32_t key = kind.key;
  if (key >= heads_.size()) [[unlikely]]
    heads_.resize(key + 1, kNone);
  const uint32_t same = heads_[key];
  e.older_same = same;
  e.newer_same = kNone;
  if (same != kNone) nodes_[same].newer_same = n;
  heads_[key] = n;
  e.html_below = kind.is_html() ? n : older != kNone ? nodes_[older].html_below : kNone;
  if (kind.special()) {
    specials_.push(n);
    for (unsigned bits = kind.bound_scopes; bits != 0; bits &= bits - 1)
      bounds_[static_cast<size_t>(__builtin_ctz(bits))].push(n);
  }
  e.specials_below = static_cast<uint32_t>(specials_.size());
  return n;
}

[[gnu::always_inline]] inline void OpenElements::pop() {
  const uint32_t n = newest_;
  OpenElement& e = nodes_[n];
  if (e.kind->special()) pop_special(*e.kind);
  // The newest of its name.
  const uint32_t key = e.kind->key;
  heads_[key] = e.older_same;
  const uint32_t older = e.older;
  if (older != kNone) nodes_[older].newer = kNone; else oldest_ = kNone;
  newest_ = older;
  e.open = false;
  --size_;
  release(n);
}

}  // namespace nv::html

// The small steps that almost every tag takes, inline where the modes'
// sources use them: the appropriate place for inserting a node, an
// element's kind, creating it, where the element made of the tag being
// read went, popping the current node, and generating implied end tags.
// Internal to the tree builder's sources.
#pragma once

#include "html_transform/tree_builder.h"
#include "html_transform/tree_builder_token.h"

namespace nv::html {

// What the tag being read makes is told from here on.
inline void TreeBuilder::begin_token() {
  token_attributes_read_ = false;
  token_element_ = kNone;
  token_place_ = Placement{};
  token_body_ = TextBody::Markup;
  token_made_ = token_foreign_ = token_closes_foreign_ = false;
  in_token_ = true;
}

inline Placement TreeBuilder::end_token() {
  in_token_ = false;
  Placement p = token_place_;
  p.reading = reading(p);
  return p;
}

// The appropriate place for inserting a node.
// (Inline where it is called: built in registers, not handed back through
// memory, which costs more than the function.)
[[gnu::always_inline]] inline TreeBuilder::Location TreeBuilder::appropriate_place(uint32_t override_target) const {
  const uint32_t target = override_target != kNone ? override_target : current();
  const ElementKind& k = kind(target);
  const bool foster = foster_parenting_ && k.is_html() &&
                      (k.id == TagId::Table || k.id == TagId::Tbody || k.id == TagId::Tfoot ||
                       k.id == TagId::Thead || k.id == TagId::Tr);
  if (foster) return foster_place();
  return inside(target);
}

// At the end of an open element.
[[gnu::always_inline]] inline TreeBuilder::Location TreeBuilder::inside(uint32_t node) const {
  const OpenElement& e = open_[node];
  return Location{e.serial, kNone, e.children_at_root && !e.kind->is(TagId::Template)};
}

// What an element's name is to the rules: an HTML name of the table is one
// lookup.
inline const ElementKind& TreeBuilder::kind_of(const Token& t, Namespace ns) {
  if (ns == Namespace::Html && t.tag) return kinds_.by_key[html_tag_index(t.tag)];
  return kind_of_other(t, ns);
}

// Creates an element of `kind` and pushes it (the stack of open elements
// is where it stays while the rules can still reach it).
[[gnu::always_inline]] inline uint32_t TreeBuilder::make_element(const ElementKind& k, const Location& at, bool from_markup,
                                          const std::vector<TokenAttribute>* attrs, std::string_view name) {
  const uint32_t serial = ++serials_;
  if (sink_) tell_made(serial, k, at, attrs, name);
  const uint32_t node = open_.push(k, serial, at.parent, at.root);
  if (k.document_element) [[unlikely]]
    open_[node].children_at_root = !from_markup && (k.id == TagId::Html || !html_made_by_markup_);
  return node;
}

// Where the element made of the tag being read went (the first element it
// made: a tag the rules read again makes no second).
[[gnu::always_inline]] inline void TreeBuilder::place_token_element(uint32_t node, const Location& at) {
  token_element_ = node;
  token_made_ = true;
  const ElementKind& k = kind(node);
  token_foreign_ = !k.is_html();
  if (k.document_element) [[unlikely]]
    return place_document_element(k.id);
  if (k.special() && levels_[formatting_.markers()].open_entries > 0) return place_pending(node, at.root);
  token_place_.reading = at.root ? Reading::Root : Reading::Nested;
}

// Pop the current node off the stack of open elements.  Most elements
// leave nothing behind them (no entry in the list of active formatting
// elements, no placement waiting on them, no pointer naming them, no sink
// to tell), so the pop is inline and left_stack is asked only otherwise.
[[gnu::always_inline]] inline void TreeBuilder::pop() {
  const uint32_t n = current();
  const OpenElement& e = open_[n];
  // (entry & ticket is kNone exactly when both are.)
  if (sink_ || (e.entry & e.ticket) != kNone || n == head_ || n == form_) [[unlikely]]
    left_stack(n);
  open_.pop();
}

// Pop elements until `node` has been popped.
inline void TreeBuilder::pop_until_node(uint32_t node) {
  while (!open_.empty()) {
    const bool last = current() == node;
    pop();
    if (last) return;
  }
}

// Generate implied end tags (except for HTML elements with the id `except`).
inline void TreeBuilder::generate_implied_end_tags(TagId except) {
  while (!open_.empty()) {
    const ElementKind& k = kind(current());
    if (!k.is_html() || !(flags_of(k.tag) & kImpliedEnd) || k.id == except) return;
    pop();
  }
}

}  // namespace nv::html

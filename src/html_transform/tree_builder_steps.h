// The steps that the insertion modes take for nearly every token, inline
// in each mode's source: the appropriate place for inserting a node,
// creating and inserting an element for a token, popping the current node
// and popping up to an element, and generating implied end tags.  What
// only the test probe's sink or a rare case needs stays out of line
// (tree_builder.cpp).  Internal to the tree builder's sources.
#pragma once

#include "html_transform/tree_builder.h"
#include "html_transform/tree_builder_token.h"

namespace nv::html {

// The appropriate place for inserting a node.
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
  return Location{e.serial, kNone, e.children_at_root && !e.kind.is(TagId::Template)};
}

// What an element's name is to the rules: an HTML name of the table is one
// lookup.
[[gnu::always_inline]] inline ElementKind TreeBuilder::kind_of(const Token& t, Namespace ns) {
  if (ns == Namespace::Html && t.tag) return kinds_.by_key[html_tag_index(t.tag)];
  return kind_of_other(t, ns);
}

// Creates an element of `kind` and pushes it (the stack of open elements
// is where it stays while the rules can still reach it).
[[gnu::always_inline]] inline uint32_t TreeBuilder::make_element(const ElementKind& k, const Location& at, bool from_markup,
                                          const std::vector<TokenAttribute>* attrs, std::string_view name) {
  const uint32_t serial = ++serials_;
  if (sink_) tell_made(serial, k, at, attrs, name);
  const uint32_t node = open_.push(k, serial);
  OpenElement& e = open_[node];
  e.parent = at.parent;
  e.parent_root = at.root;
  if (k.is_html() && (k.id == TagId::Html || k.id == TagId::Head || k.id == TagId::Body))
    e.children_at_root = !from_markup && (k.id == TagId::Html || !html_made_by_markup_);
  return node;
}

// Insert an HTML element (or a foreign element) for a token.
[[gnu::always_inline]] inline uint32_t TreeBuilder::insert_element(const Token& t, Namespace ns) {
  const Location at = appropriate_place();
  const ElementKind k = kind_of(t, ns);
  uint32_t node;
  if (sink_) {
    const std::string name = lower_name(t);
    node = make_element(k, at, t.from_markup, &attributes(t), name);
  } else {
    node = make_element(k, at, t.from_markup, nullptr, {});
  }
  if (t.from_markup && token_element_ == kNone) place_token_element(node, at);
  return node;
}

// Where the element made of the tag being read went (the first element it
// made: a tag the rules read again makes no second).
[[gnu::always_inline]] inline void TreeBuilder::place_token_element(uint32_t node, const Location& at) {
  token_element_ = node;
  token_made_ = true;
  const ElementKind& k = kind(node);
  token_foreign_ = !k.is_html();
  if (k.is_html() && (k.id == TagId::Html || k.id == TagId::Head || k.id == TagId::Body))
    return place_document_element(k.id);
  if (k.special() && open_entries_[formatting_.markers()] > 0) return place_pending(node, at.root);
  token_place_.reading = at.root ? Reading::Root : Reading::Nested;
}

// An element leaves the stack of open elements: its entry in the list of
// active formatting elements no longer has it, what waited on it is
// decided, and the head and form element pointers let go of it.
[[gnu::always_inline]] inline void TreeBuilder::left_stack(uint32_t node) {
  OpenElement& e = open_[node];
  if (sink_) sink_->popped(e.serial);
  if (e.entry != kNone) {
    FormattingEntry& entry = formatting_[e.entry];
    entry.node = kNone;
    e.entry = kNone;
    if (--open_entries_[entry.markers] == 0) decide_level(entry.markers);
  }
  if (e.ticket != kNone) decide(e.ticket);
  if (node == head_) head_ = kNone;
  if (node == form_) form_ = kNone;
}

// Pop the current node off the stack of open elements.
[[gnu::always_inline]] inline void TreeBuilder::pop() {
  left_stack(current());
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

#include "html_transform/open_elements.h"

#include <algorithm>

namespace nv::html {

namespace {

bool special_of(const ElementKind& k) {
  switch (k.ns) {
    case Namespace::Html:
      return flags_of(k.tag) & kSpecial;
    case Namespace::MathMl:
      return k.mathml_text_integration_point() || k.id == TagId::AnnotationXml;
    case Namespace::Svg:
      return is_svg_html_integration_point(k.id);
  }
  return false;
}

bool bounds_of(const ElementKind& k, Scope scope) {
  const uint32_t flags = k.ns == Namespace::Html ? flags_of(k.tag) : 0;
  switch (scope) {
    case Scope::Default:
    case Scope::ListItem:
    case Scope::Button:
      if (k.ns != Namespace::Html) return k.is_special;
      if (flags & kScopeBound) return true;
      if (scope == Scope::ListItem) return flags & kListScopeBound;
      if (scope == Scope::Button) return flags & kButtonScopeBound;
      return false;
    case Scope::Table:
      return flags & kTableScopeBound;
    case Scope::Mode:
      if (k.ns != Namespace::Html) return false;
      switch (k.id) {
        case TagId::Td: case TagId::Th: case TagId::Tr: case TagId::Tbody: case TagId::Thead:
        case TagId::Tfoot: case TagId::Caption: case TagId::Colgroup: case TagId::Table:
        case TagId::Template: case TagId::Head: case TagId::Body: case TagId::Frameset:
        case TagId::Html:
          return true;
        default:
          return false;
      }
    case Scope::ListWalk:
      return k.is_special && !k.is(TagId::Address) && !k.is(TagId::Div) && !k.is(TagId::P);
    case Scope::kCount:
      break;
  }
  return false;
}

}  // namespace

void ElementKind::classify() {
  document_element = ns == Namespace::Html && (id == TagId::Html || id == TagId::Head || id == TagId::Body);
  is_special = special_of(*this);
  bound_scopes = 0;
  for (size_t k = 0; k < static_cast<size_t>(Scope::kCount); ++k)
    if (bounds_of(*this, static_cast<Scope>(k))) bound_scopes |= static_cast<uint8_t>(1u << k);
}

void OpenElements::link_same(uint32_t n) {
  OpenElement& e = nodes_[n];
  const uint32_t key = e.kind->key;
  if (key >= heads_.size()) heads_.resize(key + 1, kNone);
  // Newer elements of the name first: for a push there are none.
  uint32_t newer = kNone, older = heads_[key];
  while (older != kNone && nodes_[older].order > e.order) {
    newer = older;
    older = nodes_[older].older_same;
  }
  e.older_same = older;
  e.newer_same = newer;
  if (older != kNone) nodes_[older].newer_same = n;
  if (newer != kNone) nodes_[newer].older_same = n; else heads_[key] = n;
}

void OpenElements::unlink_same(uint32_t n) {
  OpenElement& e = nodes_[n];
  const uint32_t key = e.kind->key;
  // (The innermost of a name has no newer one: its newer_same is not kept.)
  const bool innermost = heads_[key] == n;
  if (e.older_same != kNone) nodes_[e.older_same].newer_same = innermost ? kNone : e.newer_same;
  if (innermost) heads_[key] = e.older_same; else nodes_[e.newer_same].older_same = e.older_same;
  e.older_same = e.newer_same = kNone;
}

uint64_t OpenElements::label_between(uint32_t older, uint32_t newer) {
  if (nodes_[newer].order - nodes_[older].order < 2) {
    // No label left between the two: the newer part of the stack takes
    // fresh ones, which keep its order and lie above every label given.
    for (uint32_t n = newer; n != kNone; n = nodes_[n].newer) {
      unlink_same(n);
      nodes_[n].order = (++pushes_) << 20;
    }
    for (uint32_t n = newer; n != kNone; n = nodes_[n].newer) link_same(n);
  }
  const uint64_t lo = nodes_[older].order, hi = nodes_[newer].order;
  return lo + (hi - lo) / 2;
}

uint32_t OpenElements::insert_newer_than(uint32_t older, const ElementKind& kind, uint32_t serial) {
  const uint32_t newer = nodes_[older].newer;
  if (newer == kNone) return push(kind, serial);
  const uint64_t order = label_between(older, newer);
  const uint32_t n = allocate();
  OpenElement& e = nodes_[n];
  e = OpenElement{};
  e.kind = &kind;
  e.serial = serial;
  e.open = true;
  e.order = order;
  e.older = older;
  e.newer = newer;
  nodes_[older].newer = n;
  nodes_[newer].older = n;
  ++size_;
  link_same(n);
  // Only the adoption agency puts elements in, and its new element is an
  // HTML formatting element, never special.  SVG or MathML elements just
  // newer than it now have it as their innermost HTML element.
  e.specials_below = nodes_[older].specials_below;
  e.html_below = n;
  for (uint32_t m = newer; m != kNone && !nodes_[m].kind->is_html(); m = nodes_[m].newer)
    nodes_[m].html_below = n;
  return n;
}

void OpenElements::remove_special(uint32_t n) {
  const ElementKind& kind = *nodes_[n].kind;
  specials_.erase(nodes_[n].specials_below - 1);
  for (uint32_t m = nodes_[n].newer; m != kNone; m = nodes_[m].newer) --nodes_[m].specials_below;
  for (unsigned bits = kind.bound_scopes; bits != 0; bits &= bits - 1) {
    IndexStack& b = bounds_[static_cast<size_t>(__builtin_ctz(bits))];
    size_t i = b.size();
    while (b[--i] != n) {}
    b.erase(i);
  }
}

void OpenElements::remove_older(uint32_t n) {
  OpenElement& e = nodes_[n];
  if (e.kind->special()) remove_special(n);
  if (e.kind->is_html()) {
    // SVG or MathML elements just newer than it take the HTML element
    // below it instead.
    const uint32_t below = e.older != kNone ? nodes_[e.older].html_below : kNone;
    for (uint32_t m = e.newer; m != kNone && !nodes_[m].kind->is_html(); m = nodes_[m].newer)
      nodes_[m].html_below = below;
  }
  unlink_same(n);
  if (e.older != kNone) nodes_[e.older].newer = e.newer; else oldest_ = e.newer;
  if (e.newer != kNone) nodes_[e.newer].older = e.older; else newest_ = e.older;
  e.newer = kNone;  // `older` stays: the adoption agency walks on from it
  e.open = false;
  --size_;
  release(n);
}

void OpenElements::release_removed() {
  while (!removed_.empty()) put_free(removed_.pop());
}

void OpenElements::clear() {
  // Only the names of open elements have an innermost one: a batch of
  // small fragments puts back a few entries, not the whole table.
  if (size_ < heads_.size() / 4) {
    for (uint32_t n = newest_; n != kNone; n = nodes_[n].older) heads_[nodes_[n].kind->key] = kNone;
  } else {
    std::fill(heads_.begin(), heads_.end(), kNone);
  }
  nodes_.clear();
  free_ = kNone;
  removed_.clear();
  specials_.clear();
  for (IndexStack& b : bounds_) b.clear();
  newest_ = oldest_ = kNone;
  size_ = 0;
  pushes_ = 0;
  hold_ = false;
}

}  // namespace nv::html

#include "html_transform/active_formatting.h"

#include <algorithm>

namespace nv::html {

void ActiveFormattingElements::clear() {
  // Only the names (and kinds) of entries in the list have a newest one.
  for (uint32_t e = last_; e != kNone; e = entries_[e].earlier) {
    const FormattingEntry& x = entries_[e];
    if (x.marker) continue;
    names_[x.name] = kNone;
    if (x.alike != kNone) alikes_[x.alike] = kNone;
  }
  entries_.clear();
  free_.clear();
  first_ = last_ = kNone;
  markers_ = 0;
  made_ = 0;
}

uint32_t ActiveFormattingElements::allocate() {
  if (!free_.empty()) {
    const uint32_t e = free_.back();
    free_.pop_back();
    entries_[e] = FormattingEntry{};
    entries_[e].uid = ++made_;
    return e;
  }
  entries_.emplace_back();
  entries_.back().uid = ++made_;
  return static_cast<uint32_t>(entries_.size() - 1);
}

void ActiveFormattingElements::link(uint32_t e, uint32_t after) {
  FormattingEntry& x = entries_[e];
  x.live = true;
  x.earlier = after;
  x.later = after != kNone ? entries_[after].later : first_;
  if (x.earlier != kNone) entries_[x.earlier].later = e; else first_ = e;
  if (x.later != kNone) entries_[x.later].earlier = e; else last_ = e;
  if (x.marker) return;
  // Newest of its name and of its kind, wherever it stands in the list.
  if (x.name >= names_.size()) names_.resize(x.name + 1, kNone);
  x.earlier_name = names_[x.name];
  if (x.earlier_name != kNone) entries_[x.earlier_name].later_name = e;
  names_[x.name] = e;
  if (x.alike != kNone) link_alike(e);
}

void ActiveFormattingElements::link_alike(uint32_t e) {
  FormattingEntry& x = entries_[e];
  if (x.alike >= alikes_.size()) alikes_.resize(x.alike + 1, kNone);
  x.earlier_alike = alikes_[x.alike];
  if (x.earlier_alike != kNone) entries_[x.earlier_alike].later_alike = e;
  alikes_[x.alike] = e;
}

void ActiveFormattingElements::set_alike(uint32_t e, uint32_t alike) {
  entries_[e].alike = alike;
  link_alike(e);
}

uint32_t ActiveFormattingElements::push(uint32_t node, uint32_t token, uint32_t name, uint32_t alike,
                                        uint32_t* dropped) {
  *dropped = kNone;
  // Noah's Ark: three alike after the last marker already, and the
  // earliest of them goes.
  uint32_t e = alike < alikes_.size() ? alikes_[alike] : kNone;  // (none when unknown)
  for (int seen = 1; e != kNone && entries_[e].markers == markers_; ++seen, e = entries_[e].earlier_alike)
    if (seen == 3) {
      *dropped = e;
      break;
    }
  const uint32_t n = allocate();
  FormattingEntry& x = entries_[n];
  x.node = node;
  x.token = token;
  x.name = name;
  x.alike = alike;
  x.markers = markers_;
  link(n, last_);
  return n;
}

uint32_t ActiveFormattingElements::push_marker() {
  const uint32_t n = allocate();
  entries_[n].marker = true;
  entries_[n].markers = markers_;
  link(n, last_);
  ++markers_;
  return n;
}

uint32_t ActiveFormattingElements::insert_after(uint32_t after, uint32_t node, uint32_t token,
                                                uint32_t name, uint32_t alike) {
  const uint32_t n = allocate();
  FormattingEntry& x = entries_[n];
  x.node = node;
  x.token = token;
  x.name = name;
  x.alike = alike;
  x.markers = entries_[after].markers;
  link(n, after);
  return n;
}

void ActiveFormattingElements::remove(uint32_t e) {
  FormattingEntry& x = entries_[e];
  if (x.earlier != kNone) entries_[x.earlier].later = x.later; else first_ = x.later;
  if (x.later != kNone) entries_[x.later].earlier = x.earlier; else last_ = x.earlier;
  if (x.marker) {
    --markers_;
  } else {
    if (x.earlier_name != kNone) entries_[x.earlier_name].later_name = x.later_name;
    if (x.later_name != kNone) entries_[x.later_name].earlier_name = x.earlier_name; else names_[x.name] = x.earlier_name;
    if (x.alike != kNone) {
      if (x.earlier_alike != kNone) entries_[x.earlier_alike].later_alike = x.later_alike;
      if (x.later_alike != kNone) entries_[x.later_alike].earlier_alike = x.earlier_alike; else alikes_[x.alike] = x.earlier_alike;
    }
  }
  x.live = false;
  free_.push_back(e);
}

}  // namespace nv::html

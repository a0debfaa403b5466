// The list of active formatting elements of HTML tree construction, with
// its markers.
//
// An entry stands for a formatting element (a, b, big, code, em, font, i,
// nobr, s, small, strike, strong, tt, u): the open one it was made for, or
// none once that closed (it is reopened by "reconstruct the active
// formatting elements"), and the token it was made for, from which copies
// are made.  Markers are pushed by applet, object, marquee, template, td,
// th and caption, and cleared with them.
//
// Entries of one name, and entries of one name and one set of attributes,
// are linked in the order they were made, which is their order in the list
// (the adoption agency puts its new element where it is the newest of its
// name), so that "the last element with this tag name after the last
// marker" and the Noah's Ark clause (no more than three alike after the
// last marker) are each one lookup.  Comparing attributes costs reading
// them, and the clause can only apply once three entries of a name stand
// after the last marker: until then an entry's attributes are not known
// (`alike` is kNone), and the entries of a name whose attributes are not
// known are always its newest ones after the last marker.  Each entry
// knows how many markers stand before it; the markers form a stack, so an
// entry is after the last marker exactly when that count is the number of
// markers.
//
// Internal to the HTML scanners.
#pragma once

#include <cstdint>
#include <vector>

#include "html_transform/open_elements.h"

namespace nv::html {

struct FormattingEntry {
  uint32_t earlier = kNone, later = kNone;            // the list's order
  uint32_t earlier_name = kNone, later_name = kNone;  // the same name
  uint32_t earlier_alike = kNone, later_alike = kNone;  // the same name and attributes
  uint32_t node = kNone;   // the open element, kNone once it has closed
  uint32_t token = kNone;  // the token it was made for (TreeBuilder's)
  uint32_t name = 0;       // html_tag_index of its name
  uint32_t alike = kNone;  // its name and attributes, as one number, once known
  uint32_t markers = 0;    // markers before it
  bool marker = false;
  bool live = false;
  uint64_t uid = 0;  // which entry it is (slots are reused)
};

class ActiveFormattingElements {
 public:
  bool empty() const { return last_ == kNone; }
  // Empties the list, keeping the memory.
  void clear();
  uint32_t last() const { return last_; }
  uint32_t markers() const { return markers_; }
  FormattingEntry& operator[](uint32_t e) { return entries_[e]; }
  const FormattingEntry& operator[](uint32_t e) const { return entries_[e]; }

  // Pushes an entry for a formatting element.  With its `alike` known,
  // `dropped` receives the entry the Noah's Ark clause takes out first
  // (kNone if none), which the caller must let go of (its element stays
  // open) before the call ends; without it (kNone), fewer than three
  // entries of its name stand after the last marker.
  uint32_t push(uint32_t node, uint32_t token, uint32_t name, uint32_t alike, uint32_t* dropped);
  // How many entries of this name stand after the last marker, counting
  // up to `limit`.
  uint32_t count_after_marker(uint32_t name, uint32_t limit) const {
    uint32_t n = 0;
    for (uint32_t e = name < names_.size() ? names_[name] : kNone;
         n < limit && e != kNone && entries_[e].markers == markers_; e = entries_[e].earlier_name)
      ++n;
    return n;
  }
  // The newest entry of a name, and the one of that name before an entry.
  uint32_t newest_of_name(uint32_t name) const { return name < names_.size() ? names_[name] : kNone; }
  uint32_t earlier_of_name(uint32_t e) const { return entries_[e].earlier_name; }
  // Gives an entry its `alike`: the entry is the newest of its name whose
  // attributes are known.
  void set_alike(uint32_t e, uint32_t alike);
  uint32_t push_marker();
  // Puts an entry in just after `after` (the adoption agency's bookmark).
  uint32_t insert_after(uint32_t after, uint32_t node, uint32_t token, uint32_t name, uint32_t alike);
  void remove(uint32_t e);
  // The last entry of this name after the last marker, or kNone.
  uint32_t last_after_marker(uint32_t name) const {
    const uint32_t e = name < names_.size() ? names_[name] : kNone;
    return e != kNone && entries_[e].markers == markers_ ? e : kNone;
  }
  // Whether an entry is after the last marker.
  bool after_last_marker(uint32_t e) const { return entries_[e].markers == markers_; }

 private:
  uint32_t allocate();
  // An entry for a formatting element, just after `after` (kNone: first).
  uint32_t add(uint32_t after, uint32_t node, uint32_t token, uint32_t name, uint32_t alike, uint32_t markers);
  void link(uint32_t e, uint32_t after);
  void link_alike(uint32_t e);
  PodBuffer<FormattingEntry> entries_;
  std::vector<uint32_t> free_;
  std::vector<uint32_t> names_;   // per name: the newest entry
  std::vector<uint32_t> alikes_;  // per name and attributes: the newest entry
  uint32_t first_ = kNone, last_ = kNone;
  uint32_t markers_ = 0;
  uint64_t made_ = 0;
};

// Pushing and removing an entry are what every formatting element does:
// they are inline.
inline uint32_t ActiveFormattingElements::allocate() {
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

inline void ActiveFormattingElements::link(uint32_t e, uint32_t after) {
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

inline uint32_t ActiveFormattingElements::push(uint32_t node, uint32_t token, uint32_t name, uint32_t alike,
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
  return add(last_, node, token, name, alike, markers_);
}

inline uint32_t ActiveFormattingElements::add(uint32_t after, uint32_t node, uint32_t token, uint32_t name,
                                              uint32_t alike, uint32_t markers) {
  const uint32_t n = allocate();
  FormattingEntry& x = entries_[n];
  x.node = node;
  x.token = token;
  x.name = name;
  x.alike = alike;
  x.markers = markers;
  link(n, after);
  return n;
}

inline void ActiveFormattingElements::remove(uint32_t e) {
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

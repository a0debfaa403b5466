/*
 * Changes to the list that are not inline: emptying it, recording an entry's attributes once
 * known, and adding markers and the adoption agency's entries.
 */
#include "html_transform/active_formatting.h"

#include <algorithm>

namespace nv::html {

void ActiveFormattingElements::clear() {
  // Only the names (and kinds) of entries in the list have a newest one.
  for (uint32_t e = last_; e != kNone; e = entries_[e].earlier) {
    const FormattingEntry& x = entries_[e];
    if (x.marker) continue;
    // Markers are skipped because they keep the default name 0, and names_ may have no slot for it
    // yet. Only slots this list touched are reset, so both tables keep their size.
    names_[x.name] = kNone;
    if (x.alike != kNone) alikes_[x.alike] = kNone;
  }
  entries_.clear();
  free_.clear();
  first_ = last_ = kNone;
  markers_ = 0;
  made_ = 0;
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


uint32_t ActiveFormattingElements::push_marker() {
  const uint32_t n = allocate();
  entries_[n].marker = true;
  // Counted before the increment: the first marker stores 0, and entries pushed after it store 1.
  entries_[n].markers = markers_;
  link(n, last_);
  ++markers_;
  return n;
}

uint32_t ActiveFormattingElements::insert_after(uint32_t after, uint32_t node, uint32_t token,
                                                uint32_t name, uint32_t alike) {
  return add(after, node, token, name, alike, entries_[after].markers);
}

}  // namespace nv::html

// The adoption agency algorithm, by the standard's numbered steps.
#include "html_transform/tree_builder.h"
#include "html_transform/tree_builder_steps.h"

namespace nv::html {

// An open element that the adoption agency moved to `at`.
void TreeBuilder::moved(uint32_t node, const Location& at) {
  OpenElement& e = open_[node];
  e.parent = at.parent;
  e.parent_root = at.root;
  if (e.ticket != kNone) tickets_[e.ticket].root = at.root;
}

void TreeBuilder::adoption_agency(Token& t) {
  // 1. The subject is the token's tag name (a formatting element's).
  const uint32_t subject = static_cast<uint32_t>(html_tag_index(t.tag));
  // 2. The current node of that name, not in the list: popped, and done.
  const uint32_t c = current();
  if (kind(c).is_html() && kind(c).key == subject && open_[c].entry == kNone) return pop();
  // 3.-4. The outer loop, at most eight times.
  for (int outer = 1; outer <= 8; ++outer) {
    // 4.3. The formatting element: the last of the name after the last
    // marker; without one, any other end tag.
    const uint32_t e = formatting_.last_after_marker(subject);
    if (e == kNone) return in_body_other_end_tag(t);
    const uint32_t fe = formatting_[e].node;
    // 4.4. Not open: taken out of the list.
    if (fe == kNone) return remove_entry(e);
    // 4.5. Not in scope: nothing.
    if (!open_.in_scope(fe, Scope::Default)) return;
    // 4.7. The furthest block: the special element nearest above it.
    const uint32_t fb = open_.special_newer_than(fe);
    // 4.8. None: everything up to it is popped, and it leaves the list.
    if (fb == kNone) {
      pop_until_node(fe);
      if (formatting_[e].live) remove_entry(e);
      return;
    }
    // 4.9. The common ancestor; 4.10. the bookmark (the new element goes
    // just after `bookmark` in the list).
    const uint32_t common_ancestor = open_.older_than(fe);
    uint32_t bookmark = e;
    // 4.11.-4.13. The inner loop.
    open_.hold(true);
    uint32_t node = fb, last = fb;
    for (int inner = 1;; ++inner) {
      node = open_.older_than(node);
      if (node == fe) break;
      uint32_t entry = open_[node].entry;
      if (inner > 3 && entry != kNone) {
        remove_entry(entry);
        entry = kNone;
      }
      if (entry == kNone) {
        remove(node);
        continue;
      }
      // 4.13.6. A new element for node's token takes node's place in the
      // list and on the stack.
      const FormattingToken& ft = formatting_tokens_[formatting_[entry].token];
      open_[node].serial = ++serials_;
      if (sink_)
        sink_->element(open_[node].serial, Namespace::Html, ft.tag->name,
                       sink_token_attributes_[formatting_[entry].token]);
      // 4.13.7. The bookmark follows the first of them.
      if (last == fb) bookmark = entry;
      // 4.13.8. Last node goes into node.
      if (sink_) sink_->insert(open_[node].serial, open_[last].serial, kNone);
      moved(last, inside(node));
      last = node;
    }
    // 4.14. Last node goes where the common ancestor takes it.
    const Location at = appropriate_place(common_ancestor);
    if (sink_) sink_->insert(at.parent, open_[last].serial, at.before == kNone ? kNone : open_[at.before].serial);
    moved(last, at);
    // 4.15.-4.17. A new element for the formatting element's token takes
    // the furthest block's children and goes into it.
    const uint32_t token = formatting_[e].token;
    const FormattingToken& ft = formatting_tokens_[token];
    const uint32_t serial = ++serials_;
    if (sink_) {
      sink_->element(serial, Namespace::Html, ft.tag->name, sink_token_attributes_[token]);
      sink_->move_children(open_[fb].serial, serial);
      sink_->insert(open_[fb].serial, serial, kNone);
    }
    // 4.18. In the list at the bookmark, in place of the formatting
    // element; 4.19. on the stack just below the furthest block, in place
    // of it too.  (The new entry counts before the old one stops counting,
    // so that nothing waiting is decided in between.)
    const ElementKind& k = kinds_.by_key[subject];
    // An open table that stood in the furthest block is in the new
    // element now (it can only be the element just above the block).
    const uint32_t above = open_[fb].newer;
    if (above != kNone && open_[above].parent == open_[fb].serial) {
      open_[above].parent = serial;
      open_[above].parent_root = false;
    }
    const uint32_t fresh = open_.insert_newer_than(fb, k, serial);
    open_[fresh].parent = open_[fb].serial;
    const uint32_t fresh_entry = formatting_.insert_after(bookmark, fresh, token, subject, ft.alike);
    open_[fresh].entry = fresh_entry;
    ++levels_[formatting_[fresh_entry].markers].open_entries;
    open_[fe].entry = kNone;
    const uint32_t markers = formatting_[e].markers;
    formatting_.remove(e);  // its token is the new entry's now
    --levels_[markers].open_entries;
    remove(fe);
    open_.hold(false);
  }
}

}  // namespace nv::html

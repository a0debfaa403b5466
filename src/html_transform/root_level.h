// Which elements stand at root level (straight in the body, the head or
// the html element), read as the tags come, for the marking pass and the
// re-serialisation alike.
//
// Two readings are kept.  The tree context's stack, while it is exact,
// tells where the browser puts an element when its start tag comes.  The
// plain count (start tags of elements raise it, end tags lower it, so
// stray ones can take it below zero) is how the reader read every
// document before it asked the stack; where the stack is not exact it is
// the reading that stays.
//
// Where the two differ on an element that the stack, exact, has just
// opened, the element waits: while it is open a rule that the tree
// context does not follow (the adoption agency, which may move it or put
// a copy of it elsewhere; misplaced content in a table) may still change
// where it ends up, and the stack is no longer exact from there on.  If
// that happens while it is open, it gets the plain count's reading; if it
// closes first, or the input ends with the stack still exact, it stays
// where the stack put it, which is where the browser has it.  (Closed
// elements never move: the browser moves only elements still open.)
//
// Internal to the HTML scanners.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "html_transform/tree_context.h"

namespace nv::html {

class RootLevel {
 public:
  explicit RootLevel(const TreeContext& tree) : tree_(tree) {}

  enum class Reading : uint8_t { Nested, Root, Waits };

  // Before the tree context reads a tag.
  void before_tag() {
    decide_copies(tree_.open_size());
    was_exact_ = tree_.exact();
    opened_before_ = tree_.opened_count();
    reopenings_before_ = tree_.reopenings();
  }
  // After the tree context read a start tag (or the end tag that a browser
  // reads as a br start tag; `tag` as find_html_tag); `counted` when the
  // plain count takes it as opening an element.  A Waits reading is the next number of waiting
  // elements (0, 1, ...); rooted() later names it if it gets the root
  // attributes.
  Reading start_tag(const HtmlTag* tag, bool counted) {
    const bool opened = tree_.opened_count() != opened_before_;
    decide_copies(tree_.open_size() - (opened ? 1 : 0));
    if (tree_.moved_up() != TreeContext::kNone) moved_up();  // an a or nobr over an open one
    // What stood where the new element now stands has closed.
    settle(false, tree_.open_size() - (opened ? 1 : 0));
    const bool step = was_exact_ && (tree_.exact() || (opened && tree_.opened_exact_region()));
    const bool plain_root = plain_ == 0;
    if (counted) ++plain_;
    // A tag that makes no element (one a browser drops; an html, head or
    // body start tag, whose attributes go to the element that exists)
    // keeps the count's reading, as before the stack was asked.
    const TagId id = id_of(tag);
    if (tree_.made_nothing() || id == TagId::Html || id == TagId::Head || id == TagId::Body)
      return plain_root ? Reading::Root : Reading::Nested;
    // Copies of formatting elements opened first hold it.
    if (tree_.reopened_for_tag()) return Reading::Nested;
    if (!step) {
      const TreeContext::Placement placement = tree_.region_placement();
      const Reading r = in_region(placement, tree_.placed_region_at_root(), plain_root);
      // Inside such a table or select, an element that may still move
      // waits as on an exact stack.
      if (placement == TreeContext::Placement::Unknown || !opened || !tree_.current_may_move() ||
          ((r == Reading::Root) == plain_root && tree_.current_formatting()))
        return r;
      wait(r == Reading::Root, plain_root);
      return Reading::Waits;
    }
    const bool tree_root = tree_.live() == (opened ? 1u : 0u);
    // One that opened nothing, or closed at once, stays where it is; so
    // does one that nothing can move.  A special element that formatting
    // elements hold waits even where the readings agree: the adoption
    // agency may move it up.
    if (!opened || !tree_.current_may_move() ||
        (tree_root == plain_root && tree_.current_formatting()))
      return tree_root ? Reading::Root : Reading::Nested;
    wait(tree_root, plain_root);
    return Reading::Waits;
  }
  // After the tree context read an end tag; `counted` when the plain count
  // takes it as closing an element.  With `made_p` (a "</p>" that the
  // tree context made a p of): whether that p stands at root level.
  bool end_tag(bool counted, bool made_p) {
    decide_copies(tree_.open_size());
    if (tree_.moved_up() != TreeContext::kNone) moved_up();
    settle(false);
    if (counted) --plain_;
    if (!made_p) return false;
    if (was_exact_ && tree_.exact()) return tree_.live() == 0;
    return in_region(tree_.made_p_placement(), tree_.region_at_root(), false) == Reading::Root;
  }
  // An element that opens and closes where it stands, which the tree
  // context does not see (a placeholder): whether it is at root level.
  // It closes nothing and moves nothing, so the elements still waiting
  // keep waiting.
  bool element_at_once() {
    decide_copies(tree_.open_size());
    settle(false);
    return tree_.exact() ? tree_.live() == 0 : plain_ == 0;
  }
  // The input has ended.
  void finish() {
    decide_copies(tree_.open_size());
    // No copy of these was made.
    for (const Copyable& c : copyable_)
      if (c.tree_root) rooted_.push_back(c.number);
    copyable_.clear();
    for (const Waiting& w : waiting_)
      if (!w.done && (trusted(w) || w.left_alone ? w.tree_root : w.fallback_root))
        rooted_.push_back(w.number);
    waiting_.clear();
  }
  // The waiting elements decided since the caller last cleared the list
  // that get the root attributes, by number.
  std::vector<size_t>& rooted() { return rooted_; }

 private:
  struct Waiting {
    size_t number;
    size_t open_size;  // the tree context's stack while it is open
    bool tree_root;
    // Its reading once the stack is no longer trusted while it is open.
    bool fallback_root;
    bool done;  // decided already (it stays in the list until it closes)
    bool formatting;  // a formatting element, which a browser may copy later
    uint64_t serial;  // the tree context's serial of the element
    bool plain_root;  // the plain count's reading
    // Below the element that an adoption agency the tree context did not
    // follow ran for: where the stack had it while it stays open, unless
    // the adoption agency later runs for it.
    bool left_alone;
    // A copy the browser made of a closed one (open_size: the stack up to
    // the copy where the stack holds it, else the stack when it was made),
    // where the element stood as well: decided so when it closes, or the
    // input ends, unless an adoption agency that may copy it again runs
    // first; one that something else closes waits for its next copy.
    bool copy_open;
  };
  // A waiting formatting element that something else closed, on a stack
  // that stays exact, whose copy the browser makes later (see
  // TreeContext::copy_pending): where the copy goes decides it.  If it
  // goes where the element stood (both at root level or both not), that;
  // else (or where it goes is not followed) the count's reading, which
  // follows the markup on.  If no copy is made, where the stack had it.
  struct Copyable {
    size_t number;
    uint64_t serial;
    uint64_t seen;  // the tree context's reopenings then
    bool tree_root;
    bool plain_root;
  };
  void decide_copies(size_t open_size) {
    if (copyable_.empty()) return;
    size_t kept = 0;
    for (const Copyable& c : copyable_) {
      if (tree_.copy_pending(c.serial)) {
        copyable_[kept++] = c;
        continue;
      }
      bool copy_root = false;
      uint32_t at = TreeContext::kNone;
      if (tree_.reopenings() != c.seen && tree_.copy_made(c.serial, &copy_root, &at))
        decided_by_copy(c.number, c.serial, c.tree_root, c.plain_root, copy_root, at, open_size);
      else if (tree_.copy_dropped(c.serial) ? c.tree_root : c.plain_root)
        rooted_.push_back(c.number);
    }
    copyable_.resize(kept);
    flush_copies_open();
  }
  void flush_copies_open() {
    if (copies_open_.empty()) return;
    waiting_.insert(waiting_.end(), copies_open_.begin(), copies_open_.end());
    copies_open_.clear();
  }
  // Where the stack is out of step only inside a table or a select that
  // opened on an exact one: what it holds is nested, what a table moves
  // before itself stands at the table's level.
  static Reading in_region(TreeContext::Placement placement, bool region_root, bool plain_root) {
    switch (placement) {
      case TreeContext::Placement::Nested:
        return Reading::Nested;
      case TreeContext::Placement::RegionLevel:
        return region_root ? Reading::Root : Reading::Nested;
      case TreeContext::Placement::Unknown:
        break;
    }
    return plain_root ? Reading::Root : Reading::Nested;
  }
  // The element just opened waits.  If the stack stops following the
  // browser's while it is open, a formatting element gets the count's
  // reading (the browser copies it where the markup goes on, which the
  // count follows), and so does an element that only formatting elements
  // hold, which the first one's end tag would move (or copy) to the top;
  // any other keeps where the stack put it.  (What an adoption agency
  // leaves below the element it runs for is decided in settle.)
  void wait(bool tree_root, bool plain_root) {
    bool fallback = tree_root;
    if (tree_.current_formatting() || (!tree_root && tree_.only_formatting_below()))
      fallback = plain_root;
    waiting_.push_back(Waiting{next_wait_++, tree_.open_size(), tree_root, fallback, false,
                               tree_.current_formatting(), tree_.opened_count(), plain_root, false, false});
  }
  // The adoption agency moved a special element (on a stack that stays
  // exact): if it waits, where the stack has it now is where it stands.
  // The formatting element it ran for is decided as when the stack stops
  // being exact (see settle); what stood between them stays where it is.
  void moved_up() {
    const size_t block = tree_.moved_up(), formatting = tree_.adopted_at();
    for (size_t i = waiting_.size(); i-- > 0 && waiting_[i].open_size > formatting;) {
      Waiting& w = waiting_[i];
      const size_t at = w.open_size - 1;
      if (tree_.moved_up_for_good() && !w.done && !w.copy_open && at >= block) {
        // (Not followed on: at root level it stays; what stands above it
        // stays inside it.  Elsewhere it may move again.)
        if (at > block || tree_.moved_up_root()) {
          if (at == block) rooted_.push_back(w.number);
          w.done = true;
        }
      } else if (at == block) {
        w.tree_root = tree_.moved_up_root();
      } else if (at < block && !w.done) {
        if (at == formatting ? w.tree_root && w.fallback_root : w.tree_root)
          rooted_.push_back(w.number);
        w.done = true;
      }
    }
  }
  // Whether the stack still tells where a waiting element stands: it is
  // exact, or out of step only inside a table or select that opened on an
  // exact one, which leaves the elements below it where they are, and, if
  // the element is inside it, holds nothing that puts it out of step.
  bool trusted(const Waiting& w) const {
    if (tree_.exact()) return true;
    if (w.open_size <= tree_.region_index()) return tree_.region_base_kept();
    return tree_.in_clean_region();
  }
  void settle(bool plain) { settle(plain, tree_.open_size()); }
  // `open_size`: how many of the stack's entries are open from before.
  void settle(bool plain, size_t open_size) {
    if (plain) {
      for (const Waiting& w : waiting_)
        if (!w.done && w.fallback_root) rooted_.push_back(w.number);
      waiting_.clear();
      return;
    }
    // Copies of formatting elements opened since the last time go above
    // what is open: they leave it alone.
    const bool reopened = tree_.reopenings() != reopenings_settled_;
    reopenings_settled_ = tree_.reopenings();
    // One left alone that the adoption agency now runs for, wherever it
    // stands in the list, gets the count's reading.
    if (const uint32_t adopted = tree_.adopted_at(); adopted != TreeContext::kNone) {
      auto it = std::partition_point(waiting_.begin(), waiting_.end(), [&](const Waiting& w) {
        return w.open_size < size_t{adopted} + 1;
      });
      for (; it != waiting_.end() && it->open_size == size_t{adopted} + 1; ++it)
        if (it->left_alone && !it->done && !it->copy_open) {
          if (it->plain_root) rooted_.push_back(it->number);
          it->done = true;
        }
    }
    // Innermost first: an element that opened when the stack had n
    // entries is still open while it has at least n (one taken out below
    // it stays there, marked, until it closes).
    while (!waiting_.empty()) {
      Waiting& w = waiting_.back();
      if (w.copy_open && !w.done) {
        const uint32_t adopted = tree_.adopted_at();
        if ((adopted != TreeContext::kNone && adopted < w.open_size) ||
            tree_.formatting_end_unmatched()) {
          if (w.plain_root) rooted_.push_back(w.number);
        } else if (open_size < w.open_size) {
          // A copy that something else closed is copied again later.
          if (tree_.copy_pending(w.serial))
            await_copy(w);
          else if (w.tree_root)
            rooted_.push_back(w.number);
        } else {
          break;
        }
      } else if (w.left_alone && !w.done) {
        if (open_size < w.open_size) {
          // (A formatting element that something else closes may be
          // copied where the markup goes on.)
          const bool copied = w.formatting && w.open_size - 1 != tree_.closed_own_at();
          if (copied ? w.plain_root : w.tree_root) rooted_.push_back(w.number);
        } else {
          break;
        }
      } else if (w.done) {
        // (Decided; it goes once it has closed or the stack is not trusted.)
        if (trusted(w) && open_size >= w.open_size) break;
      } else if (open_size < w.open_size && w.formatting && was_exact_ &&
                 w.open_size - 1 != tree_.closed_own_at() && copy_to_come(w, open_size)) {
        // (Decided once the browser makes its copy, or not.)
      } else if (!trusted(w) && open_size < w.open_size && was_exact_ &&
                 (!w.formatting || w.open_size - 1 == tree_.closed_own_at())) {
        // Closed by this tag, on a stack that was exact: it stays where it
        // is, and no copy of it follows (a formatting element that its own
        // end tag closes leaves the browser's list too).
        if (w.tree_root) rooted_.push_back(w.number);
      } else if (!trusted(w)) {
        // The formatting element that the adoption agency ran for stays
        // where it is, and its copies go inside what it held: nested
        // there, it keeps the stack's reading.
        // A formatting element closed here may be copied where the markup
        // goes on, which the count follows.
        // What stands below the element the adoption agency ran for, it
        // leaves where it is (and so do the ones below that).
        const uint32_t adopted = tree_.adopted_at();
        if (open_size >= w.open_size &&
            ((adopted != TreeContext::kNone && w.open_size - 1 < adopted) || reopened ||
             tree_.region_left_base())) {
          for (size_t i = waiting_.size(); i-- > 0 && !waiting_[i].done;) waiting_[i].left_alone = true;
          break;
        }
        const bool kept = adopted != TreeContext::kNone && w.open_size - 1 == adopted && !w.tree_root;
        const bool closed = w.formatting && open_size < w.open_size;
        if (kept ? w.tree_root : closed ? w.plain_root : w.fallback_root)
          rooted_.push_back(w.number);
      } else if (open_size < w.open_size) {
        if (w.tree_root) rooted_.push_back(w.number);
      } else {
        break;
      }
      waiting_.pop_back();
    }
    flush_copies_open();
  }

  // A closed waiting element whose copy is still to come joins copyable_;
  // one whose copy this tag made is decided by it.
  bool copy_to_come(const Waiting& w, size_t open_size) {
    if (tree_.copy_pending(w.serial)) {
      await_copy(w);
      return true;
    }
    bool copy_root = false;
    uint32_t at = TreeContext::kNone;
    if (tree_.reopenings() == reopenings_before_ || !tree_.copy_made(w.serial, &copy_root, &at))
      return false;
    decided_by_copy(w.number, w.serial, w.tree_root, w.plain_root, copy_root, at, open_size);
    return true;
  }
  void await_copy(const Waiting& w) {
    copyable_.push_back(Copyable{w.number, w.serial, tree_.reopenings(), w.tree_root, w.plain_root});
  }
  // The copy made of a closed waiting element (at root level or not, at
  // `at` in the stack or kNone) decides it: one that goes where the
  // element stood, where the two readings differ, is followed as the
  // element while it is open; else the stack's reading where the copy
  // agrees with it, the count's where it does not.
  void decided_by_copy(size_t number, uint64_t serial, bool tree_root, bool plain_root,
                       bool copy_root, uint32_t at, size_t open_size) {
    if (copy_root == tree_root && tree_root != plain_root)
      copy_opened(number, at != TreeContext::kNone ? at + size_t{1} : open_size, serial, tree_root,
                  plain_root);
    else if (copy_root == tree_root ? tree_root : plain_root)
      rooted_.push_back(number);
  }
  void copy_opened(size_t number, size_t open_size, uint64_t serial, bool tree_root,
                   bool plain_root) {
    copies_open_.push_back(Waiting{number, open_size, tree_root, plain_root, false, true, serial,
                                   plain_root, true, true});
  }

  const TreeContext& tree_;
  int64_t plain_ = 0;  // 64 bits: well defined for any input size
  bool was_exact_ = true;
  uint64_t opened_before_ = 0;
  uint64_t reopenings_before_ = 0;
  uint64_t reopenings_settled_ = 0;
  std::vector<Copyable> copyable_;
  std::vector<Waiting> copies_open_;  // joins waiting_ once settled
  size_t next_wait_ = 0;
  std::vector<Waiting> waiting_;  // innermost last
  std::vector<size_t> rooted_;
};

}  // namespace nv::html

// What a browser's tree builder tells its tokenizer, followed over a
// stream of tags.
//
// Whether a start tag named textarea, style, script or plaintext opens a
// text body, and whether "<![CDATA[" opens a CDATA section, depends on where
// the tag stands: inside SVG or MathML content (outside its HTML
// integration points) such names are ordinary elements and CDATA sections
// exist; in a frameset document most start tags are dropped; in a
// template's contents, before anything has opened in them, end tags are
// dropped ("</br>" makes no br element there); and a "</p>" with no p
// element in button scope makes an empty p element, once the document has
// a body (before that it is dropped).  TreeContext keeps a light
// stack of the open elements, enough to answer these questions as the HTML
// tree-construction rules of the current standard do (a select element
// holds ordinary content, as it does in that edition).  It does not build
// a tree: implied end tags, the adoption agency and foster parenting are
// left out, as none of them opens or closes foreign content or a frameset
// on its own.  (Of the adoption agency only its effect on the stack is
// kept: a formatting element's end tag leaves the special elements above
// it open, so that a p in them still closes at its own end tag.)
//
// The same stack tells the marking pass and the re-serialisation where an
// element stands (see root_level.h).  That reading is only as good as the
// stack: the stack is exact (it holds what the browser's holds, below its
// html, head and body) until the document meets a rule that it does not
// follow (a formatting element closed by another's end tag, which the
// browser reopens later; the adoption agency where a special element is
// open above the formatting element; a table's or a select's contents;
// frameset; a ruby part away from its ruby; a form end tag for a form
// that is not current).  From there on exact() is false and the callers
// read the rest of the document as they did before they asked the stack.
// Followed exactly: a p that a start tag closes; an li's, a dd's or a
// dt's start tag closing the open item of its kind as the browser's walk
// down the stack does; a heading's start tag closing a heading that is
// the current element, a button's a button in scope, an a's or a nobr's
// the open one where nothing special stands above it; leaving SVG or
// MathML content; end tags that close nothing.
//
// A table or a select that opens on an exact stack (a table with the
// document's mode known where a p is open: no doctype is quirks mode,
// where the table goes into the p; a bare html doctype, where it closes
// the p) is a clean region: what it holds is nested, except what a table
// moves before itself (at its level), and its own end tag makes the stack
// exact again, unless something in it put the stack out of step for good
// (a table, select, template or foreign content started there; a part of
// a table in a cell; a formatting element copied or moved; for a select,
// a tag that closes it in some edition).  Whether a "</p>" finds a p in
// button scope holds longer (p_known()): formatting elements, foreign
// content, select and most of what tables do leave that right; a table
// started in a table's content that it moved out, a frameset and a ruby
// part away from its ruby do not.
//
// Every question about the stack costs the same whatever its depth: each
// element is linked to the next open element of its name below it, and
// knows the innermost element at or below it that bounds each kind of
// scope, so that an end tag finds the element it closes, or learns that it
// closes nothing, without walking the stack.  The links are made when a
// question first needs them (each element once), so that a document whose
// end tags close the current element pays nothing for them.
//
// Internal to the HTML scanners; the marking pass, the re-serialisation
// and the framework-attribute scan each own one per call.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "html_transform/scan.h"
#include "html_transform/tag_names.h"

namespace nv::html {

class TreeContext {
 public:
  explicit TreeContext(std::string_view text) : text_(text) { open_.reserve(32); }

  // A start tag that the tokenizer emitted (`scan` read it over the text
  // given to the constructor; `tag` is find_html_tag of its name): how the
  // text after it is read.  For a body other than Markup the caller skips
  // the body and its end tag, which are not reported back.  `foreign`
  // (when given) is set when the tag makes an SVG or MathML element: one
  // named like an HTML void element is then no void element.
  TextBody start_tag(const StartTagScan& scan, const HtmlTag* tag, bool* foreign = nullptr) {
    const uint32_t flags = tag ? tag->flags : 0;
    made_nothing_ = false;
    placement_ = Placement::Unknown;
    adopted_at_ = moved_up_ = closed_own_at_ = kNone;
    moved_up_for_good_ = false;
    reopened_for_tag_ = region_left_base_ = false;
    if (clean_region_ != kNone) [[unlikely]]
      place_in_clean_region(scan, tag);
    if (quirks_ == Quirks::Undecided) [[unlikely]]
      quirks_ = Quirks::Yes;
    if (phase_ != Phase::Body && open_.empty()) note_start_before_body(tag);
    if (!pending_copies_.empty() && (id_of(tag) == TagId::Template || (flags & kTablePart) ||
                                     id_of(tag) == TagId::Col)) [[unlikely]]
      inexact();  // a marker or a table's rules: not followed with copies to come
    if (!frameset_ && (open_.empty() || open_.back().plain) && !(flags & kNeedsRules)) {
      // The common case: HTML content, and a tag that opens no foreign
      // content and decides no frameset question.
      if (foreign) *foreign = false;
      if (flags & kClearsFrameset) frameset_ok_ = false;
      if (flags & (kClosesOwnKind | kTablePart)) [[unlikely]] {
        if (!own_kind_start(tag)) return drop();
      }
      // In a table's content that it moves out, a form is the table's:
      // made and closed at once, closing no p.
      const bool table_form = id_of(tag) == TagId::Form && in_table_content();
      if ((flags & kClosesP) && open_ps_ && !table_form) close_p();
      if (!pending_copies_.empty() && reopens(tag)) [[unlikely]]
        reopen_copies();
      if (tag && tag->body != TextBody::Markup) return tag->body;
      // The parts of a table make elements only in a table (or a template).
      if ((flags & kTablePart) && (open_.empty() || !open_.back().in_table)) return drop();
      if (!(flags & kNeverOpen)) {
        const bool in_table = (flags & kTableScope) || (!open_.empty() && open_.back().in_table);
        const bool body_mode = (flags & (kTablePart | kFosterTarget))
                                   ? (flags & kFosterTarget) != 0
                                   : !open_.empty() && open_.back().table_body_mode;
        if (tag && (tag->id == TagId::Template || tag->id == TagId::P || tag->id == TagId::Form)) {
          push(scan.tag_name.in(text_), tag, Ns::Html, scan);
          if (table_form) [[unlikely]]
            close_form_in_table();
        } else {
          ++opened_;
          open_.push_back(Open{scan.tag_name.in(text_), tag, Ns::Html, false, false,
                               (flags & kScope) != 0, (flags & kSpecial) != 0, true, in_table,
                               body_mode, false, TemplateMode::None, false, opened_});
          ++live_;
          ++open_by_name_[name_key(tag)];
          if (flags & kFormatting) ++formatting_open_;
        }
      }
      return TextBody::Markup;
    }
    return start_tag_by_rules(scan, tag, foreign);
  }
  // What an end tag did besides closing HTML elements.
  struct EndTagEffect {
    bool closes_foreign = false;  // it closed an SVG or MathML element of its name
    bool makes_p = false;  // a "</p>" that made an empty p element and closed nothing
  };
  // An end tag that the tokenizer emitted, read with find_tag_end (`tag`
  // as above).
  EndTagEffect end_tag(const StartTagScan& scan, const HtmlTag* tag) {
    adopted_at_ = moved_up_ = closed_own_at_ = kNone;
    moved_up_for_good_ = false;
    reopened_for_tag_ = formatting_end_unmatched_ = region_left_base_ = false;
    if (quirks_ == Quirks::Undecided) [[unlikely]]
      quirks_ = Quirks::Yes;
    copies_dropped_.clear();
    if (!frameset_ && !open_.empty() && tag && open_.back().tag == tag &&
        open_.back().ns == Ns::Html && tag->id != TagId::Form && pending_copies_.empty()) {
      // The common case: the end tag of the current element.  (A heading's
      // end tag closes any heading; the same one, too.  A form's closes
      // the form the form pointer names.)
      pop_back(true);
      return {};
    }
    return end_tag_by_rules(scan, tag);
  }
  // An element that opens and closes where it stands and changes nothing
  // on the stack (a placeholder's template); like any tag, it comes before
  // a doctype, which a browser then ignores.
  void element_at_once() {
    if (quirks_ == Quirks::Undecided) quirks_ = Quirks::Yes;
  }
  // Character data read as markup text (not a text body).
  void text(std::string_view run) {
    if (!pending_copies_.empty()) [[unlikely]] {
      text_with_copies_to_come(run);
      reopened_for_tag_ = false;
    }
    if (quirks_ == Quirks::Undecided) [[unlikely]]
      note_text_first(run);
    if (frameset_ok_) note_text(run);
    if (phase_ != Phase::Body && open_.empty()) note_text_before_body(run);
  }
  // A doctype (`data`: what follows "<!DOCTYPE" up to its ">").  Only one
  // before anything but comments and whitespace decides the mode: a bare
  // "<!DOCTYPE html>" the standards mode; no doctype at all, quirks mode
  // (where a table leaves an open p open); other doctypes, which the tree
  // context does not weigh, leave the question open.
  void doctype(std::string_view data);
  // The current element is an SVG or MathML one: "<![CDATA[" opens a
  // CDATA section.
  bool foreign_content() const { return !open_.empty() && open_.back().ns != Ns::Html; }
  // An end tag read now closes nothing and makes nothing, whatever its
  // name, unless it is a template's: the tree builder is in a template's
  // contents before any element has opened there ("</br>" makes no br
  // element).
  bool end_tags_dropped() const {
    return !open_.empty() && open_.back().template_mode != TemplateMode::None;
  }
  // Whether the stack still holds what a browser's holds (see above).
  bool exact() const { return exact_; }
  // Whether the stack still tells, as the browser's would, if a p is in
  // button scope: a "</p>" that the tree context reads as making a p
  // makes one.
  bool p_known() const { return p_known_; }
  // Whether the element just opened (the current one) may still move, or
  // be copied, once it is in the tree: the adoption agency copies
  // formatting elements and moves the special element nearest above the
  // formatting element it runs for.  An element of any other kind, or a
  // special one with no formatting element open below it, stays where
  // the stack has put it.
  bool current_formatting() const {
    const Open& e = open_.back();
    return e.ns == Ns::Html && (flags_of(e.tag) & kFormatting);
  }
  // Whether every element open below the current one is an HTML
  // formatting element (and one is).
  bool only_formatting_below() const {
    const size_t below = formatting_open_ - (current_formatting() ? 1 : 0);
    return below != 0 && below + 1 == live_;
  }
  bool current_may_move() const {
    const Open& e = open_.back();
    const bool formatting = e.ns == Ns::Html && (flags_of(e.tag) & kFormatting);
    return formatting || (e.special && formatting_open_ != 0);
  }
  // Where, inside a table or a select that opened on an exact stack and
  // holds nothing that puts the stack out of step for good (see above),
  // the element of the last start tag went: into it (nested), or, content
  // that a table moves, before the table (at its level).  Unknown
  // elsewhere.
  enum class Placement : uint8_t { Unknown, Nested, RegionLevel };
  Placement region_placement() const { return placement_; }
  // Whether that table or select stood at root level then.
  bool placed_region_at_root() const { return placement_root_; }
  // The same for the p that a "</p>" just made.
  Placement made_p_placement() const {
    if (!in_clean_region()) return Placement::Unknown;
    return foster_target_current() ? Placement::RegionLevel : Placement::Nested;
  }
  // Whether that table or select stands at root level.
  bool region_at_root() const { return in_clean_region() && clean_region_ == 0; }
  // Whether the stack, not exact now, is so only for what such a table
  // or select holds: once its own end tag closes it, the stack is exact
  // again (and the elements below it have not moved).
  bool in_clean_region() const { return clean_region_ != kNone && !clean_region_spoiled_; }
  // Whether such a table or select is open, clean or not, with nothing
  // done to the elements below it (the adoption agency taking one out):
  // they stand where the stack has them while it is open.
  bool region_base_kept() const { return clean_region_ != kNone && !region_base_spoiled_; }
  // Where it stands in the stack (when one is open).
  size_t region_index() const { return clean_region_; }
  // Where in the stack the formatting element stood that the adoption
  // agency ran for at the last tag (kNone: none): it stays where it is,
  // and its copies go inside what it held.
  uint32_t adopted_at() const { return adopted_at_; }
  // Where in the stack the special element stands that the adoption
  // agency moved at the last tag, on a stack that stays exact, to where
  // the formatting element stood (kNone: none), and whether that is root
  // level.
  uint32_t moved_up() const { return moved_up_; }
  // Where in the stack the element stood that the last tag closed as its
  // own end tag (kNone: none).
  uint32_t closed_own_at() const { return closed_own_at_; }
  // Formatting elements that something else than their own end tag closed
  // on an exact stack stay in the browser's list: it opens copies of them
  // (one in another, in the order they opened) at the next text or start
  // tag that reopens formatting elements.  Until then the stack is exact
  // without them; then with them.  By the serial of the element
  // each copies (see opened_count()): whether it waits for that; whether
  // its copy was made at the last reopening (and at root level, when
  // `root` is given); whether the end tag read last took it out of the
  // browser's list instead.
  bool copy_pending(uint64_t serial) const {
    for (const PendingCopy& c : pending_copies_)
      if (c.serial == serial) return true;
    return false;
  }
  // (`at`: where the copy stands in the stack, kNone where the stack does
  // not hold it.)
  bool copy_made(uint64_t serial, bool* root, uint32_t* at = nullptr) const {
    for (const CopyMade& c : copies_made_)
      if (c.serial == serial) {
        *root = c.root;
        if (at) *at = c.at;
        return true;
      }
    return false;
  }
  bool copy_dropped(uint64_t serial) const {
    return std::find(copies_dropped_.begin(), copies_dropped_.end(), serial) !=
           copies_dropped_.end();
  }
  // How many times copies were made.
  uint64_t reopenings() const { return reopenings_; }
  // Whether the last start tag made them first: its element goes inside
  // them.
  bool reopened_for_tag() const { return reopened_for_tag_; }
  // Whether the last end tag was a formatting element's with none of its
  // name open (a copy the browser made may be).
  bool formatting_end_unmatched() const { return formatting_end_unmatched_; }
  // Whether the last tag closed a table or select that opened on an exact
  // stack and left what stands below it in place.
  bool region_left_base() const { return region_left_base_; }
  bool moved_up_root() const { return moved_up_root_; }
  // Whether the adoption agency that moved it up was not followed past
  // its first round: at root level the element stays there, and what
  // stands above it stays inside it.
  bool moved_up_for_good() const { return moved_up_for_good_; }
  // Whether the last start tag made no element at all (a browser drops
  // it): the parts of a table (a col too) outside one, a frame outside a
  // frameset, a form while the form pointer is set, a select in a select,
  // a frameset that comes too late.
  bool made_nothing() const { return made_nothing_; }
  // How many elements have opened so far, and how many entries the stack
  // has now: an element that opened when the stack had n - 1 entries is
  // still open while it has at least n (an element taken out below it
  // makes the stack inexact first).
  uint64_t opened_count() const { return opened_; }
  size_t open_size() const { return open_.size(); }
  // How many elements the stack holds open (entries taken out excluded).
  size_t live() const { return live_; }
  // Whether the start tag just read (the caller saw opened_count() move)
  // opened a table or a select on an exact stack: the stack is out of
  // step only for what it holds, and it stands where the stack has it.
  bool opened_exact_region() const {
    if (clean_region_ == kNone || size_t{clean_region_} + 1 != open_.size()) return false;
    const Open& e = open_.back();
    return e.ns == Ns::Html && (id_of(e.tag) == TagId::Table || id_of(e.tag) == TagId::Select);
  }

  enum class Ns : uint8_t { Html, Svg, Math };
  // How a template element's contents read the tags directly in them.
  enum class TemplateMode : uint8_t {
    None,         // not a template, or its contents read as a body's
    Contents,     // nothing has opened in it yet: end tags are dropped
    ColumnGroup,  // a col came first: only col and template open there
  };
  // The kinds of element that bound a search for an end tag's element.
  enum Bound : uint8_t {
    kSpecialBound,  // special elements: any end tag without a rule of its own
    kScopeBound,    // "in scope"
    kButtonBound,   // "in button scope"
    kListBound,     // "in list item scope"
    kTableBound,    // "in table scope"
    kHtmlBound,     // any HTML element: the end of a run of foreign content
    // Special elements other than address, div and p: where the walk of
    // an li's, a dd's or a dt's start tag for one to close stops.
    kItemWalkBound,
    kBoundKinds,
  };
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Open {
    std::string_view name;
    const HtmlTag* tag;  // null for names without a meaning of their own
    Ns ns;
    bool html_integration;  // start tags in it follow the HTML rules
    bool text_integration;  // the same, except mglyph and malignmark
    bool scope_boundary;
    bool special;
    bool plain;  // an HTML element that leaves the common case in place
    bool in_table;  // it or an element below it is a table or a template
    // The nearest table, table body, row, cell, caption, column group or
    // template at or below it is a table, a table body or a row.
    bool table_body_mode;
    // Taken out of the stack with elements above it still open: kept in
    // place, unlinked, until they close (so that the ones above need not
    // move down).
    bool gone;
    TemplateMode template_mode;
    // A template whose contents read as a table's (a part of a table came
    // first).
    bool table_contents;
    uint64_t serial;  // its place among the elements opened (from 1)
  };
  // What an open element knows of the elements below it.
  struct Link {
    uint32_t slot;  // its name's entry in Index::slots
    uint32_t prev;  // the next open element of that name and kind below it (kNone)
    // The innermost element at or below it of each Bound kind (kNone).
    std::array<uint32_t, kBoundKinds> bound;
  };

 private:
  // The innermost open HTML element (top[0]) and SVG or MathML element
  // (top[1]) of one name; kNone when there is none.
  struct Slot {
    uint32_t top[2] = {kNone, kNone};
  };
  struct KnownSlot {
    const HtmlTag* tag = nullptr;
    uint32_t slot = 0;
  };
  struct FoldedHash {
    size_t operator()(std::string_view s) const {
      uint64_t h = 0xcbf29ce484222325ull;
      for (char c : s) h = (h ^ static_cast<unsigned char>(ascii_to_lower(c))) * 0x100000001b3ull;
      return static_cast<size_t>(h);
    }
  };
  struct FoldedEq {
    bool operator()(std::string_view a, std::string_view b) const { return ascii_iequals(a, b); }
  };

  void note_text(std::string_view run);
  void note_text_first(std::string_view run);
  // Where the document stands before its body exists, outside templates:
  // what text and tags there make of it.
  void note_text_before_body(std::string_view run);
  void note_start_before_body(const HtmlTag* tag);
  void note_end_before_body(const HtmlTag* tag);
  // What start_tag and end_tag do outside their common cases.
  TextBody start_tag_by_rules(const StartTagScan& scan, const HtmlTag* tag, bool* foreign);
  EndTagEffect end_tag_by_rules(const StartTagScan& scan, const HtmlTag* tag);
  bool html_rules_apply(const HtmlTag* tag) const;
  // A start tag whose rule may first close an open element of its kind,
  // or a table part: notes where the stack stops following the browser's.
  // False when the tag opens nothing.
  bool own_kind_start(const HtmlTag* tag);
  // The adoption agency for the formatting element at `e`, in scope, with
  // a special element open above it.
  void adoption_agency(uint32_t e);
  // Whether an HTML start tag reopens the formatting elements in the
  // browser's list first: an ordinary element's, a formatting element's
  // and a few special ones' (not a ruby part's, nor a dialog's).
  static bool reopens(const HtmlTag* tag) {
    if (!tag) return true;
    if (tag->flags & (kFormatting | kReconstructs)) return true;
    return !(tag->flags & (kSpecial | kClosesP)) && tag->id != TagId::RubyText;
  }
  // The copies to come are made: at the current node, one in another.
  // On an exact stack they are pushed, so it stays exact: a copy takes
  // the original's place in the browser's list, and so its serial.
  // (Elsewhere they are open in the browser's stack, not in this one.)
  void reopen_copies() {
    copies_made_.clear();
    bool root = live_ == 0;
    const bool kept = exact_;
    for (const PendingCopy& c : pending_copies_) {
      uint32_t at = kNone;
      if (kept) {
        at = static_cast<uint32_t>(open_.size());
        push(c.tag->name, c.tag, Ns::Html, StartTagScan{});
        --opened_;  // not an element of the markup's
        open_.back().serial = c.serial;
      }
      copies_made_.push_back(CopyMade{c.serial, root, at});
      root = false;
    }
    pending_copies_.clear();
    ++reopenings_;
    reopened_for_tag_ = true;
    if (!kept) inexact();
  }
  void text_with_copies_to_come(std::string_view run) {
    // Any character but NUL, in HTML content, reopens them.
    if (run.find_first_not_of('\0') == std::string_view::npos) return;
    if (!open_.empty() && open_.back().ns != Ns::Html && !open_.back().html_integration &&
        !open_.back().text_integration)
      return;
    reopen_copies();
  }
  // The stack stops following the browser's, inside a clean table or
  // select too (that one no longer makes it exact again).
  void inexact() {
    exact_ = false;
    pending_copies_.clear();  // where their copies go is no longer known
    if (clean_region_ != kNone) clean_region_spoiled_ = true;
  }
  void lose_track() {
    inexact();
    p_known_ = false;
  }
  // Where the element of a start tag read inside a clean table goes.
  void place_in_clean_region(const StartTagScan& scan, const HtmlTag* tag);
  // The element that will be the current one once the start tag has
  // closed what its own rules close first (a p, an item, a heading ...).
  uint32_t current_after_own_closings(const HtmlTag* tag);
  // The list item (li; dd or dt) that the start tag of one closes, with
  // what stands above it, or kNone.
  uint32_t item_walk_closes(TagId id);
  // The button that a button's start tag closes, with what stands above
  // it, or kNone.
  uint32_t button_closes();
  void leave_column_group(const HtmlTag* tag, bool end);
  // Whether the current element is a table, its body or a row, or content
  // a table moves out, where the browser reads by the table's rules (not
  // in a select): a form there is closed as soon as it is made.
  bool in_table_content() const {
    return !open_.empty() && open_.back().table_body_mode && selects_ == 0;
  }
  // (The form element pointer stays set.)
  void close_form_in_table() {
    const bool pointer = form_pointer_;
    pop_back(true);
    form_pointer_ = pointer;
  }
  // Whether what a tag makes goes in a cell or caption of the clean
  // table: foreign content there is read by the cell's rules, and the end
  // tags that leave it close what the browser closes.
  bool in_region_cell() {
    if (open_.size() <= clean_region_ || id_of(open_[clean_region_].tag) != TagId::Table) return false;
    const uint32_t s = bound(kScopeBound);
    // (The parts of a table that bound a scope are its cells and caption.)
    return s != kNone && s > clean_region_ && open_[s].ns == Ns::Html &&
           (flags_of(open_[s].tag) & kTablePart);
  }
  // A table or select opened on an exact stack: from here the region is
  // read as the browser reads it, until something in it spoils it.
  void begin_clean_region() {
    clean_region_ = static_cast<uint32_t>(open_.size());
    clean_region_spoiled_ = region_base_spoiled_ = region_added_parts_ = false;
    spoils_at_next_tag_ = column_group_open_ = fostered_open_ = false;
  }
  bool foster_target_current() const {
    return !open_.empty() && open_.back().ns == Ns::Html &&
           (flags_of(open_.back().tag) & kFosterTarget);
  }
  // A misplaced element that stays open: the browser's insertion mode
  // stays the table's while it is the current element, which the tree
  // context does not follow.
  void spoil_clean_region() {
    spoils_at_next_tag_ = fostered_open_ = column_group_open_ = false;
    clean_region_spoiled_ = true;
  }
  TextBody drop() {
    made_nothing_ = true;
    return TextBody::Markup;
  }
  // Pops SVG and MathML elements down to an HTML element or an
  // integration point.
  void leave_foreign_content();
  // The entry in index_->slots of an element name: names compare ignoring ASCII
  // case, all headings are one name.
  uint32_t slot_of(std::string_view name, const HtmlTag* tag);
  uint32_t new_slot() {
    index_->slots.push_back(Slot{});
    return static_cast<uint32_t>(index_->slots.size() - 1);
  }
  void push(std::string_view name, const HtmlTag* tag, Ns ns, const StartTagScan& scan);
  // Links every open element.
  void link_all() {
    while (linked_ < open_.size()) link_next();
  }
  void link_next();
  // Sets the bounds of `l`, the link of `e` at index `at`, from the link
  // below it.
  static void set_bounds(Link& l, const Open& e, uint32_t at, const Link* below);
  // Closes the current element; `own` when its own end tag does.  A
  // formatting element closed otherwise stays in the browser's list of
  // them, which reopens it later: the stack is no longer exact.
  void pop_back(bool own = false) {
    const Open& e = open_.back();
    if (own) closed_own_at_ = static_cast<uint32_t>(open_.size() - 1);
    if (clean_region_ != kNone && open_.size() == size_t{clean_region_} + 1) [[unlikely]] {
      if (own && !clean_region_spoiled_) exact_ = true;
      // Out of step or not, what stands below it is where it was.
      if (!region_base_spoiled_) region_left_base_ = true;
      clean_region_ = kNone;
    }
    if ((e.ns == Ns::Html && (flags_of(e.tag) & (kFormatting | kClosesOwnKind))) ||
        !pending_copies_.empty()) [[unlikely]]
      closing_own_kind(e, own);
    if (is_marker(e)) [[unlikely]]
      closing_marker_element(e, own);
    pop_one();
    // Elements taken out below it close with it.
    while (!open_.empty() && open_.back().gone) pop_one();
  }
  // A cell, caption, template, object, applet or marquee leaves the stack.
  // Its end tag (or a cell's or caption's closing) clears the browser's
  // list of formatting elements back to the last marker; an applet,
  // object or marquee that something else closes leaves its marker there,
  // and so does one whose marker went in place of another's, closed with
  // it: what stands before that marker is no longer reopened, and no
  // adoption agency runs for it.  One such marker is followed; a second,
  // or a clearing that reaches one, is not.
  void closing_marker_element(const Open& e, bool own) {
    const bool clears = own || (flags_of(e.tag) & kTablePart) || id_of(e.tag) == TagId::Template;
    if (stray_marker_ != 0 && e.serial < stray_marker_) {
      // Its clearing reaches the marker left behind and stops there: its
      // own stays instead, and what stood between comes back into the
      // list, followed only where nothing stood there.
      if (clears && !(closing_marker_ && !own) && markers_along_ == 0 && !stray_hid_copies_) {
        stray_marker_ = e.serial;
        return;
      }
      inexact();
    }
    if (closing_marker_ && !own) {
      ++markers_along_;  // the clearing takes this one's marker instead
    } else if (!clears) {
      leave_marker(e.serial);
    }
  }
  void leave_marker(uint64_t serial) {
    if (stray_marker_ != 0 || !(exact_ || (clean_region_ != kNone && !clean_region_spoiled_))) {
      inexact();
      return;
    }
    stray_marker_ = serial;
    // Closed formatting elements before it are not reopened.
    std::erase_if(pending_copies_, [&](const PendingCopy& c) {
      if (c.serial > serial) return false;
      copies_dropped_.push_back(c.serial);
      stray_hid_copies_ = true;
      return true;
    });
  }
  // Whether an open element stands before the marker an applet, object or
  // marquee left in the browser's list: no adoption agency runs for it.
  bool behind_marker(uint32_t index) const {
    return stray_marker_ != 0 && open_[index].serial < stray_marker_;
  }
  void closing_own_kind(const Open& e, bool own) {
    if (e.ns != Ns::Html) {
    } else if (id_of(e.tag) == TagId::Form) {
      // The browser's form pointer goes only with the end tag of a form
      // outside templates (which set none).
      if (!own)
        inexact();
      else if (innermost_of(TagId::Template) == kNone)
        form_pointer_ = false;
    } else if (!own && (flags_of(e.tag) & kFormatting) && !closing_marker_ &&
               stray_marker_ != 0 && e.serial < stray_marker_) {
      // Behind a marker left in the list: never reopened.
      stray_hid_copies_ = true;
    } else if (!own && (flags_of(e.tag) & kFormatting) && !closing_marker_) {
      // The browser reopens it later: followed where the stack was exact
      // and no table is open, for a few at a time.
      if (exact_ && clean_region_ == kNone && pending_copies_.size() < kCopiesFollowed) {
        // In the browser's list they stand in the order they opened.
        const auto at = std::upper_bound(
            pending_copies_.begin(), pending_copies_.end(), e.serial,
            [](uint64_t serial, const PendingCopy& c) { return serial < c.serial; });
        pending_copies_.insert(at, PendingCopy{e.tag, e.serial});
      } else
        inexact();
    }
    if (!pending_copies_.empty() && is_marker(e)) [[unlikely]] {
      // Closing a cell, caption, template, object, applet or marquee
      // takes what opened in it out of the browser's list.
      std::erase_if(pending_copies_, [&](const PendingCopy& c) { return c.serial > e.serial; });
    }
  }
  // The counts that an element leaving the stack (or taken out of it in
  // place) no longer adds to.
  void count_closed(const Open& e) {
    if (e.ns == Ns::Html && id_of(e.tag) == TagId::Select) --selects_;
    if (e.ns == Ns::Html && id_of(e.tag) == TagId::P) --open_ps_;
    if (e.ns == Ns::Html && (flags_of(e.tag) & kFormatting)) --formatting_open_;
    --live_;
    --open_by_name_[name_key(e.tag)];
  }
  void pop_one() {
    const Open& e = open_.back();
    if (open_.size() - 1 == form_at_) form_at_ = kNone;
    if (linked_ == open_.size()) {
      Index& x = *index_;
      const Link& l = x.links.back();
      if (!e.gone) x.slots[l.slot].top[e.ns != Ns::Html] = l.prev;
      x.links.pop_back();
      --linked_;
    }
    if (!e.gone) count_closed(e);
    open_.pop_back();
  }
  void pop_to(size_t index) {
    while (open_.size() > index) pop_back();
  }
  // Closes the element at `index`, whose own end tag was read, and what
  // stands above it.
  // A cell, a caption, a template, an object, an applet or a marquee: the
  // browser's list of formatting elements has a marker for it.
  static bool is_marker(const Open& e) {
    const TagId id = id_of(e.tag);
    return e.ns == Ns::Html && (flags_of(e.tag) & kScope) && id != TagId::Table &&
           id != TagId::Html;
  }
  void pop_to_own(size_t index) {
    // A cell, a caption, a template, an object, an applet or a marquee
    // closing takes the formatting elements opened in it out of the
    // browser's list too: they do not reopen.
    closing_marker_ = is_marker(open_[index]);
    markers_along_ = 0;
    while (open_.size() > index + 1) pop_back();
    closing_marker_ = false;
    if (open_.size() == index + 1) {
      const uint64_t serial = open_.back().serial;
      pop_back(true);
      // The clearing took the last marker: this one's stays.
      if (markers_along_ == 1)
        leave_marker(serial);
      else if (markers_along_ > 1)
        inexact();
    }
    markers_along_ = 0;
  }
  // Takes the element at `index` out of the stack, the ones above it
  // staying open.
  void erase(size_t index);
  // The innermost open HTML element of the name whose slot is given, or
  // kNone.
  uint32_t innermost(uint32_t slot) {
    link_all();
    return index_->slots[slot].top[0];
  }
  // Which count of open_by_name_ an element of `tag` is in: its name's
  // (one for the headings), or the one of all names the table lacks.
  static size_t name_key(const HtmlTag* tag) {
    if (!tag) return kHtmlTagLimit;
    return html_tag_index(tag->id == TagId::Heading ? html_tag_of(TagId::Heading) : tag);
  }
  // Whether an element (HTML, SVG or MathML) of the name is open; for a
  // name the table lacks, whether any such element is.
  bool may_be_open(const HtmlTag* tag) const { return open_by_name_[name_key(tag)] != 0; }
  bool any_open(TagId id) const { return may_be_open(html_tag_of(id)); }
  // The same for the element `id` stands for.
  uint32_t innermost_of(TagId id) {
    const HtmlTag* tag = html_tag_of(id);
    return innermost(slot_of(tag->name, tag));
  }
  // The same for SVG and MathML elements.
  uint32_t innermost_foreign(uint32_t slot) {
    link_all();
    return index_->slots[slot].top[1];
  }
  // The innermost bound of a kind in the stack, or kNone.
  uint32_t bound(Bound kind) {
    link_all();
    return linked_ ? index_->links.back().bound[kind] : kNone;
  }
  // Whether the element at `index` (kNone: none) is in the scope that
  // elements of the kind bound.
  bool in_scope(uint32_t index, Bound kind) {
    const uint32_t b = bound(kind);
    return index != kNone && (b == kNone || index >= b);
  }
  // Pops the elements that close on their own before certain start tags
  // (dd, dt, li, optgroup, option, p, rb, rp, rt, rtc); with `keep_optgroup`
  // an optgroup stays, with `keep_rtc` an rtc.
  void close_implied(bool keep_optgroup, bool keep_rtc = false);
  // Closes a p element in button scope, as the start tags that close one
  // first do.
  void close_p();
  // An end tag by the HTML rules of a body; true when it is a "</p>" that
  // makes a p element.
  bool html_end_tag(std::string_view name, const HtmlTag* tag);
  bool has_attribute(const StartTagScan& scan, std::string_view name,
                     std::string_view* value = nullptr) const;

  // What the links need, made with the first of them.
  struct Index {
    Index();
    // The links of the open elements from the bottom up (the first
    // linked_ of them, or all).
    std::vector<Link> links;
    // slots[0] is the headings'.
    std::vector<Slot> slots;
    // The slots of the names the rules know, by the address of their
    // entry (direct-mapped; a name whose cell another holds goes to
    // other_names).
    std::vector<KnownSlot> known;
    std::unordered_map<std::string_view, uint32_t, FoldedHash, FoldedEq> other_names;
  };

  std::string_view text_;
  std::vector<Open> open_;
  size_t linked_ = 0;  // how many open elements, from the bottom, are linked
  // How many select elements are open (so that most tags need not ask
  // whether one is in scope).
  uint32_t selects_ = 0;
  uint32_t open_ps_ = 0;  // and how many p elements
  size_t live_ = 0;  // how many entries of open_ are not gone
  size_t formatting_open_ = 0;  // how many of them are HTML formatting elements
  // How many of them have each name the table knows (one count for the
  // headings, one for all other names), so that an end tag whose name
  // nothing open has costs nothing.
  std::array<uint32_t, kHtmlTagLimit + 1> open_by_name_{};
  uint64_t opened_ = 0;
  bool exact_ = true;
  bool p_known_ = true;
  bool made_nothing_ = false;
  bool closing_marker_ = false;  // pop_to_own is closing such an element
  uint32_t markers_along_ = 0;   // elements with markers it closed above that one
  // The serial of the element whose marker stays in the browser's list
  // with the element closed (0: none).
  uint64_t stray_marker_ = 0;
  // Closed formatting elements went behind such a marker without a copy.
  bool stray_hid_copies_ = false;
  uint32_t adopted_at_ = kNone;
  uint32_t moved_up_ = kNone;
  bool moved_up_root_ = false;
  bool moved_up_for_good_ = false;
  uint32_t closed_own_at_ = kNone;
  struct PendingCopy {
    const HtmlTag* tag;
    uint64_t serial;
  };
  static constexpr size_t kCopiesFollowed = 16;
  std::vector<PendingCopy> pending_copies_;  // in the order they opened
  struct CopyMade {
    uint64_t serial;
    bool root;
    uint32_t at;
  };
  std::vector<CopyMade> copies_made_;
  std::vector<uint64_t> copies_dropped_;
  uint64_t reopenings_ = 0;
  bool reopened_for_tag_ = false;
  bool formatting_end_unmatched_ = false;
  bool region_left_base_ = false;
  // Where the outermost table opened on an exact stack stands in open_
  // (kNone: none is open), and whether something in it has put the stack
  // out of step for good: its own end tag makes the stack exact again
  // unless so.
  uint32_t clean_region_ = kNone;
  bool clean_region_spoiled_ = false;
  bool region_base_spoiled_ = false;
  Placement placement_ = Placement::Unknown;
  bool placement_root_ = false;
  // The next tag puts the clean table out of step (unless it is the
  // table's own end tag).
  bool spoils_at_next_tag_ = false;
  // A column group opened in the clean table is the current element.
  bool column_group_open_ = false;
  // A misplaced element was opened: while it is the current element the
  // browser still reads the parts of a table (and a form, or another
  // table) by the table's rules, which the tree context does not follow.
  bool fostered_open_ = false;
  // A part of a table opened where the browser first adds the part that
  // holds it (a row around a cell, a body around a row), which the tree
  // context does not keep.
  bool region_added_parts_ = false;
  // The document's mode, as far as the tree context tells it: Undecided
  // until the first tag, text or doctype; Unknown for a doctype it does
  // not weigh (or text that a reference may make whitespace).
  enum class Quirks : uint8_t { Undecided, Yes, No, Unknown };
  Quirks quirks_ = Quirks::Undecided;
  // A form is open or was (the browser's form element pointer): another
  // form start tag outside a template opens nothing.
  bool form_pointer_ = false;
  // Where the form that the pointer names stands while it is open (kNone:
  // closed, or no pointer).
  uint32_t form_at_ = kNone;
  bool frameset_ok_ = true;
  bool frameset_ = false;
  // Before html to in head (the head's elements and whitespace keep the
  // document there), after head (past "</head>"), or past the head: a
  // body (or a frameset, which frameset_ tells) exists.  The question
  // rests while a template is open: its contents have modes of their own.
  enum class Phase : uint8_t { Head, AfterHead, Body };
  Phase phase_ = Phase::Head;
  std::unique_ptr<Index> index_;
};

}  // namespace nv::html

// HTML tree construction, as the standard defines it, over the tokens that
// the scanners of scan.h read: the insertion modes (insertion_mode.h) with
// the stack of template insertion modes, the stack of open elements with
// its scopes (open_elements.h), the list of active formatting elements
// with its markers and the Noah's Ark clause (active_formatting.h), their
// reconstruction, the adoption agency (adoption_agency.cpp), foster
// parenting, the head and form element pointers, the frameset-ok flag, the
// document mode from the DOCTYPE (doctype.h), and foreign content with its
// integration points and breakout tags (foreign_content.h).  It reads as a
// browser with scripting enabled does: a noscript's contents are text.
//
// It builds no document.  Each element keeps what the rules ask of it
// while it is open; a TreeSink, when given, is told every element made and
// every move (the test probe builds the tree from that).  What the callers
// (the marking pass, the re-serialisation, the framework-attribute scan)
// learn per tag is how the tokenizer reads on (the text body a start tag
// opens) and where the element made of the tag ends up: straight in an
// html, head or body element that no tag of the markup made (a root-level
// element), or nested.  An element that the adoption agency may still move
// (a special element with a formatting element open below it) is pending
// until it can no longer move: it is then decided where it stands, and
// rooted() names it if that is at root level.
//
// Internal to the HTML scanners.  Each call of the marking pass and the
// re-serialisation owns one; the framework-attribute scan reads a batch of
// fragments through one, reset between them.
#pragma once

#include <array>
#include <deque>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/html_elements.h"
#include "html_transform/active_formatting.h"
#include "html_transform/doctype.h"
#include "html_transform/insertion_mode.h"
#include "html_transform/open_elements.h"
#include "html_transform/scan.h"
#include "html_transform/tag_names.h"

namespace nv::html {

// Where the element of a tag ends up (see above).
enum class Reading : uint8_t { Nested, Root, Pending };
struct Placement {
  Reading reading = Reading::Nested;
  uint32_t ticket = kNone;  // for Pending: named in rooted() if it ends up at root level
};

struct StartTagOutcome {
  TextBody body = TextBody::Markup;  // how the tokenizer reads what follows the tag
  bool made = false;     // an element was made of the tag, or its attributes went to one
  bool foreign = false;  // that element is an SVG or MathML one
  Placement place;
};

struct EndTagOutcome {
  bool made = false;  // the end tag made an element ("</p>" with no p to close, "</br>")
  Placement place;    // where that element went
  bool closes_foreign = false;  // it closed an SVG or MathML element of its name
};

// An attribute as the tokenizer hands it to the tree builder.
struct TokenAttribute {
  std::string name;   // lower-cased (NUL as U+FFFD)
  std::string value;  // decoded
};

// What the test probe is told; the tree builder itself keeps no tree.
// Elements are numbered as they are made; kDocument is the document.
class TreeSink {
 public:
  static constexpr uint32_t kDocument = kNone;
  virtual ~TreeSink() = default;
  virtual void element(uint32_t serial, Namespace ns, std::string_view name,
                       const std::vector<TokenAttribute>& attributes) = 0;
  // `child` goes into `parent` (into a template's contents, for a
  // template), at the end or just before `before` (kNone: at the end),
  // leaving wherever it was.
  virtual void insert(uint32_t parent, uint32_t child, uint32_t before) = 0;
  virtual void move_children(uint32_t from, uint32_t to) = 0;
  virtual void detach(uint32_t child) = 0;
  // Attributes that an html or body start tag adds to that element.
  virtual void add_attributes(uint32_t serial, const std::vector<TokenAttribute>& attributes) = 0;
  // The element left the stack of open elements.
  virtual void popped(uint32_t serial) = 0;
};

// The in-body rule a start tag follows: one that most tags of a page
// follow (see in_body_start_rule), or one of the tag's own.
enum class InBodyStartRule : uint8_t {
  Own, AnyOther, Block, Void, Input, A, Formatting, ListItem, Button, Heading, Form, Textarea,
};
InBodyStartRule in_body_start_rule(TagId id, uint32_t flags);
// What the in-body rules do with an end tag whose element is the current
// node: pop it (the rule of the tag's own reaches the current node and
// pops it alone), or run the adoption agency (a formatting element), or
// something else.
enum class InBodyEndRule : uint8_t { Own, PopsCurrent, AdoptionAgency };
InBodyEndRule in_body_end_rule(TagId id, uint32_t flags);

// What the rules read of each HTML element name, made once for every
// builder: its kind, by the entry's index (its key), its in-body rules,
// and the keys of the ids (h1 for the headings) and of h1 to h6.
struct HtmlKinds {
  std::array<ElementKind, kHtmlTagLimit> by_key;
  std::array<InBodyStartRule, kHtmlTagLimit> in_body_start;
  std::array<InBodyEndRule, kHtmlTagLimit> in_body_end;
  std::array<uint32_t, static_cast<size_t>(TagId::kCount)> key_of_id;  // kNone for Other
  std::array<uint32_t, 6> headings;
  static const HtmlKinds& get();
};

class TreeBuilder {
 public:
  explicit TreeBuilder(TreeSink* sink = nullptr) : sink_(sink), kinds_(HtmlKinds::get()) {
    levels_.emplace_back();
  }
  TreeBuilder(const TreeBuilder&) = delete;
  // Back to the state of a new builder (telling `sink` from now on),
  // keeping the memory it has: a batch of fragments reads through one.
  void reset(TreeSink* sink = nullptr);
  TreeBuilder& operator=(const TreeBuilder&) = delete;

  // The fragment case (the probe): the document's html element alone, and
  // the context element (`context_ns`, lower-case `context_name`).  Call
  // before the first token; returns how the tokenizer starts.
  TextBody start_fragment(Namespace context_ns, std::string_view context_name);

  // A start tag that the tokenizer emitted and closed ("<" at scan.tag_name.begin - 1).
  const StartTagOutcome& start_tag(std::string_view text, const StartTagScan& scan, const HtmlTag* tag);
  // An end tag that the tokenizer emitted and closed (`scan` read from its "/").
  const EndTagOutcome& end_tag(std::string_view text, const StartTagScan& scan, const HtmlTag* tag);
  // The entry of an end tag's name (find_html_tag's): most end tags close
  // the current node, whose entry is at hand without a lookup.
  const HtmlTag* end_tag_entry(std::string_view text, const StartTagScan& scan) const {
    if (!open_.empty()) {
      const HtmlTag* open = kind(current()).tag;
      const std::string_view name = scan.tag_name.in(text);
      if (open && ascii_iequals_lower(name, open->name)) return open;
    }
    return find_html_tag(text, scan.tag_name);
  }
  // Characters that the text read as markup makes (not a text body).
  void text(std::string_view run) {
    // In body, with a frameset ruled out and no formatting element to
    // reopen, characters change nothing that the rules keep.  (Inline: the
    // text between two tags mostly takes this road.)
    if (run.empty() || (mode_ == InsertionMode::InBody && !frameset_ok_ && !formatting_needs_reconstruction() &&
                        !foreign_content()))
      return;
    text_token(run);
  }
  // Characters of a CDATA section (in foreign content).
  void cdata(std::string_view run);
  void comment();
  // `data`: what follows "<!DOCTYPE" up to its ">".
  void doctype(std::string_view data, bool closed);
  // The end tag that ends the text body the last start tag opened.
  void text_body_end();
  // The end of the input.
  void finish();

  // The adjusted current node is an SVG or MathML element: "<![CDATA["
  // opens a CDATA section.
  bool foreign_content() const { return !open_.empty() && !adjusted_kind().is_html(); }
  // Pending elements decided at root level since the last call (their
  // tickets); the caller clears it.
  std::vector<uint32_t>& rooted() { return rooted_; }
  // Where an element placed earlier ended up: Pending while undecided.
  Reading reading(const Placement& p) const {
    if (p.reading != Reading::Pending || !tickets_[p.ticket].decided) return p.reading;
    return tickets_[p.ticket].root ? Reading::Root : Reading::Nested;
  }

 public:
  // A token as the rules read it (tree_builder_token.h).
  struct Token;

 private:
  // The appropriate place for inserting a node: inside the element
  // numbered `parent` (a template's contents, for a template), at the end
  // or just before the open element `before`.
  struct Location {
    uint32_t parent = TreeSink::kDocument;
    uint32_t before = kNone;  // an open element (a table), or kNone: at the end
    bool root = false;        // what goes there stands at root level
  };
  struct Ticket {
    uint32_t node;
    uint32_t markers;
    bool root;
    bool decided;
    uint32_t next;  // the next undecided ticket of its level
  };
  // The token a formatting element was made for: its tag in the input,
  // read again for its attributes when the Noah's Ark clause needs them.
  struct FormattingToken {
    const HtmlTag* tag;
    size_t lt;
    bool has_attributes;
    uint32_t alike;  // kNone until known
  };

  // The dispatcher and the insertion modes (mode_*.cpp).
  void process(Token& t);
  void dispatch(Token& t);
  bool html_rules_in_foreign(const Token& t) const;
  void in_mode(Token& t);
  void initial(Token& t);
  void before_html(Token& t);
  void before_head(Token& t);
  void in_head(Token& t);
  void after_head(Token& t);
  void in_body(Token& t);
  void in_body_start_tag(Token& t);
  // A start tag of the markup, as the rules without a Token read it.
  struct MarkupTag {
    const HtmlTag* tag;  // null for a name without an entry
    size_t lt;           // its "<"
    ByteRange name;      // as written
    bool has_attributes;
  };
  // The rules of in_body_start_rule (all but Own), and the rules of
  // in_body_end_rule for an end tag whose element is the current node, for
  // a tag read straight from the tokenizer's scan: whether they applied.
  bool in_body_markup_start_tag(std::string_view text, const StartTagScan& scan, const HtmlTag* tag,
                                StartTagOutcome& out);
  void in_body_common_start_tag(const MarkupTag& m, InBodyStartRule rule);
  bool in_body_end_tag_of_current(const HtmlTag* tag);
  uint32_t insert_markup_element(const MarkupTag& m);
  Token token_of(const MarkupTag& m);
  void in_body_end_tag(Token& t);
  void in_body_other_end_tag(Token& t);
  void text_mode(Token& t);
  void in_table(Token& t);
  void in_table_anything_else(Token& t);
  void in_table_text(Token& t);
  void in_caption(Token& t);
  void in_column_group(Token& t);
  void in_table_body(Token& t);
  void in_row(Token& t);
  void in_cell(Token& t);
  void in_template(Token& t);
  void after_body(Token& t);
  void in_frameset(Token& t);
  void after_frameset(Token& t);
  void after_after_body(Token& t);
  void after_after_frameset(Token& t);
  void foreign_content_rules(Token& t);
  void using_rules_of(InsertionMode mode, Token& t);
  void reprocess_in(InsertionMode mode, Token& t);

  // Helpers the modes share (tree_builder.cpp).
  void begin_token();
  Placement end_token();
  Location appropriate_place(uint32_t override_target = kNone) const;
  Location inside(uint32_t node) const;
  uint32_t insert_element(const Token& t, Namespace ns);
  uint32_t insert_html_element(TagId id);  // for a start tag with that name and no attributes
  void set_head_element_pointer(uint32_t head);
  void start_tag_token(std::string_view text, const StartTagScan& scan, const HtmlTag* tag);
  void end_tag_token(std::string_view text, const StartTagScan& scan, const HtmlTag* tag);
  void text_token(std::string_view run);
  void anything_else_before_body();
  uint32_t make_element(const ElementKind& kind, const Location& at, bool from_markup,
                        const std::vector<TokenAttribute>* attributes, std::string_view name);
  const ElementKind& kind_of(const Token& t, Namespace ns);
  const ElementKind& kind_of_other(const Token& t, Namespace ns);
  Location foster_place() const;
  void tell_made(uint32_t serial, const ElementKind& k, const Location& at,
                 const std::vector<TokenAttribute>* attributes, std::string_view name);
  void place_document_element(TagId id);
  void place_pending(uint32_t node, bool root);
  const ElementKind& kind_of_html(TagId id) const { return kinds_.by_key[html_key(id)]; }
  void place_token_element(uint32_t node, const Location& at);
  void merge_attributes(const Token& t, uint32_t node);
  void pop();
  void remove(uint32_t node);
  void left_stack(uint32_t node);
  void pop_until(TagId id);  // pops up to and including the innermost HTML element of the name
  void pop_until_node(uint32_t node);
  uint32_t innermost_heading() const;
  bool heading_in_scope() const;
  void generate_implied_end_tags(TagId except = TagId::kCount);
  void generate_implied_end_tags_thoroughly();
  void close_p();
  void clear_to_last_marker();
  void push_marker();
  void push_formatting(const MarkupTag& m, uint32_t node);
  // Reconstruct the active formatting elements: nothing to do unless the
  // last entry is a closed formatting element (then reopen_formatting).
  void reconstruct_formatting() {
    if (formatting_needs_reconstruction()) [[unlikely]]
      reopen_formatting();
  }
  void reopen_formatting();
  // Characters reconstruct the active formatting elements, but what that
  // makes is often popped again by the next tag before anything asks for
  // it ("<p>x" after a paragraph of formatting elements, a block's text
  // before its end tag).  So characters leave the reconstruction pending,
  // where the elements would go inside the current node and nothing is
  // told of them; the next tag either pops to an element older than them
  // (then they are never made, and the rules run on the stack without
  // them: the same elements are popped), or has them made first.
  void reconstruct_for_characters();
  void settle_reopening_for_start_tag(const HtmlTag* tag);
  void settle_reopening_for_end_tag(const HtmlTag* tag);
  void settle_reopening() {
    if (reopen_pending_) [[unlikely]] {
      reopen_pending_ = false;
      reopen_formatting();
    }
  }
  // Whether the last entry of the list is a formatting element that is
  // not open (reconstructing the list does nothing otherwise; nor does it
  // while a reconstruction is pending).
  bool formatting_needs_reconstruction() const {
    if (formatting_.empty() || reopen_pending_) return false;
    const FormattingEntry& last = formatting_[formatting_.last()];
    return !last.marker && last.node == kNone;
  }
  void adoption_agency(Token& t);
  void moved(uint32_t node, const Location& at);
  void remove_entry(uint32_t entry);
  void reset_insertion_mode();
  void generic_text_element(Token& t, TextBody body);
  void clear_stack_back_to(std::initializer_list<TagId> stop);
  void close_cell();
  void flush_table_text();
  void stop_parsing();
  void decide(uint32_t ticket);
  void decide_level(uint32_t markers) {
    if (levels_[markers].first != kNone) [[unlikely]]
      decide_waiting(markers);
  }
  void decide_waiting(uint32_t markers);
  void switch_to(InsertionMode mode) { mode_ = mode; }
  size_t ws_prefix(const Token& t);
  bool has_other(const Token& t);
  bool has_whitespace(const Token& t);

  // Facts about the stack.
  uint32_t current() const { return open_.current(); }
  const ElementKind& kind(uint32_t node) const { return *open_[node].kind; }
  bool current_is(TagId id) const { return !open_.empty() && kind(current()).is(id); }
  // The adjusted current node: the context element in the fragment case
  // while only the html element is open.
  const ElementKind& adjusted_kind() const {
    return fragment_ && open_.size() == 1 ? context_ : kind(current());
  }
  uint32_t html_key(TagId id) const { return kinds_.key_of_id[static_cast<size_t>(id)]; }
  uint32_t key_of(uint32_t family, const Token& t, bool make);
  bool has_in_scope(TagId id, Scope scope = Scope::Default) const {
    return open_.has_in_scope(html_key(id), scope);
  }
  uint32_t innermost(TagId id) const { return open_.innermost(html_key(id)); }
  bool template_open() const { return innermost(TagId::Template) != kNone; }

  // Attributes of the tag being read, and its name as the tokenizer hands
  // it on.
  const std::vector<TokenAttribute>& attributes(const Token& t);
  std::string lower_name(const Token& t) const;
  const TokenAttribute* attribute(const Token& t, std::string_view name);
  uint32_t alike_of(FormattingToken& ft);
  void read_attributes(size_t lt, std::vector<TokenAttribute>& out);

  TreeSink* sink_;
  const HtmlKinds& kinds_;
  std::string_view input_;  // what the tags of the markup stand in
  std::vector<AttributeSpan> spans_;
  std::string value_buffer_;
  TokenAttribute one_attribute_;
  OpenElements open_;
  ActiveFormattingElements formatting_;
  PodBuffer<FormattingToken> formatting_tokens_;
  // Per formatting token, its attributes: for the sink alone.
  std::vector<std::vector<TokenAttribute>> sink_token_attributes_;
  std::vector<uint32_t> free_formatting_tokens_;
  // Per number of markers: how many entries of the list have their element
  // open, and the undecided tickets (oldest first, linked by Ticket::next).
  struct Level {
    uint32_t open_entries = 0;
    uint32_t first = kNone, last = kNone;
  };
  PodBuffer<Level> levels_;
  PodBuffer<Ticket> tickets_;
  std::vector<uint32_t> rooted_;
  std::vector<InsertionMode> template_modes_;
  InsertionMode mode_ = InsertionMode::Initial;
  InsertionMode original_mode_ = InsertionMode::Initial;
  uint32_t head_ = kNone;  // the head element pointer (an open element, or kNone once closed)
  bool head_set_ = false;  // the pointer is set (the head may have closed)
  const ElementKind* head_kind_ = nullptr;  // the head element, to push it again after it closed
  uint32_t head_serial_ = 0;
  bool head_children_at_root_ = false;
  uint32_t form_ = kNone;  // the form element pointer, while its form is open
  bool form_set_ = false;
  bool frameset_ok_ = true;
  bool foster_parenting_ = false;
  bool reopen_pending_ = false;  // see reconstruct_for_characters
  bool html_from_markup_ = false;  // an html start tag of the markup made or reached the html element
  DocumentMode document_mode_ = DocumentMode::NoQuirks;
  bool fragment_ = false;
  ElementKind context_;
  // The table text pending in "in table text".
  bool table_text_other_ = false;
  // The attributes of the tag being read, once read.
  std::vector<TokenAttribute> token_attributes_;
  bool token_attributes_read_ = false;
  // What the tag being read made.
  uint32_t token_element_ = kNone;
  Placement token_place_;
  TextBody token_body_ = TextBody::Markup;
  // What the last start tag and end tag did: start_tag and end_tag hand
  // them back by reference, written field by field, so that no caller reads
  // back at once the bytes just stored one by one.
  StartTagOutcome start_outcome_;
  EndTagOutcome end_outcome_;
  // The kinds of names outside the table, made once per name and reading:
  // per reading (HTML, SVG, MathML, MathML at an HTML integration point),
  // by the name's key, the kind's place in other_kinds_.
  std::deque<ElementKind> other_kinds_;
  std::array<std::vector<uint32_t>, 4> other_kind_of_key_;
  bool token_made_ = false;
  bool token_foreign_ = false;
  bool token_closes_foreign_ = false;
  bool reprocess_ = false;
  bool in_token_ = false;
  bool html_made_by_markup_ = false;  // the html element was made of a start tag of the markup
  uint32_t serials_ = 0;
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, uint32_t, NameHash, std::equal_to<>> names_[2];  // per family
  uint32_t interned_ = 0;
  std::unordered_map<std::string, uint32_t> alikes_;
  // Scratch for alike_of and push_formatting, reused between calls.
  std::vector<TokenAttribute> alike_attributes_;
  std::string alike_key_;
  std::vector<uint32_t> unknown_alike_;
  std::string name_buffer_;
};

}  // namespace nv::html

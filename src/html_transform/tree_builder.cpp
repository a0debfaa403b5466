// The tree builder's entry points, the tree construction dispatcher, and
// the algorithms that the insertion modes share: the appropriate place for
// inserting a node, creating and inserting elements, the pops, implied end
// tags, markers, reconstructing the active formatting elements, and
// resetting the insertion mode appropriately.
#include "html_transform/tree_builder.h"

#include <algorithm>

#include "html_transform/char_refs.h"
#include "html_transform/foreign_content.h"
#include "html_transform/mode_in_body_common.h"
#include "html_transform/tree_builder_steps.h"

namespace nv::html {

namespace {
const std::vector<TokenAttribute> kNoAttributes;
}  // namespace

std::string tokenizer_name(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (char c : raw) {
    if (c == '\0') out.append("\xEF\xBF\xBD"); else out.push_back(ascii_to_lower(c));
  }
  return out;
}

// The tag name as the tokenizer hands it on: lower-cased, NUL as U+FFFD.
std::string TreeBuilder::lower_name(const Token& t) const {
  if (t.tag) return std::string(t.tag->name);
  return tokenizer_name(t.name.in(input_));
}

// --- tokens in --------------------------------------------------------------

const StartTagOutcome& TreeBuilder::start_tag(std::string_view text, const StartTagScan& scan, const HtmlTag* tag) {
  if (reopen_pending_) [[unlikely]]
    settle_reopening_for_start_tag(tag);
  if (tag && mode_ < InsertionMode::InBody && kinds_.in_body_start[html_tag_index(tag)] != InBodyStartRule::Own)
      [[unlikely]]
    anything_else_before_body();
  if (!(tag && mode_ == InsertionMode::InBody && in_body_markup_start_tag(text, scan, tag, start_outcome_)))
    start_tag_token(text, scan, tag);
  return start_outcome_;
}

// (Apart from the tags read straight from the scan, so that their road
// keeps a small frame.)
[[gnu::noinline]] void TreeBuilder::start_tag_token(std::string_view text, const StartTagScan& scan,
                                                    const HtmlTag* tag) {
  Token t;
  t.kind = Token::Kind::StartTag;
  input_ = text;
  t.lt = scan.tag_name.begin - 1;
  t.name = scan.tag_name;
  t.tag = tag;
  t.id = id_of(tag);
  t.self_closing = scan.self_closing;
  t.from_markup = true;
  t.has_attributes = scan.insert_at > scan.tag_name.end || scan.ends_awaiting_value;
  begin_token();
  process(t);
  StartTagOutcome& out = start_outcome_;
  out.body = token_body_;
  out.made = token_made_;
  out.foreign = token_foreign_;
  out.place = end_token();
}

const EndTagOutcome& TreeBuilder::end_tag(std::string_view text, const StartTagScan& scan, const HtmlTag* tag) {
  if (reopen_pending_) [[unlikely]]
    settle_reopening_for_end_tag(tag);
  EndTagOutcome& out = end_outcome_;
  if (tag && mode_ == InsertionMode::InBody && in_body_end_tag_of_current(tag)) {
    out.made = false;
    out.closes_foreign = false;
    out.place = Placement{};
  } else {
    end_tag_token(text, scan, tag);
  }
  return out;
}

[[gnu::noinline]] void TreeBuilder::end_tag_token(std::string_view text, const StartTagScan& scan,
                                                  const HtmlTag* tag) {
  Token t;
  t.kind = Token::Kind::EndTag;
  input_ = text;
  t.lt = scan.tag_name.begin - 2;
  t.name = scan.tag_name;
  t.tag = tag;
  t.id = id_of(tag);
  t.from_markup = true;
  begin_token();
  process(t);
  EndTagOutcome& out = end_outcome_;
  out.made = token_made_;
  out.closes_foreign = token_closes_foreign_;
  out.place = end_token();
}

void TreeBuilder::text_token(std::string_view run) {
  Token t;
  t.kind = Token::Kind::Characters;
  t.text = run;
  process(t);
}

void TreeBuilder::cdata(std::string_view run) {
  settle_reopening();
  if (run.empty()) return;
  Token t;
  t.kind = Token::Kind::Characters;
  t.text = run;
  t.literal = true;
  process(t);
}

void TreeBuilder::comment() {
  Token t;
  t.kind = Token::Kind::Comment;
  process(t);
}

void TreeBuilder::doctype(std::string_view data, bool closed) {
  settle_reopening();
  Token t;
  t.kind = Token::Kind::Doctype;
  t.text = data;
  t.closed = closed;
  process(t);
}

void TreeBuilder::text_body_end() {
  settle_reopening();
  if (mode_ != InsertionMode::Text) return;
  pop();
  switch_to(original_mode_);
}

void TreeBuilder::finish() {
  settle_reopening();
  Token t;
  t.kind = Token::Kind::Eof;
  process(t);
  stop_parsing();
}

TextBody TreeBuilder::start_fragment(Namespace context_ns, std::string_view context_name) {
  fragment_ = true;
  context_ = ElementKind{};
  context_.tag = find_html_tag(context_name);
  context_.id = id_of(context_.tag);
  context_.ns = context_ns;
  context_.html_integration_point =
      context_ns == Namespace::Svg && is_svg_html_integration_point(context_.id);
  context_.classify();
  const uint32_t node = make_element(kind_of_html(TagId::Html), Location{}, false, nullptr, "html");
  open_[node].children_at_root = true;
  if (context_.is(TagId::Template)) template_modes_.push_back(InsertionMode::InTemplate);
  reset_insertion_mode();
  // The tokenizer starts in the state the context element's own text needs.
  if (context_ns != Namespace::Html || !context_.tag) return TextBody::Markup;
  return context_.tag->body;
}

void TreeBuilder::reset(TreeSink* sink) {
  // Every member but the table of kinds and the names and attribute sets
  // numbered so far (numbers that mean the same in the next document).
  sink_ = sink;
  input_ = {};
  spans_.clear();
  open_.clear();
  formatting_.clear();
  formatting_tokens_.clear();
  sink_token_attributes_.clear();
  free_formatting_tokens_.clear();
  levels_.clear();
  levels_.emplace_back();
  tickets_.clear();
  rooted_.clear();
  template_modes_.clear();
  mode_ = original_mode_ = InsertionMode::Initial;
  head_ = kNone;
  head_set_ = false;
  head_kind_ = nullptr;
  head_serial_ = 0;
  head_children_at_root_ = false;
  form_ = kNone;
  form_set_ = false;
  frameset_ok_ = true;
  foster_parenting_ = false;
  reopen_pending_ = false;
  html_from_markup_ = false;
  document_mode_ = DocumentMode::NoQuirks;
  fragment_ = false;
  context_ = ElementKind{};
  table_text_other_ = false;
  begin_token();
  reprocess_ = in_token_ = false;
  html_made_by_markup_ = false;
  serials_ = 0;
}

// --- the dispatcher -----------------------------------------------------------

// The tree construction dispatcher: the HTML rules of the insertion mode,
// or the rules for tokens in foreign content.  (Inline in the entry
// points, which feed it every token.)
inline void TreeBuilder::dispatch(Token& t) {
  if (!open_.empty() && t.kind != Token::Kind::Eof && !adjusted_kind().is_html() && !html_rules_in_foreign(t))
    return foreign_content_rules(t);
  using_rules_of(mode_, t);
}

inline void TreeBuilder::process(Token& t) {
  do {
    reprocess_ = false;
    dispatch(t);
  } while (reprocess_);
}

// Where the adjusted current node is an SVG or MathML element: whether the
// token still follows the insertion mode (at an integration point).
// A start tag asks what the template compiler asks of an element in such
// content (follows_html_rules), so the two read SVG and MathML alike.
bool TreeBuilder::html_rules_in_foreign(const Token& t) const {
  const ElementKind& k = adjusted_kind();
  if (t.is_chars()) return k.mathml_text_integration_point() || k.html_integration_point;
  if (!t.is_start()) return false;
  Content here = k.ns == Namespace::Svg ? Content::Svg : Content::Math;
  if (k.html_integration_point) here = Content::Html;
  else if (k.mathml_text_integration_point()) here = Content::MathText;
  else if (k.ns == Namespace::MathMl && k.id == TagId::AnnotationXml) here = Content::AnnotationXml;
  return follows_html_rules(here, t.id);
}

void TreeBuilder::in_mode(Token& t) { using_rules_of(mode_, t); }

void TreeBuilder::using_rules_of(InsertionMode mode, Token& t) {
  switch (mode) {
    case InsertionMode::Initial: return initial(t);
    case InsertionMode::BeforeHtml: return before_html(t);
    case InsertionMode::BeforeHead: return before_head(t);
    case InsertionMode::InHead: return in_head(t);
    case InsertionMode::AfterHead: return after_head(t);
    case InsertionMode::InBody:
      // (The in-body rules for tags, called straight.)
      if (t.is_start()) return in_body_start_tag(t);
      if (t.is_end()) return in_body_end_tag(t);
      return in_body(t);
    case InsertionMode::Text: return text_mode(t);
    case InsertionMode::InTable: return in_table(t);
    case InsertionMode::InTableText: return in_table_text(t);
    case InsertionMode::InCaption: return in_caption(t);
    case InsertionMode::InColumnGroup: return in_column_group(t);
    case InsertionMode::InTableBody: return in_table_body(t);
    case InsertionMode::InRow: return in_row(t);
    case InsertionMode::InCell: return in_cell(t);
    case InsertionMode::InTemplate: return in_template(t);
    case InsertionMode::AfterBody: return after_body(t);
    case InsertionMode::InFrameset: return in_frameset(t);
    case InsertionMode::AfterFrameset: return after_frameset(t);
    case InsertionMode::AfterAfterBody: return after_after_body(t);
    case InsertionMode::AfterAfterFrameset: return after_after_frameset(t);
  }
}

void TreeBuilder::reprocess_in(InsertionMode mode, Token&) {
  switch_to(mode);
  reprocess_ = true;
}

// --- names --------------------------------------------------------------------

namespace {
constexpr uint32_t kForeignKeys = static_cast<uint32_t>(kHtmlTagLimit);
constexpr uint32_t kInternedKeys = 2 * static_cast<uint32_t>(kHtmlTagLimit);
}  // namespace

const HtmlKinds& HtmlKinds::get() {
  static const HtmlKinds table = [] {
    HtmlKinds k;
    for (size_t i = 0; i < kHtmlTagLimit; ++i) {
      ElementKind& e = k.by_key[i];
      e.tag = html_tag_at(i);
      e.id = id_of(e.tag);
      e.key = static_cast<uint32_t>(i);
      e.classify();
      k.in_body_start[i] = in_body_start_rule(e.id, flags_of(e.tag));
      k.in_body_end[i] = in_body_end_rule(e.id, flags_of(e.tag));
    }
    for (size_t id = 0; id < k.key_of_id.size(); ++id) {
      const HtmlTag* tag = html_tag_of(static_cast<TagId>(id));
      k.key_of_id[id] = tag ? static_cast<uint32_t>(html_tag_index(tag)) : kNone;
    }
    const char* names[] = {"h1", "h2", "h3", "h4", "h5", "h6"};
    for (size_t h = 0; h < 6; ++h) k.headings[h] = static_cast<uint32_t>(html_tag_index(find_html_tag(names[h])));
    return k;
  }();
  return table;
}

// The key of the token's name in a family (0: HTML, 1: SVG and MathML):
// the table's index for a name it holds (SVG and MathML ones after the
// HTML ones), a number of its own for any other, given at its first
// element.  Such a name is looked up as the tokenizer hands it on (A-Z
// lower-cased, NUL as U+FFFD), and as written when that is the same.
uint32_t TreeBuilder::key_of(uint32_t family, const Token& t, bool make) {
  if (t.tag) return family * kForeignKeys + static_cast<uint32_t>(html_tag_index(t.tag));
  const std::string_view raw = t.name.in(input_);
  std::string_view name = raw;
  for (char c : raw) {
    if (c == '\0' || (c >= 'A' && c <= 'Z')) {
      name_buffer_ = tokenizer_name(raw);
      name = name_buffer_;
      break;
    }
  }
  auto& names = names_[family];
  auto it = names.find(name);
  if (it != names.end()) return it->second;
  if (!make) return kNone;
  const uint32_t key = kInternedKeys + interned_++;
  names.emplace(std::string(name), key);
  return key;
}

// A name that is not an HTML one of the table: an HTML element of a name
// of no entry is neither special nor a bound of any scope.
const ElementKind& TreeBuilder::kind_of_other(const Token& t, Namespace ns) {
  const uint32_t key = key_of(ns == Namespace::Html ? 0 : 1, t, true);
  bool integration_point = false;
  if (ns == Namespace::Svg) {
    integration_point = is_svg_html_integration_point(t.id);
  } else if (ns == Namespace::MathMl && t.id == TagId::AnnotationXml) {
    const TokenAttribute* encoding = attribute(t, "encoding");
    integration_point = encoding && is_html_encoding(encoding->value);
  }
  const size_t reading = ns == Namespace::Html ? 0 : ns == Namespace::Svg ? 1 : integration_point ? 3 : 2;
  std::vector<uint32_t>& of_key = other_kind_of_key_[reading];
  if (key >= of_key.size()) of_key.resize(key + 1, kNone);
  if (of_key[key] != kNone) return other_kinds_[of_key[key]];
  ElementKind& k = other_kinds_.emplace_back();
  of_key[key] = static_cast<uint32_t>(other_kinds_.size() - 1);
  k.tag = t.tag;
  k.id = t.id;
  k.ns = ns;
  k.key = key;
  k.html_integration_point = integration_point;
  // An HTML name outside the table is neither special nor a bound.
  if (ns != Namespace::Html) k.classify();
  return k;
}

// --- attributes -----------------------------------------------------------------

// The attributes of the tag at `lt` of the input as the tokenizer hands
// them on: names lower-cased, values decoded, the first of repeated names.
void TreeBuilder::read_attributes(size_t lt, std::vector<TokenAttribute>& out) {
  spans_.clear();
  find_tag_end(input_, lt, {}, &spans_);
  for (const AttributeSpan& s : spans_) {
    std::string name = tokenizer_name(s.name.in(input_));
    bool seen = false;
    for (const TokenAttribute& a : out) seen |= a.name == name;
    if (seen) continue;
    out.push_back(TokenAttribute{std::move(name), s.has_value ? decode_attribute_value(s.value.in(input_)) : ""});
  }
}

const std::vector<TokenAttribute>& TreeBuilder::attributes(const Token& t) {
  if (!t.has_attributes) return kNoAttributes;
  // Only the tag being read has attributes: they are read once.
  if (!token_attributes_read_) {
    token_attributes_read_ = true;
    token_attributes_.clear();
    read_attributes(t.lt, token_attributes_);
  }
  return token_attributes_;
}

// One attribute of the tag (an input's type, a font's color, face or
// size, an annotation-xml's encoding): the first of its name, found
// without reading the others.
const TokenAttribute* TreeBuilder::attribute(const Token& t, std::string_view name) {
  if (!t.has_attributes) return nullptr;
  if (token_attributes_read_) {
    for (const TokenAttribute& a : token_attributes_)
      if (a.name == name) return &a;
    return nullptr;
  }
  spans_.clear();
  find_tag_end(input_, t.lt, {}, &spans_);
  for (const AttributeSpan& s : spans_) {
    // (The names wanted are lower-case ASCII: a NUL in a name, which the
    // tokenizer hands on as U+FFFD, never matches.)
    if (!ascii_iequals(s.name.in(input_), name)) continue;
    one_attribute_.name = std::string(name);
    one_attribute_.value = s.has_value ? decode_attribute_value(s.value.in(input_)) : "";
    return &one_attribute_;
  }
  return nullptr;
}

// The Noah's Ark clause compares name, namespace and attributes: one
// number for each combination met.  A tag without attributes is its
// name's number.
uint32_t TreeBuilder::alike_of(FormattingToken& ft) {
  if (ft.alike != kNone) return ft.alike;
  const uint32_t name = static_cast<uint32_t>(html_tag_index(ft.tag));
  std::vector<TokenAttribute>& list = alike_attributes_;
  list.clear();
  if (ft.has_attributes) read_attributes(ft.lt, list);
  if (list.empty()) return ft.alike = name;
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  std::string& key = alike_key_;
  key.assign(ft.tag->name);
  for (const TokenAttribute& a : list) {
    key.push_back('\0');
    key.append(a.name);
    key.push_back('\0');
    key.append(a.value);
  }
  auto it = alikes_.find(key);
  if (it != alikes_.end()) return ft.alike = it->second;
  const uint32_t id = static_cast<uint32_t>(kHtmlTagLimit + alikes_.size());
  alikes_.emplace(key, id);
  return ft.alike = id;
}

// --- inserting ------------------------------------------------------------------

// Insert an HTML element (or a foreign element) for a token.
uint32_t TreeBuilder::insert_element(const Token& t, Namespace ns) {
  const Location at = appropriate_place();
  const ElementKind& k = kind_of(t, ns);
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


// The appropriate place when foster parenting is enabled and the target is
// a table, tbody, tfoot, thead or tr element.
TreeBuilder::Location TreeBuilder::foster_place() const {
  const uint32_t last_template = innermost(TagId::Template);
  const uint32_t last_table = innermost(TagId::Table);
  if (last_template != kNone && (last_table == kNone || open_.older(last_table, last_template)))
    return inside(last_template);
  if (last_table == kNone) return inside(open_.bottom());  // the fragment case
  // Inside the table's parent, just before it.
  const OpenElement& table = open_[last_table];
  return Location{table.parent, last_table, table.parent_root};
}

void TreeBuilder::tell_made(uint32_t serial, const ElementKind& k, const Location& at,
                            const std::vector<TokenAttribute>* attrs, std::string_view name) {
  std::vector<TokenAttribute> adjusted = attrs ? *attrs : std::vector<TokenAttribute>{};
  std::string_view written = name;
  if (k.ns != Namespace::Html) adjust_foreign_attributes(k.ns, adjusted);
  if (k.ns == Namespace::Svg) written = svg_tag_name(name);
  sink_->element(serial, k.ns, written, adjusted);
  sink_->insert(at.parent, serial, at.before == kNone ? kNone : open_[at.before].serial);
}

// An html, head or body element made of the tag: an html one stands at
// root level and makes what an html element holds nested; a head or body
// one stands at root level unless an html tag of the markup came first.
void TreeBuilder::place_document_element(TagId id) {
  if (id == TagId::Html) {
    token_place_.reading = Reading::Root;
    html_from_markup_ = html_made_by_markup_ = true;
    return;
  }
  token_place_.reading = html_from_markup_ ? Reading::Nested : Reading::Root;
}

// A special element made while a formatting element is open at its
// number of markers: the adoption agency may still move it.
void TreeBuilder::place_pending(uint32_t node, bool root) {
  const uint32_t ticket = static_cast<uint32_t>(tickets_.size());
  tickets_.push_back(Ticket{node, formatting_.markers(), root, false, kNone});
  Level& level = levels_[formatting_.markers()];
  if (level.last != kNone) tickets_[level.last].next = ticket; else level.first = ticket;
  level.last = ticket;
  open_[node].ticket = ticket;
  token_place_ = Placement{Reading::Pending, ticket};
}

// (As insert_element does for a start tag that the rules make up: it has
// no attributes, and the element made of it is not the tag's.)
uint32_t TreeBuilder::insert_html_element(TagId id) {
  const ElementKind& k = kind_of_html(id);
  return make_element(k, appropriate_place(), false, sink_ ? &kNoAttributes : nullptr, k.tag->name);
}

// An html or body start tag that adds its attributes to the element there.
void TreeBuilder::merge_attributes(const Token& t, uint32_t node) {
  token_made_ = true;
  if (kind(node).is(TagId::Html)) {
    token_place_.reading = Reading::Root;
    html_from_markup_ = true;
  } else {
    token_place_.reading = html_from_markup_ ? Reading::Nested : Reading::Root;
  }
  if (sink_) sink_->add_attributes(open_[node].serial, attributes(t));
}

// --- leaving the stack ------------------------------------------------------------

// An element leaves the stack of open elements: its entry in the list of
// active formatting elements no longer has it, what waited on it is
// decided, and the head and form element pointers let go of it.
void TreeBuilder::left_stack(uint32_t node) {
  OpenElement& e = open_[node];
  if (sink_) sink_->popped(e.serial);
  if (e.entry != kNone) {
    FormattingEntry& entry = formatting_[e.entry];
    entry.node = kNone;
    e.entry = kNone;
    if (--levels_[entry.markers].open_entries == 0) decide_level(entry.markers);
  }
  if (e.ticket != kNone) decide(e.ticket);
  if (node == head_) head_ = kNone;
  if (node == form_) form_ = kNone;
}

void TreeBuilder::remove(uint32_t node) {
  left_stack(node);
  open_.remove(node);
}

void TreeBuilder::pop_until(TagId id) {
  const uint32_t node = innermost(id);
  if (node != kNone) pop_until_node(node);
}

uint32_t TreeBuilder::innermost_heading() const {
  uint32_t best = kNone;
  for (const uint32_t key : kinds_.headings) {
    const uint32_t n = open_.innermost(key);
    if (n != kNone && (best == kNone || open_.older(best, n))) best = n;
  }
  return best;
}

void TreeBuilder::decide(uint32_t ticket) {
  Ticket& t = tickets_[ticket];
  if (t.decided) return;
  t.decided = true;
  open_[t.node].ticket = kNone;
  if (t.root && !(in_token_ && token_place_.ticket == ticket)) rooted_.push_back(ticket);
}

// No formatting element that could move an element is open any more at
// this number of markers: what waited there stays where it is.
void TreeBuilder::decide_waiting(uint32_t markers) {
  Level& level = levels_[markers];
  for (uint32_t ticket = level.first; ticket != kNone; ticket = tickets_[ticket].next) decide(ticket);
  level.first = level.last = kNone;
}

void TreeBuilder::stop_parsing() {
  while (!open_.empty()) pop();
  for (size_t m = 0; m < levels_.size(); ++m) decide_level(static_cast<uint32_t>(m));
}

// --- implied end tags, markers, formatting ----------------------------------------

void TreeBuilder::generate_implied_end_tags_thoroughly() {
  while (!open_.empty()) {
    const ElementKind& k = kind(current());
    if (!k.is_html() || !(flags_of(k.tag) & (kImpliedEnd | kImpliedEndThorough))) return;
    pop();
  }
}

void TreeBuilder::close_p() {
  generate_implied_end_tags(TagId::P);
  pop_until(TagId::P);
}

void TreeBuilder::push_marker() {
  formatting_.push_marker();
  if (levels_.size() <= formatting_.markers()) levels_.resize(formatting_.markers() + 1);
  levels_[formatting_.markers()].open_entries = 0;
}

void TreeBuilder::remove_entry(uint32_t e) {
  FormattingEntry& entry = formatting_[e];
  const uint32_t node = entry.node, markers = entry.markers, token = entry.token;
  const bool marker = entry.marker;
  formatting_.remove(e);
  if (!marker) {
    free_formatting_tokens_.push_back(token);
    if (node != kNone) {
      open_[node].entry = kNone;
      if (--levels_[markers].open_entries == 0) decide_level(markers);
    }
  }
}

void TreeBuilder::clear_to_last_marker() {
  while (!formatting_.empty()) {
    const uint32_t e = formatting_.last();
    const bool marker = formatting_[e].marker;
    if (marker) decide_level(formatting_.markers());
    remove_entry(e);
    if (marker) return;
  }
}

void TreeBuilder::push_formatting(const MarkupTag& t, uint32_t node) {
  uint32_t token;
  if (!free_formatting_tokens_.empty()) {
    token = free_formatting_tokens_.back();
    free_formatting_tokens_.pop_back();
  } else {
    token = static_cast<uint32_t>(formatting_tokens_.size());
    formatting_tokens_.emplace_back();
  }
  FormattingToken& ft = formatting_tokens_[token];
  ft.tag = t.tag;
  ft.lt = t.lt;
  ft.has_attributes = t.has_attributes && !(token_attributes_read_ && token_attributes_.empty());
  ft.alike = kNone;
  if (sink_) {
    if (sink_token_attributes_.size() <= token) sink_token_attributes_.resize(token + 1);
    sink_token_attributes_[token] = attributes(token_of(t));
  }
  const uint32_t name = static_cast<uint32_t>(html_tag_index(t.tag));
  uint32_t alike = kNone;
  if (formatting_.count_after_marker(name, 3) == 3) {
    // The Noah's Ark clause may apply: the entries of the name after the
    // last marker whose attributes are not known yet (the newest ones, no
    // more than three: each came while fewer than three stood there)
    // learn them, oldest first.
    std::vector<uint32_t>& unknown = unknown_alike_;
    unknown.clear();
    for (uint32_t e = formatting_.newest_of_name(name);
         e != kNone && formatting_.after_last_marker(e) && formatting_[e].alike == kNone;
         e = formatting_.earlier_of_name(e))
      unknown.push_back(e);
    for (size_t i = unknown.size(); i-- > 0;)
      formatting_.set_alike(unknown[i], alike_of(formatting_tokens_[formatting_[unknown[i]].token]));
    alike = alike_of(ft);
  }
  uint32_t dropped;
  const uint32_t e = formatting_.push(node, token, name, alike, &dropped);
  open_[node].entry = e;
  ++levels_[formatting_.markers()].open_entries;
  if (dropped != kNone) remove_entry(dropped);
}

// Reconstruct the active formatting elements, where the last entry is a
// closed formatting element: rewind, then advance, creating.
void TreeBuilder::reopen_formatting() {
  uint32_t e = formatting_.last();
  // Rewind to the entry after the last one that is a marker or open.
  for (;;) {
    const uint32_t earlier = formatting_[e].earlier;
    if (earlier == kNone || formatting_[earlier].marker || formatting_[earlier].node != kNone) break;
    e = earlier;
  }
  // Advance, creating.
  for (;;) {
    const FormattingToken& ft = formatting_tokens_[formatting_[e].token];
    const ElementKind& copy = kinds_.by_key[html_tag_index(ft.tag)];
    const uint32_t node = make_element(copy, appropriate_place(), false,
                                       sink_ ? &sink_token_attributes_[formatting_[e].token] : nullptr,
                                       ft.tag->name);
    formatting_[e].node = node;
    open_[node].entry = e;
    ++levels_[formatting_[e].markers].open_entries;
    if (e == formatting_.last()) return;
    e = formatting_[e].later;
  }
}

// Reset the insertion mode appropriately: the innermost element that
// decides it (every other element passes the walk by).
void TreeBuilder::reset_insertion_mode() {
  const uint32_t node = open_.bound_node(Scope::Mode);
  const bool last = node == open_.bottom();
  const ElementKind& k = last && fragment_ ? context_ : kind(node);
  if (!k.is_html()) return switch_to(InsertionMode::InBody);
  switch (k.id) {
    case TagId::Td:
    case TagId::Th:
      if (!last) return switch_to(InsertionMode::InCell);
      break;
    case TagId::Tr: return switch_to(InsertionMode::InRow);
    case TagId::Tbody: case TagId::Thead: case TagId::Tfoot: return switch_to(InsertionMode::InTableBody);
    case TagId::Caption: return switch_to(InsertionMode::InCaption);
    case TagId::Colgroup: return switch_to(InsertionMode::InColumnGroup);
    case TagId::Table: return switch_to(InsertionMode::InTable);
    case TagId::Template: return switch_to(template_modes_.back());
    case TagId::Head:
      if (!last) return switch_to(InsertionMode::InHead);
      break;
    case TagId::Body: return switch_to(InsertionMode::InBody);
    case TagId::Frameset: return switch_to(InsertionMode::InFrameset);
    case TagId::Html:
      return switch_to(head_set_ ? InsertionMode::AfterHead : InsertionMode::BeforeHead);
    default:
      break;
  }
  switch_to(InsertionMode::InBody);
}

// The generic raw text and RCDATA element parsing algorithms (and script).
void TreeBuilder::generic_text_element(Token& t, TextBody body) {
  insert_element(t, Namespace::Html);
  token_body_ = body;
  original_mode_ = mode_;
  switch_to(InsertionMode::Text);
}

void TreeBuilder::clear_stack_back_to(std::initializer_list<TagId> stop) {
  while (!open_.empty()) {
    const ElementKind& k = kind(current());
    if (k.is_html() && std::find(stop.begin(), stop.end(), k.id) != stop.end()) return;
    pop();
  }
}

// Whether the characters are whitespace only, etc., with character
// references decoded (a CDATA section's text is taken as it stands).
size_t TreeBuilder::ws_prefix(const Token& t) {
  if (!t.literal) return whitespace_prefix(t.text);
  size_t i = 0;
  while (i < t.text.size() && is_space(static_cast<unsigned char>(t.text[i]))) ++i;
  return i;
}

bool TreeBuilder::has_whitespace(const Token& t) {
  for (size_t i = 0; i < t.text.size();) {
    CharClass cls;
    if (t.literal) {
      cls = is_space(static_cast<unsigned char>(t.text[i])) ? CharClass::Whitespace : CharClass::Other;
      ++i;
    } else {
      i = next_text_char(t.text, i, &cls);
    }
    if (cls == CharClass::Whitespace) return true;
  }
  return false;
}

bool TreeBuilder::has_other(const Token& t) {
  if (!t.literal) return has_other_char(t.text);
  for (char c : t.text)
    if (c != '\0' && !is_space(static_cast<unsigned char>(c))) return true;
  return false;
}

}  // namespace nv::html

// The "in body" insertion mode.
#include <algorithm>

#include "html_transform/char_refs.h"
#include "html_transform/tree_builder.h"
#include "html_transform/mode_in_body_common.h"
#include "html_transform/tree_builder_steps.h"

namespace nv::html {

using Kind = TreeBuilder::Token::Kind;

void TreeBuilder::in_body(Token& t) {
  switch (t.kind) {
    case Kind::Characters:
      // NUL is ignored; any other character reopens the formatting
      // elements, and one that is not whitespace rules a frameset out.
      if (formatting_needs_reconstruction() && has_non_null_char(t.text)) reconstruct_for_characters();
      if (frameset_ok_ && has_other(t)) frameset_ok_ = false;
      return;
    case Kind::Comment:
    case Kind::Doctype:
      return;
    case Kind::StartTag:
      return in_body_start_tag(t);
    case Kind::EndTag:
      return in_body_end_tag(t);
    case Kind::Eof:
      if (!template_modes_.empty()) return using_rules_of(InsertionMode::InTemplate, t);
      return;  // stop parsing
  }
}

// The start tags whose rules need no more of the tag than its name, where
// it stands, and whether it has attributes: "any other start tag" (a name
// without an entry, TagId::Other, is one), the blocks that close a p in
// button scope first, the void elements, input (its type matters only
// while a frameset is still possible), the formatting elements, li, dd
// and dt, button, the headings, form and textarea.
InBodyStartRule in_body_start_rule(TagId id, uint32_t flags) {
  switch (id) {
    case TagId::Other: case TagId::Address: case TagId::AnnotationXml: case TagId::Blockquote:
    case TagId::Center: case TagId::Desc: case TagId::Dialog: case TagId::Div: case TagId::Dl:
    case TagId::ForeignObject: case TagId::Malignmark: case TagId::Menu: case TagId::Mglyph:
    case TagId::Mi: case TagId::Mn: case TagId::Mo: case TagId::Ms: case TagId::Mtext: case TagId::Ol:
    case TagId::P: case TagId::Ruby: case TagId::Span: case TagId::Sub: case TagId::Sup: case TagId::Ul:
    case TagId::Var:
      return flags & kBlockStart ? InBodyStartRule::Block : InBodyStartRule::AnyOther;
    case TagId::Area: case TagId::Br: case TagId::Embed: case TagId::Img: case TagId::Keygen:
    case TagId::Wbr:
      return InBodyStartRule::Void;
    case TagId::Input:
      return InBodyStartRule::Input;
    case TagId::A:
      return InBodyStartRule::A;
    case TagId::B: case TagId::Big: case TagId::Code: case TagId::Em: case TagId::Font: case TagId::I:
    case TagId::S: case TagId::Small: case TagId::Strike: case TagId::Strong: case TagId::Tt:
    case TagId::U:
      return InBodyStartRule::Formatting;
    case TagId::Li: case TagId::Dd: case TagId::Dt:
      return InBodyStartRule::ListItem;
    case TagId::Button:
      return InBodyStartRule::Button;
    case TagId::Heading:
      return InBodyStartRule::Heading;
    case TagId::Form:
      return InBodyStartRule::Form;
    case TagId::Textarea:
      return InBodyStartRule::Textarea;
    default:
      return InBodyStartRule::Own;
  }
}

// The end tags whose rule, with their element the current node, pops just
// that element: "any other end tag", the blocks, p (in button scope), li
// (in list item scope), dd, dt and the headings.  The adoption agency pops
// a formatting element that is the current node and the last entry of its
// name after the last marker, and takes it out of the list.
InBodyEndRule in_body_end_rule(TagId id, uint32_t flags) {
  if (flags & kFormatting) return InBodyEndRule::AdoptionAgency;
  switch (id) {
    case TagId::Template: case TagId::Body: case TagId::Html: case TagId::Form: case TagId::Applet:
    case TagId::Marquee: case TagId::Object: case TagId::Br:
      return InBodyEndRule::Own;
    default:
      return InBodyEndRule::PopsCurrent;
  }
}

// Pending only where the elements would go inside the current node, an
// HTML element (foster parenting puts them elsewhere; in foreign content
// the current node decides how text reads), and with no sink to tell.
void TreeBuilder::reconstruct_for_characters() {
  if (!sink_ && !foster_parenting_ && !(fragment_ && open_.size() == 1) && kind(current()).is_html())
    reopen_pending_ = true;
  else
    reopen_formatting();
}

// A block start tag with a p in button scope closes that p first: it pops
// everything newer than the p, so the pending elements too.  (Formatting
// elements bound no scope: the p is in button scope with them or without.)
void TreeBuilder::settle_reopening_for_start_tag(const HtmlTag* tag) {
  reopen_pending_ = false;
  if (tag && mode_ == InsertionMode::InBody && kinds_.in_body_start[html_tag_index(tag)] == InBodyStartRule::Block &&
      has_in_scope(TagId::P, Scope::Button))
    return;
  reopen_formatting();
}

// The end tags whose rule pops up to an element of their name in scope,
// which is older than the pending elements, or ignores the tag when there
// is none (then they stay pending).
void TreeBuilder::settle_reopening_for_end_tag(const HtmlTag* tag) {
  reopen_pending_ = false;
  if (!tag || mode_ != InsertionMode::InBody) return reopen_formatting();
  bool in_scope;
  switch (tag->id) {
    case TagId::P:
      if (has_in_scope(TagId::P, Scope::Button)) return;
      return reopen_formatting();  // a p is made where they stand
    case TagId::Li:
      in_scope = has_in_scope(TagId::Li, Scope::ListItem);
      break;
    case TagId::Dd:
    case TagId::Dt:
      in_scope = has_in_scope(tag->id);
      break;
    case TagId::Heading:
      in_scope = heading_in_scope();
      break;
    default:
      if (!(tag->flags & kBlockEnd) || in_body_end_rule(tag->id, tag->flags) != InBodyEndRule::PopsCurrent)
        return reopen_formatting();
      in_scope = open_.has_in_scope(static_cast<uint32_t>(html_tag_index(tag)), Scope::Default);
      break;
  }
  if (!in_scope) reopen_pending_ = true;  // the tag is ignored
}

TreeBuilder::Token TreeBuilder::token_of(const MarkupTag& m) {
  Token t;
  t.kind = Token::Kind::StartTag;
  t.tag = m.tag;
  t.id = id_of(m.tag);
  t.name = m.name;
  t.from_markup = true;
  t.has_attributes = m.has_attributes;
  t.lt = m.lt;
  return t;
}

void TreeBuilder::in_body_start_tag(Token& t) {
  const uint32_t flags = t.flags();
  const InBodyStartRule rule = in_body_start_rule(t.id, flags);
  const MarkupTag m{t.tag, t.lt, t.name, t.has_attributes};
  switch (rule) {
    case InBodyStartRule::Input: {
      if (fragment_ && context_.is(TagId::Select)) return;
      const bool frameset_was_ok = frameset_ok_;
      in_body_common_start_tag(m, rule);
      if (frameset_was_ok) {
        const TokenAttribute* type = attribute(t, "type");
        if (!type || !ascii_iequals(type->value, "hidden")) frameset_ok_ = false;
      }
      return;
    }
    case InBodyStartRule::A: {
      const uint32_t e = formatting_.last_after_marker(html_key(TagId::A));
      // (One that is the current node: in_body_common_start_tag.)
      if (e != kNone && formatting_[e].node != current()) {
        const uint64_t uid = formatting_[e].uid;
        Token end = t;
        end.kind = Kind::EndTag;
        adoption_agency(end);
        // That element, if the adoption agency left it (it does when the
        // element is not in scope), goes too.
        if (formatting_[e].live && formatting_[e].uid == uid) {
          const uint32_t node = formatting_[e].node;
          remove_entry(e);
          if (node != kNone) remove(node);
        }
      }
      return in_body_common_start_tag(m, rule);
    }
    case InBodyStartRule::Own:
      break;
    default:
      return in_body_common_start_tag(m, rule);
  }
  switch (t.id) {
    case TagId::Html:
      if (!template_open()) merge_attributes(t, open_.bottom());
      return;
    case TagId::Base: case TagId::Basefont: case TagId::Bgsound: case TagId::Link: case TagId::Meta:
    case TagId::Noframes: case TagId::Script: case TagId::Style: case TagId::Template:
    case TagId::Title:
      return using_rules_of(InsertionMode::InHead, t);
    case TagId::Body: {
      const uint32_t second = open_.size() > 1 ? open_[open_.bottom()].newer : kNone;
      if (second == kNone || !kind(second).is(TagId::Body) || template_open()) return;
      frameset_ok_ = false;
      return merge_attributes(t, second);
    }
    case TagId::Frameset: {
      const uint32_t second = open_.size() > 1 ? open_[open_.bottom()].newer : kNone;
      if (second == kNone || !kind(second).is(TagId::Body) || !frameset_ok_) return;
      if (sink_) sink_->detach(open_[second].serial);
      while (current() != open_.bottom()) pop();
      insert_element(t, Namespace::Html);
      return switch_to(InsertionMode::InFrameset);
    }
    case TagId::Pre:
    case TagId::Listing:
      if (has_in_scope(TagId::P, Scope::Button)) close_p();
      insert_element(t, Namespace::Html);
      frameset_ok_ = false;
      return;
    case TagId::Plaintext:
      if (has_in_scope(TagId::P, Scope::Button)) close_p();
      insert_element(t, Namespace::Html);
      token_body_ = TextBody::PlainText;
      return;
    case TagId::Nobr:
      reconstruct_formatting();
      if (has_in_scope(TagId::Nobr)) {
        Token end = t;
        end.kind = Kind::EndTag;
        adoption_agency(end);
        reconstruct_formatting();
      }
      push_formatting(m, insert_element(t, Namespace::Html));
      return;
    case TagId::Applet: case TagId::Marquee: case TagId::Object:
      reconstruct_formatting();
      insert_element(t, Namespace::Html);
      push_marker();
      frameset_ok_ = false;
      return;
    case TagId::Table:
      if (document_mode_ != DocumentMode::Quirks && has_in_scope(TagId::P, Scope::Button)) close_p();
      insert_element(t, Namespace::Html);
      frameset_ok_ = false;
      return switch_to(InsertionMode::InTable);
    case TagId::Param: case TagId::Source: case TagId::Track:
      insert_element(t, Namespace::Html);
      pop();
      return;
    case TagId::Hr:
      if (has_in_scope(TagId::P, Scope::Button)) close_p();
      if (has_in_scope(TagId::Select)) generate_implied_end_tags();
      insert_element(t, Namespace::Html);
      pop();
      frameset_ok_ = false;
      return;
    case TagId::Image:
      // Read as img.
      t.tag = html_tag_of(TagId::Img);
      t.id = TagId::Img;
      reprocess_ = true;
      return;
    case TagId::Xmp:
      if (has_in_scope(TagId::P, Scope::Button)) close_p();
      reconstruct_formatting();
      frameset_ok_ = false;
      return generic_text_element(t, TextBody::RawText);
    case TagId::Iframe:
      frameset_ok_ = false;
      return generic_text_element(t, TextBody::RawText);
    case TagId::Noembed:
    case TagId::Noscript:  // scripting is enabled
      return generic_text_element(t, TextBody::RawText);
    case TagId::Select:
      if (fragment_ && context_.is(TagId::Select)) return;
      if (has_in_scope(TagId::Select)) {
        pop_until(TagId::Select);
        return;
      }
      reconstruct_formatting();
      insert_element(t, Namespace::Html);
      frameset_ok_ = false;
      return;
    case TagId::Optgroup:
    case TagId::Option:
      if (has_in_scope(TagId::Select))
        generate_implied_end_tags(t.id == TagId::Option ? TagId::Optgroup : TagId::Other);
      else if (current_is(TagId::Option))
        pop();
      reconstruct_formatting();
      insert_element(t, Namespace::Html);
      return;
    case TagId::Rb:
    case TagId::Rtc:
      if (has_in_scope(TagId::Ruby)) generate_implied_end_tags();
      insert_element(t, Namespace::Html);
      return;
    case TagId::Rp:
    case TagId::Rt:
      if (has_in_scope(TagId::Ruby)) generate_implied_end_tags(TagId::Rtc);
      insert_element(t, Namespace::Html);
      return;
    case TagId::Math:
    case TagId::Svg:
      reconstruct_formatting();
      insert_element(t, t.id == TagId::Math ? Namespace::MathMl : Namespace::Svg);
      if (t.self_closing) pop();
      return;
    case TagId::Caption: case TagId::Col: case TagId::Colgroup: case TagId::Frame: case TagId::Head:
    case TagId::Tbody: case TagId::Td: case TagId::Tfoot: case TagId::Th: case TagId::Thead:
    case TagId::Tr:
      return;
    default:
      break;
  }
}

void TreeBuilder::in_body_end_tag(Token& t) {
  switch (t.id) {
    case TagId::Template:
      return using_rules_of(InsertionMode::InHead, t);
    case TagId::Body:
      if (has_in_scope(TagId::Body)) switch_to(InsertionMode::AfterBody);
      return;
    case TagId::Html:
      if (has_in_scope(TagId::Body)) reprocess_in(InsertionMode::AfterBody, t);
      return;
    case TagId::Form: {
      if (!template_open()) {
        const uint32_t node = form_;
        form_set_ = false;
        form_ = kNone;
        if (node == kNone || !open_.in_scope(node, Scope::Default)) return;
        generate_implied_end_tags();
        return remove(node);
      }
      if (!has_in_scope(TagId::Form)) return;
      generate_implied_end_tags();
      return pop_until(TagId::Form);
    }
    case TagId::P:
      if (!has_in_scope(TagId::P, Scope::Button)) {
        // An empty p, made of the end tag.
        Token p = Token::made_up(TagId::P);
        p.from_markup = true;
        insert_element(p, Namespace::Html);
      }
      return close_p();
    case TagId::Li:
      if (!has_in_scope(TagId::Li, Scope::ListItem)) return;
      generate_implied_end_tags(TagId::Li);
      return pop_until(TagId::Li);
    case TagId::Dd:
    case TagId::Dt:
      if (!has_in_scope(t.id)) return;
      generate_implied_end_tags(t.id);
      return pop_until(t.id);
    case TagId::Heading:
      if (!heading_in_scope()) return;
      generate_implied_end_tags();
      return pop_until_node(innermost_heading());
    case TagId::A: case TagId::B: case TagId::Big: case TagId::Code: case TagId::Em: case TagId::Font:
    case TagId::I: case TagId::Nobr: case TagId::S: case TagId::Small: case TagId::Strike:
    case TagId::Strong: case TagId::Tt: case TagId::U:
      return adoption_agency(t);
    case TagId::Applet: case TagId::Marquee: case TagId::Object:
      if (!has_in_scope(t.id)) return;
      generate_implied_end_tags();
      pop_until(t.id);
      return clear_to_last_marker();
    case TagId::Br: {
      // Read as a br start tag without attributes.
      Token br = Token::made_up(TagId::Br);
      br.from_markup = true;
      return in_body_start_tag(br);
    }
    default:
      break;
  }
  if (t.flags() & kBlockEnd) {
    const uint32_t key = static_cast<uint32_t>(html_tag_index(t.tag));
    if (!open_.has_in_scope(key, Scope::Default)) return;
    generate_implied_end_tags();
    return pop_until_node(open_.innermost(key));
  }
  in_body_other_end_tag(t);
}

// Any other end tag: the innermost HTML element of its name, if no special
// element stands above it.
void TreeBuilder::in_body_other_end_tag(Token& t) {
  const uint32_t key = key_of(0, t, false);
  const uint32_t node = key == kNone ? kNone : open_.innermost(key);
  if (node == kNone || !open_.no_special_newer_than(node)) return;
  // Implied end tags, except for elements of the token's own name.
  generate_implied_end_tags(t.id == TagId::Other ? TagId::kCount : t.id);
  pop_until_node(node);
}

bool TreeBuilder::heading_in_scope() const {
  for (const uint32_t key : kinds_.headings)
    if (open_.has_in_scope(key, Scope::Default))
      return true;
  return false;
}

}  // namespace nv::html

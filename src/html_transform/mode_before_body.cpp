// The insertion modes before the body: initial, before html, before head,
// in head and after head; and the text mode.
#include "html_transform/tree_builder.h"
#include "html_transform/tree_builder_steps.h"

namespace nv::html {

using Kind = TreeBuilder::Token::Kind;

void TreeBuilder::initial(Token& t) {
  switch (t.kind) {
    case Kind::Characters:
      t.text.remove_prefix(ws_prefix(t));  // whitespace is ignored
      if (t.text.empty()) return;
      break;
    case Kind::Comment:
      return;
    case Kind::Doctype:
      document_mode_ = document_mode_of(read_doctype(t.text, t.closed));
      return switch_to(InsertionMode::BeforeHtml);
    default:
      break;
  }
  // No DOCTYPE: quirks mode.
  document_mode_ = DocumentMode::Quirks;
  reprocess_in(InsertionMode::BeforeHtml, t);
}

void TreeBuilder::before_html(Token& t) {
  switch (t.kind) {
    case Kind::Doctype:
    case Kind::Comment:
      return;
    case Kind::Characters:
      t.text.remove_prefix(ws_prefix(t));
      if (t.text.empty()) return;
      break;
    case Kind::StartTag:
      if (t.id == TagId::Html) {
        const uint32_t node = make_element(kind_of(t, Namespace::Html), Location{}, true,
                                           sink_ ? &attributes(t) : nullptr, "html");
        place_token_element(node, Location{});
        return switch_to(InsertionMode::BeforeHead);
      }
      break;
    case Kind::EndTag:
      if (t.id != TagId::Head && t.id != TagId::Body && t.id != TagId::Html && t.id != TagId::Br) return;
      break;
    case Kind::Eof:
      break;
  }
  make_element(kind_of_html(TagId::Html), Location{}, false, nullptr, "html");
  reprocess_in(InsertionMode::BeforeHead, t);
}

// The head element pointer, with what it takes to push the head again
// after it closed (its node is reused once it is off the stack).
void TreeBuilder::set_head_element_pointer(uint32_t head) {
  head_ = head;
  head_set_ = true;
  head_kind_ = &kind(head);
  head_serial_ = open_[head].serial;
  head_children_at_root_ = open_[head].children_at_root;
}

void TreeBuilder::before_head(Token& t) {
  switch (t.kind) {
    case Kind::Characters:
      t.text.remove_prefix(ws_prefix(t));
      if (t.text.empty()) return;
      break;
    case Kind::Comment:
    case Kind::Doctype:
      return;
    case Kind::StartTag:
      if (t.id == TagId::Html) return using_rules_of(InsertionMode::InBody, t);
      if (t.id == TagId::Head) {
        set_head_element_pointer(insert_element(t, Namespace::Html));
        return switch_to(InsertionMode::InHead);
      }
      break;
    case Kind::EndTag:
      if (t.id != TagId::Head && t.id != TagId::Body && t.id != TagId::Html && t.id != TagId::Br) return;
      break;
    case Kind::Eof:
      break;
  }
  set_head_element_pointer(insert_html_element(TagId::Head));
  reprocess_in(InsertionMode::InHead, t);
}

void TreeBuilder::in_head(Token& t) {
  switch (t.kind) {
    case Kind::Characters:
      t.text.remove_prefix(ws_prefix(t));  // whitespace is inserted
      if (t.text.empty()) return;
      break;
    case Kind::Comment:
    case Kind::Doctype:
      return;
    case Kind::StartTag:
      switch (t.id) {
        case TagId::Html:
          return using_rules_of(InsertionMode::InBody, t);
        case TagId::Base: case TagId::Basefont: case TagId::Bgsound: case TagId::Link:
        case TagId::Meta:
          insert_element(t, Namespace::Html);
          return pop();
        case TagId::Title:
          return generic_text_element(t, TextBody::RcData);
        case TagId::Noscript:  // scripting is enabled
        case TagId::Noframes:
        case TagId::Style:
          return generic_text_element(t, TextBody::RawText);
        case TagId::Script:
          return generic_text_element(t, TextBody::ScriptData);
        case TagId::Template:
          insert_element(t, Namespace::Html);
          push_marker();
          frameset_ok_ = false;
          switch_to(InsertionMode::InTemplate);
          template_modes_.push_back(InsertionMode::InTemplate);
          return;
        case TagId::Head:
          return;
        default:
          break;
      }
      break;
    case Kind::EndTag:
      switch (t.id) {
        case TagId::Head:
          pop();
          return switch_to(InsertionMode::AfterHead);
        case TagId::Body: case TagId::Html: case TagId::Br:
          break;
        case TagId::Template:
          if (!template_open()) return;
          generate_implied_end_tags_thoroughly();
          pop_until(TagId::Template);
          clear_to_last_marker();
          template_modes_.pop_back();
          return reset_insertion_mode();
        default:
          return;
      }
      break;
    case Kind::Eof:
      break;
  }
  pop();  // the head
  reprocess_in(InsertionMode::AfterHead, t);
}

void TreeBuilder::after_head(Token& t) {
  switch (t.kind) {
    case Kind::Characters:
      t.text.remove_prefix(ws_prefix(t));
      if (t.text.empty()) return;
      break;
    case Kind::Comment:
    case Kind::Doctype:
      return;
    case Kind::StartTag:
      switch (t.id) {
        case TagId::Html:
          return using_rules_of(InsertionMode::InBody, t);
        case TagId::Body:
          insert_element(t, Namespace::Html);
          frameset_ok_ = false;
          return switch_to(InsertionMode::InBody);
        case TagId::Frameset:
          insert_element(t, Namespace::Html);
          return switch_to(InsertionMode::InFrameset);
        case TagId::Base: case TagId::Basefont: case TagId::Bgsound: case TagId::Link:
        case TagId::Meta: case TagId::Noframes: case TagId::Script: case TagId::Style:
        case TagId::Template: case TagId::Title: {
          // The head goes back on the stack for the tag, and off again
          // (what the tag opened may stand above it by then).
          const uint32_t head = open_.push(*head_kind_, head_serial_);
          open_[head].children_at_root = head_children_at_root_;
          head_ = head;
          using_rules_of(InsertionMode::InHead, t);
          if (open_[head].open && head_ == head) remove(head);
          return;
        }
        case TagId::Head:
          return;
        default:
          break;
      }
      break;
    case Kind::EndTag:
      if (t.id == TagId::Template) return using_rules_of(InsertionMode::InHead, t);
      if (t.id != TagId::Body && t.id != TagId::Html && t.id != TagId::Br) return;
      break;
    case Kind::Eof:
      break;
  }
  insert_html_element(TagId::Body);
  reprocess_in(InsertionMode::InBody, t);
}

// A start tag that every mode before "in body" reads as "anything else"
// (one that the "in body" rules read by a common rule: none of the names
// these modes single out): each mode's steps for it in turn, as reading
// the tag again in every mode would take them.  The tag itself is then
// read by the "in body" rules.
void TreeBuilder::anything_else_before_body() {
  switch (mode_) {
    case InsertionMode::Initial:
      document_mode_ = DocumentMode::Quirks;
      [[fallthrough]];
    case InsertionMode::BeforeHtml:
      make_element(kind_of_html(TagId::Html), Location{}, false, nullptr, "html");
      [[fallthrough]];
    case InsertionMode::BeforeHead:
      set_head_element_pointer(insert_html_element(TagId::Head));
      [[fallthrough]];
    case InsertionMode::InHead:
      pop();  // the head
      [[fallthrough]];
    case InsertionMode::AfterHead:
      insert_html_element(TagId::Body);
      switch_to(InsertionMode::InBody);
      return;
    default:
      return;
  }
}

void TreeBuilder::text_mode(Token& t) {
  // The tokenizer hands the body over whole; what ends it is its end tag
  // (text_body_end) or the end of the input.
  if (t.kind == Kind::Eof) {
    pop();
    reprocess_in(original_mode_, t);
  } else if (t.kind == Kind::EndTag) {
    pop();
    switch_to(original_mode_);
  }
}

}  // namespace nv::html

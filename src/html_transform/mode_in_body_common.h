// The in-body rules that most tags of a page follow, inline where the
// tree builder's entry points read a tag straight from the tokenizer's scan
// and where the "in body" mode (mode_in_body.cpp) reads it from a Token.
// Internal to the tree builder's sources.
#pragma once

#include "html_transform/tree_builder.h"
#include "html_transform/tree_builder_steps.h"
#include "html_transform/tree_builder_token.h"

namespace nv::html {

// Insert an HTML element for a start tag of the markup.  (Inline in the
// rules below: most tags of a page take this road.)
[[gnu::always_inline]] inline uint32_t TreeBuilder::insert_markup_element(const MarkupTag& m) {
  if (!m.tag) [[unlikely]]
    return insert_element(token_of(m), Namespace::Html);
  const Location at = appropriate_place();
  const ElementKind& k = kinds_.by_key[html_tag_index(m.tag)];
  uint32_t node;
  if (sink_) [[unlikely]] {
    const Token t = token_of(m);
    node = make_element(k, at, true, &attributes(t), k.tag->name);
  } else {
    node = make_element(k, at, true, nullptr, {});
  }
  if (token_element_ == kNone) place_token_element(node, at);
  return node;
}

[[gnu::always_inline]] inline void TreeBuilder::in_body_common_start_tag(const MarkupTag& m, InBodyStartRule rule) {
  switch (rule) {
    case InBodyStartRule::AnyOther:
      reconstruct_formatting();
      insert_markup_element(m);
      return;
    case InBodyStartRule::Block:
      if (has_in_scope(TagId::P, Scope::Button)) close_p();
      insert_markup_element(m);
      return;
    case InBodyStartRule::Void:
      reconstruct_formatting();
      insert_markup_element(m);
      pop();
      frameset_ok_ = false;
      return;
    case InBodyStartRule::Input:
      // (Its type: see in_body_start_tag.)
      if (has_in_scope(TagId::Select)) pop_until(TagId::Select);
      reconstruct_formatting();
      insert_markup_element(m);
      pop();
      return;
    case InBodyStartRule::A: {
      // An a after an open one runs the adoption agency for it (see
      // in_body_start_tag); where that a is the current node, the
      // agency pops it and takes it out of the list (no furthest block).
      const uint32_t e = formatting_.last_after_marker(static_cast<uint32_t>(html_tag_index(m.tag)));
      if (e != kNone && formatting_[e].node == current()) {
        pop();
        if (formatting_[e].live) remove_entry(e);
      }
      [[fallthrough]];
    }
    case InBodyStartRule::Formatting:
      reconstruct_formatting();
      push_formatting(m, insert_markup_element(m));
      return;
    case InBodyStartRule::ListItem: {
      // The walk down the stack stops at the first li (dd or dt), or at a
      // special element other than address, div and p: the innermost
      // element that bounds that walk.
      frameset_ok_ = false;
      const uint32_t node = open_.bound_node(Scope::ListWalk);
      const ElementKind& k = kind(node);
      const bool li = m.tag->id == TagId::Li;
      if (k.is_html() && (li ? k.id == TagId::Li : (k.id == TagId::Dd || k.id == TagId::Dt))) {
        generate_implied_end_tags(k.id);
        pop_until_node(node);
      }
      if (has_in_scope(TagId::P, Scope::Button)) close_p();
      insert_markup_element(m);
      return;
    }
    case InBodyStartRule::Button:
      if (has_in_scope(TagId::Button)) {
        generate_implied_end_tags();
        pop_until(TagId::Button);
      }
      reconstruct_formatting();
      insert_markup_element(m);
      frameset_ok_ = false;
      return;
    case InBodyStartRule::Heading:
      if (has_in_scope(TagId::P, Scope::Button)) close_p();
      if (kind(current()).is(TagId::Heading)) pop();
      insert_markup_element(m);
      return;
    case InBodyStartRule::Form: {
      const bool in_template = template_open();
      if (form_set_ && !in_template) return;
      if (has_in_scope(TagId::P, Scope::Button)) close_p();
      const uint32_t node = insert_markup_element(m);
      if (!in_template) {
        form_set_ = true;
        form_ = node;
      }
      return;
    }
    case InBodyStartRule::Textarea:
      insert_markup_element(m);
      token_body_ = TextBody::RcData;
      original_mode_ = mode_;
      frameset_ok_ = false;
      return switch_to(InsertionMode::Text);
    case InBodyStartRule::Own:
      return;
  }
}

// A start tag of the markup in body, read without a Token where its rule
// needs none.
[[gnu::always_inline]] inline bool TreeBuilder::in_body_markup_start_tag(std::string_view text, const StartTagScan& scan, const HtmlTag* tag,
                                           StartTagOutcome& out) {
  // The adjusted current node is an HTML element: the mode's rules apply.
  if (open_.empty() || !kind(current()).is_html() || (fragment_ && open_.size() == 1)) return false;
  const InBodyStartRule rule = kinds_.in_body_start[html_tag_index(tag)];
  switch (rule) {
    case InBodyStartRule::Own:
      return false;
    case InBodyStartRule::Input:
      if (frameset_ok_ || fragment_) return false;
      break;
    case InBodyStartRule::A: {
      const uint32_t e = formatting_.last_after_marker(static_cast<uint32_t>(html_tag_index(tag)));
      if (e != kNone && formatting_[e].node != current()) return false;
      break;
    }
    default:
      break;
  }
  input_ = text;
  begin_token();
  const bool has_attributes = scan.insert_at > scan.tag_name.end || scan.ends_awaiting_value;
  in_body_common_start_tag(MarkupTag{tag, scan.tag_name.begin - 1, scan.tag_name, has_attributes}, rule);
  out.body = token_body_;
  out.made = token_made_;
  out.foreign = false;
  out.place = end_token();
  return true;
}

[[gnu::always_inline]] inline bool TreeBuilder::in_body_end_tag_of_current(const HtmlTag* tag) {
  if (open_.empty() || (fragment_ && open_.size() == 1)) return false;
  const uint32_t c = current();
  const OpenElement& e = open_[c];
  if (e.kind->tag != tag || !e.kind->is_html()) return false;
  const uint32_t key = static_cast<uint32_t>(html_tag_index(tag));
  const uint32_t entry = e.entry;
  switch (kinds_.in_body_end[key]) {
    case InBodyEndRule::Own:
      return false;
    case InBodyEndRule::PopsCurrent:
      break;
    case InBodyEndRule::AdoptionAgency:
      // 2. (not in the list) or 4.8. (the formatting element, with no
      // furthest block since it is the current node).
      if (entry != kNone && formatting_.last_after_marker(key) != entry) return false;
      break;
  }
  token_place_ = Placement{};
  in_token_ = true;
  pop();
  if (entry != kNone && formatting_[entry].live) remove_entry(entry);
  in_token_ = false;
  return true;
}

}  // namespace nv::html

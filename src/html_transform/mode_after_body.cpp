// The insertion modes in template, after body, in frameset, after
// frameset, after after body and after after frameset.
#include "html_transform/tree_builder.h"
#include "html_transform/tree_builder_steps.h"

namespace nv::html {

using Kind = TreeBuilder::Token::Kind;

// A start tag picks the mode the template's content is parsed in, and is then read again in that
// mode. Text goes by the "in body" rules and settles nothing, and an end tag other than template's
// is dropped.
void TreeBuilder::in_template(Token& t) {
  InsertionMode next;
  switch (t.kind) {
    case Kind::Characters:
    case Kind::Comment:
    case Kind::Doctype:
      return using_rules_of(InsertionMode::InBody, t);
    case Kind::StartTag:
      switch (t.id) {
        case TagId::Base: case TagId::Basefont: case TagId::Bgsound: case TagId::Link:
        case TagId::Meta: case TagId::Noframes: case TagId::Script: case TagId::Style:
        case TagId::Template: case TagId::Title:
          return using_rules_of(InsertionMode::InHead, t);
        case TagId::Caption: case TagId::Colgroup: case TagId::Tbody: case TagId::Tfoot:
        case TagId::Thead:
          next = InsertionMode::InTable;
          break;
        case TagId::Col:
          next = InsertionMode::InColumnGroup;
          break;
        case TagId::Tr:
          next = InsertionMode::InTableBody;
          break;
        case TagId::Td: case TagId::Th:
          next = InsertionMode::InRow;
          break;
        default:
          next = InsertionMode::InBody;
          break;
      }
      // The template's own entry is overwritten, not stacked, so the one pop_back when the
      // template closes still balances the push made when it opened. For a tr the entry becomes
      // InTableBody, and the tr is then read there.
      template_modes_.back() = next;
      return reprocess_in(next, t);
    case Kind::EndTag:
      if (t.id == TagId::Template) return using_rules_of(InsertionMode::InHead, t);
      return;
    case Kind::Eof:
      if (!template_open()) return;  // stop parsing (the fragment case)
      // Each pass closes one template and reads the end of input again. With two nested templates
      // it takes two passes, since in_body sends the end back here while template_modes_ has
      // entries.
      pop_until(TagId::Template);
      clear_to_last_marker();
      // The entry must go before the mode is reset, or the reset would still see the closed
      // template's mode.
      template_modes_.pop_back();
      reset_insertion_mode();
      reprocess_ = true;
      return;
  }
}

// The body element is still on the stack here, because its end tag only switched the mode. Late
// content can therefore carry on inside it.
void TreeBuilder::after_body(Token& t) {
  switch (t.kind) {
    case Kind::Characters: {
      const size_t ws = ws_prefix(t);
      if (ws > 0) reconstruct_formatting();  // whitespace goes by the "in body" rules
      // For two spaces and then "x", the spaces are dealt with here and only "x" goes back to "in
      // body"; a run of whitespace alone leaves the mode as it is.
      t.text.remove_prefix(ws);
      if (t.text.empty()) return;
      break;
    }
    case Kind::Comment:
    case Kind::Doctype:
      return;
    case Kind::StartTag:
      if (t.id == TagId::Html) return using_rules_of(InsertionMode::InBody, t);
      break;
    case Kind::EndTag:
      if (t.id == TagId::Html) {
        // An html end tag met in the body passes through this mode on its way, as in_body_end_tag
        // hands it over. When parsing a fragment it is ignored.
        if (!fragment_) switch_to(InsertionMode::AfterAfterBody);
        return;
      }
      break;
    case Kind::Eof:
      return;
  }
  reprocess_in(InsertionMode::InBody, t);
}

void TreeBuilder::in_frameset(Token& t) {
  switch (t.kind) {
    case Kind::StartTag:
      switch (t.id) {
        case TagId::Html:
          return using_rules_of(InsertionMode::InBody, t);
        case TagId::Frameset:
          insert_element(t, Namespace::Html);
          return;
        case TagId::Frame:
          insert_element(t, Namespace::Html);
          // A frame holds no content, so it leaves the stack at once and the frameset is current
          // again.
          return pop();
        case TagId::Noframes:
          return using_rules_of(InsertionMode::InHead, t);
        default:
          return;
      }
    case Kind::EndTag:
      // The bottom element is never popped here, so a stray end tag cannot empty the stack.
      if (t.id == TagId::Frameset && current() != open_.bottom()) {
        pop();
        // With one frameset inside another, the first end tag leaves the outer one current and the
        // mode stays; the second uncovers a different element and ends it.
        if (!fragment_ && !current_is(TagId::Frameset)) switch_to(InsertionMode::AfterFrameset);
      }
      return;
    default:
      // Whitespace is inserted, other characters, comments and DOCTYPEs
      // change nothing, the end of the input stops.
      return;
  }
}

// Unlike after_body, nothing here falls back to "in body": tokens not named below are dropped.
void TreeBuilder::after_frameset(Token& t) {
  if (t.start(TagId::Html)) return using_rules_of(InsertionMode::InBody, t);
  if (t.end(TagId::Html)) return switch_to(InsertionMode::AfterAfterFrameset);
  if (t.start(TagId::Noframes)) return using_rules_of(InsertionMode::InHead, t);
}

void TreeBuilder::after_after_body(Token& t) {
  switch (t.kind) {
    case Kind::Comment:
    case Kind::Eof:
      return;
    case Kind::Doctype:
      return using_rules_of(InsertionMode::InBody, t);
    case Kind::Characters: {
      const size_t ws = ws_prefix(t);
      if (ws > 0) reconstruct_formatting();
      t.text.remove_prefix(ws);
      if (t.text.empty()) return;
      break;
    }
    case Kind::StartTag:
      if (t.id == TagId::Html) return using_rules_of(InsertionMode::InBody, t);
      break;
    // Even a second html end tag goes back: with the body in scope it runs through "in body" and
    // "after body" and ends up in this mode again.
    case Kind::EndTag:
      break;
  }
  reprocess_in(InsertionMode::InBody, t);
}

void TreeBuilder::after_after_frameset(Token& t) {
  switch (t.kind) {
    // Whitespace anywhere in the run counts, not just at its start, because the other characters
    // cause no change of mode that would split the run.
    case Kind::Characters:
      // Whitespace by the "in body" rules; other characters are ignored.
      if (has_whitespace(t)) reconstruct_formatting();
      return;
    case Kind::Doctype:
      return using_rules_of(InsertionMode::InBody, t);
    case Kind::StartTag:
      if (t.id == TagId::Html) return using_rules_of(InsertionMode::InBody, t);
      if (t.id == TagId::Noframes) return using_rules_of(InsertionMode::InHead, t);
      return;
    default:
      return;
  }
}

}  // namespace nv::html

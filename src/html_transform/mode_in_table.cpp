// The table insertion modes: in table, in table text, in caption, in
// column group, in table body, in row and in cell.
#include "html_transform/tree_builder.h"
#include "html_transform/tree_builder_steps.h"

namespace nv::html {

using Kind = TreeBuilder::Token::Kind;

namespace {

bool is_one_of(TagId id, std::initializer_list<TagId> ids) {
  for (TagId i : ids)
    if (i == id) return true;
  return false;
}

}  // namespace

// A branch that settles its token returns. A `break` out of either switch means that the table has
// no rule for the token, and it falls to in_table_anything_else at the end.
void TreeBuilder::in_table(Token& t) {
  switch (t.kind) {
    case Kind::Characters: {
      const ElementKind& k = kind(current());
      if (k.is_html() && is_one_of(k.id, {TagId::Table, TagId::Tbody, TagId::Template, TagId::Tfoot,
                                          TagId::Thead, TagId::Tr})) {
        // The flag is cleared before the switch of mode, so a new run of text starts as whitespace
        // only. original_mode_ is where in_table_text goes back to once the run ends.
        table_text_other_ = false;
        original_mode_ = mode_;
        return reprocess_in(InsertionMode::InTableText, t);
      }
      return in_table_anything_else(t);
    }
    case Kind::Comment:
    case Kind::Doctype:
      return;
    case Kind::StartTag:
      switch (t.id) {
        case TagId::Caption:
          clear_stack_back_to({TagId::Table, TagId::Template, TagId::Html});
          // The marker goes in as the caption opens. clear_to_last_marker in in_caption's
          // close_caption takes it out again, so formatting elements opened inside the caption
          // don't outlive it.
          push_marker();
          insert_element(t, Namespace::Html);
          return switch_to(InsertionMode::InCaption);
        case TagId::Colgroup:
          clear_stack_back_to({TagId::Table, TagId::Template, TagId::Html});
          insert_element(t, Namespace::Html);
          return switch_to(InsertionMode::InColumnGroup);
        case TagId::Col:
          clear_stack_back_to({TagId::Table, TagId::Template, TagId::Html});
          insert_html_element(TagId::Colgroup);
          return reprocess_in(InsertionMode::InColumnGroup, t);
        case TagId::Tbody: case TagId::Tfoot: case TagId::Thead:
          clear_stack_back_to({TagId::Table, TagId::Template, TagId::Html});
          insert_element(t, Namespace::Html);
          return switch_to(InsertionMode::InTableBody);
        // The missing levels are made one mode at a time. For a td straight in a table, a tbody is
        // made here, in_table_body then makes the tr, and in_row at last inserts the td itself.
        case TagId::Td: case TagId::Th: case TagId::Tr:
          clear_stack_back_to({TagId::Table, TagId::Template, TagId::Html});
          insert_html_element(TagId::Tbody);
          return reprocess_in(InsertionMode::InTableBody, t);
        case TagId::Table:
          // A table start tag closes the open table first, so the two become siblings rather than
          // nested. The mode is worked out only after the pop, because it depends on what is left
          // on the stack, and the same token then runs under it.
          if (!has_in_scope(TagId::Table, Scope::Table)) return;
          pop_until(TagId::Table);
          reset_insertion_mode();
          reprocess_ = true;
          return;
        case TagId::Style: case TagId::Script: case TagId::Template:
          return using_rules_of(InsertionMode::InHead, t);
        case TagId::Input: {
          const TokenAttribute* type = attribute(t, "type");
          // Only a hidden input, in any letter case, may stand in the table itself. Others break
          // out and are foster parented.
          if (!type || !ascii_iequals(type->value, "hidden")) break;
          insert_element(t, Namespace::Html);
          return pop();
        }
        case TagId::Form:
          // The form is popped as soon as it is inserted, so what follows does not become its
          // child. form_ and form_set_ stay set, which is why a second form start tag is dropped
          // here.
          if (template_open() || form_set_) return;
          form_ = insert_element(t, Namespace::Html);
          form_set_ = true;
          return pop();
        default:
          break;
      }
      break;
    case Kind::EndTag:
      switch (t.id) {
        case TagId::Table:
          if (!has_in_scope(TagId::Table, Scope::Table)) return;
          pop_until(TagId::Table);
          return reset_insertion_mode();
        case TagId::Body: case TagId::Caption: case TagId::Col: case TagId::Colgroup: case TagId::Html:
        case TagId::Tbody: case TagId::Td: case TagId::Tfoot: case TagId::Th: case TagId::Thead:
        case TagId::Tr:
          return;
        case TagId::Template:
          return using_rules_of(InsertionMode::InHead, t);
        default:
          break;
      }
      break;
    case Kind::Eof:
      return using_rules_of(InsertionMode::InBody, t);
  }
  in_table_anything_else(t);
}

// What a table does not hold goes before it, by the "in body" rules with
// foster parenting.
void TreeBuilder::in_table_anything_else(Token& t) {
  // The flag must cover just this one token. Left on, it would also affect the placement of later
  // nodes that belong in the table.
  foster_parenting_ = true;
  using_rules_of(InsertionMode::InBody, t);
  foster_parenting_ = false;
}

void TreeBuilder::in_table_text(Token& t) {
  // The flag is only ever raised during a run, so one token with other text decides for the whole
  // run: " ", "x", " " counts as text that is not whitespace.
  if (t.kind == Kind::Characters) {
    // NUL is dropped; the rest waits for the next token.
    if (has_other(t)) table_text_other_ = true;
    return;
  }
  // The first token that is not text ends the run. The text is settled before that token is
  // handled, so the effects keep the order of the markup.
  flush_table_text();
  reprocess_in(original_mode_, t);
}

void TreeBuilder::flush_table_text() {
  if (table_text_other_) {
    // Text that is not whitespace goes before the table, by the "in body"
    // rules for characters with foster parenting.
    foster_parenting_ = true;
    // Reconstruction runs while foster parenting is on, so formatting elements opened again for
    // this text are placed before the table too. A run of whitespace alone skips all of this.
    reconstruct_formatting();
    frameset_ok_ = false;
    foster_parenting_ = false;
  }
  table_text_other_ = false;
}

void TreeBuilder::in_caption(Token& t) {
  // Elements with implied end tags are closed before the pop to the caption, and the formatting
  // list is cut back to the marker pushed when the caption was opened. Callers check first that a
  // caption is in table scope, since the pop needs one to stop at.
  const auto close_caption = [&] {
    generate_implied_end_tags();
    pop_until(TagId::Caption);
    clear_to_last_marker();
    switch_to(InsertionMode::InTable);
  };
  if (t.end(TagId::Caption)) {
    if (!has_in_scope(TagId::Caption, Scope::Table)) return;
    return close_caption();
  }
  if ((t.is_start() && is_one_of(t.id, {TagId::Caption, TagId::Col, TagId::Colgroup, TagId::Tbody,
                                         TagId::Td, TagId::Tfoot, TagId::Th, TagId::Thead, TagId::Tr})) ||
      t.end(TagId::Table)) {
    if (!has_in_scope(TagId::Caption, Scope::Table)) return;
    close_caption();
    // close_caption has already switched to "in table", so the token is run again under that mode.
    reprocess_ = true;
    return;
  }
  if (t.is_end() && is_one_of(t.id, {TagId::Body, TagId::Col, TagId::Colgroup, TagId::Html, TagId::Tbody,
                                     TagId::Td, TagId::Tfoot, TagId::Th, TagId::Thead, TagId::Tr}))
    return;
  using_rules_of(InsertionMode::InBody, t);
}

void TreeBuilder::in_column_group(Token& t) {
  switch (t.kind) {
    case Kind::Characters:
      // The token itself is shortened, so whatever mode gets it next sees only the rest. With "
      // x", the two spaces are dealt with here, and "x" goes on to close the colgroup below.
      t.text.remove_prefix(ws_prefix(t));  // whitespace is inserted
      if (t.text.empty()) return;
      break;
    case Kind::Comment:
    case Kind::Doctype:
      return;
    case Kind::StartTag:
      if (t.id == TagId::Html) return using_rules_of(InsertionMode::InBody, t);
      if (t.id == TagId::Col) {
        insert_element(t, Namespace::Html);
        return pop();
      }
      if (t.id == TagId::Template) return using_rules_of(InsertionMode::InHead, t);
      break;
    case Kind::EndTag:
      if (t.id == TagId::Colgroup) {
        if (!current_is(TagId::Colgroup)) return;
        pop();
        return switch_to(InsertionMode::InTable);
      }
      if (t.id == TagId::Col) return;
      if (t.id == TagId::Template) return using_rules_of(InsertionMode::InHead, t);
      break;
    case Kind::Eof:
      return using_rules_of(InsertionMode::InBody, t);
  }
  // What a column group can't hold closes it and is handed to "in table". The check guards the
  // pop: with another element as the current node, the token is dropped and the stack stays as it
  // was.
  if (!current_is(TagId::Colgroup)) return;
  pop();
  reprocess_in(InsertionMode::InTable, t);
}

void TreeBuilder::in_table_body(Token& t) {
  // Stops at a table section, or at a template or html element, so that a row is inserted directly
  // under one of these and not inside leftovers of earlier content.
  const auto clear_back = [&] {
    clear_stack_back_to({TagId::Tbody, TagId::Tfoot, TagId::Thead, TagId::Template, TagId::Html});
  };
  if (t.start(TagId::Tr)) {
    clear_back();
    insert_element(t, Namespace::Html);
    return switch_to(InsertionMode::InRow);
  }
  if (t.start(TagId::Th) || t.start(TagId::Td)) {
    clear_back();
    insert_html_element(TagId::Tr);
    return reprocess_in(InsertionMode::InRow, t);
  }
  if (t.is_end() && is_one_of(t.id, {TagId::Tbody, TagId::Tfoot, TagId::Thead})) {
    // The scope check comes before the stack is cleared. It makes sure that there is a section for
    // clear_back to stop at, which the pop then removes.
    if (!has_in_scope(t.id, Scope::Table)) return;
    clear_back();
    pop();
    return switch_to(InsertionMode::InTable);
  }
  if ((t.is_start() && is_one_of(t.id, {TagId::Caption, TagId::Col, TagId::Colgroup, TagId::Tbody,
                                         TagId::Tfoot, TagId::Thead})) ||
      t.end(TagId::Table)) {
    // These tokens close whichever section is open, so one of the three in scope is enough.
    // Without one, the pop could take out a template or html element instead.
    if (!has_in_scope(TagId::Tbody, Scope::Table) && !has_in_scope(TagId::Thead, Scope::Table) &&
        !has_in_scope(TagId::Tfoot, Scope::Table))
      return;
    clear_back();
    pop();
    return reprocess_in(InsertionMode::InTable, t);
  }
  if (t.is_end() && is_one_of(t.id, {TagId::Body, TagId::Caption, TagId::Col, TagId::Colgroup,
                                     TagId::Html, TagId::Td, TagId::Th, TagId::Tr}))
    return;
  using_rules_of(InsertionMode::InTable, t);
}

void TreeBuilder::in_row(Token& t) {
  const auto clear_back = [&] { clear_stack_back_to({TagId::Tr, TagId::Template, TagId::Html}); };
  if (t.start(TagId::Th) || t.start(TagId::Td)) {
    clear_back();
    insert_element(t, Namespace::Html);
    switch_to(InsertionMode::InCell);
    // The marker keeps formatting elements from outside the cell apart from those opened in it.
    // Closing the cell clears the list back to this point.
    return push_marker();
  }
  if (t.end(TagId::Tr)) {
    if (!has_in_scope(TagId::Tr, Scope::Table)) return;
    clear_back();
    pop();
    return switch_to(InsertionMode::InTableBody);
  }
  if ((t.is_start() && is_one_of(t.id, {TagId::Caption, TagId::Col, TagId::Colgroup, TagId::Tbody,
                                         TagId::Tfoot, TagId::Thead, TagId::Tr})) ||
      t.end(TagId::Table)) {
    // Closing goes outwards one level per mode. A table end tag seen in a cell closes the cell,
    // then the row here, then the section in in_table_body, and then the table in in_table.
    if (!has_in_scope(TagId::Tr, Scope::Table)) return;
    clear_back();
    pop();
    return reprocess_in(InsertionMode::InTableBody, t);
  }
  if (t.is_end() && is_one_of(t.id, {TagId::Tbody, TagId::Tfoot, TagId::Thead})) {
    // Both must be open: the section that the tag names, and a row to pop. The row is closed here,
    // and in_table_body closes the section when it gets the same token.
    if (!has_in_scope(t.id, Scope::Table) || !has_in_scope(TagId::Tr, Scope::Table)) return;
    clear_back();
    pop();
    return reprocess_in(InsertionMode::InTableBody, t);
  }
  if (t.is_end() && is_one_of(t.id, {TagId::Body, TagId::Caption, TagId::Col, TagId::Colgroup,
                                     TagId::Html, TagId::Td, TagId::Th}))
    return;
  using_rules_of(InsertionMode::InTable, t);
}

void TreeBuilder::close_cell() {
  generate_implied_end_tags();
  const uint32_t td = innermost(TagId::Td), th = innermost(TagId::Th);
  // Takes the newer of the two when both a td and a th are open, as with nested tables. If the td
  // was pushed third and the th fifth, the td is the older one, so the stack is popped to the th
  // and the outer td stays open.
  pop_until_node(td == kNone ? th : th == kNone ? td : open_.older(td, th) ? th : td);
  clear_to_last_marker();
  switch_to(InsertionMode::InRow);
}

void TreeBuilder::in_cell(Token& t) {
  if (t.end(TagId::Td) || t.end(TagId::Th)) {
    if (!has_in_scope(t.id, Scope::Table)) return;
    // The cell is popped by the name in the end tag, not through close_cell, which would choose
    // the innermost cell of either name.
    generate_implied_end_tags();
    pop_until(t.id);
    clear_to_last_marker();
    return switch_to(InsertionMode::InRow);
  }
  if (t.is_start() && is_one_of(t.id, {TagId::Caption, TagId::Col, TagId::Colgroup, TagId::Tbody,
                                        TagId::Td, TagId::Tfoot, TagId::Th, TagId::Thead, TagId::Tr})) {
    if (!has_in_scope(TagId::Td, Scope::Table) && !has_in_scope(TagId::Th, Scope::Table)) return;
    close_cell();
    reprocess_ = true;
    return;
  }
  if (t.is_end() && is_one_of(t.id, {TagId::Body, TagId::Caption, TagId::Col, TagId::Colgroup, TagId::Html}))
    return;
  if (t.is_end() && is_one_of(t.id, {TagId::Table, TagId::Tbody, TagId::Tfoot, TagId::Thead, TagId::Tr})) {
    // An end tag closes the cell only if the element it names is in table scope. A tfoot end tag
    // in a cell of a tbody is therefore dropped, and the cell stays open.
    if (!has_in_scope(t.id, Scope::Table)) return;
    close_cell();
    reprocess_ = true;
    return;
  }
  using_rules_of(InsertionMode::InBody, t);
}

}  // namespace nv::html

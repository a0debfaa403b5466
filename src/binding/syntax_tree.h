// Conversions between the native syntax-tree records (template_parser/ast.h,
// tag_rules.h, parse_options.h, diagnostic.h) and their Python classes in
// `template_parser`.
//
// Conventions of every function here: it runs inside an entry bracket (it
// throws `py::PyErrSet` after setting a Python error, or `py::Panic`); the
// `extract_*` readers copy the native value out of the argument object (under
// a shared borrow for the classes that have one) and fail with the cast error
// "'{}' object cannot be cast as '{}'" when the object is of another class;
// unless noted, they do not add the "argument '{}': {}" wrapping, which the
// caller applies with `py::with_argument(name, ...)`.  The `new_*_object`
// functions take the record by value and return a new object holding it.
//
// Trees that come from Python are not validated: offsets need not match any
// text, `start_index` may exceed `end_index`, optional fields may be set in
// combinations the parser never builds, and `HtmlAttr::quote_char` may be any
// character.  Every native consumer of an extracted tree (compiler,
// formatter) must bounds-check offsets and handle absent optionals.
#pragma once

#include <optional>
#include <vector>

#include "binding/runtime/classes.h"
#include "binding/runtime/py.h"
#include "template_parser/ast.h"
#include "template_parser/diagnostic.h"
#include "template_parser/parse_options.h"
#include "template_parser/tag_rules.h"

namespace nv::binding {

// ---- class objects (created once per process; infallible form: a failed
// build ends the call with PanicException) ----
py::ClassCell& token_cell();
py::ClassCell& comment_cell();
py::ClassCell& expr_cell();
py::ClassCell& text_cell();
py::ClassCell& template_element_cell();
py::ClassCell& template_element_node_cell();
py::ClassCell& template_element_expr_cell();
py::ClassCell& template_element_text_cell();
py::ClassCell& template_element_foreign_cell();
py::ClassCell& html_start_tag_cell();
py::ClassCell& html_end_tag_cell();
py::ClassCell& foreign_source_part_cell();
py::ClassCell& html_attr_cell();
py::ClassCell& html_attr_kind_cell();
py::ClassCell& fill_data_pattern_cell();
py::ClassCell& fill_data_field_cell();
py::ClassCell& node_cell();
py::ClassCell& node_with_body_cell();
py::ClassCell& node_self_closing_cell();
py::ClassCell& template_cell();
py::ClassCell& static_named_slot_cell();
py::ClassCell& tag_rules_cell();
py::ClassCell& parse_options_cell();
py::ClassCell& foreign_span_cell();
py::ClassCell& parse_diagnostic_cell();

inline PyTypeObject* template_type_object() { return template_cell().get(); }
inline PyTypeObject* tag_rules_type_object() { return tag_rules_cell().get(); }
inline PyTypeObject* parse_options_type_object() { return parse_options_cell().get(); }
inline PyTypeObject* parse_diagnostic_type_object() { return parse_diagnostic_cell().get(); }

// ---- leaves (Token, Comment, Expr, Text) ----
tpl::Token extract_token(PyObject* obj);
std::optional<tpl::Token> extract_optional_token(PyObject* obj);  // None: absent
tpl::Comment extract_comment(PyObject* obj);
// List arguments: any sequence but `str` ("Can't extract `str` to `Vec`"),
// else the cast error naming `Sequence`; items read by iteration.
std::vector<tpl::Token> extract_token_list(PyObject* obj);
std::vector<tpl::Comment> extract_comment_list(PyObject* obj);
py::Ref new_token_object(tpl::Token v);
py::Ref new_comment_object(tpl::Comment v);
py::Ref new_expr_object(tpl::Expr v);
py::Ref new_text_object(tpl::Text v);

// ---- foreign source parts ----
tpl::ForeignSourcePart extract_foreign_source_part(PyObject* obj);
// The optional `foreign_parts` argument: null (not given) gives an empty
// list; failures are wrapped for `foreign_parts`.
std::vector<tpl::ForeignSourcePart> extract_foreign_parts(PyObject* obj_or_null);
py::Ref new_foreign_source_part_object(tpl::ForeignSourcePart v);

// ---- the rest of the tree ----
py::Ref new_html_attr_object(tpl::HtmlAttr v);
py::Ref new_html_attr_kind_object(tpl::HtmlAttrKind v);
py::Ref new_fill_data_pattern_object(tpl::FillDataPattern v);
py::Ref new_fill_data_field_object(tpl::FillDataField v);
py::Ref new_html_start_tag_object(tpl::HtmlStartTag v);
py::Ref new_html_end_tag_object(tpl::HtmlEndTag v);
py::Ref new_static_named_slot_object(tpl::StaticNamedSlot v);
// An object of the element's variant class (TemplateElement_Node, ...).
py::Ref new_template_element_object(tpl::TemplateElement v);
// An object of Node_WithBody or Node_SelfClosing.
py::Ref new_node_object(tpl::Node v);
// The result of parse_template.
py::Ref new_template_object(tpl::Template v);
// A deep copy of a `Template` argument (compile_template), taken under a
// shared borrow.
tpl::Template extract_template(PyObject* obj);

// ---- tag rules, parse options, diagnostics ----
tpl::TagRules extract_tag_rules(PyObject* obj);
// The `user_rules` argument of parse_template: null or None give no rules;
// otherwise a dict (or subclass) from str to TagRules, read entry by entry
// inside the dict's critical section.  Failures are wrapped for
// `user_rules`; a dict changed while it is read raises RuntimeError.
tpl::UserTagRules extract_user_tag_rules(PyObject* obj_or_null);
// The keyword-only `options` argument: null (omitted) or None give no
// options; otherwise a ParseOptions (or subclass), copied under a shared
// borrow.  A wrong class fails with the cast error wrapped for `options`.
std::optional<tpl::ParseOptions> extract_parse_options(PyObject* obj_or_null);
py::Ref new_foreign_span_object(tpl::ForeignSpan v);
// A new ParseDiagnostic object for `parse_template`'s SyntaxError/ValueError
// and the formatter's TemplateFormatError (`diagnostic` attribute).
py::Ref make_parse_diagnostic_object(tpl::ParseDiagnostic v);

}  // namespace nv::binding

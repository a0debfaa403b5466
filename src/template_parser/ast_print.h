// Printable forms of the syntax-tree records, the tag rules, the parse
// options and the parse diagnostic: the one-line texts that the Python
// classes return from repr().
//
// Two layers: the call form of the outermost value, `Name(field=value, ...)`,
// and the structural form of every value inside it, `Name { field: value }`,
// with quoted and escaped strings (base/debug_quote.h), `[...]` lists,
// `None` / `Some(...)` optionals and `true` / `false`.  The one raw insert is
// the content of a Token in the Token call form.  Templates nested to any
// depth are written with a heap stack, not by recursion.
#pragma once

#include <string>

#include "template_parser/ast.h"
#include "template_parser/diagnostic.h"
#include "template_parser/parse_options.h"
#include "template_parser/tag_rules.h"

namespace nv::tpl {

// Call forms.
std::string call_form(const Token& v);
std::string call_form(const Comment& v);
std::string call_form(const Expr& v);
std::string call_form(const Text& v);
std::string call_form(const TemplateElement& v);  // TemplateElement::Node(...)
std::string call_form(const Node& v);             // Node::WithBody(...), no contains_fills
std::string call_form(const HtmlStartTag& v);
std::string call_form(const HtmlEndTag& v);
std::string call_form(const HtmlAttr& v);
std::string call_form(HtmlAttrKind v);  // HtmlAttrKind::Static
std::string call_form(const FillDataPattern& v);
std::string call_form(const FillDataField& v);
std::string call_form(const Template& v);  // no comments
std::string call_form(const StaticNamedSlot& v);
std::string call_form(const ForeignSourcePart& v);
std::string call_form(const ForeignSpan& v);
std::string call_form(const ParseOptions& v);
std::string call_form(const TagRules& v);
std::string call_form(const ParseDiagnostic& v);  // the message is not printed

// Structural forms, appended to `out`.
void write_structural(std::string& out, const Token& v);
void write_structural(std::string& out, const Comment& v);
void write_structural(std::string& out, const Expr& v);
void write_structural(std::string& out, const Text& v);
void write_structural(std::string& out, const TemplateElement& v);  // Node(WithBody { ... })
void write_structural(std::string& out, const Node& v);             // WithBody { ... }
void write_structural(std::string& out, const HtmlStartTag& v);
void write_structural(std::string& out, const HtmlEndTag& v);
void write_structural(std::string& out, const HtmlAttr& v);
void write_structural(std::string& out, HtmlAttrKind v);  // Static
void write_structural(std::string& out, const FillDataPattern& v);
void write_structural(std::string& out, const FillDataField& v);
void write_structural(std::string& out, const Template& v);
void write_structural(std::string& out, const StaticNamedSlot& v);
void write_structural(std::string& out, const ForeignSourcePart& v);
void write_structural(std::string& out, const ForeignSpan& v);

}  // namespace nv::tpl

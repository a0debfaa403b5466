// The template compiler: lowers a template syntax tree into the list of
// code values that a language provider renders (code_value.h).
//
// Trees may come from Python and break what the parser guarantees (an
// attribute without the inner value its kind needs, offsets that do not
// match the token texts, overflowing offsets).  Such trees fail with a
// `Value` CompileError whose message starts with "Internal error: "; they
// never crash and never reach an internal-failure path.
//
// Depth: element bodies of plain HTML elements are walked with a heap
// stack, so markup nested to any depth compiles.  The builders that nest
// generated code (slots, fills, components, control-flow groups) recurse;
// their depth is bounded by kMaxPythonNesting, beyond which the generated
// Python could not be compiled anyway.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "template_compiler/code_value.h"
#include "template_parser/ast.h"

namespace nv::tplc {

template <class T>
using Compiled = Result<T, CompileError>;

// The whole tree (taken over) as the list of top-level values, with
// adjacent texts joined.
Compiled<CodeValueList> compile_elements(tpl::Template&& tmpl);

// ---- attribute lowering ----
// One attribute as a StaticHtmlAttr / ExprHtmlAttr / TemplateHtmlAttr /
// ForeignHtmlAttr construction.  `Meta` attributes fail.
Compiled<CodeValue> compile_attribute(const tpl::HtmlAttr& attr);
// Every attribute of `tag`, in order; the first failure ends the list.
Compiled<CodeValueList> compile_attributes(const tpl::HtmlStartTag& tag);
// The call `ctor(source, span, name, value, used names[, parts, start])`.
Compiled<CodeValue> build_html_attr_node(std::string_view ctor, const tpl::HtmlAttr& attr);
// The token's text split around `parts` (ascending by start): literal
// pieces as Text values, each part as its ForeignNode.
Compiled<CodeValueList> compile_attribute_parts(const tpl::Token& token,
                                                std::span<const tpl::ForeignSourcePart> parts);
// NFKC form of each token's text, duplicates (after normalising) removed,
// first occurrence first.
std::vector<std::string> normalize_name_list(const std::vector<tpl::Token>& tokens);
// (A template, so that a braced list still reads as a vector.)
template <class T>
std::vector<std::string> normalize_name_list(const tpl::TreeList<T>& tokens);
// ForeignNode(source, (start, end,), "provider", ordinal, """text""", flag).
CodeValue build_foreign_node(const tpl::ForeignSourcePart& part);

// The text between "<>" and "</>" of a value written as a fragment
// (surrounding Unicode white space ignored): offsets within `value`.
struct Fragment {
  size_t inner_start = 0;
  size_t inner_end = 0;
};
std::optional<Fragment> fragment_of(std::string_view value);

}  // namespace nv::tplc

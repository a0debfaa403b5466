// Internal interfaces between the lowering passes of the compiler.
//
// `depth` arguments are bracket depths of the generated Python code: the
// level at which the list being built (or the list that will receive the
// value being built) stands, the top-level `body` list being level 1.  The
// builders use it to refuse code that would nest beyond kMaxPythonNesting
// before they recurse into a body.
#pragma once

#include "base/ascii.h"
#include "base/html_elements.h"
#include "base/utf8.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "template_compiler/compiler.h"

namespace nv::tplc {

// ---- node access ----
inline tpl::HtmlStartTag& start_tag_of(tpl::Node& n) {
  if (auto* wb = std::get_if<tpl::NodeWithBody>(&n.v)) return wb->start_tag;
  return std::get<tpl::NodeSelfClosing>(n.v).start_tag;
}
// (A node's list may be a stretch of its parse's store: `edit()` it to change it.)
inline tpl::TokenList& used_of(tpl::Node& n) {
  if (auto* wb = std::get_if<tpl::NodeWithBody>(&n.v)) return wb->used_variables;
  return std::get<tpl::NodeSelfClosing>(n.v).used_variables;
}
inline std::vector<tpl::Token>& introduced_of(tpl::Node& n) {
  if (auto* wb = std::get_if<tpl::NodeWithBody>(&n.v)) return wb->introduced_variables;
  return std::get<tpl::NodeSelfClosing>(n.v).introduced_variables;
}
inline bool contains_fills_of(const tpl::Node& n) {
  if (auto* wb = n.with_body()) return wb->contains_fills;
  return n.self_closing()->contains_fills;
}
// The node's range: its start tag's start to its end tag's end (or to the
// start tag's end for a self-closing node).
CodeValue node_span(const tpl::Node& n);

// ---- names ----
// A Tuple of Quoted names.
CodeValue name_tuple(std::vector<std::string> names);
// A Tuple of each token's text as written, as Quoted values.
CodeValue written_name_tuple(const std::vector<tpl::Token>& tokens);

// ---- text helpers ----
bool is_unicode_blank(std::string_view s);  // empty, or only White_Space
using nv::trim_white_space;
using nv::ascii_iequals;
using nv::ascii_lower;

// ---- the driver ----
Compiled<CodeValueList> compile_elements_at(tpl::Template&& tmpl, size_t depth);
// The body of a builder's node, compiled as a list that stands at `depth`;
// fails before recursing when that is deeper than Python allows.
Compiled<CodeValueList> compile_body_at(tpl::Template&& body, size_t depth);

// ---- HTML elements ----
// What a browser reads as text after an element's start tag, whatever
// markup the template holds there.
enum class TextAfter {
  None,
  Body,  // the element's body (script, style, xmp, iframe, noscript, ...)
  Rest,  // everything up to the end of the page (plaintext)
};

// What an element's start tag tells a browser about the content it stands
// in and opens, whatever surrounds it: its entry in the element table,
// whether it leaves SVG and MathML content (a breakout name, or font with
// color, face or size), and whether, as a MathML annotation-xml element,
// its encoding makes its contents HTML.
struct ElementFacts {
  const html::HtmlTag* tag = nullptr;
  bool leaves_foreign = false;
  bool html_encoding = false;
};
ElementFacts element_facts(const tpl::HtmlStartTag& st);

// How an element's tags are written: rebuilt from the tree, or (where a
// browser reads them as text) as the source has them, wherever they hold
// no template syntax.
enum class TagForm { Rebuilt, AsWritten };

// What an element contributes to the enclosing list: `head`, then (for a
// node with body) the values of `body`, then `tail`.  The driver walks the
// body itself so markup of any depth needs no recursion.
struct ElementRun {
  CodeValueList head;
  std::optional<tpl::Template> body;
  std::optional<std::string> tail;
  // The end tag as written, where it can stand for `tail` (it holds no
  // template comment): what follows a plaintext start tag is text.
  std::optional<tpl::TokenText> written_tail;
  TextAfter text_after = TextAfter::None;  // as the element stands in HTML content
  ElementFacts facts;
};
Compiled<ElementRun> compile_element(tpl::Node&& node, TagForm form = TagForm::Rebuilt);

// ---- slots and fills ----
// `depth`: level of the list that receives the call.
Compiled<CodeValue> compile_slot_or_fill(tpl::Node&& node, std::string_view ctor, size_t depth);

// ---- components ----
// The outcome of the component and element roads: one ComponentNode call,
// or the node turned into a plain element.
struct RoadResult {
  std::optional<CodeValue> value;
  std::optional<ElementRun> element;
};
Compiled<CodeValue> compile_component(tpl::Node&& node, std::string_view kind, size_t depth);
Compiled<RoadResult> compile_component_road(tpl::Node&& node, size_t depth);
Compiled<RoadResult> compile_element_road(tpl::Node&& node, size_t depth);
bool is_valid_html_tag_name(std::string_view name);
bool has_meaningful_body(const std::vector<tpl::TemplateElement>& elements);

// ---- control-flow groups ----
Compiled<CodeValue> compile_control_flow_group(std::vector<tpl::Node>&& group,
                                               std::string_view node_name,
                                               std::string_view first_tag, size_t depth);

}  // namespace nv::tplc

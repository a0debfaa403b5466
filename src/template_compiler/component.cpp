// Component lowering: `<n-component>`, `<n-element>` and every other
// `<n-Name>` tag.  A fixed `is` value is resolved here; everything else
// becomes one ComponentNode construction that the runtime resolves.
#include "base/debug_quote.h"
#include "template_compiler/lowering.h"
#include "template_parser/names.h"
#include "template_parser/parser.h"

namespace nv::tplc {

using tpl::HtmlAttr;
using tpl::HtmlAttrKind;

namespace {

// The `is` and `n-is` tests of the tag the node was written as: exact on
// `n-component`, ASCII-case-insensitive for the letters "is" on `n-element`.
bool is_is_attr(std::string_view tag, std::string_view key) { return tpl::is_dynamic_tag_is_attr(tag, key); }
bool is_n_is_attr(std::string_view tag, std::string_view key) {
  return tpl::is_dynamic_tag_n_is_attr(tag, key);
}

// Scans all attributes before deciding, so the order of the two does not matter. Repeating just
// one of them is not a conflict here.
Compiled<Unit> check_is_conflict(std::string_view road, const tpl::HtmlStartTag& st) {
  bool is = false, n_is = false;
  for (const HtmlAttr& a : st.attrs) {
    is = is || is_is_attr(road, a.key.content);
    n_is = n_is || is_n_is_attr(road, a.key.content);
  }
  if (is && n_is)
    return Err{syntax_error("<" + st.name.content + "> accepts either 'is' or 'n-is', not both")};
  return Unit{};
}

// The fixed `is` value: none when the tag binds props with `n-bind` (they
// may carry the component), else the first non-empty `is` value.
std::optional<std::string> static_is_value(std::string_view road, const tpl::HtmlStartTag& st) {
  // This needs a pass of its own, because an `n-bind` written after the `is` attribute must also
  // suppress the fixed value.
  for (const HtmlAttr& a : st.attrs)
    if (a.key.content == "n-bind") return std::nullopt;
  for (const HtmlAttr& a : st.attrs)
    if (is_is_attr(road, a.key.content) && a.inner_value && !a.inner_value->content.empty())
      return a.inner_value->content.str();
  return std::nullopt;
}

// Removes every `is` attribute, including empty or repeated ones, and leaves `n-is` in place.
// `road` must be the tag as first written, since the matching rule depends on it and the start tag
// has been renamed by the time this runs.
void remove_is_attrs(std::string_view road, tpl::HtmlStartTag& st) {
  std::erase_if(st.attrs, [&](const HtmlAttr& a) { return is_is_attr(road, a.key.content); });
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Accepts h1 or my-el and refuses an empty name, 1a or any name with a space or a non-ASCII byte.
// The empty test comes first so that reading the first character and cutting it off are valid.
bool is_valid_html_tag_name(std::string_view name) {
  if (name.empty() || !is_ascii_letter(name[0])) return false;
  for (char c : name.substr(1))
    if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.' && c != '_') return false;
  return true;
}

// Any element that is not text counts as content, as does text with a non-blank character. An
// empty list or one of blank texts does not.
bool has_meaningful_body(const std::vector<tpl::TemplateElement>& elements) {
  for (const tpl::TemplateElement& e : elements) {
    const tpl::Text* t = e.text();
    if (!t || !is_unicode_blank(t->token.content)) return true;
  }
  return false;
}

// Builds the ComponentNode call from the tag's current name, so a caller that resolves a fixed
// `is` must rename the tag first. `kind` reaches the output only when the tag carries metadata
// attributes.
Compiled<CodeValue> compile_component(tpl::Node&& node, std::string_view kind, size_t depth) {
  tpl::HtmlStartTag& st = start_tag_of(node);
  const tpl::TokenText& name = st.name.content;
  if (name.size() < 2 || name[0] != 'n' || name[1] != '-')
    return Err{value_error("Component node must start with 'n-' prefix: " + name)};
  // The prefix is dropped and the rest lowercased: n-MyTable becomes mytable.
  std::string component = ascii_lower(std::string_view(name).substr(2));

  std::vector<const HtmlAttr*> meta;
  CodeValueList attrs;
  for (const HtmlAttr& a : st.attrs) {
    if (a.kind == HtmlAttrKind::Meta) {
      // `compile_attribute` fails on metadata attributes, so they are set aside for the second
      // loop. The pointers refer into the start tag's attribute list, which must not change until
      // the function is done with them.
      meta.push_back(&a);
      continue;
    }
    auto r = compile_attribute(a);
    NV_RETURN_IF_ERROR(r);
    attrs.push_back(std::move(*r));
  }
  CodeValue used = name_tuple(normalize_name_list(used_of(node)));
  const bool fills = contains_fills_of(node);
  CodeValueList body;
  if (auto* wb = std::get_if<tpl::NodeWithBody>(&node.v)) {
    // Two brackets enclose the body's items, the call's and the body list's, so a component at
    // depth 1 has its children at depth 3. Only the body is moved out; the start tag is still read
    // below.
    auto r = compile_body_at(std::move(wb->body), depth + 2);
    NV_RETURN_IF_ERROR(r);
    body = std::move(*r);
  }
  CodeValueList args = values(source_name(), node_span(node), tuple(std::move(attrs)),
                              list(std::move(body)), std::move(used), text(std::move(component)),
                              boolean(fills));
  if (meta.empty()) return call("ComponentNode", std::move(args));

  const HtmlAttr* key = nullptr;
  bool morph = false;
  // Accepts at most one `#n-key` and one `#n-ignore`; a duplicate or any other metadata name is an
  // error.
  for (const HtmlAttr* a : meta) {
    const tpl::TokenText& k = a->key.content;
    if (k == "#n-key" || k == "#n-ignore") {
      const bool is_key = k == "#n-key";
      if (is_key ? key != nullptr : morph)
        return Err{value_error("Internal error: duplicate '" + k + "' metadata on component tag")};
      if (is_key)
        key = a;
      else
        morph = true;
      continue;
    }
    return Err{value_error("Internal error: unexpected '#n-*' attribute '" + k + "' on component tag")};
  }
  // The order is fixed as kind, key, morph, however the tag was written. With only `#n-ignore` on
  // a "range" component this gives ("range", ("morph", "ignore",),).
  CodeValueList metadata = values(quoted(std::string(kind)));
  if (key) {
    // Calls the builder directly, because `compile_attribute` would reject the key for being a
    // metadata attribute.
    auto k = build_html_attr_node("ExprHtmlAttr", *key);
    NV_RETURN_IF_ERROR(k);
    metadata.push_back(tuple(values(quoted("key"), std::move(*k))));
  }
  if (morph) metadata.push_back(tuple(values(quoted("morph"), quoted("ignore"))));
  args.push_back(tuple(std::move(metadata)));
  return call("ComponentNode", std::move(args));
}

Compiled<RoadResult> compile_component_road(tpl::Node&& node, size_t depth) {
  tpl::HtmlStartTag& st = start_tag_of(node);
  const std::string tag = st.name.content.str();  // as written, before any rename
  auto conflict = check_is_conflict(tag, st);
  NV_RETURN_IF_ERROR(conflict);
  if (auto v = static_is_value(tag, st)) {
    // A fixed value Table makes the tag n-Table, which `compile_component` then reduces to table.
    // Without a fixed value the name and the `is` attribute stay as they are.
    st.name.content = "n-" + *v;
    remove_is_attrs(tag, st);
  }
  auto r = compile_component(std::move(node), "range", depth);
  NV_RETURN_IF_ERROR(r);
  return RoadResult{std::move(*r), std::nullopt};
}

// Ends in one of two ways: a component, when no fixed name applies, or a plain HTML element under
// the fixed name. The result has its first slot filled in the former case and its second in the
// latter.
Compiled<RoadResult> compile_element_road(tpl::Node&& node, size_t depth) {
  tpl::HtmlStartTag& st = start_tag_of(node);
  const std::string tag = st.name.content.str();  // as written, before any rename
  auto conflict = check_is_conflict(tag, st);
  NV_RETURN_IF_ERROR(conflict);
  std::optional<std::string> v;
  // A node that contains fills takes the component way even if its `is` value is fixed.
  if (!contains_fills_of(node)) v = static_is_value(tag, st);
  if (!v) {
    auto r = compile_component(std::move(node), "element", depth);
    NV_RETURN_IF_ERROR(r);
    return RoadResult{std::move(*r), std::nullopt};
  }
  if (!is_valid_html_tag_name(*v)) {
    std::string quoted_name;
    append_debug_quoted(quoted_name, *v);
    return Err{syntax_error("<n-element>: " + quoted_name + " is not a valid HTML tag name")};
  }
  st.name.content = *v;
  remove_is_attrs(tag, st);
  // A void element has no body, so a blank one is dropped and the node rebuilt as self-closing,
  // while real content is an error.
  if (auto* wb = std::get_if<tpl::NodeWithBody>(&node.v); wb && tpl::is_void_element_name(*v)) {
    if (has_meaningful_body(wb->body.elements))
      return Err{syntax_error("<n-element>: void element '" + *v + "' cannot have children")};
    tpl::NodeSelfClosing sc;
    sc.start_tag = std::move(wb->start_tag);
    sc.used_variables = std::move(wb->used_variables);
    sc.introduced_variables = std::move(wb->introduced_variables);
    sc.comments = std::move(wb->comments);
    // Known to be false here, since a fixed name is looked up only for nodes without fills.
    sc.contains_fills = false;
    // The assignment replaces the node that `st` and `wb` refer into, so neither may be used after
    // it.
    node = tpl::Node(std::move(sc));
  }
  auto r = compile_element(std::move(node));
  NV_RETURN_IF_ERROR(r);
  return RoadResult{std::nullopt, std::move(*r)};
}

}  // namespace nv::tplc

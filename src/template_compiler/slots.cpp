// Slot and fill nodes: one SlotNode / FillNode construction per node.
#include "template_compiler/lowering.h"

namespace nv::tplc {

Compiled<CodeValue> compile_slot_or_fill(tpl::Node&& node, std::string_view ctor, size_t depth) {
  CodeValue range = node_span(node);
  tpl::HtmlStartTag& st = start_tag_of(node);
  auto attrs = compile_attributes(st);
  NV_RETURN_IF_ERROR(attrs);
  CodeValue used = name_tuple(normalize_name_list(used_of(node)));
  CodeValue introduced = name_tuple(normalize_name_list(introduced_of(node)));
  CodeValueList body;
  if (auto* wb = std::get_if<tpl::NodeWithBody>(&node.v)) {
    // The call opens one level and its body list a second.
    auto r = compile_body_at(std::move(wb->body), depth + 2);
    NV_RETURN_IF_ERROR(r);
    body = std::move(*r);
  }
  return call(std::string(ctor), values(source_name(), std::move(range), tuple(std::move(*attrs)),
                                        list(std::move(body)), std::move(used),
                                        std::move(introduced)));
}

}  // namespace nv::tplc

// Control-flow groups: an `n-if` chain or an `n-for` with its `n-empty`
// becomes one IfNode / ForNode construction with one branch per member.
#include <unordered_set>

#include "template_compiler/lowering.h"

namespace nv::tplc {

Compiled<CodeValue> compile_control_flow_group(std::vector<tpl::Node>&& group,
                                               std::string_view node_name,
                                               std::string_view first_tag, size_t depth) {
  std::vector<tpl::Node> members = std::move(group);
  if (members.empty())
    return Err{value_error(std::string(node_name) + " requires at least one node (" +
                           std::string(first_tag) + ")")};
  if (members.front().name() != first_tag)
    return Err{value_error("First node in " + std::string(node_name) + " group must be " +
                           std::string(first_tag))};

  // The union of the names the members read, as written, first occurrence
  // first.
  std::unordered_set<std::string_view> seen;
  CodeValueList used;
  CodeValueList branches;
  branches.reserve(members.size());
  for (tpl::Node& m : members) {
    tpl::HtmlStartTag& st = start_tag_of(m);
    auto attrs = compile_attributes(st);
    NV_RETURN_IF_ERROR(attrs);
    // `seen` views the members' tokens, which outlive the loop.
    for (const tpl::Token& t : used_of(m))
      if (seen.insert(t.content).second) used.push_back(quoted(t.content.str()));
    CodeValue introduced = name_tuple(normalize_name_list(introduced_of(m)));
    CodeValue range = node_span(m);
    CodeValueList body;
    if (auto* wb = std::get_if<tpl::NodeWithBody>(&m.v)) {
      // Call, branches tuple, branch tuple, body list.
      auto r = compile_body_at(std::move(wb->body), depth + 4);
      NV_RETURN_IF_ERROR(r);
      body = std::move(*r);
    }
    branches.push_back(tuple(values(std::move(range), tuple(std::move(*attrs)), list(std::move(body)),
                                    std::move(introduced))));
  }
  return call(std::string(node_name),
              values(source_name(), tuple(std::move(branches)), tuple(std::move(used))));
}

}  // namespace nv::tplc

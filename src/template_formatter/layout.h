// Layout records of the elements of one body: what each element is on each
// side (block, inline, closed or neutral), with control-flow groups (n-if
// ... n-else, n-for ... n-empty) classified as one unit.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "template_formatter/tag_classes.h"
#include "template_parser/ast.h"

namespace nv::tfmt {

enum class LayoutSide : uint8_t {
  Block,    // the element may stand on lines of its own
  Inline,   // the element joins the text next to it
  Closed,   // the far side of a control tag without a body
  Neutral,  // white space, HTML comments, template comments: no side of their own
};

struct LayoutRecord {
  bool is_control_tag = false;
  LayoutSide before = LayoutSide::Block;
  LayoutSide after = LayoutSide::Block;
  ControlKind control_kind = ControlKind::Other;
  bool operator==(const LayoutRecord&) const = default;
};

// The sides (before, after) of the control tags with a body that one tree's
// layout has met, by node.  Nodes of one tree only: a memo must not outlive
// its tree, nor serve another one (a nested template has its own).
struct ControlLayoutMemo {
  std::unordered_map<const tpl::NodeWithBody*, std::pair<LayoutSide, LayoutSide>> sides;
};

// One record per element of one body, control groups applied, into `out`
// (its storage reused).  A control tag whose sides the memo holds is not
// laid out again; those it lays out are added.
void layout_control_tag(const std::vector<tpl::TemplateElement>& elements,
                        const tpl::TokenText* parent_name, std::vector<LayoutRecord>& out,
                        ControlLayoutMemo& memo);
// The same with a memo of its own.
std::vector<LayoutRecord> layout_control_tag(const std::vector<tpl::TemplateElement>& elements,
                                             const tpl::TokenText* parent_name);

}  // namespace nv::tfmt

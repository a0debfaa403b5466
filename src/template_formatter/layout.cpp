// Layout records of the elements of one body: block, inline or neutral on
// each side, with control-flow groups (n-if ... n-else, n-for ... n-empty)
// classified as one unit.  Recursion follows control tags only and is
// bounded by the parser's element nesting.
//
// The sides of a control tag come from its body's records, so laying out
// a body lays out every control tag's body nested in it.  A walk lays out
// each body of a tree in turn, from the outside in: with a memo of the
// sides found so far, each control tag's body is laid out once for the
// memo and once for its own walk, instead of once for every body around it
// (which, in a nest of control tags, took time and per-depth scratch lists
// of the innermost body's size at every level).
#include <tuple>

#include "template_formatter/formatter.h"
#include "template_formatter/internal.h"

namespace nv::tfmt {

namespace {

// Working lists of the layout, kept per thread: the records of the control
// tags' bodies one list per nesting depth (a control tag's body is laid out
// while the body around it is), and the group lists, which each call uses
// only after its elements (and so every nested call) are classified.
struct LayoutScratch {
  std::vector<std::vector<LayoutRecord>> kids;
  size_t depth = 0;
  std::vector<size_t> sig, members;
};

LayoutScratch& layout_scratch() {
  thread_local LayoutScratch s;
  return s;
}

// The sides of a control tag with a body: those of its body's first and
// last significant records.
std::pair<uint8_t, uint8_t> control_body_sides(const tpl::NodeWithBody& wb, const tpl::TokenText& name,
                                               ControlLayoutMemo* memo) {
  LayoutScratch& sc = layout_scratch();
  if (sc.kids.size() <= sc.depth) sc.kids.resize(sc.depth + 1);
  std::vector<LayoutRecord> kids = std::move(sc.kids[sc.depth]);
  ++sc.depth;
  layout_control_tag(wb.body.elements, &name, kids, memo);
  --sc.depth;
  std::pair<uint8_t, uint8_t> sides{3, 0};
  int first = -1;
  for (size_t i = 0; i < kids.size(); ++i)
    if (kids[i].before != 3) {
      first = static_cast<int>(i);
      break;
    }
  if (first >= 0) {
    sides.first = kids[first].before;
    for (size_t i = kids.size(); i > 0; --i)
      if (kids[i - 1].before != 3 && kids[i - 1].after != 3) {
        sides.second = kids[i - 1].after;
        break;
      }
  }
  sc.kids[sc.depth] = std::move(kids);
  return sides;
}

LayoutRecord classify(const tpl::TemplateElement& el, const tpl::TokenText* parent_name,
                      ControlLayoutMemo* memo) {
  if (const tpl::Text* t = el.text()) {
    std::string_view s = t->token.content;
    if (all_ascii_ws(s)) return {0, 3, 0, 5};
    if (s.size() >= 4 && s.substr(0, 4) == "<!--" && s.substr(s.size() - 3) == "-->")
      return {0, 3, 0, 5};
    if (!parent_name && s.size() >= 2 && s[0] == '<' && (s[1] == '!' || s[1] == '?') &&
        s.back() == '>')
      return {0, 0, 0, 5};
    return {0, 1, 1, 5};
  }
  if (el.expr() || el.foreign()) return {0, 1, 1, 5};
  const tpl::Node& node = *el.node();
  const tpl::TokenText& name = node.name();
  const tpl::HtmlStartTag& tag = node.start_tag();
  LayoutRecord r;
  const uint8_t own = control_kind_of(name);
  r.control_kind = own;
  // One look at the attributes: the first conditional one (n-if, n-elif,
  // n-else), the first loop one (n-for, n-empty), and whether there is one.
  uint8_t first_conditional = 5, first_loop = 5;
  for (const tpl::HtmlAttr& a : tag.attrs) {
    const tpl::TokenText& k = a.key.content;
    if (k.size() < 4 || k[0] != 'n' || k[1] != '-') continue;
    const uint8_t kind = control_kind_of(k);
    if (kind <= 2 && first_conditional == 5) first_conditional = kind;
    if ((kind == 3 || kind == 4) && first_loop == 5) first_loop = kind;
  }
  if (own == 5) r.control_kind = first_conditional != 5 ? first_conditional : first_loop;
  r.is_control_tag = own != 5 ? 1 : 0;
  if (r.is_control_tag) {
    const tpl::NodeWithBody* wb = node.with_body();
    if (!wb) {
      r.before = 3;
      r.after = 2;
    } else if (memo) {
      auto found = memo->sides.find(wb);
      if (found == memo->sides.end())
        found = memo->sides.emplace(wb, control_body_sides(*wb, name, memo)).first;
      r.before = found->second.first;
      r.after = found->second.second;
    } else {
      std::tie(r.before, r.after) = control_body_sides(*wb, name, nullptr);
    }
  } else {
    bool block = is_block_element_name(name);
    if (parent_name) {
      if (ascii_ieq(*parent_name, "select") && (ascii_ieq(name, "option") || ascii_ieq(name, "optgroup")))
        block = true;
      if (ascii_ieq(*parent_name, "optgroup") && ascii_ieq(name, "option")) block = true;
    }
    r.before = block ? 0 : 1;
    r.after = block ? 0 : 1;
  }
  if (r.control_kind <= 2 && first_loop != 5) r.before = 3;
  return r;
}

void apply_group(std::vector<LayoutRecord>& recs, const std::vector<size_t>& members,
                 bool complete) {
  bool before_block = complete;
  bool after_block = complete;
  for (size_t m : members) {
    const LayoutRecord& r = recs[m];
    if (r.before != 0) before_block = false;
    const uint8_t after = r.before == 3 ? 3 : r.after;
    if (after != 0) after_block = false;
  }
  for (size_t m : members) {
    recs[m].before = before_block ? 0 : 1;
    recs[m].after = after_block ? 0 : 1;
  }
}

}  // namespace

std::vector<LayoutRecord> layout_control_tag(const std::vector<tpl::TemplateElement>& elements,
                                             const tpl::TokenText* parent_name) {
  std::vector<LayoutRecord> recs;
  layout_control_tag(elements, parent_name, recs);
  return recs;
}

void layout_control_tag(const std::vector<tpl::TemplateElement>& elements,
                        const tpl::TokenText* parent_name, std::vector<LayoutRecord>& recs,
                        ControlLayoutMemo* memo) {
  recs.clear();
  recs.reserve(elements.size());
  for (const tpl::TemplateElement& el : elements) recs.push_back(classify(el, parent_name, memo));

  LayoutScratch& sc = layout_scratch();
  std::vector<size_t>& sig = sc.sig;
  sig.clear();
  for (size_t i = 0; i < recs.size(); ++i)
    if (!(recs[i].before == 3 && recs[i].control_kind == 5)) sig.push_back(i);
  size_t i = 0;
  std::vector<size_t>& members = sc.members;
  while (i < sig.size()) {
    const uint8_t k = recs[sig[i]].control_kind;
    members.clear();
    if (k == 0) {
      members.push_back(sig[i]);
      size_t j = i + 1;
      bool complete = false;
      while (j < sig.size()) {
        const uint8_t kj = recs[sig[j]].control_kind;
        if (kj != 1 && kj != 2) break;
        members.push_back(sig[j]);
        ++j;
        if (kj == 2) {
          complete = true;
          break;
        }
      }
      apply_group(recs, members, complete);
      i = j;
    } else if (k == 3) {
      members.push_back(sig[i]);
      size_t j = i + 1;
      bool complete = false;
      if (j < sig.size() && recs[sig[j]].control_kind == 4) {
        members.push_back(sig[j]);
        ++j;
        complete = true;
      }
      apply_group(recs, members, complete);
      i = j;
    } else {
      ++i;
    }
  }
}

}  // namespace nv::tfmt

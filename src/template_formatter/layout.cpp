// Layout records of the elements of one body.  Recursion follows control
// tags only and is bounded by the parser's element nesting.
//
// The sides of a control tag come from its body's records, so laying out
// a body lays out every control tag's body nested in it.  A walk lays out
// each body of a tree in turn, from the outside in: with a memo of the
// sides found so far, each control tag's body is laid out once for the
// memo and once for its own walk, instead of once for every body around it
// (which, in a nest of control tags, took time and per-depth scratch lists
// of the innermost body's size at every level).
#include "template_formatter/layout.h"

#include "base/ascii.h"
#include "base/html_elements.h"
#include "template_formatter/level_pool.h"
#include "template_formatter/support.h"

namespace nv::tfmt {

namespace {

using Side = LayoutSide;

// Working lists of the layout: the records of the control tags' bodies one
// list per nesting depth (a control tag's body is laid out while the body
// around it is), and the group lists, which each call uses only after its
// elements (and so every nested call) are classified.
struct LayoutScratch {
  LevelPool<std::vector<LayoutRecord>> kids;
  std::vector<size_t> sig, members;
};

LayoutScratch& layout_scratch() {
  // Scratch reused between calls on one thread: every list is cleared or
  // refilled before it is read, and every level is left between calls, so
  // nothing in it carries from one call to the next but its storage.
  thread_local LayoutScratch s;
  return s;
}

// The sides of a control tag with a body: those of its body's first and
// last significant records.
std::pair<Side, Side> control_body_sides(const tpl::NodeWithBody& wb, const tpl::TokenText& name,
                                         ControlLayoutMemo& memo) {
  const PoolLevel<std::vector<LayoutRecord>> level(layout_scratch().kids);
  std::vector<LayoutRecord>& kids = level.pool.current();
  layout_control_tag(wb.body.elements, &name, kids, memo);
  std::pair<Side, Side> sides{Side::Neutral, Side::Block};
  int first = -1;
  for (size_t i = 0; i < kids.size(); ++i)
    if (kids[i].before != Side::Neutral) {
      first = static_cast<int>(i);
      break;
    }
  if (first >= 0) {
    sides.first = kids[first].before;
    for (size_t i = kids.size(); i > 0; --i)
      if (kids[i - 1].before != Side::Neutral && kids[i - 1].after != Side::Neutral) {
        sides.second = kids[i - 1].after;
        break;
      }
  }
  return sides;
}

LayoutRecord text_record(Side before, Side after) {
  return LayoutRecord{false, before, after, ControlKind::Other};
}

LayoutRecord classify(const tpl::TemplateElement& el, const tpl::TokenText* parent_name,
                      ControlLayoutMemo& memo) {
  if (const tpl::Text* t = el.text()) {
    std::string_view s = t->token.content;
    if (all_ascii_ws(s)) return text_record(Side::Neutral, Side::Block);
    if (s.size() >= 4 && s.substr(0, 4) == "<!--" && s.substr(s.size() - 3) == "-->")
      return text_record(Side::Neutral, Side::Block);
    if (!parent_name && s.size() >= 2 && s[0] == '<' && (s[1] == '!' || s[1] == '?') &&
        s.back() == '>')
      return text_record(Side::Block, Side::Block);
    return text_record(Side::Inline, Side::Inline);
  }
  if (el.expr() || el.foreign()) return text_record(Side::Inline, Side::Inline);
  const tpl::Node& node = *el.node();
  const tpl::TokenText& name = node.name();
  const tpl::HtmlStartTag& tag = node.start_tag();
  LayoutRecord r;
  const ControlKind own = control_kind_of(name);
  r.control_kind = own;
  // One look at the attributes: the first conditional one (n-if, n-elif,
  // n-else), the first loop one (n-for, n-empty), and whether there is one.
  ControlKind first_conditional = ControlKind::Other, first_loop = ControlKind::Other;
  for (const tpl::HtmlAttr& a : tag.attrs) {
    const tpl::TokenText& k = a.key.content;
    if (k.size() < 4 || k[0] != 'n' || k[1] != '-') continue;
    const ControlKind kind = control_kind_of(k);
    if (is_conditional(kind) && first_conditional == ControlKind::Other) first_conditional = kind;
    if (is_loop(kind) && first_loop == ControlKind::Other) first_loop = kind;
  }
  if (own == ControlKind::Other)
    r.control_kind = first_conditional != ControlKind::Other ? first_conditional : first_loop;
  r.is_control_tag = own != ControlKind::Other;
  if (r.is_control_tag) {
    const tpl::NodeWithBody* wb = node.with_body();
    if (!wb) {
      r.before = Side::Neutral;
      r.after = Side::Closed;
    } else {
      auto found = memo.sides.find(wb);
      if (found == memo.sides.end())
        found = memo.sides.emplace(wb, control_body_sides(*wb, name, memo)).first;
      r.before = found->second.first;
      r.after = found->second.second;
    }
  } else {
    const html::HtmlTag* known = html::find_html_tag(name);
    bool block = html::flags_of(known) & html::kBlockLevel;
    if (parent_name && !block) {
      // An option stands on a line of its own in a select or an optgroup,
      // and so does an optgroup in a select.
      const html::TagId id = html::id_of(known);
      if (id == html::TagId::Option || id == html::TagId::Optgroup) {
        const html::TagId parent = html::id_of(html::find_html_tag(*parent_name));
        block = parent == html::TagId::Select ||
                (parent == html::TagId::Optgroup && id == html::TagId::Option);
      }
    }
    r.before = block ? Side::Block : Side::Inline;
    r.after = block ? Side::Block : Side::Inline;
  }
  if (is_conditional(r.control_kind) && first_loop != ControlKind::Other) r.before = Side::Neutral;
  return r;
}

void apply_group(std::vector<LayoutRecord>& recs, const std::vector<size_t>& members,
                 bool complete) {
  bool before_block = complete;
  bool after_block = complete;
  for (size_t m : members) {
    const LayoutRecord& r = recs[m];
    if (r.before != Side::Block) before_block = false;
    const Side after = r.before == Side::Neutral ? Side::Neutral : r.after;
    if (after != Side::Block) after_block = false;
  }
  for (size_t m : members) {
    recs[m].before = before_block ? Side::Block : Side::Inline;
    recs[m].after = after_block ? Side::Block : Side::Inline;
  }
}

}  // namespace

std::vector<LayoutRecord> layout_control_tag(const std::vector<tpl::TemplateElement>& elements,
                                             const tpl::TokenText* parent_name) {
  std::vector<LayoutRecord> recs;
  ControlLayoutMemo memo;
  layout_control_tag(elements, parent_name, recs, memo);
  return recs;
}

void layout_control_tag(const std::vector<tpl::TemplateElement>& elements,
                        const tpl::TokenText* parent_name, std::vector<LayoutRecord>& recs,
                        ControlLayoutMemo& memo) {
  recs.clear();
  recs.reserve(elements.size());
  for (const tpl::TemplateElement& el : elements) recs.push_back(classify(el, parent_name, memo));

  LayoutScratch& sc = layout_scratch();
  std::vector<size_t>& sig = sc.sig;
  sig.clear();
  for (size_t i = 0; i < recs.size(); ++i)
    if (!(recs[i].before == Side::Neutral && recs[i].control_kind == ControlKind::Other))
      sig.push_back(i);
  size_t i = 0;
  std::vector<size_t>& members = sc.members;
  while (i < sig.size()) {
    const ControlKind k = recs[sig[i]].control_kind;
    members.clear();
    if (k == ControlKind::If) {
      members.push_back(sig[i]);
      size_t j = i + 1;
      bool complete = false;
      while (j < sig.size()) {
        const ControlKind kj = recs[sig[j]].control_kind;
        if (kj != ControlKind::Elif && kj != ControlKind::Else) break;
        members.push_back(sig[j]);
        ++j;
        if (kj == ControlKind::Else) {
          complete = true;
          break;
        }
      }
      apply_group(recs, members, complete);
      i = j;
    } else if (k == ControlKind::For) {
      members.push_back(sig[i]);
      size_t j = i + 1;
      bool complete = false;
      if (j < sig.size() && recs[sig[j]].control_kind == ControlKind::Empty) {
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

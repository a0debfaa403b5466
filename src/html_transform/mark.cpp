#include "html_transform/mark.h"

#include <cstdint>

#include "html_transform/scan.h"
#include "html_transform/tag_names.h"
#include "html_transform/tree_context.h"

namespace nv::html {
namespace {

constexpr std::string_view kTemplate = "template";

size_t skip_spaces(std::string_view text, size_t i) {
  while (i < text.size() && is_space(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

// The end of a placeholder element whose start tag `scan` read, or 0 when
// the element is not one: a template start tag carrying the attribute,
// then only whitespace, then a template end tag with nothing but
// whitespace before its ">".
size_t placeholder_end(std::string_view html, const StartTagScan& scan) {
  if (scan.self_closing || !scan.wanted_value) return 0;
  if (!ascii_iequals(scan.tag_name.in(html), kTemplate)) return 0;
  const size_t n = html.size();
  size_t j = skip_spaces(html, scan.end);
  if (j + 2 > n || html[j] != '<' || html[j + 1] != '/') return 0;
  if (j + 10 >= n) return 0;
  if (!ascii_iequals(html.substr(j + 2, kTemplate.size()), kTemplate)) return 0;
  size_t k = skip_spaces(html, j + 10);
  if (k >= n || html[k] != '>') return 0;
  return k + 1;
}

}  // namespace

std::string empty_attributes_text(const std::vector<std::string>& names) {
  size_t size = 0;
  for (const auto& name : names) size += name.size() + 4;
  std::string out;
  out.reserve(size);
  for (const auto& name : names) {
    out.push_back(' ');
    out += name;
    out += "=\"\"";
  }
  return out;
}

MarkResult mark_html(std::string_view html, const std::vector<std::string>& root_attributes,
                     std::string_view placeholder_attr) {
  MarkResult result;
  const std::string added = empty_attributes_text(root_attributes);
  const size_t n = html.size();
  std::string out;
  out.reserve(n + added.size());
  TreeContext tree(html);
  // How many elements are open, counted as start and end tags come: each
  // start tag that opens an element raises it, each end tag whose name is
  // not a void element's lowers it, so stray ones can take it below zero
  // (64 bits keep that well defined for any input size).  `depth` also
  // follows what the tree context knows to close or make (what a start tag
  // closes before it opens its own, a p that a "</p>" makes); `plain_depth`
  // does not.  A tag stands at root level where the tree context, in step
  // with `depth`, has nothing open, and out of step where `plain_depth` is
  // 0.  (In step, a special or formatting element that only formatting
  // elements hold keeps the plain count's reading too: the first one's end
  // tag would move it, or a copy of it, to the top.)
  int64_t depth = 0;
  int64_t plain_depth = 0;
  const auto at_root = [&](bool step, bool may_move_up) {
    return step ? depth == 0 || (may_move_up && plain_depth == 0) : plain_depth == 0;
  };
  const auto here_for = [&](bool root) {
    return root ? std::string_view(added) : std::string_view();
  };
  // A special or formatting element that the plain count puts at root
  // level while the tree context, exact, has it inside formatting
  // elements: where it ends up is known only later.  A formatting
  // element's end tag (or another rule the tree context does not follow)
  // while it is open may move it, or a copy of it, to the top: it then
  // gets the root attributes, as the plain count has it; if it closes
  // before that, or the input ends first, it stays where it is and gets
  // none.  The places that got them are spliced in when the segment is
  // done (one pass over it).
  struct Pending {
    size_t at;          // where in `out` the attributes would go
    size_t open_size;   // the tree context's stack while it is open
  };
  std::vector<Pending> pending;
  std::vector<size_t> spliced;  // places in `out` that get the attributes
  const auto settle = [&](bool keep_all) {
    if (pending.empty()) return;
    if (keep_all || !tree.exact()) {
      for (const Pending& q : pending) spliced.push_back(q.at);
      pending.clear();
      return;
    }
    while (!pending.empty() && tree.open_size() < pending.back().open_size) pending.pop_back();
  };
  const auto finish_segment = [&] {
    std::string whole = insert_at_places(std::move(out), spliced, added);
    spliced.clear();
    return whole;
  };
  size_t pos = 0;
  while (pos < n) {
    size_t p = find_byte(html, pos, '<');
    if (p == std::string_view::npos) {
      out.append(html.substr(pos));
      break;
    }
    out.append(html.substr(pos, p - pos));
    tree.text(html.substr(pos, p - pos));
    const Markup markup = read_markup(html, p, tree.foreign_content());
    size_t end = markup.end;
    if (markup.kind == MarkupKind::StartTag) {
      const StartTagScan scan = find_tag_end(html, p, placeholder_attr);
      if (size_t e = placeholder_end(html, scan)) {
        // The browser opens and closes the template: the tree context need
        // not see it.  (An element still waiting for its reading keeps
        // the plain count's.)
        settle(true);
        const bool root = at_root(tree.in_step(depth), tree.only_formatting_open());
        const std::string_view here = here_for(root);
        Placeholder ph;
        ph.placeholder_html.reserve(e - p + here.size());
        ph.placeholder_html.append(html.substr(p, scan.insert_at - p));
        ph.placeholder_html.append(here);
        ph.placeholder_html.append(html.substr(scan.insert_at, e - scan.insert_at));
        ph.id = std::string(scan.wanted_value->in(html));
        ph.root = root;
        result.placeholders.push_back(std::move(ph));
        result.segments.push_back(finish_segment());
        out = std::string();
        pos = e;
        continue;
      }
      const HtmlTag* tag = scan.closed ? find_html_tag(html, scan.tag_name) : nullptr;
      // A start tag that the input leaves open is dropped by a browser:
      // the tree context does not see it.
      const bool was_step = tree.in_step(depth);
      const bool may_move_up =
          (flags_of(tag) & (kSpecial | kFormatting)) && tree.only_formatting_open();
      const uint64_t opened_before = tree.opened_count();
      const TextBody body = scan.closed ? tree.start_tag(scan, tag) : TextBody::Markup;
      settle(false);
      // What the tag closed first (a p, an option) the tree context has
      // closed: so does `depth`, while the two are in step.
      if (was_step) depth -= static_cast<int64_t>(tree.closed_before_start());
      out.append(html.substr(p, scan.insert_at - p));
      const bool step = was_step && (tree.exact() || (tree.opened_count() != opened_before &&
                                                      tree.opened_exact_table()));
      if (step && depth != 0 && scan.closed && at_root(step, may_move_up)) {
        // Inside formatting elements (see Pending): an element that stays
        // open waits; one that does not (void, or a text body) stays put.
        if (tree.opened_count() != opened_before && body == TextBody::Markup)
          pending.push_back(Pending{out.size(), tree.open_size()});
      } else {
        out.append(here_for(at_root(step, may_move_up)));
      }
      out.append(html.substr(scan.insert_at, scan.end - scan.insert_at));
      pos = scan.end;
      if (!scan.closed) continue;
      if (body != TextBody::Markup) {
        // The body and its end tag are text to the browser: copied whole.
        const size_t raw_end =
            find_raw_text_body(html, scan.end, scan.tag_name.in(html), body).end;
        out.append(html.substr(scan.end, raw_end - scan.end));
        pos = raw_end;
      } else if (!scan.self_closing && !(flags_of(tag) & kVoidElement)) {
        ++depth;
        ++plain_depth;
      }
      continue;
    }
    if (markup.kind == MarkupKind::EndTag) {
      const StartTagScan scan = find_tag_end(html, p + 1, {});
      const HtmlTag* tag = find_html_tag(html, scan.tag_name);
      const bool was_step = tree.in_step(depth);
      const uint64_t closed_before = tree.closed_count();
      const TreeContext::EndTagEffect effect =
          scan.closed ? tree.end_tag(scan, tag) : TreeContext::EndTagEffect{};
      settle(false);
      const bool void_name = flags_of(tag) & kVoidElement;
      if (effect.makes_p && tree.p_known()) {
        // A "</p>" with no p to close is an empty p element to a browser
        // and closes nothing: at root level it gets the root attributes,
        // spliced as a start tag of its own before the end tag.  (Out of
        // step, where the tree context cannot tell the level, it gets
        // none, as before the p was known.)
        if (was_step && depth == 0 && !added.empty()) {
          out.push_back('<');
          out.append(scan.tag_name.in(html));
          out.append(added);
          out.push_back('>');
        }
        --plain_depth;
      } else if (!void_name) {
        --depth;
        --plain_depth;
      }
      // An end tag that closes elements may close more than its own (a
      // list's closes its open item too): in step before it, `depth`
      // follows what the exact stack holds after it.  (One that closes
      // nothing keeps the count's reading: a formatting element that the
      // browser reopens may stand where the count has it.)
      if (was_step && tree.exact() && tree.closed_count() != closed_before)
        depth = static_cast<int64_t>(tree.live());
      end = scan.end;
    } else if (markup.kind == MarkupKind::Text) {
      tree.text(html.substr(p, end - p));
    } else if (markup.kind == MarkupKind::Doctype && markup.closed) {
      tree.doctype(markup.data.in(html));
    }
    out.append(html.substr(p, end - p));
    pos = end;
  }
  // Elements still open at the end stay where they are.
  pending.clear();
  result.segments.push_back(finish_segment());
  return result;
}

}  // namespace nv::html

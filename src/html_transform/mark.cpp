#include "html_transform/mark.h"

#include <algorithm>
#include <cstdint>

#include "html_transform/scan.h"
#include "html_transform/tag_names.h"
#include "html_transform/root_level.h"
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
  RootLevel level(tree);
  const auto here_for = [&](bool root) {
    return root ? std::string_view(added) : std::string_view();
  };
  // Where the root attributes of each waiting element would go, by its
  // number: the segment (a placeholder ends one) and the place in it; and
  // per segment the places that get them.  An element can wait past the
  // end of its segment, so the segments get their attributes at the end.
  struct Place {
    size_t segment, at;
  };
  std::vector<Place> waiting_at;
  std::vector<std::vector<size_t>> spliced(1);
  const auto take_rooted = [&] {
    for (size_t k : level.rooted()) spliced[waiting_at[k].segment].push_back(waiting_at[k].at);
    level.rooted().clear();
  };
  const auto finish_segment = [&] {
    take_rooted();
    spliced.emplace_back();
    return std::move(out);
  };
  size_t pos = 0;
  while (pos < n) {
    size_t p = find_byte(html, pos, '<');
    if (p == std::string_view::npos) {
      out.append(html.substr(pos));
      tree.text(html.substr(pos));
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
        // not see it.
        const bool root = level.element_at_once();
        tree.element_at_once();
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
      level.before_tag();
      const TextBody body = scan.closed ? tree.start_tag(scan, tag) : TextBody::Markup;
      // What the plain count takes as opening an element: a closed start
      // tag of a non-void name, not self-closing, whose body is markup.
      const bool counted = scan.closed && body == TextBody::Markup && !scan.self_closing &&
                           !(flags_of(tag) & kVoidElement);
      const RootLevel::Reading reading = level.start_tag(tag, counted);
      out.append(html.substr(p, scan.insert_at - p));
      if (reading == RootLevel::Reading::Waits)
        waiting_at.push_back({result.segments.size(), out.size()});
      else
        out.append(here_for(reading == RootLevel::Reading::Root));
      out.append(html.substr(scan.insert_at, scan.end - scan.insert_at));
      pos = scan.end;
      if (!scan.closed) continue;
      if (body != TextBody::Markup) {
        // The body and its end tag are text to the browser: copied whole.
        const size_t raw_end =
            find_raw_text_body(html, scan.end, scan.tag_name.in(html), body).end;
        out.append(html.substr(scan.end, raw_end - scan.end));
        pos = raw_end;
      }
      continue;
    }
    if (markup.kind == MarkupKind::EndTag) {
      const StartTagScan scan = find_tag_end(html, p + 1, {});
      const HtmlTag* tag = find_html_tag(html, scan.tag_name);
      level.before_tag();
      const TreeContext::EndTagEffect effect =
          scan.closed ? tree.end_tag(scan, tag) : TreeContext::EndTagEffect{};
      const bool made_p = effect.makes_p && tree.p_known();
      // A "</p>" with no p to close is an empty p element to a browser and
      // closes nothing: at root level it gets the root attributes, spliced
      // as a start tag of its own before the end tag.
      if (level.end_tag(!(flags_of(tag) & kVoidElement), made_p) && !added.empty()) {
        out.push_back('<');
        out.append(scan.tag_name.in(html));
        out.append(added);
        out.push_back('>');
      }
      end = scan.end;
    } else if (markup.kind == MarkupKind::Text) {
      tree.text(html.substr(p, end - p));
    } else if (markup.kind == MarkupKind::Doctype && markup.closed) {
      tree.doctype(markup.data.in(html));
    }
    out.append(html.substr(p, end - p));
    pos = end;
  }
  level.finish();
  result.segments.push_back(finish_segment());
  for (size_t i = 0; i < result.segments.size(); ++i) {
    if (spliced[i].empty()) continue;
    // An inner element can be decided before an outer one.
    std::sort(spliced[i].begin(), spliced[i].end());
    result.segments[i] = insert_at_places(std::move(result.segments[i]), spliced[i], added);
  }
  return result;
}

}  // namespace nv::html

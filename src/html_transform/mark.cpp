#include "html_transform/mark.h"

#include <algorithm>
#include <cstdint>
#include <deque>

#include "html_transform/scan.h"
#include "html_transform/tag_names.h"
#include "html_transform/tree_builder.h"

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
  TreeBuilder tree;
  // The output is the input cut into segments at the placeholders, with
  // edits: the root attributes written at a place, or a start tag written
  // before or in place of an end tag.  An element can be decided after its
  // segment has ended, so the segments are written out at the end.
  struct Edit {
    size_t at;
    size_t skip;           // bytes of the input the edit replaces
    std::string_view text;
  };
  struct Segment {
    size_t begin, end = std::string_view::npos;
    std::vector<Edit> edits;
  };
  std::vector<Segment> segments{Segment{0}};
  std::deque<std::string> made_tags;  // the start tags written for end tags (they stay put)
  // Where the root attributes of each pending element would go, by its
  // ticket: the segment and the place in the input.
  struct Place {
    size_t segment = 0, at = std::string::npos;
  };
  PodBuffer<Place> pending_at;
  const auto take_rooted = [&] {
    for (uint32_t k : tree.rooted())
      if (k < pending_at.size() && pending_at[k].at != std::string::npos)
        segments[pending_at[k].segment].edits.push_back(Edit{pending_at[k].at, 0, added});
    tree.rooted().clear();
  };
  const auto mark_at = [&](size_t at) { segments.back().edits.push_back(Edit{at, 0, added}); };
  size_t pos = 0;
  while (pos < n) {
    size_t p = find_byte(html, pos, '<');
    if (p == std::string_view::npos) {
      tree.text(html.substr(pos));
      break;
    }
    tree.text(html.substr(pos, p - pos));
    const Markup markup = read_markup(html, p, [&tree] { return tree.foreign_content(); });
    size_t end = markup.end;
    if (markup.kind == MarkupKind::StartTag) {
      // (A start tag that the input leaves open, which a browser drops,
      // is read as if it closed at the end: nothing follows it.)
      const StartTagScan scan = find_tag_end(html, p, placeholder_attr);
      const HtmlTag* tag = find_html_tag(html, scan.tag_name);
      if (size_t e = placeholder_end(html, scan)) {
        // The template opens and closes at once: it is decided by then.
        const Placement opened = tree.start_tag(html, scan, tag).place;
        const size_t close = html.rfind('<', e - 1);  // the end tag's, not what follows it
        tree.text(html.substr(scan.end, close - scan.end));
        tree.end_tag(html, find_tag_end(html, close + 1, {}), tag);
        const Reading reading = tree.reading(opened);
        const bool root = reading == Reading::Root;
        Placeholder ph;
        ph.placeholder_html.reserve(e - p + (root ? added.size() : 0));
        ph.placeholder_html.append(html.substr(p, scan.insert_at - p));
        if (root) ph.placeholder_html.append(added);
        ph.placeholder_html.append(html.substr(scan.insert_at, e - scan.insert_at));
        ph.id = std::string(scan.wanted_value->in(html));
        ph.root = root;
        result.placeholders.push_back(std::move(ph));
        take_rooted();
        segments.back().end = p;
        segments.push_back(Segment{e});
        pos = e;
        continue;
      }
      const StartTagOutcome& opened = tree.start_tag(html, scan, tag);
      if (opened.place.reading == Reading::Pending) {
        if (pending_at.size() <= opened.place.ticket) pending_at.resize(opened.place.ticket + 1);
        pending_at[opened.place.ticket] = Place{segments.size() - 1, scan.insert_at};
      } else if (opened.place.reading == Reading::Root && !added.empty()) {
        mark_at(scan.insert_at);
      }
      pos = scan.end;
      if (opened.body != TextBody::Markup) {
        // The body and its end tag are text to the browser: copied whole.
        // (The characters of a plaintext body decide nothing.)
        const RawTextEnd body = find_raw_text_body(html, scan.end, scan.tag_name.in(html), opened.body);
        if (body.body_end < n && find_tag_end(html, body.body_end + 1, {}).closed) tree.text_body_end();
        pos = body.end;
      }
      continue;
    }
    if (markup.kind == MarkupKind::EndTag) {
      const StartTagScan scan = find_tag_end(html, p + 1, {});
      if (!scan.closed) break;  // dropped, as an open start tag is
      const HtmlTag* tag = tree.end_tag_entry(html, scan);
      const EndTagOutcome& closed = tree.end_tag(html, scan, tag);
      if (closed.made && closed.place.reading == Reading::Root && !added.empty()) {
        // A "</p>" with no p to close, and a "</br>", are elements to a
        // browser: at root level they get the root attributes, written as
        // a start tag of their own.  The br's start tag, which a browser
        // reads as it reads "</br>", stands in place of the end tag; the
        // p's comes before the end tag, which closes it.
        std::string& made = made_tags.emplace_back();
        made.push_back('<');
        made.append(scan.tag_name.in(html));
        made.append(added);
        made.push_back('>');
        const bool br = id_of(tag) == TagId::Br;
        segments.back().edits.push_back(Edit{p, br ? scan.end - p : 0, made});
      }
      end = scan.end;
    } else if (markup.kind == MarkupKind::Text) {
      tree.text(html.substr(p, end - p));
    } else if (markup.kind == MarkupKind::Doctype) {
      tree.doctype(markup.data.in(html), markup.closed);
    } else if (markup.kind == MarkupKind::CData) {
      tree.cdata(markup.data.in(html));
    } else if (markup.kind != MarkupKind::Nothing) {
      tree.comment();
    }
    pos = end;
  }
  tree.finish();
  take_rooted();
  segments.back().end = n;
  result.segments.reserve(segments.size());
  for (Segment& seg : segments) {
    // An inner element can be decided before an outer one; edits at one
    // place keep the order they were made in.  (Most come in the order of
    // their places: then there is nothing to sort.)
    const auto before = [](const Edit& a, const Edit& b) { return a.at < b.at; };
    if (!std::is_sorted(seg.edits.begin(), seg.edits.end(), before))
      std::stable_sort(seg.edits.begin(), seg.edits.end(), before);
    size_t size = seg.end - seg.begin;
    for (const Edit& e : seg.edits) size += e.text.size();
    std::string& out = result.segments.emplace_back();
    out.reserve(size);
    size_t from = seg.begin;
    for (const Edit& e : seg.edits) {
      out.append(html.substr(from, e.at - from));
      out.append(e.text);
      from = e.at + e.skip;
    }
    out.append(html.substr(from, seg.end - from));
  }
  return result;
}

}  // namespace nv::html

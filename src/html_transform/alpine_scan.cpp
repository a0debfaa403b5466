/*
 * Walks a fragment construct by construct and answers true at the first start tag with a framework
 * attribute, leaving the rest unread. What it passes is also fed to a TreeBuilder, whose state
 * decides how later input is read, such as whether a start tag opens a raw text body. Both entry
 * points run the same scan; they differ in whether the tree is new or reused.
 */
#include "html_transform/alpine_scan.h"

#include "html_transform/scan.h"
#include "html_transform/tag_names.h"
#include "html_transform/tree_builder.h"

namespace nv::html {

namespace {

bool scan_fragment(std::string_view text, TreeBuilder& tree) {
  constexpr size_t npos = std::string_view::npos;
  const size_t n = text.size();
  size_t pos = 0;
  while (pos < n) {
    size_t p = find_byte(text, pos, '<');
    if (p == npos) return false;
    tree.text(text.substr(pos, p - pos));
    const Markup markup = read_markup(text, p, [&tree] { return tree.foreign_content(); });
    size_t next = markup.end;
    if (markup.kind == MarkupKind::StartTag) {
      const StartTagScan scan = find_tag_end(text, p, {});
      // Tested before `closed`, so an attribute found in a tag that never ends still counts.
      if (scan.has_framework_attribute) return true;
      if (!scan.closed) return false;
      next = scan.end;
      const std::string_view name = scan.tag_name.in(text);
      const TextBody body = tree.start_tag(text, scan, find_html_tag(text, scan.tag_name)).body;
      if (body != TextBody::Markup) {
        const RawTextEnd r = find_raw_text_body(text, scan.end, name, body);
        // The tree is told that the body ended only if its closing tag is complete; the scan moves
        // on to r.end either way.
        if (r.body_end < n && find_tag_end(text, r.body_end + 1, {}).closed) tree.text_body_end();
        next = r.end;
      }
    } else if (markup.kind == MarkupKind::EndTag) {
      // End tags are skipped whole: their attributes never count.
      const StartTagScan scan = find_tag_end(text, p + 1, {});
      if (!scan.closed) return false;
      tree.end_tag(text, scan, tree.end_tag_entry(text, scan));
      next = scan.end;
    } else if (markup.kind == MarkupKind::Text) {
      tree.text(text.substr(p, next - p));
    } else if (!markup.closed) {
      return false;  // the rest is a comment, a declaration or a CDATA section
    } else if (markup.kind == MarkupKind::Doctype) {
      tree.doctype(markup.data.in(text), true);
    } else if (markup.kind == MarkupKind::CData) {
      tree.cdata(markup.data.in(text));
    } else if (markup.kind != MarkupKind::Nothing) {
      tree.comment();
    }
    pos = next;
  }
  return false;
}

}  // namespace

bool has_framework_attributes(std::string_view fragment) {
  TreeBuilder tree;
  return scan_fragment(fragment, tree);
}

FrameworkAttributeScan::FrameworkAttributeScan() : tree_(std::make_unique<TreeBuilder>()) {}
// Defined here because destroying the unique_ptr needs the complete TreeBuilder, which the header
// only declares.
FrameworkAttributeScan::~FrameworkAttributeScan() = default;

bool FrameworkAttributeScan::operator()(std::string_view fragment) {
  // Elements left open by the previous fragment would otherwise change how this one is read.
  tree_->reset();
  return scan_fragment(fragment, *tree_);
}

}  // namespace nv::html

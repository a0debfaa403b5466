// What a browser's tree builder tells its tokenizer, followed over a
// stream of tags.
//
// Whether a start tag named textarea, style, script or plaintext opens a
// text body, and whether "<![CDATA[" opens a CDATA section, depends on where
// the tag stands: inside SVG or MathML content (outside its HTML
// integration points) such names are ordinary elements and CDATA sections
// exist; in a select element or a frameset document most start tags are
// dropped.  TreeContext keeps a light stack of the open elements, enough
// to answer these two questions as the HTML tree-construction rules do.
// It does not build a tree: implied end tags, the adoption agency and
// foster parenting are left out, as none of them opens or closes foreign
// content, a select element or a frameset on its own.
//
// Internal to the HTML scanners; the marking pass, the re-serialisation
// and the framework-attribute scan each own one per call.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "html_transform/scan.h"
#include "html_transform/tag_names.h"

namespace nv::html {

class TreeContext {
 public:
  explicit TreeContext(std::string_view text) : text_(text) { open_.reserve(32); }

  // A start tag that the tokenizer emitted (`scan` read it over the text
  // given to the constructor; `tag` is find_html_tag of its name): how the
  // text after it is read.  For a body other than Markup the caller skips
  // the body and its end tag, which are not reported back.  `foreign`
  // (when given) is set when the tag makes an SVG or MathML element: one
  // named like an HTML void element is then no void element.
  TextBody start_tag(const StartTagScan& scan, const HtmlTag* tag, bool* foreign = nullptr) {
    const uint16_t flags = tag ? tag->flags : 0;
    if (!frameset_ && (open_.empty() || open_.back().plain) && !(flags & kNeedsRules)) {
      // The common case: HTML content outside a select element, and a tag
      // that opens no foreign content and decides no frameset question.
      if (foreign) *foreign = false;
      if (flags & kClearsFrameset) frameset_ok_ = false;
      if (tag && tag->body != TextBody::Markup) return tag->body;
      // The parts of a table make elements only in a table (or a template).
      if ((flags & kTablePart) && (open_.empty() || !open_.back().in_table))
        return TextBody::Markup;
      if (!(flags & kNeverOpen))
        open_.push_back(Open{scan.tag_name.in(text_), tag, Ns::Html, false, false,
                             (flags & kScope) != 0, (flags & kSpecial) != 0, true,
                             (flags & kTableScope) || (!open_.empty() && open_.back().in_table)});
      return TextBody::Markup;
    }
    return start_tag_by_rules(scan, tag, foreign);
  }
  // An end tag that the tokenizer emitted, read with find_tag_end (`tag`
  // as above); true when it closes an SVG or MathML element.
  bool end_tag(const StartTagScan& scan, const HtmlTag* tag) {
    if (!frameset_ && !open_.empty() && tag && open_.back().tag == tag &&
        open_.back().ns == Ns::Html) {
      // The common case: the end tag of the current element.  (A heading's
      // end tag closes any heading; the same one, too.)
      open_.pop_back();
      return false;
    }
    return end_tag_by_rules(scan, tag);
  }
  // Character data read as markup text (not a text body).
  void text(std::string_view run) {
    if (frameset_ok_) note_text(run);
  }
  // The current element is an SVG or MathML one: "<![CDATA[" opens a
  // CDATA section.
  bool foreign_content() const { return !open_.empty() && open_.back().ns != Ns::Html; }

  enum class Ns : uint8_t { Html, Svg, Math };
  struct Open {
    std::string_view name;
    const HtmlTag* tag;  // null for names without a meaning of their own
    Ns ns;
    bool html_integration;  // start tags in it follow the HTML rules
    bool text_integration;  // the same, except mglyph and malignmark
    bool scope_boundary;
    bool special;
    bool plain;  // an HTML element that leaves the common case in place
    bool in_table;  // it or an element below it is a table or a template
  };

 private:
  void note_text(std::string_view run);
  // What start_tag and end_tag do outside their common cases.
  TextBody start_tag_by_rules(const StartTagScan& scan, const HtmlTag* tag, bool* foreign);
  bool end_tag_by_rules(const StartTagScan& scan, const HtmlTag* tag);
  bool html_rules_apply(const HtmlTag* tag) const;
  // Pops SVG and MathML elements down to an HTML element or an
  // integration point.
  void leave_foreign_content();
  void push(std::string_view name, const HtmlTag* tag, Ns ns, const StartTagScan& scan);
  void pop_to(size_t index) { open_.resize(index); }
  // The index of the innermost select element when the insertion mode is
  // "in select", else npos.
  size_t open_select() const;
  bool select_in_table(size_t select) const;
  void html_end_tag(std::string_view name, const HtmlTag* tag);
  bool has_attribute(const StartTagScan& scan, std::string_view name,
                     std::string_view* value = nullptr) const;

  std::string_view text_;
  std::vector<Open> open_;
  bool frameset_ok_ = true;
  bool frameset_ = false;
};

}  // namespace nv::html

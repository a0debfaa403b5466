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

namespace nv::html {

class TreeContext {
 public:
  explicit TreeContext(std::string_view text) : text_(text) {}

  // A start tag that the tokenizer emitted (`scan` read it over the text
  // given to the constructor): how the text after it is read.  For a body
  // other than Markup the caller skips the body and its end tag, which are
  // not reported back.
  TextBody start_tag(const StartTagScan& scan);
  // An end tag that the tokenizer emitted, read with find_tag_end.
  void end_tag(const StartTagScan& scan);
  // Character data read as markup text (not a text body).
  void text(std::string_view run);
  // The current element is an SVG or MathML one: "<![CDATA[" opens a
  // CDATA section.
  bool foreign_content() const { return !open_.empty() && open_.back().ns != Ns::Html; }

  enum class Ns : uint8_t { Html, Svg, Math };
  struct Tag;  // what the element names mean (tree_context.cpp)

 private:
  struct Open {
    std::string_view name;
    const Tag* tag;  // null for names without a meaning of their own
    Ns ns;
    bool html_integration;  // start tags in it follow the HTML rules
    bool text_integration;  // the same, except mglyph and malignmark
    bool scope_boundary;
    bool special;
  };

  bool html_rules_apply(const Tag* tag) const;
  void push(std::string_view name, const Tag* tag, Ns ns, const StartTagScan& scan);
  void pop_to(size_t index) { open_.resize(index); }
  // The index of the innermost select element when the insertion mode is
  // "in select", else npos.
  size_t open_select() const;
  bool select_in_table(size_t select) const;
  void html_end_tag(std::string_view name, const Tag* tag);
  bool has_attribute(const StartTagScan& scan, std::string_view name,
                     std::string_view* value = nullptr) const;

  std::string_view text_;
  std::vector<Open> open_;
  bool frameset_ok_ = true;
  bool frameset_ = false;
};

}  // namespace nv::html

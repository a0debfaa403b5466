// Finds fragments of rendered HTML that use the browser framework whose
// directives are attributes (":x", "@x", "x-..."), counting only the
// attributes of real start tags: text, comments, CDATA sections,
// declarations, processing instructions, end tags and the bodies of
// raw-text elements are skipped, each where the browser's tree builder
// (tree_builder.h) says it is (a style in SVG content opens no text body).
#pragma once

#include <memory>
#include <string_view>

namespace nv::html {

class TreeBuilder;

// True when some start tag of `fragment` carries a framework attribute.
// Never fails: unclosed constructs simply end the scan.
bool has_framework_attributes(std::string_view fragment);

// The same for a batch of fragments, one after another: the tree builder
// that decides how the tokenizer reads keeps its memory between them.
class FrameworkAttributeScan {
 public:
  FrameworkAttributeScan();
  ~FrameworkAttributeScan();
  bool operator()(std::string_view fragment);

 private:
  std::unique_ptr<TreeBuilder> tree_;
};

}  // namespace nv::html

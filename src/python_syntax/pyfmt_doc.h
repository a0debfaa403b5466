// Document IR of the Python formatter and its printer.
//
// A document is a flat list of elements in which start and end tags bracket
// groups, indents, conditional content and line suffixes, in the manner of
// a Wadler/Prettier printer: a group prints flat when its content, and the
// rest of the line after it, fits the line width; otherwise its line breaks
// break.  Hard breaks, multi-line texts and `expand_parent` force every
// enclosing group to expand.  Trailing comments are line suffixes: they are
// printed before the next line break and reserve their width while the
// printer measures.
//
// Tags nest properly; the builder checks it.  Neither building nor printing
// recurses, so any nesting depth is safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nv::pysyn::fmt {

enum class El : uint8_t {
  Text,          // a: offset into the text pool, b: length, w: width (kMultiline if it has '\n')
  Space,
  SoftLine,      // nothing when flat
  SoftLineOrSpace,
  HardLine,
  ExpandParent,
  // Expands the nearest enclosing group that prints a trailing comma when
  // it breaks (and so every group around that one), not the groups in
  // between: once printed, that comma is a magic one and keeps that group
  // expanded by itself, so the text formats to itself again.
  ExpandCommaParent,
  LineSuffixBoundary,  // a: 1 when, while measuring, a pending suffix ends the line here
  StartGroup,    // a: group id (0: none), b: 1 when it must expand
  EndGroup,
  StartIndent,
  EndIndent,
  StartIfBreaks,  // a: group id (0: enclosing mode); content only when expanded; b: 1 for a trailing comma
  StartIfFlat,    // a: group id (0: enclosing mode); content only when flat
  EndConditional,
  StartIndentIfBreaks,  // a: group id
  EndIndentIfBreaks,
  StartLineSuffix,  // a: reserved width
  EndLineSuffix,
  // Content that, while the group `a` is flat, prints expanded and is
  // measured expanded with its inner lines allowed to overflow: only what
  // comes before its first and after its last line break must fit.
  StartFitsExpanded,
  EndFitsExpanded,
  // The indentation in effect here is the base of the lines of text kept
  // as written (see KeptLine).
  MarkBase,
  // A line break inside text kept as written: the next line starts at the
  // indentation of the last MarkBase, wherever the text itself stands.
  KeptLine,
};

inline constexpr uint32_t kMultiline = 0xFFFFFFFFu;

struct Element {
  El kind;
  uint32_t a = 0;
  uint32_t b = 0;
  uint32_t w = 0;
};

class Document {
 public:
  uint32_t new_group_id() { return ++last_group_id_; }

  void text(std::string_view s);  // width counted in Unicode scalar values
  void space() { push(El::Space); }
  void soft_line() { push(El::SoftLine); }
  void soft_line_or_space() { push(El::SoftLineOrSpace); }
  void hard_line() { push(El::HardLine); }
  void mark_base() { push(El::MarkBase); }
  void kept_line() { push(El::KeptLine); }
  void expand_parent() { push(El::ExpandParent); }
  void line_suffix_boundary() { push(El::LineSuffixBoundary); }
  // A boundary before a token that must start its line when a line suffix
  // is still waiting: the measured line ends there (what comes before it
  // may still fit), instead of counting as too wide.
  void line_suffix_boundary_ending_line() { push(El::LineSuffixBoundary, 1); }

  void start_group(uint32_t id = 0, bool expand = false) { open(El::StartGroup, id, expand ? 1 : 0); }
  void end_group() { close(El::EndGroup, El::StartGroup); }
  void start_indent() { open(El::StartIndent); }
  void end_indent() { close(El::EndIndent, El::StartIndent); }
  void start_if_breaks(uint32_t id = 0) { open(El::StartIfBreaks, id); }
  // The comma after the last element of a sequence that breaks: read back,
  // it is a magic trailing comma.
  void start_trailing_comma() { open(El::StartIfBreaks, 0, 1); }
  void start_if_flat(uint32_t id = 0) { open(El::StartIfFlat, id); }
  void end_conditional();
  void start_indent_if_breaks(uint32_t id) { open(El::StartIndentIfBreaks, id); }
  void end_indent_if_breaks() { close(El::EndIndentIfBreaks, El::StartIndentIfBreaks); }
  void start_fits_expanded(uint32_t id) { open(El::StartFitsExpanded, id); }
  void end_fits_expanded(uint32_t id) {
    size_t n = elements_.size();
    close(El::EndFitsExpanded, El::StartFitsExpanded);
    if (elements_.size() > n) elements_.back().a = id;
  }
  void start_line_suffix(uint32_t reserved) { open(El::StartLineSuffix, reserved); }
  void end_line_suffix() { close(El::EndLineSuffix, El::StartLineSuffix); }

  // Room for about `elements` elements and `pool` bytes of text, so that
  // building a document of an expected size grows no list.
  void reserve(size_t elements, size_t pool) {
    elements_.reserve(elements);
    pool_.reserve(pool);
    open_.reserve(16);
  }

  size_t size() const { return elements_.size(); }
  // Drops the elements from `n` on, which must hold exactly `opened`
  // start tags that are still open and nothing else that is open.
  void rollback(size_t n, size_t opened) {
    elements_.resize(n);
    open_.resize(open_.size() - opened);
  }

  // Makes the elements from `n` on a layout that never breaks a line of
  // its own: soft line breaks go (a space where one stands in for them),
  // content printed only when a group breaks goes (trailing commas among
  // it) and content printed only when flat stays.  The elements from `n`
  // on must be balanced.  Hard breaks and multi-line texts still expand
  // every group around them; what asked only for its parent to expand (a
  // magic trailing comma, parts written on several lines) now expands the
  // nearest group around that ends in a trailing comma when it breaks,
  // since nothing of that content is left in the printed text to ask for
  // it again.
  void remove_soft_lines(size_t n);

  // Marks groups that contain hard breaks, multi-line texts or
  // `expand_parent` (directly or in a nested group) as expanding.
  void propagate_expand();

  bool balanced() const { return open_.empty() && !unbalanced_; }
  const std::vector<Element>& elements() const { return elements_; }
  std::string_view pool(const Element& e) const { return std::string_view(pool_).substr(e.a, e.b); }
  uint32_t group_count() const { return last_group_id_; }

 private:
  void push(El k, uint32_t a = 0, uint32_t b = 0) { elements_.push_back({k, a, b, 0}); }
  void open(El k, uint32_t a = 0, uint32_t b = 0) {
    open_.push_back(k);
    push(k, a, b);
  }
  void close(El k, El opener);

  std::vector<Element> elements_;
  std::string pool_;
  std::vector<El> open_;
  bool unbalanced_ = false;
  uint32_t last_group_id_ = 0;
};

struct PrintOptions {
  uint32_t line_width = 80;
  uint32_t indent_width = 2;
  std::string_view line_ending = "\n";
};

// Prints a balanced document whose expansion has been propagated.
std::string print_document(const Document& doc, const PrintOptions& options);

}  // namespace nv::pysyn::fmt

// The insertion modes of HTML tree construction, named as the standard
// names them.  The tree builder (tree_builder.h) keeps the current one, the
// original one (for the text and table text modes) and the stack of
// template insertion modes.
//
// Internal to the HTML scanners.
#pragma once

#include <cstdint>

namespace nv::html {

// The modes before "in body" come first, in the order a document passes
// them (the tree builder asks `mode < InBody`).
enum class InsertionMode : uint8_t {
  Initial,
  BeforeHtml,
  BeforeHead,
  InHead,
  AfterHead,
  InBody,
  Text,
  InTable,
  InTableText,
  InCaption,
  InColumnGroup,
  InTableBody,
  InRow,
  InCell,
  InTemplate,
  AfterBody,
  InFrameset,
  AfterFrameset,
  AfterAfterBody,
  AfterAfterFrameset,
};

// The reader runs as a browser with scripting enabled does, so the "in
// head noscript" mode, which only a browser without scripting enters (a
// noscript in the head is raw text otherwise), has no place here.  The
// "in select" and "in select in table" modes are gone from the standard:
// a select's contents are read by the rules of the mode around it.

}  // namespace nv::html

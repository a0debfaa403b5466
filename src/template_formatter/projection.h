// The structural layout contract: a template reduced to what formatting
// must keep (items and their order, texts, Python structure and comments of
// expressions, tags with their attributes, significant whitespace, the
// comment inventory), without any offsets.  Two texts whose projections are
// equal differ only in layout.
//
// A projection is held as a tree of `ProjectionValue` nodes, each one a
// record, variant, list, pair, text, character, boolean or optional with the
// names of the contract's types (`DocumentProjection`, `BodyProjection`,
// `ItemProjection` variants `Node`, `Expr`, `Text`, `TemplateComment`,
// `GapProjection` variants `Structural` and `Exact`, `NodeProjection`,
// `StartTagProjection`, `TagItemProjection`, `EndTagProjection`,
// `AttrProjection`, `ValueProjection` variants `None`, `Exact`, `Template`,
// `Python`, `FillData`, and `CommentProjection`).  Equality is structural;
// the renderings are the standard structural debug forms, one-line and
// multi-line.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "template_parser/ast.h"
#include "template_parser/parse_error.h"
#include "template_parser/parse_options.h"
#include "python_syntax/format_support.h"

namespace nv::tfmt {

struct ProjectionValue {
  enum class Kind : uint8_t {
    Record,   // name { field: value, ... }; `fields` names the children
    Variant,  // name(child) or, without children, name alone
    List,     // [children]
    Pair,     // (child, child)
    Text,     // "text"
    Char,     // 'c' (`text` holds the character's UTF-8)
    Bool,     // `flag`
    None,     // None
    Some,     // Some(child)
  };
  Kind kind = Kind::None;
  const char* tag = "";  // record or variant name (static text)
  std::string text;      // the text of Text and Char
  // Field names of a record, one per child (records have at most five).
  std::array<const char*, 5> fields{};
  uint8_t field_count = 0;
  std::vector<ProjectionValue> children;
  bool flag = false;

  bool operator==(const ProjectionValue& o) const;
};

using DocumentProjection = ProjectionValue;

std::string render_one_line(const ProjectionValue& v);
std::string render_multi_line(const ProjectionValue& v);

// Why a projection cannot be built, shown as its display text.
struct ProjectionError {
  enum class Kind : uint8_t {
    Parse, InvalidSpan, SpanMismatch, ItemsOverlap, UnclaimedGap, Changed, PythonProjection,
  };
  Kind kind;
  std::string text;
};

// Parses `text` (through the options when they hold spans, a root source or
// an offset) and projects it.
Result<DocumentProjection, ProjectionError> build_contract_projection(
    std::string_view text, const tpl::ParseOptions& options);
// The projection of `text` from its already parsed tree.
Result<DocumentProjection, ProjectionError> project_parsed_template(std::string_view text,
                                                                   const tpl::Template& tree);
// The Python projections of expression texts, kept by the projections that
// share one (the two of one format call meet the same expression texts
// again: a page repeats `user.name`, and the output repeats the input's
// unchanged expressions).  A projection is a pure function of the text;
// only successes are kept (a failure ends the projection).
struct PythonProjectionMemo {
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Entry {
    pysyn::PythonProjection projection;
    std::string rendered;  // the one-line `Python` record, once asked for
    bool has_rendered = false;
  };
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries;
};

// The numbers that stand for the names of records and variants in flat
// forms: by the address of each name's static text, in the order the
// projections that share a table first meet them, so that equal numbers are
// equal names.  (Equal names at two addresses only make two flat forms
// differ, and then the trees are compared.)
struct FlatNames {
  std::vector<const char*> names;
  // The few dozen names are found again through a small table by address.
  std::array<std::pair<const char*, uint32_t>, 64> recent{};

  uint32_t number(const char* name) {
    auto& slot = recent[(reinterpret_cast<uintptr_t>(name) >> 3) & 63];
    if (slot.first == name) return slot.second;
    size_t i = 0;
    while (i < names.size() && names[i] != name) ++i;
    if (i == names.size()) names.push_back(name);
    slot = {name, static_cast<uint32_t>(i)};
    return static_cast<uint32_t>(i);
  }
};

// What the contract projections of one format call share: flat forms are
// comparable only when made with one name table.
struct ProjectionMemo {
  PythonProjectionMemo python;
  FlatNames names;
};

// The projection of `text` in flat form, built without allocating the tree
// (and failing with the same error as `project_parsed_template`): one
// string, and two texts whose flat forms (made with one memo) are equal have
// equal projections.  (Forms that differ are settled by comparing the
// trees.)  `size_hint`, the size of a form this one is expected to equal,
// sizes the buffer up front.
Result<std::string, ProjectionError> project_parsed_template_flat(std::string_view text,
                                                                 const tpl::Template& tree,
                                                                 ProjectionMemo& memo,
                                                                 uint64_t size_hint = 0);
// The Parse error of a failed contract parse.
ProjectionError projection_parse_error(const tpl::ParseError& error);
bool document_projections_equal(const DocumentProjection& a, const DocumentProjection& b);
// The `Changed` error of two projections.
ProjectionError projection_changed(const DocumentProjection& before,
                                   const DocumentProjection& after);

}  // namespace nv::tfmt

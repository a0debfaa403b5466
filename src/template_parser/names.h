// The parser's fixed name tables and the tables built from them.
//
// The fixed tables are constant data in a fixed order.  The run-time tables
// (CONTROL_FLOW_TAG_NAMES, DIRECTIVE_PREDECESSORS, BUILTIN_TAG_RULES) are
// built on first use, once per process, by a function-local static (one
// builder runs; a concurrent reader waits for it), and never change after.
// All names compare as bytes; only the void-element test folds ASCII case.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "template_parser/grammar.h"
#include "template_parser/tag_rules.h"

namespace nv::tpl {

// ---- fixed tables ----
// The void elements of base/html_elements.h, in alphabetical order.
std::span<const std::string_view> HTML_VOID_ELEMENTS();     // 14 names
std::span<const std::string_view> RESERVED_TAG_NAMES();     // 8 names
std::span<const std::string_view> IF_GROUP_TAGS();          // n-if, n-elif, n-else
std::span<const std::string_view> FOR_GROUP_TAGS();         // n-for, n-empty
// The directive names the binding layer publishes (10 names).
std::span<const std::string_view> NUVIO_DIRECTIVE_NAMES();

using NameGroup = std::span<const std::string_view>;

// A directive and the tags that may come right before it.
struct DirectivePredecessorRow {
  std::string_view directive;
  NameGroup predecessors;
};
std::span<const DirectivePredecessorRow> DIRECTIVE_PREDECESSOR_ROWS();  // 3 rows

// Built-in attribute rules of a tag: groups of alternative attribute names.
// `allowed_any` means the allowed list is absent (no restriction).
struct BuiltinAttributeRow {
  std::string_view tag;
  bool allowed_any;
  std::span<const NameGroup> allowed_attrs;
  std::span<const NameGroup> required_attrs;
};
std::span<const BuiltinAttributeRow> BUILTIN_ATTRIBUTE_ROWS();  // 10 rows

struct BuiltinSlotRow {
  std::string_view tag;
  bool allowed_any;
  NameGroup allowed_slots;
  NameGroup required_slots;
};
std::span<const BuiltinSlotRow> BUILTIN_SLOT_ROWS();  // 2 rows

// Attribute names that each structural tag uses, as the binding layer
// publishes them (8 rows, in publication order).
struct StructuralTagAttributeRow {
  std::string_view tag;
  NameGroup names;
};
std::span<const StructuralTagAttributeRow> STRUCTURAL_TAG_ATTRIBUTE_ROWS();

// ---- run-time tables ----
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;

// n-if, n-elif, n-else, n-for, n-empty.
const NameSet& CONTROL_FLOW_TAG_NAMES();
// n-elif and n-else -> {n-if, n-elif}; n-empty -> {n-for}.
const std::unordered_map<std::string, NameSet, NameHash, std::equal_to<>>& DIRECTIVE_PREDECESSORS();
// One entry per built-in attribute row (the eight structural tags,
// n-component and n-element).
const std::unordered_map<std::string, TagRules, NameHash, std::equal_to<>>& BUILTIN_TAG_RULES();

// ---- lookups ----
// True when the set is not empty and holds `name` byte for byte.
bool name_set_contains(const NameSet& set, std::string_view name);
// True when `name` has the length of one of the 14 void element names and
// equals it once ASCII A-Z are folded to a-z on both sides.
bool is_void_element_name(std::string_view name);
// The same test on the text of a tag-name pair.
bool is_void_element(const GrammarPair& pair);

}  // namespace nv::tpl

/*
 * Keeps the parser's tag, directive, attribute and slot names in constant arrays and serves them
 * in two forms. Span accessors expose the rows directly, while three lookup tables copy them into
 * owning strings inside function-local statics on first call. The tag rules are a join: attribute
 * rows drive the build, and slot rows are matched to them by tag name. Void-element queries are
 * passed on to the html helpers instead of being answered from the arrays here.
 */
#include "base/html_elements.h"
#include "template_parser/names.h"

namespace nv::tpl {
namespace {

using SV = std::string_view;

constexpr SV kReserved[] = {"n-if", "n-elif", "n-else", "n-for",
                            "n-empty", "n-raw", "n-fill", "n-slot"};
constexpr SV kIfGroup[] = {"n-if", "n-elif", "n-else"};
constexpr SV kForGroup[] = {"n-for", "n-empty"};
constexpr SV kDirectives[] = {"n-if",  "n-elif",  "n-else",    "n-for",    "n-empty",
                              "n-bind", "#n-key", "#n-ignore", "$n-props", "n-$n-props"};

// Shared by n-elif and n-else. n-else is not listed, so no row lets a branch follow an n-else.
constexpr SV kAfterIf[] = {"n-if", "n-elif"};
constexpr SV kAfterFor[] = {"n-for"};
constexpr DirectivePredecessorRow kPredecessorRows[] = {
    {"n-elif", kAfterIf},
    {"n-else", kAfterIf},
    {"n-empty", kAfterFor},
};

constexpr SV kCond[] = {"cond"};
constexpr SV kEach[] = {"each"};
constexpr SV kName[] = {"name", "n-name"};
constexpr SV kData[] = {"data"};
constexpr SV kFallback[] = {"fallback"};
constexpr SV kNameOrBind[] = {"name", "n-name", "n-bind"};
constexpr SV kIsOrBind[] = {"is", "n-is", "n-bind"};

// Each group lists interchangeable spellings. The rows hold spans, not copies, so the arrays they
// point to must have static storage, as these namespace-scope constants do.
constexpr NameGroup kCondGroups[] = {kCond};
constexpr NameGroup kEachGroups[] = {kEach};
constexpr NameGroup kFillAllowed[] = {kName, kData, kFallback};
constexpr NameGroup kFillRequired[] = {kNameOrBind};
constexpr NameGroup kIsRequired[] = {kIsOrBind};

// An empty allowed list means different things depending on the flag: with false, as for n-else,
// it permits no attributes; with true, as for n-slot, it is ignored and no restriction is
// recorded.
constexpr BuiltinAttributeRow kAttributeRows[] = {
    {"n-if", false, kCondGroups, kCondGroups},
    {"n-elif", false, kCondGroups, kCondGroups},
    {"n-else", false, {}, {}},
    {"n-for", false, kEachGroups, kEachGroups},
    {"n-empty", false, {}, {}},
    {"n-raw", false, {}, {}},
    {"n-fill", false, kFillAllowed, kFillRequired},
    {"n-slot", true, {}, {}},
    {"n-component", true, {}, kIsRequired},
    {"n-element", true, {}, kIsRequired},
};

constexpr SV kDefaultSlot[] = {"default"};
constexpr BuiltinSlotRow kSlotRows[] = {
    {"n-component", true, {}, {}},
    {"n-element", false, kDefaultSlot, {}},
};

constexpr SV kFillAttrs[] = {"name", "n-name", "data", "fallback", "n-bind"};
constexpr SV kSlotAttrs[] = {"name",   "n-name", "required", "n-required", "n-bind",
                             "n-if",   "n-elif", "n-else",   "n-for",      "n-empty"};
// The tag rules are not built from these flat lists. kCond and kEach are shared with the attribute
// rows, but a name added for n-fill or n-slot here does not reach those rules.
constexpr StructuralTagAttributeRow kStructuralRows[] = {
    {"n-if", kCond},    {"n-elif", kCond},  {"n-else", {}},        {"n-for", kEach},
    {"n-empty", {}},    {"n-raw", {}},      {"n-fill", kFillAttrs}, {"n-slot", kSlotAttrs},
};

std::vector<std::string> copy_names(NameGroup names) {
  return std::vector<std::string>(names.begin(), names.end());
}

std::vector<std::vector<std::string>> copy_groups(std::span<const NameGroup> groups) {
  std::vector<std::vector<std::string>> out;
  out.reserve(groups.size());
  for (NameGroup g : groups) out.push_back(copy_names(g));
  return out;
}

}  // namespace

std::span<const std::string_view> HTML_VOID_ELEMENTS() { return html::void_element_names(); }
std::span<const std::string_view> RESERVED_TAG_NAMES() { return kReserved; }
std::span<const std::string_view> IF_GROUP_TAGS() { return kIfGroup; }
std::span<const std::string_view> FOR_GROUP_TAGS() { return kForGroup; }
std::span<const std::string_view> NUVIO_DIRECTIVE_NAMES() { return kDirectives; }
std::span<const DirectivePredecessorRow> DIRECTIVE_PREDECESSOR_ROWS() { return kPredecessorRows; }
std::span<const BuiltinAttributeRow> BUILTIN_ATTRIBUTE_ROWS() { return kAttributeRows; }
std::span<const BuiltinSlotRow> BUILTIN_SLOT_ROWS() { return kSlotRows; }
std::span<const StructuralTagAttributeRow> STRUCTURAL_TAG_ATTRIBUTE_ROWS() {
  return kStructuralRows;
}

const NameSet& CONTROL_FLOW_TAG_NAMES() {
  static const NameSet table = [] {
    NameSet set;
    for (SV n : kIfGroup) set.emplace(n);
    for (SV n : kForGroup) set.emplace(n);
    return set;
  }();
  return table;
}

const std::unordered_map<std::string, NameSet, NameHash, std::equal_to<>>& DIRECTIVE_PREDECESSORS() {
  static const auto table = [] {
    std::unordered_map<std::string, NameSet, NameHash, std::equal_to<>> map;
    map.reserve(3);
    for (const DirectivePredecessorRow& row : kPredecessorRows) {
      NameSet set;
      for (SV n : row.predecessors) set.emplace(n);
      // Assignment means a second row for the same directive would replace the first set, not
      // extend it, so all predecessors of a directive belong in one row.
      map[std::string(row.directive)] = std::move(set);
    }
    return map;
  }();
  return table;
}

const std::unordered_map<std::string, TagRules, NameHash, std::equal_to<>>& BUILTIN_TAG_RULES() {
  static const auto table = [] {
    struct Slots {
      // Unset means unrestricted, whereas a set but empty list means no slot is allowed.
      std::optional<std::vector<std::string>> allowed;
      std::vector<std::string> required;
    };
    // The view keys point at the constant rows' literals, so they stay valid throughout the build.
    std::unordered_map<std::string_view, Slots> slots;  // lives only for the build
    for (const BuiltinSlotRow& row : kSlotRows) {
      Slots s;
      if (!row.allowed_any) s.allowed = copy_names(row.allowed_slots);
      s.required = copy_names(row.required_slots);
      slots[row.tag] = std::move(s);
    }
    std::unordered_map<std::string, TagRules, NameHash, std::equal_to<>> map;
    for (const BuiltinAttributeRow& row : kAttributeRows) {
      TagRules rules;
      if (!row.allowed_any) rules.allowed_attrs = copy_groups(row.allowed_attrs);
      rules.required_attrs = copy_groups(row.required_attrs);
      // A tag without a slot row, such as n-if, keeps the slot fields of a default-constructed
      // TagRules. For n-element the join gives unrestricted attributes, one required group of is,
      // n-is or n-bind, and "default" as the sole allowed slot.
      if (auto it = slots.find(row.tag); it != slots.end()) {
        rules.allowed_slots = it->second.allowed;
        rules.required_slots = it->second.required;
      }
      map[std::string(row.tag)] = std::move(rules);
    }
    return map;
  }();
  return table;
}

bool name_set_contains(const NameSet& set, std::string_view name) {
  // The transparent hash and comparison let the view be looked up without building a temporary
  // string.
  return !set.empty() && set.find(name) != set.end();
}

bool is_void_element_name(std::string_view name) { return html::is_void_element(name); }

bool is_void_element(const GrammarPair& pair) { return is_void_element_name(pair.text()); }

}  // namespace nv::tpl

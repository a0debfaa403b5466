// Validation rules for one tag, given by the caller keyed by tag name.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nv::tpl {

struct TagRules {
  // Absent: any attribute.  Otherwise only names in some group; the names of
  // one group are mutually exclusive alternatives.
  std::optional<std::vector<std::vector<std::string>>> allowed_attrs;
  // At least one name of every group must be present.
  std::vector<std::vector<std::string>> required_attrs;
  // Slots that `n-fill` children may target; absent: any.
  std::optional<std::vector<std::string>> allowed_slots;
  std::vector<std::string> required_slots;
  // Statically known data fields per slot, ordered by the keys' UTF-8 bytes.
  // A slot missing from the map has an unknown shape and is not checked.
  std::map<std::string, std::vector<std::string>, std::less<>> slot_data_fields;

  bool operator==(const TagRules&) const = default;
};

// The caller's rules keyed by tag name (ordered by UTF-8 bytes).
using UserTagRules = std::map<std::string, TagRules, std::less<>>;

}  // namespace nv::tpl

// Typed message arguments: the arguments JSON of message resolution, the
// wire types and their value syntax, the paragraph-boundary set, and the
// canonical JSON form of an argument map.  No argument is ever a JSON
// number: integers and decimals travel as exact decimal text.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "json/reader.h"

namespace nv::i18n {

struct TaggedArg {
  std::string type;   // the wire type tag, as given
  std::string value;  // the value text
  bool operator==(const TaggedArg&) const = default;
};

// Argument name (without "$") to its tagged value, in byte order.
using TaggedArgs = std::map<std::string, TaggedArg, std::less<>>;

// Reads the arguments JSON: an object of name to {"type","value"} or
// ["type","value"]; a later member of the same name replaces an earlier
// one.  The error's text() is the reader's description with its position.
Result<TaggedArgs, json::Error> read_tagged_args(std::string_view text);

// {"a":{"type":"int","value":"1"},...}: names in order, no white space.
std::string write_tagged_args_json(const TaggedArgs& args);

// Reads a JSON array of strings (white space around it, nothing after it)
// into a set; a name given twice counts once.
Result<std::set<std::string, std::less<>>, json::Error> read_name_set(std::string_view text);

// The literal and character tests; each scans once and never fails.
bool is_canonical_integer(std::string_view text);
bool is_canonical_decimal(std::string_view text);
std::optional<std::pair<std::string_view, std::string_view>> split_datetime_argument(std::string_view text);
// All ASCII, a "T", and a final "Z" or a "+" / "-" after the first "T".
bool satisfies_datetime_rule(std::string_view text);
// At least 13 bytes, "__NUVIO_SLOT_" first and "__" last.
bool has_slot_marker_shape(std::string_view text);
// U+000A, U+000D, U+001C, U+001D, U+001E, U+0085, U+2029 (not U+2028).
bool is_paragraph_boundary(char32_t c);
bool contains_paragraph_boundary(std::string_view text);

// "{" + the names in order, each in quoted form, separated by ", " + "}".
template <class Set>
std::string write_quoted_name_set(const Set& names);
void append_quoted_name(std::string& out, std::string_view name);

template <class Set>
std::string write_quoted_name_set(const Set& names) {
  std::string out = "{";
  bool first = true;
  for (const auto& n : names) {
    if (!first) out += ", ";
    first = false;
    append_quoted_name(out, n);
  }
  out += '}';
  return out;
}

}  // namespace nv::i18n

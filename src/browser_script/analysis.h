// Analyses of the JavaScript that templates carry for the browser-side
// framework: the free names of one expression or statement list, and the
// facts about the `$component` initializers of a component script.
//
// None of them fails on script content: a text that does not parse, or
// that the scope analysis rejects, gives ok = false and empty lists.
// Offsets are UTF-8 byte offsets into the caller's text, half-open.
// Names taken from string literals may hold lone surrogates; they are
// kept in the generalized UTF-8 form (see js_syntax/ast.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nv::browser {

struct SourceRange {
  uint32_t start = 0;
  uint32_t end = 0;
  bool operator==(const SourceRange&) const = default;
};

struct FreeIdentifier {
  std::string name;
  uint32_t start = 0;
  uint32_t end = 0;
  bool operator==(const FreeIdentifier&) const = default;
};

// ---- browser expressions ------------------------------------------------------

enum class BrowserMode { Expression, Statement };

// "expression" or "statement", compared byte for byte.
std::optional<BrowserMode> browser_mode(std::string_view mode);

struct BrowserAnalysis {
  bool ok = false;
  std::vector<FreeIdentifier> identifiers;  // sorted by start, end, name
};

// Parses `input` inside a generated asynchronous function (so `await`,
// `return` and declarations are local to it) and returns every reference
// to a name that neither the input nor the wrapper declares.  The result
// is ok only when the parsed program is exactly the wrapper function with
// the input inside its body (in expression mode: its one `return` of the
// parenthesized input); an input that closes the wrapper early is refused.
BrowserAnalysis analyze_browser_source(std::string_view input, BrowserMode mode);

// Wrapper texts and lengths.
inline constexpr std::string_view kExpressionPrefix =
    "async function __nuvio_browser_expression__() { return (\n";
inline constexpr std::string_view kExpressionSuffix = "\n); }";
inline constexpr std::string_view kStatementPrefix = "async function __nuvio_browser_expression__() {\n";
inline constexpr std::string_view kStatementSuffix = "\n}";

// ---- component initializers ---------------------------------------------------------

// One property that an initializer assigns on its "scope" member.
struct ScopeWrite {
  std::string name;
  uint32_t name_start = 0;
  uint32_t name_end = 0;
  uint32_t value_start = 0;
  uint32_t value_end = 0;
  bool operator==(const ScopeWrite&) const = default;
};

// One property of the object pattern of an initializer's first parameter.
struct InitializerMember {
  std::string key;
  std::string local;
  uint32_t local_start = 0;
  uint32_t local_end = 0;
  uint32_t symbol = 0;
  bool plain = false;  // no default value
};

struct MemberFact {
  std::string key;
  std::string local;
  uint32_t local_start = 0;
  uint32_t local_end = 0;
  std::vector<SourceRange> references;
  bool operator==(const MemberFact&) const = default;
};

struct ComponentSourceFacts {
  bool ok = false;
  std::vector<FreeIdentifier> free_identifiers;
  std::vector<MemberFact> members;
  std::vector<ScopeWrite> writes;
};

// Free names inside initializers, destructured context members with their
// uses, and direct synchronous writes on the "scope" member.
ComponentSourceFacts collect_component_scope_writes(std::string_view script);

struct MemberAccess {
  std::string key;
  std::string property;
  uint32_t object_start = 0;
  uint32_t object_end = 0;
  uint32_t property_start = 0;
  uint32_t property_end = 0;
  bool operator==(const MemberAccess&) const = default;
};

struct MemberProof {
  bool ok = false;
  std::vector<MemberAccess> accesses;
};

// Property accesses on the context members ("data", "scope", "state",
// "props") that an initializer destructures plainly and never reassigns.
// A script that calls eval directly proves no member.
MemberProof analyze_component_members(std::string_view script);

}  // namespace nv::browser

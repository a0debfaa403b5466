// The FTL parser: a full parse of a Fluent resource with comments, every
// text of the tree a `SourceSlice` of one shared copy of the source (held
// by the `Resource`; whoever takes entries out of it keeps a share of
// `Resource::source`), with absolute byte offsets.  Entries that fail to parse become Junk up to the
// next line that starts with a letter, "-" or "#" (searched from the line on
// which the failure was detected), and every failure is
// reported as one `ParseError` with its kind and byte range.
//
// The grammar follows Fluent Syntax 1.0 with the departures that the
// resolvers of the field make and that catalogs in the wild rely on:
// `\{` is an escape in string literals and a tab is text.  As in Fluent,
// call arguments are separated by commas (one may follow the last), an
// error inside an attribute fails its entry as it would in a value, and a
// carriage return that is not part of a CRLF is text: inside a line and
// after a line's indent; a line that starts with one is not indented and
// ends the pattern.  A pattern's trailing spaces, line feeds and carriage returns
// are trimmed, across as many of its last texts as they span (a value
// that trims away entirely is a pattern without elements).
//
// Placeables, select expressions and call argument lists together nest at
// most `max_nesting` levels; the next one is an error of kind
// `NestedTooDeeply` at its opening byte.  This bounds every recursion of
// the parser and of every later walk over the tree.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fluent/ast.h"

namespace nv::fluent {

// Nesting limit of authored catalogs.  Nested calls `F(G(...), a: 1)` take
// between three and four JSON levels per nesting level in a link unit; 29
// levels in a message attribute fit the JSON reader's 127 levels with room
// to spare.
inline constexpr uint32_t kAuthoredNestingLimit = 29;
// Nesting limit of generated bundle texts: lowering wraps inline
// expressions in calls (`NUVIO_TEXT($x)`) and selectors in
// `NUVIO_PLURAL(...)`, at most one further level for each authored one.
inline constexpr uint32_t kBundleNestingLimit = 2 * kAuthoredNestingLimit + 4;

// The 21 kinds of syntax error, numbered from 1 in this order, and the
// nesting limit of our own.
enum class ParseErrorKind : uint8_t {
  ExpectedToken = 1,
  ExpectedCharRange,
  ExpectedMessageField,
  ExpectedTermField,
  ForbiddenCallee,
  MissingDefaultVariant,
  MissingValue,
  MultipleDefaultVariants,
  MessageReferenceAsSelector,
  TermReferenceAsSelector,
  MessageAttributeAsSelector,
  TermAttributeAsPlaceable,
  UnterminatedStringLiteral,
  PositionalArgumentFollowsNamed,
  DuplicatedNamedArgument,
  UnknownEscapeSequence,
  InvalidUnicodeEscapeSequence,
  UnbalancedClosingBrace,
  ExpectedInlineExpression,
  ExpectedSimpleExpressionAsSelector,
  ExpectedLiteral,
  NestedTooDeeply,
};

struct ParseError {
  ParseErrorKind kind;
  uint64_t start = 0;  // byte range at which the error was detected
  uint64_t end = 0;
  uint64_t junk_start = 0;  // the text skipped as Junk
  uint64_t junk_end = 0;
  std::string arg;  // the character or text that the message inserts
};

// The message of an error: the fixed text of its kind with its value.
std::string parse_error_message(const ParseError& e);
// One error as an element of an error list: "start..end (entry j..k): message".
std::string describe_parse_error(const ParseError& e);

enum class CommentLevel : uint8_t { Comment = 1, Group = 2, Resource = 3 };

struct StandaloneComment {
  CommentLevel level;
  Comment comment;
};
struct Junk {
  SourceSlice content;
};

using Entry = std::variant<Message, Term, StandaloneComment, Junk>;

struct Resource {
  std::shared_ptr<const std::string> source;  // the text every slice of `body` views
  std::vector<Entry> body;
};

struct ParseResult {
  Resource resource;
  std::vector<ParseError> errors;  // in source order; empty on success
};

struct ParseOptions {
  uint32_t max_nesting = kAuthoredNestingLimit;
};

// Parses `source` (shared by every slice of the tree, base 0).
ParseResult parse_resource(std::shared_ptr<const std::string> source, ParseOptions options = {});
inline ParseResult parse_resource(std::string_view source, ParseOptions options = {}) {
  return parse_resource(std::make_shared<const std::string>(source), options);
}

// The bytes `from` to `to` of `s` (relative to its start), over its text:
// absolute offsets `s.start + from` to `s.start + to`, the same base.
inline SourceSlice sub_slice(const SourceSlice& s, uint64_t from, uint64_t to) {
  return SourceSlice::slice(s.text, s.start + from, s.start + to, s.base);
}

// Decodes the raw text of a string literal: `\\`, `\"` and `\{` give the
// character, `\uXXXX` and `\UXXXXXX` the code point, or U+FFFD when the
// value is a surrogate or beyond U+10FFFF.  The parser has checked the
// escapes; anything else is kept as written.
std::string unescape_string_literal(std::string_view raw);

}  // namespace nv::fluent

// The per-parse context that every builder of the parser receives, and the
// services around it: root tokens and error placement, and the claiming of
// foreign spans.  Internal to the parser (the compiler and the formatter use
// parser.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "base/utf8.h"
#include "template_parser/ast.h"
#include "template_parser/grammar.h"
#include "template_parser/lang.h"
#include "template_parser/names.h"
#include "template_parser/parse_error.h"
#include "template_parser/parse_options.h"
#include "template_parser/positions.h"
#include "template_parser/tag_rules.h"

namespace nv::tpl {

// Line and column of any offset of one text in constant time: the position
// at the first character boundary of every 128-byte block is kept, and a
// query walks from the nearest known position before it (a block mark, or
// the previous query, since tokens are mostly asked for in source order).
// Walking from the text's start for each token would make a parse quadratic.
class RootIndex {
 public:
  explicit RootIndex(std::string_view text);
  LineCol at(size_t offset) {
    // Tokens often start where the previous one did (a tag and its element,
    // an attribute and its key), or a few bytes after it (a tag's name).
    if (offset == last_.pos) return last_.lc;
    if (offset > last_.pos && offset - last_.pos <= kShortStep && offset <= text_.size()) {
      LineCol lc = last_.lc;
      for (size_t i = last_.pos; i < offset; ++i) {
        const unsigned char c = static_cast<unsigned char>(text_[i]);
        if (c == '\n') {
          ++lc.line;
          lc.column = 1;
        } else if ((c & 0xC0) != 0x80) {
          ++lc.column;
        }
      }
      // Only character boundaries may start a later walk.
      if (offset == text_.size() || (static_cast<unsigned char>(text_[offset]) & 0xC0) != 0x80)
        last_ = Mark{offset, lc};
      return lc;
    }
    return walk_to(offset);
  }

 private:
  LineCol walk_to(size_t offset);
  static constexpr size_t kStride = 128;
  static constexpr size_t kShortStep = 8;
  struct Mark {
    size_t pos;
    LineCol lc;
  };
  std::string_view text_;
  std::vector<Mark> marks_;
  Mark last_{0, LineCol{}};
};

// The nearest "<" or ">" before an offset of the root.  Foreign parts are
// placed in increasing order, so each query scans back only to the previous
// one (a query for an earlier offset scans from the start again).
class AngleLookup {
 public:
  explicit AngleLookup(std::string_view root) : root_(root) {}
  size_t before(size_t pos);  // npos when there is none

 private:
  std::string_view root_;
  bool have_ = false;
  size_t last_pos_ = 0;
  size_t last_result_ = std::string_view::npos;
};

// The stores of the template being built: every summary list of its tree
// (used variables, comments, slots) is a stretch of one of them (see
// tree_list.h).  Each build of a template, nested ones included, has its own.
struct BuildLists {
  explicit BuildLists(std::shared_ptr<const std::string> text_owner);
  std::shared_ptr<ListStore<Token>> uses;
  std::shared_ptr<ListStore<Comment>> comments;
  std::shared_ptr<ListStore<StaticNamedSlot>> slots;

  // Appends a used variable; its reach is 0 (every level above may hold it).
  // (Texts that refer to the source stay references: the stores keep it.)
  void push_use(const Token& t) {
    uses->items.push_back(copy_keeping_borrows(t));
    if (!uses->reach.empty()) uses->reach.push_back(0);
  }
};

// What a parse and all its nested parses share.  Owned by the entry that
// starts the parse; nothing of it outlives that call.
struct ParseState {
  ParseState(std::string_view root_text, const ExpressionLanguage& lang, const UserTagRules& rules)
      : text_owner(std::make_shared<const std::string>(root_text)),
        root(*text_owner),
        index(root),
        language(lang),
        user_rules(rules),
        angles(root) {}

  // The parse's own copy of the root source: the tokens cut from the root
  // refer to it, and the finished tree keeps it (`Template::text_owner`).
  std::shared_ptr<const std::string> text_owner;
  std::string_view root;  // the root source (the text of text_owner)
  RootIndex index;
  const ExpressionLanguage& language;
  const UserTagRules& user_rules;
  std::vector<ForeignSpan> foreign_spans;  // ordered, disjoint, checked
  std::vector<bool> claimed;               // per span of foreign_spans
  NestedVariables nested_variables;
  AngleLookup angles;  // the tag-name guard of text placement
  // Set once some node introduces variables: until then the scope check has
  // nothing to look at.
  bool has_bindings = false;
  // The bodies (by their element storage, which stays put once a body is
  // complete) below which some node binds variables; the scope check enters
  // no other body.
  std::unordered_set<const void*> binding_bodies;
  // The provider's answers for the expression texts met so far.  Providers
  // are pure functions of the text, and templates repeat expressions, so a
  // text is handed to the provider once per parse.
  std::unordered_map<std::string, Result<ParsedExpression, std::string>, NameHash, std::equal_to<>>
      expressions;
  // The stores of the innermost build in progress; a builder called on its
  // own (outside any build) gets `spare_lists`.
  BuildLists* lists = nullptr;
  std::optional<BuildLists> spare_lists;
};

// A parse's view of the shared state: where the text it reads lies in the
// root.  Nested parses of attribute values use a copy with another offset.
struct ParserContext {
  ParseState* state = nullptr;
  uint64_t source_offset = 0;

  std::string_view root() const { return state->root; }
  const std::vector<ForeignSpan>& foreign_spans() const { return state->foreign_spans; }
  const ExpressionLanguage& language() const { return state->language; }
  const UserTagRules& user_rules() const { return state->user_rules; }

  ParserContext at_offset(uint64_t offset) const { return ParserContext{state, offset}; }
  // The stores of the build in progress.
  BuildLists& lists() const;

  // The token of root[start, end), or the value error "Invalid UTF-8 token
  // range in root template: {}..{}".
  Result<Token, ParseError> root_token(uint64_t start, uint64_t end) const;
  // The token of a pair in root coordinates (moved by source_offset, text
  // from the root, never the masked input).  An invalid root range breaks
  // the parser's invariant: InvariantViolation.
  Token pair_token(const GrammarPair& pair) const;
  // A syntax error with `message` over the root range, or a value error when
  // the range is not valid in the root.
  ParseError error_at(uint64_t start, uint64_t end, std::string message) const;
  ParseError error_at_token(const Token& t, std::string message) const {
    return error_at(t.start_index, t.end_index, std::move(message));
  }
  // The same at a pair's range moved by source_offset (sums saturate).
  ParseError error_at_pair(const GrammarPair& pair, std::string message) const;
};

// The first span (in order) whose end_byte is above `pos`.
size_t first_span_ending_after(const std::vector<ForeignSpan>& spans, uint64_t pos);
// True when some span has end_byte > start and start_byte < end.
bool intersects_foreign_span(const std::vector<ForeignSpan>& spans, uint64_t start, uint64_t end);

// The unclaimed spans wholly inside root[a, b), claimed now, as parts in span
// order; a span that crosses the range's start or end fails.
Result<std::vector<ForeignSourcePart>, ParseError> claim_foreign_spans(const ParserContext& ctx,
                                                                       uint64_t a, uint64_t b);

// The parts of the spans that lie between the attributes of a start tag.
Result<std::vector<ForeignSourcePart>, ParseError> collect_start_tag_foreign_parts(
    const ParserContext& ctx, uint64_t tag_start, uint64_t tag_end, const Token& name,
    const std::vector<HtmlAttr>& attrs, bool self_closing);

// Appends a text token to `elements`: as one text element, or cut around the
// foreign spans that lie inside it.
Result<Unit, ParseError> split_text_at_foreign_parts(const ParserContext& ctx,
                                                     std::vector<TemplateElement>& elements,
                                                     Token text);

// "..." with double quotes, backslashes and control characters escaped.
std::string quoted_provider(std::string_view provider);

}  // namespace nv::tpl

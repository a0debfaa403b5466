// The builders and checks of the parser, shared by its source files and the
// native tests.  Every builder takes the parser context and grammar pairs and
// returns its result or the first failure; none keeps state between calls.
#pragma once

#include "base/ascii.h"
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "template_parser/ast.h"
#include "template_parser/grammar.h"
#include "template_parser/parse_error.h"
#include "template_parser/parser.h"
#include "template_parser/parser_context.h"

namespace nv::tpl {

// ---- results of the tag builders ----
struct StartTagParts {
  HtmlStartTag start_tag;
  std::vector<Token> introduced_variables;
  std::vector<StaticNamedSlot> slots;
};

struct SelfClosingElement {
  HtmlStartTag start_tag;
  std::vector<Token> used_variables;
  std::vector<Token> introduced_variables;
  std::vector<Comment> comments;
  bool contains_fills = false;
  std::vector<StaticNamedSlot> slots;
};

using ParsedTag = std::variant<StartTagParts, HtmlEndTag, SelfClosingElement>;

struct AttributeList {
  std::vector<HtmlAttr> attrs;
  std::vector<StaticNamedSlot> slots;
};

// Where the items of a template being built begin in the build's stores
// (see tree_list.h), the template's level (the root 0, a node's body two more
// than the template the node stands in), and how many used variables its
// list holds so far.
struct ListMarks {
  uint32_t level = 0;
  size_t uses_lo = 0;
  size_t uses_count = 0;
  size_t comments_lo = 0;
  size_t slots_lo = 0;
};

struct TextContainerParts {
  Node node;
  std::vector<StaticNamedSlot> slots;
  ListMarks body;
};

// A template being built: its elements, where its lists begin, and whether
// one of its elements is an `n-fill` node (the grouping check asks at every
// node).
struct Level {
  Template tpl;
  ListMarks marks;
  bool has_fill = false;
  // Some node of the level's subtree introduces variables or has an
  // attribute that defines some (the scope check looks only there).
  bool has_bindings = false;
};

// One open element of the driver: its start tag and its body so far.
struct Frame {
  StartTagParts parts;
  Level body;
};

// ---- the driver (parser.cpp) ----
Result<Template, ParseError> parse_template_elements(std::string_view text,
                                                     const ParserContext& ctx);
// The driver proper, over the pairs of a grammar run from `template`.
Result<Template, ParseError> build_template_from_pairs(const GrammarParse& parse,
                                                       const ParserContext& ctx);
// An attribute value as a template of its own, positioned in the root.
Result<Template, ParseError> parse_nested_template(const Token& value, const ParserContext& ctx);

// A list of pairs that keeps its first few entries inline: the pairs of one
// tag or expression fit, so splitting them allocates nothing; the root's
// long list moves to the heap.
class PairList {
 public:
  PairList() = default;
  PairList(const PairList& o) { append(o.data(), o.size()); }
  PairList(PairList&& o) noexcept {
    if (o.heap_.empty()) {
      append(o.data(), o.size());
    } else {
      heap_ = std::move(o.heap_);
      size_ = heap_.size();
    }
    o.clear();
  }
  PairList& operator=(PairList o) noexcept {
    heap_ = std::move(o.heap_);
    size_ = 0;
    if (heap_.empty()) {
      append(o.inline_, o.size_);
    } else {
      size_ = heap_.size();
    }
    return *this;
  }

  void push_back(const GrammarPair& p) {
    if (!heap_.empty() || size_ == kInline) {
      if (heap_.empty()) heap_.assign(inline_, inline_ + size_);
      heap_.push_back(p);
    } else {
      inline_[size_] = p;
    }
    ++size_;
  }
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  const GrammarPair* data() const { return heap_.empty() ? inline_ : heap_.data(); }
  const GrammarPair* begin() const { return data(); }
  const GrammarPair* end() const { return data() + size_; }
  const GrammarPair& front() const { return data()[0]; }
  const GrammarPair& operator[](size_t i) const { return data()[i]; }
  operator std::span<const GrammarPair>() const { return {data(), size_}; }

 private:
  static constexpr size_t kInline = 8;
  void append(const GrammarPair* p, size_t n) {
    for (size_t i = 0; i < n; ++i) push_back(p[i]);
  }
  void clear() {
    heap_.clear();
    size_ = 0;
  }
  GrammarPair inline_[kInline];
  std::vector<GrammarPair> heap_;  // all entries, once there are more than kInline
  size_t size_ = 0;
};

// ---- comments (comments.cpp) ----
struct SplitPairs {
  PairList others;
  std::vector<Comment> comments;
};
Result<SplitPairs, ParseError> split_comments(const ParserContext& ctx, PairRange pairs);
// The same into `out` (fresh), which the builders keep on their stack.
Result<Unit, ParseError> split_comments_into(const ParserContext& ctx, PairRange pairs,
                                             SplitPairs& out);
Result<Comment, ParseError> build_spacing_comment(const ParserContext& ctx, const GrammarPair& pair);
Comment build_template_comment(const ParserContext& ctx, const GrammarPair& pair);
struct HtmlCommentParts {
  Token token;
  Comment comment;
};
Result<HtmlCommentParts, ParseError> build_html_comment(const ParserContext& ctx,
                                                        const GrammarPair& pair);

// ---- expressions (expressions.cpp) ----
struct EmbeddedExpression {
  std::vector<Token> used_variables;
  std::vector<Comment> comments;
};
struct GrammarSpan {
  uint64_t start = 0;
  uint64_t end = 0;
};
Result<EmbeddedExpression, ParseError> check_embedded_expression(const Token& piece,
                                                                 std::optional<GrammarSpan> span,
                                                                 const ParserContext& ctx);
// An element's `n-for` value, which must read as an expression too.  The
// host evaluates it as a loop clause, whose nesting check_for_each_attribute
// checks where the host's comprehension puts it; read as an expression,
// its rewritten text is never run, so its nesting is not measured here.
Result<EmbeddedExpression, ParseError> check_loop_attribute_expression(const Token& piece,
                                                                       const ParserContext& ctx);
Result<LoopVariables, ParseError> check_for_each_attribute(const Token& piece,
                                                           const ParserContext& ctx);
Result<Unit, ParseError> check_python_expression(const Token& piece, const ParserContext& ctx);
// Moves a token found in `piece`'s text into the root source: its offsets
// grow by the piece's start, and it takes the root's line and column there.
void move_into_root(Token& t, const Token& piece, const ParserContext& ctx);
Result<Expr, ParseError> build_template_expression(const ParserContext& ctx,
                                                   const GrammarPair& pair);

// ---- bodies (bodies.cpp) ----
Result<TemplateElement, ParseError> build_raw_element(const ParserContext& ctx,
                                                      const GrammarPair& pair);
// (`level`: that of the template the container stands in.)
Result<TextContainerParts, ParseError> build_text_container(const ParserContext& ctx,
                                                            const GrammarPair& pair,
                                                            uint32_t level = 0);

// ---- tags and attributes (tags.cpp, attributes.cpp) ----
Result<ParsedTag, ParseError> build_html_tag(const ParserContext& ctx, const GrammarPair& pair);
Result<StartTagParts, ParseError> build_start_tag(const ParserContext& ctx,
                                                  const GrammarPair& pair);
Result<HtmlEndTag, ParseError> build_end_tag(const ParserContext& ctx, const GrammarPair& pair);
// The same builders writing into records in place (all fresh), so the
// driver builds a tag where the finished node keeps it rather than moving
// it there.  A self-closing tag's own comments, then its attributes', go to
// `element_comments` (ignored for a start tag).
Result<Unit, ParseError> build_start_like_into(const ParserContext& ctx, const GrammarPair& pair,
                                               bool self_closing, HtmlStartTag& tag,
                                               std::vector<Token>& introduced_variables,
                                               std::vector<StaticNamedSlot>& slots,
                                               std::vector<Comment>* element_comments);
Result<Unit, ParseError> build_end_tag_into(const ParserContext& ctx, const GrammarPair& pair,
                                            HtmlEndTag& end);
Result<AttributeList, ParseError> build_attribute_list(const ParserContext& ctx,
                                                       std::span<const GrammarPair> pairs);
Result<std::vector<Token>, ParseError> apply_tag_attribute_rules(std::string_view tag_name,
                                                                 uint64_t tag_start,
                                                                 uint64_t tag_end,
                                                                 std::vector<HtmlAttr>& attrs,
                                                                 const ParserContext& ctx);
bool looks_like_markup(std::string_view text);

// ---- structural tags, directives, components (checks.cpp) ----
// Checks a finished node and appends it, with its slots, comments and used
// variables, to the level it joins (the innermost open frame's body, or the
// root).  On failure nothing has been appended.
// `body_has_bindings`: the body level's flag of the same name; `body`: where
// the lists of a node's body began (null for a node without one);
// `slots_placed`: the start tag's slots were placed when it opened its body
// (`place_node_slots`), so `pending_slots` is empty.
Result<Unit, ParseError> build_tag_node(Indirect<Node>&& node,
                                        std::vector<StaticNamedSlot> pending_slots,
                                        std::vector<Frame>& frames, Level& root,
                                        const ParserContext& ctx, bool body_has_bindings = false,
                                        const ListMarks* body = nullptr, bool slots_placed = false);
inline Result<Unit, ParseError> build_tag_node(Node&& node, std::vector<StaticNamedSlot> pending_slots,
                                               std::vector<Frame>& frames, Level& root,
                                               const ParserContext& ctx,
                                               bool body_has_bindings = false,
                                               const ListMarks* body = nullptr) {
  return build_tag_node(Indirect<Node>(std::move(node)), std::move(pending_slots), frames, root, ctx,
                        body_has_bindings, body);
}
// The slots that a start tag adds to the template it stands in, placed in
// the build's store: its own (an `n-slot` with a static name), then
// `pending` (those of its attributes' templates).  A node with a body places
// them when its start tag opens the body, ahead of the body's slots.
void place_node_slots(const ParserContext& ctx, const HtmlStartTag& tag,
                      std::vector<StaticNamedSlot>&& pending);
// Records on the level (and the parse) whether the node, or something below
// it, binds variables, for the scope check.
void note_bindings(const Node& node, bool body_has_bindings, Level& level,
                   const ParserContext& ctx);
// The three checks that raw blocks also pass, in their order.
Result<Unit, ParseError> check_client_props_directives(const HtmlStartTag& tag,
                                                       const ParserContext& ctx);
Result<Unit, ParseError> check_tag_rule_attributes(const HtmlStartTag& tag,
                                                   const ParserContext& ctx);
Result<Unit, ParseError> check_meta_attribute_placement(const HtmlStartTag& tag,
                                                        const ParserContext& ctx);
Result<Unit, ParseError> check_tag_name_case(const Token& name, bool end_tag,
                                             const ParserContext& ctx);

// The applicable rules: built-in first, then the user map by the name with
// ASCII letters folded to lower case.
const TagRules* resolve_tag_rules(std::string_view tag_name, const UserTagRules& user_rules);
std::vector<std::string_view> attribute_names_for_rules(const HtmlStartTag& tag);

bool is_structural_tag_name(std::string_view name);
bool is_control_flow_tag_name(std::string_view name);
bool is_element_tag_name(std::string_view name);
bool is_component_tag_name(std::string_view name);
bool is_fill_or_control_flow_tag(std::string_view name);
bool is_client_directive_key(std::string_view key);

struct FillRef {
  const Node* node;
  bool in_loop;
  bool in_control_flow;
  bool under_foreign_control;
};
std::vector<FillRef> collect_fill_nodes(const std::vector<TemplateElement>& elements);

// ---- the lists of a build (scopes.cpp) ----
// Marks for a template whose items begin now, at `level`.
ListMarks open_lists(const ParserContext& ctx, uint32_t level);
// Sets the three lists of `t` to the stretches of the stores since `marks`.
void close_lists(const ParserContext& ctx, const ListMarks& marks, Template& t);
void append_comment(const ParserContext& ctx, const Comment& c);
void append_comments(const ParserContext& ctx, const std::vector<Comment>& cs);
// The used variables of an item of the template of `marks` (an expression).
void append_uses(const ParserContext& ctx, ListMarks& marks, const std::vector<Token>& uses);
// A node's comments: its body's (from `body_comments_lo` in the store on),
// then its end tag's, its attributes', its start tag's, appended now.
void place_node_comments(const ParserContext& ctx, NodeWithBody& node, size_t body_comments_lo);
// The used variables of a node, set as the node joins the template of
// `parent`: its body's (`body`, null when it has none) less the names that
// the node introduces, then its attributes' (less those names, for the
// attributes that a node's own loop repeats), counted into `parent`.
void place_node_uses(const ParserContext& ctx, Node& node, const ListMarks* body, ListMarks& parent);

// ---- scopes (scopes.cpp) ----
std::vector<Token> remove_introduced_names(std::vector<Token> tokens,
                                           const std::vector<Token>& names);
// (The node's comments are placed apart: `place_node_comments`.)
NodeWithBody assemble_node_with_body(HtmlStartTag start, HtmlEndTag end, Template body,
                                     std::vector<Token> introduced);
// The same into `node`, fresh but for its end tag, which is in place.
void assemble_node_with_body_into(NodeWithBody& node, HtmlStartTag&& start, Template&& body,
                                  std::vector<Token>&& introduced);
// The used variables of a node (and of its body, when it has one) from its
// attributes and its body's elements, whose nodes must be finished already,
// each computed as a list of its own.  The parser places them in its stores
// instead (`place_node_uses`); this is the plain computation that the tests
// check it against.
void finish_node_used_variables(Node& node);
// A template's used variables from its (finished) elements, in order.
const TokenList& collect_level_used_variables(Template& t);
// Both over a whole tree, bottom-up: what the parser's placing gives.
const TokenList& recompute_used_variables(Template& t);
Result<Unit, ParseError> check_variable_shadowing(const Template& t, const ParserContext& ctx);

// ---- text ----
// Nothing but Unicode White_Space characters (or nothing at all).
bool is_blank(std::string_view text);
// The text without leading and trailing Unicode White_Space; `lead` receives
// the byte length of the leading run.
std::string_view trim_white_space(std::string_view text, size_t* lead = nullptr);
// Equal lengths and equal bytes once ASCII A-Z are folded to a-z.

}  // namespace nv::tpl

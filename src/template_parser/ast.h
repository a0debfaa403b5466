// The template syntax tree: plain native records built by the parser and read
// by the compiler and the formatter.
//
// Every record owns what it holds by value: copying copies deeply, `==`
// compares field by field in declaration order, and destroying releases
// everything.  Trees nest through `Template` (a node with a body holds its
// body as a `Template`), and `Template`'s copy, comparison and destruction
// work with heap stacks instead of recursion, so a tree of any depth can be
// copied, compared and destroyed on a small native stack.
//
// The records check nothing.  A tree built from Python holds whatever the
// caller gave: offsets need not match any text, `start_index` may exceed
// `end_index`, optional fields may be set in combinations the parser never
// produces.  Every consumer must treat offsets and optional fields as
// untrusted input (bounds-checked, never a crash).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/utf8.h"

namespace nv::tpl {

// One stretch of template source and its position: byte offsets into the
// root source (half-open), and the 1-based line and column (in scalar values)
// of its first character.
struct Token {
  std::string content;
  uint64_t start_index = 0;
  uint64_t end_index = 0;
  LineCol line_col;

  bool operator==(const Token&) const = default;
};

// `{# ... #}` or `<!-- ... -->`: `token` spans the delimiters, `value` the text.
struct Comment {
  Token token;
  Token value;
  bool operator==(const Comment&) const = default;
};

// `{{ ... }}`: `token` spans the delimiters, `value` the expression text.
struct Expr {
  Token token;
  Token value;
  std::vector<Token> used_variables;
  std::vector<Comment> comments;
  bool operator==(const Expr&) const = default;
};

struct Text {
  Token token;
  bool operator==(const Text&) const = default;
};

// A stretch of source claimed by an outside template provider.
struct ForeignSourcePart {
  Token token;
  std::string provider;
  uint64_t ordinal = 0;
  bool may_control_body = false;
  bool operator==(const ForeignSourcePart&) const = default;
};

enum class HtmlAttrKind : uint8_t { Static = 0, Expression = 1, Template = 2, Meta = 3 };

// Variant name ("Static", ...), or null for a value outside the enumeration.
const char* html_attr_kind_name(HtmlAttrKind kind);

struct FillDataField {
  Token source;
  Token target;
  bool operator==(const FillDataField&) const = default;
};

// The binding of an `<n-fill>` `data` attribute.
struct FillDataPattern {
  Token token;
  std::optional<Token> whole;
  std::vector<FillDataField> fields;
  std::optional<Token> rest;
  bool operator==(const FillDataPattern&) const = default;
};

struct HtmlAttr {
  Token token;
  Token key;
  std::optional<Token> value;        // with quotes
  std::optional<Token> inner_value;  // without quotes
  std::optional<char32_t> quote_char;
  HtmlAttrKind kind = HtmlAttrKind::Static;
  std::vector<Comment> comments;
  std::vector<Token> used_variables;
  std::optional<FillDataPattern> fill_data_pattern;
  std::vector<ForeignSourcePart> foreign_parts;
  bool operator==(const HtmlAttr&) const = default;
};

struct HtmlStartTag {
  Token token;
  Token name;
  std::vector<HtmlAttr> attrs;
  bool is_self_closing = false;
  std::vector<Comment> comments;
  std::vector<ForeignSourcePart> foreign_parts;
  bool operator==(const HtmlStartTag&) const = default;
};

struct HtmlEndTag {
  Token token;
  Token name;
  std::vector<Comment> comments;
  bool operator==(const HtmlEndTag&) const = default;
};

// A slot with a name fixed in the text; `required` absent means "cannot be
// told from the text".
struct StaticNamedSlot {
  Token token;
  std::optional<bool> required;
  bool operator==(const StaticNamedSlot&) const = default;
};

struct TemplateElement;

// The root of a tree, and the body of every node with a body.
struct Template {
  std::vector<TemplateElement> elements;
  std::vector<Comment> comments;
  std::vector<Token> used_variables;
  std::vector<StaticNamedSlot> slots;

  Template();
  Template(const Template& other);             // deep, iterative
  Template(Template&& other) noexcept;
  Template& operator=(const Template& other);  // deep, iterative
  Template& operator=(Template&& other) noexcept;
  ~Template();                                 // iterative

  friend bool operator==(const Template& a, const Template& b);  // iterative
};

struct NodeWithBody {
  HtmlStartTag start_tag;
  HtmlEndTag end_tag;
  Template body;
  std::vector<Token> used_variables;
  std::vector<Token> introduced_variables;
  std::vector<Comment> comments;
  bool contains_fills = false;
  bool operator==(const NodeWithBody&) const = default;
};

struct NodeSelfClosing {
  HtmlStartTag start_tag;
  std::vector<Token> used_variables;
  std::vector<Token> introduced_variables;
  std::vector<Comment> comments;
  bool contains_fills = false;
  bool operator==(const NodeSelfClosing&) const = default;
};

// A tag with what belongs to it: variant 0 with a body, 1 self-closing.
struct Node {
  std::variant<NodeWithBody, NodeSelfClosing> v;

  Node() = default;
  // (A reference each way: a node moves into place once, not twice.)
  Node(NodeWithBody&& n) : v(std::move(n)) {}
  Node(const NodeWithBody& n) : v(n) {}
  Node(NodeSelfClosing&& n) : v(std::move(n)) {}
  Node(const NodeSelfClosing& n) : v(n) {}

  const HtmlStartTag& start_tag() const {
    if (auto* wb = std::get_if<NodeWithBody>(&v)) return wb->start_tag;
    return std::get<NodeSelfClosing>(v).start_tag;
  }
  // The tag name as written: the start tag's name token's content.
  const std::string& name() const { return start_tag().name.content; }
  const NodeWithBody* with_body() const { return std::get_if<NodeWithBody>(&v); }
  const NodeSelfClosing* self_closing() const { return std::get_if<NodeSelfClosing>(&v); }

  bool operator==(const Node&) const = default;
};

// One item of a template body: variants, in order, Node, Expr, Text, Foreign.
struct TemplateElement {
  std::variant<Node, Expr, Text, ForeignSourcePart> v;

  enum class Kind : uint8_t { Node = 0, Expr = 1, Text = 2, Foreign = 3 };

  TemplateElement() = default;
  TemplateElement(Node&& n) : v(std::move(n)) {}
  TemplateElement(const Node& n) : v(n) {}
  TemplateElement(Expr&& e) : v(std::move(e)) {}
  TemplateElement(const Expr& e) : v(e) {}
  TemplateElement(Text&& t) : v(std::move(t)) {}
  TemplateElement(const Text& t) : v(t) {}
  TemplateElement(ForeignSourcePart&& p) : v(std::move(p)) {}
  TemplateElement(const ForeignSourcePart& p) : v(p) {}

  Kind kind() const { return static_cast<Kind>(v.index()); }
  const Node* node() const { return std::get_if<Node>(&v); }
  const Expr* expr() const { return std::get_if<Expr>(&v); }
  const Text* text() const { return std::get_if<Text>(&v); }
  const ForeignSourcePart* foreign() const { return std::get_if<ForeignSourcePart>(&v); }

  bool operator==(const TemplateElement&) const = default;
};

inline Template::Template(Template&& other) noexcept = default;
inline Template& Template::operator=(Template&& other) noexcept = default;

}  // namespace nv::tpl

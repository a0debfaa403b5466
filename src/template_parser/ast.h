// The template syntax tree: plain native records built by the parser and read
// by the compiler and the formatter.
//
// Every record owns what it holds by value: copying copies deeply, `==`
// compares field by field in declaration order, and destroying releases
// everything.  (Two exceptions, for speed and memory: the token texts of a
// parsed tree refer to the parse's copy of its source, which the root keeps
// alive, see `TokenText`, and a copy of any part holds its own texts; the
// summary lists of templates and nodes of a parsed tree are stretches of
// stores that the parse filled once and that copies share, see
// tree_list.h.  Both are invisible to readers: values read the same.)  Trees nest through `Template` (a node with a body holds its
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

#include <compare>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string_view>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/utf8.h"
#include "template_parser/tree_list.h"

namespace nv::tpl {

// An optional value held on the heap: one pointer wide when absent, for a
// field that few records set.  Reads like `std::optional` (test, `*`, `->`,
// assignment of a value, an optional or `std::nullopt`).
template <class T>
class HeapOptional {
 public:
  HeapOptional() = default;
  HeapOptional(std::nullopt_t) {}
  HeapOptional(const T& v) : p_(new T(v)) {}
  HeapOptional(T&& v) : p_(new T(std::move(v))) {}
  // A value made in place on the heap from `args`.
  template <class... A>
  explicit HeapOptional(std::in_place_t, A&&... args) : p_(new T(std::forward<A>(args)...)) {}
  HeapOptional(const std::optional<T>& v) : p_(v ? new T(*v) : nullptr) {}
  HeapOptional(std::optional<T>&& v) : p_(v ? new T(std::move(*v)) : nullptr) {}
  HeapOptional(const HeapOptional& o) : p_(o.p_ ? new T(*o.p_) : nullptr) {}
  HeapOptional(HeapOptional&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  HeapOptional& operator=(const HeapOptional& o) {
    if (this != &o) {
      HeapOptional copy(o);
      std::swap(p_, copy.p_);
    }
    return *this;
  }
  HeapOptional& operator=(HeapOptional&& o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~HeapOptional() { delete p_; }

  bool has_value() const { return p_ != nullptr; }
  T* get() { return p_; }
  const T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_; }
  const T* operator->() const { return p_; }
  void reset() {
    delete p_;
    p_ = nullptr;
  }

  friend bool operator==(const HeapOptional& a, const HeapOptional& b) {
    if (!a.p_ || !b.p_) return a.p_ == b.p_;
    return *a.p_ == *b.p_;
  }

 private:
  T* p_ = nullptr;
};

// A value held on the heap behind one pointer, with the value's own copy,
// move and comparison: the way a large, less common record sits in a slot
// sized for a small, common one.  It always holds a value, except after it
// was moved from (then it may only be destroyed or assigned to).
template <class T>
class Indirect : private HeapOptional<T> {
  using Box = HeapOptional<T>;

 public:
  Indirect() : Box(std::in_place) {}
  Indirect(const T& v) : Box(v) {}
  Indirect(T&& v) : Box(std::move(v)) {}
  template <class... A>
  explicit Indirect(std::in_place_t, A&&... args) : Box(std::in_place, std::forward<A>(args)...) {}

  using Box::get;
  using Box::operator*;
  using Box::operator->;

  friend bool operator==(const Indirect& a, const Indirect& b) {
    return static_cast<const Box&>(a) == static_cast<const Box&>(b);
  }
};

// The text of a token: a read-only string that either holds its bytes
// (short ones in place, longer ones on the heap) or, when the parser cut it
// from the text it parsed, refers to that text, which the parse's root
// `Template` keeps alive (`Template::text_owner`).
//
// Copying always yields a text that holds its own bytes, so a copy is safe
// anywhere, whatever happens to the tree it came from.  Moving keeps a
// reference a reference: a parsed tree's tokens may be moved about within
// the tree (as the parser does while building it) but must not be moved out
// of a tree that is destroyed before them.
//
// It reads like a `const std::string` (size, data, comparison, search,
// concatenation) and converts to `std::string_view` and `std::string`; its
// data is not followed by a NUL byte.
class TokenText {
 public:
  TokenText() noexcept { set_empty(); }
  TokenText(std::string_view s) { assign_copy(s); }
  TokenText(const std::string& s) { assign_copy(s); }
  TokenText(const char* s) { assign_copy(std::string_view(s)); }
  TokenText(const TokenText& o) {
    if (o.kind_ == Kind::Inline) {
      // (The whole buffer: a fixed-size copy.)
      std::memcpy(buf_, o.buf_, sizeof buf_);
      data_ = buf_;
      size_ = o.size_;
      kind_ = Kind::Inline;
    } else {
      assign_copy(o.view());
    }
  }
  TokenText(TokenText&& o) noexcept { take(o); }
  TokenText& operator=(const TokenText& o) {
    if (this != &o) assign(o.view());
    return *this;
  }
  TokenText& operator=(TokenText&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  TokenText& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  TokenText& operator=(const std::string& s) { return *this = std::string_view(s); }
  TokenText& operator=(const char* s) { return *this = std::string_view(s); }
  ~TokenText() { release(); }

  // A text that refers to `s` without copying it: `s` must outlive the text
  // and every text moved from it.
  static TokenText borrowed(std::string_view s) noexcept { return TokenText(s.data(), s.size()); }

  // True when the text refers to bytes it does not hold.
  bool is_borrowed() const noexcept { return kind_ == Kind::Borrowed; }

  using size_type = size_t;
  using const_iterator = const char*;
  using value_type = char;
  static constexpr size_t npos = std::string_view::npos;

  const char* data() const noexcept { return data_; }
  size_t size() const noexcept { return size_; }
  size_t length() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const char* begin() const noexcept { return data_; }
  const char* end() const noexcept { return data_ + size_; }
  char operator[](size_t i) const noexcept { return data_[i]; }
  char front() const noexcept { return data_[0]; }
  char back() const noexcept { return data_[size_ - 1]; }
  std::string_view view() const noexcept { return std::string_view(data_, size_); }
  operator std::string_view() const noexcept { return view(); }
  explicit operator std::string() const { return std::string(view()); }
  std::string str() const { return std::string(view()); }

  std::string substr(size_t pos, size_t n = npos) const { return std::string(view().substr(pos, n)); }
  size_t find(std::string_view s, size_t pos = 0) const noexcept { return view().find(s, pos); }
  size_t find(char c, size_t pos = 0) const noexcept { return view().find(c, pos); }
  size_t rfind(std::string_view s, size_t pos = npos) const noexcept { return view().rfind(s, pos); }
  size_t rfind(char c, size_t pos = npos) const noexcept { return view().rfind(c, pos); }
  size_t find_first_of(std::string_view s, size_t pos = 0) const noexcept {
    return view().find_first_of(s, pos);
  }
  size_t find_first_not_of(std::string_view s, size_t pos = 0) const noexcept {
    return view().find_first_not_of(s, pos);
  }
  size_t find_last_not_of(std::string_view s, size_t pos = npos) const noexcept {
    return view().find_last_not_of(s, pos);
  }
  bool starts_with(std::string_view s) const noexcept { return view().starts_with(s); }
  bool starts_with(char c) const noexcept { return view().starts_with(c); }
  bool ends_with(std::string_view s) const noexcept { return view().ends_with(s); }
  bool ends_with(char c) const noexcept { return view().ends_with(c); }
  int compare(std::string_view s) const noexcept { return view().compare(s); }
  int compare(size_t pos, size_t n, std::string_view s) const { return view().compare(pos, n, s); }

  friend bool operator==(const TokenText& a, const TokenText& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const TokenText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const TokenText& a, const std::string& b) noexcept { return a.view() == b; }
  // (Made where it is used, so a literal's length is known there.)
  template <size_t N>
  friend bool operator==(const TokenText& a, const char (&b)[N]) noexcept {
    return a.view() == std::string_view(b);
  }
  friend auto operator<=>(const TokenText& a, const TokenText& b) noexcept { return a.view() <=> b.view(); }
  friend auto operator<=>(const TokenText& a, std::string_view b) noexcept { return a.view() <=> b; }
  friend auto operator<=>(const TokenText& a, const std::string& b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend auto operator<=>(const TokenText& a, const char* b) noexcept {
    return a.view() <=> std::string_view(b);
  }

  friend std::string operator+(const TokenText& a, std::string_view b) { return concat(a.view(), b); }
  friend std::string operator+(std::string_view a, const TokenText& b) { return concat(a, b.view()); }
  friend std::string operator+(const TokenText& a, const std::string& b) { return concat(a.view(), b); }
  friend std::string operator+(const std::string& a, const TokenText& b) { return concat(a, b.view()); }
  friend std::string operator+(std::string&& a, const TokenText& b) { return std::move(a.append(b.view())); }
  friend std::string operator+(const TokenText& a, const char* b) { return concat(a.view(), b); }
  friend std::string operator+(const char* a, const TokenText& b) { return concat(a, b.view()); }
  friend std::string operator+(const TokenText& a, char b) { return concat(a.view(), std::string_view(&b, 1)); }
  friend std::string operator+(char a, const TokenText& b) { return concat(std::string_view(&a, 1), b.view()); }
  friend std::string operator+(const TokenText& a, const TokenText& b) { return concat(a.view(), b.view()); }
  friend std::string& operator+=(std::string& a, const TokenText& b) { return a.append(b.view()); }

 private:
  enum class Kind : uint8_t { Inline, Heap, Borrowed };
  static constexpr size_t kInline = 15;

  // A reference to [data, data + size).
  TokenText(const char* data, size_t size) noexcept : data_(data), size_(size), kind_(Kind::Borrowed) {}

  static std::string concat(std::string_view a, std::string_view b) {
    std::string out;
    out.reserve(a.size() + b.size());
    out.append(a);
    out.append(b);
    return out;
  }
  void set_empty() noexcept {
    data_ = buf_;
    size_ = 0;
    kind_ = Kind::Inline;
  }
  // (On a text that holds nothing: fresh, or released.)
  void assign_copy(std::string_view s) {
    if (s.size() <= kInline) {
      if (!s.empty()) std::memcpy(buf_, s.data(), s.size());
      data_ = buf_;
      kind_ = Kind::Inline;
    } else {
      char* p = new char[s.size()];
      std::memcpy(p, s.data(), s.size());
      data_ = p;
      kind_ = Kind::Heap;
    }
    size_ = s.size();
  }
  void assign(std::string_view s) {
    // (`s` may lie inside this text.)
    TokenText copy(s);
    release();
    take(copy);
  }
  void take(TokenText& o) noexcept {
    kind_ = o.kind_;
    size_ = o.size_;
    if (o.kind_ == Kind::Inline) {
      std::memcpy(buf_, o.buf_, sizeof buf_);
      data_ = buf_;
    } else {
      data_ = o.data_;
    }
    o.set_empty();
  }
  void release() noexcept {
    if (kind_ == Kind::Heap) delete[] data_;
  }

  const char* data_;
  size_t size_;
  char buf_[kInline];
  Kind kind_;
};

inline std::ostream& operator<<(std::ostream& os, const TokenText& t) { return os << t.view(); }

// One stretch of template source and its position: byte offsets into the
// root source (half-open), and the 1-based line and column (in scalar values)
// of its first character.
struct Token {
  TokenText content;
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
  HeapOptional<FillDataPattern> fill_data_pattern;  // rare: kept off the record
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

// Copies whose token texts that refer to a parse's source keep referring to
// it (for a list that keeps that source alive: TreeList::edit).
inline TokenText copy_keeping_borrows(const TokenText& t) {
  return t.is_borrowed() ? TokenText::borrowed(t.view()) : t;
}
inline Token copy_keeping_borrows(const Token& t) {
  return Token{copy_keeping_borrows(t.content), t.start_index, t.end_index, t.line_col};
}
inline Comment copy_keeping_borrows(const Comment& c) {
  return Comment{copy_keeping_borrows(c.token), copy_keeping_borrows(c.value)};
}
inline StaticNamedSlot copy_keeping_borrows(const StaticNamedSlot& s) {
  return StaticNamedSlot{copy_keeping_borrows(s.token), s.required};
}

// The summary lists of templates and nodes (see tree_list.h).
using TokenList = TreeList<Token>;
using CommentList = TreeList<Comment>;
using SlotList = TreeList<StaticNamedSlot>;

struct TemplateElement;

// The root of a tree, and the body of every node with a body.
struct Template {
  std::vector<TemplateElement> elements;
  CommentList comments;
  TokenList used_variables;
  SlotList slots;
  // The text that the tokens of a parsed tree refer to (set on the root of
  // a parse only; a copy holds its own texts and needs none).  Not compared.
  std::shared_ptr<const std::string> text_owner;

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
  TokenList used_variables;
  std::vector<Token> introduced_variables;
  CommentList comments;
  bool contains_fills = false;
  bool operator==(const NodeWithBody&) const = default;
};

struct NodeSelfClosing {
  HtmlStartTag start_tag;
  TokenList used_variables;
  std::vector<Token> introduced_variables;
  CommentList comments;
  bool contains_fills = false;
  bool operator==(const NodeSelfClosing&) const = default;
};

// A tag with what belongs to it: variant 0 with a body, 1 self-closing.
struct Node {
  std::variant<NodeWithBody, NodeSelfClosing> v;

  Node() = default;
  // An empty node of the variant at `I` (0 with a body, 1 self-closing).
  template <size_t I>
  explicit Node(std::in_place_index_t<I> i) : v(i) {}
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
  const TokenText& name() const { return start_tag().name.content; }
  const NodeWithBody* with_body() const { return std::get_if<NodeWithBody>(&v); }
  const NodeSelfClosing* self_closing() const { return std::get_if<NodeSelfClosing>(&v); }

  bool operator==(const Node&) const = default;
};

// One item of a template body: variants, in order, Node, Expr, Text, Foreign.
// Text, the most common item, sits in the slot itself; the larger kinds are
// each held behind one pointer, so a slot costs a text's size rather than a
// node's.  Read the payload through the accessors.
struct TemplateElement {
  std::variant<Indirect<Node>, Indirect<Expr>, Text, Indirect<ForeignSourcePart>> v;

  enum class Kind : uint8_t { Node = 0, Expr = 1, Text = 2, Foreign = 3 };

  TemplateElement() = default;
  TemplateElement(Node&& n) : v(std::in_place_index<0>, std::move(n)) {}
  TemplateElement(const Node& n) : v(std::in_place_index<0>, n) {}
  TemplateElement(Indirect<Node>&& n) : v(std::in_place_index<0>, std::move(n)) {}
  TemplateElement(Expr&& e) : v(std::in_place_index<1>, std::move(e)) {}
  TemplateElement(const Expr& e) : v(std::in_place_index<1>, e) {}
  TemplateElement(Text&& t) : v(std::in_place_index<2>, std::move(t)) {}
  TemplateElement(const Text& t) : v(std::in_place_index<2>, t) {}
  TemplateElement(ForeignSourcePart&& p) : v(std::in_place_index<3>, std::move(p)) {}
  TemplateElement(const ForeignSourcePart& p) : v(std::in_place_index<3>, p) {}

  Kind kind() const { return static_cast<Kind>(v.index()); }

 private:
  template <size_t I>
  auto held() const {
    auto* box = std::get_if<I>(&v);
    return box ? box->get() : nullptr;
  }
  template <size_t I>
  auto held() {
    auto* box = std::get_if<I>(&v);
    return box ? box->get() : nullptr;
  }

 public:
  const Node* node() const { return held<0>(); }
  const Expr* expr() const { return held<1>(); }
  const Text* text() const { return std::get_if<2>(&v); }
  const ForeignSourcePart* foreign() const { return held<3>(); }
  Node* node() { return held<0>(); }
  Expr* expr() { return held<1>(); }
  Text* text() { return std::get_if<2>(&v); }
  ForeignSourcePart* foreign() { return held<3>(); }
  // The payload if it is a `P` (one of the four kinds), else null.
  template <class P>
  const P* payload() const {
    if constexpr (std::is_same_v<P, Node>) return node();
    else if constexpr (std::is_same_v<P, Expr>) return expr();
    else if constexpr (std::is_same_v<P, Text>) return text();
    else return foreign();
  }

  bool operator==(const TemplateElement&) const = default;
};

inline Template::Template(Template&& other) noexcept = default;
inline Template& Template::operator=(Template&& other) noexcept = default;

}  // namespace nv::tpl

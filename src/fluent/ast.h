// The Fluent syntax tree as plain data: messages, terms, patterns,
// expressions and comments, with every piece of text a `SourceRangeText`
// (a byte range over a text that the tree does not own).  The parser
// produces these records over a catalog's source; the link-unit reader
// produces them with one small text per value, kept in a `TextPieces`.  The
// JSON form of the tree lives in src/i18n/fluent_json.h.
//
// A tree's texts are views: whatever holds a tree also holds the texts its
// ranges point into (a `Resource` its source, a parsed catalog a share of
// its source or of its pieces, a bundle its resources), and a copy of a
// tree is valid only as long as those texts are.  A range costs no
// allocation and no reference count, so making, copying and freeing a tree
// touch only its records.
//
// Every record owns its children and copies deeply.  Nested expressions are
// owned through `ExpressionPtr`, whose deleter unwinds a chain of nested
// expressions with a loop instead of recursion, so a deep tree does not
// exhaust the stack when it is destroyed.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nv::fluent {

// Texts made apart from any source, each at a fixed address for as long as
// the store lives.  Filled by one thread while a tree is built; read-only
// afterwards.
class TextPieces {
 public:
  const std::string* keep(std::string chars) { return &pieces_.emplace_back(std::move(chars)); }

 private:
  std::deque<std::string> pieces_;
};

// A byte range [start, end) of a source, over a text that begins at source
// offset `base` and outlives the value (see above).  Invariant:
// base <= start <= end, end - base <= text->size(), and both start - base
// and end - base fall on character boundaries of the text.
struct SourceRangeText {
  const std::string* text = nullptr;
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t base = 0;

  // A value over a text of its own in `store` holding exactly `chars`, at
  // `start`.
  static SourceRangeText owned(std::string chars, uint64_t start, TextPieces& store) {
    SourceRangeText r;
    r.end = start + chars.size();
    r.start = start;
    r.base = start;
    r.text = store.keep(std::move(chars));
    return r;
  }
  // A slice [start, end) of `source`, which begins at source offset `base`.
  static SourceRangeText slice(const std::string* source, uint64_t start, uint64_t end, uint64_t base = 0) {
    SourceRangeText r;
    r.text = source;
    r.start = start;
    r.end = end;
    r.base = base;
    return r;
  }

  // True when the invariant above holds.  Inline: every view checks it.
  bool valid() const {
    if (!text || base > start || start > end) return false;
    uint64_t from = start - base;
    uint64_t to = end - base;
    if (to > text->size()) return false;
    return boundary(*text, from) && boundary(*text, to);
  }
  // The value's characters; empty when the invariant does not hold (the
  // checks of `valid`, written out: every walk over a tree reads its texts
  // through here).
  std::string_view view() const {
    const std::string* t = text;
    if (t == nullptr || base > start || start > end) return {};
    uint64_t from = start - base;
    uint64_t to = end - base;
    size_t size = t->size();
    if (to > size) return {};
    const char* d = t->data();
    if ((from < size && (static_cast<unsigned char>(d[from]) & 0xC0) == 0x80) ||
        (to < size && (static_cast<unsigned char>(d[to]) & 0xC0) == 0x80))
      return {};
    return std::string_view(d + from, to - from);
  }
  bool operator==(const SourceRangeText& o) const {
    return start == o.start && end == o.end && view() == o.view();
  }

 private:
  static bool boundary(const std::string& s, uint64_t off) {
    if (off >= s.size()) return off == s.size();
    return (static_cast<unsigned char>(s[off]) & 0xC0) != 0x80;
  }
};
// The name the parser side uses for the same record.
using SourceSlice = SourceRangeText;

struct Identifier {
  SourceRangeText name;
  bool operator==(const Identifier&) const = default;
};

struct Expression;
struct ExpressionDeleter {
  void operator()(Expression* e) const noexcept;
};
// Owns one nested expression.  Copying copies the expression deeply (by
// recursion: trees from the parser and the link-unit reader are bounded
// in depth); destruction does not recurse.
class ExpressionPtr {
 public:
  ExpressionPtr() = default;
  ExpressionPtr(std::nullptr_t) {}
  explicit ExpressionPtr(Expression* e) : p_(e) {}
  ExpressionPtr(ExpressionPtr&&) noexcept = default;
  ExpressionPtr& operator=(ExpressionPtr&&) noexcept = default;
  ExpressionPtr(const ExpressionPtr& o);
  ExpressionPtr& operator=(const ExpressionPtr& o);
  ~ExpressionPtr() = default;

  Expression* get() const { return p_.get(); }
  Expression& operator*() const { return *p_; }
  Expression* operator->() const { return p_.get(); }
  explicit operator bool() const { return static_cast<bool>(p_); }
  void reset(Expression* e = nullptr) { p_.reset(e); }
  Expression* release() { return p_.release(); }

 private:
  std::unique_ptr<Expression, ExpressionDeleter> p_;
};
ExpressionPtr make_expression(Expression&& e);

// Pattern elements ----------------------------------------------------------
struct TextElement {
  SourceRangeText value;
};
struct Placeable {
  ExpressionPtr expression;  // never null in a well-formed tree
};
using PatternElement = std::variant<TextElement, Placeable>;

struct Pattern {
  std::vector<PatternElement> elements;
};

// Inline expressions --------------------------------------------------------
struct InlineExpression;
struct NamedArgument;

struct CallArguments {
  std::vector<InlineExpression> positional;
  std::vector<NamedArgument> named;
};
struct StringLiteral {
  SourceRangeText value;  // the raw text between the quotes, escapes undecoded
};
struct NumberLiteral {
  SourceRangeText value;
};
struct FunctionReference {
  Identifier id;
  CallArguments arguments;
};
struct MessageReference {
  Identifier id;
  std::optional<Identifier> attribute;
};
struct TermReference {
  Identifier id;
  std::optional<Identifier> attribute;
  std::optional<CallArguments> arguments;
};
struct VariableReference {
  Identifier id;
};

// Variant order gives each variant's index (the integer tag in JSON).
enum class InlineKind : uint8_t {
  StringLiteral,
  NumberLiteral,
  FunctionReference,
  MessageReference,
  TermReference,
  VariableReference,
  Placeable,
};
struct InlineExpression {
  std::variant<StringLiteral, NumberLiteral, FunctionReference, MessageReference,
               TermReference, VariableReference, Placeable>
      value;
  InlineKind kind() const { return static_cast<InlineKind>(value.index()); }
};

struct NamedArgument {
  Identifier name;
  InlineExpression value;
};

// Select expressions --------------------------------------------------------
struct VariantKeyIdentifier {
  SourceRangeText name;
};
using VariantKey = std::variant<VariantKeyIdentifier, NumberLiteral>;

struct Variant {
  VariantKey key;
  Pattern value;
  bool is_default = false;
};

struct SelectExpression {
  InlineExpression selector;
  std::vector<Variant> variants;
};

// An expression is a select expression or an inline expression.
struct Expression {
  std::variant<SelectExpression, InlineExpression> value;
};

// Entries ---------------------------------------------------------------------
struct Comment {
  std::vector<SourceRangeText> content;  // the comment's lines, in order
};

struct Attribute {
  Identifier id;
  Pattern value;
};

struct Message {
  Identifier id;
  std::optional<Pattern> value;
  std::vector<Attribute> attributes;
  std::optional<Comment> comment;
};

struct Term {
  Identifier id;
  Pattern value;
  std::vector<Attribute> attributes;
  std::optional<Comment> comment;
};

}  // namespace nv::fluent

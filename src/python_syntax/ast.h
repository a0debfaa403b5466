// Syntax tree of one Python expression (the expression grammar of CPython
// 3.14).
//
// Every node carries the UTF-8 byte range of its source text (`range`), in
// the same convention as CPython's `ast`: a node starts at the first token of
// its own grammar rule, so `(a).b` starts at the parenthesis.  Parentheses
// that only group (`((a))`) leave no node; the grouped node counts them in
// `parens` and `outer` spans them.  String parts keep their written prefix
// and quotes, identifiers keep their written text next to the NFKC form that
// Python compares, and the token list of the parse (ast holds no comments)
// keeps every comment for a formatter.
//
// Nodes live in the Arena of their `ParsedExpression`; they are plain,
// trivially destructible structs that refer to each other by pointer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "python_syntax/arena.h"

namespace nv::pysyn {

struct Range {
  uint32_t start = 0;
  uint32_t end = 0;
  bool operator==(const Range&) const = default;
};

// In the order of CPython's `ast.expr` subclasses (3.14); the numeric value
// is the kind's index in that enumeration.
enum class ExprKind : uint8_t {
  BoolOp, NamedExpr, BinOp, UnaryOp, Lambda, IfExp, Dict, Set, ListComp, SetComp,
  DictComp, GeneratorExp, Await, Yield, YieldFrom, Compare, Call, FormattedValue,
  Interpolation, JoinedStr, TemplateStr, Constant, Attribute, Subscript, Starred, Name,
  List, Tuple, Slice,
};
const char* expr_kind_name(ExprKind k);

enum class BoolOpKind : uint8_t { And, Or };
enum class BinOpKind : uint8_t {
  Add, Sub, Mult, MatMult, Div, Mod, Pow, LShift, RShift, BitOr, BitXor, BitAnd, FloorDiv,
};
enum class UnaryOpKind : uint8_t { Invert, Not, UAdd, USub };
enum class CmpOpKind : uint8_t { Eq, NotEq, Lt, LtE, Gt, GtE, Is, IsNot, In, NotIn };
const char* bool_op_name(BoolOpKind k);
const char* bin_op_name(BinOpKind k);
const char* unary_op_name(UnaryOpKind k);
const char* cmp_op_name(CmpOpKind k);
const char* bin_op_text(BinOpKind k);    // "+", "**", ...
const char* unary_op_text(UnaryOpKind k);  // "~", "not", "+", "-"
const char* cmp_op_text(CmpOpKind k);    // "==", "not in", ...

// An identifier: `name` is its NFKC form (what Python binds and compares),
// `written` the source text (equal to `name` for ASCII).  Generated
// identifiers have an empty range.
struct Identifier {
  std::string_view name;
  std::string_view written;
  Range range;
};

struct Expr {
  ExprKind kind;
  uint8_t parens = 0;    // grouping parentheses written around the node
  uint16_t depth = 1;    // 1 + the deepest child's depth
  Range range;           // the node's own source range
  Range outer;           // `range` widened by the grouping parentheses
};

struct BoolOp : Expr { BoolOpKind op; List<Expr*> values; };
struct NamedExpr : Expr { Expr* target; Expr* value; };
struct BinOp : Expr { Expr* left; BinOpKind op; Expr* right; };
struct UnaryOp : Expr { UnaryOpKind op; Expr* operand; };

// One lambda parameter; `default_value` is null when it has none.
struct Param {
  Identifier name;
  Range range;
  Expr* default_value;
};
struct Lambda : Expr {
  List<Param> posonly;
  List<Param> args;
  Param* vararg;          // *name, or null
  bool bare_star;         // a lone `*` before keyword-only parameters
  List<Param> kwonly;
  Param* kwarg;           // **name, or null
  Expr* body;
};
struct IfExp : Expr { Expr* test; Expr* body; Expr* orelse; };

// `key` is null for a `**value` unpacking.
struct DictItem { Expr* key; Expr* value; };
struct Dict : Expr { List<DictItem> items; };
struct Sequence : Expr { List<Expr*> elts; };  // Set, List, Tuple
// A tuple written with its own parentheses (`(a, b)`, `()`) has them in its
// range and `parenthesized` set; `a, b` has neither.
struct Tuple : Sequence { bool parenthesized; };

struct Comprehension {
  Expr* target;
  Expr* iter;
  List<Expr*> ifs;
  bool is_async;
  Range range;  // from `for` (or `async`) to the end of the last part
};
// ListComp, SetComp, GeneratorExp (elt) and DictComp (elt is the key,
// value the value).
struct Comp : Expr {
  Expr* elt;
  Expr* value;
  List<Comprehension> generators;
  bool parenthesized;  // GeneratorExp: false when it is a call's sole argument
};

// Await, Yield (value may be null) and YieldFrom.
struct ValueExpr : Expr { Expr* value; };
using Await = ValueExpr;
using Yield = ValueExpr;
using YieldFrom = ValueExpr;
struct Compare : Expr { Expr* left; List<CmpOpKind> ops; List<Expr*> comparators; };

// A call argument in source order.
enum class ArgKind : uint8_t { Positional, Starred, Keyword, DoubleStarred };
struct Arg {
  ArgKind kind;
  Identifier keyword;  // Keyword only
  Expr* value;         // Starred: the Starred node itself
  Range range;         // the whole argument (`k=v`, `**m`)
};
struct Call : Expr { Expr* func; List<Arg> args; };

// Written form of one string literal token.
enum StringFlags : uint8_t {
  kRaw = 1, kBytes = 2, kUnicode = 4, kFormat = 8, kTemplate = 16, kTriple = 32,
};
struct StringPart {
  Range range;                 // the whole token, prefix and quotes included
  std::string_view prefix;     // as written ("rb", "F", "")
  char quote;                  // '\'' or '"'
  uint8_t flags;
  std::string_view value;      // decoded (generalised UTF-8; bytes: raw bytes)
};

// An element of an f-string or t-string part.
struct FStringField;
struct FStringElement {
  bool is_field;
  Range range;               // literal text as written, or the field's braces
  std::string_view literal;  // decoded literal text (doubled braces reduced)
  FStringField* field;
};
struct FStringField {
  Expr* value;
  char conversion;        // 0, 's', 'r' or 'a'
  bool debug;             // `=` after the expression
  Range debug_text;       // the expression text with the `=` and the blanks after it (debug only)
  std::string_view debug_value;  // what CPython shows of debug_text (comments left out, escapes read)
  bool has_format_spec;
  List<FStringElement> format_spec;
  Range range;            // from `{` to `}`
};
// A part of a JoinedStr/TemplateStr: a plain literal, or an f/t-string.
struct FStringPart {
  StringPart literal;     // prefix/quotes/range (value only for plain parts)
  bool is_interpolated;   // f-string or t-string
  List<FStringElement> elements;
};
struct JoinedStr : Expr { List<FStringPart> parts; };  // JoinedStr, TemplateStr

enum class ConstKind : uint8_t { None, True, False, Ellipsis, Int, Float, Complex, Str, Bytes };
struct Constant : Expr {
  ConstKind ckind;
  std::string_view text;        // numbers: as written; generated ints: decimal
  uint8_t int_base;             // Int: 2, 8, 10 or 16
  std::string_view int_digits;  // Int: lower-case digits, no prefix/underscores
  double number;                // Float: value; Complex: imaginary part
  std::string_view value;       // Str/Bytes: the whole decoded value
  List<StringPart> parts;       // Str/Bytes as written; empty when generated
};

struct Attribute : Expr { Expr* value; Identifier attr; };
struct Subscript : Expr { Expr* value; Expr* slice; };
struct Starred : Expr { Expr* value; };
struct Name : Expr { Identifier id; };
struct Slice : Expr { Expr* lower; Expr* upper; Expr* step; };

// Token kinds of the tokenizer; names are the formatter's token signatures.
enum class TokenKind : uint8_t {
  Name, Number, String, FStringStart, FStringMiddle, FStringEnd, TStringStart,
  TStringMiddle, TStringEnd, Op, Comment, NonLogicalNewline, Newline, Indent, Dedent,
  EndOfFile, Error,
};
const char* token_kind_name(TokenKind k);

enum class Op : uint8_t {
  None, Lpar, Rpar, Lsqb, Rsqb, Lbrace, Rbrace, Colon, Comma, Semi, Plus, Minus, Star,
  Slash, Vbar, Amper, Less, Greater, Equal, Dot, Percent, EqEqual, NotEqual, LessEqual,
  GreaterEqual, Tilde, CircumFlex, LeftShift, RightShift, DoubleStar, PlusEqual,
  MinEqual, StarEqual, SlashEqual, PercentEqual, AmperEqual, VbarEqual, CircumflexEqual,
  LeftShiftEqual, RightShiftEqual, DoubleStarEqual, DoubleSlash, DoubleSlashEqual, At,
  AtEqual, Rarrow, Ellipsis, ColonEqual, Exclamation,
};
const char* op_name(Op op);   // "Lpar", "DoubleStar", ...
const char* op_text(Op op);   // "(", "**", ...

struct Token {
  TokenKind kind;
  Op op;
  uint8_t flags;  // tokenizer detail for string middles
  Range range;
};

// Visits the direct child expressions of `e` in source order, as
// `f(Expr*& slot)`; fields of f-strings and lambda defaults included.
template <class F>
void for_each_child(Expr* e, F&& f);

// Diagnostic text of a node: its kind name, then its fields and byte ranges,
// e.g. `Await { range: 2..9, value: Name { range: 8..9, id: "a" } }`.
std::string debug_render(const Expr* e);

// Position-free text of a node, equal for two nodes exactly when their
// trees are equal apart from ranges, parentheses and written forms that do
// not change the value (quotes, prefixes, number spelling aside from value).
std::string comparable_form(const Expr* e);

}  // namespace nv::pysyn

#include "python_syntax/ast_inl.h"

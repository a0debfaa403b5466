// One-line code writer (see writer.h).  Recursion follows the tree, whose
// depth the parser bounds.
#include "python_syntax/writer.h"

#include <algorithm>
#include <cstdio>

#include "base/unicode.h"
#include "base/utf8.h"

namespace nv::pysyn {

// The escaped text of a literal, without quotes, for the quote `q`.
void write_string_body(std::string& out, std::string_view value, char q, bool bytes);

namespace {

// Binding strength, loosest first. The numeric order matters: a node gets parentheses when its
// value is below the level its place asks for, and the next tighter level is formed by adding 1,
// as kArith + 1 gives kTerm for the right operand of a minus. A new level has to be inserted at
// its place in that order, not appended.
enum Prec : int {
  kTuple = 0, kYield, kTest, kOr, kAnd, kNot, kCmp, kBor, kBxor, kBand, kShift, kArith, kTerm,
  kFactor, kPower, kAwait, kAtom,
};

// CPython tests the written text of a name for keywords and normalises it
// (NFKC) afterwards, so a name written with characters that fold (as
// "\uff49\uff46") can be the identifier `if`.  Written back as the keyword,
// it would no longer parse; in its own spelling it reads as the same name.
// Only hard keywords (None, True and False among them) are at stake: soft
// keywords are names wherever a name stands.
bool is_hard_keyword(std::string_view w) {
  static constexpr std::string_view kKeywords[] = {
      "False", "None", "True", "and", "as", "assert", "async", "await", "break", "class",
      "continue", "def", "del", "elif", "else", "except", "finally", "for", "from", "global",
      "if", "import", "in", "is", "lambda", "nonlocal", "not", "or", "pass", "raise", "return",
      "try", "while", "with", "yield"};
  // The shortest word in the list has two letters (`as`) and the longest eight (`continue`,
  // `nonlocal`), so other lengths skip the scan. A longer word added to the list needs this bound
  // raised.
  if (w.size() < 2 || w.size() > 8) return false;
  for (std::string_view k : kKeywords)
    if (w == k) return true;
  return false;
}

std::string_view readable(const Identifier& id) {
  // An ASCII or generated name is its written text (one view, no compare).
  if (id.name.data() == id.written.data() || id.written.empty()) return id.name;
  // The written spelling is used only if folding changed the name and the result is a hard
  // keyword. Another folded name comes out normalised, so a fullwidth `abc` is written as plain
  // `abc`.
  return id.name != id.written && is_hard_keyword(id.name) ? id.written : id.name;
}

// Operators not named here fall to the default and bind like multiplication, so a new operator
// kind with another strength needs its own case. Both the writer and the two depth counters take
// operand levels from this function.
int binop_prec(BinOpKind k) {
  switch (k) {
    case BinOpKind::BitOr: return kBor;
    case BinOpKind::BitXor: return kBxor;
    case BinOpKind::BitAnd: return kBand;
    case BinOpKind::LShift: case BinOpKind::RShift: return kShift;
    case BinOpKind::Add: case BinOpKind::Sub: return kArith;
    case BinOpKind::Pow: return kPower;
    default: return kTerm;
  }
}

// Tells how tightly the outermost construct of a node binds, without looking at its children. The
// writer and both depth counters ask here, so a changed value moves parentheses in the text and in
// the counts together.
int precedence(const Expr* e) {
  switch (e->kind) {
    case ExprKind::Tuple: return kTuple;
    // Starred ranks with kTest so that `*x` stands without parentheses wherever an item is asked
    // for at kTest, as in a list or an argument list.
    case ExprKind::Lambda: case ExprKind::IfExp: case ExprKind::Starred: return kTest;
    case ExprKind::BoolOp:
      return static_cast<const BoolOp*>(e)->op == BoolOpKind::Or ? kOr : kAnd;
    case ExprKind::UnaryOp:
      return static_cast<const UnaryOp*>(e)->op == UnaryOpKind::Not ? kNot : kFactor;
    case ExprKind::Compare: return kCmp;
    case ExprKind::BinOp: return binop_prec(static_cast<const BinOp*>(e)->op);
    case ExprKind::Await: return kAwait;
    // Always written in parentheses.
    case ExprKind::NamedExpr: case ExprKind::Yield: case ExprKind::YieldFrom: return -1;
    // Everything that carries its own brackets or is a single token lands here, along with
    // attributes, calls and subscripts. Slice does too, which keeps `1:2` free of parentheses
    // inside a subscript.
    default: return kAtom;
  }
}

// Decodes one code point of generalised UTF-8 (surrogates allowed).
char32_t next_cp(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // A lead byte 0xED followed by 0xA0 to 0xBF encodes a surrogate, which strict UTF-8 forbids, so
  // it is decoded by hand. The bytes ED A0 80 give 0xD000 | 0x800 | 0 = U+D800. The bounds test
  // comes first because a truncated sequence must not be read past its end.
  if (c == 0xED && i + 2 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xE0) == 0xA0) {
    char32_t cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
    i += 3;
    return cp;
  }
  // `i` goes by reference and has to end up past the sequence, since write_string_body() copies
  // the bytes between the old and the new position and loops on the new one.
  return decode_utf8(s, i);
}

// A tuple written bare at the top: not empty and holding no starred item
// (which expression input does not accept without parentheses).
bool is_bare_top_tuple(const Tuple* t) {
  // An empty tuple has no text without its parentheses. A tuple of one item may stay bare, since
  // the trailing comma, as in `a,`, still marks it. The writer and both counters share this test
  // so that they agree on the outermost pair.
  if (t->elts.empty()) return false;
  for (const Expr* x : t->elts)
    if (x->kind == ExprKind::Starred) return false;
  return true;
}

// Appends the text to `out` in a single walk. expr() decides whether a node needs parentheses, and
// body() writes the node without them, so a caller that goes to body() directly has to take care
// of them itself. A change in the levels passed here, or in the brackets written, has to be
// repeated in BracketDepth and ParserDepth, which follow the same tree without producing text.
class Writer {
 public:
  std::string out;

  void top(const Expr* e) {
    // Tuples are handled apart because expr() at level kTuple would never put parentheses around
    // one: 0 is not below 0. An empty tuple would then vanish from the text.
    if (e->kind == ExprKind::Tuple) {
      bool bare = is_bare_top_tuple(static_cast<const Tuple*>(e));
      if (!bare) out += "(";
      body(e);
      if (!bare) out += ")";
      return;
    }
    // At the loosest level, only the kinds with precedence -1 still get parentheses, so a
    // top-level `x := 1` is written `(x := 1)`.
    expr(e, kTuple);
  }

  // Writes a node for a place that accepts constructs of strength `level` or tighter. For `a - (b
  // - c)` the right operand is asked for at kTerm, and the inner minus has the lower kArith, so it
  // is wrapped. In `(a - b) - c` the left one is asked for at kArith and comes out bare as `a - b
  // - c`.
  void expr(const Expr* e, int level) {
    int p = precedence(e);
    bool parens = p < level || p < 0;
    if (parens) out += "(";
    body(e);
    if (parens) out += ")";
  }

 private:
  // At the default level a nested tuple is wrapped (kTuple is below kTest), so its commas can't be
  // taken for separators of the outer list.
  void elements(List<Expr*> items, int level = kTest) {
    for (uint32_t i = 0; i < items.size; ++i) {
      if (i) out += ", ";
      expr(items[i], level);
    }
  }

  void body(const Expr* e) {
    switch (e->kind) {
      case ExprKind::BoolOp: {
        auto* n = static_cast<const BoolOp*>(e);
        // One level above the operator's own, so an operand with the same operator keeps its
        // parentheses: a nested node gives `a or (b or c)`, while one flat node gives `a or b or
        // c`. The shape of the tree survives being read back.
        int lv = precedence(e) + 1;
        for (uint32_t i = 0; i < n->values.size; ++i) {
          if (i) out += n->op == BoolOpKind::Or ? " or " : " and ";
          expr(n->values[i], lv);
        }
        break;
      }
      case ExprKind::NamedExpr: {
        auto* n = static_cast<const NamedExpr*>(e);
        expr(n->target, kAtom);
        out += " := ";
        expr(n->value, kTest);
        break;
      }
      case ExprKind::BinOp: {
        auto* n = static_cast<const BinOp*>(e);
        int p = binop_prec(n->op);
        bool pow = n->op == BinOpKind::Pow;
        // Power groups to the right and the others to the left. For a power the left side is asked
        // for at kAwait, which wraps both `(a ** b) ** c` and `(-a) ** b`. For the others the left
        // side may have the same strength as the operator.
        expr(n->left, pow ? kAwait : p);
        out += " ";
        out += bin_op_text(n->op);
        out += " ";
        // The exponent is asked for at kFactor, so `a ** -b` and `a ** b ** c` need no
        // parentheses. For the other operators p + 1 wraps an operand of equal strength, as in `a
        // / (b * c)`.
        expr(n->right, pow ? kFactor : p + 1);
        break;
      }
      case ExprKind::UnaryOp: {
        auto* n = static_cast<const UnaryOp*>(e);
        if (n->op == UnaryOpKind::Not) {
          out += "not ";
          // kNot lets `not not a` and `not a == b` stand bare, while `not (a and b)` keeps its
          // parentheses.
          expr(n->operand, kNot);
        } else {
          out += unary_op_text(n->op);
          expr(n->operand, kFactor);
        }
        break;
      }
      case ExprKind::Lambda: lambda(static_cast<const Lambda*>(e)); break;
      case ExprKind::IfExp: {
        auto* n = static_cast<const IfExp*>(e);
        // The first two parts are asked for at kOr, so a conditional or lambda there is wrapped.
        // The branch after `else` takes kTest and chains bare: `a if b else c if d else e`.
        expr(n->body, kOr);
        out += " if ";
        expr(n->test, kOr);
        out += " else ";
        expr(n->orelse, kTest);
        break;
      }
      case ExprKind::Dict: {
        auto* n = static_cast<const Dict*>(e);
        out += "{";
        for (uint32_t i = 0; i < n->items.size; ++i) {
          if (i) out += ", ";
          // A null key marks a `**mapping` entry. Python's grammar takes only a bitwise-or
          // expression after those stars, hence kBor, which yields `{**(a or b)}`.
          if (n->items[i].key) {
            expr(n->items[i].key, kTest);
            out += ": ";
            expr(n->items[i].value, kTest);
          } else {
            out += "**";
            expr(n->items[i].value, kBor);
          }
        }
        out += "}";
        break;
      }
      case ExprKind::Set:
        out += "{";
        elements(static_cast<const Sequence*>(e)->elts);
        out += "}";
        break;
      case ExprKind::List:
        out += "[";
        elements(static_cast<const Sequence*>(e)->elts);
        out += "]";
        break;
      case ExprKind::Tuple: {
        auto* t = static_cast<const Tuple*>(e);
        elements(t->elts);
        // The comma is what makes a tuple of one, since `(a)` is just a grouped name. The
        // parentheses themselves come from expr() or top(), not from here.
        if (t->elts.size == 1) out += ",";
        break;
      }
      case ExprKind::ListComp: case ExprKind::SetComp: case ExprKind::DictComp:
      case ExprKind::GeneratorExp: {
        auto* n = static_cast<const Comp*>(e);
        const char* open = e->kind == ExprKind::ListComp ? "[" : e->kind == ExprKind::GeneratorExp ? "(" : "{";
        const char* close = e->kind == ExprKind::ListComp ? "]" : e->kind == ExprKind::GeneratorExp ? ")" : "}";
        out += open;
        expr(n->elt, kTest);
        // A second value exists only for a dict comprehension. It is also what tells `{k: v for
        // ...}` from a set comprehension, as both use braces.
        if (n->value) {
          out += ": ";
          expr(n->value, kTest);
        }
        for (const Comprehension& g : n->generators) {
          out += g.is_async ? " async for " : " for ";
          // A non-empty tuple target is written bare, as in `for a, b in pairs`. An empty one goes
          // through expr(), which supplies the `()`.
          if (g.target->kind == ExprKind::Tuple &&
              !static_cast<const Tuple*>(g.target)->elts.empty()) {
            auto* t = static_cast<const Tuple*>(g.target);
            elements(t->elts);
            if (t->elts.size == 1) out += ",";
          } else {
            expr(g.target, kTest);
          }
          out += " in ";
          // The iterable and the conditions are asked for at kOr because a bare conditional
          // expression would clash with the filter syntax: in `[x for x in (a if b else c)]` the
          // `if` would otherwise be read as the start of a filter.
          expr(g.iter, kOr);
          for (const Expr* c : g.ifs) {
            out += " if ";
            expr(c, kOr);
          }
        }
        out += close;
        break;
      }
      case ExprKind::Await:
        out += "await ";
        // Only an atom may follow, so a nested await is wrapped: `await (await x)`.
        expr(static_cast<const Await*>(e)->value, kAtom);
        break;
      case ExprKind::Yield: {
        auto* n = static_cast<const Yield*>(e);
        out += "yield";
        if (n->value) {
          out += " ";
          expr(n->value, kTuple);
        }
        break;
      }
      case ExprKind::YieldFrom:
        out += "yield from ";
        expr(static_cast<const YieldFrom*>(e)->value, kTest);
        break;
      case ExprKind::Compare: {
        auto* n = static_cast<const Compare*>(e);
        // All operands are asked for at kBor, one above kCmp, so a nested comparison keeps its
        // parentheses. `(a < b) < c` has another meaning than the chain `a < b < c`, which is one
        // node with two operators.
        expr(n->left, kBor);
        // ops and comparators run in parallel, so there has to be a comparator for each operator.
        for (uint32_t i = 0; i < n->ops.size; ++i) {
          out += " ";
          out += cmp_op_text(n->ops[i]);
          out += " ";
          expr(n->comparators[i], kBor);
        }
        break;
      }
      case ExprKind::Call: {
        auto* n = static_cast<const Call*>(e);
        primary(n->func);
        out += "(";
        for (uint32_t i = 0; i < n->args.size; ++i) {
          const Arg& a = n->args[i];
          if (i) out += ", ";
          switch (a.kind) {
            // No star is written here for ArgKind::Starred, so it has to come from the value being
            // a Starred node. A generator argument keeps its own parentheses even when alone:
            // `f((x for x in y))`.
            case ArgKind::Positional: case ArgKind::Starred: expr(a.value, kTest); break;
            case ArgKind::Keyword:
              out += readable(a.keyword);
              out += "=";
              expr(a.value, kTest);
              break;
            case ArgKind::DoubleStarred:
              out += "**";
              expr(a.value, kBor);
              break;
          }
        }
        out += ")";
        break;
      }
      case ExprKind::JoinedStr: case ExprKind::TemplateStr:
        joined(static_cast<const JoinedStr*>(e));
        break;
      case ExprKind::Constant: constant(static_cast<const Constant*>(e)); break;
      case ExprKind::Attribute: {
        auto* n = static_cast<const Attribute*>(e);
        primary(n->value);
        out += ".";
        out += readable(n->attr);
        break;
      }
      case ExprKind::Subscript: {
        auto* n = static_cast<const Subscript*>(e);
        primary(n->value);
        out += "[";
        // A tuple index is written bare because it may hold slices, and Python accepts `1:2` only
        // directly inside the square brackets, not inside parentheses. An empty tuple takes the
        // other branch and becomes `a[()]`.
        if (n->slice->kind == ExprKind::Tuple && !static_cast<const Tuple*>(n->slice)->elts.empty()) {
          auto* t = static_cast<const Tuple*>(n->slice);
          elements(t->elts);
          if (t->elts.size == 1) out += ",";
        } else {
          expr(n->slice, kTest);
        }
        out += "]";
        break;
      }
      case ExprKind::Starred:
        out += "*";
        expr(static_cast<const Starred*>(e)->value, kBor);
        break;
      case ExprKind::Name: out += readable(static_cast<const Name*>(e)->id); break;
      case ExprKind::Slice: {
        auto* n = static_cast<const Slice*>(e);
        if (n->lower) expr(n->lower, kTest);
        // The first colon is what makes this a slice and is written even if all bounds are absent.
        // The second appears only with a step: `a[:]`, `a[1:]`, `a[::2]`.
        out += ":";
        if (n->upper) expr(n->upper, kTest);
        if (n->step) {
          out += ":";
          expr(n->step, kTest);
        }
        break;
      }
      // These kinds write nothing. Fields of f-strings and t-strings are reached through the parts
      // of a JoinedStr instead.
      case ExprKind::FormattedValue: case ExprKind::Interpolation: break;
    }
  }

  // The value of an attribute, call or subscript.
  void primary(const Expr* v) {
    // A dot right after an integer would be read as a decimal point, so `1.real` does not parse
    // and `(1).real` does. body() is called directly to get just one pair. A negative number is a
    // UnaryOp, which expr() wraps by its precedence.
    if (v->kind == ExprKind::Constant && static_cast<const Constant*>(v)->ckind == ConstKind::Int) {
      out += "(";
      body(v);
      out += ")";
      return;
    }
    expr(v, kAtom);
  }

  void param(const Param& p) {
    out += readable(p.name);
    if (p.default_value) {
      out += "=";
      expr(p.default_value, kTest);
    }
  }

  void lambda(const Lambda* n) {
    out += "lambda";
    bool any = false;
    // Puts a space before the first parameter or marker and a comma before each later one. Without
    // parameters it is never called, which gives `lambda: x`.
    auto sep = [&] {
      out += any ? ", " : " ";
      any = true;
    };
    for (const Param& p : n->posonly) { sep(); param(p); }
    // The slash closes the positional-only group, so it must come after the last of them and
    // before the ordinary parameters.
    if (!n->posonly.empty()) { sep(); out += "/"; }
    for (const Param& p : n->args) { sep(); param(p); }
    if (n->vararg) {
      sep();
      out += "*";
      // A named `*args` already separates the keyword-only parameters. Without one, a lone star
      // has to be written, or they would turn into ordinary parameters: `lambda a, /, b, *, c: a`.
      param(*n->vararg);
    } else if (n->bare_star || !n->kwonly.empty()) {
      sep();
      out += "*";
    }
    for (const Param& p : n->kwonly) { sep(); param(p); }
    if (n->kwarg) {
      sep();
      out += "**";
      param(*n->kwarg);
    }
    out += ": ";
    expr(n->body, kTest);
  }

  void constant(const Constant* c) {
    switch (c->ckind) {
      case ConstKind::None: out += "None"; break;
      case ConstKind::True: out += "True"; break;
      case ConstKind::False: out += "False"; break;
      case ConstKind::Ellipsis: out += "..."; break;
      // Numbers are copied as text and never converted, so no digits are lost and the base stays
      // as it was.
      case ConstKind::Int: case ConstKind::Float: case ConstKind::Complex: out += c->text; break;
      case ConstKind::Str: case ConstKind::Bytes: {
        bool bytes = c->ckind == ConstKind::Bytes;
        // Without parts the value is written as one literal, with single quotes preferred. With
        // parts, each piece is written with its own quote and prefix, as in `'a' u"b"`, and
        // `value` is not looked at. Code that changes `value` therefore has to empty the parts, or
        // the old text is written.
        if (c->parts.empty()) {
          write_string_literal(out, c->value, '\'', bytes);
          break;
        }
        for (uint32_t i = 0; i < c->parts.size; ++i) {
          if (i) out += " ";
          if (c->parts[i].flags & kUnicode) out += "u";
          write_string_literal(out, c->parts[i].value, c->parts[i].quote, bytes);
        }
        break;
      }
    }
  }

  // Literal text of an f-string: braces doubled in the text proper, and
  // escaped in a format spec (where a brace always opens or closes a field).
  void fstring_text(std::string_view s, char q, bool in_spec) {
    std::string lit;
    // Escaping comes first. It adds no braces of its own, so each brace found afterwards belongs
    // to the text. Text `{a}` becomes `{{a}}`, or `\x7ba\x7d` in a format spec. Done in the other
    // order, the backslashes of the brace escapes would themselves be escaped.
    write_string_body(lit, s, q, false);
    for (char c : lit) {
      if (c == '{' || c == '}') {
        if (in_spec) {
          out += c == '{' ? "\\x7b" : "\\x7d";
          continue;
        }
        out.push_back(c);
      }
      out.push_back(c);
    }
  }

  void fstring_elements(List<FStringElement> els, char q, bool spec) {
    for (const FStringElement& el : els) {
      if (!el.is_field) {
        fstring_text(el.literal, q, spec);
        continue;
      }
      const FStringField* f = el.field;
      out += "{";
      // Remembers where the value begins so that its first character can be checked once written.
      // The node kind alone would not tell: a subscript such as `{'a': 1}['a']` also starts with a
      // brace.
      size_t mark = out.size();
      expr(f->value, kTest);
      // Two opening braces in a row would be read as one literal brace, so a space is put between
      // them: `{ {'a': 1}['a']}`.
      if (mark < out.size() && out[mark] == '{') out.insert(mark, 1, ' ');
      // The order is fixed by Python's syntax: the `=` marker, then the conversion, then the
      // format spec. A zero conversion character means there is none.
      if (f->debug) out += "=";
      if (f->conversion) {
        out += "!";
        out.push_back(f->conversion);
      }
      if (f->has_format_spec) {
        out += ":";
        // A spec has the same element structure, so the same method writes it, with `spec` set so
        // that literal braces are escaped rather than doubled.
        fstring_elements(f->format_spec, q, true);
      }
      out += "}";
    }
  }

  void joined(const JoinedStr* n) {
    bool t = n->kind == ExprKind::TemplateStr;
    for (uint32_t i = 0; i < n->parts.size; ++i) {
      if (i) out += " ";
      const FStringPart& p = n->parts[i];
      if (!p.is_interpolated) {
        write_string_literal(out, p.literal.value, p.literal.quote, false);
        continue;
      }
      // An interpolated part keeps its quote whatever its text holds, and that quote is passed
      // down so that literal text can escape it. The plain parts above may have their quote
      // swapped by write_string_literal().
      char q = p.literal.quote;
      out += t ? "t" : "f";
      out.push_back(q);
      fstring_elements(p.elements, q, false);
      out.push_back(q);
    }
  }
};

// Mirrors Writer: the same parentheses from precedence, the same bare
// tuples, one level for every bracket the writer opens.
class BracketDepth {
 public:
  // Returns the deepest nesting of brackets in the text Writer produces for the same tree. Each
  // method works bottom-up: it takes the maximum over siblings and adds 1 for a pair around them.
  // `f((a, b))` gives 0 for the names, 1 for the tuple and 2 for the call.
  size_t top(const Expr* e) {
    if (e->kind == ExprKind::Tuple) {
      bool bare = is_bare_top_tuple(static_cast<const Tuple*>(e));
      return body(e) + (bare ? 0 : 1);
    }
    return expr(e, kTuple);
  }

  size_t expr(const Expr* e, int level) {
    int p = precedence(e);
    return body(e) + ((p < level || p < 0) ? 1 : 0);
  }

 private:
  // An empty list gives 0, and the caller adds its own pair, so `[]` counts as 1.
  size_t elements(List<Expr*> items, int level = kTest) {
    size_t d = 0;
    for (const Expr* x : items) d = std::max(d, expr(x, level));
    return d;
  }
  // A comprehension target or subscript index: a non-empty tuple is bare.
  size_t bare_tuple_or(const Expr* e, int level) {
    if (e->kind == ExprKind::Tuple && !static_cast<const Tuple*>(e)->elts.empty())
      return elements(static_cast<const Tuple*>(e)->elts);
    return expr(e, level);
  }
  size_t primary(const Expr* v) {
    // The integer holds no brackets, so the pair Writer::primary() puts around it is the whole
    // depth.
    if (v->kind == ExprKind::Constant && static_cast<const Constant*>(v)->ckind == ConstKind::Int)
      return 1;
    return expr(v, kAtom);
  }
  size_t fstring_elements(List<FStringElement> els) {
    size_t d = 0;
    for (const FStringElement& el : els) {
      // Literal text adds nothing, even with doubled braces. A field counts its braces as one
      // level around both value and spec: `f'{x:{w}}'` has 1 for the inner field and 1 more for
      // the outer, so 2.
      if (!el.is_field) continue;
      const FStringField* f = el.field;
      size_t inner = expr(f->value, kTest);
      if (f->has_format_spec) inner = std::max(inner, fstring_elements(f->format_spec));
      d = std::max(d, inner + 1);
    }
    return d;
  }

  size_t body(const Expr* e) {
    switch (e->kind) {
      case ExprKind::BoolOp: {
        auto* n = static_cast<const BoolOp*>(e);
        return elements(n->values, precedence(e) + 1);
      }
      case ExprKind::NamedExpr: {
        auto* n = static_cast<const NamedExpr*>(e);
        return std::max(expr(n->target, kAtom), expr(n->value, kTest));
      }
      case ExprKind::BinOp: {
        auto* n = static_cast<const BinOp*>(e);
        int p = binop_prec(n->op);
        bool pow = n->op == BinOpKind::Pow;
        return std::max(expr(n->left, pow ? kAwait : p), expr(n->right, pow ? kFactor : p + 1));
      }
      case ExprKind::UnaryOp: {
        auto* n = static_cast<const UnaryOp*>(e);
        return expr(n->operand, n->op == UnaryOpKind::Not ? kNot : kFactor);
      }
      case ExprKind::Lambda: {
        auto* n = static_cast<const Lambda*>(e);
        size_t d = expr(n->body, kTest);
        auto param = [&](const Param& p) {
          if (p.default_value) d = std::max(d, expr(p.default_value, kTest));
        };
        for (const Param& p : n->posonly) param(p);
        for (const Param& p : n->args) param(p);
        if (n->vararg) param(*n->vararg);
        for (const Param& p : n->kwonly) param(p);
        if (n->kwarg) param(*n->kwarg);
        return d;
      }
      case ExprKind::IfExp: {
        auto* n = static_cast<const IfExp*>(e);
        return std::max({expr(n->body, kOr), expr(n->test, kOr), expr(n->orelse, kTest)});
      }
      case ExprKind::Dict: {
        size_t d = 0;
        for (const DictItem& it : static_cast<const Dict*>(e)->items) {
          if (it.key) {
            d = std::max({d, expr(it.key, kTest), expr(it.value, kTest)});
          } else {
            d = std::max(d, expr(it.value, kBor));
          }
        }
        return d + 1;
      }
      case ExprKind::Set: case ExprKind::List:
        return elements(static_cast<const Sequence*>(e)->elts) + 1;
      case ExprKind::Tuple:
        // No level is added here, as the parentheses of a tuple are counted by expr() or top(), or
        // are not written at all.
        return elements(static_cast<const Tuple*>(e)->elts);
      case ExprKind::ListComp: case ExprKind::SetComp: case ExprKind::DictComp:
      case ExprKind::GeneratorExp: {
        auto* n = static_cast<const Comp*>(e);
        size_t d = expr(n->elt, kTest);
        if (n->value) d = std::max(d, expr(n->value, kTest));
        for (const Comprehension& g : n->generators) {
          d = std::max({d, bare_tuple_or(g.target, kTest), expr(g.iter, kOr)});
          for (const Expr* c : g.ifs) d = std::max(d, expr(c, kOr));
        }
        return d + 1;
      }
      case ExprKind::Await: return expr(static_cast<const Await*>(e)->value, kAtom);
      case ExprKind::Yield: {
        auto* n = static_cast<const Yield*>(e);
        return n->value ? expr(n->value, kTuple) : 0;
      }
      case ExprKind::YieldFrom: return expr(static_cast<const YieldFrom*>(e)->value, kTest);
      case ExprKind::Compare: {
        auto* n = static_cast<const Compare*>(e);
        return std::max(expr(n->left, kBor), elements(n->comparators, kBor));
      }
      case ExprKind::Call: {
        auto* n = static_cast<const Call*>(e);
        size_t d = 0;
        for (const Arg& a : n->args)
          d = std::max(d, expr(a.value, a.kind == ArgKind::DoubleStarred ? kBor : kTest));
        // The callee stands outside the argument parentheses and gets no extra level, so a chain
        // such as `f(a)(b)` stays at 1 however long it grows, while `f(g(a))` is 2.
        return std::max(primary(n->func), d + 1);
      }
      case ExprKind::JoinedStr: case ExprKind::TemplateStr: {
        size_t d = 0;
        for (const FStringPart& p : static_cast<const JoinedStr*>(e)->parts)
          if (p.is_interpolated) d = std::max(d, fstring_elements(p.elements));
        return d;
      }
      case ExprKind::Constant: case ExprKind::Name: return 0;
      case ExprKind::Attribute: return primary(static_cast<const Attribute*>(e)->value);
      case ExprKind::Subscript: {
        auto* n = static_cast<const Subscript*>(e);
        return std::max(primary(n->value), bare_tuple_or(n->slice, kTest) + 1);
      }
      case ExprKind::Starred: return expr(static_cast<const Starred*>(e)->value, kBor);
      case ExprKind::Slice: {
        auto* n = static_cast<const Slice*>(e);
        size_t d = 0;
        if (n->lower) d = std::max(d, expr(n->lower, kTest));
        if (n->upper) d = std::max(d, expr(n->upper, kTest));
        if (n->step) d = std::max(d, expr(n->step, kTest));
        return d;
      }
      case ExprKind::FormattedValue: case ExprKind::Interpolation: return 0;
    }
    return 0;
  }
};

// How deep CPython's parser (3.11 to 3.13, whose expression grammars take
// the same stack here) recurses to read render_expression(e): the levels of
// its rule stack, measured on those interpreters.  A construct's figure is
// what it costs from the place where a unary operand would stand around it
// to the same place inside it, so figures add up along a path: a bracket
// costs the whole chain of precedence rules once more, an operator a few
// levels, and a leaf what reading it takes below that place.  A container's
// first item costs less than the others (the parser tries it alone first);
// an empty one costs what reading an item would, as the parser tries one.
// tools/probe_parser_depth.py measures each on the interpreter running it;
// tests/test_parser_depth_probe.py holds these against its figures.
namespace stack {
// These figures are added to a running total by ParserDepth, which charges either kGroup or a
// tuple's own figures for a pair of parentheses, never both.
constexpr size_t kGroup = 28;            // ( e )
constexpr size_t kTupleFirst = 28, kTupleSecond = 30, kTupleLater = 31;
constexpr size_t kTupleEmpty = 29;
constexpr size_t kBareTupleFirst = 0, kBareTupleLater = 2;  // a, b at the top
constexpr size_t kListFirst = 29, kListLater = 30;           // also sets, dict items
constexpr size_t kListEmpty = 30;
constexpr size_t kUnpackFirst = 23, kUnpackLater = 24;       // *e in a display, **e in a dict
// *e in a tuple: first, second, and later (one more, as for other items).
constexpr size_t kTupleUnpackFirst = 22, kTupleUnpackLater = 25;
constexpr size_t kArgFirst = 24, kArgLater = 28;             // positional arguments, *e among them
constexpr size_t kNamedArgFirst = 27;                        // a first argument *e, k=e or **e
// From the first k=e or **e on, the parser reads the arguments with its
// keyword rules, in two runs: keywords and *e up to the first **e, then
// keywords and **e.  The first item of a run costs kNamedArgFirst, or
// kKeywordsAfterArgs after positional arguments; each later item of a run a
// level more, and *e among keywords a level more again.
constexpr size_t kKeywordsAfterArgs = 28, kLaterInRun = 1, kStarredKeyword = 1;
constexpr size_t kNoArgs = 25;                               // f()
constexpr size_t kCompElement = 29, kGenElement = 28;        // [e for ...], (e for ...)
constexpr size_t kCompIter = 27, kCompCond = 29;
// A target nested k parentheses deep in a `for` clause: 11 + 30 k.
constexpr size_t kTargetBase = 11, kTargetLevel = 30;
constexpr size_t kLambdaBody = 2, kLambdaDefault = 8;
constexpr size_t kComparator = 3;    // each operand after a comparison operator
constexpr size_t kBoolLater = 2;     // each operand after `and` / `or`
constexpr size_t kUnary = 1;         // not e, -e, +e, ~e
constexpr size_t kPowerLeft = 0, kPowerRight = 2;
constexpr size_t kElse = 1;          // the branch after `else`
constexpr size_t kNamedValue = 3;    // x := e (never in rewritten text)
constexpr size_t kString = 4, kNumber = 1;  // leaves; names, None, True, False: 0
// A replacement field's value, and one in its format spec beyond that.
constexpr size_t kField = 33, kFormatSpec = 4;
}  // namespace stack

// Works top-down, unlike BracketDepth: `at` is the stack already spent on the way to a node. Each
// construct adds its cost before descending, and the result is the largest total reached. For
// `f(-x)` the argument adds 24 and the minus 1, giving 25. The levels passed to expr() decide
// which parentheses are charged, so they have to follow those in Writer.
class ParserDepth {
 public:
  size_t top(const Expr* e) {
    if (e->kind == ExprKind::Tuple) {
      auto* t = static_cast<const Tuple*>(e);
      if (is_bare_top_tuple(t))
        return items(t->elts, 0, stack::kBareTupleFirst, stack::kBareTupleLater);
    }
    // A tuple that is not bare passes expr() without a group charge and reaches tuple() through
    // body(), where its parentheses are part of the item costs.
    return expr(e, kTuple, 0);
  }

 private:
  size_t expr(const Expr* e, int level, size_t at) {
    int p = precedence(e);
    if (p < level || p < 0) {
      // The figures in tuple() already cover the parentheses, so kGroup must not be added as well.
      // `(a, b)` inside another construct costs 30, not 58.
      if (e->kind == ExprKind::Tuple) return tuple(static_cast<const Tuple*>(e), at);
      at += stack::kGroup;
    }
    return body(e, at);
  }

  size_t tuple(const Tuple* t, size_t at) {
    if (t->elts.empty()) return at + stack::kTupleEmpty;
    size_t d = 0;
    for (uint32_t i = 0; i < t->elts.size; ++i) {
      const Expr* x = t->elts[i];
      size_t cost = i == 0 ? stack::kTupleFirst : i == 1 ? stack::kTupleSecond : stack::kTupleLater;
      // A starred item costs six less than a plain one at the same place: 22, 24 and 25 against
      // 28, 30 and 31. The second place borrows kUnpackLater for its 24.
      if (x->kind == ExprKind::Starred)
        cost = i == 0 ? stack::kTupleUnpackFirst : i == 1 ? stack::kUnpackLater : stack::kTupleUnpackLater;
      d = std::max(d, expr(x, kTest, at + cost));
    }
    return d;
  }

  // Items of a display or a bare tuple; starred ones cost what an unpacking does.
  size_t items(List<Expr*> elts, size_t at, size_t first, size_t later) {
    // Only an empty display gets here, since a bare tuple always has an item.
    if (elts.empty()) return at + stack::kListEmpty;
    size_t d = 0;
    for (uint32_t i = 0; i < elts.size; ++i) {
      const Expr* x = elts[i];
      size_t cost = i == 0 ? first : later;
      // In a display the unpacking figure is the lower one, 23 against 29 for the first item and
      // 24 against 30 for the others.
      if (x->kind == ExprKind::Starred) cost = std::min(cost, i == 0 ? stack::kUnpackFirst : stack::kUnpackLater);
      d = std::max(d, expr(x, kTest, at + cost));
    }
    return d;
  }

  size_t primary(const Expr* v, size_t at) {
    // Charges the parentheses Writer puts around an integer: `(1).real` costs 28 for the group and
    // 1 for the number, so 29.
    if (v->kind == ExprKind::Constant && static_cast<const Constant*>(v)->ckind == ConstKind::Int)
      return body(v, at + stack::kGroup);
    return expr(v, kAtom, at);
  }

  // A comprehension target; `parens` is how many parentheses it stands in.
  size_t target(const Expr* t, size_t at, size_t parens) {
    if (t->kind == ExprKind::Tuple) {
      auto* tu = static_cast<const Tuple*>(t);
      // Items of a tuple count one parenthesis deeper than the tuple itself, and an empty tuple is
      // charged as if it held a name there. In `for a, b in x` the outer tuple starts at 0, so
      // each name costs 11 + 30 = 41. A star passes its count on unchanged.
      if (tu->elts.empty()) return at + stack::kTargetBase + stack::kTargetLevel * (parens + 1);
      size_t d = 0;
      for (const Expr* x : tu->elts) d = std::max(d, target(x, at, parens + 1));
      return d;
    }
    if (t->kind == ExprKind::Starred) return target(static_cast<const Starred*>(t)->value, at, parens);
    if (t->kind == ExprKind::Name) return at + stack::kTargetBase + stack::kTargetLevel * parens;
    // Never a target the sandbox lets through; read as an expression.
    return expr(t, kTest, at + stack::kTargetBase + stack::kTargetLevel * parens);
  }

  size_t body(const Expr* e, size_t at) {
    switch (e->kind) {
      case ExprKind::BoolOp: {
        auto* n = static_cast<const BoolOp*>(e);
        size_t d = 0;
        for (uint32_t i = 0; i < n->values.size; ++i)
          d = std::max(d, expr(n->values[i], precedence(e) + 1, at + (i ? stack::kBoolLater : 0)));
        return d;
      }
      case ExprKind::NamedExpr: {
        auto* n = static_cast<const NamedExpr*>(e);
        return std::max(expr(n->target, kAtom, at), expr(n->value, kTest, at + stack::kNamedValue));
      }
      case ExprKind::BinOp: {
        auto* n = static_cast<const BinOp*>(e);
        int p = binop_prec(n->op);
        bool pow = n->op == BinOpKind::Pow;
        // Operators other than power add nothing by themselves, so `a + b + c` stays at the cost
        // of its operands however long the chain is. Only parentheses around an operand raise it.
        // Powers add 2 for each step to the right, so `a ** b ** c` costs 4.
        return std::max(expr(n->left, pow ? kAwait : p, at + (pow ? stack::kPowerLeft : 0)),
                        expr(n->right, pow ? kFactor : p + 1, at + (pow ? stack::kPowerRight : 0)));
      }
      case ExprKind::UnaryOp: {
        auto* n = static_cast<const UnaryOp*>(e);
        return expr(n->operand, n->op == UnaryOpKind::Not ? kNot : kFactor, at + stack::kUnary);
      }
      case ExprKind::Lambda: {
        auto* n = static_cast<const Lambda*>(e);
        size_t d = expr(n->body, kTest, at + stack::kLambdaBody);
        auto param = [&](const Param& p) {
          if (p.default_value) d = std::max(d, expr(p.default_value, kTest, at + stack::kLambdaDefault));
        };
        // `*args` and `**kwargs` are left out because Python allows them no default value, and a
        // parameter without one costs nothing here.
        for (const Param& p : n->posonly) param(p);
        for (const Param& p : n->args) param(p);
        for (const Param& p : n->kwonly) param(p);
        return d;
      }
      case ExprKind::IfExp: {
        auto* n = static_cast<const IfExp*>(e);
        // Only the `else` branch adds to the total, so a conditional chained through it grows by 1
        // a link.
        return std::max({expr(n->body, kOr, at), expr(n->test, kOr, at),
                         expr(n->orelse, kTest, at + stack::kElse)});
      }
      case ExprKind::Dict: {
        auto* n = static_cast<const Dict*>(e);
        if (n->items.empty()) return at + stack::kListEmpty;
        size_t d = 0;
        for (uint32_t i = 0; i < n->items.size; ++i) {
          const DictItem& it = n->items[i];
          if (it.key) {
            size_t cost = i == 0 ? stack::kListFirst : stack::kListLater;
            // Key and value are charged alike, by the place of the entry. A `**` entry below has
            // the lower unpacking cost.
            d = std::max({d, expr(it.key, kTest, at + cost), expr(it.value, kTest, at + cost)});
          } else {
            size_t cost = i == 0 ? stack::kUnpackFirst : stack::kUnpackLater;
            d = std::max(d, expr(it.value, kBor, at + cost));
          }
        }
        return d;
      }
      case ExprKind::Set: case ExprKind::List:
        return items(static_cast<const Sequence*>(e)->elts, at, stack::kListFirst, stack::kListLater);
      case ExprKind::Tuple: return tuple(static_cast<const Tuple*>(e), at);
      case ExprKind::ListComp: case ExprKind::SetComp: case ExprKind::DictComp:
      case ExprKind::GeneratorExp: {
        auto* n = static_cast<const Comp*>(e);
        const size_t elt = e->kind == ExprKind::GeneratorExp ? stack::kGenElement : stack::kCompElement;
        size_t d = expr(n->elt, kTest, at + elt);
        if (n->value) d = std::max(d, expr(n->value, kTest, at + elt));
        for (const Comprehension& g : n->generators) {
          // Targets start from the plain `at` because kTargetBase already holds their whole cost.
          // For `[x for x in y]` the element gives 29, the target 11 and the iterable 27, so the
          // result is 29.
          d = std::max({d, target(g.target, at, 0), expr(g.iter, kOr, at + stack::kCompIter)});
          for (const Expr* c : g.ifs) d = std::max(d, expr(c, kOr, at + stack::kCompCond));
        }
        return d;
      }
      case ExprKind::Await: return expr(static_cast<const Await*>(e)->value, kAtom, at + stack::kUnary);
      case ExprKind::Yield: {
        auto* n = static_cast<const Yield*>(e);
        // Comes on top of the group expr() has charged for the parentheses that a yield always
        // gets, so `(yield x)` totals 28 + 28 = 56.
        return n->value ? expr(n->value, kTuple, at + stack::kGroup) : at;
      }
      case ExprKind::YieldFrom:
        return expr(static_cast<const YieldFrom*>(e)->value, kTest, at + stack::kGroup);
      case ExprKind::Compare: {
        auto* n = static_cast<const Compare*>(e);
        size_t d = expr(n->left, kBor, at);
        // Every comparator costs the same 3 from the start of the comparison, so a longer chain is
        // no deeper.
        for (const Expr* c : n->comparators) d = std::max(d, expr(c, kBor, at + stack::kComparator));
        return d;
      }
      case ExprKind::Call: {
        auto* n = static_cast<const Call*>(e);
        // The callee is read before the parentheses open, so its depth competes with that of the
        // arguments and is not added to it. Chained calls and attributes therefore don't pile up.
        size_t d = primary(n->func, at);
        if (n->args.empty()) return std::max(d, at + stack::kNoArgs);
        bool keywords = false, doubled = false;
        size_t base = 0, run = 0;  // the keyword run's first cost, items before this one
        for (uint32_t i = 0; i < n->args.size; ++i) {
          const Arg& a = n->args[i];
          size_t cost;
          // Positional and starred arguments take this branch only until the first keyword or
          // `**`. After that a starred one is charged by the keyword rules below.
          if (!keywords && (a.kind == ArgKind::Positional || a.kind == ArgKind::Starred)) {
            cost = i == 0 ? (a.kind == ArgKind::Positional ? stack::kArgFirst : stack::kNamedArgFirst)
                          : stack::kArgLater;
          } else {
            // The base is fixed once, when the first keyword or `**` is met, and serves both runs.
            // For `f(a, k=b, *c, **d, m=e)` the costs are 24 for a, then with base 28: 28 for k,
            // 28 + 1 + 1 = 30 for *c, 28 for **d, which opens the second run, and 29 for m.
            if (!keywords) base = i == 0 ? stack::kNamedArgFirst : stack::kKeywordsAfterArgs;
            keywords = true;
            // Only the first `**` resets the count. Later ones belong to the second run and cost
            // the extra level.
            if (a.kind == ArgKind::DoubleStarred && !doubled) {
              doubled = true;
              run = 0;
            }
            cost = base + (run ? stack::kLaterInRun : 0) + (a.kind == ArgKind::Starred ? stack::kStarredKeyword : 0);
            ++run;
          }
          d = std::max(d, expr(a.value, a.kind == ArgKind::DoubleStarred ? kBor : kTest, at + cost));
        }
        return d;
      }
      case ExprKind::JoinedStr: case ExprKind::TemplateStr: {
        // Rewritten text holds no f-string; what its fields cost is what
        // the most costly of the interpreters spends (3.12 and 3.13, whose
        // grammar reads them in line).
        size_t d = at + stack::kString;
        for (const FStringPart& p : static_cast<const JoinedStr*>(e)->parts)
          if (p.is_interpolated) d = std::max(d, fstring_elements(p.elements, at));
        return d;
      }
      case ExprKind::Constant: {
        switch (static_cast<const Constant*>(e)->ckind) {
          case ConstKind::Str: case ConstKind::Bytes: return at + stack::kString;
          case ConstKind::Int: case ConstKind::Float: case ConstKind::Complex: case ConstKind::Ellipsis:
            return at + stack::kNumber;
          // None, True and False are single keywords and cost nothing beyond their place, like
          // names.
          default: return at;
        }
      }
      case ExprKind::Name: return at;
      case ExprKind::Attribute: return primary(static_cast<const Attribute*>(e)->value, at);
      case ExprKind::Subscript: {
        auto* n = static_cast<const Subscript*>(e);
        // The index is charged from the place of the whole subscript, not from that of the value,
        // so `a[b]` costs 31, and in `a[b][c]` the two indexes do not add up.
        return std::max(primary(n->value, at), expr(n->slice, kTest, at + stack::kTupleLater));
      }
      // Nothing is added for the star, because the container or call around it has already charged
      // the unpacking cost.
      case ExprKind::Starred: return expr(static_cast<const Starred*>(e)->value, kBor, at);
      case ExprKind::Slice: {
        auto* n = static_cast<const Slice*>(e);
        size_t d = at;
        if (n->lower) d = std::max(d, expr(n->lower, kTest, at));
        if (n->upper) d = std::max(d, expr(n->upper, kTest, at));
        if (n->step) d = std::max(d, expr(n->step, kTest, at));
        return d;
      }
      case ExprKind::FormattedValue: case ExprKind::Interpolation: return at;
    }
    return at;
  }

  size_t fstring_elements(List<FStringElement> els, size_t at) {
    size_t d = at;
    for (const FStringElement& el : els) {
      if (!el.is_field) continue;
      const FStringField* f = el.field;
      // Value and spec are both counted from `at`. In `f'{x:{w}}'` the value x costs 33 and the
      // field in the spec 4 + 33 = 37, so the string costs 37.
      d = std::max(d, expr(f->value, kTest, at + stack::kField));
      if (f->has_format_spec) d = std::max(d, fstring_elements(f->format_spec, at + stack::kFormatSpec));
    }
    return d;
  }
};

}  // namespace

// Appends `value` so that it reads back as the same string between quotes `q` in a literal without
// the raw prefix. Line breaks come out as escapes, which keeps the output on one line. The caller
// writes the quotes and has to pass the quote it really uses, as the other one is left unescaped.
void write_string_body(std::string& out, std::string_view value, char q, bool bytes) {
  // The longest escape is `\U` with eight digits: ten characters and the terminating zero, which
  // fits.
  char buf[16];
  size_t i = 0;
  while (i < value.size()) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    if (c == '\\' || c == static_cast<unsigned char>(q)) {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (c == '\n') { out += "\\n"; ++i; continue; }
    if (c == '\r') { out += "\\r"; ++i; continue; }
    if (c == '\t') { out += "\\t"; ++i; continue; }
    // Bytes from 0x80 up are escaped one by one in a bytes literal, where Python allows only ASCII
    // characters. They thus never reach the UTF-8 decoding below.
    if (c < 0x20 || c == 0x7F || (bytes && c >= 0x80)) {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
      ++i;
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t start = i;
    char32_t cp = next_cp(value, i);
    if (is_python_printable(cp) && !(cp >= 0xD800 && cp <= 0xDFFF)) {
      out.append(value.substr(start, i - start));
    } else if (cp <= 0xFF) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      out += buf;
    } else if (cp <= 0xFFFF) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
      out += buf;
    }
  }
}

void write_string_literal(std::string& out, std::string_view value, char q, bool bytes) {
  char other = q == '\'' ? '"' : '\'';
  bool has_q = value.find(q) != std::string_view::npos;
  bool has_other = value.find(other) != std::string_view::npos;
  // Switches to the other quote if that avoids escaping, so `it's` asked for in single quotes
  // comes out as `"it's"`. If both quotes occur, the requested one stays and is escaped inside.
  // The swap has to precede the body, which escapes whatever `q` then holds.
  if (has_q && !has_other) std::swap(q, other);
  if (bytes) out += "b";
  out.push_back(q);
  write_string_body(out, value, q, bytes);
  out.push_back(q);
}

std::string render_expression(const Expr* e) {
  Writer w;
  w.top(e);
  // The move is explicit because `out` is a member of a local object, which a plain return would
  // copy.
  return std::move(w.out);
}

// Measures without building the text. The result holds for what render_expression() gives for the
// same tree, as long as the class keeps in step with Writer.
size_t rendered_bracket_depth(const Expr* e) { return BracketDepth().top(e); }

size_t rendered_parser_depth(const Expr* e) { return ParserDepth().top(e); }

}  // namespace nv::pysyn

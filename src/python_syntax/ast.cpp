// Names of node kinds and operators, and the two text forms of a node: the
// diagnostic rendering (with byte ranges) and the position-free comparable
// form.  Both recurse over the tree, whose depth the parser bounds.
#include <cstdio>
#include <string>

#include "python_syntax/ast.h"

namespace nv::pysyn {

// The enum value is the array index, with no range check, so the names must stand in the order of
// the ExprKind enumerators. A kind added in the middle of the enum without its name here would
// shift each later name. The other tables in this file depend on their enums in the same way.
const char* expr_kind_name(ExprKind k) {
  static const char* const names[] = {
      "BoolOp", "NamedExpr", "BinOp", "UnaryOp", "Lambda", "IfExp", "Dict", "Set", "ListComp",
      "SetComp", "DictComp", "GeneratorExp", "Await", "Yield", "YieldFrom", "Compare", "Call",
      "FormattedValue", "Interpolation", "JoinedStr", "TemplateStr", "Constant", "Attribute",
      "Subscript", "Starred", "Name", "List", "Tuple", "Slice"};
  return names[static_cast<int>(k)];
}

const char* bool_op_name(BoolOpKind k) { return k == BoolOpKind::And ? "And" : "Or"; }
const char* bin_op_name(BinOpKind k) {
  static const char* const n[] = {"Add", "Sub", "Mult", "MatMult", "Div", "Mod", "Pow",
                                  "LShift", "RShift", "BitOr", "BitXor", "BitAnd", "FloorDiv"};
  return n[static_cast<int>(k)];
}
// Source spelling, in the same order as the table in `bin_op_name`: index 6 is "Pow" there and
// "**" here. The two arrays have to change together.
const char* bin_op_text(BinOpKind k) {
  static const char* const n[] = {"+", "-", "*", "@", "/", "%", "**", "<<", ">>", "|", "^", "&", "//"};
  return n[static_cast<int>(k)];
}
const char* unary_op_name(UnaryOpKind k) {
  static const char* const n[] = {"Invert", "Not", "UAdd", "USub"};
  return n[static_cast<int>(k)];
}
// The word "not" comes without a trailing space, so a caller that puts it before an operand must
// add one, which the symbols do not need.
const char* unary_op_text(UnaryOpKind k) {
  static const char* const n[] = {"~", "not", "+", "-"};
  return n[static_cast<int>(k)];
}
const char* cmp_op_name(CmpOpKind k) {
  static const char* const n[] = {"Eq", "NotEq", "Lt", "LtE", "Gt", "GtE", "Is", "IsNot", "In", "NotIn"};
  return n[static_cast<int>(k)];
}
// The two-word operators are single entries with one space inside, whatever spacing the source
// had.
const char* cmp_op_text(CmpOpKind k) {
  static const char* const n[] = {"==", "!=", "<", "<=", ">", ">=", "is", "is not", "in", "not in"};
  return n[static_cast<int>(k)];
}

const char* token_kind_name(TokenKind k) {
  static const char* const n[] = {
      "Name", "Number", "String", "FStringStart", "FStringMiddle", "FStringEnd", "TStringStart",
      "TStringMiddle", "TStringEnd", "Op", "Comment", "NonLogicalNewline", "Newline", "Indent",
      "Dedent", "EndOfFile", "Error"};
  return n[static_cast<int>(k)];
}

namespace {
struct OpInfo { const char* name; const char* text; };
// Name and spelling share a row, so `op_name` and `op_text` cannot drift apart. The row number is
// the value of the Op, which makes the order of rows part of the contract with the enum.
const OpInfo kOps[] = {
    {"None", ""}, {"Lpar", "("}, {"Rpar", ")"}, {"Lsqb", "["}, {"Rsqb", "]"},
    {"Lbrace", "{"}, {"Rbrace", "}"}, {"Colon", ":"}, {"Comma", ","}, {"Semi", ";"},
    {"Plus", "+"}, {"Minus", "-"}, {"Star", "*"}, {"Slash", "/"}, {"Vbar", "|"},
    {"Amper", "&"}, {"Less", "<"}, {"Greater", ">"}, {"Equal", "="}, {"Dot", "."},
    {"Percent", "%"}, {"EqEqual", "=="}, {"NotEqual", "!="}, {"LessEqual", "<="},
    {"GreaterEqual", ">="}, {"Tilde", "~"}, {"CircumFlex", "^"}, {"LeftShift", "<<"},
    {"RightShift", ">>"}, {"DoubleStar", "**"}, {"PlusEqual", "+="}, {"MinEqual", "-="},
    {"StarEqual", "*="}, {"SlashEqual", "/="}, {"PercentEqual", "%="}, {"AmperEqual", "&="},
    {"VbarEqual", "|="}, {"CircumflexEqual", "^="}, {"LeftShiftEqual", "<<="},
    {"RightShiftEqual", ">>="}, {"DoubleStarEqual", "**="}, {"DoubleSlash", "//"},
    {"DoubleSlashEqual", "//="}, {"At", "@"}, {"AtEqual", "@="}, {"Rarrow", "->"},
    {"Ellipsis", "..."}, {"ColonEqual", ":="}, {"Exclamation", "!"}};
}  // namespace

const char* op_name(Op op) { return kOps[static_cast<int>(op)].name; }
const char* op_text(Op op) { return kOps[static_cast<int>(op)].text; }

namespace {

// Quoted, escaped text; surrogates (held in generalised UTF-8) and control
// characters are written as \u{...} so the result is always valid UTF-8.
void quoted(std::string& out, std::string_view s, bool bytes = false) {
  out.push_back('"');
  char buf[16];
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F || (bytes && c >= 0x80)) {
      std::snprintf(buf, sizeof buf, bytes ? "\\x%02x" : "\\u{%x}", c);
      out += buf;
    } else if (c == 0xED && i + 2 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xE0) == 0xA0) {
      // Three bytes starting with ED and a second byte in A0..BF encode a surrogate: ED A0 80
      // gives 0xD000 | 0x800 | 0 = 0xD800. A second byte of 80..9F belongs to an ordinary
      // character and is copied through. The size test keeps both look-ahead reads inside the
      // text, and adding 2 to `i` skips the bytes already used.
      unsigned cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
      out += buf;
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

// Appends one tree to `out` by recursive descent. `ranges_` selects the form, and it governs more
// than the byte ranges: `constant` also uses it to choose between the stored text of a number and
// its normalised value.
class Renderer {
 public:
  Renderer(bool ranges) : ranges_(ranges) {}
  std::string out;

  // A null pointer is written as a bare None, so callers pass optional children without testing
  // them. It stays distinct from a None constant, which renders as Constant { value: None }.
  void expr(const Expr* e) {
    if (!e) {
      out += "None";
      return;
    }
    out += expr_kind_name(e->kind);
    out += " {";
    // One flag serves all nesting levels. The parent's `field` call has already cleared it when a
    // child is rendered; the child sets it again for its own brace, and its first field clears it
    // once more. So the parent's next field gets a comma, as in BinOp { left: Name { id: "a" },
    // op: Add, right: Name { id: "b" } }.
    first_ = true;
    if (ranges_) {
      field("range");
      range(e->range);
    }
    switch (e->kind) {
      case ExprKind::BoolOp: {
        auto* n = static_cast<const BoolOp*>(e);
        field("op"); out += bool_op_name(n->op);
        field("values"); list(n->values);
        break;
      }
      case ExprKind::NamedExpr: {
        auto* n = static_cast<const NamedExpr*>(e);
        field("target"); expr(n->target);
        field("value"); expr(n->value);
        break;
      }
      case ExprKind::BinOp: {
        auto* n = static_cast<const BinOp*>(e);
        field("left"); expr(n->left);
        field("op"); out += bin_op_name(n->op);
        field("right"); expr(n->right);
        break;
      }
      case ExprKind::UnaryOp: {
        auto* n = static_cast<const UnaryOp*>(e);
        field("op"); out += unary_op_name(n->op);
        field("operand"); expr(n->operand);
        break;
      }
      case ExprKind::Lambda: {
        auto* n = static_cast<const Lambda*>(e);
        field("posonly"); params(n->posonly);
        field("args"); params(n->args);
        field("vararg"); opt_param(n->vararg);
        // Written only when set; a lambda without it has no such field, rather than one that says
        // false.
        if (n->bare_star) { field("bare_star"); out += "true"; }
        field("kwonly"); params(n->kwonly);
        field("kwarg"); opt_param(n->kwarg);
        field("body"); expr(n->body);
        break;
      }
      case ExprKind::IfExp: {
        auto* n = static_cast<const IfExp*>(e);
        field("test"); expr(n->test);
        field("body"); expr(n->body);
        field("orelse"); expr(n->orelse);
        break;
      }
      case ExprKind::Dict: {
        auto* n = static_cast<const Dict*>(e);
        field("items");
        out += "[";
        for (uint32_t i = 0; i < n->items.size; ++i) {
          if (i) out += ", ";
          out += "(";
          // An entry with a null key comes out as (None, value).
          expr(n->items[i].key);
          out += ", ";
          expr(n->items[i].value);
          out += ")";
        }
        out += "]";
        break;
      }
      case ExprKind::Set: case ExprKind::List: case ExprKind::Tuple:
        // The three kinds are read through their common Sequence type; the kind name written above
        // is what tells a list from a tuple or set with the same elements.
        field("elts"); list(static_cast<const Sequence*>(e)->elts);
        break;
      case ExprKind::ListComp: case ExprKind::SetComp: case ExprKind::DictComp:
      case ExprKind::GeneratorExp: {
        // All four comprehension kinds are read as Comp. For a DictComp `elt` holds the key, hence
        // the different label, and `value` is written only when it is present.
        auto* n = static_cast<const Comp*>(e);
        field(e->kind == ExprKind::DictComp ? "key" : "elt"); expr(n->elt);
        if (n->value) { field("value"); expr(n->value); }
        field("generators");
        out += "[";
        for (uint32_t i = 0; i < n->generators.size; ++i) {
          const Comprehension& g = n->generators[i];
          if (i) out += ", ";
          out += "Comprehension {";
          // The generator opens a brace of its own, so its first field must not start with a
          // comma. Nothing needs restoring afterwards: is_async leaves the flag false for the next
          // generator, which sets it again.
          first_ = true;
          if (ranges_) { field("range"); range(g.range); }
          field("target"); expr(g.target);
          field("iter"); expr(g.iter);
          field("ifs"); list(g.ifs);
          field("is_async"); out += g.is_async ? "true" : "false";
          out += " }";
        }
        out += "]";
        break;
      }
      case ExprKind::Await: case ExprKind::YieldFrom: case ExprKind::Yield:
        // Yield and YieldFrom are read through the Await type, so the three must keep `value` in
        // the same place. A null value is written as None.
        field("value"); expr(static_cast<const Await*>(e)->value);
        break;
      case ExprKind::Compare: {
        auto* n = static_cast<const Compare*>(e);
        field("left"); expr(n->left);
        // Operators and right-hand operands are kept in parallel lists: a < b <= c has left a, ops
        // [Lt, LtE] and comparators [b, c]. Each list is written by its own length.
        field("ops");
        out += "[";
        for (uint32_t i = 0; i < n->ops.size; ++i) {
          if (i) out += ", ";
          out += cmp_op_name(n->ops[i]);
        }
        out += "]";
        field("comparators"); list(n->comparators);
        break;
      }
      case ExprKind::Call: {
        auto* n = static_cast<const Call*>(e);
        field("func"); expr(n->func);
        field("args");
        out += "[";
        for (uint32_t i = 0; i < n->args.size; ++i) {
          const Arg& a = n->args[i];
          if (i) out += ", ";
          // Arguments keep their stored order, keywords among the others. A keyword's name is
          // quoted while a double-starred argument has a bare None in its place, so the two cannot
          // be confused.
          if (a.kind == ArgKind::Keyword) {
            out += "Keyword { arg: ";
            quoted(out, a.keyword.name);
            out += ", value: ";
            expr(a.value);
            out += " }";
          } else if (a.kind == ArgKind::DoubleStarred) {
            out += "Keyword { arg: None, value: ";
            expr(a.value);
            out += " }";
          } else {
            expr(a.value);
          }
        }
        out += "]";
        break;
      }
      case ExprKind::JoinedStr: case ExprKind::TemplateStr: {
        // Both string kinds are read as JoinedStr. Parts are not merged: a plain piece is written
        // as Literal and an interpolated one as FString, even inside a TemplateStr, where only the
        // outer kind name differs.
        auto* n = static_cast<const JoinedStr*>(e);
        field("parts");
        out += "[";
        for (uint32_t i = 0; i < n->parts.size; ++i) {
          if (i) out += ", ";
          const FStringPart& p = n->parts[i];
          if (!p.is_interpolated) {
            out += "Literal(";
            quoted(out, p.literal.value);
            out += ")";
          } else {
            elements(p.elements);
          }
        }
        out += "]";
        break;
      }
      case ExprKind::Constant:
        field("value"); constant(static_cast<const Constant*>(e));
        break;
      case ExprKind::Attribute: {
        auto* n = static_cast<const Attribute*>(e);
        field("value"); expr(n->value);
        field("attr"); quoted(out, n->attr.name);
        break;
      }
      case ExprKind::Subscript: {
        auto* n = static_cast<const Subscript*>(e);
        field("value"); expr(n->value);
        field("slice"); expr(n->slice);
        break;
      }
      case ExprKind::Starred:
        field("value"); expr(static_cast<const Starred*>(e)->value);
        break;
      case ExprKind::Name:
        field("id"); quoted(out, static_cast<const Name*>(e)->id.name);
        break;
      case ExprKind::Slice: {
        // All three fields are written even when null, so x[1:] shows None for upper and step and
        // each bound can be told by its label.
        auto* n = static_cast<const Slice*>(e);
        field("lower"); expr(n->lower);
        field("upper"); expr(n->upper);
        field("step"); expr(n->step);
        break;
      }
      // No fields beyond the optional range are written for these kinds. The interpolations inside
      // a string are rendered by `elements` from its FStringField entries.
      case ExprKind::FormattedValue: case ExprKind::Interpolation:
        break;
    }
    out += " }";
  }

 private:
  bool ranges_;
  bool first_ = true;

  // Writes the separator and label only; the caller appends the value next. The flag must be
  // cleared here, before that value is rendered, because a null child never touches it.
  void field(const char* name) {
    out += first_ ? " " : ", ";
    first_ = false;
    out += name;
    out += ": ";
  }
  void range(Range r) {
    out += std::to_string(r.start);
    out += "..";
    out += std::to_string(r.end);
  }
  void list(List<Expr*> items) {
    out += "[";
    for (uint32_t i = 0; i < items.size; ++i) {
      if (i) out += ", ";
      expr(items[i]);
    }
    out += "]";
  }
  // Separators are spelled out here instead of going through `field`, since the name always comes
  // first. A parameter without a default shows None.
  void param(const Param& p) {
    out += "Param { name: ";
    quoted(out, p.name.name);
    if (ranges_) {
      out += ", range: ";
      range(p.range);
    }
    out += ", default: ";
    expr(p.default_value);
    out += " }";
  }
  void params(List<Param> ps) {
    out += "[";
    for (uint32_t i = 0; i < ps.size; ++i) {
      if (i) out += ", ";
      param(ps[i]);
    }
    out += "]";
  }
  void opt_param(const Param* p) {
    if (p) param(*p);
    else out += "None";
  }
  // Calls itself for format specs, since these can hold fields too: the spec of {x:>{w}} becomes
  // FString([Literal(">"), Field { ... }]) inside the outer field.
  void elements(List<FStringElement> els) {
    out += "FString([";
    for (uint32_t i = 0; i < els.size; ++i) {
      if (i) out += ", ";
      const FStringElement& el = els[i];
      if (!el.is_field) {
        out += "Literal(";
        quoted(out, el.literal);
        out += ")";
        continue;
      }
      const FStringField* f = el.field;
      out += "Field {";
      // The field has its own brace and so its own first label; the flag of the enclosing node is
      // put back once the field is closed.
      bool saved = first_;
      first_ = true;
      if (ranges_) { field("range"); range(f->range); }
      field("value"); expr(f->value);
      field("debug"); out += f->debug ? "true" : "false";
      field("conversion");
      // A zero character means no conversion; otherwise the letter is written in single quotes, as
      // in 'r'.
      if (f->conversion) {
        out += "'";
        out.push_back(f->conversion);
        out += "'";
      } else {
        out += "None";
      }
      field("format_spec");
      // The separate flag keeps an empty spec, written FString([]), apart from an absent one,
      // written None.
      if (f->has_format_spec) elements(f->format_spec);
      else out += "None";
      out += " }";
      first_ = saved;
    }
    out += "])";
  }
  void constant(const Constant* c) {
    switch (c->ckind) {
      case ConstKind::None: out += "None"; break;
      case ConstKind::True: out += "True"; break;
      case ConstKind::False: out += "False"; break;
      case ConstKind::Ellipsis: out += "Ellipsis"; break;
      case ConstKind::Int:
        out += "Int(";
        // The comparable form uses base and digits, so no integer is too large for it. Base 16
        // with digits ff gives Int(16:ff) and base 10 with 255 gives Int(10:255): equal values in
        // different bases are not unified here.
        if (ranges_) {
          out += c->text;
        } else {
          out += std::to_string(c->int_base);
          out += ":";
          out += c->int_digits;
        }
        out += ")";
        break;
      case ConstKind::Float: case ConstKind::Complex: {
        char buf[40];
        // Seventeen significant digits are enough to tell any two different doubles apart, while
        // spellings of one value agree: 1.0 and 1e0 both give 1. The longest result, with sign and
        // three-digit exponent, is well under 40 characters.
        std::snprintf(buf, sizeof buf, "%.17g", c->number);
        out += c->ckind == ConstKind::Float ? "Float(" : "Complex(";
        out += ranges_ ? std::string(c->text) : std::string(buf);
        out += ")";
        break;
      }
      case ConstKind::Str:
        out += "Str(";
        quoted(out, c->value);
        out += ")";
        break;
      case ConstKind::Bytes:
        out += "Bytes(";
        // Byte escapes are requested because the value need not be UTF-8: a single 0xFF byte gives
        // Bytes("\xff").
        quoted(out, c->value, true);
        out += ")";
        break;
    }
  }
};

}  // namespace

std::string debug_render(const Expr* e) {
  Renderer r(true);
  r.expr(e);
  // `out` is a member of a local object, so without the explicit move the return would copy the
  // string.
  return std::move(r.out);
}

// Leaves out byte ranges, so the same expression at two different offsets gives equal strings, and
// trees can be compared by comparing text.
std::string comparable_form(const Expr* e) {
  Renderer r(false);
  r.expr(e);
  return std::move(r.out);
}

}  // namespace nv::pysyn

// Test-only extension: exposes the Python expression library and the
// sandbox's native entry points to pytest, for differential tests against
// CPython's own `ast` and for the records the template parser receives.
#include "binding/runtime/args.h"
#include "binding/runtime/registry.h"
#include "python_syntax/parser.h"
#include "python_syntax/writer.h"
#include "safe_eval/safe_eval.h"

using namespace nv::py;
using namespace nv::pysyn;

namespace {

// Gives Python raw bytes, so string contents need not be valid UTF-8, and the explicit length
// keeps embedded NUL bytes.
Ref bytes(std::string_view s) {
  return Ref::steal(PyBytes_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}
// References held in an initializer_list cannot be moved out because its elements are const. Each
// is therefore incremented before PyTuple_SET_ITEM steals it, which leaves the caller's Refs
// balanced.
Ref tuple(std::initializer_list<Ref> items) {
  Ref t = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  Py_ssize_t i = 0;
  for (const Ref& r : items) {
    PyObject* o = r.get();
    Py_INCREF(o);
    PyTuple_SET_ITEM(t.get(), i++, o);
  }
  return t;
}
Ref list() { return Ref::steal(PyList_New(0)); }
// PyList_Append adds its own reference, unlike PyTuple_SET_ITEM, so a temporary Ref can be passed
// and released afterwards without an extra increment.
void append(const Ref& l, const Ref& v) { check(PyList_Append(l.get(), v.get()) == 0); }
Ref dbl(double d) { return Ref::steal(PyFloat_FromDouble(d)); }

// Declared ahead because the helpers below and dump call each other: a node dumps its children
// through them, and they come back here for every child.
Ref dump(const Expr* e);
// A missing child becomes None instead of being left out, so the later fields of a node keep their
// positions.
Ref dump_opt(const Expr* e) { return e ? dump(e) : none(); }
Ref dump_list(List<Expr*> l) {
  Ref out = list();
  for (const Expr* e : l) append(out, dump(e));
  return out;
}

// Literal elements become four-item tuples and fields ten-item ones, told apart by the first item.
// The function calls itself for a format spec, since in f"{x:{w}}" the spec holds a field of its
// own.
Ref dump_elements(List<FStringElement> els) {
  Ref out = list();
  for (const FStringElement& el : els) {
    if (!el.is_field) {
      append(out, tuple({new_str("lit"), bytes(el.literal), new_u64(el.range.start), new_u64(el.range.end)}));
      continue;
    }
    const FStringField* f = el.field;
    // A zero conversion character means that none was written and gives an empty string; 'r' gives
    // "r".
    std::string conv = f->conversion ? std::string(1, f->conversion) : std::string();
    // None in the spec position means the field has no format spec, while a list, even an empty
    // one, means it has one.
    append(out, tuple({new_str("field"), dump(f->value), new_str(conv), new_bool(f->debug),
                       new_u64(f->debug_text.start), new_u64(f->debug_text.end),
                       f->has_format_spec ? dump_elements(f->format_spec) : none(),
                       new_u64(f->range.start), new_u64(f->range.end), bytes(f->debug_value)}));
  }
  return out;
}

// Param is qualified because nv::py has a Param too and both namespaces are imported here. A
// parameter without a default gets None as its second item.
Ref params(List<nv::pysyn::Param> ps) {
  Ref out = list();
  for (const nv::pysyn::Param& p : ps)
    append(out, tuple({new_str(p.name.name), dump_opt(p.default_value)}));
  return out;
}

// Turns a node into a tuple of kind, start and end followed by the fields of that kind, and
// recurses into the children, so the C++ stack grows with the tree's depth. The node must not be
// null, since it is read at once; optional children have to go through dump_opt.
Ref dump(const Expr* e) {
  Ref kind = new_str(expr_kind_name(e->kind));
  Ref s = new_u64(e->range.start), en = new_u64(e->range.end);
  // Puts the shared three-item head before the fields. A BinOp passes three fields, so the tuple
  // has six slots: the head in 0 to 2, then left, operator and right in 3 to 5.
  auto mk = [&](std::initializer_list<Ref> fields) {
    Ref t = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(3 + fields.size())));
    PyObject* head[] = {kind.get(), s.get(), en.get()};
    for (int i = 0; i < 3; ++i) {
      // The head pointers are borrowed from the Refs above, which still release their own
      // references, so the tuple needs one more for each.
      Py_INCREF(head[i]);
      PyTuple_SET_ITEM(t.get(), i, head[i]);
    }
    Py_ssize_t i = 3;
    for (const Ref& r : fields) {
      Py_INCREF(r.get());
      PyTuple_SET_ITEM(t.get(), i++, r.get());
    }
    return t;
  };
  // Every cast below relies on the kind tag matching the node's real type. A kind added to the
  // enum needs its own case, or it is dumped with the head alone.
  switch (e->kind) {
    case ExprKind::BoolOp: {
      auto* n = static_cast<const BoolOp*>(e);
      return mk({new_str(bool_op_name(n->op)), dump_list(n->values)});
    }
    case ExprKind::NamedExpr: {
      auto* n = static_cast<const NamedExpr*>(e);
      return mk({dump(n->target), dump(n->value)});
    }
    case ExprKind::BinOp: {
      auto* n = static_cast<const BinOp*>(e);
      return mk({dump(n->left), new_str(bin_op_name(n->op)), dump(n->right)});
    }
    case ExprKind::UnaryOp: {
      auto* n = static_cast<const UnaryOp*>(e);
      return mk({new_str(unary_op_name(n->op)), dump(n->operand)});
    }
    case ExprKind::Lambda: {
      auto* n = static_cast<const Lambda*>(e);
      // The parameter groups stay in separate fields, so positional-only, ordinary and
      // keyword-only names remain distinct. An absent *args or **kwargs name is None.
      return mk({params(n->posonly), params(n->args),
                 n->vararg ? new_str(n->vararg->name.name) : none(), params(n->kwonly),
                 n->kwarg ? new_str(n->kwarg->name.name) : none(), dump(n->body)});
    }
    case ExprKind::IfExp: {
      auto* n = static_cast<const IfExp*>(e);
      return mk({dump(n->test), dump(n->body), dump(n->orelse)});
    }
    case ExprKind::Dict: {
      auto* n = static_cast<const Dict*>(e);
      Ref items = list();
      // An entry without a key, as in {**m}, is written as (None, value), the way CPython's ast
      // marks it.
      for (const DictItem& it : n->items) append(items, tuple({dump_opt(it.key), dump(it.value)}));
      return mk({items});
    }
    case ExprKind::Set: case ExprKind::List: case ExprKind::Tuple:
      // The three displays share one node layout, so one cast serves them all and the kind name in
      // the head tells them apart.
      return mk({dump_list(static_cast<const Sequence*>(e)->elts)});
    case ExprKind::ListComp: case ExprKind::SetComp: case ExprKind::DictComp:
    case ExprKind::GeneratorExp: {
      // All four comprehension kinds share the Comp layout. The second field is None when the node
      // has no separate value, so the generators are at the same index for each kind.
      auto* n = static_cast<const Comp*>(e);
      Ref gens = list();
      for (const Comprehension& g : n->generators)
        append(gens, tuple({dump(g.target), dump(g.iter), dump_list(g.ifs), new_bool(g.is_async)}));
      return mk({dump(n->elt), dump_opt(n->value), gens});
    }
    case ExprKind::Await: case ExprKind::Yield: case ExprKind::YieldFrom:
      // Yield and YieldFrom are read through the Await layout. The value is optional because a
      // bare yield has none.
      return mk({dump_opt(static_cast<const Await*>(e)->value)});
    case ExprKind::Starred:
      return mk({dump(static_cast<const Starred*>(e)->value)});
    case ExprKind::Compare: {
      // Operators and comparators are parallel lists: a < b <= c gives a as the left side, two
      // operators and two comparators.
      auto* n = static_cast<const Compare*>(e);
      Ref ops = list();
      for (CmpOpKind op : n->ops) append(ops, new_str(cmp_op_name(op)));
      return mk({dump(n->left), ops, dump_list(n->comparators)});
    }
    case ExprKind::Call: {
      auto* n = static_cast<const Call*>(e);
      // Arguments are split into two lists, each in source order, but the order between the lists
      // is not recorded. For f(a, k=b, **m) the first holds a; the second holds k with b, then
      // None with m.
      Ref args = list(), kws = list();
      for (const Arg& a : n->args) {
        // The offsets stored with a keyword entry cover the whole argument; the value's own range
        // is already in its dumped head.
        if (a.kind == ArgKind::Keyword)
          append(kws, tuple({new_str(a.keyword.name), dump(a.value), new_u64(a.range.start), new_u64(a.range.end)}));
        else if (a.kind == ArgKind::DoubleStarred)
          append(kws, tuple({none(), dump(a.value), new_u64(a.range.start), new_u64(a.range.end)}));
        else
          append(args, dump(a.value));
      }
      return mk({dump(n->func), args, kws});
    }
    case ExprKind::JoinedStr: case ExprKind::TemplateStr: {
      auto* n = static_cast<const JoinedStr*>(e);
      Ref parts = list();
      // Parts are kept one by one in order and not merged, so a test can see where a plain literal
      // meets an interpolated one.
      for (const FStringPart& p : n->parts) {
        if (!p.is_interpolated)
          append(parts, tuple({new_str("plain"), bytes(p.literal.value)}));
        else
          append(parts, tuple({new_str("interp"), dump_elements(p.elements)}));
      }
      return mk({parts});
    }
    case ExprKind::Constant: {
      auto* c = static_cast<const Constant*>(e);
      // Each constant has its kind name as the first field. The singletons carry None as a
      // payload, so a second field is present for them too.
      switch (c->ckind) {
        case ConstKind::None: return mk({new_str("None"), none()});
        case ConstKind::True: return mk({new_str("True"), none()});
        case ConstKind::False: return mk({new_str("False"), none()});
        case ConstKind::Ellipsis: return mk({new_str("Ellipsis"), none()});
        case ConstKind::Int:
          // The digits remain text beside their base, so an integer wider than 64 bits loses
          // nothing on the way to Python.
          return mk({new_str("Int"), tuple({new_u64(c->int_base), new_str(c->int_digits)})});
        case ConstKind::Float: return mk({new_str("Float"), dbl(c->number)});
        // A Complex carries a single double just like a Float, so only the kind name separates the
        // two.
        case ConstKind::Complex: return mk({new_str("Complex"), dbl(c->number)});
        case ConstKind::Str: {
          // The value is one byte string for the whole constant, while this list records how each
          // source piece was written: its prefix, quote character and whether it was
          // triple-quoted.
          Ref ps = list();
          for (const StringPart& p : c->parts)
            append(ps, tuple({new_str(p.prefix), new_str(std::string(1, p.quote)), new_bool(p.flags & kTriple)}));
          return mk({new_str("Str"), bytes(c->value), ps});
        }
        case ConstKind::Bytes: return mk({new_str("Bytes"), bytes(c->value)});
      }
      // Reached only if no constant kind matched; the node then falls through to the bare head at
      // the end.
      break;
    }
    case ExprKind::Attribute: {
      auto* n = static_cast<const Attribute*>(e);
      return mk({dump(n->value), new_str(n->attr.name)});
    }
    case ExprKind::Subscript: {
      auto* n = static_cast<const Subscript*>(e);
      return mk({dump(n->value), dump(n->slice)});
    }
    case ExprKind::Name: {
      auto* n = static_cast<const Name*>(e);
      // Unlike attribute and keyword names, a Name exposes both of its texts, name and written, so
      // a test can compare them.
      return mk({new_str(n->id.name), new_str(n->id.written)});
    }
    case ExprKind::Slice: {
      auto* n = static_cast<const Slice*>(e);
      // Each absent bound is None in its own place: for a[:2] the fields are None, the dumped 2
      // and None.
      return mk({dump_opt(n->lower), dump_opt(n->upper), dump_opt(n->step)});
    }
    default: break;
  }
  // Kinds without a case still yield a valid tuple of kind, start and end.
  return mk({});
}

// The type is spelled out in full because the imported nv::pysyn has a Token as well. Line and
// column are nested as a pair after the two indexes.
Ref token_obj(const nv::safe_eval::Token& t) {
  return tuple({new_str(t.content), new_u64(t.start_index), new_u64(t.end_index),
                tuple({new_u64(t.line), new_u64(t.column)})});
}

// parse(text) -> ("ok", tree) | ("err", description, start, end)
PyObject* parse_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  if (nargs != 1) raise(PyExc_TypeError, "parse(text)");
  // The tree is reached through r, so it has to be dumped before r goes out of scope. The dump
  // copies everything into Python objects, which can then outlive the parse.
  auto r = parse_expression(str_view(args[0]));
  if (!r) {
    const ParseError& e = r.error();
    return tuple({new_str("err"), new_str(e.description), new_u64(e.range.start), new_u64(e.range.end)}).release();
  }
  return tuple({new_str("ok"), dump(r.value()->root)}).release();
}

// render(text) -> rendered text of the parsed expression
PyObject* render_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  if (nargs != 1) raise(PyExc_TypeError, "render(text)");
  auto r = parse_expression(str_view(args[0]));
  // A parse failure raises ValueError here and in depths and forms, whereas parse returns it as
  // data with its offsets.
  if (!r) raise(PyExc_ValueError, describe(r.error()));
  return new_str(render_expression(r.value()->root)).release();
}

// depths(text) -> (tree depth, bracket depth, parser depth): the parsed
// tree's depth (what the sandbox's shortcut reads) and the two nesting
// figures the sandbox bounds, for render(text).
PyObject* depths_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  if (nargs != 1) raise(PyExc_TypeError, "depths(text)");
  auto r = parse_expression(str_view(args[0]));
  if (!r) raise(PyExc_ValueError, describe(r.error()));
  const Expr* root = r.value()->root;
  // All three figures come from the same root, so a test can compare them for one input without
  // parsing again.
  return tuple({new_u64(root->depth), new_u64(rendered_bracket_depth(root)),
                new_u64(rendered_parser_depth(root))})
      .release();
}

// forms(text) -> (debug rendering, comparable form)
PyObject* forms_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  if (nargs != 1) raise(PyExc_TypeError, "forms(text)");
  auto r = parse_expression(str_view(args[0]));
  if (!r) raise(PyExc_ValueError, describe(r.error()));
  // Both texts are made from one parse, so any difference between them comes from the two
  // renderings and not from the input.
  return tuple({new_str(debug_render(r.value()->root)), new_str(comparable_form(r.value()->root))}).release();
}

// tokens(text) -> [(kind name, op name, start, end)]
PyObject* tokens_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  if (nargs != 1) raise(PyExc_TypeError, "tokens(text)");
  // Works on the tokenizer alone, so text that would not parse can still be listed. Every token
  // gets an operator name, whatever its kind.
  TokenizeResult r = tokenize(str_view(args[0]));
  Ref out = list();
  for (const Token& t : r.tokens)
    append(out, tuple({new_str(token_kind_name(t.kind)), new_str(op_name(t.op)),
                       new_u64(t.range.start), new_u64(t.range.end)}));
  return out.release();
}

// transform(text) -> ("ok", used_variables, comments, rendered) | ("err", message)
PyObject* transform_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  if (nargs != 1) raise(PyExc_TypeError, "transform(text)");
  auto r = nv::safe_eval::transform_expression(str_view(args[0]));
  // The sandbox's error is a single message, so no offsets follow it, unlike the failure tuple of
  // parse.
  if (!r) return tuple({new_str("err"), new_str(r.error())}).release();
  Ref used = list(), comments = list();
  for (const auto& t : r.value().used_variables) append(used, token_obj(t));
  // Each comment is a pair of tokens, the first for the comment as a whole record and the second
  // for its value, both with positions.
  for (const auto& c : r.value().comments)
    append(comments, tuple({token_obj(c.token), token_obj(c.value)}));
  // Rendering the expression that the transform returned shows its rewritten form as text, which
  // is easier to compare than a tree.
  return tuple({new_str("ok"), used, comments,
                new_str(render_expression(r.value().expression->root))})
      .release();
}

// analyze(text) -> ("ok", used_variables, comments) | ("err", message)
PyObject* analyze_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  if (nargs != 1) raise(PyExc_TypeError, "analyze(text)");
  // Gives the same two lists in the same shape as transform_impl but no rendered expression, so
  // the two outcomes can be compared item by item.
  auto r = nv::safe_eval::analyze_expression(str_view(args[0]));
  if (!r) return tuple({new_str("err"), new_str(r.error())}).release();
  Ref used = list(), comments = list();
  for (const auto& t : r.value().used_variables) append(used, token_obj(t));
  for (const auto& c : r.value().comments)
    append(comments, tuple({token_obj(c.token), token_obj(c.value)}));
  return tuple({new_str("ok"), used, comments}).release();
}

// parse_python_expression(text, plain, prefix) -> ("ok", tree) | ("err", message)
PyObject* ppe_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  if (nargs != 3) raise(PyExc_TypeError, "parse_python_expression(text, plain, prefix)");
  // Both texts are passed as views of the argument strings and the prefix as an unsigned integer.
  // On success the tree has the same tuple form as parse gives, so their outputs can be matched
  // directly.
  auto r = nv::safe_eval::parse_python_expression(str_view(args[0]), str_view(args[1]), to_u64(args[2]));
  if (!r) return tuple({new_str("err"), new_str(r.error())}).release();
  return tuple({new_str("ok"), dump(r.value()->root)}).release();
}

template <PyObject* (*Impl)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
PyMethodDef def(const char* name) { return fastcall_def<Impl>(name, nullptr); }

// Python function objects keep pointers to these rows, so the table must live as long as the
// process. The null row ends it, and new entries go above that row.
PyMethodDef g_methods[] = {
    def<parse_impl>("parse"),
    def<render_impl>("render"),
    def<forms_impl>("forms"),
    def<depths_impl>("depths"),
    def<tokens_impl>("tokens"),
    def<transform_impl>("transform"),
    def<analyze_impl>("analyze"),
    def<ppe_impl>("parse_python_expression"),
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef g_def = {PyModuleDef_HEAD_INIT, "_pysyn_probe", nullptr, 0, g_methods,
                     nullptr, nullptr, nullptr, nullptr};

}  // namespace

// The part after PyInit_ has to equal the name in g_def, and the symbol must be exported unmangled
// for the import system to find it.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__pysyn_probe(void) {
  return PyModule_Create(&g_def);
}

// Test-only extension: exposes the FTL parser and the Fluent resolver to
// pytest, for the fixture harness and the differential tests against the
// pinned Python Fluent packages.
#include <cstdio>
#include <string>

#include "binding/runtime/args.h"
#include "binding/runtime/registry.h"
#include "fluent/parser.h"
#include "binding/i18n_compiler.h"
#include "fluent/resolver.h"
#include "i18n/catalog/catalog_parse.h"

using namespace nv::py;
using namespace nv::fluent;

namespace {

// Every slot gets a reference of its own, since SET_ITEM consumes one and the Refs in the list
// still release theirs. A caller can therefore go on using a Ref after putting it in a tuple.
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
// The list takes its own reference and v keeps its own. The return status goes through check, so a
// failed append is not passed over.
void append(const Ref& l, const Ref& v) { check(PyList_Append(l.get(), v.get()) == 0); }

// ---- the tree as JSON, every text as [text, start, end] --------------------
void str(std::string& o, std::string_view s) {
  o += '"';
  // The bytes are read as unsigned: where char is signed, the bytes of a non-ASCII character would
  // be negative, fall below 0x20 and be escaped one by one. As written they are copied unchanged,
  // so UTF-8 input stays UTF-8.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      o += buf;
    } else {
      o += static_cast<char>(c);
    }
  }
  o += '"';
}
// Keeping the offsets beside the text lets a test compare positions as well as content: a slice
// "hi" at 4 to 6 is written as ["hi",4,6].
void text(std::string& o, const SourceSlice& s) {
  o += '[';
  str(o, s.view());
  o += ',' + std::to_string(s.start) + ',' + std::to_string(s.end) + ']';
}
void ident(std::string& o, const Identifier& i) {
  o += "{\"type\":\"Identifier\",\"name\":";
  text(o, i.name);
  o += '}';
}
// The tree is recursive, and so are its writers: a pattern holds expressions, an expression holds
// inline expressions or variants, and those lead back to expressions and patterns. The
// declarations let them call each other in any order of definition. Each appends to the same
// string, and must write exactly one complete JSON value.
void pattern(std::string& o, const Pattern& p);
void expression(std::string& o, const Expression& e);
void inline_expr(std::string& o, const InlineExpression& e);
// Both arrays are always present, empty if there is nothing to list. Argument values are inline
// expressions themselves, so calls can nest.
void call_args(std::string& o, const CallArguments& a) {
  o += "{\"type\":\"CallArguments\",\"positional\":[";
  for (size_t i = 0; i < a.positional.size(); ++i) {
    if (i) o += ',';
    inline_expr(o, a.positional[i]);
  }
  o += "],\"named\":[";
  for (size_t i = 0; i < a.named.size(); ++i) {
    if (i) o += ',';
    o += "{\"type\":\"NamedArgument\",\"name\":";
    ident(o, a.named[i].name);
    o += ",\"value\":";
    inline_expr(o, a.named[i].value);
    o += '}';
  }
  o += "]}";
}
// An absent identifier is written as null, so that the key stays in the object and every reference
// of one type has the same keys.
void opt_ident(std::string& o, const std::optional<Identifier>& i) {
  if (i) ident(o, *i);
  else o += "null";
}
void inline_expr(std::string& o, const InlineExpression& e) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // The type is compared at compile time, so each branch is compiled only for the
        // alternative whose members it reads. The branches leave their object open; the brace
        // after the chain closes it for all of them.
        if constexpr (std::is_same_v<T, StringLiteral>) {
          o += "{\"type\":\"StringLiteral\",\"value\":";
          text(o, v.value);
        } else if constexpr (std::is_same_v<T, NumberLiteral>) {
          o += "{\"type\":\"NumberLiteral\",\"value\":";
          text(o, v.value);
        } else if constexpr (std::is_same_v<T, FunctionReference>) {
          o += "{\"type\":\"FunctionReference\",\"id\":";
          ident(o, v.id);
          o += ",\"arguments\":";
          call_args(o, v.arguments);
        } else if constexpr (std::is_same_v<T, MessageReference>) {
          o += "{\"type\":\"MessageReference\",\"id\":";
          ident(o, v.id);
          o += ",\"attribute\":";
          opt_ident(o, v.attribute);
        } else if constexpr (std::is_same_v<T, TermReference>) {
          o += "{\"type\":\"TermReference\",\"id\":";
          ident(o, v.id);
          o += ",\"attribute\":";
          opt_ident(o, v.attribute);
          o += ",\"arguments\":";
          // A term without an argument list gives null, whereas one with an empty list gives a
          // CallArguments object with two empty arrays.
          if (v.arguments) call_args(o, *v.arguments);
          else o += "null";
        } else if constexpr (std::is_same_v<T, VariableReference>) {
          o += "{\"type\":\"VariableReference\",\"id\":";
          ident(o, v.id);
        } else {
          o += "{\"type\":\"Placeable\",\"expression\":";
          // The last branch takes whatever the tests above did not. A new alternative of the
          // variant would land here, and fail to compile unless it too has an expression member.
          expression(o, *v.expression);
        }
        o += '}';
      },
      e.value);
}
void expression(std::string& o, const Expression& e) {
  // Only a select expression gets an object of its own here. An inline expression is written
  // directly, with no wrapper to show that it came through an Expression.
  if (auto* s = std::get_if<SelectExpression>(&e.value)) {
    o += "{\"type\":\"SelectExpression\",\"selector\":";
    inline_expr(o, s->selector);
    o += ",\"variants\":[";
    for (size_t i = 0; i < s->variants.size(); ++i) {
      const Variant& v = s->variants[i];
      if (i) o += ',';
      o += "{\"type\":\"Variant\",\"key\":";
      // A key is either an identifier or a number. Both branches leave the key object open, and
      // the text after them closes it before the variant's value.
      if (auto* k = std::get_if<VariantKeyIdentifier>(&v.key)) {
        o += "{\"type\":\"Identifier\",\"name\":";
        text(o, k->name);
      } else {
        o += "{\"type\":\"NumberLiteral\",\"value\":";
        text(o, std::get<NumberLiteral>(v.key).value);
      }
      o += "},\"value\":";
      pattern(o, v.value);
      // Also closes the Variant object, which is why both strings end in a brace.
      o += v.is_default ? ",\"default\":true}" : ",\"default\":false}";
    }
    o += "]}";
  } else {
    inline_expr(o, std::get<InlineExpression>(e.value));
  }
}
void pattern(std::string& o, const Pattern& p) {
  o += "{\"type\":\"Pattern\",\"elements\":[";
  for (size_t i = 0; i < p.elements.size(); ++i) {
    if (i) o += ',';
    // A pattern element is a text or a placeable. The placeable is written in the same shape as
    // one nested in an inline expression, so a reader needs only one rule for both.
    if (auto* t = std::get_if<TextElement>(&p.elements[i])) {
      o += "{\"type\":\"TextElement\",\"value\":";
      text(o, t->value);
      o += '}';
    } else {
      o += "{\"type\":\"Placeable\",\"expression\":";
      expression(o, *std::get<Placeable>(p.elements[i]).expression);
      o += '}';
    }
  }
  o += "]}";
}
// The type name comes from the caller, because a comment attached to an entry and a standalone one
// share this layout. The content is an array of slices, each with its own offsets, and is not
// joined into one text.
void comment(std::string& o, const char* type, const Comment& c) {
  o += "{\"type\":\"";
  o += type;
  o += "\",\"content\":[";
  for (size_t i = 0; i < c.content.size(); ++i) {
    if (i) o += ',';
    text(o, c.content[i]);
  }
  o += "]}";
}
void opt_comment(std::string& o, const std::optional<Comment>& c) {
  if (c) comment(o, "Comment", *c);
  else o += "null";
}
void attributes(std::string& o, const std::vector<Attribute>& as) {
  o += "[";
  for (size_t i = 0; i < as.size(); ++i) {
    if (i) o += ',';
    o += "{\"type\":\"Attribute\",\"id\":";
    ident(o, as[i].id);
    o += ",\"value\":";
    pattern(o, as[i].value);
    o += '}';
  }
  o += "]";
}

// Entries are written in body order, junk and standalone comments among them, and the errors
// follow in an array of their own. The result is a single JSON object.
std::string dump_resource(const ParseResult& r) {
  std::string o = "{\"type\":\"Resource\",\"body\":[";
  bool first = true;
  for (const Entry& e : r.resource.body) {
    if (!first) o += ',';
    first = false;
    if (auto* m = std::get_if<Message>(&e)) {
      o += "{\"type\":\"Message\",\"id\":";
      ident(o, m->id);
      o += ",\"value\":";
      // A message may have no value, for instance when it has only attributes, and then gets null.
      // A term's value is not optional, so the branch for terms writes it without a test.
      if (m->value) pattern(o, *m->value);
      else o += "null";
      o += ",\"attributes\":";
      attributes(o, m->attributes);
      o += ",\"comment\":";
      opt_comment(o, m->comment);
      o += '}';
    } else if (auto* t = std::get_if<Term>(&e)) {
      o += "{\"type\":\"Term\",\"id\":";
      ident(o, t->id);
      o += ",\"value\":";
      pattern(o, t->value);
      o += ",\"attributes\":";
      attributes(o, t->attributes);
      o += ",\"comment\":";
      opt_comment(o, t->comment);
      o += '}';
    } else if (auto* c = std::get_if<StandaloneComment>(&e)) {
      const char* type = c->level == CommentLevel::Comment ? "Comment"
                         : c->level == CommentLevel::Group ? "GroupComment"
                                                           : "ResourceComment";
      comment(o, type, c->comment);
    } else {
      // Junk is what remains after the three tests above; std::get would throw if the variant held
      // anything else.
      o += "{\"type\":\"Junk\",\"content\":";
      text(o, std::get<Junk>(e).content);
      o += '}';
    }
  }
  o += "],\"errors\":[";
  for (size_t i = 0; i < r.errors.size(); ++i) {
    const ParseError& err = r.errors[i];
    if (i) o += ',';
    // Each error is a bare array in a fixed order: kind, start, end, junk start, junk end,
    // message. The kind is the enum's number, so reordering ParseErrorKind-like enumerators would
    // change the output that tests compare.
    o += '[' + std::to_string(static_cast<int>(err.kind)) + ',' + std::to_string(err.start) + ',' +
         std::to_string(err.end) + ',' + std::to_string(err.junk_start) + ',' +
         std::to_string(err.junk_end) + ',';
    str(o, parse_error_message(err));
    o += ']';
  }
  o += "]}";
  return o;
}

// parse(source, max_nesting=29) -> JSON text of the resource and its errors
PyObject* parse_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  if (nargs < 1 || nargs > 2) raise(PyExc_TypeError, "parse(source, max_nesting=29)");
  // Without a second argument the limit is the one ParseOptions is constructed with. The 29 in the
  // usage text is only a text, and has to be kept in step by hand.
  ParseOptions opts;
  if (nargs == 2) opts.max_nesting = to_u32(args[1]);
  ParseResult r = parse_resource(str_view(args[0]), opts);
  return new_str(dump_resource(r)).release();
}

// parse_count(source) -> number of entries (the parse alone, for benchmarks)
PyObject* parse_count_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  if (nargs != 1) raise(PyExc_TypeError, "parse_count(source)");
  ParseResult r = parse_resource(str_view(args[0]));
  // Counts every entry of the body, which includes junk and standalone comments, not just messages
  // and terms.
  return new_u64(r.resource.body.size()).release();
}

// unescape(raw) -> str
PyObject* unescape_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  if (nargs != 1) raise(PyExc_TypeError, "unescape(raw)");
  return new_str(unescape_string_literal(str_view(args[0]))).release();
}

// format(source, message_id, attribute, args, use_isolating=False)
//   -> (text or None, [errors], [add_resource errors], parse ok)
// The bundle has the test functions IDENTITY (first positional value),
// FAIL (the error value) and JOIN (the texts of every argument, positional
// then name=value, joined by ",").
PyObject* format_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  if (nargs < 4 || nargs > 5) raise(PyExc_TypeError, "format(source, id, attribute, args, iso=False)");
  // Uses the nesting limit meant for bundles, not the default that parse() applies, so the two
  // functions may treat deeply nested input differently.
  ParseResult pr = parse_resource(str_view(args[0]), ParseOptions{kBundleNestingLimit});
  // Only the resource is moved out of pr. Its errors stay behind, because the last item of the
  // returned tuple still needs them.
  auto res = std::make_shared<const Resource>(std::move(pr.resource));
  auto lid = parse_language_identifier("en-US");
  Bundle bundle(std::move(lid.value()));
  // Isolation is on only if a fifth argument is given and is true.
  bundle.set_use_isolating(nargs == 5 && PyObject_IsTrue(args[4]) == 1);
  bundle.add_function("IDENTITY", [](const std::vector<Value>& p, const NamedValues&) {
    // A call without positional arguments gives the error value; p[0] on an empty vector would be
    // undefined.
    return p.empty() ? Value::error() : p[0];
  });
  bundle.add_function("FAIL", [](const std::vector<Value>&, const NamedValues&) { return Value::error(); });
  bundle.add_function("JOIN", [](const std::vector<Value>& p, const NamedValues& n) {
    std::string s;
    // The comma follows each item, the last one included: a positional "a" with a named k of "b"
    // gives "a,k=b,". A value that has no text shows as "?".
    for (const Value& v : p) s += value_text(v).value_or("?") + ",";
    for (const auto& [k, v] : n) s += k + "=" + value_text(v).value_or("?") + ",";
    return Value::of_string(s);
  });
  std::vector<std::string> add_errors = bundle.add_resource(res);
  Arguments a;
  PyObject* dict = args[3];
  if (dict != Py_None) {
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    // PyDict_Next lends its references, so k and v are not released here. The position must start
    // at 0 and be left alone between calls, and the dict must not change size during the loop.
    while (PyDict_Next(dict, &pos, &k, &v)) {
      if (PyUnicode_Check(v)) a.insert_or_assign(to_string(k), Value::of_string(to_string(v)));
      else a.insert_or_assign(to_string(k), Value::of_number(PyFloat_AsDouble(v)));
    }
  }
  Ref add = list();
  for (const std::string& e : add_errors) append(add, new_str(e));
  Ref errs = list();
  const Message* m = bundle.get_message(str_view(args[1]));
  const Pattern* p = nullptr;
  if (m) {
    if (args[2] == Py_None) {
      // The pointer refers into the message itself, so the bundle and its resource have to outlive
      // the formatting below; both are locals that last until the return.
      p = m->value ? &*m->value : nullptr;
    } else {
      // The search does not stop at the first match: if several attributes share the name, the
      // last one is formatted.
      for (const Attribute& at : m->attributes)
        if (at.id.name.view() == str_view(args[2])) p = &at.value;
    }
  }
  // Reached for an unknown message, a message without a value and an unknown attribute alike. The
  // text is None and the formatting errors are empty, but the errors of add_resource and the parse
  // flag are still reported.
  if (!p) return tuple({none(), errs, add, new_bool(pr.errors.empty())}).release();
  std::vector<std::string> errors;
  // Problems while formatting are collected in errors and do not replace the text, so a test sees
  // both.
  std::string text = bundle.format_pattern(*p, &a, errors);
  for (const std::string& e : errors) append(errs, new_str(e));
  return tuple({new_str(text), errs, add, new_bool(pr.errors.empty())}).release();
}

// langid(text) -> (True, canonical) | (False, error)
PyObject* langid_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  if (nargs != 1) raise(PyExc_TypeError, "langid(text)");
  auto r = parse_language_identifier(str_view(args[0]));
  // The first item tells the cases apart, since the second is a str in both.
  if (!r) return tuple({new_bool(false), new_str(r.error())}).release();
  return tuple({new_bool(true), new_str(r.value().to_string())}).release();
}

// value_text(float) -> str
PyObject* value_text_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  if (nargs != 1) raise(PyExc_TypeError, "value_text(number)");
  return new_str(*value_text(Value::of_number(PyFloat_AsDouble(args[0])))).release();
}

// catalog_parse(path, source) -> ("ok", digest, [(key, start, end)]) | ("err", diagnostic_json)
PyObject* catalog_parse_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  if (nargs != 2) raise(PyExc_TypeError, "catalog_parse(path, source)");
  nv::i18n::CatalogSpec spec;
  spec.path = to_string(args[0]);
  spec.source = to_string(args[1]);
  auto r = nv::i18n::parse_catalog_source(spec);
  // A refused catalog is a normal result here: the diagnostic is returned as a document for the
  // test to compare, and no exception is raised.
  if (!r) return tuple({new_str("err"), new_str(nv::i18n::write_error_document(r.error()))}).release();
  Ref index = list();
  for (const auto& [k, span] : nv::i18n::index_catalog_entries(r.value()))
    append(index, tuple({new_str(k), new_u64(span.start), new_u64(span.end)}));
  return tuple({new_str("ok"), new_str(r.value().digest), index}).release();
}

// poison_compiler(compiler): fails inside the compiler lock as an internal
// failure would, which poisons the lock; raises the internal-failure exception.
PyObject* poison_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  if (nargs != 1) raise(PyExc_TypeError, "poison_compiler(compiler)");
  // boxed reads the object's memory as a CompilerValue without a check of its own visible here, so
  // the type is established by name beforehand. Both spellings of the name are accepted, with and
  // without the module prefix.
  std::string_view name = Py_TYPE(args[0])->tp_name;
  if (name != "CatalogCompiler" && name != "builtins.CatalogCompiler") raise(PyExc_TypeError, "not a CatalogCompiler");
  auto& value = boxed<nv::binding::i18n::CompilerValue>(args[0])->value;
  // The exception is thrown from inside the callback, so it leaves while the lock is held. The
  // cache argument is not touched, and its contents stay as they were. The explicit int gives the
  // callback a value type; a body that only throws would be deduced as void.
  nv::binding::i18n::with_compiler_lock(value, [](nv::binding::i18n::SourceCache&) -> int {
    throw Panic("internal failure while the compiler lock is held");
  });
  Py_RETURN_NONE;
}

// Turns one implementation into a table entry. As the function is fixed at compile time, no
// pointer to it has to be carried in the Python object.
template <PyObject* (*Impl)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
PyMethodDef def(const char* name) { return fastcall_def<Impl>(name, nullptr); }

// New functions go above the null entry, which marks the end for the interpreter; anything after
// it would not be registered.
PyMethodDef g_methods[] = {
    def<parse_impl>("parse"),
    def<unescape_impl>("unescape"),
    def<parse_count_impl>("parse_count"),
    def<format_impl>("format"),
    def<catalog_parse_impl>("catalog_parse"),
    def<poison_impl>("poison_compiler"),
    def<langid_impl>("langid"),
    def<value_text_impl>("value_text"),
    {nullptr, nullptr, 0, nullptr},
};

// The definition must outlive the module object, which keeps a pointer to it, hence the static
// storage. The 0 after the null docstring is the size of the per-module state: none is requested.
PyModuleDef g_def = {PyModuleDef_HEAD_INIT, "_fluent_probe", nullptr, 0, g_methods,
                     nullptr, nullptr, nullptr, nullptr};

}  // namespace

// The suffix after PyInit_ has to match the module's file name and the name in g_def. Renaming the
// extension means changing all three, or the import will not find this function.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__fluent_probe(void) {
  return PyModule_Create(&g_def);
}

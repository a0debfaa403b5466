// The record classes of the syntax tree below the node level: Token,
// Comment, Expr, Text, ForeignSourcePart, FillDataField, FillDataPattern,
// HtmlAttrKind, HtmlAttr, HtmlStartTag, HtmlEndTag and StaticNamedSlot.
#include "base/utf8.h"
#include "binding/syntax_tree_support.h"

namespace nv::binding {

using namespace st;
using py::Boxed;
using py::Param;
using py::Signature;
using py::TypeBuilder;

// ---------------------------------------------------------------- readers

tpl::Token extract_token(PyObject* obj) { return copy_borrowed<tpl::Token>(obj); }

// None becomes nullopt and anything else must convert as a token, so a wrong type still raises
// instead of being taken as absent. The constructors use it for arguments that must be passed but
// may be None, such as `whole` and `rest` of FillDataPattern.
std::optional<tpl::Token> extract_optional_token(PyObject* obj) {
  if (obj == Py_None) return std::nullopt;
  return extract_token(obj);
}

tpl::Comment extract_comment(PyObject* obj) { return copy_borrowed<tpl::Comment>(obj); }

// extract_token is handed to the sequence converter as the element reader, so a token inside a
// list is accepted or refused by the same rule as a token passed alone.
std::vector<tpl::Token> extract_token_list(PyObject* obj) {
  return py::to_vector<tpl::Token>(obj, extract_token);
}

// Same scheme as extract_token_list, with extract_comment reading the elements.
std::vector<tpl::Comment> extract_comment_list(PyObject* obj) {
  return py::to_vector<tpl::Comment>(obj, extract_comment);
}

tpl::ForeignSourcePart extract_foreign_source_part(PyObject* obj) {
  return copy_borrowed<tpl::ForeignSourcePart>(obj);
}

// Null stands for an omitted optional argument and gives an empty vector. None is not treated that
// way: it goes on to the sequence converter like other objects. The argument name is attached
// here, so html_attr_new and html_start_tag_new pass their slot straight in without a null test or
// a with_argument of their own.
std::vector<tpl::ForeignSourcePart> extract_foreign_parts(PyObject* obj_or_null) {
  if (!obj_or_null) return {};
  return py::with_argument("foreign_parts", [&] {
    return py::to_vector<tpl::ForeignSourcePart>(obj_or_null, extract_foreign_source_part);
  });
}

// These wrappers take the C++ value by value and move it into a fresh Python object, so a caller
// that is done with its value can move it in and avoid a deep copy of strings and vectors.
py::Ref new_token_object(tpl::Token v) { return wrap(std::move(v)); }
py::Ref new_comment_object(tpl::Comment v) { return wrap(std::move(v)); }
py::Ref new_expr_object(tpl::Expr v) { return wrap(std::move(v)); }
py::Ref new_text_object(tpl::Text v) { return wrap(std::move(v)); }
py::Ref new_foreign_source_part_object(tpl::ForeignSourcePart v) { return wrap(std::move(v)); }
py::Ref new_html_attr_object(tpl::HtmlAttr v) { return wrap(std::move(v)); }
// The kind is a small enumeration-like value, so it is passed on as it is; there is nothing to
// gain from a move.
py::Ref new_html_attr_kind_object(tpl::HtmlAttrKind v) { return wrap(v); }
py::Ref new_fill_data_pattern_object(tpl::FillDataPattern v) { return wrap(std::move(v)); }
py::Ref new_fill_data_field_object(tpl::FillDataField v) { return wrap(std::move(v)); }
py::Ref new_html_start_tag_object(tpl::HtmlStartTag v) { return wrap(std::move(v)); }
py::Ref new_html_end_tag_object(tpl::HtmlEndTag v) { return wrap(std::move(v)); }
py::Ref new_static_named_slot_object(tpl::StaticNamedSlot v) { return wrap(std::move(v)); }

namespace {

// Starts a class whose instances are as large as Boxed<T>. The T given here has to be the one
// later given to finish_record and to the getters, because they interpret the same instance
// memory. The caller adds its getters to the returned builder before finishing it.
template <class T>
TypeBuilder record_class(const char* spec_name, std::string_view signature, std::string_view body) {
  TypeBuilder b(spec_name, sizeof(Boxed<T>));
  b.doc(signature, body);
  return b;
}

// The protocol slots of every value-compared record class.
template <class T>
PyTypeObject* finish_record(TypeBuilder& b, void* tp_new) {
  // Repr, comparison and deallocation are instantiated for the same T that set the instance size;
  // a different T would read or destroy the wrong type. No hash slot is passed, and CPython does
  // not let a type with its own comparison inherit the identity hash of object. build() comes last
  // because it turns the collected slots into the type.
  return b.slot(Py_tp_new, tp_new)
      .slot(Py_tp_repr, fn(repr_borrowed<T>))
      .slot(Py_tp_richcompare, fn(richcompare_value<T>))
      .slot(Py_tp_dealloc, fn(py::dealloc_plain<T>))
      .build();
}

// Called when the argument was supplied. Together with the null test in html_attr_new, leaving out
// `fill_data_pattern` and passing None both end as nullopt.
std::optional<tpl::FillDataPattern> extract_optional_fill_data_pattern(PyObject* obj) {
  if (obj == Py_None) return std::nullopt;
  return copy_borrowed<tpl::FillDataPattern>(obj);
}

// ---------------------------------------------------------------- Token

constexpr Param kTokenParams[] = {{"content"}, {"start_index"}, {"end_index"}, {"line_col"}};
// The position of a name in the parameter array is the index token_new uses on its Bound object.
// Reordering the array means changing those indices and the signature text in build_token as well;
// the other signatures here work the same way.
constexpr Signature kTokenSig{"Token", "__new__", kTokenParams};

// Reads a pair of line and column. The tuple test must come first because the size and item macros
// below do no type checking. A list such as [1, 2] is refused as not being a tuple, while (1, 2,
// 3) reaches the length test and raises ValueError naming length 3.
LineCol extract_line_col(PyObject* obj) {
  if (!PyTuple_Check(obj)) py::raise_cast_error(obj, "tuple");
  Py_ssize_t n = PyTuple_GET_SIZE(obj);
  if (n != 2)
    py::raise(PyExc_ValueError,
              "expected tuple of length 2, but got tuple of length " + std::to_string(n));
  LineCol lc;
  // PyTuple_GET_ITEM returns borrowed references, so nothing is released here; the tuple stays
  // alive through the argument it came from. The length test above is what makes indices 0 and 1
  // valid.
  lc.line = py::to_u64(PyTuple_GET_ITEM(obj, 0));
  lc.column = py::to_u64(PyTuple_GET_ITEM(obj, 1));
  return lc;
}

// Pattern shared by the constructors below: bind the arguments to indexed slots, convert them one
// by one into a local C++ value, then box that value. The converters report failure by throwing,
// and py::guard stands between those exceptions and the interpreter's C code, so the conversions
// have to stay inside the lambda.
PyObject* token_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::guard([&] {
    Bound<4> a(kTokenSig, args, kwargs);
    tpl::Token t;
    // arg_str and arg_u64 are given the argument name directly. extract_line_col knows no name,
    // which is why its call is wrapped in with_argument. Conversion runs in parameter order, so
    // with several bad arguments the earliest one is reported.
    t.content = py::arg_str("content", a[0]);
    t.start_index = py::arg_u64("start_index", a[1]);
    t.end_index = py::arg_u64("end_index", a[2]);
    t.line_col = py::with_argument("line_col", [&] { return extract_line_col(a[3]); });
    // The Python object is created after the conversions have succeeded, so a failure leaves no
    // half-filled instance behind. The type passed in by the interpreter is used rather than a
    // fixed one.
    return py::new_boxed(type, std::move(t));
  });
}

// The string after the dot in the spec name is the same class name that the cell at the end of the
// file carries; keep the two in step when renaming.
PyTypeObject* build_token() {
  using T = tpl::Token;
  auto b = record_class<T>(
      "builtins.Token", "Token(content, start_index, end_index, line_col)",
      "Represents a section in the template string.\n\n"
      "The section may represent anything from variable references, Python expressions,\n"
      "entire components or tags, plain text, or even comments.");
  // The member pointers are template arguments, so each getter is a separate function bound at
  // compile time to its field. Getters are registered without setters, and their names repeat the
  // constructor's parameter names, so a value can be read back under the name it was passed with.
  b.getter("content", get_field<T, &T::content>, "String content of the token")
      .getter("start_index", get_field<T, &T::start_index>,
              "Start index in the original input string")
      .getter("end_index", get_field<T, &T::end_index>, "End index in the original input string")
      .getter("line_col", get_field<T, &T::line_col>, "Line and column number");
  return finish_record<T>(b, fn(token_new));
}

// ---------------------------------------------------------------- Comment

constexpr Param kCommentParams[] = {{"token"}, {"value"}};
constexpr Signature kCommentSig{"Comment", "__new__", kCommentParams};

// `token` and `value` go through the same reader, so swapping them raises no error. The order
// matters: the first is the span with delimiters, the second the text between them.
PyObject* comment_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::guard([&] {
    Bound<2> a(kCommentSig, args, kwargs);
    tpl::Comment c;
    c.token = py::with_argument("token", [&] { return extract_token(a[0]); });
    c.value = py::with_argument("value", [&] { return extract_token(a[1]); });
    return py::new_boxed(type, std::move(c));
  });
}

PyTypeObject* build_comment() {
  using T = tpl::Comment;
  auto b = record_class<T>(
      "builtins.Comment", "Comment(token, value)",
      "Represents a template comment like `{# ... #}` or `<!-- ... -->`\n\n"
      "- `{# ... #}` comments are NOT included in the output.\n"
      "- `<!-- ... -->` comments ARE included in the output, and treated as text.");
  b.getter("token", get_field<T, &T::token>,
           "Token containing the entire comment span including `{# #}` or `<!-- ... -->` "
           "delimiters")
      .getter("value", get_field<T, &T::value>,
              "Token for the comment text (without the delimiters)");
  return finish_record<T>(b, fn(comment_new));
}

// ---------------------------------------------------------------- Expr

constexpr Param kExprParams[] = {{"token"}, {"value"}, {"used_variables"}, {"comments"}};
constexpr Signature kExprSig{"Expr", "__new__", kExprParams};

// None of the four parameters is marked optional, so an expression without variables or comments
// is built by passing empty lists. Variables are read as tokens and comments as comment records,
// which is why the two lists use different readers.
PyObject* expr_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::guard([&] {
    Bound<4> a(kExprSig, args, kwargs);
    tpl::Expr e;
    e.token = py::with_argument("token", [&] { return extract_token(a[0]); });
    e.value = py::with_argument("value", [&] { return extract_token(a[1]); });
    e.used_variables =
        py::with_argument("used_variables", [&] { return extract_token_list(a[2]); });
    // with_argument surrounds the whole list conversion, so a bad element inside it is reported
    // against `comments` as well.
    e.comments = py::with_argument("comments", [&] { return extract_comment_list(a[3]); });
    return py::new_boxed(type, std::move(e));
  });
}

PyTypeObject* build_expr() {
  using T = tpl::Expr;
  auto b = record_class<T>("builtins.Expr", "Expr(token, value, used_variables, comments)",
                           "Represents a template expression `{{ ... }}`");
  b.getter("token", get_field<T, &T::token>,
           "Token containing the entire expression span including `{{ }}` delimiters")
      .getter("value", get_field<T, &T::value>,
              "A single value inside the expression with optional filters")
      .getter("used_variables", get_field<T, &T::used_variables>,
              "Variables that are used from the outside context")
      .getter("comments", get_field<T, &T::comments>, "Comments found in the original source");
  return finish_record<T>(b, fn(expr_new));
}

// ---------------------------------------------------------------- Text

constexpr Param kTextParams[] = {{"token"}};
constexpr Signature kTextSig{"Text", "__new__", kTextParams};

// The smallest case of the pattern: the text has no string field of its own, and its content is
// read through the token.
PyObject* text_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::guard([&] {
    Bound<1> a(kTextSig, args, kwargs);
    tpl::Text t;
    t.token = py::with_argument("token", [&] { return extract_token(a[0]); });
    return py::new_boxed(type, std::move(t));
  });
}

PyTypeObject* build_text() {
  using T = tpl::Text;
  auto b = record_class<T>("builtins.Text", "Text(token)", "Represents plain text in a template");
  b.getter("token", get_field<T, &T::token>,
           "Token containing the text content and position information");
  return finish_record<T>(b, fn(text_new));
}

// ---------------------------------------------------------------- ForeignSourcePart

constexpr Param kPartParams[] = {{"token"}, {"provider"}, {"ordinal", false},
                                 {"may_control_body", false}};
// A `false` in a parameter entry marks it optional. Bound then leaves a null slot when the caller
// omits it, which the constructor must test before converting.
constexpr Signature kPartSig{"ForeignSourcePart", "__new__", kPartParams};

PyObject* foreign_source_part_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::guard([&] {
    Bound<4> a(kPartSig, args, kwargs);
    tpl::ForeignSourcePart p;
    p.token = py::with_argument("token", [&] { return extract_token(a[0]); });
    p.provider = py::arg_str("provider", a[1]);
    // An omitted argument leaves the field at the value tpl::ForeignSourcePart starts with. The
    // documented signature promises 0 and False, so those initial values and the signature text
    // must change together. An explicit None is not an omission: the slot is non-null and goes to
    // the integer or boolean converter.
    if (a[2]) p.ordinal = py::arg_u64("ordinal", a[2]);
    if (a[3]) p.may_control_body = py::arg_bool("may_control_body", a[3]);
    return py::new_boxed(type, std::move(p));
  });
}

// The signature text is written by hand and repeats the defaults, so it needs editing along with
// kPartParams.
PyTypeObject* build_foreign_source_part() {
  using T = tpl::ForeignSourcePart;
  auto b = record_class<T>("builtins.ForeignSourcePart",
                           "ForeignSourcePart(token, provider, ordinal=0, may_control_body=False)",
                           "Original source owned by an installed external template provider.");
  b.getter("token", get_field<T, &T::token>)
      .getter("provider", get_field<T, &T::provider>)
      .getter("ordinal", get_field<T, &T::ordinal>)
      .getter("may_control_body", get_field<T, &T::may_control_body>);
  return finish_record<T>(b, fn(foreign_source_part_new));
}

// ---------------------------------------------------------------- FillDataField

constexpr Param kFieldParams[] = {{"source"}, {"target"}};
constexpr Signature kFieldSig{"FillDataField", "__new__", kFieldParams};

// Both ends of the field are tokens, not plain strings, so source positions are kept for the key
// as well as for the variable.
PyObject* fill_data_field_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::guard([&] {
    Bound<2> a(kFieldSig, args, kwargs);
    tpl::FillDataField f;
    f.source = py::with_argument("source", [&] { return extract_token(a[0]); });
    f.target = py::with_argument("target", [&] { return extract_token(a[1]); });
    return py::new_boxed(type, std::move(f));
  });
}

PyTypeObject* build_fill_data_field() {
  using T = tpl::FillDataField;
  auto b = record_class<T>(
      "builtins.FillDataField", "FillDataField(source, target)",
      "One source-to-target field in a `<n-fill data=\"{ ... }\">` binding.");
  b.getter("source", get_field<T, &T::source>, "Slot-data key read by this field.")
      .getter("target", get_field<T, &T::target>,
              "Template variable introduced for the field value.");
  return finish_record<T>(b, fn(fill_data_field_new));
}

// ---------------------------------------------------------------- FillDataPattern

constexpr Param kPatternParams[] = {{"token"}, {"whole"}, {"fields"}, {"rest"}};
constexpr Signature kPatternSig{"FillDataPattern", "__new__", kPatternParams};

// Handles both binding forms with one record. For `data="data"` a caller passes a token as
// `whole`, an empty list as `fields` and None as `rest`; for a braces form `whole` is None and
// `fields` holds the entries. The constructor takes the combination as given, so code that builds
// patterns has to keep the forms apart.
PyObject* fill_data_pattern_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::guard([&] {
    Bound<4> a(kPatternSig, args, kwargs);
    tpl::FillDataPattern p;
    p.token = py::with_argument("token", [&] { return extract_token(a[0]); });
    p.whole = py::with_argument("whole", [&] { return extract_optional_token(a[1]); });
    // copy_borrowed is passed directly as the element reader because FillDataField has no named
    // reader like extract_token. The result holds field values, not references to the Python
    // objects in the list.
    p.fields = py::with_argument("fields", [&] {
      return py::to_vector<tpl::FillDataField>(a[2], copy_borrowed<tpl::FillDataField>);
    });
    // None means the pattern has no `**` part. The argument itself is still mandatory, so a[3]
    // needs no null test.
    p.rest = py::with_argument("rest", [&] { return extract_optional_token(a[3]); });
    return py::new_boxed(type, std::move(p));
  });
}

PyTypeObject* build_fill_data_pattern() {
  using T = tpl::FillDataPattern;
  auto b = record_class<T>("builtins.FillDataPattern", "FillDataPattern(token, whole, fields, rest)",
                           "Parsed binding form for a `<n-fill>` `data` attribute.");
  b.getter("token", get_field<T, &T::token>, "Token containing the complete binding expression.")
      .getter("whole", get_field<T, &T::whole>,
              "Variable receiving the whole slot-data record, for `data=\"data\"`.")
      .getter("fields", get_field<T, &T::fields>,
              "Selected fields, empty for a whole-record binding.")
      .getter("rest", get_field<T, &T::rest>,
              "Variable receiving unselected fields after `**`, when present.");
  return finish_record<T>(b, fn(fill_data_pattern_new));
}

// ---------------------------------------------------------------- HtmlAttrKind

PyObject* html_attr_kind_int(PyObject* self) {
  // Backs int(kind). The shared borrow is taken before the boxed value is touched and, being a
  // local of the lambda, lasts until the result has been computed.
  return py::guard([&] {
    py::SharedBorrow b(self);
    // The numeric value of the enumerator is what Python sees, so renumbering the enumeration
    // changes the results of int(). release() hands the new reference to the interpreter, as the
    // nb_int slot requires; without it the Ref would drop the object on return.
    return py::new_u64(static_cast<uint64_t>(py::boxed<tpl::HtmlAttrKind>(self)->value)).release();
  });
}

PyTypeObject* build_html_attr_kind() {
  using T = tpl::HtmlAttrKind;
  // Built by hand instead of through record_class and finish_record, because finish_record demands
  // a constructor and no Py_tp_new is set here. Instances come from new_html_attr_kind_object,
  // which also supplies the class attributes below.
  return TypeBuilder("builtins.HtmlAttrKind", sizeof(Boxed<T>))
      .doc("", "The kind of HTML attribute, determining how it should be processed")
      .slot(Py_tp_repr, fn(repr_borrowed<T>))
      .slot(Py_tp_richcompare, fn(richcompare_value<T>))
      .slot(Py_nb_int, fn(html_attr_kind_int))
      .slot(Py_tp_dealloc, fn(py::dealloc_plain<T>))
      .build();
}

// Adds the kinds as attributes of the class, so Python code can write HtmlAttrKind.Static. They
// are given as factories rather than finished objects, since an instance can be made only once its
// class exists. A new enumerator needs a line here to be reachable by name from Python.
void html_attr_kind_attrs(py::AttrSink& out) {
  using K = tpl::HtmlAttrKind;
  out.add("Static", [] { return new_html_attr_kind_object(K::Static); });
  out.add("Expression", [] { return new_html_attr_kind_object(K::Expression); });
  out.add("Template", [] { return new_html_attr_kind_object(K::Template); });
  out.add("Meta", [] { return new_html_attr_kind_object(K::Meta); });
}

// ---------------------------------------------------------------- HtmlAttr

constexpr Param kAttrParams[] = {{"token"},
                                 {"key"},
                                 {"value"},
                                 {"inner_value"},
                                 {"quote_char"},
                                 {"kind"},
                                 {"comments"},
                                 {"used_variables"},
                                 {"fill_data_pattern", false},
                                 {"foreign_parts", false}};
// Ten entries, matching Bound<10> in html_attr_new; the last two are optional and may arrive as
// null slots.
constexpr Signature kAttrSig{"HtmlAttr", "__new__", kAttrParams};

// Accepts None or a string of exactly one code point, counted in characters and not in bytes. The
// text is UTF-8, so a two-byte character such as é moves pos from 0 to 2, equals the size and is
// accepted, while "ab" leaves pos at 1 with size 2 and raises. The character is not limited to the
// two quote marks.
std::optional<char32_t> extract_quote_char(PyObject* obj) {
  if (obj == Py_None) return std::nullopt;
  std::string_view text = py::str_view(obj);
  size_t pos = 0;
  // Must precede the decoding, which needs at least one byte to read.
  if (text.empty()) py::raise(PyExc_ValueError, "expected a string of length 1");
  char32_t c = decode_utf8(text, pos);
  // decode_utf8 advances pos past the character it read, so anything left over means the string
  // held more than one.
  if (pos != text.size()) py::raise(PyExc_ValueError, "expected a string of length 1");
  return c;
}

// `value` and `inner_value` must be passed but may be None, as for a boolean attribute like
// `disabled`; the last two arguments may be left out entirely. For `key="value"` a caller gives
// the quoted text as `value`, the bare text as `inner_value` and the double quote as `quote_char`.
// Agreement among the three is not checked here.
PyObject* html_attr_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::guard([&] {
    Bound<10> a(kAttrSig, args, kwargs);
    tpl::HtmlAttr r;
    r.token = py::with_argument("token", [&] { return extract_token(a[0]); });
    r.key = py::with_argument("key", [&] { return extract_token(a[1]); });
    r.value = py::with_argument("value", [&] { return extract_optional_token(a[2]); });
    r.inner_value = py::with_argument("inner_value", [&] { return extract_optional_token(a[3]); });
    r.quote_char = py::with_argument("quote_char", [&] { return extract_quote_char(a[4]); });
    r.kind = py::with_argument("kind", [&] { return copy_borrowed<tpl::HtmlAttrKind>(a[5]); });
    r.comments = py::with_argument("comments", [&] { return extract_comment_list(a[6]); });
    r.used_variables =
        py::with_argument("used_variables", [&] { return extract_token_list(a[7]); });
    // The null test covers omission and the reader covers None. Without the test, the reader would
    // compare null with None, find them different and try to convert a null pointer.
    if (a[8])
      r.fill_data_pattern = py::with_argument(
          "fill_data_pattern", [&] { return extract_optional_fill_data_pattern(a[8]); });
    // No test is needed although the slot may be null: extract_foreign_parts turns null into an
    // empty vector.
    r.foreign_parts = extract_foreign_parts(a[9]);
    return py::new_boxed(type, std::move(r));
  });
}

// The adjacent string literals of the signature are joined by the compiler, so the space that ends
// the first piece is what separates `used_variables,` from the next parameter.
PyTypeObject* build_html_attr() {
  using T = tpl::HtmlAttr;
  auto b = record_class<T>(
      "builtins.HtmlAttr",
      "HtmlAttr(token, key, value, inner_value, quote_char, kind, comments, used_variables, "
      "fill_data_pattern=None, foreign_parts=...)",
      "Represents an HTML attribute\n\n"
      "Attributes can be:\n"
      "- Key-value pairs: `key=\"value\"`, `key='value'`, `key=value`\n"
      "- Boolean attributes: `disabled` (no value)");
  b.getter("token", get_field<T, &T::token>, "Token containing the entire attribute span")
      .getter("key", get_field<T, &T::key>, "The attribute key/name")
      .getter("value", get_field<T, &T::value>,
              "The attribute value with quotes (None for boolean attributes)")
      .getter("inner_value", get_field<T, &T::inner_value>,
              "The attribute value without quotes (None for boolean attributes)")
      .getter("quote_char", get_field<T, &T::quote_char>,
              "Whether the value is quoted, e.g. `key=\"value\"` or `key='value'`")
      .getter("kind", get_field<T, &T::kind>,
              "The kind of attribute, determining how it should be processed")
      .getter("comments", get_field<T, &T::comments>, "All comments found in the attribute")
      .getter("used_variables", get_field<T, &T::used_variables>,
              "All variables used in the attribute")
      .getter("fill_data_pattern", get_field<T, &T::fill_data_pattern>,
              "Parsed binding for a direct `<n-fill data=\"...\">` attribute.")
      .getter("foreign_parts", get_field<T, &T::foreign_parts>,
              "Foreign source ranges wholly contained in this attribute's value.\n"
              "Empty attributes retain the legacy representation.");
  return finish_record<T>(b, fn(html_attr_new));
}

// ---------------------------------------------------------------- HtmlStartTag

constexpr Param kStartParams[] = {{"token"},           {"name"},     {"attrs"},
                                  {"is_self_closing"}, {"comments"}, {"foreign_parts", false}};
constexpr Signature kStartSig{"HtmlStartTag", "__new__", kStartParams};

// Follows the same pattern, with nested records: the attributes are complete HtmlAttr values that
// themselves contain tokens, comments and foreign parts.
PyObject* html_start_tag_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::guard([&] {
    Bound<6> a(kStartSig, args, kwargs);
    tpl::HtmlStartTag t;
    t.token = py::with_argument("token", [&] { return extract_token(a[0]); });
    t.name = py::with_argument("name", [&] { return extract_token(a[1]); });
    // The vector stores HtmlAttr values, so the tag does not keep references to the attribute
    // objects in the caller's list.
    t.attrs = py::with_argument("attrs", [&] {
      return py::to_vector<tpl::HtmlAttr>(a[2], copy_borrowed<tpl::HtmlAttr>);
    });
    t.is_self_closing = py::arg_bool("is_self_closing", a[3]);
    t.comments = py::with_argument("comments", [&] { return extract_comment_list(a[4]); });
    // Holds the ranges between attributes; ranges inside a value belong to that HtmlAttr, so a
    // caller should not list one in both places.
    t.foreign_parts = extract_foreign_parts(a[5]);
    return py::new_boxed(type, std::move(t));
  });
}

// Shared by the start and end tag classes so that their `token` descriptions stay identical.
constexpr const char* kTagTokenDoc =
    "Token containing the entire tag span including `<`, `>`, and `/` delimiters";

PyTypeObject* build_html_start_tag() {
  using T = tpl::HtmlStartTag;
  auto b = record_class<T>(
      "builtins.HtmlStartTag",
      "HtmlStartTag(token, name, attrs, is_self_closing, comments, foreign_parts=...)",
      "Represents an HTML tag (start tag, or self-closing tag)");
  b.getter("token", get_field<T, &T::token>, kTagTokenDoc)
      .getter("name", get_field<T, &T::name>, "The name of the tag")
      .getter("attrs", get_field<T, &T::attrs>, "The attributes of the tag")
      .getter("is_self_closing", get_field<T, &T::is_self_closing>,
              "Whether the tag is self-closing")
      .getter("comments", get_field<T, &T::comments>, "All comments found in the tag")
      .getter("foreign_parts", get_field<T, &T::foreign_parts>,
              "Foreign source ranges between attributes. Foreign ranges inside\n"
              "attribute values live on the corresponding `HtmlAttr`.");
  return finish_record<T>(b, fn(html_start_tag_new));
}

// ---------------------------------------------------------------- HtmlEndTag

constexpr Param kEndParams[] = {{"token"}, {"name"}, {"comments"}};
constexpr Signature kEndSig{"HtmlEndTag", "__new__", kEndParams};

// An end tag takes no attributes and has no foreign parts, so its three arguments are mandatory
// and no slot needs a null test.
PyObject* html_end_tag_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::guard([&] {
    Bound<3> a(kEndSig, args, kwargs);
    tpl::HtmlEndTag t;
    t.token = py::with_argument("token", [&] { return extract_token(a[0]); });
    t.name = py::with_argument("name", [&] { return extract_token(a[1]); });
    t.comments = py::with_argument("comments", [&] { return extract_comment_list(a[2]); });
    return py::new_boxed(type, std::move(t));
  });
}

PyTypeObject* build_html_end_tag() {
  using T = tpl::HtmlEndTag;
  auto b = record_class<T>("builtins.HtmlEndTag", "HtmlEndTag(token, name, comments)",
                           "Represents an HTML end tag");
  b.getter("token", get_field<T, &T::token>, kTagTokenDoc)
      .getter("name", get_field<T, &T::name>, "The name of the tag")
      .getter("comments", get_field<T, &T::comments>, "All comments found in the tag");
  return finish_record<T>(b, fn(html_end_tag_new));
}

// ---------------------------------------------------------------- StaticNamedSlot

constexpr Param kSlotParams[] = {{"token"}, {"required"}};
constexpr Signature kSlotSig{"StaticNamedSlot", "__new__", kSlotParams};

// `required` has three states, but the parameter itself is mandatory, so comparing a[1] with None
// is enough and no null test is needed.
PyObject* static_named_slot_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::guard([&] {
    Bound<2> a(kSlotSig, args, kwargs);
    tpl::StaticNamedSlot s;
    s.token = py::with_argument("token", [&] { return extract_token(a[0]); });
    // None skips the assignment and leaves the field as tpl::StaticNamedSlot initialises it, which
    // must therefore be the undetermined state. True and False go through arg_bool and are stored
    // as definite answers.
    if (a[1] != Py_None) s.required = py::arg_bool("required", a[1]);
    return py::new_boxed(type, std::move(s));
  });
}

PyTypeObject* build_static_named_slot() {
  using T = tpl::StaticNamedSlot;
  auto b = record_class<T>(
      "builtins.StaticNamedSlot", "StaticNamedSlot(token, required)",
      "Represents a slot WITH KNOWN NAME, defined by a `<n-slot>` tag\n\n"
      "At runtime, this will be used to validate whether the slots defined in the template\n"
      "match the slots defined on the component.\n\n"
      "Example:\n\n"
      "```python\n"
      "class Table(Component):\n"
      "    class Slots:\n"
      "        foo: str\n"
      "        bar: str\n\n"
      "    template = \"\"\"\n"
      "        <n-table>\n"
      "            <n-slot name=\"foo\" />\n"
      "            <n-slot name=\"fee\" />\n"
      "        </n-table>\n"
      "    \"\"\"\n"
      "```\n\n"
      "From this we can infer, and raise as an error, that the component declares\n"
      "the slot `bar`, that `bar` is missing, and that `fee` was given in its place.");
  b.getter("token", get_field<T, &T::token>,
           "Token containing the slot name (from the `name` attribute's inner value)")
      .getter("required", get_field<T, &T::required>,
              "Whether this slot is required\n"
              "- `None`: not determinable (no explicit `required` attribute, but the tag has "
              "`n-bind` or `n-required`)\n"
              "- `True`: required (the tag has a `required` attribute)\n"
              "- `False`: not required (no `required` attribute, nor `n-bind`, nor "
              "`n-required`)");
  return finish_record<T>(b, fn(static_named_slot_new));
}

}  // namespace

// ---------------------------------------------------------------- cells

#define NV_CELL(fn_name, class_name, build, ...)          \
  py::ClassCell& fn_name() {                              \
    static py::ClassCell cell(class_name, build, ##__VA_ARGS__); \
    return cell;                                          \
  }
// Each line defines an accessor with a function-local static cell, created on the first call and
// shared by later ones, so no initialisation order between source files is involved. The cell
// receives the builder function. HtmlAttrKind passes a fourth argument to install its class
// attributes; for the others `##__VA_ARGS__` removes the comma that would be left dangling.
NV_CELL(token_cell, "Token", build_token)
NV_CELL(comment_cell, "Comment", build_comment)
NV_CELL(expr_cell, "Expr", build_expr)
NV_CELL(text_cell, "Text", build_text)
NV_CELL(foreign_source_part_cell, "ForeignSourcePart", build_foreign_source_part)
NV_CELL(fill_data_field_cell, "FillDataField", build_fill_data_field)
NV_CELL(fill_data_pattern_cell, "FillDataPattern", build_fill_data_pattern)
NV_CELL(html_attr_kind_cell, "HtmlAttrKind", build_html_attr_kind, html_attr_kind_attrs)
NV_CELL(html_attr_cell, "HtmlAttr", build_html_attr)
NV_CELL(html_start_tag_cell, "HtmlStartTag", build_html_start_tag)
NV_CELL(html_end_tag_cell, "HtmlEndTag", build_html_end_tag)
NV_CELL(static_named_slot_cell, "StaticNamedSlot", build_static_named_slot)
#undef NV_CELL

}  // namespace nv::binding

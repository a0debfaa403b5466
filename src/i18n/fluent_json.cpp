/*
 * Converts parsed Fluent messages and terms to JSON and back, keeping each text with its byte
 * range as [text, start, end]. The writers descend from message to pattern to expression, append
 * to one string and pass a false up at once, so a failed call leaves partial JSON that the caller
 * has to drop. The readers walk the same tree with field tables whose positions are the indexes
 * used in the callbacks. They start on a `Reader`; a tagged or untagged value is taken in whole
 * and everything beneath it is read through `ContentIn`. The public readers set the thread's text
 * store before they begin.
 */
#include "i18n/fluent_json.h"

#include <array>

namespace nv::i18n {

using namespace nv::json;
using namespace nv::fluent;

// Writing ---------------------------------------------------------------------

bool write_source_range_text(std::string& out, const SourceRangeText& v) {
  // Checked before the bracket is written, so an invalid text adds nothing itself, though whatever
  // the callers wrote before it stays in `out`. The text "Hi" at bytes 4 to 6 becomes ["Hi",4,6].
  if (!v.valid()) return false;
  out += '[';
  write_string(out, v.view());
  out += ',';
  write_u64(out, v.start);
  out += ',';
  write_u64(out, v.end);
  out += ']';
  return true;
}

// A plain identifier has no "type" member, only {"name":[...]}. The tagged form exists just for
// variant keys and is written in `write_select`.
bool write_fluent_identifier(std::string& out, const Identifier& id) {
  out += "{\"name\":";
  if (!write_source_range_text(out, id.name)) return false;
  out += '}';
  return true;
}

namespace {

// `head` must open exactly one object and end right after a colon, because this adds only the text
// and one closing brace. A head for StringLiteral with "ab" at 5 to 7 gives
// {"type":"StringLiteral","value":["ab",5,7]}.
bool write_typed_text(std::string& out, const char* head, const SourceRangeText& v) {
  out += head;
  if (!write_source_range_text(out, v)) return false;
  out += '}';
  return true;
}

// The select object carries no "type" of its own. `read_expression_content` recognises it by its
// `selector` and `variants` members, so renaming either one breaks reading back.
bool write_select(std::string& out, const SelectExpression& s) {
  out += "{\"selector\":";
  if (!write_fluent_inline_expression(out, s.selector)) return false;
  out += ",\"variants\":[";
  for (size_t i = 0; i < s.variants.size(); ++i) {
    const Variant& v = s.variants[i];
    if (i) out += ',';
    out += "{\"type\":\"Variant\",\"key\":";
    bool ok = std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          // The two key kinds differ in the member that holds the text: `name` for an identifier,
          // `value` for a number. `read_key_variant` picks its field table by the same rule.
          if constexpr (std::is_same_v<K, VariantKeyIdentifier>) {
            return write_typed_text(out, "{\"type\":\"Identifier\",\"name\":", k.name);
          } else {
            return write_typed_text(out, "{\"type\":\"NumberLiteral\",\"value\":", k.value);
          }
        },
        v.key);
    if (!ok) return false;
    out += ",\"value\":";
    if (!write_fluent_pattern(out, v.value)) return false;
    out += ",\"default\":";
    write_bool(out, v.is_default);
    out += '}';
  }
  out += "]}";
  return true;
}

bool write_placeable(std::string& out, const Placeable& p) {
  // A placeable without an expression has no JSON form, so the write fails here before anything is
  // appended. Both pattern elements and nested inline placeables come through this check.
  if (!p.expression) return false;
  out += "{\"type\":\"Placeable\",\"expression\":";
  if (!write_fluent_expression(out, *p.expression)) return false;
  out += '}';
  return true;
}

}  // namespace

// Elements keep their source order, since the array order is the order in which the pattern is put
// together. A pattern with no elements is written as an empty array, not as null.
bool write_fluent_pattern(std::string& out, const Pattern& p) {
  out += "{\"elements\":[";
  for (size_t i = 0; i < p.elements.size(); ++i) {
    if (i) out += ',';
    const PatternElement& e = p.elements[i];
    bool ok;
    if (const auto* t = std::get_if<TextElement>(&e)) {
      ok = write_typed_text(out, "{\"type\":\"TextElement\",\"value\":", t->value);
    } else {
      ok = write_placeable(out, std::get<Placeable>(e));
    }
    if (!ok) return false;
  }
  out += "]}";
  return true;
}

// Adds no wrapper or tag to tell the two forms apart, which is why the reader has to try them one
// after the other.
bool write_fluent_expression(std::string& out, const Expression& e) {
  if (const auto* s = std::get_if<SelectExpression>(&e.value)) return write_select(out, *s);
  return write_fluent_inline_expression(out, std::get<InlineExpression>(e.value));
}

// Positional and named arguments go to separate arrays, each in its own order. Both are written
// even when empty, as the reader's table lists both as fields.
bool write_fluent_call_arguments(std::string& out, const CallArguments& a) {
  out += "{\"type\":\"CallArguments\",\"positional\":[";
  for (size_t i = 0; i < a.positional.size(); ++i) {
    if (i) out += ',';
    if (!write_fluent_inline_expression(out, a.positional[i])) return false;
  }
  out += "],\"named\":[";
  for (size_t i = 0; i < a.named.size(); ++i) {
    if (i) out += ',';
    out += "{\"type\":\"NamedArgument\",\"name\":";
    if (!write_fluent_identifier(out, a.named[i].name)) return false;
    out += ",\"value\":";
    if (!write_fluent_inline_expression(out, a.named[i].value)) return false;
    out += '}';
  }
  out += "]}";
  return true;
}

// Starts with a comma, so it may only follow a member already written in the same object; the
// callers put it straight after `id`.
bool write_fluent_attribute_ref(std::string& out, const std::optional<Identifier>& attr) {
  out += ",\"attribute\":";
  if (!attr) {
    write_null(out);
    return true;
  }
  return write_fluent_identifier(out, *attr);
}

bool write_fluent_inline_expression(std::string& out, const InlineExpression& e) {
  return std::visit(
      [&](const auto& v) -> bool {
        using V = std::decay_t<decltype(v)>;
        // Each branch must write the tag word and the member names that `kInlineWords` and
        // `kInlineSpecs` list for that alternative. A new alternative without its own branch would
        // fall into the last one, which hands the value to `write_placeable`.
        if constexpr (std::is_same_v<V, StringLiteral>) {
          return write_typed_text(out, "{\"type\":\"StringLiteral\",\"value\":", v.value);
        } else if constexpr (std::is_same_v<V, NumberLiteral>) {
          return write_typed_text(out, "{\"type\":\"NumberLiteral\",\"value\":", v.value);
        } else if constexpr (std::is_same_v<V, FunctionReference>) {
          out += "{\"type\":\"FunctionReference\",\"id\":";
          if (!write_fluent_identifier(out, v.id)) return false;
          out += ",\"arguments\":";
          if (!write_fluent_call_arguments(out, v.arguments)) return false;
          out += '}';
          return true;
        } else if constexpr (std::is_same_v<V, MessageReference>) {
          out += "{\"type\":\"MessageReference\",\"id\":";
          // The order of the two calls matters, as `id` has to be complete before the attribute's
          // leading comma; `||` runs them left to right and stops at the first failure.
          if (!write_fluent_identifier(out, v.id) || !write_fluent_attribute_ref(out, v.attribute)) return false;
          out += '}';
          return true;
        } else if constexpr (std::is_same_v<V, TermReference>) {
          out += "{\"type\":\"TermReference\",\"id\":";
          if (!write_fluent_identifier(out, v.id) || !write_fluent_attribute_ref(out, v.attribute)) return false;
          out += ",\"arguments\":";
          // Null keeps a term reference without an argument list distinct from one with an empty
          // list, which is written as an object with two empty arrays.
          if (v.arguments) {
            if (!write_fluent_call_arguments(out, *v.arguments)) return false;
          } else {
            write_null(out);
          }
          out += '}';
          return true;
        } else if constexpr (std::is_same_v<V, VariableReference>) {
          out += "{\"type\":\"VariableReference\",\"id\":";
          if (!write_fluent_identifier(out, v.id)) return false;
          out += '}';
          return true;
        } else {
          return write_placeable(out, v);
        }
      },
      e.value);
}

// Like the comment writer below, this begins with a comma and must follow the `value` member. No
// attributes means an empty array, never null.
bool write_fluent_attributes(std::string& out, const std::vector<Attribute>& attrs) {
  out += ",\"attributes\":[";
  for (size_t i = 0; i < attrs.size(); ++i) {
    if (i) out += ',';
    out += "{\"id\":";
    if (!write_fluent_identifier(out, attrs[i].id)) return false;
    out += ",\"value\":";
    if (!write_fluent_pattern(out, attrs[i].value)) return false;
    out += '}';
  }
  out += ']';
  return true;
}

// A comment is written in the list form, one text per entry, even if it has a single entry. The
// reader also accepts a bare text as `content`.
bool write_fluent_comment(std::string& out, const std::optional<Comment>& comment) {
  out += ",\"comment\":";
  if (!comment) {
    write_null(out);
    return true;
  }
  out += "{\"content\":[";
  for (size_t i = 0; i < comment->content.size(); ++i) {
    if (i) out += ',';
    if (!write_source_range_text(out, comment->content[i])) return false;
  }
  out += "]}";
  return true;
}

bool write_fluent_message(std::string& out, const Message& m) {
  out += "{\"id\":";
  if (!write_fluent_identifier(out, m.id)) return false;
  out += ",\"value\":";
  // A message may have no value of its own, which is written as null; a term's value is a plain
  // `Pattern` and has no such case.
  if (m.value) {
    if (!write_fluent_pattern(out, *m.value)) return false;
  } else {
    write_null(out);
  }
  if (!write_fluent_attributes(out, m.attributes) || !write_fluent_comment(out, m.comment)) return false;
  out += '}';
  return true;
}

bool write_fluent_term(std::string& out, const Term& t) {
  out += "{\"id\":";
  if (!write_fluent_identifier(out, t.id)) return false;
  out += ",\"value\":";
  if (!write_fluent_pattern(out, t.value)) return false;
  if (!write_fluent_attributes(out, t.attributes) || !write_fluent_comment(out, t.comment)) return false;
  out += '}';
  return true;
}

// Reading ---------------------------------------------------------------------

namespace {

// The reader that holds the error state, for either mode.
inline Reader& in_reader(Reader& r) { return r; }
// Lets `read_text` report a failure in the same way for both input forms, as a `ContentIn` passes
// on the reader it was made with.
inline Reader& in_reader(ContentIn& c) { return c.reader(); }

// The members marked optional in these tables are the ones for which the writers can put null. The
// "type" written for variants, call arguments and named arguments is not listed, so no callback
// takes a value from it.
constexpr std::array<FieldSpec, 4> kMessageFields = {
    {{"id"}, {"value", Presence::Optional}, {"attributes"}, {"comment", Presence::Optional}}};
constexpr RecordSpec kMessageSpec{"struct Message", kMessageFields};
constexpr std::array<FieldSpec, 4> kTermFields = {{{"id"}, {"value"}, {"attributes"}, {"comment", Presence::Optional}}};
constexpr RecordSpec kTermSpec{"struct Term", kTermFields};
constexpr std::array<FieldSpec, 2> kAttributeFields = {{{"id"}, {"value"}}};
constexpr RecordSpec kAttributeSpec{"struct Attribute", kAttributeFields};
constexpr std::array<FieldSpec, 1> kIdentifierFields = {{{"name"}}};
constexpr RecordSpec kIdentifierSpec{"struct Identifier", kIdentifierFields};
constexpr std::array<FieldSpec, 1> kPatternFields = {{{"elements"}}};
constexpr RecordSpec kPatternSpec{"struct Pattern", kPatternFields};
constexpr std::array<FieldSpec, 3> kVariantFields = {{{"key"}, {"value"}, {"default"}}};
constexpr RecordSpec kVariantSpec{"struct Variant", kVariantFields};
constexpr std::array<FieldSpec, 2> kCallArgumentsFields = {{{"positional"}, {"named"}}};
constexpr RecordSpec kCallArgumentsSpec{"struct CallArguments", kCallArgumentsFields};
constexpr std::array<FieldSpec, 2> kNamedArgumentFields = {{{"name"}, {"value"}}};
constexpr RecordSpec kNamedArgumentSpec{"struct NamedArgument", kNamedArgumentFields};

// The position of a word is the tag number passed to the variant readers: 0 is a text element, 1 a
// placeable. The number in the "variant index" text has to follow the length of the list.
constexpr std::array<std::string_view, 2> kPatternElementWords = {"TextElement", "Placeable"};
constexpr TaggedSpec kPatternElementTag{"internally tagged enum PatternElement", kPatternElementWords,
                                        "variant index 0 <= i < 2"};
constexpr std::array<std::string_view, 2> kVariantKeyWords = {"Identifier", "NumberLiteral"};
constexpr TaggedSpec kVariantKeyTag{"internally tagged enum VariantKey", kVariantKeyWords, "variant index 0 <= i < 2"};
constexpr std::array<std::string_view, 7> kInlineWords = {"StringLiteral",    "NumberLiteral",  "FunctionReference",
                                                          "MessageReference", "TermReference",  "VariableReference",
                                                          "Placeable"};
constexpr TaggedSpec kInlineTag{"internally tagged enum InlineExpression", kInlineWords, "variant index 0 <= i < 7"};

constexpr std::array<FieldSpec, 1> kValueField = {{{"value"}}};
constexpr std::array<FieldSpec, 1> kNameField = {{{"name"}}};
constexpr std::array<FieldSpec, 1> kExpressionField = {{{"expression"}}};
constexpr std::array<FieldSpec, 1> kIdField = {{{"id"}}};
constexpr std::array<FieldSpec, 2> kFunctionFields = {{{"id"}, {"arguments"}}};
constexpr std::array<FieldSpec, 2> kMessageRefFields = {{{"id"}, {"attribute", Presence::Optional}}};
constexpr std::array<FieldSpec, 3> kTermRefFields = {
    {{"id"}, {"attribute", Presence::Optional}, {"arguments", Presence::Optional}}};
constexpr std::array<FieldSpec, 2> kSelectFields = {{{"selector"}, {"variants"}}};
constexpr std::array<FieldSpec, 1> kContentField = {{{"content"}}};

constexpr RecordSpec kTextElementSpec{"struct variant PatternElement::TextElement", kValueField};
constexpr RecordSpec kPlaceableElementSpec{"struct variant PatternElement::Placeable", kExpressionField};
constexpr RecordSpec kKeyIdentifierSpec{"struct variant VariantKey::Identifier", kNameField};
constexpr RecordSpec kKeyNumberSpec{"struct variant VariantKey::NumberLiteral", kValueField};
// Indexed by the tag, so the rows must stand in the same order as `kInlineWords` and the cases of
// `read_inline_variant`. For example, "TermReference" is word 4, row 4 and case 4.
constexpr RecordSpec kInlineSpecs[7] = {
    {"struct variant InlineExpression::StringLiteral", kValueField},
    {"struct variant InlineExpression::NumberLiteral", kValueField},
    {"struct variant InlineExpression::FunctionReference", kFunctionFields},
    {"struct variant InlineExpression::MessageReference", kMessageRefFields},
    {"struct variant InlineExpression::TermReference", kTermRefFields},
    {"struct variant InlineExpression::VariableReference", kIdField},
    {"struct variant InlineExpression::Placeable", kExpressionField},
};
constexpr RecordSpec kSelectSpec{"struct variant Expression::Select", kSelectFields};
constexpr RecordSpec kCommentSingleSpec{"struct variant CommentDef::Single", kContentField};
constexpr RecordSpec kCommentMultiSpec{"struct variant CommentDef::Multi", kContentField};

// The store of the read under way on this thread (set by the entry points
// below for the length of one read; the readers are templates over two
// input forms, and every text passes through `read_text`).
thread_local TextPieces* tl_store = nullptr;

// Sets the thread's store for one read and puts the earlier one back on every way out, including
// an early return. Saving the old pointer lets one scope sit inside another; copying is barred
// because a copy would restore the pointer a second time.
class StoreScope {
 public:
  explicit StoreScope(TextPieces& store) : saved_(tl_store) { tl_store = &store; }
  ~StoreScope() { tl_store = saved_; }
  StoreScope(const StoreScope&) = delete;
  StoreScope& operator=(const StoreScope&) = delete;

 private:
  TextPieces* saved_;
};

// Reads one [text, start, end] tuple. It dereferences `tl_store`, so it must run inside a
// `StoreScope`, which the public readers open.
template <class In>
bool read_text(In& in, SourceRangeText& out) {
  std::string text;
  uint64_t start = 0, end = 0;
  if (!in.read_tuple(3, "a tuple of size 3", [&](size_t i, auto& e) {
        if (i == 0) return e.read_string(text);
        if (i == 1) return e.read_u64(start);
        return e.read_u64(end);
      })) {
    return false;
  }
  // The order test comes first, since the unsigned subtraction would wrap if `end` were below
  // `start`. Lengths count bytes: ["abc",10,13] passes because 13 - 10 is 3, while ["abc",10,12]
  // is refused.
  if (end < start || end - start != text.size()) {
    return in_reader(in).fail_unpositioned("invalid compiled Fluent source range");
  }
  // Only `start` is passed on; the end follows from it and the text's size, which the check above
  // has just proved equal to the range.
  out = SourceRangeText::owned(std::move(text), start, *tl_store);
  return true;
}

}  // namespace

namespace {

template <class In>
bool read_text2(In& in, SourceRangeText& out);

template <class In>
bool read_identifier(In& in, Identifier& out) {
  return in.read_record(kIdentifierSpec, [&](size_t, auto& f) { return read_text2(f, out.name); });
}

template <class In>
bool read_optional_identifier(In& in, std::optional<Identifier>& out) {
  // `read_null` returns false only for a failed read; whether the value was null comes back in the
  // flag. The two must be tested separately.
  bool null = false;
  if (!in.read_null(null)) return false;
  if (null) {
    out.reset();
    return true;
  }
  Identifier id;
  if (!read_identifier(in, id)) return false;
  out = std::move(id);
  return true;
}

// Declared ahead because patterns, inline expressions and expressions contain one another, and the
// variant readers below call them before their bodies appear.
template <class In>
bool read_pattern(In& in, Pattern& out);
template <class In>
bool read_inline(In& in, InlineExpression& out);
template <class In>
bool read_expression(In& in, Expression& out);

// The fields of a tagged variant, read from a value taken in whole.
bool read_element_variant(ContentIn& in, size_t tag, PatternElement& out) {
  // Any tag other than 0 is taken as a placeable, which relies on `kPatternElementWords` having
  // two entries. `out` is assigned only after the record has been read in full.
  if (tag == 0) {
    TextElement t;
    if (!in.read_record(kTextElementSpec, [&](size_t, ContentIn& f) { return read_text2(f, t.value); })) return false;
    out = std::move(t);
    return true;
  }
  Expression e;
  if (!in.read_record(kPlaceableElementSpec, [&](size_t, ContentIn& f) { return read_expression(f, e); })) {
    return false;
  }
  out = Placeable{make_expression(std::move(e))};
  return true;
}

// Both kinds hold a single text, so one local serves for both; the tag chooses the field name to
// look for and then the type to store.
bool read_key_variant(ContentIn& in, size_t tag, VariantKey& out) {
  SourceRangeText t;
  if (!in.read_record(tag == 0 ? kKeyIdentifierSpec : kKeyNumberSpec,
                      [&](size_t, ContentIn& f) { return read_text2(f, t); })) {
    return false;
  }
  if (tag == 0) {
    out = VariantKeyIdentifier{std::move(t)};
  } else {
    out = NumberLiteral{std::move(t)};
  }
  return true;
}

template <class In>
bool read_call_arguments(In& in, CallArguments& out) {
  return in.read_record(kCallArgumentsSpec, [&](size_t i, auto& f) {
    if (i == 0) {
      out.positional.clear();
      return f.read_seq([&](auto& e) {
        // The new element is filled in place, and nested arguments go into that element's own
        // lists, so the reference from `back()` stays valid during the read. A failure leaves a
        // half-read element behind, which the callers drop with the whole object.
        out.positional.emplace_back();
        return read_inline(e, out.positional.back());
      });
    }
    out.named.clear();
    return f.read_seq([&](auto& e) {
      NamedArgument a;
      if (!e.read_record(kNamedArgumentSpec, [&](size_t k, auto& g) {
            if (k == 0) return read_identifier(g, a.name);
            return read_inline(g, a.value);
          })) {
        return false;
      }
      out.named.push_back(std::move(a));
      return true;
    });
  });
}

// `tag` must be a valid index into `kInlineSpecs`, as it is used without a check; it comes from
// matching `kInlineTag`, whose seven words bound it. Each case builds a local value and stores it
// in `out` only on success.
bool read_inline_variant(ContentIn& in, size_t tag, InlineExpression& out) {
  const RecordSpec& spec = kInlineSpecs[tag];
  switch (tag) {
    case 0:
    case 1: {
      SourceRangeText t;
      if (!in.read_record(spec, [&](size_t, ContentIn& f) { return read_text2(f, t); })) return false;
      if (tag == 0) {
        out.value = StringLiteral{std::move(t)};
      } else {
        out.value = NumberLiteral{std::move(t)};
      }
      return true;
    }
    case 2: {
      FunctionReference v;
      if (!in.read_record(spec, [&](size_t i, ContentIn& f) {
            return i == 0 ? read_identifier(f, v.id) : read_call_arguments(f, v.arguments);
          })) {
        return false;
      }
      out.value = std::move(v);
      return true;
    }
    case 3: {
      MessageReference v;
      if (!in.read_record(spec, [&](size_t i, ContentIn& f) {
            return i == 0 ? read_identifier(f, v.id) : read_optional_identifier(f, v.attribute);
          })) {
        return false;
      }
      out.value = std::move(v);
      return true;
    }
    case 4: {
      TermReference v;
      if (!in.read_record(spec, [&](size_t i, ContentIn& f) {
            if (i == 0) return read_identifier(f, v.id);
            if (i == 1) return read_optional_identifier(f, v.attribute);
            bool null = false;
            if (!f.read_null(null)) return false;
            // `v` was made in this case and its arguments start out empty, so null needs no reset.
            if (null) return true;
            CallArguments a;
            if (!read_call_arguments(f, a)) return false;
            v.arguments = std::move(a);
            return true;
          })) {
        return false;
      }
      out.value = std::move(v);
      return true;
    }
    case 5: {
      VariableReference v;
      if (!in.read_record(spec, [&](size_t, ContentIn& f) { return read_identifier(f, v.id); })) return false;
      out.value = std::move(v);
      return true;
    }
    // Tag 6, the nested placeable. Its content is a full expression, so a select may appear here
    // and the recursion starts again.
    default: {
      Expression e;
      if (!in.read_record(spec, [&](size_t, ContentIn& f) { return read_expression(f, e); })) return false;
      out.value = Placeable{make_expression(std::move(e))};
      return true;
    }
  }
}

// Tagged reading in the two modes: straight from the text, the tag is read
// in place and the rest taken in whole; from a value taken in whole, the
// tag is looked up in it.
template <class Out, class F>
bool read_tagged_value(Reader& r, const TaggedSpec& spec, Out& out, F&& variant) {
  size_t tag = 0;
  Content rest;
  if (!r.read_tagged(spec, tag, rest)) return false;
  // `rest` lives in this function, so the variant reader must finish with it before returning; the
  // results are moved into `out` and do not refer to it.
  ContentIn in(r, rest);
  return variant(in, tag, out);
}

template <class Out, class F>
bool read_tagged_value(ContentIn& c, const TaggedSpec& spec, Out& out, F&& variant) {
  // Here the value stays where it is, and `offset` tells the second `ContentIn` where its fields
  // begin.
  size_t tag = 0, offset = 0;
  if (!c.read_tagged(spec, tag, offset)) return false;
  ContentIn in(c.reader(), c.value(), offset, offset == 0 ? "type" : "");
  return variant(in, tag, out);
}

// The tag decides which reader runs, so a wrong word fails at once and no other form is tried,
// unlike the untagged expression.
template <class In>
bool read_inline(In& in, InlineExpression& out) {
  return read_tagged_value(in, kInlineTag, out, read_inline_variant);
}

template <class In>
bool read_variant_key(In& in, VariantKey& out) {
  return read_tagged_value(in, kVariantKeyTag, out, read_key_variant);
}

template <class In>
bool read_pattern(In& in, Pattern& out) {
  return in.read_record(kPatternSpec, [&](size_t, auto& f) {
    out.elements.clear();
    return f.read_seq([&](auto& e) {
      // A fresh element for each entry, pushed only after a full read, so `out.elements` never
      // holds a partly read one.
      PatternElement pe;
      if (!read_tagged_value(e, kPatternElementTag, pe, read_element_variant)) return false;
      out.elements.push_back(std::move(pe));
      return true;
    });
  });
}

// The three indexes follow `kVariantFields`. None of these fields is marked optional, so `default`
// is part of the record even when it is false.
template <class In>
bool read_variant(In& in, Variant& out) {
  return in.read_record(kVariantSpec, [&](size_t i, auto& f) {
    if (i == 0) return read_variant_key(f, out.key);
    if (i == 1) return read_pattern(f, out.value);
    return f.read_bool(out.is_default);
  });
}

// Untagged: try the forms in order on the value taken in whole; the
// refusals of the attempts are not reported.
bool read_expression_content(ContentIn& in, Expression& out) {
  // Attempts share this reader's error state, while the value itself can be read again from `in`.
  Reader& r = in.reader();
  {
    // The select goes first and has its own block, so whatever a failed attempt has filled in is
    // thrown away with `s`.
    SelectExpression s;
    bool ok = in.read_record(kSelectSpec, [&](size_t i, ContentIn& f) {
      if (i == 0) return read_inline(f, s.selector);
      s.variants.clear();
      return f.read_seq([&](ContentIn& e) {
        Variant v;
        if (!read_variant(e, v)) return false;
        s.variants.push_back(std::move(v));
        return true;
      });
    });
    if (ok) {
      out.value = std::move(s);
      return true;
    }
    // Without this, the error of the failed select would still be set while the inline form is
    // tried, and could outlast a success.
    r.clear_error();
  }
  {
    InlineExpression e;
    if (read_inline(in, e)) {
      out.value = std::move(e);
      return true;
    }
    r.clear_error();
  }
  // The cause found inside an attempt is gone by now: a wrong byte range deep in a placeable is
  // reported with this general text, not as an invalid source range.
  return r.fail_unpositioned("data did not match any variant of untagged enum Expression");
}

template <class In>
bool read_expression(In& in, Expression& out) {
  // Trying two forms needs a value that can be read twice, which a forward read of the text does
  // not give, so it is first taken in whole. A `ContentIn` already holds such a value.
  if constexpr (std::is_same_v<In, Reader>) {
    Content c;
    if (!in.read_content(c)) return false;
    ContentIn ci(in, c);
    return read_expression_content(ci, out);
  } else {
    return read_expression_content(in, out);
  }
}

// Tells the forms apart by what `content` holds. ["Hi",2,4] is a single text and becomes a list of
// one. [["Hi",2,4],["Yo",7,9]] fails as a text, since its first item is no string, and is then
// read as a list of two.
bool read_comment_content(ContentIn& in, Comment& out) {
  Reader& r = in.reader();
  {
    SourceRangeText t;
    if (in.read_record(kCommentSingleSpec, [&](size_t, ContentIn& f) { return read_text2(f, t); })) {
      out.content.clear();
      out.content.push_back(std::move(t));
      return true;
    }
    r.clear_error();
  }
  {
    std::vector<SourceRangeText> list;
    if (in.read_record(kCommentMultiSpec, [&](size_t, ContentIn& f) {
          return f.read_seq([&](ContentIn& e) {
            list.emplace_back();
            return read_text2(e, list.back());
          });
        })) {
      // The list replaces the old content only when all its entries were read, so a failed attempt
      // leaves `out` as it was.
      out.content = std::move(list);
      return true;
    }
    r.clear_error();
  }
  return r.fail_unpositioned("data did not match any variant of untagged enum CommentDef");
}

bool read_optional_comment(Reader& in, std::optional<Comment>& out) {
  // serde reads an Option<untagged> by looking for null first.
  bool null = false;
  if (!in.read_null(null)) return false;
  if (null) {
    out.reset();
    return true;
  }
  // The comment has to be held in whole, because `read_comment_content` may read it twice.
  Content c;
  if (!in.read_content(c)) return false;
  ContentIn ci(in, c);
  Comment cm;
  if (!read_comment_content(ci, cm)) return false;
  out = std::move(cm);
  return true;
}

// Attributes keep the order of the array, and a repeated id is kept as a further entry, since
// nothing here compares them.
bool read_attributes(Reader& in, std::vector<Attribute>& out) {
  out.clear();
  return in.read_seq([&](Reader& e) {
    Attribute a;
    if (!e.read_record(kAttributeSpec, [&](size_t i, Reader& f) {
          return i == 0 ? read_identifier(f, a.id) : read_pattern(f, a.value);
        })) {
      return false;
    }
    out.push_back(std::move(a));
    return true;
  });
}

bool read_message(Reader& in, Message& m) {
  return in.read_record(kMessageSpec, [&](size_t i, Reader& f) {
    switch (i) {
      case 0: return read_identifier(f, m.id);
      case 1: {
        bool null = false;
        if (!f.read_null(null)) return false;
        // Null means a message without a value, which differs from a pattern with no elements:
        // that one is stored as a present but empty `Pattern`.
        if (null) {
          m.value.reset();
          return true;
        }
        Pattern p;
        if (!read_pattern(f, p)) return false;
        m.value = std::move(p);
        return true;
      }
      case 2: return read_attributes(f, m.attributes);
      default: return read_optional_comment(f, m.comment);
    }
  });
}

// Differs from `read_message` at index 1: a term's value is read directly as a pattern, with no
// null case.
bool read_term(Reader& in, Term& t) {
  return in.read_record(kTermSpec, [&](size_t i, Reader& f) {
    switch (i) {
      case 0: return read_identifier(f, t.id);
      case 1: return read_pattern(f, t.value);
      case 2: return read_attributes(f, t.attributes);
      default: return read_optional_comment(f, t.comment);
    }
  });
}

// Keeps the name that the readers above were written against and hands the work to `read_text`.
template <class In>
bool read_text2(In& in, SourceRangeText& out) {
  return read_text(in, out);
}

}  // namespace

// The scope must be open before `read_text` runs, as that is where the store is used.
bool read_source_range_text(Reader& r, SourceRangeText& out, TextPieces& store) {
  StoreScope scope(store);
  return read_text(r, out);
}

// Clears `out` first and fills it entry by entry, so after a failure it still holds the messages
// read before the bad one. The key is stored as given and is not compared with the message's own
// `id`.
bool read_message_map(Reader& r, std::map<std::string, Message, std::less<>>& out, TextPieces& store) {
  StoreScope scope(store);
  out.clear();
  return r.read_map([&](std::string&& key, Reader& in) {
    Message m;
    if (!read_message(in, m)) return false;
    // If a key occurs twice and both entries reach this point, the later message replaces the
    // earlier one.
    out.insert_or_assign(std::move(key), std::move(m));
    return true;
  });
}

// Works as `read_message_map` does, with the same clearing, the same rule for repeated keys and
// the same partial result on failure, but through the term table, where the value is not optional.
bool read_term_map(Reader& r, std::map<std::string, Term, std::less<>>& out, TextPieces& store) {
  StoreScope scope(store);
  out.clear();
  return r.read_map([&](std::string&& key, Reader& in) {
    Term t;
    if (!read_term(in, t)) return false;
    out.insert_or_assign(std::move(key), std::move(t));
    return true;
  });
}

}  // namespace nv::i18n

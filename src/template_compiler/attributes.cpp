// Attribute lowering: one syntax-tree attribute becomes one runtime
// attribute construction.
#include <limits>
#include <unordered_set>

#include "base/nfkc.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "template_compiler/lowering.h"
#include "template_parser/parser.h"

namespace nv::tplc {

using tpl::HtmlAttr;
using tpl::HtmlAttrKind;
using tpl::Token;

namespace {
// Returns the NFKC form of each name once, in order of first occurrence. Duplicates are judged
// after normalising, so two spellings that normalise alike collapse into one entry, and tokens a,
// b, a give a, b.
template <class List>
std::vector<std::string> normalize_names(const List& tokens) {
  std::vector<std::string> out;
  out.reserve(tokens.size());
  std::unordered_set<std::string> seen;
  for (const Token& t : tokens) {
    std::string n = nfkc(t.content);
    // The set takes its own copy of the name, so moving the string into the result afterwards
    // leaves the set intact.
    if (seen.insert(n).second) out.push_back(std::move(n));
  }
  return out;
}
}  // namespace

std::vector<std::string> normalize_name_list(const std::vector<Token>& tokens) {
  return normalize_names(tokens);
}
template <class T>
std::vector<std::string> normalize_name_list(const tpl::TreeList<T>& tokens) {
  return normalize_names(tokens);
}
// The template body is visible only in this source file, so the instantiation other files link
// against has to be produced here. Another list type needs its own line.
template std::vector<std::string> normalize_name_list(const tpl::TokenList& tokens);

// Takes the list by value so that each string can be moved into its Quoted item; the order is
// kept.
CodeValue name_tuple(std::vector<std::string> names) {
  CodeValueList items;
  items.reserve(names.size());
  for (std::string& n : names) items.push_back(quoted(std::move(n)));
  return tuple(std::move(items));
}

// Unlike the normalised lists, this keeps the spelling and any duplicates exactly as the tokens
// have them.
CodeValue written_name_tuple(const std::vector<Token>& tokens) {
  CodeValueList items;
  items.reserve(tokens.size());
  for (const Token& t : tokens) items.push_back(quoted(t.content.str()));
  return tuple(std::move(items));
}

CodeValue build_foreign_node(const tpl::ForeignSourcePart& part) {
  return call("ForeignNode", values(source_name(), span(part.token.start_index, part.token.end_index),
                                    quoted(part.provider), integer(part.ordinal),
                                    text(part.token.content.str()), boolean(part.may_control_body)));
}

// The loop relies on the decoder moving `pos` past each character it reads. An empty string counts
// as blank.
bool is_unicode_blank(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    if (!is_white_space(decode_utf8(s, pos))) return false;
  }
  return true;
}

std::optional<Fragment> fragment_of(std::string_view value) {
  // The same delimiters the parser looks for when it reads the value.
  auto d = tpl::find_fragment_delimiters(value);
  if (!d) return std::nullopt;
  return Fragment{d->start, d->end};
}

// Walks the parts with a cursor in absolute offsets, emitting the text before each part, then the
// part, then what is left. For a token at 10..17 with one part at 11..16, the result is the text
// of 10..11, the ForeignNode and the text of 16..17. An empty token without parts gives an empty
// list.
Compiled<CodeValueList> compile_attribute_parts(const Token& token,
                                                std::span<const tpl::ForeignSourcePart> parts) {
  const std::string_view body = token.content;
  const uint64_t base = token.start_index;
  CodeValueList out;
  out.reserve(parts.size() * 2 + 1);
  // The text between two absolute offsets, both checked against the token's
  // text: a tree built by hand may carry offsets that do not match it.
  auto literal = [&](uint64_t from, uint64_t to) -> Compiled<Unit> {
    const uint64_t a = from - base, b = to - base;  // from >= base and to >= from here
    // The boundary tests refuse an offset that falls inside a multi-byte character, which would
    // otherwise put a broken UTF-8 piece into the generated source.
    if (b > body.size() || !is_char_boundary(body, a) || !is_char_boundary(body, b))
      return Err{value_error("Internal error: literal source range " + std::to_string(from) + ".." +
                             std::to_string(to) + " is not valid UTF-8")};
    out.push_back(text(std::string(body.substr(a, b - a))));
    return Unit{};
  };
  uint64_t cursor = base;
  for (const tpl::ForeignSourcePart& p : parts) {
    // Parts must come in ascending order without overlapping. A start equal to the cursor is
    // accepted, so two touching parts simply get no literal between them.
    if (p.token.start_index < cursor || p.token.end_index > token.end_index)
      return Err{value_error("Internal error: foreign source " + std::to_string(p.token.start_index) +
                             ".." + std::to_string(p.token.end_index) + " does not fit token " +
                             std::to_string(token.start_index) + ".." +
                             std::to_string(token.end_index))};
    if (cursor < p.token.start_index) {
      auto r = literal(cursor, p.token.start_index);
      NV_RETURN_IF_ERROR(r);
    }
    out.push_back(build_foreign_node(p));
    cursor = p.token.end_index;
  }
  // The trailing piece.  A part that ends before it starts (a hand-built
  // tree) can leave the cursor below the token's start; nothing precedes
  // the start, so the piece begins there.
  if (cursor < base) cursor = base;
  if (cursor < token.end_index) {
    auto r = literal(cursor, token.end_index);
    NV_RETURN_IF_ERROR(r);
  }
  return out;
}

namespace {

// The value argument of an attribute construction.
CodeValue attribute_value(const HtmlAttr& a) {
  // A fill data pattern takes precedence over the attribute's kind. Names that get bound (the
  // whole, each field's target, the rest) are NFKC-normalised, while a field's source stays as
  // written.
  if (a.fill_data_pattern) {
    const tpl::FillDataPattern& p = *a.fill_data_pattern;
    if (p.whole) return text(nfkc(p.whole->content));
    CodeValueList fields;
    fields.reserve(p.fields.size());
    for (const tpl::FillDataField& f : p.fields)
      fields.push_back(tuple(values(text(f.source.content.str()), text(nfkc(f.target.content)))));
    return call("FillDataBinding",
                values(tuple(std::move(fields)), text(p.rest ? nfkc(p.rest->content) : std::string())));
  }
  if (a.kind == HtmlAttrKind::Template) {
    // A template value stays a text even when it is missing or empty; it never becomes True as the
    // other kinds do below.
    if (!a.inner_value) return text(std::string());
    const tpl::TokenText& v = a.inner_value->content;
    if (auto f = fragment_of(v)) return text(v.substr(f->inner_start, f->inner_end - f->inner_start));
    return text(v.str());
  }
  // An attribute with no value and one with an empty value both become True.
  if (!a.inner_value || a.inner_value->content.empty()) return boolean(true);
  return text(a.inner_value->content.str());
}

}  // namespace

// Builds the five arguments common to these constructors. Only a template attribute that has
// foreign parts gets two more: the tuple of parts inside its value and the absolute offset where
// that value starts.
Compiled<CodeValue> build_html_attr_node(std::string_view ctor, const HtmlAttr& a) {
  CodeValueList args = values(source_name(), span(a.token.start_index, a.token.end_index),
                              text(a.key.content.str()), attribute_value(a),
                              written_name_tuple(a.used_variables));
  if (a.kind == HtmlAttrKind::Template && !a.foreign_parts.empty()) {
    // The parser gives every template attribute its inner value; a tree
    // built by hand may not.
    if (!a.inner_value)
      return Err{value_error("Internal error: template attribute '" + a.key.content +
                             "' has no inner value")};
    const Token& iv = *a.inner_value;
    // The range must cover the same text that `attribute_value` passes as the value, so both
    // narrow it with `fragment_of`; a change to one needs the same change in the other. With an
    // inner value at 20 and a fragment interior at 2..4, the range becomes 22..24.
    uint64_t lo = iv.start_index, hi = iv.end_index;
    if (auto f = fragment_of(iv.content)) {
      constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
      // Written as a subtraction because adding first could wrap around. The inner end is the
      // larger of the two offsets, so testing it covers both sums.
      if (f->inner_end > kMax - iv.start_index)
        return Err{value_error("Internal error: template attribute '" + a.key.content +
                               "' has a value beyond the largest offset")};
      lo = iv.start_index + f->inner_start;
      hi = iv.start_index + f->inner_end;
    }
    CodeValueList contained;
    for (const tpl::ForeignSourcePart& p : a.foreign_parts) {
      // A part that is not wholly inside the range is left out silently, not reported as an error.
      if (p.token.start_index < lo || p.token.end_index > hi) continue;
      contained.push_back(tuple(values(integer(p.token.start_index), integer(p.token.end_index),
                                       quoted(p.provider), integer(p.ordinal),
                                       boolean(p.may_control_body))));
    }
    args.push_back(tuple(std::move(contained)));
    args.push_back(integer(lo));
  }
  return call(std::string(ctor), std::move(args));
}

// Picks the constructor by kind. Only a static attribute depends on its foreign parts for that
// choice: without any it is a StaticHtmlAttr, with some a ForeignHtmlAttr.
Compiled<CodeValue> compile_attribute(const HtmlAttr& a) {
  switch (a.kind) {
    case HtmlAttrKind::Meta:
      return Err{value_error("Internal error: '#n-*' attribute '" + a.key.content +
                             "' reached ordinary attribute compilation")};
    case HtmlAttrKind::Template: return build_html_attr_node("TemplateHtmlAttr", a);
    case HtmlAttrKind::Expression: return build_html_attr_node("ExprHtmlAttr", a);
    case HtmlAttrKind::Static: break;
  }
  if (a.kind != HtmlAttrKind::Static)  // a kind outside the enumeration
    return Err{value_error("Internal error: attribute '" + a.key.content + "' has an unknown kind")};
  if (a.foreign_parts.empty()) return build_html_attr_node("StaticHtmlAttr", a);
  if (!a.inner_value)
    return Err{value_error("Internal error: foreign attribute '" + a.key.content + "' has no value")};
  auto pieces = compile_attribute_parts(*a.inner_value, a.foreign_parts);
  NV_RETURN_IF_ERROR(pieces);
  // Here the value is a tuple of literal texts and ForeignNodes in place of a single text, and the
  // used-names argument is an empty tuple.
  return call("ForeignHtmlAttr",
              values(source_name(), span(a.token.start_index, a.token.end_index), text(a.key.content.str()),
                     tuple(std::move(*pieces)), tuple({})));
}

Compiled<CodeValueList> compile_attributes(const tpl::HtmlStartTag& tag) {
  CodeValueList attrs;
  attrs.reserve(tag.attrs.size());
  for (const HtmlAttr& a : tag.attrs) {
    auto r = compile_attribute(a);
    NV_RETURN_IF_ERROR(r);
    attrs.push_back(std::move(*r));
  }
  return attrs;
}

}  // namespace nv::tplc

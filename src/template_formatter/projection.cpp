// Building, comparing and rendering the structural layout contract.
// Recursion follows the nesting of bodies, which the parser bounds, and of
// attribute-value templates, which their quoting bounds.
#include "template_formatter/projection.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/ascii.h"
#include "base/debug_quote.h"
#include "base/utf8.h"
#include "python_syntax/format_support.h"
#include "template_formatter/edit_plan.h"
#include "template_formatter/layout.h"
#include "template_formatter/level_pool.h"
#include "template_formatter/support.h"
#include "template_formatter/tag_classes.h"

namespace nv::tfmt {

using PV = ProjectionValue;
using K = ProjectionValue::Kind;

bool ProjectionValue::operator==(const ProjectionValue& o) const {
  if (kind != o.kind || std::strcmp(tag, o.tag) != 0 || text != o.text || flag != o.flag || children.size() != o.children.size() ||
      field_count != o.field_count)
    return false;
  for (size_t i = 0; i < field_count; ++i)
    if (std::string_view(fields[i]) != std::string_view(o.fields[i])) return false;
  for (size_t i = 0; i < children.size(); ++i)
    if (!(children[i] == o.children[i])) return false;
  return true;
}

bool document_projections_equal(const DocumentProjection& a, const DocumentProjection& b) {
  return a == b;
}

namespace {

// The projection is made by one walk over the tree (below), written once
// over a builder: `TreeBuilder` makes the `ProjectionValue` tree (compared
// and rendered when two projections differ), `FlatBuilder` writes the flat
// form straight into one buffer, where each value is only a slice.
//
// The flat form: every value is its children's encodings in order, then a
// trailer of its own (the names, counts and text, then one kind byte).  Read
// from the end, every encoding delimits itself, so two equal encodings are
// two structurally equal values.  Values are made bottom-up and mostly in
// order, so a parent usually finds its children side by side at the end of
// the buffer and only appends its trailer; children found elsewhere are
// copied to the end first.

template <class V>
struct WorkRecord {
  V item;
  uint64_t start, end;
  LayoutSide lead, trail;
};

// The working lists of one body's projection and of its start tags.  A
// builder keeps one set per body nesting depth and reuses it for every body
// at that depth (bodies at one depth are projected one after another), so a
// projection allocates them a few times instead of once per body.
// One item of a start tag's `item_order`: an attribute's key or a comment.
struct TagItemOrder {
  uint64_t start;
  const tpl::TokenText* text;
  bool is_attr;
};

template <class V>
struct BodyLists {
  std::vector<ByteRange> spans;
  std::vector<LayoutRecord> layout;
  std::vector<const tpl::Comment*> taken, end_comments;
  std::vector<WorkRecord<V>> recs;
  std::vector<int> next_sig;
  std::vector<std::pair<bool, std::string_view>> gap_forms;
  std::vector<V> items, gaps, end_texts;
  std::vector<V> attrs, tag_items;
  std::vector<TagItemOrder> order;
};

template <class V>
struct BodyPool : LevelPool<BodyLists<V>> {
  // Of the document being projected (each document has its own).
  ControlLayoutMemo* layout_memo = nullptr;
};

// Enters one body level of a builder's pool for its lifetime.
template <class V>
using BodyLevel = PoolLevel<BodyLists<V>>;

struct TreeBuilder {
  using V = PV;
  BodyPool<V> pool;
  // The text owner's bytes of the document being projected, when they equal its text.
  const char* owner = nullptr;
  PythonProjectionMemo* memo = nullptr;

  V text(std::string_view s) {
    PV v;
    v.kind = K::Text;
    v.text.assign(s);
    return v;
  }
  V character(char32_t c) {
    PV v;
    v.kind = K::Char;
    append_utf8(v.text, c);
    return v;
  }
  V boolean(bool b) {
    PV v;
    v.kind = K::Bool;
    v.flag = b;
    return v;
  }
  V unit(const char* name) {
    PV v;
    v.kind = K::Variant;
    v.tag = name;
    return v;
  }
  V variant(const char* name, V payload) {
    PV v = unit(name);
    v.children.push_back(std::move(payload));
    return v;
  }
  V none() { return PV{}; }
  V some(V inner) {
    PV v;
    v.kind = K::Some;
    v.children.push_back(std::move(inner));
    return v;
  }
  V list(std::vector<V>&& items) {
    PV v;
    v.kind = K::List;
    v.children = std::move(items);
    return v;
  }
  V pair(V a, V b) {
    PV v;
    v.kind = K::Pair;
    v.children.reserve(2);
    v.children.push_back(std::move(a));
    v.children.push_back(std::move(b));
    return v;
  }
  struct Record {
    PV v;
    Record& f(const char* field, V value) {
      v.fields[v.field_count++] = field;
      v.children.push_back(std::move(value));
      return *this;
    }
    V done() { return std::move(v); }
  };
  Record record(const char* name) {
    Record r;
    r.v.kind = K::Record;
    r.v.tag = name;
    r.v.children.reserve(5);
    return r;
  }
  // (Values are their own nodes: nothing to settle.)
  uint64_t mark() const { return 0; }
  V settle(uint64_t, V v) { return v; }
};

// A count or length, as seven-bit groups with a continuation bit, written
// most significant group first so that it reads back from the end; written
// at `p`, returning the end.
char* write_u64(char* p, uint64_t n) {
  if (n < 0x80) {
    *p++ = static_cast<char>(n);
    return p;
  }
  char b[10];
  size_t k = sizeof b;
  b[--k] = static_cast<char>(n & 0x7f);
  n >>= 7;
  while (n) {
    b[--k] = static_cast<char>(0x80 | (n & 0x7f));
    n >>= 7;
  }
  for (; k < sizeof b; ++k) *p++ = b[k];
  return p;
}

void put_u64(std::string& out, uint64_t n) {
  char b[10];
  out.append(b, write_u64(b, n));
}


struct Slice {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// The byte that ends each value's flat encoding and says what it is.
enum class FlatKind : char {
  Record = 'R', Variant = 'V', List = 'L', Pair = 'P', Text = 'T', Char = 'C',
  True = 'b', False = 'B', None = 'N', Some = 'S',
};
constexpr char kind_byte(FlatKind k) { return static_cast<char>(k); }

struct FlatBuilder {
  using V = Slice;
  std::string& out;
  FlatNames& names;
  PythonProjectionMemo* memo = nullptr;
  BodyPool<V> pool;
  // The text owner's bytes of the document being projected, when they equal its text.
  const char* owner = nullptr;
  // Record trailers by their names (the fields, then the record's own
  // name): the same names give the same bytes for the whole projection, so
  // each kind of record is encoded once and copied after.
  struct Trailer {
    std::array<const char*, 6> names{};
    size_t count = SIZE_MAX;
    char bytes[6 * 10 + 10 + 1];
    size_t size = 0;
  };
  std::array<Trailer, 64> trailers{};

  void record_trailer(const std::array<const char*, 6>& name_list, size_t n) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(name_list[n]);
    Trailer& t = trailers[(a ^ (a >> 8)) & 63];
    if (t.count != n || !std::equal(name_list.begin(), name_list.begin() + n + 1, t.names.begin())) {
      char* p = t.bytes;
      for (size_t i = 0; i <= n; ++i) p = write_u64(p, names.number(name_list[i]));
      p = write_u64(p, n);
      *p++ = kind_byte(FlatKind::Record);
      t.size = static_cast<size_t>(p - t.bytes);
      t.names = name_list;
      t.count = n;
    }
    out.append(t.bytes, t.size);
  }

  V since(uint64_t start) const { return Slice{start, out.size() - start}; }
  // Makes the children's encodings adjacent, in order, at the end of the
  // buffer and returns where the first begins.
  uint64_t gather(const Slice* kids, size_t n) {
    uint64_t at = n ? kids[0].offset : out.size();
    bool adjacent = true;
    for (size_t i = 0; i < n && adjacent; ++i) {
      if (kids[i].offset != at) adjacent = false;
      else at += kids[i].length;
    }
    if (adjacent && at == out.size()) return n ? kids[0].offset : out.size();
    const uint64_t start = out.size();
    for (size_t i = 0; i < n; ++i) {
      out.reserve(out.size() + kids[i].length);
      out.append(out.data() + kids[i].offset, kids[i].length);
    }
    return start;
  }
  // A trailer of names, a count and a kind byte, appended at once.
  void trailer(const char* const* name_list, size_t name_count, uint64_t count, FlatKind kind) {
    char buf[8 * 10 + 2];
    char* p = buf;
    for (size_t i = 0; i < name_count; ++i) p = write_u64(p, names.number(name_list[i]));
    p = write_u64(p, count);
    *p++ = kind_byte(kind);
    out.append(buf, static_cast<size_t>(p - buf));
  }

  V text(std::string_view s) {
    const uint64_t start = out.size();
    char buf[11];
    char* p = write_u64(buf, s.size());
    *p++ = kind_byte(FlatKind::Text);
    out.reserve(out.size() + s.size() + static_cast<size_t>(p - buf));
    out.append(s);
    out.append(buf, static_cast<size_t>(p - buf));
    return since(start);
  }
  V character(char32_t c) {
    std::string u;
    append_utf8(u, c);
    const uint64_t start = out.size();
    out.append(u);
    put_u64(out, u.size());
    out.push_back(kind_byte(FlatKind::Char));
    return since(start);
  }
  V boolean(bool b) {
    out.push_back(kind_byte(b ? FlatKind::True : FlatKind::False));
    return since(out.size() - 1);
  }
  V unit(const char* n) {
    const uint64_t start = out.size();
    trailer(&n, 1, 0, FlatKind::Variant);
    return since(start);
  }
  V variant(const char* n, V payload) {
    const uint64_t start = gather(&payload, 1);
    trailer(&n, 1, 1, FlatKind::Variant);
    return since(start);
  }
  V none() {
    out.push_back(kind_byte(FlatKind::None));
    return since(out.size() - 1);
  }
  V some(V inner) {
    const uint64_t start = gather(&inner, 1);
    out.push_back(kind_byte(FlatKind::Some));
    return since(start);
  }
  V list(std::vector<V>&& items) {
    const uint64_t start = gather(items.data(), items.size());
    trailer(nullptr, 0, items.size(), FlatKind::List);
    return since(start);
  }
  V pair(V a, V b) {
    const Slice kids[2] = {a, b};
    const uint64_t start = gather(kids, 2);
    out.push_back(kind_byte(FlatKind::Pair));
    return since(start);
  }
  struct Record {
    FlatBuilder& b;
    const char* tag;
    // The field names, then the record's own name.
    std::array<const char*, 6> names{};
    std::array<Slice, 5> slices{};
    size_t n = 0;
    Record& f(const char* field, V value) {
      names[n] = field;
      slices[n++] = value;
      return *this;
    }
    V done() {
      const uint64_t start = b.gather(slices.data(), n);
      names[n] = tag;
      for (size_t i = n + 1; i < names.size(); ++i) names[i] = nullptr;
      b.record_trailer(names, n);
      return b.since(start);
    }
  };
  Record record(const char* name) { return Record{*this, name}; }

  // Where the value that a builder function is about to make begins.
  uint64_t mark() const { return out.size(); }
  // The value `v`, made since `at`, moved to begin at `at`, and the buffer
  // cut after it.  Of what was written since `at` only `v` is still held
  // (a function's other values die with it), so what it leaves behind (the
  // children copied together, a value made out of order) goes.  A value
  // that does not begin where it was started would make its parent copy
  // it, and so on up: in a deep nest every level would copy all below it.
  V settle(uint64_t at, V v) {
    if (v.offset < at) return v;
    if (v.offset != at) {
      std::memmove(out.data() + at, out.data() + v.offset, v.length);
      v.offset = at;
    }
    out.resize(at + v.length);
    return v;
  }
};

void render(std::string& out, const PV& v, bool pretty, size_t indent) {
  auto nl = [&](size_t ind) {
    out.push_back('\n');
    out.append(ind, ' ');
  };
  switch (v.kind) {
    case K::Text: append_debug_quoted(out, v.text); return;
    case K::Char: {
      size_t p = 0;
      char32_t cp = v.text.empty() ? 0 : decode_utf8(v.text, p);
      append_debug_quoted_char(out, cp);
      return;
    }
    case K::Bool: out += v.flag ? "true" : "false"; return;
    case K::None: out += "None"; return;
    case K::Record: {
      out += v.tag;
      out += " {";
      for (size_t i = 0; i < v.children.size(); ++i) {
        if (pretty) {
          nl(indent + 4);
        } else {
          out += i ? ", " : " ";
        }
        out += v.fields[i];
        out += ": ";
        render(out, v.children[i], pretty, indent + 4);
        if (pretty) out += ',';
      }
      if (pretty) nl(indent);
      else if (!v.children.empty()) out += ' ';
      out += '}';
      return;
    }
    case K::Variant: case K::Some: case K::Pair: case K::List: {
      const char* open = v.kind == K::List ? "[" : "(";
      const char* close = v.kind == K::List ? "]" : ")";
      if (v.kind == K::Variant) {
        out += v.tag;
        if (v.children.empty()) return;
      } else if (v.kind == K::Some) {
        out += "Some";
      }
      out += open;
      if (v.kind == K::List && v.children.empty()) {
        out += close;
        return;
      }
      for (size_t i = 0; i < v.children.size(); ++i) {
        if (pretty) nl(indent + 4);
        else if (i) out += ", ";
        render(out, v.children[i], pretty, indent + 4);
        if (pretty) out += ',';
      }
      if (pretty) nl(indent);
      out += close;
      return;
    }
  }
}

ProjectionError perr(ProjectionError::Kind k, std::string text) { return ProjectionError{k, std::move(text)}; }

// The span checks' failures, made apart from the checks (which run for
// every token the projection reads).
[[gnu::cold, gnu::noinline]] ProjectionError invalid_span(std::string_view source, const char* name,
                                                          uint64_t start, uint64_t end) {
  return perr(ProjectionError::Kind::InvalidSpan,
              std::string("invalid ") + name + " span " + std::to_string(start) + ".." +
                  std::to_string(end) + " for a " + std::to_string(source.size()) + "-byte source");
}
[[gnu::cold, gnu::noinline]] ProjectionError token_mismatch(const char* name, const tpl::Token& t) {
  return perr(ProjectionError::Kind::SpanMismatch,
              std::string(name) + " span " + std::to_string(t.start_index) + ".." +
                  std::to_string(t.end_index) + " does not match its token content");
}

// The span check: bounds and boundaries, then the content.
inline std::optional<ProjectionError> check_span(std::string_view source, const char* name,
                                                 uint64_t start, uint64_t end) {
  if (valid_slice(source, start, end)) [[likely]]
    return std::nullopt;
  return invalid_span(source, name, start, end);
}
[[gnu::noinline]] std::optional<ProjectionError> check_token_compared(std::string_view source,
                                                                  const char* name,
                                                                  const tpl::Token& t) {
  if (!valid_slice(source, t.start_index, t.end_index)) [[unlikely]]
    return invalid_span(source, name, t.start_index, t.end_index);
  if (!same_text(source.substr(t.start_index, t.end_index - t.start_index), t.content)) [[unlikely]]
    return token_mismatch(name, t);
  return std::nullopt;
}

// `owner`: null, or the bytes of the tree's text owner, equal to `source`
// (a text borrowed from it at the token's span needs no compare).  That
// case, the usual one, is made in place; the rest apart.
[[gnu::always_inline]] inline std::optional<ProjectionError> check_token(const char* owner,
                                                                         std::string_view source,
                                                                         const char* name,
                                                                         const tpl::Token& t) {
  if (borrowed_at(owner, t) && valid_slice(source, t.start_index, t.end_index)) [[likely]]
    return std::nullopt;
  return check_token_compared(source, name, t);
}

using PyEntry = PythonProjectionMemo::Entry;

// The `CommentProjection` kind of a comment kind.
const char* comment_kind_name(CommentKind kind) {
  switch (kind) {
    case CommentKind::Template: return "Template";
    case CommentKind::Html: return "Html";
    case CommentKind::Python: return "Python";
  }
  return "Python";
}

// The Python projection of `text`: from the memo of the flat builder of a
// call (and then kept there), or, for the tree builder, which reads every
// text afresh, made into `local`.
Result<PyEntry*, std::string> python_projection(PythonProjectionMemo* memo, std::string_view text,
                                                PyEntry& local) {
  if (memo) {
    if (auto it = memo->entries.find(text); it != memo->entries.end()) return &it->second;
    // "x " reads as "x" does: inside the reading parentheses a space after
    // the last token is not read, unless the text ends with a backslash (a
    // line continuation, which the space would break).  The formatter
    // writes a single-line interpolation as "{{ x }}", whose text is "x ",
    // and its projection is that of "x".
    if (text.size() >= 2 && text.back() == ' ' && text[text.size() - 2] != '\\')
      if (auto it = memo->entries.find(text.substr(0, text.size() - 1)); it != memo->entries.end())
        return &it->second;
  }
  auto p = pysyn::project_python_expression(text);
  NV_RETURN_IF_ERROR(p);
  if (!memo) {
    local.projection = std::move(p.value());
    return &local;
  }
  auto placed = memo->entries.emplace(std::string(text), PyEntry{std::move(p.value()), {}, false});
  return &placed.first->second;
}

// The one-line rendering of the `Python` record of a projection.
const std::string& rendered_python(PyEntry& e) {
  if (e.has_rendered) return e.rendered;
  std::string& rendered = e.rendered;
  rendered = "Python { syntax: ";
  append_debug_quoted(rendered, e.projection.syntax);
  rendered += ", comments: [";
  for (size_t k = 0; k < e.projection.comments.size(); ++k) {
    if (k) rendered += ", ";
    append_debug_quoted(rendered, e.projection.comments[k]);
  }
  rendered += "] }";
  e.has_rendered = true;
  return rendered;
}

template <class B>
Result<typename B::V, ProjectionError> python_value(B& b, std::string_view text, const char* label) {
  using V = typename B::V;
  PyEntry local;
  auto p = python_projection(b.memo, text, local);
  if (!p)
    return Err{perr(ProjectionError::Kind::PythonProjection,
                    std::string("Python projection failed for ") + label + ": " + p.error())};
  const pysyn::PythonProjection& proj = p.value()->projection;
  // Values are made in the order of their record (the flat form then finds
  // them side by side).
  V syntax = b.text(proj.syntax);
  std::vector<V> comments;
  for (const std::string& c : proj.comments) comments.push_back(b.text(c));
  return b.record("Python").f("syntax", std::move(syntax)).f("comments", b.list(std::move(comments))).done();
}

using SortedComments = std::vector<const tpl::Comment*>;

template <class B>
Result<typename B::V, ProjectionError> project_body(B& b, std::string_view source,
                                                    const std::vector<tpl::TemplateElement>& elements,
                                                    uint64_t body_start, uint64_t body_end, LayoutClass mode,
                                                    const tpl::TokenText* enclosing,
                                                    const SortedComments& comments);

template <class B>
Result<typename B::V, ProjectionError> project_document(B& b, std::string_view text,
                                                        const tpl::Template& tree);

struct SplitValue {
  std::string prefix;
  std::string_view inner;
  std::string suffix;
};
SplitValue split_template_value(std::string_view text) {
  size_t a = 0;
  while (a < text.size() && is_ascii_ws(text[a])) ++a;
  if (a == text.size()) return SplitValue{"", text, ""};
  size_t b = text.size();
  while (b > a && is_ascii_ws(text[b - 1])) --b;
  std::string_view mid = text.substr(a, b - a);
  if (mid.size() >= 5 && mid.substr(0, 2) == "<>" && mid.substr(mid.size() - 3) == "</>") {
    SplitValue s;
    s.prefix.assign(text.substr(0, a));
    s.prefix += "<>";
    s.inner = mid.substr(2, mid.size() - 5);
    s.suffix = "</>";
    s.suffix.append(text.substr(b));
    return s;
  }
  return SplitValue{"", text, ""};
}

template <class B>
Result<typename B::V, ProjectionError> project_attribute(B& b, std::string_view source,
                                                         std::string_view tag_name,
                                                         const tpl::HtmlAttr& a) {
  using V = typename B::V;
  const uint64_t at = b.mark();
  if (auto e = check_token(b.owner, source, "attribute", a.token)) return pass_error(std::move(e));
  if (auto e = check_token(b.owner, source, "attribute key", a.key)) return pass_error(std::move(e));
  if (a.value) {
    if (auto e = check_token(b.owner, source, "attribute value", *a.value)) return pass_error(std::move(e));
  } else if (a.inner_value) {
    if (auto e = check_token(b.owner, source, "attribute inner value", *a.inner_value)) return pass_error(std::move(e));
  }
  auto key_is = [&](std::string_view w) { return ascii_iequals(a.key.content, w); };
  auto tag_is = [&](std::string_view w) { return ascii_iequals(tag_name, w); };
  V key_v = b.text(a.key.content);
  const char* kind_name = tpl::html_attr_kind_name(a.kind);
  V kind_v = b.unit(kind_name ? kind_name : "Static");
  V quote = a.quote_char ? b.some(b.character(*a.quote_char)) : b.none();
  V value;
  if (!a.inner_value) {
    value = b.unit("None");
  } else if (!a.foreign_parts.empty()) {
    value = b.variant("Exact", b.text(a.inner_value->content));
  } else if (key_is("n-for") || (tag_is("n-for") && key_is("each"))) {
    std::string clause = "(None for " + a.inner_value->content + "\n)";
    auto p = python_value(b, clause, "n-for clause");
    NV_RETURN_IF_ERROR(p);
    value = std::move(p.value());
  } else if (tag_is("n-fill") && key_is("data") && a.fill_data_pattern) {
    const tpl::FillDataPattern& fp = *a.fill_data_pattern;
    // (Made in the order of the record, as everywhere below.)
    V whole = fp.whole ? b.some(b.text(fp.whole->content)) : b.none();
    std::vector<V> fields;
    for (const tpl::FillDataField& f : fp.fields) {
      V target = b.text(f.target.content);
      fields.push_back(b.pair(target, b.text(f.source.content)));
    }
    V fields_v = b.list(std::move(fields));
    value = b.record("FillData")
                .f("whole", std::move(whole))
                .f("fields", std::move(fields_v))
                .f("rest", fp.rest ? b.some(b.text(fp.rest->content)) : b.none())
                .done();
  } else if (a.kind == tpl::HtmlAttrKind::Expression || key_is("#n-key")) {
    auto p = python_value(b, a.inner_value->content, "attribute expression");
    NV_RETURN_IF_ERROR(p);
    value = std::move(p.value());
  } else if (a.kind == tpl::HtmlAttrKind::Template) {
    SplitValue sv = split_template_value(a.inner_value->content);
    auto parsed = reparse_template(sv.inner, tpl::ParseOptions{});
    if (!parsed) return Err{projection_parse_error(parsed.error())};
    V prefix = b.text(sv.prefix);
    auto doc = project_document(b, sv.inner, parsed.value());
    NV_RETURN_IF_ERROR(doc);
    value = b.record("Template")
                .f("prefix", std::move(prefix))
                .f("document", std::move(doc.value()))
                .f("suffix", b.text(sv.suffix))
                .done();
  } else {
    value = b.variant("Exact", b.text(a.inner_value->content));
  }
  return b.settle(at, b.record("AttrProjection")
                        .f("key", std::move(key_v))
                        .f("kind", std::move(kind_v))
                        .f("quote_char", std::move(quote))
                        .f("value", std::move(value))
                        .done());
}

template <class B>
Result<typename B::V, ProjectionError> project_start_tag(B& b, std::string_view source,
                                                         const tpl::HtmlStartTag& tag) {
  using V = typename B::V;
  const uint64_t at = b.mark();
  if (auto e = check_token(b.owner, source, "start tag", tag.token)) return pass_error(std::move(e));
  if (auto e = check_token(b.owner, source, "start tag name", tag.name)) return pass_error(std::move(e));
  V name_v = b.text(tag.name.content);
  BodyLists<V>& lists = b.pool.current();
  std::vector<V>& attrs = lists.attrs;
  attrs.clear();
  for (const tpl::HtmlAttr& a : tag.attrs) {
    auto p = project_attribute(b, source, tag.name.content, a);
    NV_RETURN_IF_ERROR(p);
    attrs.push_back(std::move(p.value()));
  }
  V attrs_v = b.list(std::move(attrs));
  // The keys and the tag-level comments, put in source order before their
  // values are made (which are then made in the order of the list).
  std::vector<TagItemOrder>& order = lists.order;
  order.clear();
  for (const tpl::HtmlAttr& a : tag.attrs) order.push_back({a.token.start_index, &a.key.content, true});
  for (const tpl::Comment& c : tag.comments) {
    if (auto e = check_token(b.owner, source, "start tag comment", c.token)) return pass_error(std::move(e));
    bool in_attr = false;
    for (const tpl::HtmlAttr& a : tag.attrs)
      if (a.token.start_index <= c.token.start_index && c.token.end_index <= a.token.end_index)
        in_attr = true;
    if (in_attr) continue;
    order.push_back({c.token.start_index, &c.token.content, false});
  }
  stable_sort_in_place(order.begin(), order.end(),
                       [](const TagItemOrder& x, const TagItemOrder& y) { return x.start < y.start; });
  std::vector<V>& items = lists.tag_items;
  items.clear();
  for (const TagItemOrder& o : order)
    items.push_back(b.variant(o.is_attr ? "Attr" : "Comment", b.text(*o.text)));
  V items_v = b.list(std::move(items));
  V closing_v = b.boolean(tag.is_self_closing);
  V foreign_v = tag.foreign_parts.empty() ? b.none() : b.some(b.text(tag.token.content));
  return b.settle(at, b.record("StartTagProjection")
                        .f("name", std::move(name_v))
                        .f("attrs", std::move(attrs_v))
                        .f("item_order", std::move(items_v))
                        .f("is_self_closing", std::move(closing_v))
                        .f("foreign_source", std::move(foreign_v))
                        .done());
}

// The source span of each element of a body: a node's runs from its start
// tag to its end tag.
inline void element_spans(const std::vector<tpl::TemplateElement>& elements, std::vector<ByteRange>& spans) {
  spans.clear();
  spans.reserve(elements.size());
  for (const tpl::TemplateElement& el : elements) {
    if (const tpl::Node* n = el.node()) {
      if (const tpl::NodeWithBody* wb = n->with_body())
        spans.push_back({wb->start_tag.token.start_index, wb->end_tag.token.end_index});
      else
        spans.push_back({n->start_tag().token.start_index, n->start_tag().token.end_index});
    } else if (const tpl::Expr* x = el.expr()) {
      spans.push_back({x->token.start_index, x->token.end_index});
    } else if (const tpl::Text* t = el.text()) {
      spans.push_back({t->token.start_index, t->token.end_index});
    } else {
      spans.push_back({el.foreign()->token.start_index, el.foreign()->token.end_index});
    }
  }
}

// The template comments standing directly in the body from `body_start`
// to `body_end` (inside no element of it), each once, in the order of
// `comments`.
inline void take_body_comments(const SortedComments& comments, uint64_t body_start, uint64_t body_end,
                               const std::vector<ByteRange>& spans, std::vector<const tpl::Comment*>& taken) {
  taken.clear();
  auto lo = std::lower_bound(comments.begin(), comments.end(), body_start,
                             [](const tpl::Comment* c, uint64_t v) { return c->token.start_index < v; });
  for (auto it = lo; it != comments.end(); ++it) {
    const tpl::Comment& c = **it;
    if (c.token.start_index > body_end) break;
    const tpl::TokenText& t = c.token.content;
    if (t.size() < 2 || t.compare(0, 2, "{#") != 0) continue;
    if (c.token.end_index > body_end) continue;
    if (inside_any_span(spans, c.token.start_index, c.token.end_index)) continue;
    bool repeated = false;
    for (size_t k = taken.size(); k > 0 && taken[k - 1]->token.start_index == c.token.start_index; --k)
      if (taken[k - 1]->token.end_index == c.token.end_index && taken[k - 1]->token.content == t)
        repeated = true;
    if (repeated) continue;
    taken.push_back(&c);
  }
}

inline bool span_less(uint64_t s1, uint64_t e1, uint64_t s2, uint64_t e2) { return s1 != s2 ? s1 < s2 : e1 < e2; }

template <class B>
Result<typename B::V, ProjectionError> project_end_tag(B& b, std::string_view source, const tpl::HtmlEndTag& et,
                                                       BodyLists<typename B::V>& lists) {
  using V = typename B::V;
  if (auto e = check_token(b.owner, source, "end tag", et.token)) return pass_error(std::move(e));
  if (auto e = check_token(b.owner, source, "end tag name", et.name)) return pass_error(std::move(e));
  std::vector<const tpl::Comment*>& ecs = lists.end_comments;
  ecs.clear();
  for (const tpl::Comment& c : et.comments) ecs.push_back(&c);
  stable_sort_in_place(ecs.begin(), ecs.end(), [](const tpl::Comment* a, const tpl::Comment* b) {
    return a->token.start_index < b->token.start_index;
  });
  for (const tpl::Comment* c : ecs)
    if (auto e = check_token(b.owner, source, "end tag comment", c->token)) return pass_error(std::move(e));
  V name_v = b.text(et.name.content);
  V source_v = b.text(et.token.content);
  std::vector<V>& ectexts = lists.end_texts;
  ectexts.clear();
  for (const tpl::Comment* c : ecs) ectexts.push_back(b.text(c->token.content));
  return b.record("EndTagProjection")
      .f("name", std::move(name_v))
      .f("source", std::move(source_v))
      .f("comments", b.list(std::move(ectexts)))
      .done();
}

// A node's `NodeProjection`: its start tag, and its end tag and body when
// it has them.
template <class B>
Result<typename B::V, ProjectionError> project_node(B& b, std::string_view source, const tpl::Node& n,
                                                    BodyLists<typename B::V>& lists,
                                                    const SortedComments& comments) {
  using V = typename B::V;
  auto st = project_start_tag(b, source, n.start_tag());
  NV_RETURN_IF_ERROR(st);
  V end_tag, body;
  if (const tpl::NodeWithBody* wb = n.with_body()) {
    const tpl::HtmlEndTag& et = wb->end_tag;
    auto end = project_end_tag(b, source, et, lists);
    NV_RETURN_IF_ERROR(end);
    end_tag = b.some(std::move(end.value()));
    auto inner = project_body(b, source, wb->body.elements, wb->start_tag.token.end_index, et.token.start_index,
                              tag_layout_class(n.name()), &n.name(), comments);
    NV_RETURN_IF_ERROR(inner);
    body = b.some(std::move(inner.value()));
  } else {
    end_tag = b.none();
    body = b.none();
  }
  return b.record("NodeProjection")
      .f("start_tag", std::move(st.value()))
      .f("end_tag", std::move(end_tag))
      .f("body", std::move(body))
      .done();
}

// The item of element `el` of a body, spanning `span` with the layout
// sides `lead` and `trail`, added to `recs`; a text of white space alone
// makes none.
template <class B>
std::optional<ProjectionError> project_element(B& b, std::string_view source, const tpl::TemplateElement& el,
                                               ByteRange span, LayoutSide lead, LayoutSide trail,
                                               BodyLists<typename B::V>& lists, const SortedComments& comments) {
  std::vector<WorkRecord<typename B::V>>& recs = lists.recs;
  if (const tpl::Text* t = el.text()) {
    if (auto e = check_token(b.owner, source, "text", t->token)) return e;
    if (all_ascii_ws(t->token.content)) return std::nullopt;
    recs.push_back({b.variant("Text", b.text(t->token.content)), span.first, span.second, lead, trail});
  } else if (const tpl::ForeignSourcePart* f = el.foreign()) {
    if (auto e = check_token(b.owner, source, "foreign source", f->token)) return e;
    recs.push_back({b.variant("Text", b.text(f->token.content)), span.first, span.second, lead, trail});
  } else if (const tpl::Expr* x = el.expr()) {
    if (auto e = check_token(b.owner, source, "expression", x->token)) return e;
    if (auto e = check_token(b.owner, source, "expression value", x->value)) return e;
    // The item holds the one-line rendering of the expression's `Python`
    // projection record, written here directly.
    PyEntry local;
    auto p = python_projection(b.memo, x->value.content, local);
    if (!p)
      return perr(ProjectionError::Kind::PythonProjection,
                  std::string("Python projection failed for template expression: ") + p.error());
    recs.push_back({b.variant("Expr", b.text(rendered_python(*p.value()))), span.first, span.second, lead, trail});
  } else {
    auto node = project_node(b, source, *el.node(), lists, comments);
    if (!node) return std::move(node.error());
    recs.push_back({b.variant("Node", std::move(node.value())), span.first, span.second, lead, trail});
  }
  return std::nullopt;
}

// The items of a body in source order lie apart, within the body.
template <class V>
std::optional<ProjectionError> check_item_order(const std::vector<WorkRecord<V>>& recs, uint64_t body_start,
                                                uint64_t body_end) {
  uint64_t prev = body_start;
  for (const WorkRecord<V>& r : recs) {
    if (r.start < prev || r.end > body_end)
      return perr(ProjectionError::Kind::ItemsOverlap,
                  "body items overlap or are out of order at byte " + std::to_string(r.start));
    prev = r.end;
  }
  return std::nullopt;
}

// The gaps of a body around its sorted items, each white space alone
// (else the body's projection fails), and each structural (a break the
// layout owns) or exact: a gap between block sides, or between a block
// side and a neutral one (at the top level only when the gap is not
// empty), in a block or top-level body with no inline item.
template <class V>
std::optional<ProjectionError> body_gap_forms(std::string_view source, uint64_t body_start, uint64_t body_end,
                                              LayoutClass mode, BodyLists<V>& lists) {
  const std::vector<WorkRecord<V>>& recs = lists.recs;
  bool is_inline = false;
  for (const WorkRecord<V>& r : recs)
    if (r.lead != LayoutSide::Neutral && (r.lead == LayoutSide::Inline || r.trail == LayoutSide::Inline))
      is_inline = true;
  const size_t n = recs.size();
  std::vector<int>& next_sig = lists.next_sig;
  next_sig.assign(n + 1, -1);
  for (size_t g = n; g > 0; --g)
    next_sig[g - 1] = recs[g - 1].lead != LayoutSide::Neutral ? static_cast<int>(g - 1) : next_sig[g];
  std::vector<std::pair<bool, std::string_view>>& gap_forms = lists.gap_forms;
  gap_forms.clear();
  gap_forms.reserve(n + 1);
  int prev_sig = -1;
  for (size_t g = 0; g <= n; ++g) {
    const uint64_t gs = g == 0 ? body_start : recs[g - 1].end;
    const uint64_t ge = g == n ? body_end : recs[g].start;
    if (auto e = check_span(source, "body gap", gs, ge)) return e;
    std::string_view gap = source.substr(gs, ge - gs);
    if (!all_ascii_ws(gap))
      return perr(ProjectionError::Kind::UnclaimedGap, "unclaimed non-whitespace source in body gap " +
                                                           std::to_string(gs) + ".." + std::to_string(ge));
    if (g > 0 && recs[g - 1].lead != LayoutSide::Neutral && recs[g - 1].trail != LayoutSide::Neutral)
      prev_sig = static_cast<int>(g - 1);
    using S = LayoutSide;
    const S L = prev_sig >= 0 ? recs[prev_sig].trail : S::Neutral;
    const S R = next_sig[g] >= 0 ? recs[next_sig[g]].lead : S::Neutral;
    bool structural = false;
    if ((mode == LayoutClass::TopLevel || mode == LayoutClass::Block) && !is_inline) {
      if (L == S::Block && R == S::Block) structural = true;
      else if ((L == S::Block && R == S::Neutral) || (L == S::Neutral && R == S::Block))
        structural = mode == LayoutClass::Block || !gap.empty();
    }
    gap_forms.push_back({structural, gap});
  }
  return std::nullopt;
}

template <class B>
Result<typename B::V, ProjectionError> project_body(B& b, std::string_view source,
                                                    const std::vector<tpl::TemplateElement>& elements,
                                                    uint64_t body_start, uint64_t body_end, LayoutClass mode,
                                                    const tpl::TokenText* enclosing,
                                                    const SortedComments& comments) {
  using V = typename B::V;
  const uint64_t at = b.mark();
  if (auto e = check_span(source, "body", body_start, body_end)) return pass_error(std::move(e));
  const BodyLevel<V> level(b.pool);
  BodyLists<V>& lists = b.pool.current();
  const std::vector<ByteRange>& spans = lists.spans;
  element_spans(elements, lists.spans);
  std::vector<LayoutRecord>& layout_out = lists.layout;
  layout_control_tag(elements, enclosing, layout_out, *b.pool.layout_memo);
  const std::vector<LayoutRecord>& layout = layout_out;
  // Template comments standing directly in this body.  They are chosen
  // first and made between the elements, in the order the items are sorted
  // into, so that the flat form finds every item in place.
  const std::vector<const tpl::Comment*>& taken = lists.taken;
  take_body_comments(comments, body_start, body_end, spans, lists.taken);
  // Comments out of (start, end) order are made after the elements and
  // sorted in with them.
  const bool interleave = std::is_sorted(taken.begin(), taken.end(), [&](const tpl::Comment* x, const tpl::Comment* y) {
    return span_less(x->token.start_index, x->token.end_index, y->token.start_index, y->token.end_index);
  });
  size_t next_comment = interleave ? 0 : taken.size();
  std::vector<WorkRecord<V>>& recs = lists.recs;
  recs.clear();
  recs.reserve(elements.size() + taken.size());
  auto make_comment = [&](const tpl::Comment& c) {
    recs.push_back({b.variant("TemplateComment", b.text(c.token.content)), c.token.start_index,
                    c.token.end_index, LayoutSide::Neutral, LayoutSide::Neutral});
  };
  for (size_t i = 0; i < elements.size(); ++i) {
    for (; next_comment < taken.size(); ++next_comment) {
      const tpl::Token& ct = taken[next_comment]->token;
      if (!span_less(ct.start_index, ct.end_index, spans[i].first, spans[i].second)) break;
      make_comment(*taken[next_comment]);
    }
    if (auto e = project_element(b, source, elements[i], spans[i], layout[i].before, layout[i].after, lists,
                                 comments))
      return pass_error(std::move(e));
  }
  if (interleave)
    for (; next_comment < taken.size(); ++next_comment) make_comment(*taken[next_comment]);
  else
    for (const tpl::Comment* c : taken) make_comment(*c);
  // The comments are checked where they were found, after the elements.
  for (const tpl::Comment* c : taken)
    if (auto e = check_token(b.owner, source, "template comment", c->token)) return pass_error(std::move(e));
  stable_sort_in_place(recs.begin(), recs.end(), [](const WorkRecord<V>& x, const WorkRecord<V>& y) {
    return x.start != y.start ? x.start < y.start : x.end < y.end;
  });
  if (auto e = check_item_order(recs, body_start, body_end)) return pass_error(std::move(e));
  if (auto e = body_gap_forms(source, body_start, body_end, mode, lists)) return pass_error(std::move(e));
  // The items' values are built first (the flat form finds them in order).
  std::vector<V>& items = lists.items;
  items.clear();
  items.reserve(recs.size());
  for (WorkRecord<V>& r : recs) items.push_back(std::move(r.item));
  V items_v = b.list(std::move(items));
  std::vector<V>& gaps = lists.gaps;
  gaps.clear();
  gaps.reserve(lists.gap_forms.size());
  for (const auto& [structural, gap] : lists.gap_forms)
    gaps.push_back(structural ? b.unit("Structural") : b.variant("Exact", b.text(gap)));
  V gaps_v = b.list(std::move(gaps));
  return b.settle(at, b.record("BodyProjection")
                        .f("items", std::move(items_v))
                        .f("gaps", std::move(gaps_v))
                        .done());
}

template <class B>
Result<typename B::V, ProjectionError> project_document(B& b, std::string_view text,
                                                        const tpl::Template& tree) {
  using V = typename B::V;
  const uint64_t at = b.mark();
  // (A template-valued attribute projects a document of its own inside this one.)
  ControlLayoutMemo layout_memo;
  struct OwnerScope {
    B& b;
    const char* saved;
    ControlLayoutMemo* saved_memo;
    ~OwnerScope() {
      b.owner = saved;
      b.pool.layout_memo = saved_memo;
    }
  } scope{b, b.owner, b.pool.layout_memo};
  b.owner = owner_matching(tree, text);
  b.pool.layout_memo = &layout_memo;
  SortedComments sorted;
  sorted.reserve(tree.comments.size());
  for (const tpl::Comment& c : tree.comments) sorted.push_back(&c);
  stable_sort_in_place(sorted.begin(), sorted.end(), [](const tpl::Comment* a, const tpl::Comment* b) {
    return a->token.start_index < b->token.start_index;
  });
  auto body = project_body(b, text, tree.elements, 0, text.size(), LayoutClass::TopLevel, nullptr, sorted);
  NV_RETURN_IF_ERROR(body);

  struct Entry {
    CommentKind kind;
    std::string content;
  };
  std::vector<Entry> inventory;
  struct Seen {
    uint64_t start, end;
    CommentKind kind;
    const tpl::TokenText* text;
  };
  std::vector<Seen> seen;
  for (const tpl::Comment* cp : sorted) {
    const tpl::Comment& c = *cp;
    if (auto e = check_token(b.owner, text, "comment", c.token)) return pass_error(std::move(e));
    if (auto e = check_token(b.owner, text, "comment value", c.value)) return pass_error(std::move(e));
    const CommentKind kind = comment_kind_of(c.token.content);
    bool dup = false;
    for (size_t k = seen.size(); k > 0 && seen[k - 1].start == c.token.start_index; --k)
      if (seen[k - 1].end == c.token.end_index && seen[k - 1].kind == kind &&
          *seen[k - 1].text == c.token.content)
        dup = true;
    if (dup) continue;
    seen.push_back({c.token.start_index, c.token.end_index, kind, &c.token.content});
    std::string content;
    if (kind == CommentKind::Python) {
      std::string_view s = c.token.content;
      if (!s.empty() && s[0] == '#') s.remove_prefix(1);
      content.assign(nv::trim_white_space(s));
    } else {
      content = c.token.content;
    }
    inventory.push_back({kind, std::move(content)});
  }
  stable_sort_in_place(inventory.begin(), inventory.end(), [](const Entry& a, const Entry& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.content < b.content;
  });
  std::vector<V> comments;
  for (Entry& e : inventory)
    comments.push_back(b.record("CommentProjection")
                           .f("kind", b.unit(comment_kind_name(e.kind)))
                           .f("content", b.text(e.content))
                           .done());
  return b.settle(at, b.record("DocumentProjection")
                        .f("body", std::move(body.value()))
                        .f("comments", b.list(std::move(comments)))
                        .done());
}

}  // namespace

std::string render_one_line(const ProjectionValue& v) {
  std::string out;
  render(out, v, false, 0);
  return out;
}

std::string render_multi_line(const ProjectionValue& v) {
  std::string out;
  render(out, v, true, 0);
  return out;
}

ProjectionError projection_parse_error(const tpl::ParseError& error) {
  return perr(ProjectionError::Kind::Parse,
              "Nuvio parse failed while building the formatter contract projection: " +
                  parse_failure_text(error));
}

Result<DocumentProjection, ProjectionError> project_parsed_template(std::string_view text,
                                                                   const tpl::Template& tree) {
  TreeBuilder b;
  return project_document(b, text, tree);
}

Result<std::string, ProjectionError> project_parsed_template_flat(std::string_view text,
                                                                 const tpl::Template& tree,
                                                                 ProjectionMemo& memo,
                                                                 uint64_t size_hint) {
  std::string buffer;
  buffer.reserve(std::max<uint64_t>(size_hint, 4 * text.size() + 64));
  FlatBuilder b{buffer, memo.names, &memo.python};
  auto p = project_document(b, text, tree);
  NV_RETURN_IF_ERROR(p);
  if (p.value().offset == 0 && p.value().length == buffer.size()) return buffer;
  return buffer.substr(p.value().offset, p.value().length);
}

Result<DocumentProjection, ProjectionError> build_contract_projection(
    std::string_view text, const tpl::ParseOptions& options) {
  auto parsed = reparse_template(text, options);
  if (!parsed) return Err{projection_parse_error(parsed.error())};
  TreeBuilder b;
  return project_document(b, text, parsed.value());
}

ProjectionError projection_changed(const DocumentProjection& before, const DocumentProjection& after) {
  return perr(ProjectionError::Kind::Changed, "formatter contract projection changed\nbefore: " +
                                                  render_multi_line(before) + "\nafter: " +
                                                  render_multi_line(after));
}

}  // namespace nv::tfmt

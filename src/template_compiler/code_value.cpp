/*
 * Builds code values and renders them as Python source. Each builder sets a kind and just the
 * fields that kind uses; the renderer switches on the kind and reads the same fields back.
 * Rendering appends to one output string, and `render_python_value` and `append_items` call each
 * other to descend through nested values. The bracket depth is passed down on the way, and going
 * past the limit is the one failure, which travels back up and ends the rendering.
 */
#include "template_compiler/code_value.h"

#include <charconv>

namespace nv::tplc {

CodeValue code(std::string t) {
  CodeValue v;
  v.kind = CodeValue::Kind::Code;
  v.text = std::move(t);
  return v;
}

CodeValue text(std::string t) {
  CodeValue v;
  v.kind = CodeValue::Kind::Text;
  v.text = std::move(t);
  return v;
}

CodeValue quoted(std::string t) {
  CodeValue v;
  v.kind = CodeValue::Kind::Quoted;
  v.text = std::move(t);
  return v;
}

CodeValue integer(uint64_t value) {
  CodeValue v;
  v.kind = CodeValue::Kind::Int;
  v.number = value;
  return v;
}

CodeValue boolean(bool value) {
  CodeValue v;
  v.kind = CodeValue::Kind::Bool;
  v.flag = value;
  return v;
}

CodeValue tuple(CodeValueList items) {
  CodeValue v;
  v.kind = CodeValue::Kind::Tuple;
  v.items = std::move(items);
  return v;
}

CodeValue list(CodeValueList items) {
  CodeValue v;
  v.kind = CodeValue::Kind::List;
  v.items = std::move(items);
  return v;
}

// The name is written to the output without escaping, so it must already be a valid Python
// callable name.
CodeValue call(std::string name, CodeValueList args) {
  CodeValue v;
  v.kind = CodeValue::Kind::Call;
  v.text = std::move(name);
  v.items = std::move(args);
  return v;
}

CodeValue source_name() { return code("source"); }

// Rendered with a trailing comma like any other tuple: 3 and 7 give (3, 7,).
CodeValue span(uint64_t start, uint64_t end) { return tuple(values(integer(start), integer(end))); }

std::string too_deep_message() {
  return "the template nests too deeply: the generated Python code would need more than " +
         std::to_string(kMaxPythonNesting) + " levels of nested brackets";
}

namespace {

// Escapes shared by both string forms.  One pass over the text gives the
// same result as the replacements applied one after another (backslash
// first), since no replacement produces a character that a later one
// rewrites.  A NUL is written as an escape because CPython refuses source
// text that holds one.
template <bool kEscapeLineFeed>
void append_escaped(std::string& out, std::string_view t) {
  // Unescaped bytes are copied in runs, not one at a time. For a"b the quote at index 1 flushes a,
  // appends the escape and moves the run to index 2; the final append adds b.
  size_t run = 0;  // start of the pending unescaped run
  for (size_t i = 0; i < t.size(); ++i) {
    const char* rep = nullptr;
    switch (t[i]) {
      case '\\': rep = "\\\\"; break;
      // Every double quote is escaped, so neither a run of three nor one at the very end can close
      // the literal early.
      case '"': rep = "\\\""; break;
      // Python turns a raw carriage return in source text into a line feed, so only the escape
      // keeps the character.
      case '\r': rep = "\\r"; break;
      // Python reads exactly two hex digits after \x, so a digit that follows the NUL in the text
      // is not taken into the escape.
      case '\0': rep = "\\x00"; break;
      case '\n':
        if (kEscapeLineFeed) rep = "\\n";
        break;
      default: break;
    }
    if (!rep) continue;
    out.append(t.data() + run, i - run);
    out.append(rep);
    run = i + 1;
  }
  out.append(t.data() + run, t.size() - run);
}

// `depth` is the level the items stand at, already raised by the caller. The first failure is left
// in `status` and the remaining items are skipped.
void append_items(std::string& out, const CodeValueList& items, size_t depth,
                  Result<Unit, std::string>& status) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out.append(", ");
    status = render_python_value(out, items[i], depth);
    if (!status) return;
  }
}

}  // namespace

void append_text_escaped(std::string& out, std::string_view t) { append_escaped<false>(out, t); }
void append_quoted_escaped(std::string& out, std::string_view t) { append_escaped<true>(out, t); }

// Kinds without brackets return before the depth test, so they may stand at any depth. A tuple,
// list or call at depth 199 opens level 200 and passes; at depth 200 it fails, even when empty.
// After a failure `out` keeps the partial text, so callers must discard it.
Result<Unit, std::string> render_python_value(std::string& out, const CodeValue& v, size_t depth) {
  using K = CodeValue::Kind;
  switch (v.kind) {
    case K::Code: out.append(v.text); return Unit{};
    case K::Text:
      out.append("\"\"\"");
      append_text_escaped(out, v.text);
      out.append("\"\"\"");
      return Unit{};
    case K::Quoted:
      out.push_back('"');
      append_quoted_escaped(out, v.text);
      out.push_back('"');
      return Unit{};
    case K::Int: {
      // The largest 64-bit value has 20 digits, so the conversion always fits and its error code
      // needs no check.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.number);
      out.append(buf, r.ptr);
      return Unit{};
    }
    case K::Bool: out.append(v.flag ? "True" : "False"); return Unit{};
    case K::Tuple:
    case K::List:
    case K::Call: break;
  }
  // A bracketed value opens one more level; the recursion is bounded by
  // the nesting limit.
  if (depth + 1 > kMaxPythonNesting) return Err{too_deep_message()};
  Result<Unit, std::string> status = Unit{};
  if (v.kind == K::Call) {
    out.append(v.text);
    out.push_back('(');
    append_items(out, v.items, depth + 1, status);
    if (!status) return status;
    out.push_back(')');
    return status;
  }
  const bool is_tuple = v.kind == K::Tuple;
  out.push_back(is_tuple ? '(' : '[');
  append_items(out, v.items, depth + 1, status);
  if (!status) return status;
  // Without the comma a one-item tuple would be a mere parenthesised expression in Python: (a) is
  // a, while (a,) is a tuple. An empty display must not get one, since (,) is a syntax error.
  if (!v.items.empty()) out.push_back(',');
  out.push_back(is_tuple ? ')' : ']');
  return status;
}

// Each value is rendered on its own from depth 0, so it may use one level more than it could
// inside `render_python_list`.
Result<std::vector<std::string>, std::string> render_python_values(const CodeValueList& vals) {
  std::vector<std::string> out;
  out.reserve(vals.size());
  for (const CodeValue& v : vals) {
    std::string s;
    auto r = render_python_value(s, v, 0);
    NV_RETURN_IF_ERROR(r);
    out.push_back(std::move(s));
  }
  return out;
}

namespace {

Result<Unit, std::string> append_python_list(std::string& out, const CodeValueList& vals) {
  out.push_back('[');
  for (size_t i = 0; i < vals.size(); ++i) {
    if (i) out.append(", ");
    // The enclosing list bracket is level 1, so the items start there and not at 0.
    auto r = render_python_value(out, vals[i], 1);
    if (!r) return r;
  }
  if (!vals.empty()) out.push_back(',');
  out.push_back(']');
  return Unit{};
}

}  // namespace

Result<std::string, std::string> render_python_list(const CodeValueList& vals) {
  std::string out;
  auto r = append_python_list(out, vals);
  NV_RETURN_IF_ERROR(r);
  return out;
}

Result<std::string, std::string> render_python_program(CodeValueList&& vals) {
  // Moving the list into a local empties the caller's list and frees the values on return, whether
  // rendering succeeds or fails.
  CodeValueList owned = std::move(vals);
  std::string out;
  out.append("def generate_template():\n    body = ");
  auto r = append_python_list(out, owned);
  NV_RETURN_IF_ERROR(r);
  out.append("\n    return body\n");
  return out;
}

}  // namespace nv::tplc

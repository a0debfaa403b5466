// The compiler's language-neutral description of generated code, and its
// Python rendering.
//
// The lowering passes turn a template tree into a list of `CodeValue`s: a
// tree of constructor calls, tuples, lists, texts and numbers.  A provider
// of the target language renders the list as source text; for Python that
// is `render_python_program`, which writes one `generate_template()`
// function.
//
// Values own their texts and children and are moved, never copied, from the
// builders into their parents and into the renderer.
//
// The value type completes the declaration that the expression-language
// interface of the parser makes (the parser passes lists of it to the
// providers without looking inside), so it lives in the parser's namespace;
// everything else here is the compiler's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace nv::tpl {

struct CodeValue {
  enum class Kind : uint8_t {
    Code,    // `text`, written unchanged (only the free name `source`)
    Text,    // `text` as an escaped triple-quoted string
    Quoted,  // `text` as an escaped one-line double-quoted string
    Int,     // `number` in decimal
    Bool,    // `flag`: True / False
    Tuple,   // `items`: (), or (a,) / (a, b,)
    List,    // `items`: [], or [a,] / [a, b,]
    Call,    // `text` is the constructor name, `items` the arguments
  };

  Kind kind = Kind::Code;
  bool flag = false;
  uint64_t number = 0;
  std::string text;
  std::vector<CodeValue> items;

  bool operator==(const CodeValue&) const = default;
};

using CodeValueList = std::vector<CodeValue>;

}  // namespace nv::tpl

namespace nv::tplc {

using tpl::CodeValue;
using tpl::CodeValueList;

// ---- builders ----
CodeValue code(std::string text);
CodeValue text(std::string text);
CodeValue quoted(std::string text);
CodeValue integer(uint64_t value);
CodeValue boolean(bool value);
CodeValue tuple(CodeValueList items);
CodeValue list(CodeValueList items);
CodeValue call(std::string name, CodeValueList args);
// The free name every runtime constructor but two takes first.
CodeValue source_name();
// (start, end,) of a byte range.
CodeValue span(uint64_t start, uint64_t end);

// A list built by moving each argument in (an initializer list would copy).
template <class... V>
CodeValueList values(V&&... v) {
  CodeValueList out;
  out.reserve(sizeof...(v));
  (out.push_back(std::forward<V>(v)), ...);
  return out;
}

// ---- failures of the compile stage ----
struct CompileError {
  // `Value` surfaces as ValueError, `Syntax` as SyntaxError.
  enum class Kind : uint8_t { Value, Syntax };
  Kind kind = Kind::Value;
  std::string message;

  bool operator==(const CompileError&) const = default;
};

inline CompileError value_error(std::string message) {
  return {CompileError::Kind::Value, std::move(message)};
}
inline CompileError syntax_error(std::string message) {
  return {CompileError::Kind::Syntax, std::move(message)};
}

// ---- Python rendering ----
// CPython's tokenizer refuses more than 200 nested brackets ("too many
// nested parentheses"); the list display of `body` counts as the first
// level.  Output deeper than this would be text that Python cannot compile,
// so both the lowering and the renderer refuse it.
inline constexpr size_t kMaxPythonNesting = 200;
// The failure for code nested deeper than kMaxPythonNesting.
std::string too_deep_message();

// The escaped inner text of a `Text` value (backslash, double quote,
// carriage return and NUL escaped; line feeds kept) and of a `Quoted`
// value (the same, and line feeds escaped too), appended to `out`.
void append_text_escaped(std::string& out, std::string_view text);
void append_quoted_escaped(std::string& out, std::string_view text);

// One value in its Python form, appended to `out`.  `depth` is the bracket
// depth at which the value stands (0 outside any bracket).  Fails only when
// a value nests deeper than kMaxPythonNesting.
Result<Unit, std::string> render_python_value(std::string& out, const CodeValue& value,
                                              size_t depth = 0);
// Each value in its Python form, in order.
Result<std::vector<std::string>, std::string> render_python_values(const CodeValueList& values);
// A list display of the values: [] or [a, b,].
Result<std::string, std::string> render_python_list(const CodeValueList& values);

// The Python provider's code generation: the source text of
//   def generate_template():
//       body = [...]
//       return body
// The list is taken over.  Fails only for nesting beyond kMaxPythonNesting.
Result<std::string, std::string> render_python_program(CodeValueList&& values);

}  // namespace nv::tplc

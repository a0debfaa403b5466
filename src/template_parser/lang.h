// Expression-language providers: how a `lang` name becomes a provider, the
// provider interface, and the providers' results.
//
// A provider checks the expressions embedded in a template (`parse_expression`),
// reports what an `n-for` clause binds and reads (`extract_for_loop_variables`)
// and renders a compiled template as source text of its host language
// (`generate_code`).  Only the Python provider works; the other four refuse
// every request with a fixed message.  Providers hold no mutable state, and
// every failure is a message value.
//
// Positions in results are relative to the text passed in: byte offsets from
// its first byte (half-open), line 1 being the line the text starts on, the
// column counted in characters (Unicode scalar values) from 1.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "safe_eval/host_limits.h"
#include "template_parser/ast.h"

namespace nv::tpl {

enum class TemplateLanguage : uint8_t { Python = 0, Php = 1, JavaScript = 2, Go = 3, Rust = 4 };

struct ParsedExpression {
  // The names the expression reads from its surroundings, in the order the
  // sandbox reports them; one token per occurrence.
  std::vector<Token> used_variables;
  // A second name list reported beside them.  The sandbox in use reports
  // none, so it is always empty; a bare identifier requires it to be empty.
  std::vector<Token> other_names;
  std::vector<Comment> comments;
};

struct LoopVariables {
  // Every name the clause binds, clause by clause, left to right.
  std::vector<Token> loop_variables;
  // The names the iterables and conditions read from outside the clause.
  std::vector<Token> used_variables;
};

// The language-neutral value tree of a compiled template.  It is defined by
// the template compiler (src/template_compiler); the parser only passes lists
// of it through, which is why it is incomplete here.
struct CodeValue;
using CodeValueList = std::vector<CodeValue>;

// The Python rendering of a compiled template: given the list (taken over),
// the source text of `generate_template()`, or a failure message.  The
// template compiler implements it and hands it to `language_provider`.
using CodeRenderer = Result<std::string, std::string> (*)(CodeValueList&& values);

class ExpressionLanguage {
 public:
  virtual ~ExpressionLanguage() = default;
  virtual TemplateLanguage language() const = 0;
  // Checks one embedded expression (passed as written, no trimming).
  virtual Result<ParsedExpression, std::string> parse_expression(std::string_view text) const = 0;
  // An element's `n-for` value read as an expression, which it must also be:
  // parse_expression's checks, less what belongs to the text the host runs
  // for the clause (the Python provider does not measure the nesting of its
  // rewritten text, and binds the loop's targets as the host does).
  virtual Result<ParsedExpression, std::string> parse_loop_clause_as_expression(
      std::string_view text) const {
    return parse_expression(text);
  }
  // The names an `n-for` `each` clause binds and reads.
  virtual Result<LoopVariables, std::string> extract_for_loop_variables(
      std::string_view each) const = 0;
  // Renders the compiled value list.  The list is handed over: the provider
  // consumes it or leaves it unread (the refusing providers), and the
  // caller's storage releases whatever remains; the caller must not read it
  // afterwards.
  virtual Result<std::string, std::string> generate_code(CodeValueList&& values) const = 0;
};

// A shared handle to a provider; whoever holds it keeps the provider alive.
using LanguageHandle = std::shared_ptr<const ExpressionLanguage>;

// "python" (or absent), "php", "js", "javascript", "go", "rust", compared
// byte for byte; anything else fails with "Unknown language: '{}'.
// Supported: python, js, php, go, rust".
Result<TemplateLanguage, std::string> parse_language_name(std::optional<std::string_view> lang);

// A new handle to the provider of `lang`.  `python_renderer` fills the Python
// provider's `generate_code` slot (the template compiler passes its own);
// without it, Python code generation fails with kNoPythonRenderer.  The other
// providers ignore it, and `limits` (the interpreter's, read when the
// template is parsed), which the Python provider checks every expression
// against.
LanguageHandle language_provider(TemplateLanguage lang, CodeRenderer python_renderer = nullptr,
                                 const safe_eval::HostLimits& limits = {});

inline constexpr const char* kNoPythonRenderer =
    "Python code generation is not available: no code renderer was given to the provider";

// The Python provider, for the checks that always use Python whatever the
// template's language (`n-fill` data-binding identifiers).  It has no code
// renderer and the default limits.
const ExpressionLanguage& python_language();

// Line and column of byte `offset` of `text` (clamped to its length): the line
// is 1 plus the line feeds before it; the column 1 plus the characters from
// the line's start, or 1 when the line start or the offset is not a character
// boundary.
LineCol line_column_at(std::string_view text, size_t offset);

}  // namespace nv::tpl

// Language names, provider handles and the four providers that refuse.
#include "template_parser/lang.h"

#include "template_parser/lang_python.h"

namespace nv::tpl {
namespace {

// A provider whose every operation fails with a fixed message.
class RefusingLanguage final : public ExpressionLanguage {
 public:
  // Keeps the three pointers without copying the text, so the strings must outlive the provider.
  // language_provider meets this by passing string literals or the buffers of function-local
  // statics.
  RefusingLanguage(TemplateLanguage lang, const char* parse, const char* loops, const char* code)
      : lang_(lang), parse_(parse), loops_(loops), code_(code) {}

  TemplateLanguage language() const override { return lang_; }
  Result<ParsedExpression, std::string> parse_expression(std::string_view) const override {
    // The message is copied into a new string on each call, so the error stays valid after the
    // provider is gone.
    return Err{std::string(parse_)};
  }
  Result<LoopVariables, std::string> extract_for_loop_variables(std::string_view) const override {
    return Err{std::string(loops_)};
  }
  // Binding the rvalue reference moves nothing, so the list stays in the caller's storage. Leaving
  // it untouched also lets CodeValue remain an incomplete type here.
  Result<std::string, std::string> generate_code(CodeValueList&&) const override {
    return Err{std::string(code_)};
  }

 private:
  TemplateLanguage lang_;
  const char* parse_;
  const char* loops_;
  const char* code_;
};

// The leading space separates this hint from the sentence it is appended to.
constexpr const char* kGoHint =
    " Go templates take expressions in the text/template pipeline syntax or in the Expr "
    "language syntax, not raw Go code.";
constexpr const char* kRustHint =
    " Rust templates take expressions in the Tera, MiniJinja or Handlebars syntax, not raw "
    "Rust code.";

const std::string& go_parse_message() {
  // Built once, on the first call, and kept in static storage because the provider holds only the
  // c_str() pointer; a local string would leave that pointer dangling. The other three message
  // functions depend on the same lifetime.
  static const std::string s = std::string("Go expression parsing is not yet implemented.") + kGoHint;
  return s;
}
const std::string& go_loop_message() {
  static const std::string s =
      std::string("Go for-loop variable extraction is not yet implemented.") + kGoHint;
  return s;
}
const std::string& rust_parse_message() {
  static const std::string s =
      std::string("Rust expression parsing is not yet implemented.") + kRustHint;
  return s;
}
const std::string& rust_loop_message() {
  static const std::string s =
      std::string("Rust for-loop variable extraction is not yet implemented.") + kRustHint;
  return s;
}

}  // namespace

Result<TemplateLanguage, std::string> parse_language_name(std::optional<std::string_view> lang) {
  // Only an absent name selects Python. A name that is present must match exactly, so "Python"
  // with a capital P reaches the error at the end.
  if (!lang) return TemplateLanguage::Python;
  const std::string_view s = *lang;
  if (s == "python") return TemplateLanguage::Python;
  if (s == "php") return TemplateLanguage::Php;
  if (s == "js" || s == "javascript") return TemplateLanguage::JavaScript;
  if (s == "go") return TemplateLanguage::Go;
  if (s == "rust") return TemplateLanguage::Rust;
  return Err{"Unknown language: '" + std::string(s) + "'. Supported: python, js, php, go, rust"};
}

LanguageHandle language_provider(TemplateLanguage lang, CodeRenderer python_renderer,
                                 const safe_eval::HostLimits& limits) {
  switch (lang) {
    case TemplateLanguage::Python:
      return std::make_shared<PythonLanguage>(python_renderer, limits);
    case TemplateLanguage::Php:
      return std::make_shared<RefusingLanguage>(
          lang, "PHP expression parsing is not yet implemented",
          "PHP foreach loop variable extraction is not yet implemented",
          "PHP code generation is not yet implemented");
    case TemplateLanguage::JavaScript:
      return std::make_shared<RefusingLanguage>(
          lang, "JavaScript/TypeScript expression parsing is not yet implemented",
          "JavaScript for-loop variable extraction is not yet implemented",
          "JavaScript code generation is not yet implemented");
    case TemplateLanguage::Go:
      return std::make_shared<RefusingLanguage>(lang, go_parse_message().c_str(),
                                                go_loop_message().c_str(),
                                                "Go code generation is not yet implemented");
    // Handles Rust and also any value outside the enum, so every path returns a provider. It
    // passes Rust explicitly instead of lang, which keeps language() consistent with the messages.
    default:
      return std::make_shared<RefusingLanguage>(TemplateLanguage::Rust, rust_parse_message().c_str(),
                                                rust_loop_message().c_str(),
                                                "Rust code generation is not yet implemented");
  }
}

const ExpressionLanguage& python_language() {
  // One instance is shared by all callers, unlike language_provider, which allocates for each
  // call. Callers get a reference and do not own it.
  static const PythonLanguage provider(nullptr, safe_eval::HostLimits{});
  return provider;
}

LineCol line_column_at(std::string_view text, size_t offset) {
  // Clamping keeps both the scan and the substr below within the text.
  const size_t p = offset < text.size() ? offset : text.size();
  LineCol lc;
  size_t line_start = 0;
  // Scans from the start of the text on each call. A line feed at the offset itself is not
  // counted, so it belongs to the line it ends. For "ab\ncd" and offset 4, line_start becomes 3
  // and the column is 1 plus one character, 2.
  for (size_t i = 0; i < p; ++i) {
    if (text[i] == '\n') {
      ++lc.line;
      line_start = i + 1;
    }
  }
  // Characters can only be counted between whole-character boundaries. An offset inside a
  // multi-byte character keeps its line number but reports column 1.
  if (!is_char_boundary(text, line_start) || !is_char_boundary(text, p)) {
    lc.column = 1;
    return lc;
  }
  lc.column = 1 + count_chars(text.substr(line_start, p - line_start));
  return lc;
}

}  // namespace nv::tpl

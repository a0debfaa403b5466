// The Fluent message resolver: bundles of parsed resources for one language
// identifier, custom functions, and the formatting of a pattern with named
// string and number arguments into text and an ordered list of errors.
//
// A bundle owns shares of its resources and never changes them; formatting
// only reads the bundle, so one bundle may serve any number of callers.
// There are no built-in functions: every function is registered by the
// caller.  Select expressions match a string selector against identifier
// keys and a number selector against number keys by value; there is no
// plural lookup (generated bundles select through their own functions).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "fluent/parser.h"

namespace nv::fluent {

// ---- language identifiers ---------------------------------------------------

// Language, optional script and region, and variants; no extensions.
struct LanguageIdentifier {
  std::string language;  // lower case; "und" when the language is undetermined
  std::string script;    // title case, or empty
  std::string region;    // upper case, or empty
  std::vector<std::string> variants;  // lower case, sorted
  std::string to_string() const;
};

// Parses subtags separated by "-" or "_".  Failures: "Parser error: The
// given language subtag is invalid" and "Parser error: Invalid subtag".
Result<LanguageIdentifier, std::string> parse_language_identifier(std::string_view text);

// ---- values -------------------------------------------------------------------

struct Value {
  enum class Kind : uint8_t { String, Number, None, Error };
  Kind kind = Kind::None;
  std::string string;
  double number = 0;
  // Digits after the point of the number literal it came from (for
  // functions that want them); formatting writes `number_text`.
  uint32_t minimum_fraction_digits = 0;

  static Value of_string(std::string s) {
    Value v;
    v.kind = Kind::String;
    v.string = std::move(s);
    return v;
  }
  static Value of_number(double d, uint32_t min_fd = 0) {
    Value v;
    v.kind = Kind::Number;
    v.number = d;
    v.minimum_fraction_digits = min_fd;
    return v;
  }
  static Value error() {
    Value v;
    v.kind = Kind::Error;
    return v;
  }
};

// The shortest decimal text that reads back as the same double, without
// exponent and without a fractional part when the value is whole: 2.0
// gives "2", 1e21 a one and 21 zeros, 1e-7 "0.0000001", -0.0 "-0", NaN
// "NaN", the infinities "inf" and "-inf".
std::string number_text(double d);
// Text of a value: a string gives its text, a number `number_text`; other
// values have no text.
std::optional<std::string> value_text(const Value& v);
// The text that formatting writes for a number: its `number_text`.
std::string number_display_text(const Value& v);
// A number literal's value with its fraction digits; nothing when the
// text is not a number literal.
std::optional<Value> parse_number_literal(std::string_view text);

// Named arguments, looked up by exact name.
using Arguments = std::map<std::string, Value, std::less<>>;
// The same as a flat list, names in ascending byte order and each once; the
// names are views that outlive the formatting call.
struct ArgumentEntry {
  std::string_view name;
  Value value;
};
using ArgumentList = std::span<const ArgumentEntry>;
using NamedValues = std::vector<std::pair<std::string, Value>>;

// A custom function: positional values in call order, named values sorted
// by name (stable); returns a value, `Value::error()` for a call that it refuses.
using Function = std::function<Value(const std::vector<Value>& positional, const NamedValues& named)>;
// The in-place form of a function whose every value but the error value is
// a string: it appends that string to `out` and returns true, or returns
// false for any call it does not take (then `out` is cut back and the
// function itself is called).  A call it takes gives exactly the text that
// the function's value has.  Used by prepared patterns only.
using FunctionWriter =
    std::function<bool(std::span<const Value* const> positional, const NamedValues& named, std::string& out)>;

// Writes the text of a number literal placeable (given the literal's
// source text) for the bundle's locale: appends it to `out` and returns
// true, or returns false when it cannot (then `out` is cut back and the
// resolver reports an error).  Selectors and call arguments never go
// through it: they take the literal's value.
using NumberLiteralWriter = std::function<bool(std::string_view literal, std::string& out)>;

// At most this many placeables are formatted in one call.
inline constexpr size_t kMaxPlaceables = 100;

class Bundle {
 public:
  explicit Bundle(LanguageIdentifier locale) : locale_(std::move(locale)) {}
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

  const LanguageIdentifier& locale() const { return locale_; }
  void set_use_isolating(bool on) { use_isolating_ = on; }
  bool use_isolating() const { return use_isolating_; }

  // Without a writer a number literal placeable writes its value's
  // `number_display_text`.
  void set_number_literal_writer(NumberLiteralWriter writer) { number_literal_writer_ = std::move(writer); }
  const NumberLiteralWriter* number_literal_writer() const {
    return number_literal_writer_ ? &number_literal_writer_ : nullptr;
  }

  // False when the name is already taken.
  bool add_function(std::string name, Function fn);
  // The same, with the function's in-place form.
  bool add_function(std::string name, Function fn, FunctionWriter writer);
  // Adds every message and term of `resource`; one error text for each whose
  // id is taken (by an earlier resource or an earlier entry of this one).
  // Messages and terms have separate name spaces; the first definition stays.
  std::vector<std::string> add_resource(std::shared_ptr<const Resource> resource);

  const Message* get_message(std::string_view id) const;
  const Term* get_term(std::string_view id) const;  // id without "-"
  const Function* get_function(std::string_view name) const;
  // The in-place form of a registered function, or null.
  const FunctionWriter* get_function_writer(std::string_view name) const;

  // Formats `pattern` with `args` (may be null), appending the resolver's
  // errors to `errors` in the order met.  The text is returned even when
  // there are errors (with fallbacks such as "{$name}" in their place).
  std::string format_pattern(const Pattern& pattern, const Arguments* args,
                             std::vector<std::string>& errors) const;
  // The same with the arguments as a list (no map to build per call).
  std::string format_pattern(const Pattern& pattern, ArgumentList args,
                             std::vector<std::string>& errors) const;

 private:
  LanguageIdentifier locale_;
  bool use_isolating_ = true;
  NumberLiteralWriter number_literal_writer_;
  std::vector<std::shared_ptr<const Resource>> resources_;
  std::unordered_map<std::string_view, const Message*> messages_;
  std::unordered_map<std::string_view, const Term*> terms_;
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Registered {
    Function fn;
    FunctionWriter writer;  // empty when the function has no in-place form
  };
  std::unordered_map<std::string, Registered, NameHash, std::equal_to<>> functions_;
};

// A pattern looked through once, for patterns made of text, variables,
// literals, calls of registered functions on variables and literals (named
// arguments literal), and selects over those.  Formatting it gives exactly
// what `format_pattern` gives for the same arguments; whenever the general
// resolver would report an error (an unknown variable, a function that
// refuses its call) it declines, and the caller formats the pattern with
// `format_pattern` to have the errors.
struct PreparedPattern;
// Null when the pattern holds anything else, or when the bundle isolates
// placeables.  The result borrows the bundle's functions: it lives no
// longer than the bundle.
std::shared_ptr<const PreparedPattern> prepare_pattern(const Bundle& bundle, const Pattern& pattern);
// Memory that formatting reuses from call to call (the positional lists of
// function calls); it keeps no values between calls.  One per thread at
// most in use at a time.
struct FormatScratch {
  std::deque<std::vector<Value>> lists;
  size_t depth = 0;
  std::string selector;  // the text of a selector written in place
};
// Appends the text to `out` and returns true, or returns false (then `out`
// holds a partial text).
bool format_prepared(const PreparedPattern& pattern, ArgumentList args, std::string& out);
bool format_prepared(const PreparedPattern& pattern, ArgumentList args, std::string& out, FormatScratch& scratch);

// "[a, b]": the error texts in order, separated by ", ", in brackets.
std::string join_errors(const std::vector<std::string>& errors);

}  // namespace nv::fluent

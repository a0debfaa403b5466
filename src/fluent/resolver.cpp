/*
 * Turns parsed Fluent patterns into text, along two paths that have to agree. The resolver path
 * starts at `format_pattern`, walks the tree by mutual recursion over patterns, expressions and
 * inline expressions, and shares one `Scope` that holds the arguments, the error list, the cycle
 * stack and the limits; a failing part is written as a fallback such as `{$x}` and the walk goes
 * on. The prepared path flattens a simple pattern once with `prepare_pattern` and then runs
 * `format_prepared` over its pieces. That path reports no errors: null or false tells the caller
 * to use the resolver. Resources and functions must be in the `Bundle` before a pattern that uses
 * them is prepared or formatted.
 */
#include "fluent/resolver.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <deque>

#include "base/utf8.h"

namespace nv::fluent {

// ---- values -------------------------------------------------------------------

std::string number_text(double d) {
  // NaN and the infinities are handled first so that their spelling is fixed here and does not
  // depend on `to_chars`.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Fixed notation never uses an exponent, so the buffer must hold the longest double written out:
  // 309 digits before the point for the largest, and a little over 320 after it for the smallest.
  // With 400 bytes `to_chars` cannot run out of room, which is why `r.ptr` is used without a look
  // at `r.ec`.
  char buf[400];
  // Without a precision `to_chars` gives the shortest digits that read back as the same double:
  // 0.1 becomes "0.1" and 5.0 becomes "5".
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Gives nullopt for a value that is neither a string nor a number, so the caller has to choose its
// own fallback.
std::optional<std::string> value_text(const Value& v) {
  if (v.kind == Value::Kind::String) return v.string;
  if (v.kind == Value::Kind::Number) return number_text(v.number);
  return std::nullopt;
}

// The caller must have checked that the kind is Number. The count of fraction digits in the value
// plays no part here, so a literal `1.50` is shown as "1.5".
std::string number_display_text(const Value& v) { return number_text(v.number); }

// Accepts an optional minus, at least one digit, and optionally a point followed by at least one
// digit; the whole text must be used up. "-3.140" gives -3.14 with 3 fraction digits, while "+1",
// ".5", "1." and "1e5" give nullopt.
std::optional<Value> parse_number_literal(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  size_t int_start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  // No digit after the optional minus: rejects the empty text, "-" and ".5".
  if (i == int_start) return std::nullopt;
  uint32_t frac = 0;
  if (i < text.size() && text[i] == '.') {
    size_t f = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == f) return std::nullopt;
    // The count keeps trailing zeros, which the double cannot: "1.50" and "1.5" are the same
    // number but have 2 and 1 fraction digits.
    frac = static_cast<uint32_t>(i - f);
  }
  if (i != text.size()) return std::nullopt;
  double d = 0;
  // The scan above has already fixed the syntax, so the one failure left to handle is a value out
  // of range; in that case `from_chars` leaves `d` untouched.
  auto r = std::from_chars(text.data(), text.data() + text.size(), d);
  // Out of range: the rounded value (an infinity, or zero for tiny values).
  if (r.ec == std::errc::result_out_of_range) d = std::strtod(std::string(text).c_str(), nullptr);
  return Value::of_number(d, frac);
}

// ---- language identifiers ---------------------------------------------------

namespace {

// True for an empty text, so callers check the length of a subtag as well.
bool all_of(std::string_view s, bool (*pred)(unsigned char)) {
  for (unsigned char c : s)
    if (!pred(c)) return false;
  return true;
}
bool ascii_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool ascii_alnum(unsigned char c) { return ascii_alpha(c) || ascii_digit(c); }
// Changes ASCII letters only and does not depend on the locale; other bytes pass through as they
// are.
std::string lower(std::string_view s) {
  std::string o(s);
  for (char& c : o)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return o;
}
std::string upper(std::string_view s) {
  std::string o(s);
  for (char& c : o)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return o;
}

}  // namespace

// Joins the parts with "-" in the fixed order language, script, region, variants. After a parse
// this is the normalized spelling: "EN_latn_us" comes back as "en-Latn-US".
std::string LanguageIdentifier::to_string() const {
  std::string s = language;
  if (!script.empty()) s += "-" + script;
  if (!region.empty()) s += "-" + region;
  for (const std::string& v : variants) s += "-" + v;
  return s;
}

// Splits at "-" or "_" and then reads the subtags from left to right, with a stage that only moves
// forward, so a part that comes too late is an error: in "de-1996-DE" the variant ends the search
// for a region, and "DE" is too short to be a variant.
Result<LanguageIdentifier, std::string> parse_language_identifier(std::string_view text) {
  static const std::string kBadLanguage = "Parser error: The given language subtag is invalid";
  static const std::string kBadSubtag = "Parser error: Invalid subtag";
  std::vector<std::string_view> subtags;
  size_t s = 0;
  // The loop runs one step past the last byte to close the final subtag. An empty text therefore
  // yields one empty subtag, which keeps `subtags[0]` valid, and a trailing separator yields an
  // empty subtag that is rejected below.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '-' || text[i] == '_') {
      subtags.push_back(text.substr(s, i - s));
      s = i + 1;
    }
  }
  LanguageIdentifier id;
  std::string_view lang = subtags[0];
  // Two, three or five to eight letters; a first subtag of four letters is refused.
  if (!((lang.size() >= 2 && lang.size() <= 3) || (lang.size() >= 5 && lang.size() <= 8)) ||
      !all_of(lang, ascii_alpha))
    return Err<std::string>{kBadLanguage};
  id.language = lower(lang);
  size_t i = 1;
  // 0: script possible, 1: region possible, 2: variants only
  int stage = 0;
  for (; i < subtags.size(); ++i) {
    std::string_view t = subtags[i];
    // Four letters can be a script only directly after the language. "1996" has the same length
    // but fails the letter test and falls through to the variants.
    if (stage == 0 && t.size() == 4 && all_of(t, ascii_alpha)) {
      id.script = lower(t);
      // The subtag is known to be ASCII letters and was just lowercased, so subtracting 32 turns
      // its first letter into a capital: "latn" becomes "Latn".
      id.script[0] = static_cast<char>(id.script[0] - 32);
      stage = 1;
      continue;
    }
    // Also reached in stage 0, as the script may be left out: "en-US" or "es-419". Either form
    // moves on to the variants.
    if (stage <= 1 && ((t.size() == 2 && all_of(t, ascii_alpha)) || (t.size() == 3 && all_of(t, ascii_digit)))) {
      id.region = upper(t);
      stage = 2;
      continue;
    }
    // Five to eight letters or digits, or exactly four that start with a digit, as in "1996".
    bool variant = ((t.size() >= 5 && t.size() <= 8) && all_of(t, ascii_alnum)) ||
                   (t.size() == 4 && ascii_digit(static_cast<unsigned char>(t[0])) && all_of(t, ascii_alnum));
    if (!variant) return Err<std::string>{kBadSubtag};
    // Lowercased before the comparison, so two spellings of one variant that differ in case count
    // as a duplicate.
    std::string v = lower(t);
    for (const std::string& have : id.variants)
      if (have == v) return Err<std::string>{kBadSubtag};
    id.variants.push_back(std::move(v));
    stage = 2;
  }
  // Sorting makes the order of writing irrelevant: "sl-rozaj-biske" and "sl-biske-rozaj" give
  // equal variant lists.
  std::sort(id.variants.begin(), id.variants.end());
  return id;
}

// ---- bundle ---------------------------------------------------------------------

bool Bundle::add_function(std::string name, Function fn) {
  return functions_.emplace(std::move(name), Registered{std::move(fn), nullptr}).second;
}
// Registers the function together with its in-place form, which appends text to the output and may
// decline. Prepared patterns try the writer first and go back to `fn` when it declines, so for the
// same arguments both must give the same text.
bool Bundle::add_function(std::string name, Function fn, FunctionWriter writer) {
  return functions_.emplace(std::move(name), Registered{std::move(fn), std::move(writer)}).second;
}

// Enters messages and terms under their names; comments and Junk are passed over. The first
// definition of a name wins and a later one is reported, not stored. Messages and terms have
// separate tables, so `foo` and `-foo` do not collide.
std::vector<std::string> Bundle::add_resource(std::shared_ptr<const Resource> resource) {
  std::vector<std::string> errors;
  for (const Entry& e : resource->body) {
    if (auto* m = std::get_if<Message>(&e)) {
      if (!messages_.emplace(m->id.name.view(), m).second)
        errors.push_back("Duplicate message: " + std::string(m->id.name.view()));
    } else if (auto* t = std::get_if<Term>(&e)) {
      if (!terms_.emplace(t->id.name.view(), t).second)
        errors.push_back("Duplicate term: -" + std::string(t->id.name.view()));
    }
  }
  // The tables hold pointers into the resource's body, so the bundle must keep a share of the
  // resource for as long as it uses them.
  resources_.push_back(std::move(resource));
  return errors;
}

const Message* Bundle::get_message(std::string_view id) const {
  auto it = messages_.find(id);
  return it == messages_.end() ? nullptr : it->second;
}
const Term* Bundle::get_term(std::string_view id) const {
  auto it = terms_.find(id);
  return it == terms_.end() ? nullptr : it->second;
}
const Function* Bundle::get_function(std::string_view name) const {
  auto it = functions_.find(name);
  return it == functions_.end() ? nullptr : &it->second.fn;
}
// Null both for an unknown name and for a function registered without a writer, so null alone does
// not mean that the function is missing.
const FunctionWriter* Bundle::get_function_writer(std::string_view name) const {
  auto it = functions_.find(name);
  return it == functions_.end() || !it->second.writer ? nullptr : &it->second.writer;
}

// Renders the list as "[a, b]", and as "[]" when there are no errors.
std::string join_errors(const std::vector<std::string>& errors) {
  std::string s = "[";
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i) s += ", ";
    s += errors[i];
  }
  s += "]";
  return s;
}

// ---- resolution -------------------------------------------------------------------

namespace {

// Nesting of the resolver's own recursion (references followed, expressions
// entered); the tree's nesting and the placeable limit keep real patterns far
// below it.
constexpr size_t kMaxDepth = 1024;

// The patterns being formatted, innermost last; a handful in practice, so
// the first few live in place.
class Travelled {
 public:
  // The ninth pattern and those after it go to `more_`, so the order of the stack is the inline
  // slots followed by `more_`.
  void push(const Pattern* p) {
    if (n_ < kInline) inline_[n_] = p;
    else more_.push_back(p);
    ++n_;
  }
  void pop() {
    // Decremented first so that `n_` is the index of the entry being removed: from 9 it drops to
    // 8, which lies in `more_`, and from 8 to 7, where lowering the count is enough.
    --n_;
    if (n_ >= kInline) more_.pop_back();
  }
  bool contains(const Pattern* p) const {
    // Bounded by `n_` because the inline slots beyond it have never been written or are stale.
    for (size_t i = 0; i < n_ && i < kInline; ++i)
      if (inline_[i] == p) return true;
    for (const Pattern* q : more_)
      if (q == p) return true;
    return false;
  }

 private:
  static constexpr size_t kInline = 8;
  const Pattern* inline_[kInline];
  size_t n_ = 0;
  std::vector<const Pattern*> more_;
};

// The state of one formatting call, shared by reference through the whole recursion. Outside a
// term the variables come from `list` when it is set and otherwise from `args`; inside a term
// `local_args` replaces both.
struct Scope {
  const Bundle& bundle;
  const Arguments* args;                    // the call's arguments as a map, or
  const ArgumentList* list = nullptr;       // or as a list
  const Arguments* local_args = nullptr;  // inside a term reference
  Travelled travelled;
  std::vector<std::string>& errors;
  // Counts across the whole call, referenced patterns included, and is never reset, so it bounds
  // the total work when patterns refer to one another many times.
  size_t placeables = 0;
  size_t depth = 0;
  // Set once either limit is hit. `write_pattern` then stops at its next element, so the enclosing
  // patterns unwind without adding more text.
  bool dirty = false;

  void error(std::string e) { errors.push_back(std::move(e)); }
  // Enters one level of recursion; false (and the scope dirty) past the limit.
  bool enter() {
    // The level is counted even when it is refused, because `Depth` takes it back in either case.
    // The error is reported once, as the deeper calls that still fail while unwinding find `dirty`
    // already set.
    if (++depth > kMaxDepth) {
      if (!dirty) error("Expressions are nested too deeply");
      dirty = true;
      return false;
    }
    return true;
  }
};

// Holds one level of recursion for the lifetime of a call. A function that creates one must check
// `ok()` before it goes deeper; the destructor restores the count on every return path.
class Depth {
 public:
  explicit Depth(Scope& s) : s_(s), ok_(s.enter()) {}
  ~Depth() { --s_.depth; }
  bool ok() const { return ok_; }

 private:
  Scope& s_;
  bool ok_;
};

void write_pattern(std::string& out, const Pattern& p, Scope& scope);
void write_expression(std::string& out, const Expression& e, Scope& scope);
void write_inline(std::string& out, const InlineExpression& e, Scope& scope);
Value resolve_inline(const InlineExpression& e, Scope& scope);

// The text of a reference as written, for fallbacks: "msg.attr", "-term", "$x", "F()".
std::string reference_text(const InlineExpression& e) {
  switch (e.kind()) {
    case InlineKind::MessageReference: {
      const auto& m = std::get<MessageReference>(e.value);
      std::string s(m.id.name.view());
      if (m.attribute) s += "." + std::string(m.attribute->name.view());
      return s;
    }
    case InlineKind::TermReference: {
      const auto& t = std::get<TermReference>(e.value);
      std::string s = "-" + std::string(t.id.name.view());
      if (t.attribute) s += "." + std::string(t.attribute->name.view());
      return s;
    }
    case InlineKind::VariableReference:
      return "$" + std::string(std::get<VariableReference>(e.value).id.name.view());
    case InlineKind::FunctionReference:
      return std::string(std::get<FunctionReference>(e.value).id.name.view()) + "()";
    default:
      return "???";
  }
}

void write_fallback(std::string& out, const InlineExpression& e) {
  out += '{';
  out += reference_text(e);
  out += '}';
}

// A value that is neither text nor number is written as the reference itself, for example `{$x}`
// or `{F()}`. The error, if one is due, has been reported by whoever produced the value.
void write_value(std::string& out, const Value& v, const InlineExpression& e) {
  switch (v.kind) {
    case Value::Kind::String: out += v.string; break;
    case Value::Kind::Number: out += number_display_text(v); break;
    default: write_fallback(out, e); break;
  }
}

// Formats a referenced pattern unless it is already being formatted.
void track(std::string& out, const Pattern& p, const InlineExpression& e, Scope& scope) {
  // Patterns are compared by address, so a message and its attributes are tracked separately. With
  // `a = { b }` and `b = { a }`, formatting `a` enters `b`, finds `a` still on the stack and
  // writes `{a}`.
  if (scope.travelled.contains(&p)) {
    scope.error("Cyclic reference: " + reference_text(e));
    write_fallback(out, e);
    return;
  }
  scope.travelled.push(&p);
  write_pattern(out, p, scope);
  // Removed as soon as it is written, so the same pattern may be used twice side by side; only a
  // use within itself is a cycle.
  scope.travelled.pop();
}

const Pattern* find_attribute(const std::vector<Attribute>& attrs, std::string_view name) {
  for (const Attribute& a : attrs)
    if (a.id.name.view() == name) return &a.value;
  return nullptr;
}

// Positional values are resolved first, then the named ones, each in the order written, which is
// also the order in which their errors appear.
void resolve_call_arguments(const CallArguments& args, Scope& scope, std::vector<Value>& positional,
                            NamedValues& named) {
  for (const InlineExpression& p : args.positional) positional.push_back(resolve_inline(p, scope));
  for (const NamedArgument& n : args.named)
    named.emplace_back(std::string(n.name.name.view()), resolve_inline(n.value, scope));
  // Functions receive their named values sorted by name (stable): an
  // insertion sort, as calls name a few at most.
  for (size_t i = 1; i < named.size(); ++i) {
    // The strict comparison never swaps equal names, which is what keeps the sort stable.
    for (size_t j = i; j > 0 && named[j].first < named[j - 1].first; --j) std::swap(named[j], named[j - 1]);
  }
}

// Looks up the term or its attribute and formats it with a set of arguments of its own. In a term
// `-t = { $case }`, the call `-t(case: "gen")` supplies `$case`, and the caller's own variables
// are hidden.
void write_term(std::string& out, const TermReference& t, const InlineExpression& e, Scope& scope) {
  const Term* term = scope.bundle.get_term(t.id.name.view());
  if (!term) {
    scope.error("Unknown term: -" + std::string(t.id.name.view()));
    write_fallback(out, e);
    return;
  }
  const Pattern* p = &term->value;
  if (t.attribute) {
    p = find_attribute(term->attributes, t.attribute->name.view());
    if (!p) {
      scope.error("Unknown attribute: " + reference_text(e));
      write_fallback(out, e);
      return;
    }
  }
  // A term sees only the named arguments of its call.
  Arguments local;
  if (t.arguments) {
    std::vector<Value> ignored;
    NamedValues named;
    // Must run before `local_args` is switched, so that the arguments are resolved in the caller's
    // scope. Positional values are resolved too, and can report errors, but are then dropped.
    resolve_call_arguments(*t.arguments, scope, ignored, named);
    for (auto& [k, v] : named) local.insert_or_assign(k, std::move(v));
  }
  const Arguments* saved = scope.local_args;
  // Set even when the call has no arguments: an empty map, unlike null, hides the caller's
  // variables. The old pointer is put back afterwards because the caller may itself be a term.
  scope.local_args = &local;
  track(out, *p, e, scope);
  scope.local_args = saved;
}

void write_message(std::string& out, const MessageReference& m, const InlineExpression& e, Scope& scope) {
  const Message* msg = scope.bundle.get_message(m.id.name.view());
  if (!msg) {
    scope.error("Unknown message: " + std::string(m.id.name.view()));
    write_fallback(out, e);
    return;
  }
  if (m.attribute) {
    const Pattern* p = find_attribute(msg->attributes, m.attribute->name.view());
    if (!p) {
      scope.error("Unknown attribute: " + reference_text(e));
      write_fallback(out, e);
      return;
    }
    track(out, *p, e, scope);
    return;
  }
  // A message may consist of attributes alone, and then there is no text for a plain reference to
  // it.
  if (!msg->value) {
    scope.error("No value: " + std::string(m.id.name.view()));
    write_fallback(out, e);
    return;
  }
  track(out, *msg->value, e, scope);
}

// The arguments are resolved before the function is looked up, so their errors are reported even
// when the function is unknown. A failure returns an Error value, which the caller turns into
// `{F()}` or, for a selector, into the default variant.
Value call_function(const FunctionReference& f, const InlineExpression& e, Scope& scope) {
  std::vector<Value> positional;
  NamedValues named;
  resolve_call_arguments(f.arguments, scope, positional, named);
  const Function* fn = scope.bundle.get_function(f.id.name.view());
  if (!fn) {
    scope.error("Unknown function: " + std::string(f.id.name.view()) + "()");
    return Value::error();
  }
  Value v = (*fn)(positional, named);
  if (v.kind == Value::Kind::Error) scope.error(std::string(f.id.name.view()) + "() failed");
  return v;
}

// The argument's value, or null (with the error outside a term).
const Value* find_variable(const VariableReference& v, Scope& scope) {
  std::string_view name = v.id.name.view();
  // A list is searched from the front, so the first entry with the name wins.
  if (!scope.local_args && scope.list) {
    for (const ArgumentEntry& a : *scope.list)
      if (a.name == name) return &a.value;
  } else {
    const Arguments* args = scope.local_args ? scope.local_args : scope.args;
    if (args) {
      auto it = args->find(name);
      if (it != args->end()) return &it->second;
    }
  }
  // Inside a term a missing argument is no error; the result is still null, and the reference is
  // written as its fallback.
  if (!scope.local_args) scope.error("Unknown variable: $" + std::string(name));
  return nullptr;
}

Value lookup_variable(const VariableReference& v, Scope& scope) {
  const Value* found = find_variable(v, scope);
  return found ? *found : Value::error();
}

// Gives an expression as a value, for selectors and call arguments, where a number must stay a
// number. References to messages and terms and nested placeables are formatted to text first, so
// as selectors they can match identifier keys but not number keys.
Value resolve_inline(const InlineExpression& e, Scope& scope) {
  Depth d(scope);
  if (!d.ok()) return Value::error();
  switch (e.kind()) {
    case InlineKind::StringLiteral:
      return Value::of_string(unescape_string_literal(std::get<StringLiteral>(e.value).value.view()));
    case InlineKind::NumberLiteral: {
      std::string_view raw = std::get<NumberLiteral>(e.value).value.view();
      if (auto v = parse_number_literal(raw)) return *v;
      return Value::of_string(std::string(raw));
    }
    case InlineKind::VariableReference:
      return lookup_variable(std::get<VariableReference>(e.value), scope);
    case InlineKind::FunctionReference:
      return call_function(std::get<FunctionReference>(e.value), e, scope);
    default: {
      std::string s;
      write_inline(s, e, scope);
      return Value::of_string(std::move(s));
    }
  }
}

// Writes an expression straight into the output. Number literals go through the bundle's literal
// writer when it has one, which `resolve_inline` does not do, since there the numeric value is
// wanted.
void write_inline(std::string& out, const InlineExpression& e, Scope& scope) {
  Depth d(scope);
  if (!d.ok()) return;
  switch (e.kind()) {
    case InlineKind::StringLiteral:
      out += unescape_string_literal(std::get<StringLiteral>(e.value).value.view());
      return;
    case InlineKind::NumberLiteral: {
      std::string_view raw = std::get<NumberLiteral>(e.value).value.view();
      if (const NumberLiteralWriter* w = scope.bundle.number_literal_writer()) {
        size_t at = out.size();
        if ((*w)(raw, out)) return;
        // The writer may have appended something before it declined, so the output is cut back
        // before the literal is written as in the source.
        out.resize(at);
        scope.error("Number literal cannot be formatted");
        out += raw;
        return;
      }
      if (auto v = parse_number_literal(raw)) out += number_display_text(*v);
      else out += raw;
      return;
    }
    case InlineKind::MessageReference:
      write_message(out, std::get<MessageReference>(e.value), e, scope);
      return;
    case InlineKind::TermReference:
      write_term(out, std::get<TermReference>(e.value), e, scope);
      return;
    case InlineKind::VariableReference:
      if (const Value* v = find_variable(std::get<VariableReference>(e.value), scope)) write_value(out, *v, e);
      else write_fallback(out, e);
      return;
    case InlineKind::FunctionReference:
      write_value(out, call_function(std::get<FunctionReference>(e.value), e, scope), e);
      return;
    case InlineKind::Placeable:
      write_expression(out, *std::get<Placeable>(e.value).expression, scope);
      return;
  }
}

// An identifier key matches a string of the same text, and a number key matches a number of equal
// value, whatever its fraction digits: `[1.0]` matches 1. There is no conversion between the two,
// so the string "1" does not match `[1]`.
bool key_matches(const VariantKey& key, const Value& selector) {
  if (auto* id = std::get_if<VariantKeyIdentifier>(&key))
    return selector.kind == Value::Kind::String && selector.string == id->name.view();
  if (selector.kind != Value::Kind::Number) return false;
  auto k = parse_number_literal(std::get<NumberLiteral>(key).value.view());
  return k && k->number == selector.number;
}

void write_expression(std::string& out, const Expression& e, Scope& scope) {
  Depth d(scope);
  if (!d.ok()) return;
  if (auto* inl = std::get_if<InlineExpression>(&e.value)) {
    write_inline(out, *inl, scope);
    return;
  }
  const SelectExpression& sel = std::get<SelectExpression>(e.value);
  // An unknown variable or a failed call gives an Error value here; it skips the matching and
  // takes the default variant.
  Value selector = resolve_inline(sel.selector, scope);
  const Variant* chosen = nullptr;
  if (selector.kind == Value::Kind::String || selector.kind == Value::Kind::Number) {
    for (const Variant& v : sel.variants) {
      if (key_matches(v.key, selector)) {
        chosen = &v;
        break;
      }
    }
  }
  if (!chosen) {
    for (const Variant& v : sel.variants)
      if (v.is_default) chosen = &v;
  }
  if (chosen) write_pattern(out, chosen->value, scope);
}

// Message and term references and string literals are inserted without isolation marks; every
// other kind, a select expression included, gets them.
bool needs_no_isolation(const Expression& e) {
  auto* inl = std::get_if<InlineExpression>(&e.value);
  if (!inl) return false;
  InlineKind k = inl->kind();
  return k == InlineKind::MessageReference || k == InlineKind::TermReference || k == InlineKind::StringLiteral;
}

// Writes the elements in order. Select variants come through here as well without being put on the
// `travelled` stack; the pattern around them is still there, so a cycle through a variant is
// found.
void write_pattern(std::string& out, const Pattern& p, Scope& scope) {
  Depth d(scope);
  if (!d.ok()) return;
  size_t n = p.elements.size();
  for (const PatternElement& el : p.elements) {
    if (scope.dirty) return;
    if (auto* t = std::get_if<TextElement>(&el)) {
      out += t->value.view();
      continue;
    }
    const Expression& expr = *std::get<Placeable>(el).expression;
    // Exactly `kMaxPlaceables` are allowed and the next one stops the formatting. The text written
    // so far stays in the output.
    if (++scope.placeables > kMaxPlaceables) {
      scope.dirty = true;
      scope.error("Too many placeables");
      return;
    }
    // A pattern that consists of a single placeable has no surrounding text to be kept apart from,
    // so it gets no marks.
    bool isolate = scope.bundle.use_isolating() && n > 1 && !needs_no_isolation(expr);
    if (isolate) out += "\u2068";
    write_expression(out, expr, scope);
    // Written even if the expression stopped at a limit, so the isolation marks stay paired.
    if (isolate) out += "\u2069";
  }
}

}  // namespace

std::string Bundle::format_pattern(const Pattern& pattern, const Arguments* args,
                                   std::vector<std::string>& errors) const {
  Scope scope{*this, args, nullptr, nullptr, {}, errors};
  // The outermost pattern goes on the stack too; otherwise a message that refers to itself would
  // be written once more before the cycle was noticed.
  scope.travelled.push(&pattern);
  std::string out;
  write_pattern(out, pattern, scope);
  return out;
}

std::string Bundle::format_pattern(const Pattern& pattern, ArgumentList args,
                                   std::vector<std::string>& errors) const {
  // The same walk as above with the arguments as a list. The map pointer stays null, as
  // `find_variable` prefers the list.
  Scope scope{*this, nullptr, &args, nullptr, {}, errors};
  scope.travelled.push(&pattern);
  std::string out;
  out.reserve(64);
  write_pattern(out, pattern, scope);
  return out;
}

// ---- prepared patterns ------------------------------------------------------------

struct PreparedPattern {
  // A call argument or a selector: an argument's value, or a literal's.
  struct Operand {
    bool is_variable = false;
    std::string_view variable;  // into the bundle's resources
    Value literal;
  };
  struct Call {
    // Points into the bundle's function table, as `writer` does, so the prepared pattern must not
    // outlive the bundle.
    const Function* function = nullptr;
    const FunctionWriter* writer = nullptr;  // its in-place form, or null
    std::vector<Operand> positional;
    NamedValues named;     // literal values, sorted by name
    std::string fallback;  // "{F()}"
  };
  // One step of the flattened pattern; `kind` decides which of the fields below are in use.
  struct Piece {
    enum class Kind : uint8_t { Text, Variable, Call, Select };
    Kind kind = Kind::Text;
    std::string text;  // Text: the text; Variable: its fallback "{$x}"
    std::string_view variable;
    std::unique_ptr<Call> call;  // Call, or a Select's selector when it is a call
    // Select: the selector when it is not a call, the keys, the variants.
    Operand selector;
    // This and the next three vectors run in parallel, with one entry per variant. An entry is
    // empty for an identifier key and for a number that cannot be parsed, and an empty entry
    // matches nothing.
    std::vector<std::optional<Value>> number_keys;  // a number key's value
    std::vector<std::string_view> identifier_keys;  // an identifier key's name
    std::vector<bool> is_number_key;
    std::vector<PreparedPattern> variants;
    int default_variant = -1;  // the last default, as the resolver takes it
  };
  std::vector<Piece> pieces;
};

namespace {

// Limits selects inside the variants of selects: the outer pattern is level 0, and a variant at
// level 17 makes the pattern unpreparable. This also bounds the recursion of `format_prepared`.
constexpr int kMaxPreparedNesting = 16;

// Accepts variables and literals. A nested call, a reference or a placeable gives false, and the
// whole pattern is then left to the resolver.
bool prepare_operand(const InlineExpression& e, PreparedPattern::Operand& out) {
  switch (e.kind()) {
    case InlineKind::VariableReference:
      out.is_variable = true;
      out.variable = std::get<VariableReference>(e.value).id.name.view();
      return true;
    case InlineKind::StringLiteral:
      out.literal = Value::of_string(unescape_string_literal(std::get<StringLiteral>(e.value).value.view()));
      return true;
    case InlineKind::NumberLiteral: {
      std::string_view raw = std::get<NumberLiteral>(e.value).value.view();
      if (auto v = parse_number_literal(raw)) out.literal = *v;
      else out.literal = Value::of_string(std::string(raw));
      return true;
    }
    default:
      return false;
  }
}

// Null when the function is unknown or an argument is too complex; the resolver then formats the
// call and reports what is wrong.
std::unique_ptr<PreparedPattern::Call> prepare_call(const Bundle& bundle, const FunctionReference& f,
                                                    const InlineExpression& e) {
  auto call = std::make_unique<PreparedPattern::Call>();
  call->function = bundle.get_function(f.id.name.view());
  if (!call->function) return nullptr;
  call->writer = bundle.get_function_writer(f.id.name.view());
  for (const InlineExpression& p : f.arguments.positional) {
    PreparedPattern::Operand o;
    if (!prepare_operand(p, o)) return nullptr;
    call->positional.push_back(std::move(o));
  }
  for (const NamedArgument& n : f.arguments.named) {
    PreparedPattern::Operand o;
    // Named values are computed once here and handed unchanged to every later call, so a variable
    // cannot be one of them.
    if (!prepare_operand(n.value, o) || o.is_variable) return nullptr;
    call->named.emplace_back(std::string(n.name.name.view()), std::move(o.literal));
  }
  // The same order as in `resolve_call_arguments`, so a function sees its named values alike on
  // both paths.
  for (size_t i = 1; i < call->named.size(); ++i) {
    for (size_t j = i; j > 0 && call->named[j].first < call->named[j - 1].first; --j)
      std::swap(call->named[j], call->named[j - 1]);
  }
  call->fallback = "{" + reference_text(e) + "}";
  return call;
}

// The most placeables that formatting `p` can meet, or false when `p`
// cannot be prepared.
bool prepare_into(const Bundle& bundle, const Pattern& p, PreparedPattern& out, int nesting, size_t& placeables) {
  if (nesting > kMaxPreparedNesting) return false;
  size_t count = 0;
  for (const PatternElement& el : p.elements) {
    PreparedPattern::Piece piece;
    if (auto* t = std::get_if<TextElement>(&el)) {
      piece.text = std::string(t->value.view());
      out.pieces.push_back(std::move(piece));
      continue;
    }
    ++count;
    const Expression& expr = *std::get<Placeable>(el).expression;
    if (auto* inl = std::get_if<InlineExpression>(&expr.value)) {
      switch (inl->kind()) {
        case InlineKind::StringLiteral:
        case InlineKind::NumberLiteral: {
          // Written as the resolver writes them.
          std::string text;
          if (inl->kind() == InlineKind::StringLiteral) {
            text = unescape_string_literal(std::get<StringLiteral>(inl->value).value.view());
          } else {
            std::string_view raw = std::get<NumberLiteral>(inl->value).value.view();
            if (const NumberLiteralWriter* w = bundle.number_literal_writer()) {
              // A literal that the writer declines is left to the resolver,
              // which reports it.
              if (!(*w)(raw, text)) return false;
            } else if (auto v = parse_number_literal(raw)) {
              text = number_display_text(*v);
            } else {
              text = std::string(raw);
            }
          }
          piece.text = std::move(text);
          break;
        }
        case InlineKind::VariableReference:
          piece.kind = PreparedPattern::Piece::Kind::Variable;
          piece.variable = std::get<VariableReference>(inl->value).id.name.view();
          piece.text = "{" + reference_text(*inl) + "}";
          break;
        case InlineKind::FunctionReference:
          piece.kind = PreparedPattern::Piece::Kind::Call;
          piece.call = prepare_call(bundle, std::get<FunctionReference>(inl->value), *inl);
          if (!piece.call) return false;
          break;
        default:
          // References to messages and terms and nested placeables are refused, so a prepared
          // pattern never enters another message and needs no cycle check.
          return false;
      }
      out.pieces.push_back(std::move(piece));
      continue;
    }
    const SelectExpression& sel = std::get<SelectExpression>(expr.value);
    piece.kind = PreparedPattern::Piece::Kind::Select;
    if (sel.selector.kind() == InlineKind::FunctionReference) {
      piece.call = prepare_call(bundle, std::get<FunctionReference>(sel.selector.value), sel.selector);
      if (!piece.call) return false;
    } else if (!prepare_operand(sel.selector, piece.selector)) {
      return false;
    }
    size_t widest = 0;
    for (size_t i = 0; i < sel.variants.size(); ++i) {
      const Variant& v = sel.variants[i];
      if (auto* id = std::get_if<VariantKeyIdentifier>(&v.key)) {
        piece.is_number_key.push_back(false);
        piece.identifier_keys.push_back(id->name.view());
        piece.number_keys.emplace_back();
      } else {
        piece.is_number_key.push_back(true);
        piece.identifier_keys.emplace_back();
        piece.number_keys.push_back(parse_number_literal(std::get<NumberLiteral>(v.key).value.view()));
      }
      if (v.is_default) piece.default_variant = static_cast<int>(i);
      PreparedPattern variant;
      size_t inner = 0;
      if (!prepare_into(bundle, v.value, variant, nesting + 1, inner)) return false;
      widest = std::max(widest, inner);
      piece.variants.push_back(std::move(variant));
    }
    // One variant is written per run, so only the largest count matters. A pattern with `{ $a }`
    // and a select whose variants hold 0 and 3 placeables counts 1 + 1 + 3 = 5.
    count += widest;
    out.pieces.push_back(std::move(piece));
  }
  placeables += count;
  return true;
}

bool operand_value(const PreparedPattern::Operand& o, ArgumentList args, Value& out) {
  if (!o.is_variable) {
    out = o.literal;
    return true;
  }
  for (const ArgumentEntry& a : args) {
    if (a.name == o.variable) {
      out = a.value;
      return true;
    }
  }
  return false;  // the resolver reports an unknown variable
}

// Calls the function with copies of its operands, held in a list that `scratch` keeps for reuse.
// False means an unknown variable or a failed function.
bool call_value(const PreparedPattern::Call& c, ArgumentList args, Value& out, FormatScratch& scratch) {
  if (scratch.depth == scratch.lists.size()) scratch.lists.emplace_back();
  std::vector<Value>& positional = scratch.lists[scratch.depth];
  // Empties the list and gives back its level on every way out, the early return for an unknown
  // variable included; `clear` keeps the vector's storage for the next call.
  struct Level {
    FormatScratch& scratch;
    std::vector<Value>& list;
    ~Level() {
      list.clear();
      --scratch.depth;
    }
  } level{scratch, positional};
  ++scratch.depth;
  // Starts from default values, so nothing of an earlier call can remain in the list.
  positional.clear();
  positional.resize(c.positional.size());
  for (size_t i = 0; i < c.positional.size(); ++i)
    if (!operand_value(c.positional[i], args, positional[i])) return false;
  out = (*c.function)(positional, c.named);
  return out.kind != Value::Kind::Error;  // the resolver reports "F() failed"
}

// The value of an operand in place: the argument's or the literal's; null
// for an unknown variable.
const Value* operand_ptr(const PreparedPattern::Operand& o, ArgumentList args) {
  if (!o.is_variable) return &o.literal;
  for (const ArgumentEntry& a : args)
    if (a.name == o.variable) return &a.value;
  return nullptr;
}

// The call's text through its in-place form, appended to `out`.  `taken`
// false: the form declined (or there is none) and `out` is as it was;
// the result false: an operand is unknown.
bool write_call(const PreparedPattern::Call& c, ArgumentList args, std::string& out, bool& taken) {
  taken = false;
  if (!c.writer) return true;
  constexpr size_t kInline = 8;
  const Value* inline_ptrs[kInline];
  std::vector<const Value*> more;
  const Value** ptrs = inline_ptrs;
  // Up to eight operands use the array on the stack; a ninth moves the whole list to the heap, as
  // the writer needs one contiguous span.
  if (c.positional.size() > kInline) {
    more.resize(c.positional.size());
    ptrs = more.data();
  }
  for (size_t i = 0; i < c.positional.size(); ++i) {
    ptrs[i] = operand_ptr(c.positional[i], args);
    if (!ptrs[i]) return false;
  }
  size_t mark = out.size();
  taken = (*c.writer)(std::span<const Value* const>(ptrs, c.positional.size()), c.named, out);
  // Undoes whatever the writer appended before it declined, which keeps the promise that `out` is
  // as it was.
  if (!taken) out.resize(mark);
  return true;
}

void append_value(std::string& out, const Value& v, const std::string& fallback) {
  switch (v.kind) {
    case Value::Kind::String: out += v.string; break;
    case Value::Kind::Number: out += number_display_text(v); break;
    default: out += fallback; break;
  }
}

}  // namespace

std::shared_ptr<const PreparedPattern> prepare_pattern(const Bundle& bundle, const Pattern& pattern) {
  // The pieces carry no isolation marks, so a bundle that uses them is left to the resolver.
  if (bundle.use_isolating()) return nullptr;
  auto prepared = std::make_shared<PreparedPattern>();
  size_t placeables = 0;
  // The count is the worst case over all variants. Past the limit the resolver must do the work,
  // as it is the one that stops and reports it; within the limit, `format_prepared` needs no
  // counter.
  if (!prepare_into(bundle, pattern, *prepared, 0, placeables) || placeables > kMaxPlaceables) return nullptr;
  return prepared;
}

bool format_prepared(const PreparedPattern& p, ArgumentList args, std::string& out) {
  FormatScratch scratch;
  return format_prepared(p, args, out, scratch);
}

// Appends the pieces in order. On false, the text of earlier pieces may already be in `out`, so a
// caller that turns to the resolver must first cut `out` back to its old length.
bool format_prepared(const PreparedPattern& p, ArgumentList args, std::string& out, FormatScratch& scratch) {
  for (const PreparedPattern::Piece& piece : p.pieces) {
    switch (piece.kind) {
      case PreparedPattern::Piece::Kind::Text:
        out += piece.text;
        break;
      case PreparedPattern::Piece::Kind::Variable: {
        const Value* found = nullptr;
        for (const ArgumentEntry& a : args) {
          if (a.name == piece.variable) {
            found = &a.value;
            break;
          }
        }
        if (!found) return false;
        append_value(out, *found, piece.text);
        break;
      }
      case PreparedPattern::Piece::Kind::Call: {
        bool taken;
        if (!write_call(*piece.call, args, out, taken)) return false;
        // The writer has already appended the text; otherwise the function is called for a value
        // and that is appended.
        if (taken) break;
        Value v;
        if (!call_value(*piece.call, args, v, scratch)) return false;
        append_value(out, v, piece.call->fallback);
        break;
      }
      case PreparedPattern::Piece::Kind::Select: {
        int chosen = -1;
        bool taken = false;
        if (piece.call) {
          // A string selector matches identifier keys only.
          scratch.selector.clear();
          if (!write_call(*piece.call, args, scratch.selector, taken)) return false;
          if (taken) {
            for (size_t i = 0; i < piece.variants.size(); ++i) {
              if (!piece.is_number_key[i] && scratch.selector == piece.identifier_keys[i]) {
                chosen = static_cast<int>(i);
                break;
              }
            }
          }
        }
        if (!taken) {
          Value selector;
          if (piece.call ? !call_value(*piece.call, args, selector, scratch)
                         : !operand_value(piece.selector, args, selector))
            return false;
          // An argument of another kind matches no key and falls to the default variant, as in the
          // resolver. A failed call never gets here, because `call_value` has returned false.
          if (selector.kind == Value::Kind::String || selector.kind == Value::Kind::Number) {
            for (size_t i = 0; i < piece.variants.size(); ++i) {
              // Must stay in step with `key_matches`; the difference is that the number keys were
              // parsed in advance.
              bool match = piece.is_number_key[i]
                               ? selector.kind == Value::Kind::Number && piece.number_keys[i] &&
                                     piece.number_keys[i]->number == selector.number
                               : selector.kind == Value::Kind::String && selector.string == piece.identifier_keys[i];
              if (match) {
                chosen = static_cast<int>(i);
                break;
              }
            }
          }
        }
        // Remains -1 when no variant is marked as default, and then the select writes nothing.
        if (chosen < 0) chosen = piece.default_variant;
        if (chosen >= 0 && !format_prepared(piece.variants[static_cast<size_t>(chosen)], args, out, scratch))
          return false;
        break;
      }
    }
  }
  return true;
}

}  // namespace nv::fluent

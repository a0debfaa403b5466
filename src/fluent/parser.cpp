/*
 * Parses a Fluent source into a resource by recursive descent over one byte cursor, and also words
 * parse errors and decodes string literals. The entry loop in `run` picks the comment, term or
 * message rule from the first byte; patterns, placeables and select expressions then call one
 * another. A rule that fails stores the error in `err_` and returns false, and its callers pass
 * that up to the loop, which turns the skipped text into a Junk entry and goes on. Texts in the
 * tree are slices of the source, which the result shares, so they stay valid after the parser is
 * gone.
 */
#include "fluent/parser.h"

#include <algorithm>

#include "base/utf8.h"

namespace nv::fluent {

namespace {

inline bool is_alpha(unsigned char b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }
inline bool is_digit(unsigned char b) { return b >= '0' && b <= '9'; }
inline bool is_hex(unsigned char b) {
  return is_digit(b) || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
}
inline bool is_ident_char(unsigned char b) { return is_alpha(b) || is_digit(b) || b == '-' || b == '_'; }

// `NUMBER` and `DATE-2` pass, `Number` does not. An empty name would pass too, but the caller
// hands over an identifier, which has at least its first letter.
bool is_callee(std::string_view name) {
  for (unsigned char c : name)
    if (!((c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '-')) return false;
  return true;
}

// Where a text element stands in its pattern.
enum class Role : uint8_t { InitialLineStart, LineStart, Continuation };
// What ended a run of text. It decides the role of the next piece: only a line feed makes that
// piece the start of a line.
enum class Termination : uint8_t { LineFeed, CRLF, PlaceableStart, Eof };

// A pattern element before dedenting and trimming.
struct Pending {
  // For a text, `start` lies before the line's leading blanks and `indent` counts them, so the
  // dedent can be decided after the whole pattern is read. A placeable uses `expression` alone.
  bool is_text = false;
  uint64_t start = 0, end = 0, indent = 0;
  Role role = Role::Continuation;
  ExpressionPtr expression;
};

class Parser {
 public:
  // The source must not be null: the initializers dereference it at once.
  Parser(std::shared_ptr<const std::string> source, ParseOptions options)
      : shared_(std::move(source)), text_(shared_.get()), src_(*shared_), len_(src_.size()), options_(options) {}

  ParseResult run();

 private:
  // ---- cursor -------------------------------------------------------------
  int cur() const { return ptr_ < len_ ? static_cast<unsigned char>(src_[ptr_]) : -1; }
  // Gives -1 past the end, which equals no byte, so lookahead needs no length check of its own.
  int at(size_t p) const { return p < len_ ? static_cast<unsigned char>(src_[p]) : -1; }
  bool is(unsigned char b) const { return ptr_ < len_ && static_cast<unsigned char>(src_[ptr_]) == b; }
  bool take(unsigned char b) {
    if (!is(b)) return false;
    ++ptr_;
    return true;
  }
  // The end of input counts as a line end here, whereas a lone carriage return is ordinary text.
  bool is_eol() const {
    int c = cur();
    return c == -1 || c == '\n' || (c == '\r' && at(ptr_ + 1) == '\n');
  }
  size_t skip_blank_inline() {
    size_t s = ptr_;
    while (ptr_ < len_ && src_[ptr_] == ' ') ++ptr_;
    return ptr_ - s;
  }
  // Unlike `is_eol`, this is false at the end of input; loops that skip line after line rely on
  // that to stop.
  bool skip_eol() {
    if (is('\n')) {
      ++ptr_;
      return true;
    }
    if (is('\r') && at(ptr_ + 1) == '\n') {
      ptr_ += 2;
      return true;
    }
    return false;
  }
  // Returns the number of blank lines passed. The blanks of the first line with content are given
  // back, because its indent matters to patterns: from "  \n\n  x" the count is 2 and the cursor
  // stands before the two blanks of "  x".
  size_t skip_blank_block() {
    size_t count = 0;
    for (;;) {
      size_t start = ptr_;
      skip_blank_inline();
      if (!skip_eol()) {
        ptr_ = start;
        break;
      }
      ++count;
    }
    return count;
  }
  // Crosses line ends, unlike `skip_blank_inline`. A tab is not a blank in either.
  void skip_blank() {
    while (ptr_ < len_) {
      char c = src_[ptr_];
      if (c == ' ' || c == '\n') {
        ++ptr_;
      } else if (c == '\r' && at(ptr_ + 1) == '\n') {
        ptr_ += 2;
      } else {
        break;
      }
    }
  }
  SourceSlice slice(size_t start, size_t end) const { return SourceSlice::slice(text_, start, end); }

  // The length of the character at `p`; a CRLF is one line end, as a lone
  // LF is, so it is one character of two bytes.
  size_t char_len(size_t p) const {
    if (p >= len_) return 0;
    if (src_[p] == '\r' && at(p + 1) == '\n') return 2;
    // The clamp keeps a sequence cut short by the end of the source from reaching past it.
    return std::min(utf8_seq_len(static_cast<unsigned char>(src_[p])), len_ - p);
  }

  // ---- errors ---------------------------------------------------------------
  // An error lies at the character at `pos` (a line end of either form
  // whole), or at the end.
  bool fail(ParseErrorKind kind, size_t pos, std::string arg = {}) {
    err_.kind = kind;
    size_t s = std::min(pos, len_);
    size_t e = s + char_len(s);
    err_.start = s;
    err_.end = std::min(e, len_);
    err_.arg = std::move(arg);
    // False in each case, so that a rule can write `return fail(...)`. The cursor stays where it
    // is, and the entry loop uses it to choose where to resume.
    return false;
  }
  // For errors that concern a whole entry, such as one without a value; the end is taken as given
  // and only clamped to the source.
  bool fail_range(ParseErrorKind kind, size_t start, size_t end, std::string arg) {
    err_.kind = kind;
    err_.start = start;
    err_.end = std::min(end, len_);
    err_.arg = std::move(arg);
    return false;
  }
  // On a mismatch nothing is consumed and the wanted byte becomes the error's argument.
  bool expect(unsigned char b) {
    if (take(b)) return true;
    return fail(ParseErrorKind::ExpectedToken, ptr_, std::string(1, static_cast<char>(b)));
  }
  // Enters one level of nesting at `pos`; false (with the error) past the limit.
  bool enter(size_t pos) {
    // With a limit of 2 the third nested opening is refused. The test comes before the increment,
    // so `depth_` does not pass the limit.
    if (depth_ >= options_.max_nesting) return fail(ParseErrorKind::NestedTooDeeply, pos);
    ++depth_;
    return true;
  }
  // Called on success paths only. After a failure `depth_` stays raised until the entry loop or
  // `get_attributes` puts it back.
  void leave() { --depth_; }

  // ---- grammar --------------------------------------------------------------
  bool get_identifier(Identifier& out) {
    if (!(cur() >= 0 && is_alpha(static_cast<unsigned char>(cur()))))
      return fail(ParseErrorKind::ExpectedCharRange, ptr_, "a-zA-Z");
    ++ptr_;
    out = get_identifier_rest();
    return true;
  }
  // The identifier whose first character is just behind `ptr_`.
  Identifier get_identifier_rest() {
    // Steps back over the first character, which the caller has already checked and consumed.
    size_t start = ptr_ - 1;
    while (ptr_ < len_ && is_ident_char(static_cast<unsigned char>(src_[ptr_]))) ++ptr_;
    return Identifier{slice(start, ptr_)};
  }

  // At least one digit is required, which is why both "-" alone and "3." fail.
  bool skip_digits() {
    size_t start = ptr_;
    while (ptr_ < len_ && is_digit(static_cast<unsigned char>(src_[ptr_]))) ++ptr_;
    if (start == ptr_) return fail(ParseErrorKind::ExpectedCharRange, ptr_, "0-9");
    return true;
  }
  bool get_number_literal(SourceSlice& out) {
    size_t start = ptr_;
    take('-');
    if (!skip_digits()) return false;
    if (take('.') && !skip_digits()) return false;
    // The slice keeps the sign and the digits as written, so "1.50" does not lose its trailing
    // zero.
    out = slice(start, ptr_);
    return true;
  }

  bool skip_unicode_escape(size_t length) {
    size_t start = ptr_;
    for (size_t i = 0; i < length && ptr_ < len_ && is_hex(static_cast<unsigned char>(src_[ptr_])); ++i) ++ptr_;
    if (ptr_ - start == length) return true;
    // The digits read and the character that stopped them (never half of
    // one, nor half of a CRLF).
    size_t end = ptr_ + char_len(ptr_);
    return fail(ParseErrorKind::InvalidUnicodeEscapeSequence, ptr_,
                std::string(src_.substr(start, end - start)));
  }

  // Expects the cursor on the opening quote. Escapes are only checked here; the slice stays raw,
  // and `unescape_string_literal` decodes it.
  bool get_string_literal(InlineExpression& out) {
    ++ptr_;  // "
    size_t start = ptr_;
    while (ptr_ < len_) {
      char c = src_[ptr_];
      if (c == '\\') {
        int n = at(ptr_ + 1);
        if (n == '\\' || n == '{' || n == '"') {
          // Both bytes are passed together, so that an escaped quote does not end the literal.
          ptr_ += 2;
        } else if (n == 'u') {
          ptr_ += 2;
          if (!skip_unicode_escape(4)) return false;
        } else if (n == 'U') {
          ptr_ += 2;
          if (!skip_unicode_escape(6)) return false;
        } else {
          return fail(ParseErrorKind::UnknownEscapeSequence, ptr_);
        }
      } else if (c == '"') {
        break;
      } else if (c == '\n' || (c == '\r' && at(ptr_ + 1) == '\n')) {
        // The line end ends the literal, wherever its CR stands.
        return fail(ParseErrorKind::UnterminatedStringLiteral, ptr_);
      } else {
        // Moving by single bytes is enough: the bytes tested above are ASCII and do not occur
        // inside a multi-byte UTF-8 character.
        ++ptr_;
      }
    }
    // Reached on the closing quote or at the end of input, where it fails for want of the quote.
    if (!expect('"')) return false;
    out.value = StringLiteral{slice(start, ptr_ - 1)};
    return true;
  }

  // No "." is a success with `out` left empty; a "." without an identifier behind it is an error.
  bool get_attribute_accessor(std::optional<Identifier>& out) {
    if (!take('.')) return true;
    Identifier id;
    if (!get_identifier(id)) return false;
    out = std::move(id);
    return true;
  }

  // Call arguments when a "(" follows (after blanks); `present` tells.
  bool get_call_arguments(std::optional<CallArguments>& out) {
    size_t before = ptr_;
    skip_blank();
    size_t open = ptr_;
    if (!is('(')) {
      ptr_ = before;  // the blanks belong to what follows
      return true;
    }
    // Parentheses count as nesting like braces do, because arguments can hold further calls.
    if (!enter(open)) return false;
    ++ptr_;
    CallArguments args;
    skip_blank();
    while (ptr_ < len_) {
      if (is(')')) break;
      InlineExpression expr;
      if (!get_inline_expression(expr, false)) return false;
      // A named argument starts out looking like a message reference: in `style: "x"` the word
      // `style` is parsed as one, and the ":" behind it then makes it the name. A reference with
      // an attribute cannot be a name.
      auto* ref = std::get_if<MessageReference>(&expr.value);
      if (ref && !ref->attribute) {
        skip_blank();
        if (is(':')) {
          std::string_view name = ref->id.name.view();
          for (const NamedArgument& na : args.named)
            if (na.name.name.view() == name)
              return fail(ParseErrorKind::DuplicatedNamedArgument, ptr_, std::string(name));
          ++ptr_;
          skip_blank();
          InlineExpression value;
          if (!get_inline_expression(value, true)) return false;
          args.named.push_back(NamedArgument{std::move(ref->id), std::move(value)});
        } else {
          if (!args.named.empty()) return fail(ParseErrorKind::PositionalArgumentFollowsNamed, ptr_);
          args.positional.push_back(std::move(expr));
        }
      } else {
        if (!args.named.empty()) return fail(ParseErrorKind::PositionalArgumentFollowsNamed, ptr_);
        args.positional.push_back(std::move(expr));
      }
      // Arguments are separated by commas (one may follow the last); an
      // argument with neither a comma nor ")" behind it fails there.
      skip_blank();
      if (!take(',')) break;
      skip_blank();
    }
    // Also catches the end of input, where the loop above stops without having seen ")".
    if (!expect(')')) return false;
    leave();
    out = std::move(args);
    return true;
  }

  // The branches are tried in order on the first byte. With `only_literal` set, strings and
  // numbers are accepted and anything else is refused before the reference branches are reached.
  bool get_inline_expression(InlineExpression& out, bool only_literal) {
    int c = cur();
    if (c == '"') return get_string_literal(out);
    if (c >= 0 && is_digit(static_cast<unsigned char>(c))) {
      NumberLiteral n;
      if (!get_number_literal(n.value)) return false;
      out.value = std::move(n);
      return true;
    }
    if (c == '-' && only_literal) {
      // A named argument's value: a negative number, or nothing.
      if (!(at(ptr_ + 1) >= 0 && is_digit(static_cast<unsigned char>(at(ptr_ + 1)))))
        return fail(ParseErrorKind::ExpectedLiteral, ptr_);
      NumberLiteral n;
      if (!get_number_literal(n.value)) return false;
      out.value = std::move(n);
      return true;
    }
    if (c == '-') {
      ++ptr_;
      if (cur() >= 0 && is_alpha(static_cast<unsigned char>(cur()))) {
        // The cursor must stand behind the first letter for `get_identifier_rest`. The "-" stays
        // outside the name: `-brand` gives "brand".
        ++ptr_;
        TermReference t;
        t.id = get_identifier_rest();
        if (!get_attribute_accessor(t.attribute)) return false;
        if (!get_call_arguments(t.arguments)) return false;
        out.value = std::move(t);
        return true;
      }
      // Back onto the "-", so that the number's slice includes its sign.
      --ptr_;
      NumberLiteral n;
      if (!get_number_literal(n.value)) return false;
      out.value = std::move(n);
      return true;
    }
    // A named argument's value is a string or a number literal, nothing
    // else (a reference or a call there is a syntax error, as in Fluent).
    if (only_literal) return fail(ParseErrorKind::ExpectedLiteral, ptr_);
    if (c == '$') {
      ++ptr_;
      VariableReference v;
      if (!get_identifier(v.id)) return false;
      out.value = std::move(v);
      return true;
    }
    if (c >= 0 && is_alpha(static_cast<unsigned char>(c))) {
      ++ptr_;
      Identifier id = get_identifier_rest();
      std::optional<CallArguments> args;
      // Arguments are looked for before an attribute. Without a "(" the blanks are given back, so
      // `msg .attr` does not read ".attr" as an accessor.
      if (!get_call_arguments(args)) return false;
      if (args) {
        // The callee is judged after its arguments, so the error lies behind the ")".
        if (!is_callee(id.name.view())) return fail(ParseErrorKind::ForbiddenCallee, ptr_);
        out.value = FunctionReference{std::move(id), std::move(*args)};
        return true;
      }
      MessageReference m;
      m.id = std::move(id);
      if (!get_attribute_accessor(m.attribute)) return false;
      out.value = std::move(m);
      return true;
    }
    if (c == '{') {
      // `get_placeable` does not count the level itself; whoever consumes the "{" enters before
      // and leaves after, here and in `get_pattern`.
      if (!enter(ptr_)) return false;
      ++ptr_;
      Expression e;
      if (!get_placeable(e)) return false;
      leave();
      out.value = Placeable{make_expression(std::move(e))};
      return true;
    }
    return fail(ParseErrorKind::ExpectedInlineExpression, ptr_);
  }

  // After "{": the expression and the closing "}".
  bool get_placeable(Expression& out) {
    skip_blank();
    if (!get_expression(out)) return false;
    skip_blank_inline();
    return expect('}');
  }

  // Reads one inline expression, then lets the "->" behind it decide whether that was the whole
  // expression or the selector of a select expression.
  bool get_expression(Expression& out) {
    InlineExpression exp;
    if (!get_inline_expression(exp, false)) return false;
    skip_blank();
    // Both characters are checked, since a "-" alone does not open a list of variants.
    if (!(is('-') && at(ptr_ + 1) == '>')) {
      // An attribute of a term may select a variant but may not be printed: `{ -brand.gender }`
      // fails, `{ -brand.gender -> ... }` goes on.
      if (auto* t = std::get_if<TermReference>(&exp.value); t && t->attribute)
        return fail(ParseErrorKind::TermAttributeAsPlaceable, ptr_);
      out.value = std::move(exp);
      return true;
    }
    // Allowed selectors are literals, variables, function calls and term attributes. Message
    // references are refused with or without an attribute, and a nested placeable falls to the
    // default case.
    switch (exp.kind()) {
      case InlineKind::MessageReference:
        if (!std::get<MessageReference>(exp.value).attribute)
          return fail(ParseErrorKind::MessageReferenceAsSelector, ptr_);
        return fail(ParseErrorKind::MessageAttributeAsSelector, ptr_);
      case InlineKind::TermReference:
        if (!std::get<TermReference>(exp.value).attribute)
          return fail(ParseErrorKind::TermReferenceAsSelector, ptr_);
        break;
      case InlineKind::StringLiteral:
      case InlineKind::NumberLiteral:
      case InlineKind::VariableReference:
      case InlineKind::FunctionReference:
        break;
      default:
        return fail(ParseErrorKind::ExpectedSimpleExpressionAsSelector, ptr_);
    }
    // A select expression takes a level of its own besides that of its placeable, because its
    // variants hold patterns that can nest again.
    if (!enter(ptr_)) return false;
    ptr_ += 2;  // ->
    skip_blank_inline();
    // The variants must begin on a new line, so text behind "->" other than blanks is an error.
    if (!skip_eol()) return fail(ParseErrorKind::ExpectedCharRange, ptr_, "\n | \r\n");
    skip_blank();
    SelectExpression sel;
    sel.selector = std::move(exp);
    if (!get_variants(sel.variants)) return false;
    leave();
    out.value = std::move(sel);
    return true;
  }

  // A "-" or a digit means a number, anything else must be an identifier. Blanks and line ends are
  // allowed on both sides within the brackets.
  bool get_variant_key(VariantKey& out) {
    skip_blank();
    int c = cur();
    if (c == '-' || (c >= 0 && is_digit(static_cast<unsigned char>(c)))) {
      NumberLiteral n;
      if (!get_number_literal(n.value)) return false;
      out = std::move(n);
    } else {
      Identifier id;
      if (!get_identifier(id)) return false;
      out = VariantKeyIdentifier{std::move(id.name)};
    }
    skip_blank();
    return true;
  }

  // Reads variants while a "[" or "*" follows. Whatever comes next is left to the caller, which
  // expects the closing "}".
  bool get_variants(std::vector<Variant>& variants) {
    bool has_default = false;
    while (is('*') || is('[')) {
      bool is_default = take('*');
      if (is_default) {
        // The position is already behind the second "*".
        if (has_default) return fail(ParseErrorKind::MultipleDefaultVariants, ptr_);
        has_default = true;
      }
      if (!expect('[')) return false;
      Variant v;
      v.is_default = is_default;
      if (!get_variant_key(v.key)) return false;
      if (!expect(']')) return false;
      std::optional<Pattern> p;
      if (!get_pattern(p)) return false;
      // A key with only blanks behind it gives no pattern, which is an error for a variant.
      if (!p) return fail(ParseErrorKind::MissingValue, ptr_);
      v.value = std::move(*p);
      variants.push_back(std::move(v));
      // The pattern stops at the start of the next variant's line, so the indent must go before
      // the loop can test for "[" or "*".
      skip_blank();
    }
    if (!has_default) return fail(ParseErrorKind::MissingDefaultVariant, ptr_);
    return true;
  }

  // On an indented line these characters start an attribute, close a placeable or start a variant.
  // Elsewhere in a line ".", "[" and "*" are plain text.
  static bool is_pattern_continuation(int b) { return !(b == '.' || b == '}' || b == '[' || b == '*'); }

  // One run of text up to a line end, a "{" or the end.
  bool get_text_slice(size_t& start, size_t& end, bool& non_blank, Termination& term) {
    start = ptr_;
    non_blank = false;
    while (ptr_ < len_) {
      char c = src_[ptr_];
      if (c == ' ') {
        ++ptr_;
      } else if (c == '\n') {
        ++ptr_;
        // The line feed belongs to the slice.
        end = ptr_;
        term = Termination::LineFeed;
        return true;
      } else if (c == '\r' && at(ptr_ + 1) == '\n') {
        // The slice stops before the carriage return, so "a\r\n" becomes the texts "a" and "\n",
        // and the pattern carries the line feed without the return.
        end = ptr_;
        ++ptr_;  // the line feed is a text of its own
        term = Termination::CRLF;
        return true;
      } else if (c == '{') {
        end = ptr_;
        term = Termination::PlaceableStart;
        return true;
      } else if (c == '}') {
        // A "}" reaches this point only as text; one that closes a placeable is consumed by
        // `get_placeable`.
        return fail(ParseErrorKind::UnbalancedClosingBrace, ptr_);
      } else {
        non_blank = true;
        ++ptr_;
      }
    }
    end = ptr_;
    term = Termination::Eof;
    return true;
  }

  bool get_pattern(std::optional<Pattern>& out) {
    // This pattern's pieces go on top of the pieces of the patterns that
    // enclose it, in one buffer shared by every pattern of the parse; they
    // are taken off again however the pattern ends.
    struct Pieces {
      std::vector<Pending>& all;
      // An index rather than a pointer, since patterns nested in this one push onto the same
      // vector and may move its storage.
      size_t base;
      ~Pieces() { all.resize(base); }
      size_t size() const { return all.size() - base; }
      void push_back(Pending&& p) { all.push_back(std::move(p)); }
      Pending& operator[](size_t i) { return all[base + i]; }
    } elements{pending_, pending_.size()};
    // Index of the last piece that is a placeable or holds a non-blank character; pieces after it
    // are dropped.
    std::optional<size_t> last_non_blank;
    // The smallest indent among the lines that start with content. It stays unset when the pattern
    // has only its first line, which has no indent to remove.
    std::optional<uint64_t> common_indent;

    skip_blank_inline();
    Role role;
    // When the value starts on a later line, blank lines before it are skipped but its indent is
    // kept, so that line takes part in the common indent.
    if (skip_eol()) {
      skip_blank_block();
      role = Role::LineStart;
    } else {
      role = Role::InitialLineStart;
    }

    while (ptr_ < len_) {
      if (is('{')) {
        if (!enter(ptr_)) return false;
        ++ptr_;
        // Here the "{" stands in column 1. The pattern continues, and the common indent drops to
        // zero, so other lines keep their blanks.
        if (role == Role::LineStart) common_indent = 0;
        Expression e;
        if (!get_placeable(e)) return false;
        leave();
        // Taken after the placeable is read: patterns nested in it have removed their pieces by
        // then, so the size is this pattern's own again.
        last_non_blank = elements.size();
        Pending p;
        p.expression = make_expression(std::move(e));
        elements.push_back(std::move(p));
        role = Role::Continuation;
        continue;
      }
      size_t slice_start = ptr_;
      size_t indent = 0;
      if (role == Role::LineStart) {
        indent = skip_blank_inline();
        int b = cur();
        if (b < 0) break;
        if (indent == 0) {
          // Only a line end continues at column 1 (a blank line); a carriage
          // return that is not part of a CRLF is text, and unindented text
          // ends the pattern.
          if (b != '\n' && !(b == '\r' && at(ptr_ + 1) == '\n')) break;
        } else if (!is_pattern_continuation(b)) {
          // Gives the line back from its start, because the code that reads attributes and
          // variants skips the blanks itself.
          ptr_ = slice_start;
          break;
        }
      }
      if (indent != 0 && is('{')) {
        // The blanks in front of a placeable that starts a line are text of
        // the pattern: they take part in the common indent, and what lies
        // beyond it stays.
        if (!common_indent || indent < *common_indent) common_indent = indent;
        Pending p;
        p.is_text = true;
        p.start = slice_start;
        p.end = ptr_;
        p.indent = indent;
        p.role = role;
        elements.push_back(std::move(p));
        role = Role::Continuation;
        continue;
      }
      size_t start = 0, end = 0;
      bool non_blank = false;
      Termination term = Termination::Eof;
      if (!get_text_slice(start, end, non_blank, term)) return false;
      if (start != end) {
        if (role == Role::LineStart && non_blank) {
          if (!common_indent || indent < *common_indent) common_indent = indent;
        }
        if (role != Role::LineStart || non_blank || term == Termination::LineFeed) {
          if (non_blank) last_non_blank = elements.size();
          Pending p;
          p.is_text = true;
          p.start = slice_start;
          p.end = end;
          p.indent = indent;
          p.role = role;
          if (role == Role::LineStart && !non_blank) {
            // A blank line gives its line end only, however deep its blanks.
            p.start = end - 1;
            p.indent = 0;
          }
          elements.push_back(std::move(p));
        }
      }
      // After a CRLF the cursor is on its line feed. As a continuation that becomes a text of its
      // own, and the role turns to a line start behind it.
      role = term == Termination::LineFeed ? Role::LineStart : Role::Continuation;
    }

    // Blank lines alone are no value. `out` stays empty with a true result, and the caller decides
    // whether that is an error.
    if (!last_non_blank) return true;
    Pattern pattern;
    pattern.elements.reserve(*last_non_blank + 1);
    for (size_t i = 0; i <= *last_non_blank; ++i) {
      Pending& p = elements[i];
      if (!p.is_text) {
        pattern.elements.emplace_back(Placeable{std::move(p.expression)});
        continue;
      }
      uint64_t start = p.start;
      // Only line starts lose blanks. With lines indented by 4 and 6 the common indent is 4, so "
      // a\n" becomes "a\n" and "      b" becomes "  b".
      if (p.role == Role::LineStart)
        start += common_indent ? std::min(p.indent, *common_indent) : p.indent;
      // An indent no deeper than the common one leaves nothing.
      if (start == p.end) continue;
      pattern.elements.emplace_back(TextElement{slice(start, p.end)});
    }
    // The pattern's trailing spaces, line feeds and carriage returns go,
    // however many of its last texts they span: a line that is only a
    // carriage return leaves nothing, and the line end before it goes too.
    while (!pattern.elements.empty()) {
      auto* t = std::get_if<TextElement>(&pattern.elements.back());
      // A placeable at the end stops the trimming, so blanks in front of it stay.
      if (!t) break;
      uint64_t start = t->value.start, end = t->value.end;
      while (end > start && (src_[end - 1] == ' ' || src_[end - 1] == '\n' || src_[end - 1] == '\r')) --end;
      if (end > start) {
        t->value = slice(start, end);
        break;
      }
      pattern.elements.pop_back();
    }
    // A pattern whose every text trims away stays, with no elements (its
    // carriage returns made it a value; fluent.syntax keeps it the same way).
    out = std::move(pattern);
    return true;
  }

  // The caller has consumed the "." already.
  bool get_attribute(Attribute& out) {
    if (!get_identifier(out.id)) return false;
    skip_blank_inline();
    if (!expect('=')) return false;
    // An attribute without a value fails just behind its "=", before the
    // blanks and line ends that the search for the value went over.
    size_t after_equals = ptr_;
    std::optional<Pattern> p;
    if (!get_pattern(p)) return false;
    if (!p) return fail(ParseErrorKind::MissingValue, after_equals);
    out.value = std::move(*p);
    return true;
  }

  // Attributes up to the first line that is not one.  An attribute that
  // fails fails the entry with its own error, as the same text would in a
  // value.  With `stop_at_failure` (a term without a value, whose missing
  // value is the error to report) a failed attribute ends the list at its
  // line instead, except past the nesting limit, which fails the entry.
  bool get_attributes(std::vector<Attribute>& attributes, bool stop_at_failure = false) {
    // A failed attribute leaves the depth at the level where it broke off, so the old value is
    // kept for the case where parsing goes on.
    uint32_t depth = depth_;
    for (;;) {
      size_t line_start = ptr_;
      skip_blank_inline();
      if (!take('.')) {
        ptr_ = line_start;
        break;
      }
      Attribute a;
      if (!get_attribute(a)) {
        if (!stop_at_failure || err_.kind == ParseErrorKind::NestedTooDeeply) return false;
        ptr_ = line_start;
        depth_ = depth;
        err_ = ParseError{};
        break;
      }
      attributes.push_back(std::move(a));
    }
    return true;
  }

  // A message needs a value, an attribute or both: "a =" followed by an indented ".b = x" is
  // complete, while "a =" alone fails with a range from the entry's start.
  bool get_message(size_t entry_start, Message& out) {
    if (!get_identifier(out.id)) return false;
    skip_blank_inline();
    if (!expect('=')) return false;
    if (!get_pattern(out.value)) return false;
    // Blank lines may stand before the first attribute; this stops at the start of its line, where
    // `get_attributes` expects to be.
    skip_blank_block();
    if (!get_attributes(out.attributes)) return false;
    if (!out.value && out.attributes.empty())
      return fail_range(ParseErrorKind::ExpectedMessageField, entry_start, ptr_,
                        std::string(out.id.name.view()));
    return true;
  }

  bool get_term(size_t entry_start, Term& out) {
    if (!expect('-')) return false;
    if (!get_identifier(out.id)) return false;
    skip_blank_inline();
    if (!expect('=')) return false;
    skip_blank_inline();
    std::optional<Pattern> value;
    if (!get_pattern(value)) return false;
    skip_blank_block();
    // Attributes are read even when the value is missing, so that the error range below covers
    // them too.
    if (!get_attributes(out.attributes, !value)) return false;
    if (!value)
      return fail_range(ParseErrorKind::ExpectedTermField, entry_start, ptr_,
                        std::string(out.id.name.view()));
    out.value = std::move(*value);
    return true;
  }

  // Counts at most three marks. A fourth is left in place and then fails the test for a blank
  // behind the marks.
  int get_comment_level() {
    int n = 0;
    while (n < 3 && take('#')) ++n;
    return n;
  }

  // A run of comment lines of one level; ends just past the last line's end.
  bool get_comment(StandaloneComment& out) {
    // Zero means that no line has been accepted yet, which decides below whether a bad line is an
    // error or merely the end of the comment.
    int level = 0;
    while (ptr_ < len_) {
      size_t line_start = ptr_;
      int line_level = get_comment_level();
      if (line_level == 0 || (level != 0 && line_level != level)) {
        ptr_ = line_start;
        break;
      }
      if (ptr_ == len_) {
        // Marks at the very end of the input set the level but add no line to the content.
        level = line_level;
        break;
      }
      if (!is_eol()) {
        if (!is(' ')) {
          if (level == 0) return fail(ParseErrorKind::ExpectedToken, ptr_, " ");
          // The lines read so far remain a good comment. The bad line is given back, and the entry
          // loop then reports it as an entry of its own.
          ptr_ = line_start;
          break;
        }
        ++ptr_;
      }
      level = line_level;
      size_t start = ptr_;
      while (!is_eol()) ++ptr_;
      out.comment.content.push_back(slice(start, ptr_));
      skip_eol();
    }
    // Between 1 and 3 here, since the entry loop calls this only on a "#".
    out.level = static_cast<CommentLevel>(level);
    return true;
  }

  // An entry can start only at the beginning of a line, with a letter, "-" or "#". The cursor does
  // not move if it is at such a place already.
  void skip_to_next_entry_start() {
    while (ptr_ < len_) {
      if (ptr_ == 0 || src_[ptr_ - 1] == '\n') {
        unsigned char b = static_cast<unsigned char>(src_[ptr_]);
        if (is_alpha(b) || b == '-' || b == '#') break;
      }
      ++ptr_;
    }
  }

  // Must stay the first of these members: the text pointer, the view and the length are
  // initialized from it in declaration order.
  std::shared_ptr<const std::string> shared_;
  const std::string* text_;  // the text of every slice; `shared_` keeps it
  std::string_view src_;
  size_t len_;
  ParseOptions options_;
  size_t ptr_ = 0;
  uint32_t depth_ = 0;
  // Meaningful only after a rule has returned false; the entry loop adds the junk range, moves it
  // out and resets it.
  ParseError err_{};
  std::vector<Pending> pending_;  // the pieces of the patterns being read (see get_pattern)
};

// A comment of the lowest level is held back for one round, since only the next entry shows
// whether it belongs to a message or term or stands alone.
ParseResult Parser::run() {
  ParseResult result;
  result.resource.source = shared_;
  std::vector<Entry>& body = result.resource.body;
  skip_blank_block();
  std::optional<Comment> last_comment;
  size_t last_blank_count = 0;
  while (ptr_ < len_) {
    size_t entry_start = ptr_;
    // A failed entry may have left levels open, and they must not count against this one.
    depth_ = 0;
    bool ok = false;
    Entry entry;
    int c = cur();
    if (c == '#') {
      StandaloneComment sc{};
      ok = get_comment(sc);
      if (ok) entry = std::move(sc);
    } else if (c == '-') {
      Term t;
      ok = get_term(entry_start, t);
      if (ok) entry = std::move(t);
    } else {
      Message m;
      ok = get_message(entry_start, m);
      if (ok) entry = std::move(m);
    }
    if (last_comment) {
      bool attached = false;
      // A blank line between the two, or a failure of the entry, keeps the comment separate.
      if (ok && last_blank_count == 0) {
        if (auto* m = std::get_if<Message>(&entry)) {
          m->comment = std::move(last_comment);
          attached = true;
        } else if (auto* t = std::get_if<Term>(&entry)) {
          t->comment = std::move(last_comment);
          attached = true;
        }
      }
      // Added before the current entry, so that the body stays in source order.
      if (!attached) body.emplace_back(StandaloneComment{CommentLevel::Comment, std::move(*last_comment)});
      last_comment.reset();
    }
    if (ok) {
      auto* sc = std::get_if<StandaloneComment>(&entry);
      if (sc && sc->level == CommentLevel::Comment) {
        last_comment = std::move(sc->comment);
      } else {
        body.push_back(std::move(entry));
      }
    } else {
      // Resume on the line of the failure when it lies past the entry's
      // first line, so that an entry which the failed one ran into is kept.
      size_t nl = ptr_ > 0 ? src_.rfind('\n', std::min(ptr_, len_) - 1) : std::string_view::npos;
      // In "a = {\nb = c" the placeable takes `b` for a reference and fails at the second "=". The
      // cursor goes back to the start of that line, so `b = c` is still parsed and the junk covers
      // just the first line.
      if (nl != std::string_view::npos && nl > entry_start) ptr_ = nl + 1;
      // The cursor ends up past the entry's start: a first byte that could open an entry was
      // consumed before the failure, and another byte is skipped here. Without that progress the
      // loop would not end.
      skip_to_next_entry_start();
      err_.junk_start = entry_start;
      err_.junk_end = ptr_;
      result.errors.push_back(std::move(err_));
      err_ = ParseError{};
      body.emplace_back(Junk{slice(entry_start, ptr_)});
    }
    last_blank_count = skip_blank_block();
  }
  // A comment at the end of the source has no entry behind it to release it.
  if (last_comment) body.emplace_back(StandaloneComment{CommentLevel::Comment, std::move(*last_comment)});
  return result;
}

}  // namespace

// The result keeps a share of `source`, and the tree's slices point into that string; moving the
// tree out of its resource does not extend the string's life.
ParseResult parse_resource(std::shared_ptr<const std::string> source, ParseOptions options) {
  return Parser(std::move(source), options).run();
}

// Builds the text from the kind, with the argument in quotes where one is needed: a missing brace
// gives `Expected a token starting with "}"`. The argument is inserted as it stands, so a line end
// in it appears in the message.
std::string parse_error_message(const ParseError& e) {
  auto quoted = [&](const char* head, const char* tail = "") {
    std::string s(head);
    s += '"';
    s += e.arg;
    s += '"';
    s += tail;
    return s;
  };
  switch (e.kind) {
    case ParseErrorKind::ExpectedToken: return quoted("Expected a token starting with ");
    case ParseErrorKind::ExpectedCharRange: return quoted("Expected one of ");
    case ParseErrorKind::ExpectedMessageField: return quoted("Expected a message field for ");
    case ParseErrorKind::ExpectedTermField: return quoted("Expected a term field for ");
    case ParseErrorKind::ForbiddenCallee: return "Callee is not allowed here";
    case ParseErrorKind::MissingDefaultVariant: return "The select expression must have a default variant";
    case ParseErrorKind::MissingValue: return "Expected a value";
    case ParseErrorKind::MultipleDefaultVariants: return "A select expression can only have one default variant";
    case ParseErrorKind::MessageReferenceAsSelector: return "Message references can't be used as a selector";
    case ParseErrorKind::TermReferenceAsSelector: return "Term references can't be used as a selector";
    case ParseErrorKind::MessageAttributeAsSelector: return "Message attributes can't be used as a selector";
    case ParseErrorKind::TermAttributeAsPlaceable: return "Term attributes can't be used as a selector";
    case ParseErrorKind::UnterminatedStringLiteral: return "Unterminated string literal";
    case ParseErrorKind::PositionalArgumentFollowsNamed:
      return "Positional arguments must come before named arguments";
    case ParseErrorKind::DuplicatedNamedArgument: return quoted("The ", " argument appears twice");
    case ParseErrorKind::UnknownEscapeSequence: return "Unknown escape sequence";
    case ParseErrorKind::InvalidUnicodeEscapeSequence: return quoted("Invalid unicode escape sequence, ");
    case ParseErrorKind::UnbalancedClosingBrace: return "Unbalanced closing brace";
    case ParseErrorKind::ExpectedInlineExpression: return "Expected an inline expression";
    case ParseErrorKind::ExpectedSimpleExpressionAsSelector: return "Expected a simple expression as selector";
    case ParseErrorKind::ExpectedLiteral: return "Expected a string or number literal";
    case ParseErrorKind::NestedTooDeeply: return "Expressions are nested too deeply";
  }
  return "Expected a string or number literal";
}

// Gives byte offsets, not lines, in the form `12..13 (entry 0..20): Expected a value`. The entry
// range is filled in by the entry loop.
std::string describe_parse_error(const ParseError& e) {
  return std::to_string(e.start) + ".." + std::to_string(e.end) + " (entry " + std::to_string(e.junk_start) + ".." +
         std::to_string(e.junk_end) + "): " + parse_error_message(e);
}

// Accepts any text: an escape that the parser would refuse is copied as written, so the function
// has no failure result.
std::string unescape_string_literal(std::string_view raw) {
  if (raw.find('\\') == std::string_view::npos) return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    char c = raw[i];
    if (c != '\\' || i + 1 >= raw.size()) {
      out += c;
      ++i;
      continue;
    }
    char n = raw[i + 1];
    if (n == '\\' || n == '"' || n == '{') {
      out += n;
      i += 2;
      continue;
    }
    size_t digits = n == 'u' ? 4 : n == 'U' ? 6 : 0;
    // For letters other than "u" and "U" the digit count is zero, which makes this false. The
    // length is checked before the digits are read.
    bool ok = digits && i + 2 + digits <= raw.size();
    uint32_t value = 0;
    for (size_t k = 0; ok && k < digits; ++k) {
      unsigned char d = static_cast<unsigned char>(raw[i + 2 + k]);
      if (!is_hex(d)) {
        ok = false;
        break;
      }
      // Setting bit 0x20 folds "A" to "F" onto the small letters, so both cases of "A" give 10.
      // Six digits reach at most 0xFFFFFF, which fits in 32 bits.
      value = value * 16 + (is_digit(d) ? d - '0' : (d | 0x20) - 'a' + 10);
    }
    if (!ok) {
      // Only the backslash is copied here; the characters behind it follow as ordinary text in the
      // next rounds.
      out += c;
      ++i;
      continue;
    }
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = kReplacementChar;
    append_utf8(out, static_cast<char32_t>(value));
    i += 2 + digits;
  }
  return out;
}

}  // namespace nv::fluent

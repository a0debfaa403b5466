/*
 * Turns byte ranges into tokens and errors, across two sets of coordinates: the text a grammar
 * pass ran over, and the root text that contains it. Pair ranges move into the root by saturating
 * addition and are then checked against it, so a sum that overflows fails the check instead of
 * wrapping round to a plausible offset. Other helpers test pair rules, blank foreign spans without
 * changing a text's length, and gather variables from a built tree. Results are returned by value
 * and no state is shared between calls; record_nested_variables alone writes to an argument, the
 * map that collect_introduced_variables later reads.
 */
#include "template_parser/positions.h"

#include <algorithm>

#include "base/debug_quote.h"

namespace nv::tpl {

Result<Token, ParseError> root_token_text(std::string_view root, uint64_t start,
                                                uint64_t end) {
  // Checked before slicing, because substr throws for a start past the end, silently shortens a
  // range whose end is too large, and would happily split a multi-byte character.
  if (!is_valid_root_range(root, start, end)) {
    return Err{ParseError::value("Invalid UTF-8 token range in root template: " +
                                 std::to_string(start) + ".." + std::to_string(end))};
  }
  Token t;
  t.content = std::string(root.substr(start, end - start));
  t.start_index = start;
  t.end_index = end;
  t.line_col = nv::line_col_at(root, start);
  return t;
}

Token pair_root_range(std::string_view root_source, uint64_t source_offset,
                            const GrammarPair& pair) {
  const uint64_t start = saturating_add(pair.start(), source_offset);
  const uint64_t end = saturating_add(pair.end(), source_offset);
  auto token = root_token_text(root_source, start, end);
  // An overflowing sum has become UINT64_MAX, which lies past the end of the root, so it lands
  // here too.
  if (!token) {
    throw InvariantViolation("grammar pair " + std::string(rule_name(pair.rule())) + " at " +
                             std::to_string(start) + ".." + std::to_string(end) +
                             " lies outside the root template");
  }
  return std::move(token).value();
}

// Content, range and line all come from the pair's own input; where that input lies at a nonzero
// offset, the result must not be mixed with root tokens.
Token line_col_at(const GrammarPair& pair) {
  Token t;
  t.content = std::string(pair.text());
  t.start_index = pair.start();
  t.end_index = pair.end();
  t.line_col = nv::line_col_at(pair.input(), pair.start());
  return t;
}

// For content "abcdef" at start_index 10, head 1 and tail -2 give a = 1 and b = 4: content "bcd",
// range 11..14.
Token sub_token(const Token& token, int64_t head, int64_t tail) {
  const std::string_view content = token.content;
  const uint64_t n = content.size();
  if (head < 0) return token;
  const uint64_t a = static_cast<uint64_t>(head);
  uint64_t b;
  if (tail < 0) {
    const uint64_t cut = static_cast<uint64_t>(-(tail + 1)) + 1;  // |tail| without overflow
    if (cut > n) return token;
    b = n - cut;
  } else {
    if (tail != 0) return token;  // any growth would run past the content
    b = n;
  }
  // Equal offsets pass and give an empty token. Head 4 with tail -3 on six bytes (a = 4, b = 3) is
  // refused.
  if (a > b) return token;
  if (!is_char_boundary(content, a) || !is_char_boundary(content, b)) return token;
  // As a <= b here, this one test covers both sums below.
  if (token.start_index > UINT64_MAX - b) return token;
  Token t;
  // A cut of a text that refers to its source refers to it too.
  t.content = token.content.is_borrowed() ? TokenText::borrowed(content.substr(a, b - a))
                                          : TokenText(content.substr(a, b - a));
  t.start_index = token.start_index + a;
  // Both ends are counted from start_index and token.end_index is not read, so the content must be
  // as long as the token's range for the result to point at the right bytes.
  t.end_index = token.start_index + b;
  t.line_col = token.line_col;
  size_t i = 0;
  while (i < a) {
    if (content[i] == '\n') {
      ++t.line_col.line;
      t.line_col.column = 1;
    } else {
      ++t.line_col.column;
    }
    i += utf8_seq_len(static_cast<unsigned char>(content[i]));
  }
  return t;
}

Result<Unit, ParseError> expect_rule(const GrammarPair& pair, Rule rule) {
  if (pair.rule() == rule) return Unit{};
  return Err{ParseError::syntax_span(
      pair.input(), pair.start(), pair.end(),
      MessageCause{"Expected " + std::string(rule_name(rule)) + ", got " +
                   std::string(rule_name(pair.rule()))})};
}

Result<Unit, ParseError> expect_one_of_rules(const GrammarPair& pair, std::span<const Rule> rules) {
  for (Rule r : rules)
    if (pair.rule() == r) return Unit{};
  // The list is built only once no rule has matched. An empty `rules` rejects any pair, with "[]"
  // in the message.
  std::string list = "[";
  for (size_t i = 0; i < rules.size(); ++i) {
    if (i) list += ", ";
    list += rule_name(rules[i]);
  }
  list += "]";
  return Err{ParseError::syntax_span(
      pair.input(), pair.start(), pair.end(),
      MessageCause{"Expected one of " + list + ", got " + std::string(rule_name(pair.rule()))})};
}

std::optional<GrammarPair> find_tag_name_pair(PairRange pairs) {
  for (GrammarPair p : pairs)
    if (p.rule() == Rule::html_tag_name) return p;
  return std::nullopt;
}

std::optional<GrammarPair> find_tag_name_pair(std::span<const GrammarPair> pairs) {
  for (const GrammarPair& p : pairs)
    if (p.rule() == Rule::html_tag_name) return p;
  return std::nullopt;
}

ParseError error_at_root_range(std::string_view root, uint64_t start, uint64_t end,
                               std::string message) {
  if (is_valid_root_range(root, start, end))
    return ParseError::syntax_span(root, start, end, MessageCause{std::move(message)});
  return ParseError::value(std::move(message));
}

ParseError error_at_source_range(std::string_view root, uint64_t source_offset, uint64_t start,
                                 uint64_t end, std::string message) {
  // An offset that overflows fails the range check of the callee, so the message survives as a
  // value error without a span.
  return error_at_root_range(root, saturating_add(source_offset, start),
                             saturating_add(source_offset, end), std::move(message));
}

Result<std::string, ParseError> mask_foreign_spans(std::span<const ForeignSpan> spans,
                                                   uint64_t start, std::string_view text) {
  std::string out(text);
  if (spans.empty()) return out;
  const uint64_t end = saturating_add(start, text.size());
  // Spans are ordered and disjoint, so their ends are ordered too.
  auto it = std::partition_point(spans.begin(), spans.end(),
                                 [&](const ForeignSpan& s) { return s.end_byte <= start; });
  // For a text at 10..30, a span 5..10 was passed over by the search, 12..15 blanks out[2] to
  // out[4], 28..33 is an error and 30..35 ends the loop.
  for (; it != spans.end(); ++it) {
    const ForeignSpan& s = *it;
    if (s.start_byte >= end) break;
    if (s.start_byte < start || s.end_byte > end) {
      std::string message = "Foreign span for provider ";
      append_debug_quoted(message, s.provider);
      message += " crosses a nested template boundary: " + std::to_string(s.start_byte) + ".." +
                 std::to_string(s.end_byte) + " versus " + std::to_string(start) + ".." +
                 std::to_string(end);
      return Err{ParseError::value(std::move(message))};
    }
    if (s.start_byte >= s.end_byte) continue;
    for (uint64_t i = s.start_byte - start; i < s.end_byte - start; ++i) {
      // One space per byte keeps byte offsets equal in both texts, and keeping line breaks does
      // the same for line numbers.
      if (out[i] != '\n' && out[i] != '\r') out[i] = ' ';
    }
  }
  return out;
}

void record_nested_variables(NestedVariables& nested, uint64_t start, uint64_t end,
                             std::vector<Token> tokens) {
  nested[{start, end}] = std::move(tokens);
}

std::vector<Token> collect_introduced_variables(const std::vector<TemplateElement>& elements,
                                                const NestedVariables& nested) {
  std::vector<Token> out;
  // Each frame walks one list of elements; a node with a body pushes a frame
  // for its body after contributing its own variables.
  struct Frame {
    const std::vector<TemplateElement>* elements;
    size_t next;
  };
  std::vector<Frame> stack{{&elements, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.elements->size()) {
      stack.pop_back();
      continue;
    }
    // `next` moves on before a body is pushed, so the walk resumes at the following element once
    // the body's frame is popped.
    const TemplateElement& e = (*f.elements)[f.next++];
    const Node* node = e.node();
    if (!node) continue;
    const NodeWithBody* body = node->with_body();
    const std::vector<Token>& introduced =
        body ? body->introduced_variables : node->self_closing()->introduced_variables;
    out.insert(out.end(), introduced.begin(), introduced.end());
    for (const HtmlAttr& attr : node->start_tag().attrs) {
      // The match is on the exact range, so the attribute's token must still have the start and
      // end under which its list was recorded.
      auto found = nested.find({attr.token.start_index, attr.token.end_index});
      if (found != nested.end()) out.insert(out.end(), found->second.begin(), found->second.end());
    }
    if (body) stack.push_back({&body->body.elements, 0});  // `f` is not used after this
  }
  return out;
}

std::vector<Token> collect_attribute_used_variables(const std::vector<HtmlAttr>& attrs) {
  std::vector<Token> out;
  for (const HtmlAttr& a : attrs) out.insert(out.end(), a.used_variables.begin(), a.used_variables.end());
  return out;
}

}  // namespace nv::tpl

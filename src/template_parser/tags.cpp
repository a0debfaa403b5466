// Start, end and self-closing tags.
#include "template_parser/parser_internal.h"

namespace nv::tpl {
namespace {

// Turns grammar pairs for HTML tags into tag records. build_html_tag picks a builder by the rule
// of its first child. Start and self-closing tags share build_start_like_into, which validates the
// name, builds the attributes, applies the attribute rules and gathers the foreign parts. End tags
// take a shorter path that allows a name and comments but no attributes. The first error stops the
// work and goes back to the caller as a ParseError.
constexpr Rule kTagNameRules[] = {Rule::html_tag_name,         Rule::html_raw_tag_name,
                                  Rule::html_script_tag_name,  Rule::html_style_tag_name,
                                  Rule::html_textarea_tag_name, Rule::html_title_tag_name};

// Refuses the exact text "n-raw", and only when the grammar matched it as an ordinary tag name;
// the comparison is case-sensitive, and names matched by the other name rules pass. Callers run it
// after checking the name's rule.
Result<Unit, ParseError> check_reserved_name(const ParserContext& ctx, const GrammarPair& name) {
  if (name.rule() == Rule::html_tag_name && name.text() == "n-raw") {
    return Err{ctx.error_at_pair(name, "Tag name '" + std::string(name.text()) +
                                           "' is reserved and cannot be used as a regular HTML "
                                           "tag. Use the special syntax instead.")};
  }
  return Unit{};
}

}  // namespace

// The output parameters are written only after the last check has passed, so a failed call leaves
// them as they were. `element_comments` may be null and is filled only for a self-closing tag.
Result<Unit, ParseError> build_start_like_into(const ParserContext& ctx, const GrammarPair& pair,
                                               bool self_closing, HtmlStartTag& tag,
                                               std::vector<Token>& introduced_variables,
                                               std::vector<StaticNamedSlot>& slots,
                                               std::vector<Comment>* element_comments) {
  Token token = ctx.pair_token(pair);
  SplitPairs split;
  if (auto ok = split_comments_into(ctx, pair.inner(), split); !ok) return pass_error(std::move(ok));
  const PairList& others = split.others;
  if (others.empty()) {
    return Err{ctx.error_at_pair(pair, self_closing
                                           ? "html_self_closing_tag should contain html_tag_name"
                                           : "html_start_tag should contain html_tag_name")};
  }
  const GrammarPair& name_pair = others.front();
  // A self-closing tag accepts only the ordinary name rule; a start tag also accepts the raw,
  // script, style, textarea and title name rules.
  auto expected = self_closing ? expect_rule(name_pair, Rule::html_tag_name)
                               : expect_one_of_rules(name_pair, kTagNameRules);
  NV_RETURN_IF_ERROR(expected);
  Token name = ctx.pair_token(name_pair);
  if (auto ok = check_reserved_name(ctx, name_pair); !ok) return pass_error(std::move(ok));

  // Skipping the name with subspan(1) relies on the empty check above; a tag with a name alone
  // passes an empty span.
  auto list = build_attribute_list(ctx, std::span<const GrammarPair>(others).subspan(1));
  NV_RETURN_IF_ERROR(list);
  std::vector<HtmlAttr>& attrs = list.value().attrs;
  // `attrs` refers into `list`, so whatever this step changes there is what the foreign-part
  // collection below sees and what ends up in the tag.
  auto introduced =
      apply_tag_attribute_rules(name.content, token.start_index, token.end_index, attrs, ctx);
  NV_RETURN_IF_ERROR(introduced);
  auto foreign = collect_start_tag_foreign_parts(ctx, token.start_index, token.end_index, name,
                                                 attrs, self_closing);
  NV_RETURN_IF_ERROR(foreign);

  // Must run before the moves below, which empty `split.comments` and `attrs`. With one tag
  // comment c1 and attribute comments a1 and a2, the element lists c1, a1, a2, while
  // `tag.comments` gets c1 alone.
  if (self_closing && element_comments) {
    *element_comments = split.comments;
    for (const HtmlAttr& a : attrs)
      element_comments->insert(element_comments->end(), a.comments.begin(), a.comments.end());
  }
  tag.token = std::move(token);
  tag.name = std::move(name);
  tag.attrs = std::move(attrs);
  tag.is_self_closing = self_closing;
  tag.comments = std::move(split.comments);
  tag.foreign_parts = std::move(foreign).value();
  introduced_variables = std::move(introduced).value();
  slots = std::move(list.value().slots);
  return Unit{};
}

Result<StartTagParts, ParseError> build_start_tag(const ParserContext& ctx,
                                                  const GrammarPair& pair) {
  StartTagParts parts;
  if (auto ok = build_start_like_into(ctx, pair, false, parts.start_tag, parts.introduced_variables,
                                      parts.slots, nullptr);
      !ok)
    return pass_error(std::move(ok));
  return parts;
}

// Writes `end` only once every check has passed. The name is checked before surplus parts, so a
// tag wrong in both ways reports its name.
Result<Unit, ParseError> build_end_tag_into(const ParserContext& ctx, const GrammarPair& pair,
                                            HtmlEndTag& end) {
  Token token = ctx.pair_token(pair);
  SplitPairs split;
  if (auto ok = split_comments_into(ctx, pair.inner(), split); !ok) return pass_error(std::move(ok));
  const PairList& others = split.others;
  auto rule = [&] { return std::string(rule_name(pair.rule())); };
  if (others.empty()) return Err{ctx.error_at_pair(pair, rule() + " should contain tag name")};
  if (auto ok = expect_one_of_rules(others[0], kTagNameRules); !ok) return pass_error(std::move(ok));
  Token name = ctx.pair_token(others[0]);
  if (auto ok = check_reserved_name(ctx, others[0]); !ok) return pass_error(std::move(ok));
  // Comments were split off earlier, so they don't count here; the error points at the first part
  // after the name.
  if (others.size() > 1)
    return Err{ctx.error_at_pair(others[1], rule() + " must not contain any attributes")};
  end.token = std::move(token);
  end.name = std::move(name);
  end.comments = std::move(split.comments);
  return Unit{};
}

Result<HtmlEndTag, ParseError> build_end_tag(const ParserContext& ctx, const GrammarPair& pair) {
  HtmlEndTag end;
  if (auto ok = build_end_tag_into(ctx, pair, end); !ok) return pass_error(std::move(ok));
  return end;
}

Result<ParsedTag, ParseError> build_html_tag(const ParserContext& ctx, const GrammarPair& pair) {
  // Guards the front() call below, which needs at least one child.
  if (!pair.has_inner())
    return Err{ctx.error_at_pair(pair, "html_tag should contain a start, end, or self-closing tag")};
  GrammarPair inner = pair.inner().front();
  switch (inner.rule()) {
    case Rule::html_start_tag: {
      auto s = build_start_tag(ctx, inner);
      NV_RETURN_IF_ERROR(s);
      return ParsedTag(std::move(s).value());
    }
    case Rule::html_end_tag: {
      auto e = build_end_tag(ctx, inner);
      NV_RETURN_IF_ERROR(e);
      return ParsedTag(std::move(e).value());
    }
    case Rule::html_self_closing_tag: {
      SelfClosingElement el;
      // (used_variables: set when the node joins its level.)
      if (auto ok = build_start_like_into(ctx, inner, true, el.start_tag, el.introduced_variables,
                                          el.slots, &el.comments);
          !ok)
        return pass_error(std::move(ok));
      // A self-closing element has no body that could hold fills.
      el.contains_fills = false;
      return ParsedTag(std::move(el));
    }
    default:
      return Err{ctx.error_at_pair(
          inner, "Unexpected HTML tag rule: " + std::string(rule_name(inner.rule())))};
  }
}

}  // namespace nv::tpl

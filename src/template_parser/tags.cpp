// Start, end and self-closing tags.
#include "template_parser/parser_internal.h"

namespace nv::tpl {
namespace {

constexpr Rule kTagNameRules[] = {Rule::html_tag_name,         Rule::html_raw_tag_name,
                                  Rule::html_script_tag_name,  Rule::html_style_tag_name,
                                  Rule::html_textarea_tag_name, Rule::html_title_tag_name};

Result<Unit, ParseError> check_reserved_name(const ParserContext& ctx, const GrammarPair& name) {
  if (name.rule() == Rule::html_tag_name && name.text() == "n-raw") {
    return Err{ctx.error_at_pair(name, "Tag name '" + std::string(name.text()) +
                                           "' is reserved and cannot be used as a regular HTML "
                                           "tag. Use the special syntax instead.")};
  }
  return Unit{};
}

struct BuiltStart {
  StartTagParts parts;
  std::vector<Comment> element_comments;  // self-closing: own comments, then the attributes'
};

Result<BuiltStart, ParseError> build_start_like(const ParserContext& ctx, const GrammarPair& pair,
                                                bool self_closing) {
  Token token = ctx.pair_token(pair);
  SplitPairs split;
  if (auto ok = split_comments_into(ctx, pair.inner(), split); !ok) return Err{std::move(ok.error())};
  const PairList& others = split.others;
  if (others.empty()) {
    return Err{ctx.error_at_pair(pair, self_closing
                                           ? "html_self_closing_tag should contain html_tag_name"
                                           : "html_start_tag should contain html_tag_name")};
  }
  const GrammarPair& name_pair = others.front();
  auto expected = self_closing ? expect_rule(name_pair, Rule::html_tag_name)
                               : expect_one_of_rules(name_pair, kTagNameRules);
  if (!expected) return Err{std::move(expected.error())};
  Token name = ctx.pair_token(name_pair);
  if (auto ok = check_reserved_name(ctx, name_pair); !ok) return Err{std::move(ok.error())};

  auto list = build_attribute_list(ctx, std::span<const GrammarPair>(others).subspan(1));
  if (!list) return Err{std::move(list.error())};
  std::vector<HtmlAttr>& attrs = list.value().attrs;
  auto introduced =
      apply_tag_attribute_rules(name.content, token.start_index, token.end_index, attrs, ctx);
  if (!introduced) return Err{std::move(introduced.error())};
  auto foreign = collect_start_tag_foreign_parts(ctx, token.start_index, token.end_index, name,
                                                 attrs, self_closing);
  if (!foreign) return Err{std::move(foreign.error())};

  BuiltStart out;
  if (self_closing) {
    out.element_comments = split.comments;
    for (const HtmlAttr& a : attrs)
      out.element_comments.insert(out.element_comments.end(), a.comments.begin(), a.comments.end());
  }
  HtmlStartTag& tag = out.parts.start_tag;
  tag.token = std::move(token);
  tag.name = std::move(name);
  tag.attrs = std::move(attrs);
  tag.is_self_closing = self_closing;
  tag.comments = std::move(split.comments);
  tag.foreign_parts = std::move(foreign).value();
  out.parts.introduced_variables = std::move(introduced).value();
  out.parts.slots = std::move(list.value().slots);
  return out;
}

}  // namespace

Result<StartTagParts, ParseError> build_start_tag(const ParserContext& ctx,
                                                  const GrammarPair& pair) {
  auto built = build_start_like(ctx, pair, false);
  if (!built) return Err{std::move(built.error())};
  return std::move(built.value().parts);
}

Result<HtmlEndTag, ParseError> build_end_tag(const ParserContext& ctx, const GrammarPair& pair) {
  Token token = ctx.pair_token(pair);
  SplitPairs split;
  if (auto ok = split_comments_into(ctx, pair.inner(), split); !ok) return Err{std::move(ok.error())};
  const PairList& others = split.others;
  auto rule = [&] { return std::string(rule_name(pair.rule())); };
  if (others.empty()) return Err{ctx.error_at_pair(pair, rule() + " should contain tag name")};
  if (auto ok = expect_one_of_rules(others[0], kTagNameRules); !ok) return Err{std::move(ok.error())};
  Token name = ctx.pair_token(others[0]);
  if (auto ok = check_reserved_name(ctx, others[0]); !ok) return Err{std::move(ok.error())};
  if (others.size() > 1)
    return Err{ctx.error_at_pair(others[1], rule() + " must not contain any attributes")};
  HtmlEndTag end;
  end.token = std::move(token);
  end.name = std::move(name);
  end.comments = std::move(split.comments);
  return end;
}

Result<ParsedTag, ParseError> build_html_tag(const ParserContext& ctx, const GrammarPair& pair) {
  if (!pair.has_inner())
    return Err{ctx.error_at_pair(pair, "html_tag should contain a start, end, or self-closing tag")};
  GrammarPair inner = pair.inner().front();
  switch (inner.rule()) {
    case Rule::html_start_tag: {
      auto s = build_start_tag(ctx, inner);
      if (!s) return Err{std::move(s.error())};
      return ParsedTag(std::move(s).value());
    }
    case Rule::html_end_tag: {
      auto e = build_end_tag(ctx, inner);
      if (!e) return Err{std::move(e.error())};
      return ParsedTag(std::move(e).value());
    }
    case Rule::html_self_closing_tag: {
      auto built = build_start_like(ctx, inner, true);
      if (!built) return Err{std::move(built.error())};
      StartTagParts& parts = built.value().parts;
      SelfClosingElement el;
      // (used_variables: set when the node joins its level.)
      el.start_tag = std::move(parts.start_tag);
      el.introduced_variables = std::move(parts.introduced_variables);
      el.comments = std::move(built.value().element_comments);
      el.contains_fills = false;
      el.slots = std::move(parts.slots);
      return ParsedTag(std::move(el));
    }
    default:
      return Err{ctx.error_at_pair(
          inner, "Unexpected HTML tag rule: " + std::string(rule_name(inner.rule())))};
  }
}

}  // namespace nv::tpl

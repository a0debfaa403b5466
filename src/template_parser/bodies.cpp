// Elements whose bodies follow rules of their own: raw blocks (`n-raw`), whose
// content stays text, and the text containers (script, style, textarea,
// title), whose content is text, template expressions and template comments.
#include "template_parser/parser_internal.h"

namespace nv::tpl {
namespace {

// Ties a container's rule to the rules its children must carry, in the order start, content, end;
// `text` marks the literal runs inside the content. build_text_container picks one row by `kind`
// and then needs no branch per element.
struct ContainerRules {
  Rule kind, start, content, end, text;
};

// A container whose rule has no row here ends in the "Unexpected HTML text-container rule" error,
// so a new container in the grammar also needs a row.
constexpr ContainerRules kContainers[] = {
    {Rule::html_script, Rule::html_script_start_tag, Rule::html_script_content,
     Rule::html_script_end_tag, Rule::html_script_text},
    {Rule::html_style, Rule::html_style_start_tag, Rule::html_style_content,
     Rule::html_style_end_tag, Rule::html_style_text},
    {Rule::html_textarea, Rule::html_textarea_start_tag, Rule::html_textarea_content,
     Rule::html_textarea_end_tag, Rule::html_textarea_text},
    {Rule::html_title, Rule::html_title_start_tag, Rule::html_title_content,
     Rule::html_title_end_tag, Rule::html_title_text},
};

constexpr const char* kExpressionInForeign =
    "FOREIGN_SPAN_UNSUPPORTED_POSITION: foreign source must own the complete template expression";

}  // namespace

Result<TemplateElement, ParseError> build_raw_element(const ParserContext& ctx,
                                                      const GrammarPair& pair) {
  // The children are taken strictly in order: start tag, content, end tag. The iterator is
  // compared with the end before each read, so a pair with too few children gives an error and not
  // a read past the range.
  PairRange inner = pair.inner();
  auto it = inner.begin();
  if (it == inner.end()) return Err{ctx.error_at_pair(pair, "html_raw should contain html_raw_start_tag")};
  GrammarPair start_pair = *it++;
  if (auto ok = expect_rule(start_pair, Rule::html_raw_start_tag); !ok) return pass_error(std::move(ok));
  auto start = build_start_tag(ctx, start_pair);
  NV_RETURN_IF_ERROR(start);

  if (it == inner.end()) return Err{ctx.error_at_pair(pair, "html_raw should contain html_raw_content")};
  GrammarPair content = *it++;
  if (auto ok = expect_rule(content, Rule::html_raw_content); !ok) return pass_error(std::move(ok));
  // The whole content is passed on as one token and split only at foreign parts. Template syntax
  // inside it therefore never reaches build_template_expression.
  Template body;
  if (auto ok = split_text_at_foreign_parts(ctx, body.elements, ctx.pair_token(content)); !ok)
    return pass_error(std::move(ok));

  if (it == inner.end()) return Err{ctx.error_at_pair(pair, "html_raw should contain html_raw_end_tag")};
  GrammarPair end_pair = *it;
  if (auto ok = expect_rule(end_pair, Rule::html_raw_end_tag); !ok) return pass_error(std::move(ok));
  auto end = build_end_tag(ctx, end_pair);
  NV_RETURN_IF_ERROR(end);

  // The introduced variables and slots of the start tag are dropped: nothing
  // inside a raw block reads them.
  NodeWithBody node = assemble_node_with_body(std::move(start.value().start_tag),
                                              std::move(end).value(), std::move(body), {});
  // (The body holds text alone: the node's comments are its tags'.)
  place_node_comments(ctx, node, ctx.lists().comments->items.size());
  // The checks read node.start_tag because the tag has been moved out of `start` by now. The first
  // failing check decides which error is reported.
  if (auto ok = check_client_props_directives(node.start_tag, ctx); !ok) return pass_error(std::move(ok));
  if (auto ok = check_tag_rule_attributes(node.start_tag, ctx); !ok) return pass_error(std::move(ok));
  if (auto ok = check_meta_attribute_placement(node.start_tag, ctx); !ok) return pass_error(std::move(ok));
  return TemplateElement(Node(std::move(node)));
}

// Returns the node together with the slots of its start tag and the marks of its lists. Unlike
// build_raw_element it runs no tag checks, so those are left to the caller.
Result<TextContainerParts, ParseError> build_text_container(const ParserContext& ctx,
                                                            const GrammarPair& pair,
                                                            uint32_t level) {
  if (!pair.has_inner())
    return Err{ctx.error_at_pair(pair, "html_text_container should contain one tag-specific rule")};
  GrammarPair kind = pair.inner().front();
  const ContainerRules* rules = nullptr;
  for (const ContainerRules& c : kContainers)
    if (c.kind == kind.rule()) rules = &c;
  if (!rules) {
    return Err{ctx.error_at_pair(
        kind, "Unexpected HTML text-container rule: " + std::string(rule_name(kind.rule())))};
  }
  if (auto ok = expect_rule(kind, rules->kind); !ok) return pass_error(std::move(ok));

  PairRange inner = kind.inner();
  auto it = inner.begin();
  if (it == inner.end()) return Err{ctx.error_at_pair(kind, "HTML text container should contain a start tag")};
  GrammarPair start_pair = *it++;
  if (auto ok = expect_rule(start_pair, rules->start); !ok) return pass_error(std::move(ok));
  auto start = build_start_tag(ctx, start_pair);
  NV_RETURN_IF_ERROR(start);

  if (it == inner.end()) return Err{ctx.error_at_pair(kind, "HTML text container should contain a body")};
  GrammarPair content = *it++;
  if (auto ok = expect_rule(content, rules->content); !ok) return pass_error(std::move(ok));
  Template body;
  // The marks are taken before the loop appends anything, so the comments and uses of the body lie
  // after them. close_lists and place_node_comments work from the same marks, and the caller gets
  // them too.
  ListMarks marks = open_lists(ctx, level + 2);
  for (GrammarPair item : content.inner()) {
    // Compared with the container's own text rule, so a text item that belongs to another
    // container falls through to the error at the end of the chain.
    if (item.rule() == rules->text) {
      if (auto ok = split_text_at_foreign_parts(ctx, body.elements, ctx.pair_token(item)); !ok)
        return pass_error(std::move(ok));
    } else if (item.rule() == Rule::template_expression) {
      // Pair positions count from the start of the parsed source, while foreign spans include
      // ctx.source_offset. With an offset of 100, an item at 5 to 12 is tested as 105 to 112; the
      // addition saturates so that large offsets do not wrap.
      if (intersects_foreign_span(ctx.foreign_spans(), saturating_add(item.start(), ctx.source_offset),
                                  saturating_add(item.end(), ctx.source_offset)))
        return Err{ctx.error_at_pair(item, kExpressionInForeign)};
      auto e = build_template_expression(ctx, item);
      NV_RETURN_IF_ERROR(e);
      Expr& x = e.value();
      // Comments and used variables are handed over first, because the move into the body below
      // leaves `x` without its contents.
      append_comments(ctx, x.comments);
      append_uses(ctx, marks, x.used_variables);
      body.elements.emplace_back(std::move(x));
    } else if (item.rule() == Rule::template_comment) {
      // A template comment goes to the comment list alone and leaves no element in the body.
      append_comment(ctx, build_template_comment(ctx, item));
    } else {
      return Err{ctx.error_at_pair(
          item, "Unexpected HTML text-container body rule: " + std::string(rule_name(item.rule())))};
    }
  }

  if (it == inner.end()) return Err{ctx.error_at_pair(kind, "HTML text container should contain an end tag")};
  GrammarPair end_pair = *it;
  if (auto ok = expect_rule(end_pair, rules->end); !ok) return pass_error(std::move(ok));
  auto end = build_end_tag(ctx, end_pair);
  NV_RETURN_IF_ERROR(end);

  StartTagParts& parts = start.value();
  // Must come before the node is assembled: it needs `body`, which the next statement moves away.
  close_lists(ctx, marks, body);
  NodeWithBody node = assemble_node_with_body(std::move(parts.start_tag), std::move(end).value(),
                                              std::move(body), std::move(parts.introduced_variables));
  place_node_comments(ctx, node, marks.comments_lo);
  return TextContainerParts{Node(std::move(node)), std::move(parts.slots), marks};
}

}  // namespace nv::tpl

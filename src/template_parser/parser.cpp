// The parse entries, the projection of foreign spans, and the driver that
// walks the grammar's flat element list and rebuilds the nesting with a stack
// of open elements.
#include "template_parser/parser.h"

#include <algorithm>
#include <set>
#include <utility>

#include "template_parser/names.h"
#include "template_parser/parser_internal.h"

namespace nv::tpl {
namespace {

constexpr const char* kExpressionInForeign =
    "FOREIGN_SPAN_UNSUPPORTED_POSITION: foreign source must own the complete template expression";

// Both numbers are printed as given, so a half-open range keeps its exclusive end: bytes 3 to 8
// read as "3..9".
std::string range_text(uint64_t a, uint64_t b) { return std::to_string(a) + ".." + std::to_string(b); }

// The grammar's failure, in root coordinates.
ParseError grammar_failure(const GrammarError& e, const ParserContext& ctx) {
  // The grammar counts positions from the start of the text it was given, so the offset has to be
  // added: position 4 in a text that starts at root byte 10 is reported at 14. The saturating sum
  // keeps a huge offset from wrapping round to a small, plausible position.
  std::string message = "Failed to parse template: " + describe_grammar_error(e);
  const uint64_t pos = saturating_add(e.position, ctx.source_offset);
  // syntax_at would clamp a bad position and point at the wrong place, so a position outside the
  // root or inside a character gives an error without one.
  if (pos <= ctx.root().size() && is_char_boundary(ctx.root(), pos))
    return ParseError::syntax_at(ctx.root(), pos, MessageCause{std::move(message)});
  return ParseError::value(std::move(message));
}

// A node's comments that are its tag's alone, placed in the build's store.
CommentList own_comments(const ParserContext& ctx, const std::vector<Comment>& comments) {
  // The start index must be read before the append. With 5 comments in the store and 2 added, the
  // list covers entries 5 up to but not including 7.
  const BuildLists& l = ctx.lists();
  const size_t lo = l.comments->items.size();
  append_comments(ctx, comments);
  return CommentList(l.comments, lo, lo + comments.size(), 0, comments.size());
}

// The driver's levels: the root, or the body of the innermost open element.
Level& current_level(std::vector<Frame>& frames, Level& root) {
  // The reference points into the frame vector, so a push or a pop can leave it dangling. Fetch
  // the level again after either one.
  return frames.empty() ? root : frames.back().body;
}

// A tag of the driver's element list.  Each tag is built where its node
// keeps it: a start tag in the frame it opens, an end tag or a self-closing
// tag in the heap box of its node.
Result<Unit, ParseError> handle_tag(const GrammarPair& pair, std::vector<Frame>& frames, Level& root,
                                    const ParserContext& ctx, uint32_t children) {
  if (!pair.has_inner())
    return Err{ctx.error_at_pair(pair, "html_tag should contain a start, end, or self-closing tag")};
  const GrammarPair inner = pair.inner().front();
  switch (inner.rule()) {
    case Rule::html_start_tag: {
      // (On failure the parse ends, so the frame pushed here does not matter.)
      Frame& f = frames.emplace_back();
      // This reference and the ones taken from it hold until the frame vector changes; what is
      // needed after a pop must be moved out first.
      StartTagParts& parts = f.parts;
      if (auto ok = build_start_like_into(ctx, inner, false, parts.start_tag,
                                          parts.introduced_variables, parts.slots, nullptr);
          !ok)
        return ok;
      HtmlStartTag& st = parts.start_tag;
      // A void element such as br has no body and no end tag, so its tag parts move into a
      // self-closing node and the frame just pushed is taken off again. It returns before the
      // depth check, so it may stand inside the deepest allowed element.
      if (is_void_element_name(st.name.content)) {
        Indirect<Node> box(std::in_place, std::in_place_index<1>);
        NodeSelfClosing& node = std::get<NodeSelfClosing>(box->v);
        // (used_variables: set when the node joins its level.)
        node.introduced_variables = std::move(parts.introduced_variables);
        // This reads the tag's comments, so it has to come before the tag is moved into the node.
        node.comments = own_comments(ctx, st.comments);
        node.contains_fills = false;
        node.start_tag = std::move(st);
        // The slots live in the frame, which pop_back destroys, so they are moved to a local
        // first. The pop must precede build_tag_node, or the node's own frame would still be the
        // innermost open element when it joins a level.
        std::vector<StaticNamedSlot> slots = std::move(parts.slots);
        frames.pop_back();
        return build_tag_node(std::move(box), std::move(slots), frames, root, ctx);
      }
      // (The frames below this one are the open elements.)
      if (frames.size() > kMaxElementNesting)
        return Err{ctx.error_at_token(st.token, kElementNestingMessage)};
      // The start tag's slots come before the body's in the template's list.
      place_node_slots(ctx, st, std::move(parts.slots));
      // A vector that was moved from has unspecified contents; clearing it leaves the frame with a
      // list known to be empty.
      parts.slots.clear();
      // The new frame is already on the stack, so the enclosing body is the one before last, or
      // the root when this is the outermost element.
      const uint32_t outer = frames.size() > 1 ? frames[frames.size() - 2].body.marks.level : root.marks.level;
      // Each body is numbered two above the level around it: inside a level L, a child's body gets
      // L + 2 and a grandchild's L + 4. Raw blocks use the same step.
      f.body.marks = open_lists(ctx, outer + 2);
      // The count is an estimate from count_children and only saves reallocations; the list may
      // still grow past it.
      f.body.tpl.elements.reserve(children);
      return Unit{};
    }
    case Rule::html_self_closing_tag: {
      // Index 1 selects the self-closing alternative of the node in place, so the std::get on the
      // next line cannot fail.
      Indirect<Node> box(std::in_place, std::in_place_index<1>);
      NodeSelfClosing& node = std::get<NodeSelfClosing>(box->v);
      std::vector<StaticNamedSlot> slots;
      std::vector<Comment> comments;
      // (used_variables: set when the node joins its level.)
      if (auto ok = build_start_like_into(ctx, inner, true, node.start_tag, node.introduced_variables,
                                          slots, &comments);
          !ok)
        return ok;
      // Here the builder hands the comments back through a separate list, while the void start tag
      // above passes null for it and reads them from the tag.
      node.comments = own_comments(ctx, comments);
      node.contains_fills = false;
      // No frame was pushed for this tag, so the stack still describes the level that the node
      // belongs to.
      return build_tag_node(std::move(box), std::move(slots), frames, root, ctx);
    }
    case Rule::html_end_tag: {
      Indirect<Node> box;  // a node with a body, empty
      NodeWithBody& node = std::get<NodeWithBody>(box->v);
      // The end tag is built before it is matched against the stack, because both errors below
      // need its name and its token for their position.
      if (auto ok = build_end_tag_into(ctx, inner, node.end_tag); !ok) return ok;
      const HtmlEndTag& end = node.end_tag;
      // An end tag with nothing open is refused here, which also protects the call to back()
      // below.
      if (frames.empty()) {
        return Err{ctx.error_at_token(end.token, "Unexpected closing tag '</" + end.name.content +
                                                     ">': no matching opening tag")};
      }
      Frame& frame = frames.back();
      const TokenText& open = frame.parts.start_tag.name.content;
      // Names match in any ASCII case, so <DIV> may be closed by </div>, and the message quotes
      // both as written. Just the innermost element is compared: in <a><b></a> the last tag fails
      // because </b> is expected, with no search for an outer match.
      if (!ascii_iequals(open, end.name.content)) {
        return Err{ctx.error_at_token(end.token, "Mismatched tags: expected closing tag '</" + open +
                                                     ">', found '</" + end.name.content + ">'")};
      }
      // The flag and the marks are copied out because build_tag_node needs them after the frame is
      // popped.
      const bool body_has_bindings = frame.body.has_bindings;
      const ListMarks body = frame.body.marks;
      // The lists are closed while the template is still in the frame; the next statement moves it
      // into the node. The start tag moves too, so the name reference taken above must not be used
      // from there on.
      close_lists(ctx, body, frame.body.tpl);
      assemble_node_with_body_into(node, std::move(frame.parts.start_tag), std::move(frame.body.tpl),
                                   std::move(frame.parts.introduced_variables));
      place_node_comments(ctx, node, body.comments_lo);
      frames.pop_back();
      // The slot list is empty because the start tag's slots were placed when the element was
      // opened. The frame is already gone, so the node joins the level around it.
      return build_tag_node(std::move(box), {}, frames, root, ctx, body_has_bindings, &body, true);
    }
    default:
      return Err{ctx.error_at_pair(
          inner, "Unexpected HTML tag rule: " + std::string(rule_name(inner.rule())))};
  }
}

Result<Unit, ParseError> handle_element(const GrammarPair& element, std::vector<Frame>& frames,
                                        Level& root, const ParserContext& ctx, uint32_t children) {
  if (!element.has_inner())
    return Err{ctx.error_at_pair(element, "template_element should always have an inner rule")};
  const GrammarPair inner = element.inner().front();
  // Cases that pass the frames on to another function leave this reference alone afterwards, since
  // the stack may have changed by then.
  Level& level = current_level(frames, root);
  switch (inner.rule()) {
    case Rule::text:
    case Rule::html_directive:
    case Rule::html_processing_instruction:
      return split_text_at_foreign_parts(ctx, level.tpl.elements, ctx.pair_token(inner));
    case Rule::html_comment: {
      auto c = build_html_comment(ctx, inner);
      NV_RETURN_IF_ERROR(c);
      // A comment goes to two places: its source text becomes part of the element list, split like
      // plain text, and its record joins the comment store. The token is moved out here, while the
      // record is a separate member and is still intact for the append.
      if (auto ok = split_text_at_foreign_parts(ctx, level.tpl.elements, std::move(c.value().token)); !ok)
        return ok;
      append_comment(ctx, c.value().comment);
      return Unit{};
    }
    case Rule::template_expression: {
      // Pair offsets count from the start of the parsed text and spans from the start of the root,
      // so both ends are shifted first: an expression at 5..12 in a text at offset 100 is tested
      // as 105..112. The test runs before the expression is built, so an overlap is reported ahead
      // of any error in the expression itself.
      if (intersects_foreign_span(ctx.foreign_spans(), saturating_add(inner.start(), ctx.source_offset),
                                  saturating_add(inner.end(), ctx.source_offset)))
        return Err{ctx.error_at_pair(inner, kExpressionInForeign)};
      auto e = build_template_expression(ctx, inner);
      NV_RETURN_IF_ERROR(e);
      Expr& x = e.value();
      // Comments and variable uses are read from the expression, so both appends must come before
      // it is moved into the element list.
      append_comments(ctx, x.comments);
      append_uses(ctx, level.marks, x.used_variables);
      level.tpl.elements.emplace_back(std::move(x));
      return Unit{};
    }
    case Rule::html_raw: {
      auto raw = build_raw_element(ctx, inner);
      NV_RETURN_IF_ERROR(raw);
      // The comments of the raw block's tags join the level like those of
      // any other node (placed by the builder); its content stays text.
      note_bindings(*raw.value().node(), false, level, ctx);
      const ListMarks body = open_lists(ctx, level.marks.level + 2);
      // The uses are placed while the node can still be reached through the result; the next line
      // moves it into the level.
      place_node_uses(ctx, *raw.value().node(), &body, level.marks);
      level.tpl.elements.push_back(std::move(raw).value());
      return Unit{};
    }
    case Rule::html_text_container: {
      auto parts = build_text_container(ctx, inner, level.marks.level);
      NV_RETURN_IF_ERROR(parts);
      // The body marks are passed by address from the local result, which stays alive until this
      // call returns.
      return build_tag_node(std::move(parts.value().node), std::move(parts.value().slots), frames,
                            root, ctx, false, &parts.value().body);
    }
    case Rule::html_tag:
      return handle_tag(inner, frames, root, ctx, children);
    default:
      return Err{ctx.error_at_pair(
          inner, "Unexpected template element rule: " + std::string(rule_name(inner.rule())))};
  }
}

// How many elements each level of the driver will hold, from the flat list
// of element pairs alone: `counts[i]` for the pair at `i` that opens an
// element (and the root's count at the end).  Start tags of void elements
// and tags that the driver will refuse count as the grammar sees them; the
// numbers only size the element lists, so an estimate off by some is
// harmless, and the common case needs no list to grow.
std::vector<uint32_t> count_children(std::span<const GrammarPair> pairs) {
  // The extra last entry belongs to the root. For <a>x<br></a>y the pairs 0 to 4 give 2 at index 0
  // (the text and br) and 2 in the last entry (the element a and the text y).
  std::vector<uint32_t> counts(pairs.size() + 1, 0);
  std::vector<size_t> open;  // indexes of the pairs that opened the open elements
  auto bump = [&] { ++counts[open.empty() ? pairs.size() : open.back()]; };
  for (size_t i = 0; i < pairs.size(); ++i) {
    const GrammarPair& p = pairs[i];
    // The end-of-input pair is skipped here, so it adds nothing to the root's count.
    if (p.rule() != Rule::template_element || !p.has_inner()) continue;
    const GrammarPair inner = p.inner().front();
    if (inner.rule() != Rule::html_tag || !inner.has_inner()) {
      bump();
      continue;
    }
    const GrammarPair tag = inner.inner().front();
    if (tag.rule() == Rule::html_start_tag) {
      std::optional<GrammarPair> name = find_tag_name_pair(tag.inner());
      // A start tag whose name pair is not found is treated as opening an element.
      if (name && is_void_element(*name)) {
        bump();
      } else if (open.size() < kMaxElementNesting) {
        open.push_back(i);
      }
    } else if (tag.rule() == Rule::html_end_tag) {
      // An element is counted when it closes, after the pop, so that it goes to its parent and not
      // to itself. A stray end tag changes nothing here and is reported by the driver.
      if (!open.empty()) {
        open.pop_back();
        bump();
      }
    } else {
      bump();
    }
  }
  return counts;
}

// A fresh state over `root`: language, rules, spans and their claims.
struct EntryState {
  EntryState(std::string_view root, const ExpressionLanguage& language, const UserTagRules* rules)
      : state(root, language, rules ? *rules : empty_rules) {}
  // Declared before the state, because members are built in this order and the state's constructor
  // may be given these empty rules.
  UserTagRules empty_rules;
  ParseState state;
};

}  // namespace

Result<Template, ParseError> parse_template_elements(std::string_view text,
                                                     const ParserContext& ctx) {
  // An empty text succeeds with an empty template and does not reach the grammar or the "Template
  // is empty" error.
  if (text.empty()) return Template{};
  // The pairs refer to the grammar input, which lives until the end of this
  // call: the text itself, or its masked copy when it holds foreign spans.
  std::string masked_copy;
  std::string_view input = text;
  // The copy is made just when a span touches this text. Pair offsets from the masked copy are
  // used as offsets of the original, so masking has to keep the byte length.
  if (intersects_foreign_span(ctx.foreign_spans(), ctx.source_offset,
                              saturating_add(ctx.source_offset, text.size()))) {
    auto masked = mask_foreign_spans(ctx.foreign_spans(), ctx.source_offset, text);
    NV_RETURN_IF_ERROR(masked);
    masked_copy = std::move(masked).value();
    // The view refers to the string declared outside this block, which keeps it valid for the
    // grammar run and the tree building below.
    input = masked_copy;
  }
  GrammarOptions grammar;
  grammar.expression_inner_pairs = false;  // expressions are read from their text
  auto run = parse_grammar_rule(Rule::template_, input, grammar);
  if (!run) return Err{grammar_failure(run.error(), ctx)};
  return build_template_from_pairs(run.value(), ctx);
}

Result<Template, ParseError> build_template_from_pairs(const GrammarParse& parse,
                                                       const ParserContext& ctx) {
  if (parse.pairs().empty())
    return Err{ctx.error_at(0, ctx.root().size(), "Template is empty")};
  const GrammarPair top = parse.pairs().front();
  if (auto ok = expect_rule(top, Rule::template_); !ok) return pass_error(std::move(ok));

  // This build's stores, in place of the enclosing build's (an attribute's
  // template is built in the middle of its tag) until it returns.
  BuildLists lists(ctx.state->text_owner);
  // The destructor puts the outer lists back on each return path, errors included. The guard is
  // declared after the new lists and so is destroyed before them, which means the state is not
  // left pointing at dead storage.
  struct Swap {
    ParseState* state;
    BuildLists* outer;
    ~Swap() { state->lists = outer; }
  } swap{ctx.state, ctx.state->lists};
  ctx.state->lists = &lists;

  SplitPairs split;
  if (auto ok = split_comments_into(ctx, top.inner(), split); !ok) return pass_error(std::move(ok));
  const PairList& pairs = split.others;
  // Computed from the same pair list that the loop below walks, so index i means the same pair in
  // both.
  const std::vector<uint32_t> children = count_children(pairs);
  Level root;
  append_comments(ctx, split.comments);
  root.tpl.elements.reserve(children.back());
  std::vector<Frame> frames;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const GrammarPair& p = pairs[i];
    if (p.rule() == Rule::EOI) continue;
    if (auto ok = expect_rule(p, Rule::template_element); !ok) return pass_error(std::move(ok));
    // The nesting comes from this call alone: a start tag adds a frame, an end tag folds the top
    // frame into its parent, and other elements join the current level.
    if (auto ok = handle_element(p, frames, root, ctx, children[i]); !ok)
      return pass_error(std::move(ok));
  }
  // Frames left over are elements without an end tag. The innermost is reported, so <a><b>
  // complains about b.
  if (!frames.empty()) {
    const HtmlStartTag& open = frames.back().parts.start_tag;
    return Err{ctx.error_at_token(open.token, "Unclosed tag <" + open.name.content +
                                                  ">: expected </" + open.name.content +
                                                  "> before end of template")};
  }
  // Every node was finished as it joined its level; the root remains.
  close_lists(ctx, root.marks, root.tpl);
  // This runs on the finished tree of this build, so a nested template gets its own check as well
  // as the outer one.
  if (auto ok = check_variable_shadowing(root.tpl, ctx); !ok) return pass_error(std::move(ok));
  return std::move(root.tpl);
}

Result<Template, ParseError> parse_nested_template(const Token& value, const ParserContext& ctx) {
  // The nested text is parsed with the token's start as its offset and so reports root positions:
  // an error at byte 3 of a value that starts at 40 lies at 43.
  return parse_template_elements(value.content, ctx.at_offset(value.start_index));
}

Result<Template, ParseError> parse_template_source(std::string_view source,
                                                   const ExpressionLanguage& language,
                                                   const UserTagRules* user_rules) {
  EntryState entry(source, language, user_rules);
  auto result = parse_template_elements(source, ParserContext{&entry.state, 0});
  // The entry state is destroyed on return, so the text owner is handed to the template. That is
  // done last, once the parse no longer needs it.
  if (result) result.value().text_owner = std::move(entry.state.text_owner);
  return result;
}

Result<ProjectedSource, ParseError> project_foreign_spans(const ParseOptions& options,
                                                          std::string_view source) {
  const uint64_t offset = options.source_offset;
  const uint64_t n = source.size();
  const std::string_view root = options.root_source ? std::string_view(*options.root_source) : source;
  // The test subtracts instead of adding, so it cannot overflow itself. For 10 bytes, the largest
  // offset that passes is UINT64_MAX - 10, which puts the end exactly at UINT64_MAX.
  if (offset > UINT64_MAX - n) {
    return Err{ParseError::value(std::string("Projected template source range overflows ") +
                                 kOffsetTypeName)};
  }
  const uint64_t end = offset + n;
  // The range has to be checked before substr below, which throws for a start beyond the end of
  // the root.
  if (!is_char_boundary(root, offset) || !is_char_boundary(root, end)) {
    return Err{ParseError::value("Projected template range " + range_text(offset, end) +
                                 " is invalid for " + std::to_string(root.size()) +
                                 " root-source bytes")};
  }
  // substr shortens a range that runs past the root, and the comparison then fails on length.
  // Without a root source the root is the source itself, so no offset but 0 gets through.
  if (root.substr(offset, n) != source) {
    return Err{ParseError::value("Projected template input does not match root_source bytes " +
                                 range_text(offset, end))};
  }
  ProjectedSource out;
  out.foreign_spans = options.foreign_spans;
  // Sorting comes before the checks, so the span reported first does not depend on the caller's
  // order, and overlaps can be found between neighbours. The caller's own list is left as it was.
  std::stable_sort(out.foreign_spans.begin(), out.foreign_spans.end(),
                   [](const ForeignSpan& a, const ForeignSpan& b) {
                     if (a.start_byte != b.start_byte) return a.start_byte < b.start_byte;
                     if (a.end_byte != b.end_byte) return a.end_byte < b.end_byte;
                     if (a.provider != b.provider) return a.provider < b.provider;
                     return a.ordinal < b.ordinal;
                   });
  // The keys are views of the provider strings in the sorted list, so that list must not be
  // changed while the set is in use.
  std::set<std::pair<std::string_view, uint64_t>> claims;
  for (const ForeignSpan& s : out.foreign_spans) {
    const std::string p = quoted_provider(s.provider);
    if (s.provider.empty())
      return Err{ParseError::value("Foreign span provider must be a non-empty string")};
    // Empty spans are refused along with reversed ones: 5..5 fails as 9..5 does.
    if (s.start_byte >= s.end_byte) {
      return Err{ParseError::value("Foreign span for provider " + p +
                                   " must satisfy start_byte < end_byte, got " +
                                   range_text(s.start_byte, s.end_byte))};
    }
    if (s.end_byte > root.size()) {
      return Err{ParseError::value("Foreign span for provider " + p + " is out of bounds for " +
                                   std::to_string(root.size()) + " source bytes: " +
                                   range_text(s.start_byte, s.end_byte))};
    }
    if (!is_char_boundary(root, s.start_byte) || !is_char_boundary(root, s.end_byte)) {
      return Err{ParseError::value("Foreign span for provider " + p +
                                   " must begin and end on UTF-8 boundaries: " +
                                   range_text(s.start_byte, s.end_byte))};
    }
    if (s.start_byte < offset || s.end_byte > end) {
      return Err{ParseError::value("Foreign span for provider " + p +
                                   " falls outside projected template bytes " +
                                   range_text(offset, end) + ": " +
                                   range_text(s.start_byte, s.end_byte))};
    }
    // The provider and the ordinal form the key together, so two providers may use the same
    // ordinal, but one provider may not repeat it.
    if (!claims.emplace(s.provider, s.ordinal).second) {
      return Err{ParseError::value("Foreign span claim ID is duplicated for provider " + p +
                                   ", ordinal " + std::to_string(s.ordinal))};
    }
  }
  // Writing i + 1 on the left keeps an empty list from wrapping size() - 1 round to a huge number.
  for (size_t i = 0; i + 1 < out.foreign_spans.size(); ++i) {
    const ForeignSpan& a = out.foreign_spans[i];
    const ForeignSpan& b = out.foreign_spans[i + 1];
    // Comparing neighbours is enough because the spans are sorted and none is empty. Touching
    // spans pass: 3..7 with 7..9 is accepted, 3..7 with 6..9 is not.
    if (b.start_byte < a.end_byte) {
      return Err{ParseError::value("Foreign spans overlap: provider " + quoted_provider(a.provider) +
                                   " owns " + range_text(a.start_byte, a.end_byte) +
                                   ", provider " + quoted_provider(b.provider) + " owns " +
                                   range_text(b.start_byte, b.end_byte))};
    }
  }
  // The root is copied, so the result does not depend on how long the options or the source live.
  out.root_source = std::string(root);
  return out;
}

Result<Template, ParseError> parse_template_with_options(std::string_view source,
                                                         std::optional<TemplateLanguage> language,
                                                         const UserTagRules* user_rules,
                                                         const ParseOptions& options,
                                                         const safe_eval::HostLimits& limits) {
  const LanguageHandle provider =
      language_provider(language.value_or(TemplateLanguage::Python), nullptr, limits);
  if (options.foreign_spans.empty() && options.source_offset == 0 && !options.root_source)
    return parse_template_source(source, *provider, user_rules);
  auto projected = project_foreign_spans(options, source);
  NV_RETURN_IF_ERROR(projected);
  const ProjectedSource& proj = projected.value();
  // The state is given a view of the projected root, so the projection must outlive it; being
  // declared earlier, it is destroyed later.
  EntryState entry(proj.root_source, *provider, user_rules);
  entry.state.foreign_spans = proj.foreign_spans;
  // One flag per span, matched by index, so both lists must keep the same length and order.
  entry.state.claimed.assign(proj.foreign_spans.size(), false);
  const uint64_t offset = options.source_offset;
  if (!is_char_boundary(proj.root_source, offset)) {
    return Err{ParseError::value("Projected template offset " + std::to_string(offset) +
                                 " is not a UTF-8 boundary")};
  }
  const ParserContext ctx{&entry.state, offset};
  auto result = parse_template_elements(source, ctx);
  if (!result) return result;
  // Spans still unclaimed after a successful parse make the whole call fail. They are visited in
  // sorted order, so the one that starts first is reported, with its root positions as they stand.
  for (size_t i = 0; i < entry.state.foreign_spans.size(); ++i) {
    if (entry.state.claimed[i]) continue;
    const ForeignSpan& s = entry.state.foreign_spans[i];
    return Err{ctx.error_at(s.start_byte, s.end_byte,
                            "FOREIGN_SPAN_UNSUPPORTED_POSITION: provider " +
                                quoted_provider(s.provider) + " span " +
                                range_text(s.start_byte, s.end_byte) +
                                " has no supported Nuvio source owner")};
  }
  // The owner moves out after the claim check, the last step that can still fail.
  result.value().text_owner = std::move(entry.state.text_owner);
  return result;
}

}  // namespace nv::tpl

// HTML attributes: the attribute list of a start tag (kinds, values, markers,
// metadata, expression and template values), and the rules that need the
// whole list of a tag (conditions, loops, fill-data bindings, n-bind).
#include <unordered_set>

#include "base/nfkc.h"
#include "template_parser/names.h"
#include "template_parser/parser_internal.h"

namespace nv::tpl {
namespace {

// substr clamps to the length of s, so a key shorter than the prefix just compares unequal and
// needs no length test.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The debug form of a pair: its rule, span and the rules of its inner pairs.
std::string debug_pair(const GrammarPair& p) {
  // Goes one level deep: a pair over 4 to 9 with two children shows `span: 4..9, inner: [first,
  // second]`, and what those children contain is left out.
  std::string out = "Pair { rule: " + std::string(rule_name(p.rule())) + ", span: " +
                    std::to_string(p.start()) + ".." + std::to_string(p.end()) + ", inner: [";
  bool first = true;
  for (GrammarPair c : p.inner()) {
    if (!first) out += ", ";
    first = false;
    out += rule_name(c.rule());
  }
  return out + "] }";
}

// Builds the attribute in place (in `attr`, a fresh record): attributes are
// large, and the list they join is sized beforehand.
Result<Unit, ParseError> build_attribute(const ParserContext& ctx, const GrammarPair& pair,
                                         std::vector<StaticNamedSlot>& slots, HtmlAttr& attr) {
  // The steps below narrow down by key: the bare markers first, then `#n-` metadata, then `n-`
  // attributes, and what is left is static. On an error attr may be half filled, so the caller
  // must drop it.
  attr.token = ctx.pair_token(pair);
  PairRange inner = pair.inner();
  auto it = inner.begin();
  if (it == inner.end())
    return Err{ctx.error_at_pair(pair, "html_attribute should contain html_attribute_name")};
  const GrammarPair name_pair = *it++;
  if (auto ok = expect_one_of_rules(name_pair, {Rule::html_attribute_name,
                                                Rule::html_meta_attribute_name});
      !ok)
    return pass_error(std::move(ok));
  attr.key = ctx.pair_token(name_pair);
  const std::string_view key = attr.key.content;

  // No second pair means a bare attribute: value, inner_value and quote_char stay unset, and the
  // later tests of `val` rely on that to tell `key` from `key=""`.
  if (it != inner.end()) {
    const GrammarPair value_pair = *it;
    if (!value_pair.has_inner()) {
      return Err{ctx.error_at_pair(value_pair,
                                   "html_attribute_value should contain double_quoted_value, "
                                   "single_quoted_value, or unquoted_value")};
    }
    const GrammarPair v = value_pair.inner().front();
    Token value = ctx.pair_token(v);
    switch (v.rule()) {
      case Rule::double_quoted_value:
        // Cuts one byte off each end, the quotes, so `"ab"` gives ab; the negative end counts back
        // from the end. For `""` the inner value is empty but present.
        attr.inner_value = sub_token(value, 1, -1);
        attr.quote_char = U'"';
        break;
      case Rule::single_quoted_value:
        attr.inner_value = sub_token(value, 1, -1);
        attr.quote_char = U'\'';
        break;
      case Rule::unquoted_value:
        // Without quotes both tokens hold the same text and quote_char stays unset. The copy has
        // to come before `value` is moved away below.
        attr.inner_value = value;
        break;
      default:
        return Err{ctx.error_at_pair(
            v, "Expected double_quoted_value, single_quoted_value, or unquoted_value, got " +
                   debug_pair(v))};
    }
    attr.value = std::move(value);
  }
  const std::optional<Token>& val = attr.inner_value;
  // Worked out once for the two branches that refuse foreign source, metadata and expressions.
  // Template and static values accept it and note it in foreign_parts.
  const bool overlaps_foreign =
      val && intersects_foreign_span(ctx.foreign_spans(), val->start_index, val->end_index);

  // Tests for presence, not for content, so `n-else=""` is refused as well.
  if ((key == "n-else" || key == "n-empty") && val) {
    return Err{ctx.error_at_token(attr.token, "'" + std::string(key) +
                                                  "' takes no value. Write it as a bare "
                                                  "control-flow marker.")};
  }

  // A new metadata key needs its own block in this branch, since a name that matches none of the
  // blocks runs into the error at the end and does not reach the `n-` rules.
  if (name_pair.rule() == Rule::html_meta_attribute_name) {
    if (overlaps_foreign) {
      return Err{ctx.error_at_token(*val,
                                    "FOREIGN_SPAN_UNSUPPORTED_POSITION: framework metadata "
                                    "attributes remain Nuvio-owned expressions")};
    }
    if (key == "#n-key") {
      // A value of nothing but spaces counts as missing, so it gets this message and not one from
      // the expression check.
      if (!val || is_blank(val->content)) {
        return Err{ctx.error_at_token(attr.token,
                                      "'#n-key' must have an expression value whose result is "
                                      "the node's key, e.g. #n-key=\"item.id\".")};
      }
      auto e = check_embedded_expression(*val, std::nullopt, ctx);
      NV_RETURN_IF_ERROR(e);
      attr.used_variables = std::move(e.value().used_variables);
      attr.comments = std::move(e.value().comments);
      attr.kind = HtmlAttrKind::Meta;
      return Unit{};
    }
    if (key == "#n-ignore") {
      if (val) {
        return Err{ctx.error_at_token(attr.token,
                                      "'#n-ignore' takes no value. Write the bare marker "
                                      "('#n-ignore') to opt the element subtree or component "
                                      "range out of morphing.")};
      }
      attr.kind = HtmlAttrKind::Meta;
      return Unit{};
    }
    return Err{ctx.error_at_pair(
        name_pair, "Unknown '#n-*' attribute '" + std::string(key) +
                       "'. The '#n-*' channel is reserved for framework metadata about the node, "
                       "and has exactly two members: '#n-key' and '#n-ignore'.")};
  }

  if (starts_with(key, "n-")) {
    // Covers bare markers such as `n-else`. With nothing to check, used_variables and comments
    // stay empty. Whether a bare `n-if` makes sense is not decided here.
    if (!val) {
      attr.kind = HtmlAttrKind::Expression;
      return Unit{};
    }
    // The tests for markup run on a masked copy, so that foreign source is not taken for tags. The
    // offsets found there are then applied to the real value, so masking must keep the byte
    // length.
    auto masked = mask_foreign_spans(ctx.foreign_spans(), val->start_index, val->content);
    NV_RETURN_IF_ERROR(masked);
    const std::optional<FragmentDelimiters> fragment = find_fragment_delimiters(masked.value());
    if (fragment || looks_like_markup(masked.value())) {
      if (key == "n-if" || key == "n-elif") {
        return Err{ctx.error_at_token(attr.token, "'" + std::string(key) +
                                                      "' condition must be an expression; "
                                                      "template values are not allowed.")};
      }
      if (key == "n-for") {
        return Err{ctx.error_at_token(attr.token,
                                      "'n-for' must contain a for-loop clause expression; "
                                      "template values are not allowed.")};
      }
      // A fragment loses its wrapper, while other markup is parsed whole. For `<>ab</>` the
      // delimiters are 2 and 4 and the length is 7, so the slice runs from 2 to -3 and yields ab.
      const Token nested_text =
          fragment ? sub_token(*val, static_cast<int64_t>(fragment->start),
                               static_cast<int64_t>(fragment->end) -
                                   static_cast<int64_t>(val->content.size()))
                   : *val;
      // The parsed template itself is not stored on the attribute. What is kept is taken out
      // below: its comments, used variables and slots, and the variables it introduces, filed
      // under this attribute's range.
      auto nested = parse_nested_template(nested_text, ctx);
      NV_RETURN_IF_ERROR(nested);
      Template& t = nested.value();
      attr.kind = HtmlAttrKind::Template;
      attr.comments = t.comments.to_vector();
      attr.used_variables = t.used_variables.to_vector();
      // Slots go to the list of the whole tag, not to the attribute, so a slot written inside an
      // attribute value still reaches the caller of build_attribute_list.
      slots.insert(slots.end(), t.slots.begin(), t.slots.end());
      // The collecting call is an argument, so it has finished reading nested_variables before
      // this attribute's own entry is recorded.
      record_nested_variables(ctx.state->nested_variables, attr.token.start_index,
                              attr.token.end_index,
                              collect_introduced_variables(t.elements, ctx.state->nested_variables));
      const std::vector<ForeignSpan>& spans = ctx.foreign_spans();
      // Relies on the spans being in source order, because the loop stops at the first one that
      // starts at or after the value's end. With a value ending at 30, a span starting at 29 is
      // taken and one starting at 30 ends the loop.
      for (size_t i = first_span_ending_after(spans, val->start_index);
           i < spans.size() && spans[i].start_byte < val->end_index; ++i) {
        auto tok = ctx.root_token(spans[i].start_byte, spans[i].end_byte);
        NV_RETURN_IF_ERROR(tok);
        attr.foreign_parts.push_back(ForeignSourcePart{std::move(tok).value(), spans[i].provider,
                                                       spans[i].ordinal,
                                                       spans[i].may_control_body});
      }
      return Unit{};
    }
    // Has to come after the template branch, whose values may contain foreign source.
    if (overlaps_foreign) {
      return Err{ctx.error_at_token(*val,
                                    "FOREIGN_SPAN_UNSUPPORTED_POSITION: a Nuvio expression "
                                    "attribute cannot contain foreign source")};
    }
    // `n-for` holds a loop clause and has its own check. The variables it binds are not collected
    // here; general_rule does that when it goes over the whole tag.
    auto e = key == "n-for" ? check_loop_attribute_expression(*val, ctx)
                            : check_embedded_expression(*val, std::nullopt, ctx);
    NV_RETURN_IF_ERROR(e);
    attr.used_variables = std::move(e.value().used_variables);
    attr.comments = std::move(e.value().comments);
    attr.kind = HtmlAttrKind::Expression;
    return Unit{};
  }

  // Also the first state of `cond` and `each`: they carry no `n-` prefix, and the tag rules change
  // their kind to Expression later, when the tag name is known.
  attr.kind = HtmlAttrKind::Static;
  if (val && !ctx.foreign_spans().empty()) {
    auto parts = claim_foreign_spans(ctx, val->start_index, val->end_index);
    NV_RETURN_IF_ERROR(parts);
    attr.foreign_parts = std::move(parts).value();
  }
  return Unit{};
}

// ---- tag-level rules ----

constexpr const char* kInvalidBinding =
    "Invalid <n-fill> data binding. Use a variable name or one-level destructuring such as '{ "
    "root_attrs, table_attrs as inner_table_attrs, **rest }'.";

// A copy of the inner value, as the token of the value text.
Token value_token(const HtmlAttr& a) { return *a.inner_value; }

// The `data` binding of an `n-fill`: the pattern and the names it binds.
struct BoundPattern {
  FillDataPattern pattern;
  // Variables in written order, with the `**rest` name last.
  std::vector<Token> names;
};

Result<BoundPattern, ParseError> parse_fill_binding(const Token& value, const ParserContext& ctx) {
  // The value is parsed on its own, so pair positions count from its first byte. token_of below
  // turns them into positions in the root source, which the error messages and the stored tokens
  // need.
  auto run = parse_grammar_rule(Rule::fill_data_pattern, value.content);
  if (!run) return Err{ctx.error_at_token(value, kInvalidBinding)};
  const GrammarParse& parse = run.value();
  auto token_of = [&](const GrammarPair& p) {
    Token t = line_col_at(p);
    move_into_root(t, value, ctx);
    return t;
  };

  std::optional<GrammarPair> form;
  // Looks at the first top-level pair alone and takes the first identifier or destructuring form
  // inside it.
  for (GrammarPair top : parse.pairs()) {
    for (GrammarPair p : top.inner()) {
      if (p.rule() == Rule::fill_data_identifier || p.rule() == Rule::fill_data_destructure) {
        form = p;
        break;
      }
    }
    break;
  }
  if (!form) return Err{ctx.error_at_token(value, kInvalidBinding)};

  BoundPattern out;
  out.pattern.token = value;
  if (form->rule() == Rule::fill_data_identifier) {
    Token whole = token_of(*form);
    // Matching the grammar is not enough: a bound name must also pass check_python_expression,
    // here and for the fields and the rest below.
    if (auto ok = check_python_expression(whole, ctx); !ok) return pass_error(std::move(ok));
    out.names.push_back(whole);
    out.pattern.whole = std::move(whole);
    return out;
  }

  // Two sets, because two things can clash. `a, a as b` reads field a twice and fails on
  // keys_read; `a as x, b as x` defines x twice and fails on defined. Fields are compared as
  // written, variables after NFKC, since Python normalizes identifiers that way and two spellings
  // can name one variable.
  std::unordered_set<std::string> keys_read;
  std::unordered_set<std::string> defined;
  // Gathered into a list first, so that the check on `**rest` can tell whether an item is the last
  // one.
  std::vector<GrammarPair> items;
  for (GrammarPair p : form->inner())
    if (p.rule() == Rule::fill_data_item) items.push_back(p);
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].has_inner()) continue;
    const GrammarPair item = items[i].inner().front();
    if (item.rule() == Rule::fill_data_field) {
      std::vector<GrammarPair> ids;
      for (GrammarPair p : item.inner())
        if (p.rule() == Rule::fill_data_identifier) ids.push_back(p);
      if (ids.empty()) continue;
      Token source = token_of(ids[0]);
      // One identifier serves as both: `a` reads a and binds a, while `a as b` reads a and binds
      // b.
      Token target = ids.size() > 1 ? token_of(ids[1]) : source;
      if (auto ok = check_python_expression(source, ctx); !ok) return pass_error(std::move(ok));
      if (auto ok = check_python_expression(target, ctx); !ok) return pass_error(std::move(ok));
      if (!keys_read.insert(source.content.str()).second) {
        return Err{ctx.error_at_token(source, "Cannot read slot-data field '" + source.content +
                                                  "' more than once in a <n-fill> data binding.")};
      }
      if (!defined.insert(nfkc(target.content)).second) {
        return Err{ctx.error_at_token(target, "Cannot define variable '" + target.content +
                                                  "' more than once in a <n-fill> data binding.")};
      }
      // Copied before the next line moves target away.
      out.names.push_back(target);
      out.pattern.fields.push_back(FillDataField{std::move(source), std::move(target)});
    } else if (item.rule() == Rule::fill_data_rest) {
      std::optional<GrammarPair> id;
      for (GrammarPair p : item.inner())
        if (p.rule() == Rule::fill_data_identifier) {
          id = p;
          break;
        }
      if (!id) continue;
      Token rest = token_of(*id);
      if (auto ok = check_python_expression(rest, ctx); !ok) return pass_error(std::move(ok));
      // With two items, a rest at index 0 gives 1 != 2 and is refused; at index 1 it passes. This
      // comes before the duplicate test, so a misplaced rest is reported first.
      if (i + 1 != items.size()) {
        return Err{ctx.error_at_token(
            rest, "The '**rest' binding must be the last item in a <n-fill> data binding.")};
      }
      if (!defined.insert(nfkc(rest.content)).second) {
        return Err{ctx.error_at_token(rest, "Cannot define variable '" + rest.content +
                                                "' more than once in a <n-fill> data binding.")};
      }
      out.pattern.rest = rest;
    }
  }
  // The rest has to be the last item, so adding it after the loop keeps the names in written
  // order.
  if (out.pattern.rest) out.names.push_back(*out.pattern.rest);
  return out;
}

// Returns the names a fill introduces, in the order in which `data` and `fallback` stand on the
// tag. If either is repeated with a value, the later one replaces the names of the earlier. Unlike
// the other tag rules, this one leaves the attribute's kind alone.
Result<std::vector<Token>, ParseError> fill_rule(std::vector<HtmlAttr>& attrs,
                                                 const ParserContext& ctx) {
  struct Group {
    size_t position;
    std::vector<Token> names;
  };
  std::optional<Group> data, fallback;
  for (size_t i = 0; i < attrs.size(); ++i) {
    HtmlAttr& a = attrs[i];
    const std::string_view key = a.key.content;
    if (key == "data" && a.inner_value) {
      auto bound = parse_fill_binding(value_token(a), ctx);
      NV_RETURN_IF_ERROR(bound);
      // The pattern stays on the attribute even when a later `n-bind` drops its names.
      a.fill_data_pattern = std::move(bound.value().pattern);
      data = Group{i, std::move(bound.value().names)};
    } else if (key == "fallback" && a.inner_value) {
      // The value is not parsed here; the whole text is taken as a single name.
      fallback = Group{i, {value_token(a)}};
    } else if (key == "n-bind") {
      // A spread cancels the names from `data` and `fallback` written before it, while those
      // written after it still count. So `data="d" n-bind="x" fallback="f"` introduces just f.
      data.reset();
      fallback.reset();
    }
  }
  std::vector<Token> out;
  const Group* first = nullptr;
  const Group* second = nullptr;
  if (data && fallback) {
    // For `fallback="f" data="d"` the positions are 0 and 1, so f comes first. The two cannot tie,
    // since one attribute has one key.
    first = data->position < fallback->position ? &*data : &*fallback;
    second = first == &*data ? &*fallback : &*data;
  } else if (data) {
    first = &*data;
  } else if (fallback) {
    first = &*fallback;
  }
  if (first) out.insert(out.end(), first->names.begin(), first->names.end());
  if (second) out.insert(out.end(), second->names.begin(), second->names.end());
  return out;
}

// The first `each` decides and ends the search. When there is none, no attribute can be pointed
// at, so the error covers the range of the tag, which is why that range is passed in.
Result<std::vector<Token>, ParseError> loop_tag_rule(uint64_t tag_start, uint64_t tag_end,
                                                     std::vector<HtmlAttr>& attrs,
                                                     const ParserContext& ctx) {
  for (HtmlAttr& a : attrs) {
    if (a.key.content != "each") continue;
    if (!a.inner_value)
      return Err{ctx.error_at_token(a.token, "Tag '<n-for>' attribute 'each' must have a value.")};
    auto loop = check_for_each_attribute(value_token(a), ctx);
    NV_RETURN_IF_ERROR(loop);
    a.kind = HtmlAttrKind::Expression;
    a.used_variables = std::move(loop.value().used_variables);
    return std::move(loop.value().loop_variables);
  }
  return Err{ctx.error_at(tag_start, tag_end, "Tag '<n-for>' must have an 'each' attribute.")};
}

// Looks for two things: `cond` on `<n-if>` and `<n-elif>`, and an `n-for` attribute on whatever
// tag is sent here. Only the loop introduces variables; a condition just completes its own
// attribute.
Result<std::vector<Token>, ParseError> general_rule(std::string_view tag_name,
                                                    std::vector<HtmlAttr>& attrs,
                                                    const ParserContext& ctx) {
  std::vector<Token> introduced;
  const bool conditional = tag_name == "n-if" || tag_name == "n-elif";
  for (HtmlAttr& a : attrs) {
    const std::string_view key = a.key.content;
    const bool condition = conditional && key == "cond";
    const bool loop = key == "n-for";
    if (!condition && !loop) continue;
    // A missing or blank value is passed over without an error, and the attribute keeps the kind
    // and variables it already had.
    if (!a.inner_value || is_blank(a.inner_value->content)) continue;
    const Token value = value_token(a);
    if (condition) {
      auto e = check_embedded_expression(value, std::nullopt, ctx);
      NV_RETURN_IF_ERROR(e);
      a.kind = HtmlAttrKind::Expression;
      a.used_variables = std::move(e.value().used_variables);
      // `cond` was built as a static attribute, so its comments are first read here. An `n-for`
      // got its comments in build_attribute, which is why the other branch leaves them alone.
      for (Comment& c : e.value().comments) a.comments.push_back(std::move(c));
    } else {
      // Checks the clause a second time, because build_attribute kept the used variables but not
      // the loop variables that are returned from here.
      auto l = check_for_each_attribute(value, ctx);
      NV_RETURN_IF_ERROR(l);
      a.kind = HtmlAttrKind::Expression;
      a.used_variables = std::move(l.value().used_variables);
      introduced = std::move(l.value().loop_variables);
    }
  }
  return introduced;
}

}  // namespace

Result<AttributeList, ParseError> build_attribute_list(const ParserContext& ctx,
                                                       std::span<const GrammarPair> pairs) {
  AttributeList out;
  out.attrs.reserve(pairs.size());  // (the caller has taken the spacing out)
  for (const GrammarPair& p : pairs) {
    // Keeps the loop right even if spacing does come in; the size reserved above is then just
    // larger than needed.
    if (p.rule() == Rule::spacing || p.rule() == Rule::spacing_with_whitespace) continue;
    if (auto ok = expect_rule(p, Rule::html_attribute); !ok) return pass_error(std::move(ok));
    // emplace_back adds an empty record and the builder fills it where it stands. On an error the
    // whole list, with the unfinished record, is dropped.
    if (auto ok = build_attribute(ctx, p, out.slots, out.attrs.emplace_back()); !ok)
      return pass_error(std::move(ok));
  }
  return out;
}

// Has to run after build_attribute_list, because it reads the keys and inner values set there and
// corrects some kinds. The result holds the variables the tag introduces and is empty for a tag
// without loop or binding.
Result<std::vector<Token>, ParseError> apply_tag_attribute_rules(std::string_view tag_name,
                                                                 uint64_t tag_start,
                                                                 uint64_t tag_end,
                                                                 std::vector<HtmlAttr>& attrs,
                                                                 const ParserContext& ctx) {
  // Comes before the dispatch, so an `<n-for>` with `n-bind` and no `each` is told about the
  // spread. `n-fill` is not listed, because fill_rule gives `n-bind` a meaning of its own.
  if (tag_name == "n-if" || tag_name == "n-elif" || tag_name == "n-else" || tag_name == "n-for" ||
      tag_name == "n-empty" || tag_name == "n-raw") {
    for (const HtmlAttr& a : attrs) {
      if (a.key.content != "n-bind") continue;
      return Err{ctx.error_at_token(
          a.token, "'n-bind' is not supported directly on '<" + std::string(tag_name) +
                       ">'. Put the spread on an element or component inside it, or write control "
                       "flow on the spread host (for example, '<div n-if=\"...\" "
                       "n-bind=\"...\">').")};
    }
  }
  if (tag_name == "n-for") return loop_tag_rule(tag_start, tag_end, attrs, ctx);
  if (tag_name == "n-fill") return fill_rule(attrs, ctx);
  return general_rule(tag_name, attrs, ctx);
}

// The offsets count from the start of the untrimmed text. For ` <>ab</> ` one byte is trimmed in
// front, so start is 1 + 2 = 3 and end is 3 + (7 - 5) = 5, which makes inner ab.
std::optional<FragmentDelimiters> find_fragment_delimiters(std::string_view text) {
  size_t lead = 0;
  const std::string_view trimmed = trim_white_space(text, &lead);
  // The length test must come first: with fewer than three bytes `trimmed.size() - 3` would wrap
  // around and substr would throw. Five is the length of `<></>`, which passes with an empty
  // inner.
  if (trimmed.size() < 5 || trimmed.substr(0, 2) != "<>" ||
      trimmed.substr(trimmed.size() - 3) != "</>")
    return std::nullopt;
  FragmentDelimiters d;
  d.start = lead + 2;
  d.end = lead + 2 + (trimmed.size() - 5);
  d.inner = text.substr(d.start, d.end - d.start);
  return d;
}

// Judges by how the text ends: it must parse as a template whose last element is finished markup.
// So `<b>x</b>` and `<br>` count, while `<b>` alone does not. A failed parse means no and is not
// reported as an error.
bool looks_like_markup(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.size() < 2 || trimmed[0] != '<') return false;
  const char second = trimmed[1];
  // A cheap way out before the grammar runs: `< b` and `<>` stop here. Fragments are left to
  // find_fragment_delimiters.
  if (!((second >= 'a' && second <= 'z') || (second >= 'A' && second <= 'Z'))) return false;
  GrammarOptions grammar;
  // The decision reads the kinds of elements and tags alone, so the inner structure of expressions
  // is not asked for.
  grammar.expression_inner_pairs = false;
  auto run = parse_grammar_rule(Rule::template_, trimmed, grammar);
  if (!run) return false;
  std::optional<GrammarPair> last;
  for (GrammarPair top : run.value().pairs()) {
    if (top.rule() != Rule::template_) continue;
    // Overwritten on each match, which leaves the last element of the template.
    for (GrammarPair p : top.inner())
      if (p.rule() == Rule::template_element) last = p;
  }
  if (!last || !last->has_inner()) return false;
  const GrammarPair first = last->inner().front();
  if (first.rule() == Rule::html_raw || first.rule() == Rule::html_text_container) return true;
  if (first.rule() != Rule::html_tag || !first.has_inner()) return false;
  const GrammarPair tag = first.inner().front();
  if (tag.rule() == Rule::html_end_tag || tag.rule() == Rule::html_self_closing_tag) return true;
  // An opening tag at the very end has nothing after it to close it, so it counts only for a void
  // element such as `<br>`. If no name pair is found, the answer is no.
  if (tag.rule() == Rule::html_start_tag) {
    std::optional<GrammarPair> name = find_tag_name_pair(tag.inner());
    return name && is_void_element(*name);
  }
  return false;
}

}  // namespace nv::tpl

// Structural tags, directives, components and tag rules: the checks every
// finished node passes before it joins its level.
//
// The walks into bodies here recurse through control-flow nodes only; their
// depth is bounded by the element nesting limit of the driver.
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "template_parser/names.h"
#include "template_parser/parser_internal.h"

namespace nv::tpl {
namespace {

// substr clamps the length, so a string shorter than the prefix compares unequal instead of
// failing: "n" against "n-" is false.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
// The comparison is exact, so "N-if" has no prefix here. Once it holds, the name has at least two
// characters and callers can take substr(2).
bool has_prefix(std::string_view name) { return starts_with(name, "n-"); }

// Kept without the "n-" and in lower case; is_structural_tag_name compares the rest of a tag name
// with these, ignoring case.
constexpr std::string_view kStructuralRests[] = {"if",    "elif", "else", "for",
                                                 "empty", "raw",  "fill", "slot"};

// Decides how check_attribute_keys compares attribute names: without regard to case on plain tags
// and `n-element`, exactly on other "n-" tags.
bool is_html_like(std::string_view name) { return !has_prefix(name) || is_element_tag_name(name); }

// Only the part after the prefix ignores case: "n-Component" counts, "N-component" does not.
bool is_component_builtin(std::string_view name) {
  return has_prefix(name) && ascii_iequals(name.substr(2), "component");
}

const Token& start_token(const Node& n) { return n.start_tag().token; }

std::string line_col_text(const Token& t) {
  return "(line " + std::to_string(t.line_col.line) + ", column " +
         std::to_string(t.line_col.column) + ")";
}

// The separator goes between names only. Joining a and b with "', '" gives a', 'b, so callers that
// quote names add the outer quotes themselves.
std::string join(const std::vector<std::string_view>& names, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += sep;
    out += names[i];
  }
  return out;
}
std::string join(const std::vector<std::string>& names, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += sep;
    out += names[i];
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- predicates

bool is_structural_tag_name(std::string_view name) {
  if (!has_prefix(name)) return false;
  // A miscased name such as "n-IF" still counts as structural, which keeps is_component_tag_name
  // from taking it for a component.
  for (std::string_view rest : kStructuralRests)
    if (ascii_iequals(name.substr(2), rest)) return true;
  return false;
}

bool is_control_flow_tag_name(std::string_view name) {
  return name_set_contains(CONTROL_FLOW_TAG_NAMES(), name);
}

bool is_element_tag_name(std::string_view name) {
  return has_prefix(name) && ascii_iequals(name.substr(2), "element");
}

// Works by exclusion: an "n-" name that is neither `n-element` nor structural is a component,
// whether or not rules exist for it. "n-component" and "n-card" both count.
bool is_component_tag_name(std::string_view name) {
  return has_prefix(name) && !is_element_tag_name(name) && !is_structural_tag_name(name);
}

// The comparison with "n-fill" is exact, so callers rely on check_tag_name_case having rejected
// other spellings first.
bool is_fill_or_control_flow_tag(std::string_view name) {
  return name == "n-fill" || is_control_flow_tag_name(name);
}

// Accepts both spellings of the props directive, and event keys with or without the prefix:
// "@click", "n-@click" and "x-on:click" all count. check_attribute_keys uses it to let two such
// keys share a logical name on a component.
bool is_client_directive_key(std::string_view key) {
  if (key == "n-$n-props" || key == "$n-props") return true;
  const std::string_view rest = has_prefix(key) ? key.substr(2) : key;
  return starts_with(rest, "@") || (rest.size() >= 5 && starts_with(rest, "x-on:"));
}

// Finds the static `is` of a dynamic tag. On `n-element` case is ignored, so "IS" counts; on
// `n-component` the key must be exactly "is"; on other tags the answer is false.
bool is_dynamic_tag_is_attr(std::string_view tag_name, std::string_view key) {
  if (is_element_tag_name(tag_name)) return ascii_iequals(key, "is");
  if (is_component_builtin(tag_name)) return key == "is";
  return false;
}

// The expression form of the same attribute. The prefix must be lowercase even on `n-element`,
// where "n-IS" counts and "N-is" does not; on `n-component` only "n-is" counts.
bool is_dynamic_tag_n_is_attr(std::string_view tag_name, std::string_view key) {
  if (is_element_tag_name(tag_name))
    return key.size() == 4 && has_prefix(key) && ascii_iequals(key.substr(2), "is");
  if (is_component_builtin(tag_name)) return key == "n-is";
  return false;
}

namespace {

// The control-flow name of a node: its tag name when that is a control-flow
// tag, else the first control-flow attribute by priority, else the tag name.
std::string_view control_flow_name_of(const Node& node) {
  const TokenText& name = node.name();
  if (is_control_flow_tag_name(name)) return name;
  static constexpr std::string_view kPriority[] = {"n-if", "n-elif", "n-else", "n-for", "n-empty"};
  constexpr size_t kNone = std::size(kPriority);
  size_t best = kNone;  // the first by priority, in one pass over the attributes
  for (const HtmlAttr& a : node.start_tag().attrs) {
    const std::string_view key = a.key.content;
    // The shortest entry of kPriority, "n-if", has four characters, so shorter keys and keys
    // without the prefix are skipped before the table is searched.
    if (key.size() < 4 || key[0] != 'n' || key[1] != '-') continue;
    // Only entries ahead of the best one so far are tried, so a later attribute can improve the
    // result but not worsen it. With n-for followed by n-if, `best` goes from 3 to 0; in the
    // reverse order it stays 0.
    for (size_t i = 0; i < best; ++i) {
      if (key == kPriority[i]) {
        best = i;
        break;
      }
    }
  }
  // The result views either the static table or the node's own name, so it must not be kept longer
  // than the node.
  return best < kNone ? kPriority[best] : std::string_view(name);
}

// True for an empty body and for one that holds only blank text, fills and control-flow nodes
// whose bodies pass the same test. The inside of an `n-fill` is not looked at, since a fill may
// hold anything.
bool contains_only_fill_content(const std::vector<TemplateElement>& elements) {
  for (const TemplateElement& e : elements) {
    if (const Text* t = e.text()) {
      if (!is_blank(t->token.content)) return false;
      continue;
    }
    const Node* n = e.node();
    // What is neither text nor a node is an expression or a foreign part, and both count as other
    // content.
    if (!n) return false;
    if (n->name() == "n-fill") continue;
    if (!is_control_flow_tag_name(n->name())) return false;
    if (const NodeWithBody* b = n->with_body())
      if (!contains_only_fill_content(b->body.elements)) return false;
  }
  return true;
}

// Gathers the fills of one level and of the control-flow bodies below it. It does not enter fills
// or other tags, so the fills of a nested component stay with that component. The flags describe
// the path from the starting level down to each fill.
void collect_fills(const std::vector<TemplateElement>& elements, bool in_loop,
                   bool in_control_flow, bool inherited_foreign, std::vector<FillRef>& out) {
  bool foreign = inherited_foreign;
  // The whole level is searched before any fill is recorded, so a foreign part that may control
  // the body marks the fills written before it as well as those after it.
  if (!foreign) {
    for (const TemplateElement& e : elements)
      if (const ForeignSourcePart* f = e.foreign(); f && f->may_control_body) {
        foreign = true;
        break;
      }
  }
  for (const TemplateElement& e : elements) {
    const Node* n = e.node();
    if (!n) continue;
    if (n->name() == "n-fill") {
      // A fill under foreign control also counts as being in control flow, which exempts it from
      // the duplicate-name test in check_component_slots.
      out.push_back(FillRef{n, in_loop, in_control_flow || foreign, foreign});
      continue;
    }
    // Entering a control-flow body sets in_control_flow, and `n-for` sets in_loop as well. Both
    // stay set further down, so a fill in an `n-if` inside an `n-for` has both.
    const NodeWithBody* b = n->with_body();
    // A finished body knows whether it holds fills: skip those that do not.
    if (b && b->contains_fills && is_control_flow_tag_name(n->name()))
      collect_fills(b->body.elements, in_loop || n->name() == "n-for", true, foreign, out);
  }
}

}  // namespace

// Each FillRef points into `elements`, so the result holds only as long as those nodes are neither
// moved nor destroyed.
std::vector<FillRef> collect_fill_nodes(const std::vector<TemplateElement>& elements) {
  std::vector<FillRef> out;
  collect_fills(elements, false, false, false, out);
  return out;
}

// Looks in the built-in rules first, so a user rule cannot replace a built-in one. Null means that
// the tag has no rules, and callers must handle that.
const TagRules* resolve_tag_rules(std::string_view tag_name, const UserTagRules& user_rules) {
  std::string_view key = tag_name;
  // Brings miscased names to the spelling used as the key: "n-Component" is looked up as
  // "n-component". Other names are searched among the built-in rules as written.
  if (is_component_builtin(tag_name))
    key = "n-component";
  else if (is_element_tag_name(tag_name))
    key = "n-element";
  const auto& builtin = BUILTIN_TAG_RULES();
  if (auto it = builtin.find(key); it != builtin.end()) return &it->second;
  if (user_rules.empty()) return nullptr;
  // User rules are searched by the lowercased tag name, so a rule stored under a key with capitals
  // would not be found.
  if (auto it = user_rules.find(ascii_lower(tag_name)); it != user_rules.end()) return &it->second;
  return nullptr;
}

// Names are returned as written, prefix and repeats included: `title` and `n-title` remain two
// entries. They are views into the tag, which must outlive the result.
std::vector<std::string_view> attribute_names_for_rules(const HtmlStartTag& tag) {
  const bool component = is_component_tag_name(tag.name.content);
  std::vector<std::string_view> out;
  for (const HtmlAttr& a : tag.attrs) {
    const std::string_view key = a.key.content;
    // Spreads, client props and meta attributes are no named inputs of the tag, so neither the
    // allowed nor the required lists see them.
    if (a.kind == HtmlAttrKind::Meta || key == "n-bind" || key == "$n-props" || key == "n-$n-props")
      continue;
    // Event keys are left out on components only. On any other tag "@click" stays in the list, and
    // rules with a fixed set of allowed names will reject it unless they name it.
    if (component) {
      const std::string_view rest = has_prefix(key) ? key.substr(2) : key;
      if (starts_with(rest, "@") || (rest.size() >= 5 && starts_with(rest, "x-on:"))) continue;
    }
    out.push_back(key);
  }
  return out;
}

// ---------------------------------------------------------------- node checks

Result<Unit, ParseError> check_tag_name_case(const Token& name, bool end_tag,
                                             const ParserContext& ctx) {
  const TokenText& n = name.content;
  // Every reserved name starts with "n-": other names need no search.
  if (n.size() < 2 || (n[0] != 'n' && n[0] != 'N') || n[1] != '-') return Unit{};
  // Puts the slash into both spellings in the message, so an error about an end tag shows
  // "</n-if>".
  const std::string p = end_tag ? "/" : "";
  // An uppercase prefix is rejected for reserved and unreserved names alike. The rest of the name
  // is kept in the suggestion: "N-Card" is answered with "n-Card".
  if (n[0] == 'N') {
    return Err{ctx.error_at_token(name, "Nuvio component tag prefixes are lowercase. Write '<" + p +
                                            "n-" + n.substr(2) + ">' instead of '<" + p + n + ">'.")};
  }
  // The prefix is lowercase from here on. "n-FOR" equals "n-for" when case is ignored but not
  // exactly, so it is rejected with the reserved spelling; a name that matches no reserved one
  // passes in whatever case.
  for (std::string_view s : RESERVED_TAG_NAMES()) {
    if (ascii_iequals(n, s) && n != s) {
      return Err{ctx.error_at_token(name, "Reserved Nuvio structural tags are lowercase. Write '<" +
                                              p + std::string(s) + ">' instead of '<" + p + n +
                                              ">'.")};
    }
  }
  return Unit{};
}

// Each spelling is first matched without regard to case and then required to be exact, so
// "$N-Props" gets an error about its case and does not pass as an ordinary attribute. A wrong case
// is reported before a misplaced directive.
Result<Unit, ParseError> check_client_props_directives(const HtmlStartTag& tag,
                                                       const ParserContext& ctx) {
  const TokenText& t = tag.name.content;
  const bool component = is_component_tag_name(t);
  auto not_supported = [&](const HtmlAttr& a) {
    return ctx.error_at_token(a.token, "'" + a.key.content + "' is not supported on '<" + t + ">' " +
                                           line_col_text(a.token) +
                                           ". It is a client props directive and belongs on a "
                                           "Nuvio component tag, including '<n-component>'.");
  };
  auto lowercase = [&](const HtmlAttr& a) {
    return ctx.error_at_token(a.token,
                              "Nuvio client directive names are lowercase. Write '$n-props' or "
                              "'n-$n-props' instead of '" +
                                  a.key.content + "'.");
  };
  for (const HtmlAttr& a : tag.attrs) {
    const TokenText& key = a.key.content;
    if (key.size() == 8 && ascii_iequals(key, "$n-props")) {
      if (key != "$n-props") return Err{lowercase(a)};
      // Only the unprefixed spelling has its value tested here, and that happens before the tag is
      // looked at: an empty `$n-props` on a plain element is reported as empty.
      if (!a.inner_value || is_blank(a.inner_value->content)) {
        return Err{ctx.error_at_token(a.token,
                                      "'$n-props' must have a non-empty client expression value, "
                                      "e.g. $n-props=\"{ theme: currentTheme }\".")};
      }
      if (!component) return Err{not_supported(a)};
    } else if (key.size() == 10 && ascii_iequals(key, "n-$n-props")) {
      if (key != "n-$n-props") return Err{lowercase(a)};
      if (!component) return Err{not_supported(a)};
    }
  }
  return Unit{};
}

Result<Unit, ParseError> check_meta_attribute_placement(const HtmlStartTag& tag,
                                                        const ParserContext& ctx) {
  const TokenText& t = tag.name.content;
  const bool structural = is_structural_tag_name(t);
  for (const HtmlAttr& a : tag.attrs) {
    // The keys below are compared only for attributes already classed as Meta, so the final error
    // concerns a meta attribute that has no branch here. A new one needs its own branch.
    if (a.kind != HtmlAttrKind::Meta) continue;
    const TokenText& key = a.key.content;
    if (key == "#n-ignore") {
      if (structural) {
        return Err{ctx.error_at_token(a.token, "'" + key + "' is not supported on '<" + t + ">' " +
                                                   line_col_text(a.token) +
                                                   ". It belongs on a plain HTML element (the "
                                                   "ignored subtree) or on a component tag (the "
                                                   "ignored component range).")};
      }
    } else if (key == "#n-key") {
      if (structural) {
        return Err{ctx.error_at_token(a.token, "'" + key + "' is not supported on '<" + t + ">' " +
                                                   line_col_text(a.token) +
                                                   ". It belongs on a plain HTML element (the "
                                                   "morph pairing key) or on a component tag (the "
                                                   "key of the child instance).")};
      }
    } else {
      return Err{ctx.error_at_token(a.token, "Internal error: unexpected '#n-*' attribute '" + key +
                                                 "' reached placement validation.")};
    }
  }
  return Unit{};
}

Result<Unit, ParseError> check_tag_rule_attributes(const HtmlStartTag& tag,
                                                   const ParserContext& ctx) {
  const TokenText& t = tag.name.content;
  // A tag without rules passes with any attributes. For the others three tests follow: names that
  // are not allowed, several names from one exclusive group, and missing required names.
  const TagRules* rules = resolve_tag_rules(t, ctx.user_rules());
  if (!rules) return Unit{};
  const std::vector<std::string_view> names = attribute_names_for_rules(tag);
  // Errors point at the whole start tag, since a missing attribute has no token of its own.
  auto fail = [&](std::string message) { return ctx.error_at_token(tag.token, std::move(message)); };

  // Without an allowed list any name is accepted and the exclusive-group test is skipped too; the
  // required names are still checked.
  if (rules->allowed_attrs) {
    // The built-in lists are a handful of names: those are searched in
    // place; a long (caller-given) list gets a hash set.
    size_t count = 0;
    for (const auto& group : *rules->allowed_attrs) count += group.size();
    // Holds views into the strings of `rules`, so no name is copied. It stays empty for up to 16
    // names, where is_allowed searches the groups directly.
    std::unordered_set<std::string_view> allowed;
    if (count > 16)
      for (const auto& group : *rules->allowed_attrs) allowed.insert(group.begin(), group.end());
    auto is_allowed = [&](std::string_view n) {
      if (count > 16) return allowed.count(n) > 0;
      for (const auto& group : *rules->allowed_attrs)
        for (const std::string& g : group)
          if (n == g) return true;
      return false;
    };
    // Collects every name that is not allowed before failing, so that one message lists them all
    // beside the full allowed list.
    std::vector<std::string_view> invalid;
    for (std::string_view n : names)
      if (!is_allowed(n)) invalid.push_back(n);
    if (!invalid.empty()) {
      std::vector<std::string_view> all;
      for (const auto& group : *rules->allowed_attrs) all.insert(all.end(), group.begin(), group.end());
      return Err{fail("Tag '<" + t + ">' can only have the following attributes: '" +
                      join(all, "', '") + "'. Found invalid attributes: " + join(invalid, ", ") +
                      ".")};
    }
    // The names of one group exclude each other: with a group of `name` and `n-name`, writing both
    // gives two hits and an error. Repeats count as well, and build_tag_node runs this check
    // before check_attribute_keys, so a doubled `name` is reported here if a group lists it.
    for (const auto& group : *rules->allowed_attrs) {
      if (group.empty()) continue;
      std::vector<std::string_view> found;
      for (std::string_view n : names)
        for (const std::string& g : group)
          if (n == g) {
            found.push_back(n);
            break;
          }
      if (found.size() >= 2) {
        return Err{fail("Tag '<" + t + ">' must have only one of the attributes: " +
                        join(group, ", ") + ", but found multiple: " + join(found, ", ") + ".")};
      }
    }
  }

  // The spread lifts only the required test below. The tests above have already run, so it does
  // not excuse a name that is not allowed.
  for (const HtmlAttr& a : tag.attrs)
    if (a.key.content == "n-bind") return Unit{};  // a spread may supply the required names

  // Each group needs at least one of its names present, and the first group without one is
  // reported.
  for (const auto& group : rules->required_attrs) {
    bool satisfied = false;
    for (const std::string& g : group) {
      for (std::string_view n : names) {
        // The two helpers add the case rules of dynamic tags, so "IS" on `n-element` satisfies a
        // group that asks for "is".
        if (n == g || (g == "is" && is_dynamic_tag_is_attr(t, n)) ||
            (g == "n-is" && is_dynamic_tag_n_is_attr(t, n))) {
          satisfied = true;
          break;
        }
      }
      if (satisfied) break;
    }
    if (satisfied) continue;
    // A group of one gets the plain message; a larger group lists its names as alternatives.
    if (group.size() == 1)
      return Err{fail("Tag '<" + t + ">' must have a '" + group[0] + "' attribute.")};
    return Err{fail("Tag '<" + t + ">' must have one of the following attributes: '" +
                    join(group, "', '") + "'.")};
  }
  return Unit{};
}

namespace {

// Called once a component body is known to hold a fill. It accepts blank text, fills, control flow
// and controlling foreign parts, and follows control flow down, so text inside an `n-if` is
// reported as if it stood directly beside the fills. The inside of a fill is not visited.
Result<Unit, ParseError> check_fill_siblings(const std::vector<TemplateElement>& elements,
                                             const ParserContext& ctx) {
  for (const TemplateElement& e : elements) {
    if (const Node* n = e.node()) {
      if (n->name() == "n-fill") continue;
      if (is_control_flow_tag_name(n->name())) {
        if (const NodeWithBody* b = n->with_body()) {
          if (auto ok = check_fill_siblings(b->body.elements, ctx); !ok) return ok;
        }
        continue;
      }
      return Err{ctx.error_at_token(start_token(*n),
                                    "Tag '<" + n->name() +
                                        ">' cannot appear next to '<n-fill>' tags. When a "
                                        "component body contains '<n-fill>' tags, all other "
                                        "content must be inside the fills.")};
    }
    if (const Text* t = e.text()) {
      if (is_blank(t->token.content)) continue;
      return Err{ctx.error_at_token(t->token,
                                    "Text cannot appear next to '<n-fill>' tags. When a component "
                                    "body contains '<n-fill>' tags, all other content must be "
                                    "inside the fills (whitespace-only text is allowed for "
                                    "formatting).")};
    }
    if (const ForeignSourcePart* f = e.foreign()) {
      if (f->may_control_body) continue;
      return Err{ctx.error_at_token(f->token,
                                    "Non-controlling foreign content cannot appear next to "
                                    "'<n-fill>' tags. The provider must mark host control-flow "
                                    "claims and implement fill collection.")};
    }
    // Nodes, text and foreign parts have all left the loop body above, so an expression remains
    // and the pointer is used without a test. A new kind of element would need its own branch
    // before this line.
    const Expr* x = e.expr();
    return Err{ctx.error_at_token(x->token,
                                  "Expression cannot appear next to '<n-fill>' tags. When a "
                                  "component body contains '<n-fill>' tags, all other content "
                                  "must be inside the fills.")};
  }
  return Unit{};
}

// Checks what a component's body supplies against the slots its rules allow and require. `fills`
// must come from collect_fill_nodes on the same node, because the flags in each FillRef decide
// which tests apply to that fill.
Result<Unit, ParseError> check_component_slots(const Node& node, const std::vector<FillRef>& fills,
                                               const ParserContext& ctx) {
  const TokenText& t = node.name();
  if (!has_prefix(t) || is_structural_tag_name(t)) return Unit{};
  // An empty rule set stands in when the tag has none, so the code below needs no null test. The
  // sibling and duplicate-fill checks still run in that case.
  static const TagRules kNoRules;
  const TagRules* found = resolve_tag_rules(t, ctx.user_rules());
  const TagRules& rules = found ? *found : kNoRules;
  const NodeWithBody* body = node.with_body();
  // True as soon as the body holds anything but blank text. A body with only spaces or line breaks
  // therefore does not count as filling the default slot.
  bool body_content = false;
  if (body) {
    for (const TemplateElement& e : body->body.elements) {
      if (e.text() && is_blank(e.text()->token.content)) continue;
      body_content = true;
      break;
    }
  }
  bool foreign_control = false;
  for (const FillRef& f : fills) foreign_control = foreign_control || f.under_foreign_control;
  auto at_tag = [&](std::string message) {
    return ctx.error_at_token(start_token(node), std::move(message));
  };
  const size_t required = rules.required_slots.size();
  auto requires_message = [&](size_t provided) {
    return at_tag("Tag '<" + t + ">' requires " + std::to_string(required) +
                  " slot(s), but only " + std::to_string(provided) +
                  " <n-fill> tag(s) were provided.");
  };
  // Reads the allowed list without testing that it is set, so each caller tests
  // rules.allowed_slots first.
  auto allowed = [&](const std::string& name) {
    for (const std::string& s : *rules.allowed_slots)
      if (s == name) return true;
    return false;
  };

  // Runs before the slot names are examined, so stray content beside the fills is reported ahead
  // of an unknown or repeated slot name.
  if (!fills.empty() && body) {
    if (auto ok = check_fill_siblings(body->body.elements, ctx); !ok) return ok;
  }

  // Without fills, all body content goes to the slot "default", so `provided` is 0 or 1. The
  // number is compared first: with two required slots and some content, the error says that only 1
  // was provided.
  if (fills.empty()) {
    std::unordered_set<std::string> filled;
    size_t provided = 0;
    if (body_content) {
      filled.insert("default");
      provided = 1;
      if (rules.allowed_slots && !allowed("default")) {
        return Err{at_tag("Tag '<" + t +
                          ">' does not allow a 'default' slot, but body content was provided.")};
      }
    }
    if (required == 0) return Unit{};
    if (provided < required) return Err{requires_message(provided)};
    // The number alone is not enough: if `header` is the one required slot, plain content gives 1
    // of 1, and only this loop finds that `header` is missing.
    for (const std::string& r : rules.required_slots)
      if (!filled.count(r))
        return Err{at_tag("Tag '<" + t + ">' must have a slot named '" + r + "'.")};
    return Unit{};
  }

  // `taken` holds static names used outside control flow, `filled` all static names, and
  // `static_allowed` the static names counted against an allowed list. Keeping them apart lets
  // branches repeat a name without an error.
  std::unordered_set<std::string> taken, filled, static_allowed;
  size_t provided = 0, dynamic_outside = 0;
  bool dynamic_in_loop = false, any_dynamic = false;
  for (const FillRef& f : fills) {
    const std::vector<HtmlAttr>& attrs = f.node->start_tag().attrs;
    bool dynamic = false;
    bool decided = false;
    std::string name;
    // Read from the last attribute back, so the last of `name`, `n-name` and `n-bind` decides.
    // With `name` followed by `n-bind` the spread may replace the name and the fill is dynamic;
    // with `n-bind` followed by `name` it is static.
    for (size_t i = attrs.size(); i > 0 && !decided; --i) {
      const HtmlAttr& a = attrs[i - 1];
      const TokenText& key = a.key.content;
      if (key == "n-name" || key == "n-bind") {
        dynamic = true;
        decided = true;
      } else if (key == "name") {
        name = a.inner_value ? a.inner_value->content.str() : std::string();
        decided = true;
      }
    }
    if (!dynamic) {
      if (rules.allowed_slots) {
        if (!allowed(name)) {
          return Err{ctx.error_at_token(start_token(*f.node), "Tag '<" + t +
                                                                  ">' does not allow a slot named '" +
                                                                  name + "'.")};
        }
        static_allowed.insert(name);
      }
      // Only slots with an entry here have their data fields checked. An entry with an empty list
      // is different: it declares that there are no fields, so any field is an error.
      if (auto sd = rules.slot_data_fields.find(name); sd != rules.slot_data_fields.end()) {
        const std::vector<std::string>& declared = sd->second;
        for (size_t i = attrs.size(); i > 0; --i) {
          const HtmlAttr& a = attrs[i - 1];
          // A spread written after `data` may replace it, so the search ends without checking the
          // pattern. A spread written before `data` has no effect here.
          if (a.key.content == "n-bind") break;
          if (a.key.content != "data") continue;
          // Without a parsed pattern there are no single field names to compare, and the fill
          // passes.
          if (a.fill_data_pattern) {
            for (const FillDataField& field : a.fill_data_pattern->fields) {
              bool known = false;
              for (const std::string& d : declared) known = known || d == field.source.content;
              if (known) continue;
              const std::string hint =
                  declared.empty() ? "This slot's declared data shape has no fields."
                                   : "Available fields: " + join(declared, ", ") + ".";
              return Err{ctx.error_at_token(field.source,
                                            "Slot '" + name + "' on tag '<" + t +
                                                ">' does not expose a slot-data field named '" +
                                                field.source.content + "'. " + hint)};
            }
          }
          break;
        }
      }
      // Branches of an `n-if` may each fill the same slot, so only fills outside control flow are
      // tested against each other. A fill inside a branch is not compared with one outside either.
      if (!f.in_control_flow) {
        if (!taken.insert(name).second) {
          return Err{ctx.error_at_token(start_token(*f.node),
                                        "Duplicate <n-fill> with name='" + name +
                                            "' found. Each fill name can only appear once.")};
        }
      }
      filled.insert(name);
      // Counts fills, not distinct names: two branches that both fill `a` give 2. If `a` and `b`
      // are required, the number suffices and the search by name at the end reports `b`.
      ++provided;
    } else {
      if (!f.in_control_flow) ++dynamic_outside;
      // A dynamic fill in a loop may run many times or not at all, so it adds nothing to the
      // number; the flag turns off the test for missing slots instead.
      if (f.in_loop)
        dynamic_in_loop = true;
      else
        ++provided;
      any_dynamic = true;
    }
  }

  // Each dynamic fill outside control flow needs an allowed name that no static fill uses. With 3
  // allowed slots and 2 filled statically one is free, so two such fills are an error. Dynamic
  // fills inside control flow are left out, since they may not run.
  if (rules.allowed_slots && dynamic_outside > 0) {
    const size_t n_allowed = rules.allowed_slots->size();
    // The comparison keeps the unsigned subtraction from wrapping to a huge number.
    const size_t free = n_allowed > static_allowed.size() ? n_allowed - static_allowed.size() : 0;
    if (dynamic_outside > free) {
      return Err{at_tag("Tag '<" + t + ">' allows " + std::to_string(n_allowed) + " slot(s), but " +
                        std::to_string(static_allowed.size()) +
                        " are statically filled and there are " + std::to_string(dynamic_outside) +
                        " additional dynamic fill(s) outside control flow. The dynamic fill(s) "
                        "will either duplicate an existing slot or use a non-allowed name.")};
    }
  }
  // Foreign control and dynamic fills in loops leave the set of filled slots unknown before
  // rendering, so nothing can be reported as missing.
  if (required == 0 || foreign_control || dynamic_in_loop) return Unit{};
  if (provided < required) return Err{requires_message(provided)};
  // A dynamic fill could supply any of the required names, so the number is all that can be
  // checked. With `a` and `b` required, a static `a` and one dynamic fill pass.
  if (any_dynamic) return Unit{};
  for (const std::string& r : rules.required_slots)
    if (!filled.count(r)) return Err{at_tag("Tag '<" + t + ">' must have a slot named '" + r + "'.")};
  return Unit{};
}

// A set of names that stays a plain list while it is small (most tags have
// a handful of attributes) and becomes a hash map beyond that.  Names are
// views into the tag being checked and compare exactly or, with `fold`,
// with ASCII letters folded (the map then keys them in lower case), so the
// small list copies no text.
template <class V>
class SmallNameMap {
 public:
  explicit SmallNameMap(bool fold) : fold_(fold) {}
  // Inserts (name, value) unless the name is there; returns the value kept.
  std::pair<V*, bool> emplace(std::string_view name, V value) {
    // An empty map means that the names are still in the list. After the switch the map holds at
    // least 17 entries and nothing removes any, so the list is not used again.
    if (map_.empty()) {
      for (size_t i = 0; i < count_; ++i)
        if (fold_ ? ascii_iequals(list_[i].first, name) : list_[i].first == name)
          return {&list_[i].second, false};
      // The returned pointer refers into list_ or map_. The switch to the map empties the list
      // entries, so a pointer into the list must be used before the next call to emplace.
      if (count_ < kSmall) {
        list_[count_] = {name, std::move(value)};
        return {&list_[count_++].second, true};
      }
      // Reached with the 17th distinct name: the 16 stored entries move to the map, and the new
      // one is added below.
      for (size_t i = 0; i < count_; ++i) map_.emplace(key(list_[i].first), std::move(list_[i].second));
      count_ = 0;
    }
    auto [it, fresh] = map_.emplace(key(name), std::move(value));
    return {&it->second, fresh};
  }

 private:
  // The map owns its keys, so this makes a copy, lowercased when folding. Lookup in the map then
  // agrees with the ascii_iequals comparison used for the list.
  std::string key(std::string_view name) const { return fold_ ? ascii_lower(name) : std::string(name); }
  static constexpr size_t kSmall = 16;
  bool fold_;
  std::array<std::pair<std::string_view, V>, kSmall> list_{};
  size_t count_ = 0;
  std::unordered_map<std::string, V> map_;
};

// The first attribute pass and the combination of the control-flow groups.
Result<Unit, ParseError> check_attribute_keys(const HtmlStartTag& tag, const ParserContext& ctx) {
  const TokenText& t = tag.name.content;
  const bool html_like = is_html_like(t);
  const bool component = is_component_tag_name(t);
  // Detects repeated keys as written. On an HTML-like tag `ID` and `id` collide; on a component
  // they are two attributes.
  SmallNameMap<bool> seen(html_like);
  // Detects different keys that supply the same attribute, recorded by the name without "n-"
  // together with the first attribute that used it.
  SmallNameMap<const HtmlAttr*> logical(html_like);
  // `lead` tells whether the attribute found is the first entry of its group's tag list, the only
  // one of the for group that may be combined with the if group.
  struct GroupRecord {
    const HtmlAttr* attr = nullptr;
    bool lead = false;
  };
  GroupRecord groups[2];  // if group, for group
  for (const HtmlAttr& a : tag.attrs) {
    const TokenText& key = a.key.content;
    // Spreads may repeat and have no name of their own, so they take part in none of the tests
    // below.
    if (key == "n-bind") continue;
    if (!seen.emplace(key, true).second) {
      return Err{ctx.error_at_token(a.token, "Duplicate attribute '" + key +
                                                 "' found. Each attribute name can only appear "
                                                 "once (except 'n-bind').")};
    }
    int group = -1;
    for (std::string_view n : IF_GROUP_TAGS())
      if (key == n) group = 0;
    for (std::string_view n : FOR_GROUP_TAGS())
      if (key == n) group = 1;
    // Control-flow and meta attributes supply no value under their own name, so they are not
    // compared by logical name: an `n-if` does not clash with an attribute called `if`.
    if (group < 0 && a.kind != HtmlAttrKind::Meta) {
      const std::string_view name = has_prefix(key) ? std::string_view(key).substr(2) : std::string_view(key);
      // `class` and `style` may be written both plain and with the prefix on HTML-like tags. On
      // components the exemption does not hold, and `class` beside `n-class` is an error.
      const bool exempt = html_like && (ascii_iequals(name, "class") || ascii_iequals(name, "style"));
      if (!exempt) {
        auto [first, fresh] = logical.emplace(name, &a);
        // For `title` followed by `n-title` both reduce to "title", so the second insertion fails
        // and `first` gives the earlier attribute for the message.
        if (!fresh) {
          const TokenText& recorded = (*first)->key.content;
          // On a component two client directives may share a name, such as `@click` and
          // `n-@click`. Both keys must be such directives, or the conflict is reported.
          if (!(component && is_client_directive_key(recorded) && is_client_directive_key(key))) {
            return Err{ctx.error_at_token(a.token, "Attributes '" + recorded + "' and '" + key +
                                                       "' provide the same logical attribute '" +
                                                       (html_like ? ascii_lower(name) : std::string(name)) +
                                                       "'. Choose one explicit spelling; use "
                                                       "'n-bind' for values supplied "
                                                       "dynamically.")};
          }
        }
      }
    }
    if (group >= 0) {
      GroupRecord& g = groups[group];
      // A group holds one attribute per tag, so a second from the same group, such as `n-if` with
      // `n-else`, is an error. One from each group is judged after the loop, since they may come
      // in either order.
      if (g.attr) {
        std::vector<std::string_view> members;
        for (std::string_view n : group == 0 ? IF_GROUP_TAGS() : FOR_GROUP_TAGS()) members.push_back(n);
        return Err{ctx.error_at_token(a.token, "Cannot have both '" + g.attr->key.content + "' and '" +
                                                   key +
                                                   "' attributes on the same tag. Only one "
                                                   "control flow attribute from the group [" +
                                                   join(members, ", ") + "] is allowed.")};
      }
      g.attr = &a;
      g.lead = key == (group == 0 ? IF_GROUP_TAGS()[0] : FOR_GROUP_TAGS()[0]);
    }
  }
  // An if-group attribute wraps the tag, so a for-group attribute that must follow a sibling would
  // lose its place. Only the group's first entry can be combined with it.
  if (groups[0].attr && groups[1].attr && !groups[1].lead) {
    const TokenText& i = groups[0].attr->key.content;
    const TokenText& e = groups[1].attr->key.content;
    return Err{ctx.error_at_token(groups[1].attr->token, "Cannot have '" + i + "' together with '" + e +
                                                             "'. '" + i +
                                                             "' has higher priority and will wrap "
                                                             "the content before '" +
                                                             e + "'.")};
  }
  return Unit{};
}

// The second attribute pass: values.
Result<Unit, ParseError> check_attribute_values(const HtmlStartTag& tag, const ParserContext& ctx) {
  const TokenText& t = tag.name.content;
  for (const HtmlAttr& a : tag.attrs) {
    const TokenText& key = a.key.content;
    // A missing value and a blank one are treated alike, so `n-if`, `n-if=""` and `n-if=" "` all
    // count as empty.
    const bool empty = !a.inner_value || is_blank(a.inner_value->content);
    if (is_dynamic_tag_is_attr(t, key) && empty) {
      return Err{ctx.error_at_token(a.token,
                                    "Tag '<" + t + ">' static 'is' must have a non-empty value.")};
    }
    if ((t == "n-slot" || t == "n-fill") && key == "name" && empty) {
      return Err{ctx.error_at_token(a.token,
                                    "Tag '<" + t + ">' static 'name' must have a non-empty value.")};
    }
    // Static and meta attributes have no further value rules. The tests for `is` and `name` stand
    // above this line because they concern static attributes, which would otherwise be skipped.
    if (a.kind == HtmlAttrKind::Static || a.kind == HtmlAttrKind::Meta) continue;
    if (a.kind == HtmlAttrKind::Template) {
      if (key == "n-bind") {
        return Err{ctx.error_at_token(a.token,
                                      "'n-bind' must be an expression that resolves to a mapping; "
                                      "template values are not allowed.")};
      }
      // Keys that need an expression and not a template value: the dynamic `is`, the dynamic names
      // of slots and fills, and `n-required` on a slot. Other attributes may take a template
      // value.
      if (is_dynamic_tag_n_is_attr(t, key) ||
          (key == "n-name" && (t == "n-slot" || t == "n-fill")) ||
          (key == "n-required" && t == "n-slot")) {
        return Err{ctx.error_at_token(a.token, "'" + key + "' on '<" + t +
                                                   ">' must be an expression; template values "
                                                   "are not allowed.")};
      }
    }
    // `n-else` and `n-empty` are complete without a value. For the remaining attributes only an
    // empty value is an error.
    if (key == "n-else" || key == "n-empty" || !empty) continue;
    if (key == "n-bind" || is_control_flow_tag_name(key)) {
      return Err{ctx.error_at_token(a.token, "'" + key + "' attribute must have a non-empty value.")};
    }
    // The suggestion drops the first two characters: an empty `n-disabled` is answered with
    // `disabled`. The length test keeps substr from throwing on a one-character key.
    return Err{ctx.error_at_token(a.token, "Dynamic attribute '" + key +
                                               "' must have a non-empty value. Write '" +
                                               (key.size() >= 2 ? key.substr(2) : std::string()) +
                                               "' for a static boolean attribute, or give it an "
                                               "expression: " +
                                               key + "=\"...\".")};
  }
  return Unit{};
}

// Lists the allowed predecessors for the error message in the order of the table row: `n-if` and
// `n-elif` become "<n-if>, <n-elif>". A directive without a row gives an empty string.
std::string format_tag_name_list(std::string_view directive) {
  for (const DirectivePredecessorRow& row : DIRECTIVE_PREDECESSOR_ROWS()) {
    if (row.directive != directive) continue;
    std::string out;
    for (size_t i = 0; i < row.predecessors.size(); ++i) {
      if (i) out += ", ";
      out += '<';
      out += row.predecessors[i];
      out += '>';
    }
    return out;
  }
  return {};
}

// Expects `level` to hold the siblings built so far without the node itself; otherwise the node
// would be found as its own predecessor.
Result<Unit, ParseError> check_directive_predecessor(const Node& node, const Template& level,
                                                     const ParserContext& ctx) {
  const std::string_view d = control_flow_name_of(node);
  const auto& table = DIRECTIVE_PREDECESSORS();
  auto row = table.find(d);
  // Directives without an entry, and ordinary tags, may stand anywhere.
  if (row == table.end()) return Unit{};
  const std::string head = "Tag '<" + std::string(d) + ">' must follow one of: " +
                           format_tag_name_list(d) + ". ";
  // Goes backwards past blank text; the first other element decides, whether it fits or not. An
  // expression between `n-if` and `n-else` therefore breaks the chain.
  for (size_t i = level.elements.size(); i > 0; --i) {
    const TemplateElement& e = level.elements[i - 1];
    if (const Text* t = e.text(); t && is_blank(t->token.content)) continue;
    const Node* prev = e.node();
    if (!prev)
      return Err{ctx.error_at_token(start_token(node), head + "Found other content in between.")};
    // The name may come from an attribute, so a `div` with `n-if` is seen as `n-if` and can be
    // followed by an `n-else` tag.
    const std::string_view p = control_flow_name_of(*prev);
    if (name_set_contains(row->second, p)) return Unit{};
    return Err{ctx.error_at_token(start_token(node),
                                  head + "Found '<" + std::string(p) + ">' instead.")};
  }
  return Err{ctx.error_at_token(start_token(node), head + "No previous tag found.")};
}

Result<Unit, ParseError> check_fill_grouping(const Node& node, const Level& level,
                                             const ParserContext& ctx) {
  const Node* prev = nullptr;
  // Finds the nearest earlier node and passes over text, expressions and foreign parts between the
  // two.
  for (size_t i = level.tpl.elements.size(); i > 0 && !prev; --i) prev = level.tpl.elements[i - 1].node();
  if (!prev) return Unit{};
  // The grouping matters only where fills are involved: the node is one, or an earlier sibling
  // was. has_fill does not include the current node, because build_tag_node sets it after the
  // checks.
  if (node.name() != "n-fill" && !level.has_fill) return Unit{};
  const bool cur_f = is_fill_or_control_flow_tag(node.name());
  const bool prev_f = is_fill_or_control_flow_tag(prev->name());
  // Exactly one of the two belongs to the fill and control-flow group, as with a `div` next to an
  // `n-fill`, in either order.
  if (cur_f != prev_f) {
    return Err{ctx.error_at_token(start_token(node),
                                  "Tag '<" + node.name() + ">' cannot follow '<" + prev->name() +
                                      ">' here. '<n-fill>' (and control flow) tags must be "
                                      "grouped together, not mixed with other tags.")};
  }
  if (!cur_f) return Unit{};
  // Only control-flow nodes with a body can be mixed; fills and self-closing tags cannot.
  auto mixed = [&](const Node& n) {
    const NodeWithBody* b = n.with_body();
    return b && is_control_flow_tag_name(n.name()) && !contains_only_fill_content(b->body.elements);
  };
  auto message = [](const Node& n) {
    return "Control flow tag '<" + n.name() +
           ">' is a sibling of '<n-fill>' but contains non-fill content. When mixed with "
           "'<n-fill>' tags, control flow tags must contain only '<n-fill>' or other control "
           "flow tags.";
  };
  if (mixed(node)) return Err{ctx.error_at_token(start_token(node), message(node))};
  // The earlier node is tested too, because it may have joined the level before the first fill,
  // when the check did not yet apply. An `n-if` with text passes at first and is reported once an
  // `n-fill` follows it.
  if (mixed(*prev)) return Err{ctx.error_at_token(start_token(*prev), message(*prev))};
  return Unit{};
}

// Describes a slot only when its name is known from the source. The last of `name`, `n-name` and
// `n-bind` decides: a dynamic one gives no slot, and with none of them the slot is "default".
std::optional<StaticNamedSlot> static_slot_of(const HtmlStartTag& tag) {
  std::optional<StaticNamedSlot> slot;
  bool decided = false;
  for (size_t i = tag.attrs.size(); i > 0 && !decided; --i) {
    const HtmlAttr& a = tag.attrs[i - 1];
    const TokenText& key = a.key.content;
    if (key == "name") {
      // A `name` without a value leaves the result empty, but the search still ends here and does
      // not fall back to "default".
      if (a.inner_value) slot = StaticNamedSlot{*a.inner_value, std::nullopt};
      decided = true;
    } else if (key == "n-name" || key == "n-bind") {
      decided = true;
    }
  }
  if (!decided) {
    // A copy of the tag's token with the content replaced, so the default slot keeps the position
    // of its start tag.
    Token t = tag.token;
    t.content = "default";
    slot = StaticNamedSlot{std::move(t), std::nullopt};
  }
  if (!slot) return slot;
  // Has three states: false when nothing mentions it, true for a plain `required`, and no value
  // when only rendering can tell. The last such attribute decides, so `required` followed by
  // `n-bind` has no value.
  std::optional<bool> required = false;
  for (size_t i = tag.attrs.size(); i > 0; --i) {
    const TokenText& key = tag.attrs[i - 1].key.content;
    if (key == "required") {
      required = true;
      break;
    }
    if (key == "n-required" || key == "n-bind") {
      required = std::nullopt;
      break;
    }
  }
  slot->required = required;
  return slot;
}

}  // namespace

void note_bindings(const Node& node, bool body_has_bindings, Level& level,
                   const ParserContext& ctx) {
  const NodeWithBody* body = node.with_body();
  // A node without a body is the self-closing form, so its variables are read from there without a
  // further test.
  bool binds = body_has_bindings ||
               !(body ? body->introduced_variables : node.self_closing()->introduced_variables).empty();
  const NestedVariables& nested = ctx.state->nested_variables;
  const std::vector<HtmlAttr>& attrs = node.start_tag().attrs;
  // Looks for attributes whose values bind variables of their own, keyed by the start and end
  // index of the attribute's token. Nested variables must be recorded with the same pair of
  // positions to be found. The loop ends at the first hit.
  for (size_t i = 0; !binds && !nested.empty() && i < attrs.size(); ++i)
    binds = nested.count({attrs[i].token.start_index, attrs[i].token.end_index}) > 0;
  if (binds) {
    ctx.state->has_bindings = true;
    level.has_bindings = true;
  }
  // The body is remembered by the address of its element storage. Moving the node keeps that
  // address, but adding elements to the body later could change it, so the body must be complete
  // by now.
  if (body_has_bindings && body) ctx.state->binding_bodies.insert(body->body.elements.data());
}

// The last step for a finished node: it runs the checks and then appends the node to the innermost
// open level, or to the root when no frame is open. The first failing check returns its error
// before the level or the shared lists are changed.
Result<Unit, ParseError> build_tag_node(Indirect<Node>&& box,
                                        std::vector<StaticNamedSlot> pending_slots,
                                        std::vector<Frame>& frames, Level& root,
                                        const ParserContext& ctx, bool body_has_bindings,
                                        const ListMarks* body_marks, bool slots_placed) {
  Node& node = *box;
  Level& level = frames.empty() ? root : frames.back().body;
  const HtmlStartTag& tag = node.start_tag();
  const TokenText& name = tag.name.content;
  NodeWithBody* body = std::get_if<NodeWithBody>(&node.v);

  // The pointers refer into the node's own body, and they serve both the slot checks and the
  // contains_fills flag below.
  std::vector<FillRef> fills;
  if (body) fills = collect_fill_nodes(body->body.elements);

  // Comes first because later code compares with exact names: "n-Fill" would otherwise miss the
  // `n-fill` branch below.
  if (auto ok = check_tag_name_case(tag.name, false, ctx); !ok) return ok;
  if (body) {
    if (auto ok = check_tag_name_case(body->end_tag.name, true, ctx); !ok) return ok;
  }

  if (name == "n-fill") {
    const Frame* host = nullptr;
    // Searches from the innermost frame outwards past control flow, so a fill in an `n-if` inside
    // an `n-for` finds the component around both.
    for (size_t i = frames.size(); i > 0; --i) {
      if (is_control_flow_tag_name(frames[i - 1].parts.start_tag.name.content)) continue;
      host = &frames[i - 1];
      break;
    }
    if (!host) {
      return Err{ctx.error_at_token(tag.token,
                                    "Tag '<n-fill>' must be inside a component tag (e.g., "
                                    "'<n-component>' or '<n-MyComp>').")};
    }
    const TokenText& h = host->parts.start_tag.name.content;
    if (is_structural_tag_name(h) || !has_prefix(h)) {
      return Err{ctx.error_at_token(tag.token, "Tag '<n-fill>' cannot be inside '<" + h +
                                                   ">'. It must be inside a component tag (e.g., "
                                                   "'<n-component>' or '<n-MyComp>').")};
    }
  }

  if (auto ok = check_client_props_directives(tag, ctx); !ok) return ok;
  if (auto ok = check_tag_rule_attributes(tag, ctx); !ok) return ok;
  if (auto ok = check_meta_attribute_placement(tag, ctx); !ok) return ok;
  if (auto ok = check_attribute_keys(tag, ctx); !ok) return ok;
  if (auto ok = check_attribute_values(tag, ctx); !ok) return ok;
  if (auto ok = check_component_slots(node, fills, ctx); !ok) return ok;
  // The next two checks compare the node with its earlier siblings and rely on its not being in
  // level.tpl yet.
  if (auto ok = check_directive_predecessor(node, level.tpl, ctx); !ok) return ok;
  if (auto ok = check_fill_grouping(node, level, ctx); !ok) return ok;

  // Completion.  The template's lists take the node's slots, comments and
  // used variables in the build's stores, where the node's body put its own
  // already: its slots (own, then its attributes', then its body's), its
  // comments (as the node lists them) and its used variables.
  Template& out = level.tpl;
  // collect_fills reads this flag when an enclosing node is finished, and skips bodies without
  // fills. It has to be set before the node is appended, or those fills would be missed.
  if (body) body->contains_fills = !fills.empty();
  // slots_placed means that the caller has already run place_node_slots for this tag; doing it
  // again would list the slots twice.
  if (!slots_placed) place_node_slots(ctx, tag, std::move(pending_slots));
  // A void element written as a start tag keeps only its tag's own comments
  // on the node; its attributes' comments (Python comments of expression
  // values, everything inside a template value) still belong to the
  // template's list, which holds every comment at any depth.
  if (!body && !tag.is_self_closing) {
    for (const HtmlAttr& a : tag.attrs) append_comments(ctx, a.comments);
  }
  // Set after check_fill_grouping, which needs to know only about earlier siblings.
  if (name == "n-fill") level.has_fill = true;
  note_bindings(node, body_has_bindings, level, ctx);
  place_node_uses(ctx, node, body ? body_marks : nullptr, level.marks);
  // The move comes last because `node`, `tag`, `name` and `body` all refer into the box.
  out.elements.emplace_back(std::move(box));
  return Unit{};
}

// Appends the tag's own slot and then the pending ones. To keep them ahead of the slots of the
// body, it must run before the body adds its own.
void place_node_slots(const ParserContext& ctx, const HtmlStartTag& tag,
                      std::vector<StaticNamedSlot>&& pending) {
  std::vector<StaticNamedSlot>& items = ctx.lists().slots->items;
  if (tag.name.content == "n-slot") {
    // An `n-slot` with a dynamic name adds no entry, since static_slot_of returns nothing for it.
    if (std::optional<StaticNamedSlot> slot = static_slot_of(tag)) items.push_back(std::move(*slot));
  }
  for (StaticNamedSlot& s : pending) items.push_back(std::move(s));
}

}  // namespace nv::tpl

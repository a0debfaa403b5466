// The parser's native entries and the helpers the compiler and formatter
// call: plain and projected parses, offset clamping, fragment delimiters and
// the `is` / `n-is` tests.
#include <gtest/gtest.h>

#include <string>

#include "template_parser/ast_print.h"
#include "template_parser/names.h"
#include "template_parser/parser.h"
#include "template_parser/parser_internal.h"

namespace nv::tpl {
namespace {

std::string outcome(const Result<Template, ParseError>& r) {
  if (r) return "ok";
  if (r.error().is_value()) return "value: " + r.error().value_error().message;
  const auto& s = r.error().syntax();
  return std::to_string(s.start) + ".." + std::to_string(s.end) + ": " + cause_text(s.cause);
}

TEST(ParserEntries, PlainAndProjected) {
  const LanguageHandle py = language_provider(TemplateLanguage::Python);
  auto plain = parse_template_source("<p>{{ a }}</p>", *py);
  ASSERT_TRUE(plain);
  ParseOptions none;
  auto same = parse_template_with_options("<p>{{ a }}</p>", std::nullopt, nullptr, none);
  ASSERT_TRUE(same);
  EXPECT_EQ(plain.value(), same.value());

  ParseOptions projected;
  projected.root_source = "xx<p>{{ a }}</p>";
  projected.source_offset = 2;
  auto moved = parse_template_with_options("<p>{{ a }}</p>", std::nullopt, nullptr, projected);
  ASSERT_TRUE(moved);
  ASSERT_EQ(moved.value().used_variables.size(), 1u);
  EXPECT_EQ(moved.value().used_variables[0].start_index, 8u);

  ParseOptions unowned;
  unowned.foreign_spans = {ForeignSpan{7, 8, "p", 0, false}};
  EXPECT_EQ(outcome(parse_template_with_options("<p>x</p >", std::nullopt, nullptr, unowned)),
            "7..8: FOREIGN_SPAN_UNSUPPORTED_POSITION: provider \"p\" span 7..8 has no supported "
            "Nuvio source owner");

  // The language of a projected parse is resolved by the entry.
  ParseOptions rooted;
  rooted.root_source = "{{ a }}";
  EXPECT_EQ(outcome(parse_template_with_options("{{ a }}", TemplateLanguage::Php, nullptr, rooted)),
            "3..5: Failed to parse expression: PHP expression parsing is not yet implemented");
}

TEST(ParserEntries, ProjectionOrdersSpans) {
  ParseOptions o;
  o.foreign_spans = {ForeignSpan{4, 6, "b", 0, false}, ForeignSpan{0, 2, "z", 0, false},
                     ForeignSpan{0, 2, "a", 1, false}, ForeignSpan{0, 2, "a", 0, true}};
  // Overlapping spans are only looked for after every span passed.
  auto r = project_foreign_spans(o, "abcdef");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().value_error().message,
            "Foreign spans overlap: provider \"a\" owns 0..2, provider \"a\" owns 0..2");
  o.foreign_spans = {ForeignSpan{4, 6, "b", 0, false}, ForeignSpan{0, 2, "z", 0, false}};
  auto ok = project_foreign_spans(o, "abcdef");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok.value().root_source, "abcdef");
  ASSERT_EQ(ok.value().foreign_spans.size(), 2u);
  EXPECT_EQ(ok.value().foreign_spans[0].provider, "z");
}

TEST(ParserEntries, OffsetsThatOverflowAreClamped) {
  // A context whose offset would carry grammar positions past the largest
  // offset: the moved position is clamped, lies outside the root and the
  // failure becomes a value error with the same message.
  const std::string root = "{{";
  UserTagRules rules;
  ParseState state(root, python_language(), rules);
  const ParserContext ctx{&state, UINT64_MAX - 1};
  EXPECT_EQ(outcome(parse_template_elements(root, ctx)),
            "value: Failed to parse template: expected python_comment, python_str_triple_double, "
            "python_str_triple_single, python_str_double, python_str_single, or python_other_char");
}

TEST(ParserEntries, FragmentDelimiters) {
  struct Case {
    const char* text;
    bool found;
    size_t start, end;
  } cases[] = {
      {"<>a</>", true, 2, 3},
      {"  <></>\n", true, 4, 4},
      {"\xC2\xA0<>x</>", true, 4, 5},  // no-break space is white space
      {"<></", false, 0, 0},
      {"<>a</> b", false, 0, 0},
      {"a<>b</>", false, 0, 0},
  };
  for (const Case& c : cases) {
    auto d = find_fragment_delimiters(c.text);
    ASSERT_EQ(d.has_value(), c.found) << c.text;
    if (!d) continue;
    EXPECT_EQ(d->start, c.start) << c.text;
    EXPECT_EQ(d->end, c.end) << c.text;
    EXPECT_EQ(d->inner, std::string_view(c.text).substr(c.start, c.end - c.start));
  }
}

TEST(ParserEntries, DynamicTagAttributes) {
  EXPECT_TRUE(is_dynamic_tag_is_attr("n-element", "IS"));
  EXPECT_TRUE(is_dynamic_tag_is_attr("n-ELEMENT", "is"));
  EXPECT_TRUE(is_dynamic_tag_is_attr("n-Component", "is"));
  EXPECT_FALSE(is_dynamic_tag_is_attr("n-component", "IS"));
  EXPECT_FALSE(is_dynamic_tag_is_attr("N-element", "is"));
  EXPECT_FALSE(is_dynamic_tag_is_attr("div", "is"));
  EXPECT_TRUE(is_dynamic_tag_n_is_attr("n-element", "n-IS"));
  EXPECT_FALSE(is_dynamic_tag_n_is_attr("n-element", "N-is"));
  EXPECT_TRUE(is_dynamic_tag_n_is_attr("n-component", "n-is"));
  EXPECT_FALSE(is_dynamic_tag_n_is_attr("n-component", "n-Is"));
  EXPECT_TRUE(name_set_contains(CONTROL_FLOW_TAG_NAMES(), "n-empty"));
  EXPECT_FALSE(name_set_contains(CONTROL_FLOW_TAG_NAMES(), "n-fill"));
}

TEST(ParserEntries, TagClasses) {
  EXPECT_TRUE(is_structural_tag_name("n-IF"));
  EXPECT_FALSE(is_structural_tag_name("N-if"));
  EXPECT_TRUE(is_component_tag_name("n-component"));
  EXPECT_TRUE(is_component_tag_name("n-data-table"));
  EXPECT_FALSE(is_component_tag_name("n-Element"));
  EXPECT_FALSE(is_component_tag_name("n-slot"));
  EXPECT_TRUE(is_client_directive_key("@click"));
  EXPECT_TRUE(is_client_directive_key("n-@click"));
  EXPECT_TRUE(is_client_directive_key("x-on:click"));
  EXPECT_FALSE(is_client_directive_key("x-on"));
  EXPECT_FALSE(is_client_directive_key("n-"));
  UserTagRules user;
  user["div"] = TagRules{};
  user["Div"] = TagRules{std::vector<std::vector<std::string>>{}, {}, std::nullopt, {}, {}};
  EXPECT_EQ(resolve_tag_rules("DIV", user), &user["div"]);
  EXPECT_EQ(resolve_tag_rules("n-COMPONENT", user), &BUILTIN_TAG_RULES().at("n-component"));
  EXPECT_EQ(resolve_tag_rules("span", user), nullptr);
}

// The parser finishes every node's used variables as the node joins its
// level; recomputing them over the finished tree, bottom-up, must change
// nothing (loops, their repeated attributes, nested bodies, raw blocks, text
// containers, nested attribute templates and self-closing components).
TEST(ParserEntries, UsedVariablesAsTheBottomUpPassGivesThem) {
  const LanguageHandle py = language_provider(TemplateLanguage::Python);
  const char* const cases[] = {
      "<p>{{ a }}</p>",
      "<ul><n-for each=\"x in xs\"><li title=\"{{ x.t }}\">{{ x }} {{ y }}</li></n-for></ul>",
      "<li n-for=\"i in items\" class=\"{{ i.c }}\" n-if=\"z\">{{ i }}{{ w }}</li>",
      "<div n-if=\"a\">{{ b }}</div><div n-elif=\"c\">{{ d }}</div><div n-else>{{ e }}</div>",
      "<n-raw>{{ not_read }}</n-raw><script>var x = {{ js }};</script><title>{{ t }}</title>",
      "<n-Card :title=\"<b>{{ inner }}</b>\" n-bind=\"{'k': v}\"/><br class=\"{{ br }}\">",
      "<n-for each=\"a in xs for b in a.bs if b\"><p>{{ a }}{{ b }}{{ c }}</p></n-for>",
      "<section>{# c #}<h2>{{ items[0].title.upper() }}</h2><input name=\"{{ n }}\"></section>",
  };
  for (const char* text : cases) {
    auto parsed = parse_template_source(text, *py);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().render();
    Template again = parsed.value();
    recompute_used_variables(again);
    EXPECT_EQ(again, parsed.value()) << text;
    EXPECT_FALSE(parsed.value().used_variables.empty()) << text;
  }
}

TEST(ParserEntries, PaddedExpressionsTakeTheBareAnswerMoved) {
  // A padded expression after its bare text (in one parse, or in a later
  // parse under a memo scope) must give what it gives after a different text
  // of the same shape: the same names, offsets and line and column.
  struct Row {
    std::string bare, filler, padded;
  };
  const std::vector<Row> rows = {
      {"a+b", "zzz", " a+b "},
      {"a+b", "zzz", "    a+b"},
      {"f(x, y=z).w", "zzzzzzzzzzz", "  f(x, y=z).w  "},
      {"f(a,\n b)", "g(c,\n d)", " f(a,\n b) "},            // names on later lines
      {"f(a,\r b)", "g(c,\r d)", "  f(a,\r b)"},            // a lone CR ends a line
      {"\xc3\xa9t\xc3\xa9+x", "zzzzzzz", "  \xc3\xa9t\xc3\xa9+x "},  // columns count characters
      {"[i for i in xs]", "zzzzzzzzzzzzzzz", " [i for i in xs] "},
      {"a # c", "z # c", " a # c "},                      // comments: asked again
      {"a \\", "z \\", " a \\ "},                        // refused when padded
      {"a+b", "zzz", "\ta+b "},
  };
  // The shared provider and a handle's own one (as a parse with options makes).
  const LanguageHandle own = language_provider(TemplateLanguage::Python);
  for (const ExpressionLanguage* provider : {&python_language(), own.get()})
  for (const Row& row : rows) {
    for (int attribute = 0; attribute < 2; ++attribute) {
      const auto text = [&](const std::string& first) {
        return attribute ? "<p n-x=\"" + first + "\"></p>\n<i n-x=\"" + row.padded + "\"></i>"
                         : "<p>{{" + first + "}}</p>\n<i>{{" + row.padded + "}}</i>";
      };
      const auto second = [&](const std::string& first) {
        auto r = parse_template_source(text(first), *provider);
        if (!r) return outcome(r);
        return r.value().elements.size() < 2 ? std::string("?") : call_form(r.value().elements.back());
      };
      const std::string expected = second(row.filler);
      EXPECT_EQ(second(row.bare), expected) << text(row.bare);
      {
        ExpressionCheckMemoScope scope;
        (void)parse_template_source(text(row.bare), *provider);
        EXPECT_EQ(second(row.filler), expected) << text(row.bare);
      }
    }
  }
}


// The summary lists of every template and node of a parse lie inside the
// root's: one store per parse, each list a stretch of it, however deep the
// nest (held as copies, the lists of a deep nest took items times depth).
TEST(ParserEntries, ListsOfADeepNestAreStretchesOfTheRootsStore) {
  const LanguageHandle py = language_provider(TemplateLanguage::Python);
  std::string text;
  const int depth = 120;
  for (int i = 0; i < depth; ++i) text += "<div n-if=\"t\">";
  for (int i = 0; i < 40; ++i) text += "{{ a + b # c\n }}<!-- h -->";
  for (int i = 0; i < depth; ++i) text += "</div>";
  auto parsed = parse_template_source(text, *py);
  ASSERT_TRUE(parsed) << parsed.error().render();
  const Template& root = parsed.value();
  auto inside = [](const auto& outer, const auto& list) {
    return list.contiguous() && outer.contiguous() && list.data() >= outer.data() &&
           list.data() + list.size() <= outer.data() + outer.size();
  };
  ASSERT_EQ(root.used_variables.size(), 80u + depth);
  ASSERT_EQ(root.comments.size(), 80u);
  const Template* t = &root;
  for (int level = 0; level < depth; ++level) {
    const NodeWithBody* n = t->elements.at(0).node()->with_body();
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(inside(root.used_variables, n->used_variables)) << level;
    EXPECT_TRUE(inside(root.comments, n->comments)) << level;
    t = &n->body;
    EXPECT_TRUE(inside(root.used_variables, t->used_variables)) << level;
    EXPECT_TRUE(inside(root.comments, t->comments)) << level;
    EXPECT_EQ(t->used_variables.size(), 80u + depth - level - 1) << level;
    EXPECT_EQ(t->comments.size(), 80u) << level;
  }
  // A copy shares the store and reads the same.
  const Template copy = root;
  EXPECT_EQ(copy, root);
  EXPECT_EQ(copy.used_variables.data(), root.used_variables.data());
}

// A loop drops the uses of the names it introduces from its own list and
// every list above it, and its body keeps them (a node lists its body's
// uses, then its attributes'); a list changed in place
// becomes a list of its own and the tree it came from reads as before.
TEST(ParserEntries, LoopsDropTheirNamesFromTheListsAbove) {
  const LanguageHandle py = language_provider(TemplateLanguage::Python);
  const std::string text =
      "<section>{{ y }}<n-for each=\"x in xs\"><p title=\"{{ x }}\">{{ x }}{{ y }}"
      "<li n-for=\"i in x\" class=\"{{ i }}\">{{ i }}{{ x }}</li></p></n-for>{{ z }}</section>";
  auto parsed = parse_template_source(text, *py);
  ASSERT_TRUE(parsed) << parsed.error().render();
  const Template& root = parsed.value();
  auto names = [](const TokenList& list) {
    std::string out;
    for (const Token& t : list) out += t.content.str() + " ";
    return out;
  };
  EXPECT_EQ(names(root.used_variables), "y y xs z ");
  const NodeWithBody* section = root.elements.at(0).node()->with_body();
  const NodeWithBody* loop = section->body.elements.at(1).node()->with_body();
  EXPECT_EQ(names(loop->used_variables), "y xs ");
  EXPECT_EQ(names(loop->body.used_variables), "x y x x ");
  const NodeWithBody* p = loop->body.elements.at(0).node()->with_body();
  EXPECT_EQ(names(p->used_variables), "x y x x ");
  const NodeWithBody* li = p->body.elements.at(2).node()->with_body();
  EXPECT_EQ(names(li->body.used_variables), "i x ");
  EXPECT_EQ(names(li->used_variables), "x x ");
  EXPECT_FALSE(loop->body.used_variables.contiguous());
  Template again = root;
  recompute_used_variables(again);
  EXPECT_EQ(again, root);
  Template edited = root;
  NodeWithBody* esection = std::get_if<NodeWithBody>(&edited.elements.at(0).node()->v);
  esection->used_variables.edit().pop_back();
  EXPECT_EQ(names(esection->used_variables), "y y xs ");
  EXPECT_EQ(names(section->used_variables), "y y xs z ");
  EXPECT_FALSE(edited == root);
}

}  // namespace
}  // namespace nv::tpl

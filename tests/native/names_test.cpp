// The parser's name tables.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "template_parser/grammar.h"
#include "template_parser/names.h"

namespace nv::tpl {
namespace {

// Makes owning strings from the views so that a table can be compared with a plain vector of
// strings, and a mismatch prints as text.
std::vector<std::string> names(std::span<const std::string_view> v) {
  return std::vector<std::string>(v.begin(), v.end());
}

TEST(Names, FixedTablesInOrder) {
  EXPECT_EQ(names(HTML_VOID_ELEMENTS()),
            (std::vector<std::string>{"area", "base", "br", "col", "embed", "hr", "img", "input",
                                      "link", "meta", "param", "source", "track", "wbr"}));
  EXPECT_EQ(names(RESERVED_TAG_NAMES()),
            (std::vector<std::string>{"n-if", "n-elif", "n-else", "n-for", "n-empty", "n-raw",
                                      "n-fill", "n-slot"}));
  EXPECT_EQ(names(IF_GROUP_TAGS()), (std::vector<std::string>{"n-if", "n-elif", "n-else"}));
  EXPECT_EQ(names(FOR_GROUP_TAGS()), (std::vector<std::string>{"n-for", "n-empty"}));
  EXPECT_EQ(NUVIO_DIRECTIVE_NAMES().size(), 10u);
  EXPECT_EQ(STRUCTURAL_TAG_ATTRIBUTE_ROWS().size(), 8u);
  // Row 6 is n-fill here as in RESERVED_TAG_NAMES, where it is also the seventh of eight names.
  EXPECT_EQ(STRUCTURAL_TAG_ATTRIBUTE_ROWS()[6].tag, "n-fill");
  EXPECT_EQ(names(STRUCTURAL_TAG_ATTRIBUTE_ROWS()[6].names),
            (std::vector<std::string>{"name", "n-name", "data", "fallback", "n-bind"}));
}

TEST(Names, VoidElements) {
  // Mixed case must match: "BR" and "Img" count as void just as their lower-case forms do.
  for (const char* yes : {"BR", "Img", "wbr", "area"}) EXPECT_TRUE(is_void_element_name(yes)) << yes;
  // Near misses around "br": one letter more, one letter less, a prefix, nothing at all, and a
  // non-ASCII character that makes the name three bytes long, like "img".
  for (const char* no : {"brr", "b", "n-br", "", "b\xC3\xA9"}) EXPECT_FALSE(is_void_element_name(no)) << no;
  // The explicit lengths keep the NUL byte in the name. Built from a plain C string, the first
  // name would end at the NUL and become "br", which is a void element.
  EXPECT_FALSE(is_void_element_name(std::string_view("br\0", 3)));
  EXPECT_FALSE(is_void_element_name(std::string_view("w\0br", 4)));
  const std::string input = "<IMG>";
  auto r = parse_grammar_rule(Rule::template_, input);
  ASSERT_TRUE(r);
  // Goes down the pair tree from the template's first pair, three levels of first children, to the
  // start tag. That tag's own first child is the pair handed to is_void_element.
  GrammarPair start = r->pairs().front().inner().front().inner().front().inner().front();
  EXPECT_TRUE(is_void_element(start.inner().front()));
}

TEST(Names, ControlFlowAndPredecessors) {
  const NameSet& cf = CONTROL_FLOW_TAG_NAMES();
  EXPECT_EQ(cf.size(), 5u);
  EXPECT_TRUE(name_set_contains(cf, "n-empty"));
  // Unlike the void element test, this lookup is case-sensitive, so "N-IF" is not found.
  for (const char* no : {"N-IF", "n-fill", "n-raw", "n-slot", ""})
    EXPECT_FALSE(name_set_contains(cf, no)) << no;
  EXPECT_FALSE(name_set_contains(NameSet{}, ""));

  const auto& pred = DIRECTIVE_PREDECESSORS();
  EXPECT_EQ(pred.size(), 3u);
  // The tags that open a group have no entry at all, so callers must handle a missing key as well
  // as a set without the name.
  EXPECT_EQ(pred.count("n-if"), 0u);
  EXPECT_EQ(pred.count("n-for"), 0u);
  EXPECT_TRUE(name_set_contains(pred.find("n-else")->second, "n-elif"));
  EXPECT_FALSE(name_set_contains(pred.find("n-else")->second, "n-for"));
  EXPECT_EQ(pred.find("n-empty")->second, (NameSet{"n-for"}));
  // n-elif is among its own predecessors, which lets a chain hold several of them in a row.
  EXPECT_EQ(pred.find("n-elif")->second, (NameSet{"n-if", "n-elif"}));
}

TEST(Names, BuiltinTagRules) {
  const auto& rules = BUILTIN_TAG_RULES();
  EXPECT_EQ(rules.size(), 10u);
  using Groups = std::vector<std::vector<std::string>>;
  // A set but empty allowed_attrs is not the same as an unset one: these three tags carry an empty
  // list, while the tags of the next loop carry no list.
  for (const char* none : {"n-else", "n-empty", "n-raw"}) {
    const TagRules& r = rules.find(none)->second;
    ASSERT_TRUE(r.allowed_attrs) << none;
    EXPECT_TRUE(r.allowed_attrs->empty()) << none;
    EXPECT_TRUE(r.required_attrs.empty()) << none;
  }
  for (const char* any : {"n-slot", "n-component", "n-element"})
    EXPECT_FALSE(rules.find(any)->second.allowed_attrs) << any;
  const TagRules& fill = rules.find("n-fill")->second;
  // Each inner list groups alternative names for one attribute. n-bind appears only in the
  // required group, so it can satisfy the requirement without being listed as allowed.
  EXPECT_EQ(*fill.allowed_attrs, (Groups{{"name", "n-name"}, {"data"}, {"fallback"}}));
  EXPECT_EQ(fill.required_attrs, (Groups{{"name", "n-name", "n-bind"}}));
  EXPECT_EQ(rules.find("n-if")->second.required_attrs, (Groups{{"cond"}}));
  EXPECT_EQ(rules.find("n-component")->second.required_attrs, (Groups{{"is", "n-is", "n-bind"}}));
  for (const auto& [tag, r] : rules) {
    if (tag == "n-element") {
      // Stops the test before an empty optional would be dereferenced below.
      ASSERT_TRUE(r.allowed_slots);
      EXPECT_EQ(*r.allowed_slots, (std::vector<std::string>{"default"}));
    } else {
      EXPECT_FALSE(r.allowed_slots) << tag;
    }
    EXPECT_TRUE(r.required_slots.empty()) << tag;
    EXPECT_TRUE(r.slot_data_fields.empty()) << tag;
  }
}

TEST(Names, TablesAreBuiltOnceAcrossThreads) {
  std::vector<const void*> seen(8);
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start and each thread writes only its own
  // element, so no lock is needed.
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = &BUILTIN_TAG_RULES(); });
  // Joining makes the writes visible to this thread, and a thread destroyed while still joinable
  // would end the process.
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<const void*>(seen.begin(), seen.end()).size(), 1u);
}

}  // namespace
}  // namespace nv::tpl

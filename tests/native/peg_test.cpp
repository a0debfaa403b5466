// The PEG runtime on small hand-made grammars: pairs, rule kinds, modes,
// lookaheads, the failure record, limits, and remembered searches.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "peg/engine.h"
#include "peg/search.h"

namespace nv::peg {
namespace {

// An unscoped enum over RuleId, so the names pass as rule ids without a cast. The expected strings
// below use the numbers: A is 1, B 2, C 3, D 4 and N 5.
enum : RuleId { A = 1, B, C, D, N };

// Renders a pair as rule@start..end>next, where next is the index of the first entry after the
// pair's subtree.
std::string pairs_of(const State& s) {
  std::string out;
  for (const PairEntry& e : s.pairs()) {
    if (!out.empty()) out += ' ';
    // The separators are wrapped in std::string because the braced list needs one element type for
    // auto to be deduced.
    for (auto part : {std::to_string(e.rule), std::string("@"), std::to_string(e.start),
                      std::string(".."), std::to_string(e.end), std::string(">"),
                      std::to_string(e.next)})
      out += part;
  }
  return out;
}

// Renders the record as the position, the expected rules after a plus and the unexpected ones
// after a minus; an empty list leaves its sign bare. The rules are not sorted here, so the order
// in an expected string is the order that the engine gives.
std::string failure_of(const State& s) {
  Failure f = s.failure();
  std::string out = "@";
  out += std::to_string(f.position);
  out += " +";
  for (RuleId r : f.expected) (out += ' ') += std::to_string(r);
  out += " -";
  for (RuleId r : f.unexpected) (out += ' ') += std::to_string(r);
  return out;
}

// A finishes last but comes first, since an entry's place is taken when its rule starts. Its next,
// 3, covers both children; B ends at 2, which is where C begins.
TEST(PegState, PairsInPreOrderWithSubtreeEnds) {
  State s("ab");
  bool ok = s.normal(A, [&] {
    return s.normal(B, [&] { return s.literal("a"); }) &&
           s.normal(C, [&] { return s.literal("b"); });
  });
  ASSERT_TRUE(ok);
  EXPECT_EQ(pairs_of(s), "1@0..2>3 2@0..1>2 3@1..2>3");
}

TEST(PegState, FailedSequenceRestoresPositionAndDropsPairs) {
  State s("abc");
  bool ok = s.normal(A, [&] {
    // The sequence matches B, then fails on C. The optional still succeeds, and it must undo B's
    // pair and return to 0, or D could not match "ab" from the start.
    s.opt([&] {
      return s.seq([&] {
        return s.normal(B, [&] { return s.literal("a"); }) &&
               s.normal(C, [&] { return s.literal("x"); });
      });
    });
    return s.normal(D, [&] { return s.literal("ab"); });
  });
  ASSERT_TRUE(ok);
  EXPECT_EQ(s.pos(), 2u);
  EXPECT_EQ(pairs_of(s), "1@0..2>2 4@0..2>2");

  State t("ab");
  EXPECT_FALSE(s.normal(A, [&] { return false; }));
  // No explicit sequence here: the rule itself must give back the "a" that it consumed when its
  // body fails.
  EXPECT_FALSE(t.normal(A, [&] { return t.literal("a") && t.literal("x"); }));
  EXPECT_EQ(t.pos(), 0u);
  EXPECT_EQ(t.pair_count(), 0u);
}

// B still has to match and still consumes its byte; just its pair is dropped, so A stands alone
// with next 1.
TEST(PegState, AtomicRulesHideInnerPairs) {
  State s("ab");
  ASSERT_TRUE(s.atomic(A, [&] {
    return s.normal(B, [&] { return s.literal("a"); }) && s.literal("b");
  }));
  EXPECT_EQ(pairs_of(s), "1@0..2>1");
}

TEST(PegState, CompoundRulesSetTheirModeBeforeTheirWrapper) {
  // A compound rule inside an atomic one yields its pair (and so does a
  // normal rule inside it), since its wrapper runs in compound mode.
  State s("ab");
  // Pairs come in the order A, C, B. C and B both end their subtrees at 3, which shows B nested in
  // C and not beside it; afterwards the mode must be back to the one before the atomic rule.
  ASSERT_TRUE(s.atomic(A, [&] {
    return s.compound(C, [&] { return s.normal(B, [&] { return s.literal("a"); }); }) &&
           s.literal("b");
  }));
  EXPECT_EQ(pairs_of(s), "1@0..2>3 3@0..1>3 2@0..1>3");
  EXPECT_EQ(s.mode(), Mode::NonAtomic);
}

// Both lookaheads test position 0. B matches "a" there and C does not match "b", so both let the
// parse go on, and any() then takes the first byte: A ends at 1 and has no children.
TEST(PegState, LookaheadsYieldNoPairsAndConsumeNothing) {
  State s("ab");
  ASSERT_TRUE(s.normal(A, [&] {
    return s.and_([&] { return s.normal(B, [&] { return s.literal("a"); }); }) &&
           s.not_([&] { return s.normal(C, [&] { return s.literal("b"); }); }) && s.any();
  }));
  EXPECT_EQ(pairs_of(s), "1@0..1>1");
  EXPECT_EQ(s.lookahead(), Lookahead::None);
}

// Each case runs a small grammar that must fail, then compares the record of what was tried at the
// farthest position reached. The names in the table state the rule being checked.
TEST(PegState, FailureRecord) {
  struct Case {
    const char* what;
    std::string text;
    std::function<bool(State&)> run;
    std::string expected;
  };
  // A rule that fails without consuming, so its failure is recorded at the position where it is
  // tried.
  auto fail = [](State& s, RuleId r) { return s.normal(r, [] { return false; }); };
  auto match = [](State& s, RuleId r, const char* lit) {
    return s.normal(r, [&s, lit] { return s.literal(lit); });
  };
  // The stored functions capture the two helpers by reference, so the table must be used within
  // this test's scope.
  const Case cases[] = {
      {"one inner failure stands for its caller", "x",
       [&](State& s) { return s.normal(A, [&] { return fail(s, B); }); }, "@0 + 2 -"},
      {"several inner failures are replaced by the caller", "x",
       [&](State& s) { return s.normal(A, [&] { return fail(s, B) || fail(s, C); }); },
       "@0 + 1 -"},
      {"the farthest position wins", "ab",
       [&](State& s) {
         // B fails at 0, but after "a" is matched C fails at 1. The farther position replaces the
         // record, so B disappears from it.
         return s.normal(A, [&] { return fail(s, B) || (s.literal("a") && fail(s, C)); });
       },
       "@1 + 3 -"},
      {"rules at the same farthest position accumulate, sorted", "ab",
       [&](State& s) {
         // The sequences return to 0 after failing, so the next alternative can match "a" again. D
         // is tried twice but listed once, and A, which began at 0, does not replace rules
         // recorded at 1.
         return s.normal(A, [&] {
           return s.seq([&] { return s.literal("a") && fail(s, D); }) ||
                  s.seq([&] { return s.literal("a") && fail(s, C); }) ||
                  s.seq([&] { return s.literal("a") && fail(s, D); });
         });
       },
       "@1 + 3 4 -"},
      {"a match under a negative lookahead is unexpected", "b",
       [&](State& s) {
         return s.normal(A, [&] { return s.not_([&] { return match(s, B, "b"); }) && s.any(); });
       },
       "@0 + - 2"},
      {"a failure under a negative lookahead is not recorded", "b",
       [&](State& s) {
         // B failing makes the negative lookahead succeed, so it explains nothing. The literal
         // that fails next is no rule, which leaves A as the rule to report.
         return s.normal(A, [&] {
           return s.not_([&] { return match(s, B, "x"); }) && s.literal("x");
         });
       },
       "@0 + 1 -"},
      {"a failure under a positive lookahead is expected", "b",
       [&](State& s) {
         return s.normal(A, [&] { return s.and_([&] { return match(s, B, "x"); }); });
       },
       "@0 + 2 -"},
      {"a double negation is positive", "b",
       [&](State& s) {
         // B fails, so the inner lookahead succeeds and the outer one fails. B would have been
         // needed for success and is listed as expected.
         return s.normal(A, [&] {
           return s.not_([&] { return s.not_([&] { return match(s, B, "x"); }); });
         });
       },
       "@0 + 2 -"},
      {"inner rules of an atomic rule are not recorded", "b",
       [&](State& s) { return s.atomic(A, [&] { return fail(s, B) || fail(s, C); }); },
       "@0 + 1 -"},
      {"a compound rule inside an atomic rule is recorded", "b",
       [&](State& s) {
         return s.atomic(A, [&] {
           return s.not_([&] { return s.compound(C, [&] { return s.literal("b"); }); }) &&
                  s.any();
         });
       },
       "@0 + - 3"},
      {"a normal rule in the same place is not", "b",
       [&](State& s) {
         // In atomic mode the normal rule leaves no trace, so the failure falls to A; the compound
         // rule in the case above switches the mode and is recorded itself.
         return s.atomic(A, [&] {
           return s.not_([&] { return s.normal(N, [&] { return s.literal("b"); }); }) &&
                  s.any();
         });
       },
       "@0 + 1 -"},
      {"a silent rule has no wrapper and is never listed", "b",
       [&](State& s) {
         // The silent part matches "b" and fails on B at 1, then returns to 0, where C fails. The
         // farther failure stays, under B's number.
         auto silent = [&] { return s.seq([&] { return s.literal("b") && fail(s, B); }); };
         return s.normal(A, [&] { return silent() || fail(s, C); });
       },
       "@1 + 2 -"},
  };
  for (const Case& c : cases) {
    // A fresh state per case, since the failure record belongs to the state and would carry over.
    State s(c.text);
    EXPECT_FALSE(c.run(s)) << c.what;
    EXPECT_EQ(failure_of(s), c.expected) << c.what;
  }
}

TEST(PegState, DepthLimitStopsTheParse) {
  const std::string text(100, 'a');
  State s(text, 8);
  std::function<bool()> nest = [&] {
    // Each level consumes one "a" before nesting, so eight levels leave the position at 8 when the
    // ninth is refused. The "or true" would hide an ordinary failure; nest() can return false here
    // just because the stop makes the enclosing rules fail too.
    return s.normal(A, [&] { return s.literal("a") && (nest() || true); });
  };
  EXPECT_FALSE(nest());
  EXPECT_TRUE(s.aborted());
  Failure f = s.failure();
  EXPECT_EQ(f.limit_message, "grammar rules nested deeper than 8 levels");
  EXPECT_EQ(f.position, 8u);
  EXPECT_TRUE(f.expected.empty());
  // After the stop every rule and every lookahead fails.
  EXPECT_FALSE(s.normal(B, [] { return true; }));
  // A negative lookahead over a failing body would normally succeed. It must fail after the stop,
  // or a grammar could carry on past the limit.
  EXPECT_FALSE(s.not_([] { return false; }));
}

TEST(PegState, Primitives) {
  State s("ScRiPt\xC3\xA9");
  // The text agrees for six letters and then differs. The failed try must leave the position at 0
  // for the next line to match.
  EXPECT_FALSE(s.literal_insensitive("scripts"));
  EXPECT_TRUE(s.literal_insensitive("script"));
  EXPECT_EQ(s.pos(), 6u);
  EXPECT_TRUE(s.any());
  EXPECT_EQ(s.pos(), 8u);  // one character, two bytes
  EXPECT_FALSE(s.any());
  EXPECT_TRUE(s.at_end());
  State t("N-RAW");
  EXPECT_FALSE(t.literal_insensitive("n_raw"));  // other bytes compare exactly
  EXPECT_TRUE(t.literal_insensitive("n-raw"));
}

// ---- remembered searches ----

TEST(ForwardMemo, AnswersEqualAFreshSearchAndNoStretchIsScannedTwice) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    std::string text;
    std::uniform_int_distribution<int> ch(0, 9);
    const size_t n = 2000;
    // About one byte in ten is a hit, so the stretches between hits are short and many queries
    // fall into one already searched.
    for (size_t i = 0; i < n; ++i) text += ch(rng) == 0 ? '>' : 'a';
    // Without a hit a plain search would run to the end for every query, so that a hit is absent
    // must be remembered as well.
    if (round % 5 == 0) text = std::string(n, 'a');  // no hit at all
    ForwardMemo memo(0);
    uint64_t scanned = 0;
    std::uniform_int_distribution<size_t> q(0, n);
    for (int k = 0; k < 500; ++k) {
      const size_t from = q(rng);
      // The callback gets a limit besides the start, so a search can stop where an already known
      // stretch begins. It returns the limit itself when nothing starts before it.
      const size_t got = memo.find(
          from, n, kNone, [&](size_t a, size_t limit) { return find_literal(text, ">", a, limit); },
          &scanned);
      const size_t want = text.find('>', from);
      ASSERT_EQ(got, want == std::string::npos ? kNone : want) << from;
    }
    // The count sums all 500 queries of the round; staying within the text's length means that no
    // byte was paid for twice.
    EXPECT_LE(scanned, n) << "round " << round;
  }
}

// The literal stands at 2 and at 7 in a text of ten bytes. The limit bounds where a match may
// start and not where it ends, and it is also the result when there is none: searching from 8
// gives 10.
TEST(ForwardMemo, FindLiteralRespectsTheLimit) {
  const std::string text = "ab-->cd-->";
  EXPECT_EQ(find_literal(text, "-->", 0, text.size()), 2u);
  EXPECT_EQ(find_literal(text, "-->", 3, text.size()), 7u);
  EXPECT_EQ(find_literal(text, "-->", 0, 3), 2u);  // may run past the limit
  EXPECT_EQ(find_literal(text, "-->", 0, 2), 2u);  // none starts before 2
  EXPECT_EQ(find_literal(text, "-->", 8, text.size()), text.size());
}

}  // namespace
}  // namespace nv::peg

/*
 * Checks best_title through a table of queries and titles, covering typos, plurals, ties, exact
 * titles and empty input, and then compares title_score values directly.
 */
#include "server/coach/matching.hpp"

#include <gtest/gtest.h>

namespace perlune::coach {
namespace {

struct MatchCase {
  const char* query;
  std::vector<std::string> titles;
  MatchResult::Kind kind;
  std::size_t best;  // when one
};

class BestTitle : public ::testing::TestWithParam<MatchCase> {};

// An ambiguous result is checked by its kind alone; the order of its candidates is not compared.
TEST_P(BestTitle, PicksTheNamedTitle) {
  const auto& c = GetParam();
  auto r = best_title(c.query, c.titles);
  EXPECT_EQ(r.kind, c.kind) << c.query;
  if (c.kind == MatchResult::Kind::one) {
    // Has to be an ASSERT: it ends the test before candidates[0] is read from an empty list.
    ASSERT_FALSE(r.candidates.empty());
    EXPECT_EQ(r.candidates[0], c.best) << c.query;
  }
}

using K = MatchResult::Kind;
// In the ambiguous case "report" covers one of three content words in both titles, so both score
// about 0.833. "the" finds nothing because query and title consist of small words alone.
INSTANTIATE_TEST_SUITE_P(
    Titles, BestTitle,
    ::testing::Values(
        MatchCase{"the invoice", {"Call the bank", "Send the invoice"}, K::one, 1},
        MatchCase{"invoices", {"Call the bank", "Send the invoice"}, K::one, 1},
        MatchCase{"the invoise", {"Call the bank", "Send the invoice"}, K::one, 1},
        MatchCase{
            "quartely report", {"Write report summary", "Write the quarterly report"}, K::one, 1},
        MatchCase{
            "the report", {"Write report summary", "Write the quarterly report"}, K::ambiguous, 0},
        // The exact title wins over a longer one that contains it.
        MatchCase{"send the invoice", {"Send the invoice to Acme", "Send the invoice"}, K::one, 1},
        MatchCase{"the bank call", {"Call the bank", "Bake bread"}, K::one, 0},
        MatchCase{"dishes", {"Call the bank", "Send the invoice"}, K::none, 0},
        MatchCase{"the", {"The thing"}, K::none, 0},
        MatchCase{"", {"Send the invoice"}, K::none, 0}, MatchCase{"bank", {}, K::none, 0}));

// The unmatched "dentist" halves the query part, so the score falls from 0.875 to 0.4375.
TEST(TitleScore, ExtraQueryWordsLowerTheScore) {
  EXPECT_GT(title_score("invoice", "Send the invoice"),
            title_score("invoice for the dentist", "Send the invoice"));
  EXPECT_DOUBLE_EQ(title_score("Send the invoice", "send THE invoice!"), 1.0);
}

}  // namespace
}  // namespace perlune::coach

#include "server/api/similarity.hpp"

#include <gtest/gtest.h>

namespace perlune::server::api {
namespace {

TEST(TitleSimilarity, Table) {
  struct Case {
    const char* a;
    const char* b;
    TitleMatch expected;
  } cases[] = {
      {"Send invoice", "send invoice", TitleMatch::duplicate},
      {"Send invoice!", "  send   invoice ", TitleMatch::duplicate},
      {"Write report", "Write reports", TitleMatch::similar},
      {"Ship the beta", "beta ship", TitleMatch::similar},
      {"Ship beta", "Ship the beta", TitleMatch::similar},
      {"Prepare slides for Monday", "Prepare slide for monday", TitleMatch::similar},
      {"Call mom", "Call dad", TitleMatch::none},
      {"Gym", "Gum", TitleMatch::none},  // too short to call near
      {"Write report", "Read the newspaper", TitleMatch::none},
      {"CAF\xC3\x89 plan", "caf\xC3\xA9 plan", TitleMatch::similar},  // only ASCII is case-folded
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_titles(c.a, c.b), c.expected) << c.a << " | " << c.b;
    EXPECT_EQ(compare_titles(c.b, c.a), c.expected) << c.b << " | " << c.a;
  }
}

}  // namespace
}  // namespace perlune::server::api

#include "server/coach/coach.hpp"
#include "server/coach/action_text.hpp"

#include <gtest/gtest.h>

#include <random>

namespace perlune::coach {
namespace {

using namespace std::chrono;

constexpr Date kTuesday{year{2026}, March, day{3}};

Board sample_board() {
  Board b;
  b.tasks = {
      {"t1", "Send the invoice", "pending", "medium", std::nullopt, std::nullopt, "2026-03-01"},
      {"t2", "Write the quarterly report", "in_progress", "medium", std::nullopt,
       Date{year{2026}, March, day{10}}, "2026-03-02"},
      {"t3", "Call the bank", "pending", "high", std::nullopt, std::nullopt, "2026-03-01"},
      {"t4", "Review pull request", "blocked", "low", std::nullopt, std::nullopt, "2026-03-01"},
      {"t5", "Book flights", "done", "medium", std::nullopt, std::nullopt, "2026-03-01"},
      {"t6", "Write report summary", "pending", "low", std::nullopt, std::nullopt, "2026-03-01"},
      {"t7", "Old idea", "dropped", "low", std::nullopt, std::nullopt, "2026-03-01"},
  };
  b.goals = {{"g1", "Ship the beta", "active", std::nullopt},
             {"g2", "Get fit", "active", std::nullopt}};
  return b;
}

std::string describe(const Action& a) { return action_text(a); }

struct CoachCase {
  const char* said;
  const char* action;  // nullptr: the plan stays as it is
  const char* reply;   // exact reply, or its start when it ends with "…"
};

class Understand : public ::testing::TestWithParam<CoachCase> {};

TEST_P(Understand, ChangesThePlanAndSaysSo) {
  const auto& c = GetParam();
  Reply r = understand(c.said, sample_board(), Context{}, Now{kTuesday});
  if (c.action == nullptr) {
    EXPECT_TRUE(r.actions.empty()) << c.said << " -> " << describe(r.actions.front());
  } else {
    ASSERT_EQ(r.actions.size(), 1u) << c.said << " -> " << r.text;
    EXPECT_EQ(describe(r.actions[0]), c.action) << c.said;
  }
  std::string expected = c.reply;
  if (expected.ends_with("…")) {
    expected.resize(expected.size() - std::string("…").size());
    EXPECT_EQ(r.text.substr(0, expected.size()), expected) << c.said << " -> " << r.text;
  } else {
    EXPECT_EQ(r.text, expected) << c.said;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Utterances, Understand,
    ::testing::Values(
        CoachCase{"Remind me to send the contract by Friday.",
                  "task|Send the contract|medium|2026-03-06|-",
                  "Added **Send the contract**, due Fri, Mar 6."},
        CoachCase{"add a task to call Sam tomorrow", "task|Call Sam|medium|2026-03-04|-",
                  "Added **Call Sam**, due Wed, Mar 4."},
        CoachCase{"I need to renew my passport", "task|Renew my passport|medium|-|-",
                  "Added **Renew my passport**."},
        CoachCase{"Can you remind me to water the plants on Tuesday please?",
                  "task|Water the plants|medium|2026-03-10|-",
                  "Added **Water the plants**, due Tue, Mar 10."},
        CoachCase{"add a task to fix the login bug asap", "task|Fix the login bug|high|-|-",
                  "Added **Fix the login bug** — marked high priority."},
        CoachCase{"add a task to write docs for the beta goal", "task|Write docs|medium|-|g1",
                  "Added **Write docs** to the goal **Ship the beta**."},
        CoachCase{"todo: pay rent in 2 weeks", "task|Pay rent|medium|2026-03-17|-",
                  "Added **Pay rent**, due Tue, Mar 17."},
        CoachCase{"remind me to send the invoice", nullptr,
                  "You already have **Send the invoice** on your board (To-Do)."},
        CoachCase{"remind me to", nullptr, "What should the task be?…"},
        CoachCase{"New goal: learn Spanish by June", "goal|Learn Spanish|2026-06-01",
                  "New goal: **Learn Spanish**, target Mon, Jun 1."},
        CoachCase{"new goal: ship the beta", nullptr,
                  "You already have the goal **Ship the beta**."},
        CoachCase{"I finished the invoice", "status|t1|done",
                  "Nice work — marked **Send the invoice** as done. Next up: **Call the bank**."},
        CoachCase{"I finished the quartely report", "status|t2|done", "Nice work — marked …"},
        CoachCase{"I'm done", "status|t2|done",
                  "Nice work — marked **Write the quarterly report** as done. Next up: **Call the "
                  "bank**."},
        CoachCase{"I finished the report", nullptr,
                  "Did you mean **Write the quarterly report** or **Write report summary**?"},
        CoachCase{"the invoice is done", "status|t1|done", "Nice work — marked …"},
        CoachCase{"I’m starting on the bank call", "status|t3|in_progress",
                  "Moved **Call the bank** to In Progress. Go for it!"},
        CoachCase{"start the quarterly report", nullptr,
                  "**Write the quarterly report** is already in progress."},
        CoachCase{"I'm blocked on the invoice", "status|t1|blocked",
                  "Marked **Send the invoice** as blocked."},
        CoachCase{"cancel the invoice", "status|t1|dropped", "Dropped **Send the invoice**."},
        CoachCase{"drop book flights", nullptr, "**Book flights** is Done — I left it as it is."},
        CoachCase{"I finished the dishes", nullptr,
                  "I couldn't find a task like \"the dishes\" on your board."},
        CoachCase{"link the invoice to the beta goal", "link|t1|g1",
                  "Linked **Send the invoice** to the goal **Ship the beta**."},
        CoachCase{"link the invoice to the holiday goal", nullptr,
                  "I couldn't find a goal like \"holiday\"."},
        CoachCase{"what's next?", nullptr,
                  "You're on **Write the quarterly report**, due Tue, Mar 10. Keep going! After "
                  "that: **Call the bank**."},
        CoachCase{"What’s on my plate", nullptr,
                  "You have 5 open tasks:\n\n- **Write the quarterly report** — In Progress, due "
                  "Tue, Mar 10\n- **Call the bank** — To-Do\n- **Send the invoice** — To-Do\n- "
                  "**Write report summary** — To-Do\n- **Review pull request** — Blocked"},
        CoachCase{"blah blah blah", nullptr, "I'm not sure what to change in your plan.…"},
        CoachCase{"   ", nullptr, "I didn't catch anything there.…"}));

TEST(Understand, EmptyBoardAnswersQuestionsWithoutChanges) {
  Board empty;
  EXPECT_EQ(understand("what's next", empty, Context{}, Now{kTuesday}).text.substr(0, 20),
            "Your board is clear.");
  auto r = understand("I finished it", empty, Context{}, Now{kTuesday});
  EXPECT_TRUE(r.actions.empty());
  EXPECT_EQ(r.text, "Which task do you mean? Name it, like \"I finished the invoice\".");
}

TEST(Understand, TitlesAreEscapedInMarkdown) {
  auto r = understand("remind me to fix *bold* [link](x)", Board{}, Context{}, Now{kTuesday});
  ASSERT_EQ(r.actions.size(), 1u);
  EXPECT_EQ(describe(r.actions[0]), "task|Fix *bold* [link](x)|medium|-|-");
  EXPECT_EQ(r.text, "Added **Fix \\*bold\\* \\[link\\](x)**.");
}

// Whatever arrives, the coach answers and never files an empty or oversized title.
TEST(Understand, SurvivesArbitraryInput) {
  std::mt19937 rng(12345);
  const std::vector<std::string> words = {
      "remind", "me",      "to",     "add",  "a",     "task",   "goal", "new",
      ":",      "by",      "friday", "in",   "3",     "days",   "i",    "finished",
      "the",    "invoice", "start",  "drop", "link",  "what's", "next", "\xE2\x80\x94",
      "\xff",   "(",       "*",      "\"",   "march", "31",     "/",    "?",
      "end",    "of",      "month",  "for",  "-",     "\n",     "  "};
  Board board = sample_board();
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    if (i % 3 == 0) {
      std::uniform_int_distribution<int> len(0, 60), byte(0, 255);
      for (int n = len(rng); n > 0; --n) text.push_back(static_cast<char>(byte(rng)));
    } else {
      std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
      std::uniform_int_distribution<int> len(0, 14);
      for (int n = len(rng); n > 0; --n) text += words[pick(rng)] + " ";
    }
    Reply r = understand(text, board, Context{}, Now{kTuesday});
    EXPECT_FALSE(r.text.empty()) << text;
    for (const auto& a : r.actions) {
      if (auto* t = std::get_if<CreateTask>(&a)) {
        EXPECT_FALSE(t->title.empty()) << text;
        EXPECT_LE(t->title.size(), 200u);
      }
    }
  }
  std::string huge(100000, 'a');
  EXPECT_TRUE(understand(huge, board, Context{}, Now{kTuesday}).actions.empty());
  std::string long_title = "remind me to " + std::string(380, 'x');
  auto r = understand(long_title, board, Context{}, Now{kTuesday});
  ASSERT_EQ(r.actions.size(), 1u);
  EXPECT_EQ(std::get<CreateTask>(r.actions[0]).title.size(), 200u);
}

TEST(PlainText, DropsMarkdownForSpeech) {
  EXPECT_EQ(plain_text("Added **Send the invoice**, due Fri, Mar 6."),
            "Added Send the invoice, due Fri, Mar 6.");
  EXPECT_EQ(plain_text("- **A** — To-Do\n- see [docs](http://x)"), "A — To-Do see docs");
  EXPECT_EQ(plain_text("Fix \\*bold\\* snake_case"), "Fix *bold* snake_case");
}

}  // namespace
}  // namespace perlune::coach

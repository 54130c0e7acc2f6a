// Several requests in one message, corrections of the last change, "them"
// and "both", and asking before filing what may not be a task.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "server/coach/action_text.hpp"
#include "server/coach/coach.hpp"

namespace perlune::coach {
namespace {

using namespace std::chrono;

// 3 March 2026 is a Tuesday and the clock stands at 10:00. The expected dates below follow from
// that: "tomorrow" is 2026-03-04, "friday" is 2026-03-06 and "monday" is 2026-03-09.
const Now kNow{Date{year{2026}, March, day{3}}, minutes{10 * 60}, "UTC"};

// The expected strings name these ids. Titles must also be reached through short forms: "the pr"
// has to find t4 and "the k8s plan" t9. t20 and t21 are both bills but differ in status, which the
// "other one" correction relies on.
Board board() {
  Board b;
  b.tasks = {
      {"t1", "Send the invoice to Acme", "pending", "medium", std::nullopt, std::nullopt, ""},
      {"t3", "Call the bank", "pending", "high", std::nullopt, Date{year{2026}, March, day{3}}, ""},
      {"t4", "Review the pull request", "blocked", "low", std::nullopt, std::nullopt, ""},
      {"t8", "Renew passport", "pending", "medium", std::nullopt, Date{year{2026}, March, day{20}},
       ""},
      {"t9", "Prepare the Kubernetes migration plan", "pending", "medium", std::nullopt,
       std::nullopt, ""},
      {"t11", "Go for a run", "pending", "low", "g3", std::nullopt, ""},
      {"t20", "Pay the electricity bill", "done", "medium", std::nullopt, std::nullopt, ""},
      {"t21", "Pay the water bill", "pending", "medium", std::nullopt, std::nullopt, ""},
  };
  b.goals = {{"g1", "Close the quarter", "active", std::nullopt},
             {"g3", "Get fit", "active", std::nullopt}};
  return b;
}

// Turns a reply into one string, so a single comparison checks the number of changes, their order
// and their contents. "-" stands for no change at all.
std::string plan(const Reply& r) {
  std::string out;
  for (const auto& a : r.actions) out += (out.empty() ? "" : "; ") + action_text(a);
  return out.empty() ? "-" : out;
}

struct Case {
  const char* said;
  const char* want;
};

TEST(Turns, SeveralRequestsBecomeSeveralChangesEachSaidBack) {
  // A new task reads as title, priority, due date and goal id, with "-" for what was not given. A
  // shared detail has to reach both tasks, as "all due april 20" does, while "eggs, milk and
  // bread" has to stay one task.
  const Case cases[] = {
      {"email Anna about the contract and book flights to Berlin",
       "task|Email Anna about the contract|medium|-|-; task|Book flights to Berlin|medium|-|-"},
      {"buy eggs, milk and bread", "task|Buy eggs, milk and bread|medium|-|-"},
      {"3 things: pay rent, buy stamps, renew the car tax",
       "task|Pay rent|medium|-|-; task|Buy stamps|medium|-|-; task|Renew the car tax|medium|-|-"},
      {"todo: fix the bike, clean the garage all due april 20",
       "task|Fix the bike|medium|2026-04-20|-; task|Clean the garage|medium|2026-04-20|-"},
      {"two things for the get fit goal: buy a yoga mat and book a spin class",
       "task|Buy a yoga mat|medium|-|g3; task|Book a spin class|medium|-|g3"},
      {"remind me to buy milk tomorrow and to call the garage on friday",
       "task|Buy milk|medium|2026-03-04|-; task|Call the garage|medium|2026-03-06|-"},
      {"i called the bank, sent the invoice and went for a run",
       "status|t3|done; status|t1|done; status|t11|done"},
      {"push the bank call and the passport to monday", "due|t3|2026-03-09; due|t8|2026-03-09"},
      {"remind me to take my meds at 9pm", "task|Take my meds|medium|2026-03-03T21:00|-"},
      {"the pr isnt blocked anymore", "status|t4|pending"},
      {"block the k8s plan", "status|t9|blocked"},
      {"the weather is nice today", "-"},
  };
  for (const auto& c : cases) {
    Reply r = understand(c.said, board(), Context{}, kNow);
    EXPECT_EQ(plan(r), c.want) << c.said;
    for (const auto& a : r.actions) {
      // New tasks must have their title in bold in the reply; status and due changes pass through
      // this loop without a check on the text.
      if (const auto* t = std::get_if<CreateTask>(&a)) {
        EXPECT_NE(r.text.find("**" + t->title + "**"), std::string::npos) << c.said;
      }
    }
  }
}

TEST(Turns, CorrectionsChangeTheLastChangeInstead) {
  using K = PastChange::Kind;
  // This copy of the board gains t12, due on 4 March, so "thursday" moves it to 5 March while
  // "4pm" keeps the day and adds a time.
  Board b = board();
  b.tasks.push_back({"t12", "Call the dentist", "pending", "medium", std::nullopt,
                     Date{year{2026}, March, day{4}}, ""});
  Context created;
  created.last_changes = {{K::created_task, "t12", "", std::nullopt}};
  Context moved;
  moved.last_changes = {{K::task_field, "t8", "due_date", "2026-03-20"}};
  Context paid;
  // The last value is what the field held before the change: t20 is "done" on the board and was
  // "pending". The correction can therefore put t20 back and finish t21 instead.
  paid.last_changes = {{K::task_field, "t20", "status", "pending"}};
  paid.recent_turns = {{"user", "i paid the electricity bill"}, {"coach", "Nice work."}};
  struct Correction {
    const char* said;
    const Context* context;
    const char* want;
  };
  const Correction cases[] = {
      {"sorry, I meant thursday", &created, "due|t12|2026-03-05"},
      {"make that 4pm", &created, "due|t12|2026-03-04T16:00"},
      {"no, friday", &moved, "due|t8|2026-03-06"},
      {"not that one, the other one", &paid, "status|t20|pending; status|t21|done"},
      // Nothing dated last turn: a question, no new task.
      {"no, friday", &paid, "-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan(understand(c.said, b, *c.context, kNow)), c.want) << c.said;
  }
}

TEST(Turns, ThemAndBothMeanEverythingTheLastTurnTouched) {
  Context last;
  last.recent_task_ids = {"t1", "t8"};
  EXPECT_EQ(plan(understand("make them both high priority", board(), last, kNow)),
            "priority|t1|high; priority|t8|high");
  EXPECT_EQ(plan(understand("those are done actually", board(), last, kNow)),
            "status|t1|done; status|t8|done");
}

TEST(Turns, AsksBeforeFilingAHedgeAndAYesFilesIt) {
  Reply asked = understand("maybe i should call the dentist", board(), Context{}, kNow);
  EXPECT_EQ(plan(asked), "-");
  EXPECT_NE(asked.text.find("Should I add **Call the dentist**"), std::string::npos);
  ASSERT_TRUE(asked.ask.has_value());
  Context next;
  // The question has to be carried into the next context by hand; it is what "yes" and "no"
  // answer.
  next.pending = asked.ask;
  EXPECT_EQ(plan(understand("yes", board(), next, kNow)), "task|Call the dentist|medium|-|-");
  EXPECT_EQ(plan(understand("no", board(), next, kNow)), "-");
}

TEST(Turns, LongListsAndRunsOfJoinersStayBounded) {
  // The four texts run to roughly 65,000, 50,000, 20,000 and 100,000 characters. Each must still
  // get a reply with words in it, but no changes.
  std::string ands = "remind me to";
  for (int i = 0; i < 5000; ++i) ands += " and call sam";
  std::string commas = "3 things:";
  for (int i = 0; i < 5000; ++i) commas += " buy milk,";
  std::string nested(20000, '(');
  for (const std::string& text : {ands, commas, nested, std::string(100000, ',')}) {
    Reply r = understand(text, board(), Context{}, kNow);
    EXPECT_FALSE(r.text.empty());
    EXPECT_TRUE(r.actions.empty());  // too long to read for changes
  }
  std::string many = "add: ";
  for (int i = 0; i < 40; ++i) many += "call person" + std::to_string(i) + ", ";
  Reply r = understand(many, board(), Context{}, kNow);
  // Fewer than 40 changes would pass too. The list ends in ", ", so what follows the last comma
  // must not become a task without a title. std::get throws if an action is of another kind.
  EXPECT_LE(r.actions.size(), 40u);
  for (const auto& a : r.actions) EXPECT_FALSE(std::get<CreateTask>(a).title.empty());
}

}  // namespace
}  // namespace perlune::coach

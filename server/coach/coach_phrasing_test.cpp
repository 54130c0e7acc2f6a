// The many ways people phrase a change: slips in the request words, states
// said as participles, priorities and goal targets in everyday words.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "server/coach/action_text.hpp"
#include "server/coach/coach.hpp"
#include "server/coach/intents.hpp"
#include "server/coach/tokens.hpp"

namespace perlune::coach {
namespace {

using namespace std::chrono;

// Tuesday, 10:00. The wanted dates below are counted from here: "friday" is March 6, "in 10
// minutes" is 10:10. Moving this moment means working them out again.
const Now kNow{Date{year{2026}, March, day{3}}, minutes{10 * 60}, "UTC"};

// Has a task in each state the tests leave or enter: t4 blocked, t5 done, t7 dropped, the rest
// pending. Due dates matter too: t3 and t8 have one to be moved from, while t1 has none. The ids
// are spelled out in the wanted strings.
Board board() {
  Board b;
  b.tasks = {
      {"t1", "Send the invoice to Acme", "pending", "medium", std::nullopt, std::nullopt, ""},
      {"t3", "Call the bank", "pending", "high", std::nullopt, Date{year{2026}, March, day{3}}, ""},
      {"t4", "Review the pull request", "blocked", "low", std::nullopt, std::nullopt, ""},
      {"t5", "Book flights to Lisbon", "done", "medium", std::nullopt, std::nullopt, ""},
      {"t7", "Old idea", "dropped", "low", std::nullopt, std::nullopt, ""},
      {"t8", "Renew passport", "pending", "medium", std::nullopt, Date{year{2026}, March, day{20}},
       ""},
      {"t11", "Go for a run", "pending", "low", "g3", std::nullopt, ""},
      {"t20", "Migrate the customer database to Postgres", "pending", "medium", std::nullopt,
       std::nullopt, ""},
  };
  b.goals = {{"g1", "Close the quarter", "active", Date{year{2026}, March, day{31}}},
             {"g2", "Ship the beta", "active", std::nullopt},
             {"g3", "Get fit", "active", std::nullopt}};
  return b;
}

// Joins the actions with "; " in the order they were planned. A lone "-" means no action at all;
// inside an action, as in "task|Buy stamps|medium|-|-", it marks a missing date or goal.
std::string plan(const Reply& r) {
  std::string out;
  for (const auto& a : r.actions) out += (out.empty() ? "" : "; ") + action_text(a);
  return out.empty() ? "-" : out;
}

struct Case {
  const char* said;
  const char* want;
};

// Cases don't build on one another: a fresh board and the same context go into each call, so "the
// invoice is blocked" in one row leaves t1 pending for the next.
void expect_plans(const std::vector<Case>& cases, const Context& context = {}) {
  for (const auto& c : cases) {
    EXPECT_EQ(plan(understand(c.said, board(), context, kNow)), c.want) << c.said;
  }
}

// Runs the same normalise, tokenise and correct steps as understand and joins the corrected words,
// so a slip can be checked without planning anything.
std::string slips_read(const std::string& said) {
  std::string text = normalise_text(said);
  Tokens t = tokenise(text);
  correct_slips(t);
  std::string out;
  for (const auto& tok : t) out += (out.empty() ? "" : " ") + tok.w;
  return out;
}

// Both directions matter. "tsk" must become "task", but "talk" is just as close to it and is a
// word of its own, so correcting by distance alone would spoil the second group.
TEST(Slips, RequestWordsAreReadAsMeantAndRealWordsStay) {
  const Case cases[] = {
      {"ad a tsk", "add a task"},
      {"mark teh invoice", "mark the invoice"},
      // Real words a letter away from a request word are left alone.
      {"call dad about the form", "call dad about the form"},
      {"add a talk to the car", "add a talk to the car"},
      {"mid may", "mid may"},
      {"three", "three"},
  };
  for (const auto& c : cases) EXPECT_EQ(slips_read(c.said), c.want) << c.said;
}

// The correction may steer how the request is read, yet the title keeps the user's spelling: "ad a
// tsk" is understood as "add a task", while "ordr" stays "Ordr".
TEST(Slips, ChangeNothingInTheWordsOfATitle) {
  expect_plans({
      {"ad a taks to buy stamps", "task|Buy stamps|medium|-|-"},
      {"ad a tsk to ordr new chairs", "task|Ordr new chairs|medium|-|-"},
      {"mark teh invoice as done", "status|t1|done"},
      {"plese add a task to water the plants", "task|Water the plants|medium|-|-"},
      {"add a talk to the agenda", "task|A talk to the agenda|medium|-|-"},
  });
}

// 20,000 slips make 80,000 bytes. The token count must not change, since correction rewrites words
// in place, and the last one must be corrected too. It is asserted before back(), which is
// undefined on an empty list. Planning the same text yields no action.
TEST(Slips, StayBoundedOnHugeInput) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "tsk ";
  Tokens t = tokenise(text);
  correct_slips(t);
  ASSERT_EQ(t.size(), 20000u);
  EXPECT_EQ(t.back().w, "task");
  EXPECT_TRUE(understand(text, board(), Context{}, kNow).actions.empty());
}

// A participle closes a task when it belongs to the title's own verb: "renewed" fits "Renew
// passport", but "closed" has nothing to do with "Call the bank", so that row leaves the board
// alone.
TEST(States, SaidAsParticiplesOrPluralsChangeTheNamedTask) {
  expect_plans({
      {"the passport is renewed", "status|t8|done"},
      {"invoice sent", "status|t1|done"},
      {"the pull request has been reviewed", "status|t4|done"},
      {"kicking off the postgres migration", "status|t20|in_progress"},
      {"the invoices are blocked", "status|t1|blocked"},
      // A participle that is not the title's own verb changes nothing.
      {"the bank is closed", "-"},
      // A longer phrase without "is" asks for something new.
      {"get the lisbon car serviced", "task|Get the lisbon car serviced|medium|-|-"},
  });
}

// "its urgent" ends the title and sets high priority, while "its hinge" is a possessive and stays
// in it. The word after "its" makes the difference.
TEST(States, ItsWithoutTheApostropheIsItIs) {
  expect_plans({
      {"add a task to file the insurance claim its urgent",
       "task|File the insurance claim|high|-|-"},
      {"add a task to fix its hinge", "task|Fix its hinge|medium|-|-"},
  });
}

// The same verbs serve levels and dates: "bump the invoice to high" sets a priority, "move the
// invoice to friday" a due date, so the word after "to" decides. Without a level, "raise" gives
// high and "less urgent" gives low.
TEST(Priority, EverydayWordsSetTheLevelAndNeverADate) {
  expect_plans({
      {"no rush on the invoice", "priority|t1|low"},
      {"bump the invoice to high", "priority|t1|high"},
      {"change the bank call to medium priority", "priority|t3|medium"},
      {"drop the passport down to low", "priority|t8|low"},
      {"lower the priority of the passport to low", "priority|t8|low"},
      {"raise the priority of the run", "priority|t11|high"},
      {"make the invoice less urgent", "priority|t1|low"},
      {"the invoice and the passport are high priority", "priority|t1|high; priority|t8|high"},
      // A day is still a new date.
      {"move the invoice to friday", "due|t1|2026-03-06"},
  });
}

// A bare month means its first day, so "june" is June 1, and "end of may" is May 31. Shifts count
// from the due date: t3 goes from March 3 to 10, and "forward two days" brings t8 from March 20 to
// 18. The invoice has no date, so three days count from today and give March 6.
TEST(GoalTargets, AGoalNamedWithADateGetsThatTarget) {
  expect_plans({
      {"move the ship the beta goal to april 15", "target|g2|2026-04-15"},
      {"set the target for close the quarter to april 10", "target|g1|2026-04-10"},
      {"set a target of end of may for the get fit goal", "target|g3|2026-05-31"},
      {"the get fit goal is now due june 1", "target|g3|2026-06-01"},
      {"push the get fit goal to june", "target|g3|2026-06-01"},
      {"change the close the quarter target to april 5", "target|g1|2026-04-05"},
      {"move the holiday goal to june", "-"},
      // Without "goal", a due date of a task stays one.
      {"change the due date of the invoice to march 30", "due|t1|2026-03-30"},
      {"push the invoice to june", "due|t1|2026-06-01"},
      // Moved by an amount: from its due date, or from today without one.
      {"push the bank call back a week", "due|t3|2026-03-10"},
      {"move the passport forward two days", "due|t8|2026-03-18"},
      {"push the invoice back by 3 days", "due|t1|2026-03-06"},
  });
  // A goal named without a date has nothing to be set to, so no action may come out.
  Reply r = understand("move the get fit goal", board(), Context{}, kNow);
  EXPECT_EQ(plan(r), "-");
}

// "for" links to a goal when the goal's whole name follows: "for get fit" gives g3 and leaves the
// title, whereas "for the beta tester" stays in it. A leading "important:" or "low priority" sets
// the level and is cut from the title. Before a state change, as in "urgent, the invoice is
// blocked", it adds no priority action.
TEST(NewTasks, AGoalNamedInFullOrAPrioritySaidFirst) {
  expect_plans({
      {"add a task to try a yoga class for get fit", "task|Try a yoga class|medium|-|g3"},
      {"add a task to prepare the audit folder for close the quarter by the 25th",
       "task|Prepare the audit folder|medium|2026-03-25|g1"},
      // Part of a goal's name is still words of the title.
      {"add a task to buy a gift for the beta tester",
       "task|Buy a gift for the beta tester|medium|-|-"},
      {"important: sign the lease by thursday", "task|Sign the lease|high|2026-03-05|-"},
      {"low priority sort out the photo library", "task|Sort out the photo library|low|-|-"},
      {"urgent, the invoice is blocked", "status|t1|blocked"},
  });
}

// "set the passport for thursday" finds a task and dates it; "set up a call" names nothing on the
// board and becomes a new one. Questions that hold a day or a verb must not be filed as tasks.
TEST(NewTasks, SetOnATaskGivesItTheDayAndQuestionsAddNothing) {
  expect_plans({
      {"set the passport for thursday", "due|t8|2026-03-05"},
      {"set up a call with anna for thursday", "task|Set up a call with anna|medium|2026-03-05|-"},
      {"do i have anything due tomorrow", "-"},
      {"did we book the venue", "-"},
  });
}

// "under" links when a goal's full name follows. The sink is no goal, so that phrase is kept whole
// as a new task's title.
TEST(Links, AGoalNamedInFullWithoutTheWordGoal) {
  expect_plans({
      {"the invoice is part of close the quarter", "link|t1|g1"},
      {"put the passport under ship the beta", "link|t8|g2"},
      {"put the milk under the sink", "task|Put the milk under the sink|medium|-|-"},
  });
}

// Done, dropped and blocked tasks all go back to pending, as t5, t7 and t4 show. "Don't need"
// drops a task, but "got what i needed" contains the same verb and must change nothing.
TEST(Reopen, BackOnAfterAllAndNoLongerNeeded) {
  expect_plans({
      {"the lisbon flights arent booked after all", "status|t5|pending"},
      {"the old idea is back on", "status|t7|pending"},
      {"the pull request is back on", "status|t4|pending"},
      {"we dont need the passport anymore", "status|t8|dropped"},
      {"we wont be doing the run anymore", "status|t11|dropped"},
      {"the old idea is back", "status|t7|pending"},
      {"the flights to lisbon still need doing", "status|t5|pending"},
      {"got what i needed for the db migration", "-"},
      {"rename old idea to podcast idea", "rename|t7|Podcast idea"},
  });
}

// One state spreads over both objects of "the passport and the run". In "buy milk and the invoice
// is done" the state belongs to the invoice alone, so the milk becomes a task.
TEST(SeveralObjects, UnderOneVerbEachChangeAndARequestBeforeStaysApart) {
  expect_plans({
      {"mark the passport and the run as done", "status|t8|done; status|t11|done"},
      {"the invoice and the passport are high priority", "priority|t1|high; priority|t8|high"},
      {"buy milk and the invoice is done", "task|Buy milk|medium|-|-; status|t1|done"},
  });
}

// The second object borrows the verb of the first but keeps its own date: "the passport to next
// month" is read as a move, to April 1.
TEST(SeveralObjects, EachWithItsOwnDateOrTheSameForThose) {
  expect_plans({
      {"move the invoice to friday and the passport to next month",
       "due|t1|2026-03-06; due|t8|2026-04-01"},
      {"push the invoice to monday, then the passport to the 25th",
       "due|t1|2026-03-09; due|t8|2026-03-25"},
  });
  // "those" covers both recent tasks, and "next week" means its Monday, March 9.
  Context last;
  last.recent_task_ids = {"t1", "t8"};
  expect_plans({{"move those to next week", "due|t1|2026-03-09; due|t8|2026-03-09"}}, last);
}

// A snooze counts from now, not from the old due date: t8 is due March 20, yet "for an hour" gives
// March 3 at 11:00. "Until 4" is 16:00, the next four o'clock after 10:00. A task named in the
// message wins over the recent one, so the invoice row changes t1.
TEST(Reminders, AgainOrSnoozedSetANewTimeOnTheLastTask) {
  Context last;
  last.recent_task_ids = {"t8"};
  expect_plans(
      {
          {"remind me again in 10 minutes", "due|t8|2026-03-03T10:10"},
          {"snooze that until 4", "due|t8|2026-03-03T16:00"},
          {"snooze it for an hour", "due|t8|2026-03-03T11:00"},
          {"remind me about it tomorrow at 9", "due|t8|2026-03-04T09:00"},
          {"remind me again about the invoice tomorrow morning", "due|t1|2026-03-04T09:00"},
          // Still a new task when something new is to be remembered.
          {"remind me to call the plumber at 4", "task|Call the plumber|medium|2026-03-03T16:00|-"},
      },
      last);
  // Nothing to snooze: a question, no change.
  expect_plans({{"snooze that until 4", "-"}});
}

// "It" and "those" include what the last reply named without changing it.
TEST(References, TasksTheLastReplyNamedButLeftAsTheyWere) {
  // recent_task_ids stays empty here, because nothing was changed. The bank call can be found just
  // through the title in the coach's last turn.
  Context unchanged;
  unchanged.recent_turns = {{"user", "mark the bank call as high priority"},
                            {"coach", "**Call the bank** is already high priority."}};
  expect_plans({{"push it to friday", "due|t3|2026-03-06"}}, unchanged);

  // One task was changed and another merely named. "Those" takes in both, while "it" prefers the
  // changed one, t1.
  Context mixed;
  mixed.recent_task_ids = {"t1"};
  mixed.recent_turns = {{"user", "make the invoice and the bank call high priority"},
                        {"coach",
                         "Set **Send the invoice to Acme** to high priority. **Call the bank** is "
                         "already high priority."}};
  expect_plans({{"those are done", "status|t1|done; status|t3|done"},
                {"push it to friday", "due|t1|2026-03-06"}},
               mixed);

  // What the reply only suggested is not what "it" means.
  Context done;
  // The reply holds two bold titles, but the one after "Next up" is a suggestion, so "those" must
  // stop at t1.
  done.recent_task_ids = {"t1"};
  done.recent_turns = {{"user", "i sent the invoice"},
                       {"coach",
                        "Nice work — marked **Send the invoice to Acme** as done. Next up: "
                        "**Call the bank**."}};
  expect_plans({{"those are done", "status|t1|done"}}, done);
}

// "db" has to meet "database" and "migration" has to meet "Migrate", since t20 contains neither
// short form as it was typed.
TEST(Matching, ShortFormsOfAWordFindTheTask) {
  expect_plans({
      {"start the customer db migration", "status|t20|in_progress"},
      {"i finished the postgres migration", "status|t20|done"},
  });
}

}  // namespace
}  // namespace perlune::coach

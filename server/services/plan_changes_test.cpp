/*
 * Exercises the plan changes against a real SQLite store in a new temporary directory for each
 * test. Alice's plan is the one acted on, while Bob's is there to show that nothing reaches
 * another user. The usual path is to snapshot a plan with plan(), apply actions, feed the returned
 * undo record into a second call, and compare snapshots. That record is passed along by hand,
 * since apply_actions gets its undo state from its caller.
 */
#include "server/services/plan_changes.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <thread>

#include "server/store/sqlite/schema.hpp"
#include "server/store/sqlite/sqlite_store.hpp"

namespace perlune::server::services {
namespace {

using namespace std::chrono_literals;
using coach::Date;
using store::Comment;
using store::Goal;
using store::Task;

// A fixed day, so that the date labels do not depend on when the tests run.
constexpr Date kToday{2026y / 3 / 1};

coach::CreateTask new_task(std::string title, std::string priority = "medium",
                           std::optional<Date> due = std::nullopt,
                           std::optional<std::string> goal = std::nullopt) {
  // Filled by position, so this follows the member order of CreateTask. The last value is the time
  // of day, which a test sets itself when it needs one.
  return {std::move(title), std::move(priority), due, std::move(goal), std::nullopt};
}

// Everything of a user's plan except the update times, which every write moves.
struct PlanView {
  // The lists are compared in order, so a restored task must also come back in its old place. The
  // optional values keep none apart from empty text.
  std::vector<std::map<std::string, std::optional<std::string>>> tasks, goals;
  std::map<std::string, std::vector<std::string>> comments;  // task id -> comment ids and bodies
  bool operator==(const PlanView&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the namespace of PlanView.
void PrintTo(const PlanView& v, std::ostream* os) {
  auto records = [&](const auto& list) {
    for (const auto& r : list) {
      *os << "\n ";
      for (const auto& [k, value] : r) *os << " " << k << "=" << value.value_or("null");
    }
  };
  records(v.tasks);
  records(v.goals);
  for (const auto& [task, comments] : v.comments) {
    for (const auto& c : comments) *os << "\n  comment on " << task << ": " << c;
  }
}

class PlanChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init returns 1 when the library is already initialised, as it is from the second test
    // of a process on; only a negative value is a failure.
    ASSERT_GE(sodium_init(), 0);
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/perlune-plan-changes-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    dir = tmpl;
    auto db = store::sqlite::Database::open(dir + "/perlune.sqlite3");
    ASSERT_TRUE(db) << db.error();
    // The tables have to exist before the first user is created.
    ASSERT_TRUE(db.value()->migrate("core", store::sqlite::core_migrations()));
    sqlite = std::make_unique<store::sqlite::SqliteStore>(db.value());
    alice = sqlite->create_user("alice@example.com", "h", std::nullopt)->id;
    bob = sqlite->create_user("bob@example.com", "h", std::nullopt)->id;

    // Created first, because the invoice below hangs under it. Between them the invoice has a
    // date, a goal and a comment and the rent has none, so both the set and the unset starting
    // values are covered.
    beta = goal_for(alice, "Ship the beta", "2026-04-01");
    invoice = task_for(alice, "Send the invoice", "2026-03-17", beta);
    rent = task_for(alice, "Pay rent", std::nullopt, std::nullopt);
    ASSERT_TRUE(sqlite->add_comment(alice, invoice, "amount: 120"));
    bobs_goal = goal_for(bob, "Bob's goal", std::nullopt);
    bobs_task = task_for(bob, "Bob's task", std::nullopt, std::nullopt);
  }
  void TearDown() override {
    // The store is closed before the directory with its files is removed.
    sqlite.reset();
    std::filesystem::remove_all(dir);
  }

  std::string goal_for(const std::string& user, const std::string& title,
                       std::optional<std::string> target) {
    Goal g;
    g.user_id = user;
    g.title = title;
    g.target_date = std::move(target);
    return sqlite->create_goal(g).id;
  }
  std::string task_for(const std::string& user, const std::string& title,
                       std::optional<std::string> due, std::optional<std::string> goal) {
    Task t;
    t.user_id = user;
    t.title = title;
    t.due_date = std::move(due);
    t.goal_id = std::move(goal);
    // A task put back keeps its place by creation time; tasks made within one
    // millisecond have no order between them.
    std::this_thread::sleep_for(2ms);
    return sqlite->create_task(t).id;
  }

  PlanView plan(const std::string& user) {
    PlanView v;
    for (const auto& t : sqlite->tasks(user)) {
      v.tasks.push_back({{"id", t.id},
                         {"title", t.title},
                         {"description", t.description},
                         {"status", t.status},
                         {"priority", t.priority},
                         {"goal_id", t.goal_id},
                         {"due_date", t.due_date},
                         {"remind_at", t.remind_at},
                         {"created_at", t.created_at}});
      // Held in a variable because, before C++23, looping directly over value() of the temporary
      // would read a destroyed list.
      const auto comments = sqlite->comments(user, t.id).value();
      for (const auto& c : comments) {
        // With id and creation time included, a comment that undo wrote anew as a different one
        // would show up as a difference.
        v.comments[t.id].push_back(c.id + " " + c.created_at + " " + c.body);
      }
    }
    for (const auto& g : sqlite->goals(user)) {
      v.goals.push_back({{"id", g.id},
                         {"title", g.title},
                         {"description", g.description},
                         {"status", g.status},
                         {"target_date", g.target_date},
                         {"created_at", g.created_at}});
    }
    return v;
  }

  // Acts as Alice in every test. Leaving out the previous record stands for a user with nothing to
  // undo.
  AppliedTurn apply(const std::vector<coach::Action>& actions, const UndoRecord& previous = {}) {
    return apply_actions(*sqlite, alice, actions, previous, zone);
  }

  std::string dir;
  coach::FixedOffsetZone zone{1h};  // the user's zone: UTC+01:00
  std::unique_ptr<store::sqlite::SqliteStore> sqlite;
  std::string alice, bob, beta, invoice, rent, bobs_goal, bobs_task;
};

TEST_F(PlanChanges, UndoPutsThePlanBackForEveryKindOfChange) {
  struct Case {
    std::string name;
    // A function and not a list, so that a case can create rows of its own when its turn comes.
    std::function<std::vector<coach::Action>()> actions;
    std::vector<std::string> undo_lines;
  };
  // The cases share one database and run in order. Each relies on the undo before it having put
  // the plan back, so an early failure can make later cases fail too.
  const std::vector<Case> cases = {
      {"create task",
       [&] { return std::vector<coach::Action>{new_task("Call Sam", "high", kToday)}; },
       {"Removed **Call Sam**"}},
      {"create goal",
       [&] {
         return std::vector<coach::Action>{coach::CreateGoal{"Run a 10k", std::nullopt}};
       },
       {"Removed the goal **Run a 10k**"}},
      {"status",
       [&] {
         // The record stores "pending"; the expected line shows its label, To-Do.
         return std::vector<coach::Action>{coach::SetTaskStatus{invoice, "done"}};
       },
       {"Put **Send the invoice** back to To-Do"}},
      {"due date",
       [&] {
         return std::vector<coach::Action>{
             coach::SetTaskDue{invoice, Date{2026y / 3 / 20}, std::nullopt}};
       },
       {"Moved **Send the invoice** back to Tue, Mar 17"}},
      {"due date cleared and set",
       [&] {
         // Clearing the invoice's date also clears its reminder, but it had none, so only one line
         // is expected for it.
         return std::vector<coach::Action>{
             coach::SetTaskDue{invoice, std::nullopt, std::nullopt},
             coach::SetTaskDue{rent, Date{2027y / 1 / 5}, std::nullopt}};
       },
       {"Moved **Send the invoice** back to Tue, Mar 17", "Took the due date off **Pay rent**"}},
      {"due dates with a time",
       [&] {
         // Two actions give four entries, for each task the date and then the reminder. Neither
         // task had a reminder, so undo takes both off.
         return std::vector<coach::Action>{
             coach::SetTaskDue{invoice, Date{2026y / 3 / 20}, 15h + 15min},
             coach::SetTaskDue{rent, Date{2026y / 3 / 21}, 9h}};
       },
       {"Moved **Send the invoice** back to Tue, Mar 17",
        "Took the reminder off **Send the invoice**", "Took the due date off **Pay rent**",
        "Took the reminder off **Pay rent**"}},
      {"rename",
       [&] {
         // The name in the line is the title after the rename, and its asterisks come out escaped
         // so that they do not end the bold text.
         return std::vector<coach::Action>{coach::RenameTask{invoice, "Send *all* invoices"}};
       },
       {R"(Renamed **Send \*all\* invoices** back to **Send the invoice**)"}},
      {"priority",
       [&] {
         return std::vector<coach::Action>{coach::SetTaskPriority{rent, "high"}};
       },
       {"Put **Pay rent** back to medium priority"}},
      {"goal link",
       [&] {
         // Covers both starting points: the rent had no goal, the invoice was under the beta. The
         // goal "Other" is made while the list is built, so it is no part of the turn and undo
         // leaves it in place.
         return std::vector<coach::Action>{
             coach::LinkTaskToGoal{rent, beta},
             coach::LinkTaskToGoal{invoice, goal_for(alice, "Other", std::nullopt)}};
       },
       {"Took **Pay rent** out of its goal",
        "Put **Send the invoice** back under the goal **Ship the beta**"}},
      {"comment",
       [&] {
         return std::vector<coach::Action>{coach::AddComment{invoice, "ask Sam first"}};
       },
       {"Removed the note on **Send the invoice**"}},
      {"task to goal, with its comment",
       [&] { return std::vector<coach::Action>{coach::TaskToGoal{invoice}}; },
       {"Turned **Send the invoice** back into a task"}},
      {"goal target",
       [&] {
         return std::vector<coach::Action>{coach::SetGoalTarget{beta, Date{2026y / 5 / 1}}};
       },
       {"Moved the goal **Ship the beta** back to Wed, Apr 1"}},
      {"goal rename",
       [&] {
         return std::vector<coach::Action>{coach::RenameGoal{beta, "Ship 1.0"}};
       },
       {"Renamed the goal **Ship 1.0** back to **Ship the beta**"}},
      {"several changes to one task, undone newest first",
       [&] {
         // The entries depend on each other. The task does not exist until the conversion to a
         // goal is reverted, and the two status entries hold pending and in_progress, so only the
         // reverse order finds the task and ends at pending.
         return std::vector<coach::Action>{
             coach::SetTaskStatus{rent, "in_progress"}, coach::SetTaskStatus{rent, "blocked"},
             coach::RenameTask{rent, "Pay the rent"}, coach::TaskToGoal{rent}};
       },
       {"Put **Pay rent** back to To-Do", "Put **Pay rent** back to In Progress",
        "Renamed **Pay the rent** back to **Pay rent**",
        "Turned **Pay the rent** back into a task"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built before the snapshot: the goal link case creates a goal here, which would otherwise
    // look like something undo had missed.
    const auto actions = c.actions();
    const auto before = plan(alice);
    const auto theirs = plan(bob);
    auto applied = apply(actions);
    // Makes sure that the actions did something; otherwise the comparison after the undo would
    // pass without proving anything.
    EXPECT_NE(plan(alice), before);
    EXPECT_EQ(undo_lines(applied.undo, kToday), c.undo_lines);

    // The record goes back in as the caller would pass it on the next turn.
    auto undone = apply({coach::Undo{}}, applied.undo);
    EXPECT_EQ(plan(alice), before);
    EXPECT_EQ(plan(bob), theirs);
    EXPECT_TRUE(undone.undo.empty());
    // The record is used up: a second undo changes nothing.
    EXPECT_TRUE(apply({coach::Undo{}}, undone.undo).undo.empty());
    EXPECT_EQ(plan(alice), before);
  }
}

// A time of day said with a date is the reminder, at that local time.
TEST_F(PlanChanges, ATimeWithTheDateBecomesTheReminderInTheUsersZone) {
  auto create = new_task("Call the plumber", "medium", Date{2026y / 3 / 20});
  create.remind_time = 15h + 15min;
  auto turn = apply({create, new_task("No time", "medium", Date{2026y / 3 / 20})});
  ASSERT_EQ(turn.task_ids.size(), 2u);
  const auto& plumber = turn.task_ids[0];
  // 15:15 at UTC+01:00 is 14:15 UTC.
  EXPECT_EQ(sqlite->task(alice, plumber)->remind_at, "2026-03-20T14:15:00.000Z");
  // The same date without a time sets no reminder.
  EXPECT_FALSE(sqlite->task(alice, turn.task_ids[1])->remind_at);
  // A new date alone keeps the reminder; a new date with a time moves it.
  apply({coach::SetTaskDue{plumber, Date{2026y / 3 / 23}, std::nullopt}});
  EXPECT_EQ(sqlite->task(alice, plumber)->remind_at, "2026-03-20T14:15:00.000Z");
  apply({coach::SetTaskDue{plumber, Date{2026y / 3 / 23}, 8h}});
  // 8:00 on the new date, less the hour of offset, is 07:00 UTC.
  EXPECT_EQ(sqlite->task(alice, plumber)->remind_at, "2026-03-23T07:00:00.000Z");
}

TEST_F(PlanChanges, RecentRecordsAreThoseTheTurnCreatedOrTouched) {
  // The touched list grows to Call Sam, rent, invoice; the second status action then moves the
  // rent to the end, although it changes nothing.
  auto turn =
      apply({new_task("Call Sam", "medium", std::nullopt, beta), coach::SetTaskStatus{rent, "done"},
             coach::SetTaskPriority{invoice, "high"}, coach::SetTaskStatus{rent, "done"}});
  ASSERT_EQ(turn.task_ids.size(), 3u);
  EXPECT_EQ(sqlite->task(alice, turn.task_ids[0])->title, "Call Sam");
  EXPECT_EQ(turn.task_ids[1], invoice);
  EXPECT_EQ(turn.task_ids[2], rent);  // touched again: most recent
  // Touched only through the new task that was created under it.
  EXPECT_EQ(turn.goal_id, beta);

  auto to_goal = apply({coach::TaskToGoal{rent}});
  // The conversion deleted the task, so it may not be reported, and the new goal stands in its
  // place.
  EXPECT_TRUE(to_goal.task_ids.empty());
  ASSERT_TRUE(to_goal.goal_id);
  EXPECT_EQ(sqlite->goal(alice, *to_goal.goal_id)->title, "Pay rent");

  auto undone = apply({coach::Undo{}}, to_goal.undo);
  // The task returns under its old id, and the goal that replaced it is no longer reported.
  EXPECT_EQ(undone.task_ids, std::vector<std::string>{rent});
  EXPECT_FALSE(undone.goal_id);
}

TEST_F(PlanChanges, ATurnWithoutChangesKeepsTheUndoRecord) {
  auto created = apply({new_task("Call Sam")});
  ASSERT_EQ(created.undo.size(), 1u);
  // Already in that state, or naming what is not there: nothing changes.
  auto same = apply({coach::SetTaskStatus{rent, "pending"}, coach::RenameTask{"missing", "x"}},
                    created.undo);
  // The status was pending already, so the rent is touched but not changed; the missing task
  // leaves no trace.
  EXPECT_EQ(same.task_ids, std::vector<std::string>{rent});
  ASSERT_EQ(same.undo.size(), 1u);
  // Still the creation of Call Sam, so an undo now would revert that and not the turn in between.
  EXPECT_EQ(same.undo[0].id, created.undo[0].id);
  // A turn with no actions at all hands the record on as well.
  auto nothing = apply({}, same.undo);
  EXPECT_EQ(nothing.undo.size(), 1u);
  EXPECT_TRUE(nothing.task_ids.empty());
}

TEST_F(PlanChanges, ActionsOnOtherUsersRecordsOrWithBadValuesAreSkipped) {
  const auto before = plan(alice);
  const auto theirs = plan(bob);
  // Two reasons for skipping are mixed here. Bob's ids are not found when looked up for Alice,
  // while "finished", "urgent" and the empty titles are refused as values.
  auto turn = apply({coach::SetTaskStatus{bobs_task, "done"}, coach::RenameTask{bobs_task, "mine"},
                     coach::AddComment{bobs_task, "hi"}, coach::TaskToGoal{bobs_task},
                     coach::RenameGoal{bobs_goal, "mine"}, coach::LinkTaskToGoal{rent, bobs_goal},
                     coach::SetTaskStatus{rent, "finished"}, coach::SetTaskPriority{rent, "urgent"},
                     coach::RenameTask{rent, ""}, new_task("")});
  EXPECT_TRUE(turn.undo.empty());
  EXPECT_EQ(plan(alice), before);
  EXPECT_EQ(plan(bob), theirs);

  // A new task may not hang under someone else's goal.
  auto created = apply({new_task("Mine", "urgent", std::nullopt, bobs_goal)});
  auto task = sqlite->task(alice, created.task_ids.at(0));
  EXPECT_FALSE(task->goal_id);
  EXPECT_EQ(task->priority, "medium");
}

TEST_F(PlanChanges, UndoSkipsWhatIsGoneAndNeverReachesAnotherUser) {
  auto turn =
      apply({new_task("Call Sam"), coach::SetTaskStatus{rent, "done"}, coach::TaskToGoal{invoice}});
  // The invoice has become a goal and is off the list, which leaves Call Sam first and the rent
  // second.
  const std::string sam = turn.task_ids.at(0);
  // Meanwhile the user deletes the new task and the goal that was a task.
  ASSERT_TRUE(sqlite->delete_task(alice, sam));
  ASSERT_TRUE(sqlite->delete_goal(alice, *turn.goal_id));

  // A record naming Bob's records (however it came to be) must not reach them.
  auto record = turn.undo;
  // Appended at the end, so these entries are the first to be reverted and the real ones have to
  // be reached after them.
  record.push_back({PlanChange::Kind::CreatedTask, bobs_task, "x"});
  record.push_back({PlanChange::Kind::CreatedGoal, bobs_goal, "x"});
  // "dropped" is an allowed status, so the value check lets it pass and only the scoping to the
  // user keeps it from Bob's task.
  record.push_back({PlanChange::Kind::TaskField, bobs_task, "x", "status", "dropped"});
  const auto theirs = plan(bob);

  auto undone = apply({coach::Undo{}}, record);
  EXPECT_EQ(plan(bob), theirs);
  // Entries that are skipped do not stop the rest: the rent's status is still put back.
  EXPECT_EQ(sqlite->task(alice, rent)->status, "pending");
  EXPECT_FALSE(sqlite->task(alice, sam));
  EXPECT_FALSE(sqlite->task(alice, invoice));  // its goal was deleted since: it stays gone
  EXPECT_EQ(undone.task_ids, std::vector<std::string>{rent});
}

TEST_F(PlanChanges, AFailingWriteKeepsNothingOfTheTurn) {
  // The trigger makes SQLite refuse one particular title, which gives a database failure at a
  // chosen point of the turn.
  sqlite->database()->lease()->exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON tasks WHEN NEW.title = 'explode' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const auto before = plan(alice);
  // The failing insert comes last, after an insert, an update, a comment and a task turned into a
  // goal. All of these have to be rolled back for the snapshot to match.
  EXPECT_THROW(
      apply({new_task("Call Sam"), coach::SetTaskStatus{rent, "done"},
             coach::AddComment{invoice, "note"}, coach::TaskToGoal{invoice}, new_task("explode")}),
      store::StoreError);
  EXPECT_EQ(plan(alice), before);
}

}  // namespace
}  // namespace perlune::server::services

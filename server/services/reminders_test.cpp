// Reminders raised at their minute from a fake clock, on SQLite and on a
// PostgreSQL server started for the test process.
#include "server/services/reminders.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "server/tests/postgres_cluster.hpp"

namespace perlune::server::services {
namespace {

using namespace std::chrono_literals;
using util::Clock;

// 2026-03-03 09:00 UTC; the user's zone is UTC.
const Clock::time_point kStart =
    std::chrono::sys_days{std::chrono::year{2026} / std::chrono::March / 3} + 9h;

// Runs each test once per backend, with a fresh database and one user. Tests pass the time to
// run() themselves, so nothing here waits for a real minute.
class Reminders : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    store = open_store();
    user = store->create_user("ada@example.com", "h", std::nullopt)->id;
  }
  void TearDown() override {
    // The store is closed before its directory is removed.
    store.reset();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  // Another store on the same database (PostgreSQL), as a second instance has.
  std::unique_ptr<store::Store> open_store() {
    // dir and url are filled on the first call and reused afterwards, so a later call reaches the
    // same database.
    if (GetParam() == "sqlite") {
      if (dir.empty()) {
        char tmpl[] = "/tmp/perlune-reminders-XXXXXX";
        EXPECT_TRUE(::mkdtemp(tmpl));
        dir = tmpl;
      }
      auto s = store::open_sqlite_store(dir);
      EXPECT_TRUE(s) << s.error();
      return std::move(s.value());
    }
    if (url.empty()) url = testing::PostgresCluster::shared().new_database();
    auto s = store::open_postgres_store(url, 4);
    EXPECT_TRUE(s) << s.error();
    return std::move(s.value());
  }
  std::string task(const std::string& title, Clock::time_point remind_at,
                   const std::string& status = "pending") {
    store::Task t;
    t.user_id = user;
    t.title = title;
    t.status = status;
    t.remind_at = util::iso(remind_at);
    return store->create_task(t).id;
  }
  void remind_at(const std::string& task_id, Clock::time_point at) {
    store::TaskChanges ch;
    ch.set_remind_at = true;
    ch.remind_at = util::iso(at);
    ASSERT_TRUE(store->update_task(user, task_id, ch));
  }
  // A zero offset makes local time equal UTC, so quiet hours can be read straight off kStart.
  ReminderRunner runner(store::Store& s) {
    return ReminderRunner(s, 1, std::make_shared<coach::FixedOffsetZone>(0s));
  }
  std::vector<store::Nudge> reminders() {
    std::vector<store::Nudge> out;
    // The bound is far above the 1030 reminders that the largest test raises.
    for (auto& n : store->nudges(user, 100000)) {
      if (n.kind == "reminder") out.push_back(n);
    }
    return out;
  }

  std::string dir, url, user;
  std::unique_ptr<store::Store> store;
};

TEST_P(Reminders, ComesAtItsMinuteOnceAndAgainOnlyForANewTime) {
  auto plumber = task("Call the plumber", kStart + 5min);
  auto run = runner(*store);
  EXPECT_EQ(run.run(kStart), 0u);
  // One second early must still raise nothing.
  EXPECT_EQ(run.run(kStart + 4min + 59s), 0u);
  EXPECT_EQ(run.run(kStart + 5min), 1u);
  auto raised = reminders();
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0].body, "Reminder: **Call the plumber**");
  EXPECT_EQ(raised[0].task_id, plumber);
  auto page = store->messages(user, 10, std::nullopt);
  ASSERT_EQ(page.messages.size(), 1u);
  EXPECT_EQ(page.messages[0].content,
            "[Nudge \xE2\x80\x94 reminder] Reminder: **Call the plumber**");
  EXPECT_EQ(page.messages[0].nudge_kind, "reminder");
  // Once per reminder time: later runs, and the same time set again, raise nothing.
  EXPECT_EQ(run.run(kStart + 6min), 0u);
  // Writing the same time back must not clear the mark left by the first raise.
  remind_at(plumber, kStart + 5min);
  EXPECT_EQ(run.run(kStart + 7min), 0u);
  // A new time is a new reminder.
  remind_at(plumber, kStart + 10min);
  EXPECT_EQ(run.run(kStart + 9min), 0u);
  // Thirty seconds late is still due; a run need not hit the exact minute.
  EXPECT_EQ(run.run(kStart + 10min + 30s), 1u);
  EXPECT_EQ(reminders().size(), 2u);
}

TEST_P(Reminders, MissedOnesOfTheLastHourComeAndFinishedTasksNever) {
  // 59 and 61 minutes lie on either side of kReminderCatchUp, which is one hour.
  task("Within the hour", kStart - 59min);
  task("Older than an hour", kStart - 61min);
  task("Done already", kStart - 5min, "done");
  task("Dropped", kStart - 5min, "dropped");
  task("Blocked still counts", kStart - 5min, "blocked");
  task("Not yet", kStart + 1min);
  // A server that was down comes back at kStart.
  auto run = runner(*store);
  EXPECT_EQ(run.run(kStart), 2u);
  std::set<std::string> bodies;
  for (const auto& n : reminders()) bodies.insert(n.body);
  EXPECT_EQ(bodies, (std::set<std::string>{"Reminder: **Within the hour**",
                                           "Reminder: **Blocked still counts**"}));
  // "Within the hour" is exactly 60 minutes old by now, but it was marked in the first run and
  // does not count again.
  EXPECT_EQ(run.run(kStart + 1min), 1u);  // "Not yet", at its minute
}

TEST_P(Reminders, QuietHoursHoldThemOnlyWhenTheUserSaysSo) {
  // Minutes of the day, 1320 to 420: the range wraps past midnight.
  store->set_quiet_hours(user, store::QuietHours{22 * 60, 7 * 60});
  const auto night = kStart + 14h;  // 23:00
  task("Through the quiet", night);
  auto run = runner(*store);
  // Nothing has been set for this user yet, so this also pins the default: reminders pass through
  // quiet hours.
  EXPECT_EQ(run.run(night), 1u);

  store->set_reminders_in_quiet_hours(user, false);
  auto held = task("Held till morning", night + 10min);
  EXPECT_EQ(run.run(night + 10min), 0u);
  EXPECT_EQ(run.run(night + 30min), 0u);
  // At 07:00, hours after its time, it comes once.
  EXPECT_EQ(run.run(night + 8h), 1u);
  EXPECT_EQ(run.run(night + 8h + 1min), 0u);
  // Expects the newest nudge first; the earlier "Through the quiet" is also in the list.
  EXPECT_EQ(reminders().front().task_id, held);
}

TEST_P(Reminders, ARunIsBoundedAndTheRestComeNextTime) {
  // 50 per claim times 20 claims is 1000, so 1030 tasks leave 30 for the second run.
  const std::size_t per_run = kRemindersPerClaim * kClaimsPerRun;
  store->in_transaction([&] {
    // All tasks share one reminder time, so only the bound decides which of them wait.
    for (std::size_t i = 0; i < per_run + 30; ++i) task("Task " + std::to_string(i), kStart - 1s);
  });
  auto run = runner(*store);
  EXPECT_EQ(run.run(kStart), per_run);
  EXPECT_EQ(run.run(kStart + 1min), 30u);
  EXPECT_EQ(run.run(kStart + 2min), 0u);
  EXPECT_EQ(reminders().size(), per_run + 30);
}

// Runs at once on several threads (and, on PostgreSQL, several stores, as
// several instances have) raise each reminder exactly once.
TEST_P(Reminders, RunsAtOnceRaiseEachReminderOnce) {
  // 157 tasks: three full batches and one of 7, so the threads have several claims to compete for.
  constexpr int kTasks = 3 * static_cast<int>(kRemindersPerClaim) + 7;
  store->in_transaction([&] {
    for (int i = 0; i < kTasks; ++i) task("Task " + std::to_string(i), kStart - 1min);
  });
  std::vector<std::unique_ptr<store::Store>> instances;
  // Three extra stores serve the first three threads and the fixture's store the fourth. On SQLite
  // the list stays empty and all four threads share one store.
  if (GetParam() == "postgresql") {
    for (int i = 0; i < 3; ++i) instances.push_back(open_store());
  }
  std::atomic<std::size_t> raised{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    store::Store& s = i < static_cast<int>(instances.size()) ? *instances[i] : *store;
    // Binds to the store itself, which outlives the loop body and the thread.
    threads.emplace_back([&, &s = s] {
      auto run = runner(s);
      raised += run.run(kStart);
    });
  }
  for (auto& t : threads) t.join();
  // How the tasks are split between threads is left open; only the sum is fixed.
  EXPECT_EQ(raised.load(), static_cast<std::size_t>(kTasks));
  // Counted per task as well, since a total alone could hide one task raised twice and another
  // missed.
  std::map<std::string, int> per_task;
  for (const auto& n : reminders()) ++per_task[n.task_id.value_or("")];
  EXPECT_EQ(per_task.size(), static_cast<std::size_t>(kTasks));
  for (const auto& [id, count] : per_task) EXPECT_EQ(count, 1) << id;
}

// The parameter selects the backend in open_store() and also names the test instance.
INSTANTIATE_TEST_SUITE_P(Stores, Reminders, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& p) { return p.param; });

}  // namespace
}  // namespace perlune::server::services

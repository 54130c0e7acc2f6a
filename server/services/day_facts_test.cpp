// Questions about the day against one recorded week: fixed readings, a fixed
// clock and a fixed zone, through the facts the server builds and the coach's
// answers. None of them changes the plan.
#include <gtest/gtest.h>

#include "server/coach/coach.hpp"
#include "server/coach/day_questions.hpp"
#include "server/services/activity_days.hpp"
#include "server/util/time.hpp"

namespace perlune::server::services {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

const coach::FixedOffsetZone kZone{1h};  // the user's clock is UTC+01:00
constexpr coach::Date kThursday{year{2026}, March, day{5}};

// An instant by the user's clock.
sys_seconds local(coach::Date d, int hour, int minute) {
  return sys_seconds{sys_days{d}} + hours{hour} + minutes{minute} - 1h;
}

coach::Date days_back(int n) { return coach::Date{sys_days{kThursday} - days{n}}; }

std::vector<store::Task> tasks() {
  auto task = [](const char* id, const char* title, const char* status, const char* priority,
                 std::optional<std::string> due, std::string updated) {
    store::Task t;
    t.id = id;
    t.title = title;
    t.status = status;
    t.priority = priority;
    t.due_date = std::move(due);
    t.updated_at = std::move(updated);
    return t;
  };
  auto stretch = task("t6", "Stretch", "pending", "low", std::nullopt, "2026-03-05T08:00:00Z");
  stretch.remind_at = "2026-03-05T15:15:00Z";  // 4:15pm for the user
  return {
      task("t1", "Write the quarterly report", "in_progress", "medium", "2026-03-10",
           "2026-03-02T08:00:00Z"),
      task("t2", "Book flights", "done", "medium", std::nullopt, "2026-03-05T10:40:00Z"),
      task("t3", "Call the bank", "pending", "high", "2026-03-05", "2026-03-01T08:00:00Z"),
      task("t4", "Send the invoice", "done", "medium", std::nullopt, "2026-03-03T14:05:00Z"),
      task("t5", "Renew passport", "pending", "medium", "2026-03-02", "2026-03-01T08:00:00Z"),
      stretch,
      task("t7", "Plan the offsite", "pending", "low", std::nullopt, "2026-03-01T08:00:00Z"),
      task("t8", "Old idea", "dropped", "low", std::nullopt, "2026-03-04T08:00:00Z"),
  };
}

// Every 30 s from one local minute to another, as the watcher sends them.
void add(std::vector<activity::Reading>& out, coach::Date d, int from_h, int from_m, int to_h,
         int to_m, const char* process, const char* title, double idle = 1) {
  for (auto t = local(d, from_h, from_m); t < local(d, to_h, to_m); t += 30s) {
    out.push_back({t, process, title, idle, false});
  }
}

std::vector<activity::Reading> recorded_week() {
  std::vector<activity::Reading> r;
  // Last Friday: held, but not this week.
  add(r, days_back(6), 9, 0, 10, 0, "firefox", "Docs");
  // Monday.
  add(r, days_back(3), 9, 0, 9, 30, "firefox", "Mail");
  // Wednesday.
  add(r, days_back(1), 10, 0, 11, 30, "soffice", "Quarterly report draft");
  add(r, days_back(1), 11, 30, 12, 0, "firefox", "News");
  // Today. The password manager's readings arrive emptied by the user's rules.
  add(r, kThursday, 9, 0, 9, 50, "soffice", "Quarterly report draft");
  add(r, kThursday, 9, 50, 10, 20, "firefox", "News");
  add(r, kThursday, 10, 20, 10, 35, "", "");
  add(r, kThursday, 10, 35, 11, 0, "soffice", "Quarterly report draft");
  add(r, kThursday, 11, 0, 11, 10, "soffice", "Quarterly report draft", 300);
  add(r, kThursday, 14, 0, 14, 20, "slack", "general");
  return r;
}

std::vector<store::Nudge> nudges() {
  auto nudge = [](const char* kind, sys_seconds at) {
    store::Nudge n;
    n.id = kind;
    n.kind = kind;
    n.created_at = util::iso(at);
    return n;
  };
  return {nudge("distraction_alert", local(kThursday, 10, 0)),
          nudge("reminder", local(kThursday, 9, 30)),
          nudge("idle_reminder", local(days_back(1), 15, 0))};
}

coach::Board board_of(const std::vector<store::Task>& stored, bool monitoring) {
  coach::Board board;
  for (const auto& t : stored) {
    std::optional<coach::LocalTime> remind;
    if (t.remind_at)
      remind = coach::to_local(floor<seconds>(*util::parse_iso(*t.remind_at)), kZone);
    board.tasks.push_back({t.id, t.title, t.status, t.priority, t.goal_id,
                           t.due_date ? coach::parse_iso_date(*t.due_date) : std::nullopt,
                           t.updated_at, remind});
  }
  board.day =
      day_facts(stored, recorded_week(), nudges(), monitoring, local(kThursday, 16, 0), kZone);
  return board;
}

struct Asked {
  const char* said;
  const char* reply;
};

void expect_answers(const std::vector<Asked>& cases, bool monitoring) {
  const auto board = board_of(tasks(), monitoring);
  const auto now = coach::now_at(local(kThursday, 16, 0), kZone);
  for (const auto& c : cases) {
    EXPECT_TRUE(coach::asks_about_day(c.said)) << c.said;
    auto reply = coach::understand(c.said, board, coach::Context{}, now);
    EXPECT_EQ(reply.text, c.reply) << c.said;
    EXPECT_TRUE(reply.actions.empty()) << c.said;
    EXPECT_FALSE(reply.ask.has_value()) << c.said;
  }
}

TEST(DayQuestions, AreAnsweredFromTheRecordedWeek) {
  expect_answers(
      {
          {"How much time did I spend in Firefox today?",
           "You spent **30 minutes** in **firefox** today."},
          // Last Friday's hour is held but belongs to last week.
          {"how long was I in firefox this week",
           "You spent **1 hour 30 minutes** in **firefox** this week."},
          {"how much time did i spend on slack yesterday", "No time in **slack** yesterday."},
          {"How long did I work on the quarterly report this week?",
           "You worked on **Write the quarterly report** for **2 hours 45 minutes** this week."},
          {"how much time did i spend on the quarterly report yesterday?",
           "You worked on **Write the quarterly report** for **1 hour 30 minutes** yesterday."},
          {"how long did I spend on call the bank",
           "No time on **Call the bank** was recorded today. Time counts while a task is in "
           "progress — say \"start call the bank\" when you begin."},
          // The password manager's time is counted, and never named, even when asked for.
          {"how much time did I spend in keepassxc today?",
           "I don't see that program or task in what was recorded today. 15 minutes went to "
           "programs your privacy rules keep out; I don't name those."},
          {"How did I do today?",
           "Today: **1 hour 15 minutes** on your tasks and **1 hour 5 minutes** on other things. "
           "Longest focus: **50 minutes** on **Write the quarterly report**. 1 nudge. Finished "
           "today: **Book flights**."},
          {"how'd I do this week?",
           "This week: **2 hours 45 minutes** on your tasks and **2 hours 5 minutes** on other "
           "things. Longest focus: **1 hour 30 minutes** on **Write the quarterly report**. 2 "
           "nudges. Finished this week: **Send the invoice** and **Book flights**."},
          {"what did I finish today?", "Finished today:\n\n- **Book flights** — 11:40am"},
          {"What did I get done this week?",
           "Finished this week:\n\n- **Send the invoice** — Tue, Mar 3, 3:05pm\n- **Book "
           "flights** — Thu, Mar 5, 11:40am"},
          {"what did i finish yesterday", "Nothing was marked done yesterday."},
          {"What's on my plate today?",
           "On your plate today:\n\n- **Write the quarterly report** — in progress\n- "
           "**Stretch** — reminder at 4:15pm\n- **Call the bank** — due today\n- **Renew "
           "passport** — overdue, due Mon, Mar 2"},
          // The reminder at 4:15 falls inside 30 minutes from 4pm, not inside 10.
          {"I have 30 minutes, what should I do?",
           "With 30 minutes, I'd do **Stretch**: its reminder is at 4:15pm — 30 minutes is "
           "enough to make a start. If that's done early: **Renew passport**."},
          {"i've got 10 min free",
           "With 10 minutes, I'd do **Renew passport**: it's overdue (due Mon, Mar 2) — it should "
           "fit in 10 minutes. If that's done early: **Call the bank**."},
      },
      true);
}

TEST(DayQuestions, WithMonitoringOffSayTheDayIsNotRecordedAndAnswerFromThePlan) {
  expect_answers(
      {
          {"how much time did I spend in firefox today?",
           "Activity monitoring is off, so your day isn't being recorded — I can't tell how long "
           "that took. Turn monitoring on in your settings to see where the time goes."},
          {"how did I do today?",
           "Activity monitoring is off, so your day isn't being recorded — I can't say where the "
           "time went. From your plan: you finished **Book flights** today."},
          {"what did I finish today?", "Finished today:\n\n- **Book flights** — 11:40am"},
      },
      false);
}

TEST(DayQuestions, FactsComeFromTheDayViewsSpansAndNameNoHiddenProgram) {
  auto facts = day_facts(tasks(), recorded_week(), nudges(), true, local(kThursday, 16, 0), kZone);
  ASSERT_EQ(facts.days.size(), 7u);
  EXPECT_EQ(facts.days.front().date, days_back(6));
  const auto& today = facts.days.back();
  EXPECT_EQ(today.date, kThursday);
  EXPECT_EQ(today.on_task, 75min);
  EXPECT_EQ(today.other_work, 50min);
  EXPECT_EQ(today.kept_private, 15min);
  EXPECT_EQ(today.longest_focus, 50min);
  EXPECT_EQ(today.longest_focus_task, "t1");
  EXPECT_EQ(today.nudges, 1);  // the reminder is not counted
  std::vector<std::string> names;
  for (const auto& [name, time] : today.programs) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"firefox", "slack", "soffice"}));
  // Before the clock's now nothing is counted past it, and no day is in the future.
  auto early = day_facts(tasks(), recorded_week(), nudges(), true, local(kThursday, 9, 20), kZone);
  EXPECT_EQ(early.days.back().on_task, 20min);
  EXPECT_TRUE(early.finished.size() == 1 && early.finished[0].task_id == "t4");
  // Without consent there are no days, only what the plan says.
  auto off = day_facts(tasks(), recorded_week(), nudges(), false, local(kThursday, 16, 0), kZone);
  EXPECT_TRUE(off.days.empty());
  ASSERT_EQ(off.finished.size(), 2u);
  EXPECT_EQ(off.finished[1].time, 11h + 40min);
}

TEST(DayQuestions, OtherMessagesAreNotTakenForThem) {
  for (const char* said :
       {"add milk", "what's on my plate", "i have 30 minutes left on the report",
        "remind me to stretch in 30 minutes", "I finished the invoice", "what's next?",
        "how much time", "i have 0 minutes what should i do", ""}) {
    EXPECT_FALSE(coach::asks_about_day(said)) << said;
  }
}

}  // namespace
}  // namespace perlune::server::services

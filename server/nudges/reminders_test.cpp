#include "server/nudges/reminders.hpp"

#include <gtest/gtest.h>

namespace perlune::nudges {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// 2026-03-03 23:10 local (the zone does not matter here: the caller gives the
// local time of day).
const Seconds kNow = sys_days{year{2026} / March / 3} + 23h + 10min;

struct Case {
  const char* name;
  bool through_quiet;
  std::optional<QuietHours> quiet;
  std::optional<Reading> newest;
  std::optional<Seconds> held_until;
};

Reading reading(seconds ago, const char* process, const char* title) {
  return Reading{kNow - ago, process, title, 0.0, false};
}

TEST(Reminders, QuietHoursAndCallsHoldOnlyWhenTheUserSaysSo) {
  const QuietHours night{22h, 7h};  // over midnight: held until 07:00
  const QuietHours evening{23h, 23h + 30min};
  const QuietHours morning{6h, 9h};
  const Case cases[] = {
      {"default comes through quiet hours", true, night, std::nullopt, std::nullopt},
      {"default comes through a call", true, std::nullopt, reading(10s, "zoom", "Meeting"),
       std::nullopt},
      {"held until the quiet hours end", false, night, std::nullopt, kNow + 7h + 50min},
      {"held until a same-day end", false, evening, std::nullopt, kNow + 20min},
      {"outside the quiet hours", false, morning, std::nullopt, std::nullopt},
      {"held a minute during a call", false, std::nullopt, reading(10s, "zoom", "Meeting"),
       kNow + 1min},
      {"a call seen long ago holds nothing", false, std::nullopt, reading(10min, "zoom", "Meeting"),
       std::nullopt},
      {"other work holds nothing", false, std::nullopt, reading(10s, "code", "main.cpp"),
       std::nullopt},
  };
  for (const auto& c : cases) {
    ReminderMoment m;
    m.now = kNow;
    m.local_time_of_day = 23h + 10min;
    m.through_quiet = c.through_quiet;
    m.quiet_hours = c.quiet;
    m.newest = c.newest;
    EXPECT_EQ(reminder_held_until(m), c.held_until) << c.name;
  }
}

TEST(Reminders, TheNudgeNamesTheTaskSafely) {
  auto d = reminder_draft("t1", "Call the plumber");
  EXPECT_EQ(d.kind, "reminder");
  EXPECT_EQ(d.body, "Reminder: **Call the plumber**");
  EXPECT_EQ(d.task_id, "t1");
  // A title's own markdown cannot break out of the bold.
  EXPECT_EQ(reminder_draft("t2", "a **b**").body, "Reminder: **a \\*\\*b\\*\\***");
}

}  // namespace
}  // namespace perlune::nudges

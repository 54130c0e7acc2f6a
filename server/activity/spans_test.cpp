#include "server/activity/spans.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace perlune::activity {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// 2026-03-03, a Tuesday; every case looks at 09:00–10:00 UTC.
const Seconds kDay = sys_days{year{2026} / March / 3};
const Seconds kFrom = kDay + 9h;
const Seconds kUntil = kDay + 10h;

Seconds at(const char* hms) {
  int h = 0, m = 0, s = 0;
  std::sscanf(hms, "%d:%d:%d", &h, &m, &s);
  return kDay + hours{h} + minutes{m} + seconds{s};
}

std::string clock(Seconds t) {
  auto since = t - floor<days>(t);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(since / 1h),
                static_cast<int>(since % 1h / 1min), static_cast<int>(since % 1min / 1s));
  return buf;
}

// "09:00:00-09:10:00 on_task:report@code", the program only where one is kept.
std::vector<std::string> render(const std::vector<Span>& spans) {
  std::vector<std::string> out;
  for (const auto& s : spans) {
    std::string line = clock(s.start) + "-" + clock(s.end) + " " + state_name(s.state);
    if (s.task_id) line += ":" + *s.task_id;
    if (!s.programs.empty()) line += "@" + s.main_program();
    out.push_back(line);
  }
  return out;
}

// Readings every 30 s from `from` (inclusive) to `to` (exclusive).
std::vector<Reading> every_30s(const char* from, const char* to, const char* process,
                               const char* title, double idle = 2, bool locked = false) {
  std::vector<Reading> out;
  for (Seconds t = at(from); t < at(to); t += 30s) out.push_back({t, process, title, idle, locked});
  return out;
}

std::vector<Reading> join(std::initializer_list<std::vector<Reading>> parts) {
  std::vector<Reading> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const std::vector<WorkTask> kTasks = {
    {"report", "Write the quarterly report", std::nullopt},
    {"invoice", "Send the invoice to Acme", at("09:20:00")},
};

struct Case {
  const char* name;
  std::vector<Reading> readings;
  std::vector<std::string> want;
};

TEST(MergeSpans, StatesGapsAndOrder) {
  const auto report = every_30s("09:00:00", "09:10:00", "code", "quarterly-report.md — Code");
  auto shuffled = report;
  std::reverse(shuffled.begin(), shuffled.end());
  std::swap(shuffled[3], shuffled[11]);
  std::vector<Case> cases = {
      {"nothing reported is no data all along", {}, {"09:00:00-10:00:00 no_data"}},
      {"the window naming the task in progress is on task",
       report,
       {"09:00:00-09:10:00 on_task:report@code", "09:10:00-10:00:00 no_data"}},
      {"out of order, repeated and from two watchers, each instant counts once",
       join({shuffled, report, every_30s("09:00:10", "09:10:10", "code", "quarterly report")}),
       {"09:00:00-09:10:10 on_task:report@code", "09:10:10-10:00:00 no_data"}},
      {"a gap of two periods still joins, a longer one is no data after one period",
       join({every_30s("09:00:00", "09:01:00", "firefox", "News"),
             every_30s("09:01:30", "09:03:00", "firefox", "News"),
             every_30s("09:03:31", "09:04:05", "firefox", "News")}),
       {"09:00:00-09:03:00 other_work@firefox", "09:03:00-09:03:31 no_data",
        "09:03:31-09:04:31 other_work@firefox", "09:04:31-10:00:00 no_data"}},
      {"idle past the threshold is away, just under it is not; a lock beats idle",
       join({every_30s("09:00:00", "09:01:00", "mail", "Inbox", 119),
             every_30s("09:01:00", "09:02:00", "mail", "Inbox", 120),
             every_30s("09:02:00", "09:03:00", "mail", "Inbox", 0, true),
             every_30s("09:03:00", "09:04:00", "mail", "Inbox", 500, true)}),
       {"09:00:00-09:01:00 other_work@mail", "09:01:00-09:02:00 away", "09:02:00-09:04:00 locked",
        "09:04:00-10:00:00 no_data"}},
      {"a task counts only while it could have been in progress",
       join({every_30s("09:19:00", "09:21:00", "mail", "Invoice to Acme - draft")}),
       {"09:00:00-09:19:00 no_data", "09:19:00-09:20:30 on_task:invoice@mail",
        "09:20:30-09:21:00 other_work@mail", "09:21:00-10:00:00 no_data"}},
      {"a reading before the range reaches in, one after it is left out",
       {{at("08:59:40"), "code", "quarterly report", 0, false},
        {at("10:00:00"), "code", "quarterly report", 0, false}},
       {"09:00:00-09:00:10 on_task:report@code", "09:00:10-10:00:00 no_data"}},
      {"an excluded reading counts its time and names nothing; idle is still away; a hidden title "
       "keeps the program",
       join({every_30s("09:00:00", "09:01:00", "", ""),
             every_30s("09:01:00", "09:02:00", "", "", 500),
             every_30s("09:02:00", "09:03:00", "mail", "")}),
       {"09:00:00-09:01:00 excluded", "09:01:00-09:02:00 away", "09:02:00-09:03:00 other_work@mail",
        "09:03:00-10:00:00 no_data"}},
      {"two watchers at the same instant: the one in use wins",
       {{at("09:00:00"), "mail", "Inbox", 900, true}, {at("09:00:00"), "mail", "Inbox", 1, false}},
       {"09:00:00-09:00:30 other_work@mail", "09:00:30-10:00:00 no_data"}},
  };
  for (const auto& c : cases) {
    auto spans = merge_spans(c.readings, kTasks, kFrom, kUntil);
    EXPECT_EQ(render(spans), c.want) << c.name;
    seconds covered{0};
    for (const auto& s : spans) covered += s.end - s.start;
    EXPECT_EQ(covered, kUntil - kFrom) << c.name;
  }
}

TEST(MergeSpans, TotalsCountStatesTasksProgramsAndTheLongestFocus) {
  auto readings = join({every_30s("09:00:00", "09:20:00", "code", "quarterly report"),
                        every_30s("09:20:00", "09:25:00", "firefox", "Acme invoice portal"),
                        every_30s("09:25:00", "09:30:00", "firefox", "News"),
                        every_30s("09:30:00", "09:40:00", "code", "quarterly report figures"),
                        every_30s("09:40:00", "09:45:00", "code", "report", 600)});
  std::vector<WorkTask> tasks = {{"report", "Write the quarterly report", {}},
                                 {"invoice", "Send the invoice to Acme", {}}};
  auto t = totals(merge_spans(readings, tasks, kFrom, kUntil));
  EXPECT_EQ(t.states[State::on_task], 35min);
  EXPECT_EQ(t.states[State::other_work], 5min);
  EXPECT_EQ(t.states[State::away], 5min);
  EXPECT_EQ(t.states[State::no_data], 15min);
  EXPECT_EQ(t.tasks["report"], 30min);
  EXPECT_EQ(t.tasks["invoice"], 5min);
  // Time away is nobody's program.
  EXPECT_EQ(t.programs["code"], 30min);
  EXPECT_EQ(t.programs["firefox"], 10min);
  EXPECT_EQ(t.longest_focus, 20min);
}

// Central European time: +1, and +2 from 01:00 UTC on the last Sunday of
// March to 01:00 UTC on the last Sunday of October (2026: 29 March, 25 October).
class CentralEurope final : public coach::TimeZone {
 public:
  seconds offset_at(Seconds t) const override {
    const Seconds summer = sys_days{year{2026} / March / 29} + 1h;
    const Seconds winter = sys_days{year{2026} / October / 25} + 1h;
    return t >= summer && t < winter ? 2h : 1h;
  }
};

TEST(DayBounds, LocalDaysIncludingDaylightSavingChanges) {
  CentralEurope zone;
  struct DayCase {
    year_month_day date;
    const char* start_utc;  // on the day before at 23:00 or 22:00
    hours length;
  };
  std::vector<DayCase> cases = {
      {year{2026} / March / 3, "23:00:00", 24h},
      {year{2026} / March / 29, "23:00:00", 23h},
      {year{2026} / March / 30, "22:00:00", 24h},
      {year{2026} / October / 25, "22:00:00", 25h},
  };
  for (const auto& c : cases) {
    auto b = day_bounds(c.date, zone);
    EXPECT_EQ(clock(b.start), c.start_utc) << static_cast<unsigned>(c.date.day());
    EXPECT_EQ(floor<days>(b.start), sys_days{c.date} - days{1});
    EXPECT_EQ(b.end - b.start, c.length) << static_cast<unsigned>(c.date.day());
    // A whole day of readings fills the day's real length, no more.
    std::vector<Reading> readings;
    for (Seconds t = b.start - 1h; t < b.end + 1h; t += 30s) {
      readings.push_back({t, "code", "quarterly report", 0, false});
    }
    auto t = totals(merge_spans(readings, kTasks, b.start, b.end));
    EXPECT_EQ(t.states[State::on_task], c.length);
    EXPECT_EQ(t.states.count(State::no_data), 0u);
  }
}

// Clocks that spring forward at midnight: -4 until 04:00 UTC on 6 September
// 2026, when local midnight becomes 01:00 (-3); no instant that night reads
// 00:00, so 6 September starts at the jump and is 23 hours long, and the day
// before keeps its 24.
class MidnightSpring final : public coach::TimeZone {
 public:
  seconds offset_at(Seconds t) const override {
    return t >= sys_days{year{2026} / September / 6} + 4h ? -3h : -4h;
  }
};

TEST(DayBounds, ClocksThatSpringForwardAtMidnight) {
  MidnightSpring zone;
  struct DayCase {
    year_month_day date;
    Seconds start;
    hours length;
  };
  const sys_days sep6{year{2026} / September / 6};
  std::vector<DayCase> cases = {
      {year{2026} / September / 5, sep6 - days{1} + 4h, 24h},
      {year{2026} / September / 6, sep6 + 4h, 23h},
      {year{2026} / September / 7, sep6 + days{1} + 3h, 24h},
  };
  for (const auto& c : cases) {
    auto b = day_bounds(c.date, zone);
    EXPECT_EQ(b.start, c.start) << static_cast<unsigned>(c.date.day());
    EXPECT_EQ(b.end - b.start, c.length) << static_cast<unsigned>(c.date.day());
  }
}

}  // namespace
}  // namespace perlune::activity

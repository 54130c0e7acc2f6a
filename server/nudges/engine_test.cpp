#include "server/nudges/engine.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace perlune::nudges {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// 2026-03-03 09:00 UTC; the user's zone is UTC unless a case says otherwise.
const Seconds kStart = sys_days{year{2026} / March / 3} + 9h;

struct Span {
  Span(int from, int to, const char* proc, const char* win, bool idle_grows = false,
       bool is_locked = false)
      : from_min(from),
        to_min(to),
        process(proc),
        title(win),
        idle(idle_grows),
        locked(is_locked) {}
  int from_min;
  int to_min;  // exclusive
  const char* process;
  const char* title;
  bool idle;  // idle grows from the span's start
  bool locked;
};

const std::vector<TaskInfo> kPlan = {
    {"report", "Write the quarterly report", "in_progress", kStart - 1h},
    {"invoice", "Send the invoice", "pending", kStart - 2h},
    {"bank", "Call the bank", "pending", kStart - 2h},
};

struct Scenario {
  std::vector<Span> spans;
  std::vector<TaskInfo> tasks = kPlan;
  int minutes_to_run = 60;
  bool consent = true;
  std::optional<int> snoozed_until_min;
  seconds utc_offset{0};
  std::optional<QuietHours> quiet;
};

// Readings every 30 s as the watcher sends them; the engine is asked every
// minute, seeing only what has arrived by then. Returns "kind@minute[:task]".
std::vector<std::string> run(const Scenario& sc) {
  std::vector<Reading> all;
  for (const auto& span : sc.spans) {
    for (int half = span.from_min * 2; half < span.to_min * 2; ++half) {
      Seconds at = kStart + seconds{half * 30};
      double idle = span.idle ? (half - span.from_min * 2) * 30.0 : 3.0;
      all.push_back(Reading{at, span.process, span.title, idle, span.locked});
    }
  }
  std::sort(all.begin(), all.end(), [](const Reading& a, const Reading& b) { return a.at < b.at; });
  std::vector<PastNudge> raised;
  std::vector<std::string> out;
  for (int m = 0; m <= sc.minutes_to_run; ++m) {
    Situation s;
    s.now = kStart + minutes{m};
    auto local = s.now + sc.utc_offset;
    auto midnight = floor<days>(local);
    s.local_time_of_day = duration_cast<minutes>(local - midnight);
    s.local_midnight = Seconds{midnight.time_since_epoch()} - sc.utc_offset;
    s.consent = sc.consent;
    if (sc.snoozed_until_min) s.snoozed_until = kStart + minutes{*sc.snoozed_until_min};
    s.quiet_hours = sc.quiet;
    s.tasks = sc.tasks;
    for (const auto& r : all) {
      if (r.at <= s.now) s.readings.push_back(r);
    }
    s.nudges = raised;
    if (auto d = evaluate(s)) {
      raised.push_back(PastNudge{d->kind, s.now, d->task_id});
      out.push_back(d->kind + "@" + std::to_string(m) + (d->task_id ? ":" + *d->task_id : ""));
    }
  }
  return out;
}

const char* kWriter = "soffice";
const char* kReportDoc = "Quarterly report draft.odt - LibreOffice Writer";
const char* kVideo = "Funny cats - YouTube - Mozilla Firefox";

Scenario make(std::vector<Span> spans, std::vector<TaskInfo> tasks, int minutes_to_run,
              bool consent = true, std::optional<int> snoozed = std::nullopt, seconds offset = 0s) {
  return Scenario{std::move(spans), std::move(tasks), minutes_to_run, consent, snoozed, offset, {}};
}

// The same day with quiet hours set, as local clock times.
Scenario quiet(Scenario sc, int from_hhmm, int to_hhmm) {
  auto clock = [](int hhmm) { return minutes{hhmm / 100 * 60 + hhmm % 100}; };
  sc.quiet = QuietHours{clock(from_hhmm), clock(to_hhmm)};
  return sc;
}

struct Case {
  const char* name;
  Scenario scenario;
  std::vector<std::string> expected;
};

class Scripted : public ::testing::TestWithParam<Case> {};

TEST_P(Scripted, RaisesTheExpectedNudges) {
  EXPECT_EQ(run(GetParam().scenario), GetParam().expected) << GetParam().name;
}

std::vector<TaskInfo> plan_without_current() {
  auto p = kPlan;
  p[0].status = "pending";
  return p;
}

std::vector<TaskInfo> plan_just_finished() {
  auto p = kPlan;
  p[0].status = "done";
  p[0].updated_at = kStart + 3min;
  return p;
}

INSTANTIATE_TEST_SUITE_P(
    Days, Scripted,
    ::testing::Values(
        Case{"a long run on the task is encouraged once per 45 minutes",
             make({{0, 100, kWriter, kReportDoc}}, kPlan, 100),
             {"focus_encouragement@45:report", "focus_encouragement@90:report"}},
        Case{"drifting to video, then back",
             make({{0, 2, kWriter, kReportDoc},
                   {2, 22, "firefox", kVideo},
                   {22, 40, kWriter, kReportDoc}},
                  kPlan, 40),
             {"distraction_alert@7:report", "back_on_track@23:report"}},
        Case{"a short look elsewhere is no distraction",
             make({{0, 3, kWriter, kReportDoc},
                   {3, 6, "firefox", kVideo},
                   {6, 30, kWriter, kReportDoc}},
                  kPlan, 30),
             {}},
        Case{"the front window is another open task",
             make({{0, 2, kWriter, kReportDoc}, {2, 20, "thunderbird", "Send the invoice - Inbox"}},
                  kPlan, 20),
             {"side_task@3:invoice"}},
        Case{"idle with a task in progress, then back",
             make({{0, 5, kWriter, kReportDoc},
                   {5, 30, kWriter, kReportDoc, true},
                   {30, 40, kWriter, kReportDoc}},
                  kPlan, 40),
             {"idle_reminder@20:report", "welcome_back@30:report"}},
        Case{"back from a locked screen",
             make({{0, 5, kWriter, kReportDoc},
                   {5, 17, "", "", false, true},
                   {17, 25, kWriter, kReportDoc}},
                  kPlan, 25),
             {"welcome_back@17:report"}},
        Case{"rapid switching without a task in progress",
             make({{0, 1, "a", "A"},
                   {1, 2, "b", "B"},
                   {2, 3, "c", "C"},
                   {3, 4, "d", "D"},
                   {4, 5, "e", "E"},
                   {5, 6, "a", "A"},
                   {6, 7, "b", "B"},
                   {7, 8, "c", "C"},
                   {8, 9, "d", "D"},
                   {9, 10, "e", "E"}},
                  plan_without_current(), 20),
             {"scattered_focus@8"}},
        Case{"after a task is done, the next one is suggested once",
             make({}, plan_just_finished(), 30),
             {"next_task@3:invoice"}},
        Case{"no consent: nothing from activity",
             make({{0, 2, kWriter, kReportDoc}, {2, 40, "firefox", kVideo}}, kPlan, 40, false),
             {}},
        Case{"no consent: the plan still speaks",
             make({}, plan_just_finished(), 30, false),
             {"next_task@3:invoice"}},
        Case{"a pause in the app's own window ends a focus run: only on-task time counts",
             make({{0, 30, kWriter, kReportDoc},
                   {30, 32, "perlune", "Perlune"},
                   {32, 100, kWriter, kReportDoc}},
                  kPlan, 100),
             {"focus_encouragement@77:report"}},
        Case{"a watcher silent for over two periods ends a focus run",
             make({{0, 20, kWriter, kReportDoc}, {22, 100, kWriter, kReportDoc}}, kPlan, 100),
             {"focus_encouragement@67:report"}},
        Case{"a video call in front is never interrupted",
             make({{0, 2, kWriter, kReportDoc}, {2, 40, "zoom", "Zoom Meeting"}}, kPlan, 40),
             {}},
        Case{"nor a call in a browser tab",
             make({{0, 2, kWriter, kReportDoc},
                   {2, 40, "firefox", "Meet - abc-defg-hij - Mozilla Firefox"}},
                  kPlan, 40),
             {}},
        Case{"nor a slide show, while editing slides is a drift like any other",
             make({{0, 2, kWriter, kReportDoc},
                   {2, 20, "POWERPNT.EXE", "PowerPoint Slide Show - [Cats.pptx]"},
                   {20, 40, "POWERPNT.EXE", "Cats.pptx - PowerPoint"}},
                  kPlan, 40),
             {"distraction_alert@25:report"}},
        Case{"quiet hours hold every nudge until they end",
             quiet(make({{0, 2, kWriter, kReportDoc}, {2, 40, "firefox", kVideo}}, kPlan, 40), 830,
                   930),
             {"distraction_alert@30:report"}},
        Case{"quiet hours over midnight",
             quiet(make({{0, 2, kWriter, kReportDoc}, {2, 40, "firefox", kVideo}}, kPlan, 40), 2200,
                   920),
             {"distraction_alert@20:report"}},
        Case{"quiet hours in the user's own zone",
             quiet(make({}, plan_without_current(), 480, true, std::nullopt, -3h), 1200, 1330),
             {"midday_check@450"}},
        Case{"snoozed: nothing until the snooze ends",
             make({{0, 2, kWriter, kReportDoc}, {2, 40, "firefox", kVideo}}, kPlan, 40, true, 30),
             {"distraction_alert@30:report"}},
        // 09:00 UTC is 06:00 at -03:00, so local noon comes at minute 360.
        Case{"midday check once, in the user's own zone",
             make({}, plan_without_current(), 480, true, std::nullopt, -3h),
             {"midday_check@360"}}));

TEST(Evaluate, WatcherGoneQuietRaisesNothingFromActivity) {
  Situation s;
  s.now = kStart + 30min;
  s.consent = true;
  s.tasks = kPlan;
  for (int i = 0; i < 20; ++i)
    s.readings.push_back({kStart + seconds{i * 30}, "firefox", kVideo, 0, false});
  EXPECT_FALSE(evaluate(s));  // last reading 20 minutes old
  s.readings.push_back({s.now - 30s, "firefox", kVideo, 0, false});
  // One fresh reading after the gap is a return, not five minutes of video.
  auto d = evaluate(s);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, "welcome_back");
}

TEST(Evaluate, SpacingAndHourlyCap) {
  Situation s;
  s.now = kStart;
  s.local_time_of_day = 12h;
  s.local_midnight = kStart - 12h;
  struct Gate {
    std::vector<int> minutes_ago;
    bool raised;
  };
  for (const auto& g : std::vector<Gate>{{{}, true},
                                         {{9}, false},
                                         {{10}, true},
                                         {{15, 35}, true},
                                         {{15, 35, 55}, false},
                                         {{15, 35, 61}, true}}) {
    s.nudges.clear();
    for (int m : g.minutes_ago) s.nudges.push_back({"side_task", s.now - minutes{m}, "x"});
    EXPECT_EQ(evaluate(s).has_value(), g.raised) << g.minutes_ago.size();
  }
}

TEST(ConversationText, UsesTheNudgeTag) {
  EXPECT_EQ(conversation_text({"side_task", "Body **x**", "t"}),
            "[Nudge \xE2\x80\x94 side_task] Body **x**");
}

}  // namespace
}  // namespace perlune::nudges

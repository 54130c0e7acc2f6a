#pragma once
// The nudge rules: given what the watcher saw, the user's plan and the
// nudges already raised, which one nudge (if any) to raise now. Pure and
// clock-free: the caller supplies "now" and the user's local day.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "server/activity/spans.hpp"
#include "server/nudges/moments.hpp"

namespace perlune::nudges {

using Seconds = std::chrono::sys_seconds;
using std::chrono::minutes;

using Reading = activity::Reading;

struct TaskInfo {
  std::string id;
  std::string title;
  std::string status;  // pending, in_progress, blocked, done, dropped
  Seconds updated_at;
};

struct PastNudge {
  std::string kind;
  Seconds at;
  std::optional<std::string> task_id;
};

struct Situation {
  Seconds now;
  minutes local_time_of_day{0};  // since local midnight
  Seconds local_midnight;        // the instant today began for the user
  bool consent = false;
  std::optional<Seconds> snoozed_until;
  std::optional<QuietHours> quiet_hours;
  std::vector<TaskInfo> tasks;
  std::vector<Reading> readings;  // oldest first
  std::vector<PastNudge> nudges;  // any order
};

struct Draft {
  std::string kind;
  std::string body;  // markdown
  std::optional<std::string> task_id;
};

// Every threshold in one place.
struct Thresholds {
  minutes min_gap{10};       // between any two nudges
  int hourly_cap = 3;        // nudges in any 60 minutes
  minutes fresh_reading{2};  // older readings mean the watcher is not reporting
  // Presence and task matching are the day view's, so the two agree.
  activity::Settings activity{};
  minutes distraction_after{5};      // unrelated windows before distraction_alert
  minutes back_on_track_within{60};  // after a distraction or scattered nudge
  minutes idle_after{15};            // idle spell before idle_reminder
  minutes away_for{10};              // spell that earns welcome_back
  minutes welcome_within{5};         // the return must be this recent
  minutes focus_after{45};           // run on the task before focus_encouragement
  minutes scattered_window{10};      // look-back for rapid switching
  int scattered_switches = 8;        // window changes within that look-back
  int scattered_distinct = 4;        // different windows among them
  minutes next_task_within{15};      // after a task is done
  minutes midday_from{12 * 60};      // local clock
  minutes midday_until{14 * 60};
  minutes side_task_after{1};    // front window on another task for this long
  minutes side_task_repeat{60};  // per task
  double side_task_score = 0.5;
};

std::optional<Draft> evaluate(const Situation& s, const Thresholds& t = {});

// "[Nudge — kind] body", the form nudges take in the conversation.
std::string conversation_text(const Draft& d);

}  // namespace perlune::nudges

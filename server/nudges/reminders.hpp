#pragma once
// Reminders the user asked for: the nudge that names the task, and whether
// quiet hours or a call hold it back just now. Pure and clock-free.
#include <optional>
#include <string>

#include "server/nudges/engine.hpp"

namespace perlune::nudges {

struct ReminderMoment {
  Seconds now;
  minutes local_time_of_day{0};  // since local midnight
  // The user's choice; true (the default) lets reminders through quiet
  // hours and calls.
  bool through_quiet = true;
  std::optional<QuietHours> quiet_hours;
  // The watcher's newest reading, only with monitoring consent.
  std::optional<Reading> newest;
};

// When the reminder is held back, the instant to look at it again (the end
// of the quiet hours, or a minute on during a call); nullopt to raise it now.
std::optional<Seconds> reminder_held_until(const ReminderMoment& m, const Thresholds& t = {});

// "Reminder: **title**".
Draft reminder_draft(const std::string& task_id, const std::string& title);

}  // namespace perlune::nudges

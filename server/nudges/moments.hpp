#pragma once
// Moments a nudge must not interrupt: a call or a presentation in front, and
// the user's quiet hours.
#include <chrono>

#include "server/activity/spans.hpp"

namespace perlune::nudges {

// A program name pattern and a window title pattern (`*` wildcards; the
// program without a final ".exe"), and what the user is doing there.
struct BusyWindow {
  const char* program;
  const char* title;
  const char* what;  // "call" or "presentation"
};

// Every known call and slide-show window, in one table.
const std::vector<BusyWindow>& busy_windows();

// The matching row's `what`, or nullptr.
const char* busy_with(const activity::Reading& r);

// Local clock times; start after end runs over midnight. Equal times are
// never stored.
struct QuietHours {
  std::chrono::minutes start{0};
  std::chrono::minutes end{0};
};

bool in_quiet_hours(const QuietHours& q, std::chrono::minutes local_time_of_day);

}  // namespace perlune::nudges

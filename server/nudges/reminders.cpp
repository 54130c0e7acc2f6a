#include "server/nudges/reminders.hpp"

#include "server/coach/text.hpp"

namespace perlune::nudges {

std::optional<Seconds> reminder_held_until(const ReminderMoment& m, const Thresholds& t) {
  if (m.through_quiet) return std::nullopt;
  if (m.quiet_hours && in_quiet_hours(*m.quiet_hours, m.local_time_of_day)) {
    constexpr minutes kDay{24 * 60};
    auto left = (m.quiet_hours->end - m.local_time_of_day + kDay) % kDay;
    return m.now + left;
  }
  if (m.newest && m.now - m.newest->at <= t.fresh_reading && busy_with(*m.newest) != nullptr) {
    return m.now + minutes{1};
  }
  return std::nullopt;
}

Draft reminder_draft(const std::string& task_id, const std::string& title) {
  return Draft{"reminder", "Reminder: " + coach::bold(title), task_id};
}

}  // namespace perlune::nudges

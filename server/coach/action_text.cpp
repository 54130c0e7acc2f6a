/*
 * Renders a planned action as one line of fields joined by bars, starting with a word for its
 * kind. action_text visits the variant with Describe, whose overloads share two helpers for dates.
 * A missing date or goal becomes "-", so the number of fields for a kind stays the same.
 */
#include "server/coach/action_text.hpp"

#include <cstdio>

namespace perlune::coach {
namespace {

std::string date_or_dash(const std::optional<Date>& d) { return d ? iso_date(*d) : "-"; }

// "2026-03-04", or "2026-03-04T15:15" with a time of day.
std::string when_or_dash(const std::optional<Date>& d, const std::optional<TimeOfDay>& time) {
  // Without a date the time is dropped too, so a reminder time alone gives "-".
  if (!d) return "-";
  if (!time) return iso_date(*d);
  auto m = time->count();
  // A time outside the day falls back to the date alone. Within it, 915 minutes gives T15:15, and
  // the two-digit parts always fit the buffer.
  if (m < 0 || m >= 24 * 60) return iso_date(*d);
  char hhmm[8];
  std::snprintf(hhmm, sizeof hhmm, "T%02d:%02d", static_cast<int>(m / 60),
                static_cast<int>(m % 60));
  return iso_date(*d) + hhmm;
}

// std::visit needs an overload for every kind of action, so a new kind must be added here before
// this compiles.
struct Describe {
  std::string operator()(const CreateTask& t) const {
    return "task|" + t.title + "|" + t.priority + "|" + when_or_dash(t.due, t.remind_time) + "|" +
           t.goal_id.value_or("-");
  }
  std::string operator()(const CreateGoal& g) const {
    return "goal|" + g.title + "|" + date_or_dash(g.target);
  }
  std::string operator()(const SetTaskStatus& s) const {
    return "status|" + s.task_id + "|" + s.status;
  }
  std::string operator()(const LinkTaskToGoal& l) const {
    return "link|" + l.task_id + "|" + l.goal_id;
  }
  std::string operator()(const SetTaskDue& d) const {
    return "due|" + d.task_id + "|" + when_or_dash(d.due, d.remind_time);
  }
  std::string operator()(const RenameTask& r) const {
    return "rename|" + r.task_id + "|" + r.title;
  }
  std::string operator()(const SetTaskPriority& p) const {
    return "priority|" + p.task_id + "|" + p.priority;
  }
  std::string operator()(const AddComment& c) const {
    return "comment|" + c.task_id + "|" + c.body;
  }
  std::string operator()(const TaskToGoal& t) const { return "to_goal|" + t.task_id; }
  std::string operator()(const RenameGoal& r) const {
    return "rename_goal|" + r.goal_id + "|" + r.title;
  }
  std::string operator()(const SetGoalTarget& t) const {
    return "target|" + t.goal_id + "|" + date_or_dash(t.target);
  }
  std::string operator()(const Undo&) const { return "undo"; }
};

}  // namespace

std::string action_text(const Action& action) { return std::visit(Describe{}, action); }

}  // namespace perlune::coach

#pragma once
// What the coach sees of the user's plan and of the conversation so far, and
// the changes it asks for. The coach never writes anything itself: the caller
// applies the actions through the store, in order, before it answers.
#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "server/coach/dates.hpp"
#include "server/coach/day_facts.hpp"
#include "server/coach/zone.hpp"

namespace perlune::coach {

struct TaskView {
  std::string id;
  std::string title;
  std::string status;    // pending, in_progress, blocked, done, dropped
  std::string priority;  // low, medium, high
  std::optional<std::string> goal_id;
  std::optional<Date> due;
  std::string updated_at;  // ISO 8601
  // When to remind, in the user's zone.
  std::optional<LocalTime> remind_at = std::nullopt;
};

struct GoalView {
  std::string id;
  std::string title;
  std::string status;  // active, paused, completed
  std::optional<Date> target;
};

struct Board {
  std::vector<TaskView> tasks;
  std::vector<GoalView> goals;
  // Filled only for a message that asks about the day (asks_about_day).
  std::optional<DayFacts> day = std::nullopt;
};

// A question the coach asked ("Did you mean A or B?") that the next message
// may answer. The clause is the normalised request that was ambiguous; the
// candidates are the ids it could mean, in the order they were offered.
struct PendingChoice {
  std::string clause;
  std::string kind = "task";  // "task" or "goal"
  std::vector<std::string> candidate_ids;
};

// One earlier message of the conversation (for engines that read context).
struct PastTurn {
  std::string role;  // "user" or "coach"
  std::string text;
};

// One change an earlier turn made (what undo would revert).
struct PastChange {
  enum class Kind { created_task, created_goal, task_field, goal_field, comment, task_to_goal };
  Kind kind = Kind::created_task;
  std::string id;  // the task or goal changed or created
  std::string
      field;  // task_field, goal_field: status, priority, due_date, title, goal_id, target_date
  std::optional<std::string> before;
};

// What the coach remembers between messages, kept per user on the server.
struct Context {
  // The tasks the previous turn created or touched, most recent last: "it",
  // "that" and "the last one" mean the last of them.
  std::vector<std::string> recent_task_ids;
  std::optional<std::string> recent_goal_id;
  std::optional<PendingChoice> pending;
  // What "undo" would revert, one line per change, in the words of the reply
  // ("Removed **Call Sam**"). Empty: nothing to undo.
  std::vector<std::string> undo_summary;
  std::vector<PastTurn> recent_turns;  // oldest first, a few at most
  // The changes of the last turn that made any, in order, with the value each
  // field had before: "no, Friday" or "not that one, the other" correct them.
  std::vector<PastChange> last_changes;
};

// A time of day, minutes since local midnight.
using TimeOfDay = std::chrono::minutes;

struct CreateTask {
  std::string title;
  std::string priority = "medium";
  std::optional<Date> due;
  std::optional<std::string> goal_id;
  // When to remind on the due date, when a time of day was said.
  std::optional<TimeOfDay> remind_time;
};

struct CreateGoal {
  std::string title;
  std::optional<Date> target;
};

struct SetTaskStatus {
  std::string task_id;
  std::string status;
};

struct LinkTaskToGoal {
  std::string task_id;
  std::string goal_id;
};

// nullopt clears the due date (and any time with it).
struct SetTaskDue {
  std::string task_id;
  std::optional<Date> due;
  std::optional<TimeOfDay> remind_time;
};

struct RenameTask {
  std::string task_id;
  std::string title;
};

struct SetTaskPriority {
  std::string task_id;
  std::string priority;
};

struct AddComment {
  std::string task_id;
  std::string body;
};

// "Make that a goal": the task leaves the board and a goal of the same title
// (its due date as the target) takes its place.
struct TaskToGoal {
  std::string task_id;
};

struct RenameGoal {
  std::string goal_id;
  std::string title;
};

// nullopt clears the target date.
struct SetGoalTarget {
  std::string goal_id;
  std::optional<Date> target;
};

// Reverts the changes of the last turn that made any (see Context::undo_summary).
struct Undo {};

using Action =
    std::variant<CreateTask, CreateGoal, SetTaskStatus, LinkTaskToGoal, SetTaskDue, RenameTask,
                 SetTaskPriority, AddComment, TaskToGoal, RenameGoal, SetGoalTarget, Undo>;

}  // namespace perlune::coach

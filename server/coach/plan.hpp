#pragma once
// What the coach sees of the user's plan, and the changes it asks for. The
// coach never writes anything itself: the caller applies the actions through
// the store, in order, before it answers.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "server/coach/dates.hpp"

namespace perlune::coach {

struct TaskView {
  std::string id;
  std::string title;
  std::string status;    // pending, in_progress, blocked, done, dropped
  std::string priority;  // low, medium, high
  std::optional<std::string> goal_id;
  std::optional<Date> due;
  std::string updated_at;  // ISO 8601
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
};

struct CreateTask {
  std::string title;
  std::string priority = "medium";
  std::optional<Date> due;
  std::optional<std::string> goal_id;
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

using Action = std::variant<CreateTask, CreateGoal, SetTaskStatus, LinkTaskToGoal>;

}  // namespace perlune::coach

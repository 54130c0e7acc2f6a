#pragma once
// Applies the coach's plan actions for one user and keeps how to take them
// back, so "undo" can revert the last turn that changed anything.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/coach/plan.hpp"
#include "server/coach/zone.hpp"
#include "server/store/store.hpp"

namespace perlune::server::services {

// One change a turn made, with what reverting it takes.
struct PlanChange {
  enum class Kind {
    CreatedTask,   // id: the new task
    CreatedGoal,   // id: the new goal
    TaskField,     // id: the task; field had the value `before`
    GoalField,     // id: the goal; field had the value `before`
    AddedComment,  // id: the new comment
    TaskToGoal,    // id: the new goal; task and comments: the task as it was
  };
  PlanChange() = default;
  PlanChange(Kind kind_, std::string id_, std::string title_, std::string field_ = {},
             std::optional<std::string> before_ = std::nullopt)
      : kind(kind_),
        id(std::move(id_)),
        title(std::move(title_)),
        field(std::move(field_)),
        before(std::move(before_)) {}

  Kind kind = Kind::CreatedTask;
  std::string id;
  // The task's or goal's title just after the change, for the undo line.
  std::string title;
  // Tasks: title, status, priority, due_date or goal_id. Goals: title or target_date.
  std::string field;
  std::optional<std::string> before;
  std::optional<std::string> before_title;  // goal_id: the earlier goal's title
  std::optional<store::Task> task;
  std::vector<store::Comment> comments;
};

// The changes of the last turn that made any, in the order they were made.
using UndoRecord = std::vector<PlanChange>;

struct AppliedTurn {
  // Tasks created or touched, most recent last; tasks the turn removed are
  // left out.
  std::vector<std::string> task_ids;
  // The goal created or touched last.
  std::optional<std::string> goal_id;
  // What undo reverts after this turn: the turn's own changes; the previous
  // record when the turn changed nothing; nothing after an undo.
  UndoRecord undo;
};

// Applies the actions in order, in one transaction, to this user's records
// only. An action naming a record that is gone or not the user's, or a value
// the plan does not allow, is skipped. Undo reverts `previous`, newest change
// first, skipping what is gone since. Throws StoreError when the database
// fails; nothing is kept then.
// A time of day said with a date becomes the task's reminder on that date in
// the user's zone.
AppliedTurn apply_actions(store::Store& store, const std::string& user_id,
                          const std::vector<coach::Action>& actions, const UndoRecord& previous,
                          const coach::TimeZone& zone);

// The record as the coach sees it (Context::last_changes), for corrections.
std::vector<coach::PastChange> past_changes(const UndoRecord& record);

// What undo would revert, one line per change in the order made
// ("Removed **Call Sam**", "Put **Send the invoice** back to To-Do").
std::vector<std::string> undo_lines(const UndoRecord& record, coach::Date today);

}  // namespace perlune::server::services

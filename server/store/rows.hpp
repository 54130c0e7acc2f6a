#pragma once
// The records both stores read alike: their columns, in the order the
// stores select them, and the record a row of them makes. A Row is one
// result row of either store with text(column) and optional_text(column);
// a NULL reads as "" through text().
#include <string>

#include "server/store/records.hpp"

namespace perlune::server::store {

inline const std::string kTaskColumns =
    "id, user_id, title, description, status, priority, goal_id, due_date, created_at, updated_at, "
    "remind_at";

template <class Row>
Task task_from(const Row& r) {
  return Task{r.text(0), r.text(1), r.text(2),          r.optional_text(3),
              r.text(4), r.text(5), r.optional_text(6), r.optional_text(7),
              r.text(8), r.text(9), r.optional_text(10)};
}

inline const std::string kGoalColumns =
    "id, user_id, title, description, status, target_date, created_at, updated_at";

template <class Row>
Goal goal_from(const Row& r) {
  return Goal{r.text(0), r.text(1),          r.text(2), r.optional_text(3),
              r.text(4), r.optional_text(5), r.text(6), r.text(7)};
}

inline const std::string kNudgeColumns =
    "id, user_id, kind, body, task_id, created_at, responded_at, answer";

template <class Row>
Nudge nudge_from(const Row& r) {
  return Nudge{r.text(0),          r.text(1), r.text(2),          r.text(3),
               r.optional_text(4), r.text(5), r.optional_text(6), r.optional_text(7)};
}

inline const std::string kMessageColumns =
    "id, user_id, role, content, created_at, engine, nudge_kind";

template <class Row>
Message message_from(const Row& r) {
  return Message{r.text(0), r.text(1),          r.text(2),         r.text(3),
                 r.text(4), r.optional_text(5), r.optional_text(6)};
}

// The record as the changes leave it; updated_at is the store's to set.
inline Task changed(Task t, const TaskChanges& ch) {
  if (ch.title) t.title = *ch.title;
  if (ch.status) t.status = *ch.status;
  if (ch.priority) t.priority = *ch.priority;
  if (ch.set_description) t.description = ch.description;
  if (ch.set_goal_id) t.goal_id = ch.goal_id;
  if (ch.set_due_date) t.due_date = ch.due_date;
  if (ch.set_remind_at) t.remind_at = ch.remind_at;
  return t;
}

inline Goal changed(Goal g, const GoalChanges& ch) {
  if (ch.title) g.title = *ch.title;
  if (ch.status) g.status = *ch.status;
  if (ch.set_description) g.description = ch.description;
  if (ch.set_target_date) g.target_date = ch.target_date;
  return g;
}

}  // namespace perlune::server::store

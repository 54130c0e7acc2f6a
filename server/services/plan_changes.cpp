/*
 * Turns one turn's plan actions into store writes and builds, as it goes, the record that can take
 * them back. apply_actions visits the actions with one Turn inside a transaction; its handlers
 * check value and owner, write, and append a PlanChange holding what a revert needs. An Undo
 * action walks the previous record backwards instead, through the same field helpers as the
 * forward path. result() then decides which record the caller has to pass in with the next turn.
 * The functions at the end only read a record, to word it for the user or to hand it to the coach.
 */
#include "server/services/plan_changes.hpp"

#include "server/coach/text.hpp"

#include <algorithm>
#include <initializer_list>
#include <variant>

#include "server/util/time.hpp"

namespace perlune::server::services {

namespace {

using Kind = PlanChange::Kind;

// No date stays no value rather than empty text, so clearing a date reaches the store as none.
std::optional<std::string> date_text(const std::optional<coach::Date>& d) {
  if (!d) return std::nullopt;
  return coach::iso_date(*d);
}

// A time of day on a local date, as a stored UTC time; none without both.
std::optional<std::string> reminder_text(const std::optional<coach::Date>& d,
                                         const std::optional<coach::TimeOfDay>& time,
                                         const coach::TimeZone& zone) {
  // With the date cleared this is none too, which is how SetTaskDue takes the reminder off along
  // with it.
  if (!d || !time) return std::nullopt;
  // The wall clock reading is held as if it were UTC; it becomes a real instant only once an
  // offset is subtracted.
  const std::chrono::sys_seconds wall = std::chrono::sys_days{*d} + *time;
  // The offset in effect then, found from a first guess at the instant.
  const auto guess = wall - zone.offset_at(wall);
  // The second lookup matters close to an offset change. If a zone goes from +01:00 to +02:00 at
  // 01:00 UTC, a wall time of 01:30 that day first finds +02:00 and guesses 23:30 UTC the day
  // before; the offset there is +01:00, which gives 00:30 UTC.
  return util::iso(wall - zone.offset_at(guess));
}

// The left side is a std::string, so contents are compared, not pointers. The match is exact,
// including case.
bool one_of(const std::string& value, std::initializer_list<const char*> allowed) {
  return std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return value == a; });
}

// Whether the plan allows this value in this field. Checked before every
// write, so neither an engine's answer nor a damaged undo record can break a
// database constraint and with it every later turn.
bool allowed(const std::string& field, const std::optional<std::string>& value) {
  // A title can be neither missing nor empty, so a rename cannot blank it.
  if (field == "title") return value && !value->empty();
  if (field == "status") {
    return value && one_of(*value, {"pending", "in_progress", "blocked", "done", "dropped"});
  }
  if (field == "priority") return value && one_of(*value, {"low", "medium", "high"});
  // None is a valid value for the dates and means clearing; text has to parse as a date.
  if (field == "due_date" || field == "target_date") {
    return !value || coach::parse_iso_date(*value).has_value();
  }
  if (field == "remind_at") return !value || util::parse_iso(*value).has_value();
  // Passes with any goal id, because ownership takes a store lookup: the callers that set a goal
  // ask own_goal first. A field name not listed above is refused.
  return field == "goal_id";
}

// The optional result lets fields that may be none and fields that hold text be compared in the
// same way. Any name not tested here yields goal_id, so a new field needs its own line before the
// last return.
std::optional<std::string> task_field(const store::Task& t, const std::string& field) {
  if (field == "title") return t.title;
  if (field == "status") return t.status;
  if (field == "priority") return t.priority;
  if (field == "due_date") return t.due_date;
  if (field == "remind_at") return t.remind_at;
  return t.goal_id;
}

// Builds an update that names a single field. The set_ flags go with the fields that may be none:
// with none as the value, the flag alone tells clearing from leaving as it is.
store::TaskChanges task_changes(const std::string& field, const std::optional<std::string>& value) {
  store::TaskChanges ch;
  if (field == "title") ch.title = value;
  if (field == "status") ch.status = value;
  if (field == "priority") ch.priority = value;
  if (field == "due_date") {
    ch.set_due_date = true;
    ch.due_date = value;
  }
  if (field == "goal_id") {
    ch.set_goal_id = true;
    ch.goal_id = value;
  }
  if (field == "remind_at") {
    ch.set_remind_at = true;
    ch.remind_at = value;
  }
  return ch;
}

// Any name but title yields the target date, so a further goal field has to be tested before the
// last return.
std::optional<std::string> goal_field(const store::Goal& g, const std::string& field) {
  if (field == "title") return g.title;
  return g.target_date;
}

// Works as task_changes does; the flag lets an empty target date clear the stored one.
store::GoalChanges goal_changes(const std::string& field, const std::optional<std::string>& value) {
  store::GoalChanges ch;
  if (field == "title") ch.title = value;
  if (field == "target_date") {
    ch.set_target_date = true;
    ch.target_date = value;
  }
  return ch;
}

// Applies one turn's actions, keeping the changes made and the records touched.
class Turn {
 public:
  Turn(store::Store& store, const std::string& user_id, const UndoRecord& previous,
       const coach::TimeZone& zone)
      : store_(store), user_(user_id), previous_(previous), zone_(zone) {}

  void operator()(const coach::CreateTask& a) {
    if (a.title.empty()) return;
    store::Task t;
    t.user_id = user_;
    t.title = a.title;
    // A priority outside the allowed ones does not stop the creation: "urgent" becomes "medium"
    // here, while SetTaskPriority with the same value is skipped.
    t.priority = allowed("priority", a.priority) ? a.priority : "medium";
    t.due_date = date_text(a.due);
    // A time without a date gives no reminder.
    t.remind_at = reminder_text(a.due, a.remind_time, zone_);
    // A goal that is gone or someone else's is dropped, and the task is created without one.
    if (a.goal_id && own_goal(*a.goal_id)) t.goal_id = a.goal_id;
    // The stored row comes back with its id, which the record and the touched list need.
    t = store_.create_task(std::move(t));
    record({Kind::CreatedTask, t.id, t.title});
    if (t.goal_id) touch_goal(*t.goal_id);
    touch_task(t.id);
  }

  void operator()(const coach::CreateGoal& a) {
    if (a.title.empty()) return;
    store::Goal g;
    g.user_id = user_;
    g.title = a.title;
    g.target_date = date_text(a.target);
    g = store_.create_goal(std::move(g));
    record({Kind::CreatedGoal, g.id, g.title});
    touch_goal(g.id);
  }

  void operator()(const coach::SetTaskStatus& a) { change_task(a.task_id, "status", a.status); }
  // A time said with the date sets the reminder; clearing the date clears
  // it; a date alone leaves it.
  void operator()(const coach::SetTaskDue& a) {
    // Date and reminder are recorded as separate changes, so one action can add two entries to the
    // undo record.
    change_task(a.task_id, "due_date", date_text(a.due));
    // When the task had no reminder, clearing it finds the same value and records nothing.
    if (!a.due || a.remind_time) {
      change_task(a.task_id, "remind_at", reminder_text(a.due, a.remind_time, zone_));
    }
  }
  void operator()(const coach::RenameTask& a) { change_task(a.task_id, "title", a.title); }
  void operator()(const coach::SetTaskPriority& a) {
    change_task(a.task_id, "priority", a.priority);
  }

  void operator()(const coach::LinkTaskToGoal& a) {
    // Has to come first, since allowed() lets any goal id through.
    if (!own_goal(a.goal_id)) return;
    if (change_task(a.task_id, "goal_id", a.goal_id)) touch_goal(a.goal_id);
  }

  void operator()(const coach::AddComment& a) {
    if (a.body.empty()) return;
    // Read for its title: the record carries the comment's id but is worded with the task's title.
    auto task = store_.task(user_, a.task_id);
    if (!task) return;
    auto comment = store_.add_comment(user_, a.task_id, a.body);
    if (!comment) return;
    record({Kind::AddedComment, comment->id, task->title});
    touch_task(a.task_id);
  }

  void operator()(const coach::TaskToGoal& a) {
    auto task = store_.task(user_, a.task_id);
    if (!task) return;
    // The comments are read before the task is deleted, because undo rebuilds them from this copy.
    auto comments = store_.comments(user_, a.task_id);
    store::Goal g;
    g.user_id = user_;
    // Only the title and the date move to the goal. Status, priority, reminder and comments live
    // on in the undo record alone.
    g.title = task->title;
    g.target_date = task->due_date;
    g = store_.create_goal(std::move(g));
    store_.delete_task(user_, a.task_id);
    PlanChange change(Kind::TaskToGoal, g.id, g.title);
    change.task = *task;
    change.comments = comments.value_or(std::vector<store::Comment>{});
    record(std::move(change));
    // An earlier action of the turn may have touched the task; its id must not be reported once
    // the row is gone.
    forget_task(a.task_id);
    touch_goal(g.id);
  }

  void operator()(const coach::RenameGoal& a) { change_goal(a.goal_id, "title", a.title); }
  void operator()(const coach::SetGoalTarget& a) {
    change_goal(a.goal_id, "target_date", date_text(a.target));
  }

  void operator()(const coach::Undo&) {
    if (undone_) return;  // a second undo in one turn has nothing left to revert
    undone_ = true;
    // Newest first, because each entry holds the value just before its own change. For pending,
    // in_progress, blocked the entries hold pending and in_progress; backwards this ends at
    // pending, forwards it would end at in_progress. Reverting records nothing, so an undo cannot
    // itself be undone.
    for (auto it = previous_.rbegin(); it != previous_.rend(); ++it) revert(*it);
  }

  // Moves the collected lists out, hence the && qualifier: the Turn is spent afterwards.
  AppliedTurn result() && {
    AppliedTurn out;
    out.task_ids = std::move(task_ids_);
    out.goal_id = std::move(goal_id_);
    // Changes made in the same turn as an undo become the new record. An undo alone leaves it
    // empty, so the same entries are not reverted again.
    if (!changes_.empty()) {
      out.undo = std::move(changes_);
    } else if (!undone_) {
      out.undo = previous_;
    }
    return out;
  }

 private:
  // The lookup is scoped to the user, so a missing goal and another user's goal give the same
  // answer.
  bool own_goal(const std::string& goal_id) { return store_.goal(user_, goal_id).has_value(); }

  void record(PlanChange change) { changes_.push_back(std::move(change)); }

  // Removing the id before appending keeps it in the list once, at the end: touching rent,
  // invoice, rent gives invoice, rent.
  void touch_task(const std::string& id) {
    forget_task(id);
    task_ids_.push_back(id);
  }
  void forget_task(const std::string& id) { std::erase(task_ids_, id); }
  void touch_goal(const std::string& id) { goal_id_ = id; }

  // Sets one field of the user's task and records the value it had. false
  // when the task is gone or the value is not allowed.
  bool change_task(const std::string& task_id, const std::string& field,
                   const std::optional<std::string>& value) {
    if (!allowed(field, value)) return false;
    auto current = store_.task(user_, task_id);
    if (!current) return false;
    auto before = task_field(*current, field);
    // An equal value is neither written nor recorded, so repeating a status does not push out the
    // earlier undo record. The task still counts as touched and the call succeeds.
    if (before != value) {
      auto after = store_.update_task(user_, task_id, task_changes(field, value));
      if (!after) return false;
      PlanChange change(Kind::TaskField, task_id, after->title, field, before);
      if (field == "goal_id" && before) {
        // Kept now because undo_lines has no store in which to look the goal up.
        if (auto g = store_.goal(user_, *before)) change.before_title = g->title;
      }
      record(std::move(change));
    }
    touch_task(task_id);
    return true;
  }

  void change_goal(const std::string& goal_id, const std::string& field,
                   const std::optional<std::string>& value) {
    if (!allowed(field, value)) return;
    auto current = store_.goal(user_, goal_id);
    if (!current) return;
    auto before = goal_field(*current, field);
    // As with tasks, an equal value leaves no entry but still touches the goal.
    if (before != value) {
      auto after = store_.update_goal(user_, goal_id, goal_changes(field, value));
      if (!after) return;
      record({Kind::GoalField, goal_id, after->title, field, before});
    }
    touch_goal(goal_id);
  }

  // Takes one change back. Whatever the user has removed since stays removed;
  // every read and write is scoped to this user.
  void revert(const PlanChange& c) {
    switch (c.kind) {
      case Kind::CreatedTask:
        store_.delete_task(user_, c.id);
        forget_task(c.id);
        return;
      case Kind::CreatedGoal:
        store_.delete_goal(user_, c.id);
        // An entry reverted before this one may have touched the goal: after a create and a
        // rename, the rename is taken back first and sets goal_id_.
        if (goal_id_ == c.id) goal_id_.reset();
        return;
      case Kind::TaskField: {
        if (!allowed(c.field, c.before)) return;
        // The earlier goal may have been deleted since; the task then keeps the link it has now.
        if (c.field == "goal_id" && c.before && !own_goal(*c.before)) return;
        auto current = store_.task(user_, c.id);
        if (!current) return;
        // The write is skipped when the value is already back, and the task is still reported as
        // touched.
        if (task_field(*current, c.field) != c.before &&
            !store_.update_task(user_, c.id, task_changes(c.field, c.before))) {
          return;
        }
        touch_task(c.id);
        return;
      }
      case Kind::GoalField: {
        if (!allowed(c.field, c.before)) return;
        auto current = store_.goal(user_, c.id);
        if (!current) return;
        if (goal_field(*current, c.field) != c.before &&
            !store_.update_goal(user_, c.id, goal_changes(c.field, c.before))) {
          return;
        }
        touch_goal(c.id);
        return;
      }
      case Kind::AddedComment:
        // The entry holds the comment's id and not the task's, so nothing is added to the touched
        // tasks.
        store_.delete_comment(user_, c.id);
        return;
      case Kind::TaskToGoal: {
        // A goal the user has deleted since means they are done with it: the
        // task stays gone too.
        if (!c.task || !own_goal(c.id)) return;
        store::Task t = *c.task;
        // The row is restored whole and not through change_task, so these fields are checked here.
        // It has to happen before the goal is deleted, or a refusal would leave neither goal nor
        // task.
        if (!allowed("title", t.title) || !allowed("status", t.status) ||
            !allowed("priority", t.priority)) {
          return;
        }
        // The owner is set from the current user, whatever the record says.
        t.user_id = user_;
        t.updated_at = util::iso_now();
        store_.delete_goal(user_, c.id);
        if (goal_id_ == c.id) goal_id_.reset();
        if (store_.restore_task(t, c.comments)) touch_task(t.id);
        return;
      }
    }
  }

  // The references point at the arguments of apply_actions, which outlive the Turn.
  store::Store& store_;
  const std::string& user_;
  const UndoRecord& previous_;
  const coach::TimeZone& zone_;
  UndoRecord changes_;
  std::vector<std::string> task_ids_;
  std::optional<std::string> goal_id_;
  // Tells an undo that found nothing to revert from a turn that changed nothing: only the latter
  // keeps the previous record.
  bool undone_ = false;
};

// Text that does not parse as a date is shown as it is.
std::string date_label(const std::string& iso, coach::Date today) {
  auto d = coach::parse_iso_date(iso);
  return d ? coach::short_date(*d, today) : iso;
}

std::string task_line(const PlanChange& c, coach::Date today) {
  const std::string name = coach::bold(c.title);
  const std::string before = c.before.value_or("");
  if (c.field == "title") return "Renamed " + name + " back to " + coach::bold(before);
  if (c.field == "status") return "Put " + name + " back to " + coach::status_label(before);
  if (c.field == "priority") return "Put " + name + " back to " + before + " priority";
  if (c.field == "due_date") {
    // No earlier value means the change set the first date, so undoing it takes the date off.
    return c.before ? "Moved " + name + " back to " + date_label(before, today)
                    : "Took the due date off " + name;
  }
  if (c.field == "remind_at") {
    return c.before ? "Put the reminder of " + name + " back to its earlier time"
                    : "Took the reminder off " + name;
  }
  // What is left is goal_id. Without a stored title for the earlier goal the wording stays
  // general.
  if (!c.before) return "Took " + name + " out of its goal";
  if (c.before_title) return "Put " + name + " back under the goal " + coach::bold(*c.before_title);
  return "Put " + name + " back under its earlier goal";
}

std::string goal_line(const PlanChange& c, coach::Date today) {
  const std::string name = coach::bold(c.title);
  if (c.field == "title") {
    return "Renamed the goal " + name + " back to " + coach::bold(c.before.value_or(""));
  }
  return c.before ? "Moved the goal " + name + " back to " + date_label(*c.before, today)
                  : "Took the target date off the goal " + name;
}

}  // namespace

AppliedTurn apply_actions(store::Store& store, const std::string& user_id,
                          const std::vector<coach::Action>& actions, const UndoRecord& previous,
                          const coach::TimeZone& zone) {
  Turn turn(store, user_id, previous, zone);
  store.in_transaction([&] {
    // The visitor is passed as an lvalue, so one Turn collects state across all the actions. If a
    // write throws, result() is not reached and no record is returned.
    for (const auto& action : actions) std::visit(turn, action);
  });
  return std::move(turn).result();
}

std::vector<std::string> undo_lines(const UndoRecord& record, coach::Date today) {
  std::vector<std::string> lines;
  for (const auto& c : record) {
    // There is no default case, so a compiler that warns about unhandled enum values can point
    // here when a kind is added.
    switch (c.kind) {
      case Kind::CreatedTask:
        lines.push_back("Removed " + coach::bold(c.title));
        break;
      case Kind::CreatedGoal:
        lines.push_back("Removed the goal " + coach::bold(c.title));
        break;
      case Kind::TaskField:
        lines.push_back(task_line(c, today));
        break;
      case Kind::GoalField:
        lines.push_back(goal_line(c, today));
        break;
      case Kind::AddedComment:
        lines.push_back("Removed the note on " + coach::bold(c.title));
        break;
      case Kind::TaskToGoal:
        lines.push_back("Turned " + coach::bold(c.title) + " back into a task");
        break;
    }
  }
  return lines;
}

std::vector<coach::PastChange> past_changes(const UndoRecord& record) {
  using K = coach::PastChange::Kind;
  std::vector<coach::PastChange> out;
  for (const auto& c : record) {
    K kind = K::created_task;
    switch (c.kind) {
      case Kind::CreatedTask:
        kind = K::created_task;
        break;
      case Kind::CreatedGoal:
        kind = K::created_goal;
        break;
      case Kind::TaskField:
        kind = K::task_field;
        break;
      case Kind::GoalField:
        kind = K::goal_field;
        break;
      case Kind::AddedComment:
        kind = K::comment;
        break;
      case Kind::TaskToGoal:
        kind = K::task_to_goal;
        break;
    }
    // The titles and the saved task stay behind; the coach gets the kind, the id, the field and
    // its earlier value.
    out.push_back({kind, c.id, c.field, c.before});
  }
  return out;
}

}  // namespace perlune::server::services

/*
 * Plays a conversation on a board in memory. Session::turn gets the reply from understand, with
 * the board as it stands and the context built by context(), then hands the actions one by one to
 * a Turn, which changes the board and notes the records touched and the changes made. Those become
 * the session's "it" and its undo record, from which context() derives the undo lines for the next
 * message. A Turn works on the session's own board, id counters and undo record by reference, so
 * that record may be replaced only once all actions have been applied.
 */
#include "bench/coach/session.hpp"

#include <algorithm>
#include <initializer_list>
#include <variant>

#include "server/coach/text.hpp"

namespace perlune::bench {

using namespace perlune::coach;
using namespace std::chrono;
using Change = Session::Change;
using Kind = Change::Kind;

namespace {

// The server keeps six messages of the conversation for the coach.
constexpr std::size_t kRecentTurns = 6;

// What the store writes as updated_at for anything a turn changes.
constexpr const char* kStamp = "2026-03-03T10:00:00Z";

std::optional<std::string> date_text(const std::optional<Date>& d) {
  if (!d) return std::nullopt;
  return iso_date(*d);
}

std::optional<Date> date_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parse_iso_date(*text);
}

bool one_of(const std::string& value, std::initializer_list<const char*> allowed) {
  return std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return value == a; });
}

// The values the plan's tables accept; anything else is skipped, as the server does.
bool allowed(const std::string& field, const std::optional<std::string>& value) {
  if (field == "title") return value && !value->empty();
  if (field == "status") {
    return value && one_of(*value, {"pending", "in_progress", "blocked", "done", "dropped"});
  }
  if (field == "priority") return value && one_of(*value, {"low", "medium", "high"});
  if (field == "due_date" || field == "target_date") {
    return !value || parse_iso_date(*value).has_value();
  }
  // Any goal id, or none, is accepted here; whether the goal exists is checked by the code that
  // sets the link. An unknown field is refused.
  return field == "goal_id";
}

std::optional<std::string> task_field(const TaskView& t, const std::string& field) {
  if (field == "title") return t.title;
  if (field == "status") return t.status;
  if (field == "priority") return t.priority;
  if (field == "due_date") return date_text(t.due);
  return t.goal_id;
}

// The value must have passed allowed() first: title, status and priority are dereferenced without
// a test, so null would be undefined behaviour. For the due date and the goal link null clears the
// field.
void set_task_field(TaskView& t, const std::string& field, const std::optional<std::string>& v) {
  if (field == "title") t.title = *v;
  if (field == "status") t.status = *v;
  if (field == "priority") t.priority = *v;
  if (field == "due_date") t.due = date_of(v);
  if (field == "goal_id") t.goal_id = v;
  t.updated_at = kStamp;
}

std::optional<std::string> goal_field(const GoalView& g, const std::string& field) {
  if (field == "title") return g.title;
  return date_text(g.target);
}

void set_goal_field(GoalView& g, const std::string& field, const std::optional<std::string>& v) {
  if (field == "title") g.title = *v;
  if (field == "target_date") g.target = date_of(v);
}

// Gives the first free id from the counter on and leaves the counter behind it. With the counter
// at 12 and a t12 added by a case, the result is "t13" and the counter ends at 14. The counter
// never goes back, so the id of an undone creation is not given out again.
std::string next_id(char prefix, int& counter, const auto& records) {
  for (;; ++counter) {
    std::string id = prefix + std::to_string(counter);
    if (std::none_of(records.begin(), records.end(), [&](const auto& r) { return r.id == id; })) {
      ++counter;
      return id;
    }
  }
}

// Applies one turn's actions to the board, keeping the changes made and the
// records touched (server/services/plan_changes.cpp, class Turn).
class Turn {
 public:
  Turn(Board& board, const std::vector<Change>& previous, int& next_task, int& next_goal)
      : board_(board), previous_(previous), next_task_(next_task), next_goal_(next_goal) {}

  // An empty title creates nothing. A priority outside the accepted ones becomes medium, and a
  // link to a goal not on the board is dropped while the task is still created.
  void operator()(const CreateTask& a) {
    if (a.title.empty()) return;
    TaskView t;
    t.id = next_id('t', next_task_, board_.tasks);
    t.title = a.title;
    t.status = "pending";
    t.priority = allowed("priority", a.priority) ? a.priority : "medium";
    t.due = a.due;
    if (a.goal_id && goal(*a.goal_id)) t.goal_id = a.goal_id;
    t.updated_at = kStamp;
    board_.tasks.push_back(t);
    record({Kind::CreatedTask, t.id, t.title});
    if (t.goal_id) touch_goal(*t.goal_id);
    touch_task(t.id);
  }

  void operator()(const CreateGoal& a) {
    if (a.title.empty()) return;
    GoalView g{next_id('g', next_goal_, board_.goals), a.title, "active", a.target};
    board_.goals.push_back(g);
    record({Kind::CreatedGoal, g.id, g.title});
    touch_goal(g.id);
  }

  void operator()(const SetTaskStatus& a) { change_task(a.task_id, "status", a.status); }
  void operator()(const SetTaskDue& a) { change_task(a.task_id, "due_date", date_text(a.due)); }
  void operator()(const RenameTask& a) { change_task(a.task_id, "title", a.title); }
  void operator()(const SetTaskPriority& a) { change_task(a.task_id, "priority", a.priority); }

  void operator()(const LinkTaskToGoal& a) {
    // The goal is looked up first because allowed() accepts any goal id. change_task also returns
    // true when the link was already there, so the goal still becomes "it".
    if (!goal(a.goal_id)) return;
    if (change_task(a.task_id, "goal_id", a.goal_id)) touch_goal(a.goal_id);
  }

  void operator()(const AddComment& a) {
    if (a.body.empty()) return;
    auto* t = task(a.task_id);
    if (!t) return;
    record({Kind::AddedComment, a.task_id, t->title});
    touch_task(a.task_id);
  }

  void operator()(const TaskToGoal& a) {
    auto it = std::find_if(board_.tasks.begin(), board_.tasks.end(),
                           [&](const TaskView& t) { return t.id == a.task_id; });
    if (it == board_.tasks.end()) return;
    Change change{Kind::TaskToGoal, next_id('g', next_goal_, board_.goals), it->title};
    // The whole task and its index are saved before the erase, since undo puts both back. The
    // task's due date becomes the goal's target.
    change.task = *it;
    change.position = static_cast<std::size_t>(it - board_.tasks.begin());
    board_.goals.push_back({change.id, it->title, "active", it->due});
    // Must follow the lines that read through the iterator, which the erase invalidates. The id
    // then leaves task_ids, as no task on the board has it now.
    board_.tasks.erase(it);
    forget_task(a.task_id);
    touch_goal(change.id);
    // Comes last because the move may empty change, whose id touch_goal still needs.
    record(std::move(change));
  }

  void operator()(const RenameGoal& a) { change_goal(a.goal_id, "title", a.title); }
  void operator()(const SetGoalTarget& a) {
    change_goal(a.goal_id, "target_date", date_text(a.target));
  }

  void operator()(const Undo&) {
    if (undone_) return;  // a second undo in one turn has nothing left to revert
    undone_ = true;
    // Newest change first, since later changes build on earlier ones. If a turn set t1 from medium
    // to high and then to low, the record holds medium and high; going backwards ends at medium,
    // going forwards would end at high.
    for (auto it = previous_.rbegin(); it != previous_.rend(); ++it) revert(*it);
  }

  std::vector<std::string> task_ids;
  std::optional<std::string> goal_id;

  // What undo reverts after this turn.
  std::vector<Change> undo_record() const {
    // A turn with changes of its own replaces the record, and one that only undid leaves it empty,
    // so the same changes are not reverted twice. A turn that did neither hands the older record
    // on, so undo still works after a question in between.
    if (!changes_.empty()) return changes_;
    return undone_ ? std::vector<Change>{} : previous_;
  }

 private:
  TaskView* task(const std::string& id) {
    for (auto& t : board_.tasks) {
      if (t.id == id) return &t;
    }
    return nullptr;
  }
  GoalView* goal(const std::string& id) {
    for (auto& g : board_.goals) {
      if (g.id == id) return &g;
    }
    return nullptr;
  }

  void record(Change change) { changes_.push_back(std::move(change)); }
  // Removing the id first keeps it once in the list, at the place of its latest touch: touching
  // t1, t3, t1 gives t3, t1.
  void touch_task(const std::string& id) {
    forget_task(id);
    task_ids.push_back(id);
  }
  void forget_task(const std::string& id) { std::erase(task_ids, id); }
  void touch_goal(const std::string& id) { goal_id = id; }

  void delete_goal(const std::string& id) {
    std::erase_if(board_.goals, [&](const GoalView& g) { return g.id == id; });
    for (auto& t : board_.tasks) {
      if (t.goal_id == id) t.goal_id.reset();  // the table sets the link to null
    }
    if (goal_id == id) goal_id.reset();
  }

  // Returns whether the task exists and the value is acceptable, not whether anything changed.
  // Setting a task to the value it already has records nothing, so the earlier undo record can
  // survive, but the task still becomes "it".
  bool change_task(const std::string& task_id, const std::string& field,
                   const std::optional<std::string>& value) {
    if (!allowed(field, value)) return false;
    auto* t = task(task_id);
    if (!t) return false;
    auto before = task_field(*t, field);
    if (before != value) {
      Change change{Kind::TaskField, task_id, "", field, before};
      if (field == "goal_id" && before) {
        if (auto* g = goal(*before)) change.before_title = g->title;
      }
      set_task_field(*t, field, value);
      change.title = t->title;
      record(std::move(change));
    }
    touch_task(task_id);
    return true;
  }

  void change_goal(const std::string& goal_id_, const std::string& field,
                   const std::optional<std::string>& value) {
    if (!allowed(field, value)) return;
    auto* g = goal(goal_id_);
    if (!g) return;
    auto before = goal_field(*g, field);
    if (before != value) {
      set_goal_field(*g, field, value);
      record({Kind::GoalField, goal_id_, g->title, field, before});
    }
    touch_goal(goal_id_);
  }

  void revert(const Change& c) {
    switch (c.kind) {
      case Kind::CreatedTask:
        std::erase_if(board_.tasks, [&](const TaskView& t) { return t.id == c.id; });
        forget_task(c.id);
        return;
      case Kind::CreatedGoal:
        delete_goal(c.id);
        return;
      case Kind::TaskField: {
        if (!allowed(c.field, c.before)) return;
        // Without this the task would point at a goal that is not on the board.
        if (c.field == "goal_id" && c.before && !goal(*c.before)) return;
        auto* t = task(c.id);
        if (!t) return;
        if (task_field(*t, c.field) != c.before) set_task_field(*t, c.field, c.before);
        touch_task(c.id);
        return;
      }
      case Kind::GoalField: {
        if (!allowed(c.field, c.before)) return;
        auto* g = goal(c.id);
        if (!g) return;
        if (goal_field(*g, c.field) != c.before) set_goal_field(*g, c.field, c.before);
        touch_goal(c.id);
        return;
      }
      case Kind::AddedComment:
        return;  // comments are not on the board the coach sees
      case Kind::TaskToGoal: {
        if (!c.task || !goal(c.id)) return;
        delete_goal(c.id);
        TaskView t = *c.task;
        t.updated_at = kStamp;
        // The store lists tasks by creation, so the task is back where it stood.
        auto at = std::min(c.position, board_.tasks.size());
        // The index is capped at the end of the list, because inserting past it is undefined if
        // the board has become shorter. A task saved at position 2 goes in front of whatever
        // stands there now.
        board_.tasks.insert(board_.tasks.begin() + static_cast<std::ptrdiff_t>(at), t);
        touch_task(t.id);
        return;
      }
    }
  }

  Board& board_;
  const std::vector<Change>& previous_;
  int& next_task_;
  int& next_goal_;
  std::vector<Change> changes_;
  bool undone_ = false;
};

std::string date_label(const std::string& iso, Date today) {
  auto d = parse_iso_date(iso);
  return d ? short_date(*d, today) : iso;
}

// What undo would revert, in the words of the server (undo_lines).
std::vector<std::string> undo_lines(const std::vector<Change>& record, Date today) {
  std::vector<std::string> lines;
  for (const auto& c : record) {
    const std::string name = bold(c.title);
    const std::string before = c.before.value_or("");
    switch (c.kind) {
      case Kind::CreatedTask:
        lines.push_back("Removed " + name);
        break;
      case Kind::CreatedGoal:
        lines.push_back("Removed the goal " + name);
        break;
      case Kind::TaskField:
        if (c.field == "title") {
          lines.push_back("Renamed " + name + " back to " + bold(before));
        } else if (c.field == "status") {
          lines.push_back("Put " + name + " back to " + status_label(before));
        } else if (c.field == "priority") {
          lines.push_back("Put " + name + " back to " + before + " priority");
        } else if (c.field == "due_date") {
          lines.push_back(c.before ? "Moved " + name + " back to " + date_label(before, today)
                                   : "Took the due date off " + name);
        } else if (!c.before) {
          lines.push_back("Took " + name + " out of its goal");
        } else if (c.before_title) {
          // The title is missing when the earlier goal was not on the board at the time of the
          // change; the last line then does without a name.
          lines.push_back("Put " + name + " back under the goal " + bold(*c.before_title));
        } else {
          lines.push_back("Put " + name + " back under its earlier goal");
        }
        break;
      case Kind::GoalField:
        if (c.field == "title") {
          lines.push_back("Renamed the goal " + name + " back to " + bold(before));
        } else {
          lines.push_back(c.before
                              ? "Moved the goal " + name + " back to " + date_label(before, today)
                              : "Took the target date off the goal " + name);
        }
        break;
      case Kind::AddedComment:
        lines.push_back("Removed the note on " + name);
        break;
      case Kind::TaskToGoal:
        lines.push_back("Turned " + name + " back into a task");
        break;
    }
  }
  return lines;
}

}  // namespace

// Cases name these records by id in their expected changes, so renumbering would change what they
// mean. t1 to t11 and g1 to g3 are taken, which fits the session's counters starting at 12 and 4.
// Against standard_now, t3 is due on the day itself and t6 is two days overdue.
Board standard_board() {
  Board b;
  auto d = [](unsigned m, unsigned day_of) { return Date{year{2026}, month{m}, day{day_of}}; };
  b.tasks = {
      {"t1", "Send the invoice to Acme", "pending", "medium", std::nullopt, std::nullopt,
       "2026-03-01"},
      {"t2", "Write the quarterly report", "in_progress", "medium", "g1", d(3, 10), "2026-03-02"},
      {"t3", "Call the bank", "pending", "high", std::nullopt, d(3, 3), "2026-03-01"},
      {"t4", "Review the pull request", "blocked", "low", std::nullopt, std::nullopt, "2026-03-01"},
      {"t5", "Book flights to Lisbon", "done", "medium", std::nullopt, std::nullopt, "2026-03-01"},
      {"t6", "Write the report summary", "pending", "low", "g1", d(3, 1), "2026-03-01"},
      {"t7", "Old idea", "dropped", "low", std::nullopt, std::nullopt, "2026-03-01"},
      {"t8", "Renew passport", "pending", "medium", std::nullopt, d(3, 20), "2026-03-01"},
      {"t9", "Prepare the Kubernetes migration plan", "pending", "medium", "g2", std::nullopt,
       "2026-03-01"},
      {"t10", "Email Priya about the Zephyrine launch", "pending", "medium", "g2", std::nullopt,
       "2026-03-01"},
      {"t11", "Go for a run", "pending", "low", "g3", std::nullopt, "2026-03-01"},
  };
  b.goals = {{"g1", "Close the quarter", "active", d(3, 31)},
             {"g2", "Ship the beta", "active", std::nullopt},
             {"g3", "Get fit", "active", std::nullopt}};
  return b;
}

Now standard_now() { return Now{Date{year{2026}, March, day{3}}, minutes{10 * 60}, "UTC"}; }

Session::Session(Board board, Now now) : board_(std::move(board)), now_(std::move(now)) {}

Reply Session::turn(std::string_view message) {
  Reply reply = understand(message, board_, context(), now_);
  Turn applied(board_, undo_, next_task_, next_goal_);
  // The visitor is passed as a named object, so what one action touched is still there for the
  // next. An action type without an overload in Turn does not compile.
  for (const auto& action : reply.actions) std::visit(applied, action);
  // As after_turn: a turn that touched nothing and asked nothing keeps "it".
  if (!applied.task_ids.empty() || applied.goal_id || reply.ask) {
    context_.recent_task_ids = applied.task_ids;
    context_.recent_goal_id = applied.goal_id;
  }
  // Overwritten on every turn: a question is open for the next message only, and a reply that asks
  // nothing clears it.
  context_.pending = reply.ask;
  context_.recent_turns.push_back({"user", std::string(message)});
  context_.recent_turns.push_back({"coach", reply.text});
  if (context_.recent_turns.size() > kRecentTurns) {
    // Each turn adds two messages, so six are three exchanges. After the fourth turn eight are
    // held and the oldest two go.
    context_.recent_turns.erase(
        context_.recent_turns.begin(),
        context_.recent_turns.end() - static_cast<std::ptrdiff_t>(kRecentTurns));
  }
  undo_ = applied.undo_record();
  return reply;
}

Context Session::context() const {
  Context ctx = context_;
  // Needed after an undo: a turn that creates t12 leaves it as "it", and undoing that creation
  // touches nothing, so turn keeps the old list. The id no longer on the board is filtered out
  // here.
  std::erase_if(ctx.recent_task_ids, [&](const std::string& id) {
    return std::none_of(board_.tasks.begin(), board_.tasks.end(),
                        [&](const TaskView& t) { return t.id == id; });
  });
  if (ctx.recent_goal_id &&
      std::none_of(board_.goals.begin(), board_.goals.end(),
                   [&](const GoalView& g) { return g.id == *ctx.recent_goal_id; })) {
    ctx.recent_goal_id.reset();
  }
  ctx.undo_summary = undo_lines(undo_, now_.today);
  // As past_changes in plan_changes.cpp.
  for (const auto& c : undo_) {
    using K = PastChange::Kind;
    // The last arm takes whatever is left, so a new Kind needs an arm of its own or it is passed
    // on as task_to_goal.
    K kind = c.kind == Kind::CreatedTask    ? K::created_task
             : c.kind == Kind::CreatedGoal  ? K::created_goal
             : c.kind == Kind::TaskField    ? K::task_field
             : c.kind == Kind::GoalField    ? K::goal_field
             : c.kind == Kind::AddedComment ? K::comment
                                            : K::task_to_goal;
    ctx.last_changes.push_back({kind, c.id, c.field, c.before});
  }
  return ctx;
}

}  // namespace perlune::bench

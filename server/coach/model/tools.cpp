/*
 * Describes the plan's tools to the model as JSON schemas and turns the calls it makes back into
 * Action values. actions_from_call handles any tool: it hands correct_last_change to correct_last,
 * which may give several actions, and passes the rest through action_from_call to read_call, which
 * gives one. The small readers above them each return a checked value or an error text, and the
 * first error ends the call. The board and context are only read, to check ids and look up past
 * changes; nothing is applied here. A tool's name has to match in the schemas, the name list and
 * the branch that reads it.
 */
#include "server/coach/model/tools.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "server/coach/dates.hpp"
#include "server/coach/text.hpp"

namespace perlune::coach::model {
namespace {

using Json = nlohmann::json;

// Both lists feed the schema's enum and the one_of check, so the values offered to the model and
// the values accepted stay the same.
constexpr std::array<std::string_view, 5> kStatuses = {"pending", "in_progress", "blocked", "done",
                                                       "dropped"};
constexpr std::array<std::string_view, 3> kPriorities = {"low", "medium", "high"};

// JSON Schema counts maxLength in characters, while clean_text counts bytes. A title of 150
// two-byte letters fits a limit of 200 here but is 300 bytes there and is refused.
Json text_param(const char* description, std::size_t max_bytes) {
  return {{"type", "string"}, {"description", description}, {"maxLength", max_bytes}};
}

Json id_param(const char* description) {
  return {{"type", "string"}, {"description", description}};
}

Json enum_param(const char* description, const auto& values) {
  return {{"type", "string"}, {"description", description}, {"enum", values}};
}

// A pattern applies only to strings, so null still passes when the type list allows it. The
// pattern checks the shape alone; date() decides whether the day exists.
Json date_param(const char* description, bool nullable) {
  Json p = {{"description", description}, {"pattern", "^[0-9]{4}-[0-9]{2}-[0-9]{2}$"}};
  p["type"] = nullable ? Json::array({"string", "null"}) : Json("string");
  return p;
}

// A tool without parameters has to pass Json::object(), since an empty Json would be null and
// "properties" must be an object. "required" is built as an array first, so it is present even
// when empty.
Json tool(const char* name, const char* description, Json properties,
          std::initializer_list<const char*> required) {
  Json parameters = {{"type", "object"},
                     {"properties", std::move(properties)},
                     {"required", Json::array()},
                     {"additionalProperties", false}};
  for (const char* r : required) parameters["required"].push_back(r);
  return {{"type", "function"},
          {"function",
           {{"name", name}, {"description", description}, {"parameters", std::move(parameters)}}}};
}

// ---- reading arguments like user input ---------------------------------------

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  // Blank text has to leave here, before the positions are subtracted. After this, e is at least
  // b, and a single letter gives length 1.
  if (b == std::string_view::npos) return "";
  const auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// The pointer leads into args and lives no longer than it does. An absent member gives nullptr,
// while an explicit null gives a pointer to a null value; date() depends on that difference.
const Json* member(const Json& args, const char* name) {
  auto it = args.find(name);
  return it == args.end() ? nullptr : &*it;
}

// Trims before measuring, so outer spaces do not count towards the limit. A value of the wrong
// type is reported as missing.
Result<std::string> clean_text(const Json& args, const char* name, std::size_t max_bytes) {
  const Json* v = member(args, name);
  if (v == nullptr || !v->is_string()) return fail(std::string(name) + " is missing");
  std::string text = trim(v->get_ref<const std::string&>());
  if (text.empty()) return fail(std::string(name) + " is blank");
  if (text.size() > max_bytes) return fail(std::string(name) + " is too long");
  // Text that valid_utf8 would alter is refused, not repaired, so the user never gets a title with
  // silently changed letters.
  if (valid_utf8(text) != text) return fail(std::string(name) + " is not UTF-8");
  // The cast matters where char is signed: bytes of multi-byte letters would be negative there and
  // count as below 0x20. Line breaks and tabs inside the text are refused as well, in comment
  // bodies too.
  if (std::any_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
      })) {
    return fail(std::string(name) + " holds control characters");
  }
  return text;
}

// The match is exact, with no trimming or change of case, so "Done" is refused where "done" is
// accepted.
Result<std::string> one_of(const Json& args, const char* name, const auto& allowed) {
  const Json* v = member(args, name);
  if (v == nullptr || !v->is_string()) return fail(std::string(name) + " is missing");
  const auto& s = v->get_ref<const std::string&>();
  if (std::find(allowed.begin(), allowed.end(), s) == allowed.end()) {
    return fail(std::string(name) + " is not an allowed value");
  }
  return s;
}

// Succeeds only for an id equal to one on this board, so read_call can use the result without
// another lookup. The task's status plays no part; a finished task is found too.
Result<std::string> task_id(const Json& args, const Board& board) {
  const Json* v = member(args, "task_id");
  if (v == nullptr || !v->is_string()) return fail("task_id is missing");
  const auto& id = v->get_ref<const std::string&>();
  for (const auto& t : board.tasks) {
    if (t.id == id) return id;
  }
  return fail("task_id is not on the board");
}

Result<std::string> goal_id(const Json& args, const Board& board) {
  const Json* v = member(args, "goal_id");
  if (v == nullptr || !v->is_string()) return fail("goal_id is missing");
  const auto& id = v->get_ref<const std::string&>();
  for (const auto& g : board.goals) {
    if (g.id == id) return id;
  }
  return fail("goal_id is not on the board");
}

// A date member: absent or null is no date (when allowed), otherwise exactly
// a real YYYY-MM-DD.
Result<std::optional<Date>> date(const Json& args, const char* name, bool required) {
  const Json* v = member(args, name);
  // "Required" means the member must be there, not that it must hold a date. An explicit null goes
  // on to the next line and comes back as no date, which is how a due or target date is cleared.
  if (v == nullptr && required) return fail(std::string(name) + " is missing");
  if (v == nullptr || v->is_null()) return std::optional<Date>{};
  if (!v->is_string()) return fail(std::string(name) + " is not a date");
  const auto& s = v->get_ref<const std::string&>();
  // The length test turns away text with anything before or after the date before it reaches the
  // parser.
  std::optional<Date> d = s.size() == 10 ? parse_iso_date(s) : std::nullopt;
  if (!d) return fail(std::string(name) + " is not a real date");
  return d;
}

bool present(const Json& args, const char* name) {
  const Json* v = member(args, name);
  return v != nullptr && !v->is_null();
}

// "HH:MM", 24-hour; absent or null is no time.
Result<std::optional<TimeOfDay>> time_of_day(const Json& args, const char* name) {
  if (!present(args, name)) return std::optional<TimeOfDay>{};
  const Json* v = member(args, name);
  if (!v->is_string()) return fail(std::string(name) + " is not text");
  const std::string& s = v->get_ref<const std::string&>();
  auto digit = [&](std::size_t i) { return s[i] >= '0' && s[i] <= '9'; };
  // The size test has to come first: s[2] and digit() index without a bounds check, and || stops
  // at the first true part.
  if (s.size() != 5 || s[2] != ':' || !digit(0) || !digit(1) || !digit(3) || !digit(4))
    return fail(std::string(name) + " is not HH:MM");
  int h = (s[0] - '0') * 10 + (s[1] - '0');
  int m = (s[3] - '0') * 10 + (s[4] - '0');
  // Needed although the schema has a pattern, since "^[0-2][0-9]" also lets "24:00" to "29:59"
  // through. The latest time accepted is 23:59.
  if (h > 23 || m > 59) return fail(std::string(name) + " is not a time of day");
  // Stored as minutes since midnight: "16:30" becomes 16 * 60 + 30 = 990.
  return std::optional<TimeOfDay>(TimeOfDay{h * 60 + m});
}

// Only the title is required. The optional members are treated as not given when they are absent
// or null, but one that is given and wrong fails the whole call, so no half-read task is created.
Result<Action> create_task(const Json& a, const Board& board) {
  auto title = clean_text(a, "title", kMaxTitleBytes);
  if (!title) return fail(title.error());
  CreateTask t;
  t.title = *title;
  if (present(a, "priority")) {
    auto p = one_of(a, "priority", kPriorities);
    if (!p) return fail(p.error());
    t.priority = *p;
  }
  auto due = date(a, "due", false);
  if (!due) return fail(due.error());
  t.due = *due;
  auto time = time_of_day(a, "time");
  if (!time) return fail(time.error());
  // This tests whether a time was given, not its value, so "00:00" counts as a time and needs a
  // date as well.
  if (*time && !t.due) return fail("a time needs a due date");
  t.remind_time = *time;
  if (present(a, "goal_id")) {
    auto g = goal_id(a, board);
    if (!g) return fail(g.error());
    t.goal_id = *g;
  }
  return Action{std::move(t)};
}

Result<Action> read_call(const std::string& name, const Json& a, const Board& board,
                         const Context& context) {
  // The tools that need no task come first, because everything after the task_id check below
  // requires one. A new tool without a task has to be handled above that check.
  if (name == "create_task") return create_task(a, board);
  if (name == "create_goal") {
    auto title = clean_text(a, "title", kMaxTitleBytes);
    if (!title) return fail(title.error());
    auto target = date(a, "target", false);
    if (!target) return fail(target.error());
    return Action{CreateGoal{*title, *target}};
  }
  if (name == "undo") {
    if (context.undo_summary.empty()) return fail("there is nothing to undo");
    return Action{Undo{}};
  }
  if (name == "rename_goal" || name == "set_goal_target") {
    auto g = goal_id(a, board);
    if (!g) return fail(g.error());
    if (name == "rename_goal") {
      auto title = clean_text(a, "title", kMaxTitleBytes);
      if (!title) return fail(title.error());
      return Action{RenameGoal{*g, *title}};
    }
    // The target must be in the call: null clears it, while leaving it out is an error.
    auto target = date(a, "target", true);
    if (!target) return fail(target.error());
    return Action{SetGoalTarget{*g, *target}};
  }

  // Everything else changes one task.
  auto t = task_id(a, board);
  // From here on, t holds the id of a task on the board.
  if (!t) return fail(t.error());
  if (name == "set_task_status") {
    auto s = one_of(a, "status", kStatuses);
    if (!s) return fail(s.error());
    return Action{SetTaskStatus{*t, *s}};
  }
  if (name == "link_task_to_goal") {
    auto g = goal_id(a, board);
    if (!g) return fail(g.error());
    return Action{LinkTaskToGoal{*t, *g}};
  }
  if (name == "set_task_due") {
    // Leaving "due" out is an error, so a forgotten member cannot clear the date; only an explicit
    // null does. Null together with a time is refused below.
    auto due = date(a, "due", true);
    if (!due) return fail(due.error());
    auto time = time_of_day(a, "time");
    if (!time) return fail(time.error());
    if (*time && !*due) return fail("a time needs a due date");
    return Action{SetTaskDue{*t, *due, *time}};
  }
  if (name == "rename_task") {
    auto title = clean_text(a, "title", kMaxTitleBytes);
    if (!title) return fail(title.error());
    return Action{RenameTask{*t, *title}};
  }
  if (name == "set_task_priority") {
    auto p = one_of(a, "priority", kPriorities);
    if (!p) return fail(p.error());
    return Action{SetTaskPriority{*t, *p}};
  }
  if (name == "add_comment") {
    auto body = clean_text(a, "body", kMaxCommentBytes);
    if (!body) return fail(body.error());
    return Action{AddComment{*t, *body}};
  }
  if (name == "task_to_goal") return Action{TaskToGoal{*t}};
  // action_from_call has already turned away unlisted names, so this is reached only by a name in
  // is_coach_tool's list that has no branch here.
  return fail("unknown tool");
}

const TaskView* task_on(const Board& board, const std::string& id) {
  for (const auto& t : board.tasks) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

// "no, Friday", "make that 4pm", "not that one, the other": the last turn's
// changes (Context::last_changes), changed instead of anything new.
Result<std::vector<Action>> correct_last(const Json& a, const Board& board,
                                         const Context& context) {
  using Kind = PastChange::Kind;
  // The first form moves a change to another task. It takes precedence: any due or time in the
  // same call is not read.
  if (present(a, "instead_task_id")) {
    const Json* v = member(a, "instead_task_id");
    if (!v->is_string()) return fail("instead_task_id is not text");
    const TaskView* other = task_on(board, v->get<std::string>());
    if (other == nullptr) return fail("instead_task_id is not on the board");
    const PastChange* last = nullptr;
    // Runs to the end on purpose, so last is the final task_field entry. Created tasks and goal
    // changes do not count.
    for (const auto& c : context.last_changes) {
      if (c.kind == Kind::task_field) last = &c;
    }
    const TaskView* wrong = last ? task_on(board, last->id) : nullptr;
    // The changed task may have left the board since, which gives a null wrong, and that has to be
    // tested before its id is read. Moving a change onto the same task is refused.
    if (wrong == nullptr || wrong->id == other->id)
      return fail("no change to move to another task");
    std::vector<Action> out;
    // Each matching change gives a pair of actions: the wrong task gets its earlier value back,
    // and the other gets the value the wrong one has on the board now. If the wrong task went from
    // pending to done, it returns to pending and the other becomes done. Changes to further tasks
    // in that turn are left alone.
    for (const auto& c : context.last_changes) {
      if (c.kind != Kind::task_field || c.id != wrong->id) continue;
      if (c.field == "status" && c.before) {
        out.push_back(SetTaskStatus{wrong->id, *c.before});
        out.push_back(SetTaskStatus{other->id, wrong->status});
      } else if (c.field == "priority" && c.before) {
        out.push_back(SetTaskPriority{wrong->id, *c.before});
        out.push_back(SetTaskPriority{other->id, wrong->priority});
      } else if (c.field == "due_date") {
        // Unlike status and priority, a due date may have no earlier value: that means the task
        // had none, so it is cleared again. No time is passed for either task.
        out.push_back(SetTaskDue{wrong->id, c.before ? parse_iso_date(*c.before) : std::nullopt,
                                 std::nullopt});
        out.push_back(SetTaskDue{other->id, wrong->due, std::nullopt});
      }
    }
    // Reached when only fields other than status, priority and due date were changed, or no
    // earlier status or priority is known.
    if (out.empty()) return fail("the last change cannot move to another task");
    return out;
  }
  auto due = date(a, "due", false);
  if (!due) return fail(due.error());
  auto time = time_of_day(a, "time");
  if (!time) return fail(time.error());
  // A null due counts as no date here, so a correction can set a day but not clear one.
  if (!*due && !*time) return fail("a correction needs a date, a time or another task");
  std::vector<Action> out;
  // Every task the last turn created or dated is corrected, not just the final one: after three
  // new tasks, "no, Friday" gives three actions. Tasks no longer on the board are skipped.
  for (const auto& c : context.last_changes) {
    bool dated =
        c.kind == Kind::created_task || (c.kind == Kind::task_field && c.field == "due_date");
    const TaskView* t = dated ? task_on(board, c.id) : nullptr;
    if (t == nullptr) continue;
    // "make that 4pm": the same day at another time.
    std::optional<Date> day = *due ? *due : t->due;
    // A time alone cannot be set on a task without a due date, so such a task is skipped; a new
    // date in the call applies to it all the same.
    if (!day) continue;
    out.push_back(SetTaskDue{t->id, day, *time});
  }
  if (out.empty()) return fail("the last turn set no date to correct");
  return out;
}

}  // namespace

// The schemas only guide the model; each argument is checked again when a call is read. A tool
// added here also needs its name in is_coach_tool and a branch in read_call.
Json coach_tools() {
  const Json task = id_param("The id of a task on the board, exactly as listed.");
  const Json goal = id_param("The id of a goal on the board, exactly as listed.");
  const Json title = text_param("A short title in the user's words.", kMaxTitleBytes);
  const Json time = {{"type", Json::array({"string", "null"})},
                     {"description", "Time of day, HH:MM (24-hour), only if the user said one."},
                     {"pattern", "^[0-2][0-9]:[0-5][0-9]$"}};
  return Json::array({
      tool("create_task", "Add a new task to the board.",
           {{"title", title},
            {"priority", enum_param("How urgent; medium unless the user says.", kPriorities)},
            {"due", date_param("Due date, YYYY-MM-DD, only if the user gave one.", false)},
            {"time", time},
            {"goal_id", goal}},
           {"title"}),
      tool("create_goal", "Add a new goal.",
           {{"title", title},
            {"target", date_param("Target date, YYYY-MM-DD, only if the user gave one.", false)}},
           {"title"}),
      tool("set_task_status",
           "Change a task's status: started (in_progress), blocked, finished (done), back to "
           "to-do (pending), or dropped when the user cancels it.",
           {{"task_id", task}, {"status", enum_param("The new status.", kStatuses)}},
           {"task_id", "status"}),
      tool("link_task_to_goal", "Put a task under a goal.", {{"task_id", task}, {"goal_id", goal}},
           {"task_id", "goal_id"}),
      tool("set_task_due", "Set or clear (null) a task's due date.",
           {{"task_id", task},
            {"due", date_param("YYYY-MM-DD, or null to clear.", true)},
            {"time", time}},
           {"task_id", "due"}),
      tool("rename_task", "Give a task a new title.", {{"task_id", task}, {"title", title}},
           {"task_id", "title"}),
      tool("set_task_priority", "Change a task's priority.",
           {{"task_id", task}, {"priority", enum_param("The new priority.", kPriorities)}},
           {"task_id", "priority"}),
      tool("add_comment", "Add a note to a task.",
           {{"task_id", task}, {"body", text_param("The note.", kMaxCommentBytes)}},
           {"task_id", "body"}),
      tool("task_to_goal", "Turn a task into a goal of the same title (the task leaves the board).",
           {{"task_id", task}}, {"task_id"}),
      tool("rename_goal", "Give a goal a new title.", {{"goal_id", goal}, {"title", title}},
           {"goal_id", "title"}),
      tool("set_goal_target", "Set or clear (null) a goal's target date.",
           {{"goal_id", goal}, {"target", date_param("YYYY-MM-DD, or null to clear.", true)}},
           {"goal_id", "target"}),
      tool("undo", "Revert the changes of the last turn that made any.", Json::object(), {}),
      tool("correct_last_change",
           "Correct the last change instead of adding anything: a new date or time for what it "
           "dated (\"no, Friday\", \"make that 4pm\"), or the task the user meant instead "
           "(\"not that one, the other\").",
           {{"due", date_param("The date meant, YYYY-MM-DD.", false)},
            {"time", time},
            {"instead_task_id", id_param("The task meant instead, exactly as listed.")}},
           {}),
  });
}

bool is_coach_tool(std::string_view name) {
  // The size must equal the number of names. A larger one would leave empty entries, and an empty
  // tool name would then count as known.
  static const std::array<std::string_view, 13> kNames = {
      "create_task",        "create_goal", "set_task_status",   "link_task_to_goal",
      "set_task_due",       "rename_task", "set_task_priority", "add_comment",
      "task_to_goal",       "rename_goal", "set_goal_target",   "undo",
      "correct_last_change"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

Result<Action> action_from_call(const ToolCall& call, const Board& board, const Context& context) {
  if (!is_coach_tool(call.name)) return fail("unknown tool");
  if (!call.arguments.is_object()) return fail("the arguments are not an object");
  // This function returns a single action, so a correction has to go through actions_from_call.
  if (call.name == "correct_last_change") return fail("a correction may make several changes");
  return read_call(call.name, call.arguments, board, context);
}

Result<std::vector<Action>> actions_from_call(const ToolCall& call, const Board& board,
                                              const Context& context) {
  // A correction whose arguments are not an object falls through to action_from_call, which tests
  // for that before it looks for a correction and so returns the fitting error.
  if (call.name == "correct_last_change" && call.arguments.is_object()) {
    return correct_last(call.arguments, board, context);
  }
  auto one = action_from_call(call, board, context);
  if (!one) return fail(one.error());
  return std::vector<Action>{std::move(*one)};
}

}  // namespace perlune::coach::model

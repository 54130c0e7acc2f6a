#include "server/services/conversation_state.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace perlune::server::services {

namespace {

using Json = nlohmann::json;
using Kind = PlanChange::Kind;

// Bumped when the layout changes; a state of another version reads as empty.
constexpr int kVersion = 1;

constexpr std::pair<Kind, const char*> kKinds[] = {
    {Kind::CreatedTask, "created_task"}, {Kind::CreatedGoal, "created_goal"},
    {Kind::TaskField, "task_field"},     {Kind::GoalField, "goal_field"},
    {Kind::AddedComment, "comment"},     {Kind::TaskToGoal, "task_to_goal"},
};

const char* kind_name(Kind kind) {
  for (const auto& [k, name] : kKinds) {
    if (k == kind) return name;
  }
  return "";
}

// Thrown inside state_from_json only, for a member that is not as written.
struct Damaged {};

Kind kind_of(const std::string& name) {
  for (const auto& [k, n] : kKinds) {
    if (name == n) return k;
  }
  throw Damaged{};
}

Json optional_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Reading throws (nlohmann's type errors, or Damaged) on anything unexpected;
// state_from_json turns that into an empty state.
std::optional<std::string> optional_string(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

std::string string_at(const Json& j, const char* key) { return j.at(key).get<std::string>(); }

Json task_json(const store::Task& t) {
  return {{"id", t.id},
          {"title", t.title},
          {"description", optional_json(t.description)},
          {"status", t.status},
          {"priority", t.priority},
          {"goal_id", optional_json(t.goal_id)},
          {"due_date", optional_json(t.due_date)},
          {"created_at", t.created_at},
          {"updated_at", t.updated_at}};
}

store::Task task_from(const Json& j) {
  store::Task t;
  t.id = string_at(j, "id");
  t.title = string_at(j, "title");
  t.description = optional_string(j, "description");
  t.status = string_at(j, "status");
  t.priority = string_at(j, "priority");
  t.goal_id = optional_string(j, "goal_id");
  t.due_date = optional_string(j, "due_date");
  t.created_at = string_at(j, "created_at");
  t.updated_at = string_at(j, "updated_at");
  return t;
}

Json change_json(const PlanChange& c) {
  Json j{{"kind", kind_name(c.kind)}, {"id", c.id}, {"title", c.title}};
  if (c.kind == Kind::TaskField || c.kind == Kind::GoalField) {
    j["field"] = c.field;
    j["before"] = optional_json(c.before);
    j["before_title"] = optional_json(c.before_title);
  }
  if (c.kind == Kind::TaskToGoal && c.task) {
    j["task"] = task_json(*c.task);
    Json comments = Json::array();
    for (const auto& cm : c.comments) {
      comments.push_back({{"id", cm.id}, {"body", cm.body}, {"created_at", cm.created_at}});
    }
    j["comments"] = comments;
  }
  return j;
}

PlanChange change_from(const Json& j) {
  PlanChange c;
  c.kind = kind_of(string_at(j, "kind"));
  c.id = string_at(j, "id");
  c.title = string_at(j, "title");
  if (c.kind == Kind::TaskField || c.kind == Kind::GoalField) {
    c.field = string_at(j, "field");
    c.before = optional_string(j, "before");
    c.before_title = optional_string(j, "before_title");
  }
  if (c.kind == Kind::TaskToGoal) {
    store::Task task = task_from(j.at("task"));
    for (const auto& cm : j.at("comments")) {
      c.comments.push_back(
          {string_at(cm, "id"), task.id, string_at(cm, "body"), string_at(cm, "created_at")});
    }
    c.task = std::move(task);
  }
  return c;
}

ConversationState read_state(const Json& j) {
  if (!j.is_object() || j.value("version", 0) != kVersion) return {};
  ConversationState s;
  auto& ctx = s.context;
  ctx.recent_task_ids = j.at("recent_task_ids").get<std::vector<std::string>>();
  ctx.recent_goal_id = optional_string(j, "recent_goal_id");
  if (auto p = j.find("pending"); p != j.end() && !p->is_null()) {
    ctx.pending = coach::PendingChoice{string_at(*p, "clause"), string_at(*p, "kind"),
                                       p->at("candidate_ids").get<std::vector<std::string>>()};
  }
  for (const auto& t : j.at("recent_turns")) {
    ctx.recent_turns.push_back({string_at(t, "role"), string_at(t, "text")});
  }
  for (const auto& c : j.at("undo")) s.undo.push_back(change_from(c));
  return s;
}

}  // namespace

std::string state_to_json(const ConversationState& state) {
  const auto& ctx = state.context;
  Json pending = nullptr;
  if (ctx.pending) {
    pending = {{"clause", ctx.pending->clause},
               {"kind", ctx.pending->kind},
               {"candidate_ids", ctx.pending->candidate_ids}};
  }
  Json turns = Json::array();
  for (const auto& t : ctx.recent_turns) turns.push_back({{"role", t.role}, {"text", t.text}});
  Json undo = Json::array();
  for (const auto& c : state.undo) undo.push_back(change_json(c));
  Json j{{"version", kVersion},
         {"recent_task_ids", ctx.recent_task_ids},
         {"recent_goal_id", optional_json(ctx.recent_goal_id)},
         {"pending", pending},
         {"recent_turns", turns},
         {"undo", undo}};
  // Text the coach saw may hold broken UTF-8; it is kept with replacement
  // characters rather than refused.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

ConversationState state_from_json(std::string_view text) {
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) return {};
  try {
    return read_state(j);
  } catch (const Json::exception&) {
    return {};
  } catch (const Damaged&) {
    return {};
  }
}

ConversationState after_turn(ConversationState state, const AppliedTurn& applied,
                             const std::optional<coach::PendingChoice>& ask,
                             const std::string& message, const std::string& reply) {
  auto& ctx = state.context;
  if (!applied.task_ids.empty() || applied.goal_id || ask) {
    ctx.recent_task_ids = applied.task_ids;
    ctx.recent_goal_id = applied.goal_id;
  }
  ctx.pending = ask;
  ctx.undo_summary.clear();
  ctx.recent_turns.push_back({"user", message});
  ctx.recent_turns.push_back({"coach", reply});
  if (ctx.recent_turns.size() > kRecentTurns) {
    ctx.recent_turns.erase(ctx.recent_turns.begin(),
                           ctx.recent_turns.end() - static_cast<std::ptrdiff_t>(kRecentTurns));
  }
  state.undo = applied.undo;
  return state;
}

coach::Context context_for(const ConversationState& state, const coach::Board& board,
                           coach::Date today) {
  coach::Context ctx = state.context;
  std::erase_if(ctx.recent_task_ids, [&](const std::string& id) {
    return std::none_of(board.tasks.begin(), board.tasks.end(),
                        [&](const coach::TaskView& t) { return t.id == id; });
  });
  if (ctx.recent_goal_id &&
      std::none_of(board.goals.begin(), board.goals.end(),
                   [&](const coach::GoalView& g) { return g.id == *ctx.recent_goal_id; })) {
    ctx.recent_goal_id.reset();
  }
  ctx.undo_summary = undo_lines(state.undo, today);
  ctx.last_changes = past_changes(state.undo);
  return ctx;
}

}  // namespace perlune::server::services

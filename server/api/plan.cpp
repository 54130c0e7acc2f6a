// Tasks, goals and task comments.
#include "server/api/routes.hpp"
#include "server/api/serialize.hpp"
#include "server/api/similarity.hpp"
#include "server/http/json_fields.hpp"
#include "server/http/router.hpp"
#include "server/util/time.hpp"

namespace perlune::server::api {

using http::Fields;
using http::HttpError;
using http::RequestContext;
using http::Response;

namespace {

constexpr std::size_t kTitleChars = 500;
constexpr std::size_t kTextChars = 10000;
// Macros, so that each expands to bare string literals inside the braces of `optional_enum`.
// Create and update share one list, so a status added here is accepted by both. Which statuses
// count as closed is spelled out separately in `create_task` and `create_goal`.
#define TASK_STATUSES "pending", "in_progress", "blocked", "done", "dropped"
#define GOAL_STATUSES "active", "paused", "completed"

// Just the exact texts "true" and "1" count: `?force=yes` or `?force=TRUE` leaves the title check
// on.
bool forced(RequestContext& ctx) {
  auto v = ctx.query("force");
  return v && (*v == "true" || *v == "1");
}

std::string required_title(const Fields& f) { return f.required_string("title", kTitleChars); }

// Answers 409 when an open record of the user has the same or a near title.
template <class Record>
void check_conflict(const std::string& title, const std::vector<Record>& open_records) {
  // Both lists are filled before anything is thrown, so an exact match found late still wins over
  // a near one found early. With one similar title followed by one duplicate, the answer is
  // `duplicate_title` and lists the duplicate alone.
  Json duplicates = Json::array(), similar = Json::array();
  for (const auto& r : open_records) {
    auto match = compare_titles(title, r.title);
    Json entry{{"id", r.id}, {"title", r.title}, {"status", r.status}};
    if (match == TitleMatch::duplicate) duplicates.push_back(entry);
    if (match == TitleMatch::similar) similar.push_back(entry);
  }
  if (!duplicates.empty()) {
    throw HttpError(409, {{"code", "duplicate_title"}, {"existing", duplicates}});
  }
  // Reached only when there is no duplicate. The client can send the same request again with
  // `force` to create the record anyway.
  if (!similar.empty()) throw HttpError(409, {{"code", "similar_title"}, {"existing", similar}});
}

// A goal reference must name one of the user's goals.
void check_goal(Services& s, const std::string& user_id,
                const std::optional<std::string>& goal_id) {
  // No goal id passes, which covers both a record without a goal and a patch that clears it. The
  // lookup is made under the user's id, so an id that is not among this user's goals ends in the
  // 404.
  if (goal_id && !s.store.goal(user_id, *goal_id)) throw HttpError(404, "Goal not found");
}

// `remind_at`: absent, null (clears it), or a date-time with a zone, kept in
// UTC. A time in the past is kept (its reminder comes at once when it is
// within the last hour); one outside 2000-2099 is taken for a mistake.
http::Patch<std::string> reminder_time(const Json& body) {
  // Three outcomes leave this function: `p` untouched when the member is absent, present without a
  // value for null, and present with a UTC text. `update_task` depends on the difference between
  // the first two.
  http::Patch<std::string> p;
  if (!body.contains("remind_at")) return p;
  p.present = true;
  const auto& v = body["remind_at"];
  if (v.is_null()) return p;
  std::string utc;
  if (!v.is_string() || !http::parse_iso_datetime(http::trim(v.get<std::string>()), utc)) {
    throw HttpError(422,
                    "`remind_at` must be a date and time with a zone, such as "
                    "2026-03-01T15:15:00+01:00, or null");
  }
  // ISO text sorts in time order, so plain string comparison is enough. The upper bound is
  // exclusive: "2100-01-01T00:00:00Z" is longer than "2100-01-01" and sorts after it, so it is
  // refused. The limits apply to the UTC text, not to what was sent: 2100-01-01T00:30:00+01:00 is
  // still 2099 in UTC and passes.
  if (utc < "2000-01-01" || utc >= "2100-01-01") {
    throw HttpError(422, "`remind_at` must fall between the years 2000 and 2099");
  }
  p.value = utc;
  return p;
}

// Shared by create and update so that both put the same limit on the id. It only reads the member;
// `check_goal` must follow before the id is stored.
http::Patch<std::string> goal_reference(const Fields& f) {
  auto p = f.nullable_string("goal_id", 64);
  return p;
}

Response list_tasks(Services& s, RequestContext& ctx) {
  // The list goes out as ready JSON text, without a `Json` value being built here for each task as
  // the single-task answers do.
  return Response::json_text(200, tasks_json_text(s.store.tasks(ctx.user_id())));
}

Response get_task(Services& s, RequestContext& ctx) {
  auto t = s.store.task(ctx.user_id(), ctx.param("id"));
  if (!t) throw HttpError(404, "Task not found");
  return Response::json(200, task_json(*t));
}

// A reminder time that has come already is raised now rather than at the
// next scheduled run.
void remind_if_due(const std::optional<std::string>& remind_at,
                   const std::function<void()>& reminders_due) {
  // An empty `reminders_due` or a task without a reminder does nothing. The time check compares
  // text, so it relies on both sides being UTC in the same ISO layout.
  if (reminders_due && remind_at && *remind_at <= util::iso_now()) reminders_due();
}

// Every member is read and checked before the store is written, so a refused request leaves
// nothing behind. Taking just `.value` of the nullable members makes an absent member and a null
// one mean the same here; `update_task` has to tell them apart.
Response create_task(Services& s, const std::function<void()>& reminders_due, RequestContext& ctx) {
  auto body = ctx.json_body();
  Fields f(body);
  store::Task t;
  t.user_id = ctx.user_id();
  t.title = required_title(f);
  t.description = f.nullable_string("description", kTextChars).value;
  t.status = f.optional_enum("status", {TASK_STATUSES}).value_or("pending");
  t.priority = f.optional_enum("priority", {"low", "medium", "high"}).value_or("medium");
  t.goal_id = goal_reference(f).value;
  t.due_date = f.nullable_date("due_date").value;
  t.remind_at = reminder_time(body).value;
  // Outside the `force` test: forcing skips the title comparison, never the goal check.
  check_goal(s, t.user_id, t.goal_id);
  if (!forced(ctx)) {
    std::vector<store::Task> open;
    for (auto& existing : s.store.tasks(t.user_id)) {
      // A finished or dropped task does not stand in the way of a new one with the same title, so
      // a recurring chore can be entered again. A blocked task still counts as open.
      if (existing.status != "done" && existing.status != "dropped") open.push_back(existing);
    }
    check_conflict(t.title, open);
  }
  auto made = s.store.create_task(std::move(t));
  // Reads the stored record, because `t` was moved from in the line above.
  remind_if_due(made.remind_at, reminders_due);
  return Response::json(201, task_json(made));
}

// Changes just the members that the body names. A new title is not compared with the other open
// tasks; that check belongs to creation.
Response update_task(Services& s, const std::function<void()>& reminders_due, RequestContext& ctx) {
  auto body = ctx.json_body();
  Fields f(body);
  store::TaskChanges ch;
  // `required_title` insists on a title, so it may be asked only when the body has one; otherwise
  // a patch of the status alone would be refused.
  if (f.has("title")) ch.title = required_title(f);
  ch.status = f.optional_enum("status", {TASK_STATUSES});
  ch.priority = f.optional_enum("priority", {"low", "medium", "high"});
  auto description = f.nullable_string("description", kTextChars);
  // The flag separates "leave as it is" from "clear". A body of {"description": null} sets the
  // flag with no value, which clears the text; a body without the member leaves the flag false.
  // Goal, due date and reminder follow the same scheme.
  ch.set_description = description.present;
  ch.description = description.value;
  auto goal = goal_reference(f);
  ch.set_goal_id = goal.present;
  ch.goal_id = goal.value;
  auto due = f.nullable_date("due_date");
  ch.set_due_date = due.present;
  ch.due_date = due.value;
  auto remind = reminder_time(body);
  ch.set_remind_at = remind.present;
  ch.remind_at = remind.value;
  // Looked up first so that an unknown task is reported as such even when the goal id is wrong
  // too. The test after the update is still needed, since the task can be deleted in between.
  if (!s.store.task(ctx.user_id(), ctx.param("id"))) throw HttpError(404, "Task not found");
  check_goal(s, ctx.user_id(), ch.goal_id);
  auto t = s.store.update_task(ctx.user_id(), ctx.param("id"), ch);
  if (!t) throw HttpError(404, "Task not found");
  // Only a request that names `remind_at` can raise the reminder; editing the title of a task
  // whose time has passed does not. Clearing the time sets the flag too, but `remind_if_due` then
  // finds no value and stops.
  if (ch.set_remind_at) remind_if_due(t->remind_at, reminders_due);
  return Response::json(200, task_json(*t));
}

Response delete_task(Services& s, RequestContext& ctx) {
  if (!s.store.delete_task(ctx.user_id(), ctx.param("id"))) throw HttpError(404, "Task not found");
  return Response::no_content();
}

Response list_comments(Services& s, RequestContext& ctx) {
  auto comments = s.store.comments(ctx.user_id(), ctx.param("id"));
  // No value means no such task for this user. A task without comments gives an empty list and a
  // 200.
  if (!comments) throw HttpError(404, "Task not found");
  Json out = Json::array();
  for (const auto& c : *comments) out.push_back(comment_json(c));
  return Response::json(200, out);
}

Response add_comment(Services& s, RequestContext& ctx) {
  auto body = ctx.json_body();
  auto text = Fields(body).required_string("body", kTextChars);
  // The store reports a missing task by returning nothing, so no separate lookup is made before
  // the write.
  auto c = s.store.add_comment(ctx.user_id(), ctx.param("id"), text);
  if (!c) throw HttpError(404, "Task not found");
  return Response::json(201, comment_json(*c));
}

Response list_goals(Services& s, RequestContext& ctx) {
  Json out = Json::array();
  for (const auto& g : s.store.goals(ctx.user_id())) out.push_back(goal_json(g));
  return Response::json(200, out);
}

Response get_goal(Services& s, RequestContext& ctx) {
  auto g = s.store.goal(ctx.user_id(), ctx.param("id"));
  if (!g) throw HttpError(404, "Goal not found");
  return Response::json(200, goal_json(*g));
}

Response create_goal(Services& s, RequestContext& ctx) {
  auto body = ctx.json_body();
  Fields f(body);
  store::Goal g;
  g.user_id = ctx.user_id();
  g.title = required_title(f);
  g.description = f.nullable_string("description", kTextChars).value;
  g.status = f.optional_enum("status", {GOAL_STATUSES}).value_or("active");
  g.target_date = f.nullable_date("target_date").value;
  if (!forced(ctx)) {
    std::vector<store::Goal> open;
    for (auto& existing : s.store.goals(g.user_id)) {
      // Only a completed goal frees its title; a paused one still counts as open.
      if (existing.status != "completed") open.push_back(existing);
    }
    check_conflict(g.title, open);
  }
  return Response::json(201, goal_json(s.store.create_goal(std::move(g))));
}

// Same flag scheme as `update_task`. Nothing in the body refers to another record, so the store's
// empty result alone decides the 404.
Response update_goal(Services& s, RequestContext& ctx) {
  auto body = ctx.json_body();
  Fields f(body);
  store::GoalChanges ch;
  if (f.has("title")) ch.title = required_title(f);
  ch.status = f.optional_enum("status", {GOAL_STATUSES});
  auto description = f.nullable_string("description", kTextChars);
  ch.set_description = description.present;
  ch.description = description.value;
  auto target = f.nullable_date("target_date");
  ch.set_target_date = target.present;
  ch.target_date = target.value;
  auto g = s.store.update_goal(ctx.user_id(), ctx.param("id"), ch);
  if (!g) throw HttpError(404, "Goal not found");
  return Response::json(200, goal_json(*g));
}

Response delete_goal(Services& s, RequestContext& ctx) {
  if (!s.store.delete_goal(ctx.user_id(), ctx.param("id"))) throw HttpError(404, "Goal not found");
  return Response::no_content();
}

}  // namespace

// The handlers hold `s` by reference, so it must outlive the router. `reminders_due` is copied
// into the two handlers that use it and may be empty.
void register_plan_routes(http::Router& router, Services& s, std::function<void()> reminders_due) {
  // The plan is for confirmed accounts.
  const http::RouteOptions kVerified{.verified = true};
  // The list is read far more often than written: kept until the next write.
  router.add("GET", "/tasks", bound(s, list_tasks), {.verified = true, .keep_answer = true});
  // Written as a lambda because the handler takes `reminders_due` as a further argument, unlike
  // those passed to `bound`.
  router.add(
      "POST", "/tasks",
      [&s, reminders_due](RequestContext& ctx) { return create_task(s, reminders_due, ctx); },
      kVerified);
  router.add("GET", "/tasks/{id}", bound(s, get_task), kVerified);
  router.add(
      "PATCH", "/tasks/{id}",
      [&s, reminders_due](RequestContext& ctx) { return update_task(s, reminders_due, ctx); },
      kVerified);
  router.add("DELETE", "/tasks/{id}", bound(s, delete_task), kVerified);
  router.add("GET", "/tasks/{id}/comments", bound(s, list_comments), kVerified);
  router.add("POST", "/tasks/{id}/comments", bound(s, add_comment), kVerified);
  router.add("GET", "/goals", bound(s, list_goals), kVerified);
  router.add("POST", "/goals", bound(s, create_goal), kVerified);
  router.add("GET", "/goals/{id}", bound(s, get_goal), kVerified);
  router.add("PATCH", "/goals/{id}", bound(s, update_goal), kVerified);
  router.add("DELETE", "/goals/{id}", bound(s, delete_goal), kVerified);
}

}  // namespace perlune::server::api

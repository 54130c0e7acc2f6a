#include "server/api/serialize.hpp"

#include "server/api/privacy.hpp"
#include "server/http/message.hpp"
#include "server/services/services.hpp"

namespace perlune::server::api {

namespace {

Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Json user_json(const store::User& u) {
  return {{"id", u.id},
          {"email", u.email},
          {"display_name", opt(u.display_name)},
          {"is_verified", u.is_verified},
          {"created_at", u.created_at}};
}

Json consent_json(const store::Consent& c, std::int64_t current_version) {
  const bool answered_current = c.activity_consent_version.value_or(0) >= current_version;
  return {{"monitoring_active", services::monitoring_active(c, current_version)},
          {"activity_consent", c.activity_consent},
          {"activity_consent_version",
           c.activity_consent_version ? Json(*c.activity_consent_version) : Json(nullptr)},
          {"current_version", current_version},
          {"activity_consent_at", opt(c.activity_consent_at)},
          {"needs_decision", !answered_current}};
}

Json task_json(const store::Task& t) {
  return {{"id", t.id},
          {"title", t.title},
          {"description", opt(t.description)},
          {"status", t.status},
          {"priority", t.priority},
          {"goal_id", opt(t.goal_id)},
          {"due_date", opt(t.due_date)},
          {"created_at", t.created_at},
          {"updated_at", t.updated_at},
          {"remind_at", opt(t.remind_at)}};
}

std::string tasks_json_text(const std::vector<store::Task>& tasks) {
  // The members in task_json's order as it is written: a Json object keeps
  // its keys sorted.
  std::string out;
  out.reserve(64 + tasks.size() * 320);
  out += '[';
  for (const auto& t : tasks) {
    if (out.size() > 1) out += ',';
    out += "{\"created_at\":";
    http::append_json_string(out, t.created_at);
    out += ",\"description\":";
    http::append_json_nullable(out, t.description);
    out += ",\"due_date\":";
    http::append_json_nullable(out, t.due_date);
    out += ",\"goal_id\":";
    http::append_json_nullable(out, t.goal_id);
    out += ",\"id\":";
    http::append_json_string(out, t.id);
    out += ",\"priority\":";
    http::append_json_string(out, t.priority);
    out += ",\"remind_at\":";
    http::append_json_nullable(out, t.remind_at);
    out += ",\"status\":";
    http::append_json_string(out, t.status);
    out += ",\"title\":";
    http::append_json_string(out, t.title);
    out += ",\"updated_at\":";
    http::append_json_string(out, t.updated_at);
    out += '}';
  }
  out += ']';
  return out;
}

Json goal_json(const store::Goal& g) {
  return {{"id", g.id},
          {"title", g.title},
          {"description", opt(g.description)},
          {"status", g.status},
          {"target_date", opt(g.target_date)},
          {"created_at", g.created_at},
          {"updated_at", g.updated_at}};
}

Json comment_json(const store::Comment& c) {
  return {{"id", c.id}, {"task_id", c.task_id}, {"body", c.body}, {"created_at", c.created_at}};
}

Json activity_json(const store::ActivityReading& r) {
  return {{"recorded_at", r.recorded_at},
          {"process_name", r.process_name},
          {"window_title", r.window_title},
          {"idle_seconds", r.idle_seconds},
          {"is_locked", r.is_locked},
          // An exclude rule kept only the time (no program and no title).
          {"excluded", is_excluded(r)}};
}

Json message_json(const store::Message& m) {
  Json out = {{"id", m.id},
              {"role", m.role == "user" ? "user" : "assistant"},
              {"content", m.content},
              {"created_at", m.created_at},
              {"engine", opt(m.engine)}};
  // Only a nudge carries the key, so the page tells a nudge by its presence.
  if (m.nudge_kind) out["nudge_kind"] = *m.nudge_kind;
  return out;
}

Json nudge_json(const store::Nudge& n) {
  return {{"id", n.id},
          {"nudge_type", n.kind},
          {"content", n.body},
          {"created_at", n.created_at},
          {"task_id", opt(n.task_id)},
          {"responded_at", opt(n.responded_at)}};
}

Json report_json(const store::Report& r) {
  return {{"id", r.id},           {"source", r.source},      {"source_id", opt(r.source_id)},
          {"content", r.content}, {"reason", opt(r.reason)}, {"created_at", r.created_at}};
}

Json export_json(const store::UserData& d, std::int64_t current_version, const std::string& now) {
  Json out{{"exported_at", now},
           {"user", user_json(d.user)},
           {"consent", consent_json(d.consent, current_version)},
           {"nudge_snoozed_until", opt(d.snoozed_until)}};
  auto list = [](const auto& items, auto fn) {
    Json a = Json::array();
    for (const auto& i : items) a.push_back(fn(i));
    return a;
  };
  out["tasks"] = list(d.tasks, task_json);
  out["goals"] = list(d.goals, goal_json);
  out["comments"] = list(d.comments, comment_json);
  out["activity_events"] = list(d.activity, activity_json);
  out["messages"] = list(d.messages, message_json);
  out["nudges"] = list(d.nudges, [](const store::Nudge& n) {
    Json j = nudge_json(n);
    j["answer"] = opt(n.answer);
    return j;
  });
  out["reports"] = list(d.reports, report_json);
  out["privacy"] = {{"rules", list(d.privacy_rules,
                                   [](const store::PrivacyRule& r) {
                                     return Json{{"id", r.id},
                                                 {"program", r.program},
                                                 {"title", r.title},
                                                 {"action", r.action},
                                                 {"created_at", r.created_at}};
                                   })},
                    {"retention_days", d.privacy.retention_days},
                    {"exclude_unknown", d.privacy.exclude_unknown}};
  return out;
}

}  // namespace perlune::server::api

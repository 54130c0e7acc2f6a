// "Your day": what the watcher saw, as spans of one state each, with program
// names and task titles only (window titles stay on the server); the week's
// daily totals; and the days in the data export.

#include <algorithm>

#include "server/activity/spans.hpp"
#include "server/api/routes.hpp"
#include "server/api/serialize.hpp"
#include "server/coach/dates.hpp"
#include "server/http/router.hpp"
#include "server/services/activity_days.hpp"
#include "server/util/time.hpp"

namespace perlune::server::api {

using http::HttpError;
using http::RequestContext;
using http::Response;
using std::chrono::days;
using Date = std::chrono::year_month_day;

namespace {

constexpr int kDaysKept = services::kActivityDaysKept;
constexpr std::size_t kNudgesLooked = 1000;
const activity::Settings& kSettings = services::kActivitySettings;

activity::Seconds seconds_of(const std::string& iso) {
  auto t = util::parse_iso(iso);
  return std::chrono::floor<std::chrono::seconds>(t.value_or(util::Clock::time_point{}));
}

std::string iso_of(activity::Seconds t) { return util::iso(t); }

struct DayContext {
  Services& s;
  const coach::TimeZone& zone;
  const std::string& user_id;
  activity::Seconds now;
  // The rules in force, applied again to what was stored before them.
  std::vector<privacy::Rule> rules = services::rules_in_force(s.store, user_id);
};

using services::work_tasks;

Json totals_json(const activity::Totals& totals) {
  Json states = Json::object();
  for (auto st : {activity::State::on_task, activity::State::other_work, activity::State::excluded,
                  activity::State::away, activity::State::locked, activity::State::no_data}) {
    auto it = totals.states.find(st);
    states[activity::state_name(st)] = it == totals.states.end() ? 0 : it->second.count();
  }
  return states;
}

template <class Map, class Name>
Json ranked(const Map& times, const char* key, Name name) {
  std::vector<std::pair<std::string, std::chrono::seconds>> rows(times.begin(), times.end());
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  Json out = Json::array();
  for (const auto& [id, time] : rows) {
    Json row = name(id);
    row[key] = id;
    row["seconds"] = time.count();
    out.push_back(std::move(row));
  }
  return out;
}

// Why a day cannot be shown at all, or nullopt.
std::optional<std::string> refused(Date date, Date today, Date joined) {
  if (std::chrono::sys_days{date} > std::chrono::sys_days{today}) {
    return "That day hasn't happened yet.";
  }
  if (std::chrono::sys_days{date} <= std::chrono::sys_days{today} - days{kDaysKept}) {
    return "Activity is kept for 7 days; that day is no longer held.";
  }
  if (std::chrono::sys_days{date} < std::chrono::sys_days{joined}) {
    return "Your account didn't exist yet on that day.";
  }
  return std::nullopt;
}

struct Day {
  activity::DayBounds bounds;
  activity::Seconds until;
  std::vector<activity::Span> spans;
  std::vector<store::Nudge> nudges;
};

Day work_out_day(const DayContext& c, Date date, const std::vector<activity::WorkTask>& tasks,
                 const std::vector<store::Nudge>& all_nudges) {
  Day d;
  d.bounds = activity::day_bounds(date, c.zone);
  d.until = std::min(d.bounds.end, c.now);
  if (d.until <= d.bounds.start) d.until = d.bounds.start;
  auto rs = services::stored_readings(c.s.store, c.user_id, c.rules, d.bounds.start, d.until);
  d.spans = activity::merge_spans(std::move(rs), tasks, d.bounds.start, d.until, kSettings);
  for (const auto& n : all_nudges) {
    auto at = seconds_of(n.created_at);
    if (at >= d.bounds.start && at < d.bounds.end) d.nudges.push_back(n);
  }
  std::reverse(d.nudges.begin(), d.nudges.end());  // oldest first
  return d;
}

Json day_json(const DayContext& c, Date date, const std::vector<store::Task>& board,
              const std::vector<store::Nudge>& all_nudges, bool consent) {
  auto bounds = activity::day_bounds(date, c.zone);
  Json out{{"date", coach::iso_date(date)},
           {"start", iso_of(bounds.start)},
           {"end", iso_of(bounds.end)},
           {"until", iso_of(std::max(bounds.start, std::min(bounds.end, c.now)))}};
  if (!consent) {
    out["status"] = "no_consent";
    out["reason"] = "Activity monitoring is off, so nothing was recorded to show.";
    out["spans"] = Json::array();
    out["totals"] = totals_json({});
    out["tasks"] = Json::array();
    out["programs"] = Json::array();
    out["longest_focus_seconds"] = 0;
    out["nudges"] = Json::array();
    return out;
  }
  Day d = work_out_day(c, date, work_tasks(board), all_nudges);
  Json spans = Json::array();
  for (const auto& span : d.spans) {
    std::string program = span.main_program();
    spans.push_back({{"start", iso_of(span.start)},
                     {"end", iso_of(span.end)},
                     {"state", activity::state_name(span.state)},
                     {"task_id", span.task_id ? Json(*span.task_id) : Json(nullptr)},
                     {"program", program.empty() ? Json(nullptr) : Json(program)}});
  }
  auto totals = activity::totals(d.spans);
  out["status"] = "ok";
  out["reason"] = nullptr;
  out["spans"] = std::move(spans);
  out["totals"] = totals_json(totals);
  out["tasks"] = ranked(totals.tasks, "task_id", [&board](const std::string& id) {
    auto it = std::find_if(board.begin(), board.end(),
                           [&id](const store::Task& t) { return t.id == id; });
    return Json{{"title", it == board.end() ? "" : it->title}};
  });
  out["programs"] =
      ranked(totals.programs, "program", [](const std::string&) { return Json::object(); });
  out["longest_focus_seconds"] = totals.longest_focus.count();
  Json nudges = Json::array();
  for (const auto& n : d.nudges) {
    nudges.push_back({{"id", n.id},
                      {"kind", n.kind},
                      {"created_at", n.created_at},
                      {"task_id", n.task_id ? Json(*n.task_id) : Json(nullptr)}});
  }
  out["nudges"] = std::move(nudges);
  return out;
}

Date local_date(activity::Seconds t, const coach::TimeZone& zone) {
  return coach::to_local(t, zone).date;
}

Date date_param(RequestContext& ctx, const char* name) {
  auto text = ctx.query(name);
  auto date = text ? coach::parse_iso_date(*text) : std::nullopt;
  if (!date) throw HttpError(422, std::string("`") + name + "` must be a date as YYYY-MM-DD");
  return *date;
}

struct UserDays {
  store::User user;
  Date today;
  Date joined;
  bool consent;
};

UserDays user_days(const DayContext& c) {
  auto user = c.s.store.user_by_id(c.user_id);
  if (!user) throw HttpError(401, "Not authenticated");
  bool consent =
      services::monitoring_active(c.s.store.consent(c.user_id), c.s.config.consent_version);
  return {*user, local_date(c.now, c.zone), local_date(seconds_of(user->created_at), c.zone),
          consent};
}

Response get_day(Services& s, const coach::TimeZone& zone, RequestContext& ctx) {
  Date date = date_param(ctx, "date");
  DayContext c{s, zone, ctx.user_id(),
               std::chrono::floor<std::chrono::seconds>(util::Clock::now())};
  auto u = user_days(c);
  if (auto why = refused(date, u.today, u.joined)) throw HttpError(422, *why);
  auto board = s.store.tasks(c.user_id);
  auto nudges = s.store.nudges(c.user_id, kNudgesLooked);
  return Response::json(200, day_json(c, date, board, nudges, u.consent));
}

Response get_week(Services& s, const coach::TimeZone& zone, RequestContext& ctx) {
  Date start = date_param(ctx, "start");
  DayContext c{s, zone, ctx.user_id(),
               std::chrono::floor<std::chrono::seconds>(util::Clock::now())};
  auto u = user_days(c);
  // The week may run past today; its start must be a day still held.
  if (std::chrono::sys_days{start} > std::chrono::sys_days{u.today}) {
    throw HttpError(422, "That week hasn't begun yet.");
  }
  if (std::chrono::sys_days{start} <= std::chrono::sys_days{u.today} - days{kDaysKept}) {
    throw HttpError(422, "Activity is kept for 7 days; that week starts before it.");
  }
  auto board = s.store.tasks(c.user_id);
  auto nudges = s.store.nudges(c.user_id, kNudgesLooked);
  auto tasks = work_tasks(board);
  Json days_out = Json::array();
  for (int i = 0; i < 7; ++i) {
    Date date{std::chrono::sys_days{start} + days{i}};
    Json day{{"date", coach::iso_date(date)}};
    auto why = refused(date, u.today, u.joined);
    if (why || !u.consent) {
      day["status"] =
          why ? (std::chrono::sys_days{date} > std::chrono::sys_days{u.today} ? "future"
                                                                              : "before_account")
              : "no_consent";
      day["totals"] = totals_json({});
      day["longest_focus_seconds"] = 0;
      day["nudges"] = 0;
    } else {
      Day d = work_out_day(c, date, tasks, nudges);
      auto totals = activity::totals(d.spans);
      day["status"] = "ok";
      day["totals"] = totals_json(totals);
      day["longest_focus_seconds"] = totals.longest_focus.count();
      day["nudges"] = d.nudges.size();
    }
    days_out.push_back(std::move(day));
  }
  return Response::json(200, {{"start", coach::iso_date(start)}, {"days", std::move(days_out)}});
}

// Every day still held, as the day view shows it.
void export_days(Services& s, const coach::TimeZone& zone, const std::string& user_id, Json& out) {
  DayContext c{s, zone, user_id, std::chrono::floor<std::chrono::seconds>(util::Clock::now())};
  auto u = user_days(c);
  auto board = s.store.tasks(user_id);
  auto nudges = s.store.nudges(user_id, kNudgesLooked);
  Json days_out = Json::array();
  for (int back = kDaysKept - 1; back >= 0; --back) {
    Date date{std::chrono::sys_days{u.today} - days{back}};
    if (refused(date, u.today, u.joined)) continue;
    Json day = day_json(c, date, board, nudges, u.consent);
    day.erase("nudges");  // already in the export whole
    days_out.push_back(std::move(day));
  }
  out["activity_days"] = std::move(days_out);
  auto quiet = s.store.quiet_hours(user_id);
  out["quiet_hours"] =
      quiet ? Json{{"start_minute", quiet->start_minute}, {"end_minute", quiet->end_minute}}
            : Json(nullptr);
}

}  // namespace

void register_activity_day_routes(http::Router& router, Services& s,
                                  std::shared_ptr<const coach::TimeZone> zone) {
  router.add("GET", "/activity/day",
             [&s, zone](RequestContext& ctx) { return get_day(s, *zone, ctx); },
             {.verified = true});
  router.add("GET", "/activity/week",
             [&s, zone](RequestContext& ctx) { return get_week(s, *zone, ctx); },
             {.verified = true});
  register_quiet_hours_routes(router, s);
}

ExportSection activity_days_export(Services& s, std::shared_ptr<const coach::TimeZone> zone) {
  return [&s, zone](const std::string& user_id, Json& out) { export_days(s, *zone, user_id, out); };
}

}  // namespace perlune::server::api

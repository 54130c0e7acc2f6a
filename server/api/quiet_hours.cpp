// Quiet hours: local clock times between which no nudge is raised, and
// whether reminders the user asked for come through them anyway.
#include <cstdio>

#include "server/api/routes.hpp"
#include "server/http/router.hpp"

namespace perlune::server::api {

using http::HttpError;
using http::Json;
using http::RequestContext;
using http::Response;

namespace {

std::string clock_text(int minute) {
  char buf[16];  // room for any int, so the compiler sees no truncation
  std::snprintf(buf, sizeof buf, "%02d:%02d", minute / 60, minute % 60);
  return buf;
}

// "HH:MM" on a 24-hour clock, as minutes since midnight.
std::optional<int> clock_minutes(const std::string& text) {
  auto digit = [&text](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  if (text.size() != 5 || text[2] != ':' || !digit(0) || !digit(1) || !digit(3) || !digit(4)) {
    return std::nullopt;
  }
  int hours = (text[0] - '0') * 10 + (text[1] - '0');
  int minutes = (text[3] - '0') * 10 + (text[4] - '0');
  if (hours > 23 || minutes > 59) return std::nullopt;
  return hours * 60 + minutes;
}

Json quiet_json(Services& s, const std::string& user_id) {
  auto q = s.store.quiet_hours(user_id);
  Json out = {{"start", nullptr}, {"end", nullptr}};
  if (q) out = {{"start", clock_text(q->start_minute)}, {"end", clock_text(q->end_minute)}};
  out["reminders_in_quiet_hours"] = s.store.reminders_in_quiet_hours(user_id);
  return out;
}

// null, or "HH:MM"; anything else is refused by name.
std::optional<int> member(const Json& body, const char* name) {
  if (!body.contains(name) || body[name].is_null()) return std::nullopt;
  std::optional<int> m;
  if (body[name].is_string()) m = clock_minutes(body[name].get<std::string>());
  if (!m) throw HttpError(422, std::string("`") + name + "` must be a time as HH:MM, or null");
  return m;
}

Response get_quiet(Services& s, RequestContext& ctx) {
  return Response::json(200, quiet_json(s, ctx.user_id()));
}

Response put_quiet(Services& s, RequestContext& ctx) {
  auto body = ctx.json_body();
  std::optional<bool> reminders_through;
  if (body.contains("reminders_in_quiet_hours")) {
    if (!body["reminders_in_quiet_hours"].is_boolean()) {
      throw HttpError(422, "`reminders_in_quiet_hours` must be true or false");
    }
    reminders_through = body["reminders_in_quiet_hours"].get<bool>();
    // Only the reminders' choice: the hours stay as they are.
    if (body.size() == 1) {
      s.store.set_reminders_in_quiet_hours(ctx.user_id(), *reminders_through);
      return Response::json(200, quiet_json(s, ctx.user_id()));
    }
  }
  auto start = member(body, "start");
  auto end = member(body, "end");
  if (start.has_value() != end.has_value()) {
    throw HttpError(422, "Quiet hours need both a start and an end, or neither.");
  }
  if (start && *start == *end) {
    throw HttpError(422, "Quiet hours must start and end at different times.");
  }
  std::optional<store::QuietHours> hours;
  if (start) hours = store::QuietHours{*start, *end};
  s.store.in_transaction([&] {
    s.store.set_quiet_hours(ctx.user_id(), hours);
    if (reminders_through) s.store.set_reminders_in_quiet_hours(ctx.user_id(), *reminders_through);
  });
  return Response::json(200, quiet_json(s, ctx.user_id()));
}

}  // namespace

void register_quiet_hours_routes(http::Router& router, Services& s) {
  router.add("GET", "/nudges/quiet-hours", [&s](RequestContext& ctx) { return get_quiet(s, ctx); },
             {.verified = true});
  router.add("PUT", "/nudges/quiet-hours", [&s](RequestContext& ctx) { return put_quiet(s, ctx); },
             {.verified = true});
}

}  // namespace perlune::server::api

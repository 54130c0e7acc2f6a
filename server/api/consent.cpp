// Consent, nudge snooze and activity readings.
#include "server/api/privacy.hpp"
#include "server/api/retention.hpp"
#include "server/api/routes.hpp"
#include "server/api/serialize.hpp"
#include "server/http/json_fields.hpp"
#include "server/http/router.hpp"
#include "server/util/time.hpp"

#include "common/logging.hpp"

namespace perlune::server::api {

using http::Fields;
using http::HttpError;
using http::RequestContext;
using http::Response;

namespace {

// Clocks drift a little; a reading dated further ahead would outlive the
// retention purge, so it is refused.
constexpr auto kMaxClockAhead = std::chrono::minutes(5);
constexpr std::size_t kMaxReadingsPerBatch = 1000;

Response get_consent(Services& s, RequestContext& ctx) {
  return Response::json(200,
                        consent_json(s.store.consent(ctx.user_id()), s.config.consent_version));
}

Response put_consent(Services& s, RequestContext& ctx) {
  auto body = ctx.json_body();
  bool granted = Fields(body).required_bool("granted");
  auto consent = s.store.set_consent(ctx.user_id(), granted, s.config.consent_version);
  return Response::json(200, consent_json(consent, s.config.consent_version));
}

Response snooze(Services& s, RequestContext& ctx) {
  auto body = ctx.json_body();
  auto minutes = Fields(body).required_int("minutes", 1, 24 * 60);
  s.store.set_snooze(ctx.user_id(), util::iso(util::Clock::now() + std::chrono::minutes(minutes)));
  return Response::no_content();
}

Response unsnooze(Services& s, RequestContext& ctx) {
  s.store.set_snooze(ctx.user_id(), std::nullopt);
  return Response::no_content();
}

// Window systems hand over whatever bytes a program set; a NUL in a name is
// dropped rather than losing the reading (PostgreSQL text cannot hold one).
Json without_nul_names(const Json& item) {
  Json clean = item;
  for (const char* key : {"process_name", "window_title"}) {
    auto it = clean.find(key);
    if (it == clean.end() || !it->is_string()) continue;
    auto& text = it->get_ref<std::string&>();
    std::erase(text, '\0');
  }
  return clean;
}

store::ActivityReading read_reading(const Json& raw) {
  if (!raw.is_object()) throw HttpError(422, "must be an object");
  const Json item = without_nul_names(raw);
  Fields f(item);
  store::ActivityReading r;
  auto recorded = f.required_raw_string("recorded_at", 64);
  if (!http::parse_iso_datetime(recorded, r.recorded_at)) {
    throw HttpError(422, "`recorded_at` must be an ISO-8601 date-time with a time zone");
  }
  auto at = util::parse_iso(r.recorded_at);
  if (!at || *at > util::Clock::now() + kMaxClockAhead) {
    throw HttpError(422, "`recorded_at` is in the future");
  }
  // A watcher that applied an exclude rule sends the time and nothing else.
  if (item.contains("excluded") && item["excluded"].is_boolean() && item["excluded"].get<bool>()) {
    r.idle_seconds = f.required_number("idle_seconds", 0, 1e9);
    r.is_locked = f.required_bool("is_locked");
    return r;
  }
  r.process_name = f.required_string("process_name", 512, true);
  // Titles are kept as sent (blanks included); only their length is bounded.
  if (!item.contains("window_title") || !item["window_title"].is_string()) {
    throw HttpError(422, "`window_title` must be a string");
  }
  r.window_title = item["window_title"].get<std::string>();
  r.window_title = http::truncate_utf8(r.window_title, 2048);
  r.idle_seconds = f.required_number("idle_seconds", 0, 1e9);
  r.is_locked = f.required_bool("is_locked");
  return r;
}

Response post_activity(Services& s, const ReadingsArrived& readings_arrived, RequestContext& ctx) {
  if (!services::monitoring_active(s.store.consent(ctx.user_id()), s.config.consent_version)) {
    throw HttpError(403, "Activity monitoring is not consented to");
  }
  auto body = ctx.json_body();
  if (!body.contains("readings") || !body["readings"].is_array()) {
    throw HttpError(422, "`readings` must be a list");
  }
  const auto& items = body["readings"];
  if (items.size() > kMaxReadingsPerBatch) {
    throw HttpError(
        422, "`readings` holds more than " + std::to_string(kMaxReadingsPerBatch) + " readings");
  }
  std::vector<store::ActivityReading> readings;
  readings.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    try {
      readings.push_back(read_reading(items[i]));
    } catch (const HttpError& e) {
      throw HttpError(422, "readings[" + std::to_string(i) + "]: " + e.what());
    }
  }
  // Applied again here: a watcher may be older than the rules.
  apply_rules(user_rules(s.store, ctx.user_id()), readings);
  s.store.add_activity(ctx.user_id(), readings);
  if (readings_arrived) readings_arrived(ctx.user_id());
  return Response::json(201, {{"accepted", readings.size()}});
}

Response recent_activity(Services& s, RequestContext& ctx) {
  Json out = Json::array();
  for (const auto& r : s.store.recent_activity(ctx.user_id(), 20)) out.push_back(activity_json(r));
  return Response::json(200, out);
}

}  // namespace

void register_consent_routes(http::Router& router, Services& s, ReadingsArrived readings_arrived) {
  router.add("GET", "/consent", bound(s, get_consent));
  router.add("PUT", "/consent", bound(s, put_consent));
  router.add("POST", "/nudges/snooze", bound(s, snooze), {.verified = true});
  router.add("DELETE", "/nudges/snooze", bound(s, unsnooze), {.verified = true});
  router.add("POST", "/activity",
             [&s, readings_arrived = std::move(readings_arrived)](RequestContext& ctx) {
               return post_activity(s, readings_arrived, ctx);
             },
             {.auth = true, .max_body = 2 * 1024 * 1024, .verified = true});
  router.add("GET", "/activity/recent", bound(s, recent_activity), {.verified = true});
  register_privacy_routes(router, s);
}

}  // namespace perlune::server::api

#pragma once
// Route registration, one function per resource group (each in its own
// file). The server application calls them and hands in what they need:
// nothing here reaches back into the application.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/coach/zone.hpp"
#include "server/http/router.hpp"
#include "server/services/services.hpp"

namespace perlune::server::services {
struct CoachRuntime;
}

namespace perlune::server::api {

using services::CoachRuntime;
using services::Services;

// A resource group's handler bound to the shared services, as the router calls it.
inline http::Handler bound(Services& s,
                           http::Response (*handler)(Services&, http::RequestContext&)) {
  return [&s, handler](http::RequestContext& ctx) { return handler(s, ctx); };
}

// Told each time readings of a user are stored.
using ReadingsArrived = std::function<void(const std::string& user_id)>;
// Adds a section of its own to a user's data export.
using ExportSection = std::function<void(const std::string& user_id, nlohmann::json& out)>;

void register_health_routes(http::Router& router, Services& s);  // health.cpp
void register_auth_routes(http::Router& router, Services& s);    // auth.cpp
// consent.cpp: consent, snooze, activity (with the privacy routes).
void register_consent_routes(http::Router& router, Services& s, ReadingsArrived readings_arrived);
// account.cpp: export (the account's records, then each section), deleting.
void register_account_routes(http::Router& router, Services& s,
                             std::vector<ExportSection> export_sections);
void register_report_routes(http::Router& router, Services& s);  // reports.cpp
// plan.cpp; reminders_due runs the reminders when a task's reminder time is
// set to a time that has come already.
void register_plan_routes(http::Router& router, Services& s,
                          std::function<void()> reminders_due = {});
// privacy.cpp: privacy rules, retention, deleting activity.
void register_privacy_routes(http::Router& router, Services& s);
// voice.cpp: the conversation's history, typed messages, the engines in use.
void register_voice_routes(http::Router& router, Services& s,
                           std::shared_ptr<CoachRuntime> runtime);
// nudges.cpp: pending nudges, speaking one, a spoken answer.
void register_nudge_routes(http::Router& router, Services& s,
                           std::shared_ptr<CoachRuntime> runtime);
// activity_day.cpp: GET /activity/day and /activity/week, read in the coach's
// zone so both agree on when a day begins (with the quiet-hours routes).
void register_activity_day_routes(http::Router& router, Services& s,
                                  std::shared_ptr<const coach::TimeZone> zone);
// quiet_hours.cpp: GET and PUT /nudges/quiet-hours.
void register_quiet_hours_routes(http::Router& router, Services& s);
// activity_day.cpp: the export's section of every day still held.
ExportSection activity_days_export(Services& s, std::shared_ptr<const coach::TimeZone> zone);

}  // namespace perlune::server::api

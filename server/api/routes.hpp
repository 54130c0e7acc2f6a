#pragma once
// Route registration, one function per resource group (each in its own file).
#include "server/api/services.hpp"

namespace perlune::server::app {
class Scheduler;
}

namespace perlune::server::api {

void register_health_routes(http::Router& router, Services& s);  // health.cpp
void register_auth_routes(http::Router& router, Services& s);    // auth.cpp
// consent.cpp: consent, snooze, activity (with the privacy routes), and the
// activity retention job.
void register_consent_routes(http::Router& router, Services& s, app::Scheduler& scheduler);
void register_account_routes(http::Router& router, Services& s);  // account.cpp
void register_report_routes(http::Router& router, Services& s);   // reports.cpp
void register_plan_routes(http::Router& router, Services& s);     // plan.cpp
// privacy.cpp: privacy rules, retention, deleting activity.
void register_privacy_routes(http::Router& router, Services& s);

}  // namespace perlune::server::api

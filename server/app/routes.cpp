#include "server/app/routes.hpp"

#include "server/api/routes.hpp"
#include "server/api/voice.hpp"
#include "server/app/scheduler.hpp"
#include "server/util/time.hpp"

namespace perlune::server::app {

Result<void> register_routes(http::Router& router, http::UpgradeRegistry& upgrades,
                             api::Services& services, Scheduler& scheduler) {
  (void)upgrades;
  api::register_health_routes(router, services);
  // Failed-attempt counts older than the longest back-off window mean nothing.
  scheduler.every("attempt counts", std::chrono::hours(1), [&services] {
    services.store.delete_attempts_before(
        util::iso(util::Clock::now() - std::chrono::hours(25)));
  });
  api::register_auth_routes(router, services);
  api::register_consent_routes(router, services, scheduler);
  api::register_account_routes(router, services);
  api::register_report_routes(router, services);
  api::register_plan_routes(router, services);
  return api::register_coach_routes(router, upgrades, services, scheduler);
}

}  // namespace perlune::server::app

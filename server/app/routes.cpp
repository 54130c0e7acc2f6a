#include "server/app/routes.hpp"

#include "server/api/retention.hpp"
#include "server/api/routes.hpp"
#include "server/app/scheduler.hpp"
#include "server/services/coach_runtime.hpp"
#include "server/services/reminders.hpp"
#include "server/util/time.hpp"
#include "server/ws/voice_socket.hpp"

namespace perlune::server::app {

Result<void> register_routes(http::Router& router, http::UpgradeRegistry& upgrades,
                             services::Services& services, Scheduler& scheduler) {
  // A wrong coach setting stops the start: quietly using other engines than
  // the ones asked for would hide it.
  auto made = services::make_coach_runtime(services);
  if (!made) return fail(made.error());
  std::shared_ptr<services::CoachRuntime> runtime = std::move(*made);
  // The day view and the export read days in the coach's zone, so both agree
  // on when a day begins.
  std::shared_ptr<const coach::TimeZone> zone(runtime, &runtime->conversation.zone());

  api::register_health_routes(router, services);
  // Failed-attempt counts older than the longest back-off window mean nothing.
  scheduler.every("attempt counts", std::chrono::hours(1), [&services] {
    services.store.delete_attempts_before(util::iso(util::Clock::now() - std::chrono::hours(25)));
  });
  api::register_auth_routes(router, services);
  api::register_consent_routes(router, services, [runtime](const std::string& user_id) {
    runtime->nudges.readings_arrived(user_id);
  });
  scheduler.every("activity retention", std::chrono::hours(1),
                  [&services] { api::purge_old_activity(services.store); });
  api::register_account_routes(router, services, {api::activity_days_export(services, zone)});
  api::register_report_routes(router, services);
  // Every 20 s, so a reminder comes within its minute; and at once when a
  // task gets a reminder time that has come already.
  auto reminders = std::make_shared<services::ReminderRunner>(
      services.store, services.config.consent_version, zone,
      [runtime] { runtime->speech.prepare_voice(); });
  scheduler.every("reminders", std::chrono::seconds(20), [reminders] { reminders->tick(); });
  api::register_plan_routes(router, services, [reminders] { reminders->tick(); });
  api::register_voice_routes(router, services, runtime);
  api::register_nudge_routes(router, services, runtime);
  api::register_activity_day_routes(router, services, zone);
  ws::register_voice_socket(upgrades, services, runtime, router.cors());
  scheduler.every("nudges", std::chrono::seconds(60), [runtime] { runtime->nudges.tick(); });
  return {};
}

}  // namespace perlune::server::app

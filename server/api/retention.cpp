#include "server/api/retention.hpp"

#include "common/logging.hpp"
#include "server/util/time.hpp"

namespace perlune::server::api {

std::chrono::hours retention_period(const store::PrivacySettings& settings) {
  return std::min(kActivityRetentionPeriod, std::chrono::hours(24 * settings.retention_days));
}

std::int64_t purge_old_activity(store::Store& store) {
  const auto now = util::Clock::now();
  auto removed = store.delete_activity_before(util::iso(now - kActivityRetentionPeriod));
  for (int days : {1, 3}) {
    removed += store.delete_activity_kept_for(days, util::iso(now - std::chrono::hours(24 * days)));
  }
  if (removed > 0) {
    logging::get("perlune::server::activity")
        ->info("removed {} activity readings past their retention", removed);
  }
  return removed;
}

}  // namespace perlune::server::api

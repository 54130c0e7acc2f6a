#include "server/api/retention.hpp"

#include "common/logging.hpp"
#include "server/util/time.hpp"

namespace perlune::server::api {

std::int64_t purge_old_activity(store::Store& store) {
  auto removed =
      store.delete_activity_before(util::iso(util::Clock::now() - kActivityRetentionPeriod));
  if (removed > 0) {
    logging::get("perlune::server::activity")
        ->info("removed {} activity readings older than 7 days", removed);
  }
  return removed;
}

}  // namespace perlune::server::api

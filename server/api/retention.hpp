#pragma once
// Activity readings are kept for 7 days.
#include <chrono>
#include <cstdint>

#include "server/store/store.hpp"

namespace perlune::server::api {

constexpr auto kActivityRetentionPeriod = std::chrono::hours(24 * 7);

// Deletes readings recorded more than 7 days ago; answers how many went.
std::int64_t purge_old_activity(store::Store& store);

}  // namespace perlune::server::api
